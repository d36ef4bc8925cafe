#pragma once
// An append-only list indexed by a typed id. Every access checks its id: an id from outside the
// arena is an internal error value, never an out-of-bounds read. Elements never move, so a
// reference stays valid while the arena grows.
//
// The elements sit in chunks that never move (`support::ChunkedVector`), each twice the size of
// the one before up to a largest size of about 64 KB, so a small function's arenas stay small and
// a large one's waste at most one chunk (a deque's 512-byte nodes left a tenth of each node spare
// for identifiers and a quarter for scopes, and cost an allocation's overhead per few elements).
//
// `skip` takes ids without elements (ids a pass hands out only so that later ones keep their
// numbers): such an id names nothing, `get` refuses it and iteration passes over it. Ids then map
// to elements through a table by id (four bytes an id, made at the first skip); an arena that
// never skipped maps an id to its index directly. Every look-up costs the same either way: the
// identifiers and types are looked up throughout the passes after SSA, which skips ids.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/chunked_vector.h"
#include "zoruz_compiler/diagnostics/diagnostics.h"

namespace zoruz_compiler_hir {

// "Internal error: no {what} with id {id} in the environment ({size} in all)".
zoruz_compiler_diagnostics::CompilerError arena_id_error(std::string_view what, std::uint32_t id, std::size_t size);

template <class T, class Id>
class Arena {
  // The first chunk holds 16 elements; chunks double up to the largest power of two that keeps
  // one within 64 KB (at least the first size).
  static constexpr int first_bits = 4;
  static constexpr int largest_bits =
      std::max(first_bits, static_cast<int>(std::bit_width(std::max<std::size_t>(1, 65536 / sizeof(T)))) - 1);
  using Items = support::ChunkedVector<T, first_bits, largest_bits>;

 public:
  using value_type = T;
  using iterator = typename Items::iterator;
  using const_iterator = typename Items::const_iterator;

  explicit Arena(std::string_view what) : what_(what) {}
  Arena(const Arena&) = default;
  Arena& operator=(const Arena&) = default;
  // A moved-from arena is empty, its ids taken from the start again.
  Arena(Arena&& other) noexcept
      : items_(std::move(other.items_)),
        next_(std::exchange(other.next_, 0)),
        index_(std::move(other.index_)),
        what_(other.what_) {
    other.index_.clear();
  }
  Arena& operator=(Arena&& other) noexcept {
    if (this == &other) return *this;
    items_ = std::move(other.items_);
    next_ = std::exchange(other.next_, 0);
    index_ = std::move(other.index_);
    other.index_.clear();
    what_ = other.what_;
    return *this;
  }

  // Appends a value under the next id (its index unless ids were skipped).
  Id push(T value) {
    Id id(next_);
    if (!index_.empty()) index_.push_back(static_cast<std::uint32_t>(items_.size()));
    items_.push_back(std::move(value));
    ++next_;
    return id;
  }
  // Takes the next `count` ids without elements.
  void skip(std::uint32_t count) {
    if (count == 0) return;
    if (index_.empty()) {
      index_.reserve(static_cast<std::size_t>(next_) + count);
      for (std::uint32_t i = 0; i < next_; ++i) index_.push_back(i);
    }
    index_.insert(index_.end(), count, no_element);
    next_ += count;
  }
  // The id the next `push` returns.
  Id next_id() const { return Id(next_); }

  // The number of ids taken, skipped ones included: tables indexed by id are sized by it.
  std::size_t size() const { return next_; }
  bool empty() const { return next_ == 0; }
  bool contains(Id id) const { return index_of(id) != none; }

  zoruz_compiler_diagnostics::CompilerResult<T*> get(Id id) {
    const std::size_t index = index_of(id);
    if (index == none) return std::unexpected(arena_id_error(what_, id.value, next_));
    return &items_[index];
  }
  zoruz_compiler_diagnostics::CompilerResult<const T*> get(Id id) const {
    const std::size_t index = index_of(id);
    if (index == none) return std::unexpected(arena_id_error(what_, id.value, next_));
    return &items_[index];
  }

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }

 private:
  static constexpr std::size_t none = ~std::size_t{0};
  // The table's entry for an id that names nothing.
  static constexpr std::uint32_t no_element = ~std::uint32_t{0};

  std::size_t index_of(Id id) const {
    if (index_.empty()) return id.value < items_.size() ? id.value : none;
    if (id.value >= index_.size()) return none;
    const std::uint32_t index = index_[id.value];
    return index == no_element ? none : index;
  }

  Items items_;
  std::uint32_t next_ = 0;
  // The element index of each id, once an id has been skipped; empty before.
  std::vector<std::uint32_t> index_;
  std::string_view what_;
};

}  // namespace zoruz_compiler_hir
