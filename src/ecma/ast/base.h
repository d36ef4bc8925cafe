#pragma once
// The building blocks of the ecma AST: positions, spans, syntax contexts, the arena that owns a
// program's nodes, and the arena-backed ArenaBox, Vec and Atom the generated node types are made of.
// Every node type is trivially destructible: dropping an AST is releasing its arena.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

namespace ecma {

// The 0-based byte offset in the module's source plus 1; 0 is the dummy position.
using BytePos = std::uint32_t;
inline constexpr BytePos dummy_pos = 0;
// Positions at or above this value are synthesized (they may carry comments) and map to source
// text only through the table of what they stand for (origins.h).
inline constexpr BytePos first_reserved_pos = 0xFFFEFFFFu;

inline constexpr bool is_real_pos(BytePos p) { return p != dummy_pos && p < first_reserved_pos; }

struct Span {
  BytePos lo = 0;
  BytePos hi = 0;  // exclusive
  constexpr bool is_dummy() const { return lo == 0 && hi == 0; }
  friend constexpr bool operator==(Span, Span) = default;
};
inline constexpr Span dummy_span{};

// A hygiene mark; made by Mark::fresh (ecma/hygiene/hygiene.h). 0 is the root mark.
struct Mark {
  std::uint32_t id = 0;
  static constexpr Mark root() { return {}; }
  // A new mark whose parent is `parent`, in the hygiene table installed on this thread.
  static Mark fresh(Mark parent = root());
  Mark parent() const;
  friend constexpr bool operator==(Mark, Mark) = default;
};

// A hygiene mark set; 0 is the empty context. Contexts are interned in the thread's hygiene
// table: equal mark chains give equal ids.
struct SyntaxContext {
  std::uint32_t id = 0;
  static constexpr SyntaxContext empty() { return {}; }
  constexpr bool is_empty() const { return id == 0; }
  // This context with `m` applied on top.
  SyntaxContext apply_mark(Mark m) const;
  // The last mark applied (the root mark for the empty context).
  Mark outer() const;
  // The context without its last mark.
  SyntaxContext remove_mark() const;
  friend constexpr bool operator==(SyntaxContext, SyntaxContext) = default;
};

// Bump allocator. Blocks grow geometrically; nothing is freed before the arena itself.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  Arena(Arena&& other) noexcept { swap(other); }
  Arena& operator=(Arena&& other) noexcept {
    if (this != &other) {
      release();
      swap(other);
    }
    return *this;
  }
  ~Arena() { release(); }

  // `size` is never 0 (every caller asks for a byte at least): an arena without a block (cur_
  // and end_ null, p 0) then always takes the slow path, with no test of its own.
  void* allocate(std::size_t size, std::size_t align) {
    std::uintptr_t p = (reinterpret_cast<std::uintptr_t>(cur_) + align - 1) & ~(std::uintptr_t(align) - 1);
    if (p + size > reinterpret_cast<std::uintptr_t>(end_)) return allocate_slow(size, align);
    cur_ = reinterpret_cast<char*>(p + size);
    return reinterpret_cast<void*>(p);
  }

  // Builds an aggregate from its leading fields; the rest keep their defaults.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
  template <class T, class... A>
  T* make(A&&... args) {
    static_assert(std::is_trivially_destructible_v<T>, "arena objects are never destroyed");
    return new (allocate(sizeof(T), alignof(T))) T{std::forward<A>(args)...};
  }
#pragma GCC diagnostic pop

  template <class T>
  T* alloc_array(std::size_t n) {
    static_assert(std::is_trivially_destructible_v<T>);
    return static_cast<T*>(allocate(sizeof(T) * (n ? n : 1), alignof(T)));
  }

  // Copies bytes into the arena; the result lives as long as the arena.
  std::string_view copy(std::string_view s) {
    const std::size_t n = s.size();
    if (n == 0) return {};
    char* d = static_cast<char*>(allocate(n, 1));
    if (n <= 16)
      copy_short(d, s.data(), n);
    else
      std::memcpy(d, s.data(), n);
    return {d, n};
  }

  std::size_t bytes_reserved() const { return reserved_; }

  // Frees every block to the system allocator, past the thread's pool of released blocks: for a
  // large tree dropped while other work needs the memory.
  void free_blocks();
  // Frees the calling thread's pool of released blocks, after a large tree went into it.
  static void free_pooled_blocks();

