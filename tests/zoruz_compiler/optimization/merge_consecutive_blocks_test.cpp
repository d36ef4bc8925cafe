// Block merging on small hand-built graphs: the A -> B -> C chain, the blocks that are never
// joined, phis of a joined block, phi operands renamed after their block was absorbed, the phi
// invariant and nested functions.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "compile_harness.h"
#include "graph_fixture.h"
#include "zoruz_compiler/optimization/optimization.h"

namespace merge_consecutive_blocks_test_file {

namespace hir = zoruz_compiler_hir;
namespace t = zoruz_compiler_hir::terminals;
namespace v = zoruz_compiler_hir::values;
using graph_fixture::bb;
using graph_fixture::go;
using graph_fixture::Graph;
using graph_fixture::ret;
using Ids = std::vector<hir::InstructionId>;
using K = hir::BlockKind;

// Builds a phi whose operands are keyed by predecessor block, so {{0, one}, {0, two}} could not
// stand for two edges. The block ids are not checked against the graph, which lets a case give an
// operand for a block that does not exist.
hir::Phi phi(const hir::Place& place, std::vector<std::pair<std::uint32_t, hir::Place>> operands) {
  hir::Phi out;
  out.place = place;
  for (auto& [pred, operand] : operands) out.operands.insert({bb(pred), operand});
  return out;
}

// Numbers and links the graph, runs the merge, and gives either the text form or "error: " with
// the reason of the first detail, so that one expected string can describe both outcomes. finish()
// comes first because the merge decides by predecessors, and the loads it makes for phis take over
// ids that finish() hands out.
std::string merged_text(Graph& g) {
  g.finish();
  auto result = zoruz_compiler_optimization::merge_consecutive_blocks(g.fn, g.env->functions);
  if (!result) return "error: " + zoruz_compiler_diagnostics::item_reason(result.error().details.at(0));
  return g.text();
}

// One row of the table. The build step adds blocks but leaves the outermost function unfinished,
// since merged_text() calls finish() on it.
struct Case {
  const char* name;
  std::function<void(Graph&)> build;
  const char* expected;
};

// A goto into a block of this kind, which returns.
std::function<void(Graph&)> goto_into(K kind) {
  // The kind is captured by value because the returned function is kept in a static table and runs
  // long after goto_into() has returned.
  return [kind](Graph& g) {
    Ids ids;
    auto value = g.number(1, ids);
    g.block(0, K::Block, {}, go(1));
    g.block(1, kind, ids, ret(value));
  };
}

// The table is built on first use and then kept. Temporaries are numbered in the order a build
// function asks for them, so reordering number(), temp() or named() calls changes the $ numbers in
// the expected text.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"chain_of_three",
       [](Graph& g) {
         // Ids are given before merging and are not renumbered: the instructions get 1, 3 and 5
         // and the gotos 2 and 4. Joining drops the gotos, hence the gaps in the expected text.
         // When bb2 is reached, its predecessor bb1 is already gone, so its contents must end up
         // in bb0.
         Ids a, b, c;
         g.number(1, a);
         g.number(2, b);
         auto value = g.number(3, c);
         g.block(0, K::Block, a, go(1));
         g.block(1, K::Block, b, go(2));
         g.block(2, K::Block, c, ret(value));
       },
       "bb0 (block) preds: -\n"
       "  [1] $0 = Primitive 1\n"
       "  [3] $1 = Primitive 2\n"
       "  [5] $2 = Primitive 3\n"
       "  [6] Return Explicit $2\n"},
      {"fallthrough_is_not_joined",
       [](Graph& g) {
         // bb2 has bb1 as its single predecessor, and bb1 ends in a goto, so by shape alone it
         // could be joined. It stays because the label in bb0 names it as fallthrough, and joining
         // it would leave that reference without a block.
         Ids a;
         auto value = g.number(1, a);
         g.block(0, K::Block, {}, t::Label{bb(1), bb(2), {}, {}});
         g.block(1, K::Block, a, go(2));
         g.block(2, K::Block, {}, ret(value));
       },
       "bb0 (block) preds: -\n"
       "  [1] Label bb1 bb2\n"
       "bb1 (block) preds: bb0\n"
       "  [2] $0 = Primitive 1\n"
       "  [3] Goto(Break) bb2\n"
       "bb2 (block) preds: bb1\n"
       "  [4] Return Explicit $0\n"},
      {"value_block_is_not_joined", goto_into(K::Value),
       "bb0 (block) preds: -\n  [1] Goto(Break) bb1\nbb1 (value) preds: bb0\n  [2] $0 = Primitive 1\n"
       "  [3] Return Explicit $0\n"},
      {"loop_block_is_not_joined", goto_into(K::Loop),
       "bb0 (block) preds: -\n  [1] Goto(Break) bb1\nbb1 (loop) preds: bb0\n  [2] $0 = Primitive 1\n"
       "  [3] Return Explicit $0\n"},
      {"sequence_block_is_not_joined", goto_into(K::Sequence),
       "bb0 (block) preds: -\n  [1] Goto(Break) bb1\nbb1 (sequence) preds: bb0\n  [2] $0 = Primitive 1\n"
       "  [3] Return Explicit $0\n"},
      {"catch_block_is_not_joined", goto_into(K::Catch),
       "bb0 (block) preds: -\n  [1] Goto(Break) bb1\nbb1 (catch) preds: bb0\n  [2] $0 = Primitive 1\n"
       "  [3] Return Explicit $0\n"},
      {"value_block_receives_nothing",
       [](Graph& g) {
         // The reverse of the rows above: here the target is an ordinary block and the predecessor
         // is the value block, so the kinds on both sides of the goto matter.
         Ids a;
         auto value = g.number(1, a);
         g.block(0, K::Value, {}, go(1));
         g.block(1, K::Block, a, ret(value));
       },
       "bb0 (value) preds: -\n  [1] Goto(Break) bb1\nbb1 (block) preds: bb0\n  [2] $0 = Primitive 1\n"
       "  [3] Return Explicit $0\n"},
      {"after_if_is_not_joined",
       [](Graph& g) {
         // bb1 and bb2 each have bb0 as single predecessor, but bb0 ends in an If rather than a
         // goto. bb3 stays for two reasons: it has two predecessors and it is the fallthrough.
         Ids a;
         auto test = g.number(1, a);
         g.block(0, K::Block, a, t::If{test, bb(1), bb(2), bb(3), {}, {}});
         g.block(1, K::Block, {}, go(3));
         g.block(2, K::Block, {}, go(3));
         g.block(3, K::Block, {}, ret(test));
       },
       "bb0 (block) preds: -\n  [1] $0 = Primitive 1\n  [2] If $0 ? bb1 : bb2 fallthrough=bb3\n"
       "bb1 (block) preds: bb0\n  [3] Goto(Break) bb3\nbb2 (block) preds: bb0\n  [4] Goto(Break) bb3\n"
       "bb3 (block) preds: bb1 bb2\n  [5] Return Explicit $0\n"},
      {"after_branch_is_not_joined",
       [](Graph& g) {
         // The same shape as the If row, with a Branch as the terminal of bb0.
         Ids a;
         auto test = g.number(1, a);
         g.block(0, K::Block, a, t::Branch{test, bb(1), bb(2), bb(3), {}, {}});
         g.block(1, K::Block, {}, go(3));
         g.block(2, K::Block, {}, go(3));
         g.block(3, K::Block, {}, ret(test));
       },
       "bb0 (block) preds: -\n  [1] $0 = Primitive 1\n  [2] Branch $0 ? bb1 : bb2 fallthrough=bb3\n"
       "bb1 (block) preds: bb0\n  [3] Goto(Break) bb3\nbb2 (block) preds: bb0\n  [4] Goto(Break) bb3\n"
       "bb3 (block) preds: bb1 bb2\n  [5] Return Explicit $0\n"},
      {"after_maybe_throw_is_not_joined",
       [](Graph& g) {
         // bb1 has a single predecessor and is no terminal's fallthrough, so only the MaybeThrow
         // at the end of bb0 keeps the two apart.
         Ids a;
         auto value = g.number(1, a);
         g.block(0, K::Block, a, t::MaybeThrow{bb(1), std::nullopt, std::nullopt, {}, {}});
         g.block(1, K::Block, {}, ret(value));
       },
       "bb0 (block) preds: -\n  [1] $0 = Primitive 1\n  [2] MaybeThrow continuation=bb1 handler=none\n"
       "bb1 (block) preds: bb0\n  [3] Return Explicit $0\n"},
      {"phis_become_loads_at_the_join",
       [](Graph& g) {
         // The temporaries take 1 and 2, the goto of bb0 takes 3 and the return takes 4. Each phi
         // has one operand, so it turns into a LoadLocal of that operand. Both loads reuse the
         // goto's id, which is why [3] appears twice, and they keep the order of the phis.
         Ids a, b;
         auto one = g.number(1, a);
         auto two = g.number(2, a);
         auto x = g.named("x");
         auto y = g.named("y");
         g.block(0, K::Block, a, go(1));
         auto& joined = g.block(1, K::Block, b, ret(y));
         joined.phis = {phi(x, {{0, one}}), phi(y, {{0, two}})};
       },
       "bb0 (block) preds: -\n"
       "  [1] $0 = Primitive 1\n"
       "  [2] $1 = Primitive 2\n"
       "  [3] x$2 = LoadLocal $0\n"
       "  [3] y$3 = LoadLocal $1\n"
       "  [4] Return Explicit y$3\n"},
      {"later_phi_names_the_absorbing_block",
       [](Graph& g) {
         // bb4 is absorbed into bb1, so the phi operand that came from bb4 must now be listed
         // under bb1, the block that really jumps to bb3. The renamed operand prints after the one
         // for bb2, although it was given first. Blocks are numbered in the order they are added,
         // bb4 before bb2, and the dropped goto of bb1 had id 3.
         Ids a, d;
         auto test = g.number(1, a);
         auto two = g.number(2, d);
         auto x = g.named("x");
         g.block(0, K::Block, a, t::If{test, bb(1), bb(2), bb(3), {}, {}});
         g.block(1, K::Block, {}, go(4));
         g.block(4, K::Block, d, go(3));
         g.block(2, K::Block, {}, go(3));
         g.block(3, K::Block, {}, ret(x)).phis = {phi(x, {{4, two}, {2, test}})};
       },
       "bb0 (block) preds: -\n"
       "  [1] $0 = Primitive 1\n"
       "  [2] If $0 ? bb1 : bb2 fallthrough=bb3\n"
       "bb1 (block) preds: bb0\n"
       "  [4] $1 = Primitive 2\n"
       "  [5] Goto(Break) bb3\n"
       "bb2 (block) preds: bb0\n"
       "  [6] Goto(Break) bb3\n"
       "bb3 (block) preds: bb1 bb2\n"
       "  x$2 = phi bb2: $0 bb1: $1\n"
       "  [7] Return Explicit x$2\n"},
      {"phi_with_two_operands_in_a_single_predecessor_block",
       [](Graph& g) {
         // bb1 has only bb0 as predecessor, yet its phi also has an operand for bb5, which is not
         // in the graph. A single load could not stand for two operands, so the merge reports an
         // error, with the operand count in brackets.
         Ids a;
         auto one = g.number(1, a);
         auto x = g.named("x");
         g.block(0, K::Block, a, go(1));
         g.block(1, K::Block, {}, ret(x)).phis = {phi(x, {{0, one}, {5, one}})};
       },
       "error: Found a block with a single predecessor but where a phi has multiple (2) operands"},
      {"nested_function_is_merged_too",
       [](Graph& g) {
         // The graph's own function is set aside while the nested one is built in g.fn, because
         // the fixture's helpers work on g.fn. The nested function is finished here, before the
         // second swap, as merged_text() runs finish() with the outer one in place. Both share one
         // environment, so the outer temporary is $1, while instruction ids start from 1 in each
         // function.
         hir::HirFunction inner;
         std::swap(inner, g.fn);
         Ids a;
         auto value = g.number(1, a);
         g.block(0, K::Block, a, go(1));
         g.block(1, K::Block, {}, ret(value));
         g.finish();
         std::swap(inner, g.fn);
         const auto id = g.env->functions.push(std::move(inner));
         auto fn_value = g.temp();
         Ids outer{g.add(
             fn_value, v::FunctionExpression{std::nullopt, std::nullopt,
                                             hir::FunctionExpressionType::ArrowFunctionExpression, id, std::nullopt})};
         g.block(0, K::Block, outer, go(1));
         g.block(1, K::Block, {}, ret(fn_value));
       },
       "bb0 (block) preds: -\n"
       "  [1] $1 = FunctionExpression ArrowFunctionExpression @0\n"
       "  [3] Return Explicit $1\n"
       "@0 context: - params: \n"
       "bb0 (block) preds: -\n"
       "  [1] $0 = Primitive 1\n"
       "  [3] Return Explicit $0\n"},
  };
  return table;
}

