#pragma once
// An append-only list indexed by a typed id. Every access checks its id: an id from outside the
// arena is an internal error value, never an out-of-bounds read. Elements never move, so a
// reference stays valid while the arena grows.
//
// The elements sit in chunks that never move (`support::ChunkedVector`), each twice the size of
// the one before up to a largest size of about 64 KB, so a small function's arenas stay small and
// a large one's waste at most one chunk (a deque's 512-byte nodes left a tenth of each node spare
// for identifiers and a quarter for scopes, and cost an allocation's overhead per few elements).
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

  // Appends a value; its id is its index.
  Id push(T value) {
    Id id(static_cast<std::uint32_t>(items_.size()));
    items_.push_back(std::move(value));
    return id;
  }
  // The id the next `push` returns.
  Id next_id() const { return Id(static_cast<std::uint32_t>(items_.size())); }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  bool contains(Id id) const { return id.value < items_.size(); }

  zoruz_compiler_diagnostics::CompilerResult<T*> get(Id id) {
    if (!contains(id)) return std::unexpected(arena_id_error(what_, id.value, items_.size()));
    return &items_[id.value];
  }
  zoruz_compiler_diagnostics::CompilerResult<const T*> get(Id id) const {
    if (!contains(id)) return std::unexpected(arena_id_error(what_, id.value, items_.size()));
    return &items_[id.value];
  }

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }

 private:
  Items items_;
  std::string_view what_;
};

}  // namespace zoruz_compiler_hir
