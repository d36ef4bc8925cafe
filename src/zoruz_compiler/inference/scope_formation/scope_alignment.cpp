// The walk and the range merge the two scope-alignment passes share (scope_alignment.h).
#include "zoruz_compiler/inference/scope_formation/scope_alignment.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zoruz_compiler/hir/taken_function.h"

namespace zoruz_compiler_inference::scope_alignment {

namespace hir = zoruz_compiler_hir;
using hir::FunctionId;
using hir::ScopeId;

// Each frame holds one function's nested ids and a cursor into them. A function is aligned once
// its cursor reaches the end, which gives post-order: if `fn` holds A and B, and A holds C, the
// calls run C, A, B, `fn`.
CompilerResult<void> for_each_function_deepest_first(HirFunction& fn, Environment& env,
                                                     const std::function<CompilerResult<void>(HirFunction&)>& align) {
  struct Frame {
    std::vector<FunctionId> children;
    std::size_t next = 0;
    std::optional<FunctionId> self;  // none for `fn` itself
  };
  auto top_children = hir::nested_function_ids(fn);
  if (!top_children) return std::unexpected(std::move(top_children.error()));
  std::vector<Frame> stack;
  stack.push_back(Frame{std::move(*top_children), 0, std::nullopt});
  // A function reached twice is aligned once.
  std::unordered_set<FunctionId> entered;
  while (!stack.empty()) {
    if (stack.back().next < stack.back().children.size()) {
      FunctionId child = stack.back().children[stack.back().next++];
      if (!entered.insert(child).second) continue;
      auto inner = env.functions.get(child);
      if (!inner) return std::unexpected(std::move(inner.error()));
      auto children = hir::nested_function_ids(**inner);
      if (!children) return std::unexpected(std::move(children.error()));
      stack.push_back(Frame{std::move(*children), 0, child});
      continue;
    }
    // Copied out before the pop destroys the frame. The frame without an id lies at the bottom of
    // the stack, so `fn` comes last and its result ends the walk.
    std::optional<FunctionId> self = stack.back().self;
    stack.pop_back();
    if (!self) return align(fn);
    // The handle lives to the end of this iteration, so it spans the whole `align` call. The
    // functions nested in this one already had their turn.
    auto taken = hir::environment::TakenFunction::take(env.functions, *self);
    if (!taken) return std::unexpected(std::move(taken.error()));
    if (auto r = align(**taken); !r) return r;
  }
  return {};
}

// Works in two steps: gather the bounds of every set, then write them, so a widened root cannot
// feed into another union.
CompilerResult<void> merge_scope_ranges(DisjointSet<ScopeId>& set, Environment& env) {
  struct Bounds {
    hir::EvaluationOrder start;
    hir::EvaluationOrder end;
  };
  // Keyed by root, in the order roots are first met; the members' ranges are only read here.
  support::OrderedMap<ScopeId, Bounds> merged;
  for (ScopeId member : set.members()) {
    ScopeId root = set.find(member);
    if (root == member) continue;
    auto member_scope = env.scopes.get(member);
    if (!member_scope) return std::unexpected(std::move(member_scope.error()));
    auto entry = merged.find(root);
    if (entry == merged.end()) {
      auto root_scope = env.scopes.get(root);
      if (!root_scope) return std::unexpected(std::move(root_scope.error()));
      // The root's own range seeds the entry when its first other member turns up, which is why
      // the loop can skip the root itself.
      entry = merged.emplace(root, Bounds{(*root_scope)->range.start, (*root_scope)->range.end}).first;
    }
    const auto& range = (*member_scope)->range;
    // With a root of 4 to 10, a member of 2 to 6 gives 2 to 10, and a further member of 8 to 14
    // gives 2 to 14.
    entry.value().start = std::min(entry->second.start, range.start);
    entry.value().end = std::max(entry->second.end, range.end);
  }
  for (const auto& [root, bounds] : merged) {
    // Dereferenced without a check because the first loop already fetched each of these roots with
    // success.
    auto& range = (*env.scopes.get(root))->range;
    range.start = bounds.start;
    range.end = bounds.end;
    // The identifiers holding the root's range identity hold its new bounds too.
    env.write_shared_range(range);
  }
  return {};
}

}  // namespace zoruz_compiler_inference::scope_alignment
