#include "zoruz_compiler/validation/validation.h"

// Stand-ins: each leaves the function as it is; the file that builds a pass takes its body from here.

namespace zoruz_compiler_validation {

CompilerResult<void> validate_no_derived_computations_in_effects(HirFunction&, Environment&) { return {}; }
ViolationsResult validate_no_derived_computations_in_effects_exp(HirFunction&, Environment&) { return CompilerError{}; }
ViolationsResult validate_no_set_state_in_effects(HirFunction&, Environment&) { return CompilerError{}; }

}  // namespace zoruz_compiler_validation
