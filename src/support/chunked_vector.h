#pragma once
// A growable array whose elements never move: they sit in chunks, each twice the size of the one
// before up to a largest size, so a small array stays small, a large one keeps at most one
// chunk spare, and growing never copies what is already there (a std::vector that doubles holds
// the old and the new buffer at once, and up to half its capacity spare after).
//
// Reads like the std::vector it stands in for: indexing, push/emplace at the back, iteration in
// index order, equality. References stay valid while the array grows.
//
// Indexing a growing chunk costs an add, a bit scan and one load: each such chunk keeps its
// start, less its first element's place, in a small table inside the array, so that the index
// plus the first chunk's size, scaled, lands on the element. Iteration walks a chunk by pointer
// and looks up only the next chunk's start.
#include <array>
#include <bit>
#include <cassert>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

namespace support {

template <class T, int FirstBits = 6, int LargestBits = 14>
class ChunkedVector {
  static_assert(0 < FirstBits && FirstBits <= LargestBits && LargestBits < 31);

  template <bool Const>
  class Iterator {
    using Owner = std::conditional_t<Const, const ChunkedVector, ChunkedVector>;

   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const T*, T*>;
    using reference = std::conditional_t<Const, const T&, T&>;

    Iterator() = default;
    Iterator(Owner* owner, std::size_t index) : owner_(owner), index_(index) { settle(); }
    // A mutable iterator reads as a constant one.
    operator Iterator<true>() const requires(!Const) { return {owner_, index_}; }

    reference operator*() const { return *element_; }
    pointer operator->() const { return element_; }
    reference operator[](difference_type n) const { return (*owner_)[index_ + n]; }
    Iterator& operator++() {
      ++index_;
      if (--left_ != 0) [[likely]]
        ++element_;
      else
        settle();
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    Iterator& operator--() {
      --index_;
      settle();
      return *this;
    }
    Iterator operator--(int) {
      Iterator before = *this;
      --*this;
      return before;
    }
    Iterator& operator+=(difference_type n) {
      index_ += n;
      settle();
      return *this;
    }
    Iterator& operator-=(difference_type n) {
      index_ -= n;
      settle();
      return *this;
    }
    friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
    friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
    friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const Iterator& a, const Iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }
    friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.index_ <=> b.index_; }

   private:
    // Points at the element of `index_` and counts the elements from it to its chunk's end; past
    // the last element it points nowhere, and a step there settles again.
    void settle() {
      if (owner_ != nullptr && index_ < owner_->size_) {
        element_ = owner_->locate(index_);
        left_ = owner_->left_in_chunk(index_);
      } else {
        element_ = nullptr;
        left_ = 0;
      }
    }

    Owner* owner_ = nullptr;
    std::size_t index_ = 0;
    pointer element_ = nullptr;
    std::size_t left_ = 0;
  };

