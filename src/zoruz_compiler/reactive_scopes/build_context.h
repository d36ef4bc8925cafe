#pragma once
// Internal to BuildReactiveFunction (and its tests): the state of one build. A stack of the
// control-flow targets of the constructs under way and four sets of blocks say which blocks an
// enclosing construct will emit itself, and which break or continue a goto becomes.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zoruz_compiler/hir/identifier_flags.h"
#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"

namespace zoruz_compiler_reactive_scopes::build_detail {

namespace t = hir::terminals;
namespace diag = zoruz_compiler_diagnostics;
using hir::BasicBlock;
using hir::BlockId;
using hir::EvaluationOrder;
using hir::Place;

template <class T>
using Result = std::expected<T, CompilerDiagnostic>;
using Fail = std::unexpected<CompilerDiagnostic>;

[[gnu::noinline, gnu::cold]] inline Fail invariant(std::string reason) {
  return Fail(make_invariant_error(std::move(reason)));
}

// Failures built out of line, so the recursive walks keep small frames.
[[gnu::noinline, gnu::cold]] inline Fail numbered(std::string_view before, std::uint32_t n, std::string_view after) {
  return invariant(std::string(before) + std::to_string(n) + std::string(after));
}

[[gnu::noinline, gnu::cold]] inline Fail too_deep() {
  CompilerDiagnostic diagnostic;
  diagnostic.category = diag::ErrorCategory::Todo;
  diagnostic.reason = "[BuildReactiveFunction] Input nests too deeply to compile";
  return Fail(std::move(diagnostic));
}

struct ControlFlowTarget {
  enum class Kind : std::uint8_t { If, Switch, Case, Loop };
  Kind kind = Kind::If;
  BlockId block;
  std::uint32_t id = 0;
  // Loop entries only.
  BlockId continue_block;
  BlockId loop_block;
  bool owns_loop = false;
  // The stack positions, plus one, of the entry below this one for the same break block and, of a
  // loop entry, of the loop entry below it for the same continue block (0: none).
  std::uint32_t below_same_block = 0;
  std::uint32_t below_same_continue = 0;
};
using TargetKind = ControlFlowTarget::Kind;

class BuildContext {
 public:
  BuildContext(const HirFunction& ir, const Environment& env) : ir_(ir), env_(env) {}
  // A build that may move values, lvalues and effects out of the function's instructions: the
  // caller drops the blocks and the instruction table right after.
  BuildContext(HirFunction& ir, const Environment& env, bool consume) : ir_(ir), env_(env), consume_(consume) {
    if (!consume_) return;
    read_.resize(ir.instructions.size());
    for (const auto& [id, block] : ir.body.blocks)
      for (const auto index : block.instructions) {
        if (index.value >= read_.size()) continue;  // reported when the block is built
        const std::size_t chunk = hir::InstructionTable::chunk_of(index.value);
        if (chunk >= unread_per_chunk_.size()) unread_per_chunk_.resize(chunk + 1);
        ++unread_per_chunk_[chunk];
      }
  }

  // The instruction itself when the build consumes the function, else nullptr. Each instruction
  // is converted once (a block is emitted or walked as a value block once).
  hir::Instruction* owned(const hir::Instruction& instr) const {
    if (!consume_) return nullptr;
    assert(taken_.insert(&instr).second && "an instruction of a consumed function was converted twice");
    return const_cast<hir::Instruction*>(&instr);
  }
  // Frees the table's chunks whose instructions in blocks were all read (the others never are:
  // dead code elimination leaves them in the table), so that a large function's table shrinks
  // as its tree grows. Each block is built once, and its instructions are read only while it is;
  // so this is called only between the body's top-level blocks, where no one holds an
  // instruction.
  void free_spent_instructions() {
    if (!consume_) return;
    auto& table = const_cast<HirFunction&>(ir_).instructions;
    for (const std::size_t chunk : spent_chunks_) table.free_chunk(chunk);
    spent_chunks_.clear();
  }

