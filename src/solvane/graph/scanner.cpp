/*
 * Finds `require`, `require.context` and `import()` calls in JavaScript text and replaces them
 * with numbered lookups in a dependency map. One forward lexer, `scan`, steps over strings,
 * comments, template text and regular expressions and hands keyword hits to a callback, which
 * parses the call and says where to resume. The rewriting callback copies the text between calls
 * and lets `SlotTable` write each replacement and number its key. `DependencyRewriter` runs the
 * same parsers on a single printed call, and the async collectors only count. A call whose
 * arguments do not have the expected literal form stays as it was.
 */
#include "solvane/graph/scanner.h"

#include <array>
#include <string>
#include <unordered_map>

#include "solvane/graph/context_walk.h"
#include "support/json_text.h"
#include "support/paths.h"
#include "support/unicode.h"

namespace solvane_graph::scanner {
namespace {

// Bytes from 0x80 up count as identifier bytes, so a name with UTF-8 letters stays one word
// without being decoded.
constexpr auto ident_bytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '_' || c >= 0x80;
  return table;
}();

bool is_ident_byte(unsigned char c) { return ident_bytes[c]; }
bool is_ident_start(unsigned char c) { return is_ident_byte(c) && !(c >= '0' && c <= '9'); }
bool is_ws(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

std::size_t skip_ws(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_ws(static_cast<unsigned char>(text[pos]))) ++pos;
  return pos;
}

// The bounds check lets callers look ahead freely, even with a position past the end after an
// escape was skipped.
bool at(std::string_view text, std::size_t pos, char c) { return pos < text.size() && text[pos] == c; }

// Words after which a `/` starts a regular-expression literal rather than a division.
// return typeof instanceof in of new delete void throw case do else yield await extends, picked
// by the first byte (every identifier passes through here).
bool word_allows_regex(std::string_view word) {
  // No listed word is shorter than two bytes, so this drops one-letter names early and also guards
  // `word[0]` against an empty view.
  if (word.size() < 2) return false;
  switch (word[0]) {
    case 'a':
      return word == "await";
    case 'c':
      return word == "case";
    case 'd':
      return word == "do" || word == "delete";
    case 'e':
      return word == "else" || word == "extends";
    case 'i':
      return word == "in" || word == "instanceof";
    case 'n':
      return word == "new";
    case 'o':
      return word == "of";
    case 'r':
      return word == "return";
    case 't':
      return word == "typeof" || word == "throw";
    case 'v':
      return word == "void";
    case 'y':
      return word == "yield";
    default:
      return false;
  }
}

// The lexer shared by both scans. It skips strings, template text, comments and regular-expression
// literals, and calls `on_keyword(start, end)` at every free occurrence of `keyword` (one not
// reached through a member access) that has at least one byte after it. The callback returns
// the position to resume at when it consumed a call.
template <typename OnKeyword>
void scan(std::string_view text, std::string_view keyword, OnKeyword&& on_keyword,
          std::string_view second_keyword = {}) {
  // The kind of the last token, kept to tell a regular expression from a division: a `/` may open
  // a literal after `start`, `regex_word` or `punct`, and divides after the others.
  enum class Prev : std::uint8_t { start, word, regex_word, number, close, punct, value };
  const std::size_t n = text.size();
  std::size_t pos = 0;
  Prev prev = Prev::start;
  bool after_dot = false;             // the last token was a member-access `.` (or `?.`)
  std::vector<std::uint32_t> braces;  // per open template substitution: nested `{` depth

  // Scans template text from `pos`; true when code resumes (end of template or `${`).
  auto scan_template = [&]() -> bool {
    while (pos < n) {
      char c = text[pos];
      if (c == '\\') {
        // Skipping the escaped byte keeps an escaped backtick or an escaped `$` from ending the
        // template text.
        pos += 2;
      } else if (c == '`') {
        ++pos;
        prev = Prev::value;
        return true;
      } else if (c == '$' && at(text, pos + 1, '{')) {
        pos += 2;
        // Each substitution gets its own counter, so a template nested inside another one does not
        // disturb the outer depth.
        braces.push_back(0);
        prev = Prev::punct;
        return true;
      } else {
        ++pos;
      }
    }
    return false;
  };

  while (pos < n) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (is_ws(c)) {
      ++pos;
      continue;
    }
    if (c == '/') {
      if (at(text, pos + 1, '/')) {
        std::size_t nl = text.find('\n', pos + 2);
        if (nl == std::string_view::npos) return;
        pos = nl + 1;
        continue;
      }
      if (at(text, pos + 1, '*')) {
        std::size_t close = text.find("*/", pos + 2);
        if (close == std::string_view::npos) return;
        pos = close + 2;
        continue;
      }
      if (prev == Prev::start || prev == Prev::regex_word || prev == Prev::punct) {
        // If no literal closes before the line feed, the slash falls through and is treated as an
        // operator.
        if (auto regex = parse_regex_literal(text, pos)) {
          pos = regex->second;
          prev = Prev::value;
          after_dot = false;
          continue;
        }
      }
      ++pos;
      prev = Prev::punct;
      after_dot = false;
      continue;
    }
    if (c == '"' || c == '\'') {
      // A quote-delimited string cannot hold a raw line feed, so one that reaches a line
      // feed was no string (an apostrophe in JSX text, say) and ends there.
      std::size_t i = pos + 1;
      while (i < n && text[i] != static_cast<char>(c) && text[i] != '\n') i += text[i] == '\\' ? 2 : 1;
      // The string is still open at the end of the text, so there is no code left to scan.
      if (i >= n) return;
      pos = i + 1;
      prev = Prev::value;
      after_dot = false;
      continue;
    }
    if (c == '`') {
      ++pos;
      after_dot = false;
      if (!scan_template()) return;
      continue;
    }
    if (c == '#' && pos + 1 < n && is_ident_start(static_cast<unsigned char>(text[pos + 1]))) {
      // A private name (`#x`, `this.#x`) names a class member, never the free keyword.
      pos += 2;
      while (pos < n && is_ident_byte(static_cast<unsigned char>(text[pos]))) ++pos;
      prev = Prev::word;
      after_dot = false;
      continue;
    }
    if (is_ident_start(c)) {
      std::size_t end = pos + 1;
      while (end < n && is_ident_byte(static_cast<unsigned char>(text[end]))) ++end;
      std::string_view word = text.substr(pos, end - pos);
      // `end < n` because a keyword at the very end cannot be a call, and `after_dot` rules out
      // methods such as `obj.require("x")`.
      if ((word == keyword || (!second_keyword.empty() && word == second_keyword)) && end < n && !after_dot) {
        // A consumed call ends in `)`, hence `Prev::close`, and a slash after it divides. Without
        // a result the keyword is lexed as a plain word and scanning goes on into its arguments,
        // so `require(c ? require("a") : b)` still yields the inner call.
        if (std::optional<std::size_t> resume = on_keyword(pos, end)) {
          pos = *resume;
          prev = Prev::close;
          after_dot = false;
          continue;
        }
      }
      // A property name (`y.in`) is a value, whatever word it is.
      prev = !after_dot && word_allows_regex(word) ? Prev::regex_word : Prev::word;
      after_dot = false;
      pos = end;
      continue;
    }
    if (c >= '0' && c <= '9') {
      // Letters and dots belong to the number, so `1.5e3` and `0xFF` are one token and the dot is
      // not taken for a member access.
      ++pos;
      while (pos < n && (is_ident_byte(static_cast<unsigned char>(text[pos])) || text[pos] == '.')) ++pos;
      prev = Prev::number;
      after_dot = false;
      continue;
    }
    if (c == '.') {
      // A spread is not a member access: in `[...require("x")]` the keyword is still free.
      if (at(text, pos + 1, '.') && at(text, pos + 2, '.')) {
        pos += 3;
        prev = Prev::punct;
        after_dot = false;
        continue;
      }
      ++pos;
      prev = Prev::punct;
      after_dot = true;
      continue;
    }
    after_dot = false;
    ++pos;
    if (c == ')' || c == ']') {
      prev = Prev::close;
    } else if (c == '{') {
      if (!braces.empty()) ++braces.back();
      prev = Prev::punct;
    } else if (c == '}') {
      prev = Prev::punct;
      if (!braces.empty()) {
        // At depth zero this brace closes the substitution and template text resumes. In `${ {b:
        // 1}.b }` the inner `{` raises the depth to 1, the first `}` lowers it to 0 and the second
        // one lands here.
        if (braces.back() == 0) {
          braces.pop_back();
          if (!scan_template()) return;
        } else {
          --braces.back();
        }
      }
    } else {
      prev = Prev::punct;
    }
  }
}

