// Code generation of instructions, values and JSX on hand-built instructions: the statements are
// printed by our printer after the bridge's conversion back, and the printed texts are handed to
// @babel/parser as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "compile_harness.h"
#include "ecma/print/printer.h"
#include "testlib/testlib.h"
#include "tree_fixture.h"
#include "zoruz_compiler/bridge/convert_ast_reverse.h"
#include "zoruz_compiler/codegen/codegen_context.h"
#include "zoruz_compiler/codegen/codegen_values.h"

namespace codegen_values_test {

namespace {

namespace hir = zoruz_compiler_hir;
namespace rs = zoruz_compiler_reactive_scopes;
namespace cg = rs::codegen_reactive_function;
namespace zc = zoruz_compiler_ast;
namespace diag = zoruz_compiler_diagnostics;
namespace v = hir::values;
using tree_fixture::plain;

hir::SourceLocation span(std::uint32_t line, std::uint32_t start, std::uint32_t end) {
  return hir::SourceLocation{diag::Position{line, start, std::nullopt}, diag::Position{line, end, std::nullopt}};
}

// One function body being generated: instructions go in one at a time; their statements are
// collected, and the first error is kept.
struct Gen {
  tree_fixture::Tree t;
  cg::CodegenContext cx{"f", *t.env, {}, {}};
  std::vector<zc::Statement> out;
  std::optional<diag::CompilerError> error;

  hir::Place temp() { return t.temp(); }
  hir::Place named(const std::string& name) { return t.named(name); }

  void run(std::optional<hir::Place> lvalue, rs::ReactiveValue value) {
    if (error) return;
    rs::ReactiveInstruction instr{hir::EvaluationOrder(1), lvalue, std::move(value), std::nullopt, std::nullopt};
    auto appended = cg::codegen_instruction_statement(cx, instr, out);
    if (!appended) error = std::move(appended.error());
  }
  template <class T>
  requires std::is_constructible_v<hir::InstructionValue, T>
  void run(std::optional<hir::Place> lvalue, T&& value) {
    run(lvalue, plain(hir::InstructionValue(std::forward<T>(value))));
  }
  // The value alone, as if it had reached value generation.
  void bind_value_only(hir::InstructionValue value) {
    auto generated = cg::codegen_instruction_value(cx, value);
    if (!generated) error = std::move(generated.error());
  }
  // A temporary holding the value, inlined where it is read.
  hir::Place let(hir::InstructionValue value) {
    hir::Place place = temp();
    run(place, std::move(value));
    return place;
  }
  hir::Place string(std::string text) { return let(v::Primitive{std::move(text), std::nullopt}); }
  hir::Place global(std::string name) {
    return let(v::LoadGlobal{hir::binding::Global{std::move(name)}, std::nullopt});
  }
  // `const x = <value>;`
  void bind(hir::InstructionValue value) { run(named("x"), std::move(value)); }

  std::string code() {
    if (error) return "error: " + diag::item_reason(error->details.at(0));
    zc::Program program{zc::BaseNode::typed("Program"), std::move(out), {}};
    out.clear();
    auto back = zoruz_compiler_bridge::convert_ast_reverse::convert_program(program, {});
    if (!back) return "no conversion: " + back.error();
    return ecma::print_program(back->ast.program).code;
  }
  std::string reason() const { return error ? diag::item_reason(error->details.at(0)) : std::string("no error"); }
};

// Every text parses with @babel/parser (JSX on); the texts that fail are printed with the message.
void expect_babel_parses(const std::vector<std::string>& codes) {
  boost::json::array list;
  for (const auto& code : codes) list.emplace_back(code);
  const std::string script = R"(
const parser = require("@babel/parser");
for (const code of JSON.parse(process.argv[2])) {
  try { parser.parse(code, { sourceType: "module", plugins: ["jsx"] }); }
  catch (e) { console.log(JSON.stringify(code) + ": " + e.message); }
})";
  EXPECT_EQ(testlib::run_node(script, {boost::json::serialize(list)}), "");
}

// A generated program and its name, for the tables below.
struct GeneratedRow {
  std::string name;
  std::string code;
};

// Each row's code equals its expected text, and every code parses.
void expect_generated(const std::vector<GeneratedRow>& rows, const std::vector<std::string>& expected) {
  ASSERT_EQ(rows.size(), expected.size());
  std::vector<std::string> codes;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].code, expected[i]) << rows[i].name;
    codes.push_back(rows[i].code);
  }
  expect_babel_parses(codes);
}

v::JsxExpression element(hir::JsxTag tag, std::vector<hir::JsxAttribute> props = {},
                         std::optional<std::vector<hir::Place>> children = std::nullopt) {
  return v::JsxExpression{std::move(tag), std::move(props), std::move(children),
                          std::nullopt,   std::nullopt,     std::nullopt};
}
hir::JsxTag builtin(std::string name) { return hir::JsxBuiltinTag{std::move(name)}; }

