/*
 * Tells in one pass, without building a value, whether a text is already in the compact form the
 * JSON writer gives, as far as that can be judged cheaply. A loop with its own stack of open
 * containers drives small readers that share one cursor: each moves it past what it accepts, or
 * returns false and thereby ends the whole check. White space is refused simply because no reader
 * consumes it. True is a firm answer, while false may only mean that the text needs the full
 * parse.
 */
#include "support/json_canonical.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "support/json_scan.h"

namespace support::json {
namespace {

// The one pass behind is_canonical. Anything unusual answers false (the caller then takes the
// full parse).
class CanonicalCheck {
 public:
  explicit CanonicalCheck(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool run() {
    if (!value()) return false;
    while (!stack_.empty()) {
      // This reference is good only until value() pushes a new frame, so it is not used after that
      // call.
      Frame& frame = stack_.back();
      if (p_ == end_) return false;
      const char close = frame.object ? '}' : ']';
      if (*p_ == close) {
        ++p_;
        pop_frame();
        continue;
      }
      if (*p_ != ',') return false;
      ++p_;
      if (frame.object && !key()) return false;
      if (!value()) return false;
    }
    return p_ == end_;
  }

 private:
  struct Frame {
    bool object;
    std::size_t first_key;  // index into keys_ of this object's first key
  };

  static constexpr std::size_t max_depth = 500;
  // Each new key is compared with all earlier ones of its object, so the limit keeps that search
  // short; a seventeenth key gives false.
  static constexpr std::size_t max_keys = 16;  // larger objects take the full parse

  // One value; a container's first element is read here and the rest by `run`.
  bool value() {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"':
        return string();
      case '{':
      case '[': {
        const bool object = *p_ == '{';
        ++p_;
        if (p_ == end_) return false;
        if (*p_ == (object ? '}' : ']')) {
          ++p_;
          return true;
        }
        // Empty containers have returned above and are not counted, so real nesting can reach 501,
        // still within the 512 the parser accepts.
        if (stack_.size() == max_depth) return false;
        stack_.push_back({object, keys_.size()});
        // Calls itself for the first element, so "[[[" recurses once per bracket, bounded by the
        // depth limit.
        if (object) return key() && value();
        return value();
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  bool key() {
    const char* start = p_;
    if (p_ == end_ || *p_ != '"' || !string()) return false;
    // The name is the raw text with its quotes. Comparing raw text is enough to find duplicates
    // because escape() admits a single spelling for each character.
    std::string_view name(start, static_cast<std::size_t>(p_ - start));
    const Frame& frame = stack_.back();
    if (keys_.size() - frame.first_key >= max_keys) return false;
    for (std::size_t i = frame.first_key; i < keys_.size(); ++i)
      if (keys_[i] == name) return false;
    keys_.push_back(name);
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    return true;
  }

  void pop_frame() {
    // Drops this object's keys, so those of the enclosing object are again at the end of keys_.
    keys_.resize(stack_.back().first_key);
    stack_.pop_back();
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    return true;
  }

  bool number() {
    const char* start = p_;
    if (p_ != end_ && *p_ == '-') ++p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    if (*p_ == '0') {
      ++p_;
      if (start[0] == '-') return false;  // "-0" is written as 0
    } else {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    // The count includes a minus sign. Fifteen nines are below 2^53 = 9007199254740992, which has
    // sixteen digits. Fractions and exponents are left to the full parse.
    if (p_ - start > 15) return false;  // beyond what surely reads back exactly (2^53)
    return p_ == end_ || (*p_ != '.' && *p_ != 'e' && *p_ != 'E');
  }

  bool string() {
    ++p_;  // the opening quote
    while (p_ != end_) {
      // May stop at an ordinary ASCII byte as well as at a special one; the branches below handle
      // both.
      skip_plain();
      if (p_ == end_) return false;
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape()) return false;
      } else if (c < 0x80) {
        ++p_;
      } else if (!utf8()) {
        return false;
      }
    }
    return false;
  }

  // Skips the leading bytes that need no look of their own.
  void skip_plain() { p_ += support::json::plain_string_run(p_, end_); }

  // The escapes the writer produces: the short forms, and \u00xx (lower-case) for the other
  // control characters.
  bool escape() {
    if (end_ - p_ < 2) return false;
    switch (p_[1]) {
      case '"':
      case '\\':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        p_ += 2;
        return true;
      case 'u': {
        if (end_ - p_ < 6 || p_[2] != '0' || p_[3] != '0') return false;
        const char high = p_[4], low = p_[5];
        const bool low_ok = (low >= '0' && low <= '9') || (low >= 'a' && low <= 'f');
        if ((high != '0' && high != '1') || !low_ok) return false;
        const int code = (high - '0') * 16 + (low <= '9' ? low - '0' : low - 'a' + 10);
        if (code == 8 || code == 9 || code == 10 || code == 12 || code == 13) return false;
        p_ += 6;
        return true;
      }
      default:
        return false;
    }
  }

  // One well-formed UTF-8 sequence of two to four bytes (no surrogates, no overlong forms).
  bool utf8() {
    const unsigned char c = static_cast<unsigned char>(*p_);
    int length;
    // The second byte's range narrows after four lead bytes: E0 and F0 would otherwise allow
    // overlong forms, ED would allow surrogates, and F4 would go past U+10FFFF. Leads C0 and C1
    // are overlong and match no branch.
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
      length = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (end_ - p_ < length) return false;
    const unsigned char second = static_cast<unsigned char>(p_[1]);
    if (second < low || second > high) return false;
    for (int i = 2; i < length; ++i) {
      const unsigned char next = static_cast<unsigned char>(p_[i]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    p_ += length;
    return true;
  }

  const char* p_;
  const char* end_;
  std::vector<Frame> stack_;
  std::vector<std::string_view> keys_;
};

}  // namespace

bool is_canonical(std::string_view text) { return CanonicalCheck(text).run(); }

}  // namespace support::json
