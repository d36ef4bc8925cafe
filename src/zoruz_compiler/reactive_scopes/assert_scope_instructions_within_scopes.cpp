// AssertScopeInstructionsWithinScopes: a place whose scope is still active by instruction range
// must be used inside that scope's statement. A use after the scope's statement ended means the
// tree put one of the scope's instructions outside it. Scopes that have no scope statement in the
// tree (pruned ones, or ones never built) are not checked. The last offending place is reported.
#include <optional>
#include <unordered_set>

#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"
#include "zoruz_compiler/reactive_scopes/visitors.h"

namespace zoruz_compiler_reactive_scopes {

namespace assert_scope_instructions_within_scopes_file {

using Scopes = std::unordered_set<hir::ScopeId>;

class FindAllScopesVisitor : public visitors::ReactiveFunctionVisitor<FindAllScopesVisitor, Scopes> {
 public:
  using ReactiveFunctionVisitor::ReactiveFunctionVisitor;
  void visit_scope(const ReactiveScopeBlock& scope, Scopes& existing) {
    walk_scope(scope, existing);
    existing.insert(scope.scope);
  }
};

struct CheckWalk {
  const Scopes* existing = nullptr;
  Scopes active;
  std::optional<CompilerDiagnostic> error;
};

class CheckInstructionsAgainstScopesVisitor
    : public visitors::ReactiveFunctionVisitor<CheckInstructionsAgainstScopesVisitor, CheckWalk> {
 public:
  explicit CheckInstructionsAgainstScopesVisitor(const Environment& env)
      : ReactiveFunctionVisitor(env.functions), env_(env) {}

  void visit_scope(const ReactiveScopeBlock& scope, CheckWalk& walk) {
    walk.active.insert(scope.scope);
    walk_scope(scope, walk);
    walk.active.erase(scope.scope);
  }

  void visit_place(hir::EvaluationOrder id, const hir::Place& place, CheckWalk& walk) {
    auto identifier = env_.identifiers.get(place.identifier);
    if (!identifier || !(*identifier)->scope) return;
    const hir::ScopeId scope_id = *(*identifier)->scope;
    auto scope = env_.scopes.get(scope_id);
    if (!scope) return;
    const auto& range = (*scope)->range;
    if (!(range.start <= id && id < range.end)) return;
    if (!walk.existing->contains(scope_id) || walk.active.contains(scope_id)) return;
    walk.error = make_invariant_error(
        "Encountered an instruction that should be part of a scope, but where that scope has already completed",
        "Instruction [" + hir::debug_text(id) + "] is part of scope @" + hir::debug_text(scope_id) +
            ", but that scope has already completed");
  }

 private:
  const Environment& env_;
};

}  // namespace assert_scope_instructions_within_scopes_file

PassResult assert_scope_instructions_within_scopes(ReactiveFunction& fn, Environment& env) {
  using namespace assert_scope_instructions_within_scopes_file;
  Scopes existing;
  FindAllScopesVisitor(env.functions).visit_block(fn.body, existing);
  CheckWalk walk{&existing, {}, std::nullopt};
  CheckInstructionsAgainstScopesVisitor(env).visit_block(fn.body, walk);
  if (walk.error) return pass_failure(std::move(*walk.error));
  return {};
}

}  // namespace zoruz_compiler_reactive_scopes
