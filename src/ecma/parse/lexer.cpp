#include "ecma/parse/lexer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/bytes.h"
#include "support/id_chars.h"
#include "support/unicode.h"

namespace ecma::parse_detail {

namespace {

enum : std::uint8_t {
  C_OTHER,
  C_WS,
  C_NL,
  C_ID,  // ASCII identifier start ($, _, letters)
  C_DIGIT,
  C_PUNCT,
  C_QUOTE,
  C_BSLASH,
  // The classes from here on may start trivia: a comment (`/`, and `<!--`, `-->` in scripts) or
  // non-ASCII white space.
  C_PUNCT_T,  // `/`, `<`, `-`
  C_HIGH,     // non-ASCII lead byte
};

struct Table {
  std::uint8_t c[256];
  constexpr Table() : c{} {
    for (int i = 0; i < 256; ++i) c[i] = C_OTHER;
    c[' '] = c['\t'] = c['\v'] = c['\f'] = C_WS;
    c['\n'] = c['\r'] = C_NL;
    for (int i = 'a'; i <= 'z'; ++i) c[i] = C_ID;
    for (int i = 'A'; i <= 'Z'; ++i) c[i] = C_ID;
    c['$'] = c['_'] = C_ID;
    for (int i = '0'; i <= '9'; ++i) c[i] = C_DIGIT;
    for (const char* p = "{}()[];,<>+-*%&|^!~?:=@#`./"; *p; ++p) c[static_cast<unsigned char>(*p)] = C_PUNCT;
    c['/'] = c['<'] = c['-'] = C_PUNCT_T;
    c['"'] = c['\''] = C_QUOTE;
    for (int i = 0x80; i < 256; ++i) c[i] = C_HIGH;
    c['\\'] = C_BSLASH;
  }
};
constexpr Table table;

inline bool ascii_id_continue(unsigned char c) { return table.c[c] == C_ID || table.c[c] == C_DIGIT; }

// The end of the run of spaces from i (the indentation after a line break), sixteen bytes at a
// time; what is left near the end of the text is read a byte at a time.
inline std::uint32_t space_run(const char* p, std::uint32_t i, std::uint32_t n) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  while (i + 16 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, space)));
    if (mask != 0xFFFFu) return i + static_cast<std::uint32_t>(__builtin_ctz(~mask));
    i += 16;
  }
#endif
  while (i < n && p[i] == ' ') ++i;
  return i;
}

#if defined(__SSE2__)
// A bit for each of the sixteen bytes of x that is an ASCII identifier character: letters by
// their lower-case form, digits, `$` and `_`.
inline unsigned ascii_id_mask(__m128i x) {
  const __m128i case_bit = _mm_set1_epi8(0x20);
  const __m128i letter_lo = _mm_set1_epi8(static_cast<char>('a' + 128));
  const __m128i letter_max = _mm_set1_epi8(static_cast<char>(-128 + 26));
  const __m128i digit_lo = _mm_set1_epi8(static_cast<char>('0' + 128));
  const __m128i digit_max = _mm_set1_epi8(static_cast<char>(-128 + 10));
  const __m128i dollar = _mm_set1_epi8('$');
  const __m128i under = _mm_set1_epi8('_');
  __m128i letter = _mm_cmplt_epi8(_mm_sub_epi8(_mm_or_si128(x, case_bit), letter_lo), letter_max);
  __m128i digit = _mm_cmplt_epi8(_mm_sub_epi8(x, digit_lo), digit_max);
  __m128i other = _mm_or_si128(_mm_cmpeq_epi8(x, dollar), _mm_cmpeq_epi8(x, under));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), other)));
}
#endif

// The end of the run of ASCII identifier characters (letters, digits, `$`, `_`) from i.
inline std::uint32_t ascii_id_run(const char* p, std::uint32_t i, std::uint32_t n) {
#if defined(__SSE2__)
  // Sixteen bytes at a time.
  while (i + 16 <= n) {
    const unsigned mask = ascii_id_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (mask != 0xFFFFu) return i + static_cast<std::uint32_t>(__builtin_ctz(~mask));
    i += 16;
  }
#endif
  while (i < n && ascii_id_continue(static_cast<unsigned char>(p[i]))) ++i;
  return i;
}

// The end of a string literal's run of plain characters from i: the offset of its closing quote,
// of its first escape or line break, or n.
inline std::uint32_t string_run(const char* p, std::uint32_t i, std::uint32_t n, char quote) {
#if defined(__SSE2__)
  const __m128i q = _mm_set1_epi8(quote);
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  while (i + 16 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, q), _mm_cmpeq_epi8(x, backslash)),
                                     _mm_or_si128(_mm_cmpeq_epi8(x, lf), _mm_cmpeq_epi8(x, cr)));
    if (const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)))
      return i + static_cast<std::uint32_t>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  while (i < n && p[i] != quote && p[i] != '\\' && p[i] != '\n' && p[i] != '\r') ++i;
  return i;
}

// The first line terminator (LF, CR, U+2028, U+2029) at or after i and before end, or end. A
// U+2028 or U+2029 counts where its three bytes end before limit. Sixteen bytes at a time.
inline std::uint32_t line_break_run(const char* p, std::uint32_t i, std::uint32_t end, std::uint32_t limit) {
  const auto separator = [&](std::uint32_t k) {
    return k + 2 < limit && static_cast<unsigned char>(p[k + 1]) == 0x80 &&
           (static_cast<unsigned char>(p[k + 2]) == 0xA8 || static_cast<unsigned char>(p[k + 2]) == 0xA9);
  };
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lead = _mm_set1_epi8(static_cast<char>(0xE2));
  while (i + 16 <= end) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, lf), _mm_cmpeq_epi8(x, cr)), _mm_cmpeq_epi8(x, lead));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask; mask &= mask - 1) {
      const std::uint32_t k = i + static_cast<std::uint32_t>(__builtin_ctz(mask));
      if (static_cast<unsigned char>(p[k]) != 0xE2 || separator(k)) return k;
    }
    i += 16;
  }
#endif
  for (; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '\n' || c == '\r' || (c == 0xE2 && separator(i))) return i;
  }
  return end;
}

