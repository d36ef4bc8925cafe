#pragma once
// Post-dominators of a function's blocks: block B post-dominates A when every path from A to the
// exit passes through B. The exit is a node outside the function whose id the caller supplies.
#include <unordered_map>
#include <unordered_set>

#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/hir.h"

namespace zoruz_compiler_hir::dominator {

using BlockSet = std::unordered_set<BlockId>;

// Each block's immediate post-dominator; a block mapped to itself has none (the exit, and every
// block from which the exit cannot be reached).
struct PostDominator {
  std::unordered_map<BlockId, BlockId> nodes;
  BlockId exit;

  // The block's entry, or the internal error "Unknown node in post-dominator tree".
  CompilerResult<BlockId> get(BlockId id) const;
};

// `exit` must be an id no block uses. With `include_throws`, a `Throw` reaches the exit as a
// `Return` does. Fails with an `Invariant` diagnostic when the blocks' preds disagree with their
// terminals so badly that a node has no visited predecessor.
CompilerResult<PostDominator> compute_post_dominator_tree(const HirFunction& fn, BlockId exit, bool include_throws);
// The blocks that `target` post-dominates.
CompilerResult<BlockSet> post_dominators_of(const HirFunction& fn, const PostDominator& tree, BlockId target);
// The blocks from which control can reach `target` but need not.
CompilerResult<BlockSet> post_dominator_frontier(const HirFunction& fn, const PostDominator& tree, BlockId target);
// `post_dominator_frontier` of every block at once, in time linear in the edges plus the sizes of
// the frontiers (one walk up the tree per edge); a block with an empty frontier has no entry.
CompilerResult<std::unordered_map<BlockId, BlockSet>> post_dominator_frontiers(const HirFunction& fn,
                                                                               const PostDominator& tree);
// The blocks that run on every path from the entry to a return (the entry alone when no return
// can be reached).
CompilerResult<BlockSet> compute_unconditional_blocks(const HirFunction& fn, BlockId exit);

}  // namespace zoruz_compiler_hir::dominator
