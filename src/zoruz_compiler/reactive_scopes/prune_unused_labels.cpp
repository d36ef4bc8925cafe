// PruneUnusedLabels: a label no labelled break or continue targets goes. A `Label` statement
// whose label is not targeted dissolves into its statements; any other statement keeps its label
// as an implicit one. The walk is post-order, so every break to a label (which lies inside the
// labelled statement) is counted before the label is judged.
#include <unordered_set>

#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"
#include "zoruz_compiler/reactive_scopes/visitors.h"

namespace zoruz_compiler_reactive_scopes {

namespace prune_unused_labels_file {

using visitors::TransformResult;
namespace tr = visitors::transform_results;
using Targeted = std::unordered_set<hir::BlockId>;

class Transform : public visitors::ReactiveFunctionTransform<Transform, Targeted> {
 public:
  using ReactiveFunctionTransform::ReactiveFunctionTransform;

  CompilerResult<TransformResult> transform_terminal(ReactiveTerminalStatement& stmt, Targeted& targeted) {
    if (auto r = walk_terminal(stmt, targeted); !r) return std::unexpected(std::move(r.error()));
    if (const auto* b = std::get_if<terminals::Break>(&stmt.terminal);
        b && b->target_kind == ReactiveTerminalTargetKind::Labeled) {
      targeted.insert(b->target);
    } else if (const auto* c = std::get_if<terminals::Continue>(&stmt.terminal);
               c && c->target_kind == ReactiveTerminalTargetKind::Labeled) {
      targeted.insert(c->target);
    }
    const bool reachable = stmt.label && targeted.contains(stmt.label->id);
    if (auto* label = std::get_if<terminals::Label>(&stmt.terminal); label && !reachable) {
      return TransformResult{tr::ReplaceMany{std::move(label->block)}};
    }
    if (stmt.label && !reachable) stmt.label->implicit = true;
    return TransformResult{tr::Keep{}};
  }
};

}  // namespace prune_unused_labels_file

CompilerResult<void> prune_unused_labels(ReactiveFunction& fn, Environment& env) {
  using namespace prune_unused_labels_file;
  Targeted targeted;
  return Transform(env.functions).visit_block(fn.body, targeted);
}

}  // namespace zoruz_compiler_reactive_scopes
