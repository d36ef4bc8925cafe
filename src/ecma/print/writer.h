#pragma once
// Output buffer of the code generator: token separation, indentation and source-map token
// recording with generated columns in UTF-16 code units.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ecma/print/tokens.h"

namespace ecma {

class PositionOrigins;

namespace print_detail {

// Positions at or above this value are synthesized: they map to source only through the table
// of what they stand for (ecma/ast/origins.h).
inline constexpr uint32_t reserved_pos_start = 0xFFFEFFFFu;

// The output text: a string kept at its full length, of which the first `size()` bytes are
// written, so that an append is a copy and a length update, without the string's own checks
// and, for short texts, without a library call.
class OutBuffer {
 public:
  bool empty() const { return len_ == 0; }
  size_t size() const { return len_; }
  char back() const { return buf_[len_ - 1]; }
  const char* data() const { return buf_.data(); }
  operator std::string_view() const { return {buf_.data(), len_}; }
  [[gnu::always_inline]] void push_back(char c) {
    if (len_ == buf_.size()) [[unlikely]]
      grow(1);
    buf_[len_++] = c;
  }
  void append(const char* s, size_t n) {
    if (buf_.size() - len_ < n) [[unlikely]]
      grow(n);
    char* d = buf_.data() + len_;
    len_ += n;
    if (n > 16)
      std::memcpy(d, s, n);
    else
      copy_short(d, s, n);
  }
  // What may be appended without growing the buffer.
  size_t room() const { return buf_.size() - len_; }
  // Whether more than `n` bytes of room are left and the buffer is not held: one test for the
  // writer's fast paths, which need both. The writer holds the buffer while text appended as is
  // waits to be scanned, and when its table of mappings is full.
  bool fits_unheld(size_t n) const { return len_ + n < fast_end_; }
  void hold() {
    held_ = true;
    fast_end_ = 0;
  }
  void release() {
    held_ = false;
    fast_end_ = buf_.size();
  }
  // push_back and append of at most 32 bytes, for callers that have checked room().
  void push_back_in_room(char c) { buf_.data()[len_++] = c; }
  // n bytes copied in whole 16-byte blocks from `s`, which holds them: room() must hold the
  // blocks, of which the bytes past n are left as unwritten room. The first two blocks are
  // copied whatever n is (most line breaks and their indentation fit them): `s` and room() hold
  // two at least.
  void append_blocks_in_room(const char* s, size_t n) {
    char* d = buf_.data() + len_;
    std::memcpy(d, s, 32);
    for (size_t i = 32; i < n; i += 16) std::memcpy(d + i, s + i, 16);
    len_ += n;
  }
  void append_short_in_room(const char* s, size_t n) {
    copy_short(buf_.data() + len_, s, n);
    len_ += n;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  void append(size_t n, char c) {
    if (buf_.size() - len_ < n) [[unlikely]]
      grow(n);
    std::memset(buf_.data() + len_, c, n);
    len_ += n;
  }
  void pop_back() { --len_; }
  // Drops the text from `n` on.
  void truncate(size_t n) { len_ = n; }
  // Room for `n` bytes in all; untouched room costs no pages.
  void reserve(size_t n) {
    if (n > buf_.size()) resize_room(n);
  }
  std::string take() {
    buf_.resize(len_);
    len_ = 0;
    fast_end_ = 0;
    return std::move(buf_);
  }

 private:
  // Copies n <= 32 bytes without a library call.
  static void copy_short(char* d, const char* s, size_t n) {
    if (n >= 16) {  // two overlapping 16-byte blocks
      char a[16], b[16];
      std::memcpy(a, s, 16);
      std::memcpy(b, s + n - 16, 16);
      std::memcpy(d, a, 16);
      std::memcpy(d + n - 16, b, 16);
    } else if (n >= 8) {  // two overlapping words
      uint64_t a, b;
      std::memcpy(&a, s, 8);
      std::memcpy(&b, s + n - 8, 8);
      std::memcpy(d, &a, 8);
      std::memcpy(d + n - 8, &b, 8);
    } else if (n >= 4) {
      uint32_t a, b;
      std::memcpy(&a, s, 4);
      std::memcpy(&b, s + n - 4, 4);
      std::memcpy(d, &a, 4);
      std::memcpy(d + n - 4, &b, 4);
    } else if (n > 0) {
      d[0] = s[0];
      d[n >> 1] = s[n >> 1];
      d[n - 1] = s[n - 1];
    }
  }
  void grow(size_t n) { resize_room(std::max(len_ + n, buf_.size() * 2 + 64)); }
  void resize_room(size_t n);
  std::string buf_;
  size_t len_ = 0;
  size_t fast_end_ = 0;  // buf_.size(), or 0 while held
  bool held_ = false;
};

class Writer {
 public:
  // `origins`: what synthesized positions stand for (null: they map to nothing).
  Writer(bool minify, std::vector<TokenMapping>* mappings, const PositionOrigins* origins = nullptr);

