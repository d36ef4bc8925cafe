#pragma once
// A heap cell with value semantics: copying a ValueBox copies what it holds. Recursive records (a
// function type's return type, a property type's object type) hold their children in one.
#include <array>
#include <atomic>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace zoruz_compiler_hir {

template <class T>
class ValueBox {
 public:
  ValueBox() : ValueBox(Owned{}, new T()) {}
  ValueBox(T value) : ValueBox(Owned{}, new T(std::move(value))) {}  // NOLINT: implicit on purpose
  // From anything that converts to what it holds ("text" for a boxed string, one alternative for
  // a boxed variant), as a held value would be.
  template <class U>
  requires(!std::same_as<std::remove_cvref_t<U>, ValueBox> && !std::same_as<std::remove_cvref_t<U>, T> &&
           std::is_convertible_v<U&&, T>) ValueBox(U&& value)
      : ValueBox(Owned{}, new T(std::forward<U>(value))) {}  // NOLINT: implicit on purpose
  ValueBox(const ValueBox& other) : ValueBox(Owned{}, other.held() ? new T(*other.held()) : nullptr) {}
  ValueBox(ValueBox&& other) noexcept : words_(other.words_) { other.hold(nullptr); }
  ValueBox& operator=(const ValueBox& other) {
    if (this != &other) {
      T* copy = other.held() ? new T(*other.held()) : nullptr;
      delete held();
      hold(copy);
    }
    return *this;
  }
  ValueBox& operator=(ValueBox&& other) noexcept {
    if (this != &other) {
      delete held();
      hold(other.held());
      other.hold(nullptr);
    }
    return *this;
  }
  ~ValueBox() { delete held(); }

  T& operator*() { return *held(); }
  const T& operator*() const { return *held(); }
  T* operator->() { return held(); }
  const T* operator->() const { return held(); }
  T& get() { return *held(); }
  const T& get() const { return *held(); }
  // Read as what it holds, so a reader of a boxed member passes it on as it would the member.
  operator const T&() const { return *held(); }  // NOLINT: implicit on purpose

  friend bool operator==(const ValueBox& a, const ValueBox& b) {
    if (!a.held() || !b.held()) return a.held() == b.held();
    return *a.held() == *b.held();
  }

 private:
  struct Owned {};
  ValueBox(Owned, T* owned) { hold(owned); }
  T* held() const {
    T* pointer;
    std::memcpy(&pointer, words_.data(), sizeof pointer);
    return pointer;
  }
  void hold(T* pointer) { std::memcpy(words_.data(), &pointer, sizeof pointer); }

  // The pointer is kept in two 4-byte words, so a box needs only 4-byte alignment: a variant of
  // boxes and 4-byte ids (a type, a JSX tag) then packs into 12 or 16 bytes instead of 16 or 24.
  std::array<std::uint32_t, 2> words_{};
};
static_assert(sizeof(ValueBox<int>) == 8 && alignof(ValueBox<int>) == 4);

// A heap cell with value semantics that its copies share, so a copy costs a count, not a copy of
// what it holds: for the recursive kinds of a type (a phi's operand list, a function's return
// type), which are copied into many slots. What it holds never changes while it is shared:
// `mutate` first gives the holder a cell of its own. Equal when the cells are one, or hold equal
// values.
template <class T>
class SharedBox {
 public:
  SharedBox() : SharedBox(T()) {}
  SharedBox(T value) { hold(new Cell{std::move(value), {1}}); }  // NOLINT: implicit on purpose
  // From anything that converts to what it holds, as a held value would be.
  template <class U>
  requires(!std::same_as<std::remove_cvref_t<U>, SharedBox> && !std::same_as<std::remove_cvref_t<U>, T> &&
           std::is_convertible_v<U&&, T>) SharedBox(U&& value) {  // NOLINT: implicit on purpose
    hold(new Cell{T(std::forward<U>(value)), {1}});
  }
  SharedBox(const SharedBox& other) : words_(other.words_) { retain(); }
  SharedBox(SharedBox&& other) noexcept : words_(other.words_) { other.hold(nullptr); }
  SharedBox& operator=(const SharedBox& other) {
    SharedBox copy(other);
    std::swap(words_, copy.words_);
    return *this;
  }
  SharedBox& operator=(SharedBox&& other) noexcept {
    SharedBox taken(std::move(other));
    std::swap(words_, taken.words_);
    return *this;
  }
  ~SharedBox() { release(); }

