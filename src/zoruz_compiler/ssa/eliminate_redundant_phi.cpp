// Removes the phis that join no distinct values (every operand other than the phi itself names
// one identifier) and makes every use of such a phi name that identifier instead, in the function
// and in every function nested in it, through one rewrite map.
//
// The removals are found first, without changing the function: every phi of the function and of
// its nested functions is tested once in walk order (blocks in order, a nested function where its
// instruction is), and a phi is tested again only when an operand comes to stand for something
// else (a phi it names, or one that phi stood for, has been removed). Operands are read through
// the map to the identifier they finally stand for, so a
// loop nest whose header phis fall one after another (each inner one standing for the outer one)
// is resolved in one pass over the phis rather than one walk of the function per removal. Then
// one walk rewrites every place and drops the removed phis. Nothing changes when a test fails.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "zoruz_compiler/hir/taken_function.h"
#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/ssa/ssa.h"

namespace zoruz_compiler_ssa {

namespace {

namespace hir = zoruz_compiler_hir;
namespace vis = zoruz_compiler_hir::visitors;
using hir::FunctionId;
using hir::IdentifierId;
using hir::Place;

std::optional<FunctionId> nested_function_of(const hir::InstructionValue& value) {
  if (const auto* expression = std::get_if<hir::values::FunctionExpression>(&value)) return expression->lowered_func;
  if (const auto* method = std::get_if<hir::values::ObjectMethod>(&value)) return method->lowered_func;
  return std::nullopt;
}

class PhiEliminator {
 public:
  explicit PhiEliminator(Environment& env) : env_(env) {}

  CompilerResult<void> run(HirFunction& fn) {
    if (auto r = collect(fn); !r) return r;
    if (auto r = solve(); !r) return r;
    if (rewrites_.empty()) return {};
    return rewrite_all(fn);
  }

 private:
  struct PhiInfo {
    IdentifierId self;
    std::vector<IdentifierId> operands;
    // Two operands found to differ at the last test; while they still differ the phi stays.
    std::uint32_t witness_a = 0;
    std::uint32_t witness_b = 0;
    bool tested = false;
    bool removed = false;
    bool queued = false;
  };

  // Every phi of the function and of its nested functions, in walk order; a nested function's
  // phis come where its instruction is.
  CompilerResult<void> collect(const HirFunction& root) {
    struct Frame {
      const HirFunction* fn;
      std::vector<const hir::BasicBlock*> blocks;
      std::size_t block = 0;
      std::size_t instruction = 0;
      bool phis_done = false;
    };
    auto frame_of = [](const HirFunction* fn) {
      Frame frame{fn, {}};
      frame.blocks.reserve(fn->body.blocks.size());
      for (const auto& [id, block] : fn->body.blocks) frame.blocks.push_back(&block);
      return frame;
    };
    std::vector<Frame> stack;
    stack.push_back(frame_of(&root));
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.block == frame.blocks.size()) {
        stack.pop_back();
        continue;
      }
      const hir::BasicBlock& block = *frame.blocks[frame.block];
      if (!frame.phis_done) {
        for (const auto& phi : block.phis) {
          PhiInfo info;
          info.self = phi.place.identifier;
          info.operands.reserve(phi.operands.size());
          for (const auto& [pred, operand] : phi.operands) info.operands.push_back(operand.identifier);
          phi_index_.try_emplace(info.self, static_cast<std::uint32_t>(phis_.size()));
          phis_.push_back(std::move(info));
        }
        frame.phis_done = true;
      }
      if (frame.instruction == block.instructions.size()) {
        ++frame.block;
        frame.instruction = 0;
        frame.phis_done = false;
        continue;
      }
      auto instruction = hir::get_instruction(*frame.fn, block.instructions[frame.instruction++]);
      if (!instruction) return std::unexpected(std::move(instruction.error()));
      if (auto nested = nested_function_of((*instruction)->value)) {
        auto lowered = env_.functions.get(*nested);
        if (!lowered) return std::unexpected(std::move(lowered.error()));
        stack.push_back(frame_of(*lowered));
      }
    }
    users_.assign(phis_.size(), {});
    for (std::uint32_t i = 0; i < phis_.size(); ++i) {
      for (IdentifierId operand : phis_[i].operands) {
        if (auto it = phi_index_.find(operand); it != phi_index_.end() && it->second != i) users_[it->second].push_back(i);
      }
    }
    return {};
  }

  // The identifier `id` finally stands for; the chain it followed is shortened to one step.
  IdentifierId resolve(IdentifierId id) {
    IdentifierId root = id;
    for (auto it = rewrites_.find(root); it != rewrites_.end(); it = rewrites_.find(root)) root = it->second;
    while (id != root) {
      auto it = rewrites_.find(id);
      id = it->second;
      it->second = root;
    }
    return root;
  }

