// Joins a block to its single predecessor when that predecessor ends in a `Goto` and the block is
// no terminal's fallthrough; the joined block's single-operand phis become `LoadLocal`s. Keeps
// true: predecessor sets match the terminals, and no terminal or phi names a removed block.
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "zoruz_compiler/hir/cfg.h"
#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/optimization/optimization.h"

namespace zoruz_compiler_optimization {

namespace hir = zoruz_compiler_hir;
namespace t = zoruz_compiler_hir::terminals;
namespace v = zoruz_compiler_hir::values;
using hir::BasicBlock;
using hir::BlockId;
using hir::BlockKind;
using hir::FunctionId;
using hir::Instruction;
using hir::InstructionId;
using hir::Place;

namespace {

// Removed block -> the block it was joined into. Resolving follows the chain and shortens it.
class MergedBlocks {
 public:
  bool empty() const { return map_.empty(); }
  bool contains(BlockId id) const { return map_.contains(id); }
  void record(BlockId removed, BlockId into) { map_[removed] = into; }
  BlockId resolve(BlockId id) {
    BlockId target = id;
    for (auto it = map_.find(target); it != map_.end(); it = map_.find(target)) target = it->second;
    // Point every link of the walked chain at the end, so later look-ups take one step.
    for (auto it = map_.find(id); it != map_.end() && it->second != target; it = map_.find(id)) {
      id = std::exchange(it->second, target);
    }
    return target;
  }

 private:
  std::unordered_map<BlockId, BlockId> map_;
};

CompilerResult<void> merge_body(HirFunction& fn) {
  using zoruz_compiler_hir::visitors::terminal_fallthrough;
  auto& blocks = fn.body.blocks;

  std::unordered_set<BlockId> fallthrough_blocks;
  for (const auto& [id, block] : blocks) {
    if (auto fallthrough = terminal_fallthrough(block.terminal)) fallthrough_blocks.insert(*fallthrough);
  }

  MergedBlocks merged;
  std::vector<BlockId> snapshot;
  snapshot.reserve(blocks.size());
  for (const auto& [id, block] : blocks) snapshot.push_back(id);

  for (BlockId id : snapshot) {
    auto it = blocks.find(id);
    if (it == blocks.end() || merged.contains(id)) continue;
    const BasicBlock& block = it->second;
    if (block.preds.size() != 1 || block.kind != BlockKind::Block || fallthrough_blocks.contains(id)) continue;
    // The entry has no predecessor on a well-formed graph; never fold it (or a block) into itself.
    if (id == fn.body.entry) continue;
    const BlockId pred_id = merged.resolve(*block.preds.begin());
    if (pred_id == id) continue;
    auto pred_it = blocks.find(pred_id);
    if (pred_it == blocks.end() || pred_it->second.kind != BlockKind::Block) continue;
    if (!std::holds_alternative<t::Goto>(pred_it->second.terminal)) continue;

    for (const auto& phi : block.phis) {
      if (phi.operands.size() != 1) {
        return zoruz_compiler_diagnostics::internal_failure(fmt::format(
            "Found a block with a single predecessor but where a phi has multiple ({}) operands", phi.operands.size()));
      }
    }

    BasicBlock removed = std::move(it.value());
    BasicBlock& pred = pred_it.value();
    const hir::EvaluationOrder join_id = hir::terminal_id(pred.terminal);
    for (const auto& phi : removed.phis) {
      const Place& operand = phi.operands.begin()->second;
      Instruction load;
      load.id = join_id;
      load.lvalue = Place{phi.place.identifier, hir::Effect::ConditionallyMutate, false, std::nullopt};
      load.value = v::LoadLocal{operand, std::nullopt};
      load.effects = std::vector<hir::AliasingEffect>{hir::aliasing::Alias{operand, load.lvalue}};
      pred.instructions.push_back(InstructionId(static_cast<std::uint32_t>(fn.instructions.size())));
      fn.instructions.push_back(std::move(load));
    }
    pred.instructions.insert(pred.instructions.end(), removed.instructions.begin(), removed.instructions.end());
    pred.terminal = std::move(removed.terminal);
    merged.record(id, pred_id);
  }

  if (!merged.empty()) {
    // One rebuild of the map instead of an erase (linear in an ordered map) per joined block.
    decltype(fn.body.blocks) kept;
    kept.reserve(blocks.size());
    for (auto it = blocks.begin(); it != blocks.end(); ++it) {
      if (!merged.contains(it->first)) kept.insert({it->first, std::move(it.value())});
    }
    blocks = std::move(kept);
  }

  // Operands recorded under a removed block now come from the block that absorbed it.
  for (auto it = blocks.begin(); it != blocks.end() && !merged.empty(); ++it) {
    for (auto& phi : it.value().phis) {
      bool renamed = false;
      for (const auto& [pred, place] : phi.operands) renamed = renamed || merged.resolve(pred) != pred;
      if (!renamed) continue;
      decltype(phi.operands) operands;
      std::vector<std::pair<BlockId, Place>> moved;
      for (const auto& [pred, place] : phi.operands) {
        const BlockId target = merged.resolve(pred);
        if (target == pred) {
          operands.insert({pred, place});
        } else {
          moved.emplace_back(target, place);
        }
      }
      for (auto& [target, place] : moved) operands.insert_or_assign(target, std::move(place));
      phi.operands = std::move(operands);
    }
  }

  hir::mark_predecessors(fn.body);

  if (merged.empty()) return {};
  for (auto it = blocks.begin(); it != blocks.end(); ++it) {
    hir::visitors::for_each_terminal_all_successors_mut(it.value().terminal,
                                                        [&](BlockId& target) { target = merged.resolve(target); });
  }
  return {};
}

}  // namespace

CompilerResult<void> merge_consecutive_blocks(HirFunction& fn, FunctionArena& functions) {
  // Nested functions first, deepest first, each once; the walk keeps its own stack so deep
  // nesting cannot exhaust the thread's.
  struct Frame {
    HirFunction* fn;
    std::vector<FunctionId> nested;
    std::size_t next = 0;
  };
  std::unordered_set<FunctionId> seen;
  std::vector<Frame> stack;
  auto open = [&](HirFunction& target) -> CompilerResult<void> {
    auto nested = zoruz_compiler_hir::nested_function_ids(target);
    if (!nested) return std::unexpected(std::move(nested.error()));
    stack.push_back(Frame{&target, std::move(*nested), 0});
    return {};
  };
  if (auto r = open(fn); !r) return r;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.nested.size()) {
      const FunctionId id = top.nested[top.next++];
      auto nested = functions.get(id);
      if (!nested) return std::unexpected(std::move(nested.error()));
      if (!seen.insert(id).second) continue;
      if (auto r = open(**nested); !r) return r;
      continue;
    }
    HirFunction* done = top.fn;
    stack.pop_back();
    if (auto r = merge_body(*done); !r) return r;
  }
  return {};
}

}  // namespace zoruz_compiler_optimization
