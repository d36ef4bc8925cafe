#pragma once
// An append-only list indexed by a typed id. Every access checks its id: an id from outside the
// arena is an internal error value, never an out-of-bounds read. Elements never move, so a
// reference stays valid while the arena grows.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

#include "zoruz_compiler/diagnostics/diagnostics.h"

namespace zoruz_compiler_hir {

// "Internal error: no {what} with id {id} in the environment ({size} in all)".
zoruz_compiler_diagnostics::CompilerError arena_id_error(std::string_view what, std::uint32_t id, std::size_t size);

template <class T, class Id>
class Arena {
 public:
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

  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::deque<T> items_;
  std::string_view what_;
};

}  // namespace zoruz_compiler_hir
