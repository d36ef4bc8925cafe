/*
 * Collects into lists what the header's inline walkers hand over one at a time, and tracks which
 * reactive scopes are open during a block walk. Each list function runs its walker twice over the
 * same input, first to count and then to push, so both calls need the same template flags for the
 * reserved size to fit. The lists hold copies, so editing an element leaves the HIR unchanged.
 * Scope tracking instead carries state between blocks: a scope terminal registers two blocks, and
 * visiting those later opens and closes the scope.
 */
#include "zoruz_compiler/hir/visitors.h"

#include <algorithm>
#include <cstddef>
#include <variant>

namespace zoruz_compiler_hir::visitors {

using zoruz_compiler_diagnostics::CompilerError;

namespace {

// The returned callback refers to `out`, so it must not outlive the list. Callers name it first
// because the walkers take their callback as a non-const lvalue reference.
template <class T>
auto pusher(FunctionVector<T>& out) {
  return [&out](const T& item) { out.push_back(item); };
}

// A list sized by a first walk that only counts (`walk(counter)`), so that it is allocated once
// instead of grown through several allocations: most passes make these lists for every
// instruction.
template <class T, class Walk>
FunctionVector<T> reserved(std::size_t extra, Walk&& walk) {
  // `extra` counts items the caller pushes outside the walk: a destructuring that binds two places
  // reserves 1 + 2 = 3 with the instruction's own lvalue.
  std::size_t count = extra;
  auto counter = [&count](const auto&) { ++count; };
  walk(counter);
  FunctionVector<T> out;
  out.reserve(count);
  return out;
}

}  // namespace

PlaceList each_instruction_lvalue(const Instruction& instruction) {
  auto out = reserved<Place>(1, [&](auto& count) { walk::value_lvalues<false>(instruction.value, count); });
  out.push_back(instruction.lvalue);
  auto push = pusher(out);
  walk::value_lvalues<false>(instruction.value, push);
  return out;
}

IdentifierIdList each_instruction_lvalue_ids(const Instruction& instruction) {
  auto out = reserved<IdentifierId>(1, [&](auto& count) { walk::value_lvalues<false>(instruction.value, count); });
  out.push_back(instruction.lvalue.identifier);
  auto push = [&](const Place& place) { out.push_back(place.identifier); };
  walk::value_lvalues<false>(instruction.value, push);
  return out;
}

PlaceList each_instruction_value_lvalue(const InstructionValue& value) {
  auto out = reserved<Place>(0, [&](auto& count) { walk::value_lvalues<false>(value, count); });
  auto push = pusher(out);
  walk::value_lvalues<false>(value, push);
  return out;
}

// Array items that are neither a place nor a spread add nothing, so a list index need not equal
// the item's index.
PlaceList each_pattern_operand(const Pattern& pattern) {
  auto out = reserved<Place>(0, [&](auto& count) { walk::pattern_places<false>(pattern, count); });
  auto push = pusher(out);
  walk::pattern_places<false>(pattern, push);
  return out;
}

CompilerResult<PlaceList> each_instruction_value_operand_with_functions(const InstructionValue& value,
                                                                        const FunctionArena& functions) {
  // `reserved` ignores what its walk returns, so the counting walk passes a failed look-up out
  // through this variable.
  std::optional<CompilerError> failure;
  auto out = reserved<Place>(0, [&](auto& count) {
    if (auto r = walk::value_operands<false>(value, functions, count); !r) failure = std::move(r.error());
  });
  if (failure) return std::unexpected(std::move(*failure));
  auto push = pusher(out);
  if (auto r = walk::value_operands<false>(value, functions, push); !r) return std::unexpected(std::move(r.error()));
  return out;
}

PlaceList each_terminal_operand(const Terminal& terminal) {
  auto out = reserved<Place>(0, [&](auto& count) { walk::terminal_operands<false>(terminal, count); });
  auto push = pusher(out);
  walk::terminal_operands<false>(terminal, push);
  return out;
}

BlockIdList each_terminal_successor(const Terminal& terminal) {
  auto out = reserved<BlockId>(0, [&](auto& count) { walk::terminal_successors<false, false>(terminal, count); });
  auto push = pusher(out);
  walk::terminal_successors<false, false>(terminal, push);
  return out;
}

// An `If` gives consequent, alternate, fallthrough here, but only the first two in
// `each_terminal_successor`. Repeated targets are kept.
BlockIdList each_terminal_all_successors(const Terminal& terminal) {
  auto out = reserved<BlockId>(0, [&](auto& count) { walk::terminal_successors<false, true>(terminal, count); });
  auto push = pusher(out);
  walk::terminal_successors<false, true>(terminal, push);
  return out;
}

std::optional<BlockId> terminal_fallthrough(const Terminal& terminal) {
  return std::visit(
      [](const auto& term) -> std::optional<BlockId> {
        // Chosen at compile time by whether the kind has a `fallthrough` member, so a new kind
        // needs no entry here.
        if constexpr (requires { term.fallthrough; }) {
          return term.fallthrough;
        } else {
          return std::nullopt;
        }
      },
      terminal);
}

// Say block 1 ends in scope 7 with inner block 2 and fallthrough 3: visiting 1 registers both, 2
// pushes scope 7, and 3 pops it. The block's own entry is handled before its terminal, so a
// fallthrough closes its scope before opening another.
CompilerResult<void> ScopeBlockTraversal::record_scopes(const BasicBlock& block) {
  if (auto it = block_infos.find(block.id); it != block_infos.end()) {
    if (it->second.kind == Kind::Begin) {
      active_scopes.push_back(it->second.scope);
    } else {
      if (active_scopes.empty() || active_scopes.back() != it->second.scope) {
        return zoruz_compiler_diagnostics::internal_failure(
            "Expected traversed block fallthrough to match top-most active scope");
      }
      active_scopes.pop_back();
    }
  }
  auto open = [&](ScopeId scope, BlockId inner, BlockId fallthrough, bool pruned) -> CompilerResult<void> {
    // `emplace` would silently keep an older entry, so duplicates are rejected first. Entries are
    // not erased, so walking the same scopes again needs a fresh object.
    if (block_infos.contains(inner) || block_infos.contains(fallthrough)) {
      return zoruz_compiler_diagnostics::internal_failure("Expected unique scope blocks and fallthroughs");
    }
    block_infos.emplace(inner, ScopeBlockInfo{Kind::Begin, scope, pruned, fallthrough});
    block_infos.emplace(fallthrough, ScopeBlockInfo{Kind::End, scope, pruned, fallthrough});
    return {};
  };
  if (const auto* scope = std::get_if<terminals::Scope>(&block.terminal)) {
    return open(scope->scope, scope->block, scope->fallthrough, false);
  }
  // Pruned scopes also go on the active stack; only the `pruned` flag in `block_infos` tells them
  // apart.
  if (const auto* pruned = std::get_if<terminals::PrunedScope>(&block.terminal)) {
    return open(pruned->scope, pruned->block, pruned->fallthrough, true);
  }
  return {};
}

// Searches the whole stack, so enclosing scopes count as well as the innermost.
bool ScopeBlockTraversal::is_scope_active(ScopeId scope) const {
  return std::find(active_scopes.begin(), active_scopes.end(), scope) != active_scopes.end();
}

}  // namespace zoruz_compiler_hir::visitors
