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
// numbers): such an id names nothing, `get` refuses it and iteration passes over it. An arena that
// never skipped maps an id to its index directly; after a skip, a table of every id's index (4
// bytes an id) maps it in one look-up, as long as the ids taken stay within twice the elements
// (and a few thousand more). Past that bound the table goes, and ids map to elements through the
// runs of ids that have them, found by a binary search.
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
        runs_(std::move(other.runs_)),
        index_by_id_(std::move(other.index_by_id_)),
        mapping_(std::exchange(other.mapping_, Mapping::Direct)),
        what_(other.what_) {
    other.runs_.clear();
    other.index_by_id_.clear();
  }
  Arena& operator=(Arena&& other) noexcept {
    if (this == &other) return *this;
    items_ = std::move(other.items_);
    next_ = std::exchange(other.next_, 0);
    runs_ = std::move(other.runs_);
    other.runs_.clear();
    index_by_id_ = std::move(other.index_by_id_);
    other.index_by_id_.clear();
    mapping_ = std::exchange(other.mapping_, Mapping::Direct);
    what_ = other.what_;
    return *this;
  }

  // Appends a value under the next id (its index unless ids were skipped).
  Id push(T value) {
    Id id(next_);
    if (mapping_ == Mapping::Table) index_by_id_.push_back(static_cast<std::uint32_t>(items_.size()));
    items_.push_back(std::move(value));
    ++next_;
    return id;
  }
  // The same, the value made in place from `args`; its id is the `next_id()` of before the call.
  template <class... A>
  T& emplace(A&&... args) {
    if (mapping_ == Mapping::Table) index_by_id_.push_back(static_cast<std::uint32_t>(items_.size()));
    T& made = items_.emplace_back(std::forward<A>(args)...);
    ++next_;
    return made;
  }
  // Takes the next `count` ids without elements.
  void skip(std::uint32_t count) {
    if (count == 0) return;
    if (mapping_ == Mapping::Direct) {
      // Every id so far names the element at its own index.
      mapping_ = Mapping::Table;
      index_by_id_.resize(next_);
      for (std::uint32_t i = 0; i < next_; ++i) index_by_id_[i] = i;
    }
    next_ += count;
    runs_.push_back(Run{next_, items_.size()});
    if (mapping_ != Mapping::Table) return;
    if (next_ > 2 * items_.size() + table_slack) {
      mapping_ = Mapping::Runs;
      std::vector<std::uint32_t>().swap(index_by_id_);
      return;
    }
    index_by_id_.resize(next_, no_index);
  }
  // The id the next `push` returns.
  Id next_id() const { return Id(next_); }

  // The number of ids taken, skipped ones included: tables indexed by id are sized by it.
  std::size_t size() const { return next_; }
  bool empty() const { return next_ == 0; }
  bool contains(Id id) const { return index_of(id) != none; }

  // Inlined where called: an arena that never skipped maps the id straight to its slot, and the
  // caller's check of the result then folds into the bounds check. Skipped ids and failures take
  // the out-of-line path.
  [[gnu::always_inline]] zoruz_compiler_diagnostics::CompilerResult<T*> get(Id id) {
    const std::size_t index = fast_index_of(id);
    if (index != none) [[likely]]
      return &items_[index];
    return get_slow(id);
  }
  [[gnu::always_inline]] zoruz_compiler_diagnostics::CompilerResult<const T*> get(Id id) const {
    const std::size_t index = fast_index_of(id);
    if (index != none) [[likely]]
      return &items_[index];
    return const_cast<Arena*>(this)->get_slow(id);
  }

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }

 private:
  // A run of ids with elements, after a skip: from `first_id`, at `first_index` on.
  struct Run {
    std::uint32_t first_id;
    std::size_t first_index;
  };
  static constexpr std::size_t none = ~std::size_t{0};
  static constexpr std::uint32_t no_index = ~std::uint32_t{0};
  // The ids a table may hold beyond twice the elements.
  static constexpr std::size_t table_slack = 4096;
  // How ids map to indices: directly (no id skipped), through `index_by_id_`, or through `runs_`.
  enum class Mapping : std::uint8_t { Direct, Table, Runs };

  // The index of an id with an element, when the direct mapping or the table finds it; none
  // otherwise (the runs decide then, or the id names nothing).
  std::size_t fast_index_of(Id id) const {
    if (mapping_ == Mapping::Direct) return id.value < items_.size() ? id.value : none;
    if (mapping_ == Mapping::Table && id.value < index_by_id_.size()) {
      const std::uint32_t index = index_by_id_[id.value];
      return index == no_index ? none : index;
    }
    return none;
  }

  [[gnu::noinline]] zoruz_compiler_diagnostics::CompilerResult<T*> get_slow(Id id) {
    const std::size_t index = index_of(id);
    if (index == none) return std::unexpected(arena_id_error(what_, id.value, next_));
    return &items_[index];
  }

  std::size_t index_of(Id id) const {
    if (mapping_ != Mapping::Runs) return fast_index_of(id);
    if (id.value >= next_) return none;
    auto after = std::upper_bound(runs_.begin(), runs_.end(), id.value,
                                  [](std::uint32_t value, const Run& run) { return value < run.first_id; });
    const std::uint32_t first_id = after == runs_.begin() ? 0 : std::prev(after)->first_id;
    const std::size_t first_index = after == runs_.begin() ? 0 : std::prev(after)->first_index;
    const std::size_t end_index = after == runs_.end() ? items_.size() : after->first_index;
    const std::size_t index = first_index + (id.value - first_id);
    return index < end_index ? index : none;
  }

  Items items_;
  std::uint32_t next_ = 0;
  std::vector<Run> runs_;
  // Once an id was skipped and while within the bound: the index of every id, `no_index` for a
  // skipped one.
  std::vector<std::uint32_t> index_by_id_;
  Mapping mapping_ = Mapping::Direct;
  std::string_view what_;
};

}  // namespace zoruz_compiler_hir
