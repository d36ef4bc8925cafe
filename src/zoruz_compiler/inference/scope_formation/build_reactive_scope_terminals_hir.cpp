// BuildReactiveScopeTerminalsHIR: turns each referenced scope's instruction range into a `Scope`
// terminal around a body block that ends in a `Goto` (Break) to a new fallthrough block, splitting
// blocks where scopes begin and end. Afterwards the blocks are in reverse postorder, ids run 1, 2,
// 3, ... in block order, and every such scope's range is [its terminal's id : the first id of its
// fallthrough). Only the outer function is split; scopes that nest badly are an internal fault.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zoruz_compiler/hir/cfg.h"
#include "zoruz_compiler/hir/function_memory.h"
#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/inference/inference.h"

namespace zoruz_compiler_inference {

namespace scope_terminals {

namespace hir = zoruz_compiler_hir;
namespace vis = zoruz_compiler_hir::visitors;
namespace diag = zoruz_compiler_diagnostics;
using hir::BasicBlock;
using hir::BlockId;
using hir::EvaluationOrder;
using hir::InstructionId;
using hir::Place;
using hir::ScopeId;

// A pending terminal: a start opens `scope` with body `block`; an end leaves for `fallthrough`.
struct ScopeRewrite {
  bool start = false;
  BlockId block{};
  BlockId fallthrough{};
  EvaluationOrder at{};
  ScopeId scope{};
};

struct Ordered {
  ScopeId id;
  EvaluationOrder start;
  EvaluationOrder end;
};

class Run {
 public:
  Run(HirFunction& fn, Environment& env) : fn_(fn), env_(env) {}

  CompilerResult<void> run() {
    auto scopes = collect();
    if (!scopes) return std::unexpected(std::move(scopes.error()));
    if (auto made = make_rewrites(*scopes); !made) return made;
    if (auto split = split_blocks(); !split) return split;
    repoint_phis();
    if (auto restored = restore_graph(); !restored) return restored;
    return fix_ranges();
  }

 private:
  HirFunction& fn_;
  Environment& env_;
  std::vector<ScopeRewrite> rewrites_;
  zoruz_compiler_hir::FunctionHashMap<BlockId, BlockId> final_pieces_;

  // The scopes with a non-empty range that a place of the function refers to, outer before inner
  // (start ascending, end descending), equal ranges by id.
  CompilerResult<std::vector<Ordered>> collect() {
    // Scopes already listed, by id: a flat table, as every place is looked up.
    zoruz_compiler_hir::FunctionVector<std::uint8_t> seen(env_.scopes.size(), 0);
    std::vector<Ordered> out;
    auto visit = [&](const Place& place) -> CompilerResult<void> {
      auto identifier = env_.identifiers.get(place.identifier);
      if (!identifier) return std::unexpected(std::move(identifier.error()));
      if (!(*identifier)->scope) return {};
      const auto id = *(*identifier)->scope;
      if (id.value < seen.size() && seen[id.value] != 0) return {};
      auto scope = env_.scopes.get(id);
      if (!scope) return std::unexpected(std::move(scope.error()));
      const auto& range = (*scope)->range;
      if (range.start == range.end) return {};
      seen[id.value] = 1;
      out.push_back({id, range.start, range.end});
      return {};
    };
    for (const auto& [block_id, block] : fn_.body.blocks) {
      for (auto index : block.instructions) {
        auto instruction = hir::get_instruction(fn_, index);
        if (!instruction) return std::unexpected(std::move(instruction.error()));
        if (auto r = vis::try_each_instruction_lvalue(**instruction, visit); !r)
          return std::unexpected(std::move(r.error()));
        CompilerResult<void> visited;
        if (auto r = vis::for_each_instruction_value_operand((*instruction)->value, env_.functions,
                                                             [&](const auto& place) {
                                                               if (!visited) return;
                                                               if (auto v = visit(place); !v)
                                                                 visited = std::unexpected(std::move(v.error()));
                                                             });
            !r)
          return std::unexpected(std::move(r.error()));
        if (!visited) return std::unexpected(std::move(visited.error()));
      }
      if (auto r = vis::try_each_terminal_operand(block.terminal, visit); !r)
        return std::unexpected(std::move(r.error()));
    }
    std::sort(out.begin(), out.end(), [](const Ordered& a, const Ordered& b) {
      if (a.start != b.start) return a.start < b.start;
      if (a.end != b.end) return a.end > b.end;
      return a.id < b.id;
    });
    return out;
  }

  CompilerResult<void> make_rewrites(const std::vector<Ordered>& scopes) {
    // The open scopes, innermost last, each with the fallthrough it leaves for.
    struct Open {
      Ordered scope;
      BlockId fallthrough;
    };
    std::vector<Open> open;
    auto leave = [&] {
      rewrites_.push_back({false, {}, open.back().fallthrough, open.back().scope.end, {}});
      open.pop_back();
    };
    for (const auto& scope : scopes) {
      while (!open.empty()) {
        const auto parent_end = open.back().scope.end;
        if (scope.start < parent_end && parent_end < scope.end)
          return diag::internal_failure("Invalid nesting in program blocks or scopes");
        if (scope.start < parent_end) break;
        leave();
      }
      const BlockId body(env_.next_block_id++);
      const BlockId fallthrough(env_.next_block_id++);
      rewrites_.push_back({true, body, fallthrough, scope.start, scope.id});
      open.push_back({scope, fallthrough});
    }
    while (!open.empty()) leave();
    return {};
  }

