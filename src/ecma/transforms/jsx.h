#pragma once
// JSX: the per-file pragma comments, and the one traversal that turns JSX into calls of the
// development runtime (source positions, the `this` self argument, keys and spreads as the
// automatic runtime defines them), adds display names and marks the known pure calls of
// "zoruz" and "zoruz-dom" with `/*#__PURE__*/`. The classic runtime (createElement calls) is
// used only where a file's pragma comment selects it.

#include <cstdint>
#include <string>
#include <string_view>

#include "ecma/ast/ast.h"
#include "ecma/ast/comments.h"
#include "ecma/ast/source.h"
#include "ecma/transforms/added_names.h"

namespace ecma::transforms {

enum class JsxRuntime : std::uint8_t { Unset, Automatic, Classic };

// What the file's own comments ask for; empty texts mean "not given".
struct JsxPragmas {
  JsxRuntime runtime = JsxRuntime::Unset;
  std::string pragma;         // @jsx
  std::string pragma_frag;    // @jsxFrag
  std::string import_source;  // @jsxImportSource
};

// Reads `@jsx`, `@jsxFrag`, `@jsxRuntime` and `@jsxImportSource` from the comments at the
// program's start, then from those before each top-level item in order, until a comment has
// selected the runtime. The comments stay in the store.
JsxPragmas read_jsx_pragmas(const Program& program, const Comments& comments);

// The text of JSX text or a JSX attribute string with its character references decoded: the
// XHTML entity names and `&#N;` / `&#xH;`. Anything else stays as written.
std::string decode_jsx_entities(std::string_view text);

struct JsxOptions {
  // The module's file name as given; written into every element's source argument.
  std::string_view filename;
  // Gives line and column of element positions; without it positions are left out.
  const SourceRegistry* sources = nullptr;
  // Receives the `#__PURE__` annotations of built calls; null adds none.
  Comments* comments = nullptr;
  Mark unresolved_mark;
  Mark top_level_mark;
  // A module gets an import of the runtime, a script a `require` of it.
  bool module = true;
  JsxPragmas pragmas;
  // When set, gets the names of the runtime's bindings the pass declares and the free names it
  // refers to (`require` in a script; a classic pragma's root, whatever it names).
  AddedNames* names = nullptr;
};

// Converts every JSX element and fragment of the program. Run after the scope resolver: built
// references to globals carry the unresolved context, runtime bindings the top-level one.
void jsx(Program& program, Arena& arena, const JsxOptions& options);

}  // namespace ecma::transforms
