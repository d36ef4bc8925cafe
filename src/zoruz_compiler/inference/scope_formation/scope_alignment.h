#pragma once
// What the two scope-alignment passes share: the walk over a function and its nested functions,
// deepest first, and the widening of each merged set's root scope over its members' ranges.
#include <functional>

#include "zoruz_compiler/hir/ids.h"
#include "zoruz_compiler/inference/inference.h"
#include "zoruz_compiler/inference/scope_formation/disjoint_set.h"

namespace zoruz_compiler_inference::scope_alignment {

// Calls `align` on every function nested in `fn` (at any depth, each before the function that
// holds it, siblings in block and instruction order) and then on `fn`. The walk keeps its own
// stack, so nesting depth costs no native stack; the first error ends it.
CompilerResult<void> for_each_function_deepest_first(HirFunction& fn, Environment& env,
                                                     const std::function<CompilerResult<void>(HirFunction&)>& align);

// Gives every root of `set` that has other members the union of its own range and theirs (as the
// members' ranges were before), keeping the root's range identity, and writes the new bounds to
// every identifier sharing that identity. Roots without other members are not touched.
CompilerResult<void> merge_scope_ranges(DisjointSet<zoruz_compiler_hir::ScopeId>& set, Environment& env);

}  // namespace zoruz_compiler_inference::scope_alignment
