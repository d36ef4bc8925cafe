// Block snapshots and finished neighbour sets on blocks built by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zoruz_compiler/inference/scope_dependencies/scope_dependency_snapshots.h"

namespace scope_dependency_snapshots_test_file {

namespace hir = zoruz_compiler_hir;
namespace inf = zoruz_compiler_inference;
using hir::BlockId;
using hir::IdentifierId;

// Only the identifier varies between places; the other fields are fixed, so the tests can tell
// places apart by the number passed in.
hir::Place place(std::uint32_t id) { return hir::Place{IdentifierId(id), hir::Effect::Read, false, std::nullopt}; }

// A phi over (pred, identifier) pairs, in that operand order.
hir::Phi phi(std::uint32_t into, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& operands) {
  hir::Phi out{place(into), {}};
  // The predecessor block is the key, so a phi needs a different predecessor for each operand; the
  // rows below also rely on the operands iterating in insertion order.
  for (auto [pred, id] : operands) out.operands.emplace(BlockId(pred), place(id));
  return out;
}

// Unwraps identifiers to plain numbers, keeping order and repeats, so expected values can be
// written as literals.
std::vector<std::uint32_t> ids(const std::vector<IdentifierId>& list) {
  std::vector<std::uint32_t> out;
  for (auto id : list) out.push_back(id.value);
  return out;
}

TEST(SnapshotBlock, PhiOperandsInPhiThenOperandOrder) {
  struct Row {
    const char* what;
    std::vector<hir::Phi> phis;
    std::vector<std::uint32_t> expected;
  };
  // The third row lists predecessor 4 before 2, so sorting operands by block would give 5, 7, 6,
  // 8, and grouping them by predecessor would give 7, 8, 5, 6. The phis' own places, 10 and 11,
  // must not appear in the result. In the last row a result without repeats would hold a single 3
  // instead of three.
  const std::vector<Row> rows = {
      {"no phis", {}, {}},
      {"phis without operands", {phi(1, {}), phi(2, {})}, {}},
      {"two phis of two operands, the first phi's first",
       {phi(10, {{4, 7}, {2, 5}}), phi(11, {{4, 8}, {2, 6}})},
       {7, 5, 8, 6}},
      {"one identifier in two phis and twice in one phi, once per occurrence",
       {phi(10, {{1, 3}, {2, 3}}), phi(11, {{1, 3}})},
       {3, 3, 3}},
  };
  for (const auto& row : rows) {
    hir::BasicBlock block;
    block.id = BlockId(9);
    block.phis = row.phis;
    EXPECT_EQ(ids(inf::snapshot_block(BlockId(9), block).phi_operands), row.expected) << row.what;
  }
}

TEST(SnapshotBlock, InstructionsAsTheyStandAndIdFromTheKey) {
  struct Row {
    const char* what;
    std::vector<std::uint32_t> instructions;
  };
  // The "unsorted" row fails if the ids are sorted or if the repeated 2 is dropped. No instruction
  // table is passed, so the ids are carried over without being looked up.
  const std::vector<Row> rows = {{"none", {}}, {"unsorted", {5, 2, 9, 2}}, {"one", {0}}};
  for (const auto& row : rows) {
    hir::BasicBlock block;
    // Differs from the key 4 passed below; with equal ids the check could not tell which of the
    // two was used.
    block.id = BlockId(3);
    for (auto i : row.instructions) block.instructions.push_back(hir::InstructionId(i));
    auto snapshot = inf::snapshot_block(BlockId(4), block);
    EXPECT_EQ(snapshot.id, BlockId(4)) << row.what;  // the map key, not the record's field
    EXPECT_EQ(snapshot.instructions, block.instructions) << row.what;
  }
}

TEST(SnapshotBlock, TerminalCopiedWhole) {
  using namespace hir::terminals;
  hir::SourceLocation loc{{1, 2, 3}, {1, 9, 10}};
  // The last case has no test, so the copy must keep an absent place as well as present ones. This
  // switch is used again below because its case list can be emptied after the snapshot.
  Switch s{place(4), {}, BlockId(8), hir::EvaluationOrder(12), loc};
  s.cases.push_back(hir::Case{place(5), BlockId(6)});
  s.cases.push_back(hir::Case{place(6), BlockId(7)});
  s.cases.push_back(hir::Case{std::nullopt, BlockId(8)});
  const std::vector<hir::Terminal> terminals = {
      s,
      Return{hir::ReturnVariant::Implicit, place(2), std::vector<hir::AliasingEffect>{}, hir::EvaluationOrder(3), loc},
      Try{BlockId(1), BlockId(2), place(9), BlockId(3), hir::EvaluationOrder(4), std::nullopt},
      For{BlockId(1), BlockId(2), std::nullopt, BlockId(3), BlockId(4), hir::EvaluationOrder(5), loc},
      MaybeThrow{BlockId(1), BlockId(2), std::nullopt, hir::EvaluationOrder(6), loc},
      Scope{hir::ScopeId(3), BlockId(1), BlockId(2), hir::EvaluationOrder(7), loc},
      Unreachable{hir::EvaluationOrder(8), std::nullopt},
  };
  for (const auto& terminal : terminals) {
    hir::BasicBlock block;
    block.terminal = terminal;
    auto snapshot = inf::snapshot_block(BlockId(0), block);
    // Equality covers the kind of terminal and its fields, so a lost operand, target, order or
    // location fails the row.
    EXPECT_EQ(snapshot.terminal, terminal) << hir::kind_name(terminal);
  }
  // The snapshot owns its copy: changing the block afterwards leaves it as taken.
  hir::BasicBlock block;
  block.terminal = s;
  // Starts non-empty so that clearing it later is a visible change.
  block.instructions = {hir::InstructionId(1)};
  auto snapshot = inf::snapshot_block(BlockId(0), block);
  std::get<Switch>(block.terminal).cases.clear();
  block.instructions.clear();
  // A snapshot that only referred to the block would now see 0 cases and 0 instructions instead of
  // 3 and 1.
  EXPECT_EQ(std::get<Switch>(snapshot.terminal).cases.size(), 3u);
  EXPECT_EQ(snapshot.instructions.size(), 1u);
}

TEST(FinishedNeighborSets, Rows) {
  using inf::VisitState;
  // Items go in as listed, and the rows expect them back in that order: {7, 3} must not come back
  // as {3, 7}.
  auto set = [](std::vector<std::uint64_t> items) { return inf::NonNullObjectSet(items.begin(), items.end()); };
  struct Row {
    const char* what;
    std::vector<std::uint32_t> neighbors;
    std::unordered_map<BlockId, VisitState> states;
    std::unordered_map<BlockId, inf::NonNullObjectSet> sets;
    // One inner list per neighbour that contributes, so {} means no sets at all while {{}} means
    // one set that is empty.
    std::vector<std::vector<std::uint64_t>> expected;
  };
  // A neighbour contributes only when its state is Finished and it has a set. In the second row
  // all three have sets, but 1 is in progress and 2 has no state, leaving {{3}}. In the fourth, 4
  // is finished without a set and is skipped, giving {{7, 3}} rather than an extra empty entry in
  // front.
  const std::vector<Row> rows = {
      {"empty visit states give nothing", {1, 2}, {}, {{BlockId(1), set({1})}, {BlockId(2), set({2})}}, {}},
      {"in progress and unvisited give nothing",
       {1, 2, 3},
       {{BlockId(1), VisitState::InProgress}, {BlockId(3), VisitState::Finished}},
       {{BlockId(1), set({1})}, {BlockId(2), set({2})}, {BlockId(3), set({3})}},
       {{3}}},
      {"a finished neighbour with an empty set gives the empty set",
       {4},
       {{BlockId(4), VisitState::Finished}},
       {{BlockId(4), set({})}},
       {{}}},
      {"a finished neighbour without a set gives nothing",
       {4, 5},
       {{BlockId(4), VisitState::Finished}, {BlockId(5), VisitState::Finished}},
       {{BlockId(5), set({7, 3})}},
       {{7, 3}}},
      {"the neighbour list's order, not the maps'",
       {9, 2, 5},
       {{BlockId(2), VisitState::Finished}, {BlockId(5), VisitState::Finished}, {BlockId(9), VisitState::Finished}},
       {{BlockId(5), set({5})}, {BlockId(2), set({2, 20})}, {BlockId(9), set({9})}},
       {{9}, {2, 20}, {5}}},
      {"a neighbour listed twice gives its set twice",
       {2, 2},
       {{BlockId(2), VisitState::Finished}},
       {{BlockId(2), set({1})}},
       {{1}, {1}}},
  };
  for (const auto& row : rows) {
    std::vector<BlockId> neighbors;
    for (auto n : row.neighbors) neighbors.push_back(BlockId(n));
    auto result = inf::finished_neighbor_sets(neighbors, row.states, row.sets);
    std::vector<std::vector<std::uint64_t>> got;
    // Copying into vectors makes the comparison depend on the order of items within each set as
    // well as the order of the sets.
    for (const auto& s : result) got.emplace_back(s.begin(), s.end());
    EXPECT_EQ(got, row.expected) << row.what;
  }
}

}  // namespace scope_dependency_snapshots_test_file
