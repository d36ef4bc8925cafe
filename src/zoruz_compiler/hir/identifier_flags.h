#pragma once
// A set of HIR ids as one flag per id: the environment numbers identifiers and blocks densely
// from 0, and a declaration takes its first identifier's number, so a pass that marks many of
// them spends a bit on each instead of a hash node. The flags cover only the span of the ids
// inserted (from the lowest word up), not every id from 0: ids are numbered across the file, and
// a set of one function's ids would otherwise cost the size of the file. An id past any real
// count (only a malformed function has one) goes to a hash set instead.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <unordered_set>
#include <utility>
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
    const std::uint64_t* word = find_word(id.value >> 6);
    return word != nullptr && ((*word >> (id.value & 63)) & 1) != 0;
  }
  bool empty() const { return count_ == 0; }
  // Whether the id was not in the set before.
  bool insert(Id id) {
    if (id.value >= flag_limit) {
      if (!overflow_.insert(id).second) return false;
    } else {
      std::uint64_t& word = word_at(id.value >> 6);
      const std::uint64_t bit = std::uint64_t{1} << (id.value & 63);
      if ((word & bit) != 0) return false;
      word |= bit;
    }
    ++count_;
    return true;
  }
  void erase(Id id) {
    if (id.value >= flag_limit) {
      count_ -= overflow_.erase(id);
      return;
    }
    std::uint64_t* word = find_word(id.value >> 6);
    const std::uint64_t bit = std::uint64_t{1} << (id.value & 63);
    if (word != nullptr && (*word & bit) != 0) {
      *word &= ~bit;
      --count_;
    }
  }

 private:
  static constexpr std::uint32_t flag_limit = 1u << 24;

  // The word holding the flags of ids `64 * index` up, null outside the covered span.
  const std::uint64_t* find_word(std::uint32_t index) const {
    if (index < base_ || index - base_ >= words_.size()) return nullptr;
    return &words_[index - base_];
  }
  std::uint64_t* find_word(std::uint32_t index) {
    return const_cast<std::uint64_t*>(std::as_const(*this).find_word(index));
  }
  // The same word, the span grown to cover it: at least doubled on the side it grows on, so that
  // ids met in any order cost amortised constant time each.
  std::uint64_t& word_at(std::uint32_t index) {
    if (words_.empty()) {
      base_ = index;
      words_.assign(1, 0);
    } else if (index < base_) {
      const std::uint32_t grow = std::max<std::uint32_t>(base_ - index, static_cast<std::uint32_t>(words_.size()));
      const std::uint32_t new_base = base_ > grow ? base_ - grow : 0;
      words_.insert(words_.begin(), base_ - new_base, 0);
      base_ = new_base;
    } else if (index - base_ >= words_.size()) {
      words_.resize(std::max<std::size_t>(index - base_ + 1, words_.size() * 2), 0);
    }
    return words_[index - base_];
  }

  // Words of 64 flags, the first for ids `64 * base_` up.
  std::vector<std::uint64_t> words_;
  std::uint32_t base_ = 0;
  std::unordered_set<Id> overflow_;
  std::size_t count_ = 0;
};

using IdentifierFlags = IdFlags<IdentifierId>;
using DeclarationFlags = IdFlags<DeclarationId>;

}  // namespace zoruz_compiler_hir
