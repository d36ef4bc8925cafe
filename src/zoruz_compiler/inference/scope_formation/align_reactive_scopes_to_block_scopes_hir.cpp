// AlignReactiveScopesToBlockScopesHIR: widens scope ranges so that every scope starts and ends on
// the boundary of a block scope of the source (statement lists, branch and loop bodies, labelled
// blocks); a scope touched inside a value block widens to the whole construct at the nearest
// statement level. Ranges only ever widen; no scope, block or instruction is added or removed.
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/inference/inference.h"

namespace zoruz_compiler_inference {

namespace align_block_scopes {

namespace hir = zoruz_compiler_hir;
namespace vis = zoruz_compiler_hir::visitors;
namespace diag = zoruz_compiler_diagnostics;
using hir::BlockId;
using hir::EvaluationOrder;
using hir::IdentifierId;
using hir::MutableRange;
using hir::ScopeId;

struct OpenConstruct {
  BlockId fallthrough;
  MutableRange range;
};

CompilerResult<EvaluationOrder> first_id(const HirFunction& fn, const hir::BasicBlock& block) {
  if (block.instructions.empty()) return hir::terminal_id(block.terminal);
  auto instruction = hir::get_instruction(fn, block.instructions.front());
  if (!instruction) return std::unexpected(std::move(instruction.error()));
  return (*instruction)->id;
}

class Run {
 public:
  Run(HirFunction& fn, Environment& env) : fn_(fn), env_(env) {}

  CompilerResult<void> run() {
    std::vector<BlockId> order;
    order.reserve(fn_.body.blocks.size());
    for (const auto& [id, block] : fn_.body.blocks) order.push_back(id);
    for (auto id : order)
      if (auto visited = visit(id); !visited) return visited;
    // The identifiers that share a scope's range take its final bounds.
    for (auto scope_id : seen_) {
      auto scope = env_.scopes.get(scope_id);
      if (!scope) return std::unexpected(std::move(scope.error()));
      env_.write_shared_range((*scope)->range);
    }
    return {};
  }

 private:
  HirFunction& fn_;
  Environment& env_;
  std::unordered_set<ScopeId> active_;
  std::unordered_set<ScopeId> seen_;
  std::vector<OpenConstruct> fallthroughs_;
  // By fallthrough block: its lowest position in `fallthroughs_`, so that a `goto` finds the
  // construct it leaves without scanning a stack that nested value blocks make as deep as the
  // expression.
  std::unordered_map<BlockId, std::size_t> fallthrough_positions_;
  std::unordered_map<BlockId, MutableRange> value_ranges_;
  // The first block of each branch of an `if` or `switch`, with the construct's range: from its
  // terminal to the first id of its fallthrough.
  std::unordered_map<BlockId, MutableRange> branch_starts_;

  void push_fallthrough(BlockId fallthrough, MutableRange range) {
    fallthrough_positions_.try_emplace(fallthrough, fallthroughs_.size());
    fallthroughs_.push_back({fallthrough, range});
  }
  void pop_fallthrough() {
    const auto it = fallthrough_positions_.find(fallthroughs_.back().fallthrough);
    if (it != fallthrough_positions_.end() && it->second + 1 == fallthroughs_.size()) fallthrough_positions_.erase(it);
    fallthroughs_.pop_back();
  }

  MutableRange fresh_range(EvaluationOrder start, EvaluationOrder end) {
    return MutableRange{start, end, env_.new_range_identity()};
  }

  CompilerResult<EvaluationOrder> first_id_of(BlockId id) {
    auto block = hir::get_block(fn_.body, id);
    if (!block) return std::unexpected(std::move(block.error()));
    return first_id(fn_, **block);
  }

  // Applies `f` to the range of every active scope.
  template <class F>
  CompilerResult<void> for_each_active(F&& f) {
    for (auto scope_id : active_) {
      auto scope = env_.scopes.get(scope_id);
      if (!scope) return std::unexpected(std::move(scope.error()));
      f((*scope)->range);
    }
    return {};
  }

  CompilerResult<void> record(IdentifierId id, EvaluationOrder at, const std::optional<MutableRange>& value_range) {
    auto identifier = env_.identifiers.get(id);
    if (!identifier) return std::unexpected(std::move(identifier.error()));
    if (!(*identifier)->scope) return {};
    const auto scope_id = *(*identifier)->scope;
    auto scope = env_.scopes.get(scope_id);
    if (!scope) return std::unexpected(std::move(scope.error()));
    auto& range = (*scope)->range;
    if (!(range.start <= at && at < range.end)) return {};
    active_.insert(scope_id);
    if (!seen_.insert(scope_id).second) return {};
    if (value_range) {
      range.start = std::min(range.start, value_range->start);
      range.end = std::max(range.end, value_range->end);
    }
    return {};
  }

