#pragma once
// An optional 32-bit offset in four bytes, read and written like std::optional<std::uint32_t>:
// the largest value stands for "absent" (no source reaches 4 GiB). Offsets and positions sit in
// every HIR place and every compiler AST node, so the optional's flag and padding would add a
// third to each.
#include <concepts>
#include <cstdint>
#include <optional>
#include <utility>

namespace support {

class OptionalIndex {
 public:
  static constexpr std::uint32_t absent = 0xFFFFFFFFu;

  constexpr OptionalIndex() = default;
  constexpr OptionalIndex(std::nullopt_t) {}                          // NOLINT: implicit on purpose
  constexpr OptionalIndex(std::uint32_t value) : value_(value) {}     // NOLINT: implicit on purpose
  constexpr OptionalIndex(const std::optional<std::uint32_t>& value)  // NOLINT: implicit on purpose
      : value_(value ? *value : absent) {}
  constexpr operator std::optional<std::uint32_t>() const {  // NOLINT: implicit on purpose
    return has_value() ? std::optional<std::uint32_t>(value_) : std::nullopt;
  }

  constexpr bool has_value() const { return value_ != absent; }
  constexpr explicit operator bool() const { return has_value(); }
  constexpr const std::uint32_t& operator*() const { return value_; }
  constexpr std::uint32_t& operator*() { return value_; }
  constexpr std::uint32_t value_or(std::uint32_t fallback) const { return has_value() ? value_ : fallback; }
  constexpr void reset() { value_ = absent; }

  friend constexpr bool operator==(const OptionalIndex&, const OptionalIndex&) = default;
  friend constexpr bool operator==(const OptionalIndex& a, std::nullopt_t) { return !a.has_value(); }
  // Without it std::optional's own comparison with a value would be chosen, and an absent
  // std::optional would differ from an absent index.
  friend constexpr bool operator==(const OptionalIndex& a, const std::optional<std::uint32_t>& b) {
    return a == OptionalIndex(b);
  }
  // Against a number: present and equal, as std::optional compares.
  template <std::integral I>
  friend constexpr bool operator==(const OptionalIndex& a, I b) {
    return a.has_value() && std::cmp_equal(a.value_, b);
  }

 private:
  std::uint32_t value_ = absent;
};

}  // namespace support