  // Tests phis until no removal makes another one redundant.
  CompilerResult<void> solve() {
    std::deque<std::uint32_t> queue;
    for (std::uint32_t i = 0; i < phis_.size(); ++i) {
      queue.push_back(i);
      phis_[i].queued = true;
    }
    while (!queue.empty()) {
      const std::uint32_t index = queue.front();
      queue.pop_front();
      PhiInfo& phi = phis_[index];
      phi.queued = false;
      if (phi.removed) continue;
      if (phi.tested) {
        const IdentifierId a = resolve(phi.operands[phi.witness_a]);
        const IdentifierId b = resolve(phi.operands[phi.witness_b]);
        if (a != b && a != phi.self && b != phi.self) continue;
      }
      phi.tested = true;
      std::optional<IdentifierId> candidate;
      std::uint32_t candidate_at = 0;
      bool redundant = true;
      for (std::uint32_t i = 0; i < phi.operands.size(); ++i) {
        const IdentifierId operand = resolve(phi.operands[i]);
        if (operand == phi.self) continue;
        if (!candidate) {
          candidate = operand;
          candidate_at = i;
        } else if (operand != *candidate) {
          phi.witness_a = candidate_at;
          phi.witness_b = i;
          redundant = false;
          break;
        }
      }
      if (!candidate) return zoruz_compiler_diagnostics::internal_failure("Expected phis to be non-empty");
      if (!redundant) continue;
      phi.removed = true;
      rewrites_[phi.self] = *candidate;
      for (std::uint32_t user : users_[index]) {
        if (phis_[user].removed || phis_[user].queued) continue;
        phis_[user].queued = true;
        queue.push_back(user);
      }
      // The phi's users now read the candidate: when the candidate is a phi that falls later,
      // they are tested again too. The shorter list joins the longer one.
      if (auto it = phi_index_.find(*candidate); it != phi_index_.end() && !phis_[it->second].removed) {
        auto& into = users_[it->second];
        auto& from = users_[index];
        if (from.size() > into.size()) std::swap(from, into);
        into.insert(into.end(), from.begin(), from.end());
      }
      users_[index].clear();
      users_[index].shrink_to_fit();
    }
    return {};
  }

  // Drops the removed phis and makes every place name what it finally stands for, in the
  // function and in each nested function.
  CompilerResult<void> rewrite_all(HirFunction& root) {
    auto rewrite = [&](Place& place) {
      if (auto it = rewrites_.find(place.identifier); it != rewrites_.end()) place.identifier = resolve(it->second);
    };
    std::vector<FunctionId> nested;
    auto rewrite_function = [&](HirFunction& fn) -> CompilerResult<void> {
      for (auto it = fn.body.blocks.begin(); it != fn.body.blocks.end(); ++it) {
        hir::BasicBlock& block = it.value();
        if (!block.phis.empty()) {
          // Sized to what stays: most phis of a large function are redundant, and the list
          // lives on through the later passes.
          std::vector<hir::Phi> kept;
          kept.reserve(static_cast<std::size_t>(std::ranges::count_if(
              block.phis, [&](const hir::Phi& phi) { return !rewrites_.contains(phi.place.identifier); })));
          for (auto& phi : block.phis) {
            if (rewrites_.contains(phi.place.identifier)) continue;
            for (auto operand = phi.operands.begin(); operand != phi.operands.end(); ++operand) rewrite(operand.value());
            kept.push_back(std::move(phi));
          }
          block.phis = std::move(kept);
        }
        for (hir::InstructionId instruction_id : block.instructions) {
          auto instruction = hir::get_instruction(fn, instruction_id);
          if (!instruction) return std::unexpected(std::move(instruction.error()));
          vis::for_each_instruction_lvalue_mut(**instruction, rewrite);
          hir::InstructionValue& value = (*instruction)->value;
          if (auto r = vis::for_each_instruction_value_operand_mut(value, env_.functions, rewrite); !r) return r;
          if (auto id = nested_function_of(value)) nested.push_back(*id);
        }
        vis::for_each_terminal_operand_mut(block.terminal, rewrite);
      }
      return {};
    };
    if (auto r = rewrite_function(root); !r) return r;
    while (!nested.empty()) {
      const FunctionId id = nested.back();
      nested.pop_back();
      auto taken = hir::environment::TakenFunction::take(env_.functions, id);
      if (!taken) return std::unexpected(std::move(taken.error()));
      if (auto r = rewrite_function(**taken); !r) return r;
    }
    return {};
  }

  Environment& env_;
  std::vector<PhiInfo> phis_;
  std::unordered_map<IdentifierId, std::uint32_t> phi_index_;
  // For each phi, the phis that have it as an operand.
  std::vector<std::vector<std::uint32_t>> users_;
  // Removed phi → the identifier it stands for; only grows.
  std::unordered_map<IdentifierId, IdentifierId> rewrites_;
};

}  // namespace

CompilerResult<void> eliminate_redundant_phi(HirFunction& fn, Environment& env) {
  PhiEliminator eliminator(env);
  return eliminator.run(fn);
}

}  // namespace zoruz_compiler_ssa