  Result<const BasicBlock*> block(BlockId id) const {
    auto it = ir_.body.blocks.find(id);
    if (it == ir_.body.blocks.end()) return numbered("Expected block bb", id.value, " to exist");
    return &it->second;
  }
  Result<const hir::Instruction*> instruction(hir::InstructionId id) const {
    if (id.value >= ir_.instructions.size()) return numbered("Expected instruction ", id.value, " to exist");
    if (consume_ && !read_[id.value]) {
      read_[id.value] = true;
      const std::size_t chunk = hir::InstructionTable::chunk_of(id.value);
      if (--unread_per_chunk_[chunk] == 0) spent_chunks_.push_back(chunk);
    }
    return &ir_.instructions[id.value];
  }
  // The block's instructions, in order.
  Result<std::vector<const hir::Instruction*>> instructions(const BasicBlock& block) const {
    std::vector<const hir::Instruction*> out;
    out.reserve(block.instructions.size());
    for (auto index : block.instructions) {
      auto instr = instruction(index);
      if (!instr) return Fail(std::move(instr.error()));
      out.push_back(*instr);
    }
    return out;
  }
  Result<bool> is_temporary(const Place& place) const {
    auto identifier = env_.identifiers.get(place.identifier);
    if (!identifier) return Fail(CompilerDiagnostic::from_error(std::move(identifier.error())));
    return !(*identifier)->name.has_value();
  }

  // Whether converted instructions keep their effects.
  bool keep_effects = true;

  bool is_scheduled(BlockId id) const { return scheduled.contains(id) || catch_handlers.contains(id); }
  bool reachable(BlockId id) const {
    auto it = ir_.body.blocks.find(id);
    return it == ir_.body.blocks.end() || !std::holds_alternative<t::Unreachable>(it->second.terminal);
  }

  Result<std::uint32_t> schedule(BlockId block, TargetKind kind) {
    const auto id = next_schedule_id++;
    if (scheduled.contains(block)) return numbered("Break block is already scheduled: bb", block.value, "");
    scheduled.insert(block);
    push_target(ControlFlowTarget{kind, block, id, {}, {}, false, 0, 0});
    return id;
  }

  Result<std::uint32_t> schedule_loop(BlockId fallthrough, BlockId continue_block, BlockId loop_block) {
    const auto id = next_schedule_id++;
    scheduled.insert(fallthrough);
    if (scheduled.contains(continue_block))
      return numbered("Continue block is already scheduled: bb", continue_block.value, "");
    scheduled.insert(continue_block);
    const bool owns_loop = !scheduled.contains(loop_block);
    scheduled.insert(loop_block);
    push_target(ControlFlowTarget{TargetKind::Loop, fallthrough, id, continue_block, loop_block, owns_loop, 0, 0});
    return id;
  }

  Result<void> unschedule_all(const std::vector<std::uint32_t>& ids) {
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
      if (control_flow_stack.empty() || control_flow_stack.back().id != *it)
        return invariant("Can only unschedule the last target");
      const ControlFlowTarget last = control_flow_stack.back();
      pop_target();
      scheduled.erase(last.block);
      if (last.kind == TargetKind::Loop) {
        scheduled.erase(last.continue_block);
        if (last.owns_loop) scheduled.erase(last.loop_block);
      }
    }
    return {};
  }

  // The topmost entry for the target decides the kind of jump: whether it is the innermost
  // construct, and whether a loop lies between it and the jump. The entries are found through
  // the indexes, not by walking the stack, which is as deep as a switch has cases.
  Result<std::optional<ReactiveStatement>> visit_break(BlockId target, EvaluationOrder id, const Loc& loc) const {
    const std::uint32_t top = top_by_block_.top(target);
    if (top == 0) return numbered("Expected a break target for bb", target.value, "");
    const std::size_t i = top - 1;
    const auto& entry = control_flow_stack[i];
    ReactiveTerminalTargetKind kind;
    if (entry.kind == TargetKind::Loop) {
      kind = loop_above(i) ? ReactiveTerminalTargetKind::Labeled : ReactiveTerminalTargetKind::Unlabeled;
    } else {
      kind = i + 1 == control_flow_stack.size() ? ReactiveTerminalTargetKind::Implicit
                                                : ReactiveTerminalTargetKind::Labeled;
    }
    if (scope_fallthroughs.contains(target)) {
      if (kind == ReactiveTerminalTargetKind::Implicit) return std::optional<ReactiveStatement>();
      return invariant("Expected reactive scope to implicitly break to fallthrough");
    }
    return std::optional<ReactiveStatement>(
        ReactiveStatement(ReactiveTerminalStatement{terminals::Break{target, kind, id, loc}, std::nullopt}));
  }

