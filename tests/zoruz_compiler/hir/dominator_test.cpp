// Post-dominators against definitions by path search on seeded random graphs, plus small fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "zoruz_compiler/hir/dominator.h"
#include "zoruz_compiler/hir/visitors.h"

namespace dominator_test_file {

namespace hir = zoruz_compiler_hir;
namespace dom = zoruz_compiler_hir::dominator;
namespace diag = zoruz_compiler_diagnostics;
using hir::BlockId;

namespace {

hir::Place place() { return hir::Place{}; }

// The trailing underscores are there because goto, if, throw and switch are keywords.
hir::Terminal goto_(std::uint32_t b) { return hir::terminals::Goto{BlockId(b), hir::GotoVariant::Break, {}, {}}; }
hir::Terminal if_(std::uint32_t c, std::uint32_t a, std::uint32_t f) {
  return hir::terminals::If{place(), BlockId(c), BlockId(a), BlockId(f), {}, {}};
}
hir::Terminal ret() { return hir::terminals::Return{hir::ReturnVariant::Explicit, place(), std::nullopt, {}, {}}; }
hir::Terminal throw_() { return hir::terminals::Throw{place(), {}, {}}; }
// The last case carries no test and the others do: for cases {5, 6, 7}, 5 and 6 get a place and 7
// gets nullopt.
hir::Terminal switch_(const std::vector<std::uint32_t>& cases, std::uint32_t f) {
  hir::terminals::Switch s{place(), {}, BlockId(f), {}, {}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    s.cases.push_back(hir::Case{i + 1 == cases.size() ? std::nullopt : std::optional(place()), BlockId(cases[i])});
  }
  return s;
}

// Builds a function from (id, terminal) rows, the first row the entry; preds follow the terminals.
hir::HirFunction make_function(const std::vector<std::pair<std::uint32_t, hir::Terminal>>& rows) {
  hir::HirFunction fn;
  // Needs at least one row, because front() on an empty vector is undefined.
  fn.body.entry = BlockId(rows.front().first);
  for (const auto& [id, terminal] : rows) {
    hir::BasicBlock block;
    block.id = BlockId(id);
    block.terminal = terminal;
    fn.body.blocks.emplace(block.id, std::move(block));
  }
  // A second pass, because a successor may be defined in a later row and its block must exist
  // before a predecessor can be added to it.
  for (const auto& [id, terminal] : rows) {
    for (BlockId succ : hir::visitors::each_terminal_successor(terminal)) {
      auto it = fn.body.blocks.find(succ);
      // A target without a row is left out silently.
      if (it != fn.body.blocks.end()) it.value().preds.insert(BlockId(id));
    }
  }
  return fn;
}

// Plain sorted numbers, so comparisons ignore the order of the block set and failures print
// readably.
std::set<std::uint32_t> ids(const dom::BlockSet& set) {
  std::set<std::uint32_t> out;
  for (BlockId id : set) out.insert(id.value);
  return out;
}

// Definitions by path search: whether `from` reaches a return while `removed` is left out.
struct Oracle {
  // Held by reference, so the function must outlive the oracle.
  const hir::HirFunction& fn;

