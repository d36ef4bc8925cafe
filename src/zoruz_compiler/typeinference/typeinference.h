#pragma once
// Type inference: `infer_types` types every identifier of a function in SSA form, and of its
// nested functions, by unification over the shapes of the shape registry.
#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/hir.h"

namespace zoruz_compiler_typeinference {

using zoruz_compiler_diagnostics::CompilerDiagnostic;
using zoruz_compiler_diagnostics::CompilerError;
using zoruz_compiler_diagnostics::CompilerResult;
using zoruz_compiler_diagnostics::DiagnosticResult;
using zoruz_compiler_diagnostics::PassResult;
using zoruz_compiler_hir::HirFunction;
using zoruz_compiler_hir::environment::Environment;

// Nothing on success. A failure of the solver is returned as the error it makes, and no type is
// written back.
PassResult infer_types(HirFunction& fn, Environment& env);

}  // namespace zoruz_compiler_typeinference
