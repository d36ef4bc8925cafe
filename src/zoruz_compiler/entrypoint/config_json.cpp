/*
 * Turns an environment configuration into a JSON tree and prints that tree as text. Small writers
 * each convert one kind of value, and the larger ones are composed from them, with optional_of
 * supplying null where a setting is absent. Type configurations are written by mutual recursion,
 * since object properties and return types hold further configurations. The public function adds
 * the members one after another and checks their number before it prints. The key spellings and
 * the order of the put calls make up the output format, so changing either changes the log.
 */
#include "zoruz_compiler/entrypoint/config_json.h"

#include "support/json.h"

namespace zoruz_compiler {

namespace {

namespace hir = zoruz_compiler_hir;
namespace env = zoruz_compiler_hir::environment;
namespace shape = zoruz_compiler_hir::object_shape;
using support::json::Array;
using support::json::Object;
using support::json::Value;

// Builds the view from pointer and length, so the text needs no terminating zero. The JSON value
// makes its own copy of the characters, and the source may go away afterwards.
Value text(std::string_view s) { return Value(boost::json::string_view(s.data(), s.size())); }

// emplace leaves an existing member alone: a second put under the same key is dropped and the
// object does not grow. In the top-level object such a repeat shows up in the final member count.
void put(Object& object, std::string_view key, Value value) {
  object.emplace(boost::json::string_view(key.data(), key.size()), std::move(value));
}

// The writer runs only when a value is present, so it may take a plain reference to it. A present
// but empty list therefore comes out as [] and an absent one as null, which keeps the two apart in
// the log.
template <class T, class F>
Value optional_of(const std::optional<T>& value, F&& write) {
  return value ? write(*value) : Value(nullptr);
}

// Keeps the order and any repeats of the input; an empty vector gives [].
Value strings(const std::vector<std::string>& items) {
  Array array;
  for (const auto& item : items) array.push_back(text(item));
  return array;
}

// Positional: the entry at index 0 describes the first parameter, so the order must be kept.
Value effects(const std::vector<hir::Effect>& items) {
  Array array;
  for (auto effect : items) array.push_back(text(hir::display(effect)));
  return array;
}

// This and the next two one-line writers give optional_of a plain function to call for a single
// value.
Value effect_text(hir::Effect effect) { return text(hir::display(effect)); }
Value value_kind_text(hir::ValueKind kind) { return text(hir::serialized_text(kind)); }
Value boolean(bool value) { return Value(value); }

// The switch has no default, which lets a compiler warn when an enumerator is added without a name
// here. The return after it covers a value outside the enumerators.
std::string_view type_name(hir::BuiltInTypeConfig name) {
  switch (name) {
    case hir::BuiltInTypeConfig::Any:
      return "Any";
    case hir::BuiltInTypeConfig::Ref:
      return "Ref";
    case hir::BuiltInTypeConfig::Array:
      return "Array";
    case hir::BuiltInTypeConfig::Primitive:
      return "Primitive";
    case hir::BuiltInTypeConfig::MixedReadonly:
      return "MixedReadonly";
  }
  return "Any";
}

Value imported_function(const env::ExternalFunction& fn) {
  Object object;
  put(object, "source", text(fn.source));
  put(object, "importSpecifierName", text(fn.import_specifier_name));
  return object;
}

// Three shapes share one list. A plain place is written as a bare string such as "x", a spread as
// {"kind": "Spread", "place": "x"}, and whatever remains as {"kind": "Hole"}. A reader tells a
// place from the others by its being a string.
Value apply_arg(const shape::ApplyArgConfig& arg) {
  if (const auto* place = std::get_if<std::string>(&arg)) return text(*place);
  Object object;
  if (const auto* spread = std::get_if<shape::config::ApplyArgSpread>(&arg)) {
    put(object, "kind", text("Spread"));
    put(object, "place", text(spread->place));
  } else {
    put(object, "kind", text("Hole"));
  }
  return object;
}

// One object per effect, with "kind" put first as the tag that tells a reader which other members
// to expect. The alternative is chosen at compile time by type, so each branch may name only the
// fields its own effect has.
Value aliasing_effect(const shape::AliasingEffectConfig& effect) {
  namespace c = shape::config;
  Object object;
  // Generic over the effect type: the five kinds that only link two places share this body and
  // differ just in the kind text.
  auto from_into = [&](std::string_view kind, const auto& value) {
    put(object, "kind", text(kind));
    put(object, "from", text(value.from));
    put(object, "into", text(value.into));
  };
  std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, c::Freeze>) {
          // "value" names a place here, whereas in the Create branch below it is the kind of value
          // created and the place goes under "into".
          put(object, "kind", text("Freeze"));
          put(object, "value", text(value.value));
          put(object, "reason", text(hir::display(value.reason)));
        } else if constexpr (std::is_same_v<T, c::Create>) {
          put(object, "kind", text("Create"));
          put(object, "into", text(value.into));
          put(object, "value", value_kind_text(value.value));
          put(object, "reason", text(hir::display(value.reason)));
        } else if constexpr (std::is_same_v<T, c::CreateFrom>) {
          from_into("CreateFrom", value);
        } else if constexpr (std::is_same_v<T, c::Assign>) {
          from_into("Assign", value);
        } else if constexpr (std::is_same_v<T, c::Alias>) {
          from_into("Alias", value);
        } else if constexpr (std::is_same_v<T, c::Capture>) {
          from_into("Capture", value);
        } else if constexpr (std::is_same_v<T, c::ImmutableCapture>) {
          from_into("ImmutableCapture", value);
        } else if constexpr (std::is_same_v<T, c::Impure>) {
          put(object, "kind", text("Impure"));
          put(object, "place", text(value.place));
        } else if constexpr (std::is_same_v<T, c::Mutate>) {
          put(object, "kind", text("Mutate"));
          put(object, "value", text(value.value));
        } else if constexpr (std::is_same_v<T, c::MutateTransitiveConditionally>) {
          put(object, "kind", text("MutateTransitiveConditionally"));
          put(object, "value", text(value.value));
        } else {
          // Apply is the fallback branch. A new alternative added to the variant lands here too,
          // and fails to compile unless it has the same fields, so it needs a branch of its own
          // above.
          put(object, "kind", text("Apply"));
          put(object, "receiver", text(value.receiver));
          put(object, "function", text(value.function));
          put(object, "mutatesFunction", boolean(value.mutates_function));
          // The arguments stay in call order, holes included, so that the later ones keep their
          // positions.
          Array args;
          for (const auto& arg : value.args) args.push_back(apply_arg(arg));
          put(object, "args", std::move(args));
          put(object, "into", text(value.into));
        }
      },
      effect);
  return object;
}

