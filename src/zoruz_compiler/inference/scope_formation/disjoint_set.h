#pragma once
// An insertion-ordered disjoint set over one kind of id: the map from each member to its parent
// keeps the order in which members first entered, so walking it is reproducible. `find` is
// iterative (no recursion on chain length) and compresses the path it walked.
#include <vector>

#include "support/ordered_map.h"

namespace zoruz_compiler_inference {

template <class Id>
class DisjointSet {
 public:
  // The root of x's set; an x not yet in the set enters as its own root.
  Id find(Id x) {
    auto it = parents_.find(x);
    if (it == parents_.end()) {
      parents_.emplace(x, x);
      return x;
    }
    return root_from(it, x);
  }
  // Puts every item into the set of the first item's root; each item enters the set, even a
  // single one.
  void union_all(const std::vector<Id>& items) {
    if (items.empty()) return;
    Id root = find(items.front());
    for (std::size_t i = 1; i < items.size(); ++i) {
      Id other = find(items[i]);
      if (other != root) parents_.find(other).value() = root;
    }
  }
  // x's root when x is a member, else x itself; never inserts. One look-up for a member that is
  // a root, or for an id that is no member.
  Id canonical(Id x) {
    auto it = parents_.find(x);
    if (it == parents_.end()) return x;
    return root_from(it, x);
  }
  bool contains(Id x) const { return parents_.contains(x); }
  // The members in the order they entered.
  std::vector<Id> members() const {
    std::vector<Id> out;
    out.reserve(parents_.size());
    for (const auto& [member, parent] : parents_) out.push_back(member);
    return out;
  }
  std::size_t size() const { return parents_.size(); }

 private:
  // In a vector: a pair of ids per entry, and no entry is held while another enters.
  using Parents = support::SmallOrderedMap<Id, Id>;

  // The root of member x, found at `it`; the path to it is compressed.
  Id root_from(typename Parents::iterator it, Id x) {
    if (it->second == x) return x;  // a root: most finds
    Id root = it->second;
    while (true) {
      const Id& parent = parents_.at(root);
      if (parent == root) break;
      root = parent;
    }
    Id current = it->second;
    it.value() = root;
    while (current != root) {
      auto entry = parents_.find(current);
      Id next = entry->second;
      entry.value() = root;
      current = next;
    }
    return root;
  }

  Parents parents_;
};

}  // namespace zoruz_compiler_inference
