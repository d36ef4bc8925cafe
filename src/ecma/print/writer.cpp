#include "ecma/print/writer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "ecma/ast/origins.h"
#include "support/unicode.h"

namespace ecma::print_detail {

namespace {

constexpr std::array<bool, 256> word_bytes = [] {
  std::array<bool, 256> table{};
  for (unsigned c = 0; c < 256; ++c)
    table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
               c == '\\' || c >= 0x80;
  return table;
}();

bool is_word_byte(unsigned char c) { return word_bytes[c]; }

uint64_t load8(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

constexpr uint64_t ones8 = 0x0101010101010101ull;
constexpr uint64_t highs8 = 0x8080808080808080ull;

// Whether `n` bytes at `p` hold a line feed or a non-ASCII byte, eight bytes at a time (the
// last load overlaps the one before it).
bool any_special(const unsigned char* p, size_t n) {
  auto special = [](uint64_t v) {
    const uint64_t lf = v ^ (ones8 * '\n');
    return ((lf - ones8) & ~lf) | v;  // high bit: a zero of lf (a line feed) or a high byte
  };
  if (n < 8) {
    for (size_t i = 0; i < n; ++i)
      if (p[i] == '\n' || p[i] >= 0x80) return true;
    return false;
  }
  uint64_t acc = special(load8(p + n - 8));
  for (size_t i = 0; i + 8 <= n; i += 8) acc |= special(load8(p + i));
  return (acc & highs8) != 0;
}

bool all_ascii(std::string_view w) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(w.data());
  const size_t n = w.size();
  if (n >= 8) {
    uint64_t acc = load8(p + n - 8);
    for (size_t i = 0; i + 8 <= n; i += 8) acc |= load8(p + i);
    return (acc & highs8) == 0;
  }
  if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return ((a | b) & 0x80808080u) == 0;
  }
  unsigned char x = 0;
  for (size_t i = 0; i < n; ++i) x |= p[i];
  return x < 0x80;
}

// Whether the bytes from `from` to `n` hold U+2028 or U+2029 (E2 80 A8, E2 80 A9). Other
// characters led by E2 (dashes, arrows, quotes) are common in comments.
bool has_line_separator(const unsigned char* p, size_t from, size_t n) {
  while (const void* found = std::memchr(p + from, 0xE2, n - from)) {
    const size_t at = static_cast<size_t>(static_cast<const unsigned char*>(found) - p);
    if (at + 2 < n && p[at + 1] == 0x80 && (p[at + 2] == 0xA8 || p[at + 2] == 0xA9)) return true;
    from = at + 1;
  }
  return false;
}

// A line feed and the indentation of the first levels.
constexpr std::string_view line_break_text =
    "\n                                                                "
    "                                                                ";

// line_break_text padded with spaces to whole 16-byte blocks, copied a block at a time; its size
// bounds what one line break writes.
constexpr size_t line_break_block_count = (Writer::max_indent_levels * 4 + 1 + 15) / 16;
constexpr std::array<char, line_break_block_count * 16> line_break_blocks = [] {
  std::array<char, line_break_block_count * 16> a{};
  a.fill(' ');
  a[0] = '\n';
  return a;
}();

bool ends_with(std::string_view s, std::string_view tail) { return s.ends_with(tail); }

// Asks for 2 MiB pages in the whole such pages of untouched room of `n` bytes at `p`: the room of a
// large output is written once from start to end, and a fault per 4 KiB page of it cost about a
// tenth of printing a 9 MB library (about 2 us a fault here, against one zeroed large page per
// 512 of them). A hint: without transparent large pages the room faults in as before.
void advise_large_pages(void* p, size_t n) {
  constexpr std::uintptr_t page = std::uintptr_t(2) << 20;
  if (n < 2 * page) return;
  const std::uintptr_t lo = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
  const std::uintptr_t hi = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(page - 1);
  if (hi > lo) (void)::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
}

}  // namespace