TEST(CodegenValues, PrimitivesPrintAsLiteralsAndNegativeZeroKeepsItsSign) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    hir::PrimitiveValue value;
    std::string code;
  };
  const std::vector<Row> rows = {
      {-5.0, "const x = -5;\n"},
      {-0.0, "const x = -0;\n"},
      {std::nan(""), "const x = NaN;\n"},
      {inf, "const x = Infinity;\n"},
      {-inf, "const x = -Infinity;\n"},
      {hir::UndefinedValue{}, "const x = undefined;\n"},
      {hir::NullValue{}, "const x = null;\n"},
      {2.5, "const x = 2.5;\n"},
      {std::string("s"), "const x = \"s\";\n"},
  };
  std::vector<std::string> codes;
  for (const auto& row : rows) {
    Gen g;
    g.bind(v::Primitive{row.value, span(1, 10, 12)});
    codes.push_back(g.code());
    EXPECT_EQ(codes.back(), row.code);
  }
  expect_babel_parses(codes);

  // Negative zero: a located minus applied to a literal 0, as for other negative numbers.
  Gen g;
  hir::Place zero = g.let(v::Primitive{-0.0, span(1, 10, 12)});
  auto value = cg::codegen_place_to_expression(g.cx, zero);
  ASSERT_TRUE(value);
  const auto* minus = std::get_if<zc::UnaryExpression>(&*value);
  ASSERT_NE(minus, nullptr);
  EXPECT_EQ(minus->operator_, zc::UnaryOperator::Neg);
  EXPECT_TRUE(minus->prefix);
  EXPECT_TRUE(minus->base.loc);
  const auto* literal = std::get_if<zc::NumericLiteral>(&*minus->argument);
  ASSERT_NE(literal, nullptr);
  EXPECT_EQ(literal->value, 0.0);
  EXPECT_FALSE(std::signbit(literal->value));
}

TEST(CodegenValues, StringAttributesNeedAContainerForQuotesBackslashesControlsAndNonAscii) {
  struct Row {
    std::string text;
    bool fbt_operand;
    std::string code;
  };
  const std::vector<Row> rows = {
      {"hello world", false, "const x = <div title=\"hello world\" />;\n"},
      {"a\"b", false, "const x = <div title={\"a\\\"b\"} />;\n"},
      {"a\\b", false, "const x = <div title={\"a\\\\b\"} />;\n"},
      {"a\nb", false, "const x = <div title={\"a\\nb\"} />;\n"},
      {"caf\xc3\xa9", false, "const x = <div title={\"caf\\u00E9\"} />;\n"},
      {"caf\xc3\xa9", true, "const x = <div title=\"caf\xc3\xa9\" />;\n"},
  };
  std::vector<std::string> codes;
  for (const auto& row : rows) {
    Gen g;
    hir::Place text = g.string(row.text);
    if (row.fbt_operand) g.cx.fbt_operands.insert(text.identifier);
    g.bind(element(builtin("div"), {hir::JsxNamedAttribute{"title", text}}));
    codes.push_back(g.code());
    EXPECT_EQ(codes.back(), row.code) << row.text;
  }
  expect_babel_parses(codes);
}

TEST(CodegenValues, JsxNamesTagsAndChildren) {
  std::vector<GeneratedRow> rows;
  {
    Gen g;
    g.bind(element(builtin("svg"), {hir::JsxNamedAttribute{"xlink:href", g.string("#a")},
                                    hir::JsxNamedAttribute{"a:b:c", g.string("d")}}));
    rows.push_back({"namespaced attributes keep two pieces", g.code()});
  }
  {
    Gen g;
    g.bind(element(builtin("svg:rect")));
    rows.push_back({"namespaced built-in tag", g.code()});
  }
  {
    Gen g;
    hir::Place a = g.global("A");
    hir::Place b = g.let(v::PropertyLoad{a, hir::PropertyLiteral{std::string("B")}, std::nullopt});
    hir::Place c = g.let(v::PropertyLoad{b, hir::PropertyLiteral{std::string("C")}, std::nullopt});
    g.bind(element(c));
    rows.push_back({"member tag two levels deep", g.code()});
  }
  {
    Gen g;
    g.bind(element(builtin("div"), {}, std::vector<hir::Place>{}));
    rows.push_back({"empty but present children", g.code()});
  }
  {
    Gen g;
    g.bind(element(builtin("div")));
    rows.push_back({"absent children", g.code()});
  }
  {
    Gen g;
    hir::Place special = g.let(v::JSXText{"a < b", std::nullopt});
    hir::Place plain_text = g.let(v::JSXText{"a - b", std::nullopt});
    g.bind(element(builtin("p"), {}, std::vector<hir::Place>{special, plain_text}));
    rows.push_back({"text children", g.code()});
  }
  {
    Gen g;
    hir::Place special = g.let(v::JSXText{"a < b", std::nullopt});
    hir::Place fragment = g.let(v::JsxFragment{{}, std::nullopt});
    g.bind(element(builtin("fbt:param"), {}, std::vector<hir::Place>{special, fragment}));
    rows.push_back({"fbt:param children", g.code()});
  }
  const std::vector<std::string> expected = {
      "const x = <svg xlink:href=\"#a\" a:b=\"d\" />;\n",
      "const x = <svg:rect />;\n",
      "const x = <A.B.C />;\n",
      "const x = <div></div>;\n",
      "const x = <div />;\n",
      "const x = <p>{\"a < b\"}a - b</p>;\n",
      // The printer writes the text's "<" as an entity; the node holds the text itself.
      "const x = <fbt:param>a &lt; b{<></>}</fbt:param>;\n",
  };
  expect_generated(rows, expected);
}

