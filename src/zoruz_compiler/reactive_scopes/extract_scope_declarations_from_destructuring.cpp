// ExtractScopeDeclarationsFromDestructuring: makes every destructuring either a pure declaration or
// a pure reassignment, as code generation declares a scope's outputs before its memo block. One
// whose targets were all declared before becomes a reassignment; one that mixes new and earlier
// targets destructures each earlier target into a fresh promoted temporary instead, followed by
// a store of that temporary into the target. Variables count as declared from their declaring
// instruction on, a scope's outputs from the start of the scope, parameters from the start.
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "zoruz_compiler/hir/identifier_flags.h"
#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"
#include "zoruz_compiler/reactive_scopes/visitors.h"

namespace zoruz_compiler_reactive_scopes {

namespace extract_destructuring {

namespace v = hir::values;
using hir::DeclarationId;
using hir::IdentifierId;
using hir::InstructionKind;
using hir::Place;
// One flag per declaration id: the pass runs once per compiled function, whose environment
// numbers its own declarations densely.
using Declared = hir::DeclarationFlags;

// One `Declared` set is passed by reference through the whole walk. Flags are added and not
// removed, even on leaving a block, so the result depends on visiting statements in program order.
class Transform : public visitors::ReactiveFunctionTransform<Transform, Declared> {
 public:
  explicit Transform(Environment& env) : ReactiveFunctionTransform(env.functions), env_(env) {}

  CompilerResult<void> visit_scope(ReactiveScopeBlock& block, Declared& declared) {
    auto scope = env_.scopes.get(block.scope);
    if (!scope) return std::unexpected(std::move(scope.error()));
    // The outputs are marked before the body is walked, so a destructuring inside the scope that
    // writes one of them is already seen as writing an earlier variable.
    for (const auto& [id, declaration] : (*scope)->declarations) {
      auto declared_id = declaration_of(declaration.identifier);
      if (!declared_id) return std::unexpected(std::move(declared_id.error()));
      declared.insert(*declared_id);
    }
    return visit_block(block.instructions, declared);
  }

  CompilerResult<visitors::TransformResult> transform_instruction(ReactiveInstruction& instruction,
                                                                  Declared& declared) {
    // Whatever is nested in the instruction is visited first, before the instruction's own targets
    // are recorded as declared.
    if (auto r = visit_instruction(instruction, declared); !r) return std::unexpected(std::move(r.error()));
    std::vector<ReactiveStatement> replacement;
    if (auto* plain = std::get_if<hir::InstructionValue>(&instruction.value)) {
      if (auto* destructure = std::get_if<v::Destructure>(plain)) {
        // `split` edits the pattern in place through this reference. Even when it returns no
        // stores it may have changed the kind to a reassignment, and keeping the instruction keeps
        // that edit.
        auto stores = split(instruction, *destructure, declared);
        if (!stores) return std::unexpected(std::move(stores.error()));
        if (!stores->empty()) {
          replacement.reserve(stores->size() + 1);
          // The move comes after `split` has finished, as `destructure` points into `instruction`.
          // The stores follow it because they read the temporaries that the destructuring fills.
          replacement.emplace_back(std::move(instruction));
          for (auto& store : *stores) replacement.emplace_back(std::move(store));
        }
      }
    }
    if (replacement.empty()) {
      // Recording waits until after `split`; done earlier, every target would look declared and a
      // first declaration would turn into a reassignment.
      if (auto r = record_declarations(instruction, declared); !r) return std::unexpected(std::move(r.error()));
      return visitors::TransformResult{visitors::transform_results::Keep{}};
    }
    // The original has been moved from, so the replacements are recorded instead. The
    // destructuring adds the temporaries and the new targets; the stores are reassignments and add
    // nothing.
    for (const auto& stmt : replacement) {
      if (auto r = record_declarations(std::get<ReactiveInstruction>(stmt), declared); !r)
        return std::unexpected(std::move(r.error()));
    }
    return visitors::TransformResult{visitors::transform_results::ReplaceMany{std::move(replacement)}};
  }