inline int hex_val(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_unicode_ws(char32_t c) {
  return c == 0xA0 || c == 0xFEFF || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

struct KwName {
  const char* text;
  Kw kw;
};
constexpr KwName kw_names[] = {
    {"as", Kw::As},
    {"do", Kw::Do},
    {"if", Kw::If},
    {"in", Kw::In},
    {"is", Kw::Is},
    {"of", Kw::Of},
    {"any", Kw::Any},
    {"for", Kw::For},
    {"get", Kw::Get},
    {"let", Kw::Let},
    {"new", Kw::New},
    {"out", Kw::Out},
    {"set", Kw::Set},
    {"try", Kw::Try},
    {"var", Kw::Var},
    {"case", Kw::Case},
    {"else", Kw::Else},
    {"enum", Kw::Enum},
    {"eval", Kw::Eval},
    {"from", Kw::From},
    {"meta", Kw::Meta},
    {"null", Kw::Null},
    {"this", Kw::This},
    {"true", Kw::True},
    {"type", Kw::Type},
    {"void", Kw::Void},
    {"with", Kw::With},
    {"await", Kw::Await},
    {"async", Kw::Async},
    {"break", Kw::Break},
    {"catch", Kw::Catch},
    {"class", Kw::Class},
    {"const", Kw::Const},
    {"defer", Kw::Defer},
    {"false", Kw::False},
    {"infer", Kw::Infer},
    {"keyof", Kw::Keyof},
    {"never", Kw::Never},
    {"super", Kw::Super},
    {"throw", Kw::Throw},
    {"using", Kw::Using},
    {"while", Kw::While},
    {"yield", Kw::Yield},
    {"bigint", Kw::Bigint},
    {"checks", Kw::Checks},
    {"delete", Kw::Delete},
    {"export", Kw::Export},
    {"global", Kw::Global},
    {"import", Kw::Import},
    {"module", Kw::Module},
    {"number", Kw::Number},
    {"opaque", Kw::Opaque},
    {"object", Kw::Object},
    {"public", Kw::Public},
    {"return", Kw::Return},
    {"switch", Kw::Switch},
    {"static", Kw::Static},
    {"source", Kw::Source},
    {"string", Kw::String},
    {"symbol", Kw::Symbol},
    {"typeof", Kw::Typeof},
    {"target", Kw::Target},
    {"unique", Kw::Unique},
    {"asserts", Kw::Asserts},
    {"boolean", Kw::Boolean},
    {"default", Kw::Default},
    {"declare", Kw::Declare},
    {"extends", Kw::Extends},
    {"finally", Kw::Finally},
    {"package", Kw::Package},
    {"private", Kw::Private},
    {"require", Kw::Require},
    {"unknown", Kw::Unknown},
    {"accessor", Kw::Accessor},
    {"abstract", Kw::Abstract},
    {"continue", Kw::Continue},
    {"debugger", Kw::Debugger},
    {"function", Kw::Function},
    {"override", Kw::Override},
    {"readonly", Kw::Readonly},
    {"arguments", Kw::Arguments},
    {"interface", Kw::Interface},
    {"intrinsic", Kw::Intrinsic},
    {"namespace", Kw::Namespace},
    {"protected", Kw::Protected},
    {"satisfies", Kw::Satisfies},
    {"undefined", Kw::Undefined},
    {"instanceof", Kw::Instanceof},
    {"implements", Kw::Implements},
    {"constructor", Kw::Constructor},
};

// A perfect hash of a word's first four bytes (zero past the end of a shorter word, in the order
// of a little-endian load) and its length: every keyword has a slot of its own, so a word is a
// keyword exactly when it equals the one word in its slot.
constexpr std::uint32_t kw_hash(std::uint32_t first4, std::uint32_t len) {
  return ((first4 + len) * 2654445227u) >> 23;
}

// A slot is sixteen bytes: the word zero-padded, its length, the keyword. The scan of a name that
// has its bytes in a vector register compares the first fourteen bytes in one step.
struct alignas(16) KwSlot {
  char text[14];
  std::uint8_t len;
  Kw kw;
};
static_assert(sizeof(KwSlot) == 16);

struct KwTable {
  KwSlot slots[512];
  constexpr KwTable() : slots{} {
    for (const KwName& k : kw_names) {
      std::uint32_t len = 0;
      while (k.text[len]) ++len;
      std::uint32_t first4 = 0;
      for (std::uint32_t i = 0; i < 4 && i < len; ++i)
        first4 |= std::uint32_t(static_cast<unsigned char>(k.text[i])) << (8 * i);
      KwSlot& e = slots[kw_hash(first4, len)];
      if (e.len != 0) throw "two keywords share a slot";
      if (len > 11) throw "a keyword longer than the scans compare";
      for (std::uint32_t i = 0; i < len; ++i) e.text[i] = k.text[i];
      e.len = static_cast<std::uint8_t>(len);
      e.kw = k.kw;
    }
  }
};
constexpr KwTable kw_table;

// The keyword a word spells, if any. Every keyword is two to eleven letters.
inline Kw lookup_keyword(const char* d, std::size_t n) {
  if (n < 2 || n > 11) return Kw::None;
  std::uint32_t first4 = 0;
  for (std::size_t i = 0; i < 4 && i < n; ++i) first4 |= std::uint32_t(static_cast<unsigned char>(d[i])) << (8 * i);
  const KwSlot& e = kw_table.slots[kw_hash(first4, static_cast<std::uint32_t>(n))];
  if (e.len != n) return Kw::None;
  return support::same_text(d, e.text, n) ? e.kw : Kw::None;
}

}  // namespace

Kw keyword_of(std::string_view s) { return lookup_keyword(s.data(), s.size()); }

void Lexer::add_comment(bool block, std::uint32_t s, std::uint32_t e, bool nl_before) {
  if (!collect_) return;
  bool trailing = !nl_before && prev_end_ > 0;
  comments_.push_back({trailing, trailing ? prev_end_ : UINT32_MAX, block, s, e});
}

// Skips white space and comments. nl reports whether a line terminator was crossed.
bool Lexer::skip_trivia(bool& nl) {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  const char* p = src_.data();
  std::uint32_t i = pos_;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    switch (table.c[c]) {
      case C_NL:
        nl = true;
        [[fallthrough]];
      case C_WS:
        // indentation: a run of spaces in one tight loop
        ++i;
        while (i < n && p[i] == ' ') ++i;
        continue;
      case C_PUNCT:
      case C_PUNCT_T:
        if (c == '/' && i + 1 < n) {
          if (p[i + 1] == '/') {
            std::uint32_t s = i;
            i = line_break_run(p, i + 2, n, n);
            add_comment(false, s, i, nl);
            continue;
          }
          if (p[i + 1] == '*') {
            std::uint32_t s = i;
            // The closing `*/`: look for its `/`, rare inside comments, where `*` is common.
            std::uint32_t e = 0;
            for (std::uint32_t k = i + 3; k < n;) {
              const void* slash = std::memchr(p + k, '/', n - k);
              if (!slash) break;
              k = static_cast<std::uint32_t>(static_cast<const char*>(slash) - p);
              if (p[k - 1] == '*') {
                e = k + 1;
                break;
              }
              ++k;
            }
            if (e == 0) return fail("unterminated comment", s, n);
            bool had_nl = nl;
            // Whether the comment holds a line break matters only when none came before it.
            if (!nl && line_break_run(p, i + 2, e - 2, e) < e - 2) nl = true;
            add_comment(true, s, e, had_nl);
            i = e;
            continue;
          }
        }
        if (html_comments) {
          if (c == '<' && i + 3 < n && p[i + 1] == '!' && p[i + 2] == '-' && p[i + 3] == '-') {
            std::uint32_t s = i;
            // to the line's end, U+2028 and U+2029 included, as a `//` comment
            while (i < n && p[i] != '\n' && p[i] != '\r' &&
                   !(static_cast<unsigned char>(p[i]) == 0xE2 && i + 2 < n &&
                     static_cast<unsigned char>(p[i + 1]) == 0x80 &&
                     (static_cast<unsigned char>(p[i + 2]) == 0xA8 || static_cast<unsigned char>(p[i + 2]) == 0xA9)))
              ++i;
            add_comment(false, s, i, nl);
            continue;
          }
          if (c == '-' && (nl || prev_end_ == 0) && i + 2 < n && p[i + 1] == '-' && p[i + 2] == '>') {
            std::uint32_t s = i;
            // to the line's end, U+2028 and U+2029 included, as a `//` comment
            while (i < n && p[i] != '\n' && p[i] != '\r' &&
                   !(static_cast<unsigned char>(p[i]) == 0xE2 && i + 2 < n &&
                     static_cast<unsigned char>(p[i + 1]) == 0x80 &&
                     (static_cast<unsigned char>(p[i + 2]) == 0xA8 || static_cast<unsigned char>(p[i + 2]) == 0xA9)))
              ++i;
            add_comment(false, s, i, nl);
            continue;
          }
        }
        break;
      case C_HIGH: {
        auto d = support::unicode::decode(src_, i);
        if (d.code_point == 0x2028 || d.code_point == 0x2029) {
          nl = true;
          i += d.length;
          continue;
        }
        if (d.valid && is_unicode_ws(d.code_point)) {
          i += d.length;
          continue;
        }
        break;
      }
      default:
        break;
    }
    break;
  }
  pos_ = i;
  return true;
}

