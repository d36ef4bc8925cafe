// InlineImmediatelyInvokedFunctionExpressions: a call without arguments of an unnamed function
// expression without parameters (not async, not a generator), made in a statement-level block, is
// replaced by the function's body. With one exit that returns, the body jumps straight on to the
// code after the call (its return loads the call's result); otherwise the body becomes a labelled
// block whose returns assign a declared result and break out. Runs before SSA; calls in nested
// functions are left alone. Keeps true when something was inlined: blocks in reverse postorder,
// dense instruction ids from 1, predecessor sets matching the terminals, consecutive blocks merged.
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
using hir::IdentifierId;
using hir::Instruction;
using hir::InstructionId;
using hir::Place;
using zoruz_compiler_diagnostics::internal_failure;

namespace {

CompilerResult<hir::Identifier*> identifier_of(Environment& env, IdentifierId id) { return env.identifiers.get(id); }

// One exit, and it returns: the body can run on into the code after the call.
bool has_single_exit(const HirFunction& body) {
  std::size_t exits = 0;
  bool returns = false;
  for (const auto& [id, block] : body.body.blocks) {
    const bool is_return = std::holds_alternative<t::Return>(block.terminal);
    if (is_return || std::holds_alternative<t::Throw>(block.terminal)) ++exits;
    returns = returns || is_return;
  }
  return exits == 1 && returns;
}

InstructionId push(HirFunction& fn, Instruction instruction) {
  fn.instructions.push_back(std::move(instruction));
  return InstructionId(static_cast<std::uint32_t>(fn.instructions.size() - 1));
}

class Inliner {
 public:
  Inliner(HirFunction& fn, Environment& env) : fn_(fn), env_(env) {}

  CompilerResult<bool> run() {
    std::vector<BlockId> queue;
    queue.reserve(fn_.body.blocks.size());
    for (const auto& [id, block] : fn_.body.blocks) queue.push_back(id);
    for (std::size_t at = 0; at < queue.size(); ++at) {
      if (auto r = scan(queue[at], queue); !r) return std::unexpected(std::move(r.error()));
    }
    // Continuations drop the instructions before their start only now, once each.
    for (const auto& [id, start] : starts_) {
      auto found = hir::get_block(fn_.body, id);
      if (!found) return std::unexpected(std::move(found.error()));
      auto& instructions = (*found)->instructions;
      instructions.erase(instructions.begin(), instructions.begin() + static_cast<std::ptrdiff_t>(start));
    }
    return !inlined_.empty();
  }

  const std::unordered_set<IdentifierId>& inlined() const { return inlined_; }

 private:
  CompilerResult<void> scan(BlockId id, std::vector<BlockId>& queue) {
    auto found = hir::get_block(fn_.body, id);
    if (!found) return std::unexpected(std::move(found.error()));
    const BasicBlock& block = **found;
    if (block.kind == BlockKind::Value || block.kind == BlockKind::Loop || block.kind == BlockKind::Sequence) return {};
    const auto start = starts_.find(id);
    for (std::size_t i = start == starts_.end() ? 0 : start->second; i < block.instructions.size(); ++i) {
      auto instruction = hir::get_instruction(std::as_const(fn_), block.instructions[i]);
      if (!instruction) return std::unexpected(std::move(instruction.error()));
      const auto& value = (*instruction)->value;
      if (const auto* function = std::get_if<v::FunctionExpression>(&value)) {
        auto lvalue = identifier_of(env_, (*instruction)->lvalue.identifier);
        if (!lvalue) return std::unexpected(std::move(lvalue.error()));
        if (!(*lvalue)->name) functions_[(*instruction)->lvalue.identifier] = function->lowered_func;
        continue;
      }
      if (const auto* call = std::get_if<v::CallExpression>(&value)) {
        const auto callee = functions_.find(call->callee.identifier);
        if (!call->args.empty() || callee == functions_.end()) continue;
        auto lowered = env_.functions.get(callee->second);
        if (!lowered) return std::unexpected(std::move(lowered.error()));
        if (!(*lowered)->params.empty() || (*lowered)->is_async || (*lowered)->generator) continue;
        const IdentifierId callee_id = callee->first;
        const FunctionId lowered_id = callee->second;
        const Place result = (*instruction)->lvalue;
        if (auto r = inline_call(id, i, callee_id, lowered_id, result, queue); !r) return r;
        return {};
      }
      auto erased = hir::visitors::for_each_instruction_value_operand(
          value, env_.functions, [&](const Place& operand) { functions_.erase(operand.identifier); });
      if (!erased) return std::unexpected(std::move(erased.error()));
    }
    return {};
  }

