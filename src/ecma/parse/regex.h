#pragma once
// Early errors of regular expression literals: the pattern checked against its flags the way an
// engine checks it when the script loads (the Annex B grammar without `u` or `v`, the strict
// grammar with them, class set syntax with `v`). A pre-scan and one left-to-right pass with an
// explicit stack: linear in the pattern, no recursion.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ecma::parse_detail {

struct RegexError {
  std::string reason;
  std::uint32_t offset = 0;  // byte offset in the pattern
};

// `flags` are already known to be valid flag letters without repeats.
std::optional<RegexError> check_regex(std::string_view pattern, std::string_view flags);

}  // namespace ecma::parse_detail