// The receiver, parameters, rest, returns and temporaries are written as names, and the effects
// refer to places by name as well. The names are copied as given; nothing here checks that an
// effect uses a declared one.
Value aliasing(const shape::AliasingSignatureConfig& signature) {
  Object object;
  put(object, "receiver", text(signature.receiver));
  put(object, "params", strings(signature.params));
  put(object, "rest", optional_of(signature.rest, text));
  put(object, "returns", text(signature.returns));
  put(object, "temporaries", strings(signature.temporaries));
  Array list;
  // Order is preserved, so the log lists the effects as the signature does.
  for (const auto& effect : signature.effects) list.push_back(aliasing_effect(effect));
  put(object, "effects", std::move(list));
  return object;
}

// Type configurations nest through return types and properties; the depth stays that of the
// configuration, which the caller built.
Value type_config(const hir::TypeConfig& config);

// The keys come from the configuration, not from a fixed set, and appear in the order the
// container yields them. The same function serves object properties and the module type provider.
Value named_types(const hir::TypeConfigProperties& types) {
  Object object;
  for (const auto& [name, type] : types) put(object, name, type_config(type));
  return object;
}

// Recursion ends at forms without nested types, such as a named built-in type or an object without
// properties. A function returning an array type, for example, gives a "function" object whose
// "returnType" is {"kind": "type", "name": "Array"}.
Value type_config(const hir::TypeConfig& config) {
  Object object;
  std::visit(
      [&](const auto& form) {
        using T = std::decay_t<decltype(form)>;
        if constexpr (std::is_same_v<T, hir::ObjectTypeConfig>) {
          put(object, "kind", text("object"));
          // Two dereferences: the first opens the optional, the second the holder inside it.
          // Absent properties give null, while a present but empty set gives {}.
          put(object, "properties", form.properties ? named_types(**form.properties) : Value(nullptr));
        } else if constexpr (std::is_same_v<T, hir::FunctionTypeConfig>) {
          put(object, "kind", text("function"));
          put(object, "positionalParams", effects(form.positional_params));
          put(object, "restParam", optional_of(form.rest_param, effect_text));
          put(object, "calleeEffect", effect_text(form.callee_effect));
          // Dereferenced without a test, so a function or hook configuration must have its return
          // type set before it gets here.
          put(object, "returnType", type_config(*form.return_type));
          put(object, "returnValueKind", value_kind_text(form.return_value_kind));
          put(object, "noAlias", optional_of(form.no_alias, boolean));
          put(object, "mutableOnlyIfOperandsAreMutable",
              optional_of(form.mutable_only_if_operands_are_mutable, boolean));
          put(object, "impure", optional_of(form.impure, boolean));
          put(object, "canonicalName", optional_of(form.canonical_name, text));
          put(object, "aliasing", optional_of(form.aliasing, aliasing));
          put(object, "knownIncompatible", optional_of(form.known_incompatible, text));
        } else if constexpr (std::is_same_v<T, hir::HookTypeConfig>) {
          put(object, "kind", text("hook"));
          // A hook may leave its parameter effects and return value kind unset, where a function
          // form has them at all times. That is why these go through optional_of here and are
          // written directly above.
          put(object, "positionalParams", optional_of(form.positional_params, effects));
          put(object, "restParam", optional_of(form.rest_param, effect_text));
          put(object, "returnType", type_config(*form.return_type));
          put(object, "returnValueKind", optional_of(form.return_value_kind, value_kind_text));
          put(object, "noAlias", optional_of(form.no_alias, boolean));
          put(object, "aliasing", optional_of(form.aliasing, aliasing));
          put(object, "knownIncompatible", optional_of(form.known_incompatible, text));
        } else {
          // The remaining form is a built-in type known just by its name; a new alternative would
          // reach this branch as well.
          put(object, "kind", text("type"));
          put(object, "name", text(type_name(form.name)));
        }
      },
      config.form);
  return object;
}