TEST(CodegenValues, StoredNodesReviveAsStatementsValuesOrUnknownStatements) {
  struct Row {
    std::string json;
    std::string outcome;
  };
  const std::vector<Row> rows = {
      // A known statement kind is that statement; the instruction's lvalue is ignored.
      {R"({"type":"ExpressionStatement","expression":{"type":"Identifier","name":"a"}})", "a;\n"},
      // An expression is generated as an ordinary value.
      {R"({"type":"Identifier","name":"b"})", "const x = b;\n"},
      // A pattern takes the ordinary path too; it does not read as an expression.
      {R"({"type":"ObjectPattern","properties":[]})", "const x = __unsupported_ObjectPattern;\n"},
      {R"({"type":"FancyStatement","answer":42})", "unknown statement FancyStatement"},
      {R"("just text")",
       "error: Failed to read unsupported original AST node: unknown statement is missing a string `type` field"},
      {R"({"type":"ExpressionStatement"})",
       "error: Failed to deserialize original AST node: missing field `expression`"},
  };
  std::vector<std::string> codes;
  for (const auto& row : rows) {
    Gen g;
    const std::string type = boost::json::parse(row.json).is_object()
                                 ? std::string(boost::json::parse(row.json).at("type").as_string())
                                 : std::string("StringLiteral");
    g.run(g.named("x"), v::UnsupportedNode{type, boost::json::parse(row.json), std::nullopt});
    if (!g.error && g.out.size() == 1 && std::holds_alternative<zc::UnknownStatement>(g.out[0])) {
      const auto& unknown = std::get<zc::UnknownStatement>(g.out[0]);
      EXPECT_EQ(boost::json::serialize(unknown.raw.get()), row.json);
      EXPECT_EQ("unknown statement " + type, row.outcome);
      continue;
    }
    EXPECT_EQ(g.code(), row.outcome) << row.json;
    if (!g.error) codes.push_back(row.outcome);
  }
  expect_babel_parses(codes);
}

