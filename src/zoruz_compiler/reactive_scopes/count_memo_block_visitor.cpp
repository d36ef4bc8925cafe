/*
 * Adds each scope to its pair of counters, kept or pruned, and then walks into its body, so that
 * nested scopes are counted as well.
 */
#include "zoruz_compiler/reactive_scopes/count_memo_block_visitor.h"

namespace zoruz_compiler_reactive_scopes {

CountMemoBlockVisitor::CountMemoBlockVisitor(const zoruz_compiler_hir::environment::Environment& env)
    : ReactiveFunctionVisitor(env.functions), env_(env) {}

std::uint32_t CountMemoBlockVisitor::declared(zoruz_compiler_hir::ScopeId scope) const {
  auto found = env_.scopes.get(scope);
  // A failed lookup drops its error and adds no values, though the callers have already counted
  // the block itself.
  return found ? static_cast<std::uint32_t>((*found)->declarations.size()) : 0;
}

void CountMemoBlockVisitor::visit_scope(const ReactiveScopeBlock& scope, std::monostate& state) {
  ++memo_blocks;
  memo_values += declared(scope.scope);
  walk_scope(scope, state);
}

void CountMemoBlockVisitor::visit_pruned_scope(const PrunedReactiveScopeBlock& scope, std::monostate& state) {
  ++pruned_memo_blocks;
  pruned_memo_values += declared(scope.scope);
  walk_pruned_scope(scope, state);
}

}  // namespace zoruz_compiler_reactive_scopes
