#pragma once
// Graph routines over a function's blocks that lowering runs to finish a body and that later
// passes run again after editing a graph: reverse-postorder ordering, predecessor marking, the
// repair of terminals naming dropped blocks, instruction renumbering, and fresh temporaries.
#include "support/ordered_map.h"
#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/hir.h"

namespace zoruz_compiler_hir {

// A fresh temporary as a place (effect unknown, not reactive, no place location).
Place create_temporary_place(environment::Environment& env, Loc loc);
// Names the identifier "#t{declaration id}".
void promote_temporary(environment::Environment& env, IdentifierId id);

// Reverse postorder from the entry; blocks only reached as fallthroughs become empty
// `Unreachable` shells. A terminal naming a missing block is an internal error.
zoruz_compiler_diagnostics::CompilerResult<BlockMap> get_reverse_postordered_blocks(const HIR& body);
// The same, moving the kept blocks out of `body` (left with moved-from blocks, or none if all were
// kept in order) instead of copying: for a caller that replaces its blocks. A failure moves nothing.
zoruz_compiler_diagnostics::CompilerResult<BlockMap> take_reverse_postordered_blocks(HIR& body);
// The blocks those orderings keep, in their order, each with true when it is kept whole and false
// when it would become an `Unreachable` shell; the body is not changed.
zoruz_compiler_diagnostics::CompilerResult<std::vector<std::pair<BlockId, bool>>> reverse_postorder(const HIR& body);
void mark_predecessors(HIR& body);
// Terminals naming blocks the ordering dropped: a `For` loses its update, a `DoWhile` whose test
// is gone becomes a jump into its body, a `Try` whose handler is gone becomes a jump into its block.
void remove_unreachable_for_updates(HIR& body);
void remove_dead_do_while_statements(HIR& body);
void remove_unnecessary_try_catch(HIR& body);
// Gives the instructions and terminals consecutive ids in block order (indices outside the table
// are skipped).
void renumber_instructions(HIR& body, InstructionTable& instructions);

}  // namespace zoruz_compiler_hir