TEST(CodegenValues, StatementsByInstructionKind) {
  std::vector<GeneratedRow> rows;
  {
    Gen g;
    hir::Place x = g.named("x");
    ASSERT_TRUE(g.cx.declare(x.identifier));
    g.run(std::nullopt,
          v::StoreLocal{hir::LValue{x, hir::InstructionKind::Const}, g.global("y"), std::nullopt, std::nullopt});
    rows.push_back({"a store to a declared local is an assignment", g.code()});
  }
  {
    Gen g;
    hir::Place x = g.named("x");
    g.run(std::nullopt, v::DeclareLocal{hir::LValue{x, hir::InstructionKind::Let}, std::nullopt, std::nullopt});
    ASSERT_TRUE(g.cx.declare(x.identifier));
    g.run(std::nullopt, v::DeclareLocal{hir::LValue{x, hir::InstructionKind::Let}, std::nullopt, std::nullopt});
    rows.push_back({"a declaration once", g.code()});
  }
  {
    // `x = y = z`: the inner assignment becomes the temporary that the outer one reads.
    Gen g;
    hir::Place x = g.named("x"), y = g.named("y");
    hir::Place inner = g.temp();
    g.run(inner,
          v::StoreLocal{hir::LValue{y, hir::InstructionKind::Reassign}, g.global("z"), std::nullopt, std::nullopt});
    g.run(std::nullopt,
          v::StoreLocal{hir::LValue{x, hir::InstructionKind::Reassign}, inner, std::nullopt, std::nullopt});
    rows.push_back({"chained assignment", g.code()});
  }
  {
    Gen g;
    hir::Place a = g.named("a"), c = g.named("c");
    hir::ObjectPattern pattern;
    pattern.properties.push_back(
        hir::ObjectProperty{hir::ObjectPropertyKeyIdentifier{"a"}, hir::ObjectPropertyType::Property, a});
    pattern.properties.push_back(
        hir::ObjectProperty{hir::ObjectPropertyKeyIdentifier{"b"}, hir::ObjectPropertyType::Property, c});
    pattern.properties.push_back(hir::SpreadPlace{g.named("rest")});
    g.run(std::nullopt,
          v::Destructure{hir::LValuePattern{pattern, hir::InstructionKind::Const}, g.global("props"), std::nullopt});
    hir::ArrayPattern items;
    items.items = {hir::Hole{}, g.named("second"), hir::SpreadPlace{g.named("others")}};
    g.run(std::nullopt,
          v::Destructure{hir::LValuePattern{items, hir::InstructionKind::Let}, g.global("list"), std::nullopt});
    rows.push_back({"destructuring", g.code()});
  }
  {
    Gen g;
    g.run(std::nullopt,
          v::DeclareLocal{hir::LValue{g.named("e"), hir::InstructionKind::Catch}, std::nullopt, std::nullopt});
    g.run(std::nullopt, v::Debugger{std::nullopt});
    g.run(g.temp(), v::StartMemoize{});
    rows.push_back({"catch binding and debugger", g.code()});
  }
  {
    Gen g;
    hir::Place object = g.global("o");
    hir::Place call =
        g.let(v::MethodCall{object,
                            g.let(v::PropertyLoad{object, hir::PropertyLiteral{std::string("m")}, std::nullopt}),
                            {g.string("a"), hir::SpreadPlace{g.global("rest")}},
                            std::nullopt});
    g.run(std::nullopt, v::ComputedStore{g.global("o"), g.string("k"), call, std::nullopt});
    g.run(std::nullopt, v::PropertyDelete{g.global("o"), hir::PropertyLiteral{0.0}, std::nullopt});
    rows.push_back({"calls, stores and deletes", g.code()});
  }
  const std::vector<std::string> expected = {
      "x = y;\n",       "let x;\n",
      "x = y = z;\n",   "const { a, b: c, ...rest } = props;\nlet [, second, ...others] = list;\n",
      ";\ndebugger;\n", "o[\"k\"] = o.m(\"a\", ...rest);\ndelete o[0];\n",
  };
  expect_generated(rows, expected);
}

TEST(CodegenValues, TemporariesInlineAFreshCopyAtEachRead) {
  Gen g;
  hir::Place sum = g.let(v::BinaryExpression{hir::BinaryOperator::Add, g.global("a"), g.global("b"), std::nullopt});
  auto first = cg::codegen_place_to_expression(g.cx, sum);
  ASSERT_TRUE(first);
  std::get<zc::BinaryExpression>(*first).operator_ = zc::BinaryOperator::Sub;
  g.bind(v::LoadLocal{sum, std::nullopt});
  EXPECT_EQ(g.code(), "const x = a + b;\n");
}

// The kind orders behind the Discriminant(n) texts.
TEST(CodegenValues, KindPositions) {
  EXPECT_EQ(hir::InstructionValue(v::Debugger{}).index(), 39u);
  EXPECT_EQ(hir::InstructionValue(v::MethodCall{}).index(), 12u);
  EXPECT_EQ(zc::Expression(zc::NodeBox<zc::JSXElement>(zc::JSXElement{})).index(), 35u);
}

struct ErrorRow {
  std::string name;
  std::function<void(Gen&)> build;
  std::string reason;
  std::string detail = {};  // the one detail's message, when it is not the reason
};

