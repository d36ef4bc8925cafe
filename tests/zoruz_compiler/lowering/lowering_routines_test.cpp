// Tables for the small routines of expression lowering: JSX text whitespace, the type a cast's
// annotation names, which expressions may be evaluated out of source order, and the location
// handles of converted locations.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lowering_harness.h"
#include "support/json.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/lowering/lower_support.h"

namespace lowering_routines_test_file {

namespace {

namespace hir = zoruz_compiler_hir;
using zoruz_compiler_lowering::build_hir::convert_loc;
using zoruz_compiler_lowering::build_hir::lower_type_annotation;
using zoruz_compiler_lowering::build_hir::trim_jsx_text;
using zoruz_compiler_lowering::build_hir::type_annotation_type_name;

TEST(TrimJsxText, Table) {
  struct Row {
    const char* text;
    std::optional<std::string> trimmed;
  };
  const Row rows[] = {
      // The first line keeps its leading spaces, the last its trailing ones; a break with the
      // indentation around it becomes one space.
      {"  a\n    b  ", "  a b  "},
      {"\n   \n\t  ", std::nullopt},
      {"   ", "   "},
      {" ", " "},
      {"", std::nullopt},
      {"a\r\nb\rc\nd", "a b c d"},
      {"a\tb\t\n\tc", "a b c"},
      {"\n  word\n  ", "word"},
      {"a\n\n\nb", "a b"},
      // Only the space and the tab are whitespace: a no-break space stays.
      {"\xc2\xa0\n a", "\xc2\xa0 a"},
      {"  lead\n", "  lead"},
      // One line: kept whole, its tabs written as spaces.
      {"a  b ", "a  b "},
      {"\ta\t", " a "},
      {"a\r", "a"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(trim_jsx_text(row.text), row.trimmed) << ::testing::PrintToString(std::string(row.text));
  }
}

TEST(LowerTypeAnnotation, Table) {
  auto env = hir::environment::Environment::with_config(hir::environment::EnvironmentConfig{});
  struct Row {
    const char* json;
    const char* kind;  // "array", "primitive" or "var"
  };
  const Row rows[] = {
      {R"({"type":"TSArrayType","elementType":{"type":"TSNumberKeyword"}})", "array"},
      {R"({"type":"ArrayTypeAnnotation"})", "array"},
      {R"({"type":"TSTypeReference","typeName":{"type":"Identifier","name":"Array"}})", "array"},
      {R"({"type":"GenericTypeAnnotation","id":{"type":"Identifier","name":"Array"}})", "array"},
      {R"({"type":"TSTypeReference","typeName":{"type":"Identifier","name":"Props"}})", "var"},
      {R"({"type":"TSTypeReference","typeName":{"type":"TSQualifiedName"}})", "var"},
      {R"({"type":"GenericTypeAnnotation","id":{"type":"Identifier","name":"Set"}})", "var"},
      {R"({"type":"TSNumberKeyword"})", "primitive"},
      {R"({"type":"TSUndefinedKeyword"})", "primitive"},
      {R"({"type":"StringLiteralTypeAnnotation"})", "primitive"},
      {R"({"type":"NullLiteralTypeAnnotation"})", "primitive"},
      {R"({"type":"TSUnionType","types":[]})", "var"},
      {R"({"type":"TSAnyKeyword"})", "var"},
      {R"({"type":1})", "var"},
      {R"({})", "var"},
      {R"([1])", "var"},
  };
  for (const auto& row : rows) {
    auto value = support::json::parse(row.json);
    ASSERT_TRUE(value) << row.json;
    const hir::Type type = lower_type_annotation(*value, env);
    std::string kind = "other";
    if (const auto* object = type.as<hir::ObjectType>(); object && object->shape_id == "BuiltInArray") {
      kind = "array";
    } else if (std::holds_alternative<hir::PrimitiveType>(type.kind)) {
      kind = "primitive";
    } else if (std::holds_alternative<hir::TypeVar>(type.kind)) {
      kind = "var";
    }
    EXPECT_EQ(kind, row.kind) << row.json;
  }
  // Each unresolved annotation gets a type variable of its own.
  auto a = lower_type_annotation(boost::json::value(nullptr), env);
  auto b = lower_type_annotation(boost::json::value(nullptr), env);
  EXPECT_NE(a, b);
  EXPECT_EQ(type_annotation_type_name(*support::json::parse(R"({"type":"TSAnyKeyword"})")), "TSAnyKeyword");
  EXPECT_EQ(type_annotation_type_name(*support::json::parse(R"({"type":2})")), std::nullopt);
}

// The returned expression of `function f(p) { return EXPR; }`, tested with locals allowed and not.
TEST(IsReorderableExpression, Table) {
  namespace ast = zoruz_compiler_ast;
  struct Row {
    const char* expression;
    bool with_locals;
    bool without_locals;
  };
  const Row rows[] = {
      {"p", true, false},
      {"M", true, true},
      {"Math.PI", true, true},
      {"M.a.b", true, true},
      {"p.a", false, false},
      {"p[M]", false, false},
      {"-1", true, true},
      {"~1", false, false},
      {"typeof M", false, false},
      {"!p", true, false},
      {"(p as number)", true, false},
      {"p ? M : 'x'", true, false},
      {"() => {}", true, true},
      {"() => { return 1; }", false, false},
      {"() => M", true, true},
      // An arrow's expression body may not read locals, whatever the flag.
      {"() => p", false, false},
      {"({ a: 1, b: M })", true, true},
      {"({ [M]: 1 })", false, false},
      {"({ m() {} })", false, false},
      {"({ ...M })", false, false},
      {"[1, M]", true, true},
      {"[1, , 2]", false, false},
      {"[...M]", false, false},
      {"g(1, 's')", true, true},
      {"new Set([1])", true, true},
      {"g(...M)", false, false},
      {"`t`", false, false},
      {"await M", false, false},
      {"(M = 1)", false, false},
      {"function () {}", false, false},
      {"1n", true, true},
      {"/x/g", true, true},
  };
  std::vector<std::string> sources;
  for (const auto& row : rows) {
    sources.push_back(std::string("const M = 1; async function f(p) { return ") + row.expression + "; }");
  }
  const auto inputs =
      lowering_test::load_inputs(std::string(SOLVANE_BUILD_DIR) + "/generated/zoruz_compiler/ast/schema.json", sources);
  ASSERT_EQ(inputs.size(), std::size(rows));
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(rows[i].expression);
    ASSERT_TRUE(inputs[i].function.has_value()) << inputs[i].error;
    const auto& fn =
        *std::get<ast::NodeBox<ast::FunctionDeclaration>>(std::get<ast::KnownStatement>(*inputs[i].function));
    const auto& ret = std::get<ast::ReturnStatement>(std::get<ast::KnownStatement>(fn.body.body.front()));
    auto env = hir::environment::Environment::with_config(hir::environment::EnvironmentConfig{});
    const auto scope = inputs[i].scopes.resolve_scope_for_node(fn.base.node_id);
    ASSERT_TRUE(scope.has_value());
    zoruz_compiler_lowering::hir_builder::HirBuilder builder(env, inputs[i].scopes, *scope, *scope, {});
    using zoruz_compiler_lowering::build_hir::is_reorderable_expression;
    EXPECT_EQ(is_reorderable_expression(builder, **ret.argument, true), rows[i].with_locals);
    EXPECT_EQ(is_reorderable_expression(builder, **ret.argument, false), rows[i].without_locals);
  }
}

// Casts keep the kind, the annotation's type name and JSON, and the type the annotation names.
TEST(LowerTypeCast, KindsAndTypes) {
  const auto inputs =
      lowering_test::load_inputs(std::string(SOLVANE_BUILD_DIR) + "/generated/zoruz_compiler/ast/schema.json",
                                 {"function f(x) { return [x as number[], x satisfies T, x as string]; }"});
  ASSERT_EQ(inputs.size(), 1u);
  const auto lowered = lowering_test::lower_input(inputs[0]);
  ASSERT_TRUE(lowered.fn.has_value()) << lowered.text;
  std::vector<std::string> seen;
  for (const auto& instruction : lowered.fn->instructions) {
    const auto* cast = std::get_if<hir::values::TypeCastExpression>(&instruction.value);
    if (cast == nullptr) continue;
    std::string type = "var";
    if (cast->type.is<hir::ObjectType>()) type = "array";
    if (std::holds_alternative<hir::PrimitiveType>(cast->type.kind)) type = "primitive";
    ASSERT_TRUE(cast->type_annotation.has_value());
    EXPECT_EQ(type_annotation_type_name(*cast->type_annotation), cast->type_annotation_name);
    const auto or_mark = [](const auto& text) { return text ? *text : std::string("?"); };
    seen.push_back(or_mark(cast->type_annotation_kind) + " " + or_mark(cast->type_annotation_name) + " " + type);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"as TSArrayType array", "satisfies TSTypeReference var",
                                            "as TSStringKeyword primitive"}));
}

