/*
 * Gathers the compiler's settings into plain value types that carry no logic beyond defaulted
 * equality and a text form for one enum. A default-constructed EnvironmentConfig is already
 * usable: its flags and mode have initializers, and its optionals start empty. The smaller structs
 * are held inside it, either as map values or behind an optional, where an empty optional records
 * that nothing was configured.
 */
#pragma once
// The compiler options that every per-function environment and pass reads. Field order is the
// declaration order that the configuration's JSON form follows.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/ordered_map.h"
#include "zoruz_compiler/hir/type_config.h"
#include "zoruz_compiler/hir/types.h"

namespace zoruz_compiler_hir::environment {

// A function the compiled output imports: `import { import_specifier_name } from source`.
struct ExternalFunction {
  std::string source;
  std::string import_specifier_name;
  friend bool operator==(const ExternalFunction&, const ExternalFunction&) = default;
};

struct InstrumentationConfig {
  ExternalFunction fn;
  // Independent of global_gating: both, one or neither may be set, and the type itself enforces no
  // combination.
  std::optional<ExternalFunction> gating;
  std::optional<std::string> global_gating;
  friend bool operator==(const InstrumentationConfig&, const InstrumentationConfig&) = default;
};

// The type of one configured custom hook.
struct HookConfig {
  // These initializers describe a hook about which nothing was stated: unknown effect, mutable
  // result, possible aliasing. An entry that sets one field keeps the cautious values of the
  // others.
  Effect effect_kind = Effect::Unknown;
  ValueKind value_kind = ValueKind::Mutable;
  bool no_alias = false;
  bool transitive_mixed_data = false;
  friend bool operator==(const HookConfig&, const HookConfig&) = default;
};

// "off", "all", "missing-only", "extra-only".
enum class ExhaustiveEffectDependenciesMode : std::uint8_t { Off, All, MissingOnly, ExtraOnly };

std::string_view display(ExhaustiveEffectDependenciesMode mode);

struct EnvironmentConfig {
  support::OrderedMap<std::string, HookConfig> custom_hooks;
  // Environment::resolve_module_type looks here first, so an entry replaces the built-in
  // description of the same module. With no map, or no entry for the name, the default provider is
  // asked instead.
  std::optional<support::OrderedMap<std::string, TypeConfig>> module_type_provider;
  std::optional<std::vector<std::string>> custom_macros;
  // Three states: unset, explicitly false and explicitly true. Testing the optional itself tells
  // only whether a value was given, not which one.
  std::optional<bool> enable_reset_cache_on_source_file_changes;
  bool enable_preserve_existing_memoization_guarantees = true;
  bool validate_preserve_existing_memoization_guarantees = true;
  bool validate_exhaustive_memoization_dependencies = true;
  // A mode rather than a flag like its neighbours, so compare it with an enumerator; a scoped enum
  // does not convert to bool.
  ExhaustiveEffectDependenciesMode validate_exhaustive_effect_dependencies = ExhaustiveEffectDependenciesMode::Off;
  bool enable_optional_dependencies = true;
  bool enable_name_anonymous_functions = false;
  bool validate_hooks_usage = true;
  bool validate_ref_access_during_render = true;
  bool validate_no_set_state_in_render = true;
  bool enable_use_keyed_state = false;
  bool validate_no_set_state_in_effects = false;
  bool validate_no_derived_computations_in_effects = false;
  bool validate_no_derived_computations_in_effects_exp = false;
  bool validate_no_jsx_in_try_statements = false;
  bool validate_static_components = false;
  // No value and an empty list are different states here, as they are for
  // validate_blocklisted_imports, so a reader must test the optional before looking at the
  // elements.
  std::optional<std::vector<std::string>> validate_no_capitalized_calls;
  std::optional<std::vector<std::string>> validate_blocklisted_imports;
  bool validate_source_locations = false;
  bool validate_no_impure_functions_in_render = false;
  bool validate_no_freezing_known_mutable_functions = false;
  bool enable_assume_hooks_follow_rules_of_zoruz = true;
  bool enable_transitively_freeze_function_expressions = true;
  std::optional<ExternalFunction> enable_emit_hook_guards;
  std::optional<InstrumentationConfig> enable_emit_instrument_rizize;
  bool enable_function_outlining = true;
  bool enable_jsx_outlining = false;
  bool assert_valid_mutable_ranges = false;
  bool throw_unknown_exception_testonly = false;
  bool enable_custom_type_definition_for_reanimated = false;
  bool enable_treat_ref_like_identifiers_as_refs = true;
  bool enable_treat_set_identifiers_as_state_setters = false;
  bool validate_no_void_use_memo = true;
  bool enable_allow_set_state_from_refs_in_effects = true;
  bool enable_verbose_no_set_state_in_effect = false;
  bool enable_forest = false;
};

}  // namespace zoruz_compiler_hir::environment
