// Application of one candidate effect to the abstract state: what it does to the state, whether
// it reaches the instruction's effect list as it is, rewritten or not at all, and whether it is a
// forbidden mutation (a MutateFrozen or MutateGlobal carrying its diagnostic). Derived effects are
// interned and created values named by their keys, so a later visit allocates nothing new.
#include <fmt/format.h>

#include "zoruz_compiler/ast/depth.h"
#include "zoruz_compiler/inference/aliasing/aliasing_state.h"

namespace zoruz_compiler_inference::aliasing {

namespace {

namespace ae = zoruz_compiler_hir::aliasing;
namespace diag = zoruz_compiler_diagnostics;

// Kinds whose mutation is recorded as it stands. MaybeFrozen is left out on purpose of this test:
// apply_mutation rejects a definite mutation of it, although apply_capture still treats it as a
// mutable destination.
bool mutable_or_context(ValueKind kind) { return kind == ValueKind::Mutable || kind == ValueKind::Context; }

// The name in backquotes when the identifier has a named name.
std::optional<std::string> variable_text(const Environment& env, IdentifierId id) {
  // A failed lookup gives the same empty result as an unnamed identifier, so callers must supply
  // their own fallback wording, as forbidden_mutation does with value_or.
  auto identifier = env.identifiers.get(id);
  if (!identifier || !(*identifier)->name || (*identifier)->name->kind != hir::IdentifierName::Kind::Named)
    return std::nullopt;
  return "`" + (*identifier)->name->value + "`";
}

// An empty result means the lookup failed; forbidden_mutation then skips the hoisting check and
// reports the general error.
std::optional<DeclarationId> declaration_of(const Environment& env, IdentifierId id) {
  auto identifier = env.identifiers.get(id);
  if (!identifier) return std::nullopt;
  return (*identifier)->declaration_id;
}

// The kinds that create a value (Assign, Create, CreateFrom, CreateFunction) call this before they
// touch the state. The set is passed on through nested apply_effect calls, so a second creation of
// the same identifier is an error, and a later Alias can check that its destination was created.
DiagnosticResult check_initialization(InitializedSet& initialized, const Place& into) {
  if (!initialized.insert(into.identifier))
    return std::unexpected(
        invariant("[InferMutationAliasingEffects] Cannot re-initialize variable within an instruction"));
  return {};
}

// Reduces a reason set to the single reason a Create effect can hold. Other is the result when the
// set is empty or holds nothing else; a set of Other and State gives State.
ValueReason first_reason_not_other(const AbstractValue& value) {
  for (auto r : value.reason.items())
    if (r != ValueReason::Other) return r;
  return ValueReason::Other;
}

constexpr std::string_view ref_hint =
    "Hint: If this value is a Ref (value returned by `useRef()`), rename the variable to end in \"Ref\".";

}  // namespace

// A value can carry several reasons, so the order of the tests is a priority order. With both
// State and HookReturn present, the useState text is returned because State is tested first. An
// empty set, or one with none of the tested reasons, falls through to the general sentence at the
// end.
std::string get_write_error_reason(const AbstractValue& value) {
  const auto& r = value.reason;
  if (r.contains(ValueReason::Global))
    return "Modifying a variable defined outside a component or hook is not allowed. Consider using an effect";
  if (r.contains(ValueReason::JsxCaptured))
    return "Modifying a value used previously in JSX is not allowed. Consider moving the modification before the JSX";
  if (r.contains(ValueReason::Context)) return "Modifying a value returned from 'useContext()' is not allowed.";
  if (r.contains(ValueReason::KnownReturnSignature))
    return "Modifying a value returned from a function whose return value should not be mutated";
  if (r.contains(ValueReason::ReactiveFunctionArgument))
    return "Modifying component props or hook arguments is not allowed. Consider using a local variable instead";
  if (r.contains(ValueReason::State))
    return "Modifying a value returned from 'useState()', which should not be modified directly. Use the setter "
           "function to update instead";
  if (r.contains(ValueReason::ReducerState))
    return "Modifying a value returned from 'useReducer()', which should not be modified directly. Use the dispatch "
           "function to update instead";
  if (r.contains(ValueReason::Effect))
    return "Modifying a value used previously in an effect function or as an effect dependency is not allowed. "
           "Consider moving the modification before calling useEffect()";
  if (r.contains(ValueReason::HookCaptured))
    return "Modifying a value previously passed as an argument to a hook is not allowed. Consider moving the "
           "modification before calling the hook";
  if (r.contains(ValueReason::HookReturn))
    return "Modifying a value returned from a hook is not allowed. Consider moving the modification into the hook "
           "where the value is constructed";
  return "This modifies a variable that Zoruz considers immutable";
}

namespace {

// A derived effect whose application would only look up the kinds just found and add it (an
// ImmutableCapture of a source found frozen or maybe frozen, a MaybeAlias of one found mutable or
// a context): interned and added at once, at the nesting depth its application would have.
DiagnosticResult add_derived(InferenceContext& context, AliasingEffect&& derived,
                             std::vector<AliasingEffect>& effects) {
  // Tests the depth without raising it, since nothing further is applied beneath this effect. The
  // error matches the one apply_effect gives at its own guard.
  if (context.apply_depth >= zoruz_compiler_ast::max_nesting_depth)
    return std::unexpected(invariant("[InferMutationAliasingEffects] Effects nest too deeply"));
  effects.push_back(intern_effect(context, std::move(derived)));
  return {};
}

// A definite mutation of a frozen, maybe-frozen or global value.
DiagnosticResult forbidden_mutation(InferenceContext& context, InferenceState& state, const Place& value,
                                    bool assign_current_property, InitializedSet& initialized,
                                    std::vector<AliasingEffect>& effects, Environment& env) {
  // Builds the diagnostic from the abstract value and sends it back through apply_effect as
  // MutateFrozen or MutateGlobal. The handlers for those two kinds only record the effect, so the
  // recursion ends one level down.
  const AbstractValue abstract = state.kind(value.identifier);
  const auto variable = variable_text(env, value.identifier);
  const auto declaration = declaration_of(env, value.identifier);
  const bool frozen = abstract.kind == ValueKind::Frozen || abstract.kind == ValueKind::MaybeFrozen;
  // The hoisting explanation applies to frozen and maybe-frozen values only; a Global goes
  // straight to the general diagnostic, even if its declaration is in the hoisted map.
  if (frozen && declaration) {
    if (auto hoisted = context.hoisted_context_declarations.find(*declaration);
        hoisted != context.hoisted_context_declarations.end()) {
      CompilerDiagnostic d;
      d.category = diag::ErrorCategory::Immutability;
      d.reason = "Cannot access variable before it is declared";
      d.description = fmt::format(
          "{} is accessed before it is declared, which prevents the earlier access from updating when this value "
          "changes over time",
          variable.value_or("This variable"));
      const std::string name = variable.value_or("variable");
      // The map entry may hold no earlier place, and that place may have the same location as the
      // mutation. In both cases just the declaration detail is added, which avoids two details on
      // one location.
      if (hoisted->second && hoisted->second->loc != value.loc)
        d.details.push_back(
            diag::DiagnosticErrorDetail{hoisted->second->loc, name + " accessed before it is declared", {}});
      d.details.push_back(diag::DiagnosticErrorDetail{value.loc, name + " is declared here", {}});
      return apply_effect(context, state, ae::MutateFrozen{value, std::move(d)}, initialized, effects, env);
    }
  }
  CompilerDiagnostic d;
  d.category = diag::ErrorCategory::Immutability;
  d.reason = "This value cannot be modified";
  d.description = get_write_error_reason(abstract);
  d.details.push_back(
      diag::DiagnosticErrorDetail{value.loc, fmt::format("{} cannot be modified", variable.value_or("value")), {}});
  if (assign_current_property) d.details.push_back(diag::DiagnosticHintDetail{std::string(ref_hint)});
  // Only an exactly Frozen value yields MutateFrozen here; MaybeFrozen shares MutateGlobal with
  // Global. The hoisted branch above differs, as it uses MutateFrozen for both frozen kinds.
  if (abstract.kind == ValueKind::Frozen)
    return apply_effect(context, state, ae::MutateFrozen{value, std::move(d)}, initialized, effects, env);
  return apply_effect(context, state, ae::MutateGlobal{value, std::move(d)}, initialized, effects, env);
}

// Shared by the four mutation kinds. A mutation has three outcomes: recorded unchanged, dropped
// without a trace, or turned into a forbidden mutation. The abstract state itself is not altered
// in any of them.
template <class E>
DiagnosticResult apply_mutation(InferenceContext& context, InferenceState& state, const E& effect,
                                InitializedSet& initialized, std::vector<AliasingEffect>& effects, Environment& env) {
  const Place& value = effect.value;
  // Mutations of refs are dropped before the kind is looked up, so they are neither recorded nor
  // reported, whatever the ref's kind.
  if (is_ref_type(env, value.identifier)) return {};
  const ValueKind kind = state.kind(value.identifier, value.loc).kind;
  constexpr bool conditional =
      std::is_same_v<E, ae::MutateConditionally> || std::is_same_v<E, ae::MutateTransitiveConditionally>;
  if (mutable_or_context(kind)) {
    effects.push_back(effect);
    return {};
  }
  // The value is known not to be Mutable or Context here. A conditional mutation is then taken not
  // to happen, and a primitive has nothing to mutate, so both vanish. A MutateTransitive of a
  // Global, for example, passes this line and becomes an error.
  if (conditional || kind == ValueKind::Primitive) return {};
  bool assign_current_property = false;
  // Of the four kinds this template serves, only Mutate has its reason read; the compile-time test
  // keeps that access out of the other instantiations.
  if constexpr (std::is_same_v<E, ae::Mutate>)
    assign_current_property = effect.reason == hir::MutationReason::AssignCurrentProperty;
  return forbidden_mutation(context, state, value, assign_current_property, initialized, effects, env);
}

// Shared by Capture, Alias and MaybeAlias. The source kind picks the case and the destination kind
// refines it. The state is read but never changed, so the same effect can yield a different result
// on a later visit if the kinds have moved.
template <class E>
DiagnosticResult apply_capture(InferenceContext& context, InferenceState& state, const E& effect,
                               const InitializedSet& initialized, std::vector<AliasingEffect>& effects) {
  constexpr bool maybe_alias = std::is_same_v<E, ae::MaybeAlias>;
  // Alias alone needs its destination created earlier within the same instruction. Capture and
  // MaybeAlias may point at a value that existed before it.
  if constexpr (std::is_same_v<E, ae::Alias>) {
    if (!initialized.contains(effect.into.identifier))
      return std::unexpected(invariant(
          "[InferMutationAliasingEffects] Expected destination to already be initialized within this instruction"));
  }
  const ValueKind into_kind = state.kind(effect.into.identifier, effect.into.loc).kind;
  // MaybeFrozen counts as mutable here because the destination may still be unfrozen, and dropping
  // the data flow would lose it. Frozen, Primitive and Global destinations set neither flag.
  const bool mutable_destination = into_kind == ValueKind::Mutable || into_kind == ValueKind::MaybeFrozen;
  const bool context_destination = into_kind == ValueKind::Context;
  const ValueKind from_kind = state.kind(effect.from.identifier, effect.from.loc).kind;
  switch (from_kind) {
    case ValueKind::Frozen:
    case ValueKind::MaybeFrozen:
      // The destination kind plays no part here: even a MaybeAlias from a frozen source is
      // weakened to an ImmutableCapture.
      return add_derived(context, ae::ImmutableCapture{effect.from, effect.into}, effects);
    case ValueKind::Primitive:
    case ValueKind::Global:
      // Plain Capture and Alias from these sources carry nothing that could be mutated through the
      // destination, so they are dropped; a MaybeAlias is kept as it is.
      if (maybe_alias) effects.push_back(effect);
      return {};
    case ValueKind::Mutable:
      if (maybe_alias || mutable_destination) {
        effects.push_back(effect);
      } else if (context_destination) {
        // A mutable source flowing into a context value is only a possible alias. So Capture from
        // Mutable into Mutable stays a Capture, into Context becomes a MaybeAlias, and into Frozen
        // is dropped.
        return add_derived(context, ae::MaybeAlias{effect.from, effect.into}, effects);
      }
      return {};
    case ValueKind::Context:
      if (maybe_alias) {
        effects.push_back(effect);
      } else if (mutable_destination || context_destination) {
        // A context source is weaker than a mutable one: even with a mutable destination, a
        // Capture or Alias becomes a MaybeAlias instead of being kept.
        return add_derived(context, ae::MaybeAlias{effect.from, effect.into}, effects);
      }
      return {};
  }
  return {};
}

// The value site of an assignment whose source is frozen or a primitive or global.
FixedEffectKey assign_key(std::uint32_t tag, const ae::Assign& e) {
  // The tag keeps the frozen and the copied case apart. If the same assignment sees a frozen
  // source on one visit and a primitive on another, the two visits use different keys for their
  // values.
  return FixedEffectKey{e.from.identifier.value, e.into.identifier.value, tag};
}

template <class Key>
DiagnosticResult define_from_key(InferenceContext& context, InferenceState& state, Environment& env, const Key& key,
                                 AbstractValue value, const Place& into) {
  // The key decides the value id, so revisiting the same effect reuses one id. The id is given its
  // abstract value first, and then the identifier is pointed at it; both steps are needed before
  // state.kind can answer for the identifier.
  auto id = effect_value_id(context, env, key);
  if (!id) return std::unexpected(std::move(id.error()));
  state.initialize(*id, std::move(value));
  state.define(into.identifier, *id);
  return {};
}

// Applies one interned effect, by its kind: the references the kinds share are held once, not
// copied into a closure per kind at every application.
struct Application {
  InferenceContext& context;
  InferenceState& state;
  InitializedSet& initialized;
  std::vector<AliasingEffect>& effects;
  Environment& env;
  // The whole interned variant, of which each handler's parameter is the active alternative.
  // Handlers push this when the effect is recorded unchanged, so no variant has to be rebuilt from
  // the alternative.
  const AliasingEffect& effect;

