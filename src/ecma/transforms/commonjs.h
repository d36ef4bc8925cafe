#pragma once
// CommonJS conversion of an ES module: the module becomes strict-mode CommonJS code that
// `require`s its imports and defines its exports as live getters on `exports`, with the
// interop helpers (_interop_require_default, _interop_require_wildcard, _export_star) recorded
// in the thread's helper registry. `import()` becomes a promise of an interop-wrapped
// `require` whose argument stays the same string literal. In a script only the `import()` calls
// are rewritten.
//
// Run after the scope resolver: references to imported bindings are found by their syntax
// contexts, never by name.

#include <string_view>

#include "ecma/ast/ast.h"
#include "ecma/transforms/added_names.h"

namespace ecma::transforms {

struct CommonJsOptions {
  Mark unresolved_mark;  // the resolver's mark for free names (exports, require, Object, ...)
  Mark top_level_mark;   // the resolver's mark for the module's top-level bindings
  // Adds the parentheses printing needs (what fix_parens does) in the same walk, for a
  // pipeline whose later passes only rename: the tree then needs no walk of the fixer's own.
  bool fix_parens = false;
  // When set, gets the names of the variables the pass declares and `common_js_free_names`.
  AddedNames* names = nullptr;
};

// The free names the CommonJS form refers to.
inline constexpr std::string_view common_js_free_names[] = {"Object", "Promise", "exports", "module", "require"};

void common_js(Program& program, Arena& arena, const CommonJsOptions& options);

}  // namespace ecma::transforms
