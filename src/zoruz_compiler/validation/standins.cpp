#include "zoruz_compiler/validation/validation.h"

// Stand-ins: each leaves the function as it is; the file that builds a pass takes its body from here.

namespace zoruz_compiler_validation {

DiagnosticResult validate_context_variable_lvalues_with_errors(HirFunction&, zoruz_compiler_hir::Arena<HirFunction, zoruz_compiler_hir::FunctionId>&, zoruz_compiler_hir::Arena<zoruz_compiler_hir::Identifier, zoruz_compiler_hir::IdentifierId>&, CompilerError&) { return {}; }
CompilerError validate_no_jsx_in_try_statement(HirFunction&, Environment&) { return CompilerError{}; }
CompilerError validate_static_components(HirFunction&, Environment&) { return CompilerError{}; }
DiagnosticResult validate_no_set_state_in_render(HirFunction&, Environment&) { return {}; }
DiagnosticResult validate_exhaustive_dependencies(HirFunction&, Environment&) { return {}; }
CompilerResult<void> validate_no_capitalized_calls(HirFunction&, Environment&) { return {}; }
CompilerResult<void> validate_no_derived_computations_in_effects(HirFunction&, Environment&) { return {}; }
ViolationsResult validate_no_derived_computations_in_effects_exp(HirFunction&, Environment&) { return CompilerError{}; }
ViolationsResult validate_no_set_state_in_effects(HirFunction&, Environment&) { return CompilerError{}; }
void validate_preserved_manual_memoization(ReactiveFunction&, Environment&) {}

}  // namespace zoruz_compiler_validation
