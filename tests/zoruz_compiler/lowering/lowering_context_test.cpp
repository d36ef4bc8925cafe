// Which variables become context variables, and what the identifier location index records, on
// inputs whose scope tables come from @babel/traverse.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lowering_harness.h"
#include "zoruz_compiler/lowering/find_context_identifiers.h"
#include "zoruz_compiler/lowering/identifier_loc_index.h"

namespace lowering_context_test_file {

namespace {

namespace ast = zoruz_compiler_ast;
using lowering_test::load_inputs;
using zoruz_compiler_lowering::identifier_loc_index::build_identifier_loc_index;
using zoruz_compiler_lowering::identifier_loc_index::IdentifierLocIndex;

std::string schema_dump() { return std::string(SOLVANE_BUILD_DIR) + "/generated/zoruz_compiler/ast/schema.json"; }

const ast::FunctionDeclaration* function_of(const lowering_test::Input& input) {
  if (!input.function) return nullptr;
  const auto* known = std::get_if<ast::KnownStatement>(&*input.function);
  return known ? ast::node_if<ast::FunctionDeclaration>(known) : nullptr;
}

// The cases' sources as lowering inputs, one Node run for the table.
template <class C>
std::vector<lowering_test::Input> load_cases(const std::vector<C>& cases) {
  std::vector<std::string> sources;
  for (const auto& c : cases) sources.emplace_back(c.source);
  auto inputs = load_inputs(schema_dump(), sources);
  EXPECT_EQ(inputs.size(), cases.size());
  return inputs;
}

struct ContextCase {
  const char* source;
  std::vector<std::string> context;  // names, sorted
};

TEST(LoweringContext, ContextIdentifiers) {
  const std::vector<ContextCase> cases = {
      {"function f() { let x = 0; const g = () => { x = 1; }; }", {"x"}},
      {"function f() { let x = 0; x = 1; const g = () => x; }", {"x"}},
      {"function f() { let x = 0; x += 1; }", {}},
      {"function f() { let x = 0; const g = () => x; }", {}},
      {"function f() { let x = 0; x++; const g = () => x; }", {"x"}},
      {"function f() { let x = 0; --x; const g = () => x; }", {"x"}},
      {"function f(obj) { obj.count++; obj.a = 1; const g = () => obj; }", {}},
      {"function f(pair) { let a, b; const g = () => { [a, b] = pair; }; }", {"a", "b"}},
      {"function f(o) { let a, rest; const g = () => { ({ a, ...rest } = o); }; }", {"a", "rest"}},
      // A read the walk does not enter counts when it lies in a nested function's range.
      {"function f() { let x = 0; x = 1; class C { m() { return x; } } }", {"x"}},
      {"function f() { let x = 0; x = 1; class C { p = x; } }", {}},
      // A loop head writes its variable on every iteration.
      {"function f(xs) { let x; const g = () => x; for (x of xs) {} }", {"x"}},
      {"function f(o) { let k; const g = () => k; for (k in o) {} }", {"k"}},
      {"function f() { g = 1; const h = () => g; }", {}},
      // Loops are no functions: a variable written in a loop head and read in its body stays local.
      {"function f(n) { let i = 0; while (++i < n) { n(i); } do { i--; } while (i > 0); return i; }", {}},
  };
  const auto inputs = load_cases(cases);
  ASSERT_EQ(inputs.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].source);
    const auto* fn = function_of(inputs[i]);
    ASSERT_NE(fn, nullptr) << inputs[i].error;
    auto env = zoruz_compiler_hir::environment::Environment::with_config({});
    const IdentifierLocIndex index = build_identifier_loc_index(fn, inputs[i].scopes);
    auto found =
        zoruz_compiler_lowering::find_context_identifiers::find_context_identifiers(fn, inputs[i].scopes, env, index);
    ASSERT_TRUE(found.has_value());
    std::vector<std::string> names;
    for (auto id : *found) names.push_back(inputs[i].scopes.bindings.at(id.value).name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, cases[i].context);
  }
}

