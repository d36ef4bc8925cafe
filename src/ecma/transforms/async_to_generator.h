#pragma once
// Async-to-generator: every async function and async arrow of the program becomes a plain
// function whose body runs a generator through _async_to_generator (recorded in the thread's
// helper registry), each `await` becoming a `yield`. Functions that use `super`, `new.target`
// or `for await` stay native, as do async generators.

#include "ecma/ast/ast.h"

namespace ecma::transforms {

// Run after the scope resolver; `unresolved_ctxt` is the context of free names, given to the
// `arguments` the lowered arrows pass on.
void async_to_generator(Program& program, Arena& arena, SyntaxContext unresolved_ctxt);

}  // namespace ecma::transforms
