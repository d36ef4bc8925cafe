#include "zoruz_compiler/inference/inference.h"

// Stand-ins: each leaves the function as it is; the file that builds a pass takes its body from here.

namespace zoruz_compiler_inference {

std::unordered_set<zoruz_compiler_hir::IdentifierId> memoize_fbt_and_macro_operands_in_same_scope(HirFunction&, Environment&) { return {}; }
void flatten_reactive_loops_hir(HirFunction&) {}
DiagnosticResult flatten_scopes_with_hooks_or_use_hir(HirFunction&, Environment&) { return {}; }
void align_method_call_scopes(HirFunction&, Environment&) {}
void align_object_method_scopes(HirFunction&, Environment&) {}
void align_reactive_scopes_to_block_scopes_hir(HirFunction&, Environment&) {}
void merge_overlapping_reactive_scopes_hir(HirFunction&, Environment&) {}
void build_reactive_scope_terminals_hir(HirFunction&, Environment&) {}
void propagate_scope_dependencies_hir(HirFunction&, Environment&) {}

}  // namespace zoruz_compiler_inference
