#pragma once
// Mutation, aliasing and reactive-scope inference: the passes of its three libraries (aliasing/,
// scope_formation/, scope_dependencies/).
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/hir.h"

namespace zoruz_compiler_inference {

using zoruz_compiler_diagnostics::CompilerDiagnostic;
using zoruz_compiler_diagnostics::CompilerError;
using zoruz_compiler_diagnostics::CompilerResult;
using zoruz_compiler_hir::HirFunction;
using zoruz_compiler_hir::environment::Environment;
// Nothing, or the diagnostic that ends the function's compilation.
using DiagnosticResult = std::expected<void, CompilerDiagnostic>;

// The debug texts of analysed inner functions, collected when `enabled` is set; `format` makes
// a function's text (the driver's debug dump, which lives above this component).
struct AnalyseDebugSink {
  bool enabled = false;
  std::vector<std::string> texts;
  std::function<std::string(const HirFunction&, const Environment&)> format{};
};

// Aliasing. `sink` is null for outlined functions, which collect no texts.
DiagnosticResult analyse_functions(HirFunction& fn, Environment& env, AnalyseDebugSink* sink);
DiagnosticResult infer_mutation_aliasing_effects(HirFunction& fn, Environment& env, bool is_function_expression);
std::expected<zoruz_compiler_hir::FunctionEffects, CompilerDiagnostic> infer_mutation_aliasing_ranges(
    HirFunction& fn, Environment& env, bool is_function_expression);
// Scope formation. memoize_fbt_and_macro_operands_in_same_scope gives the identifiers taking
// part in fbt and macro invocations.
CompilerResult<std::unordered_set<zoruz_compiler_hir::IdentifierId>> memoize_fbt_and_macro_operands_in_same_scope(
    HirFunction& fn, Environment& env);
CompilerResult<void> flatten_reactive_loops_hir(HirFunction& fn);
DiagnosticResult infer_reactive_places(HirFunction& fn, Environment& env);
DiagnosticResult infer_reactive_scope_variables(HirFunction& fn, Environment& env);
DiagnosticResult flatten_scopes_with_hooks_or_use_hir(HirFunction& fn, Environment& env);
CompilerResult<void> align_method_call_scopes(HirFunction& fn, Environment& env);
CompilerResult<void> align_object_method_scopes(HirFunction& fn, Environment& env);
CompilerResult<void> align_reactive_scopes_to_block_scopes_hir(HirFunction& fn, Environment& env);
CompilerResult<void> merge_overlapping_reactive_scopes_hir(HirFunction& fn, Environment& env);
CompilerResult<void> build_reactive_scope_terminals_hir(HirFunction& fn, Environment& env);
// Scope dependencies.
CompilerResult<void> propagate_scope_dependencies_hir(HirFunction& fn, Environment& env);

}  // namespace zoruz_compiler_inference
