#pragma once
// Calls and the shapes of their callees, as the effect validations read them.
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "zoruz_compiler/hir/arena.h"
#include "zoruz_compiler/hir/hir.h"

namespace zoruz_compiler_validation {

// The callee and the arguments of a call, or of a method call (whose callee is its property).
struct CallParts {
  const zoruz_compiler_hir::Place* callee;
  const std::vector<zoruz_compiler_hir::CallArgument>* args;
};

inline std::optional<CallParts> call_parts(const zoruz_compiler_hir::InstructionValue& value) {
  namespace v = zoruz_compiler_hir::values;
  if (const auto* call = std::get_if<v::CallExpression>(&value)) return CallParts{&call->callee, &call->args};
  if (const auto* method = std::get_if<v::MethodCall>(&value)) return CallParts{&method->property, &method->args};
  return std::nullopt;
}

// The type of an identifier; null when the identifier or its type is not in its arena.
inline const zoruz_compiler_hir::Type* identifier_type(
    const zoruz_compiler_hir::Arena<zoruz_compiler_hir::Identifier, zoruz_compiler_hir::IdentifierId>& identifiers,
    const zoruz_compiler_hir::Arena<zoruz_compiler_hir::Type, zoruz_compiler_hir::TypeId>& types,
    zoruz_compiler_hir::IdentifierId id) {
  auto identifier = identifiers.get(id);
  if (!identifier) return nullptr;
  auto type = types.get((*identifier)->type);
  return type ? *type : nullptr;
}

// True when the identifier's type is a function type of the given shape.
inline bool has_function_shape(
    const zoruz_compiler_hir::Arena<zoruz_compiler_hir::Identifier, zoruz_compiler_hir::IdentifierId>& identifiers,
    const zoruz_compiler_hir::Arena<zoruz_compiler_hir::Type, zoruz_compiler_hir::TypeId>& types,
    zoruz_compiler_hir::IdentifierId id, std::string_view shape) {
  const auto* type = identifier_type(identifiers, types, id);
  const auto* function = type ? type->as<zoruz_compiler_hir::FunctionType>() : nullptr;
  return function != nullptr && function->shape_id && *function->shape_id == shape;
}

}  // namespace zoruz_compiler_validation
