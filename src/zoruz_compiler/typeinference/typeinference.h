#pragma once
// Type inference: a stand-in until its own file replaces it; it changes nothing and reports nothing.
#include <string>
#include <unordered_set>
#include <vector>

#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/hir.h"

namespace zoruz_compiler_typeinference {

using zoruz_compiler_diagnostics::CompilerDiagnostic;
using zoruz_compiler_diagnostics::CompilerError;
using zoruz_compiler_diagnostics::CompilerResult;
using zoruz_compiler_hir::HirFunction;
using zoruz_compiler_hir::environment::Environment;
// Nothing, or the diagnostic that ends the function's compilation.
using DiagnosticResult = std::expected<void, CompilerDiagnostic>;

DiagnosticResult infer_types(HirFunction& fn, Environment& env);

}  // namespace zoruz_compiler_typeinference