  CompilerResult<void> split_blocks() {
    // Nothing to split: the blocks stay as they are, in their order.
    if (rewrites_.empty()) return {};
    std::reverse(rewrites_.begin(), rewrites_.end());
    // Each rewrite adds one piece: room for all of them, so that no block moves twice. The pieces
    // are made in place in the new map, in order. Only the first piece takes the block's
    // predecessors: `restore_graph` marks every block's predecessors afresh, so the others are
    // left empty.
    hir::BlockMap blocks;
    blocks.reserve(fn_.body.blocks.size() + rewrites_.size());
    for (auto it = fn_.body.blocks.begin(); it != fn_.body.blocks.end(); ++it) {
      BasicBlock& block = it.value();
      BlockId next_id = block.id;
      std::size_t slice = 0;
      bool split = false;
      const std::size_t count = block.instructions.size();
      for (std::size_t i = 0; i <= count; ++i) {
        EvaluationOrder current;
        if (i < count) {
          auto instruction = hir::get_instruction(fn_, block.instructions[i]);
          if (!instruction) return std::unexpected(std::move(instruction.error()));
          current = (*instruction)->id;
        } else {
          current = hir::terminal_id(block.terminal);
        }
        while (!rewrites_.empty() && rewrites_.back().at <= current) {
          const auto rewrite = rewrites_.back();
          rewrites_.pop_back();
          BasicBlock& piece = blocks.try_emplace(next_id).first.value();
          piece.id = next_id;
          piece.kind = block.kind;
          piece.instructions.assign(block.instructions.begin() + static_cast<std::ptrdiff_t>(slice),
                                    block.instructions.begin() + static_cast<std::ptrdiff_t>(i));
          if (!split) {
            piece.preds = std::move(block.preds);
            piece.phis = std::move(block.phis);
          }
          if (rewrite.start) {
            piece.terminal = hir::terminals::Scope{rewrite.scope, rewrite.block, rewrite.fallthrough, rewrite.at, {}};
            next_id = rewrite.block;
          } else {
            piece.terminal = hir::terminals::Goto{rewrite.fallthrough, hir::GotoVariant::Break, rewrite.at, {}};
            next_id = rewrite.fallthrough;
          }
          slice = i;
          split = true;
        }
      }
      if (!split) {
        blocks.emplace(block.id, std::move(block));
        continue;
      }
      BasicBlock& last = blocks.try_emplace(next_id).first.value();
      last.id = next_id;
      last.kind = block.kind;
      // The rest of the instructions: the block's own list without its front.
      block.instructions.erase(block.instructions.begin(),
                               block.instructions.begin() + static_cast<std::ptrdiff_t>(slice));
      last.instructions = std::move(block.instructions);
      last.terminal = std::move(block.terminal);
      final_pieces_.emplace(block.id, last.id);
    }
    fn_.body.blocks = std::move(blocks);
    return {};
  }

  // An operand that came from a split block now comes from its last piece.
  void repoint_phis() {
    if (final_pieces_.empty()) return;
    for (auto it = fn_.body.blocks.begin(); it != fn_.body.blocks.end(); ++it) {
      for (auto& phi : it.value().phis) {
        std::vector<std::pair<BlockId, Place>> moved;
        for (const auto& [pred, place] : phi.operands)
          if (final_pieces_.contains(pred)) moved.emplace_back(pred, place);
        for (const auto& [pred, place] : moved) {
          phi.operands.erase(pred);
          phi.operands.insert_or_assign(final_pieces_.at(pred), place);
        }
      }
    }
  }

  CompilerResult<void> restore_graph() {
    auto ordered = hir::take_reverse_postordered_blocks(fn_.body);
    if (!ordered) return std::unexpected(std::move(ordered.error()));
    fn_.body.blocks = std::move(*ordered);
    hir::mark_predecessors(fn_.body);
    std::uint32_t counter = 0;
    for (auto it = fn_.body.blocks.begin(); it != fn_.body.blocks.end(); ++it) {
      auto& block = it.value();
      for (auto index : block.instructions) {
        auto instruction = hir::get_instruction(fn_, index);
        if (!instruction) return std::unexpected(std::move(instruction.error()));
        (*instruction)->id = EvaluationOrder(++counter);
      }
      hir::set_terminal_id(block.terminal, EvaluationOrder(++counter));
    }
    return {};
  }

  CompilerResult<void> fix_ranges() {
    for (const auto& [block_id, block] : fn_.body.blocks) {
      std::optional<ScopeId> scope_id;
      std::optional<BlockId> fallthrough;
      if (const auto* scope = std::get_if<hir::terminals::Scope>(&block.terminal)) {
        scope_id = scope->scope;
        fallthrough = scope->fallthrough;
      } else if (const auto* pruned = std::get_if<hir::terminals::PrunedScope>(&block.terminal)) {
        scope_id = pruned->scope;
        fallthrough = pruned->fallthrough;
      }
      if (!scope_id) continue;
      auto after = hir::get_block(fn_.body, *fallthrough);
      if (!after) return std::unexpected(std::move(after.error()));
      EvaluationOrder next = hir::terminal_id((*after)->terminal);
      if (!(*after)->instructions.empty()) {
        auto first = hir::get_instruction(fn_, (*after)->instructions.front());
        if (!first) return std::unexpected(std::move(first.error()));
        next = (*first)->id;
      }
      auto scope = env_.scopes.get(*scope_id);
      if (!scope) return std::unexpected(std::move(scope.error()));
      (*scope)->range.start = hir::terminal_id(block.terminal);
      (*scope)->range.end = next;
      env_.write_shared_range((*scope)->range);
    }
    return {};
  }
};

}  // namespace scope_terminals

CompilerResult<void> build_reactive_scope_terminals_hir(HirFunction& fn, Environment& env) {
  // The pass's tables live in memory of its own, given back when it returns.
  const zoruz_compiler_hir::FunctionMemoryScope memory;
  return scope_terminals::Run(fn, env).run();
}

}  // namespace zoruz_compiler_inference
