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
#include <optional>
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

// A map from identifier ids to one number each, in one open-addressing table: most phis of a
// large function are redundant, so a hash node per phi and per removal weighed more than the
// phis' own lists. Not a vector indexed by id: passes skip runs of ids, and in a large function
// the ids taken can outnumber the identifiers that exist many times over, so a slot per id grew
// with the square of the function's size where the entries grow with its phis.
class IdTable {
 public:
  std::optional<std::uint32_t> find(IdentifierId id) const {
    if (keys_.empty()) return std::nullopt;
    for (std::size_t slot = slot_of(id.value);; slot = (slot + 1) & mask_) {
      if (keys_[slot] == id.value) return values_[slot];
      if (keys_[slot] == none) return std::nullopt;
    }
  }
  bool contains(IdentifierId id) const { return find(id).has_value(); }
  // Sets the entry unless it is set already; true when it was not.
  bool try_set(IdentifierId id, std::uint32_t value) {
    if (contains(id)) return false;
    set(id, value);
    return true;
  }
  void set(IdentifierId id, std::uint32_t value) {
    // Grown at half full: linear probing stays short at that load.
    if (2 * (size_ + 1) > keys_.size()) grow();
    std::size_t slot = slot_of(id.value);
    while (keys_[slot] != none && keys_[slot] != id.value) slot = (slot + 1) & mask_;
    if (keys_[slot] == none) ++size_;
    keys_[slot] = id.value;
    values_[slot] = value;
  }
  bool empty() const { return size_ == 0; }

 private:
  static constexpr std::uint32_t none = 0xFFFFFFFFu;  // no arena reaches it
  std::size_t slot_of(std::uint32_t id) const {
    return static_cast<std::size_t>((std::uint64_t{id} * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
  }
  void grow() {
    std::vector<std::uint32_t> keys = std::move(keys_);
    std::vector<std::uint32_t> values = std::move(values_);
    const std::size_t capacity = keys.empty() ? 64 : keys.size() * 2;
    keys_.assign(capacity, none);
    values_.assign(capacity, 0);
    mask_ = capacity - 1;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == none) continue;
      std::size_t slot = slot_of(keys[i]);
      while (keys_[slot] != none) slot = (slot + 1) & mask_;
      keys_[slot] = keys[i];
      values_[slot] = values[i];
    }
  }
  std::vector<std::uint32_t> keys_;
  std::vector<std::uint32_t> values_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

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
    // The phi's operands are `operands_[first, first + count)`.
    std::uint32_t first = 0;
    std::uint32_t count = 0;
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
          info.first = static_cast<std::uint32_t>(operands_.size());
          info.count = static_cast<std::uint32_t>(phi.operands.size());
          for (const auto& [pred, operand] : phi.operands) operands_.push_back(operand.identifier);
          phi_index_.try_set(info.self, static_cast<std::uint32_t>(phis_.size()));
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
      for (std::uint32_t k = 0; k < phis_[i].count; ++k) {
        const IdentifierId operand = operands_[phis_[i].first + k];
        if (auto at = phi_index_.find(operand); at && *at != i) users_[*at].push_back(i);
      }
    }
    return {};
  }

  // The identifier `id` finally stands for; the chain it followed is shortened to one step.
  IdentifierId resolve(IdentifierId id) {
    IdentifierId root = id;
    for (auto next = rewrites_.find(root); next; next = rewrites_.find(root)) root = IdentifierId(*next);
    while (id != root) {
      const IdentifierId next(*rewrites_.find(id));
      rewrites_.set(id, root.value);
      id = next;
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
        const IdentifierId a = resolve(operands_[phi.first + phi.witness_a]);
        const IdentifierId b = resolve(operands_[phi.first + phi.witness_b]);
        if (a != b && a != phi.self && b != phi.self) continue;
      }
      phi.tested = true;
      std::optional<IdentifierId> candidate;
      std::uint32_t candidate_at = 0;
      bool redundant = true;
      for (std::uint32_t i = 0; i < phi.count; ++i) {
        const IdentifierId operand = resolve(operands_[phi.first + i]);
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
      rewrites_.set(phi.self, candidate->value);
      for (std::uint32_t user : users_[index]) {
        if (phis_[user].removed || phis_[user].queued) continue;
        phis_[user].queued = true;
        queue.push_back(user);
      }
      // The phi's users now read the candidate: when the candidate is a phi that falls later,
      // they are tested again too. The shorter list joins the longer one.
      if (auto at = phi_index_.find(*candidate); at && !phis_[*at].removed) {
        auto& into = users_[*at];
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
      if (auto next = rewrites_.find(place.identifier)) place.identifier = resolve(IdentifierId(*next));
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
            for (auto operand = phi.operands.begin(); operand != phi.operands.end(); ++operand)
              rewrite(operand.value());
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
  // The operands of every phi, one phi after another.
  std::vector<IdentifierId> operands_;
  IdTable phi_index_;
  // For each phi, the phis that have it as an operand.
  std::vector<std::vector<std::uint32_t>> users_;
  // Removed phi → the identifier it stands for; only grows.
  IdTable rewrites_;
};

}  // namespace

CompilerResult<void> eliminate_redundant_phi(HirFunction& fn, Environment& env) {
  PhiEliminator eliminator(env);
  return eliminator.run(fn);
}

}  // namespace zoruz_compiler_ssa
