#pragma once
// Validation passes, one source file each.
#include <string>
#include <unordered_set>
#include <vector>

#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/arena.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/hir.h"
#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"

namespace zoruz_compiler_validation {

using zoruz_compiler_diagnostics::CompilerDiagnostic;
using zoruz_compiler_diagnostics::CompilerError;
using zoruz_compiler_diagnostics::CompilerResult;
using zoruz_compiler_diagnostics::DiagnosticResult;
using zoruz_compiler_diagnostics::PassResult;
using zoruz_compiler_hir::HirFunction;
using zoruz_compiler_hir::environment::Environment;

using zoruz_compiler_reactive_scopes::ReactiveFunction;

// Every pass returns nothing, or the error that ends the compilation. A pass whose violations are
// reported as events (not errors of the compilation) appends them to the environment's
// `reported_violations`, which the pipeline logs.

// Every reference to one identifier, nested functions included, is local or context alike. Todo
// findings are appended to `recorded`; a mixed reference is returned and ends the compilation.
PassResult validate_context_variable_lvalues_with_errors(
    const HirFunction& fn, const zoruz_compiler_hir::Arena<HirFunction, zoruz_compiler_hir::FunctionId>& functions,
    const zoruz_compiler_hir::Arena<zoruz_compiler_hir::Identifier, zoruz_compiler_hir::IdentifierId>& identifiers,
    CompilerError& recorded);
// The violations found, possibly none, reported; nothing is recorded.
PassResult validate_use_memo(HirFunction& fn, Environment& env);
// JSX built in the protected part of a try statement, reported (lint).
PassResult validate_no_jsx_in_try_statement(const HirFunction& fn, Environment& env);
// JSX whose tag is a component created during render, reported (lint).
PassResult validate_static_components(const HirFunction& fn, Environment& env);
PassResult validate_hooks_usage(HirFunction& fn, Environment& env);
// Setters called on every render or inside manual memoisation, recorded; the error is internal.
PassResult validate_no_set_state_in_render(const HirFunction& fn, Environment& env);
// Whether the function or one nested in it holds a manual memo block's markers. No pass after
// DropManualMemoization makes them, so without them there is no memo block to check later.
bool has_memo_markers(const HirFunction& fn, const Environment& env);
// Written dependency lists of memo blocks and effects against what they read, recorded; the error is internal.
PassResult validate_exhaustive_dependencies(HirFunction& fn, Environment& env);
// Calls of capitalised globals and methods, recorded.
PassResult validate_no_capitalized_calls(const HirFunction& fn, Environment& env);
// Effects that only set state from values computed from their dependencies, recorded; the error
// is the one recording returned.
PassResult validate_no_derived_computations_in_effects(HirFunction& fn, Environment& env);
// Setters an effect calls with values derived from props or state, with their data-flow trees,
// reported (lint); the error is internal.
PassResult validate_no_derived_computations_in_effects_exp(HirFunction& fn, Environment& env);
// Effects that call a state setter synchronously, reported (lint); the error is a failed
// post-dominator computation.
PassResult validate_no_set_state_in_effects(HirFunction& fn, Environment& env);
// Violations are recorded in the environment; the error is an internal failure.
PassResult validate_locals_not_reassigned_after_render(HirFunction& fn, Environment& env);
PassResult validate_no_freezing_known_mutable_functions(HirFunction& fn, Environment& env);
// Violations are recorded in the environment.
PassResult validate_no_ref_access_in_render(HirFunction& fn, Environment& env);
// Manual memoisation the compiled output would lose, recorded.
PassResult validate_preserved_manual_memoization(ReactiveFunction& fn, Environment& env);

}  // namespace zoruz_compiler_validation