bool Lexer::read_unicode_escape(std::uint32_t& i, char32_t& cp) {
  // at the 'u' after a backslash
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  ++i;
  if (i < n && src_[i] == '{') {
    ++i;
    char32_t v = 0;
    std::uint32_t digits = 0;
    while (i < n && src_[i] != '}') {
      int h = hex_val(src_[i]);
      if (h < 0) return false;
      v = v * 16 + h;
      if (v > 0x10FFFF) return false;
      ++i;
      ++digits;
    }
    if (i >= n || digits == 0) return false;
    ++i;
    cp = v;
    return true;
  }
  if (i + 4 > n) return false;
  char32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    int h = hex_val(src_[i + k]);
    if (h < 0) return false;
    v = v * 16 + h;
  }
  i += 4;
  cp = v;
  return true;
}

bool Lexer::scan_name(Token& tok, std::uint32_t s, bool private_name) {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  const char* p = src_.data();
  std::uint32_t i = s;
  // fast path: ASCII only
  i = ascii_id_run(p, i, n);
  bool slow = i < n && (static_cast<unsigned char>(p[i]) >= 0x80 || p[i] == '\\');
  if (!slow) {
    if (i == s) return fail("unexpected character", s, s + 1);
    tok.value = Atom(std::string_view(p + s, i - s));
    tok.end = i;
    tok.kw = private_name ? Kw::None : keyword_of(tok.value.view());
    pos_ = i;
    return true;
  }
  buf_.assign(p + s, i - s);
  bool escaped = false;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    char32_t cp;
    std::uint32_t at = i;
    if (c == '\\') {
      if (i + 1 >= n || p[i + 1] != 'u') return fail("invalid escape in identifier", i, i + 1);
      ++i;
      if (!read_unicode_escape(i, cp)) return fail("invalid Unicode escape", at, i);
      escaped = true;
      bool ok = buf_.empty() ? support::unicode::is_id_start(cp) : support::unicode::is_id_continue(cp);
      if (!ok) return fail("invalid identifier character", at, i);
    } else if (c >= 0x80) {
      auto d = support::unicode::decode(src_, i);
      if (!d.valid) return fail("invalid UTF-8", i, i + 1);
      cp = d.code_point;
      bool ok = buf_.empty() ? support::unicode::is_id_start(cp) : support::unicode::is_id_continue(cp);
      if (!ok) break;
      i += d.length;
    } else if (ascii_id_continue(c)) {
      buf_ += char(c);
      ++i;
      continue;
    } else {
      break;
    }
    support::unicode::append_utf8(buf_, cp);
  }
  if (buf_.empty()) {
    auto d = support::unicode::decode(src_, s);
    return fail("unexpected character", s, s + std::max<std::uint32_t>(1, d.length));
  }
  tok.value = Atom(arena_.copy(buf_));
  tok.escaped = escaped;
  tok.end = i;
  tok.kw = private_name ? Kw::None : keyword_of(tok.value.view());
  pos_ = i;
  return true;
}