 public:
  using value_type = T;
  using size_type = std::size_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  ChunkedVector() = default;
  ChunkedVector(std::initializer_list<T> items) {
    for (const T& item : items) push_back(item);
  }
  // A copy is laid out as if grown one element at a time, so that it goes on growing in place.
  ChunkedVector(const ChunkedVector& other) {
    for (const T& item : other) push_back(item);
  }
  ChunkedVector(ChunkedVector&& other) noexcept
      : chunks_(std::move(other.chunks_)),
        starts_(other.starts_),
        size_(std::exchange(other.size_, 0)),
        room_(std::exchange(other.room_, 0)) {}
  ChunkedVector& operator=(const ChunkedVector& other) {
    if (this != &other) *this = ChunkedVector(other);
    return *this;
  }
  ChunkedVector& operator=(ChunkedVector&& other) noexcept {
    if (this != &other) {
      chunks_ = std::move(other.chunks_);
      starts_ = other.starts_;
      size_ = std::exchange(other.size_, 0);
      room_ = std::exchange(other.room_, 0);
    }
    return *this;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The elements the chunks made so far have room for.
  std::size_t capacity() const {
    std::size_t total = 0;
    for (const auto& chunk : chunks_) total += chunk.capacity();
    return total;
  }

  T& operator[](std::size_t index) {
    assert(index < size_);
    return *locate(index);
  }
  const T& operator[](std::size_t index) const {
    assert(index < size_);
    return *locate(index);
  }
  // Checked indexing, as std::vector's.
  T& at(std::size_t index) {
    if (index >= size_) throw std::out_of_range("ChunkedVector::at");
    return (*this)[index];
  }
  const T& at(std::size_t index) const {
    if (index >= size_) throw std::out_of_range("ChunkedVector::at");
    return (*this)[index];
  }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }

  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }
  // While the last chunk has room the element goes straight to its end; only the first element
  // of a chunk finds its place by index.
  template <class... A>
  T& emplace_back(A&&... args) {
    if (room_ != 0) [[likely]] {
      T& made = chunks_.back().emplace_back(std::forward<A>(args)...);
      --room_;
      ++size_;
      return made;
    }
    return emplace_placed(std::forward<A>(args)...);
  }
  void clear() {
    chunks_.clear();
    size_ = 0;
    room_ = 0;
  }

  iterator begin() { return {this, 0}; }
  iterator end() { return {this, size_}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

  friend bool operator==(const ChunkedVector& a, const ChunkedVector& b) { return a.chunks_ == b.chunks_; }

  // For a pass that moves the elements out and drops the table after: the chunk an index lies
  // in, and freeing a chunk whose elements no one reads again. The other chunks keep their
  // indices; reading an element of a freed chunk is an error.
  static std::size_t chunk_of(std::size_t index) { return position(index).chunk; }
  void free_chunk(std::size_t chunk) {
    std::vector<T>().swap(chunks_[chunk]);
    if (chunk < growing_chunks) starts_[chunk] = 0;
    if (chunk + 1 == chunks_.size()) room_ = 0;
  }

 private:
  template <class... A>
  T& emplace_placed(A&&... args) {
    const auto [chunk, offset] = position(size_);
    if (chunk == chunks_.size()) {
      chunks_.emplace_back();
      chunks_.back().reserve(chunk_capacity(chunk));
      if (chunk < growing_chunks)
        starts_[chunk] = reinterpret_cast<std::uintptr_t>(chunks_.back().data()) -
                         (std::size_t{1} << (FirstBits + chunk)) * sizeof(T);
    }
    T& made = chunks_[chunk].emplace_back(std::forward<A>(args)...);
    ++size_;
    // The room left counts only in the last chunk, where the next element goes.
    room_ = chunk + 1 == chunks_.size() ? chunk_capacity(chunk) - chunks_[chunk].size() : 0;
    return made;
  }

  static constexpr std::size_t growing_elements = (std::size_t{1} << (LargestBits + 1)) - (std::size_t{1} << FirstBits);
  static constexpr std::size_t growing_chunks = LargestBits - FirstBits + 1;

  struct Position {
    std::size_t chunk;
    std::size_t offset;
  };
  // The highest set bit of a growing chunk's index plus the first chunk's size (never zero, so a
  // single bit scan).
  static std::size_t top_bit(std::size_t n) {
    static_assert(sizeof(std::size_t) == sizeof(unsigned long long));
    return static_cast<std::size_t>(63 ^ __builtin_clzll(n));
  }
  static Position position(std::size_t index) {
    if (index < growing_elements) {
      const std::size_t n = index + (std::size_t{1} << FirstBits);
      const std::size_t top = top_bit(n);
      return {top - FirstBits, n - (std::size_t{1} << top)};
    }
    const std::size_t rest = index - growing_elements;
    return {growing_chunks + (rest >> LargestBits), rest & ((std::size_t{1} << LargestBits) - 1)};
  }
  T* locate(std::size_t index) const {
    if (index < growing_elements) [[likely]] {
      const std::size_t n = index + (std::size_t{1} << FirstBits);
      return reinterpret_cast<T*>(starts_[top_bit(n) - FirstBits] + n * sizeof(T));
    }
    const std::size_t rest = index - growing_elements;
    return const_cast<T*>(chunks_[growing_chunks + (rest >> LargestBits)].data()) +
           (rest & ((std::size_t{1} << LargestBits) - 1));
  }
  // The elements from `index` to the end of its chunk's capacity.
  static std::size_t left_in_chunk(std::size_t index) {
    const auto [chunk, offset] = position(index);
    return chunk_capacity(chunk) - offset;
  }
  static std::size_t chunk_capacity(std::size_t chunk) {
    return std::size_t{1} << (chunk < growing_chunks ? FirstBits + chunk : LargestBits);
  }

  // Each chunk is reserved to its capacity when made and never grows past it.
  std::vector<std::vector<T>> chunks_;
  // Per growing chunk, the address of its data less (its first index + 2^FirstBits) elements.
  // Moving `chunks_` keeps every chunk's data in place, so a moved table keeps these.
  std::array<std::uintptr_t, growing_chunks> starts_{};
  std::size_t size_ = 0;
  // The elements the last chunk still takes before the next one is made.
  std::size_t room_ = 0;
};

}  // namespace support
