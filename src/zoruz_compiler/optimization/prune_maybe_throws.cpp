// Removes the handler edge of every `MaybeThrow` whose block holds only literals (or nothing), then
// rebuilds the graph in reverse postorder, renumbers ids, re-keys the phi operands whose edge moved
// and merges blocks. Keeps true: every phi operand is keyed by a predecessor of its block.
#include <unordered_map>
#include <utility>
#include <vector>

#include "zoruz_compiler/hir/cfg.h"
#include "zoruz_compiler/optimization/optimization.h"

namespace zoruz_compiler_optimization {

namespace hir = zoruz_compiler_hir;
namespace t = zoruz_compiler_hir::terminals;
namespace v = zoruz_compiler_hir::values;
using hir::BlockId;
using hir::Place;

namespace {

bool cannot_throw(const HirFunction& fn, const hir::BasicBlock& block) {
  for (auto index : block.instructions) {
    if (index.value >= fn.instructions.size()) return false;
    const auto& value = fn.instructions[index.value].value;
    if (!std::holds_alternative<v::Primitive>(value) && !std::holds_alternative<v::ObjectExpression>(value) &&
        !std::holds_alternative<v::ArrayExpression>(value)) {
      return false;
    }
  }
  return true;
}

}  // namespace

CompilerResult<void> prune_maybe_throws(HirFunction& fn, FunctionArena& functions) {
  // The continuation of a pruned block -> the block its phi operands are recorded under now.
  std::unordered_map<BlockId, BlockId> mapping;
  for (auto it = fn.body.blocks.begin(); it != fn.body.blocks.end(); ++it) {
    auto* terminal = std::get_if<t::MaybeThrow>(&it.value().terminal);
    if (terminal == nullptr || !cannot_throw(fn, it->second)) continue;
    auto earlier = mapping.find(it->first);
    const BlockId source = earlier != mapping.end() ? earlier->second : it->first;
    mapping.insert_or_assign(terminal->continuation, source);
    terminal->handler.reset();
  }
  if (mapping.empty()) return {};

  auto ordered = hir::take_reverse_postordered_blocks(fn.body);
  if (!ordered) return std::unexpected(std::move(ordered.error()));
  fn.body.blocks = std::move(*ordered);
  hir::remove_unreachable_for_updates(fn.body);
  hir::remove_dead_do_while_statements(fn.body);
  hir::remove_unnecessary_try_catch(fn.body);

  std::uint32_t counter = 0;
  for (auto it = fn.body.blocks.begin(); it != fn.body.blocks.end(); ++it) {
    for (auto index : it->second.instructions) {
      if (index.value >= fn.instructions.size()) {
        return zoruz_compiler_diagnostics::internal_failure("Expected instruction " + std::to_string(index.value) +
                                                            " to exist");
      }
      fn.instructions[index.value].id = hir::EvaluationOrder(++counter);
    }
    hir::set_terminal_id(it.value().terminal, hir::EvaluationOrder(++counter));
  }

  // The blocks still hold the predecessors of the graph before the prune. A block that a dropped
  // handler path reached keeps it there; merging would then leave it apart from the block before
  // it, and the try block's last jump into it (which counts only under the `Try` just removed)
  // would end the function's body when the tree is built.
  hir::mark_predecessors(fn.body);

  // An operand whose edge is gone moves under the block its key maps to when that block is a
  // predecessor now; otherwise nothing flows in along it any more and it goes. A plain block left
  // with one predecessor would be merged, its phi becoming a load into an identifier named like
  // the variable it loads (printed as a second declaration of it): that ends the compilation.
  for (auto it = fn.body.blocks.begin(); it != fn.body.blocks.end(); ++it) {
    auto& block = it.value();
    for (auto& phi : block.phis) {
      bool stale = false;
      for (const auto& [pred, place] : phi.operands) stale = stale || !block.preds.contains(pred);
      if (!stale) continue;
      decltype(phi.operands) operands;
      std::vector<std::pair<BlockId, Place>> moved;
      for (const auto& [pred, place] : phi.operands) {
        if (block.preds.contains(pred)) {
          operands.insert({pred, place});
          continue;
        }
        auto target = mapping.find(pred);
        if (target != mapping.end() && block.preds.contains(target->second)) {
          moved.emplace_back(target->second, place);
        } else if (block.kind == hir::BlockKind::Block && block.preds.size() == 1) {
          return zoruz_compiler_diagnostics::internal_failure(
              "Expected non-existing phi operand's predecessor to have been mapped to a new terminal");
        }
      }
      for (auto& [target, place] : moved) operands.insert_or_assign(target, std::move(place));
      phi.operands = std::move(operands);
    }
  }

  return merge_consecutive_blocks(fn, functions);
}

}  // namespace zoruz_compiler_optimization