  // Freezing acts on the values behind the identifier, so other identifiers that share them become
  // frozen too. Undefined identifiers and values that are already immutable are skipped, which
  // means a second Freeze of the same value is not recorded.
  DiagnosticResult operator()(const ae::Freeze& e) const {
    if (!state.is_defined(e.value.identifier)) return {};
    const ValueKind kind = state.kind(e.value.identifier).kind;
    if (kind == ValueKind::Frozen || kind == ValueKind::Primitive || kind == ValueKind::Global) return {};
    const auto ids = state.values_of(e.value.identifier);
    // This replaces the whole abstract value, so earlier reasons are lost and later write errors
    // are worded from the freeze reason alone.
    for (ValueId v : ids) state.values.set(v, AbstractValue{ValueKind::Frozen, ReasonSet{e.reason}});
    effects.push_back(effect);
    // Runs after every value has been marked Frozen, and only under either of the two settings;
    // without them the freeze stops at the values themselves.
    if (env.enable_preserve_existing_memoization_guarantees ||
        env.config.enable_transitively_freeze_function_expressions)
      for (ValueId v : ids) freeze_value(state, context, env, v, e.reason);
    return {};
  }
  DiagnosticResult operator()(const ae::Mutate& e) const {
    return apply_mutation(context, state, e, initialized, effects, env);
  }
  DiagnosticResult operator()(const ae::MutateConditionally& e) const {
    return apply_mutation(context, state, e, initialized, effects, env);
  }
  DiagnosticResult operator()(const ae::MutateTransitive& e) const {
    return apply_mutation(context, state, e, initialized, effects, env);
  }
  DiagnosticResult operator()(const ae::MutateTransitiveConditionally& e) const {
    return apply_mutation(context, state, e, initialized, effects, env);
  }
  DiagnosticResult operator()(const ae::Capture& e) const {
    return apply_capture(context, state, e, initialized, effects);
  }
  DiagnosticResult operator()(const ae::Alias& e) const {
    return apply_capture(context, state, e, initialized, effects);
  }
  DiagnosticResult operator()(const ae::MaybeAlias& e) const {
    return apply_capture(context, state, e, initialized, effects);
  }
  // The source kind decides whether the target gets a value of its own or shares the source's. The
  // Assign is recorded only in the sharing case; a frozen source leaves an ImmutableCapture, and a
  // primitive or global source leaves no effect at all.
  DiagnosticResult operator()(const ae::Assign& e) const {
    if (auto r = check_initialization(initialized, e.into); !r) return r;
    const AbstractValue from = state.kind(e.from.identifier, e.from.loc);
    if (from.kind == ValueKind::Frozen) {
      if (auto r = add_derived(context, ae::ImmutableCapture{e.from, e.into}, effects); !r) return r;
      return define_from_key(context, state, env, assign_key(assign_frozen_tag, e),
                             AbstractValue{ValueKind::Frozen, from.reason}, e.into);
    }
    if (from.kind == ValueKind::Primitive || from.kind == ValueKind::Global)
      return define_from_key(context, state, env, assign_key(assign_copy_tag, e), AbstractValue{from.kind, from.reason},
                             e.into);
    // Both identifiers now stand for the same values, so a later Freeze through one is seen
    // through the other. That is why mutable, context and maybe-frozen sources must not be given a
    // fresh value here.
    state.assign(e.into.identifier, e.from.identifier);
    effects.push_back(effect);
    return {};
  }
  DiagnosticResult operator()(const ae::Create& e) const {
    if (auto r = check_initialization(initialized, e.into); !r) return r;
    if (auto r = define_from_key(context, state, env, effect, AbstractValue{e.value, ReasonSet{e.reason}}, e.into); !r)
      return r;
    effects.push_back(effect);
    return {};
  }
  // Unlike Assign, this always defines a new value for the target, which starts with the source's
  // kind and full reason set.
  DiagnosticResult operator()(const ae::CreateFrom& e) const {
    if (auto r = check_initialization(initialized, e.into); !r) return r;
    const AbstractValue from = state.kind(e.from.identifier);
    if (auto r = define_from_key(context, state, env, effect, from, e.into); !r) return r;
    switch (from.kind) {
      case ValueKind::Frozen:
        // Pushed directly, not through apply_effect: the target is already in the initialized set,
        // so applying a Create for it would fail as a second initialization. The recorded effect
        // keeps one reason, while the state keeps them all.
        effects.push_back(ae::Create{e.into, ValueKind::Frozen, first_reason_not_other(from)});
        return add_derived(context, ae::ImmutableCapture{e.from, e.into}, effects);
      case ValueKind::Primitive:
      case ValueKind::Global:
        effects.push_back(ae::Create{e.into, from.kind, first_reason_not_other(from)});
        return {};
      // Mutable, Context and MaybeFrozen sources keep the CreateFrom, since the link to the source
      // still matters for later mutations.
      default:
        effects.push_back(effect);
        return {};
    }
  }
  DiagnosticResult operator()(const ae::ImmutableCapture& e) const {
    const ValueKind kind = state.kind(e.from.identifier).kind;
    if (kind != ValueKind::Primitive && kind != ValueKind::Global) effects.push_back(effect);
    return {};
  }
  // Decides whether the function value is Mutable or Frozen, narrows its context places, defines
  // the value, and then applies its captures. The creation is recorded first so that it precedes
  // the capture effects in the list.
  DiagnosticResult operator()(const ae::CreateFunction& creation) const {
    const ae::FunctionCreation& e = *creation;
    if (auto r = check_initialization(initialized, e.into); !r) return r;
    effects.push_back(effect);
    bool is_mutable = false;
    for (const Place& capture : e.captures)
      if (state.is_defined(capture.identifier) && mutable_or_context(state.kind(capture.identifier).kind))
        is_mutable = true;
    if (e.function) {
      auto fn = env.functions.get(*e.function);
      if (!fn) return std::unexpected(CompilerDiagnostic::from_error(std::move(fn.error())));
      hir::HirFunction& lowered = **fn;
      // The effects are present only if the nested function has been analysed. A forbidden
      // mutation or an impure effect inside makes the function Mutable even when it captures
      // nothing mutable.
      if (lowered.aliasing_effects)
        for (const auto& inner : lowered.aliasing_effects->effects)
          if (std::holds_alternative<ae::MutateFrozen>(inner) || std::holds_alternative<ae::MutateGlobal>(inner) ||
              std::holds_alternative<ae::Impure>(inner))
            is_mutable = true;
      for (const Place& place : lowered.context)
        if (is_ref_type(env, place.identifier)) is_mutable = true;
      // A capture of an immutable value is only a read; every capture of that identifier.
      std::unordered_set<IdentifierId> read_only;
      for (const Place& place : lowered.context) {
        if (place.effect != hir::Effect::Capture || !state.is_defined(place.identifier)) continue;
        const ValueKind kind = state.kind(place.identifier).kind;
        if (kind == ValueKind::Frozen || kind == ValueKind::Primitive || kind == ValueKind::Global)
          read_only.insert(place.identifier);
      }
      // This edits the function held in env.functions, not a copy, so the narrowing to Read
      // outlasts this application.
      for (Place& place : lowered.context)
        if (place.effect == hir::Effect::Capture && read_only.contains(place.identifier))
          place.effect = hir::Effect::Read;
    }
    auto id = effect_value_id(context, env, effect);
    if (!id) return std::unexpected(std::move(id.error()));
    if (e.function) context.function_values[*id] = *e.function;
    // The reason set is empty, so a forbidden write to a Frozen function value gets the general
    // sentence from get_write_error_reason.
    AbstractValue value{is_mutable ? ValueKind::Mutable : ValueKind::Frozen, ReasonSet{}};
    state.initialize(*id, std::move(value));
    state.define(e.into.identifier, *id);
    // Must follow the definition above, because apply_capture looks up the kind of the new
    // function. With a Mutable function, a mutable capture is recorded as a Capture, a context one
    // as a MaybeAlias and a frozen one as an ImmutableCapture.
    for (const Place& capture : e.captures)
      if (auto r = apply_effect(context, state, ae::Capture{capture, e.into}, initialized, effects, env); !r) return r;
    return {};
  }
  DiagnosticResult operator()(const ae::MutateFrozen&) const {
    effects.push_back(effect);
    return {};
  }
  DiagnosticResult operator()(const ae::MutateGlobal&) const {
    effects.push_back(effect);
    return {};
  }
  DiagnosticResult operator()(const ae::Impure&) const {
    effects.push_back(effect);
    return {};
  }
  DiagnosticResult operator()(const ae::Render&) const {
    effects.push_back(effect);
    return {};
  }
  // The Apply itself is not recorded here; apply_call receives the same effect list and
  // initialized set, so what it adds joins the current instruction.
  DiagnosticResult operator()(const ae::Apply& e) const {
    return apply_call(context, state, e, initialized, effects, env);
  }
  DiagnosticResult operator()(const ae::CaptureRow&) const {
    return std::unexpected(invariant("[InferMutationAliasingEffects] A capture row is not a candidate effect"));
  }
};

}  // namespace

// Entry point and recursion step in one: handlers call back here for derived effects. The guard
// counts the levels in the shared context and turns excessive nesting into an error before
// anything is interned.
DiagnosticResult apply_effect(InferenceContext& context, InferenceState& state, AliasingEffect&& candidate,
                              InitializedSet& initialized, std::vector<AliasingEffect>& effects, Environment& env) {
  zoruz_compiler_ast::DepthGuard guard(context.apply_depth);
  if (!guard) return std::unexpected(invariant("[InferMutationAliasingEffects] Effects nest too deeply"));
  // The reference stays in use while handlers intern further effects, as CreateFunction does when
  // looping over its captures. Interned effects must therefore keep their addresses when more are
  // added.
  const AliasingEffect& effect = intern_effect(context, std::move(candidate));
  return std::visit(Application{context, state, initialized, effects, env, effect}, effect);
}

}  // namespace zoruz_compiler_inference::aliasing
