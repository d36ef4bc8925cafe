#pragma once
// The successors of a terminal handed to a callable without an indirect call per block, for the
// graph routines in this directory whose walks run on every body.
#include <type_traits>
#include <variant>

#include "zoruz_compiler/hir/hir.h"

namespace zoruz_compiler_hir::successor_walk {

namespace t = terminals;

// The blocks `visitors::for_each_terminal_successor` names for one kind of terminal, in its order.
template <class T, class Fn>
inline void successors_of(const T& term, Fn&& fn) {
  if constexpr (std::is_same_v<T, t::Goto> || std::is_same_v<T, t::Label> || std::is_same_v<T, t::Sequence> ||
                std::is_same_v<T, t::Try> || std::is_same_v<T, t::Scope> || std::is_same_v<T, t::PrunedScope>) {
    fn(term.block);
  } else if constexpr (std::is_same_v<T, t::If> || std::is_same_v<T, t::Branch>) {
    fn(term.consequent);
    fn(term.alternate);
  } else if constexpr (std::is_same_v<T, t::Switch>) {
    for (const auto& c : term.cases) fn(c.block);
  } else if constexpr (std::is_same_v<T, t::DoWhile>) {
    fn(term.loop_block);
  } else if constexpr (std::is_same_v<T, t::While> || std::is_same_v<T, t::Logical> || std::is_same_v<T, t::Ternary> ||
                       std::is_same_v<T, t::Optional>) {
    fn(term.test);
  } else if constexpr (std::is_same_v<T, t::For> || std::is_same_v<T, t::ForOf> || std::is_same_v<T, t::ForIn>) {
    fn(term.init);
  } else if constexpr (std::is_same_v<T, t::MaybeThrow>) {
    fn(term.continuation);
    if (term.handler) fn(*term.handler);
  } else {
    static_assert(std::is_same_v<T, t::Unsupported> || std::is_same_v<T, t::Unreachable> ||
                      std::is_same_v<T, t::Throw> || std::is_same_v<T, t::Return>,
                  "a terminal kind without its successors listed");
  }
}

// The blocks `visitors::for_each_terminal_successor` names, in its order, handed to `fn` without
// an indirect call per block.
template <class Fn>
inline void each_successor(const Terminal& terminal, Fn&& fn) {
  std::visit([&](const auto& term) { successors_of(term, fn); }, terminal);
}

}  // namespace zoruz_compiler_hir::successor_walk
