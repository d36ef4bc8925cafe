#pragma once
// Indexes into a module's scope table. Distinct types, so a scope id cannot stand for a binding.
#include <compare>
#include <cstdint>
#include <functional>

namespace zoruz_compiler_ast {

struct BindingId {
  std::uint32_t value = 0;
  friend auto operator<=>(const BindingId&, const BindingId&) = default;
};

struct AstScopeId {
  std::uint32_t value = 0;
  friend auto operator<=>(const AstScopeId&, const AstScopeId&) = default;
};

}  // namespace zoruz_compiler_ast

template <>
struct std::hash<zoruz_compiler_ast::BindingId> {
  std::size_t operator()(zoruz_compiler_ast::BindingId id) const noexcept { return id.value; }
};
template <>
struct std::hash<zoruz_compiler_ast::AstScopeId> {
  std::size_t operator()(zoruz_compiler_ast::AstScopeId id) const noexcept { return id.value; }
};
