// PruneUnusedLabelsHIR: a `Label` whose labelled block does nothing but break to its fallthrough
// serves no purpose; the block ending in the label, the labelled block and the fallthrough become
// one block. Keeps true: instruction ids and order; predecessor sets and phi operands name only
// blocks that remain (an operand recorded under a removed fallthrough moves to the block that
// absorbed it, as the predecessor does).
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "zoruz_compiler/hir/hir.h"
#include "zoruz_compiler/optimization/optimization.h"

namespace zoruz_compiler_optimization {

namespace hir = zoruz_compiler_hir;
namespace t = zoruz_compiler_hir::terminals;
using hir::BasicBlock;
using hir::BlockId;
using hir::BlockKind;
using zoruz_compiler_diagnostics::internal_failure;

namespace {

struct LabelMerge {
  BlockId label;
  BlockId next;
  BlockId fallthrough;
};

}  // namespace

CompilerResult<void> prune_unused_labels_hir(HirFunction& fn) {
  auto& blocks = fn.body.blocks;
  std::vector<LabelMerge> merges;
  for (const auto& [id, block] : blocks) {
    const auto* label = std::get_if<t::Label>(&block.terminal);
    if (label == nullptr) continue;
    auto next = hir::get_block(std::as_const(fn.body), label->block);
    if (!next) return std::unexpected(std::move(next.error()));
    auto fallthrough = hir::get_block(std::as_const(fn.body), label->fallthrough);
    if (!fallthrough) return std::unexpected(std::move(fallthrough.error()));
    const auto* jump = std::get_if<t::Goto>(&(*next)->terminal);
    if (jump != nullptr && jump->variant == hir::GotoVariant::Break && jump->block == label->fallthrough &&
        (*next)->kind == BlockKind::Block && (*fallthrough)->kind == BlockKind::Block) {
      merges.push_back({id, label->block, label->fallthrough});
    }
  }
  if (merges.empty()) return {};

  // Removed fallthrough -> the block that absorbed it.
  std::unordered_map<BlockId, BlockId> rewrites;
  std::unordered_set<BlockId> removed;
  // A block an earlier record removed is gone, as from the map.
  const auto present = [&](BlockId id) -> CompilerResult<BasicBlock*> {
    if (removed.contains(id)) return internal_failure(fmt::format("Expected block bb{} to exist", id.value));
    return hir::get_block(fn.body, id);
  };
  for (const auto& merge : merges) {
    const auto rewritten = rewrites.find(merge.label);
    const BlockId label_id = rewritten != rewrites.end() ? rewritten->second : merge.label;
    auto label = present(label_id);
    if (!label) return std::unexpected(std::move(label.error()));
    auto next = present(merge.next);
    if (!next) return std::unexpected(std::move(next.error()));
    auto fallthrough = present(merge.fallthrough);
    if (!fallthrough) return std::unexpected(std::move(fallthrough.error()));
    if (!(*next)->phis.empty() || !(*fallthrough)->phis.empty())
      return internal_failure("Unexpected phis when merging label blocks");
    const auto& next_preds = (*next)->preds;
    const auto& fallthrough_preds = (*fallthrough)->preds;
    if (next_preds.size() != 1 || *next_preds.begin() != merge.label || fallthrough_preds.size() != 1 ||
        *fallthrough_preds.begin() != merge.next)
      return internal_failure("Unexpected block predecessors when merging label blocks");
    auto& instructions = (*label)->instructions;
    instructions.insert(instructions.end(), (*next)->instructions.begin(), (*next)->instructions.end());
    instructions.insert(instructions.end(), (*fallthrough)->instructions.begin(), (*fallthrough)->instructions.end());
    (*label)->terminal = std::move((*fallthrough)->terminal);
    // Removed from the map below, in one rebuild.
    removed.insert(merge.next);
    removed.insert(merge.fallthrough);
    rewrites[merge.fallthrough] = label_id;
  }

  // One rebuild of the map instead of an erase (linear in an ordered map) per removed block.
  decltype(fn.body.blocks) kept;
  kept.reserve(blocks.size());
  for (auto it = blocks.begin(); it != blocks.end(); ++it) {
    if (!removed.contains(it->first)) kept.insert({it->first, std::move(it.value())});
  }
  blocks = std::move(kept);

  const auto rewrite = [&](BlockId id) {
    const auto it = rewrites.find(id);
    return it != rewrites.end() ? it->second : id;
  };
  for (auto it = blocks.begin(); it != blocks.end(); ++it) {
    BasicBlock& block = it.value();
    bool renamed = false;
    for (const BlockId pred : block.preds) renamed = renamed || rewrite(pred) != pred;
    if (!renamed) continue;
    hir::BlockIdSet preds;
    std::vector<BlockId> added;
    for (const BlockId pred : block.preds) {
      if (rewrite(pred) == pred) {
        preds.insert(pred);
      } else {
        added.push_back(rewrite(pred));
      }
    }
    for (const BlockId pred : added) preds.insert(pred);
    block.preds = std::move(preds);
    // Operands recorded under a removed fallthrough move under the block that absorbed it, to
    // the end of the order (replacing one already recorded there).
    for (auto& phi : block.phis) {
      decltype(phi.operands) operands;
      std::vector<std::pair<BlockId, hir::Place>> moved;
      for (const auto& [pred, place] : phi.operands) {
        if (rewrite(pred) == pred) {
          operands.insert({pred, place});
        } else {
          moved.emplace_back(rewrite(pred), place);
        }
      }
      for (auto& [target, place] : moved) operands.insert_or_assign(target, std::move(place));
      phi.operands = std::move(operands);
    }
  }
  return {};
}

}  // namespace zoruz_compiler_optimization
