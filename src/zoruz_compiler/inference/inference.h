#pragma once
// Mutation, aliasing and reactive-scope inference: the passes of its three libraries (aliasing/,
// scope_formation/, scope_dependencies/).
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/hir.h"
#include "zoruz_compiler/inference/scope_formation/disjoint_set.h"

namespace zoruz_compiler_inference {

using zoruz_compiler_diagnostics::CompilerDiagnostic;
using zoruz_compiler_diagnostics::CompilerError;
using zoruz_compiler_diagnostics::CompilerResult;
using zoruz_compiler_diagnostics::DiagnosticResult;
using zoruz_compiler_diagnostics::PassResult;
using zoruz_compiler_hir::HirFunction;
using zoruz_compiler_hir::environment::Environment;

// The debug texts of analysed inner functions, collected when `enabled` is set; `format` makes
// a function's text (the driver's debug dump, which lives above this component).
struct AnalyseDebugSink {
  bool enabled = false;
  std::vector<std::string> texts;
  std::function<std::string(const HirFunction&, const Environment&)> format{};
};

// Aliasing. `sink` is null for outlined functions, which collect no texts.
PassResult analyse_functions(HirFunction& fn, Environment& env, AnalyseDebugSink* sink);
PassResult infer_mutation_aliasing_effects(HirFunction& fn, Environment& env, bool is_function_expression);
// The ranges of a function's identifiers, and the effects a nested function has on its context
// (analyse_functions keeps them on the function).
std::expected<zoruz_compiler_hir::FunctionEffects, CompilerDiagnostic> infer_mutation_aliasing_ranges(
    HirFunction& fn, Environment& env, bool is_function_expression);
// The same on the function being compiled, whose effects no step reads.
PassResult infer_mutation_aliasing_ranges(HirFunction& fn, Environment& env);
// Scope formation. memoize_fbt_and_macro_operands_in_same_scope gives the identifiers taking
// part in fbt and macro invocations.
CompilerResult<std::unordered_set<zoruz_compiler_hir::IdentifierId>> memoize_fbt_and_macro_operands_in_same_scope(
    HirFunction& fn, Environment& env);
PassResult flatten_reactive_loops_hir(HirFunction& fn);
// The sets of identifiers mutated together. InferReactivePlaces and InferReactiveScopeVariables
// both form them; the first can hand its sets to the second through `groups` when no step between
// the two changes a block, an instruction, an identifier or a range (the second takes them and
// leaves `groups` empty; with `groups` empty or null it forms them itself).
using MutableGroups = DisjointSet<zoruz_compiler_hir::IdentifierId>;
PassResult infer_reactive_places(HirFunction& fn, Environment& env, std::optional<MutableGroups>* groups = nullptr);
PassResult infer_reactive_scope_variables(HirFunction& fn, Environment& env,
                                          std::optional<MutableGroups>* groups = nullptr);
// The same with its failure as the diagnostic itself: for analyse_functions, whose steps on a
// nested function fail with diagnostics.
DiagnosticResult infer_reactive_scope_variables_diagnostic(HirFunction& fn, Environment& env);
PassResult flatten_scopes_with_hooks_or_use_hir(HirFunction& fn, Environment& env);
PassResult align_method_call_scopes(HirFunction& fn, Environment& env);
PassResult align_object_method_scopes(HirFunction& fn, Environment& env);
PassResult align_reactive_scopes_to_block_scopes_hir(HirFunction& fn, Environment& env);
PassResult merge_overlapping_reactive_scopes_hir(HirFunction& fn, Environment& env);
PassResult build_reactive_scope_terminals_hir(HirFunction& fn, Environment& env);
// Scope dependencies.
PassResult propagate_scope_dependencies_hir(HirFunction& fn, Environment& env);

}  // namespace zoruz_compiler_inference
