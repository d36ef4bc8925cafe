// The aliasing effects of a call through a function signature without aliasing configuration:
// the result is created, an impure callee is marked, a call whose result is mutable only through
// its operands is cut short when they are all immutable, and each operand gets the effects of its
// parameter's `Effect`. A spread into a freezing rest parameter is handed back as a Todo detail.
#include <fmt/format.h>

#include "zoruz_compiler/hir/shape_registry.h"
#include "zoruz_compiler/inference/aliasing/aliasing_state.h"

namespace zoruz_compiler_inference::aliasing {

namespace {

namespace ae = zoruz_compiler_hir::aliasing;
namespace diag = zoruz_compiler_diagnostics;
using hir::Effect;

// Read, Capture, Freeze and Unknown do not count. ConditionallyMutateIterator does, although it
// may end up mutating nothing, so the immutability check below errs towards mutable.
bool is_mutating(Effect effect) {
  return effect == Effect::ConditionallyMutateIterator || effect == Effect::ConditionallyMutate ||
         effect == Effect::Mutate || effect == Effect::Store;
}

// One wording for the diagnostic and for the error detail, so both report a spread in the same
// terms.
constexpr std::string_view spread_reason = "Support spread syntax for hook arguments";

// Builds the payload of the Impure effect. `loc` is the location of the call and may be absent.
CompilerDiagnostic impure_call_diagnostic(const hir::object_shape::FunctionSignature& signature,
                                          const std::optional<SourceLocation>& loc) {
  CompilerDiagnostic d;
  d.category = diag::ErrorCategory::Purity;
  d.reason = "Cannot call impure function during render";
  std::string description;
  // Without a canonical name the description simply starts at the general sentence; the trailing
  // space here joins the two when there is a name.
  if (signature.canonical_name) description = fmt::format("`{}` is an impure function. ", *signature.canonical_name);
  description +=
      "Calling an impure function can produce unstable results that update unpredictably when the component "
      "happens to re-render. (" +
      diag::documentation_link(
          "/reference/rules/components-and-hooks-must-be-pure#components-and-hooks-must-be-idempotent") +
      ")";
  d.description = std::move(description);
  d.details.push_back(diag::DiagnosticErrorDetail{loc, "Cannot call impure function", {}});
  return d;
}

// Whether a function value's lowered function has a parameter mutated beyond its definition.
bool has_long_lived_param(const Environment& env, FunctionId function) {
  // An id with no registered function counts as having no such parameter, and an identifier that
  // cannot be looked up is skipped in the same way.
  auto fn = env.functions.get(function);
  if (!fn) return false;
  for (const auto& param : (*fn)->params) {
    const Place& place =
        std::holds_alternative<Place>(param) ? std::get<Place>(param) : std::get<hir::SpreadPlace>(param).place;
    auto identifier = env.identifiers.get(place.identifier);
    if (!identifier) continue;
    const auto& range = (*identifier)->mutable_range;
    // A range that covers just the definition ends one past its start: start 5 with end 6 is not
    // long-lived, while start 5 with end 7 is.
    if (range.end.value > range.start.value + 1) return true;
  }
  return false;
}

// Decides whether the shortcut for mutable_only_if_operands_are_mutable applies. An empty argument
// list, or one of holes only, gives true.
bool arguments_are_immutable(const std::vector<hir::ArrayElement>& args, const Environment& env, InferenceState& state,
                             const std::unordered_map<ValueId, FunctionId>& function_values) {
  for (const auto& arg : args) {
    if (std::holds_alternative<hir::Hole>(arg)) continue;
    const bool plain = std::holds_alternative<Place>(arg);
    const Place& place = plain ? std::get<Place>(arg) : std::get<hir::SpreadPlace>(arg).place;
    // Only a plain argument is judged by its function signature; for a spread, the place is the
    // collection being spread, so it goes straight to the checks on its abstract value.
    if (plain) {
      const auto* type = type_of(env, place.identifier);
      if (type != nullptr && type->is<hir::FunctionType>()) {
        if (const auto* signature = hir::object_shape::function_signature_of(env.shapes, *type)) {
          for (Effect e : signature->positional_params)
            if (is_mutating(e)) return false;
          return !(signature->rest_param && is_mutating(*signature->rest_param));
        }
      }
    }
    // A function type without a known signature also ends up here. Any kind other than Frozen or
    // Primitive counts as possibly mutable.
    const ValueKind kind = state.kind(place.identifier).kind;
    if (kind != ValueKind::Frozen && kind != ValueKind::Primitive) return false;
    // The kind alone is not enough: a frozen function can still mutate what it is handed as a
    // parameter. The place may stand for several values, and one such function among them is
    // enough to refuse.
    for (ValueId v : state.values_of(place.identifier)) {
      auto it = function_values.find(v);
      if (it != function_values.end() && has_long_lived_param(env, it->second)) return false;
    }
  }
  return true;
}

}  // namespace

CompilerDiagnostic spread_hook_argument_diagnostic(const std::optional<SourceLocation>& loc) {
  CompilerDiagnostic d;
  d.category = diag::ErrorCategory::Todo;
  d.reason = std::string(spread_reason);
  d.details.push_back(diag::DiagnosticErrorDetail{loc, std::string(spread_reason), {}});
  return d;
}

// Appends the effects of one operand, receiver or argument. Captures are not emitted here but
// collected in `lists`, because their target depends on whether any operand of the whole call is a
// Store; the caller must resolve the lists after the last operand.
void legacy_operand_effects(const Environment& env, const hir::object_shape::FunctionSignature& signature,
                            const Place& place, Effect effect, const Place& into, std::vector<AliasingEffect>& effects,
                            LegacyOperandLists& lists) {
  switch (effect) {
    case Effect::Unknown:
      break;
    case Effect::Freeze:
      effects.push_back(ae::Freeze{place, signature.return_value_reason.value_or(ValueReason::Other)});
      break;
    case Effect::Read:
      effects.push_back(ae::ImmutableCapture{place, into});
      break;
    case Effect::Capture:
      lists.captures.push_back(place);
      break;
    case Effect::ConditionallyMutateIterator:
      // Advancing the iterator may produce no mutation effect at all, but the result captures the
      // operand in either case.
      if (auto mutate = conditionally_mutate_iterator(env, place)) effects.push_back(std::move(*mutate));
      effects.push_back(ae::Capture{place, into});
      break;
    case Effect::ConditionallyMutate:
      effects.push_back(ae::MutateTransitiveConditionally{place});
      break;
    case Effect::Mutate:
      effects.push_back(ae::MutateTransitive{place});
      break;
    case Effect::Store:
      // A stored-to operand is mutated at once and also remembered as a destination for the
      // captured operands.
      effects.push_back(ae::Mutate{place, std::nullopt});
      lists.stores.push_back(place);
      break;
  }
}

// The effects come in order: Create, Impure if any, the receiver's, the arguments' from left to
// right, then the resolved captures. `errors` is only appended to, and effects are returned even
// when a detail was added.
std::vector<AliasingEffect> legacy_signature_effects(const hir::object_shape::FunctionSignature& signature,
                                                     const Place& into, const Place& receiver,
                                                     const std::vector<hir::ArrayElement>& args,
                                                     const std::optional<SourceLocation>& loc, const Environment& env,
                                                     InferenceState& state,
                                                     const std::unordered_map<ValueId, FunctionId>& function_values,
                                                     std::vector<CompilerErrorDetail>& errors) {
  std::vector<AliasingEffect> effects;
  // Goes first because the later effects alias or capture into `into`. A signature without a
  // return reason falls back to Other.
  effects.push_back(
      ae::Create{into, signature.return_value_kind, signature.return_value_reason.value_or(ValueReason::Other)});
  if (signature.impure && env.config.validate_no_impure_functions_in_render)
    effects.push_back(ae::Impure{receiver, impure_call_diagnostic(signature, loc)});
  // The flag is tested first, so the arguments are walked only for signatures that ask for it. On
  // this path the declared effects of receiver and parameters are not applied: the result aliases
  // the receiver and captures each argument immutably.
  if (signature.mutable_only_if_operands_are_mutable && arguments_are_immutable(args, env, state, function_values)) {
    effects.push_back(ae::Alias{receiver, into});
    for (const auto& arg : args) {
      if (const auto* p = std::get_if<Place>(&arg)) {
        effects.push_back(ae::ImmutableCapture{*p, into});
      } else if (const auto* s = std::get_if<hir::SpreadPlace>(&arg)) {
        effects.push_back(ae::ImmutableCapture{s->place, into});
      }
    }
    return effects;
  }
  LegacyOperandLists lists;
  // A captured receiver is left out here since it enters `lists.captures` and is resolved at the
  // end; aliasing it now as well would tie it to the result even when it only flows into a store.
  if (signature.callee_effect != Effect::Capture) effects.push_back(ae::Alias{receiver, into});
  legacy_operand_effects(env, signature, receiver, signature.callee_effect, into, effects, lists);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& arg = args[i];
    if (const auto* p = std::get_if<Place>(&arg)) {
      // With two positional parameters and a rest of Read, the argument at index 2 gets Read;
      // without a rest parameter it gets ConditionallyMutate. Holes and spreads take up an index
      // too.
      const Effect effect = i < signature.positional_params.size()
                                ? signature.positional_params[i]
                                : signature.rest_param.value_or(Effect::ConditionallyMutate);
      legacy_operand_effects(env, signature, *p, effect, into, effects, lists);
    } else if (const auto* s = std::get_if<hir::SpreadPlace>(&arg)) {
      const Effect rest = signature.rest_param.value_or(Effect::ConditionallyMutate);
      // Spreading runs the operand's iterator, so a rest effect weaker than a mutation, such as
      // Read or Capture, becomes ConditionallyMutateIterator. Mutate and ConditionallyMutate are
      // kept. Positional parameters are not consulted for a spread.
      const Effect effect =
          rest == Effect::Mutate || rest == Effect::ConditionallyMutate ? rest : Effect::ConditionallyMutateIterator;
      // Tests `rest` rather than `effect`, which has already replaced Freeze by the iterator
      // effect. The loop goes on afterwards.
      if (rest == Effect::Freeze) {
        CompilerErrorDetail detail;
        detail.category = diag::ErrorCategory::Todo;
        detail.reason = std::string(spread_reason);
        detail.loc = s->place.loc;
        errors.push_back(std::move(detail));
      }
      legacy_operand_effects(env, signature, s->place, effect, into, effects, lists);
    }
  }
  // Captured operands flow into every stored-to operand, or into the result when there is none.
  // With a Store receiver and two Capture arguments, two Capture effects into the receiver are
  // added and neither argument is aliased to the result directly.
  if (!lists.captures.empty()) {
    if (!lists.stores.empty()) {
      for (const Place& c : lists.captures)
        for (const Place& s : lists.stores) effects.push_back(ae::Capture{c, s});
    } else {
      for (const Place& c : lists.captures) effects.push_back(ae::Alias{c, into});
    }
  }
  return effects;
}

}  // namespace zoruz_compiler_inference::aliasing
