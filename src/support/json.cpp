/*
 * Turns JSON text into Boost.JSON values and writes such values back as text. Each parse entry
 * point makes a Reader for one text; its loop keeps open containers on an explicit stack, gathers
 * finished values and keys on flat stacks, and moves them into a container when its bracket
 * closes. A failure is stored as a byte offset and becomes a line and column when the error is
 * returned. When nesting is too deep, the manifest readers check the grammar alone, then parse
 * again with the deepest containers cut to null. Writing is one recursive walk for both the
 * compact and the indented form.
 */
#include "support/json.h"

#include <charconv>
#include <cmath>
#include <deque>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "support/json_scan.h"
#include "support/unicode.h"

namespace support::json {

std::string ParseError::to_string() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

namespace {

// The position stays a raw byte offset until make_error turns it into a line and column, so a
// parse that succeeds never counts lines.
struct Failure {
  std::string message;
  std::size_t offset;  // byte where the error was found
  bool at_eof;
};

// An iterative reader (explicit stack, no recursion) producing Boost.JSON values.
class Reader {
 public:
  // One Reader serves one run: run() relies on the members' initial values and does not reset
  // them. The text is viewed, not copied, so it must outlive the Reader.
  Reader(std::string_view text, bool strict, bool syntax_only = false)
      : text_(text), strict_(strict), syntax_only_(syntax_only) {}

  // Members of the document's top-level object for which `keep` says no are checked as the
  // others are (range and depth included) but not built: `skipped` gets their key and the
  // span of their value's text.
  void filter_members(const MemberFilter& keep, const MemberSkipped& skipped) {
    // Only the addresses are kept, so both callables must stay alive until run() has returned.
    keep_ = &keep;
    skipped_ = &skipped;
  }

  // An exception thrown while values are being built, such as a failed allocation, is turned into
  // a ParseError at the byte reached so far, so it reaches the caller the same way as a syntax
  // error.
  std::expected<Value, ParseError> run() {
    try {
      Value result;
      if (!parse_document(result)) return std::unexpected(make_error());
      return result;
    } catch (const std::exception& e) {
      failure_ = Failure{e.what(), pos_, false};
      return std::unexpected(make_error());
    }
  }

  // Reads one literal without the document loop. The decoded text is appended to `out`, which is
  // not cleared first and keeps what was decoded before a failure.
  std::optional<std::size_t> string_literal_at(std::size_t pos, std::string& out) {
    pos_ = pos;
    if (pos_ >= text_.size() || text_[pos_] != '"' || !read_string(out)) return std::nullopt;
    return pos_;
  }

 private:
  // Open containers. Their elements wait on flat stacks (values_, keys_) and become one
  // container, sized once, when it closes.
  struct Frame {
    // The two indexes mark where this container's own elements and keys begin. Everything above
    // them belongs to it when it closes, because each inner container has by then been replaced by
    // a single value.
    bool is_object;
    std::size_t values_begin;
    std::size_t keys_begin;
  };

  std::string_view text_;
  bool strict_;
  // Checks the text only: no values are built, so neither depth nor number range is limited.
  bool syntax_only_;
  std::size_t pos_ = 0;
  Failure failure_;
  std::vector<Frame> stack_;
  std::vector<Value> values_;
  std::vector<std::string_view> keys_;    // into the text, or into escaped_keys_
  // A deque, because keys_ holds views of these strings: growing at the end leaves the existing
  // ones in place, where a vector would move them and leave the views dangling.
  std::deque<std::string> escaped_keys_;  // keys that held escapes, decoded
  // Parallel to keys_, so in strict reading whatever is pushed to or taken from keys_ must be
  // matched here; pop_container uses one index for both.
  std::vector<std::size_t> key_offsets_;  // strict reading: where each key began
  std::string scratch_;
  const MemberFilter* keep_ = nullptr;
  const MemberSkipped* skipped_ = nullptr;
  // Inside a top-level member that is not built: the key, and where its value begins.
  bool skipping_ = false;
  std::string skipped_key_;
  std::size_t skipped_begin_ = 0;

