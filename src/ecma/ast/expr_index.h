#pragma once
// The position of a node type among Expr's alternatives, for tests of an expression's kind by
// its index (tables, ranges).
#include <cstddef>
#include <type_traits>
#include <variant>

#include "ecma/ast/ast.h"

namespace ecma {

template <class N, class... Ts>
constexpr std::size_t expr_index(std::variant<Ts...>*) {
  std::size_t i = 0;
  (void)((std::is_same_v<ArenaBox<N>, Ts> ? true : (++i, false)) || ...);
  return i;
}
// The index of alternative ArenaBox<N> in Expr.
template <class N>
constexpr std::size_t expr_index_v = expr_index<N>(static_cast<Expr::Base*>(nullptr));

// A literal (string, number, boolean, null, BigInt or regular expression): an expression that
// holds no other node, which walks looking for names or calls stop at.
inline bool is_literal(const Expr& e) {
  switch (e.index()) {
    case expr_index_v<Str>:
    case expr_index_v<Num>:
    case expr_index_v<Bool>:
    case expr_index_v<Null>:
    case expr_index_v<BigInt>:
    case expr_index_v<Regex>:
      return true;
    default:
      return false;
  }
}

}  // namespace ecma
