#pragma once
// The type an identifier was given, and the primitive test on it: read by the aliasing
// signatures and by scope formation, so kept in a header of their own.
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/hir.h"

namespace zoruz_compiler_inference {

// Null when the identifier or its type is unknown.
inline const zoruz_compiler_hir::Type* type_of(const zoruz_compiler_hir::environment::Environment& env,
                                               zoruz_compiler_hir::IdentifierId id) {
  auto identifier = env.identifiers.get(id);
  if (!identifier) return nullptr;
  auto type = env.types.get((*identifier)->type);
  if (!type) return nullptr;
  return *type;
}

inline bool is_primitive_type(const zoruz_compiler_hir::environment::Environment& env,
                              zoruz_compiler_hir::IdentifierId id) {
  const auto* type = type_of(env, id);
  return type != nullptr && type->is<zoruz_compiler_hir::PrimitiveType>();
}

}  // namespace zoruz_compiler_inference
