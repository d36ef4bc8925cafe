#pragma once
// A walk over the statements of a tree that hold blocks (terminals, scopes and pruned scopes), for
// passes that read or rewrite only labels, jump targets and scope records. Instructions hold no
// blocks (their values nest instructions only), so the walk passes over them rather than
// dispatching on each. The order is the visitors': a statement before the blocks in it, its
// blocks in the order the visitors walk them. An explicit stack, so nesting depth costs no
// recursion.
#include <cstddef>
#include <type_traits>
#include <variant>
#include <vector>

#include "zoruz_compiler/reactive_scopes/reactive_function.h"

namespace zoruz_compiler_reactive_scopes::visitors {

// `on_terminal(ReactiveTerminalStatement&)` and `on_scope(ReactiveScopeBlock&)` run on each such
// statement before its blocks are walked; either returning false ends the walk there.
template <class OnTerminal, class OnScope>
void walk_block_statements(ReactiveBlock& body, OnTerminal&& on_terminal, OnScope&& on_scope) {
  struct Frame {
    ReactiveBlock* block;
    std::size_t next;
  };
  std::vector<Frame> stack{{&body, 0}};
  // The blocks of the statement at hand, in walk order; pushed last first.
  std::vector<ReactiveBlock*> inner;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.block->size()) {
      stack.pop_back();
      continue;
    }
    auto& node = static_cast<ReactiveStatement::variant&>((*top.block)[top.next++]);
    inner.clear();
    if (auto* stmt = std::get_if<ReactiveTerminalStatement>(&node)) {
      if (!on_terminal(*stmt)) return;
      std::visit(
          [&](auto& t) {
            using T = std::decay_t<decltype(t)>;
            namespace k = terminals;
            if constexpr (std::is_same_v<T, k::Switch>) {
              for (auto& c : t.cases) {
                if (c.block) inner.push_back(&*c.block);
              }
            } else if constexpr (std::is_same_v<T, k::DoWhile> || std::is_same_v<T, k::While> ||
                                 std::is_same_v<T, k::For> || std::is_same_v<T, k::ForOf> ||
                                 std::is_same_v<T, k::ForIn>) {
              inner.push_back(&t.loop);
            } else if constexpr (std::is_same_v<T, k::If>) {
              inner.push_back(&t.consequent);
              if (t.alternate) inner.push_back(&*t.alternate);
            } else if constexpr (std::is_same_v<T, k::Label>) {
              inner.push_back(&t.block);
            } else if constexpr (std::is_same_v<T, k::Try>) {
              inner.push_back(&t.block);
              inner.push_back(&t.handler);
            }
          },
          stmt->terminal);
    } else if (auto* scope = std::get_if<ReactiveScopeBlock>(&node)) {
      if (!on_scope(*scope)) return;
      inner.push_back(&scope->instructions);
    } else if (auto* pruned = std::get_if<PrunedReactiveScopeBlock>(&node)) {
      inner.push_back(&pruned->instructions);
    }
    for (std::size_t i = inner.size(); i > 0; --i) stack.push_back(Frame{inner[i - 1], 0});
  }
}

}  // namespace zoruz_compiler_reactive_scopes::visitors
