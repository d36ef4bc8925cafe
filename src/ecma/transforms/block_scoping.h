#pragma once
// ES2015 block scoping: `let` and `const` become `var`. A loop whose closures capture one of
// the loop's per-iteration bindings (its head's or its body's `let`/`const`) gets its body
// moved into an arrow function called once per iteration with the head bindings as arguments,
// so that every iteration keeps its own binding; `break`, `continue` and `return` inside such a
// body become returns from the arrow that the loop then acts on.
//
// Run after the scope resolver: bindings are told apart by their syntax contexts, and the
// hygiene renamer later separates bindings that now share a function scope. A loop whose body
// cannot move into a function (it yields or awaits, declares `var`s, assigns a head binding,
// or jumps to a label outside the loop) keeps its `let`/`const` declarations.

#include "ecma/ast/ast.h"

namespace ecma::transforms {

void block_scoping(Program& program, Arena& arena, Mark unresolved_mark);

}  // namespace ecma::transforms
