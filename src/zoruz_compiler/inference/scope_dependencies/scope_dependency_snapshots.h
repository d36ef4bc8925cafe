#pragma once
// Two read-only steps of the scope-dependency pass. `snapshot_block` copies out of a block what
// the dependency collection reads, so the blocks of a nested function can be walked from a list
// of copies; `finished_neighbor_sets` gathers, for the propagation of non-null objects between
// blocks, the sets of the neighbours whose visit is finished.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <tsl/ordered_set.h>

#include "zoruz_compiler/hir/hir.h"

namespace zoruz_compiler_inference {

// The copy of one block; it owns its lists and its terminal.
struct BlockSnapshot {
  zoruz_compiler_hir::BlockId id{};
  std::vector<zoruz_compiler_hir::InstructionId> instructions{};
  // The identifier of every operand of every phi: phis in block order, operands in phi order.
  std::vector<zoruz_compiler_hir::IdentifierId> phi_operands{};
  zoruz_compiler_hir::Terminal terminal{};
  friend bool operator==(const BlockSnapshot&, const BlockSnapshot&) = default;
};

// A block's state in one walk of the non-null propagation; a block without one is not visited.
enum class VisitState : std::uint8_t { InProgress, Finished };

// A block's non-null objects: indices into the pass's table of property paths, in the order
// they were added.
using NonNullObjectSet = tsl::ordered_set<std::uint64_t>;

BlockSnapshot snapshot_block(zoruz_compiler_hir::BlockId id, const zoruz_compiler_hir::BasicBlock& block);

// Copies of the sets of the neighbours that are `Finished` and have a set, in neighbour order;
// an empty set is kept.
std::vector<NonNullObjectSet> finished_neighbor_sets(
    const std::vector<zoruz_compiler_hir::BlockId>& neighbors,
    const std::unordered_map<zoruz_compiler_hir::BlockId, VisitState>& visit_states,
    const std::unordered_map<zoruz_compiler_hir::BlockId, NonNullObjectSet>& non_null_objects);

}  // namespace zoruz_compiler_inference