void Writer::reserve(size_t source_bytes) {
  out_.reserve(out_.size() + source_bytes + source_bytes / 4 + 64);
  // about one mapping per 13 source bytes in large libraries; untouched room costs no pages
  const size_t tokens = source_bytes / 8;
  if (mappings_ && mappings_->capacity() < mappings_->size() + tokens) {
    mappings_->reserve(mappings_->size() + tokens);
    advise_large_pages(mappings_->data() + mappings_->size(),
                       (mappings_->capacity() - mappings_->size()) * sizeof(TokenMapping));
  }
}

void OutBuffer::resize_room(size_t n) {
  buf_.resize(len_);  // what a reallocation copies
  buf_.resize_and_overwrite(n, [n](char*, size_t) { return n; });
  advise_large_pages(buf_.data() + len_, n - len_);
  fast_end_ = held_ ? 0 : buf_.size();
}

Writer::Writer(bool minify, std::vector<TokenMapping>* mappings, const PositionOrigins* origins)
    : mappings_(mappings), mark_below_(mappings ? reserved_pos_start - 1 : 0), origins_(origins), minify_(minify) {
  release_hold();
}

// Room for one more mapping. The fast paths record one mapping at most, and only while the
// buffer is not held: a record that fills the table holds it, and the next slow path makes room.
void Writer::grow_mappings() { mappings_->reserve(mappings_->size() * 2 + 64); }

void Writer::mark_synthesized(uint32_t pos) {
  if (!mappings_) return;
  if (const uint32_t origin = origins_->origin_of(pos)) pending_ = origin;
}

// Inline in the writer's own token calls, which run for most tokens.
[[gnu::always_inline]] inline void Writer::record_inline(uint32_t pos) {
  if (unscanned_ != npos_) [[unlikely]]
    scan_unscanned();
  const uint32_t line = line_;
  const uint32_t column = static_cast<uint32_t>(out_.size() - line_start_) - wide_bytes_;
  const bool was_unknown = mapped_at_ == mapped_unknown_;
  mapped_at_ = out_.size();
  if (!mappings_->empty() && mappings_->back().line == line && mappings_->back().column == column) {
    // Several nodes start at one printed token: the innermost is the token itself.
    mappings_->back().pos = pos;
  } else {
    mappings_->push_back({pos, line, column});
    if (mappings_->size() == mappings_->capacity()) [[unlikely]]
      out_.hold();
  }
  if (was_unknown) [[unlikely]]
    release_hold();
}

void Writer::record(uint32_t pos) { record_inline(pos); }

// Inline in word(), its one caller, which runs for every identifier, keyword and number.
[[gnu::always_inline]] inline void Writer::separate_word() {
  if (out_.empty()) return;
  if (glues_to_word_ || is_word_byte(static_cast<unsigned char>(out_.back()))) out_.push_back(' ');
}

// flush_mark_inline() where the caller has checked that no text is unscanned and that a
// pending mark has room in the table.
[[gnu::always_inline]] inline void Writer::flush_mark_in_room() {
  if (!pending_) return;
  if (mapped_at_ == out_.size()) {
    mappings_->back().pos = pending_;  // as in record_inline
  } else {
    const uint32_t line = line_;
    const uint32_t column = static_cast<uint32_t>(out_.size() - line_start_) - wide_bytes_;
    if (mappings_->size() == mappings_->capacity()) std::unreachable();  // the buffer would be held
    mappings_->push_back({pending_, line, column});
    mapped_at_ = out_.size();
    if (mappings_->size() == mappings_->capacity()) [[unlikely]]
      out_.hold();
  }
  pending_ = 0;
}

// The common word makes no call, so that it saves and restores no registers: at most 32 bytes,
// with room for it and a separating space and no text appended unscanned before it (the buffer
// is held while there is). Any other goes to word_slow.
void Writer::word(std::string_view w) {
  const size_t n = w.size();
  if (n - 1 >= 32 || !out_.fits_unheld(n)) [[unlikely]]
    return word_slow(w);
  const unsigned char first = static_cast<unsigned char>(w.front());
  if (is_word_byte(first) || glues_to_word_) {
    if (!out_.empty() && (glues_to_word_ || is_word_byte(static_cast<unsigned char>(out_.back()))))
      out_.push_back_in_room(' ');
  } else if (first == '-' && !out_.empty() && out_.back() == '-') {
    out_.push_back_in_room(' ');  // a negative number after a minus
  }
  glues_to_word_ = false;
  flush_mark_in_room();
  line_broken_ = false;
  if (mappings_ && !all_ascii(w)) mark_unscanned();  // an identifier with non-ASCII letters
  out_.append_short_in_room(w.data(), n);
}

