// Block snapshots and finished neighbour sets for the scope-dependency pass; neither reads more
// than it is given nor changes it.
#include "zoruz_compiler/inference/scope_dependencies/scope_dependency_snapshots.h"

namespace zoruz_compiler_inference {

BlockSnapshot snapshot_block(zoruz_compiler_hir::BlockId id, const zoruz_compiler_hir::BasicBlock& block) {
  // The braces fill the members in declaration order, so the empty pair leaves `phi_operands` for
  // the loop below.
  BlockSnapshot snapshot{id, block.instructions, {}, block.terminal};
  // Predecessors are dropped and repeats kept: two phis of two operands each give four entries.
  for (const auto& phi : block.phis)
    for (const auto& [pred, operand] : phi.operands) snapshot.phi_operands.push_back(operand.identifier);
  return snapshot;
}

std::vector<NonNullObjectSet> finished_neighbor_sets(
    const std::vector<zoruz_compiler_hir::BlockId>& neighbors,
    const std::unordered_map<zoruz_compiler_hir::BlockId, VisitState>& visit_states,
    const std::unordered_map<zoruz_compiler_hir::BlockId, NonNullObjectSet>& non_null_objects) {
  std::vector<NonNullObjectSet> out;
  for (auto id : neighbors) {
    auto state = visit_states.find(id);
    // An unfinished neighbour is left out, not counted as an empty set.
    if (state == visit_states.end() || state->second != VisitState::Finished) continue;
    auto set = non_null_objects.find(id);
    // Skips make the result shorter than `neighbors`, so positions need not match: of three
    // neighbours with the second in progress, the third's set lands at index 1.
    if (set == non_null_objects.end()) continue;
    out.push_back(set->second);
  }
  return out;
}

}  // namespace zoruz_compiler_inference