  // Only a return counts as the exit. A throw is a dead end, which is also what the fixtures
  // expect of trees built with false as the last argument.
  bool reaches_exit(BlockId from, std::optional<BlockId> removed) const {
    // With nullopt nothing is removed and this never matches. A removed start reaches nothing,
    // which is why strictly_post_dominates has to test d != b itself.
    if (removed == from) return false;
    std::set<BlockId> seen{from};
    std::vector<BlockId> stack{from};
    while (!stack.empty()) {
      BlockId b = stack.back();
      stack.pop_back();
      const auto& block = fn.body.blocks.at(b);
      if (std::holds_alternative<hir::terminals::Return>(block.terminal)) return true;
      for (BlockId s : hir::visitors::each_terminal_successor(block.terminal)) {
        // Blocks are marked when pushed, so each is expanded once and loops end.
        if (s != removed && fn.body.blocks.contains(s) && seen.insert(s).second) stack.push_back(s);
      }
    }
    return false;
  }
  // d post-dominates b strictly (b reaches the exit, d != b, every path to it passes d).
  bool strictly_post_dominates(BlockId d, BlockId b) const {
    // The middle test matters: a block that never returns has no path to the exit at all, and
    // without it every other block would count as its post-dominator.
    return d != b && reaches_exit(b, std::nullopt) && !reaches_exit(b, d);
  }
  std::vector<BlockId> blocks() const {
    std::vector<BlockId> out;
    for (const auto& [id, block] : fn.body.blocks) out.push_back(id);
    return out;
  }
  // The closest strict post-dominator, the exit when there is none, itself when no exit is reached.
  BlockId immediate(BlockId b, BlockId exit) const {
    // A block that cannot return is its own node, as with block 1 in the "throwing consequent"
    // fixture.
    if (!reaches_exit(b, std::nullopt)) return b;
    std::vector<BlockId> strict;
    for (BlockId d : blocks()) {
      if (strictly_post_dominates(d, b)) strict.push_back(d);
    }
    for (BlockId d : strict) {
      // The closest one is post-dominated by all the others. In the loop fixture, block 2 has the
      // strict post-dominators 1, 3 and 4; both 1 and 4 post-dominate 3, so 3 is chosen.
      bool closest = std::all_of(strict.begin(), strict.end(),
                                 [&](BlockId other) { return other == d || strictly_post_dominates(other, d); });
      if (closest) return d;
    }
    // Reached when the block can return but no single block lies on all its paths, or when it is
    // itself the return.
    return exit;
  }
  std::set<std::uint32_t> dominated_by(BlockId target) const {
    std::set<std::uint32_t> out;
    for (BlockId b : blocks()) {
      if (strictly_post_dominates(target, b)) out.insert(b.value);
    }
    return out;
  }
  // Blocks outside the dominated set with an edge to the target or into that set. The target is
  // not in its own dominated set, so it can be in its own frontier: in the loop fixture, target 1
  // dominates {0, 2, 3} and branches to 2, which gives {1}.
  std::set<std::uint32_t> frontier(BlockId target) const {
    auto dominated = dominated_by(target);
    std::set<std::uint32_t> out;
    for (BlockId b : blocks()) {
      if (dominated.contains(b.value)) continue;
      for (BlockId s : hir::visitors::each_terminal_successor(fn.body.blocks.at(b).terminal)) {
        if (s == target || dominated.contains(s.value)) out.insert(b.value);
      }
    }
    return out;
  }
  // The entry is always included, even if the function never returns. The others are its strict
  // post-dominators: in "branches join in a return" 0 is the entry and 3 the join, so the result
  // is {0, 3}.
  std::set<std::uint32_t> unconditional() const {
    BlockId entry = fn.body.entry;
    std::set<std::uint32_t> out{entry.value};
    if (!reaches_exit(entry, std::nullopt)) return out;
    for (BlockId b : blocks()) {
      if (strictly_post_dominates(b, entry)) out.insert(b.value);
    }
    return out;
  }
};

hir::HirFunction random_function(std::mt19937& rng) {
  int n = 1 + static_cast<int>(rng() % 12);
  // Ids are sparse and not in block-map order.
  std::vector<std::uint32_t> block_ids;
  // Ids run 1, 4, 7 up to at most 34. The shuffle starts at the second element, so block 1 is
  // always the entry.
  for (int i = 0; i < n; ++i) block_ids.push_back(static_cast<std::uint32_t>(3 * i + 1));
  std::shuffle(block_ids.begin() + 1, block_ids.end(), rng);
  // Picks only existing blocks, but may pick the current one or the same one twice, so self-loops
  // and repeated targets occur.
  auto any = [&] { return block_ids[rng() % block_ids.size()]; };
  std::vector<std::pair<std::uint32_t, hir::Terminal>> rows;
  for (std::uint32_t id : block_ids) {
    // Out of nine values, two give a return, one a throw, and two each a goto, an if and a switch.
    // Some graphs or parts of them therefore never reach a return.
    switch (rng() % 9) {
      case 0:
      case 1:
        rows.emplace_back(id, ret());
        break;
      case 2:
        rows.emplace_back(id, throw_());
        break;
      case 3:
      case 4:
        rows.emplace_back(id, goto_(any()));
        break;
      case 5:
      case 6:
        rows.emplace_back(id, if_(any(), any(), any()));
        break;
      default: {
        std::vector<std::uint32_t> cases;
        for (int k = 0, m = 1 + static_cast<int>(rng() % 4); k < m; ++k) cases.push_back(any());
        rows.emplace_back(id, switch_(cases, any()));
      }
    }
  }
  return make_function(rows);
}

TEST(PostDominators, MatchPathSearchOnRandomGraphs) {
  // One engine serves all the rounds, so a round's graph depends on the rounds before it and
  // cannot be rebuilt from its number alone.
  std::mt19937 rng(1216);
  for (int round = 0; round < 400; ++round) {
    hir::HirFunction fn = random_function(rng);
    Oracle oracle{fn};
    // Must not be the id of a block. The generated ids end at 34, so 1000 is free.
    BlockId exit(1000);
    auto tree = dom::compute_post_dominator_tree(fn, exit, false);
    ASSERT_TRUE(tree.has_value()) << "round " << round;
    auto frontiers = dom::post_dominator_frontiers(fn, *tree);
    ASSERT_TRUE(frontiers.has_value()) << "round " << round;
    for (BlockId b : oracle.blocks()) {
      auto all = frontiers->find(b);
      // A block with an empty frontier may be absent from the map, so absence is read as the empty
      // set.
      EXPECT_EQ(all == frontiers->end() ? std::set<std::uint32_t>{} : ids(all->second), oracle.frontier(b))
          << "round " << round << " all frontiers, target " << b.value;
      // The tree must hold a node for every block, including those the entry cannot reach.
      ASSERT_TRUE(tree->nodes.contains(b));
      EXPECT_EQ(tree->nodes.at(b).value, oracle.immediate(b, exit).value) << "round " << round << " block " << b.value;
      auto dominated = dom::post_dominators_of(fn, *tree, b);
      ASSERT_TRUE(dominated.has_value());
      EXPECT_EQ(ids(*dominated), oracle.dominated_by(b)) << "round " << round << " target " << b.value;
      auto frontier = dom::post_dominator_frontier(fn, *tree, b);
      ASSERT_TRUE(frontier.has_value());
      EXPECT_EQ(ids(*frontier), oracle.frontier(b)) << "round " << round << " target " << b.value;
    }
    auto unconditional = dom::compute_unconditional_blocks(fn, exit);
    ASSERT_TRUE(unconditional.has_value());
    EXPECT_EQ(ids(*unconditional), oracle.unconditional()) << "round " << round;
    // The EXPECT checks do not stop the test, so this ends it after the first bad round instead of
    // repeating the failure for later graphs.
    if (HasFailure()) break;
  }
}

struct Fixture {
  const char* name;
  std::vector<std::pair<std::uint32_t, hir::Terminal>> rows;
  // May be partial, since only the listed blocks are checked: "both branches return" leaves out
  // block 3.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> tree;  // block -> immediate post-dominator
  // The block that `dominated` and `frontier` are about. `unconditional` concerns the whole
  // function.
  std::uint32_t target;
  std::set<std::uint32_t> dominated;
  std::set<std::uint32_t> frontier;
  std::set<std::uint32_t> unconditional;
};

TEST(PostDominators, Fixtures) {
  // Serves as the exit id, so no fixture may use 99 for a block.
  const std::uint32_t X = 99;
  const std::vector<Fixture> fixtures = {
      {"entry returns", {{0, ret()}}, {{0, X}}, 0, {}, {}, {0}},
      {"both branches return",
       {{0, if_(1, 2, 3)}, {1, ret()}, {2, ret()}, {3, ret()}},
       {{0, X}, {1, X}, {2, X}},
       1,
       {},
       {0},
       {0}},
      {"branches join in a return",
       {{0, if_(1, 2, 3)}, {1, goto_(3)}, {2, goto_(3)}, {3, ret()}},
       {{0, 3}, {1, 3}, {2, 3}, {3, X}},
       3,
       {0, 1, 2},
       {},
       {0, 3}},
      {"block in one branch", {{0, if_(1, 2, 2)}, {1, goto_(2)}, {2, ret()}}, {{0, 2}, {1, 2}}, 1, {}, {0}, {0, 2}},
      {"throwing consequent",
       {{0, if_(1, 2, 2)}, {1, throw_()}, {2, ret()}},
       {{0, 2}, {1, 1}, {2, X}},
       2,
       {0},
       {},
       {0, 2}},
      {"only throws", {{0, goto_(1)}, {1, throw_()}}, {{0, 0}, {1, 1}}, 1, {}, {0}, {0}},
      {"loop body continues to the test",
       {{0, goto_(1)}, {1, if_(2, 4, 4)}, {2, goto_(3)}, {3, goto_(1)}, {4, ret()}},
       {{0, 1}, {1, 4}, {2, 3}, {3, 1}, {4, X}},
       1,
       {0, 2, 3},
       {1},
       {0, 1, 4}},
      {"self-loop that never returns",
       {{0, if_(1, 2, 2)}, {1, goto_(1)}, {2, ret()}},
       {{0, 2}, {1, 1}, {2, X}},
       1,
       {},
       {0, 1},
       {0, 2}},
  };
  // Each fixture goes through the same queries as the random graphs. In "only throws" nothing
  // returns, so 0 and 1 are their own nodes; target 1 dominates nothing, and its frontier is {0}
  // because 0 goes to it.
  for (const auto& f : fixtures) {
    hir::HirFunction fn = make_function(f.rows);
    auto tree = dom::compute_post_dominator_tree(fn, BlockId(X), false);
    ASSERT_TRUE(tree.has_value()) << f.name;
    for (auto [block, ipdom] : f.tree) EXPECT_EQ(tree->nodes.at(BlockId(block)).value, ipdom) << f.name << " " << block;
    EXPECT_EQ(ids(*dom::post_dominators_of(fn, *tree, BlockId(f.target))), f.dominated) << f.name;
    EXPECT_EQ(ids(*dom::post_dominator_frontier(fn, *tree, BlockId(f.target))), f.frontier) << f.name;
    auto all = dom::post_dominator_frontiers(fn, *tree);
    ASSERT_TRUE(all.has_value()) << f.name;
    auto found = all->find(BlockId(f.target));
    EXPECT_EQ(found == all->end() ? std::set<std::uint32_t>{} : ids(found->second), f.frontier) << f.name;
    EXPECT_EQ(ids(*dom::compute_unconditional_blocks(fn, BlockId(X))), f.unconditional) << f.name;
  }
}

TEST(PostDominators, UnvisitedPredecessorIsAnInvariantDiagnostic) {
  // Block 1 claims 7 as a predecessor although 7 only goes to 8, which throws.
  hir::HirFunction fn = make_function({{0, goto_(1)}, {1, ret()}, {7, goto_(8)}, {8, throw_()}});
  // Inserted by hand, because make_function derives the sets from the terminals and never creates
  // such a mismatch. Block 7 is now linked to the returning block 1, while its own terminal leads
  // only to 8, so the error names 7.
  fn.body.blocks.find(BlockId(1)).value().preds.insert(BlockId(7));
  auto tree = dom::compute_post_dominator_tree(fn, BlockId(9), false);
  ASSERT_FALSE(tree.has_value());
  // Checked with ASSERT because details[0] is read next.
  ASSERT_EQ(tree.error().details.size(), 1u);
  const auto* diagnostic = std::get_if<diag::CompilerDiagnostic>(&tree.error().details[0]);
  ASSERT_NE(diagnostic, nullptr);
  EXPECT_EQ(diagnostic->category, diag::ErrorCategory::Invariant);
  EXPECT_EQ(diagnostic->reason, "At least one predecessor must have been visited for block BlockId(7)");
  EXPECT_FALSE(diagnostic->description.has_value());
  EXPECT_TRUE(diagnostic->details.empty());
  EXPECT_FALSE(diagnostic->suggestions.has_value());
}

// Faults that would end the process come back as error values.
TEST(PostDominators, InternalErrorsAreValues) {
  // This function is sound. The errors below come from an empty tree or a clashing exit id.
  hir::HirFunction fn = make_function({{0, if_(1, 2, 2)}, {1, goto_(2)}, {2, ret()}});
  // Generic because the calls return different value types. A failed ASSERT leaves only the
  // lambda, so the remaining calls are still checked.
  auto expect_internal = [](const auto& result, const char* message) {
    ASSERT_FALSE(result.has_value());
    ASSERT_EQ(result.error().details.size(), 1u);
    EXPECT_EQ(diag::item_category(result.error().details[0]), diag::ErrorCategory::Invariant);
    EXPECT_EQ(diag::item_reason(result.error().details[0]), message);
  };
  // A tree without nodes, so the look-up of any block in it fails.
  dom::PostDominator empty{{}, BlockId(99)};
  expect_internal(dom::post_dominators_of(fn, empty, BlockId(2)), "Unknown node in post-dominator tree");
  expect_internal(dom::post_dominator_frontier(fn, empty, BlockId(2)), "Unknown node in post-dominator tree");
  expect_internal(dom::post_dominator_frontiers(fn, empty), "Unknown node in post-dominator tree");
  // Block 2 exists in the function, so it cannot also stand for the exit, and the message names it
  // as bb2.
  expect_internal(dom::compute_unconditional_blocks(fn, BlockId(2)),
                  "Expected the exit id of the post-dominator tree to be unused, but bb2 is a block");
}

}  // namespace

}  // namespace dominator_test_file
