#pragma once
// Owning holders of the compiler AST: `Box<T>` (one heap child, copied deep) and `Json` (a raw
// JSON value kept with a node, torn down without deep recursion and compared strictly).
#include <cstdint>
#include <memory>
#include <utility>

#include <boost/json/value.hpp>

namespace zoruz_compiler_ast {

// A child held in its own allocation. Copies are deep. Only a moved-from box is empty.
template <class T>
class Box {
 public:
  Box() = default;
  explicit Box(T value) : p_(new T(std::move(value))) {}
  // A box holding a default-constructed T (readers fill it in place).
  static Box make() {
    Box b;
    b.p_.reset(new T());
    return b;
  }
  Box(const Box& o) : p_(o.p_ ? new T(*o.p_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_.reset(o.p_ ? new T(*o.p_) : nullptr);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  T& operator*() const { return *p_; }
  T* operator->() const { return p_.get(); }
  T* get() const { return p_.get(); }
  explicit operator bool() const { return p_ != nullptr; }

  friend bool operator==(const Box& a, const Box& b) {
    if (!a.p_ || !b.p_) return a.p_ == b.p_;
    return *a.p_ == *b.p_;
  }

 private:
  std::unique_ptr<T> p_;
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

// Start and end offsets as a pair.
using Range = std::pair<std::uint32_t, std::uint32_t>;

}  // namespace zoruz_compiler_ast
