/*
 * Appends string, template and raw literal text to an output buffer in a form JavaScript can read
 * back, and tells when a number needs a space before a dot. The quoted and template writers take
 * cooked values, handle ASCII themselves and hand any byte from 0x80 up to one shared routine,
 * which checks the UTF-8 and moves their index on. The raw writer takes text that is already
 * escaped, so it rewrites only the two Unicode line separators. The functions keep no state
 * besides the caller's buffer, which they only append to.
 */
#include "ecma/print/text.h"

#include <cstdint>

namespace ecma::print_detail {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Writes exactly four hex digits, so `unit` must fit in 16 bits; higher bits would be dropped.
// Values from decode3 fit, as it yields at most 0xFFFF.
void append_u_escape(std::string& out, uint32_t unit) {
  out += "\\u";
  out.push_back(hex_digits[(unit >> 12) & 0xF]);
  out.push_back(hex_digits[(unit >> 8) & 0xF]);
  out.push_back(hex_digits[(unit >> 4) & 0xF]);
  out.push_back(hex_digits[unit & 0xF]);
}

void append_x_escape(std::string& out, unsigned char c) {
  out += "\\x";
  out.push_back(hex_digits[c >> 4]);
  out.push_back(hex_digits[c & 0xF]);
}

// Length of the (generalised) UTF-8 sequence led by `c`; 1 for a stray byte.
size_t sequence_length(unsigned char c) {
  // Judges by the lead byte alone, so callers must still check that the whole sequence lies within
  // the text.
  if (c < 0xC0) return 1;
  if (c < 0xE0) return 2;
  if (c < 0xF0) return 3;
  return 4;
}

// For a three-byte sequence: the code point, or 0 when `s` is shorter than three bytes.
uint32_t decode3(std::string_view s, size_t i) {
  if (i + 2 >= s.size()) return 0;
  return ((static_cast<unsigned char>(s[i]) & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
         (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
}

// Copies the non-ASCII sequence at `i` (advancing `i`), escaping lone surrogates and the line
// and paragraph separators; malformed bytes become U+FFFD so the output stays UTF-8.
void append_non_ascii(std::string& out, std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len = sequence_length(c);
  // Lead bytes C0 and C1 could only start overlong forms, and those above F4 only code points past
  // U+10FFFF.
  bool valid = c >= 0xC2 && c <= 0xF4 && i + len <= s.size();
  for (size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  if (valid && len == 3) {
    uint32_t cp = decode3(s, i);
    if (cp < 0x800) valid = false;
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      append_u_escape(out, cp);
      i += 3;
      return;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      append_u_escape(out, cp);
      i += 3;
      return;
    }
  }
  if (valid && len == 4) {
    // The low 12 bits are left out because both limits fall on multiples of 0x1000: F4 90 already
    // gives 0x110000 and is rejected.
    uint32_t cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12);
    if (cp < 0x10000 || cp > 0x10FFFF) valid = false;
  }
  if (!valid) {
    out += "\\ufffd";
    // Only one byte is skipped, so a truncated E2 80 at the end yields two replacement escapes.
    i += 1;
    return;
  }
  out.append(s.substr(i, len));
  i += len;
}

}  // namespace

void append_quoted(std::string& out, std::string_view value) {
  size_t singles = 0, doubles = 0;
  for (char c : value) {
    singles += c == '\'';
    doubles += c == '"';
  }
  // Picks the quote that needs fewer escapes, with double quotes on a tie: one ' and four " in the
  // value select single quotes.
  char quote = doubles > singles ? '\'' : '"';
  out.reserve(out.size() + value.size() + 2);
  out.push_back(quote);
  const unsigned char q = static_cast<unsigned char>(quote);
  size_t i = 0;
  while (i < value.size()) {
    // Printable ASCII other than the quote and the backslash is copied a run at a time.
    size_t run = i;
    while (run < value.size()) {
      unsigned char b = static_cast<unsigned char>(value[run]);
      if (b < 0x20 || b >= 0x7F || b == '\\' || b == q) break;
      ++run;
    }
    out.append(value.data() + i, run - i);
    i = run;
    if (i == value.size()) break;
    unsigned char c = static_cast<unsigned char>(value[i]);
    if (c >= 0x80) {
      append_non_ascii(out, value, i);
      continue;
    }
    ++i;
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\v':
        out += "\\v";
        break;
      case '\0':
        // `i` is already past the NUL here. Before a digit, \0 would read as an octal escape, so
        // NUL then 1 is written \x001.
        if (i < value.size() && value[i] >= '0' && value[i] <= '9')
          out += "\\x00";
        else
          out += "\\0";
        break;
      default:
        if (c == static_cast<unsigned char>(quote)) {
          out.push_back('\\');
          out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c == 0x7F) {
          append_x_escape(out, c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back(quote);
}

void append_raw_escaping_separators(std::string& out, std::string_view raw) {
  // Fast path: no E2 byte, no separator.
  if (raw.find('\xE2') == std::string_view::npos) {
    out.append(raw);
    return;
  }
  size_t i = 0;
  while (i < raw.size()) {
    char c = raw[i];
    // A backslash and its character are consumed together, so the second half of an escaped
    // backslash can't be taken for the start of another escape.
    if (c == '\\' && i + 1 < raw.size()) {
      uint32_t cp = static_cast<unsigned char>(raw[i + 1]) == 0xE2 ? decode3(raw, i + 1) : 0;
      if (cp == 0x2028 || cp == 0x2029) {
        // Skips four bytes, the backslash and the three-byte separator. Escaping the separator
        // after a kept backslash would turn the continuation into visible text.
        i += 4;  // a line continuation contributes nothing
        continue;
      }
      out.push_back(c);
      // Copy the escaped character whole (it may be a multi-byte sequence).
      size_t len = sequence_length(static_cast<unsigned char>(raw[i + 1]));
      if (i + 1 + len > raw.size()) len = raw.size() - i - 1;
      out.append(raw.substr(i + 1, len));
      i += 1 + len;
      continue;
    }
    if (static_cast<unsigned char>(c) == 0xE2) {
      uint32_t cp = decode3(raw, i);
      if (cp == 0x2028 || cp == 0x2029) {
        append_u_escape(out, cp);
        i += 3;
        continue;
      }
    }
    out.push_back(c);
    ++i;
  }
}

void append_template_cooked(std::string& out, std::string_view cooked) {
  size_t i = 0;
  while (i < cooked.size()) {
    unsigned char c = static_cast<unsigned char>(cooked[i]);
    if (c >= 0x80) {
      append_non_ascii(out, cooked, i);
      continue;
    }
    ++i;
    switch (c) {
      case '`':
        out += "\\`";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '$':
        // A dollar sign opens a substitution only before a brace, so `$5` stays as it is.
        if (i < cooked.size() && cooked[i] == '{')
          out += "\\$";
        else
          out.push_back('$');
        break;
      case '\n':
        out.push_back('\n');
        break;
      case '\t':
        out.push_back('\t');
        break;
      case '\r':
        // A raw carriage return in a template is read back as a line feed, so it has to be
        // escaped, while line feeds and tabs can stand as they are.
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          append_x_escape(out, c);
        else
          out.push_back(static_cast<char>(c));
    }
  }
}

bool number_needs_space_before_dot(std::string_view text) {
  if (text.empty()) return false;
  if (text.size() > 1 && text[0] == '0' && (text[1] | 0x20) != 'e' && text[1] != '.' && text[1] != '_' &&
      !(text[1] >= '0' && text[1] <= '9'))
    return false;  // 0x, 0o, 0b literals cannot take a fraction
  // Only plain digits would absorb the dot as a decimal point: `1` needs the space, while `1.5`,
  // `1e3` and `1n` don't.
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

}  // namespace ecma::print_detail