  CompilerResult<void> visit(BlockId block_id) {
    auto found = hir::get_block(fn_.body, block_id);
    if (!found) return std::unexpected(std::move(found.error()));
    const hir::BasicBlock& block = **found;
    auto first = first_id(fn_, block);
    if (!first) return std::unexpected(std::move(first.error()));
    std::vector<ScopeId> ended;
    for (auto scope_id : active_) {
      auto scope = env_.scopes.get(scope_id);
      if (!scope) return std::unexpected(std::move(scope.error()));
      if ((*scope)->range.end <= *first) ended.push_back(scope_id);
    }
    for (auto scope_id : ended) active_.erase(scope_id);

    if (!fallthroughs_.empty() && fallthroughs_.back().fallthrough == block_id) {
      const auto start = fallthroughs_.back().range.start;
      pop_fallthrough();
      if (auto widened = for_each_active([&](MutableRange& r) { r.start = std::min(r.start, start); }); !widened)
        return widened;
    }

    // A scope still open where another branch of the same `if` or `switch` starts began in an
    // earlier branch (instruction ids run through the branches one after the other, so a range
    // can span two of them): it must hold the whole construct. Without this it would end only at
    // the construct's fallthrough, which may be visited after its last scope has ended (both
    // branches return).
    if (auto it = branch_starts_.find(block_id); it != branch_starts_.end()) {
      const MutableRange construct = it->second;
      if (auto widened = for_each_active([&](MutableRange& r) {
            if (r.start > construct.start) {
              r.start = construct.start;
              r.end = std::max(r.end, construct.end);
            }
          });
          !widened)
        return widened;
    }

    std::optional<MutableRange> value_range;
    if (auto it = value_ranges_.find(block_id); it != value_ranges_.end()) value_range = it->second;

    for (auto index : block.instructions) {
      auto instruction = hir::get_instruction(fn_, index);
      if (!instruction) return std::unexpected(std::move(instruction.error()));
      const auto at = (*instruction)->id;
      if (auto recorded = vis::try_each_instruction_lvalue(
              **instruction, [&](const hir::Place& place) { return record(place.identifier, at, value_range); });
          !recorded)
        return recorded;
      CompilerResult<void> visited;
      if (auto r = vis::for_each_instruction_value_operand((*instruction)->value, env_.functions,
                                                           [&](const auto& place) {
                                                             if (!visited) return;
                                                             if (auto v = record(place.identifier, at, value_range); !v)
                                                               visited = std::unexpected(std::move(v.error()));
                                                           });
          !r)
        return std::unexpected(std::move(r.error()));
      if (!visited) return std::unexpected(std::move(visited.error()));
    }
    const auto& terminal = block.terminal;
    const auto terminal_at = hir::terminal_id(terminal);
    if (auto recorded = vis::try_each_terminal_operand(
            terminal, [&](const hir::Place& place) { return record(place.identifier, terminal_at, value_range); });
        !recorded)
      return recorded;

    const auto fallthrough = vis::terminal_fallthrough(terminal);
    const bool branch = std::holds_alternative<hir::terminals::Branch>(terminal);
    if (fallthrough && !branch) {
      auto next = first_id_of(*fallthrough);
      if (!next) return std::unexpected(std::move(next.error()));
      if (auto widened = for_each_active([&](MutableRange& r) {
            if (r.end > terminal_at) r.end = std::max(r.end, *next);
          });
          !widened)
        return widened;
      push_fallthrough(*fallthrough, fresh_range(terminal_at, *next));
      if (std::holds_alternative<hir::terminals::If>(terminal) ||
          std::holds_alternative<hir::terminals::Switch>(terminal)) {
        // No scope has started inside the construct when its first branch is visited, so every
        // branch can be entered.
        for (auto successor : vis::each_terminal_all_successors(terminal))
          if (successor != *fallthrough) branch_starts_.emplace(successor, fresh_range(terminal_at, *next));
      }
      if (value_ranges_.contains(*fallthrough))
        return diag::internal_failure("Expect hir blocks to have unique fallthroughs");
      if (value_range) value_ranges_.emplace(*fallthrough, *value_range);
    } else if (const auto* go = std::get_if<hir::terminals::Goto>(&terminal)) {
      // A break out of an enclosing construct (not the innermost) widens to that construct.
      const auto found = fallthrough_positions_.find(go->block);
      const std::size_t position = found != fallthrough_positions_.end() ? found->second : fallthroughs_.size();
      if (position + 1 < fallthroughs_.size()) {
        const auto start = fallthroughs_[position].range.start;
        auto target = first_id_of(go->block);
        if (!target) return std::unexpected(std::move(target.error()));
        if (auto widened = for_each_active([&](MutableRange& r) {
              if (r.end > terminal_at) {
                r.start = std::min(r.start, start);
                r.end = std::max(r.end, *target);
              }
            });
            !widened)
          return widened;
      }
    }

    for (auto successor : vis::each_terminal_all_successors(terminal)) {
      if (value_ranges_.contains(successor)) continue;
      auto next_block = hir::get_block(fn_.body, successor);
      if (!next_block) return std::unexpected(std::move(next_block.error()));
      const auto kind = (*next_block)->kind;
      if (kind == hir::BlockKind::Block || kind == hir::BlockKind::Catch) continue;
      if (value_range) {
        value_ranges_.emplace(successor, *value_range);
        continue;
      }
      if (!fallthrough) return diag::internal_failure("Expected a fallthrough for value block");
      auto next = first_id_of(*fallthrough);
      if (!next) return std::unexpected(std::move(next.error()));
      value_ranges_.emplace(successor, fresh_range(terminal_at, *next));
    }
    return {};
  }
};

}  // namespace align_block_scopes

CompilerResult<void> align_reactive_scopes_to_block_scopes_hir(HirFunction& fn, Environment& env) {
  return align_block_scopes::Run(fn, env).run();
}

}  // namespace zoruz_compiler_inference
