#pragma once
// The HIR's optional source location in four bytes: an index into a table of locations that one
// compilation owns. Places, values, terminals, effects and reactive records all carry one, and
// copies of a place copy the index, so each location is stored once however often it is copied.
//
// A `Loc` reads and writes like std::optional<SourceLocation>. Entries are never changed once
// made (many handles may share one), so a location is changed by assigning a new one.
//
// The table is the calling thread's current one: a `LocationScope` at the start of each
// function's compilation installs a fresh table, which lives until the scope ends; no handle may
// outlive it (what leaves the compiler carries SourceLocation values, not handles). Handles made
// outside any scope (tests that build HIR by hand) go to a table the thread keeps for its life.
// Each worker thread compiles with its own table.
#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "support/chunked_vector.h"
#include "zoruz_compiler/diagnostics/diagnostics.h"

namespace zoruz_compiler_hir {

using zoruz_compiler_diagnostics::SourceLocation;

// An append-only table of locations. References to entries stay valid while entries are added:
// the entries sit in chunks that never move, each twice the size of the one before up to a
// largest size, so a small function's table stays small and a large one wastes at most one chunk.
class LocationTable {
 public:
  LocationTable() = default;
  LocationTable(const LocationTable&) = delete;
  LocationTable& operator=(const LocationTable&) = delete;

  // The index of an entry holding `loc`: a recent entry's when one holds the same location (a
  // value's location is usually its operand's, and a binding's reference is located again where
  // it is resolved, made a few entries before), else a new one's. One of the last
  // `last_entries_searched` entries is always found; older ones are found through a cache.
  std::uint32_t add(const SourceLocation& loc);
  static constexpr std::uint32_t last_entries_searched = 8;
  const SourceLocation& at(std::uint32_t index) const {
    assert(index < entries_.size());
    return entries_[index];
  }
  std::uint32_t size() const { return static_cast<std::uint32_t>(entries_.size()); }

 private:
  // The first chunk holds 256 entries; chunks grow to 65,536 entries (1.5 MB).
  support::ChunkedVector<SourceLocation, 8, 16> entries_;

  // A direct-mapped cache of recent entries by the location's hash: a third of a large
  // function's locations repeat one made shortly before, most within a few hundred entries, and
  // sharing their entries saves 24 bytes each.
  static constexpr std::size_t recent_slots = 1024;
  static std::uint64_t hash_of(const SourceLocation& loc);

  std::array<std::uint32_t, recent_slots> recent_{};
  // The hashes of the last `last_entries_searched` entries, entry i's at i modulo their count:
  // the search of the last entries compares full locations only where the hashes agree.
  std::array<std::uint32_t, last_entries_searched> last_hashes_{};
};

namespace location_detail {
// The table the thread's outermost open scope installed; null outside any scope.
extern constinit thread_local LocationTable* current_table;
// The thread's table for handles made outside any scope.
LocationTable& thread_table();
}  // namespace location_detail

// The table handles made and read now belong to.
inline LocationTable& current_location_table() {
  if (auto* table = location_detail::current_table) [[likely]]
    return *table;
  return location_detail::thread_table();
}

// Installs a fresh table for the scope's life unless one is installed already: a function
// compiled while another is being compiled (an outlined function) adds to the outer table, so
// every handle of the outer compilation stays readable. Code that reads a function's HIR after
// its compilation returns (tests that copy it out of a step observer) holds a scope around both.
class LocationScope {
 public:
  LocationScope();
  ~LocationScope();
  LocationScope(const LocationScope&) = delete;
  LocationScope& operator=(const LocationScope&) = delete;

 private:
  std::unique_ptr<LocationTable> owned_;
};

class Loc {
 public:
  constexpr Loc() = default;
  constexpr Loc(std::nullopt_t) {}                                               // NOLINT: implicit on purpose
  Loc(const SourceLocation& loc) : index_(current_location_table().add(loc)) {}  // NOLINT: implicit on purpose
  Loc(const std::optional<SourceLocation>& loc)                                  // NOLINT: implicit on purpose
      : index_(loc ? current_location_table().add(*loc) : absent) {}
  operator std::optional<SourceLocation>() const {  // NOLINT: implicit on purpose
    return has_value() ? std::optional<SourceLocation>(**this) : std::nullopt;
  }

  constexpr bool has_value() const { return index_ != absent; }
  constexpr explicit operator bool() const { return has_value(); }
  const SourceLocation& operator*() const { return current_location_table().at(index_); }
  const SourceLocation* operator->() const { return &**this; }
  const SourceLocation& value() const { return **this; }
  SourceLocation value_or(const SourceLocation& fallback) const { return has_value() ? **this : fallback; }
  constexpr void reset() { index_ = absent; }

  // Equal when both are absent or both hold equal locations, whichever entries hold them.
  friend bool operator==(const Loc& a, const Loc& b) {
    if (a.index_ == b.index_) return true;
    if (!a.has_value() || !b.has_value()) return false;
    return *a == *b;
  }
  friend constexpr bool operator==(const Loc& a, std::nullopt_t) { return !a.has_value(); }
  // Compared without making an entry for the other side.
  friend bool operator==(const Loc& a, const SourceLocation& b) { return a.has_value() && *a == b; }
  friend bool operator==(const Loc& a, const std::optional<SourceLocation>& b) { return b ? a == *b : !a.has_value(); }

 private:
  static constexpr std::uint32_t absent = 0xFFFFFFFFu;
  std::uint32_t index_ = absent;
};

}  // namespace zoruz_compiler_hir