// The function to call is required. The two gates are independent, one an import and the other a
// plain name, and either may be null.
Value instrumentation(const env::InstrumentationConfig& config) {
  Object object;
  put(object, "fn", imported_function(config.fn));
  put(object, "gating", optional_of(config.gating, imported_function));
  put(object, "globalGating", optional_of(config.global_gating, text));
  return object;
}

// These four fields are plain values, not optionals, so no null can appear among them.
Value hook_config(const env::HookConfig& hook) {
  Object object;
  put(object, "effectKind", effect_text(hook.effect_kind));
  put(object, "valueKind", value_kind_text(hook.value_kind));
  put(object, "noAlias", boolean(hook.no_alias));
  put(object, "transitiveMixedData", boolean(hook.transitive_mixed_data));
  return object;
}

}  // namespace

std::expected<std::string, std::string> write_environment_config_json(const env::EnvironmentConfig& c) {
  Object o;
  Object hooks;
  // The hooks are gathered in an object of their own first, which makes an empty table come out as
  // {} and not as null.
  for (const auto& [name, hook] : c.custom_hooks) put(hooks, name, hook_config(hook));
  put(o, "customHooks", std::move(hooks));
  // One optional map written by the same recursive writer as nested properties, so a provider
  // entry looks just like a property type.
  put(o, "moduleTypeProvider", optional_of(c.module_type_provider, named_types));
  put(o, "customMacros", optional_of(c.custom_macros, strings));
  // An optional flag has three outcomes in the log: true, false or null for unset. The plain flags
  // that follow convert directly to a JSON boolean.
  put(o, "enableResetCacheOnSourceFileChanges", optional_of(c.enable_reset_cache_on_source_file_changes, boolean));
  put(o, "enablePreserveExistingMemoizationGuarantees", c.enable_preserve_existing_memoization_guarantees);
  put(o, "validatePreserveExistingMemoizationGuarantees", c.validate_preserve_existing_memoization_guarantees);
  put(o, "validateExhaustiveMemoizationDependencies", c.validate_exhaustive_memoization_dependencies);
  // This setting is an enumeration, not a flag, hence its display text among the booleans.
  put(o, "validateExhaustiveEffectDependencies", text(env::display(c.validate_exhaustive_effect_dependencies)));
  put(o, "enableOptionalDependencies", c.enable_optional_dependencies);
  put(o, "enableNameAnonymousFunctions", c.enable_name_anonymous_functions);
  put(o, "validateHooksUsage", c.validate_hooks_usage);
  put(o, "validateRefAccessDuringRender", c.validate_ref_access_during_render);
  put(o, "validateNoSetStateInRender", c.validate_no_set_state_in_render);
  put(o, "enableUseKeyedState", c.enable_use_keyed_state);
  put(o, "validateNoSetStateInEffects", c.validate_no_set_state_in_effects);
  put(o, "validateNoDerivedComputationsInEffects", c.validate_no_derived_computations_in_effects);
  put(o, "validateNoDerivedComputationsInEffectsExp", c.validate_no_derived_computations_in_effects_exp);
  put(o, "validateNoJsxInTryStatements", c.validate_no_jsx_in_try_statements);
  put(o, "validateStaticComponents", c.validate_static_components);
  put(o, "validateNoCapitalizedCalls", optional_of(c.validate_no_capitalized_calls, strings));
  put(o, "validateBlocklistedImports", optional_of(c.validate_blocklisted_imports, strings));
  put(o, "validateSourceLocations", c.validate_source_locations);
  put(o, "validateNoImpureFunctionsInRender", c.validate_no_impure_functions_in_render);
  put(o, "validateNoFreezingKnownMutableFunctions", c.validate_no_freezing_known_mutable_functions);
  put(o, "enableAssumeHooksFollowRulesOfZoruz", c.enable_assume_hooks_follow_rules_of_zoruz);
  put(o, "enableTransitivelyFreezeFunctionExpressions", c.enable_transitively_freeze_function_expressions);
  put(o, "enableEmitHookGuards", optional_of(c.enable_emit_hook_guards, imported_function));
  // Up to two levels of null: the whole setting may be absent, and when it is present its gates
  // may still be.
  put(o, "enableEmitInstrumentRizize", optional_of(c.enable_emit_instrument_rizize, instrumentation));
  put(o, "enableFunctionOutlining", c.enable_function_outlining);
  put(o, "enableJsxOutlining", c.enable_jsx_outlining);
  put(o, "assertValidMutableRanges", c.assert_valid_mutable_ranges);
  put(o, "throwUnknownExceptionTestonly", c.throw_unknown_exception_testonly);
  put(o, "enableCustomTypeDefinitionForReanimated", c.enable_custom_type_definition_for_reanimated);
  put(o, "enableTreatRefLikeIdentifiersAsRefs", c.enable_treat_ref_like_identifiers_as_refs);
  put(o, "enableTreatSetIdentifiersAsStateSetters", c.enable_treat_set_identifiers_as_state_setters);
  put(o, "validateNoVoidUseMemo", c.validate_no_void_use_memo);
  put(o, "enableAllowSetStateFromRefsInEffects", c.enable_allow_set_state_from_refs_in_effects);
  put(o, "enableVerboseNoSetStateInEffect", c.enable_verbose_no_set_state_in_effect);
  put(o, "enableForest", c.enable_forest);
  // Guards the list above against slips: a forgotten put or a repeated key gives 38 and an extra
  // one gives 40, and either returns an error instead of text. Whoever adds or removes a member
  // must change this number as well. It counts top-level members only, so the number of custom
  // hooks has no effect on it.
  if (o.size() != 39) return std::unexpected("environment configuration has " + std::to_string(o.size()) + " members");
  return support::json::to_pretty(o);
}

}  // namespace zoruz_compiler