bool Lexer::scan_number(Token& tok, std::uint32_t s) {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  const char* p = src_.data();
  std::uint32_t i = s;
  auto digits = [&](int base, bool allow_sep) -> bool {
    std::uint32_t st = i;
    bool last_sep = false;
    while (i < n) {
      char c = p[i];
      if (c == '_' && allow_sep) {
        if (i == st || last_sep) return fail("invalid numeric separator", i, i + 1);
        last_sep = true;
        ++i;
        continue;
      }
      int v = hex_val(c);
      if (v < 0 || v >= base) break;
      last_sep = false;
      ++i;
    }
    if (last_sep) return fail("invalid numeric separator", i - 1, i);
    return true;
  };
  tok.kind = T::Num;
  bool is_bigint = false;
  bool has_sep = false;
  if (p[i] == '0' && i + 1 < n && (p[i + 1] | 0x20) != '.' && std::strchr("xXoObB", p[i + 1]) && p[i + 1] != 0) {
    char k = static_cast<char>(p[i + 1] | 0x20);
    int base = k == 'x' ? 16 : k == 'o' ? 8 : 2;
    i += 2;
    std::uint32_t ds = i;
    if (!digits(base, true)) return false;
    if (i == ds) return fail("missing digits", s, i);
    double v = 0;
    for (std::uint32_t k2 = ds; k2 < i; ++k2) {
      if (p[k2] == '_') {
        has_sep = true;
        continue;
      }
      v = v * base + hex_val(p[k2]);
    }
    tok.num = v;
    if (i < n && p[i] == 'n') {
      is_bigint = true;
      ++i;
    }
  } else if (p[i] == '0' && i + 1 < n && p[i + 1] >= '0' && p[i + 1] <= '9') {
    // legacy octal (017) or decimal with a leading zero (08, 09.5)
    tok.legacy_octal = true;
    i += 1;
    bool octal = true;
    while (i < n && p[i] >= '0' && p[i] <= '9') {
      if (p[i] >= '8') octal = false;
      ++i;
    }
    if (octal) {
      double v = 0;
      for (std::uint32_t k = s + 1; k < i; ++k) v = v * 8 + (p[k] - '0');
      tok.num = v;
    } else {
      if (i < n && p[i] == '.') {
        ++i;
        while (i < n && p[i] >= '0' && p[i] <= '9') ++i;
      }
      if (i < n && (p[i] | 0x20) == 'e') {
        std::uint32_t save = i;
        ++i;
        if (i < n && (p[i] == '+' || p[i] == '-')) ++i;
        std::uint32_t ds = i;
        while (i < n && p[i] >= '0' && p[i] <= '9') ++i;
        if (i == ds) i = save;
      }
      std::string t(p + s, i - s);
      tok.num = std::strtod(t.c_str(), nullptr);
    }
  } else {
    std::uint32_t int_start = i;
    if (p[i] != '.') {
      if (!digits(10, true)) return false;
    }
    bool is_int = true;
    if (i < n && p[i] == 'n' && i > int_start) {
      is_bigint = true;
      ++i;
    } else {
      if (i < n && p[i] == '.') {
        is_int = false;
        ++i;
        if (i < n && p[i] == '_') return fail("invalid numeric separator", i, i + 1);
        if (!digits(10, true)) return false;
      }
      if (i < n && (p[i] | 0x20) == 'e') {
        is_int = false;
        ++i;
        if (i < n && (p[i] == '+' || p[i] == '-')) ++i;
        std::uint32_t ds = i;
        if (i < n && p[i] == '_') return fail("invalid numeric separator", i, i + 1);
        if (!digits(10, true)) return false;
        if (i == ds) return fail("missing exponent", s, i);
      }
    }
    std::uint32_t e = is_bigint ? i - 1 : i;
    bool sep = std::memchr(p + s, '_', e - s) != nullptr;
    has_sep = sep;
    if (is_int && e - s <= 15 && !sep) {
      double v = 0;
      for (std::uint32_t k = s; k < e; ++k) v = v * 10 + (p[k] - '0');
      tok.num = v;
    } else {
      std::string t;
      t.reserve(e - s);
      for (std::uint32_t k = s; k < e; ++k)
        if (p[k] != '_') t += p[k];
      tok.num = std::strtod(t.c_str(), nullptr);
    }
  }
  if (i < n) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    bool bad = table.c[c] == C_ID || table.c[c] == C_DIGIT || c == '\\';
    if (c >= 0x80) {
      auto d = support::unicode::decode(src_, i);
      bad = support::unicode::is_id_start(d.code_point);
    }
    if (bad) return fail("identifier starts immediately after numeric literal", s, i + 1);
  }
  if (is_bigint) {
    if (tok.legacy_octal) return fail("invalid BigInt literal", s, i);
    tok.kind = T::BigInt;
    // decimal digits of the value
    std::string_view body(p + s, i - 1 - s);
    std::string dec;
    if (body.size() > 1 && body[0] == '0' && std::strchr("xXoObB", body[1])) {
      int base = (body[1] | 0x20) == 'x' ? 16 : (body[1] | 0x20) == 'o' ? 8 : 2;
      // repeated multiply-add on a little-endian base-1e9 number
      std::vector<std::uint32_t> limbs{0};
      for (char c : body.substr(2)) {
        if (c == '_') continue;
        std::uint64_t carry = std::uint64_t(hex_val(c));
        for (auto& l : limbs) {
          std::uint64_t v = std::uint64_t(l) * base + carry;
          l = static_cast<std::uint32_t>(v % 1000000000u);
          carry = v / 1000000000u;
        }
        while (carry) {
          limbs.push_back(static_cast<std::uint32_t>(carry % 1000000000u));
          carry /= 1000000000u;
        }
      }
      dec = std::to_string(limbs.back());
      for (std::size_t k = limbs.size() - 1; k-- > 0;) {
        std::string part = std::to_string(limbs[k]);
        dec.append(9 - part.size(), '0');
        dec += part;
      }
    } else {
      for (char c : body)
        if (c != '_') dec += c;
      std::size_t nz = dec.find_first_not_of('0');
      dec = nz == std::string::npos ? "0" : dec.substr(nz);
    }
    tok.value = Atom(arena_.copy(dec));
  } else {
    (void)has_sep;
  }
  tok.raw = Atom(std::string_view(p + s, i - s));
  tok.end = i;
  pos_ = i;
  return true;
}