  bool minify() const { return minify_; }

  // An identifier, keyword or number: separated by a space from a preceding word character.
  void word(std::string_view w);
  // A numeric literal. One that ends in `.` (`1.`) takes a space before a following word, which
  // would otherwise read as part of it (`1.in`).
  void number(std::string_view text) {
    word(text);
    if (!text.empty() && text.back() == '.') glues_to_word_ = true;
  }
  // A keyword after an operand (`in`, `of`, `as`, `from`, ...): spaced in plain printing too.
  void spaced_word(std::string_view w) {
    if (!minify_ && !out_.empty() && out_.back() != ' ' && out_.back() != '\n') out_.push_back(' ');
    word(w);
  }
  // An operator or punctuator: separated where gluing would form another token
  // (`+ +`, `- -`, `/ /`, `<!--`, `-->`).
  void punct(std::string_view p);
  void punct(char c) {
    switch (c) {
      // Only these can glue to what precedes them.
      case '+':
      case '-':
      case '/':
      case '*':
      case '!':
      case '<':
      case '>':
      case '=':
        punct(std::string_view(&c, 1));
        return;
      case '}':
        // A statement's `;` right before a closing brace is not needed.
        if (minify_ && droppable_semi_ + 1 == out_.size() && droppable_semi_ != npos_) drop_semi();
        [[fallthrough]];
      default:
        glues_to_word_ = false;
        line_broken_ = false;
        // a pending mark or a full buffer out of line
        if (pending_ || out_.room() == 0) [[unlikely]]
          return plain_punct_slow(c);
        out_.push_back_in_room(c);
    }
  }
  // A statement's terminating `;`; in minified output it is left out before a `}`.
  void semi() {
    punct(';');
    droppable_semi_ = out_.size() - 1;
  }
  // A regular expression literal (starts with `/`; a following word needs a space).
  void regex(std::string_view text);
  // Text copied as is (string literals, template chunks, comments); may hold line feeds.
  void raw(std::string_view text);
  // A space, in plain printing only.
  void space() {
    if (!minify_) out_.push_back(' ');
  }
  // A space in both modes (e.g. between `a` and a block comment).
  void hard_space() { out_.push_back(' '); }
  // A line break with indentation, in plain printing only.
  void newline();
  // A line break in both modes (after a line comment).
  void hard_newline();
  // Room for about `source_bytes` of output and its token mappings.
  void reserve(size_t source_bytes);
  // Lines nested deeper than `max_indent_levels` keep that level's indentation, so that output
  // grows with the input and not with the square of its nesting depth.
  static constexpr uint32_t max_indent_levels = 32;
  void indent() { ++level_; }
  void dedent() {
    if (level_ > 0) --level_;
  }

  // Maps `pos` to the next token written (after any separating space); of several marks
  // before one token the last, innermost, wins. A synthesized position maps to the source
  // position it stands for, if any; one that stands for none leaves the pending mark as it is.
  void mark(uint32_t pos) {
    if (pos - 1 < mark_below_)  // with mappings, 0 < pos < reserved_pos_start
      pending_ = pos;
    else if (origins_ && pos >= reserved_pos_start) [[unlikely]]
      mark_synthesized(pos);
  }
  // Comment text: not a token, so a pending mark waits for the token after it.
  void comment_text(std::string_view text) {
    glues_to_word_ = false;
    mark_unscanned();
    out_.append(text);
  }

  // A line break (or a comment holding one) since the last token.
  bool line_broken() const { return line_broken_; }
  void note_line_break() { line_broken_ = true; }
  // Nothing but indentation since the last line break.
  bool at_line_start() const { return out_.empty() || out_.size() == fresh_line_end_; }
  char last_char() const { return out_.empty() ? '\0' : out_.back(); }
  size_t size() const { return out_.size(); }
  // Text that may hold line feeds or non-ASCII characters, appended as is; its lines and columns
  // are counted when the next token is recorded.
  void text(std::string_view t) {
    mark_unscanned();
    out_.append(t);
  }
  // An empty string to build such text in (see `text`); valid until the next call.
  std::string& scratch() {
    scratch_.clear();
    return scratch_;
  }
  std::string take() { return out_.take(); }

