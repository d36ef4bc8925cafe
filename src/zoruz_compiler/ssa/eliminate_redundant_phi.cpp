// Removes the phis that join no distinct values (every operand other than the phi itself names
// one identifier) and makes every use of such a phi name that identifier instead, in the function
// and in every function nested in it, through one rewrite map. A function is walked again only
// while the map grows and the function has a back edge; without one, a single walk is enough.
#include <unordered_map>
#include <unordered_set>

#include "zoruz_compiler/ast/depth.h"
#include "zoruz_compiler/hir/taken_function.h"
#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/ssa/ssa.h"

namespace zoruz_compiler_ssa {

namespace {

namespace hir = zoruz_compiler_hir;
namespace vis = zoruz_compiler_hir::visitors;
using hir::BlockId;
using hir::IdentifierId;
using hir::Place;
using RewriteMap = std::unordered_map<IdentifierId, IdentifierId>;

class PhiEliminator {
 public:
  explicit PhiEliminator(Environment& env) : env_(env) {}

  CompilerResult<void> walk(HirFunction& fn) {
    zoruz_compiler_ast::DepthGuard guard(depth_);
    if (!guard) return zoruz_compiler_diagnostics::internal_failure("[EliminateRedundantPhi] Input nests too deeply");
    std::unordered_set<BlockId> visited;
    bool has_back_edge = false;
    std::vector<BlockId> block_ids;
    block_ids.reserve(fn.body.blocks.size());
    for (const auto& [id, block] : fn.body.blocks) block_ids.push_back(id);
    auto rewrite = [&](Place& place) {
      if (rewrites_.empty()) return;
      if (auto it = rewrites_.find(place.identifier); it != rewrites_.end()) place.identifier = it->second;
    };

    while (true) {
      const std::size_t size_before = rewrites_.size();
      for (BlockId id : block_ids) {
        auto found = hir::get_block(fn.body, id);
        if (!found) return std::unexpected(std::move(found.error()));
        hir::BasicBlock& block = **found;
        if (!has_back_edge) {
          for (BlockId pred : block.preds) {
            if (!visited.contains(pred)) {
              has_back_edge = true;
              break;
            }
          }
        }
        visited.insert(id);

        if (!block.phis.empty()) {
          std::vector<hir::Phi> kept;
          kept.reserve(block.phis.size());
          for (auto& phi : block.phis) {
            for (auto it = phi.operands.begin(); it != phi.operands.end(); ++it) rewrite(it.value());
            const IdentifierId self = phi.place.identifier;
            std::optional<IdentifierId> candidate;
            bool redundant = true;
            for (const auto& [pred, operand] : phi.operands) {
              if (operand.identifier == self) continue;
              if (!candidate) {
                candidate = operand.identifier;
              } else if (operand.identifier != *candidate) {
                redundant = false;
                break;
              }
            }
            if (!candidate) return zoruz_compiler_diagnostics::internal_failure("Expected phis to be non-empty");
            if (redundant) {
              rewrites_[self] = *candidate;
            } else {
              kept.push_back(std::move(phi));
            }
          }
          block.phis = std::move(kept);
        }

        for (hir::InstructionId instruction_id : block.instructions) {
          auto instruction = hir::get_instruction(fn, instruction_id);
          if (!instruction) return std::unexpected(std::move(instruction.error()));
          vis::for_each_instruction_lvalue_mut(**instruction, rewrite);
          hir::InstructionValue& value = (*instruction)->value;
          if (auto r = vis::for_each_instruction_value_operand_mut(value, env_.functions, rewrite); !r) return r;
          std::optional<hir::FunctionId> nested;
          if (const auto* expression = std::get_if<hir::values::FunctionExpression>(&value)) {
            nested = expression->lowered_func;
          } else if (const auto* method = std::get_if<hir::values::ObjectMethod>(&value)) {
            nested = method->lowered_func;
          }
          if (nested) {
            auto taken = hir::environment::TakenFunction::take(env_.functions, *nested);
            if (!taken) return std::unexpected(std::move(taken.error()));
            if (auto r = walk(**taken); !r) return r;
          }
        }

        vis::for_each_terminal_operand_mut(block.terminal, rewrite);
      }
      if (!(rewrites_.size() > size_before && has_back_edge)) break;
    }
    return {};
  }

 private:
  Environment& env_;
  RewriteMap rewrites_;
  std::uint32_t depth_ = 0;
};

}  // namespace

CompilerResult<void> eliminate_redundant_phi(HirFunction& fn, Environment& env) {
  PhiEliminator eliminator(env);
  return eliminator.walk(fn);
}

}  // namespace zoruz_compiler_ssa