  // Whether values are built at this point.
  bool building() const { return !syntax_only_ && !skipping_; }

  bool fail(std::string message, std::size_t offset) {
    failure_ = Failure{std::move(message), offset, false};
    return false;
  }
  bool fail_eof(std::string message) {
    failure_ = Failure{std::move(message), text_.size(), true};
    return false;
  }

  // Counts line feeds up to the failure. Columns are 1-based, except that an end-of-text error
  // names the last byte read: "[1 2]" fails at offset 3, giving column 4, while "[1," ends at
  // offset 3 and gives column 3.
  ParseError make_error() const {
    std::uint32_t line = 1;
    std::size_t line_start = 0;
    std::size_t end = failure_.offset < text_.size() ? failure_.offset : text_.size();
    for (std::size_t i = 0; i < end; ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    std::size_t column = failure_.at_eof ? end - line_start : end - line_start + 1;
    return ParseError{failure_.message, line, static_cast<std::uint32_t>(column)};
  }

  void skip_space() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  const char* eof_message() const {
    if (stack_.empty()) return "EOF while parsing a value";
    return stack_.back().is_object ? "EOF while parsing an object" : "EOF while parsing a list";
  }

  // Alternates between two states: at a value position it reads a scalar or opens a container, and
  // after a value it needs a comma or the closing bracket. The document is complete when a value
  // finishes with no container open, and then only white space may follow.
  bool parse_document(Value& result) {
    Value value;
    // Each turn reads one scalar or opens/closes one container.
    bool expect_value = true;  // at a value position (vs after a value)
    while (true) {
      skip_space();
      if (expect_value) {
        if (pos_ >= text_.size()) return fail_eof(eof_message());
        char c = text_[pos_];
        if (c == '{' || c == '[') {
          // The test comes before the push, so max_depth containers may be open at once and the
          // next one is refused, even an empty one. The manifest readers compare this message word
          // for word, so it must change in both places.
          if (stack_.size() >= max_depth && !syntax_only_) return fail("recursion limit exceeded", pos_);
          ++pos_;
          // The current stack sizes become the new container's begin indexes, so this must happen
          // before its first key is read.
          stack_.push_back(Frame{c == '{', values_.size(), keys_.size()});
          skip_space();
          if (pos_ >= text_.size()) return fail_eof(eof_message());
          char close = c == '{' ? '}' : ']';
          // An empty container is closed here, since the loop would otherwise demand a value.
          // expect_value is still true when this branch is not taken, so the next turn reads the
          // first element.
          if (text_[pos_] == close) {
            ++pos_;
            if (!pop_container(value)) return false;
            expect_value = false;
            if (!finish_value(value, expect_value)) return false;
            if (stack_.empty()) break;
            continue;
          }
          if (c == '{' && !read_key()) return false;
          continue;
        }
        if (!parse_scalar(value)) return false;
        if (!finish_value(value, expect_value)) return false;
        if (stack_.empty()) break;
        continue;
      }
      // After a value inside a container: "," or the closing bracket.
      Frame& top = stack_.back();
      // A container is surely open here, as the loop ends once a value finishes outside one. `top`
      // stays valid because nothing before its last use pushes to stack_.
      if (pos_ >= text_.size()) return fail_eof(eof_message());
      char c = text_[pos_];
      if (c == ',') {
        ++pos_;
        skip_space();
        if (pos_ >= text_.size()) return fail_eof(eof_message());
        char next = text_[pos_];
        // Looked at before the next key or value is read, so that "[1,]" reports the trailing
        // comma at the bracket instead of a missing value.
        if ((top.is_object && next == '}') || (!top.is_object && next == ']')) {
          return fail("trailing comma", pos_);
        }
        if (top.is_object && !read_key()) return false;
        expect_value = true;
        continue;
      }
      if ((top.is_object && c == '}') || (!top.is_object && c == ']')) {
        ++pos_;
        if (!pop_container(value)) return false;
        if (!finish_value(value, expect_value)) return false;
        if (stack_.empty()) break;
        continue;
      }
      return fail(top.is_object ? "expected `,` or `}`" : "expected `,` or `]`", pos_);
    }
    skip_space();
    if (pos_ < text_.size()) return fail("trailing characters", pos_);
    result = std::move(value);
    return true;
  }

  bool pop_container(Value& out) {
    // Copied, not referenced, because the pop on the next line destroys the stacked frame.
    Frame frame = stack_.back();
    stack_.pop_back();
    // Nothing was pushed for a container that is not being built, so the flat stacks must be left
    // alone; `out` keeps whatever it held and finish_value does not store it.
    if (!building()) return true;
    auto first = values_.begin() + static_cast<std::ptrdiff_t>(frame.values_begin);
    if (!frame.is_object) {
      // Moves the container's elements out in one range. The moved-from slots are then cut off,
      // leaving values_ as it was when the container opened.
      out = Array(std::make_move_iterator(first), std::make_move_iterator(values_.end()));
      values_.resize(frame.values_begin);
      return true;
    }
    Object object;
    std::size_t count = values_.size() - frame.values_begin;
    object.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      // Key i and value i belong together because read_key pushes one key for each value that
      // finish_value later pushes.
      std::string_view key = keys_[frame.keys_begin + i];
      // A repeated key keeps its first position and takes the later value (JSON.parse).
      auto [it, inserted] = object.emplace(boost::json::string_view(key.data(), key.size()), nullptr);
      if (!inserted && strict_) {
        return fail(fmt::format("duplicate key `{}`", key), key_offsets_[frame.keys_begin + i]);
      }
      // Runs for new and repeated keys alike: {"a":1,"b":2,"a":3} ends as a = 3, then b = 2.
      it->value() = std::move(values_[frame.values_begin + i]);
    }
    values_.resize(frame.values_begin);
    keys_.resize(frame.keys_begin);
    if (strict_) key_offsets_.resize(frame.keys_begin);
    out = std::move(object);
    return true;
  }

