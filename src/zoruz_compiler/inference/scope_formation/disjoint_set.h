#pragma once
// An insertion-ordered disjoint set over one kind of id: the members sit in a vector in the order
// in which they first entered, so walking it is reproducible. `find` is iterative (no recursion on
// chain length) and compresses the path it walked.
//
// A member's place in that vector is found by its id in a paged table rather than by hashing: the
// environment numbers ids densely from 0, with gaps where passes skipped some, and the passes that
// group identifiers look each operand up several times.
#include <cstdint>
#include <vector>

#include "support/paged_table.h"

namespace zoruz_compiler_inference {

template <class Id>
class DisjointSet {
 public:
  // The root of x's set; an x not yet in the set enters as its own root.
  Id find(Id x) {
    std::uint32_t& slot = index_.slot(x.value);
    if (slot == 0) {
      entries_.push_back(Entry{x, x});
      slot = static_cast<std::uint32_t>(entries_.size());
      return x;
    }
    return root_from(slot - 1, x);
  }
  // Puts every item into the set of the first item's root; each item enters the set, even a
  // single one.
  void union_all(const std::vector<Id>& items) {
    if (items.empty()) return;
    Id root = find(items.front());
    for (std::size_t i = 1; i < items.size(); ++i) {
      Id other = find(items[i]);
      if (other != root) entries_[position(other)].parent = root;
    }
  }
  // x's root when x is a member, else x itself; never inserts.
  Id canonical(Id x) {
    const std::uint32_t* slot = index_.find(x.value);
    if (slot == nullptr || *slot == 0) return x;
    return root_from(*slot - 1, x);
  }
  bool contains(Id x) const {
    const std::uint32_t* slot = index_.find(x.value);
    return slot != nullptr && *slot != 0;
  }
  // The members in the order they entered.
  std::vector<Id> members() const {
    std::vector<Id> out;
    out.reserve(entries_.size());
    for (const auto& entry : entries_) out.push_back(entry.member);
    return out;
  }
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    Id member;
    Id parent;
  };

  // The place of a member in `entries_`.
  std::size_t position(Id member) const { return *index_.find(member.value) - 1; }

  // The root of the member at `at` (x itself); the path to it is compressed.
  Id root_from(std::size_t at, Id x) {
    if (entries_[at].parent == x) return x;  // a root: most finds
    Id root = entries_[at].parent;
    while (true) {
      const Id parent = entries_[position(root)].parent;
      if (parent == root) break;
      root = parent;
    }
    Id current = entries_[at].parent;
    entries_[at].parent = root;
    while (current != root) {
      Entry& entry = entries_[position(current)];
      const Id next = entry.parent;
      entry.parent = root;
      current = next;
    }
    return root;
  }

  std::vector<Entry> entries_;
  // Per id, its place in `entries_` + 1; 0 for an id not in the set.
  support::PagedTable<std::uint32_t, 6> index_;
};

}  // namespace zoruz_compiler_inference
