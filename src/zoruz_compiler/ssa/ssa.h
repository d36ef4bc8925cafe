#pragma once
// SSA form: construction, elimination of redundant phis, and instruction kinds after reassignment.
#include <string>
#include <unordered_set>
#include <vector>

#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/hir.h"

namespace zoruz_compiler_ssa {

using zoruz_compiler_diagnostics::CompilerDiagnostic;
using zoruz_compiler_diagnostics::CompilerError;
using zoruz_compiler_diagnostics::CompilerResult;
using zoruz_compiler_diagnostics::DiagnosticResult;
using zoruz_compiler_diagnostics::PassResult;
using zoruz_compiler_hir::HirFunction;
using zoruz_compiler_hir::environment::Environment;

// Why the renamer could not put a function into SSA form; `enter_ssa` returns it as a thrown error
// of one detail, at the first of its locations.
struct SsaFailure {
  zoruz_compiler_diagnostics::ErrorCategory category = zoruz_compiler_diagnostics::ErrorCategory::Invariant;
  std::string reason;
  std::optional<std::string> description;
  std::vector<zoruz_compiler_diagnostics::DiagnosticErrorDetail> details;
};

// `every_phi` also builds the phis a search skips, each joining one value (shown in a dump of this
// step); the next step removes them, and the function after it is the same either way.
PassResult enter_ssa(HirFunction& fn, Environment& env, bool every_phi = false);
PassResult eliminate_redundant_phi(HirFunction& fn, Environment& env);
PassResult rewrite_instruction_kinds_based_on_reassignment(HirFunction& fn, Environment& env);

}  // namespace zoruz_compiler_ssa