  // Stores a completed value in its container (or keeps it as the document's value).
  bool finish_value(Value& value, bool& expect_value) {
    expect_value = false;
    // Inside a skipped member the nested values finish with a deeper stack, so size 1 means the
    // member's own value is complete. In {"a": [1]} with "a" refused, the span reported is 6 to 9,
    // just past the bracket.
    if (skipping_ && stack_.size() == 1) {
      skipping_ = false;
      (*skipped_)(skipped_key_, skipped_begin_, pos_);
      return true;
    }
    // With an empty stack the value is the whole document, and parse_document takes it from its
    // own variable.
    if (!stack_.empty() && building()) values_.push_back(std::move(value));
    return true;
  }

  // Reads `"key" :` inside an object.
  bool read_key() {
    skip_space();
    if (pos_ >= text_.size()) return fail_eof("EOF while parsing an object");
    if (text_[pos_] != '"') return fail("key must be a string", pos_);
    // Recorded before the key is consumed, so that a duplicate is reported at its opening quote.
    if (strict_ && building()) key_offsets_.push_back(pos_);
    std::string_view plain = plain_string_at(pos_);
    // Keys that are not built are still checked in full; only their text is dropped, decoded into
    // the scratch buffer when it is not plain.
    if (!building()) {
      scratch_.clear();
      if (plain.data() != nullptr)
        pos_ += plain.size() + 2;
      else if (!read_string(scratch_))
        return false;
    } else if (plain.data() != nullptr) {
      keys_.push_back(plain);
      pos_ += plain.size() + 2;
    } else {
      std::string& key = escaped_keys_.emplace_back();
      if (!read_string(key)) return false;
      keys_.push_back(key);
    }
    skip_space();
    if (pos_ >= text_.size()) return fail_eof("EOF while parsing an object");
    if (text_[pos_] != ':') return fail("expected `:`", pos_);
    ++pos_;
    // The filter applies to keys read with just one container open, which are those of the
    // top-level object. It runs after the colon, so the next byte that is not white space begins
    // the value.
    if (keep_ && stack_.size() == 1 && !syntax_only_) skip_unless_kept();
    return true;
  }