 private:
  Environment& env_;

  CompilerResult<DeclarationId> declaration_of(IdentifierId id) const {
    auto ident = env_.identifiers.get(id);
    if (!ident) return std::unexpected(std::move(ident.error()));
    return (*ident)->declaration_id;
  }

  // Classifies the pattern's targets and rewrites the mixed case; the stores that must follow the
  // destructuring come back (none when it stays as one instruction).
  CompilerResult<std::vector<ReactiveInstruction>> split(const ReactiveInstruction& instruction,
                                                         v::Destructure& destructure, const Declared& declared) {
    // Holds identifier ids, although the test below uses declaration ids: several identifiers can
    // share one declaration, and the rewrite has to find the exact places in this pattern.
    std::unordered_set<IdentifierId> reassigned;
    bool declares_new = false;
    // This pass only classifies. Whether to rewrite depends on the whole pattern, so no place may
    // change before every target has been seen.
    for (const auto& place : hir::visitors::each_pattern_operand(destructure.lvalue.pattern)) {
      auto id = declaration_of(place.identifier);
      if (!id) return std::unexpected(std::move(id.error()));
      if (declared.contains(*id)) {
        reassigned.insert(place.identifier);
      } else {
        declares_new = true;
      }
    }
    std::vector<ReactiveInstruction> stores;
    // A pattern without targets, such as `{}`, declares nothing new either and also becomes a
    // reassignment.
    if (!declares_new) {
      destructure.lvalue.kind = InstructionKind::Reassign;
      return stores;
    }
    // All targets are new, so the instruction keeps its kind and needs no stores.
    if (reassigned.empty()) return stores;
    std::vector<std::pair<Place, Place>> replacements;
    // Swaps an earlier target for a temporary and remembers the pair. With only `a` declared
    // before, `{a, b}` becomes `{a: #t9, b}` followed by `a = #t9`, if the temporary's declaration
    // id is 9.
    const auto replace = [&](Place& place) -> CompilerResult<void> {
      if (!reassigned.contains(place.identifier)) return {};
      auto temporary = make_temporary(place);
      if (!temporary) return std::unexpected(std::move(temporary.error()));
      // The pair must copy the original place before the next line overwrites it, or the store
      // would lose its target.
      replacements.emplace_back(place, *temporary);
      place = *temporary;
      return {};
    };
    if (auto* array = std::get_if<hir::ArrayPattern>(&destructure.lvalue.pattern)) {
      for (auto& item : array->items) {
        Place* place = std::get_if<Place>(&item);
        if (auto* spread = std::get_if<hir::SpreadPlace>(&item)) place = &spread->place;
        if (place == nullptr) continue;  // a hole
        if (auto r = replace(*place); !r) return std::unexpected(std::move(r.error()));
      }
    } else {
      for (auto& property : std::get<hir::ObjectPattern>(destructure.lvalue.pattern).properties) {
        // Only the place is replaced; the property key is untouched, so the same property is still
        // read from the source object.
        Place& place = std::holds_alternative<hir::ObjectProperty>(property)
                           ? std::get<hir::ObjectProperty>(property).place
                           : std::get<hir::SpreadPlace>(property).place;
        if (auto r = replace(place); !r) return std::unexpected(std::move(r.error()));
      }
    }
    stores.reserve(replacements.size());
    // Stores follow pattern order, so if a target occurs twice the later element wins, as it does
    // in the destructuring.
    for (const auto& [target, temporary] : replacements) {
      v::StoreLocal store{hir::LValue{target, InstructionKind::Reassign}, temporary, std::nullopt, destructure.loc};
      // The store reuses the destructuring's instruction id and location, so no new evaluation
      // order is needed and ranges based on those ids still fit.
      stores.push_back(ReactiveInstruction{instruction.id, std::nullopt,
                                           ReactiveValue(std::in_place_index<0>, std::move(store)), std::nullopt,
                                           instruction.loc});
    }
    return stores;
  }

