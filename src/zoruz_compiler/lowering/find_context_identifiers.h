#pragma once
// The variables of one function that lowering must treat as context variables: those a nested
// function writes, and those written anywhere and read from inside a nested function.
#include <unordered_set>

#include "zoruz_compiler/ast/ids.h"
#include "zoruz_compiler/ast/scope.h"
#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/lowering/identifier_loc_index.h"

namespace zoruz_compiler_lowering::find_context_identifiers {

zoruz_compiler_diagnostics::CompilerResult<std::unordered_set<zoruz_compiler_ast::BindingId>> find_context_identifiers(
    identifier_loc_index::FunctionNode function, const zoruz_compiler_ast::scope::ScopeInfo& scope_info,
    zoruz_compiler_hir::environment::Environment& env, const identifier_loc_index::IdentifierLocIndex& index);

}  // namespace zoruz_compiler_lowering::find_context_identifiers