  Result<ReactiveStatement> visit_continue(BlockId continue_block, EvaluationOrder id, const Loc& loc) const {
    const std::uint32_t top = top_by_continue_.top(continue_block);
    if (top == 0) return numbered("Expected continue target to be scheduled for bb", continue_block.value, "");
    const std::size_t i = top - 1;
    const auto& entry = control_flow_stack[i];
    ReactiveTerminalTargetKind kind = loop_above(i)                        ? ReactiveTerminalTargetKind::Labeled
                                      : i + 1 == control_flow_stack.size() ? ReactiveTerminalTargetKind::Implicit
                                                                           : ReactiveTerminalTargetKind::Unlabeled;
    return ReactiveStatement(ReactiveTerminalStatement{terminals::Continue{entry.block, kind, id, loc}, std::nullopt});
  }

  std::vector<ControlFlowTarget> control_flow_stack;
  // Flags per block id (the environment numbers blocks densely).
  hir::IdFlags<BlockId> scheduled;
  hir::IdFlags<BlockId> catch_handlers;
  hir::IdFlags<BlockId> emitted;
  hir::IdFlags<BlockId> scope_fallthroughs;
  std::uint32_t next_schedule_id = 0;
  // The nesting of emit_block and visit_value_block calls under way.
  std::uint32_t depth = 0;

 private:
  void push_target(const ControlFlowTarget& target) {
    const auto at = static_cast<std::uint32_t>(control_flow_stack.size()) + 1;
    ControlFlowTarget& entry = control_flow_stack.emplace_back(target);
    std::uint32_t& top = top_by_block_.slot(target.block);
    entry.below_same_block = top;
    top = at;
    if (target.kind == TargetKind::Loop) {
      std::uint32_t& top_continue = top_by_continue_.slot(target.continue_block);
      entry.below_same_continue = top_continue;
      top_continue = at;
      loops_.push_back(at - 1);
    }
  }
  void pop_target() {
    const ControlFlowTarget& last = control_flow_stack.back();
    top_by_block_.slot(last.block) = last.below_same_block;
    if (last.kind == TargetKind::Loop) {
      top_by_continue_.slot(last.continue_block) = last.below_same_continue;
      loops_.pop_back();
    }
    control_flow_stack.pop_back();
  }
  // Whether a loop entry lies above position i of the stack.
  bool loop_above(std::size_t i) const { return !loops_.empty() && loops_.back() > i; }

  // Per block id, the stack position plus one of the topmost entry (0: none); the entries below
  // it for the same block are chained through the entries. A hash map, not a table by id: block
  // ids run across the whole program, and a table sized by them for every nested function's
  // build would cost the program's size per function.
  class TopTable {
   public:
    std::uint32_t top(BlockId id) const {
      const auto it = tops_.find(id);
      return it == tops_.end() ? 0 : it->second;
    }
    std::uint32_t& slot(BlockId id) { return tops_[id]; }

   private:
    std::unordered_map<BlockId, std::uint32_t> tops_;
  };
  TopTable top_by_block_;
  TopTable top_by_continue_;
  std::vector<std::size_t> loops_;

  const HirFunction& ir_;
  const Environment& env_;
  bool consume_ = false;
#ifndef NDEBUG
  mutable std::unordered_set<const hir::Instruction*> taken_;
#endif
  // Of a consuming build: which instructions were read, how many in blocks each chunk of the
  // table has unread, and the chunks that have none left, to be freed at the next point where no
  // one holds an instruction.
  mutable std::vector<bool> read_;
  mutable std::vector<std::size_t> unread_per_chunk_;
  mutable std::vector<std::size_t> spent_chunks_;
};

}  // namespace zoruz_compiler_reactive_scopes::build_detail
