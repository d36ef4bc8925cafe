#pragma once
// A compact text form of a function's HIR, one block per paragraph: "bb{id} ({kind}) preds: ...",
// its phis, one line per instruction ("[id] lvalue = Kind operands"), then the terminal; nested
// functions follow their parent, each headed by its context and parameters. Identifiers read
// "name$id" ("$id" for a temporary). The compiler's tests compare against it.
#include <string>

#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/hir.h"

namespace zoruz_compiler_hir::compact {

std::string print_function(const environment::Environment& env, const HirFunction& fn);

}  // namespace zoruz_compiler_hir::compact
