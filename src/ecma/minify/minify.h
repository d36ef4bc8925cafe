#pragma once
// The minifier: compression (constant folding, dead-code removal, statement merging, literal
// shortening, unused-binding removal) and name mangling, over a resolved program. It takes the
// place of the hygiene pass: bindings are told apart by (name, syntax context), so two bindings
// that share a name but not a context end up distinct; free names (the unresolved or empty
// context) are never renamed and never shadowed.

#include <expected>
#include <string>
#include <string_view>

#include "ecma/ast/ast.h"
#include "ecma/ast/comments.h"
#include "ecma/ast/source.h"

namespace ecma::minify {

namespace detail {
class ConstantNotes;
}

struct MinifyOptions {
  // The marks the scope resolver was run with.
  Mark unresolved_mark;
  Mark top_level_mark;
  const Comments* comments = nullptr;
  const SourceRegistry* sources = nullptr;
  // Fixes parentheses too, in the minifier's last walk (the parenthesis fixer need not follow).
  bool fix_parens = false;
  // Notes the resolver's walk took for the minifier, when nothing changed the program since
  // (the library entry's own use).
  const detail::ConstantNotes* constant_notes = nullptr;
};

// Compresses and mangles a program resolved with the options' marks, in place. Cannot fail.
// Syntax contexts are left as they are; the parenthesis fixer (unless `fix_parens`) and
// minified printing follow.
void minify(Program& program, Arena& arena, const MinifyOptions& options);

struct MinifyError {
  std::string message;
  std::string display() const { return message; }
};

// Parses `source` (a module or a script), resolves it, minifies it, fixes parentheses and
// prints it minified, keeping only license comments (`/*! ... */` or containing `@license`).
std::expected<std::string, MinifyError> minify_source(std::string_view source, std::string_view filename, bool module);

}  // namespace ecma::minify
