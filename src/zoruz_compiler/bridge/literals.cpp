/*
 * Writes decoded string values back as source text: escaped string literals, and quoted or
 * entity-escaped JSX forms. The literal path first scans for a byte that calls for raw text and
 * only then decodes the value character by character. The JSX functions work on single bytes,
 * which is enough because the characters they look for are ASCII and cannot occur inside a
 * multi-byte sequence.
 */
#include "zoruz_compiler/bridge/literals.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace zoruz_compiler_bridge::convert_ast_reverse {
namespace {

// Decodes one WTF-8 character at `i` (lone surrogates are three-byte sequences); a byte that
// starts no sequence reads as U+FFFD.
char32_t decode(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t n = 0;
  char32_t cp = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    n = 2, cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3, cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4, cp = lead & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  // A sequence cut off by the end of the text consumes one byte only, and decoding resumes at the
  // next: a trailing E2 82 reads as U+FFFD twice.
  if (i + n > text.size()) {
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
    // 0x20AC.
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  i += n;
  return cp;
}

// The bytes that make a string literal need its own raw text: quotes, a backslash, a tab and
// every byte of a multi-byte character.
constexpr auto raw_bytes = [] {
  std::array<bool, 256> table{};
  table['"'] = table['\''] = table['\\'] = table['\t'] = true;
  for (std::size_t b = 0x80; b < 256; ++b) table[b] = true;
  return table;
}();

bool needs_raw_text(std::string_view value) {
  for (const char c : value)
    if (raw_bytes[static_cast<unsigned char>(c)]) return true;
  return false;
}

}  // namespace

std::optional<std::string> string_literal_raw(std::string_view value) {
  // A newline or carriage return does not force raw text by itself; the cases for them below
  // matter only once another byte has.
  if (!needs_raw_text(value)) return std::nullopt;
  std::string out = "\"";
  for (std::size_t i = 0; i < value.size();) {
    const char32_t c = decode(value, i);
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (c <= 0x7F) {
          out += static_cast<char>(c);
        } else if (c <= 0xFFFF) {
          out += fmt::format("\\u{:04X}", static_cast<std::uint32_t>(c));
        } else {
          const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
          out += fmt::format("\\u{:04X}\\u{:04X}", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
        }
    }
  }
  out += '"';
  return out;
}

std::optional<std::string> jsx_attribute_raw(std::string_view value) {
  const bool has_double = value.find('"') != std::string_view::npos;
  const bool has_single = value.find('\'') != std::string_view::npos;
  if (has_double && has_single) return std::nullopt;
  const char quote = has_double ? '\'' : '"';
  std::string out(1, quote);
  out += value;
  out += quote;
  return out;
}

std::string jsx_text_source(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    // The ampersand has to be escaped as well, or a decoded "&lt;" would be read back as "<"; it
    // is written "&amp;lt;".
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '{':
        out += "&#123;";
        break;
      case '}':
        out += "&#125;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string jsx_attribute_source(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    // Quotes pass through unchanged, and no delimiters are added.
    if (c == '&')
      out += "&amp;";
    else
      out += c;
  }
  return out;
}

}  // namespace zoruz_compiler_bridge::convert_ast_reverse