  // The output's end and its line accounting, for replacing what is printed after it.
  struct Checkpoint {
    size_t size = 0;
    uint32_t line = 0;
    size_t line_start = 0;
    uint32_t wide_bytes = 0;
  };
  Checkpoint checkpoint() {
    if (unscanned_ != npos_) scan_unscanned();
    return {out_.size(), line_, line_start_, wide_bytes_};
  }
  // The text printed since `at`.
  std::string_view since(const Checkpoint& at) const { return std::string_view(out_).substr(at.size); }
  // Replaces the text printed since `at`, from its byte `keep` on, with `text`. The tokens
  // recorded meanwhile keep their places; those recorded later are placed in the new text.
  void replace_since(const Checkpoint& at, size_t keep, std::string_view text);

 private:
  void record(uint32_t pos);
  void record_inline(uint32_t pos);
  void mark_synthesized(uint32_t pos);
  void flush_mark() {
    if (pending_) {
      record(pending_);
      pending_ = 0;
    }
  }
  void flush_mark_inline() {
    if (pending_) {
      record_inline(pending_);
      pending_ = 0;
    }
  }
  void separate_word();
  [[gnu::noinline]] void word_slow(std::string_view w);
  [[gnu::noinline]] void punct_slow(std::string_view p);
  [[gnu::noinline]] void newline_slow();
  [[gnu::noinline]] void plain_punct_slow(char c) {
    release_hold();
    flush_mark();
    out_.push_back(c);
  }
  bool needs_space_before(std::string_view p) const;
  void flush_mark_in_room();
  void keep_mapping_room() {
    if (mappings_->size() == mappings_->capacity()) [[unlikely]]
      grow_mappings();
  }
  [[gnu::noinline]] void grow_mappings();
  // Text from here on is appended without line and column accounting (kept only for mappings).
  void mark_unscanned() {
    if (mappings_ && unscanned_ == npos_) {
      unscanned_ = out_.size();
      out_.hold();
    }
  }
  // Nothing is left unscanned.
  void clear_unscanned() {
    unscanned_ = npos_;
    release_hold();
  }
  // Out of the fast paths: room for a mapping, and the buffer released unless text waits to be
  // scanned.
  void release_hold() {
    if (unscanned_ != npos_ || mapped_at_ == mapped_unknown_) return;
    if (mappings_) keep_mapping_room();
    out_.release();
  }
  void scan_unscanned();
  void drop_semi();
  static constexpr size_t npos_ = static_cast<size_t>(-1);

  OutBuffer out_;
  std::string scratch_;
  std::vector<TokenMapping>* mappings_;
  // reserved_pos_start - 1 with mappings, else 0: one test in mark() for a source position.
  uint32_t mark_below_;
  const PositionOrigins* origins_;
  bool minify_;
  // The last token was a regular expression or a number ending in `.`: a following word needs a
  // space even though the last byte is no word character.
  bool glues_to_word_ = false;
  bool line_broken_ = false;
  uint32_t pending_ = 0;
  uint32_t level_ = 0;
  size_t indent_width() const { return static_cast<size_t>(std::min(level_, max_indent_levels)) * 4; }
  size_t fresh_line_end_ = 0;
  size_t droppable_semi_ = static_cast<size_t>(
      -1);  // offset of the last statement `;` written  // end of the indentation of the line a line break began
  // Lines and columns: the writer counts the line feeds it writes itself; text appended as is
  // (from unscanned_ on) is scanned when a token is recorded or a line break written. The
  // column of the end of the output is its distance from line_start_ less wide_bytes_, the bytes
  // of the line that count no UTF-16 unit of their own.
  // While set, out_ is held.
  size_t unscanned_ = npos_;
  // The output offset of the last mapping recorded: a token written there again takes its place
  // (its line and column are the same, and no other offset has them). Unknown after a part of
  // the output is replaced, when out_ is held until a record compares lines and columns again.
  static constexpr size_t mapped_unknown_ = npos_ - 1;
  size_t mapped_at_ = npos_;
  size_t line_start_ = 0;
  uint32_t line_ = 0;
  uint32_t wide_bytes_ = 0;
};

}  // namespace print_detail
}  // namespace ecma
