// Minimal dependencies of a scope: each raw read is kept only as far as reading it where the scope
// begins cannot throw (a plain step needs its object known non-null there, an optional step is
// always safe), and a path that another kept path contains is dropped. Roots come in order of
// their first read, steps depth first in the order they were first added.
#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/ordered_map.h"
#include "zoruz_compiler/hir/function_memory.h"
#include "zoruz_compiler/inference/scope_dependencies/scope_dependencies.h"

namespace zoruz_compiler_inference {

namespace {

namespace hir = zoruz_compiler_hir;
using hir::IdentifierId;
using hir::PropertyLiteral;
using hir::ReactiveScopeDependency;

using hir::PropertyHash;
using hir::SameProperty;

// Nodes live in one vector and refer to their children by index.
struct NonNullNode {
  zoruz_compiler_hir::FunctionHashMap<PropertyLiteral, std::size_t, PropertyHash, SameProperty> children{};
  bool non_null = false;
};

struct NonNullTree {
  std::vector<NonNullNode> nodes{};
  zoruz_compiler_hir::FunctionHashMap<IdentifierId, std::size_t> roots{};

  std::size_t make(bool non_null) {
    nodes.push_back(NonNullNode{{}, non_null});
    return nodes.size() - 1;
  }

  std::optional<std::size_t> child(std::size_t node, const PropertyLiteral& property) const {
    const auto& children = nodes[node].children;
    auto found = children.find(property);
    if (found == children.end()) return std::nullopt;
    return found->second;
  }
};

bool first_step_optional(const ReactiveScopeDependency& dependency) {
  return !dependency.path.empty() && dependency.path.front().optional;
}

// The first entry that creates a node fixes whether it is non-null; entries whose first step is
// optional go first, so they create their roots before the others.
NonNullTree build_nonnull_tree(const std::vector<ReactiveScopeDependency>& non_null) {
  std::vector<const ReactiveScopeDependency*> ordered;
  ordered.reserve(non_null.size());
  for (const auto& entry : non_null) ordered.push_back(&entry);
  std::ranges::stable_partition(ordered,
                                [](const ReactiveScopeDependency* entry) { return first_step_optional(*entry); });

  NonNullTree tree;
  for (const ReactiveScopeDependency* entry : ordered) {
    auto root = tree.roots.find(entry->identifier);
    std::size_t node = root != tree.roots.end() ? root->second : tree.make(!first_step_optional(*entry));
    if (root == tree.roots.end()) tree.roots.emplace(entry->identifier, node);
    for (std::size_t i = 0; i < entry->path.size(); ++i) {
      const bool non_null_child = !(i + 1 < entry->path.size() && entry->path[i + 1].optional);
      if (auto existing = tree.child(node, entry->path[i].property)) {
        node = *existing;
        continue;
      }
      const std::size_t created = tree.make(non_null_child);
      tree.nodes[node].children.emplace(entry->path[i].property, created);
      node = created;
    }
  }
  return tree;
}

constexpr std::uint8_t kUnconditional = 1;
constexpr std::uint8_t kDependency = 2;

// A node's children in insertion order, held in a vector: most nodes are leaves, where the
// deque-backed map allocates its map and first chunk even when empty.
using DependencyChildren = support::SmallOrderedMap<PropertyLiteral, std::size_t, PropertyHash, SameProperty>;

struct DependencyNode {
  DependencyChildren children{};
  hir::Loc loc{};
  std::uint8_t access = 0;
};

struct DependencyRoot {
  std::size_t node = 0;
  bool reactive = false;
};

class ScopeDependencyTree {
 public:
  explicit ScopeDependencyTree(const NonNullTree& non_null) : non_null_(non_null) {}

  void add_dependency(const ReactiveScopeDependency& dependency) {
    auto root = roots_.find(dependency.identifier);
    if (root == roots_.end()) {
      nodes_.push_back(DependencyNode{{}, dependency.loc, kUnconditional});
      root = roots_.emplace(dependency.identifier, DependencyRoot{nodes_.size() - 1, dependency.reactive}).first;
    }
    std::optional<std::size_t> known;
    if (auto found = non_null_.roots.find(dependency.identifier); found != non_null_.roots.end()) known = found->second;
    std::size_t cursor = root->second.node;
    for (const auto& step : dependency.path) {
      std::optional<std::size_t> next_known;
      bool unconditional = false;
      if (step.optional) {
        if (known) {
          next_known = non_null_.child(*known, step.property);
          unconditional = non_null_.nodes[*known].non_null;
        }
      } else {
        if (!known || !non_null_.nodes[*known].non_null) break;
        next_known = non_null_.child(*known, step.property);
        unconditional = true;
      }
      std::size_t child = 0;
      if (auto existing = nodes_[cursor].children.find(step.property); existing != nodes_[cursor].children.end()) {
        child = existing->second;
      } else {
        nodes_.push_back(DependencyNode{{}, step.loc, static_cast<std::uint8_t>(unconditional ? kUnconditional : 0)});
        child = nodes_.size() - 1;
        nodes_[cursor].children.emplace(step.property, child);
      }
      if (unconditional) nodes_[child].access |= kUnconditional;
      cursor = child;
      known = next_known;
    }
    nodes_[cursor].access |= kDependency;
  }

  // Depth first from each root, stopping at nodes where a read ended. Iterative: a path is as
  // long as the input's chain of property loads.
  std::vector<ReactiveScopeDependency> emit_minimal_dependencies() const {
    std::vector<ReactiveScopeDependency> results;
    struct Pending {
      std::size_t node;
      std::size_t depth;  // entries of the path before this node's own step
      std::optional<hir::DependencyPathEntry> step;
    };
    for (const auto& [identifier, root] : roots_) {
      std::vector<hir::DependencyPathEntry> path;
      std::vector<Pending> stack{Pending{root.node, 0, std::nullopt}};
      while (!stack.empty()) {
        Pending pending = std::move(stack.back());
        stack.pop_back();
        path.resize(pending.depth);
        if (pending.step) path.push_back(std::move(*pending.step));
        const DependencyNode& node = nodes_[pending.node];
        if ((node.access & kDependency) != 0) {
          results.push_back(ReactiveScopeDependency{identifier, root.reactive, path, node.loc});
          continue;
        }
        const auto& children = node.children.values_container();
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
          const DependencyNode& next = nodes_[child->second];
          stack.push_back(
              Pending{child->second, path.size(),
                      hir::DependencyPathEntry{child->first, (next.access & kUnconditional) == 0, next.loc}});
        }
      }
    }
    return results;
  }

 private:
  const NonNullTree& non_null_;
  std::vector<DependencyNode> nodes_{};
  support::SmallOrderedMap<IdentifierId, DependencyRoot> roots_{};
};

}  // namespace

std::vector<ReactiveScopeDependency> minimal_dependencies(const std::vector<ReactiveScopeDependency>& non_null,
                                                          const std::vector<ReactiveScopeDependency>& collected) {
  const NonNullTree known = build_nonnull_tree(non_null);
  ScopeDependencyTree tree(known);
  for (const auto& dependency : collected) tree.add_dependency(dependency);
  return tree.emit_minimal_dependencies();
}

}  // namespace zoruz_compiler_inference