void Writer::word_slow(std::string_view w) {
  release_hold();
  if (w.empty()) return;
  unsigned char first = static_cast<unsigned char>(w.front());
  if (is_word_byte(first) || glues_to_word_) {
    separate_word();
  } else if (first == '-' && !out_.empty() && out_.back() == '-') {
    out_.push_back(' ');  // a negative number after a minus
  }
  glues_to_word_ = false;
  flush_mark_inline();
  line_broken_ = false;
  if (mappings_ && !all_ascii(w)) mark_unscanned();  // an identifier with non-ASCII letters
  out_.append(w);
}

// Whether `p` (not empty) would glue to the end of the output into another token: `+ +`,
// `- -`, `<! -` (`<!--`), `/ /`, `/ *`, `< !`, `< <`, `-- >`, `a! = b` (not `!=`).
[[gnu::always_inline]] inline bool Writer::needs_space_before(std::string_view p) const {
  if (out_.empty()) return false;
  const char last = out_.back();
  switch (p.front()) {
    case '+':
      return last == '+';
    case '-':
      return last == '-' || ends_with(out_, "<!");
    case '/':
    case '*':
      return last == '/';
    case '!':
      return last == '<' && p.size() == 1;
    case '<':
      return last == '<';
    case '>':
      return ends_with(out_, "--");
    case '=':
      return last == '!';
    default:
      return false;
  }
}

// As word(): the common punctuator (at most 32 bytes, room for it and its space, no unscanned
// text) makes no call.
void Writer::punct(std::string_view p) {
  const size_t n = p.size();
  if (n - 1 >= 32 || !out_.fits_unheld(n)) [[unlikely]]
    return punct_slow(p);
  if (needs_space_before(p)) out_.push_back_in_room(' ');
  glues_to_word_ = false;
  flush_mark_in_room();
  line_broken_ = false;
  out_.append_short_in_room(p.data(), n);
}

void Writer::punct_slow(std::string_view p) {
  release_hold();
  if (p.empty()) return;
  if (needs_space_before(p)) out_.push_back(' ');
  glues_to_word_ = false;
  flush_mark_inline();
  line_broken_ = false;
  out_.append(p);
}

void Writer::drop_semi() {
  out_.pop_back();
  droppable_semi_ = npos_;
  if (unscanned_ != npos_ && unscanned_ > out_.size()) clear_unscanned();
}

void Writer::regex(std::string_view text) {
  if (!out_.empty()) {
    char last = out_.back();
    if (last == '/' || last == '*' || last == '<' || is_word_byte(static_cast<unsigned char>(last)) || glues_to_word_)
      out_.push_back(' ');
  }
  flush_mark_inline();
  line_broken_ = false;
  mark_unscanned();
  out_.append(text);
  glues_to_word_ = true;
}

void Writer::raw(std::string_view text) {
  glues_to_word_ = false;
  flush_mark_inline();
  line_broken_ = false;
  mark_unscanned();
  out_.append(text);
}

// The common line break (no unscanned text, not right after one, room for its longest form)
// writes the break and its indentation in 16-byte blocks from line_break_blocks, without a call.
void Writer::newline() {
  if (minify_) return;
  if (!out_.fits_unheld(line_break_blocks.size() - 1) || out_.size() == fresh_line_end_) [[unlikely]]
    return newline_slow();
  glues_to_word_ = false;
  const size_t len = indent_width() + 1;
  ++line_;
  line_start_ = out_.size() + 1;
  wide_bytes_ = 0;
  out_.append_blocks_in_room(line_break_blocks.data(), len);
  fresh_line_end_ = out_.size();
  line_broken_ = true;
}

