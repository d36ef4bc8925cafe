#include "ecma/print/writer.h"

#include <algorithm>
#include <cstring>

namespace ecma::print_detail {

namespace {

bool is_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c == '\\' || c >= 0x80;
}

bool ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && std::string_view(s).substr(s.size() - tail.size()) == tail;
}

}  // namespace

Writer::Writer(bool minify, std::vector<TokenMapping>* mappings) : mappings_(mappings), minify_(minify) {}

void Writer::separate_word() {
  if (out_.empty()) return;
  if (after_regex_ || is_word_byte(static_cast<unsigned char>(out_.back()))) out_.push_back(' ');
}

void Writer::word(std::string_view w) {
  if (w.empty()) return;
  unsigned char first = static_cast<unsigned char>(w.front());
  if (is_word_byte(first) || after_regex_) {
    separate_word();
  } else if (first == '-' && !out_.empty() && out_.back() == '-') {
    out_.push_back(' ');  // a negative number after a minus
  }
  after_regex_ = false;
  flush_mark();
  line_broken_ = false;
  out_.append(w);
}

void Writer::punct(std::string_view p) {
  if (p.empty()) return;
  const char first = p.front();
  const bool may_glue = first == '+' || first == '-' || first == '/' || first == '*' || first == '!' ||
                        first == '<' || first == '>' || first == '=';
  if (may_glue && !out_.empty()) {
    char last = out_.back();
    bool space = (first == '+' && last == '+') || (first == '-' && last == '-') ||
                 (first == '/' && last == '/') || (first == '*' && last == '/') ||
                 (first == '-' && p.starts_with("--") && ends_with(out_, "<!")) ||
                 (first == '-' && last == '!' && ends_with(out_, "<!")) ||
                 (first == '!' && last == '<' && p.size() == 1) || (first == '<' && last == '<') ||
                 (first == '>' && ends_with(out_, "--")) ||
                 (first == '=' && last == '!');  // `a! = b`, `a! == b`: not `!=`
    if (space) out_.push_back(' ');
  }
  after_regex_ = false;
  flush_mark();
  line_broken_ = false;
  out_.append(p);
}

void Writer::regex(std::string_view text) {
  if (!out_.empty()) {
    char last = out_.back();
    if (last == '/' || last == '*' || last == '<' || is_word_byte(static_cast<unsigned char>(last)) ||
        after_regex_)
      out_.push_back(' ');
  }
  flush_mark();
  line_broken_ = false;
  out_.append(text);
  after_regex_ = true;
}

void Writer::raw(std::string_view text) {
  after_regex_ = false;
  flush_mark();
  line_broken_ = false;
  out_.append(text);
}

void Writer::newline() {
  if (minify_) return;
  after_regex_ = false;
  if (!out_.empty() && out_.size() == fresh_line_end_) {
    // A line comment has just ended the line: re-indent it instead of adding a blank line.
    out_.resize(out_.rfind('\n') + 1);
  } else {
    out_.push_back('\n');
  }
  out_.append(static_cast<size_t>(level_) * 4, ' ');
  fresh_line_end_ = out_.size();
  line_broken_ = true;
}

void Writer::hard_newline() {
  after_regex_ = false;
  out_.push_back('\n');
  if (!minify_) out_.append(static_cast<size_t>(level_) * 4, ' ');
  fresh_line_end_ = out_.size();
  line_broken_ = true;
}

void Writer::record(uint32_t pos) {
  // UTF-16 units: every UTF-8 lead byte counts one, a four-byte sequence two.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(out_.data());
  size_t n = out_.size();
  uint32_t line = line_;
  uint32_t column = column_;
  size_t from = scanned_;
  // Long stretches (comments, template text) are counted a block at a time.
  if (const void* nl = memrchr(p + from, '\n', n - from)) {
    size_t last = static_cast<size_t>(static_cast<const unsigned char*>(nl) - p);
    line += static_cast<uint32_t>(std::count(p + from, p + last, '\n')) + 1;
    column = 0;
    from = last + 1;
  }
  unsigned char high = 0;
  for (size_t i = from; i < n; ++i) high |= p[i];
  if (high < 0x80) {
    column += static_cast<uint32_t>(n - from);
  } else {
    for (size_t i = from; i < n; ++i) {
      unsigned char c = p[i];
      if (c < 0x80 || c >= 0xC0) column += c >= 0xF0 ? 2 : 1;
    }
  }
  scanned_ = n;
  line_ = line;
  column_ = column;
  if (!mappings_->empty()) {
    TokenMapping& last = mappings_->back();
    if (last.line == line && last.column == column) {
      // Several nodes start at one printed token: the innermost is the token itself.
      last.pos = pos;
      return;
    }
  }
  mappings_->push_back({pos, line, column});
}

}  // namespace ecma::print_detail
