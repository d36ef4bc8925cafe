#include "zoruz_compiler/hir/dominator.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "zoruz_compiler/hir/successors.h"
#include "zoruz_compiler/hir/visitors.h"

namespace zoruz_compiler_hir::dominator {

namespace {

namespace diag = zoruz_compiler_diagnostics;

constexpr const char* UNKNOWN_NODE = "Unknown node in post-dominator tree";

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

}  // namespace

CompilerResult<BlockId> PostDominator::get(BlockId id) const {
  auto it = nodes.find(id);
  if (it == nodes.end()) return diag::internal_failure(UNKNOWN_NODE);
  return it->second;
}

namespace {

// The search's nodes: 0 is the exit, k the k-th block of the map. `dom` is each node's immediate
// post-dominator (`NONE` where the search found none); the other columns are its scratch. The
// vectors are the thread's, kept between trees (most bodies have a handful of blocks, and a tree
// would otherwise make its few allocations anew each time); a tree is read before the next.
struct Tree {
  struct Scratch {
    std::vector<std::uint32_t> columns, items, order, by_id;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;
  };
  static Scratch& scratch() {
    thread_local Scratch kept;
    return kept;
  }

  Tree(const BlockMap& of, BlockId exit_id) : blocks(of), exit(exit_id) {
    items.clear();
    order.clear();
    by_id.clear();
  }

  const BlockMap& blocks;
  BlockId exit;
  std::uint32_t count = 0;
  std::vector<std::uint32_t>& columns = scratch().columns;
  std::vector<std::uint32_t>& items = scratch().items;
  std::vector<std::uint32_t>& order = scratch().order;
  // Nodes by block id offset from the lowest id (ids within a body are dense); empty when the
  // ids are spread too thin, and the map's own lookup answers.
  std::vector<std::uint32_t>& by_id = scratch().by_id;
  std::vector<std::pair<std::uint32_t, std::uint32_t>>& stack = scratch().stack;
  std::uint32_t low = 0;