  CompilerResult<void> inline_call(BlockId block_id, std::size_t position, IdentifierId callee, FunctionId lowered_id,
                                   const Place& result, std::vector<BlockId>& queue) {
    inlined_.insert(callee);
    auto lowered = env_.functions.get(lowered_id);
    if (!lowered) return std::unexpected(std::move(lowered.error()));
    // The body's blocks and instructions are taken out; the lowered function stays, empty.
    HirFunction body;
    body.body = std::exchange((*lowered)->body, hir::HIR{});
    body.instructions = std::exchange((*lowered)->instructions, {});

    // The code after the call moves to a continuation block. The block's whole instruction list
    // moves, the continuation starting past the call, and the block keeps a copy of its part
    // before the call: each instruction is copied once however many calls a block holds.
    BasicBlock continuation;
    continuation.id = BlockId(env_.next_block_id++);
    {
      auto found = hir::get_block(fn_.body, block_id);
      if (!found) return std::unexpected(std::move(found.error()));
      BasicBlock& block = **found;
      std::size_t begin = 0;
      if (auto start = starts_.find(block_id); start != starts_.end()) {
        begin = start->second;
        starts_.erase(start);
      }
      continuation.kind = block.kind;
      continuation.instructions = std::move(block.instructions);
      block.instructions.assign(continuation.instructions.begin() + static_cast<std::ptrdiff_t>(begin),
                                continuation.instructions.begin() + static_cast<std::ptrdiff_t>(position));
      continuation.terminal = block.terminal;
      starts_.insert_or_assign(continuation.id, position + 1);
    }
    const BlockId continuation_id = continuation.id;
    fn_.body.blocks.insert({continuation_id, std::move(continuation)});
    auto found = hir::get_block(fn_.body, block_id);
    if (!found) return std::unexpected(std::move(found.error()));
    BasicBlock& block = **found;
    const hir::EvaluationOrder old_id = hir::terminal_id(block.terminal);
    const std::optional<zoruz_compiler_diagnostics::SourceLocation> old_loc = hir::terminal_loc(block.terminal);

    if (has_single_exit(body)) {
      block.terminal = t::Goto{body.body.entry, hir::GotoVariant::Break, old_id, old_loc};
      for (auto it = body.body.blocks.begin(); it != body.body.blocks.end(); ++it) {
        BasicBlock& inner = it.value();
        const auto* ret = std::get_if<t::Return>(&inner.terminal);
        if (ret == nullptr) continue;
        Instruction load;
        load.lvalue = result;
        load.value = v::LoadLocal{ret->value, ret->loc};
        load.loc = ret->loc;
        inner.instructions.push_back(push(body, std::move(load)));
        inner.terminal = t::Goto{continuation_id, hir::GotoVariant::Break, ret->id, ret->loc};
      }
    } else {
      block.terminal = t::Label{body.body.entry, continuation_id, hir::EvaluationOrder(0), old_loc};
      Instruction declare;
      declare.lvalue = hir::create_temporary_place(env_, result.loc);
      declare.value = v::DeclareLocal{hir::LValue{result, hir::InstructionKind::Let}, std::nullopt, result.loc};
      // `block` stays valid: inserting into the instruction table does not touch the block map.
      block.instructions.push_back(push(fn_, std::move(declare)));
      auto identifier = identifier_of(env_, result.identifier);
      if (!identifier) return std::unexpected(std::move(identifier.error()));
      if (!(*identifier)->name) hir::promote_temporary(env_, result.identifier);
      for (auto it = body.body.blocks.begin(); it != body.body.blocks.end(); ++it) {
        BasicBlock& inner = it.value();
        const auto* ret = std::get_if<t::Return>(&inner.terminal);
        if (ret == nullptr) continue;
        Instruction store;
        store.lvalue = hir::create_temporary_place(env_, ret->loc);
        store.value =
            v::StoreLocal{hir::LValue{result, hir::InstructionKind::Reassign}, ret->value, std::nullopt, ret->loc};
        store.loc = ret->loc;
        inner.instructions.push_back(push(body, std::move(store)));
        inner.terminal = t::Goto{continuation_id, hir::GotoVariant::Break, hir::EvaluationOrder(0), ret->loc};
      }
    }

    // The body's blocks join the function after the continuation, their instruction indices
    // moved past the function's own.
    const auto offset = static_cast<std::uint32_t>(fn_.instructions.size());
    for (auto& instruction : body.instructions) fn_.instructions.push_back(std::move(instruction));
    for (auto it = body.body.blocks.begin(); it != body.body.blocks.end(); ++it) {
      BasicBlock inner = std::move(it.value());
      for (auto& index : inner.instructions) index = InstructionId(index.value + offset);
      inner.preds.clear();
      const BlockId inner_id = it->first;
      fn_.body.blocks.insert({inner_id, std::move(inner)});
    }
    queue.push_back(continuation_id);
    return {};
  }

  HirFunction& fn_;
  Environment& env_;
  std::unordered_map<IdentifierId, FunctionId> functions_;
  std::unordered_set<IdentifierId> inlined_;
  // Continuations whose first instructions, up to the given position, are not theirs.
  std::unordered_map<BlockId, std::size_t> starts_;
};

}  // namespace

CompilerResult<void> inline_immediately_invoked_function_expressions(HirFunction& fn, Environment& env) {
  Inliner inliner(fn, env);
  auto inlined = inliner.run();
  if (!inlined) return std::unexpected(std::move(inlined.error()));
  if (!*inlined) return {};
  const auto& gone = inliner.inlined();
  for (auto it = fn.body.blocks.begin(); it != fn.body.blocks.end(); ++it) {
    auto& instructions = it.value().instructions;
    std::erase_if(instructions, [&](InstructionId index) {
      return index.value < fn.instructions.size() && gone.contains(fn.instructions[index.value].lvalue.identifier);
    });
  }
  auto ordered = hir::take_reverse_postordered_blocks(fn.body);
  if (!ordered) return std::unexpected(std::move(ordered.error()));
  fn.body.blocks = std::move(*ordered);
  hir::renumber_instructions(fn.body, fn.instructions);
  hir::mark_predecessors(fn.body);
  return merge_consecutive_blocks(fn, env.functions);
}

}  // namespace zoruz_compiler_optimization
