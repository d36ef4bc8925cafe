#pragma once
// A set of identifiers as one flag per id: the environment numbers its identifiers densely from
// 0, so a pass that marks many of them spends a bit on each instead of a hash node. An id past
// any real count (only a malformed function has one) goes to a hash set instead.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <unordered_set>
#include <vector>

#include "zoruz_compiler/hir/ids.h"

namespace zoruz_compiler_hir {

class IdentifierFlags {
 public:
  IdentifierFlags() = default;
  IdentifierFlags(std::initializer_list<IdentifierId> ids) {
    for (const IdentifierId id : ids) insert(id);
  }

  bool contains(IdentifierId id) const {
    if (id.value >= flag_limit) return overflow_.contains(id);
    return id.value < flags_.size() && flags_[id.value];
  }
  // Whether the id was not in the set before.
  bool insert(IdentifierId id) {
    if (id.value >= flag_limit) return overflow_.insert(id).second;
    if (id.value >= flags_.size()) flags_.resize(std::max<std::size_t>(id.value + 1, flags_.size() * 2), false);
    if (flags_[id.value]) return false;
    flags_[id.value] = true;
    return true;
  }
  void erase(IdentifierId id) {
    if (id.value >= flag_limit) {
      overflow_.erase(id);
    } else if (id.value < flags_.size()) {
      flags_[id.value] = false;
    }
  }

 private:
  static constexpr std::uint32_t flag_limit = 1u << 24;
  std::vector<bool> flags_;
  std::unordered_set<IdentifierId> overflow_;
};

}  // namespace zoruz_compiler_hir