TEST(CodegenValues, InvariantTexts) {
  using K = hir::InstructionKind;
  const std::vector<ErrorRow> rows = {
      {"a Debugger value", [](Gen& g) { g.bind_value_only(v::Debugger{}); },
       "Unexpected Discriminant(39) in codegenInstructionValue"},
      {"a DeclareLocal value",
       [](Gen& g) {
         g.bind_value_only(v::DeclareLocal{hir::LValue{g.named("y"), K::Let}, std::nullopt, std::nullopt});
       },
       "Unexpected Discriminant(2) in codegenInstructionValue"},
      {"an ObjectMethod value", [](Gen& g) { g.bind_value_only(v::ObjectMethod{}); },
       "Unexpected Discriminant(17) in codegenInstructionValue"},
      {"a FinishMemoize value", [](Gen& g) { g.bind_value_only(v::FinishMemoize{}); },
       "Unexpected Discriminant(41) in codegenInstructionValue"},
      {"a StoreLocal value that declares",
       [](Gen& g) {
         g.bind_value_only(
             v::StoreLocal{hir::LValue{g.named("y"), K::Const}, g.global("z"), std::nullopt, std::nullopt});
       },
       "Unexpected StoreLocal in codegenInstructionValue"},
      {"a method call on a promoted property",
       [](Gen& g) {
         g.bind(v::MethodCall{g.global("o"), g.named("m"), {}, std::nullopt});
       },
       "[Codegen] Internal error: MethodCall::property must be an unpromoted + unmemoized MemberExpression",
       "Got: 'Identifier'"},
      {"an object method without its value",
       [](Gen& g) {
         g.bind(v::ObjectExpression{
             {hir::ObjectProperty{hir::ObjectPropertyKeyIdentifier{"m"}, hir::ObjectPropertyType::Method, g.temp()}},
             std::nullopt});
       },
       "Expected ObjectMethod instruction"},
      {"a computed key that is JSX text",
       [](Gen& g) {
         g.bind(v::ObjectExpression{
             {hir::ObjectProperty{hir::ObjectPropertyKeyComputed{g.let(v::JSXText{"k", std::nullopt})},
                                  hir::ObjectPropertyType::Property, g.global("v")}},
             std::nullopt});
       },
       "Expected object property key to be an expression"},
      {"a Let declaration with an lvalue",
       [](Gen& g) {
         g.run(g.temp(), v::StoreLocal{hir::LValue{g.named("y"), K::Let}, g.global("z"), std::nullopt, std::nullopt});
       },
       "Const declaration cannot be referenced as an expression", "this is Let"},
      {"a hoisted declaration",
       [](Gen& g) {
         g.run(std::nullopt, v::DeclareLocal{hir::LValue{g.named("y"), K::HoistedLet}, std::nullopt, std::nullopt});
       },
       "Expected HoistedLet to have been pruned in PruneHoistedContexts"},
      {"a function declaration of a pattern",
       [](Gen& g) {
         g.run(std::nullopt,
               v::Destructure{hir::LValuePattern{hir::ArrayPattern{}, K::Function}, g.global("f"), std::nullopt});
       },
       "Expected an identifier as function declaration lvalue"},
      {"a function declaration without value",
       [](Gen& g) {
         g.run(std::nullopt, v::DeclareLocal{hir::LValue{g.named("y"), K::Function}, std::nullopt, std::nullopt});
       },
       "Expected a function value for function declaration"},
      {"a function declaration of another value",
       [](Gen& g) {
         g.run(std::nullopt,
               v::StoreLocal{hir::LValue{g.named("y"), K::Function}, g.global("f"), std::nullopt, std::nullopt});
       },
       "Expected a function expression for function declaration"},
      {"an object method without lvalue", [](Gen& g) { g.run(std::nullopt, v::ObjectMethod{}); },
       "Expected object methods to have a temp lvalue"},
      {"a read of a destructured temporary",
       [](Gen& g) {
         hir::Place target = g.temp();
         hir::ArrayPattern items;
         items.items = {target};
         g.run(std::nullopt, v::Destructure{hir::LValuePattern{items, K::Const}, g.global("list"), std::nullopt});
         g.bind(v::LoadLocal{target, std::nullopt});
       },
       "Expected temporaries to be promoted to named identifiers in an earlier pass"},
      {"an optional chain over an identifier",
       [](Gen& g) {
         g.run(g.named("x"), rs::ReactiveValue(rs::values::OptionalExpression{
                                 hir::EvaluationOrder(1),
                                 hir::ValueBox<rs::ReactiveValue>(plain(v::LoadLocal{g.global("a"), std::nullopt})),
                                 true, std::nullopt}));
       },
       "Expected optional value to resolve to call or member expression, got Discriminant(0)"},
      {"an optional chain over JSX",
       [](Gen& g) {
         g.run(g.named("x"),
               rs::ReactiveValue(rs::values::OptionalExpression{
                   hir::EvaluationOrder(1), hir::ValueBox<rs::ReactiveValue>(plain(element(builtin("div")))), false,
                   std::nullopt}));
       },
       "Expected optional value to resolve to call or member expression, got Discriminant(35)"},
      {"a call as tag",
       [](Gen& g) {
         g.bind(element(g.let(v::CallExpression{g.global("f"), {}, std::nullopt})));
       },
       "Expected JSX tag to be an identifier or string"},
      {"a component name as a string tag", [](Gen& g) { g.bind(element(g.string("Foo"))); },
       "Expected JSX tag to be an identifier or string"},
      {"a dotted string tag", [](Gen& g) { g.bind(element(g.string("a.b"))); },
       "Expected JSX tag to be an identifier or string"},
      {"a member tag with a numeric property",
       [](Gen& g) {
         g.bind(element(g.let(v::PropertyLoad{g.global("a"), hir::PropertyLiteral{1.0}, std::nullopt})));
       },
       "Expected JSX member expression property to be a string"},
      {"a member tag on a call",
       [](Gen& g) {
         hir::Place call = g.let(v::CallExpression{g.global("f"), {}, std::nullopt});
         g.bind(element(g.let(v::PropertyLoad{call, hir::PropertyLiteral{std::string("B")}, std::nullopt})));
       },
       "Expected JSX member expression to be an identifier or nested member expression"},
  };
  for (const auto& row : rows) {
    Gen g;
    row.build(g);
    ASSERT_TRUE(g.error) << row.name;
    const auto& item = g.error->details.at(0);
    ASSERT_TRUE(std::holds_alternative<diag::CompilerDiagnostic>(item)) << row.name;
    const auto& diagnostic = std::get<diag::CompilerDiagnostic>(item);
    EXPECT_EQ(diagnostic.category, diag::ErrorCategory::Invariant) << row.name;
    EXPECT_EQ(diagnostic.reason, row.reason) << row.name;
    EXPECT_FALSE(diagnostic.suggestions) << row.name;
    ASSERT_EQ(diagnostic.details.size(), 1u) << row.name;
    const auto& detail = std::get<diag::DiagnosticErrorDetail>(diagnostic.details[0]);
    EXPECT_EQ(detail.message, row.detail.empty() ? row.reason : row.detail) << row.name;
  }
}

