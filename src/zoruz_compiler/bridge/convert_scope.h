#pragma once
// The scope table of a bundler module for the compiler: its scopes, the names each declares and
// which binding every identifier refers to, keyed by the bundler's start positions.
#include "ecma/ast/ast.h"
#include "zoruz_compiler/ast/scope.h"

namespace zoruz_compiler_bridge::convert_scope {

// Never fails. Nodes without a position (0 or synthesized) get no entry under any key; their
// scopes and bindings still exist, so the identifiers around them resolve as usual.
zoruz_compiler_ast::scope::ScopeInfo build_scope_info(const ecma::Module& module);

}  // namespace zoruz_compiler_bridge::convert_scope