  // A fresh identifier with the target's type, named like a promoted temporary.
  CompilerResult<Place> make_temporary(const Place& target) {
    auto target_ident = env_.identifiers.get(target.identifier);
    if (!target_ident) return std::unexpected(std::move(target_ident.error()));
    auto target_type = env_.types.get((*target_ident)->type);
    if (!target_type) return std::unexpected(std::move(target_type.error()));
    // The type is copied before a new identifier is requested, so nothing relies on a pointer into
    // the type arena staying valid while the arenas grow.
    hir::Type type = **target_type;
    const IdentifierId fresh = env_.next_identifier_id();
    auto ident = env_.identifiers.get(fresh);
    if (!ident) return std::unexpected(std::move(ident.error()));
    // The fresh identifier has a type slot of its own, which is overwritten with the copy; the
    // target's slot is not shared.
    auto slot = env_.types.get((*ident)->type);
    if (!slot) return std::unexpected(std::move(slot.error()));
    **slot = std::move(type);
    (*ident)->loc = target.loc;
    (*ident)->name =
        hir::IdentifierName{hir::IdentifierName::Kind::Promoted, "#t" + std::to_string((*ident)->declaration_id.value)};
    // Effect, reactivity and location are taken from the target, so the temporary is treated like
    // the place it stands in for.
    return Place{fresh, target.effect, target.reactive, target.loc};
  }

  CompilerResult<void> add(const Place& place, Declared& declared) const {
    auto id = declaration_of(place.identifier);
    if (!id) return std::unexpected(std::move(id.error()));
    declared.insert(*id);
    return {};
  }

  // Marks the variables that an instruction introduces. Only plain local and context declarations,
  // stores and destructurings count; other values pass through without effect.
  CompilerResult<void> record_declarations(const ReactiveInstruction& instruction, Declared& declared) const {
    const auto* plain = std::get_if<hir::InstructionValue>(&instruction.value);
    if (plain == nullptr) return {};
    const auto declares = [&](const hir::LValue& target) -> CompilerResult<void> {
      // A reassignment introduces no variable, so its target is not recorded here.
      if (target.kind == InstructionKind::Reassign) return {};
      return add(target.place, declared);
    };
    if (const auto* declare = std::get_if<v::DeclareLocal>(plain)) {
      return declares(declare->lvalue);
    } else if (const auto* context = std::get_if<v::DeclareContext>(plain)) {
      return declares(context->lvalue);
    } else if (const auto* store = std::get_if<v::StoreLocal>(plain)) {
      return declares(store->lvalue);
    } else if (const auto* store_context = std::get_if<v::StoreContext>(plain)) {
      return declares(store_context->lvalue);
    } else if (const auto* destructure = std::get_if<v::Destructure>(plain)) {
      // Also covers patterns that `split` has just turned into reassignments, whose targets are
      // all in the set already.
      if (destructure->lvalue.kind == InstructionKind::Reassign) return {};
      for (const auto& place : hir::visitors::each_pattern_operand(destructure->lvalue.pattern)) {
        if (auto r = add(place, declared); !r) return r;
      }
    }
    return {};
  }
};

}  // namespace extract_destructuring

CompilerResult<void> extract_scope_declarations_from_destructuring(ReactiveFunction& fn, Environment& env) {
  using namespace extract_destructuring;
  // Seeded with the parameters before the walk, so a destructuring in the body that writes to a
  // parameter counts as reassigning it.
  Declared declared;
  for (const auto& param : fn.params) {
    const auto& place =
        std::holds_alternative<Place>(param) ? std::get<Place>(param) : std::get<hir::SpreadPlace>(param).place;
    auto ident = env.identifiers.get(place.identifier);
    if (!ident) return std::unexpected(std::move(ident.error()));
    declared.insert((*ident)->declaration_id);
  }
  Transform transform(env);
  // Errors from any level come back through this call; the body may by then be partly rewritten,
  // as the edits are made in place.
  return transform.visit_block(fn.body, declared);
}

}  // namespace zoruz_compiler_reactive_scopes