 private:
  // 1 to 16 bytes, as most atoms (names) are: two overlapping fixed-size moves instead of a call.
  static void copy_short(char* d, const char* s, std::size_t n) {
    if (n >= 8) {
      std::uint64_t head, tail;
      std::memcpy(&head, s, 8);
      std::memcpy(&tail, s + n - 8, 8);
      std::memcpy(d, &head, 8);
      std::memcpy(d + n - 8, &tail, 8);
    } else if (n >= 4) {
      std::uint32_t head, tail;
      std::memcpy(&head, s, 4);
      std::memcpy(&tail, s + n - 4, 4);
      std::memcpy(d, &head, 4);
      std::memcpy(d + n - 4, &tail, 4);
    } else {
      d[0] = s[0];
      d[n / 2] = s[n / 2];
      d[n - 1] = s[n - 1];
    }
  }

  struct Block {
    Block* prev;
    std::size_t size;
  };
  void* allocate_slow(std::size_t size, std::size_t align);
  void release();
  void swap(Arena& o) noexcept {
    std::swap(cur_, o.cur_);
    std::swap(end_, o.end_);
    std::swap(head_, o.head_);
    std::swap(reserved_, o.reserved_);
  }
  char* cur_ = nullptr;
  char* end_ = nullptr;
  Block* head_ = nullptr;
  std::size_t reserved_ = 0;
};

// A string whose bytes live in an arena (or in static storage).
struct Atom {
  const char* ptr = nullptr;
  std::uint32_t len = 0;
  constexpr Atom() = default;
  constexpr Atom(std::string_view s) : ptr(s.data()), len(static_cast<std::uint32_t>(s.size())) {}
  constexpr Atom(const char* s) : Atom(std::string_view(s)) {}
  constexpr std::string_view view() const { return {ptr, len}; }
  constexpr operator std::string_view() const { return view(); }
  constexpr bool empty() const { return len == 0; }
  constexpr std::size_t size() const { return len; }
  friend constexpr bool operator==(Atom a, Atom b) { return a.view() == b.view(); }
};

// An owning pointer into an arena. Never null once built.
template <class T>
struct ArenaBox {
  T* ptr = nullptr;
  constexpr ArenaBox() = default;
  constexpr explicit ArenaBox(T* p) : ptr(p) {}
  T& operator*() const { return *ptr; }
  T* operator->() const { return ptr; }
  T* get() const { return ptr; }
  explicit operator bool() const { return ptr != nullptr; }
};

template <class T, class... A>
ArenaBox<T> make_box(Arena& arena, A&&... args) {
  return ArenaBox<T>(arena.make<T>(std::forward<A>(args)...));
}

// A growable array in arena memory. Growing copies into a fresh arena block; the old block is
// simply abandoned.
template <class T>
struct Vec {
  T* data_ = nullptr;
  std::uint32_t len = 0;
  std::uint32_t cap = 0;

  std::size_t size() const { return len; }
  bool empty() const { return len == 0; }
  T* begin() const { return data_; }
  T* end() const { return data_ + len; }
  T& operator[](std::size_t i) const { return data_[i]; }
  T& front() const { return data_[0]; }
  T& back() const { return data_[len - 1]; }
  T* data() const { return data_; }

  void reserve(Arena& arena, std::size_t n) {
    if (n <= cap) return;
    std::size_t ncap = cap ? cap * 2 : 4;
    while (ncap < n) ncap *= 2;
    T* nd = arena.alloc_array<T>(ncap);
    for (std::uint32_t i = 0; i < len; ++i) new (nd + i) T(std::move(data_[i]));
    data_ = nd;
    cap = static_cast<std::uint32_t>(ncap);
  }
  void push(Arena& arena, T v) {
    if (len == cap) reserve(arena, std::size_t(len) + 1);
    new (data_ + len) T(std::move(v));
    ++len;
  }
  void insert(Arena& arena, std::size_t at, T v) {
    if (len == cap) reserve(arena, std::size_t(len) + 1);
    for (std::size_t i = len; i > at; --i) new (data_ + i) T(std::move(data_[i - 1]));
    new (data_ + at) T(std::move(v));
    ++len;
  }
  void erase(std::size_t at) {
    for (std::size_t i = at; i + 1 < len; ++i) data_[i] = std::move(data_[i + 1]);
    --len;
  }
  void pop_back() { --len; }
  void clear() { len = 0; }
  void truncate(std::size_t n) {
    if (n < len) len = static_cast<std::uint32_t>(n);
  }
};

}  // namespace ecma
