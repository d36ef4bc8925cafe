#pragma once
// The partition of a function's mutable identifiers into the sets that become reactive scopes;
// reactive places builds the same partition to spread reactivity among aliased values.
#include "zoruz_compiler/inference/inference.h"
#include "zoruz_compiler/inference/scope_formation/disjoint_set.h"

namespace zoruz_compiler_inference {

std::expected<DisjointSet<zoruz_compiler_hir::IdentifierId>, CompilerDiagnostic> group_mutable_identifiers(
    const HirFunction& fn, const Environment& env);
// InferReactiveScopeVariables on the groups `handed` holds (taken, leaving it empty), or on groups
// formed here when it is null or empty.
DiagnosticResult infer_reactive_scope_variables_diagnostic(HirFunction& fn, Environment& env,
                                                            std::optional<MutableGroups>* handed);

}  // namespace zoruz_compiler_inference
