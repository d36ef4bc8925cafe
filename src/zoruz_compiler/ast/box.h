#pragma once
// Owning holders of the compiler AST: `NodeBox<T>` (one heap child, copied deep), `Opt<T>` (an
// optional child in its own allocation), both held in pooled cells (`cells`), `RareCell<T>` (a
// group of rarely set fields in one allocation), `Json` (a raw JSON value kept with a node, torn
// down without deep recursion and compared strictly) and `TypeName` (a node's optional type
// string).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/json/value.hpp>

#include "support/optional_index.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZC_AST_CELL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZC_AST_CELL_ASAN 1
#endif
#endif
#ifdef ZC_AST_CELL_ASAN
#include <sanitizer/asan_interface.h>
#define ZC_AST_CELL_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define ZC_AST_CELL_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define ZC_AST_CELL_POISON(address, size) static_cast<void>(0)
#define ZC_AST_CELL_UNPOISON(address, size) static_cast<void>(0)
#endif

namespace zoruz_compiler_ast {

// The heap cells of `NodeBox` and `Opt`. A module's tree is built and torn down one node at a
// time, hundreds of thousands of small cells: each size class (a multiple of 16 bytes) keeps a
// list of freed cells per thread, so taking one is a pop and freeing it a push, with no call
// into the heap. Cells are carved from chunks that are never given back; a thread's free cells
// and the rest of its chunk go to a shared stash when the thread ends, and the next thread to
// run out takes them from there. A cell may be freed on a thread other than the one that made
// it. Under AddressSanitizer a free cell (and the uncarved rest of a chunk) is poisoned.
namespace cells {

inline constexpr std::size_t granule = 16;
inline constexpr std::size_t class_count = 48;  // cells up to 768 bytes; larger ones use the heap

struct FreeCell {
  FreeCell* next;
};

// This thread's free cells, by class (class c holds cells of (c + 1) * 16 bytes).
extern thread_local constinit FreeCell* free_heads[class_count] __attribute__((tls_model("initial-exec")));

// A cell of class `c` when this thread's list is empty: from the stash or a chunk.
void* refill(std::size_t c);
// A list of this thread's went from empty to one cell: its cells go to the stash when it ends.
void list_started() noexcept;

template <class T>
inline constexpr bool pooled = sizeof(T) <= granule * class_count && alignof(T) <= granule;

template <class T>
inline constexpr std::size_t class_of = (sizeof(T) + granule - 1) / granule - 1;

template <class T>
void* take() {
  if constexpr (pooled<T>) {
    constexpr std::size_t c = class_of<T>;
    FreeCell* cell = free_heads[c];
    if (cell) [[likely]] {
      ZC_AST_CELL_UNPOISON(cell, (c + 1) * granule);
      free_heads[c] = cell->next;
      return cell;
    }
    return refill(c);
  } else {
    return ::operator new(sizeof(T), std::align_val_t{alignof(T)});
  }
}

template <class T>
void give(void* p) noexcept {
  if constexpr (pooled<T>) {
    constexpr std::size_t c = class_of<T>;
    auto* cell = static_cast<FreeCell*>(p);
    FreeCell* const head = free_heads[c];
    cell->next = head;
    free_heads[c] = cell;
    ZC_AST_CELL_POISON(cell, (c + 1) * granule);
    if (head == nullptr) [[unlikely]]
      list_started();
  } else {
    ::operator delete(p, sizeof(T), std::align_val_t{alignof(T)});
  }
}

// A T made in a fresh cell from the arguments; the cell goes back if the construction throws.
template <class T, class... A>
T* make(A&&... args) {
  void* p = take<T>();
  try {
    return ::new (p) T(std::forward<A>(args)...);
  } catch (...) {
    give<T>(p);
    throw;
  }
}

template <class T>
void destroy(T* p) noexcept {
  p->~T();
  give<T>(p);
}

}  // namespace cells

// A child held in its own allocation. Copies are deep. Only a moved-from box is empty.
template <class T>
class NodeBox {
 public:
  NodeBox() = default;
  // Taken by reference: the value is moved (or copied) once, into the box's allocation.
  explicit NodeBox(T&& value) : p_(cells::make<T>(std::move(value))) {}
  explicit NodeBox(const T& value) : p_(cells::make<T>(value)) {}
  // The value made in its allocation from the arguments (such as one alternative of a union),
  // with no intermediate T to move and destroy.
  template <class... A>
  explicit NodeBox(std::in_place_t, A&&... args) : p_(cells::make<T>(std::forward<A>(args)...)) {}
  // A box holding what `result()` returns, made in the box's allocation (not moved there).
  template <class F>
  static NodeBox of_result(F&& result) {
    NodeBox b;
    void* cell = cells::take<T>();
    try {
      b.p_ = ::new (cell) T(std::forward<F>(result)());
    } catch (...) {
      cells::give<T>(cell);
      throw;
    }
    return b;
  }
  // A box holding a default-constructed T (readers fill it in place).
  static NodeBox make() {
    NodeBox b;
    b.p_ = cells::make<T>();
    return b;
  }
  NodeBox(const NodeBox& o) : p_(o.p_ ? cells::make<T>(*o.p_) : nullptr) {}
  NodeBox(NodeBox&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  NodeBox& operator=(const NodeBox& o) {
    if (this != &o) replace(o.p_ ? cells::make<T>(*o.p_) : nullptr);
    return *this;
  }
  NodeBox& operator=(NodeBox&& o) noexcept {
    if (this != &o) replace(std::exchange(o.p_, nullptr));
    return *this;
  }
  ~NodeBox() {
    if (p_) cells::destroy(p_);
  }

  T& operator*() const { return *p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  friend bool operator==(const NodeBox& a, const NodeBox& b) {
    if (!a.p_ || !b.p_) return a.p_ == b.p_;
    return *a.p_ == *b.p_;
  }

 private:
  // The held value becomes `p` (owned); the old one is destroyed after, as unique_ptr::reset does.
  void replace(T* p) noexcept {
    T* old = std::exchange(p_, p);
    if (old) cells::destroy(old);
  }
  T* p_ = nullptr;
};

// An optional child held in its own allocation: one pointer wide, for the fields that are absent
// in most nodes (type annotations, decorators, comments, extras). It reads like std::optional;
// copies are deep and equality compares the values.
template <class T>
class Opt {
 public:
  Opt() = default;
  Opt(std::nullopt_t) noexcept {}                                        // NOLINT: implicit like std::optional
  Opt(T value) : p_(cells::make<T>(std::move(value))) {}                          // NOLINT: implicit like std::optional
  Opt(const std::optional<T>& o) : p_(o ? cells::make<T>(*o) : nullptr) {}        // NOLINT
  Opt(std::optional<T>&& o) : p_(o ? cells::make<T>(std::move(*o)) : nullptr) {}  // NOLINT
  Opt(const Opt& o) : p_(o.p_ ? cells::make<T>(*o.p_) : nullptr) {}
  Opt(Opt&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Opt& operator=(const Opt& o) {
    if (this != &o) replace(o.p_ ? cells::make<T>(*o.p_) : nullptr);
    return *this;
  }
  Opt& operator=(Opt&& o) noexcept {
    if (this != &o) replace(std::exchange(o.p_, nullptr));
    return *this;
  }
  Opt& operator=(std::nullopt_t) noexcept {
    reset();
    return *this;
  }
  Opt& operator=(T value) {
    if (p_) {
      *p_ = std::move(value);
    } else {
      p_ = cells::make<T>(std::move(value));
    }
    return *this;
  }
  // Most are empty: the test stays inline wherever a node is destroyed, the deletion does not.
  ~Opt() {
    if (p_) [[unlikely]]
      destroy(p_);
  }

  template <class... A>
  T& emplace(A&&... args) {
    replace(cells::make<T>(std::forward<A>(args)...));
    return *p_;
  }
  void reset() noexcept {
    if (p_) destroy(std::exchange(p_, nullptr));
  }

  bool has_value() const noexcept { return p_ != nullptr; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  T& operator*() & { return *p_; }
  const T& operator*() const& { return *p_; }
  T&& operator*() && { return std::move(*p_); }
  T* operator->() { return p_; }
  const T* operator->() const { return p_; }
  T& value() & { return *p_; }
  const T& value() const& { return *p_; }
  template <class U>
  T value_or(U&& fallback) const {
    return p_ ? *p_ : static_cast<T>(std::forward<U>(fallback));
  }
  // A copy as a std::optional, for code that takes one.
  operator std::optional<T>() const { return p_ ? std::optional<T>(*p_) : std::nullopt; }  // NOLINT

  friend bool operator==(const Opt& a, const Opt& b) {
    if (!a.p_ || !b.p_) return a.p_ == b.p_;
    return *a.p_ == *b.p_;
  }
  friend bool operator==(const Opt& a, std::nullopt_t) noexcept { return !a.p_; }
  // Like std::optional: equal to a value when it holds an equal one.
  template <class U>
  requires(!std::is_same_v<std::remove_cvref_t<U>, Opt> &&
           !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t>) friend bool
  operator==(const Opt& a, const U& b) {
    return a.p_ && *a.p_ == b;
  }

 private:
  [[gnu::noinline]] static void destroy(T* p) noexcept { cells::destroy(p); }
  // The held value becomes `p` (owned); the old one is deleted after, as unique_ptr::reset does.
  void replace(T* p) noexcept {
    T* old = std::exchange(p_, p);
    if (old) destroy(old);
  }
  T* p_ = nullptr;
};

// A group of rarely set fields (a record T whose fields are all optional) held in one allocation
// made on the first write: one pointer wide, and nothing allocated for the nodes that set none of
// them. Reads go through `->` and see every field absent when there is no cell; writes go
// through `edit()`. A cell equals another when their fields do, so no cell equals an empty one.
template <class T>
class RareCell {
 public:
  const T* operator->() const { return p_ ? &*p_ : &empty(); }
  const T& operator*() const { return p_ ? *p_ : empty(); }
  // The cell, or null when none was written: lets a reader skip every field at once.
  const T* get() const { return p_ ? &*p_ : nullptr; }
  T& edit() {
    if (!p_) p_.emplace();
    return *p_;
  }
  void reset() noexcept { p_.reset(); }

  friend bool operator==(const RareCell& a, const RareCell& b) { return *a == *b; }

 private:
  static const T& empty() {
    static const T none{};
    return none;
  }
  Opt<T> p_;
};

using OptionalIndex = support::OptionalIndex;

// A node's optional type string ("Identifier", ...), one pointer wide: it points at text that
// outlives every node. Made from a string literal it points at the literal's static text, so the
// nodes code generation makes (and their copies) allocate nothing for it; text of any other origin
// (a JSON reader's) is interned: kept once per distinct text for the life of the process (type
// strings are few: the node kinds). Reads like std::optional<std::string_view>.
class TypeName {
 public:
  constexpr TypeName() noexcept = default;
  constexpr TypeName(std::nullopt_t) noexcept {}  // NOLINT: implicit like std::optional
  // Only a constant (a string literal) converts implicitly: its text outlives every node.
  template <std::size_t N>
  consteval TypeName(const char (&literal)[N]) noexcept : data_(literal) {}  // NOLINT
  // The interned copy of text that may not outlive the node.
  static TypeName copy(std::string_view text);
  constexpr TypeName(const TypeName& o) noexcept = default;
  constexpr TypeName(TypeName&& o) noexcept : data_(o.data_) { o.data_ = nullptr; }
  constexpr TypeName& operator=(const TypeName& o) noexcept = default;
  constexpr TypeName& operator=(TypeName&& o) noexcept {
    data_ = o.data_;
    if (this != &o) o.data_ = nullptr;
    return *this;
  }
  ~TypeName() = default;

  void reset() noexcept { data_ = nullptr; }
  bool has_value() const noexcept { return data_ != nullptr; }
  explicit operator bool() const noexcept { return data_ != nullptr; }
  std::string_view operator*() const noexcept { return data_; }
  std::string_view value_or(std::string_view fallback) const noexcept { return data_ ? **this : fallback; }

  friend bool operator==(const TypeName& a, const TypeName& b) noexcept {
    return a.has_value() == b.has_value() && (!a || *a == *b);
  }
  friend bool operator==(const TypeName& a, std::nullopt_t) noexcept { return !a; }
  // Against text (a literal, std::string or std::string_view): present and equal.
  template <class S>
  requires std::is_convertible_v<const S&, std::string_view>
  friend bool operator==(const TypeName& a, const S& b) { return a && *a == std::string_view(b); }

 private:
  const char* data_ = nullptr;  // NUL-terminated
};

// Destroys a JSON value without recursing once per nesting level.
void dispose_json(boost::json::value&& value) noexcept;

// Equal in kind, value and key order: an unsigned integer equals a non-negative signed one of
// the same value; floats compare by value, NaN equal to NaN.
bool json_strictly_equal(const boost::json::value& a, const boost::json::value& b);

// A raw JSON value held by a node (type annotations, class members, unknown statements...).
class Json {
 public:
  Json() = default;
  Json(boost::json::value value) noexcept : v_(std::move(value)) {}
  Json(const Json& o) = default;
  Json(Json&& o) noexcept : v_(std::move(o.v_)) {}
  Json& operator=(const Json& o) {
    if (this != &o) {
      dispose_json(std::move(v_));
      v_ = o.v_;
    }
    return *this;
  }
  Json& operator=(Json&& o) noexcept {
    if (this != &o) {
      dispose_json(std::move(v_));
      v_ = std::move(o.v_);
    }
    return *this;
  }
  ~Json() { dispose_json(std::move(v_)); }

  const boost::json::value& get() const { return v_; }
  boost::json::value& get() { return v_; }
  const boost::json::value* operator->() const { return &v_; }
  boost::json::value* operator->() { return &v_; }

  friend bool operator==(const Json& a, const Json& b) { return json_strictly_equal(a.v_, b.v_); }

 private:
  boost::json::value v_;
};

// The node of kind T that a union holds, inline or as a boxed alternative; null for other kinds.
template <class T, class... A>
const T* node_if(const std::variant<A...>* u) {
  if constexpr ((std::is_same_v<A, NodeBox<T>> || ...)) {
    const auto* boxed = std::get_if<NodeBox<T>>(u);
    return boxed ? &**boxed : nullptr;
  } else {
    return std::get_if<T>(u);
  }
}
template <class T, class... A>
T* node_if(std::variant<A...>* u) {
  return const_cast<T*>(node_if<T>(static_cast<const std::variant<A...>*>(u)));
}

template <class T>
struct is_box : std::false_type {};
template <class T>
struct is_box<NodeBox<T>> : std::true_type {};

// std::visit that hands `f` the node a union holds, a boxed alternative unboxed: a kind reads the
// same whether the union keeps it inline or in its own allocation.
namespace box_detail {
template <class... A>
const std::variant<A...>& variant_of(const std::variant<A...>& v) {
  return v;
}
template <class... A>
std::variant<A...>& variant_of(std::variant<A...>& v) {
  return v;
}
}  // namespace box_detail

template <class F, class U>
decltype(auto) visit_node(F&& f, U& u) {
  return std::visit(
      [&](auto&& alt) -> decltype(auto) {
        using A = std::remove_cvref_t<decltype(alt)>;
        if constexpr (!is_box<A>::value) {
          return f(std::forward<decltype(alt)>(alt));
        } else if constexpr (std::is_const_v<std::remove_reference_t<decltype(alt)>>) {
          return f(std::as_const(*alt));
        } else {
          return f(*alt);
        }
      },
      box_detail::variant_of(u));
}

// Start and end offsets as a pair.
using Range = std::pair<std::uint32_t, std::uint32_t>;

}  // namespace zoruz_compiler_ast