TEST(CodegenValues, ReadsOfTemporariesThatCannotBeInlined) {
  {
    Gen g;
    hir::Place unknown = g.temp();
    unknown.loc = span(3, 4, 5);
    g.bind(v::LoadLocal{unknown, std::nullopt});
    ASSERT_TRUE(g.error);
    const auto& diagnostic = std::get<diag::CompilerDiagnostic>(g.error->details.at(0));
    EXPECT_EQ(diagnostic.reason,
              "[Codegen] No value found for temporary, identifier id=" + std::to_string(unknown.identifier.value));
    EXPECT_EQ(diagnostic.primary_location() ? *diagnostic.primary_location() : hir::SourceLocation{}, span(3, 4, 5));
  }
  {
    Gen g;
    hir::Place target = g.temp();
    g.cx.temporaries.set((*g.t.env->identifiers.get(target.identifier))->declaration_id, nullptr);
    g.bind(v::LoadLocal{target, std::nullopt});
    ASSERT_TRUE(g.error);
    const auto& diagnostic = std::get<diag::CompilerDiagnostic>(g.error->details.at(0));
    EXPECT_EQ(diagnostic.description, "identifier " + std::to_string(target.identifier.value) + " is unnamed");
    EXPECT_EQ(diagnostic.primary_location(), nullptr);
  }
}

// The same values from source through the whole pipeline: each row's
// line of the printed module (leading spaces dropped), and every printed module parses with
// @babel/parser.
TEST(CodegenValues, ThroughThePipeline) {
  struct Row {
    std::string name;
    std::string source;
    std::string line;  // a line of the printed module
  };
  const std::vector<Row> rows = {
      {"negative number", "function f() { return -5; }", "return -5;"},
      {"negative zero", "function f() { return -0; }", "return -0;"},
      {"folded negative zero", "function f() { const z = 0; return -z; }", "return -0;"},
      {"NaN", "function f() { return 0 / 0; }", "return NaN;"},
      {"Infinity", "function f() { return 1 / 0; }", "return Infinity;"},
      {"-Infinity", "function f() { return -1 / 0; }", "return -Infinity;"},
      {"undefined", "function f(a) { return a ? undefined : 1; }", "return a ? undefined : 1;"},
      {"plain attribute", "function f() { return <div title=\"hello world\" />; }",
       "t0 = <div title=\"hello world\" />;"},
      {"double quote", "function f() { return <div title='a\"b' />; }", "t0 = <div title={\"a\\\"b\"} />;"},
      {"backslash", "function f() { return <div title=\"a\\b\" />; }", "t0 = <div title={\"a\\\\b\"} />;"},
      {"newline", "function f() { return <div title=\"a\nb\" />; }", "t0 = <div title={\"a\\nb\"} />;"},
      {"non-ASCII", "function f() { return <div title=\"caf\xc3\xa9\" />; }", "t0 = <div title={\"caf\\u00E9\"} />;"},
      {"text needing a container", "function f() { return <p>a &lt; b</p>; }", "t0 = <p>{\"a < b\"}</p>;"},
      {"namespaced attribute", "function f() { return <svg xlink:href=\"#a\" />; }", "t0 = <svg xlink:href=\"#a\" />;"},
      {"namespaced tag", "function f() { return <svg:rect />; }", "t0 = <svg:rect />;"},
      {"member tag", "function f() { return <A.B.C />; }", "t0 = <A.B.C />;"},
      // Lowering drops an empty child list, so this prints self-closing too.
      {"empty children", "function f() { return <div></div>; }", "t0 = <div />;"},
      {"self-closing", "function f() { return <div />; }", "t0 = <div />;"},
      // A string tag held in a variable stays a read of the variable: `<Foo />` would read a
      // binding `Foo` instead of naming an element "Foo".
      {"string tag in a variable", "function f() { const Tag = \"Foo\"; return <Tag />; }", "t0 = <Tag />;"},
  };
  std::vector<std::string> codes;
  for (const auto& row : rows) {
    const auto printed = compiler_test::compile(row.source).printed();
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < printed.size();) {
      const auto end = std::min(printed.find('\n', start), printed.size());
      const auto first = printed.find_first_not_of(' ', start);
      lines.push_back(first < end ? printed.substr(first, end - first) : std::string());
      start = end + 1;
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), row.line), lines.end()) << row.name << ":\n" << printed;
    codes.push_back(printed);
  }
  expect_babel_parses(codes);
}

