#include "zoruz_compiler/hir/dominator.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "zoruz_compiler/hir/visitors.h"

namespace zoruz_compiler_hir::dominator {

namespace {

namespace diag = zoruz_compiler_diagnostics;

constexpr const char* UNKNOWN_NODE = "Unknown node in post-dominator tree";

// A node of the reversed graph: `preds` are the blocks control goes to from it, `succs` the
// blocks it is reached from.
struct Node {
  BlockId id;
  std::size_t index = 0;
  std::vector<BlockId> preds;
  std::vector<BlockId> succs;
};

// Appends `id` unless `list` holds it: a scan while the list is short, then a set of its ids
// (`index`, empty until then), as a switch's block has as many successors as cases.
void add_unique(std::vector<BlockId>& list, std::unordered_set<BlockId>& index, BlockId id) {
  constexpr std::size_t index_from = 16;
  if (list.size() < index_from) {
    if (std::find(list.begin(), list.end(), id) != list.end()) return;
    list.push_back(id);
    if (list.size() == index_from) index.insert(list.begin(), list.end());
    return;
  }
  if (index.insert(id).second) list.push_back(id);
}

}  // namespace

CompilerResult<BlockId> PostDominator::get(BlockId id) const {
  auto it = nodes.find(id);
  if (it == nodes.end()) return diag::internal_failure(UNKNOWN_NODE);
  return it->second;
}

CompilerResult<PostDominator> compute_post_dominator_tree(const HirFunction& fn, BlockId exit, bool include_throws) {
  if (fn.body.blocks.contains(exit)) {
    return diag::internal_failure("Expected the exit id of the post-dominator tree to be unused, but bb" +
                                  std::to_string(exit.value) + " is a block");
  }
  std::unordered_map<BlockId, Node> graph;
  graph.emplace(exit, Node{exit, 0, {}, {}});
  std::unordered_set<BlockId> exit_index;
  for (const auto& [id, block] : fn.body.blocks) {
    Node node{id, 0, {}, {}};
    std::unordered_set<BlockId> preds_index;
    std::unordered_set<BlockId> succs_index;
    for (BlockId successor : visitors::each_terminal_successor(block.terminal))
      add_unique(node.preds, preds_index, successor);
    for (BlockId pred : block.preds) add_unique(node.succs, succs_index, pred);
    bool exits = std::holds_alternative<terminals::Return>(block.terminal) ||
                 (include_throws && std::holds_alternative<terminals::Throw>(block.terminal));
    if (exits) {
      add_unique(node.preds, preds_index, exit);
      add_unique(graph[exit].succs, exit_index, id);
    }
    graph.insert_or_assign(id, std::move(node));
  }

  // Postorder by an explicit-stack depth-first search from the exit over `succs`.
  std::vector<BlockId> postorder;
  std::unordered_set<BlockId> visited{exit};
  std::vector<std::pair<BlockId, std::size_t>> stack{{exit, 0}};
  while (!stack.empty()) {
    auto& [id, next] = stack.back();
    const Node& node = graph.at(id);
    if (next < node.succs.size()) {
      BlockId succ = node.succs[next++];
      if (graph.contains(succ) && visited.insert(succ).second) stack.emplace_back(succ, 0);
      continue;
    }
    postorder.push_back(id);
    stack.pop_back();
  }
  std::vector<BlockId> order(postorder.rbegin(), postorder.rend());
  for (std::size_t i = 0; i < order.size(); ++i) graph.at(order[i]).index = i;

  std::unordered_map<BlockId, BlockId> doms{{exit, exit}};
  // Walks two fingers up the tree being built until they meet.
  auto intersect = [&](BlockId a, BlockId b) -> CompilerResult<BlockId> {
    std::size_t steps = 0;
    while (a != b) {
      while (graph.at(a).index > graph.at(b).index) {
        auto up = doms.find(a);
        if (up == doms.end() || ++steps > 2 * order.size() * order.size()) return diag::internal_failure(UNKNOWN_NODE);
        a = up->second;
      }
      while (graph.at(b).index > graph.at(a).index) {
        auto up = doms.find(b);
        if (up == doms.end() || ++steps > 2 * order.size() * order.size()) return diag::internal_failure(UNKNOWN_NODE);
        b = up->second;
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
      const Node& node = graph.at(order[i]);
      std::optional<BlockId> candidate;
      for (BlockId pred : node.preds) {
        if (!doms.contains(pred)) continue;
        if (!candidate) {
          candidate = pred;
          continue;
        }
        auto met = intersect(pred, *candidate);
        if (!met) return std::unexpected(std::move(met.error()));
        candidate = *met;
      }
      if (!candidate) {
        diag::CompilerError error;
        error.push_diagnostic(diag::CompilerDiagnostic{
            .category = diag::ErrorCategory::Invariant,
            .reason = "At least one predecessor must have been visited for block " + debug_text(node.id),
            .description = std::nullopt,
            .details = {},
            .suggestions = std::nullopt,
        });
        return std::unexpected(std::move(error));
      }
      auto it = doms.find(node.id);
      if (it == doms.end() || it->second != *candidate) {
        doms.insert_or_assign(node.id, *candidate);
        changed = true;
      }
    }
  }

  if (!include_throws) {
    for (const auto& [id, block] : fn.body.blocks) doms.try_emplace(id, id);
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
  auto tree = compute_post_dominator_tree(fn, exit, false);
  if (!tree) return std::unexpected(std::move(tree.error()));
  BlockSet result;
  BlockId current = fn.body.entry;
  while (current != tree->exit) {
    if (result.contains(current)) {
      return diag::internal_failure("Internal error: non-terminating loop in ComputeUnconditionalBlocks");
    }
    result.insert(current);
    auto dominator = tree->get(current);
    if (!dominator) return std::unexpected(std::move(dominator.error()));
    if (*dominator == current) break;
    current = *dominator;
  }
  return result;
}

}  // namespace zoruz_compiler_hir::dominator
