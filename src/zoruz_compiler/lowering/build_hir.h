#pragma once
// Lowering: one function of the compiler AST (a declaration, an expression or an arrow) becomes
// a `HirFunction`, a graph of basic blocks whose instructions read and write places.
#include <cstdint>
#include <variant>

#include "zoruz_compiler/ast/ast.h"
#include "zoruz_compiler/ast/scope.h"
#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/hir.h"
#include "zoruz_compiler/lowering/identifier_loc_index.h"

namespace zoruz_compiler_lowering::build_hir {

// The three shapes of a function node.
using FunctionNode = identifier_loc_index::FunctionNode;

// Statement, expression and assignment lowering share one nesting count; past this depth the
// function fails with a diagnostic instead of exhausting the stack.
inline constexpr std::uint32_t max_lowering_depth = 2500;

// Lowers the function and every function nested in it. Constructs lowering does not model are
// recorded in the environment; a returned error ends the function's compilation.
// With `consume_body`, each top-level statement of the function's body is freed once lowered
// (left as an empty statement), so that a large function's source and HIR are not both held
// whole: for a caller that gives the source back from elsewhere if it needs it again, whether
// lowering succeeds or not. The function node must then be one the caller owns.
zoruz_compiler_diagnostics::CompilerResult<zoruz_compiler_hir::HirFunction> lower(
    FunctionNode function, const zoruz_compiler_ast::scope::ScopeInfo& scope_info,
    zoruz_compiler_hir::environment::Environment& env, bool consume_body = false);

}  // namespace zoruz_compiler_lowering::build_hir
