#pragma once
// An insertion-ordered set of 32-bit ids that holds its first few entries in the object itself:
// for sets that nearly always have one or two entries (a block's predecessors), where a hash
// table's buckets and a separate vector would cost two allocations per set. Up to `Inline`
// entries take no allocation; past that one heap array holds the entries and, once it has more
// than a few, an open-addressed index of their positions after them, so a look-up never scans a
// large set. Erasing keeps the order of the rest (linear, as with the ordered map).
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

namespace support {

template <class T, std::size_t Inline = 4, class Hash = std::hash<T>>
class InlineOrderedSet {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) == sizeof(std::uint32_t) &&
                alignof(T) <= alignof(std::uint32_t));
  static_assert(Inline > 0 && std::has_single_bit(Inline));

 public:
  using value_type = T;
  using size_type = std::size_t;
  using const_iterator = const T*;
  using iterator = const T*;
  using const_reverse_iterator = std::reverse_iterator<const T*>;
  using reverse_iterator = const_reverse_iterator;

  InlineOrderedSet() = default;
  InlineOrderedSet(std::initializer_list<T> values) {
    for (const T& value : values) insert(value);
  }
  InlineOrderedSet(const InlineOrderedSet& other) { assign_from(other); }
  InlineOrderedSet(InlineOrderedSet&& other) noexcept { take_from(other); }
  InlineOrderedSet& operator=(const InlineOrderedSet& other) {
    if (this != &other) {
      if (other.size_ <= capacity_) {
        // Fits what this set holds already: copied in place, keeping its array.
        std::memcpy(static_cast<void*>(data()), other.data(), other.size_ * sizeof(T));
        size_ = other.size_;
        if (has_index()) rebuild_index();
      } else {
        release();
        assign_from(other);
      }
    }
    return *this;
  }
  InlineOrderedSet& operator=(InlineOrderedSet&& other) noexcept {
    if (this != &other) {
      release();
      take_from(other);
    }
    return *this;
  }
  ~InlineOrderedSet() { release(); }

  // Adds `value` at the end unless present: its position and whether it was added.
  std::pair<const_iterator, bool> insert(const T& value) {
    if (const std::size_t at = position(value); at != npos) return {data() + at, false};
    if (size_ == capacity_) grow(capacity_ * 2);
    data()[size_] = value;
    if (has_index()) index_add(value, size_);
    ++size_;
    return {data() + size_ - 1, true};
  }
  bool contains(const T& value) const { return position(value) != npos; }
  std::size_t count(const T& value) const { return contains(value) ? 1 : 0; }
  const_iterator find(const T& value) const {
    const std::size_t at = position(value);
    return at == npos ? end() : data() + at;
  }

  // Removes `value`, keeping the order of the rest; how many were removed.
  std::size_t erase(const T& value) {
    const std::size_t at = position(value);
    if (at == npos) return 0;
    erase_at(at);
    return 1;
  }
  const_iterator erase(const_iterator it) {
    const auto at = static_cast<std::size_t>(it - data());
    erase_at(at);
    return data() + at;
  }
  // Empties the set, keeping its array for the next entries.
  void clear() {
    size_ = 0;
    if (has_index()) std::fill_n(index(), index_slots(), std::uint32_t{0});
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t i) const { return data()[i]; }
  const T& front() const { return data()[0]; }
  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size_; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

  friend bool operator==(const InlineOrderedSet& a, const InlineOrderedSet& b) {
    return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  // Up to this many entries a search in place is cheaper than keeping an index.
  static constexpr std::uint32_t linear_limit = 8;

  bool on_heap() const { return capacity_ > Inline; }
  bool has_index() const { return capacity_ > linear_limit; }
  // Twice the capacity: a power of two, at most half full.
  std::size_t index_slots() const { return std::size_t{capacity_} * 2; }
  T* data() { return on_heap() ? heap_ : reinterpret_cast<T*>(inline_); }
  const T* data() const { return on_heap() ? heap_ : reinterpret_cast<const T*>(inline_); }
  // The index follows the entries in the heap array; a slot holds position + 1, 0 when free.
  std::uint32_t* index() const { return reinterpret_cast<std::uint32_t*>(heap_ + capacity_); }
  std::size_t slot_of(const T& value) const {
    const auto h = static_cast<std::uint64_t>(Hash{}(value)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> 32) & (index_slots() - 1);
  }

  std::size_t position(const T& value) const {
    const T* items = data();
    if (!has_index()) {
      for (std::size_t i = 0; i < size_; ++i)
        if (items[i] == value) return i;
      return npos;
    }
    const std::uint32_t* slots = index();
    const std::size_t mask = index_slots() - 1;
    for (std::size_t slot = slot_of(value);; slot = (slot + 1) & mask) {
      const std::uint32_t held = slots[slot];
      if (held == 0) return npos;
      if (items[held - 1] == value) return held - 1;
    }
  }
  void index_add(const T& value, std::size_t at) {
    std::uint32_t* slots = index();
    const std::size_t mask = index_slots() - 1;
    std::size_t slot = slot_of(value);
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = static_cast<std::uint32_t>(at + 1);
  }
  void rebuild_index() {
    std::fill_n(index(), index_slots(), std::uint32_t{0});
    for (std::size_t i = 0; i < size_; ++i) index_add(heap_[i], i);
  }
  void erase_at(std::size_t at) {
    T* items = data();
    std::memmove(static_cast<void*>(items + at), items + at + 1, (size_ - at - 1) * sizeof(T));
    --size_;
    if (has_index()) rebuild_index();
  }

  static T* allocate(std::uint32_t capacity) {
    const std::size_t words = capacity > linear_limit ? std::size_t{capacity} * 3 : capacity;
    return static_cast<T*>(::operator new(words * sizeof(std::uint32_t)));
  }
  void grow(std::uint32_t capacity) {
    T* fresh = allocate(capacity);
    std::memcpy(static_cast<void*>(fresh), data(), size_ * sizeof(T));
    release();
    heap_ = fresh;
    capacity_ = capacity;
    if (has_index()) rebuild_index();
  }
  void release() {
    if (on_heap()) ::operator delete(heap_);
    capacity_ = Inline;
  }
  // Into a set holding nothing on the heap: sized to `other`'s entries.
  void assign_from(const InlineOrderedSet& other) {
    size_ = other.size_;
    if (other.size_ <= Inline) {
      capacity_ = Inline;
      std::memcpy(inline_, other.data(), other.size_ * sizeof(T));
      return;
    }
    capacity_ = static_cast<std::uint32_t>(std::bit_ceil(other.size_));
    heap_ = allocate(capacity_);
    std::memcpy(static_cast<void*>(heap_), other.heap_, other.size_ * sizeof(T));
    if (has_index()) rebuild_index();
  }
  void take_from(InlineOrderedSet& other) {
    size_ = other.size_;
    capacity_ = other.capacity_;
    if (other.on_heap()) {
      heap_ = other.heap_;
    } else {
      std::memcpy(inline_, other.inline_, other.size_ * sizeof(T));
    }
    other.size_ = 0;
    other.capacity_ = Inline;
  }

  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = Inline;
  // The entries in place (bytes, so the set needs no constructor for them) or the heap array.
  union {
    T* heap_ = nullptr;
    alignas(T) std::byte inline_[Inline * sizeof(T)];
  };
};

}  // namespace support
