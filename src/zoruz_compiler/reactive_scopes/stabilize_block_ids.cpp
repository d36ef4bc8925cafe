// StabilizeBlockIds: the block ids still visible in the tree (explicit labels, early-return labels,
// and the break and continue targets and implicit labels that refer to them) are renumbered
// densely from 0 in walk order, so emitted labels do not depend on how many blocks earlier
// passes made. Only the statements holding blocks carry ids, so both walks pass over the
// instructions.
#include <cstdint>

#include <tsl/ordered_set.h>
#include "zoruz_compiler/reactive_scopes/block_statements.h"
#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"

namespace zoruz_compiler_reactive_scopes {

namespace stabilize_block_ids_file {

using hir::BlockId;
// The ids in the order first met; an id's new number is its place in this order.
using Numbering = tsl::ordered_set<BlockId>;

// The id's new number: the referenced labels are numbered first, in walk order, then every other
// id as the rewrite first meets it.
BlockId renumber(BlockId old, Numbering& numbering) {
  return BlockId(static_cast<std::uint32_t>(numbering.insert(old).first - numbering.begin()));
}

}  // namespace stabilize_block_ids_file

PassResult stabilize_block_ids(ReactiveFunction& fn, Environment& env) {
  using namespace stabilize_block_ids_file;
  Numbering numbering;
  visitors::walk_block_statements(
      fn.body,
      [&](ReactiveTerminalStatement& stmt) {
        if (stmt.label && !stmt.label->implicit) numbering.insert(stmt.label->id);
        return true;
      },
      [&](ReactiveScopeBlock& scope) {
        if (auto record = env.scopes.get(scope.scope); record && (*record)->early_return_value)
          numbering.insert((*record)->early_return_value->label);
        return true;
      });
  // A scope without a record ends the rewrite there; earlier passes rule that out.
  visitors::walk_block_statements(
      fn.body,
      [&](ReactiveTerminalStatement& stmt) {
        if (stmt.label) stmt.label->id = renumber(stmt.label->id, numbering);
        if (auto* b = std::get_if<terminals::Break>(&stmt.terminal)) b->target = renumber(b->target, numbering);
        if (auto* c = std::get_if<terminals::Continue>(&stmt.terminal)) c->target = renumber(c->target, numbering);
        return true;
      },
      [&](ReactiveScopeBlock& scope) {
        auto record = env.scopes.get(scope.scope);
        if (!record) return false;
        if (auto& early = (*record)->early_return_value) early->label = renumber(early->label, numbering);
        return true;
      });
  return {};
}

}  // namespace zoruz_compiler_reactive_scopes
