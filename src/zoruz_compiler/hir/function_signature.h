#pragma once
// The call signature of a function type, looked up where an unknown shape id is an error: the
// `Invariant` diagnostic "[HIR] Rizize internal error: cannot resolve shape {id}", the same as
// `Environment::get_hook_kind_for_type` gives.
#include <expected>
#include <optional>
#include <string_view>

#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/shape_registry.h"

namespace zoruz_compiler_hir::object_shape {

// The signature of a `Function` type's shape; null for other types, for a function type without
// shape id and for a shape without signature.
std::expected<const FunctionSignature*, zoruz_compiler_diagnostics::CompilerDiagnostic> get_function_signature(
    const ShapeRegistry& registry, const Type& type);
// The diagnostic of a shape id that no layer holds.
zoruz_compiler_diagnostics::CompilerDiagnostic unresolved_shape_diagnostic(std::string_view shape_id);

}  // namespace zoruz_compiler_hir::object_shape

namespace zoruz_compiler_hir::environment {

// A copy of the signature of the shape that the identifier's type names, as
// `get_function_signature` finds it; an identifier outside the arena is an internal error.
std::expected<std::optional<object_shape::FunctionSignature>, CompilerDiagnostic> callee_function_signature(
    const Environment& env, IdentifierId id);

}  // namespace zoruz_compiler_hir::environment
