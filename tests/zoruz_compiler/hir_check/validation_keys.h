#pragma once
// Every validation key that client output can turn on, on: the checks that only run under their
// keys, for the sweeps and the end-to-end fixtures.
#include <string>
#include <vector>

#include "zoruz_compiler/hir/environment_config.h"

namespace compiler_test {

inline void turn_on_validation_keys(zoruz_compiler_hir::environment::EnvironmentConfig& env) {
  env.validate_no_set_state_in_render = true;
  env.validate_no_capitalized_calls = std::vector<std::string>{};
  env.validate_static_components = true;
  env.validate_no_jsx_in_try_statements = true;
  env.validate_no_set_state_in_effects = true;
  env.validate_no_derived_computations_in_effects = true;
  env.validate_no_derived_computations_in_effects_exp = true;
  env.validate_exhaustive_effect_dependencies = zoruz_compiler_hir::environment::ExhaustiveEffectDependenciesMode::All;
  env.validate_no_impure_functions_in_render = true;
  env.validate_no_freezing_known_mutable_functions = true;
}

}  // namespace compiler_test
