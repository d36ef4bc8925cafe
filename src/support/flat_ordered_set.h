#pragma once
// An insertion-ordered set held in one vector, searched in place while small and through a hash
// index once it grows past a few entries: for the many sets of a few entries each (one per
// declaration of a function, say), where a hash table's buckets would cost more than the entries.
// The object is 32 bytes; an empty set allocates nothing, a small one a single array.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

namespace support {

template <class T, class Hash = std::hash<T>>
class FlatOrderedSet {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;

  FlatOrderedSet() = default;
  FlatOrderedSet(const FlatOrderedSet& other)
      : items_(other.items_), index_(other.index_ ? std::make_unique<Index>(*other.index_) : nullptr) {}
  FlatOrderedSet(FlatOrderedSet&&) noexcept = default;
  FlatOrderedSet& operator=(const FlatOrderedSet& other) {
    if (this != &other) *this = FlatOrderedSet(other);
    return *this;
  }
  FlatOrderedSet& operator=(FlatOrderedSet&&) noexcept = default;

  // Adds `value` at the end unless present; whether it was added.
  bool insert(const T& value) {
    if (index_) {
      if (!index_->insert(value).second) return false;
    } else if (std::find(items_.begin(), items_.end(), value) != items_.end()) {
      return false;
    } else if (items_.size() == linear_limit) {
      index_ = std::make_unique<Index>(items_.begin(), items_.end());
      index_->insert(value);
    }
    items_.push_back(value);
    return true;
  }
  bool contains(const T& value) const {
    return index_ ? index_->contains(value) : std::find(items_.begin(), items_.end(), value) != items_.end();
  }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const T& operator[](std::size_t i) const { return items_[i]; }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }

  friend bool operator==(const FlatOrderedSet& a, const FlatOrderedSet& b) { return a.items_ == b.items_; }

 private:
  using Index = std::unordered_set<T, Hash>;
  // Past this many entries a search in place costs more than a hash look-up.
  static constexpr std::size_t linear_limit = 16;

  std::vector<T> items_;
  std::unique_ptr<Index> index_;
};

}  // namespace support
