#pragma once
// Type stripping for TypeScript and Flow: removes every type-only construct, lowers TypeScript
// enums, namespaces and parameter properties to plain code, and elides imports that only types
// use. Runs after the scope resolver, so that bindings are compared by syntax context.

#include <string>
#include <vector>

#include "ecma/ast/ast.h"
#include "ecma/transforms/block_scoping.h"

namespace ecma::transforms {

struct StripTypesOptions {
  Mark unresolved_mark;
  Mark top_level_mark;
  // Flow input: only type-only imports and specifiers go; value imports are never elided.
  bool flow = false;
  // Root identifiers of a classic JSX pragma (e.g. "Zoruz" of "Zoruz.createElement"): the JSX
  // conversion later refers to them, so an import of such a name counts as used.
  std::vector<std::string> jsx_pragma_roots;
  // When set, the stripping walk also runs this scan over the code that stays (TypeScript only),
  // sparing the caller a walk of its own.
  LoopClosureScan* closure_scan = nullptr;
  // When set, made true if an enum or a namespace was lowered to a function (whose parameter
  // and body carry names of the module's into a scope of their own).
  bool* lowered = nullptr;
  // The references the resolver found read through an ambient declaration (its ambient_reads):
  // none of them uses an import.
  const std::vector<const Ident*>* ambient_reads = nullptr;
};

// Returns whether `options.closure_scan` was run over the whole stripped program (it is not
// for Flow).
bool strip_types(Program& program, Arena& arena, const StripTypesOptions& options);

}  // namespace ecma::transforms
