#pragma once
// A set of HIR ids as one flag per id: the environment numbers identifiers and blocks densely
// from 0, and a declaration takes its first identifier's number, so a pass that marks many of
// them spends a bit on each instead of a hash node. An id past any real count (only a malformed
// function has one) goes to a hash set instead.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <unordered_set>
#include <vector>

#include "zoruz_compiler/hir/ids.h"

namespace zoruz_compiler_hir {

template <class Id>
class IdFlags {
 public:
  IdFlags() = default;
  IdFlags(std::initializer_list<Id> ids) {
    for (const Id id : ids) insert(id);
  }

  bool contains(Id id) const {
    if (id.value >= flag_limit) return overflow_.contains(id);
    return id.value < flags_.size() && flags_[id.value];
  }
  bool empty() const { return count_ == 0; }
  // Whether the id was not in the set before.
  bool insert(Id id) {
    if (id.value >= flag_limit) {
      if (!overflow_.insert(id).second) return false;
    } else {
      if (id.value >= flags_.size()) flags_.resize(std::max<std::size_t>(id.value + 1, flags_.size() * 2), false);
      if (flags_[id.value]) return false;
      flags_[id.value] = true;
    }
    ++count_;
    return true;
  }
  void erase(Id id) {
    if (id.value >= flag_limit) {
      count_ -= overflow_.erase(id);
    } else if (id.value < flags_.size() && flags_[id.value]) {
      flags_[id.value] = false;
      --count_;
    }
  }

 private:
  static constexpr std::uint32_t flag_limit = 1u << 24;
  std::vector<bool> flags_;
  std::unordered_set<Id> overflow_;
  std::size_t count_ = 0;
};

using IdentifierFlags = IdFlags<IdentifierId>;
using DeclarationFlags = IdFlags<DeclarationId>;

}  // namespace zoruz_compiler_hir
