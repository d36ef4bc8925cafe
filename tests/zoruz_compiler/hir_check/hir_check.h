#pragma once
// The test-only well-formedness check of a lowered function, shared by the lowering tests and,
// through the driver's step observer, by every test that compiles through the pipeline.
#include <string>
#include <vector>

#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/hir.h"

namespace hir_check {

// Problems of a lowered graph: blocks not in reverse postorder from the entry, targets that name
// no block, instruction and terminal ids not dense from 1, predecessor sets that differ from the
// successor edges, temporaries read before any write in block order, named locals read where
// they are not declared on every path (a block's phis declare at its start), hoisted declarations
// never stored, nested function ids out of range; nested functions are checked too.
std::vector<std::string> check_hir(const zoruz_compiler_hir::environment::Environment& env,
                                   const zoruz_compiler_hir::HirFunction& fn);

// "name$id", or "$id" for a temporary; "bb{id}".
std::string identifier_text(const zoruz_compiler_hir::environment::Environment& env,
                            zoruz_compiler_hir::IdentifierId id);
std::string block_text(zoruz_compiler_hir::BlockId id);

}  // namespace hir_check
