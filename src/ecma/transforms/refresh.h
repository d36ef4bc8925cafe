#pragma once
// Zoruz Refresh registration: every component found at the top level of a module is registered
// through `$RefreshReg$(type, id)`, and every function that calls hooks gets a `$RefreshSig$()`
// signature whose key lists its hook calls. A comment containing "@refresh reset" anywhere in
// the module makes every signature request a full reset. Full signatures are off. Hooks are
// recognised by name and by imports of "zoruz" and "zoruz-dom".

#include <string_view>

#include "ecma/ast/ast.h"
#include "ecma/ast/comments.h"
#include "ecma/transforms/added_names.h"

namespace ecma::transforms {

struct RefreshOptions {
  Mark unresolved_mark;
  Mark top_level_mark;
  // Searched for "@refresh reset"; null means none.
  const Comments* comments = nullptr;
  // The module's source text as read.
  std::string_view source;
  // When set, gets the names of the registration and signature variables the pass declares and
  // the free names it refers to (`$RefreshReg$`, `$RefreshSig$`).
  AddedNames* names = nullptr;
};

// Module only: a script is left unchanged. Run after the scope resolver and before `jsx`.
void refresh(Program& program, Arena& arena, const RefreshOptions& options);

}  // namespace ecma::transforms
