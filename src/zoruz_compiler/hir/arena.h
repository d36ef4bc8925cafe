#pragma once
// An append-only list indexed by a typed id. Every access checks its id: an id from outside the
// arena is an internal error value, never an out-of-bounds read. Elements never move, so a
// reference stays valid while the arena grows.
//
// The elements sit in chunks that never move, each twice the size of the one before up to a
// largest size of about 64 KB, so a small function's arenas stay small and a large one's waste at
// most one chunk (a deque's 512-byte nodes left a tenth of each node spare for identifiers and a
// quarter for scopes, and cost an allocation's overhead per few elements).
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zoruz_compiler/diagnostics/diagnostics.h"

namespace zoruz_compiler_hir {

// "Internal error: no {what} with id {id} in the environment ({size} in all)".
zoruz_compiler_diagnostics::CompilerError arena_id_error(std::string_view what, std::uint32_t id, std::size_t size);

template <class T, class Id>
class Arena {
  template <bool Const>
  class Iterator;

 public:
  using value_type = T;
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  explicit Arena(std::string_view what) : what_(what) {}
  Arena(const Arena& other) : what_(other.what_) {
    for (const T& item : other) push(item);
  }
  Arena(Arena&& other) noexcept
      : chunks_(std::move(other.chunks_)), size_(std::exchange(other.size_, 0)), what_(other.what_) {}
  Arena& operator=(const Arena& other) {
    if (this != &other) {
      Arena copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  Arena& operator=(Arena&& other) noexcept {
    if (this != &other) {
      clear();
      chunks_ = std::move(other.chunks_);
      size_ = std::exchange(other.size_, 0);
      what_ = other.what_;
    }
    return *this;
  }
  ~Arena() { clear(); }

  // Appends a value; its id is its index.
  Id push(T value) {
    Id id(static_cast<std::uint32_t>(size_));
    const auto [chunk, offset] = position(size_);
    if (offset == 0) chunks_.push_back(make_chunk(chunk));
    std::construct_at(chunks_[chunk].get() + offset, std::move(value));
    ++size_;
    return id;
  }
  // The id the next `push` returns.
  Id next_id() const { return Id(static_cast<std::uint32_t>(size_)); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool contains(Id id) const { return id.value < size_; }

  zoruz_compiler_diagnostics::CompilerResult<T*> get(Id id) {
    if (!contains(id)) return std::unexpected(arena_id_error(what_, id.value, size_));
    return &at(id.value);
  }
  zoruz_compiler_diagnostics::CompilerResult<const T*> get(Id id) const {
    if (!contains(id)) return std::unexpected(arena_id_error(what_, id.value, size_));
    return &at(id.value);
  }

  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, size_); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size_); }

 private:
  // The first chunk holds 16 elements; chunks double up to the largest power of two that keeps
  // one within 64 KB (at least the first size).
  static constexpr int first_bits = 4;
  static constexpr int largest_bits =
      std::max(first_bits, static_cast<int>(std::bit_width(std::max<std::size_t>(1, 65536 / sizeof(T)))) - 1);
  static constexpr std::size_t growing_entries = (std::size_t{1} << (largest_bits + 1)) - (std::size_t{1} << first_bits);
  static constexpr std::size_t growing_chunks = largest_bits - first_bits + 1;

  struct ChunkDelete {
    std::size_t capacity = 0;
    void operator()(T* items) const { std::allocator<T>().deallocate(items, capacity); }
  };
  // Owns a chunk's storage only; the elements in it are destroyed by `clear`.
  using Chunk = std::unique_ptr<T[], ChunkDelete>;

  struct Position {
    std::size_t chunk;
    std::size_t offset;
  };
  static Position position(std::size_t index) {
    if (index < growing_entries) {
      const std::size_t n = index + (std::size_t{1} << first_bits);
      const int top = static_cast<int>(std::bit_width(n)) - 1;
      return {static_cast<std::size_t>(top - first_bits), n - (std::size_t{1} << top)};
    }
    const std::size_t rest = index - growing_entries;
    return {growing_chunks + (rest >> largest_bits), rest & ((std::size_t{1} << largest_bits) - 1)};
  }
  static std::size_t chunk_capacity(std::size_t chunk) {
    return std::size_t{1} << (chunk < growing_chunks ? first_bits + static_cast<int>(chunk) : largest_bits);
  }
  static Chunk make_chunk(std::size_t chunk) {
    const std::size_t capacity = chunk_capacity(chunk);
    return Chunk(std::allocator<T>().allocate(capacity), ChunkDelete{capacity});
  }

  T& at(std::size_t index) {
    const auto [chunk, offset] = position(index);
    return chunks_[chunk][offset];
  }
  const T& at(std::size_t index) const {
    const auto [chunk, offset] = position(index);
    return chunks_[chunk][offset];
  }
  void clear() {
    for (std::size_t i = 0; i < size_; ++i) std::destroy_at(&at(i));
    size_ = 0;
    chunks_.clear();
  }

  template <bool Const>
  class Iterator {
    using Owner = std::conditional_t<Const, const Arena, Arena>;

   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const T*, T*>;
    using reference = std::conditional_t<Const, const T&, T&>;

    Iterator() = default;
    Iterator(Owner* owner, std::size_t index) : owner_(owner), index_(index) {}
    reference operator*() const { return owner_->at(index_); }
    pointer operator->() const { return &owner_->at(index_); }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++index_;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }

   private:
    Owner* owner_ = nullptr;
    std::size_t index_ = 0;
  };

  std::vector<Chunk> chunks_;
  std::size_t size_ = 0;
  std::string_view what_;
};

}  // namespace zoruz_compiler_hir
