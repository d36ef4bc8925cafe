// ValidateNoDerivedComputationsInEffects: reports useEffect calls, with an inline function and an
// inline dependency array, whose function only sets state from values computed from every one of
// its dependencies (a value render could compute). The function may capture nothing but its
// dependencies and setters, must use each dependency, and must be straight-line code of simple
// computations. Findings are recorded on the environment.
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zoruz_compiler/validation/call_shapes.h"
#include "zoruz_compiler/validation/validation.h"

namespace zoruz_compiler_validation {

namespace derived_computations_in_effects {

namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
namespace diag = zoruz_compiler_diagnostics;
using hir::IdentifierId;
using hir::Place;

// The dependencies a value is computed from, sorted and without repeats.
using Derivation = std::vector<IdentifierId>;

// Finds effect calls whose function does no more than set state from the effect's dependencies,
// and records an error at the setters. collect_effects scans the outer function and pairs each
// effect function with the variables behind its dependency array. check_effect then walks that
// function's body forward, using Walk to keep the set of dependencies behind each value, and drops
// the effect at the first thing that does not fit. Only an effect that survives the whole walk
// yields locations, which the entry point turns into errors.
struct Effect {
  hir::FunctionId function;
  // Identifiers of the variables behind the array elements, in array order, so they can be
  // compared with the function's captured places.
  std::vector<IdentifierId> dependencies;
};

// Holds references into the environment, so it must not outlive it.
struct Arenas {
  const hir::Arena<hir::Identifier, IdentifierId>& identifiers;
  const hir::Arena<hir::Type, hir::TypeId>& types;
};

bool is_function_shape(const Arenas& arenas, IdentifierId id, std::string_view shape) {
  return has_function_shape(arenas.identifiers, arenas.types, id, shape);
}

// Recognises a setter by the shape of its type; the variable's name plays no part.
bool is_setter(const Arenas& arenas, IdentifierId id) { return is_function_shape(arenas, id, "BuiltInSetState"); }

// The effect calls of the top-level function that pass a function literal and a non-empty array
// literal of plain places, in the order found.
CompilerResult<std::vector<Effect>> collect_effects(const HirFunction& fn, const Arenas& arenas) {
  // Maps the result of a load to the variable it read. The three maps fill up as the scan goes, so
  // an effect call sees only what came before it.
  std::unordered_map<IdentifierId, IdentifierId> locals;
  std::unordered_map<IdentifierId, hir::FunctionId> functions;
  std::unordered_map<IdentifierId, std::vector<IdentifierId>> candidate_dependencies;
  std::vector<Effect> effects;
  for (const auto& [block_id, block] : fn.body.blocks) {
    for (auto index : block.instructions) {
      auto looked_up = hir::get_instruction(fn, index);
      if (!looked_up) return std::unexpected(std::move(looked_up.error()));
      const hir::Instruction& instruction = **looked_up;
      const auto& value = instruction.value;
      const IdentifierId lvalue = instruction.lvalue.identifier;
      if (const auto* load = std::get_if<v::LoadLocal>(&value)) {
        locals.insert_or_assign(lvalue, load->place.identifier);
      } else if (const auto* function = std::get_if<v::FunctionExpression>(&value)) {
        functions.insert_or_assign(lvalue, function->lowered_func);
      } else if (const auto* array = std::get_if<v::ArrayExpression>(&value)) {
        std::vector<IdentifierId> elements;
        bool plain = true;
        for (const auto& element : array->elements) {
          const auto* place = std::get_if<Place>(&element);
          if (place == nullptr) {
            // An element that is not a plain place disqualifies the whole array, since its
            // dependencies could not be listed completely.
            plain = false;
            break;
          }
          elements.push_back(place->identifier);
        }
        if (plain) candidate_dependencies.insert_or_assign(lvalue, std::move(elements));
      } else {
        const auto call = call_parts(value);
        if (!call) continue;
        const Place* callee = call->callee;
        const auto* args = call->args;
        // An effect without a dependency array has one argument and is passed over here.
        if (!is_function_shape(arenas, callee->identifier, "BuiltInUseEffectHook") || args->size() != 2) continue;
        const auto* first = std::get_if<Place>(&(*args)[0]);
        const auto* second = std::get_if<Place>(&(*args)[1]);
        if (first == nullptr || second == nullptr) continue;
        // Both arguments are looked up by their own identifiers. A function or array that reaches
        // the call through a load has a different identifier and is not found.
        auto function = functions.find(first->identifier);
        auto dependencies = candidate_dependencies.find(second->identifier);
        if (function == functions.end() || dependencies == candidate_dependencies.end() || dependencies->second.empty())
          continue;
        Effect effect{function->second, {}};
        for (auto id : dependencies->second) {
          auto local = locals.find(id);
          // For [a] the element is a temporary loaded from a, and the effect function captures a,
          // not the temporary. An element that was not loaded from a local keeps its own
          // identifier.
          effect.dependencies.push_back(local == locals.end() ? id : local->second);
        }
        effects.push_back(std::move(effect));
      }
    }
  }
  return effects;
}

struct Walk {
  // A missing entry means that the value depends on none of the dependencies; an empty derivation
  // is not stored.
  std::unordered_map<IdentifierId, Derivation> derived_from;