// Each row gets a graph of its own, so numbering starts afresh and no row depends on another. A
// mismatch does not stop the loop, and the trace names the row that failed.
TEST(MergeConsecutiveBlocks, HandBuiltGraphs) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    Graph g;
    c.build(g);
    EXPECT_EQ(merged_text(g), c.expected);
  }
}

// Checks the fields of a phi's replacement load that the text form does not show: the place's
// effect, the alias and the absent location.
TEST(MergeConsecutiveBlocks, JoinLoadsCarryThePredecessorsTerminalIdAndAnAlias) {
  Graph g;
  Ids a;
  auto one = g.number(1, a);
  auto x = g.named("x");
  g.block(0, K::Block, a, go(1));
  g.block(1, K::Block, {}, ret(x)).phis = {phi(x, {{0, one}})};
  g.finish();
  ASSERT_TRUE(zoruz_compiler_optimization::merge_consecutive_blocks(g.fn, g.env->functions).has_value());
  const auto& block = g.fn.body.blocks.at(bb(0));
  // The number and the load; the assertion also guards the index 1 below.
  ASSERT_EQ(block.instructions.size(), 2u);
  // A block lists positions in the function's instruction table, which are separate from the
  // evaluation order in load.id. The number has order 1 and the goto order 2, so the load is
  // expected to have 2.
  const auto& load = g.fn.instructions.at(block.instructions[1].value);
  EXPECT_EQ(load.id, hir::EvaluationOrder(2));
  // Only the identifier comes from the phi's place; the other fields are fixed values.
  EXPECT_EQ(load.lvalue, (hir::Place{x.identifier, hir::Effect::ConditionallyMutate, false, std::nullopt}));
  EXPECT_EQ(load.value, hir::InstructionValue(v::LoadLocal{one, std::nullopt}));
  ASSERT_TRUE(load.effects.has_value());
  // The alias runs from the phi's operand to the new load's place, so later analysis still sees
  // that x may be the same value as the operand.
  EXPECT_EQ(*load.effects, (std::vector<hir::AliasingEffect>{hir::aliasing::Alias{one, load.lvalue}}));
  EXPECT_FALSE(load.loc.has_value());
}

// Chains of gotos through the compile harness: lowering itself leaves none that the step could
// join (each block it ends with a goto is some terminal's fallthrough), so the chains come from
// inlining immediately invoked functions, which merges as it finishes. The block before the call,
// the inlined body and the continuation become one block (twice over for two calls in a row), and
// the step after it finds nothing left to join: its dump equals the golden in
// goldens/merge_consecutive_blocks/.
TEST(MergeConsecutiveBlocks, DumpsEqualGoldens) {
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"chain_of_three", "function f(x) { const y = (() => { return x; })(); return y; }"},
      {"two_chains_in_a_row", "function f(a) { (() => { a(); })(); (() => { a(1); })(); return a; }"},
  };
  std::vector<compiler_test::GoldenRow> goldens;
  // The pass name selects which dump is compared, here the one after the separate merge step
  // rather than after inlining.
  for (const auto& [name, source] : rows) goldens.push_back({name, source, "MergeConsecutiveBlocks"});
  compiler_test::expect_golden_dumps("optimization/goldens/merge_consecutive_blocks", goldens);
}

}  // namespace merge_consecutive_blocks_test_file
