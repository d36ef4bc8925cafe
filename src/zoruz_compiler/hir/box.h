#pragma once
// A heap cell with value semantics: copying a Box copies what it holds. Recursive records (a
// function type's return type, a property type's object type) hold their children in one.
#include <concepts>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace zoruz_compiler_hir {

template <class T>
class Box {
 public:
  Box() : ptr_(std::make_unique<T>()) {}
  Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit on purpose
  // From anything that converts to what it holds ("text" for a boxed string, one alternative for
  // a boxed variant), as a held value would be.
  template <class U>
    requires(!std::same_as<std::remove_cvref_t<U>, Box> && !std::same_as<std::remove_cvref_t<U>, T> &&
             std::is_convertible_v<U &&, T>)
  Box(U&& value) : ptr_(std::make_unique<T>(std::forward<U>(value))) {}  // NOLINT: implicit on purpose
  Box(const Box& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  T& operator*() { return *ptr_; }
  const T& operator*() const { return *ptr_; }
  T* operator->() { return ptr_.get(); }
  const T* operator->() const { return ptr_.get(); }
  T& get() { return *ptr_; }
  const T& get() const { return *ptr_; }
  // Read as what it holds, so a reader of a boxed member passes it on as it would the member.
  operator const T&() const { return *ptr_; }  // NOLINT: implicit on purpose

  friend bool operator==(const Box& a, const Box& b) {
    if (!a.ptr_ || !b.ptr_) return a.ptr_ == b.ptr_;
    return *a.ptr_ == *b.ptr_;
  }

 private:
  std::unique_ptr<T> ptr_;
};

// An optional value in a heap cell of its own, read like std::optional: for a large member that
// is often absent, so the record holding it stays small. Copying copies what it holds.
template <class T>
class OptionalBox {
 public:
  OptionalBox() = default;
  OptionalBox(std::nullopt_t) {}                                                // NOLINT: implicit on purpose
  OptionalBox(T value) : ptr_(std::make_unique<T>(std::move(value))) {}          // NOLINT: implicit on purpose
  OptionalBox(std::optional<T> value) : ptr_(value ? std::make_unique<T>(std::move(*value)) : nullptr) {}  // NOLINT
  // From anything that converts to what it holds, as std::optional takes it.
  template <class U>
    requires(!std::same_as<std::remove_cvref_t<U>, OptionalBox> && !std::same_as<std::remove_cvref_t<U>, T> &&
             !std::same_as<std::remove_cvref_t<U>, std::nullopt_t> &&
             !std::same_as<std::remove_cvref_t<U>, std::optional<T>> && std::is_convertible_v<U &&, T>)
  OptionalBox(U&& value) : ptr_(std::make_unique<T>(std::forward<U>(value))) {}  // NOLINT: implicit on purpose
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

}  // namespace zoruz_compiler_hir