// After `keyword` at `end`: whitespace, "(", whitespace, a string literal, whitespace, ")".
// Gives the literal's value and the position after ")".
std::optional<std::pair<std::string, std::size_t>> plain_call(std::string_view text, std::size_t end) {
  std::size_t p = skip_ws(text, end);
  if (!at(text, p, '(')) return std::nullopt;
  auto literal = parse_string_literal(text, skip_ws(text, p + 1));
  if (!literal) return std::nullopt;
  p = skip_ws(text, literal->second);
  // A second argument or a trailing comma fails here, so `require("a", b)` is not taken.
  if (!at(text, p, ')')) return std::nullopt;
  return std::pair{decode_string_literal(literal->first), p + 1};
}

// `true`/`false`, or the `!0`/`!1` the minifier writes for them.
std::optional<std::pair<bool, std::size_t>> boolean_argument(std::string_view text, std::size_t pos) {
  if (auto literal = parse_bool_literal(text, pos)) return literal;
  // The byte after the digit must not continue a number, so `!0` gives true and `!1` false, while
  // `!0.5` and `!0x1` are refused.
  if (at(text, pos, '!') && (at(text, pos + 1, '0') || at(text, pos + 1, '1')) &&
      !(pos + 2 < text.size() && (is_ident_byte(static_cast<unsigned char>(text[pos + 2])) || text[pos + 2] == '.')))
    return std::pair{text[pos + 1] == '0', pos + 2};
  return std::nullopt;
}