// Only the first failing assignment target is reported, whatever follows.
TEST(LoweringContext, FirstCastTargetIsTheError) {
  const auto inputs = load_inputs(schema_dump(), {"function f(a, b) { (a as any) = 1; (b satisfies number) = 2; }"});
  const auto* fn = function_of(inputs[0]);
  ASSERT_NE(fn, nullptr) << inputs[0].error;
  auto env = zoruz_compiler_hir::environment::Environment::with_config({});
  auto found = zoruz_compiler_lowering::find_context_identifiers::find_context_identifiers(
      fn, inputs[0].scopes, env, build_identifier_loc_index(fn, inputs[0].scopes));
  ASSERT_FALSE(found.has_value());
  ASSERT_EQ(found.error().details.size(), 1u);
  EXPECT_EQ(zoruz_compiler_diagnostics::item_reason(found.error().details[0]),
            "[FindContextIdentifiers] Cannot handle Object destructuring assignment target TSAsExpression");
}

struct IndexCase {
  const char* source;
  // needle (its first occurrence in the source) and the entry's flags: "jsx", "open" (an opening
  // tag location), "decl", "type", "-" for none, or "absent".
  std::vector<std::pair<std::string, std::string>> entries;
};

std::string flags(const IdentifierLocIndex& index, std::uint32_t offset) {
  auto it = index.find(offset);
  if (it == index.end()) return "absent";
  std::string out;
  auto add = [&](bool on, const char* word) {
    if (!on) return;
    if (!out.empty()) out += " ";
    out += word;
  };
  add(it->second.is_jsx, "jsx");
  add(it->second.opening_element_loc.has_value(), "open");
  add(it->second.is_declaration_name, "decl");
  add(it->second.in_type_annotation, "type");
  if (it->second.start != offset) out += " bad-start";
  return out.empty() ? "-" : out;
}

TEST(LoweringContext, IdentifierLocIndex) {
  const std::vector<IndexCase> cases = {
      {"function f(x) { return <Foo.Bar baz={x} />; }",
       {{"Foo", "jsx open"}, {"Bar", "jsx open"}, {"baz", "jsx"}, {"x}", "-"}}},
      {"function f() { return <svg:path />; }", {{"svg", "jsx"}, {"path", "jsx"}}},
      {"function f(b) { const a: Foo = b; }", {{"Foo", "type"}, {"a:", "-"}}},
      {"function Outer() { function inner() {} }", {{"Outer", "-"}, {"inner", "decl"}}},
      {"function f(y) { class C { m() { return y; } } }", {{"C ", "decl"}, {"y; }", "-"}}},
      {"function f(obj) { return obj.prop; }", {{"obj.", "-"}, {"prop", "-"}}},
      {"function f() { const g = function named() {}; }", {{"named", "decl"}}},
      // The typed walk skips labels; the JSON pass records them as ordinary identifiers.
      {"function f() { l: for (;;) { break l; } }", {{"l:", "-"}}},
      // The JSON pass reads the body a statement at a time: what only it sees is found in any
      // statement, after a directive too.
      {"function f(b) { 'use strict'; const x = b; const a: Foo = x; m: while (x) { break m; } }",
       {{"Foo", "type"}, {"m:", "-"}, {"a:", "-"}, {"x = b", "-"}}},
      // What only the JSON form shows: a type alias's name and body, a closing tag's name, an
      // attribute's name, a cast's type, a class member's type.
      {"function f(x) { type T = Foo; class K { p: Bar; } return <A b={x as Baz}></A>; }",
       {{"T ", "type"}, {"Foo", "type"}, {"A>", "jsx"}, {"b=", "jsx"}, {"Baz", "-"}, {"Bar", "type"}}},
  };
  const auto inputs = load_cases(cases);
  ASSERT_EQ(inputs.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].source);
    const auto* fn = function_of(inputs[i]);
    ASSERT_NE(fn, nullptr) << inputs[i].error;
    const IdentifierLocIndex index = build_identifier_loc_index(fn, inputs[i].scopes);
    const std::string source = cases[i].source;
    for (const auto& [needle, expected] : cases[i].entries) {
      const auto at = source.find(needle);
      ASSERT_NE(at, std::string::npos) << needle;
      EXPECT_EQ(flags(index, static_cast<std::uint32_t>(at)), expected) << needle;
    }
  }
}

}  // namespace

}  // namespace lowering_context_test_file
