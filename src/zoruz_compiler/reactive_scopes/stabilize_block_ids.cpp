// StabilizeBlockIds: the block ids still visible in the tree (explicit labels, early-return labels,
// and the break and continue targets and implicit labels that refer to them) are renumbered
// densely from 0 in walk order, so emitted labels do not depend on how many blocks earlier
// passes made. Neither walk has an instruction operation, so both pass over the instructions.
#include <cstdint>

#include <tsl/ordered_set.h>
#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"
#include "zoruz_compiler/reactive_scopes/visitors.h"

namespace zoruz_compiler_reactive_scopes {

namespace stabilize_block_ids_file {

using hir::BlockId;
using visitors::TransformResult;
namespace tr = visitors::transform_results;
// The ids in the order first met; an id's new number is its place in this order.
using Numbering = tsl::ordered_set<BlockId>;

class CollectReferencedLabels : public visitors::ReactiveFunctionVisitor<CollectReferencedLabels, Numbering> {
 public:
  explicit CollectReferencedLabels(const Environment& env) : ReactiveFunctionVisitor(env.functions), env_(env) {}

  void visit_scope(const ReactiveScopeBlock& scope, Numbering& labels) {
    if (auto record = env_.scopes.get(scope.scope); record && (*record)->early_return_value)
      labels.insert((*record)->early_return_value->label);
    walk_scope(scope, labels);
  }
  void visit_terminal(const ReactiveTerminalStatement& stmt, Numbering& labels) {
    if (stmt.label && !stmt.label->implicit) labels.insert(stmt.label->id);
    walk_terminal(stmt, labels);
  }

 private:
  const Environment& env_;
};

// The referenced labels are numbered first, in walk order, then every other id as the rewrite
// first meets it.
class Rewrite : public visitors::ReactiveFunctionTransform<Rewrite, Numbering> {
 public:
  explicit Rewrite(Environment& env) : ReactiveFunctionTransform(env.functions), env_(env) {}

  CompilerResult<void> visit_scope(ReactiveScopeBlock& scope, Numbering& numbering) {
    auto record = env_.scopes.get(scope.scope);
    if (!record) return std::unexpected(std::move(record.error()));
    if (auto& early = (*record)->early_return_value) early->label = renumber(early->label, numbering);
    return visit_block(scope.instructions, numbering);
  }
  CompilerResult<TransformResult> transform_terminal(ReactiveTerminalStatement& stmt, Numbering& numbering) {
    if (stmt.label) stmt.label->id = renumber(stmt.label->id, numbering);
    if (auto* b = std::get_if<terminals::Break>(&stmt.terminal)) b->target = renumber(b->target, numbering);
    if (auto* c = std::get_if<terminals::Continue>(&stmt.terminal)) c->target = renumber(c->target, numbering);
    if (auto r = walk_terminal(stmt, numbering); !r) return std::unexpected(std::move(r.error()));
    return TransformResult{tr::Keep{}};
  }

 private:
  static BlockId renumber(BlockId old, Numbering& numbering) {
    return BlockId(static_cast<std::uint32_t>(numbering.insert(old).first - numbering.begin()));
  }
  Environment& env_;
};

static_assert(!visitors::detail::reaches_instructions<CollectReferencedLabels,
                                                      visitors::ReactiveFunctionVisitor<CollectReferencedLabels, Numbering>>());

}  // namespace stabilize_block_ids_file

PassResult stabilize_block_ids(ReactiveFunction& fn, Environment& env) {
  using namespace stabilize_block_ids_file;
  Numbering numbering;
  CollectReferencedLabels(env).visit_block(fn.body, numbering);
  // A scope without a record ends the rewrite there; earlier passes rule that out.
  (void)Rewrite(env).visit_block(fn.body, numbering);
  return {};
}

}  // namespace zoruz_compiler_reactive_scopes