  std::span<std::uint32_t> column(std::size_t k) { return std::span(columns).subspan(k * count, count); }
  std::span<std::uint32_t> dom() { return column(6); }
  // The node of a block id; ids that name no block (a malformed edge) have none.
  std::uint32_t node_of(BlockId id) const {
    if (id == exit) return 0;
    if (!by_id.empty()) {
      const std::uint32_t key = id.value - low;
      return key < by_id.size() ? by_id[key] : NONE;
    }
    auto it = blocks.find(id);
    return it == blocks.end() ? NONE : static_cast<std::uint32_t>(it - blocks.begin()) + 1;
  }
  BlockId id_of(std::uint32_t node) const { return node == 0 ? exit : (blocks.begin() + (node - 1))->first; }
};

CompilerResult<void> compute_tree(Tree& tree, bool include_throws) {
  const auto& blocks = tree.blocks;
  const BlockId exit = tree.exit;
  if (blocks.contains(exit)) {
    return diag::internal_failure("Expected the exit id of the post-dominator tree to be unused, but bb" +
                                  std::to_string(exit.value) + " is a block");
  }
  const auto count = static_cast<std::uint32_t>(blocks.size() + 1);
  tree.count = count;
  if (!blocks.empty()) {
    std::uint32_t low = UINT32_MAX, high = 0;
    for (const auto& entry : blocks.values_container()) {
      low = std::min(low, entry.first.value);
      high = std::max(high, entry.first.value);
    }
    const std::size_t span = std::size_t{high - low} + 1;
    if (span <= 4 * std::size_t{count} + 256) {
      tree.low = low;
      tree.by_id.assign(span, NONE);
      std::uint32_t node = 1;
      for (const auto& entry : blocks.values_container()) tree.by_id[entry.first.value - low] = node++;
    }
  }
  const auto node_of = [&](BlockId id) { return tree.node_of(id); };
  const auto is_exit_edge = [&](const Terminal& terminal) {
    return std::holds_alternative<terminals::Return>(terminal) ||
           (include_throws && std::holds_alternative<terminals::Throw>(terminal));
  };

  // Functions have a few blocks each, so what the search keeps per node shares one array of
  // fixed-size columns, and the edge lists share another: a handful of allocations per tree.
  tree.columns.assign(std::size_t{count} * 7, NONE);
  // `preds` of a node: the blocks control goes to from it (then the exit for a return); `succs`:
  // the blocks it is reached from (for the exit, the returning blocks in order). Each a range of
  // `items`; a list keeps the first of repeated entries, found by the node it was last added to.
  const auto preds_begin = tree.column(0), preds_end = tree.column(1), succs_begin = tree.column(2),
             succs_end = tree.column(3);
  const auto seen = tree.column(4);
  auto& items = tree.items;
  items.reserve(std::size_t{count} * 3);
  const auto add = [&](std::uint32_t node, std::uint32_t target) {
    if (target == NONE || seen[target] == node) return;
    seen[target] = node;
    items.push_back(target);
  };
  {
    std::uint32_t node = 1;
    for (const auto& [id, block] : blocks) {
      preds_begin[node] = static_cast<std::uint32_t>(items.size());
      successor_walk::each_successor(block.terminal, [&](BlockId successor) { add(node, node_of(successor)); });
      if (is_exit_edge(block.terminal)) add(node, 0);
      preds_end[node] = static_cast<std::uint32_t>(items.size());
      ++node;
    }
    std::fill(seen.begin(), seen.end(), NONE);
    node = 1;
    for (const auto& [id, block] : blocks) {
      succs_begin[node] = static_cast<std::uint32_t>(items.size());
      for (BlockId pred : block.preds) add(node, node_of(pred));
      succs_end[node] = static_cast<std::uint32_t>(items.size());
      ++node;
    }
    succs_begin[0] = static_cast<std::uint32_t>(items.size());
    node = 1;
    for (const auto& [id, block] : blocks) {
      if (is_exit_edge(block.terminal)) items.push_back(node);
      ++node;
    }
    succs_end[0] = static_cast<std::uint32_t>(items.size());
  }
  const auto preds_of = [&](std::uint32_t node) {
    return std::span(items).subspan(preds_begin[node], preds_end[node] - preds_begin[node]);
  };

  // Postorder by an explicit-stack depth-first search from the exit over `succs`, reversed in
  // place; `index` is each reached node's place in that order (0 for the unreached).
  const auto index = tree.column(5);
  std::fill(index.begin(), index.end(), 0);
  auto& order = tree.order;
  order.reserve(count);
  {
    const auto visited = tree.column(4);  // `seen` is done with
    std::fill(visited.begin(), visited.end(), 0);
    visited[0] = 1;
    auto& stack = tree.stack;
    stack.assign(1, {0, succs_begin[0]});
    while (!stack.empty()) {
      auto& [node, next] = stack.back();
      if (next < succs_end[node]) {
        const auto succ = items[next++];
        if (visited[succ] == 0) {
          visited[succ] = 1;
          stack.emplace_back(succ, succs_begin[succ]);
        }
        continue;
      }
      order.push_back(node);
      stack.pop_back();
    }
  }
  std::reverse(order.begin(), order.end());
  for (std::size_t i = 0; i < order.size(); ++i) index[order[i]] = static_cast<std::uint32_t>(i);

  const auto dom = tree.dom();
  dom[0] = 0;
  // Walks two fingers up the tree being built until they meet.
  auto intersect = [&](std::uint32_t a, std::uint32_t b) -> CompilerResult<std::uint32_t> {
    std::size_t steps = 0;
    while (a != b) {
      while (index[a] > index[b]) {
        if (dom[a] == NONE || ++steps > 2 * order.size() * order.size()) return diag::internal_failure(UNKNOWN_NODE);
        a = dom[a];
      }
      while (index[b] > index[a]) {
        if (dom[b] == NONE || ++steps > 2 * order.size() * order.size()) return diag::internal_failure(UNKNOWN_NODE);
        b = dom[b];
      }
    }
    return a;
  };

  // The iteration converges within a number of passes bounded by the node count on any graph
  // the search reached; the bound only stops a malformed graph from looping.
  std::size_t passes = 0;
  for (bool changed = true; changed;) {
    if (++passes > 2 * order.size() + 4) {
      return diag::internal_failure("Internal error: post-dominator computation did not converge");
    }
    changed = false;
    for (std::size_t i = 1; i < order.size(); ++i) {
      const auto node = order[i];
      std::uint32_t candidate = NONE;
      for (const auto pred : preds_of(node)) {
        if (dom[pred] == NONE) continue;
        if (candidate == NONE) {
          candidate = pred;
          continue;
        }
        auto met = intersect(pred, candidate);
        if (!met) return std::unexpected(std::move(met.error()));
        candidate = *met;
      }
      if (candidate == NONE) {
        diag::CompilerError error;
        error.push_diagnostic(diag::CompilerDiagnostic{
            .category = diag::ErrorCategory::Invariant,
            .reason = "At least one predecessor must have been visited for block " + debug_text(tree.id_of(node)),
            .description = std::nullopt,
            .details = {},
            .suggestions = std::nullopt,
        });
        return std::unexpected(std::move(error));
      }
      if (dom[node] != candidate) {
        dom[node] = candidate;
        changed = true;
      }
    }
  }
  return {};
}

}  // namespace

CompilerResult<PostDominator> compute_post_dominator_tree(const HirFunction& fn, BlockId exit, bool include_throws) {
  Tree tree(fn.body.blocks, exit);
  if (auto computed = compute_tree(tree, include_throws); !computed)
    return std::unexpected(std::move(computed.error()));
  const auto dom = tree.dom();
  std::unordered_map<BlockId, BlockId> doms;
  doms.reserve(tree.count);
  for (std::uint32_t node = 0; node < tree.count; ++node) {
    if (dom[node] != NONE)
      doms.emplace(tree.id_of(node), tree.id_of(dom[node]));
    else if (!include_throws && node != 0)
      doms.emplace(tree.id_of(node), tree.id_of(node));
  }
  return PostDominator{std::move(doms), exit};
}

CompilerResult<BlockSet> post_dominators_of(const HirFunction& fn, const PostDominator& tree, BlockId target) {
  BlockSet result;
  BlockSet visited;
  std::vector<BlockId> stack{target};
  while (!stack.empty()) {
    BlockId current = stack.back();
    stack.pop_back();
    if (!visited.insert(current).second) continue;
    auto block = fn.body.blocks.find(current);
    if (block == fn.body.blocks.end()) continue;
    for (BlockId pred : block->second.preds) {
      auto dominator = tree.get(pred);
      if (!dominator) return std::unexpected(std::move(dominator.error()));
      // A block mapped to itself has no post-dominator (it cannot reach the exit), so a self-loop
      // on such a target does not make the target post-dominate itself.
      if (*dominator != pred && (*dominator == target || result.contains(*dominator))) result.insert(pred);
      stack.push_back(pred);
    }
  }
  return result;
}

CompilerResult<BlockSet> post_dominator_frontier(const HirFunction& fn, const PostDominator& tree, BlockId target) {
  auto dominated = post_dominators_of(fn, tree, target);
  if (!dominated) return dominated;
  BlockSet frontier;
  auto add_preds = [&](BlockId id) {
    auto block = fn.body.blocks.find(id);
    if (block == fn.body.blocks.end()) return;
    for (BlockId pred : block->second.preds) {
      if (!dominated->contains(pred)) frontier.insert(pred);
    }
  };
  for (BlockId id : *dominated) add_preds(id);
  if (!dominated->contains(target)) add_preds(target);
  return frontier;
}

CompilerResult<std::unordered_map<BlockId, BlockSet>> post_dominator_frontiers(const HirFunction& fn,
                                                                               const PostDominator& tree) {
  // Block p is on the frontier of every block from its successor s up the tree to p's own
  // immediate post-dominator (excluded): those post-dominate s but not strictly p. A block that
  // cannot reach the exit is its own tree node and post-dominates nothing, so a walk stops there.
  std::unordered_map<BlockId, BlockSet> frontiers;
  for (const auto& [id, block] : fn.body.blocks) {
    for (BlockId pred : block.preds) {
      auto up = tree.get(pred);
      if (!up) return std::unexpected(std::move(up.error()));
      const BlockId stop = *up;
      if (stop == pred) {
        frontiers[id].insert(pred);
        continue;
      }
      BlockId runner = id;
      // The walk climbs one tree edge per step, so the block count bounds it.
      for (std::size_t steps = 0; runner != stop; ++steps) {
        if (steps > fn.body.blocks.size()) return diag::internal_failure(UNKNOWN_NODE);
        frontiers[runner].insert(pred);
        auto next = tree.get(runner);
        if (!next) return std::unexpected(std::move(next.error()));
        if (*next == runner) break;
        runner = *next;
      }
    }
  }
  return frontiers;
}

CompilerResult<BlockSet> compute_unconditional_blocks(const HirFunction& fn, BlockId exit) {
  // Read from the search's columns: the walk up the tree needs no map of every block.
  Tree tree(fn.body.blocks, exit);
  if (auto computed = compute_tree(tree, false); !computed) return std::unexpected(std::move(computed.error()));
  const auto dom = tree.dom();
  // Nodes the walk has taken; the `seen` column is free once the tree is built.
  const auto taken = tree.column(4);
  std::fill(taken.begin(), taken.end(), 0);
  BlockSet result;
  BlockId current = fn.body.entry;
  while (current != exit) {
    const std::uint32_t node = tree.node_of(current);
    if (node != NONE && taken[node] != 0) {
      return diag::internal_failure("Internal error: non-terminating loop in ComputeUnconditionalBlocks");
    }
    result.insert(current);
    // Without throws every block has an entry: its post-dominator, or itself when it has none.
    if (node == NONE) return diag::internal_failure(UNKNOWN_NODE);
    taken[node] = 1;
    const std::uint32_t up = dom[node] == NONE ? node : dom[node];
    if (up == node) break;
    current = tree.id_of(up);
  }
  return result;
}

}  // namespace zoruz_compiler_hir::dominator