// After the backslash. Appends the escaped value; sets legacy for octal/\8/\9 escapes and bad
// for an invalid escape in a template (the caller decides whether that is an error).
bool Lexer::read_escape_in_string(std::string& out, std::uint32_t& i, bool& legacy, bool in_template, bool& bad) {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  const char* p = src_.data();
  std::uint32_t at = i - 1;
  if (i >= n) return fail("unterminated string", at, n);
  char c = p[i];
  switch (c) {
    case 'n':
      out += '\n';
      ++i;
      return true;
    case 't':
      out += '\t';
      ++i;
      return true;
    case 'r':
      out += '\r';
      ++i;
      return true;
    case 'b':
      out += '\b';
      ++i;
      return true;
    case 'f':
      out += '\f';
      ++i;
      return true;
    case 'v':
      out += '\v';
      ++i;
      return true;
    case '\r':
      ++i;
      if (i < n && p[i] == '\n') ++i;
      return true;
    case '\n':
      ++i;
      return true;
    case 'x': {
      if (i + 2 < n + 0 && hex_val(p[i + 1]) >= 0 && hex_val(p[i + 2]) >= 0) {
        support::unicode::append_utf8(out, char32_t(hex_val(p[i + 1]) * 16 + hex_val(p[i + 2])));
        i += 3;
        return true;
      }
      if (in_template) {
        bad = true;
        ++i;
        return true;
      }
      return fail("invalid hexadecimal escape", at, std::min(n, i + 3));
    }
    case 'u': {
      char32_t cp;
      std::uint32_t j = i;
      if (!read_unicode_escape(j, cp)) {
        if (in_template) {
          bad = true;
          ++i;
          return true;
        }
        return fail("invalid Unicode escape", at, j);
      }
      i = j;
      // a surrogate pair written as two escapes joins into one scalar
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && p[i] == '\\' && p[i + 1] == 'u') {
        std::uint32_t k = i + 1;
        char32_t lo;
        if (read_unicode_escape(k, lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          i = k;
        }
      }
      support::unicode::append_utf8(out, cp);
      return true;
    }
    default:
      break;
  }
  if (c >= '0' && c <= '7') {
    if (c == '0' && !(i + 1 < n && p[i + 1] >= '0' && p[i + 1] <= '9')) {
      out += '\0';
      ++i;
      return true;
    }
    if (in_template) {
      bad = true;
      ++i;
      return true;
    }
    legacy = true;
    int v = c - '0';
    ++i;
    int max_more = c <= '3' ? 2 : 1;
    while (max_more-- > 0 && i < n && p[i] >= '0' && p[i] <= '7') {
      v = v * 8 + (p[i] - '0');
      ++i;
    }
    support::unicode::append_utf8(out, char32_t(v));
    return true;
  }
  if (c == '8' || c == '9') {
    if (in_template) {
      bad = true;
      ++i;
      return true;
    }
    legacy = true;
    out += c;
    ++i;
    return true;
  }
  auto d = support::unicode::decode(src_, i);
  // `\` before U+2028/U+2029 is a line continuation, like `\` before LF: it adds nothing
  if (d.length == 3 && static_cast<unsigned char>(p[i]) == 0xE2 && static_cast<unsigned char>(p[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(p[i + 2]) == 0xA8 || static_cast<unsigned char>(p[i + 2]) == 0xA9)) {
    i += 3;
    return true;
  }
  // any other character stands for itself
  out.append(p + i, d.length);
  i += d.length;
  return true;
}

bool Lexer::scan_string(Token& tok, std::uint32_t s, char quote) {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  const char* p = src_.data();
  std::uint32_t i = string_run(p, s + 1, n, quote);
  tok.kind = T::Str;
  if (i < n && p[i] == quote) {
    tok.value = Atom(std::string_view(p + s + 1, i - s - 1));
    tok.end = i + 1;
    pos_ = i + 1;
    return true;
  }
  buf_.assign(p + s + 1, i - s - 1);
  bool legacy = false;
  while (true) {
    if (i >= n) return fail("unterminated string literal", s, n);
    char c = p[i];
    if (c == quote) break;
    if (c == '\n' || c == '\r') return fail("unterminated string literal", s, i);
    if (c == '\\') {
      ++i;
      bool bad = false;
      if (!read_escape_in_string(buf_, i, legacy, false, bad)) return false;
      continue;
    }
    buf_ += c;
    ++i;
  }
  tok.legacy_octal = legacy;
  tok.value = Atom(arena_.copy(buf_));
  tok.end = i + 1;
  pos_ = i + 1;
  return true;
}

bool Lexer::scan_template(Token& tok, std::uint32_t from) {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  const char* p = src_.data();
  std::uint32_t i = from;
  buf_.clear();
  bool bad = false, legacy = false, simple = true;
  std::string raw;
  while (true) {
    if (i >= n) return fail("unterminated template", tok.start, n);
    char c = p[i];
    if (c == '`') {
      tok.tail = true;
      break;
    }
    if (c == '$' && i + 1 < n && p[i + 1] == '{') {
      tok.tail = false;
      break;
    }
    if (c == '\\') {
      simple = false;
      ++i;
      if (!read_escape_in_string(buf_, i, legacy, true, bad)) return false;
      continue;
    }
    if (c == '\r') {
      // CR and CRLF become LF in both cooked and raw values
      simple = false;
      buf_ += '\n';
      ++i;
      if (i < n && p[i] == '\n') ++i;
      continue;
    }
    buf_ += c;
    ++i;
  }
  tok.kind = T::Template;
  std::string_view raw_text(p + from, i - from);
  if (simple) {
    tok.raw = Atom(raw_text);
    tok.value = Atom(raw_text);
  } else {
    // raw keeps escapes but normalizes line terminators
    if (raw_text.find('\r') != std::string_view::npos) {
      std::string r;
      for (std::size_t k = 0; k < raw_text.size(); ++k) {
        if (raw_text[k] == '\r') {
          r += '\n';
          if (k + 1 < raw_text.size() && raw_text[k + 1] == '\n') ++k;
        } else {
          r += raw_text[k];
        }
      }
      tok.raw = Atom(arena_.copy(r));
    } else {
      tok.raw = Atom(raw_text);
    }
    tok.value = Atom(arena_.copy(buf_));
  }
  tok.cooked_ok = !bad;
  return end_token(tok, tok.tail ? i + 1 : i + 2);
}

bool Lexer::rescan_template(Token& tok) {
  // tok is the `}` that closes a substitution
  return scan_template(tok, tok.start + 1);
}

bool Lexer::rescan_regex(Token& tok) {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  const char* p = src_.data();
  std::uint32_t i = tok.start + 1;
  bool in_class = false;
  while (true) {
    if (i >= n) return fail("unterminated regular expression", tok.start, n);
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '\n' || c == '\r') return fail("unterminated regular expression", tok.start, i);
    if (c == 0xE2 && i + 2 < n && static_cast<unsigned char>(p[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(p[i + 2]) == 0xA8 || static_cast<unsigned char>(p[i + 2]) == 0xA9))
      return fail("unterminated regular expression", tok.start, i);
    if (c == '\\') {
      i += 1;
      if (i < n && (p[i] == '\n' || p[i] == '\r')) return fail("unterminated regular expression", tok.start, i);
      if (i < n) i += support::unicode::decode(src_, i).length;
      continue;
    }
    if (c == '[')
      in_class = true;
    else if (c == ']')
      in_class = false;
    else if (c == '/' && !in_class)
      break;
    ++i;
  }
  std::uint32_t body_end = i;
  ++i;
  std::uint32_t fs = i;
  unsigned seen = 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '\\') return fail("invalid regular expression flags", fs, i + 1);
    if (c >= 0x80) {
      auto d = support::unicode::decode(src_, i);
      if (support::unicode::is_id_continue(d.code_point))
        return fail("invalid regular expression flags", fs, i + d.length);
      break;
    }
    if (!ascii_id_continue(c)) break;
    const char* flags = "dgimsuyv";
    const char* f = std::strchr(flags, c);
    if (!f) return fail("invalid regular expression flag", i, i + 1);
    unsigned bit = 1u << (f - flags);
    if (seen & bit) return fail("duplicate regular expression flag", i, i + 1);
    seen |= bit;
    ++i;
  }
  if ((seen & (1u << 5)) && (seen & (1u << 7))) return fail("regular expression flags u and v together", fs, i);
  tok.kind = T::Regex;
  tok.raw = Atom(std::string_view(p + tok.start + 1, body_end - tok.start - 1));
  tok.flags = Atom(std::string_view(p + fs, i - fs));
  return end_token(tok, i);
}