// Each source function `f(a, b, c)` compiled; Node runs source and compiled form on the same
// arguments, and every difference is a line of the result. A function the compiler leaves as
// written has nothing to compare.
std::string differences_when_compiled(const std::vector<std::string>& sources) {
  std::vector<std::string> codes;
  boost::json::array pairs;
  for (const auto& source : sources) {
    const auto printed = compiler_test::compile(source).printed();
    if (printed == "(no program)") continue;
    codes.push_back(printed);
    boost::json::array pair;
    pair.emplace_back(source);
    pair.emplace_back(printed);
    pairs.push_back(std::move(pair));
  }
  expect_babel_parses(codes);
  // The runtime's cache is a fresh array of sentinels; a function result compares as "function".
  const std::string script = R"(
const show = (v) => typeof v === "function" ? "function" : JSON.stringify(v);
const cache = "const _c = (n) => new Array(n).fill(Symbol.for('zoruz.memo_cache_sentinel'));\n";
for (const [source, compiled] of JSON.parse(process.argv[2])) {
  for (const args of [[2, 3, 4], [0, 5, 1], [-1, 0, 2]]) {
    const run = (code) => {
      const body = cache + code.replace(/^import .*\n/m, "") + "\nreturn f;";
      try { return show(new Function(body)()(...args)); } catch (e) { return "throws " + e.message; }
    };
    if (run(source) !== run(compiled)) console.log(JSON.stringify(source) + " on " + args + ": " + run(source) + " but compiled " + run(compiled) + "\n" + compiled);
  }
})";
  return testlib::run_node(script, {boost::json::serialize(pairs)});
}

// Expressions whose operands the compiled code nests (the source's own parentheses are gone by
// then): each compiled function returns what the source function returns.
TEST(CodegenValues, NestedOperandsKeepTheirMeaning) {
  const std::vector<std::string> expressions = {
      "(a + b) * c",        "a - (b - c)",    "a / (b * c)",     "(a * b) ** c",       "a ** (b ** c)", "(-a) ** b",
      "-(a + b)",           "typeof (a + b)", "!(a && b)",       "(a + b).toFixed(1)", "(a || b) + c",  "(a ?? b) || c",
      "a < (b < c)",        "(a, b) + c",     "(a ? b : c) + 1", "a + (b ? 1 : 2)",    "(a & b) | c",   "a & (b | c)",
      "(1).toString() + a", "- -a",           "(() => a) && b",  "c && (() => a)",     "(a = b) + c",   "a << (b + c)",
  };
  std::vector<std::string> sources;
  for (const auto& expression : expressions)
    sources.push_back("function f(a, b, c) {\n  return " + expression + ";\n}\n");
  EXPECT_EQ(differences_when_compiled(sources), "");
}