void Writer::newline_slow() {
  release_hold();
  glues_to_word_ = false;
  if (unscanned_ != npos_) scan_unscanned();
  if (!out_.empty() && out_.size() == fresh_line_end_) {
    // A line comment has just ended the line: re-indent it instead of adding a blank line.
    out_.truncate(std::string_view(out_).rfind('\n') + 1);
    out_.append(indent_width(), ' ');
  } else {
    const size_t indent = indent_width();
    ++line_;
    line_start_ = out_.size() + 1;
    wide_bytes_ = 0;
    if (indent < line_break_text.size()) {
      out_.append(line_break_text.data(), indent + 1);  // one copy for the break and its indentation
    } else {
      out_.push_back('\n');
      out_.append(indent, ' ');
    }
  }
  fresh_line_end_ = out_.size();
  line_broken_ = true;
}

void Writer::hard_newline() {
  glues_to_word_ = false;
  if (unscanned_ != npos_) scan_unscanned();
  out_.push_back('\n');
  ++line_;
  line_start_ = out_.size();
  wide_bytes_ = 0;
  if (!minify_) out_.append(indent_width(), ' ');
  fresh_line_end_ = out_.size();
  line_broken_ = true;
}

void Writer::scan_unscanned() {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(out_.data());
  const size_t n = out_.size();
  size_t from = unscanned_;
  clear_unscanned();
  if (from >= n) return;
  // Short text (a string literal, a name) is most often one line of ASCII: told by a test of a
  // few words.
  if (n - from < 32 && !any_special(p + from, n - from)) return;
  // One pass for the line feeds (how many, the last) and whether any byte is non-ASCII: most
  // text is ASCII, often one line of it, and a comment's many lines are counted sixteen bytes
  // at a time.
  uint32_t lines = 0;
  size_t last_lf = npos_;
  unsigned high = 0;
  size_t i = from;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    high |= static_cast<unsigned>(_mm_movemask_epi8(v));
    if (const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)))) {
      lines += static_cast<uint32_t>(std::popcount(m));
      last_lf = i + static_cast<size_t>(std::bit_width(m)) - 1;
    }
  }
#endif
  for (; i < n; ++i) {
    high |= p[i] & 0x80u;
    if (p[i] == '\n') {
      ++lines;
      last_lf = i;
    }
  }
  if (high && has_line_separator(p, from, n)) {
    // U+2028 and U+2029 (kept raw in a tagged template's text) end a line for the engine: text
    // that holds one is walked byte by byte.
    const std::string_view text = out_;
    for (size_t k = from; k < n; ++k) {
      if (const size_t length = support::unicode::line_break_length(text, k)) {
        ++line_;
        k += length - 1;
        line_start_ = k + 1;
        wide_bytes_ = 0;
        continue;
      }
      const unsigned char c = p[k];
      wide_bytes_ += (c >= 0x80 && c < 0xC0) ? 1u : 0u;
      wide_bytes_ -= c >= 0xF0 ? 1u : 0u;
    }
    return;
  }
  if (lines) {
    line_ += lines;
    line_start_ = last_lf + 1;
    wide_bytes_ = 0;
    from = last_lf + 1;
  }
  if (!high) return;
  // UTF-16 units: every UTF-8 lead byte counts one, a four-byte sequence two; continuation
  // bytes count none.
  uint32_t wide = 0;
  for (size_t k = from; k < n; ++k) {
    unsigned char c = p[k];
    wide += (c >= 0x80 && c < 0xC0) ? 1u : 0u;
    wide -= c >= 0xF0 ? 1u : 0u;
  }
  wide_bytes_ += wide;
}

void Writer::replace_since(const Checkpoint& at, size_t keep, std::string_view text) {
  mapped_at_ = mapped_unknown_;
  std::string tail(std::string_view(out_).substr(at.size, keep));
  tail.append(text);
  out_.truncate(at.size);
  line_ = at.line;
  line_start_ = at.line_start;
  wide_bytes_ = at.wide_bytes;
  clear_unscanned();
  if (droppable_semi_ != npos_ && droppable_semi_ >= at.size + keep) droppable_semi_ = npos_;
  if (fresh_line_end_ > at.size + keep) fresh_line_end_ = npos_;
  // The kept text is counted again with the new, as text appended as is.
  mark_unscanned();
  out_.append(tail);
  glues_to_word_ = false;
}

}  // namespace ecma::print_detail
