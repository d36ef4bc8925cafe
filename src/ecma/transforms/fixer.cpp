// The parenthesis fixer. Transforms build trees without ParenExpr nodes; the printer prints a
// tree as it stands, so every child expression whose precedence is below what its position
// needs gets wrapped here, as do statement-initial object literals, functions, classes and
// `let`, arrow bodies that start with an object literal, and `in` inside a `for` head.

#include "ecma/transforms/fixer.h"

#include "ecma/transforms/paren_fixer.h"

namespace ecma::transforms {

void fix_parens(Program& program, Arena& arena, const Comments* /*comments*/) {
  ParenFixer<VisitMut> f(arena, false);
  f.visit_mut_program(program);
}

void fix_parens_and_clear_contexts(Program& program, Arena& arena, const Comments* /*comments*/) {
  ParenFixer<VisitMut> f(arena, true);
  f.visit_mut_program(program);
}

}  // namespace ecma::transforms
