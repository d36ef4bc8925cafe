// ValidateNoFreezingKnownMutableFunctions: a function value that mutates or reassigns a local it
// captured is reported wherever it is frozen (a JSX prop, a returned value, a hook argument), since
// it may run after render and change a value render already used. Every frozen use is reported.
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/validation/validation.h"

namespace zoruz_compiler_validation {

namespace diag = zoruz_compiler_diagnostics;
namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;

namespace freezing_mutable_functions_detail {

// Makes one pass in block order. Functions that mutate a captured local are remembered as they are
// created, the mark follows loads and stores, and a frozen operand is looked up against it, so a
// function has to be met before its use.
class FrozenMutableFunctions {
 public:
  explicit FrozenMutableFunctions(Environment& env) : env_(env) {}

  // The terminal comes after the instructions, so a function created in a block is already known
  // when that block returns it.
  CompilerResult<void> run(const HirFunction& fn) {
    for (const auto& [block_id, block] : fn.body.blocks) {
      for (const auto index : block.instructions) {
        auto got = hir::get_instruction(fn, index);
        if (!got) return std::unexpected(std::move(got.error()));
        if (auto r = visit(**got); !r) return r;
      }
      hir::visitors::for_each_terminal_operand(block.terminal,
                                               [&](const hir::Place& operand) { visit_operand(operand); });
    }
    return {};
  }

  // Filled during run and taken by the caller once it has succeeded.
  std::vector<diag::CompilerDiagnostic> diagnostics;

 private:
  Environment& env_;
  // Values that are, or were copied from, a function known to mutate a captured local; each
  // maps to the mutated place its effect names.
  std::unordered_map<hir::IdentifierId, hir::Place> context_mutation_effects_;

  const hir::Place* entry(hir::IdentifierId id) const {
    auto found = context_mutation_effects_.find(id);
    return found == context_mutation_effects_.end() ? nullptr : &found->second;
  }
  // Does nothing when `from` has no entry; whatever `to` had then stays.
  void copy(hir::IdentifierId from, hir::IdentifierId to) {
    if (const auto* mutated = entry(from)) {
      // Copied out because `mutated` points into the map that is changed next.
      const auto place = *mutated;
      context_mutation_effects_.insert_or_assign(to, place);
    }
  }

  // Refs are meant to be changed outside render, so mutating one does not mark a function. A
  // failed lookup gives false, and the value is then treated like any other local.
  bool ref_like(hir::IdentifierId id) const {
    auto ident = env_.identifiers.get(id);
    if (!ident) return false;
    auto type = env_.types.get((*ident)->type);
    if (!type) return false;
    const auto* object = (*type)->as<hir::ObjectType>();
    return object != nullptr && object->shape_id &&
           (*object->shape_id == "BuiltInUseRefId" || *object->shape_id == "ReanimatedSharedValueId");
  }

  // Loads, stores and function expressions just update the map. The operands of all other
  // instructions are checked for being frozen.
  CompilerResult<void> visit(const hir::Instruction& instruction) {
    const auto lvalue = instruction.lvalue.identifier;
    const auto& value = instruction.value;
    if (const auto* load = std::get_if<v::LoadLocal>(&value)) {
      copy(load->place.identifier, lvalue);
    } else if (const auto* store = std::get_if<v::StoreLocal>(&value)) {
      copy(store->value.identifier, lvalue);
      // Both the result of the store and the variable stored to now hold the function.
      copy(store->value.identifier, store->lvalue.place.identifier);
    } else if (const auto* function = std::get_if<v::FunctionExpression>(&value)) {
      auto lowered = env_.functions.get(function->lowered_func);
      if (!lowered) return std::unexpected(std::move(lowered.error()));
      // Without computed effects nothing is known about the function, and it is not marked.
      if ((*lowered)->aliasing_effects) record_function((**lowered), lvalue);
    } else {
      auto visited = hir::visitors::for_each_instruction_value_operand(
          value, env_.functions, [&](const hir::Place& operand) { visit_operand(operand); });
      if (!visited) return std::unexpected(std::move(visited.error()));
    }
    return {};
  }

  // Marks the function by the first effect that certainly mutates a captured value. Effects on its
  // own locals are passed over.
  void record_function(const HirFunction& lowered, hir::IdentifierId lvalue) {
    namespace a = hir::aliasing;
    std::unordered_set<hir::IdentifierId> context;
    for (const auto& place : lowered.context) context.insert(place.identifier);
    for (const auto& effect : lowered.aliasing_effects->effects) {
      const hir::Place* mutated = nullptr;
      bool conditional = false;
      if (const auto* e = std::get_if<a::Mutate>(&effect)) mutated = &e->value;
      if (const auto* e = std::get_if<a::MutateTransitive>(&effect)) mutated = &e->value;
      if (const auto* e = std::get_if<a::MutateConditionally>(&effect)) mutated = &e->value, conditional = true;
      if (const auto* e = std::get_if<a::MutateTransitiveConditionally>(&effect))
        mutated = &e->value, conditional = true;
      if (mutated == nullptr) continue;
      // The effect names a function already marked. If `f` changes `x` and the effects of `g` name
      // `f`, then `g` is mapped to `x` too. This holds for conditional effects as well, and the
      // scan goes on afterwards.
      if (entry(mutated->identifier) != nullptr) {
        copy(mutated->identifier, lvalue);
        continue;
      }
      // A conditional mutation is not enough here, since it may not happen.
      if (!conditional && context.contains(mutated->identifier) && !ref_like(mutated->identifier)) {
        context_mutation_effects_.insert_or_assign(lvalue, *mutated);
        return;
      }
    }
  }

  std::string variable_text(const hir::Place& place) const {
    auto ident = env_.identifiers.get(place.identifier);
    if (ident && (*ident)->name && (*ident)->name->kind == hir::IdentifierName::Kind::Named)
      return "`" + (*ident)->name->value + "`";
    return "a local variable";
  }

  // A marked function that is merely read or called gives no finding; the operand's effect must be
  // Freeze.
  void visit_operand(const hir::Place& operand) {
    if (operand.effect != hir::Effect::Freeze) return;
    const auto* mutated = entry(operand.identifier);
    if (mutated == nullptr) return;
    const auto text = variable_text(*mutated);
    diag::CompilerDiagnostic d{diag::ErrorCategory::Immutability,
                               "Cannot modify local variables after render completes",
                               "This argument is a function which may reassign or mutate " + text +
                                   " after render, which can cause inconsistent behavior on subsequent renders. "
                                   "Consider using state instead",
                               {},
                               std::nullopt};
    // The first detail points at the frozen use and the second at the mutation, which may lie far
    // apart.
    d.details.emplace_back(diag::DiagnosticErrorDetail{
        operand.loc, "This function may (indirectly) reassign or modify " + text + " after render", std::nullopt});
    d.details.emplace_back(diag::DiagnosticErrorDetail{mutated->loc, "This modifies " + text, std::nullopt});
    diagnostics.push_back(std::move(d));
  }
};

}  // namespace freezing_mutable_functions_detail

CompilerResult<void> validate_no_freezing_known_mutable_functions(HirFunction& fn, Environment& env) {
  freezing_mutable_functions_detail::FrozenMutableFunctions pass(env);
  // On failure the findings gathered so far are dropped with the pass and none is recorded.
  if (auto r = pass.run(fn); !r) return r;
  for (auto& d : pass.diagnostics) env.record_diagnostic(std::move(d));
  return {};
}

}  // namespace zoruz_compiler_validation
