/*
 * Defines the comparisons that give gathered names and locations a fixed output order. Module
 * names are compared by a lower-cased copy made for each comparison, the other names by their
 * bytes as they stand. Lower-casing decodes UTF-8 and asks a privately opened locale about
 * characters beyond ASCII.
 */
#include "zoruz_compiler/diagnostics/ordering.h"

#include <locale.h>
#include <clocale>
#include <cwctype>

#include "support/unicode.h"

namespace zoruz_compiler_diagnostics {

namespace {

// The process's own locale is never touched; the UTF-8 C locale is opened once and kept.
locale_t utf8_locale() {
  // newlocale returns null when this locale is not available; characters beyond ASCII then keep
  // their case.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

char32_t lower_code_point(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  locale_t locale = utf8_locale();
  // Surrogates and values above U+10FFFF are not characters, so they are returned unchanged.
  if (locale == static_cast<locale_t>(nullptr) || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
}

}  // namespace

std::string to_lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    auto decoded = support::unicode::decode(text, pos);
    if (!decoded.valid) {
      // Bytes that are not valid UTF-8 are copied as they are, so different malformed names stay
      // different.
      out.append(text.substr(pos, decoded.length));
    } else if (decoded.code_point == 0x130) {
      // The one character whose full lower case is two: "i" and a combining dot above.
      support::unicode::append_utf8(out, U'i');
      support::unicode::append_utf8(out, 0x307);
    } else {
      support::unicode::append_utf8(out, lower_code_point(decoded.code_point));
    }
    pos += decoded.length;
  }
  return out;
}

bool module_order_less(std::string_view a, std::string_view b) { return to_lower_case(a) < to_lower_case(b); }

bool specifier_order_less(std::string_view a, std::string_view b) { return a < b; }

bool name_order_less(std::string_view a, std::string_view b) { return a < b; }

bool location_order_less(const SourceLocation& a, const SourceLocation& b) {
  if (a.start.line != b.start.line) return a.start.line < b.start.line;
  if (a.start.column != b.start.column) return a.start.column < b.start.column;
  if (a.end.line != b.end.line) return a.end.line > b.end.line;
  return a.end.column > b.end.column;
}

}  // namespace zoruz_compiler_diagnostics
