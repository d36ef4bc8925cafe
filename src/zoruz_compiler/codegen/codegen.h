#pragma once
// Code generation: the reactive function written out as compiler AST, each reactive scope
// guarded by its memo-cache slots. The last stage before the compiled function is applied.
#include <string>
#include <unordered_set>

#include "zoruz_compiler/hir/hir.h"
#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"

namespace zoruz_compiler_reactive_scopes {

// Takes the tree apart as it generates (each block's statements are freed once generated) and
// leaves it empty: the output is built while the tree goes.
CompilerResult<CodegenFunction> codegen_function(
    ReactiveFunction&& fn, Environment& env, std::unordered_set<std::string> unique_names,
    const std::unordered_set<zoruz_compiler_hir::IdentifierId>& fbt_operands);
// The same on a copy, for a caller that reads the tree afterwards.
CompilerResult<CodegenFunction> codegen_function(
    const ReactiveFunction& fn, Environment& env, std::unordered_set<std::string> unique_names,
    const std::unordered_set<zoruz_compiler_hir::IdentifierId>& fbt_operands);

}  // namespace zoruz_compiler_reactive_scopes
