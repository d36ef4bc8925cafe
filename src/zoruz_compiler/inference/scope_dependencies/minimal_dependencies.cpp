// Minimal dependencies of a scope: each raw read is kept only as far as reading it where the scope
// begins cannot throw (a plain step needs its object known non-null there, an optional step is
// always safe), and a path that another kept path contains is dropped. Roots come in order of
// their first read, steps depth first in the order they were first added.
#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "zoruz_compiler/hir/function_memory.h"
#include "zoruz_compiler/inference/scope_dependencies/scope_dependencies.h"

namespace zoruz_compiler_inference {

namespace {

namespace hir = zoruz_compiler_hir;
using hir::IdentifierId;
using hir::PropertyLiteral;
using hir::ReactiveScopeDependency;

constexpr std::uint32_t kNone = UINT32_MAX;

// Keys to small numbers, looked up by a scan while there are few (a scope reads a handful of
// paths: a hash table's buckets cost more than the scan) and through a hash table built once
// there are more, so that a scope with many reads costs no more than linear time.
template <class Key, class Hash, class Equal>
class SmallIndex {
 public:
  std::uint32_t find(const Key& key) const {
    if (index_.empty()) {
      for (const auto& [existing, value] : entries_)
        if (Equal{}(existing, key)) return value;
      return kNone;
    }
    auto found = index_.find(key);
    return found == index_.end() ? kNone : found->second;
  }
  // The value of `key`, added as `value` when absent; whether it was added.
  std::pair<std::uint32_t, bool> try_emplace(const Key& key, std::uint32_t value) {
    if (const std::uint32_t existing = find(key); existing != kNone) return {existing, false};
    add(key, value);
    return {value, true};
  }
  // Adds `key`, which must be absent.
  void add(const Key& key, std::uint32_t value) {
    entries_.emplace_back(key, value);
    if (!index_.empty()) {
      index_.emplace(key, value);
    } else if (entries_.size() > kScanned) {
      index_.reserve(entries_.size() * 2);
      for (const auto& [existing, known] : entries_) index_.emplace(existing, known);
    }
  }

 private:
  static constexpr std::size_t kScanned = 16;
  zoruz_compiler_hir::FunctionVector<std::pair<Key, std::uint32_t>> entries_{};
  zoruz_compiler_hir::FunctionHashMap<Key, std::uint32_t, Hash, Equal> index_{};
};

// The children of all nodes of one tree in one index, keyed by (parent, property). The property
// is the caller's own: the entries a tree is built from outlive it, so no key is copied.
struct ChildKey {
  std::uint32_t parent = 0;
  const PropertyLiteral* property = nullptr;
};
struct ChildKeyHash {
  std::size_t operator()(const ChildKey& key) const {
    return hir::property_hash(*key.property) ^ (std::size_t{key.parent} * 0x9E3779B97F4A7C15ull);
  }
};
struct SameChildKey {
  bool operator()(const ChildKey& a, const ChildKey& b) const {
    return a.parent == b.parent && hir::same_property(*a.property, *b.property);
  }
};
using ChildIndex = SmallIndex<ChildKey, ChildKeyHash, SameChildKey>;
using RootIndex = SmallIndex<IdentifierId, std::hash<IdentifierId>, std::equal_to<IdentifierId>>;

struct NonNullTree {
  std::vector<bool, zoruz_compiler_hir::FunctionAllocator<bool>> non_null{};
  ChildIndex children{};
  RootIndex roots{};

  std::uint32_t make(bool is_non_null) {
    non_null.push_back(is_non_null);
    return static_cast<std::uint32_t>(non_null.size() - 1);
  }

  std::uint32_t child(std::uint32_t node, const PropertyLiteral& property) const {
    return children.find(ChildKey{node, &property});
  }
};

bool first_step_optional(const ReactiveScopeDependency& dependency) {
  return !dependency.path.empty() && dependency.path.front().optional;
}

// The first entry that creates a node fixes whether it is non-null; entries whose first step is
// optional go first, so they create their roots before the others.
NonNullTree build_nonnull_tree(std::span<const ReactiveScopeDependency* const> non_null) {
  hir::FunctionVector<const ReactiveScopeDependency*> ordered(non_null.begin(), non_null.end());
  std::ranges::stable_partition(ordered,
                                [](const ReactiveScopeDependency* entry) { return first_step_optional(*entry); });

  NonNullTree tree;
  for (const ReactiveScopeDependency* entry : ordered) {
    std::uint32_t node = tree.roots.find(entry->identifier);
    if (node == kNone) {
      node = tree.make(!first_step_optional(*entry));
      tree.roots.add(entry->identifier, node);
    }
    for (std::size_t i = 0; i < entry->path.size(); ++i) {
      const ChildKey key{node, &entry->path[i].property};
      node = tree.children.find(key);
      if (node == kNone) {
        node = tree.make(!(i + 1 < entry->path.size() && entry->path[i + 1].optional));
        tree.children.add(key, node);
      }
    }
  }
  return tree;
}

constexpr std::uint8_t kUnconditional = 1;
constexpr std::uint8_t kDependency = 2;

// A node's children are a list in the order they were added; the step that leads to a node is
// the caller's entry that created it.
struct DependencyNode {
  const PropertyLiteral* property = nullptr;
  hir::Loc loc{};
  std::uint32_t first_child = kNone;
  std::uint32_t last_child = kNone;
  std::uint32_t next_sibling = kNone;
  std::uint8_t access = 0;
};

struct DependencyRoot {
  IdentifierId identifier{};
  std::uint32_t node = 0;
  bool reactive = false;
};

class ScopeDependencyTree {
 public:
  explicit ScopeDependencyTree(const NonNullTree& non_null) : non_null_(non_null) {}