  // The member whose key was just read is not built when the filter says so.
  void skip_unless_kept() {
    // The key was pushed by read_key just before. When it is refused it must be taken off again,
    // since no value will follow it onto values_ and later keys would be paired with the wrong
    // values.
    std::string_view key = keys_.back();
    if ((*keep_)(key)) return;
    skipped_key_.assign(key);
    keys_.pop_back();
    if (strict_) key_offsets_.pop_back();
    // White space is passed first so that the reported span starts at the value's first byte.
    skip_space();
    skipped_begin_ = pos_;
    skipping_ = true;
  }

  // The contents of the string literal at `at` when it is plain ASCII without escapes (the
  // common case, taken straight from the text); a null view otherwise.
  std::string_view plain_string_at(std::size_t at) const {
    // An empty literal gives an empty view whose pointer is not null, so callers must test data()
    // and not empty() to tell it from "not plain".
    const std::size_t end = at + 1 + plain_string_run(text_.data() + at + 1, text_.data() + text_.size());
    if (end < text_.size() && text_[end] == '"') return text_.substr(at + 1, end - at - 1);
    return {};
  }

  // Does not look at what follows the word: "nullx" passes here and then fails in parse_document
  // as trailing characters.
  bool match_word(std::string_view word) {
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (pos_ + i >= text_.size()) return fail_eof("EOF while parsing a value");
      if (text_[pos_ + i] != word[i]) return fail("expected value", pos_ + i);
    }
    pos_ += word.size();
    return true;
  }

