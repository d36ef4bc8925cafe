/*
 * Recovers an identifier from a source span: name_from_source checks the span, utf16_slice turns
 * its UTF-16 offsets into bytes, and has_non_identifier_char rejects a slice holding other
 * characters, using one shared locale for characters beyond ASCII.
 */
#include "zoruz_compiler/validation/source_text.h"

#include <locale.h>
#include <cwctype>

#include "support/unicode.h"

namespace zoruz_compiler_validation {

namespace source_text {

// Opened once and kept; the process's own locale is never changed.
locale_t utf8_locale() {
  // A failed newlocale is kept as well, as a null handle, so users must test for it.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

bool is_identifier_char(char32_t c) {
  // OR with 0x20 folds upper case onto lower: 'A' (0x41) becomes 0x61, while '[' (0x5B) becomes
  // 0x7B, just past 'z'.
  if (c < 0x80) return c == '$' || c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  locale_t locale = utf8_locale();
  return locale != static_cast<locale_t>(nullptr) && iswalnum_l(static_cast<wint_t>(c), locale) != 0;
}

}  // namespace source_text

std::optional<std::string_view> utf16_slice(std::string_view text, std::uint32_t start, std::uint32_t end) {
  if (start > end) return std::nullopt;
  std::size_t byte = 0;
  std::uint64_t units = 0;
  std::optional<std::size_t> start_byte;
  for (;;) {
    // In "a😀b" the walk stops at units 0, 1, 3 and 4, so a start of 2 is never recorded and the
    // slice fails.
    if (units == start) start_byte = byte;
    if (units == end) {
      if (!start_byte) return std::nullopt;
      return text.substr(*start_byte, byte - *start_byte);
    }
    // Past `end` without meeting it (inside a pair), or out of text.
    if (units > end || byte >= text.size()) return std::nullopt;
    const auto decoded = support::unicode::decode(text, byte);
    if (!decoded.valid) return std::nullopt;
    units += decoded.code_point >= 0x10000 ? 2 : 1;
    byte += decoded.length;
  }
}

bool has_non_identifier_char(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto decoded = support::unicode::decode(text, pos);
    // Returning here on an invalid decode also keeps its length from driving the loop.
    if (!decoded.valid || !source_text::is_identifier_char(decoded.code_point)) return true;
    pos += decoded.length;
  }
  return false;
}

std::optional<std::string> name_from_source(std::optional<std::string_view> code,
                                            const std::optional<zoruz_compiler_diagnostics::SourceLocation>& loc) {
  if (!code || code->empty() || !loc || !loc->start.index || !loc->end.index) return std::nullopt;
  if (*loc->start.index >= *loc->end.index) return std::nullopt;
  auto slice = utf16_slice(*code, *loc->start.index, *loc->end.index);
  if (!slice || slice->empty() || has_non_identifier_char(*slice)) return std::nullopt;
  return std::string(*slice);
}

}  // namespace zoruz_compiler_validation
