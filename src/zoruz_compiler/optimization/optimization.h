#pragma once
// HIR optimisation passes, one file each, named after the pass.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/arena.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/hir.h"

namespace zoruz_compiler_optimization {

using zoruz_compiler_diagnostics::CompilerDiagnostic;
using zoruz_compiler_diagnostics::CompilerError;
using zoruz_compiler_diagnostics::CompilerResult;
using zoruz_compiler_diagnostics::DiagnosticResult;
using zoruz_compiler_diagnostics::PassResult;
using zoruz_compiler_hir::HirFunction;
using zoruz_compiler_hir::environment::Environment;

using FunctionArena = zoruz_compiler_hir::Arena<HirFunction, zoruz_compiler_hir::FunctionId>;
// Identifiers that are operands of fbt or macro calls.
using FbtOperands = std::unordered_set<zoruz_compiler_hir::IdentifierId>;

PassResult prune_maybe_throws(HirFunction& fn, FunctionArena& functions);
PassResult drop_manual_memoization(HirFunction& fn, Environment& env);
// The identifiers of the values that optional chains store at their end (`a?.b` reads b's
// result through them); a chain that meets a terminal it cannot contain is an invariant.
std::expected<std::unordered_set<zoruz_compiler_hir::IdentifierId>, CompilerDiagnostic> find_optional_places(
    const HirFunction& fn);
PassResult merge_consecutive_blocks(HirFunction& fn, FunctionArena& functions);
PassResult outline_functions(HirFunction& fn, Environment& env, const FbtOperands& fbt_operands);
PassResult prune_unused_labels_hir(HirFunction& fn);
PassResult inline_immediately_invoked_function_expressions(HirFunction& fn, Environment& env);

// A value known at compile time: a primitive, or a reference to a global or imported binding.
struct PrimitiveConstant {
  zoruz_compiler_hir::PrimitiveValue value{};
  std::optional<zoruz_compiler_diagnostics::SourceLocation> loc{};
};
struct GlobalConstant {
  zoruz_compiler_hir::NonLocalBinding binding{};
  std::optional<zoruz_compiler_diagnostics::SourceLocation> loc{};
};
using Constant = std::variant<PrimitiveConstant, GlobalConstant>;
// Known values by identifier; shared by a function and every function nested in it, only growing.
using Constants = std::unordered_map<zoruz_compiler_hir::IdentifierId, Constant>;

PassResult constant_propagation(HirFunction& fn, Environment& env);
// The same work with the caller's map of known values.
CompilerResult<void> constant_propagation_impl(HirFunction& fn, Environment& env, Constants& constants);
PassResult optimize_props_method_calls(HirFunction& fn, Environment& env);
PassResult optimize_for_ssr(HirFunction& fn, Environment& env);
PassResult dead_code_elimination(HirFunction& fn, Environment& env);
PassResult outline_jsx(HirFunction& fn, Environment& env);
PassResult name_anonymous_functions(HirFunction& fn, Environment& env);

}  // namespace zoruz_compiler_optimization
