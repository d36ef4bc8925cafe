#pragma once
// Vectors whose storage a thread keeps from one use to the next, for the tables a parse or a
// print of a module sizes by the module's text (pending comments, comment bits). Fresh memory
// from the system costs a page fault per page, and the allocator gives freed large blocks back
// to the system between modules: a kept vector is written again in memory that is already
// there, as the arena's pooled blocks are (base.h).

#include <cstddef>
#include <utility>
#include <vector>

namespace ecma {

// `Tag` tells apart the kept vectors of one element type.
template <class T, class Tag = void>
class Spare {
 public:
  // The thread's kept vector, empty and with its capacity; an empty one if none is kept (or
  // another user on this thread holds it).
  static std::vector<T> take() { return std::exchange(slot(), std::vector<T>{}); }
  // Keeps `v`'s storage for the next take on this thread, unless a larger one is kept or it
  // is past the bound on what a thread keeps.
  static void give(std::vector<T>& v) {
    std::vector<T>& kept = slot();
    if (v.capacity() <= kept.capacity() || v.capacity() * sizeof(T) > max_bytes) return;
    v.clear();
    kept = std::move(v);
  }

 private:
  static constexpr std::size_t max_bytes = std::size_t(16) << 20;
  static std::vector<T>& slot() {
    thread_local std::vector<T> kept;
    return kept;
  }
};

}  // namespace ecma
