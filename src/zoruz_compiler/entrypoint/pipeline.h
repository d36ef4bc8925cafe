#pragma once
// The per-function pipeline: a fresh environment, lowering, then the analysis, validation and
// optimisation passes, the reactive function's passes and code generation, in the order of one
// table of steps, each step timed and, with debug logging on, dumped into the ordered log.
// Functions that outlining moved out are compiled after their parent by the same table, less the
// steps only the program's own functions run.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zoruz_compiler/ast/scope.h"
#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/entrypoint/imports.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/hir.h"
#include "zoruz_compiler/lowering/build_hir.h"
#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"

namespace zoruz_compiler::entrypoint::pipeline {

using zoruz_compiler_diagnostics::CompilerError;
using zoruz_compiler_diagnostics::CompilerResult;
using zoruz_compiler_hir::ZoruzFunctionType;
using zoruz_compiler_hir::environment::CompilerOutputMode;
using zoruz_compiler_hir::environment::EnvironmentConfig;
using zoruz_compiler_lowering::build_hir::FunctionNode;
using zoruz_compiler_reactive_scopes::CodegenFunction;

// What a step left behind: the lowered function up to "PropagateScopeDependenciesHIR", the
// reactive function after it (empty after "codegen", which takes it apart).
struct StepView {
  std::string_view step;
  const zoruz_compiler_hir::HirFunction* hir = nullptr;
  const zoruz_compiler_reactive_scopes::ReactiveFunction* reactive = nullptr;
  const zoruz_compiler_hir::environment::Environment& env;
};
using StepObserver = std::function<void(const StepView&)>;

// Tests only: called after every step that succeeded, on the calling thread. The product
// installs none. Returns the observer it replaces.
StepObserver set_step_observer(StepObserver observer);

CompilerResult<CodegenFunction> compile_fn(FunctionNode function, std::optional<std::string> name,
                                           const zoruz_compiler_ast::scope::ScopeInfo& scope_info,
                                           ZoruzFunctionType fn_type, CompilerOutputMode output_mode,
                                           const EnvironmentConfig& config, imports::ProgramContext& context);

// Compiles a function that outlining produced: it is given a scope table of its own, and only
// the context's known names change.
CompilerResult<CodegenFunction> compile_outlined_fn(CodegenFunction outlined, std::optional<std::string> name,
                                                    ZoruzFunctionType fn_type, CompilerOutputMode output_mode,
                                                    const EnvironmentConfig& config, imports::ProgramContext& context);

// Compiles each outlined function of `generated` that has a function type, and keeps one without
// a type as it is. The first that fails to compile gives its error: `generated` calls it, so the
// parent's compilation fails with it.
CompilerResult<void> compile_outlined_functions(CodegenFunction& generated, CompilerOutputMode output_mode,
                                                const EnvironmentConfig& config, imports::ProgramContext& context);

// One CompileError event, without a function location, per item.
void log_validation_errors(const CompilerError& errors, imports::ProgramContext& context);

}  // namespace zoruz_compiler::entrypoint::pipeline