// Control flow, bindings and values that code generation writes anew: each compiled function
// returns what the source function returns.
TEST(CodegenValues, StatementsKeepTheirMeaning) {
  const std::vector<std::string> bodies = {
      "const o = a ? { x: { y: b } } : null; return [o?.x?.y, o?.x.y ?? c, o?.[\"x\"]];",
      "const { p = b, q: [r = c] = [] } = a > 0 ? { p: a } : {}; return [p, r];",
      "const arr = [a, ...[b, c]]; return `${arr.join(\"-\")}:${arr.length}`;",
      "let s = 0; outer: for (let i = 0; i < 5; i++) { for (let j = 0; j < 5; j++) { if (j > i) continue outer; "
      "if (i + j > a + 3) break outer; s += i * j; } } return s;",
      "const r = []; switch (a) { case 0: r.push(\"z\"); case 2: r.push(\"two\"); break; case -1: { r.push(\"neg\"); } "
      "default: r.push(\"d\"); } return r;",
      "const log = []; try { if (a < 0) throw new Error(\"n\"); log.push(\"t\"); } catch (e) { log.push(e.message); } "
      "return log;",
      "const fs = []; for (let i = 0; i < 3; i++) fs.push(() => i * a); return fs.map((g) => g());",
      "let x = a; x += b; x **= 2; x ||= c; let y = null; y ?"
      "?= x; return [x, y];",  // split: "??=" reads as a trigraph to the compiler's warning
      "const o = {}; if (a) o.k = b; else o.k = c; o.n = (o.n ?? 0) + 1; return o;",
      "let n = a; const out = []; while (n-- > -2) { if (n === b) continue; out.push(n); } return out;",
      "let t = 0; for (let i = 0, j = 10; i < j; i += 3, j -= 1) t += i * j; return t;",
      "const o = { a, b }; delete o.a; return [\"a\" in o, \"b\" in o, Object.keys(o)];",
      "const log = []; const g = (v) => (log.push(v), v); const r = (g(a) && g(b)) || g(c); return [r, log];",
      "let i = 0; let s = \"\"; do { s += i; i++; } while (i < a); return s;",
      "const o = { x: a, y: b }; let s = 0; for (const k in o) s += o[k]; for (const v of [a, b, c]) s -= v; return s;",
      "return a > 0 ? \"p\" : a < 0 ? \"n\" : b ?? \"z\";",
      "const o = { v: a, get() { return this.v + b; } }; return o.get();",
      "const o = { w: a, get v() { return this.w * 2; } }; return o.v;",
      "return new Array(a > 0 ? a : 1).fill(b);",
      "let r; try { r = JSON.parse(a > 0 ? \"[1]\" : \"{\"); } catch { r = \"bad\"; } return r;",
      "return \"a\\n\\\"b\\\"\\\\\" + 'c' + `\\u00e9${a}`;",
      "return /a(b)?/g.test(\"ab\" + a);",
      "return [Object.is(a * 0, -0), 1 / -0, -0 === 0];",
      "return typeof (BigInt(a) + 1n);",
      "const m = new Map([[a, b]]); m.set(c, a); return [...m.entries()];",
      "let x = 0; const inc = () => { x += a; return x; }; inc(); inc(); return [x, inc()];",
      "const [first, ...rest] = [a, b, c]; const { length } = rest; return [first, length, rest];",
  };
  std::vector<std::string> sources;
  for (const auto& body : bodies) sources.push_back("function f(a, b, c) {\n  " + body + "\n}\n");
  EXPECT_EQ(differences_when_compiled(sources), "");
}

// A nested function's context works on its parent's names and temporaries as if on copies: what
// it adds is gone when it ends, and its reads copy, so the parent's counted reads still hold.
TEST(CodegenValues, NestedContextWorksOnItsParentsStateAsOnCopies) {
  Gen g;
  const hir::Place held = g.temp();
  const hir::Place inner = g.temp();
  auto declaration = [&](const hir::Place& place) {
    return (*g.t.env->identifiers.get(place.identifier))->declaration_id;
  };
  std::vector<std::uint32_t> reads(declaration(inner).value + 1, 0);
  reads[declaration(held).value] = 1;
  g.cx.temporaries.count_reads(std::move(reads));
  g.cx.temporaries.set(declaration(held), cg::Temporaries::Value::of(cg::CodegenValue()));
  {
    cg::CodegenContext nested("g", g.cx);
    EXPECT_EQ(nested.synthesize_name("$"), "$");
    nested.temporaries.set(declaration(inner), nullptr);
    static_cast<void>(nested.temporaries.read(declaration(held)));
    EXPECT_TRUE(*nested.temporaries.find(declaration(held)));
    {
      cg::CodegenContext deeper("h", nested);
      EXPECT_EQ(deeper.synthesize_name("$"), "$0");
      EXPECT_NE(deeper.temporaries.find(declaration(inner)), nullptr);
    }
    EXPECT_FALSE(nested.unique_identifiers.contains("$0"));
  }
  EXPECT_FALSE(g.cx.unique_identifiers.contains("$"));
  EXPECT_EQ(g.cx.temporaries.find(declaration(inner)), nullptr);
  static_cast<void>(g.cx.temporaries.read(declaration(held)));
  EXPECT_FALSE(*g.cx.temporaries.find(declaration(held)));
  EXPECT_EQ(g.cx.synthesize_name("$"), "$");
}

}  // namespace

}  // namespace codegen_values_test
