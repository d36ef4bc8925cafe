#pragma once
// The partition of a function's mutable identifiers into the sets that become reactive scopes;
// reactive places builds the same partition to spread reactivity among aliased values.
#include "zoruz_compiler/inference/inference.h"
#include "zoruz_compiler/inference/scope_formation/disjoint_set.h"

namespace zoruz_compiler_inference {

std::expected<DisjointSet<zoruz_compiler_hir::IdentifierId>, CompilerDiagnostic> group_mutable_identifiers(
    const HirFunction& fn, const Environment& env);

}  // namespace zoruz_compiler_inference
