#pragma once
// Async-to-generator: every async function and async arrow of the program becomes a plain
// function whose body runs a generator through _async_to_generator (recorded in the thread's
// helper registry), each `await` becoming a `yield`. Async generators run through
// _wrap_async_generator (`await x` becomes `yield _await_async_generator(x)`, `yield*` goes
// through _async_generator_delegate), and `for await` loops become calls of the async-iterator
// protocol (_async_iterator). Functions that use `super` or `new.target`, which cannot move
// into a nested generator, stay native, as does a `for await (await using ...)` loop's function.

#include "ecma/ast/ast.h"

namespace ecma::transforms {

// Run after the scope resolver; `unresolved_ctxt` is the context of free names, given to the
// `arguments` the lowered arrows pass on.
void async_to_generator(Program& program, Arena& arena, SyntaxContext unresolved_ctxt);

}  // namespace ecma::transforms
