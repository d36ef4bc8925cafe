// StabilizeBlockIds: the block ids still visible in the tree (explicit labels, early-return labels,
// and the break and continue targets and implicit labels that refer to them) are renumbered
// densely from 0 in walk order, so emitted labels do not depend on how many blocks earlier
// passes made.
#include <unordered_map>

#include <tsl/ordered_set.h>
#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"
#include "zoruz_compiler/reactive_scopes/visitors.h"

namespace zoruz_compiler_reactive_scopes {

namespace stabilize_block_ids_file {

using hir::BlockId;
using visitors::TransformResult;
namespace tr = visitors::transform_results;
using Referenced = tsl::ordered_set<BlockId>;

class CollectReferencedLabels : public visitors::ReactiveFunctionVisitor<CollectReferencedLabels, Referenced> {
 public:
  explicit CollectReferencedLabels(const Environment& env) : ReactiveFunctionVisitor(env.functions), env_(env) {}

  void visit_scope(const ReactiveScopeBlock& scope, Referenced& labels) {
    if (auto record = env_.scopes.get(scope.scope); record && (*record)->early_return_value)
      labels.insert((*record)->early_return_value->label);
    walk_scope(scope, labels);
  }
  void visit_terminal(const ReactiveTerminalStatement& stmt, Referenced& labels) {
    if (stmt.label && !stmt.label->implicit) labels.insert(stmt.label->id);
    walk_terminal(stmt, labels);
  }

 private:
  const Environment& env_;
};

using Mapping = std::unordered_map<BlockId, BlockId>;

class Rewrite : public visitors::ReactiveFunctionTransform<Rewrite, Mapping> {
 public:
  explicit Rewrite(Environment& env) : ReactiveFunctionTransform(env.functions), env_(env) {}

  CompilerResult<void> visit_scope(ReactiveScopeBlock& scope, Mapping& mapping) {
    auto record = env_.scopes.get(scope.scope);
    if (!record) return std::unexpected(std::move(record.error()));
    if (auto& early = (*record)->early_return_value) early->label = renumber(early->label, mapping);
    return visit_block(scope.instructions, mapping);
  }
  CompilerResult<TransformResult> transform_terminal(ReactiveTerminalStatement& stmt, Mapping& mapping) {
    if (stmt.label) stmt.label->id = renumber(stmt.label->id, mapping);
    if (auto* b = std::get_if<terminals::Break>(&stmt.terminal)) b->target = renumber(b->target, mapping);
    if (auto* c = std::get_if<terminals::Continue>(&stmt.terminal)) c->target = renumber(c->target, mapping);
    if (auto r = walk_terminal(stmt, mapping); !r) return std::unexpected(std::move(r.error()));
    return TransformResult{tr::Keep{}};
  }

 private:
  static BlockId renumber(BlockId old, Mapping& mapping) {
    const BlockId next(static_cast<std::uint32_t>(mapping.size()));
    return mapping.try_emplace(old, next).first->second;
  }
  Environment& env_;
};

}  // namespace stabilize_block_ids_file

PassResult stabilize_block_ids(ReactiveFunction& fn, Environment& env) {
  using namespace stabilize_block_ids_file;
  Referenced labels;
  CollectReferencedLabels(env).visit_block(fn.body, labels);
  Mapping mapping;
  std::uint32_t next = 0;
  for (const auto id : labels) mapping.emplace(id, BlockId(next++));
  (void)Rewrite(env).visit_block(fn.body, mapping);
  return {};
}

}  // namespace zoruz_compiler_reactive_scopes