  const Derivation* find(IdentifierId id) const {
    auto found = derived_from.find(id);
    return found == derived_from.end() ? nullptr : &found->second;
  }
  // The union of the operands' derivations, stored for `target` when not empty.
  void join_into(IdentifierId target, std::initializer_list<const Place*> first,
                 const std::vector<hir::CallArgument>* args = nullptr, const std::vector<Place>* more = nullptr) {
    Derivation joined;
    auto add = [&](const Place& place) {
      if (const auto* entry = find(place.identifier)) joined.insert(joined.end(), entry->begin(), entry->end());
    };
    for (const auto* place : first) add(*place);
    if (args != nullptr)
      for (const auto& argument : *args)
        add(std::holds_alternative<Place>(argument) ? std::get<Place>(argument)
                                                    : std::get<hir::SpreadPlace>(argument).place);
    if (more != nullptr)
      for (const auto& place : *more) add(place);
    if (joined.empty()) return;
    // Sorting brings repeats together, which std::unique needs. For a + b + a, joining [a, b] with
    // [a] gives [a, b, a], sorted [a, a, b], and finally [a, b]. check_effect relies on this when
    // it compares sizes.
    std::sort(joined.begin(), joined.end(), [](auto a, auto b) { return a.value < b.value; });
    joined.erase(std::unique(joined.begin(), joined.end()), joined.end());
    derived_from.insert_or_assign(target, std::move(joined));
  }
};

// The setter callees' locations of an effect that qualifies, or none when it does not.
CompilerResult<std::optional<std::vector<diag::SourceLocation>>> check_effect(const Effect& effect,
                                                                              const HirFunction& fn,
                                                                              const Arenas& arenas) {
  using Skip = std::optional<std::vector<diag::SourceLocation>>;
  const auto& deps = effect.dependencies;
  const std::unordered_set<IdentifierId> listed(deps.begin(), deps.end());
  std::unordered_set<IdentifierId> captured;
  for (const auto& place : fn.context) {
    // A captured value that is neither a setter nor listed is an input the dependencies do not
    // account for. With [a] listed, a function that also reads a captured b is dropped.
    if (!is_setter(arenas, place.identifier) && !listed.contains(place.identifier)) return Skip{};
    captured.insert(place.identifier);
  }
  for (auto id : deps)
    if (!captured.contains(id)) return Skip{};

  Walk walk;
  // Each dependency starts as derived from itself; other derivations are built from these seeds,
  // so they contain listed identifiers only.
  for (auto id : deps) walk.derived_from.insert_or_assign(id, Derivation{id});
  std::unordered_set<hir::BlockId> seen_blocks;
  std::vector<diag::SourceLocation> locations;
  for (const auto& [block_id, block] : fn.body.blocks) {
    for (auto pred : block.preds)
      if (!seen_blocks.contains(pred)) return Skip{};
    for (const auto& phi : block.phis) {
      std::vector<Place> operands;
      for (const auto& [pred, place] : phi.operands) operands.push_back(place);
      // A phi takes the union over its incoming paths: a on one side and b on the other gives [a,
      // b], and a constant adds nothing.
      walk.join_into(phi.place.identifier, {}, nullptr, &operands);
    }
    for (auto index : block.instructions) {
      auto looked_up = hir::get_instruction(fn, index);
      if (!looked_up) return std::unexpected(std::move(looked_up.error()));
      const hir::Instruction& instruction = **looked_up;
      const IdentifierId lvalue = instruction.lvalue.identifier;
      const auto& value = instruction.value;
      if (std::holds_alternative<v::Primitive>(value) || std::holds_alternative<v::JSXText>(value) ||
          std::holds_alternative<v::LoadGlobal>(value)) {
        // These depend on no dependency, so they are allowed and get no entry.
        continue;
      } else if (const auto* load = std::get_if<v::LoadLocal>(&value)) {
        if (const auto* entry = walk.find(load->place.identifier)) {
          Derivation copy = *entry;
          walk.derived_from.insert_or_assign(lvalue, std::move(copy));
        }
      } else if (const auto* binary = std::get_if<v::BinaryExpression>(&value)) {
        walk.join_into(lvalue, {&binary->left, &binary->right});
      } else if (const auto* property = std::get_if<v::PropertyLoad>(&value)) {
        walk.join_into(lvalue, {&property->object});
      } else if (const auto* computed = std::get_if<v::ComputedLoad>(&value)) {
        walk.join_into(lvalue, {&computed->object, &computed->property});
      } else if (const auto* templ = std::get_if<v::TemplateLiteral>(&value)) {
        walk.join_into(lvalue, {}, nullptr, &templ->subexprs);
      } else if (const auto* method = std::get_if<v::MethodCall>(&value)) {
        // The result is taken to depend on the receiver, the property and the arguments together,
        // as the method's own behaviour is not examined.
        walk.join_into(lvalue, {&method->receiver, &method->property}, &method->args);
      } else if (const auto* call = std::get_if<v::CallExpression>(&value)) {
        // Calls to functions other than setters are accepted too, and pass the derivations of
        // their arguments on to the result.
        walk.join_into(lvalue, {&call->callee}, &call->args);
        if (is_setter(arenas, call->callee.identifier) && call->args.size() == 1 &&
            std::holds_alternative<Place>(call->args.front())) {
          const auto* entry = walk.find(std::get<Place>(call->args.front()).identifier);
          // Comparing sizes is enough, because a derivation holds listed identifiers without
          // repeats. With [a, b], setting a + b has 2 of 2 and passes; setting a has 1, and
          // setting a constant has no entry, so either drops the effect, including setters already
          // found.
          if (entry == nullptr || entry->size() != deps.size()) return Skip{};
          if (call->callee.loc) locations.push_back(*call->callee.loc);
        }
      } else {
        // Unlisted kinds of instruction drop the effect, among them a StoreLocal or a nested
        // function.
        return Skip{};
      }
    }
    const Place* tested = nullptr;
    if (const auto* thrown = std::get_if<hir::terminals::Throw>(&block.terminal))
      tested = &thrown->value;
    else if (const auto* returned = std::get_if<hir::terminals::Return>(&block.terminal))
      tested = &returned->value;
    else if (const auto* branch = std::get_if<hir::terminals::If>(&block.terminal))
      tested = &branch->test;
    else if (const auto* branch = std::get_if<hir::terminals::Branch>(&block.terminal))
      tested = &branch->test;
    else if (const auto* choice = std::get_if<hir::terminals::Switch>(&block.terminal))
      tested = &choice->test;
    // A dependency that is thrown, returned or used to choose a path does more than feed a setter,
    // so the effect is dropped. Terminals not matched above leave tested null and pass.
    if (tested != nullptr && walk.find(tested->identifier) != nullptr) return Skip{};
    seen_blocks.insert(block_id);
  }
  // The list may be empty, for example when no setter is called; the caller then records nothing,
  // as it does for a skipped effect.
  return Skip{std::move(locations)};
}

}  // namespace derived_computations_in_effects

CompilerResult<void> validate_no_derived_computations_in_effects(HirFunction& fn, Environment& env) {
  namespace d = derived_computations_in_effects;
  const d::Arenas arenas{env.identifiers, env.types};
  auto effects = d::collect_effects(fn, arenas);
  if (!effects) return std::unexpected(std::move(effects.error()));
  for (const auto& effect : *effects) {
    // The effect's body is stored in the environment's function arena and not inside the outer
    // function, so it is fetched by its id.
    auto nested = env.functions.get(effect.function);
    if (!nested) return std::unexpected(std::move(nested.error()));
    auto locations = d::check_effect(effect, **nested, arenas);
    if (!locations) return std::unexpected(std::move(locations.error()));
    if (!*locations) continue;
    // An effect that sets two states from its dependencies gives two errors, one at each setter
    // callee.
    for (const auto& loc : **locations) {
      zoruz_compiler_diagnostics::CompilerErrorDetail detail;
      detail.category = zoruz_compiler_diagnostics::ErrorCategory::EffectDerivationsOfState;
      detail.reason = "Values derived from props and state should be calculated during render, not in an effect. (" +
                      zoruz_compiler_diagnostics::documentation_link(
                          "/learn/you-might-not-need-an-effect#updating-state-based-on-props-or-state") +
                      ")";
      detail.loc = loc;
      if (auto recorded = env.record_error(std::move(detail)); !recorded) return recorded;
    }
  }
  return {};
}

}  // namespace zoruz_compiler_validation