bool Lexer::scan_jsx_text(Token& tok, std::uint32_t from) {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  const char* p = src_.data();
  std::uint32_t i = from;
  while (i < n && p[i] != '{' && p[i] != '<') {
    if (p[i] == '>' || p[i] == '}') return fail("unexpected token in JSX text", i, i + 1);
    ++i;
  }
  tok = Token{};
  tok.kind = T::JsxText;
  tok.start = from;
  tok.value = Atom(std::string_view(p + from, i - from));
  return end_token(tok, i);
}

bool Lexer::rescan_jsx_name(Token& tok) {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  const char* p = src_.data();
  std::uint32_t i = tok.end;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '-' || ascii_id_continue(c)) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      auto d = support::unicode::decode(src_, i);
      if (support::unicode::is_id_continue(d.code_point)) {
        i += d.length;
        continue;
      }
    }
    break;
  }
  if (i != tok.end) {
    tok.value = Atom(std::string_view(p + tok.start, i - tok.start));
    tok.kw = Kw::None;
    tok.end = i;
    pos_ = i;
    prev_end_ = i;
  }
  return true;
}

bool Lexer::rescan_jsx_string(Token& tok) {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  const char* p = src_.data();
  char q = p[tok.start];
  std::uint32_t i = tok.start + 1;
  while (i < n && p[i] != q) ++i;
  if (i >= n) return fail("unterminated string literal", tok.start, n);
  tok.kind = T::Str;
  tok.value = Atom(std::string_view(p + tok.start + 1, i - tok.start - 1));
  tok.legacy_octal = false;
  return end_token(tok, i + 1);
}

namespace {

// Every field of the token at s but raw, flags and num, which only the tokens that carry them
// read, and which their scans set.
[[gnu::always_inline]] inline void begin_token(Token& tok, std::uint32_t s, bool nl) {
  tok.kind = T::Eof;
  tok.kw = Kw::None;
  tok.nl_before = nl;
  tok.escaped = false;
  tok.legacy_octal = false;
  tok.tail = false;
  tok.cooked_ok = true;
  tok.start = s;
  tok.end = 0;
  tok.value = {};
}

// What a token's first byte leads to: a case of its own for every punctuator's byte, one for
// each class of the others.
enum class Lead : std::uint8_t {
  Other,
  Space,
  Newline,
  Name,
  Backslash,
  Digit,
  Quote,
  High,
  LBrace,
  RBrace,
  LParen,
  RParen,
  LBracket,
  RBracket,
  Semi,
  Comma,
  Colon,
  Tilde,
  At,
  BackQuote,
  Dot,
  Question,
  Eq,
  Bang,
  Plus,
  Minus,
  Star,
  Slash,
  Percent,
  Lt,
  Gt,
  Amp,
  Pipe,
  Caret,
  Hash,
};

struct LeadTable {
  std::uint8_t c[256];
  constexpr LeadTable() : c{} {
    auto set = [&](const char* bytes, Lead l) {
      for (const char* q = bytes; *q; ++q) c[static_cast<unsigned char>(*q)] = static_cast<std::uint8_t>(l);
    };
    for (int i = 0x80; i < 256; ++i) c[i] = static_cast<std::uint8_t>(Lead::High);
    for (int i = 'a'; i <= 'z'; ++i) c[i] = static_cast<std::uint8_t>(Lead::Name);
    for (int i = 'A'; i <= 'Z'; ++i) c[i] = static_cast<std::uint8_t>(Lead::Name);
    for (int i = '0'; i <= '9'; ++i) c[i] = static_cast<std::uint8_t>(Lead::Digit);
    set(" \t\v\f", Lead::Space);
    set("\n\r", Lead::Newline);
    set("$_", Lead::Name);
    set("\\", Lead::Backslash);
    set("\"'", Lead::Quote);
    set("{", Lead::LBrace);
    set("}", Lead::RBrace);
    set("(", Lead::LParen);
    set(")", Lead::RParen);
    set("[", Lead::LBracket);
    set("]", Lead::RBracket);
    set(";", Lead::Semi);
    set(",", Lead::Comma);
    set(":", Lead::Colon);
    set("~", Lead::Tilde);
    set("@", Lead::At);
    set("`", Lead::BackQuote);
    set(".", Lead::Dot);
    set("?", Lead::Question);
    set("=", Lead::Eq);
    set("!", Lead::Bang);
    set("+", Lead::Plus);
    set("-", Lead::Minus);
    set("*", Lead::Star);
    set("/", Lead::Slash);
    set("%", Lead::Percent);
    set("<", Lead::Lt);
    set(">", Lead::Gt);
    set("&", Lead::Amp);
    set("|", Lead::Pipe);
    set("^", Lead::Caret);
    set("#", Lead::Hash);
  }
};
constexpr LeadTable lead_table;

}  // namespace

// A punctuator of len bytes at s.
[[gnu::always_inline]] inline bool Lexer::punct(Token& tok, std::uint32_t s, bool nl, T k, std::uint32_t len) {
  begin_token(tok, s, nl);
  tok.kind = k;
  return end_token(tok, s + len);
}

// Before a longer scan, out of line (it sets pos_ and prev_end_).
[[gnu::always_inline]] inline void Lexer::begin(Token& tok, std::uint32_t s, bool nl) {
  pos_ = s;
  begin_token(tok, s, nl);
}

