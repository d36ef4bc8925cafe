/*
 * Checks the syntax of a regular expression and reports the first error with its byte offset,
 * building neither a tree nor a matcher. A first pass counts capturing groups, because the meaning
 * of `\2` or `\k` can depend on groups further right. The second pass walks the pattern with one
 * shared cursor, `i_`, and an explicit stack of open groups. Class and escape routines advance
 * that cursor, and a false result from one of them ends the walk. Named references are collected
 * on the way and resolved at the end, so one may stand before its group.
 */
#include "ecma/parse/regex.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "ecma/parse/lexer.h"
#include "support/id_chars.h"
#include "support/unicode.h"

namespace ecma::parse_detail {

namespace {

#include "ecma/parse/regex_props.inc"

// The lookup is a binary search, so each table must be sorted by byte order; an entry out of place
// would silently be missed.
template <std::size_t N>
bool in_table(const std::string_view (&table)[N], std::string_view s) {
  return std::binary_search(std::begin(table), std::end(table), s);
}

// These may follow a `\` as themselves in Unicode mode. `/` is not among them and is tested
// separately in `unicode_char_escape`.
bool is_syntax_char(char32_t c) {
  switch (c) {
    case '^':
    case '$':
    case '\\':
    case '.':
    case '*':
    case '+':
    case '?':
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Gives -1 for anything else, including the 0 that `peek_byte` returns past the end, so callers
// can test digits without a bounds check.
int hex_digit(char32_t c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
  return -1;
}

// Characters that close or structure a class in `v` mode and must be escaped inside it.
bool is_class_set_syntax_char(char32_t c) {
  switch (c) {
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case '/':
    case '-':
    case '\\':
    case '|':
      return true;
    default:
      return false;
  }
}
// In a `v` class a `\` may precede these, as in `\&` or `\!`, although `unicode_char_escape` would
// refuse them.
bool is_class_set_reserved_punctuator(char32_t c) {
  switch (c) {
    case '&':
    case '-':
    case '!':
    case '#':
    case '%':
    case ',':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '@':
    case '`':
    case '~':
      return true;
    default:
      return false;
  }
}
// Reserved only when doubled: `[a!b]` is fine and `[a!!b]` is an error. `-` is absent because it
// is already a class syntax character.
bool is_class_set_reserved_double(char32_t c) {
  switch (c) {
    case '&':
    case '!':
    case '#':
    case '$':
    case '%':
    case '*':
    case '+':
    case ',':
    case '.':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '?':
    case '@':
    case '^':
    case '`':
    case '~':
      return true;
    default:
      return false;
  }
}

// One class atom: a character (its value) or a set (`\d`, `\p{..}`, a nested class).
struct ClassAtom {
  // When set, `value` stays 0 and means nothing, so range checks must look at this first.
  bool is_set = false;
  char32_t value = 0;
  bool may_contain_strings = false;
};

// An open `v`-mode class: what kind of expression it is and whether it may match strings.
struct SetFrame {
  std::uint32_t start;
  bool negated;
  std::uint8_t kind = 0;  // 0 one operand so far (or none), 1 union, 2 intersection, 3 subtraction
  std::uint32_t operands = 0;
  bool expect_operand = false;  // after `&&` or `--`
  // Folded over the operands as they arrive; the operator decides which one counts on closing.
  // `all_strings` starts true so that `&=` works from the first operand.
  bool any_strings = false, all_strings = true, first_strings = false;
};

// An entry of the stack of open parentheses. `parent_alt` is fixed when the group opens, `cur_alt`
// moves on at each `|`, and `kind` decides at `)` whether a quantifier may follow.
struct Group {
  enum Kind : std::uint8_t { Root, Plain, Lookahead, Lookbehind } kind;
  std::uint32_t start;
  std::uint32_t parent_alt;  // the alternative the group sits in
  std::uint32_t cur_alt;     // its current alternative
};

// Alternatives form a tree (an alternative's parent is the alternative holding its group);
// duplicate group names are fine only in different alternatives of one group.
struct Alt {
  std::uint32_t parent;
  // Alternatives separated by `|` in the same group share this id, which is how siblings are
  // recognised.
  std::uint32_t group;
  // One more than the parent's, so two alternatives can be brought to the same level before
  // climbing together.
  std::uint32_t depth;
};

// Good for a single `run`: the cursor, counts and names are not reset. Offsets are 32-bit, which
// bounds the pattern's length.
class Checker {
 public:
  Checker(std::string_view pattern, std::string_view flags) : s_(pattern), n_(std::uint32_t(pattern.size())) {
    v_ = flags.find('v') != std::string_view::npos;
    // `v` implies `u_`, so a test of `u_` covers both modes and `v_` is tested only for what `v`
    // adds.
    u_ = v_ || flags.find('u') != std::string_view::npos;
  }

  std::optional<RegexError> run() {
    // Has to come before `parse`, which reads `captures_` and `named_` while the groups to the
    // right are still unseen.
    prescan();
    if (err_) return err_;
    parse();
    if (err_) return err_;
    // Resolved only now so that `\k<a>(?<a>x)` passes. The entries are in pattern order, so the
    // leftmost unknown name is reported.
    for (auto& [name, off] : refs_)
      if (!names_.count(name)) return RegexError{"invalid named reference", off};
    return std::nullopt;
  }

 private:
  std::string_view s_;
  std::uint32_t n_;
  std::uint32_t i_ = 0;
  bool u_ = false, v_ = false;
  bool named_ = false;  // the pattern has a named group: `\k` is a reference everywhere
  // The total for the whole pattern, not the number opened so far: in `\2(a)(b)` the `\2` is a
  // back reference.
  std::uint32_t captures_ = 0;
  std::optional<RegexError> err_;
  // Referred to by index, since growth may move the elements.
  std::vector<Alt> alts_;
  std::unordered_map<std::string, std::uint32_t> names_;  // name -> alternative of its latest group
  std::vector<std::pair<std::string, std::uint32_t>> refs_;

  // Returns false so callers can write `return fail(...)`. An error already recorded is kept, so
  // the innermost and earliest reason survives.
  bool fail(const char* reason, std::uint32_t at) {
    if (!err_) err_ = RegexError{reason, at};
    return false;
  }
  bool at_end() const { return i_ >= n_; }
  // Past the end this gives 0, as a NUL byte in the pattern would, so only `at_end` can tell the
  // end. The unsigned cast keeps bytes of 0x80 and above from turning into huge code points.
  char32_t peek_byte(std::uint32_t k = 0) const { return i_ + k < n_ ? static_cast<unsigned char>(s_[i_ + k]) : 0; }
  // The character at i_ as a code point; advances.
  char32_t take_char() {
    // `i_` must be at the first byte of a character; advancing by the decoded length keeps it on a
    // boundary.
    auto d = support::unicode::decode(s_, i_);
    i_ += d.length;
    return d.code_point;
  }

  // Counts capturing groups and notes whether any group has a name, skipping escapes and classes.
  void prescan() {
    int class_depth = 0;
    for (std::uint32_t k = 0; k < n_; ++k) {
      char c = s_[k];
      if (c == '\\') {
        // Skipping one byte is enough even before a multibyte character, because its remaining
        // bytes can't equal any ASCII character tested here.
        ++k;
        continue;
      }
      // A `(` in a class is literal: `[(](a)` has one group. Only `v` classes nest; otherwise an
      // inner `[` is literal too and the first `]` closes.
      if (class_depth > 0) {
        if (c == ']')
          --class_depth;
        else if (c == '[' && v_)
          ++class_depth;
        continue;
      }
      if (c == '[') {
        class_depth = 1;
      } else if (c == '(') {
        if (k + 1 < n_ && s_[k + 1] == '?') {
          // `(?<=` and `(?<!` are lookbehinds and don't capture; any other character after `(?<`
          // starts a name.
          if (k + 2 < n_ && s_[k + 2] == '<' && k + 3 < n_ && s_[k + 3] != '=' && s_[k + 3] != '!') {
            ++captures_;
            named_ = true;
          }
        } else {
          ++captures_;
        }
      }
    }
    if (u_) named_ = true;  // `\k` is never an identity escape with `u` or `v`
  }

  // `parent` must already be in `alts_`, since its depth is read here. The returned index stays
  // valid as the vector grows.
  std::uint32_t new_alt(std::uint32_t parent, std::uint32_t group) {
    alts_.push_back({parent, group, alts_[parent].depth + 1});
    return std::uint32_t(alts_.size() - 1);
  }

  // Whether groups in alternatives x and y (y later) could both take part in one match.
  bool might_both_participate(std::uint32_t x, std::uint32_t y) const {
    // Climbs from both sides to the nearest common alternative; `cx` and `cy` end as the steps
    // just below it on each side. One that stays unset means that alternative contains the other,
    // so both can match.
    std::uint32_t cx = UINT32_MAX, cy = UINT32_MAX;
    while (alts_[x].depth > alts_[y].depth) cx = x, x = alts_[x].parent;
    while (alts_[y].depth > alts_[x].depth) cy = y, y = alts_[y].parent;
    while (x != y) cx = x, cy = y, x = alts_[x].parent, y = alts_[y].parent;
    if (cx == UINT32_MAX || cy == UINT32_MAX) return true;
    // Siblings in one group exclude each other: in `(?<a>x)|(?<a>y)` both steps belong to group 0,
    // so the result is false. In `(?:(?<a>x))(?:(?<a>y))` the steps lie in two different groups
    // that match in sequence, so it is true.
    return alts_[cx].group != alts_[cy].group;
  }

  // A group name after `(?<` or `\k<`, up to and including `>`.
  bool parse_group_name(std::string& out) {
    std::uint32_t start = i_;
    out.clear();
    while (true) {
      if (at_end()) return fail("invalid capture group name", start);
      char32_t c;
      if (peek_byte() == '>') {
        ++i_;
        break;
      }
      if (peek_byte() == '\\') {
        ++i_;
        if (peek_byte() != 'u') return fail("invalid capture group name", start);
        ++i_;
        // Braces and joined surrogate pairs are accepted in names whatever the flags.
        if (!read_unicode_escape_body(c, true)) return fail("invalid Unicode escape in group name", start);
      } else {
        c = take_char();
      }
      // The first character follows the stricter identifier-start rule; later ones may also be the
      // zero-width non-joiner and joiner. `_` needs no mention there because it counts as an
      // identifier-continue character.
      bool ok = out.empty() ? (c == '$' || c == '_' || support::unicode::is_id_start(c))
                            : (c == '$' || c == 0x200C || c == 0x200D || support::unicode::is_id_continue(c));
      if (!ok) return fail("invalid capture group name", start);
      support::unicode::append_utf8(out, c);
    }
    if (out.empty()) return fail("invalid capture group name", start);
    return true;
  }

  // After `\u`: `XXXX` (joining an escaped surrogate pair in Unicode mode) or, in Unicode mode
  // or group names, `{X...}`.
  bool read_unicode_escape_body(char32_t& cp, bool braces_ok) {
    // A false result records no error; the caller chooses the message or, in Annex B mode, falls
    // back to a literal `u`.
    if (peek_byte() == '{' && braces_ok) {
      ++i_;
      std::uint32_t v = 0;
      std::uint32_t digits = 0;
      while (!at_end() && hex_digit(peek_byte()) >= 0) {
        v = v * 16 + std::uint32_t(hex_digit(peek_byte()));
        // Checked at each digit, so `v` is at most 0x10FFFF before the next multiplication by 16
        // and can't overflow, however many digits follow.
        if (v > 0x10FFFF) return false;
        ++digits;
        ++i_;
      }
      if (digits == 0 || peek_byte() != '}') return false;
      ++i_;
      cp = v;
      return true;
    }
    // Reads at a given offset without moving the cursor, so that a second escape that is no low
    // surrogate is left to be read on its own.
    auto four = [&](std::uint32_t at, char32_t& out) {
      if (at + 4 > n_) return false;
      std::uint32_t v = 0;
      for (std::uint32_t k = 0; k < 4; ++k) {
        int h = hex_digit(static_cast<unsigned char>(s_[at + k]));
        if (h < 0) return false;
        v = v * 16 + std::uint32_t(h);
      }
      out = v;
      return true;
    };
    if (!four(i_, cp)) return false;
    i_ += 4;
    // Without `braces_ok` the halves stay two separate UTF-16 units, as matching outside Unicode
    // mode expects.
    if (cp >= 0xD800 && cp <= 0xDBFF && braces_ok && i_ + 1 < n_ && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
      char32_t lo;
      if (four(i_ + 2, lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        i_ += 6;
      }
    }
    return true;
  }

  // `\p{...}` after the `p`/`P`. Sets `strings` for a property of strings (`v` mode only).
  bool parse_property(bool negated, bool& strings) {
    // Both the `\` and the letter must have been read already; errors point at the `\`.
    std::uint32_t start = i_ - 2;
    strings = false;
    if (peek_byte() != '{') return fail("invalid property name", start);
    ++i_;
    auto word = [&]() {
      std::uint32_t b = i_;
      while (!at_end() && (is_ascii_letter(peek_byte()) || is_digit(peek_byte()) || peek_byte() == '_')) ++i_;
      return s_.substr(b, i_ - b);
    };
    std::string_view name = word(), value;
    bool has_value = false;
    if (peek_byte() == '=') {
      ++i_;
      has_value = true;
      value = word();
    }
    if (peek_byte() != '}') return fail("invalid property name", start);
    ++i_;
    if (has_value) {
      if (name == "General_Category" || name == "gc") {
        if (in_table(kGeneralCategoryValues, value)) return true;
      } else if (name == "Script" || name == "sc" || name == "Script_Extensions" || name == "scx") {
        if (in_table(kScriptValues, value)) return true;
      }
      return fail("invalid property name", start);
    }
    // A bare name may be a general category value or a binary property. The script table isn't
    // consulted, so a script needs `Script=` or one of its variants.
    if (in_table(kGeneralCategoryValues, name) || in_table(kBinaryProperties, name)) return true;
    if (v_ && in_table(kStringProperties, name)) {
      // The complement of a set holding multi-character strings is not a set of characters, so
      // `\P` is refused.
      if (negated) return fail("negated property of strings", start);
      strings = true;
      return true;
    }
    return fail("invalid property name", start);
  }

  // `\f \n \r \t \v` at the letter.
  bool control_escape(char32_t& value) {
    // The two strings run in parallel: `n` is at index 1 of `letters`, and index 1 of `values` is
    // the line feed.
    static constexpr std::string_view letters = "fnrtv", values = "\f\n\r\t\v";
    std::size_t k = letters.find(char(peek_byte()));
    if (peek_byte() == 0 || k == std::string_view::npos) return false;
    value = char32_t(values[k]);
    ++i_;
    return true;
  }

  // A character escape valid in Unicode mode (after the `\`, at the escape letter). Returns
  // false, without an error, when the letter starts no such escape.
  bool unicode_char_escape(char32_t& value) {
    std::uint32_t start = i_ - 1;
    char32_t e = peek_byte();
    if (control_escape(value)) return true;
    switch (e) {
      case 'c':
        if (!is_ascii_letter(peek_byte(1))) return fail("invalid control escape", start);
        // The low five bits make case irrelevant: `J` is 74 and `j` is 106, and both give 10, the
        // line feed.
        value = peek_byte(1) % 32;
        i_ += 2;
        return true;
      case '0':
        // `\0` is NUL only when no digit follows; `\01` would read as legacy octal, which Unicode
        // mode doesn't have.
        if (is_digit(peek_byte(1))) return fail("invalid decimal escape", start);
        value = 0;
        ++i_;
        return true;
      case 'x':
        if (hex_digit(peek_byte(1)) < 0 || hex_digit(peek_byte(2)) < 0) return fail("invalid escape", start);
        value = char32_t(hex_digit(peek_byte(1)) * 16 + hex_digit(peek_byte(2)));
        i_ += 3;
        return true;
      case 'u':
        ++i_;
        if (!read_unicode_escape_body(value, true)) return fail("invalid Unicode escape", start);
        return true;
      default:
        if (e == '/' || is_syntax_char(e)) {
          value = e;
          ++i_;
          return true;
        }
        // Unknown letters are errors in Unicode mode, so class code must handle its extra escapes,
        // such as `\-`, before calling here.
        return fail("invalid escape", start);
    }
  }

  // An Annex B character escape (no `u`/`v`), at the letter after `\`. Always succeeds but for
  // `\k` with named groups; `\c` without a letter leaves the `c` unread (the `\` is literal).
  bool annex_b_char_escape(char32_t& value, bool in_class) {
    std::uint32_t start = i_ - 1;
    char32_t e = peek_byte();
    if (control_escape(value)) return true;
    switch (e) {
      case 'c':
        // A class also takes digits and `_` after `\c`: in `[\c1]` the value is 49 % 32 = 17.
        if (is_ascii_letter(peek_byte(1)) || (in_class && (is_digit(peek_byte(1)) || peek_byte(1) == '_'))) {
          value = peek_byte(1) % 32;
          i_ += 2;
        } else {
          value = '\\';
        }
        return true;
      case 'x':
        // Without two hex digits the escape is just the letter: `\x4` matches `x4`.
        if (hex_digit(peek_byte(1)) >= 0 && hex_digit(peek_byte(2)) >= 0) {
          value = char32_t(hex_digit(peek_byte(1)) * 16 + hex_digit(peek_byte(2)));
          i_ += 3;
        } else {
          value = 'x';
          ++i_;
        }
        return true;
      case 'u': {
        ++i_;
        std::uint32_t save = i_;
        if (!read_unicode_escape_body(value, false)) {
          i_ = save;
          value = 'u';
        }
        return true;
      }
      case 'k':
        // Outside a class `atom_escape` has already taken `\k` when `named_` is set, so this
        // catches `[\k]`.
        if (named_) return fail("invalid escape", start);
        value = 'k';
        ++i_;
        return true;
      default:
        if (e >= '0' && e <= '7') {
          // legacy octal: up to three digits, at most \377
          std::uint32_t v = e - '0';
          ++i_;
          if (peek_byte() >= '0' && peek_byte() <= '7') {
            v = v * 8 + (peek_byte() - '0');
            ++i_;
            // A third digit is taken only after a first digit of 0 to 3, which caps the value at
            // 255. `\400` is therefore `\40`, value 32, followed by a literal `0`.
            if (e <= '3' && peek_byte() >= '0' && peek_byte() <= '7') {
              v = v * 8 + (peek_byte() - '0');
              ++i_;
            }
          }
          value = v;
          return true;
        }
        value = take_char();
        return true;
    }
  }

  // A class atom of a class without `v` (at the atom). Literal astral characters outside
  // Unicode mode are two UTF-16 units: `pending_low_` carries the second.
  char32_t pending_low_ = 0;
  bool class_atom(ClassAtom& out) {
    out = {};
    // The second unit is handed out before anything is read, since the cursor has already passed
    // the character. Zero can mean "none" because a low surrogate is at least 0xDC00.
    if (pending_low_) {
      out.value = pending_low_;
      pending_low_ = 0;
      return true;
    }
    if (peek_byte() != '\\') {
      char32_t c = take_char();
      if (!u_ && c > 0xFFFF) {
        // U+1F600 minus 0x10000 is 0xF600: the top bits 0x3D give 0xD83D now, the low ten bits
        // 0x200 give 0xDE00 for the next call.
        out.value = 0xD800 + ((c - 0x10000) >> 10);
        pending_low_ = 0xDC00 + ((c - 0x10000) & 0x3FF);
      } else {
        out.value = c;
      }
      return true;
    }
    std::uint32_t start = i_;
    ++i_;
    if (at_end()) return fail("\\ at end of pattern", start);
    char32_t e = peek_byte();
    switch (e) {
      case 'b':
        // Inside a class `\b` is the backspace character; outside one `atom_escape` treats it as a
        // word boundary.
        out.value = 8;
        ++i_;
        return true;
      case '-':
        out.value = '-';
        ++i_;
        return true;
      case 'd':
      case 'D':
      case 's':
      case 'S':
      case 'w':
      case 'W':
        out.is_set = true;
        ++i_;
        return true;
      case 'p':
      case 'P':
        // Without Unicode mode `\p` is no property escape and goes on to Annex B, where it is the
        // letter itself.
        if (u_) {
          ++i_;
          bool strings;
          out.is_set = true;
          return parse_property(e == 'P', strings);
        }
        break;
      default:
        break;
    }
    if (u_) return unicode_char_escape(out.value);
    if (e == '8' || e == '9') {
      out.value = e;
      ++i_;
      return true;
    }
    return annex_b_char_escape(out.value, true);
  }

  // Expects the cursor just after `[`. The class may be empty: `[]` and `[^]` both pass.
  bool parse_class() {
    std::uint32_t start = i_ - 1;
    if (peek_byte() == '^') ++i_;
    pending_low_ = 0;
    while (true) {
      // A waiting low surrogate is still an atom to deliver, so neither the end nor a `]` may be
      // acted on before it.
      if (at_end() && !pending_low_) return fail("unterminated character class", start);
      if (!pending_low_ && peek_byte() == ']') {
        ++i_;
        return true;
      }
      ClassAtom lo;
      if (!class_atom(lo)) return false;
      // A `-` right before `]` is literal, as in `[a-]`. After a split astral character the range
      // starts from its second unit, so the `-` has to wait until that unit has been returned as
      // `lo`.
      if (!pending_low_ && peek_byte() == '-' && i_ + 1 < n_ && s_[i_ + 1] != ']') {
        std::uint32_t dash = i_;
        ++i_;
        ClassAtom hi;
        if (!class_atom(hi)) return false;
        // A set has no single value to order. Without `u`, `[\d-z]` is simply a set, a dash and a
        // `z`.
        if (lo.is_set || hi.is_set) {
          if (u_) return fail("invalid character class range", dash);
        } else if (lo.value > hi.value) {
          return fail("range out of order in character class", dash);
        }
      }
    }
  }

  // ---- `v` mode classes

  bool set_frame_close(SetFrame& f, bool& strings) {
    if (f.expect_operand) return fail("missing operand in character class", i_);
    strings = f.kind == 0   ? f.first_strings
              : f.kind == 1 ? f.any_strings
              : f.kind == 2 ? f.all_strings
                            : f.first_strings;
    if (f.operands == 0) strings = false;
    if (f.negated && strings) return fail("negated character class may contain strings", f.start);
    return true;
  }

  // Called once per operand, after `parse_class_v` has recorded any operator before it. The first
  // operand leaves `kind` open, and a second one with no operator between makes it a union.
  bool set_add_operand(SetFrame& f, bool is_range, bool strings) {
    if (f.expect_operand) {
      // A bare range can't be an operand of `&&` or `--`: `[\w&&a-z]` fails while `[\w&&[a-z]]`
      // passes.
      if (is_range) return fail("invalid set operation in character class", i_);
      f.expect_operand = false;
    } else if (f.operands > 0) {
      // Once an operator is in use each further operand needs one too, so `[a&&bc]` fails at `c`.
      if (f.kind == 2 || f.kind == 3) return fail("invalid set operation in character class", i_);
      f.kind = 1;
    } else {
      f.first_strings = strings;
      // A range fixes the class as a union at once, so a later `&&` as in `[a-z&&b]` is refused.
      if (is_range) f.kind = 1;
    }
    ++f.operands;
    f.any_strings |= strings;
    f.all_strings &= strings;
    return true;
  }

  // A ClassSetCharacter (also inside `\q{}`), at it. `is_char` false: not a character
  // (a nested class, a set escape or an operator comes next) and nothing was read.
  bool set_character(char32_t& value, bool& is_char) {
    is_char = false;
    char32_t c = peek_byte();
    if (c == '\\') {
      std::uint32_t start = i_;
      char32_t e = peek_byte(1);
      switch (e) {
        case 'd':
        case 'D':
        case 's':
        case 'S':
        case 'w':
        case 'W':
        case 'p':
        case 'P':
        case 'q':
          // Left unread for the caller: `parse_class_v` has already handled these at class level,
          // so arriving here means a place where only a character fits, such as a range end or
          // `\q{}`.
          return true;
        case 'b':
          i_ += 2;
          value = 8;
          is_char = true;
          return true;
        default:
          break;
      }
      if (i_ + 1 >= n_) return fail("\\ at end of pattern", start);
      // Must come before `unicode_char_escape`, which accepts few of these and would report the
      // rest as errors.
      if (is_class_set_reserved_punctuator(e)) {
        i_ += 2;
        value = e;
        is_char = true;
        return true;
      }
      ++i_;
      if (!unicode_char_escape(value)) return false;
      is_char = true;
      return true;
    }
    if (is_class_set_syntax_char(c)) return true;
    if (is_class_set_reserved_double(c) && peek_byte(1) == c) return true;
    value = take_char();
    is_char = true;
    return true;
  }

  // Expects the cursor just after the outer `[` and reads up to its matching `]`. Nested classes
  // go on an explicit stack, so deep nesting costs heap memory and not call depth.
  bool parse_class_v() {
    std::vector<SetFrame> stack;
    auto open = [&]() {
      SetFrame f{i_ - 1, false};
      if (peek_byte() == '^') {
        f.negated = true;
        ++i_;
      }
      stack.push_back(f);
    };
    open();
    while (!stack.empty()) {
      if (at_end()) return fail("unterminated character class", stack.front().start);
      // This reference dies when `open` grows the vector or the frame is popped, so both of those
      // branches go back to the loop head without touching `f` again.
      SetFrame& f = stack.back();
      char32_t c = peek_byte();
      if (c == ']') {
        ++i_;
        bool strings;
        if (!set_frame_close(f, strings)) return false;
        stack.pop_back();
        // The closed class becomes one operand of the class around it and passes on whether it may
        // hold strings.
        if (!stack.empty() && !set_add_operand(stack.back(), false, strings)) return false;
        continue;
      }
      if (c == '[') {
        ++i_;
        open();
        continue;
      }
      if ((c == '&' && peek_byte(1) == '&') || (c == '-' && peek_byte(1) == '-')) {
        std::uint8_t kind = c == '&' ? 2 : 3;
        // An operator needs an operand before it and can't be mixed with another kind: `[a--b--c]`
        // passes, `[a&&b--c]` and `[ab&&c]` don't.
        if (f.operands == 0 || f.expect_operand || (f.kind != 0 && f.kind != kind))
          return fail("invalid set operation in character class", i_);
        i_ += 2;
        if (kind == 2 && peek_byte() == '&') return fail("invalid set operation in character class", i_);
        f.kind = kind;
        f.expect_operand = true;
        continue;
      }
      if (c == '\\') {
        char32_t e = peek_byte(1);
        if (e == 'd' || e == 'D' || e == 's' || e == 'S' || e == 'w' || e == 'W') {
          i_ += 2;
          if (!set_add_operand(f, false, false)) return false;
          continue;
        }
        if (e == 'p' || e == 'P') {
          i_ += 2;
          bool strings;
          if (!parse_property(e == 'P', strings)) return false;
          if (!set_add_operand(f, false, strings)) return false;
          continue;
        }
        if (e == 'q') {
          std::uint32_t qs = i_;
          i_ += 2;
          if (peek_byte() != '{') return fail("invalid escape", qs);
          ++i_;
          bool strings = false;
          std::uint32_t len = 0;
          while (true) {
            if (at_end()) return fail("unterminated class string disjunction", qs);
            if (peek_byte() == '}' || peek_byte() == '|') {
              // An alternative of exactly one character counts as a plain character; an empty or
              // longer one is a string. In `\q{a|bc}` the lengths are 1 and 2, so the second sets
              // `strings`.
              if (len != 1) strings = true;
              len = 0;
              if (peek_byte() == '}') {
                ++i_;
                break;
              }
              ++i_;
              continue;
            }
            char32_t v;
            bool is_char;
            if (!set_character(v, is_char)) return false;
            if (!is_char) return fail("invalid character in class string", i_);
            ++len;
          }
          if (!set_add_operand(f, false, strings)) return false;
          continue;
        }
      }
      char32_t lo;
      bool is_char;
      std::uint32_t at = i_;
      if (!set_character(lo, is_char)) return false;
      if (!is_char) return fail("invalid character in character class", at);
      bool is_range = false;
      // `--` is left for the operator branch. Unlike in `parse_class`, a trailing dash is an
      // error: in `[a-]` the `]` is no character, so the range fails.
      if (peek_byte() == '-' && peek_byte(1) != '-') {
        std::uint32_t dash = i_;
        ++i_;
        char32_t hi;
        if (!set_character(hi, is_char)) return false;
        if (!is_char) return fail("invalid character class range", dash);
        if (lo > hi) return fail("range out of order in character class", dash);
        is_range = true;
      }
      if (!set_add_operand(f, is_range, false)) return false;
    }
    return true;
  }

  // `{n}`, `{n,}` or `{n,m}` at i_; false (i_ unchanged) when the text is not one.
  bool braced_quantifier(bool& out_of_order) {
    // Scans with its own index so that `i_` moves only on success. The lower bound is required, so
    // `{,5}` is not a quantifier.
    std::uint32_t k = i_ + 1;
    auto digits = [&](std::string_view& out) {
      std::uint32_t b = k;
      while (k < n_ && is_digit(static_cast<unsigned char>(s_[k]))) ++k;
      out = s_.substr(b, k - b);
      return k > b;
    };
    std::string_view lo, hi;
    if (!digits(lo)) return false;
    bool has_hi = false;
    if (k < n_ && s_[k] == ',') {
      ++k;
      has_hi = digits(hi);
    }
    if (k >= n_ || s_[k] != '}') return false;
    i_ = k + 1;
    out_of_order = false;
    if (has_hi) {
      auto strip = [](std::string_view d) {
        while (d.size() > 1 && d.front() == '0') d.remove_prefix(1);
        return d;
      };
      lo = strip(lo);
      hi = strip(hi);
      // Compared as digit strings, so bounds of any length can't overflow. `{010,9}` strips to
      // `10` and `9`, and the longer one is larger; equal lengths compare digit by digit.
      out_of_order = lo.size() != hi.size() ? lo.size() > hi.size() : lo > hi;
    }
    return true;
  }

  // The root group stays at the bottom of the stack, so `groups.back()` always exists.
  // `can_quantify` says whether the item just read may be repeated, so each branch that continues
  // the walk must leave it correct.
  void parse() {
    alts_.push_back({0, 0, 0});  // the tree's root, above the pattern's own alternatives
    std::vector<Group> groups;
    groups.push_back({Group::Root, 0, 0, new_alt(0, 0)});
    std::uint32_t group_ids = 0;
    bool can_quantify = false, out_of_order = false;
    std::string name;
    while (!at_end()) {
      std::uint32_t start = i_;
      char32_t c = peek_byte();
      switch (c) {
        case '|': {
          ++i_;
          Group& g = groups.back();
          // The new alternative becomes a sibling of the previous one, with the same parent and
          // group id; `might_both_participate` relies on this.
          g.cur_alt = new_alt(g.parent_alt, alts_[g.cur_alt].group);
          can_quantify = false;
          break;
        }
        case '^':
        case '$':
          ++i_;
          can_quantify = false;
          break;
        case '(': {
          ++i_;
          Group::Kind kind = Group::Plain;
          if (peek_byte() == '?') {
            ++i_;
            char32_t k = peek_byte();
            if (k == ':') {
              ++i_;
            } else if (k == '=' || k == '!') {
              ++i_;
              // `(?=` and `(?!` share a kind because only the rule about quantifiers depends on
              // it.
              kind = Group::Lookahead;
            } else if (k == '<' && (peek_byte(1) == '=' || peek_byte(1) == '!')) {
              i_ += 2;
              kind = Group::Lookbehind;
            } else if (k == '<') {
              ++i_;
              if (!parse_group_name(name)) return;
              // The alternative that holds the group, not the one inside it, which is created
              // further down.
              std::uint32_t here = groups.back().cur_alt;
              auto it = names_.find(name);
              if (it != names_.end()) {
                if (might_both_participate(it->second, here)) {
                  fail("duplicate capture group name", start);
                  return;
                }
                // The latest position is enough: an earlier group of this name that could clash
                // with a later one would already have clashed here, because groups arrive from
                // left to right.
                it->second = here;
              } else {
                names_.emplace(name, here);
              }
            } else {
              // modifiers: `(?ims-ims:`, each flag once, not both lists empty
              unsigned seen = 0;
              bool dash = false, any = false;
              while (true) {
                char32_t m = peek_byte();
                unsigned bit = m == 'i' ? 1 : m == 'm' ? 2 : m == 's' ? 4 : 0;
                if (bit) {
                  // `seen` covers both sides of the dash, so `(?i-i:` is a repeat. `(?-:` gets
                  // through the loop but names no flag and fails below.
                  if (seen & bit) {
                    fail("repeated flag in modifiers", i_);
                    return;
                  }
                  seen |= bit;
                  any = true;
                  ++i_;
                } else if (m == '-' && !dash) {
                  dash = true;
                  ++i_;
                } else if (m == ':') {
                  ++i_;
                  break;
                } else {
                  fail("invalid group", start);
                  return;
                }
              }
              if (!any) {
                fail("invalid group", start);
                return;
              }
            }
          }
          // Read before the push, which changes `groups.back()`. Ids start at 1 because 0 belongs
          // to the root.
          std::uint32_t parent = groups.back().cur_alt;
          groups.push_back({kind, start, parent, new_alt(parent, ++group_ids)});
          can_quantify = false;
          break;
        }
        case ')': {
          if (groups.size() == 1) {
            fail("unmatched `)`", start);
            return;
          }
          ++i_;
          Group::Kind kind = groups.back().kind;
          groups.pop_back();
          // Without `u` or `v` a lookahead may be repeated, as in `(?=a)*`; a lookbehind never
          // may.
          can_quantify = kind == Group::Plain || (kind == Group::Lookahead && !u_);
          break;
        }
        case '[':
          ++i_;
          if (!(v_ ? parse_class_v() : parse_class())) return;
          can_quantify = true;
          break;
        case '*':
        case '+':
        case '?':
          if (!can_quantify) {
            fail("nothing to repeat", start);
            return;
          }
          ++i_;
          if (peek_byte() == '?') ++i_;
          can_quantify = false;
          break;
        case '{':
          // Tried in every mode, so a leading `{2}` is an error even where a lone `{` would be
          // literal.
          if (braced_quantifier(out_of_order)) {
            if (!can_quantify) {
              fail("nothing to repeat", start);
              return;
            }
            if (out_of_order) {
              fail("numbers out of order in `{}` quantifier", start);
              return;
            }
            if (peek_byte() == '?') ++i_;
            can_quantify = false;
            break;
          }
          [[fallthrough]];  // not a quantifier: a literal `{` without `u`/`v`
        case '}':
        case ']':
          if (u_) {
            fail("lone quantifier brackets", start);
            return;
          }
          ++i_;
          can_quantify = true;
          break;
        case '\\':
          if (!atom_escape(can_quantify)) return;
          break;
        default:
          take_char();
          can_quantify = true;
          break;
      }
    }
    // Points at the innermost group still open.
    if (groups.size() > 1) fail("unterminated group", groups.back().start);
  }

  // Handles a `\` outside classes. The result counts as repeatable unless it is a word boundary,
  // so `\b+` is later refused.
  bool atom_escape(bool& can_quantify) {
    std::uint32_t start = i_;
    ++i_;
    if (at_end()) return fail("\\ at end of pattern", start);
    char32_t e = peek_byte();
    can_quantify = true;
    switch (e) {
      case 'b':
      case 'B':
        ++i_;
        can_quantify = false;
        return true;
      case 'd':
      case 'D':
      case 's':
      case 'S':
      case 'w':
      case 'W':
        ++i_;
        return true;
      case 'p':
      case 'P':
        if (u_) {
          ++i_;
          bool strings;
          // Outside a class it doesn't matter whether the property holds strings, so the flag is
          // dropped.
          return parse_property(e == 'P', strings);
        }
        break;
      case 'k':
        if (named_) {
          ++i_;
          if (peek_byte() != '<') return fail("invalid named reference", start);
          ++i_;
          std::string name;
          if (!parse_group_name(name)) return false;
          refs_.emplace_back(std::move(name), start);
          return true;
        }
        break;
      default:
        break;
    }
    if (e >= '1' && e <= '9') {
      // a back reference; without `u`, one above the group count is a legacy escape
      std::uint32_t k = i_;
      std::uint64_t v = 0;
      while (k < n_ && is_digit(static_cast<unsigned char>(s_[k]))) {
        // Clamped at each digit, so a long run of digits can't wrap round to a small number that
        // looks like a valid group.
        v = std::min<std::uint64_t>(v * 10 + (s_[k] - '0'), UINT32_MAX);
        ++k;
      }
      // With one group, `\1` is a back reference, but `\10` is not: with `u` it is an error,
      // otherwise octal 10, value 8.
      if (v <= captures_) {
        i_ = k;
        return true;
      }
      if (u_) return fail("invalid escape", start);
      // 8 and 9 are no octal digits, so the escape is that one literal digit and the digits after
      // it are read as ordinary characters.
      if (e >= '8') {
        ++i_;
        return true;
      }
      char32_t value;
      return annex_b_char_escape(value, false);
    }
    char32_t value;
    if (u_) return unicode_char_escape(value);
    return annex_b_char_escape(value, false);
  }
};

}  // namespace

// An empty result means no error was found. `flags` is only searched for `u` and `v`, not
// validated, and both views need to live only for the duration of the call.
std::optional<RegexError> check_regex(std::string_view pattern, std::string_view flags) {
  return Checker(pattern, flags).run();
}

}  // namespace ecma::parse_detail