  const T& operator*() const { return cell()->value; }
  const T* operator->() const { return &cell()->value; }
  const T& get() const { return cell()->value; }
  // Read as what it holds, so a reader of a boxed member passes it on as it would the member.
  operator const T&() const { return cell()->value; }  // NOLINT: implicit on purpose
  // What it holds, to change: copied into a cell of this holder's own first when shared.
  T& mutate() {
    Cell* current = cell();
    if (current->holders.load(std::memory_order_acquire) != 1) {
      Cell* own = new Cell{current->value, {1}};
      release();
      hold(own);
      current = own;
    }
    return current->value;
  }
  // Whether this is the only holder of its cell.
  bool unique() const { return cell() != nullptr && cell()->holders.load(std::memory_order_acquire) == 1; }
  // Whether two boxes share one cell: equal without looking inside.
  bool same(const SharedBox& other) const { return cell() == other.cell(); }

  friend bool operator==(const SharedBox& a, const SharedBox& b) {
    if (a.cell() == b.cell()) return true;
    if (!a.cell() || !b.cell()) return false;
    return a.cell()->value == b.cell()->value;
  }

 private:
  struct Cell {
    T value;
    // Counted atomically, so copies held on different threads never race.
    std::atomic<std::uint32_t> holders;
  };
  Cell* cell() const {
    Cell* pointer;
    std::memcpy(&pointer, words_.data(), sizeof pointer);
    return pointer;
  }
  void hold(Cell* pointer) { std::memcpy(words_.data(), &pointer, sizeof pointer); }
  void retain() {
    if (Cell* current = cell()) current->holders.fetch_add(1, std::memory_order_relaxed);
  }
  void release() {
    Cell* current = cell();
    if (current && current->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete current;
  }

  // Kept in two 4-byte words, as `ValueBox` is, so a type stays 12 bytes wide.
  std::array<std::uint32_t, 2> words_{};
};
static_assert(sizeof(SharedBox<int>) == 8 && alignof(SharedBox<int>) == 4);

// An optional value in a heap cell of its own, read like std::optional: for a large member that
// is often absent, so the record holding it stays small. Copying copies what it holds.
template <class T>
class OptionalBox {
 public:
  OptionalBox() = default;
  OptionalBox(std::nullopt_t) {}                                         // NOLINT: implicit on purpose
  OptionalBox(T value) : ptr_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit on purpose
  OptionalBox(std::optional<T> value) : ptr_(value ? std::make_unique<T>(std::move(*value)) : nullptr) {}  // NOLINT
  // From anything that converts to what it holds, as std::optional takes it.
  template <class U>
  requires(!std::same_as<std::remove_cvref_t<U>, OptionalBox> && !std::same_as<std::remove_cvref_t<U>, T> &&
           !std::same_as<std::remove_cvref_t<U>, std::nullopt_t> &&
           !std::same_as<std::remove_cvref_t<U>, std::optional<T>> && std::is_convertible_v<U&&, T>)
      OptionalBox(U&& value)
      : ptr_(std::make_unique<T>(std::forward<U>(value))) {}  // NOLINT: implicit on purpose
  OptionalBox(const OptionalBox& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
  OptionalBox(OptionalBox&&) noexcept = default;
  OptionalBox& operator=(const OptionalBox& other) {
    if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
    return *this;
  }
  OptionalBox& operator=(OptionalBox&&) noexcept = default;
  OptionalBox& operator=(std::nullopt_t) {
    ptr_.reset();
    return *this;
  }
  ~OptionalBox() = default;

  // A copy of what it holds, as a std::optional.
  operator std::optional<T>() const {  // NOLINT: implicit on purpose
    return ptr_ ? std::optional<T>(*ptr_) : std::nullopt;
  }

  bool has_value() const { return ptr_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T& value() { return *ptr_; }
  const T& value() const { return *ptr_; }
  T& operator*() { return *ptr_; }
  const T& operator*() const { return *ptr_; }
  T* operator->() { return ptr_.get(); }
  const T* operator->() const { return ptr_.get(); }
  template <class... Args>
  T& emplace(Args&&... args) {
    ptr_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *ptr_;
  }
  void reset() { ptr_.reset(); }
  template <class U>
  T value_or(U&& fallback) const {
    return ptr_ ? *ptr_ : static_cast<T>(std::forward<U>(fallback));
  }

  friend bool operator==(const OptionalBox& a, const OptionalBox& b) {
    if (!a.ptr_ || !b.ptr_) return a.ptr_ == b.ptr_;
    return *a.ptr_ == *b.ptr_;
  }

 private:
  std::unique_ptr<T> ptr_;
};

// An optional value in a heap cell that its copies share, read like std::optional: for a member
// that is copied far more often than it changes (an identifier's name, copied to each SSA
// version). What it holds never changes in place; a holder changes by being assigned another
// value, which leaves the other holders of the old cell as they were.
template <class T>
class SharedOptionalBox {
 public:
  SharedOptionalBox() = default;
  SharedOptionalBox(std::nullopt_t) {}                                    // NOLINT: implicit on purpose
  SharedOptionalBox(T value) : cell_(new Cell{std::move(value), {1}}) {}  // NOLINT: implicit on purpose
  SharedOptionalBox(std::optional<T> value)                               // NOLINT: implicit on purpose
      : cell_(value ? new Cell{std::move(*value), {1}} : nullptr) {}
  SharedOptionalBox(const SharedOptionalBox& other) : cell_(other.cell_) { retain(); }
  SharedOptionalBox(SharedOptionalBox&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
  SharedOptionalBox& operator=(const SharedOptionalBox& other) {
    SharedOptionalBox copy(other);
    std::swap(cell_, copy.cell_);
    return *this;
  }
  SharedOptionalBox& operator=(SharedOptionalBox&& other) noexcept {
    SharedOptionalBox taken(std::move(other));
    std::swap(cell_, taken.cell_);
    return *this;
  }
  SharedOptionalBox& operator=(std::nullopt_t) {
    reset();
    return *this;
  }
  ~SharedOptionalBox() { release(); }

  // A copy of what it holds, as a std::optional.
  operator std::optional<T>() const {  // NOLINT: implicit on purpose
    return cell_ ? std::optional<T>(cell_->value) : std::nullopt;
  }

  bool has_value() const { return cell_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const T& value() const { return cell_->value; }
  const T& operator*() const { return cell_->value; }
  const T* operator->() const { return &cell_->value; }
  void reset() {
    release();
    cell_ = nullptr;
  }

  friend bool operator==(const SharedOptionalBox& a, const SharedOptionalBox& b) {
    if (a.cell_ == b.cell_) return true;
    if (!a.cell_ || !b.cell_) return false;
    return a.cell_->value == b.cell_->value;
  }

 private:
  struct Cell {
    const T value;
    // Counted atomically, so copies held on different threads never race.
    std::atomic<std::uint32_t> holders;
  };
  void retain() {
    if (cell_) cell_->holders.fetch_add(1, std::memory_order_relaxed);
  }
  void release() {
    if (cell_ && cell_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete cell_;
  }

  Cell* cell_ = nullptr;
};

}  // namespace zoruz_compiler_hir
