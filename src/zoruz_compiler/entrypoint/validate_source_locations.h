#pragma once
// With `validateSourceLocations` set, checks that code generation kept the source locations of
// the input's important nodes (names, declarations, control flow, a few expression kinds) that
// coverage instrumentation relies on. Each lost or retyped location is recorded as a Todo
// diagnostic in the environment; the check itself never fails.
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/lowering/build_hir.h"
#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"

namespace zoruz_compiler::entrypoint::validate_source_locations {

void validate_source_locations(zoruz_compiler_lowering::build_hir::FunctionNode function,
                               const zoruz_compiler_reactive_scopes::CodegenFunction& generated,
                               zoruz_compiler_hir::environment::Environment& env);

}  // namespace zoruz_compiler::entrypoint::validate_source_locations