// A converted location's handle holds that location, also when the same location was converted
// last in an earlier table: a later table (often in the first one's storage) that has grown past
// the old handle's index with other locations holds something else there.
TEST(ConvertLoc, HandlesHoldTheirLocationInEveryTable) {
  auto location = [](std::uint32_t line, std::uint32_t column) {
    zoruz_compiler_ast::SourceLocation loc;
    loc.start = {line, column, {}};
    loc.end = {line, column + 4, {}};
    return loc;
  };
  const auto first = location(1, 2);
  const hir::SourceLocation expected{{1, 2, {}}, {1, 6, {}}};
  for (std::uint32_t round = 0; round < 3; ++round) {
    const hir::LocationScope scope;
    // Entries made around the conversions, as the lowering's other handles are.
    for (std::uint32_t i = 0; i < 4 * round; ++i) (void)hir::Loc(hir::SourceLocation{{50 + i, 0, {}}, {50 + i, 1, {}}});
    const hir::Loc once = convert_loc(first);
    const hir::Loc again = convert_loc(first);
    ASSERT_TRUE(once.has_value() && again.has_value());
    EXPECT_EQ(*once, expected) << "round " << round;
    EXPECT_EQ(*again, expected) << "round " << round;
    EXPECT_EQ(*convert_loc(location(3, 0)), (hir::SourceLocation{{3, 0, {}}, {3, 4, {}}})) << "round " << round;
    EXPECT_EQ(*convert_loc(first), expected) << "round " << round;
  }
  EXPECT_FALSE(convert_loc(std::nullopt).has_value());
}

}  // namespace

}  // namespace lowering_routines_test_file