  bool parse_scalar(Value& value) {
    char c = text_[pos_];
    switch (c) {
      case 'n':
        if (!match_word("null")) return false;
        value = nullptr;
        return true;
      case 't':
        if (!match_word("true")) return false;
        value = true;
        return true;
      case 'f':
        if (!match_word("false")) return false;
        value = false;
        return true;
      case '"': {
        std::string_view plain = plain_string_at(pos_);
        if (plain.data() != nullptr && !building()) {
          pos_ += plain.size() + 2;
          return true;
        }
        if (plain.data() != nullptr) {
          // The value copies the characters, so it does not depend on the text once parsed; the
          // two added to pos_ are the quotes.
          value = String(boost::json::string_view(plain.data(), plain.size()));
          pos_ += plain.size() + 2;
          return true;
        }
        scratch_.clear();
        if (!read_string(scratch_)) return false;
        value = String(boost::json::string_view(scratch_.data(), scratch_.size()));
        return true;
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return read_number(value);
        return fail("expected value", pos_);
    }
  }

  // Scans the JSON grammar by hand first, because from_chars accepts forms JSON does not, such as
  // "1." or leading zeros. After a leading 0 no more integer digits are taken, so "01" stops after
  // the 0 and the 1 is refused by the caller.
  bool read_number(Value& value) {
    std::size_t start = pos_;
    auto digit = [&](std::size_t i) { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; };
    std::size_t i = pos_;
    if (text_[i] == '-') ++i;
    if (i >= text_.size()) return fail_eof("EOF while parsing a value");
    if (text_[i] == '0') {
      ++i;
    } else if (digit(i)) {
      while (digit(i)) ++i;
    } else {
      return fail("invalid number", i);
    }
    bool integral = true;
    if (i < text_.size() && text_[i] == '.') {
      integral = false;
      ++i;
      if (i >= text_.size()) return fail_eof("EOF while parsing a value");
      if (!digit(i)) return fail("invalid number", i);
      while (digit(i)) ++i;
    }
    if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
      integral = false;
      ++i;
      if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
      if (i >= text_.size()) return fail_eof("EOF while parsing a value");
      if (!digit(i)) return fail("invalid number", i);
      while (digit(i)) ++i;
    }
    pos_ = i;
    // Leaves before the conversions, which is why 1e400 passes the syntax check and is refused by
    // the parsers.
    if (syntax_only_) return true;
    // Not built, but refused where a built one would be.
    const char* b = text_.data() + start;
    const char* e = text_.data() + i;
    if (integral) {
      std::int64_t v = 0;
      auto r = std::from_chars(b, e, v);
      // Two kinds of integer go on to the double below: those outside int64, such as
      // 9223372036854775808, and "-0", whose sign an integer would lose.
      if (r.ec == std::errc() && r.ptr == e && !(v == 0 && *b == '-')) {
        value = v;
        return true;
      }
    }
    double d = 0;
    auto r = std::from_chars(b, e, d);
    // from_chars reports overflow and underflow with the same code and leaves `d` unchanged, so
    // the sign of the exponent tells them apart: 1e-400 becomes 0.0, -1e-400 becomes -0.0, and
    // 1e400 is refused.
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero (as in JavaScript); overflow is an error.
      bool tiny = false;
      for (const char* p = b; p < e; ++p) {
        if (*p == 'e' || *p == 'E') {
          tiny = p[1] == '-';
          break;
        }
      }
      if (!tiny) return fail("number out of range", start);
      d = (*b == '-') ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != e) {
      return fail("invalid number", start);
    }
    if (!std::isfinite(d)) return fail("number out of range", start);
    value = d;
    return true;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Takes exactly four digits of either case, four bits each: "00e9" gives 0xE9. On success pos_
  // is just past the last digit.
  bool read_hex4(unsigned& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (pos_ >= text_.size()) return fail_eof("EOF while parsing a string");
      int h = hex_value(text_[pos_]);
      if (h < 0) return fail("invalid escape", pos_);
      out = (out << 4) | static_cast<unsigned>(h);
      ++pos_;
    }
    return true;
  }

  // Reads a string starting at its opening quote, appending the decoded text to `out`.
  bool read_string(std::string& out) {
    ++pos_;
    const auto* s = reinterpret_cast<const unsigned char*>(text_.data());
    std::size_t n = text_.size();
    while (true) {
      std::size_t run = pos_;
      // Copies whole runs at once. Below, a byte that stops the run and is not a quote, a control
      // character or non-ASCII is taken as a backslash without a test, so plain_string_run must
      // not stop at other bytes.
      pos_ += plain_string_run(text_.data() + pos_, text_.data() + n);
      out.append(text_.data() + run, pos_ - run);
      if (pos_ >= n) return fail_eof("EOF while parsing a string");
      unsigned char c = s[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string", pos_);
      if (c >= 0x80) {
        unicode::Decoded d = unicode::decode(text_, pos_);
        if (!d.valid || (d.code_point >= 0xD800 && d.code_point <= 0xDFFF)) {
          return fail("invalid UTF-8 in string", pos_);
        }
        out.append(text_.data() + pos_, d.length);
        pos_ += d.length;
        continue;
      }
      // Backslash escape.
      ++pos_;
      if (pos_ >= n) return fail_eof("EOF while parsing a string");
      char e = text_[pos_++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          unsigned cp;
          if (!read_hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF && pos_ + 1 < n && text_[pos_] == '\\' && text_[pos_ + 1] == 'u') {
            std::size_t save = pos_;
            pos_ += 2;
            unsigned low;
            if (!read_hex4(low)) return false;
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              // Going back to the backslash lets the loop decode the second escape by itself,
              // which matters when it is another high surrogate that starts a real pair.
              pos_ = save;  // the next escape is read on its own
            }
          }
          // A lone surrogate stays as its WTF-8 form.
          unicode::append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default:
          return fail("invalid escape", pos_ - 1);
      }
    }
  }
};

