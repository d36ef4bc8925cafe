// The reactive tree passes on compiled sources: the tree's outline after a pass, and the
// identifiers' final names, through the compile harness.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compile_harness.h"
#include "tree_shape.h"
#include "zoruz_compiler/reactive_scopes/count_memo_block_visitor.h"
#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"

namespace tree_passes_pipeline_test_file {

namespace {

// One source with two expectations taken at different points: `expected` is the outline right
// after `step`, while `counts` describes the tree after PruneHoistedContexts, whichever step the
// row names.
struct Row {
  const char* name;
  const char* source;
  const char* step;
  std::string expected;
  // The memo counts of the final tree: blocks, values, pruned blocks, pruned values. A scope's
  // values are its declarations: the early-return value and the outputs read after it (an inner
  // scope's output read after the outer scope counts in both).
  std::vector<std::uint32_t> counts;
};

// Compiles each row's source twice, once to compare the outline and once to count memo blocks. The
// second row shows how the counts add up: scope@0 holds the early-return value and the output read
// after it, and the nested scope@1 holds that output again, which gives 2 blocks and 3 values.
TEST(TreePassesPipeline, OutlinesAfterThePasses) {
  const std::vector<Row> rows = {
      {"two returns inside one scope",
       "function Component(props) { const x = []; if (props.a) { x.push(1); return x; } if (props.b) { x.push(2); "
       "return x; } x.push(3); return x; }",
       "PropagateEarlyReturns",
       "scope@0{0:#50=LoadGlobal 0:#51=PropertyLoad 0:#52=Primitive 0:#49=MethodCall 0:_=StoreLocal "
       "bb13:label{2:#26=ArrayExpression 3:#28=StoreLocal 4:#29=LoadLocal 5:#30=PropertyLoad "
       "bb1?:if #30{7:#31=LoadLocal 8:#32=PropertyLoad 9:#33=Primitive 10:#34=MethodCall 11:#35=LoadLocal "
       "0:_=StoreLocal break bb13 labeled} 13:#36=LoadLocal 14:#37=PropertyLoad "
       "bb4?:if #37{16:#38=LoadLocal 17:#39=PropertyLoad 18:#40=Primitive 19:#41=MethodCall 20:#42=LoadLocal "
       "0:_=StoreLocal break bb13 labeled} 22:#43=LoadLocal 23:#44=PropertyLoad 24:#45=Primitive 25:#46=MethodCall}} "
       "27:#47=LoadLocal return #47",
       {1, 2, 0, 0}},
      {"a return in a scope nested in the scope of another return (the scopes are merged around both)",
       "function Component(props) { if (props.c) { const x = []; if (props.a) { x.push(1); return x; } x.push(0); } "
       "const y = []; if (props.b) { y.push(1); return y; } y.push(0); return y; }",
       "PropagateEarlyReturns",
       "1:#35=LoadLocal 2:#36=PropertyLoad scope@0{0:#69=LoadGlobal 0:#70=PropertyLoad 0:#71=Primitive "
       "0:#68=MethodCall 0:_=StoreLocal bb17:label{bb1?:if #36{5:#37=ArrayExpression 6:#39=StoreLocal 7:#40=LoadLocal "
       "8:#41=PropertyLoad bb3?:if #41{10:#42=LoadLocal 11:#43=PropertyLoad 12:#44=Primitive 13:#45=MethodCall "
       "14:#46=LoadLocal 0:_=StoreLocal break bb17 labeled} 16:#47=LoadLocal 17:#48=PropertyLoad 18:#49=Primitive "
       "19:#50=MethodCall break bb1 implicit} scope@1{22:#51=ArrayExpression 23:#53=StoreLocal 24:#55=LoadLocal "
       "25:#56=PropertyLoad bb6?:if #56{27:#57=LoadLocal 28:#58=PropertyLoad 29:#59=Primitive 30:#60=MethodCall "
       "31:#61=LoadLocal 0:_=StoreLocal break bb17 labeled} 33:#62=LoadLocal 34:#63=PropertyLoad 35:#64=Primitive "
       "36:#65=MethodCall}}} 39:#66=LoadLocal return #66",
       {2, 3, 0, 0}},
      {"labels renumbered",
       "function f(a) { outer: while (a.x) { inner: while (a.y) { if (a.z) { break outer; } continue inner; } } "
       "return a; }",
       "StabilizeBlockIds",
       "bb0:while{bb1?:while{9:#17=LoadLocal 10:#18=PropertyLoad bb2?:if #18{break bb0 labeled} continue bb1 implicit} "
       "continue bb0 implicit} 15:#20=LoadLocal return #20",
       {0, 0, 0, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The checks live in a callback, so a step that is never reached would check nothing and still
    // pass; the count of calls catches that, and also a step reported twice.
    int seen = 0;
    compiler_test::observe(row.source, row.step, [&](const compiler_test::StepView& view) {
      ++seen;
      // A failed ASSERT returns from the lambda only. That is enough to protect the dereference
      // below, and the counting part of the row still runs.
      ASSERT_NE(view.reactive, nullptr);
      // In the outline, "0:_=StoreLocal break bb13 labeled" is an instruction with id 0 and no
      // lvalue, followed by a break to block 13. The ids are part of the text, so a pass that
      // numbers identifiers or blocks differently changes the expected string.
      EXPECT_EQ(tree_shape::shape(view.reactive->body), row.expected);
    });
    EXPECT_EQ(seen, 1);
    compiler_test::observe(row.source, "PruneHoistedContexts", [&](const compiler_test::StepView& view) {
      // A new visitor for each row keeps the totals of one tree out of the next.
      zoruz_compiler_reactive_scopes::CountMemoBlockVisitor counter(view.env);
      counter.visit_block(view.reactive->body);
      // The order here must follow that of Row::counts, since the vectors are compared by
      // position.
      EXPECT_EQ(std::vector<std::uint32_t>(
                    {counter.memo_blocks, counter.memo_values, counter.pruned_memo_blocks, counter.pruned_memo_values}),
                row.counts);
    });
  }
}

// Guards against output that depends on anything but the source, such as state left by an earlier
// compile or an unstable iteration order. The source gives the passes an early return inside a
// loop, a labeled break and two values feeding an element.
TEST(TreePassesPipeline, TwoCompilesGiveTheSameDumps) {
  const char* source =
      "function Component(props) { const x = []; outer: for (const y of props.items) { if (y) { x.push(y); "
      "return x; } if (!y) { break outer; } } const z = {a: props.a}; return <div x={x} z={z} />; }";
  const char* steps[] = {"BuildReactiveFunction",         "PruneUnusedLabels",     "PruneUnusedScopes",
                         "PruneAlwaysInvalidatingScopes", "PropagateEarlyReturns", "PruneUnusedLValues",
                         "PromoteUsedTemporaries",        "StabilizeBlockIds",     "RenameVariables",
                         "PruneHoistedContexts"};
  // Both compiles finish before the first comparison; the loop then only reads the dumps they kept
  // for each step.
  const auto first = compiler_test::compile(source);
  const auto second = compiler_test::compile(source);
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    // Two empty dumps would compare equal, so a step that left no dump has to fail here.
    EXPECT_FALSE(first.dumps(step).empty());
    EXPECT_EQ(first.dumps(step), second.dumps(step));
  }
}

}  // namespace

}  // namespace tree_passes_pipeline_test_file
