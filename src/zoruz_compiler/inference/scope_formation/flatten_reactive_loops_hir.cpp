// FlattenReactiveLoopsHIR: a reactive scope inside a loop is not memoised. Every `Scope` terminal
// met while a loop is open becomes a `PrunedScope` with the same scope, blocks, id and location;
// a loop stays open from its terminal to its fallthrough block, in block order. Only terminal
// kinds change; nested functions are not visited.
#include <unordered_map>

#include "zoruz_compiler/inference/inference.h"

namespace zoruz_compiler_inference {

namespace flatten_loops {

namespace hir = zoruz_compiler_hir;
namespace t = zoruz_compiler_hir::terminals;

// The fallthrough of a loop terminal, none for every other kind.
std::optional<hir::BlockId> loop_fallthrough(const hir::Terminal& terminal) {
  return std::visit(
      []<class T>(const T& term) -> std::optional<hir::BlockId> {
        if constexpr (std::is_same_v<T, t::For> || std::is_same_v<T, t::ForOf> || std::is_same_v<T, t::ForIn> ||
                      std::is_same_v<T, t::DoWhile> || std::is_same_v<T, t::While>) {
          return term.fallthrough;
        } else {
          return std::nullopt;
        }
      },
      terminal);
}

}  // namespace flatten_loops

CompilerResult<void> flatten_reactive_loops_hir(HirFunction& fn) {
  using namespace flatten_loops;
  // The open loops, as a count per fallthrough block (a block may close several) and in all:
  // only whether any is open matters, so no ordered list is scanned.
  std::unordered_map<hir::BlockId, std::size_t> open_by_fallthrough;
  std::size_t open = 0;
  for (auto it = fn.body.blocks.begin(); it != fn.body.blocks.end(); ++it) {
    if (auto closing = open_by_fallthrough.find(it->first); closing != open_by_fallthrough.end()) {
      open -= closing->second;
      open_by_fallthrough.erase(closing);
    }
    hir::Terminal& terminal = it.value().terminal;
    if (auto fallthrough = loop_fallthrough(terminal)) {
      ++open_by_fallthrough[*fallthrough];
      ++open;
    } else if (const auto* scope = std::get_if<t::Scope>(&terminal); scope && open > 0) {
      terminal = t::PrunedScope{scope->scope, scope->block, scope->fallthrough, scope->id, scope->loc};
    }
  }
  return {};
}

}  // namespace zoruz_compiler_inference
