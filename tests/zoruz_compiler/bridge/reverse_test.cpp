/*
 * Sends modules through the bridge and back with a compiler step that changes nothing, then looks
 * at the printed code, so a difference comes from the conversions around it. through_bridge does
 * the whole road: parse, transform with identity in place of the compiler, print. Some tests skip
 * the forward half and build the compiler's nodes by hand for convert_program, to check operators,
 * big integers and spans. The last ones send very deep trees through and compare what Node prints
 * for a program before and after the trip.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"
#include "parse_helper.h"
#include "testlib/testlib.h"
#include "worker_stack.h"
#include "zoruz_compiler/bridge/bridge.h"
#include "zoruz_compiler/bridge/convert_ast_reverse.h"

namespace reverse_test_file {

namespace {

using namespace zoruz_compiler_bridge;
namespace zc = zoruz_compiler_ast;

// Hands the converted file back as if compiled: the whole module takes the way back.
CompileResult identity(zc::File file, const zc::scope::ScopeInfo&, PluginOptions) {
  // Success is the only answer given here, so a module that does not come back was refused by the
  // bridge itself.
  CompileSuccess success;
  success.ast = std::move(file);
  return success;
}

// No module and no diagnostics means the source was given up silently; no module with a diagnostic
// means the reason was reported.
struct Back {
  bool has_module = false;
  std::string code;
  std::vector<BridgeDiagnostic> diagnostics;
};

Back through_bridge(const std::string& source, ecma::Syntax syntax = ecma::Syntax::Tsx) {
  ecma::ParseOptions options;
  options.syntax = syntax;
  options.goal = ecma::Goal::Module;
  ecma::Comments comments;
  auto ast = ecma::parse_program(source, options, &comments);
  EXPECT_TRUE(ast) << source;
  // ASSERT cannot be used in a function that returns a value, so a source that does not parse
  // fails the test and gives an empty result.
  if (!ast) return {};
  PluginOptions plugin = default_plugin_options();
  // In this mode modules without a component or hook make the trip too; several sources here are
  // bare statements.
  plugin.compilation_mode = "all";
  BridgeResult result = transform(*ast->program.get<ecma::Module>(), source, comments, plugin, identity);
  Back back;
  // Taken before the early return, so a refused module still shows its diagnostics.
  back.diagnostics = result.diagnostics;
  if (!result.module) return back;
  back.has_module = true;
  ecma::PrintOptions print;
  print.flow = ecma::syntax_is_flow(syntax);
  back.code = ecma::print_program(result.module->program, print).code;
  return back;
}

TEST(ReverseConversion, UsingComesBackWithItsAwait) {
  const Back back =
      through_bridge("async function f() { using a = g(); await using b = h(); for (await using c of xs) {} }");
  ASSERT_TRUE(back.has_module);
  EXPECT_NE(back.code.find("using a = g()"), std::string::npos) << back.code;
  EXPECT_NE(back.code.find("await using b = h()"), std::string::npos) << back.code;
  EXPECT_NE(back.code.find("for (await using c of xs)"), std::string::npos) << back.code;
  // No declaration may fall back to a var, which would lose the disposal that using performs at
  // the end of its scope.
  EXPECT_EQ(back.code.find("var"), std::string::npos) << back.code;
}

TEST(ReverseConversion, LoneSurrogatesGiveNoModule) {
  const Back lone = through_bridge("const SEP = \"\\uD800\"; export function App() { return SEP; }");
  EXPECT_FALSE(lone.has_module);
  EXPECT_TRUE(lone.diagnostics.empty());
  EXPECT_TRUE(through_bridge("const PAIR = \"\\uD83D\\uDE00\"; export function App() { return PAIR; }").has_module);
}

TEST(ReverseConversion, KeptModuleItemsComeBack) {
  const Back back = through_bridge("import x = require(\"y\");\nexport = x;\n");
  ASSERT_TRUE(back.has_module);
  EXPECT_NE(back.code.find("import x = require(\"y\")"), std::string::npos) << back.code;
  EXPECT_NE(back.code.find("export = x"), std::string::npos) << back.code;
  const Back ns = through_bridge("export as namespace N;\nexport default interface I { a: number }\n");
  EXPECT_NE(ns.code.find("export as namespace N"), std::string::npos) << ns.code;
  EXPECT_NE(ns.code.find("export default interface I"), std::string::npos) << ns.code;
  // A null in the output would mean that the interface was replaced by a placeholder expression.
  EXPECT_EQ(ns.code.find("null"), std::string::npos) << ns.code;
}

// A search from the front and one from the back meet at the same offset only if the text does not
// occur twice, which is how a single function per name is checked. A signature has no body, so
// printing it as a function would declare the name again.
TEST(ReverseConversion, OverloadSignaturesAreDropped) {
  const Back back = through_bridge(
      "function o(a: string): void;\nfunction o(a: any) { return a; }\nexport function p(): void;\nexport function p() "
      "{}\n");
  ASSERT_TRUE(back.has_module);
  // One real function each, no empty-bodied function printed from a signature.
  EXPECT_EQ(back.code.find("function o"), back.code.rfind("function o")) << back.code;
  EXPECT_EQ(back.code.find("function p"), back.code.rfind("function p")) << back.code;
  EXPECT_EQ(back.code.find("{}\nfunction o"), std::string::npos) << back.code;
}

TEST(ReverseConversion, FlowTypeofImportsStayTypeOnly) {
  const Back back =
      through_bridge("import typeof T from \"m\";\nimport { typeof U, V } from \"n\";\n", ecma::Syntax::Flow);
  ASSERT_TRUE(back.has_module);
  EXPECT_NE(back.code.find("import typeof T from \"m\""), std::string::npos) << back.code;
  EXPECT_NE(back.code.find("typeof U"), std::string::npos) << back.code;
}

TEST(ReverseConversion, AnonymousDefaultFunctionStaysAnonymous) {
  // The second statement owns the name _anonymous, so a default function printed under that name
  // would declare it twice.
  const Back back = through_bridge("export default function () { return 1; }\nconst _anonymous = 2;\n");
  ASSERT_TRUE(back.has_module);
  EXPECT_NE(back.code.find("export default function()"), std::string::npos) << back.code;
  EXPECT_EQ(back.code.find("function _anonymous"), std::string::npos) << back.code;
}

// JSX attribute text knows no backslash escapes, so the accented letter must come back as itself,
// and the value holding double quotes must keep its single ones.
TEST(ReverseConversion, JsxAttributeStringsKeepTheirText) {
  const Back back = through_bridge("const a = <a b=\"é\" c='say \"hi\"' d=\"x\" />;");
  ASSERT_TRUE(back.has_module);
  EXPECT_NE(back.code.find("b=\"é\""), std::string::npos) << back.code;
  EXPECT_NE(back.code.find("c='say \"hi\"'"), std::string::npos) << back.code;
}

TEST(ReverseConversion, ImportAttributesComeBack) {
  const Back back =
      through_bridge("import data from \"./a.json\" with { type: \"json\" };\nexport function App() { return data; }");
  ASSERT_TRUE(back.has_module);
  EXPECT_NE(back.code.find("with {"), std::string::npos) << back.code;
  EXPECT_NE(back.code.find("type: \"json\""), std::string::npos) << back.code;
  // A quoted key comes back quoted, a name as a name.
  const Back quoted = through_bridge(
      "import data from \"./a.json\" with { \"type\": \"json\", \"a-b\": \"c\", d: \"e\" };\n"
      "export function App() { return data; }");
  ASSERT_TRUE(quoted.has_module);
  EXPECT_NE(quoted.code.find("\"a-b\": \"c\""), std::string::npos) << quoted.code;
  EXPECT_NE(quoted.code.find("\"type\": \"json\""), std::string::npos) << quoted.code;
  // The space in front of d rules out a quoted key, where a quote would stand in its place.
  EXPECT_NE(quoted.code.find(" d: \"e\""), std::string::npos) << quoted.code;
}

// The conversion must fail rather than pick a similar operator, which would change what the
// program does.
TEST(ReverseConversion, OperatorsWithoutABundlerFormFail) {
  // Wraps one expression as the only statement of a program; it is taken by value so that it can
  // be moved into the tree.
  auto make_program = [](zc::Expression e) {
    zc::Program program;
    zc::ExpressionStatement s;
    s.expression = zc::NodeBox<zc::Expression>(std::move(e));
    program.body.emplace_back(zc::KnownStatement(std::move(s)));
    return program;
  };
  zc::Identifier a;
  a.name = "a";
  zc::BinaryExpression pipe;
  pipe.operator_ = zc::BinaryOperator::Pipeline;
  pipe.left = zc::NodeBox<zc::Expression>(zc::Expression(a));
  pipe.right = zc::NodeBox<zc::Expression>(zc::Expression(a));
  EXPECT_FALSE(convert_ast_reverse::convert_program(make_program(std::move(pipe)), {}));
  zc::UnaryExpression thrown;
  thrown.operator_ = zc::UnaryOperator::Throw;
  thrown.prefix = true;
  thrown.argument = zc::NodeBox<zc::Expression>(zc::Expression(a));
  auto failed = convert_ast_reverse::convert_program(make_program(std::move(thrown)), {});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("throw"), std::string::npos);
}

TEST(ReverseConversion, BigIntegersReadAsDecimal) {
  struct Case {
    const char* value;
    const char* printed;
  };
  // Values are read in base ten: 0x1F gives 0 and not 31. Leading zeros are dropped, so 007 prints
  // as 7n, and zero has no sign, so -0 prints as 0n.
  const Case cases[] = {{"123", "123n"}, {"-5", "-5n"}, {"0x1F", "0n"}, {"-0", "0n"}, {"007", "7n"}};
  for (const Case& c : cases) {
    zc::Program program;
    zc::ExpressionStatement s;
    zc::BigIntLiteral big;
    big.value = c.value;
    s.expression = zc::NodeBox<zc::Expression>(zc::Expression(std::move(big)));
    program.body.emplace_back(zc::KnownStatement(std::move(s)));
    auto back = convert_ast_reverse::convert_program(program, {});
    ASSERT_TRUE(back) << c.value;
    EXPECT_EQ(ecma::print_program(back->ast.program).code, std::string(c.printed) + ";\n") << c.value;
  }
}

TEST(ReverseConversion, ParenthesesWhereTheBundlerNeedsThem) {
  const Back back = through_bridge(
      "const v = (a ?? b) || c; x = y, z; (function () {})(); (() => 1)(); ({ a } = o); f(); const g = () => ({ k: 1 "
      "});");
  ASSERT_TRUE(back.has_module);
  for (const char* wanted :
       {"(function() {})()", "(() => 1)()", "({ a } = o);", "() => ({", "const v = (a ?? b) || c;", "\nx = y, z;"})
    EXPECT_NE(back.code.find(wanted), std::string::npos) << wanted << "\n" << back.code;
}

// JSX the compiler built carries a location but no offsets: its span comes from the location's
// line and UTF-16 column against the module's source. Other nodes keep the compiler's offsets;
// without offsets they get no span but a synthesized start that stands for the location's start
// (`origin`), for the source map.
TEST(ReverseConversion, JsxSpansFromLocationsWithoutOffsets) {
  enum class Kind { Element, Fragment, Array };
  struct Case {
    const char* name;
    const char* source;
    bool has_loc;
    zc::SourceLocation loc;
    std::optional<std::uint32_t> start, end;
    Kind kind;
    // Expected span, one-based with an exclusive end; zeros mean no span.
    ecma::Span span;
    // Expected one-based position that a synthesized start stands for; 0 means the start is not
    // synthesized.
    ecma::BytePos origin = 0;
  };
  using P = zc::Position;
  // Leaves the index of both positions empty, so only line and column can lead to a byte.
  auto at = [](std::uint32_t l0, std::uint32_t c0, std::uint32_t l1, std::uint32_t c1) {
    return zc::SourceLocation{P{l0, c0, std::nullopt}, P{l1, c1, std::nullopt}, {}};
  };
  const Case cases[] = {
      {"loc only", "a;\n  <a/>;\n", true, at(2, 2, 2, 6), {}, {}, Kind::Element, {6, 10}},
      {"fragment", "a;\n  <></>;\n", true, at(2, 2, 2, 7), {}, {}, Kind::Fragment, {6, 11}},
      {"after non-ASCII lines", "'\u00e9\U0001F600';\r\n<a/>;", true, at(2, 0, 2, 4), {}, {}, Kind::Element, {12, 16}},
      {"after non-ASCII on its line",
       "'\u00e9\U0001F600', <a/>;",
       true,
       at(1, 7, 1, 11),
       {},
       {},
       Kind::Element,
       {11, 15}},
      {"one-byte line between non-ASCII lines",
       "'\u00e9';\n<a/>;\n'\u00e9';",
       true,
       at(2, 0, 2, 4),
       {},
       {},
       Kind::Element,
       {7, 11}},
      {"end before start", "<a/>;", true, at(1, 4, 1, 0), {}, {}, Kind::Element, {1, 5}},
      {"no loc", "<a/>;", false, {}, {}, {}, Kind::Element, {}},
      {"only start", "<a/>;", false, {}, 1, {}, Kind::Element, {}},
      {"offsets win", "<a/>;\n<b/>;", true, at(2, 0, 2, 4), 1, 5, Kind::Element, {1, 5}},
      {"line past the end", "<a/>;", true, at(3, 0, 3, 1), {}, {}, Kind::Element, {}},
      {"column past the line", "<a/>;\n<b/>;", true, at(1, 9, 1, 10), {}, {}, Kind::Element, {}},
      {"no source", "", true, at(1, 0, 1, 4), {}, {}, Kind::Element, {}},
      {"not JSX", "[x];", true, at(1, 0, 1, 3), {}, {}, Kind::Array, {}, 1},
      {"not JSX after non-ASCII", "'\u00e9\U0001F600';\n  [x];", true, at(2, 2, 2, 5), {}, {}, Kind::Array, {}, 13},
      {"not JSX, line past the end", "[x];", true, at(2, 0, 2, 3), {}, {}, Kind::Array, {}, 0},
      {"not JSX with offsets", "[x];", true, at(1, 0, 1, 3), 1, 4, Kind::Array, {1, 4}, 0},
  };
  for (const Case& c : cases) {
    zc::BaseNode base;
    if (c.has_loc) base.loc = c.loc;
    base.start = c.start;
    base.end = c.end;
    zc::Expression expression = [&] {
      if (c.kind == Kind::Element) {
        zc::JSXElement element;
        element.base = base;
        zc::JSXIdentifier name;
        name.name = "a";
        element.opening_element.name = zc::JSXElementName(std::move(name));
        element.opening_element.self_closing = true;
        return zc::Expression(zc::NodeBox<zc::JSXElement>(std::move(element)));
      }
      if (c.kind == Kind::Fragment) {
        zc::JSXFragment fragment;
        fragment.base = base;
        fragment.opening_fragment = zc::NodeBox<zc::JSXOpeningFragment>::make();
        fragment.closing_fragment = zc::NodeBox<zc::JSXClosingFragment>::make();
        return zc::Expression(std::move(fragment));
      }
      zc::ArrayExpression array;
      array.base = base;
      return zc::Expression(std::move(array));
    }();
    zc::Program program;
    zc::ExpressionStatement s;
    s.expression = zc::NodeBox<zc::Expression>(std::move(expression));
    program.body.emplace_back(zc::KnownStatement(std::move(s)));
    // The lines and UTF-16 indexes counted here, or handed over as the forward conversion counted them.
    const auto counted = convert_ast::make_convert_context(c.source, false);
    // Both roads must give the same spans: without positions the lines are counted from the
    // source, otherwise the context made above is used. It is passed by address and so has to
    // outlive the call.
    for (const bool handed_over : {false, true}) {
      const std::string name = std::string(c.name) + (handed_over ? ", positions handed over" : "");
      convert_ast_reverse::ReverseInput input;
      input.source = c.source;
      if (handed_over) input.positions = &counted;
      auto back = convert_ast_reverse::convert_program(program, input);
      ASSERT_TRUE(back) << name;
      const auto* stmt = back->ast.program.get<ecma::Module>()->body[0].sub<ecma::Stmt>();
      ASSERT_TRUE(stmt && stmt->get<ecma::ExprStmt>()) << name;
      const ecma::Span span = ecma::span_of(stmt->get<ecma::ExprStmt>()->expr);
      // Values from first_reserved_pos up are not bytes of the source, so a synthesized start is
      // compared as 0 and its meaning is checked through origin_of.
      const bool synthesized = span.lo >= ecma::first_reserved_pos;
      EXPECT_EQ(synthesized ? 0 : span.lo, c.span.lo) << name;
      EXPECT_EQ(span.hi, c.span.hi) << name;
      EXPECT_EQ(synthesized, c.origin != 0) << name;
      // A missing origin table counts as origin 0, and an ordinary start looked up in a table must
      // give 0 as well.
      EXPECT_EQ(back->ast.origins ? back->ast.origins->origin_of(span.lo) : 0, c.origin) << name;
    }
  }
}

// The deepest trees the parser accepts go there and back on a build-driver worker's stack.
TEST(ReverseConversion, DeepTreesGoThereAndBack) {
  ast_test::on_worker_stack([] {
    std::string chain = "export const v = a0";
    // The 7000 operands group to the left, so the tree is 6999 operators deep although the source
    // shows no nesting.
    for (int i = 1; i < 7000; ++i) chain += " || a" + std::to_string(i);
    chain += ";\n";
    std::string nested = "export function f() { ";
    for (int i = 0; i < 900; ++i) nested += "{ ";
    nested += "g();";
    for (int i = 0; i < 900; ++i) nested += " }";
    nested += " }\n";
    for (const std::string& source : {chain, nested}) {
      const Back back = through_bridge(source);
      ASSERT_TRUE(back.has_module);
      // Catches a tree cut short on the way; half the source's length leaves room for different
      // spacing.
      EXPECT_GT(back.code.size(), source.size() / 2);
    }
  });
}

// Gives first, then link n - 1 times, then last: repeated(3, "a", " + a") is "a + a + a". Passing
// the same text as first and link gives it n times.
std::string repeated(int n, const std::string& first, const std::string& link, const std::string& last = "") {
  std::string out = first;
  for (int i = 1; i < n; ++i) out += link;
  return out + last;
}

// Deep trees of every kind that nests, on this thread's own stack (the conversions continue on
// a fresh one when it runs low); past the nesting limit the module is not compiled and says so.
TEST(ReverseConversion, DeepTreesOnThisThreadsStack) {
  struct Case {
    std::string name;
    std::string body;
    bool comes_back;
  };
  // Nested labels may not share a name, so each one carries its number.
  std::string labels;
  for (int i = 0; i < 990; ++i) labels += "l" + std::to_string(i) + ": ";
  // Each else if is an if inside the else branch of the one before, so 1000 arms nest 1000 deep
  // while looking flat.
  std::string arms;
  for (int i = 0; i < 1000; ++i)
    arms += (i ? " else if (x === " : "if (x === ") + std::to_string(i) + ") y = " + std::to_string(i) + ";";
  // The chains stand on both sides of the limit: 8000 operands come back, 12000 are refused. In
  // "nested arrows" each inner function is called on the spot with x + 1, so functions and calls
  // nest in turn.
  const std::vector<Case> cases = {
      {"+ chain", "return " + repeated(7000, "a", " + a") + ";", true},
      {"|| chain", "return " + repeated(8000, "a", " || a") + ";", true},
      {"?? chain", "return " + repeated(7000, "a", " ?? a") + ";", true},
      {"member chain", "return " + repeated(7000, "a", ".b") + ";", true},
      {"else if arms", arms, true},
      {"nested JSX", "return " + repeated(900, "<i>", "<i>") + "x" + repeated(900, "</i>", "</i>") + ";", true},
      {"nested for...of", repeated(900, "for (const v of a) ", "for (const v of a) ") + "y();", true},
      {"nested labels", labels + "y();", true},
      {"nested arrows",
       "return ((x) => " + repeated(2000, "((x) => ", "((x) => ") + "x" + repeated(2000, ")(x + 1)", ")(x + 1)") +
           ")(0);",
       true},
      {"nested objects", "return " + repeated(2000, "{ a: ", "{ a: ") + "null" + repeated(2000, " }", " }") + ";",
       true},
      {"nested arrays", "return " + repeated(2000, "[", "[") + "0" + repeated(2000, "]", "]") + ";", true},
      {"nested calls", "return " + repeated(2000, "f(", "f(") + "0" + repeated(2000, ")", ")") + ";", true},
      {"nested templates", "return " + repeated(2000, "`a${", "`a${") + "''" + repeated(2000, "}`", "}`") + ";", true},
      {"nested elements", "return " + repeated(2000, "<b>", "<b>") + "x" + repeated(2000, "</b>", "</b>") + ";", true},
      {"past the nesting limit", "return " + repeated(12000, "a", " + a") + ";", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Back back = through_bridge("export function App(a, x, y) {\n" + c.body + "\n}\n");
    EXPECT_EQ(back.has_module, c.comes_back);
    if (c.comes_back) {
      EXPECT_TRUE(back.diagnostics.empty());
    } else {
      // A refusal for depth must be reported, and once for the module rather than once for each
      // nested node.
      ASSERT_EQ(back.diagnostics.size(), 1u);
      EXPECT_EQ(back.diagnostics[0].message, "[ZoruzCompiler] The module nests too deeply to be compiled");
    }
  }
}

// Modules through the identity road run in Node with the output they have without the bridge.
TEST(ReverseConversion, RunsAsBefore) {
  // The program collects the results of many constructs in one array and prints it once as JSON,
  // so a changed value, a lost side effect or another order of evaluation shows up as different
  // output. A new construct is covered by pushing its result before the last line.
  const char* const programs[] = {
      R"(let a, b, out = [];
[(a)] = [1]; [b = 2] = [];
const { x, y: [z] = [3], ...rest } = { x: 4, p: 5, q: 6 };
out.push(a, b, x, z, Object.keys(rest).join());
const o = { get v() { return 7; }, set v(n) { out.push(n); }, m(k = 8) { return k; }, [`k${1}`]: 9 };
o.v = 10; out.push(o.v, o.m(), o.k1);
class C { #p = 11; static s = 12; get p() { return this.#p; } }
out.push(new C().p, C.s, typeof C);
label: for (const i of [1, 2, 3]) { if (i === 2) continue label; out.push(i); }
out.push(a ?? b, a || b && x, (a, b), a ? b : x, void 0 === undefined, 2 ** 3, -(-1), !a);
out.push(`t${a}u${b}`, String.raw`r\n${a}`, 0x10 + 1_000 + 1e3, String(10n * 2n), /a+/g.test("aa"));
let s = 0; for (let i = 0; i < 3; i++) s += i; do s++; while (s < 5); out.push(s);
try { throw new Error("e"); } catch ({ message }) { out.push(message); } finally { out.push("f"); }
out.push(o?.missing?.deep, o?.m?.(13), (() => ({ q: 14 }))().q);
switch (a) { case 1: out.push("one"); break; default: out.push("other"); }
function* gen() { yield 1; yield* [2]; }
out.push([...gen()].join(), "\u00e9\u{1F600}", "it's", 'say "hi"', "tab\there");
console.log(JSON.stringify(out));
)",
  };
  for (const char* source : programs) {
    const Back back = through_bridge(source);
    ASSERT_TRUE(back.has_module);
    const std::string expected = testlib::run_node(source);
    EXPECT_EQ(testlib::run_node(back.code), expected) << back.code;
  }
}

}  // namespace

}  // namespace reverse_test_file
