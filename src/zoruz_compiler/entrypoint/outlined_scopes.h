#pragma once
// The scope table of a function that outlining moved out of its parent: it has no source of its
// own, so its positions and bindings are made up from its tree.
#include "zoruz_compiler/ast/scope.h"
#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"

namespace zoruz_compiler::entrypoint::pipeline {

// The scope table of an outlined function: its parameters and top-level declarations bound in
// one function scope, at positions counted from 1 in walk order, which the walked identifiers
// take as their start, end and node identity.
zoruz_compiler_ast::scope::ScopeInfo outlined_scope_info(zoruz_compiler_reactive_scopes::CodegenFunction& outlined);

}  // namespace zoruz_compiler::entrypoint::pipeline
