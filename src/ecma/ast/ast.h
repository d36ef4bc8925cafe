#pragma once
// The ecma AST: node types, unions, visitors (Visit, VisitMut), deep copy (clone) and spans
// (span_of), all generated from ast/schema.def. Nodes live in an Arena; see base.h.

#include <memory>

#include "ecma/ast/base.h"
#include "ecma/ast/nodes.gen.h"
#include "ecma/ast/origins.h"

namespace ecma {

// A parsed program together with the arena that owns its nodes and atoms.
struct Ast {
  Arena arena;
  Program program;
  // The parser met an async generator function or method (any spelling, any key).
  bool has_async_generator = false;
  // What the synthesized positions in the nodes stand for; null when none do (a parsed program).
  // Behind a pointer: an Ast is moved around whole, and most have none.
  std::unique_ptr<PositionOrigins> origins;
};

inline bool is_module(const Program& p) { return p.is<Module>(); }

}  // namespace ecma
