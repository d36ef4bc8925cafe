#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"

// Stand-ins: each leaves the function as it is; the file that builds a pass takes its body from here.

namespace zoruz_compiler_reactive_scopes {

namespace diag = zoruz_compiler_diagnostics;

void assert_well_formed_break_targets(ReactiveFunction&, Environment&) {}
DiagnosticResult assert_scope_instructions_within_scopes(ReactiveFunction&, Environment&) { return {}; }

CompilerResult<void> prune_unused_labels(ReactiveFunction&, Environment&) { return {}; }
CompilerResult<void> prune_non_escaping_scopes(ReactiveFunction&, Environment&) { return {}; }
CompilerResult<void> prune_unused_scopes(ReactiveFunction&, Environment&) { return {}; }
CompilerResult<void> merge_reactive_scopes_that_invalidate_together(ReactiveFunction&, Environment&) { return {}; }
CompilerResult<void> prune_always_invalidating_scopes(ReactiveFunction&, Environment&) { return {}; }
CompilerResult<void> extract_scope_declarations_from_destructuring(ReactiveFunction&, Environment&) { return {}; }
CompilerResult<void> prune_hoisted_contexts(ReactiveFunction&, Environment&) { return {}; }

void prune_non_reactive_dependencies(ReactiveFunction&, Environment&) {}
void propagate_early_returns(ReactiveFunction&, Environment&) {}
void prune_unused_lvalues(ReactiveFunction&, Environment&) {}
void promote_used_temporaries(ReactiveFunction&, Environment&) {}
void stabilize_block_ids(ReactiveFunction&, Environment&) {}

std::unordered_set<std::string> rename_variables(ReactiveFunction&, Environment&) { return {}; }

}  // namespace zoruz_compiler_reactive_scopes
