// PruneUnusedLabels: a label no labelled break or continue targets goes. A `Label` statement
// whose label is not targeted dissolves into its statements; any other statement keeps its label
// as an implicit one. The walk is post-order, so every break to a label (which lies inside the
// labelled statement) is counted before the label is judged.
#include <cstddef>
#include <iterator>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"
#include "zoruz_compiler/reactive_scopes/visitors.h"

namespace zoruz_compiler_reactive_scopes {

namespace prune_unused_labels_file {

// A hash set, not flags by id: block ids run across the whole program, and this pass runs
// for every nested function.
using Targeted = std::unordered_set<hir::BlockId>;

class Transform : public visitors::ReactiveFunctionTransform<Transform, Targeted> {
 public:
  using ReactiveFunctionTransform::ReactiveFunctionTransform;

  // Each statement is walked where it stands; only a block with a label that dissolves is built
  // anew, each of its statements moved once. Instructions hold no labels and no jumps (their
  // values nest instructions only), so they are passed over.
  CompilerResult<void> visit_block(ReactiveBlock& block, Targeted& targeted) {
    std::vector<std::size_t> dissolving;
    std::size_t added = 0;
    for (std::size_t i = 0; i < block.size(); ++i) {
      auto& node = static_cast<ReactiveStatement::variant&>(block[i]);
      if (std::holds_alternative<ReactiveInstruction>(node)) {
        continue;
      } else if (auto* scope = std::get_if<ReactiveScopeBlock>(&node)) {
        if (auto r = visit_block(scope->instructions, targeted); !r) return r;
      } else if (auto* pruned = std::get_if<PrunedReactiveScopeBlock>(&node)) {
        if (auto r = visit_block(pruned->instructions, targeted); !r) return r;
      } else {
        auto& stmt = std::get<ReactiveTerminalStatement>(node);
        if (auto r = judge(stmt, targeted); !r) {
          return std::unexpected(std::move(r.error()));
        } else if (*r) {
          dissolving.push_back(i);
          added += std::get<terminals::Label>(stmt.terminal).block.size();
        }
      }
    }
    if (dissolving.empty()) return {};
    ReactiveBlock out;
    out.reserve(block.size() - dissolving.size() + added);
    std::size_t next = 0;
    for (std::size_t i = 0; i < block.size(); ++i) {
      if (next < dissolving.size() && dissolving[next] == i) {
        ++next;
        auto& inner = std::get<terminals::Label>(std::get<ReactiveTerminalStatement>(block[i]).terminal).block;
        out.insert(out.end(), std::make_move_iterator(inner.begin()), std::make_move_iterator(inner.end()));
      } else {
        out.push_back(std::move(block[i]));
      }
    }
    block = std::move(out);
    return {};
  }

 private:
  // Walks the terminal, counts the jump it makes, and gives whether it is a `Label` that dissolves
  // (else an untargeted label becomes implicit).
  CompilerResult<bool> judge(ReactiveTerminalStatement& stmt, Targeted& targeted) {
    if (auto r = walk_terminal(stmt, targeted); !r) return std::unexpected(std::move(r.error()));
    if (const auto* b = std::get_if<terminals::Break>(&stmt.terminal);
        b && b->target_kind == ReactiveTerminalTargetKind::Labeled) {
      targeted.insert(b->target);
    } else if (const auto* c = std::get_if<terminals::Continue>(&stmt.terminal);
               c && c->target_kind == ReactiveTerminalTargetKind::Labeled) {
      targeted.insert(c->target);
    }
    const bool reachable = stmt.label && targeted.contains(stmt.label->id);
    if (std::holds_alternative<terminals::Label>(stmt.terminal) && !reachable) return true;
    if (stmt.label && !reachable) stmt.label->implicit = true;
    return false;
  }
};

}  // namespace prune_unused_labels_file

CompilerResult<void> prune_unused_labels(ReactiveFunction& fn, Environment& env) {
  using namespace prune_unused_labels_file;
  Targeted targeted;
  return Transform(env.functions).visit_block(fn.body, targeted);
}

}  // namespace zoruz_compiler_reactive_scopes
