#include "support/id_chars.h"

#include <algorithm>
#include <iterator>

#include "support/id_tables.h"

namespace support::unicode {

namespace {

bool in_ranges(const id_tables::CpRange* b, const id_tables::CpRange* e, char32_t c) {
  auto it = std::upper_bound(b, e, c, [](char32_t v, const id_tables::CpRange& r) { return v < r.lo; });
  if (it == b) return false;
  --it;
  return c >= it->lo && c <= it->hi;
}

bool is_ascii_id_start(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_'; }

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

}  // namespace support::unicode