// The token at s, past the plain white space and line breaks from s: names, numbers, strings and
// every punctuator, one jump on each byte. In next() (FromNext) a byte that may start other
// trivia (a comment, non-ASCII white space) goes to next_after_trivia; after it (!FromNext) the
// trivia is gone. Only the punctuators are scanned here; whatever needs more than a few
// instructions is a tail call, so that next() saves and restores no registers.
template <bool FromNext>
[[gnu::always_inline]] inline bool Lexer::scan_token(Token& tok, std::uint32_t s, bool nl) {
  const std::size_t n = src_.size();
  const char* p = src_.data();
  for (;;) {
    if (s >= n) {
      pos_ = s;
      begin_token(tok, s, nl);
      tok.end = s;
      return true;
    }
    // One space before the token, the most common trivia, is passed without a jump on its byte.
    if (p[s] == ' ' && ++s >= n) continue;
    // Copies of s and nl, so that nothing of the loop's state has its address taken.
    const auto at = [p, n, s](std::uint32_t k) -> char { return s + k < n ? p[s + k] : '\0'; };
    const auto op = [this, &tok, s, nl](T k, std::uint32_t len) { return punct(tok, s, nl, k, len); };
    const Lead lead = static_cast<Lead>(lead_table.c[static_cast<unsigned char>(p[s])]);
    // Names, the most common tokens, before the jump on the lead byte: that jump then chooses
    // among the punctuators and trivia only.
    if (lead == Lead::Name) return scan_ascii_name(tok, s, nl);
    switch (lead) {
      case Lead::Space:
        ++s;
        continue;
      case Lead::Newline:
        nl = true;
        if constexpr (FromNext) {
          // The indentation, sixteen bytes at a time; near the end of the text the rest of the
          // trivia goes to next_after_trivia, so that the scalar loop is not inlined here.
          ++s;
#if defined(__SSE2__)
          for (const __m128i space = _mm_set1_epi8(' ');;) {
            if (s + 16 > n) {
              pos_ = s;
              return next_after_trivia(tok, nl);
            }
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + s));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, space)));
            if (mask != 0xFFFFu) {
              s += static_cast<std::uint32_t>(__builtin_ctz(~mask));
              break;
            }
            s += 16;
          }
#else
          while (s < n && p[s] == ' ') ++s;
#endif
        } else {
          s = space_run(p, s + 1, static_cast<std::uint32_t>(n));
        }
        continue;
      case Lead::Name:
        return scan_ascii_name(tok, s, nl);
      case Lead::Backslash:
        begin(tok, s, nl);
        tok.kind = T::Name;
        return finish_name(tok, s, false);
      case Lead::Digit:
        begin(tok, s, nl);
        return scan_decimal(tok, s);
      case Lead::Quote:
        begin(tok, s, nl);
        return finish_string(tok, s, p[s]);
      case Lead::LBrace:
        return op(T::LBrace, 1);
      case Lead::RBrace:
        return op(T::RBrace, 1);
      case Lead::LParen:
        return op(T::LParen, 1);
      case Lead::RParen:
        return op(T::RParen, 1);
      case Lead::LBracket:
        return op(T::LBracket, 1);
      case Lead::RBracket:
        return op(T::RBracket, 1);
      case Lead::Semi:
        return op(T::Semi, 1);
      case Lead::Comma:
        return op(T::Comma, 1);
      case Lead::Colon:
        return op(T::Colon, 1);
      case Lead::Tilde:
        return op(T::Tilde, 1);
      case Lead::At:
        return op(T::At, 1);
      case Lead::BackQuote:
        return op(T::BackQuote, 1);
      case Lead::Dot:
        if (at(1) >= '0' && at(1) <= '9') {
          begin(tok, s, nl);
          return finish_number(tok, s);
        }
        if (at(1) == '.' && at(2) == '.') return op(T::Ellipsis, 3);
        return op(T::Dot, 1);
      case Lead::Question:
        if (at(1) == '?') return at(2) == '=' ? op(T::QuestionQuestionEq, 3) : op(T::QuestionQuestion, 2);
        if (at(1) == '.' && !(at(2) >= '0' && at(2) <= '9')) return op(T::QuestionDot, 2);
        return op(T::Question, 1);
      case Lead::Eq:
        if (at(1) == '>') return op(T::Arrow, 2);
        if (at(1) == '=') return at(2) == '=' ? op(T::EqEqEq, 3) : op(T::EqEq, 2);
        return op(T::Eq, 1);
      case Lead::Bang:
        if (at(1) == '=') return at(2) == '=' ? op(T::NotEqEq, 3) : op(T::NotEq, 2);
        return op(T::Bang, 1);
      case Lead::Plus:
        if (at(1) == '+') return op(T::PlusPlus, 2);
        if (at(1) == '=') return op(T::PlusEq, 2);
        return op(T::Plus, 1);
      case Lead::Minus:
        // `-->` at the start of a line (or of the text) begins a comment in scripts.
        if constexpr (FromNext) {
          if (html_comments && (nl || prev_end_ == 0) && at(1) == '-' && at(2) == '>') {
            pos_ = s;
            return next_after_trivia(tok, nl);
          }
        }
        if (at(1) == '-') return op(T::MinusMinus, 2);
        if (at(1) == '=') return op(T::MinusEq, 2);
        return op(T::Minus, 1);
      case Lead::Star:
        if (at(1) == '*') return at(2) == '=' ? op(T::StarStarEq, 3) : op(T::StarStar, 2);
        if (at(1) == '=') return op(T::StarEq, 2);
        return op(T::Star, 1);
      case Lead::Slash:
        if constexpr (FromNext) {
          if (at(1) == '/' || at(1) == '*') {
            pos_ = s;
            return next_after_trivia(tok, nl);
          }
        }
        if (at(1) == '=') return op(T::SlashEq, 2);
        return op(T::Slash, 1);
      case Lead::Percent:
        if (at(1) == '=') return op(T::PercentEq, 2);
        return op(T::Percent, 1);
      case Lead::Lt:
        // `<!--` begins a comment in scripts.
        if constexpr (FromNext) {
          if (html_comments && at(1) == '!' && at(2) == '-' && at(3) == '-') {
            pos_ = s;
            return next_after_trivia(tok, nl);
          }
        }
        if (at(1) == '<') return at(2) == '=' ? op(T::LShiftEq, 3) : op(T::LShift, 2);
        if (at(1) == '=') return op(T::LtEq, 2);
        return op(T::Lt, 1);
      case Lead::Gt:
        if (at(1) == '>') {
          if (at(2) == '>') return at(3) == '=' ? op(T::URShiftEq, 4) : op(T::URShift, 3);
          return at(2) == '=' ? op(T::RShiftEq, 3) : op(T::RShift, 2);
        }
        if (at(1) == '=') return op(T::GtEq, 2);
        return op(T::Gt, 1);
      case Lead::Amp:
        if (at(1) == '&') return at(2) == '=' ? op(T::AmpAmpEq, 3) : op(T::AmpAmp, 2);
        if (at(1) == '=') return op(T::AmpEq, 2);
        return op(T::Amp, 1);
      case Lead::Pipe:
        if (at(1) == '|') return at(2) == '=' ? op(T::PipePipeEq, 3) : op(T::PipePipe, 2);
        if (at(1) == '=') return op(T::PipeEq, 2);
        return op(T::Pipe, 1);
      case Lead::Caret:
        if (at(1) == '=') return op(T::CaretEq, 2);
        return op(T::Caret, 1);
      case Lead::Hash: {
        const std::uint32_t k = s + 1;
        if (k < n && (table.c[static_cast<unsigned char>(p[k])] == C_ID || static_cast<unsigned char>(p[k]) >= 0x80 ||
                      p[k] == '\\')) {
          begin(tok, s, nl);
          tok.kind = T::PrivateName;
          return finish_name(tok, k, true);
        }
        return op(T::Hash, 1);
      }
      default:
        __builtin_unreachable();
      case Lead::High:
        // Non-ASCII white space or line break, or a name.
        if constexpr (FromNext) {
          pos_ = s;
          return next_after_trivia(tok, nl);
        }
        begin(tok, s, nl);
        tok.kind = T::Name;
        return finish_name(tok, s, false);
      case Lead::Other:
        begin(tok, s, nl);
        return fail_unexpected(s);
    }
  }
}

