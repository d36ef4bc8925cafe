/*
 * Classifies code points, then builds the checks on whole UTF-8 names from those answers. ASCII is
 * settled by direct comparison, and other code points by a binary search of the range tables. A
 * name is decoded one code point at a time, and the binding check adds a reserved-word look-up.
 */
#include "support/id_chars.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "support/id_tables.h"
#include "support/unicode.h"

namespace support::unicode {

namespace {

// Needs ranges sorted by `lo` that do not overlap, so that only the last one starting at or before
// `c` can hold it. With 10–20 and 30–40, 25 finds 30–40, steps back to 10–20 and fails on `hi`.
bool in_ranges(const id_tables::CpRange* b, const id_tables::CpRange* e, char32_t c) {
  auto it = std::upper_bound(b, e, c, [](char32_t v, const id_tables::CpRange& r) { return v < r.lo; });
  if (it == b) return false;
  --it;
  return c >= it->lo && c <= it->hi;
}

bool is_ascii_id_start(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_'; }

// The search is linear, so order is free, but a word added without raising the count does not
// compile.
constexpr std::array<std::string_view, 46> reserved_words = {
    "await",     "break",  "case",     "catch",  "class",      "const",   "continue",  "debugger",
    "default",   "delete", "do",       "else",   "enum",       "export",  "extends",   "false",
    "finally",   "for",    "function", "if",     "implements", "import",  "in",        "instanceof",
    "interface", "let",    "new",      "null",   "package",    "private", "protected", "public",
    "return",    "static", "super",    "switch", "this",       "throw",   "true",      "try",
    "typeof",    "var",    "void",     "while",  "with",       "yield"};

}  // namespace

bool is_id_start(char32_t c) {
  if (c < 0x80) return is_ascii_id_start(c);
  return in_ranges(std::begin(id_tables::id_start_ranges), std::end(id_tables::id_start_ranges), c);
}

bool is_id_continue(char32_t c) {
  if (c < 0x80) return is_ascii_id_start(c) || (c >= '0' && c <= '9');
  if (c == 0x200C || c == 0x200D) return true;
  return in_ranges(std::begin(id_tables::id_continue_ranges), std::end(id_tables::id_continue_ranges), c);
}

bool is_identifier_name(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto decoded = decode(text, pos);
    if (!decoded.valid) return false;
    // Position 0 alone takes the stricter start test: "a1" passes, "1a" fails.
    if (!(pos == 0 ? is_id_start(decoded.code_point) : is_id_continue(decoded.code_point))) return false;
    pos += decoded.length;
  }
  return true;
}

bool is_binding_identifier(std::string_view text) {
  return is_identifier_name(text) &&
         std::find(reserved_words.begin(), reserved_words.end(), text) == reserved_words.end();
}

}  // namespace support::unicode
