#pragma once
// The parenthesis fixer: adds the parentheses printing needs to trees built by transforms
// (lower-precedence children, sequence expressions as arguments, object literals, functions and
// classes at the start of a statement, arrow bodies that are object literals, ...).

#include "ecma/ast/ast.h"
#include "ecma/ast/comments.h"

namespace ecma::transforms {

// Comments stay attached to their positions; the store is not changed.
void fix_parens(Program& program, Arena& arena, const Comments* comments = nullptr);

// fix_parens, and in the same walk sets every syntax context to the empty context (what
// hygiene::remove_syntax_contexts does).
void fix_parens_and_clear_contexts(Program& program, Arena& arena, const Comments* comments = nullptr);

}  // namespace ecma::transforms
