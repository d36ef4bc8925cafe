#pragma once
// One regular-expression type for the whole program (PCRE2 with JIT, UTF and UCP on). Patterns
// are JavaScript RegExp sources: `$` matches only at the end (or at line ends with "m"), an
// unset back-reference matches the empty text, and "\u{...}" / "\uhhhh" escapes are understood.
// A compiled Regex is immutable and shared by copying (cheap); matching may run on any number
// of threads at once, each with its own match data. Every match is bounded by a step limit.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace support {

struct RegexMatch {
  std::size_t begin = 0;  // byte offsets into the subject
  std::size_t end = 0;
};

class Regex {
 public:
  static constexpr std::uint32_t default_match_limit = 1'000'000;

  // `flags` are JavaScript flag letters: i (caseless), m (multi-line), s (dot matches line
  // feeds); g, y, u, d and v are accepted and do not change matching. Other letters and bad
  // patterns are errors naming the offending part.
  static std::expected<Regex, Error> compile(std::string_view source, std::string_view flags = {},
                                             std::uint32_t match_limit = default_match_limit);

  // Unanchored search. Errors: a subject that is not valid UTF-8, or the step limit exceeded.
  std::expected<bool, Error> test(std::string_view subject) const;
  // test() with every error counted as no match.
  bool is_match(std::string_view subject) const;
  // The first match at or after `start`, none when there is none.
  std::expected<std::optional<RegexMatch>, Error> find(std::string_view subject, std::size_t start = 0) const;

  const std::string& source() const;
  const std::string& flags() const;

 private:
  struct Impl;
  explicit Regex(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace support
