#pragma once
// The block rebuild of MergeReactiveScopesThatInvalidateTogether, on its own so that its fault can
// be shown on a block the scan would never produce. Private to the directory.
#include <cstddef>
#include <vector>

#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"

namespace zoruz_compiler_reactive_scopes::merge_scopes {

// A run of statements that becomes one scope: the scope statement at `from` and everything up to
// `to` (exclusive). `lvalues` are the values made since the run's last scope (a declaration may
// repeat).
struct MergeCandidate {
  hir::ScopeId scope{};
  std::size_t from = 0;
  std::size_t to = 0;
  std::vector<hir::DeclarationId> lvalues{};
};

// Replaces each run (in block order, not overlapping) by its first scope holding the statements of
// the run: the later scopes' statements are spliced in and their ids appended to the first
// scope's `merged` list. A run that does not start at a scope statement is an Invariant error.
CompilerResult<void> merge_consecutive_scopes(ReactiveBlock& block, const std::vector<MergeCandidate>& runs,
                                              Environment& env);

}  // namespace zoruz_compiler_reactive_scopes::merge_scopes
