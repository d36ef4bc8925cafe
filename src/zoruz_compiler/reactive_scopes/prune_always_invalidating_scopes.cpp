// PruneAlwaysInvalidatingScopes: a scope that depends on a value which is new on every run and
// memoised by no scope (an object, array, JSX element or fragment, or `new` instance made outside
// every scope, a copy of one, or an output of a scope pruned here) would recompute every time, so
// it becomes a pruned scope. Pruning a scope makes its new-every-run outputs unmemoised in turn.
#include <unordered_set>

#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"
#include "zoruz_compiler/reactive_scopes/visitors.h"

namespace zoruz_compiler_reactive_scopes {

namespace prune_always_invalidating_scopes_file {

namespace v = hir::values;
using hir::IdentifierId;
using visitors::TransformResult;
namespace tr = visitors::transform_results;

using WithinScope = bool;

class Transform : public visitors::ReactiveFunctionTransform<Transform, WithinScope> {
 public:
  explicit Transform(const Environment& env) : ReactiveFunctionTransform(env.functions), env_(env) {}

  CompilerResult<TransformResult> transform_instruction(ReactiveInstruction& instruction, WithinScope& within) {
    if (auto r = visit_instruction(instruction, within); !r) return std::unexpected(std::move(r.error()));
    const auto* value = std::get_if<hir::InstructionValue>(&instruction.value);
    if (value == nullptr) return TransformResult{tr::Keep{}};
    if (std::holds_alternative<v::ArrayExpression>(*value) || std::holds_alternative<v::ObjectExpression>(*value) ||
        std::holds_alternative<v::JsxExpression>(*value) || std::holds_alternative<v::JsxFragment>(*value) ||
        std::holds_alternative<v::NewExpression>(*value)) {
      if (instruction.lvalue) {
        always_invalidating_.insert(instruction.lvalue->identifier);
        if (!within) unmemoized_.insert(instruction.lvalue->identifier);
      }
    } else if (const auto* load = std::get_if<v::LoadLocal>(value)) {
      if (instruction.lvalue) copy(load->place.identifier, instruction.lvalue->identifier);
    } else if (const auto* store = std::get_if<v::StoreLocal>(value)) {
      copy(store->value.identifier, store->lvalue.place.identifier);
    }
    return TransformResult{tr::Keep{}};
  }

  CompilerResult<TransformResult> transform_scope(ReactiveScopeBlock& scope, WithinScope&) {
    WithinScope inner = true;
    if (auto r = visit_block(scope.instructions, inner); !r) return std::unexpected(std::move(r.error()));
    auto record = env_.scopes.get(scope.scope);
    if (!record) return std::unexpected(std::move(record.error()));
    const hir::ReactiveScope& s = **record;
    for (const auto& dependency : s.dependencies) {
      if (!unmemoized_.contains(dependency.identifier)) continue;
      for (const auto& [id, declaration] : s.declarations) {
        if (always_invalidating_.contains(declaration.identifier)) unmemoized_.insert(declaration.identifier);
      }
      for (const auto id : s.reassignments) {
        if (always_invalidating_.contains(id)) unmemoized_.insert(id);
      }
      return TransformResult{tr::Replace{PrunedReactiveScopeBlock{scope.scope, std::move(scope.instructions)}}};
    }
    return TransformResult{tr::Keep{}};
  }

 private:
  void copy(IdentifierId from, IdentifierId to) {
    if (always_invalidating_.contains(from)) always_invalidating_.insert(to);
    if (unmemoized_.contains(from)) unmemoized_.insert(to);
  }

  const Environment& env_;
  std::unordered_set<IdentifierId> always_invalidating_;
  std::unordered_set<IdentifierId> unmemoized_;
};

}  // namespace prune_always_invalidating_scopes_file

CompilerResult<void> prune_always_invalidating_scopes(ReactiveFunction& fn, Environment& env) {
  using namespace prune_always_invalidating_scopes_file;
  WithinScope within = false;
  return Transform(env).visit_block(fn.body, within);
}

}  // namespace zoruz_compiler_reactive_scopes
