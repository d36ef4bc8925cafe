// The tree after BuildReactiveFunction and after the rewriting tree passes, through the compile
// harness, against reviewed goldens in goldens/tree_passes/. Each row names the pass whose dump
// it pins: scope blocks and pruned scope blocks as built; early returns in one scope and in two
// sibling scopes; promotion of a JSX tag and of a pruned scope's value; final names in sibling
// and nested blocks, in nested functions, beside a loaded global and beside a source "t0"; merges of scopes with equal
// dependencies or fed by an array, and what blocks them; non-escaping scopes with the forest
// and preserved-memoisation switches on and off; hoisted context declarations. And for every
// row, the memo counts of the final tree. And a hoisted function that its scope declares, used
// before its definition, stops the compile with the Todo at the use.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compile_harness.h"
#include "zoruz_compiler/plugin/compile_result.h"
#include "zoruz_compiler/reactive_scopes/count_memo_block_visitor.h"

namespace tree_passes_golden_test_file {

namespace {

enum class Switches { Default, Forest, NoPreservedMemoization };

struct Row {
  const char* name;
  const char* source;
  const char* step;
  Switches switches;
  // The memo counts of the final tree: blocks, values, pruned blocks, pruned values.
  std::vector<std::uint32_t> counts;
};

// The receiver of a method call whose argument is a hook call, inside an element.
constexpr const char* hook_receiver = "function Component(props) { return <div>{foo(props.a).bar(useFoo())}</div>; }";
// An element whose tag is read before a call in a sequence and used after it.
constexpr const char* jsx_tag = "function Component(props) { return <props.Comp a={(foo(), 1)} />; }";
constexpr const char* jsx_over_array = "function Component(props) { const x = [props.a]; return <div x={x} />; }";
// A template literal over a memoised object, stored into the object and returned.
constexpr const char* template_over_object =
    "function Component(props) { const obj = {a: props.a}; const label = `${obj.a}`; obj.label = label; return "
    "label; }";

const std::vector<Row>& rows() {
  static const std::vector<Row> all = {
      // The array's scope with its dependency and its declaration.
      {"scope_block",
       "function Component(props) { const x = [props.a]; return x; }",
       "BuildReactiveFunction",
       Switches::Default,
       {1, 1, 0, 0}},
      // The scope covers the `if` that mutates its value.
      {"scope_around_if",
       "function Component(props) { const x = []; if (props.a) { x.push(props.b); } return x; }",
       "BuildReactiveFunction",
       Switches::Default,
       {1, 1, 0, 0}},
      // The receiver's scope holds a hook call: built as a pruned scope.
      {"pruned_scope_around_hook", hook_receiver, "BuildReactiveFunction", Switches::Default, {1, 1, 1, 1}},
      // One temporary, one label, two stores and two breaks to it.
      {"early_returns_in_one_scope",
       "function Component(props) { const x = []; if (props.a) { x.push(1); return x; } if (props.b) { x.push(2); "
       "return x; } x.push(3); return x; }",
       "PropagateEarlyReturns",
       Switches::Default,
       {1, 2, 0, 0}},
      // Two temporaries and two labels, in walk order.
      {"early_returns_in_sibling_scopes",
       "function Component(props) { const x = []; if (props.a) { x.push(props.a); return x; } const y = []; if "
       "(props.b) { y.push(props.b); return y; } return null; }",
       "PropagateEarlyReturns",
       Switches::Default,
       {2, 2, 0, 0}},
      // The tag read before the call in the sequence and used after it is promoted as "#T".
      {"promoted_jsx_tag", jsx_tag, "PromoteUsedTemporaries", Switches::Default, {1, 1, 0, 0}},
      // The pruned scope's value, used inside the element's scope, is promoted.
      {"promoted_pruned_value_used_in_a_scope",
       hook_receiver,
       "PromoteUsedTemporaries",
       Switches::Default,
       {1, 1, 1, 1}},
      // Used outside every scope, it stays unnamed.
      {"pruned_value_used_outside_scopes",
       "function Component(props) { return foo(props.a).bar(useFoo()); }",
       "PromoteUsedTemporaries",
       Switches::Default,
       {0, 0, 1, 1}},
      {"sibling_blocks_both_t0",
       "function Component(props) { if (props.a) { return <div>{props.a}</div>; } else { return "
       "<span>{props.b}</span>; } }",
       "RenameVariables",
       Switches::Default,
       {2, 2, 0, 0}},
      {"nested_block_t1",
       "function Component(props) { const items = []; items.push(<div>{props.a}</div>); if (props.b) { "
       "items.push(<span>{props.b}</span>); } return items; }",
       "RenameVariables",
       Switches::Default,
       {3, 3, 0, 0}},
      // Nested functions are named in the enclosing block. Their shadowing `x`s arrive renamed
      // by lowering ("x_0", "x_1") and keep those names.
      {"shadowed_in_nested_functions",
       "function f(a) { const x = a.b; const g = () => { const x = a.c; const h = () => { const x = a.d; return x; "
       "}; return [x, h]; }; return [x, g]; }",
       "RenameVariables",
       Switches::Default,
       {2, 2, 0, 0}},
      {"local_named_like_a_loaded_global",
       "function f(a) { { const console = a.b; foo(console); } console.log(a); }",
       "RenameVariables",
       Switches::Default,
       {0, 0, 1, 0}},
      {"jsx_tag_T0_with_t0", jsx_tag, "RenameVariables", Switches::Default, {1, 1, 0, 0}},
      // A source variable named "t0" keeps it; the temporary takes "t1".
      {"source_variable_named_t0",
       "function Component(props) { const t0 = props.a; return <div>{t0}</div>; }",
       "RenameVariables",
       Switches::Default,
       {1, 1, 0, 0}},
      // Equal dependencies (a and b.c), then an array over exactly the merged declarations.
      {"merge_equal_dependencies",
       "function Component(props) { return [[props.a, props.b.c], {a: props.a, c: props.b.c}]; }",
       "MergeReactiveScopesThatInvalidateTogether",
       Switches::Default,
       {1, 1, 0, 0}},
      // The array, last used inside the next scope, leaves the declarations.
      {"merge_array_feeding_the_next_scope",
       "function Component(props) { const x = [props.a]; const y = {x}; return y; }",
       "MergeReactiveScopesThatInvalidateTogether",
       Switches::Default,
       {1, 1, 0, 0}},
      // The const store of a property load, read only in the second scope, moves into the merge.
      {"merge_const_property_load_between",
       "function Component(props) { const x = []; x.push(props.a); const c = CONFIG.size; const y = []; "
       "y.push(props.a, c); return [x, y]; }",
       "MergeReactiveScopesThatInvalidateTogether",
       Switches::Default,
       {1, 1, 0, 0}},
      {"no_merge_const_read_later",
       "function Component(props) { const x = []; x.push(props.a); const c = CONFIG.size; const y = []; "
       "y.push(props.a, c); return [x, y, c]; }",
       "MergeReactiveScopesThatInvalidateTogether",
       Switches::Default,
       {3, 3, 0, 0}},
      {"no_merge_let_store_between",
       "function Component(props) { const x = []; x.push(props.a); let c = CONFIG.size; c = c * 2; const y = []; "
       "y.push(props.a, c); return [x, y]; }",
       "MergeReactiveScopesThatInvalidateTogether",
       Switches::Default,
       {3, 3, 0, 0}},
      {"no_merge_call_between",
       "function Component(props) { const x = []; x.push(props.a); const c = Math.max(1, 2); const y = []; "
       "y.push(props.a, c); return [x, y]; }",
       "MergeReactiveScopesThatInvalidateTogether",
       Switches::Default,
       {3, 3, 0, 0}},
      // The element and its array input keep their scopes; with the forest the element's goes.
      {"non_escaping_jsx", jsx_over_array, "PruneNonEscapingScopes", Switches::Default, {1, 1, 0, 0}},
      {"non_escaping_jsx_forest", jsx_over_array, "PruneNonEscapingScopes", Switches::Forest, {1, 1, 0, 0}},
      // A scope whose returned output is a template literal over a memoised object: kept while
      // existing memoisation is preserved, dissolved without it.
      {"non_escaping_primitive", template_over_object, "PruneNonEscapingScopes", Switches::Default, {1, 1, 0, 0}},
      {"non_escaping_primitive_without_preserved_memoization",
       template_over_object,
       "PruneNonEscapingScopes",
       Switches::NoPreservedMemoization,
       {0, 0, 0, 0}},
      // The hoisted `let` goes and its store, declared by the scope, reassigns.
      {"hoisted_let_declared_by_a_scope",
       "function Component(props) { const get = () => x; let x = [props.a]; return [get, x]; }",
       "PruneHoistedContexts",
       Switches::Default,
       {2, 3, 0, 0}},
      // The hoisted `const` goes; its store, declared by no scope, stays a `const`.
      {"hoisted_const_declared_by_no_scope",
       "function Component(props) { const get = () => x; const x = props.a; return get; }",
       "PruneHoistedContexts",
       Switches::Default,
       {1, 1, 0, 0}},
      // The hoisted function, declared by no scope, loses its hoisted declaration only.
      {"hoisted_function_declared_by_no_scope",
       "function Component(props) { const items = [props.a]; const f = () => items.map(g); function g(v) { return "
       "v; } return f; }",
       "PruneHoistedContexts",
       Switches::Default,
       {1, 1, 0, 0}},
  };
  return all;
}

zoruz_compiler_bridge::PluginOptions options_for(Switches switches) {
  auto options = compiler_test::default_options();
  if (switches == Switches::Forest) options.environment.enable_forest = true;
  if (switches == Switches::NoPreservedMemoization)
    options.environment.enable_preserve_existing_memoization_guarantees = false;
  return options;
}

TEST(TreePassesGoldens, DumpsEqualGoldens) {
  for (const auto switches : {Switches::Default, Switches::Forest, Switches::NoPreservedMemoization}) {
    std::vector<compiler_test::GoldenRow> golden;
    for (const auto& row : rows())
      if (row.switches == switches) golden.push_back({row.name, row.source, row.step});
    compiler_test::expect_golden_dumps("reactive_scopes/goldens/tree_passes", golden, options_for(switches));
  }
}

TEST(TreePassesGoldens, MemoCountsOfTheFinalTree) {
  for (const auto& row : rows()) {
    SCOPED_TRACE(row.name);
    int seen = 0;
    compiler_test::observe(
        row.source, "PruneHoistedContexts",
        [&](const compiler_test::StepView& view) {
          ++seen;
          zoruz_compiler_reactive_scopes::CountMemoBlockVisitor counter(view.env);
          counter.visit_block(view.reactive->body);
          const std::vector<std::uint32_t> counts = {counter.memo_blocks, counter.memo_values,
                                                     counter.pruned_memo_blocks, counter.pruned_memo_values};
          EXPECT_EQ(counts, row.counts);
        },
        options_for(row.switches));
    EXPECT_EQ(seen, 1);
  }
}

TEST(TreePassesGoldens, HoistedFunctionUsedBeforeItsDefinitionInItsScope) {
  struct Case {
    const char* name;
    const char* source;
    const char* use;  // the text at the reported location
  };
  const std::vector<Case> cases = {
      {"called",
       "function Component(props) { const items = [props.a]; items.push(g()); function g() { return "
       "props.b; } return [items, g]; }",
       "g())"},
      {"captured by a closure",
       "function Component(props) { const items = [props.a]; const f = () => g(); function "
       "g() { return items; } return [f, g]; }",
       "g(); function"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto compiled = compiler_test::compile(c.source);
    EXPECT_EQ(compiled.errors(),
              std::vector<std::string>{"Todo: [PruneHoistedContexts] Rewrite hoisted function references"});
    const auto& log = std::get<zoruz_compiler_bridge::CompileSuccess>(compiled.result).ordered_log;
    const zoruz_compiler_bridge::EventDetail* detail = nullptr;
    for (const auto& event : log) {
      const auto* error = std::get_if<zoruz_compiler_bridge::CompileErrorInFunctionEvent>(&event);
      if (error != nullptr) detail = &error->detail;
    }
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->description, std::nullopt);
    ASSERT_TRUE(detail->loc);
    const auto column = static_cast<std::uint32_t>(std::string_view(c.source).find(c.use));
    EXPECT_EQ(detail->loc->start, (zoruz_compiler_ast::Position{1, column, column}));
    EXPECT_EQ(detail->loc->end, (zoruz_compiler_ast::Position{1, column + 1, column + 1}));
  }
}

}  // namespace

}  // namespace tree_passes_golden_test_file
