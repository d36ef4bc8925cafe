#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"

// Stand-ins: each leaves the function as it is; the file that builds a pass takes its body from here.

namespace zoruz_compiler_reactive_scopes {

namespace diag = zoruz_compiler_diagnostics;



// Nothing is generated yet: the Todo fails the function after every other step has run.
CompilerResult<CodegenFunction> codegen_function(ReactiveFunction& fn, Environment& env,
                                                 const std::unordered_set<std::string>&,
                                                 const std::unordered_set<zoruz_compiler_hir::IdentifierId>&) {
  diag::CompilerErrorDetail detail;
  detail.category = diag::ErrorCategory::Todo;
  detail.reason = "Code generation is not available yet";
  detail.loc = fn.loc;
  (void)env.record_error(std::move(detail));
  return CodegenFunction{};
}

}  // namespace zoruz_compiler_reactive_scopes