// One parsed `require.context` call. `directory` is already joined to the origin, `params` keeps
// its defaults for omitted arguments, and `end` is the position after the closing parenthesis.
struct ContextCall {
  std::string directory;
  ContextParams params;
  std::size_t end = 0;
};

// Reads the rest of `require.context(dir, recursive, regex, mode)`, where all but the first
// argument may be left out from the right. With origin `/app/src`, the arguments `("./a", false,
// /x/)` give the directory `/app/src/a`, `recursive` false and the filter `x`. An argument that is
// not the expected literal gives no result, and the caller leaves the call in place.
std::optional<ContextCall> context_call(std::string_view text, std::size_t end, std::string_view origin) {
  std::size_t p = skip_ws(text, end);
  if (!at(text, p, '.')) return std::nullopt;
  p = skip_ws(text, p + 1);
  // `p` is at most `text.size()` here, so `substr` cannot throw; a shorter rest simply compares
  // unequal.
  if (text.substr(p, 7) != "context") return std::nullopt;
  p += 7;
  // The name must end here, otherwise `require.contextual(` would match.
  if (p >= text.size() || is_ident_byte(static_cast<unsigned char>(text[p]))) return std::nullopt;
  p = skip_ws(text, p);
  if (!at(text, p, '(')) return std::nullopt;
  auto dir = parse_string_literal(text, skip_ws(text, p + 1));
  if (!dir) return std::nullopt;
  ContextCall call;
  call.directory = join_normalized(origin, decode_string_literal(dir->first));

  // The optional comma matters only after the fourth argument, since `after_argument` has already
  // dealt with commas after the earlier ones. `call` is moved out, so this or `closed` must be the
  // last step on its path.
  auto finish = [&](std::size_t q) -> std::optional<ContextCall> {
    q = skip_ws(text, q);
    if (at(text, q, ',')) q = skip_ws(text, q + 1);
    if (!at(text, q, ')')) return std::nullopt;
    call.end = q + 1;
    return std::move(call);
  };
  // After an argument: a "," followed by ")" closes the call; a "," followed by something else
  // gives the position of the next argument; anything else goes to the closing step.
  enum class Next { close, argument, finish };
  auto after_argument = [&](std::size_t& q) {
    q = skip_ws(text, q);
    if (!at(text, q, ',')) return Next::finish;
    std::size_t r = skip_ws(text, q + 1);
    if (at(text, r, ')')) {
      q = r + 1;
      return Next::close;
    }
    q = r;
    return Next::argument;
  };
  auto closed = [&](std::size_t q) -> std::optional<ContextCall> {
    call.end = q;
    return std::move(call);
  };

  std::size_t q = dir->second;
  // The same three-way step follows each of the first three arguments, with `q` carried from one
  // to the next: it is left past the closing parenthesis, at the next argument, or at whatever
  // stands in place of a comma.
  switch (after_argument(q)) {
    case Next::close:
      return closed(q);
    case Next::finish:
      return finish(q);
    case Next::argument:
      break;
  }
  auto recursive = boolean_argument(text, q);
  if (!recursive) return std::nullopt;
  call.params.recursive = recursive->first;
  q = recursive->second;
  switch (after_argument(q)) {
    case Next::close:
      return closed(q);
    case Next::finish:
      return finish(q);
    case Next::argument:
      break;
  }
  auto regex = parse_regex_literal(text, q);
  if (!regex) return std::nullopt;
  call.params.filter = std::string(regex->first.body);
  call.params.flags = std::string(regex->first.flags);
  q = regex->second;
  switch (after_argument(q)) {
    case Next::close:
      return closed(q);
    case Next::finish:
      return finish(q);
    case Next::argument:
      break;
  }
  auto mode = parse_string_literal(text, q);
  if (!mode) return std::nullopt;
  call.params.mode = decode_string_literal(mode->first);
  return finish(mode->second);
}