  void add_dependency(const ReactiveScopeDependency& dependency) {
    const auto [slot, added] =
        root_index_.try_emplace(dependency.identifier, static_cast<std::uint32_t>(roots_.size()));
    if (added) {
      nodes_.push_back(DependencyNode{nullptr, dependency.loc, kNone, kNone, kNone, kUnconditional});
      roots_.push_back(DependencyRoot{dependency.identifier, static_cast<std::uint32_t>(nodes_.size() - 1),
                                      dependency.reactive});
    }
    std::uint32_t known = non_null_.roots.find(dependency.identifier);
    std::uint32_t cursor = roots_[slot].node;
    for (const auto& step : dependency.path) {
      std::uint32_t next_known = kNone;
      bool unconditional = false;
      if (step.optional) {
        if (known != kNone) {
          next_known = non_null_.child(known, step.property);
          unconditional = non_null_.non_null[known];
        }
      } else {
        if (known == kNone || !non_null_.non_null[known]) break;
        next_known = non_null_.child(known, step.property);
        unconditional = true;
      }
      const auto [child, created] =
          children_.try_emplace(ChildKey{cursor, &step.property}, static_cast<std::uint32_t>(nodes_.size()));
      if (created) {
        nodes_.push_back(DependencyNode{&step.property, step.loc, kNone, kNone, kNone,
                                        static_cast<std::uint8_t>(unconditional ? kUnconditional : 0)});
        DependencyNode& parent = nodes_[cursor];
        if (parent.last_child == kNone)
          parent.first_child = child;
        else
          nodes_[parent.last_child].next_sibling = child;
        parent.last_child = child;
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
      std::uint32_t node;
      std::size_t depth;  // entries of the path before this node's own step
    };
    hir::FunctionVector<hir::DependencyPathEntry> path;
    hir::FunctionVector<Pending> stack;
    hir::FunctionVector<std::uint32_t> children;
    for (const DependencyRoot& root : roots_) {
      path.clear();
      stack.assign(1, Pending{root.node, 0});
      while (!stack.empty()) {
        const Pending pending = stack.back();
        stack.pop_back();
        path.resize(pending.depth);
        const DependencyNode& node = nodes_[pending.node];
        if (node.property != nullptr)
          path.push_back(hir::DependencyPathEntry{*node.property, (node.access & kUnconditional) == 0, node.loc});
        if ((node.access & kDependency) != 0) {
          results.push_back(ReactiveScopeDependency{
              root.identifier, root.reactive, std::vector<hir::DependencyPathEntry>(path.begin(), path.end()), node.loc});
          continue;
        }
        children.clear();
        for (std::uint32_t child = node.first_child; child != kNone; child = nodes_[child].next_sibling)
          children.push_back(child);
        for (auto child = children.rbegin(); child != children.rend(); ++child)
          stack.push_back(Pending{*child, path.size()});
      }
    }
    return results;
  }

 private:
  const NonNullTree& non_null_;
  hir::FunctionVector<DependencyNode> nodes_{};
  ChildIndex children_{};
  hir::FunctionVector<DependencyRoot> roots_{};
  RootIndex root_index_{};
};

}  // namespace

std::vector<ReactiveScopeDependency> minimal_dependencies(const std::vector<ReactiveScopeDependency>& non_null,
                                                          const std::vector<ReactiveScopeDependency>& collected) {
  std::vector<const ReactiveScopeDependency*> known;
  known.reserve(non_null.size());
  for (const auto& entry : non_null) known.push_back(&entry);
  return minimal_dependencies(known, collected);
}

std::vector<ReactiveScopeDependency> minimal_dependencies(std::span<const ReactiveScopeDependency* const> non_null,
                                                          const std::vector<ReactiveScopeDependency>& collected) {
  hir::FunctionVector<const ReactiveScopeDependency*> reads;
  reads.reserve(collected.size());
  for (const auto& dependency : collected) reads.push_back(&dependency);
  return minimal_dependencies(non_null, reads);
}

std::vector<ReactiveScopeDependency> minimal_dependencies(std::span<const ReactiveScopeDependency* const> non_null,
                                                          std::span<const ReactiveScopeDependency* const> collected) {
  const NonNullTree known = build_nonnull_tree(non_null);
  ScopeDependencyTree tree(known);
  for (const ReactiveScopeDependency* dependency : collected) tree.add_dependency(*dependency);
  return tree.emit_minimal_dependencies();
}

}  // namespace zoruz_compiler_inference