bool Lexer::scan_ascii_name(Token& tok, std::uint32_t s, bool nl) {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  const char* p = src_.data();
  // An ASCII name is scanned here; scan_name takes it over at a non-ASCII byte or a `\`.
#if defined(__SSE2__)
  // A name shorter than sixteen bytes, the common one, from one load: its length from the mask
  // of its identifier bytes, whether it is a keyword from the same bytes with the rest zeroed.
  if (s + 16 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + s));
    if (const unsigned mask = ascii_id_mask(x); mask != 0xFFFFu) {
      const std::uint32_t len = static_cast<std::uint32_t>(__builtin_ctz(~mask));
      const std::uint32_t e = s + len;
      if (static_cast<unsigned char>(p[e]) >= 0x80 || p[e] == '\\') [[unlikely]] {
        begin(tok, s, nl);
        tok.kind = T::Name;
        return finish_name(tok, s, false);
      }
      // The fields begin_token sets, each once.
      tok.kind = T::Name;
      tok.nl_before = nl;
      tok.escaped = false;
      tok.legacy_octal = false;
      tok.tail = false;
      tok.cooked_ok = true;
      tok.start = s;
      tok.value = Atom(std::string_view(p + s, len));
      Kw kw = Kw::None;
      if (len <= 11) {
        // len bytes of ones, then zeros
        alignas(16) static constexpr unsigned char window[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        const __m128i word = _mm_and_si128(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 16 - len)));
        const KwSlot& slot = kw_table.slots[kw_hash(static_cast<std::uint32_t>(_mm_cvtsi128_si32(word)), len)];
        const unsigned same = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(word, _mm_load_si128(reinterpret_cast<const __m128i*>(&slot)))));
        if ((same & 0x3FFFu) == 0x3FFFu) kw = slot.kw;
      }
      tok.kw = kw;
      return end_token(tok, e);
    }
    begin(tok, s, nl);
    tok.kind = T::Name;
    return scan_long_ascii_name(tok, s);
  }
#endif
  begin(tok, s, nl);
  tok.kind = T::Name;
  const std::uint32_t e = ascii_id_run(p, s + 1, n);
  if (e < n && (static_cast<unsigned char>(p[e]) >= 0x80 || p[e] == '\\')) return finish_name(tok, s, false);
  tok.value = Atom(std::string_view(p + s, e - s));
  tok.kw = lookup_keyword(p + s, e - s);
  return end_token(tok, e);
}

// A name of sixteen bytes or more: no keyword. Out of line, so that the loop over its bytes does
// not keep the constants of its tests in registers across the whole of scan_ascii_name.
bool Lexer::scan_long_ascii_name(Token& tok, std::uint32_t s) {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  const char* p = src_.data();
  const std::uint32_t e = ascii_id_run(p, s + 16, n);
  if (e < n && (static_cast<unsigned char>(p[e]) >= 0x80 || p[e] == '\\')) return finish_name(tok, s, false);
  tok.value = Atom(std::string_view(p + s, e - s));
  return end_token(tok, e);
}

bool Lexer::scan_decimal(Token& tok, std::uint32_t s) {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  const char* p = src_.data();
  // A plain decimal integer of at most 15 digits, the common literal, is read here: its value is
  // exact in a double. Whatever continues it (`.`, an exponent, `n`, `_`, `x`, a second digit
  // after a leading zero, a name character) goes to scan_number.
  std::uint32_t e = s;
  double v = 0;
  while (e < n && e - s < 16 && static_cast<unsigned>(p[e] - '0') < 10u) v = v * 10 + (p[e++] - '0');
  const std::uint32_t len = e - s;
  const std::uint8_t next_cls = e < n ? table.c[static_cast<unsigned char>(p[e])] : std::uint8_t{C_OTHER};
  if (len <= 15 && !(p[s] == '0' && len > 1) && next_cls != C_ID && next_cls != C_DIGIT && next_cls != C_BSLASH &&
      next_cls != C_HIGH && (e >= n || p[e] != '.')) {
    tok.kind = T::Num;
    tok.num = v;
    tok.raw = Atom(std::string_view(p + s, len));
    return end_token(tok, e);
  }
  return finish_number(tok, s);
}

bool Lexer::next_after_trivia(Token& tok, bool nl) {
  std::size_t first_pending = comments_.size();
  if (!skip_trivia(nl)) return false;
  for (std::size_t j = first_pending; j < comments_.size(); ++j)
    if (comments_[j].key == UINT32_MAX) comments_[j].key = pos_;
  return scan_token<false>(tok, pos_, nl);
}

bool Lexer::finish_name(Token& tok, std::uint32_t s, bool private_name) {
  if (!scan_name(tok, s, private_name)) return false;
  prev_end_ = tok.end;
  return true;
}

bool Lexer::finish_number(Token& tok, std::uint32_t s) {
  if (!scan_number(tok, s)) return false;
  prev_end_ = tok.end;
  return true;
}

bool Lexer::finish_string(Token& tok, std::uint32_t s, char quote) {
  if (!(jsx_string_next ? rescan_jsx_string(tok) : scan_string(tok, s, quote))) return false;
  prev_end_ = tok.end;
  return true;
}

bool Lexer::fail_unexpected(std::uint32_t s) {
  auto d = support::unicode::decode(src_, s);
  return fail("unexpected character", s, s + std::max<std::uint32_t>(1, d.length));
}

// Plain white space, line breaks and the token after them in one loop; a comment (or a
// non-ASCII byte) goes to next_after_trivia, which goes on from there to the token.
bool Lexer::next(Token& tok) { return scan_token<true>(tok, pos_, false); }

}  // namespace ecma::parse_detail