// Whether `keyword` occurs anywhere followed by optional white space and one of `next`: every
// call the scans below act on has that shape, so a text without one needs no scan.
bool has_call_shape(std::string_view text, std::string_view keyword, std::string_view next) {
  for (std::size_t at = text.find(keyword); at != std::string_view::npos; at = text.find(keyword, at + 1)) {
    const std::size_t p = skip_ws(text, at + keyword.size());
    // A hit inside a string, a comment or a longer name counts too. That costs a scan but does not
    // change the result, because the lexer decides again.
    if (p < text.size() && next.find(text[p]) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

// Gives the text between the quotes with its escapes still in place, plus the position after the
// closing quote. The view points into `text`, so `text` must outlive it. For `"a\"b"` the body is
// `a\"b`, because the escaped quote is skipped. An unclosed literal gives nothing.
std::optional<std::pair<std::string_view, std::size_t>> parse_string_literal(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\'')) return std::nullopt;
  const char quote = text[pos];
  std::size_t i = pos + 1;
  while (i < text.size()) {
    if (text[i] == '\\') {
      i += 2;
    } else if (text[i] == quote) {
      return std::pair{text.substr(pos + 1, i - pos - 1), i + 1};
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit or point of `digits` hex digits at `i` (advanced past them), or -1.
long read_hex(std::string_view body, std::size_t& i, std::size_t digits) {
  if (i + digits > body.size()) return -1;
  long value = 0;
  for (std::size_t k = 0; k < digits; ++k) {
    const int d = hex_value(body[i + k]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  i += digits;
  return value;
}

// `\u` followed by four hex digits or a braced code point, at `i` (past the `u`).
long read_unicode_escape(std::string_view body, std::size_t& i) {
  if (i < body.size() && body[i] == '{') {
    long value = 0;
    std::size_t k = i + 1;
    for (; k < body.size() && body[k] != '}'; ++k) {
      const int d = hex_value(body[k]);
      // The limit is checked at each digit, so a long run of digits cannot overflow `value`.
      if (d < 0 || (value = value * 16 + d) > 0x10FFFF) return -1;
    }
    if (k >= body.size() || k == i + 1) return -1;
    i = k + 1;
    return value;
  }
  return read_hex(body, i, 4);
}

}  // namespace

std::string decode_string_literal(std::string_view body) {
  if (body.find('\\') == std::string_view::npos) return std::string(body);
  std::string out;
  out.reserve(body.size());
  std::size_t i = 0;
  while (i < body.size()) {
    const char c = body[i++];
    if (c != '\\') {
      out += c;
      continue;
    }
    // A lone backslash at the end is dropped. Bodies from `parse_string_literal` do not end that
    // way, since it skips the byte after each backslash.
    if (i >= body.size()) break;
    const char e = body[i++];
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case '\r':  // a line continuation: \r\n, \r or \n after the backslash stands for nothing
        if (i < body.size() && body[i] == '\n') ++i;
        break;
      case '\n':
        break;
      case 'x': {
        const long value = read_hex(body, i, 2);
        if (value < 0) return std::string(body);
        // The two digits name a code point, not a raw byte, so `\xE9` becomes the two UTF-8 bytes
        // of U+00E9.
        support::unicode::append_utf8(out, static_cast<char32_t>(value));
        break;
      }
      case 'u': {
        long value = read_unicode_escape(body, i);
        if (value < 0) return std::string(body);
        // A high surrogate escaped before a low one stands for the pair's code point.
        if (value >= 0xD800 && value <= 0xDBFF && body.substr(i, 2) == "\\u") {
          std::size_t j = i + 2;
          const long low = read_unicode_escape(body, j);
          // `i` takes over `j` only for a real pair. Otherwise the second escape is left for the
          // next round and decoded on its own.
          if (low >= 0xDC00 && low <= 0xDFFF) {
            value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
            i = j;
          }
        }
        support::unicode::append_utf8(out, static_cast<char32_t>(value));
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          // \0 alone is NUL; otherwise a legacy octal escape of up to three digits, at most 0377.
          int value = e - '0';
          // A first digit up to 3 leaves room for two more, a higher one for a single digit:
          // `\101` is 65, while `\477` is 39 followed by the character `7`.
          const std::size_t most = e <= '3' ? 2 : 1;
          for (std::size_t k = 0; k < most && i < body.size() && body[i] >= '0' && body[i] <= '7'; ++k)
            value = value * 8 + (body[i++] - '0');
          support::unicode::append_utf8(out, static_cast<char32_t>(value));
        } else if (static_cast<unsigned char>(e) == 0xE2 && body.substr(i, 2) == "\x80\xA8") {
          i += 2;  // U+2028 after a backslash: a line continuation
        } else if (static_cast<unsigned char>(e) == 0xE2 && body.substr(i, 2) == "\x80\xA9") {
          i += 2;  // U+2029 likewise
        } else {
          out += e;  // any other character stands for itself (its further UTF-8 bytes follow as they are)
        }
    }
  }
  return out;
}

// `pos` must not exceed `text.size()`, because `substr` throws beyond it. What follows the word is
// not looked at: `truex` matches here and is refused later, when `context_call` finds neither a
// comma nor a parenthesis after it.
std::optional<std::pair<bool, std::size_t>> parse_bool_literal(std::string_view text, std::size_t pos) {
  if (text.substr(pos, 4) == "true") return std::pair{true, pos + 4};
  if (text.substr(pos, 5) == "false") return std::pair{false, pos + 5};
  return std::nullopt;
}

std::optional<std::pair<RegexLiteral, std::size_t>> parse_regex_literal(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || text[pos] != '/') return std::nullopt;
  // A slash inside a character class does not close the literal: `/[/]x/g` has the body `[/]x` and
  // the flags `g`.
  bool in_class = false;
  std::size_t i = pos + 1;
  while (i < text.size()) {
    char c = text[i];
    // A literal cannot span lines. Stopping here is what lets `scan` fall back to an operator.
    if (c == '\n') return std::nullopt;
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (c == '[') {
      in_class = true;
    } else if (c == ']') {
      in_class = false;
    } else if (c == '/' && !in_class) {
      std::size_t flags_end = i + 1;
      while (flags_end < text.size() &&
             ((text[flags_end] >= 'a' && text[flags_end] <= 'z') || (text[flags_end] >= 'A' && text[flags_end] <= 'Z')))
        ++flags_end;
      return std::pair{RegexLiteral{text.substr(pos + 1, i - pos - 1), text.substr(i + 1, flags_end - i - 1)},
                       flags_end};
    }
    ++i;
  }
  return std::nullopt;
}

// Resolves `.` and `..` by text alone, without following links: `/app/src` with `../lib//x/` gives
// `/app/lib/x`. A `..` with nothing left to remove is dropped, and the result has no trailing
// slash, except for the root itself.
std::string join_normalized(std::string_view base, std::string_view path) {
  std::string joined = support::paths::join(base, path);
  const bool absolute = !joined.empty() && joined.front() == '/';
  // The parts are views into `joined`, which must stay unchanged until `out` is built.
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  out.reserve(joined.size());
  if (absolute) out.push_back('/');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  return out;
}

RewriteOutput rewrite_and_collect_with_origin(std::string_view code, std::optional<std::string_view> origin_dir,
                                              bool dynamic_imports) {
  RewriteOutput out;
  // Switching the flag off when no `import(` occurs also keeps `import` from being passed to the
  // scan as second keyword.
  dynamic_imports = dynamic_imports && has_call_shape(code, "import", "(");
  if (!dynamic_imports && !has_call_shape(code, "require", "(.")) {
    out.code = code;
    return out;
  }
  out.code.reserve(code.size() + 64);
  SlotTable slots;
  // Everything in `code` before `copied` has been written to the output or replaced. This relies
  // on calls arriving in ascending order without overlap, as the forward scan delivers them.
  std::size_t copied = 0;

  auto emit = [&](std::size_t start, std::size_t end, std::string key, std::optional<ContextRequest> context,
                  bool dynamic = false) {
    out.code.append(code.substr(copied, start - copied));
    const std::size_t before = out.code.size();
    slots.emit(out.code, std::move(key), std::move(context), dynamic);
    // An edit records the offset and length in the source text and the length of the replacement,
    // which is measured as the growth of the output.
    out.edits.push_back(TextEdit{start, end - start, out.code.size() - before});
    copied = end;
  };

  scan(
      code, "require",
      [&](std::size_t start, std::size_t end) -> std::optional<std::size_t> {
        // Both keywords share this callback, and the first byte tells `import` from `require`.
        if (code[start] == 'i') {
          auto call = plain_call(code, end);
          if (!call) return std::nullopt;
          emit(start, call->second, std::move(call->first), std::nullopt, true);
          return call->second;
        }
        // Without an origin directory a relative context cannot be located, so `require.context`
        // calls stay in the text: `plain_call` refuses the dot.
        if (origin_dir) {
          if (auto call = context_call(code, end, *origin_dir)) {
            // The key and the end position are taken before `directory` and `params` are moved
            // into the request.
            std::string key = virtual_context(call->directory, call->params);
            std::size_t call_end = call->end;
            emit(start, call_end, key, ContextRequest{std::move(call->directory), std::move(call->params)});
            return call_end;
          }
        }
        if (auto call = plain_call(code, end)) {
          emit(start, call->second, std::move(call->first), std::nullopt);
          return call->second;
        }
        return std::nullopt;
      },
      dynamic_imports ? std::string_view("import") : std::string_view());
  // Copies the tail after the last call, or the whole text when no call was taken.
  out.code.append(code.substr(copied));
  out.dependencies = std::move(slots.dependencies);
  out.uses = std::move(slots.uses);
  return out;
}

// A slot number is the key's index in both `dependencies` and `uses`, so the two must grow
// together. The first `require("a")` writes `_$$_REQUIRE(_dependencyMap[0], "a")`; a later one, or
// an `import("a")`, reuses slot 0 and only raises its count. A repeated key keeps the context
// stored first.
void SlotTable::emit(std::string& out, std::string key, std::optional<ContextRequest> context, bool dynamic) {
  auto [it, inserted] = slots_.try_emplace(key, dependencies.size());
  if (inserted) {
    dependencies.push_back(ScannedDependency{key, std::move(context)});
    uses.push_back(0);
  }
  ++uses[it->second];
  const std::string slot = std::to_string(it->second);
  // `import("x")`: the module is required first, under the same lookup as a plain require
  // (the split bundle's chunk loader hooks into that), then read as a namespace.
  if (dynamic) out += "Promise.resolve().then(function () { return ";
  out += "_$$_REQUIRE(_dependencyMap[";
  out += slot;
  out += "], ";
  support::json::write_json_string(out, key);
  out += ')';
  if (dynamic) {
    out += ", _$$_IMPORT_ALL(_dependencyMap[";
    out += slot;
    out += "]); })";
  }
}

// `text` must hold exactly one call, optionally after comments. On success `keep` is the number of
// leading bytes to retain and the new call is appended to `replacement`. Each failing path returns
// before `slots.emit`, so a refused call takes no slot.
bool DependencyRewriter::rewrite(std::string_view text, std::size_t& keep, std::string& replacement) {
  // The comments printed before the callee stay; the call begins at its callee's name.
  std::size_t start = 0;
  for (;;) {
    start = skip_ws(text, start);
    if (text.substr(start, 2) == "/*") {
      const std::size_t close = text.find("*/", start + 2);
      if (close == std::string_view::npos) return false;
      start = close + 2;
    } else if (text.substr(start, 2) == "//") {
      const std::size_t nl = text.find('\n', start + 2);
      if (nl == std::string_view::npos) return false;
      start = nl + 1;
    } else {
      break;
    }
  }
  std::size_t end = start;
  while (end < text.size() && is_ident_byte(static_cast<unsigned char>(text[end]))) ++end;
  const std::string_view word = text.substr(start, end - start);
  // As the text scan does: a call it takes must end where the printed call does.
  if (word == "import") {
    if (!dynamic_imports_) return false;
    auto call = plain_call(text, end);
    // `require("a").b` or any other text after the call ends it too early and is refused.
    if (!call || call->second != text.size()) return false;
    slots.emit(replacement, std::move(call->first), std::nullopt, true);
  } else if (word == "require") {
    std::optional<ContextCall> context;
    if (origin_dir_) context = context_call(text, end, *origin_dir_);
    if (context) {
      if (context->end != text.size()) return false;
      std::string key = virtual_context(context->directory, context->params);
      slots.emit(replacement, std::move(key), ContextRequest{std::move(context->directory), std::move(context->params)},
                 false);
    } else {
      auto call = plain_call(text, end);
      if (!call || call->second != text.size()) return false;
      slots.emit(replacement, std::move(call->first), std::nullopt, false);
    }
  } else {
    return false;
  }
  keep = start;
  return true;
}

// Lists the specifiers in order of first appearance with the number of calls for each. Keys are
// compared after decoding, so `import("a")` and `import('a')` count as one specifier used twice.
std::vector<std::pair<std::string, std::uint32_t>> count_async_specifiers(std::string_view source) {
  std::vector<std::pair<std::string, std::uint32_t>> specifiers;
  if (!has_call_shape(source, "import", "(")) return specifiers;
  std::unordered_map<std::string, std::size_t> seen;
  scan(source, "import", [&](std::size_t, std::size_t end) -> std::optional<std::size_t> {
    auto call = plain_call(source, end);
    if (!call) return std::nullopt;
    // The map stores the index into `specifiers`, not a pointer, because the vector may reallocate
    // as it grows. It also copies the key, which leaves `call->first` free to be moved on the next
    // line.
    auto [it, inserted] = seen.try_emplace(call->first, specifiers.size());
    if (inserted) specifiers.emplace_back(std::move(call->first), 0);
    ++specifiers[it->second].second;
    return call->second;
  });
  return specifiers;
}

std::vector<std::string> collect_async_specifiers(std::string_view source) {
  std::vector<std::string> specifiers;
  // The temporary vector lives until the loop ends, so its strings can be moved out.
  for (auto& [specifier, count] : count_async_specifiers(source)) specifiers.push_back(std::move(specifier));
  return specifiers;
}

}  // namespace solvane_graph::scanner
