// PruneUnusedScopes: a scope that declares nothing of its own, reassigns nothing and holds no
// return has nothing to memoise and becomes a pruned scope around the same statements. Inner
// scopes are judged first; a return inside a nested scope counts for that scope only.
#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"
#include "zoruz_compiler/reactive_scopes/visitors.h"

namespace zoruz_compiler_reactive_scopes {

namespace prune_unused_scopes_file {

using visitors::TransformResult;
namespace tr = visitors::transform_results;

// Whether a return was met in the scope being judged.
using SawReturn = bool;

class Transform : public visitors::ReactiveFunctionTransform<Transform, SawReturn> {
 public:
  explicit Transform(const Environment& env) : ReactiveFunctionTransform(env.functions), env_(env) {}

  CompilerResult<void> visit_terminal(ReactiveTerminalStatement& stmt, SawReturn& saw_return) {
    if (auto r = walk_terminal(stmt, saw_return); !r) return r;
    if (std::holds_alternative<terminals::Return>(stmt.terminal)) saw_return = true;
    return {};
  }

  CompilerResult<TransformResult> transform_scope(ReactiveScopeBlock& scope, SawReturn&) {
    SawReturn inner = false;
    if (auto r = visit_block(scope.instructions, inner); !r) return std::unexpected(std::move(r.error()));
    auto record = env_.scopes.get(scope.scope);
    if (!record) return std::unexpected(std::move(record.error()));
    const hir::ReactiveScope& s = **record;
    bool declares_own = false;
    for (const auto& [id, declaration] : s.declarations) {
      if (declaration.scope == scope.scope) {
        declares_own = true;
        break;
      }
    }
    if (inner || !s.reassignments.empty() || declares_own) return TransformResult{tr::Keep{}};
    return TransformResult{tr::Replace{PrunedReactiveScopeBlock{scope.scope, std::move(scope.instructions)}}};
  }

 private:
  const Environment& env_;
};

}  // namespace prune_unused_scopes_file

CompilerResult<void> prune_unused_scopes(ReactiveFunction& fn, Environment& env) {
  using namespace prune_unused_scopes_file;
  SawReturn saw_return = false;
  return Transform(env).visit_block(fn.body, saw_return);
}

}  // namespace zoruz_compiler_reactive_scopes
