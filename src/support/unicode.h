#pragma once
// UTF-8 validation and decoding, UTF-16 lengths, Unicode White_Space trimming and cuts at
// character boundaries. Functions that take "WTF-8" also accept encoded lone surrogates
// (see json_text.h).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace support::unicode {

// Whether every byte is below 0x80 (ASCII is valid UTF-8 as it stands).
bool is_ascii(std::string_view text);
// Strict UTF-8 (no surrogates, no overlong forms, at most U+10FFFF).
bool is_valid_utf8(std::string_view text);
// Offset of the first byte that is not valid UTF-8, or none.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);
// WTF-8: UTF-8 that may also hold encoded surrogates.
bool is_valid_wtf8(std::string_view text);

struct Decoded {
  char32_t code_point;  // U+FFFD for an invalid sequence
  std::uint8_t length;  // bytes consumed (at least 1 when text is not empty)
  bool valid;
};
// Decodes the character at `pos` (WTF-8: surrogates decode as themselves).
Decoded decode(std::string_view text, std::size_t pos);

// Appends the UTF-8 (for surrogates the WTF-8) bytes of a code point.
void append_utf8(std::string& out, char32_t code_point);

// UTF-16 code units of a WTF-8 text: one per character below U+10000, two above; an invalid
// byte counts as one unit (as U+FFFD).
std::size_t utf16_length(std::string_view text);

// The length of the line break at `pos` as JavaScript counts lines in generated code: 1 for a
// line feed, 3 for U+2028 or U+2029 (which a template's raw text may hold), else 0.
inline std::size_t line_break_length(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (byte(pos) == '\n') return 1;
  if (byte(pos) == 0xE2 && pos + 2 < text.size() && byte(pos + 1) == 0x80 &&
      (byte(pos + 2) == 0xA8 || byte(pos + 2) == 0xA9))
    return 3;
  return 0;
}

// The line breaks of `text` by that count.
std::size_t count_line_breaks(std::string_view text);

// Unicode's White_Space property (U+0009..000D, U+0020, U+0085, U+00A0, U+1680, U+2000..200A,
// U+2028, U+2029, U+202F, U+205F, U+3000). U+FEFF is not white space.
bool is_white_space(char32_t c);
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// The largest character boundary <= pos (clamped to the size), and the smallest >= pos.
std::size_t floor_char_boundary(std::string_view text, std::size_t pos);
std::size_t ceil_char_boundary(std::string_view text, std::size_t pos);
// A prefix of at most `max_bytes` bytes that does not cut a character.
std::string_view truncate_at_boundary(std::string_view text, std::size_t max_bytes);

// Text with invalid sequences replaced by U+FFFD (for showing bytes that are not UTF-8).
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace support::unicode