void write_value(std::string& out, const Value& value, int indent, int depth);

// Writes indent times depth spaces, so an element two levels down in two-space style gets four.
void write_newline_indent(std::string& out, int indent, int depth) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(indent * depth), ' ');
}

void write_int(std::string& out, std::int64_t v) {
  // JavaScript numbers are doubles: integers beyond 2^53 print as the nearest double does.
  constexpr std::int64_t limit = std::int64_t{1} << 53;
  // Within the limit each integer is exact as a double. Past it, 9007199254740993 goes out as the
  // double 9007199254740992.
  if (v >= -limit && v <= limit) {
    write_number(out, v);
  } else {
    write_number(out, static_cast<double>(v));
  }
}

// Recurses once per nesting level, so the stack it needs is bounded for parsed values by
// max_depth; a value built by hand has no such bound. An indent of 0 selects the compact form.
void write_value(std::string& out, const Value& value, int indent, int depth) {
  switch (value.kind()) {
    case boost::json::kind::null:
      out.append("null", 4);
      return;
    case boost::json::kind::bool_:
      if (value.get_bool()) {
        out.append("true", 4);
      } else {
        out.append("false", 5);
      }
      return;
    case boost::json::kind::int64:
      write_int(out, value.get_int64());
      return;
    case boost::json::kind::uint64: {
      std::uint64_t v = value.get_uint64();
      if (v <= (std::uint64_t{1} << 53)) {
        write_number(out, v);
      } else {
        write_number(out, static_cast<double>(v));
      }
      return;
    }
    case boost::json::kind::double_:
      write_number(out, value.get_double());
      return;
    case boost::json::kind::string:
      write_json_string(out, view(value.get_string()));
      return;
    case boost::json::kind::array: {
      const Array& a = value.get_array();
      if (a.empty()) {
        out.append("[]", 2);
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const Value& item : a) {
        if (!first) out.push_back(',');
        first = false;
        if (indent) write_newline_indent(out, indent, depth + 1);
        write_value(out, item, indent, depth + 1);
      }
      // The closing bracket stands at the container's own depth, one level less than its elements.
      // Empty containers have returned above, so they get no line breaks.
      if (indent) write_newline_indent(out, indent, depth);
      out.push_back(']');
      return;
    }
    case boost::json::kind::object: {
      const Object& o = value.get_object();
      if (o.empty()) {
        out.append("{}", 2);
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& entry : o) {
        if (!first) out.push_back(',');
        first = false;
        if (indent) write_newline_indent(out, indent, depth + 1);
        write_json_string(out, std::string_view(entry.key().data(), entry.key().size()));
        out.push_back(':');
        if (indent) out.push_back(' ');
        write_value(out, entry.value(), indent, depth + 1);
      }
      if (indent) write_newline_indent(out, indent, depth);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

std::expected<Value, ParseError> parse(std::string_view text) { return Reader(text, false).run(); }

std::expected<Value, ParseError> parse_strict(std::string_view text) { return Reader(text, true).run(); }

// A third argument of true turns off building, and with it the depth and number limits; the parsed
// result is only asked whether it succeeded.
std::optional<ParseError> check_syntax(std::string_view text) {
  auto checked = Reader(text, false, true).run();
  if (checked) return std::nullopt;
  return std::move(checked.error());
}

namespace {

// The text with every container that opens at nesting level `max_depth` replaced by null; the
// text must be valid JSON (only string literals need care: brackets inside them are not
// structure).
std::string prune_deep_containers(std::string_view text) {
  // Copies byte by byte while tracking strings and depth. With 512 containers open, the next one
  // writes null and sets dropped_from to 513; its closing bracket brings depth back to 512, and
  // 512 + 1 = 513 ends the dropping. White space outside dropped parts is kept.
  std::string out;
  out.reserve(text.size());
  std::size_t depth = 0;
  std::size_t dropped_from = 0;  // the depth at which dropping began; 0 while keeping
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool keep = dropped_from == 0;
    if (in_string) {
      // The escaped byte is consumed together with its backslash, so an escaped quote does not end
      // the string. Strings are followed inside dropped containers too, or a bracket in one would
      // upset the depth.
      if (c == '\\') {
        if (keep) out.push_back(c);
        ++i;
        if (i < text.size() && keep) out.push_back(text[i]);
        continue;
      }
      if (c == '"') in_string = false;
      if (keep) out.push_back(c);
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (keep && depth >= max_depth) {
        dropped_from = depth + 1;
        out += "null";
      }
      ++depth;
      if (dropped_from != 0) continue;
    } else if (c == '}' || c == ']') {
      --depth;
      if (dropped_from != 0) {
        if (depth + 1 == dropped_from) dropped_from = 0;
        continue;
      }
    }
    if (dropped_from == 0) out.push_back(c);
  }
  return out;
}

}  // namespace

std::expected<Value, ParseError> parse_manifest(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto parsed = parse(text);
  // Success and every error other than excess depth are final. The depth error stopped the first
  // pass early, so the rest of the text has not been looked at yet.
  if (parsed || parsed.error().message != "recursion limit exceeded") return parsed;
  // Must come before pruning, which relies on matched brackets and closed strings, and it reports
  // a syntax error at its place in the unpruned text.
  if (auto bad = check_syntax(text)) return std::unexpected(std::move(*bad));
  return parse(prune_deep_containers(text));
}

std::expected<Value, ParseError> parse_manifest(std::string& text, MemberFilter keep, MemberSkipped skipped) {
  // Erased from the caller's string, not just skipped, so that the reported spans count from its
  // first byte.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  auto run = [&](std::string_view t) {
    // A fresh Reader for each attempt, since a failed run leaves its stacks and position behind.
    Reader reader(t, false);
    reader.filter_members(keep, skipped);
    return reader.run();
  };
  auto parsed = run(text);
  if (parsed || parsed.error().message != "recursion limit exceeded") return parsed;
  if (auto bad = check_syntax(text)) return std::unexpected(std::move(*bad));
  // The caller's string is replaced before the second run, whose reports then index the shorter
  // text. Reports made by the first run are superseded by these.
  text = prune_deep_containers(text);
  return run(text);
}

std::optional<std::size_t> read_string_literal(std::string_view text, std::size_t pos, std::string& out) {
  return Reader(text, true).string_literal_at(pos, out);
}

void write_compact(std::string& out, const Value& value) { write_value(out, value, 0, 0); }

std::string to_compact(const Value& value) {
  std::string out;
  write_compact(out, value);
  return out;
}

void write_pretty(std::string& out, const Value& value) { write_value(out, value, 2, 0); }

std::string to_pretty(const Value& value) {
  std::string out;
  write_pretty(out, value);
  return out;
}

const Value* find(const Object& object, std::string_view key) {
  // Gives a pointer into the object itself, or null when the key is absent, so it lasts only as
  // long as the object is alive and that entry is not moved or removed.
  return object.if_contains(boost::json::string_view(key.data(), key.size()));
}

const String* find_string(const Object& object, std::string_view key) {
  const Value* v = find(object, key);
  return v ? v->if_string() : nullptr;
}

const Object* find_object(const Object& object, std::string_view key) {
  const Value* v = find(object, key);
  return v ? v->if_object() : nullptr;
}

const Array* find_array(const Object& object, std::string_view key) {
  const Value* v = find(object, key);
  return v ? v->if_array() : nullptr;
}

}  // namespace support::json
