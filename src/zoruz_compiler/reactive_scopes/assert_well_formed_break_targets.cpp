// AssertWellFormedBreakTargets: a break or continue among the statements of the function body
// (and of the scopes reached from it) must target a label met before it. Loops, branches and the
// other terminals' own blocks are not looked into. A failure means the tree was built wrong and
// ends the function's compilation with an internal error.
#include <optional>
#include <unordered_set>

#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"
#include "zoruz_compiler/reactive_scopes/visitors.h"

namespace zoruz_compiler_reactive_scopes {

namespace assert_well_formed_break_targets_file {

struct Walk {
  std::unordered_set<hir::BlockId> seen_labels;
  std::optional<CompilerError> error;
};

class Visitor : public visitors::ReactiveFunctionVisitor<Visitor, Walk> {
 public:
  using ReactiveFunctionVisitor::ReactiveFunctionVisitor;

  // The terminal's own blocks are not walked.
  void visit_terminal(const ReactiveTerminalStatement& stmt, Walk& walk) {
    if (walk.error) return;
    if (stmt.label) walk.seen_labels.insert(stmt.label->id);
    std::optional<hir::BlockId> target;
    if (const auto* b = std::get_if<terminals::Break>(&stmt.terminal)) target = b->target;
    if (const auto* c = std::get_if<terminals::Continue>(&stmt.terminal)) target = c->target;
    if (target && !walk.seen_labels.contains(*target)) {
      walk.error = zoruz_compiler_diagnostics::internal_error("Unexpected break/continue to invalid label: " +
                                                              hir::debug_text(*target));
    }
  }
};

}  // namespace assert_well_formed_break_targets_file

CompilerResult<void> assert_well_formed_break_targets(ReactiveFunction& fn, Environment& env) {
  using namespace assert_well_formed_break_targets_file;
  Walk walk;
  Visitor(env.functions).visit_block(fn.body, walk);
  if (walk.error) return std::unexpected(std::move(*walk.error));
  return {};
}

}  // namespace zoruz_compiler_reactive_scopes
