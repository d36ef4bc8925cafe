// Flattening of scopes in loops on block graphs built by hand: which `Scope` terminals become
// `PrunedScope`, by where they lie against the loops that are open in block order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zoruz_compiler/hir/hir.h"
#include "zoruz_compiler/inference/inference.h"

namespace flatten_reactive_loops_hir_test_file {

namespace hir = zoruz_compiler_hir;
namespace t = zoruz_compiler_hir::terminals;

namespace {

hir::BlockId bb(std::uint32_t id) { return hir::BlockId(id); }

// One block of a row: its id and terminal, and whether the terminal is a `PrunedScope` after.
struct BlockRow {
  std::uint32_t id;
  hir::Terminal terminal;
  // True as well for a row that starts out as `PrunedScope`, since it states the kind after the
  // pass and not whether the pass changed it.
  bool pruned_after = false;
};

// The scope's number also goes into its evaluation order and location: scope 2 gets order 12 and
// column 2. Two scopes of one row therefore differ in these fields too, and a mix-up between them
// shows.
hir::Terminal scope(std::uint32_t scope_id, std::uint32_t body, std::uint32_t fallthrough) {
  return t::Scope{hir::ScopeId(scope_id), bb(body), bb(fallthrough), hir::EvaluationOrder(10 + scope_id),
                  hir::SourceLocation{{1, scope_id, std::nullopt}, {2, scope_id, std::nullopt}}};
}
hir::Terminal pruned(std::uint32_t scope_id, std::uint32_t body, std::uint32_t fallthrough) {
  return t::PrunedScope{hir::ScopeId(scope_id), bb(body), bb(fallthrough), hir::EvaluationOrder(10 + scope_id),
                        std::nullopt};
}
hir::Terminal go(std::uint32_t target) { return t::Goto{bb(target), hir::GotoVariant::Break, {}, std::nullopt}; }
// Blocks 90 to 92 are in no row of the table, so a loop's test and body cannot be followed. The
// fallthrough and the block order alone say what lies inside.
hir::Terminal while_loop(std::uint32_t fallthrough) {
  return t::While{bb(90), bb(91), bb(fallthrough), {}, std::nullopt};
}
hir::Terminal for_loop(std::uint32_t fallthrough) {
  return t::For{bb(90), bb(91), std::nullopt, bb(92), bb(fallthrough), {}, std::nullopt};
}
hir::Terminal ret() { return t::Return{hir::ReturnVariant::Void, {}, std::nullopt, {}, std::nullopt}; }

// Blocks enter the map in the order of the rows, and the first one becomes the entry. The list
// must not be empty, as its front is read.
hir::HirFunction function_of(const std::vector<BlockRow>& blocks) {
  hir::HirFunction fn;
  fn.body.entry = bb(blocks.front().id);
  for (const auto& row : blocks) {
    hir::BasicBlock block;
    block.id = bb(row.id);
    block.terminal = row.terminal;
    fn.body.blocks.emplace(block.id, std::move(block));
  }
  return fn;
}

struct Row {
  const char* name;
  std::vector<BlockRow> blocks;
};

TEST(FlattenReactiveLoopsHIR, Table) {
  // A loop closes at its fallthrough block, before that block's own terminal is judged. In the
  // nested row the outer loop runs from block 0 to 7 and the inner one from block 1 to 4. At block
  // 4 the inner loop closes but the outer is still open, so scope 2 is pruned; at block 7 nothing
  // is open and scope 3 stays.
  const std::vector<Row> rows{
      {"before, inside, at and after a loop",
       {{0, scope(1, 1, 2)},
        {1, go(2)},
        {2, while_loop(5)},
        {3, scope(2, 4, 5), true},
        {4, go(5)},
        {5, scope(3, 6, 7)},
        {6, go(7)},
        {7, scope(4, 8, 8)},
        {8, ret()}}},
      {"nested loops: a scope after the inner loop is still inside the outer one",
       {{0, while_loop(7)},
        {1, for_loop(4)},
        {2, scope(1, 3, 4), true},
        {3, go(4)},
        {4, scope(2, 5, 6), true},
        {5, go(6)},
        {6, go(0)},
        {7, scope(3, 8, 8)},
        {8, ret()}}},
      {"every loop kind opens a loop",
       {{0, t::ForOf{bb(90), bb(91), bb(92), bb(2), {}, std::nullopt}},
        {1, scope(1, 2, 2), true},
        {2, t::ForIn{bb(90), bb(91), bb(4), {}, std::nullopt}},
        {3, scope(2, 4, 4), true},
        {4, t::DoWhile{bb(91), bb(90), bb(6), {}, std::nullopt}},
        {5, scope(3, 6, 6), true},
        {6, scope(4, 7, 7)},
        {7, ret()}}},
      {"a loop whose fallthrough is not a block stays open to the end",
       {{0, scope(1, 1, 1)}, {1, while_loop(50)}, {2, scope(2, 3, 3), true}, {3, scope(3, 4, 4), true}, {4, ret()}}},
      {"two loops closing at one block both close there",
       {{0, while_loop(4)},
        {1, while_loop(4)},
        {2, scope(1, 3, 3), true},
        {3, go(4)},
        {4, scope(2, 5, 5)},
        {5, ret()}}},
      {"no loop: every scope stays", {{0, scope(1, 1, 2)}, {1, go(2)}, {2, scope(2, 3, 3)}, {3, ret()}}},
      {"a pruned scope stays as it is",
       {{0, while_loop(2)}, {1, pruned(1, 2, 2), true}, {2, pruned(2, 3, 3), true}, {3, ret()}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto fn = function_of(row.blocks);
    // The pass rewrites terminals in place, so the result can only be compared with a copy taken
    // first.
    const auto before = fn;
    ASSERT_TRUE(zoruz_compiler_inference::flatten_reactive_loops_hir(fn));
    ASSERT_EQ(fn.body.blocks.size(), row.blocks.size());
    for (const auto& block_row : row.blocks) {
      SCOPED_TRACE("bb" + std::to_string(block_row.id));
      const auto& terminal = fn.body.blocks.at(bb(block_row.id)).terminal;
      const auto& was = before.body.blocks.at(bb(block_row.id)).terminal;
      // Only a block that starts as `Scope` and is marked pruned goes this way. Scopes that stay,
      // other terminals and scopes pruned from the start take the else branch, where nothing may
      // change.
      if (const auto* old = std::get_if<t::Scope>(&was); old && block_row.pruned_after) {
        // Only the kind changes: the same scope, blocks, id and location.
        const auto* now = std::get_if<t::PrunedScope>(&terminal);
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(*now, (t::PrunedScope{old->scope, old->block, old->fallthrough, old->id, old->loc}));
      } else {
        EXPECT_EQ(terminal, was);
        // Checks the table as well: a block that the pass leaves alone may be marked pruned only
        // if it held a `PrunedScope` from the start.
        EXPECT_EQ(std::holds_alternative<t::PrunedScope>(terminal), block_row.pruned_after);
      }
    }
    // Block order, instructions and predecessors are untouched.
    auto ids = [](const hir::HirFunction& f) {
      std::vector<hir::BlockId> out;
      for (const auto& [id, block] : f.body.blocks) out.push_back(id);
      return out;
    };
    // Comparing the ids as a sequence catches a reordering, which the lookups by id above would
    // not notice.
    EXPECT_EQ(ids(fn), ids(before));
  }
}

}  // namespace

}  // namespace flatten_reactive_loops_hir_test_file
