// PruneNonReactiveDependencies: drops from every scope the dependencies that cannot change between
// renders. The reactive identifiers are those of places marked reactive and the non-primitive
// outputs of pruned scopes; a second walk widens that set through loads, stores, destructurings
// and property reads, and each scope keeps only the dependencies in it. A scope that keeps one
// makes its own outputs reactive. Statements are never changed; only the scopes' records are.
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "zoruz_compiler/hir/function_memory.h"
#include "zoruz_compiler/hir/identifier_flags.h"
#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"
#include "zoruz_compiler/reactive_scopes/visitors.h"

namespace zoruz_compiler_reactive_scopes {

namespace prune_non_reactive {

namespace diag = zoruz_compiler_diagnostics;
namespace v = hir::values;
using hir::IdentifierId;
using hir::Place;
// One flag per identifier id (ids are dense): the set takes an insert per reactive place.
using ReactiveSet = hir::IdentifierFlags;

bool has_shape(const std::optional<std::string>* shape_id, std::string_view name) {
  return shape_id != nullptr && *shape_id && **shape_id == name;
}

// Setters, dispatchers, transitions and refs keep their identity whatever their inputs.
bool is_stable_type(const hir::Type& type) {
  if (type.is<hir::ObjectType>()) return has_shape(type.shape_id(), "BuiltInUseRefId");
  if (!type.is<hir::FunctionType>()) return false;
  for (std::string_view shape : {"BuiltInSetState", "BuiltInSetActionState", "BuiltInDispatch",
                                 "BuiltInStartTransition", "BuiltInSetOptimistic"}) {
    if (has_shape(type.shape_id(), shape)) return true;
  }
  return false;
}

CompilerResult<const hir::Type*> type_of(const Environment& env, IdentifierId id) {
  auto ident = env.identifiers.get(id);
  if (!ident) return std::unexpected(std::move(ident.error()));
  return env.types.get((*ident)->type);
}

// The first walk: every identifier seen in a reactive place, and the outputs of pruned scopes.
class CollectVisitor : public visitors::ReactiveFunctionVisitor<CollectVisitor, ReactiveSet> {
 public:
  explicit CollectVisitor(const Environment& env) : ReactiveFunctionVisitor(env.functions), env_(env) {}

  std::optional<diag::CompilerError> error;

  void visit_place(hir::EvaluationOrder, const Place& place, ReactiveSet& reactive) {
    if (place.reactive) reactive.insert(place.identifier);
  }
  void visit_lvalue(hir::EvaluationOrder, const Place& place, ReactiveSet& reactive) {
    if (place.reactive) reactive.insert(place.identifier);
  }

  // A pruned scope recomputes on every render: its outputs are reactive unless they are
  // primitives or refs that are not reactive themselves.
  void visit_pruned_scope(const PrunedReactiveScopeBlock& block, ReactiveSet& reactive) {
    walk_pruned_scope(block, reactive);
    if (error) return;
    auto scope = env_.scopes.get(block.scope);
    if (!scope) {
      error = std::move(scope.error());
      return;
    }
    for (const auto& [id, declaration] : (*scope)->declarations) {
      auto type = type_of(env_, declaration.identifier);
      if (!type) {
        error = std::move(type.error());
        return;
      }
      if ((*type)->is<hir::PrimitiveType>()) continue;
      if ((*type)->is<hir::ObjectType>() && has_shape((*type)->shape_id(), "BuiltInUseRefId") &&
          !reactive.contains(declaration.identifier))
        continue;
      reactive.insert(id);
    }
  }

 private:
  const Environment& env_;
};

// The second walk: widens the set in statement order and prunes each scope's dependencies once
// the scope's own statements have been seen.
class PruneVisitor : public visitors::ReactiveFunctionTransform<PruneVisitor, ReactiveSet> {
 public:
  explicit PruneVisitor(Environment& env) : ReactiveFunctionTransform(env.functions), env_(env) {}

  CompilerResult<void> visit_instruction(ReactiveInstruction& instruction, ReactiveSet& reactive) {
    if (auto r = walk_instruction(instruction, reactive); !r) return r;
    const auto* value = std::get_if<hir::InstructionValue>(&instruction.value);
    if (value == nullptr) return {};
    const auto& lvalue = instruction.lvalue;
    if (const auto* load = std::get_if<v::LoadLocal>(value)) {
      if (lvalue && reactive.contains(load->place.identifier)) reactive.insert(lvalue->identifier);
    } else if (const auto* store = std::get_if<v::StoreLocal>(value)) {
      if (reactive.contains(store->value.identifier)) {
        reactive.insert(store->lvalue.place.identifier);
        if (lvalue) reactive.insert(lvalue->identifier);
      }
    } else if (const auto* destructure = std::get_if<v::Destructure>(value)) {
      if (!reactive.contains(destructure->value.identifier)) return {};
      for (const auto& place : hir::visitors::each_pattern_operand(destructure->lvalue.pattern)) {
        auto type = type_of(env_, place.identifier);
        if (!type) return std::unexpected(std::move(type.error()));
        if (!is_stable_type(**type)) reactive.insert(place.identifier);
      }
      if (lvalue) reactive.insert(lvalue->identifier);
    } else if (const auto* property = std::get_if<v::PropertyLoad>(value)) {
      if (!lvalue || !reactive.contains(property->object.identifier)) return {};
      auto type = type_of(env_, lvalue->identifier);
      if (!type) return std::unexpected(std::move(type.error()));
      if (!is_stable_type(**type)) reactive.insert(lvalue->identifier);
    } else if (const auto* computed = std::get_if<v::ComputedLoad>(value)) {
      if (lvalue &&
          (reactive.contains(computed->object.identifier) || reactive.contains(computed->property.identifier)))
        reactive.insert(lvalue->identifier);
    }
    return {};
  }

  CompilerResult<void> visit_scope(ReactiveScopeBlock& block, ReactiveSet& reactive) {
    if (auto r = visit_block(block.instructions, reactive); !r) return r;
    auto scope = env_.scopes.get(block.scope);
    if (!scope) return std::unexpected(std::move(scope.error()));
    auto& record = **scope;
    // A dependency marked reactive itself is kept too: a variable's value from before the scope
    // that reaches a join inside it is read by no statement of the tree, where the joins are gone.
    std::erase_if(record.dependencies, [&](const hir::ReactiveScopeDependency& dependency) {
      return !dependency.reactive && !reactive.contains(dependency.identifier);
    });
    if (record.dependencies.empty()) return {};
    for (const auto& [id, declaration] : record.declarations) reactive.insert(declaration.identifier);
    for (const auto reassigned : record.reassignments) reactive.insert(reassigned);
    return {};
  }

 private:
  Environment& env_;
};

}  // namespace prune_non_reactive

CompilerResult<void> prune_non_reactive_dependencies(ReactiveFunction& fn, Environment& env) {
  // The pass's tables live in memory of its own, given back when it returns.
  const zoruz_compiler_hir::FunctionMemoryScope memory;
  using namespace prune_non_reactive;
  ReactiveSet reactive;
  CollectVisitor collect(env);
  collect.visit_block(fn.body, reactive);
  if (collect.error) return std::unexpected(std::move(*collect.error));
  PruneVisitor prune(env);
  if (auto r = prune.visit_block(fn.body, reactive); !r)
    return diag::internal_failure("PruneNonReactiveDependencies should not fail");
  return {};
}

}  // namespace zoruz_compiler_reactive_scopes
