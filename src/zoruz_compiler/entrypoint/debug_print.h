#pragma once
// The text dump of a lowered function that the pipeline logs after each pass when debug logging
// is on: the function's header, its blocks with phis, instructions and terminal, the outlined
// functions, then the environment's recorded errors.
#include <string>

#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/hir.h"
#include "zoruz_compiler/hir/print.h"

namespace zoruz_compiler::debug_print {

std::string debug_hir(const zoruz_compiler_hir::HirFunction& fn,
                      const zoruz_compiler_hir::environment::Environment& env);

// Appends the function's lines one level below the printer's depth, which it leaves unchanged;
// identifiers and scopes the printer has already shown in full print by id.
void format_hir_function_into(zoruz_compiler_hir::print::PrintFormatter& printer,
                              const zoruz_compiler_hir::HirFunction& fn);

// The nested-function printer that prints a function expression's body in place.
zoruz_compiler_hir::print::NestedPrinter nested_function_printer();

}  // namespace zoruz_compiler::debug_print
