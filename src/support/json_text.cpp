#include "support/json_text.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace support::json {

namespace {

// 0: copy; 1: needs an escape; 2: 0xED, the lead byte of a possible WTF-8 surrogate.
constexpr auto escape_table = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  t[0xED] = 2;
  return t;
}();

constexpr char hex_digits[] = "0123456789abcdef";

// Whether the 0xED at `i` starts a lone surrogate held as WTF-8 (ED A0..BF xx).
inline bool lone_surrogate_at(const unsigned char* s, std::size_t n, std::size_t i) {
  return i + 2 < n && s[i + 1] >= 0xA0 && s[i + 1] <= 0xBF && (s[i + 2] & 0xC0) == 0x80;
}

// Bytes a string literal writes for one byte marked in `escape_table` at `i`, beyond the byte
// itself: 1 for a short escape, 5 for "\u00xx", 3 for a lone surrogate (3 bytes become 6),
// 0 for an 0xED that starts an ordinary character.
inline std::size_t extra_at(const unsigned char* s, std::size_t n, std::size_t i) {
  switch (s[i]) {
    case '"':
    case '\\':
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t':
      return 1;
    case 0xED:
      return lone_surrogate_at(s, n, i) ? 3 : 0;
    default:
      return 5;
  }
}

struct Escaped {
  char* end;             // past the escape written
  std::size_t consumed;  // bytes of the input it stands for
};

// Writes the escape for the marked byte at `i` to `d`.
inline Escaped put_escape(char* d, const unsigned char* s, std::size_t n, std::size_t i) {
  const unsigned char c = s[i];
  auto two = [d](char second) {
    d[0] = '\\';
    d[1] = second;
    return Escaped{d + 2, 1};
  };
  switch (c) {
    case '"':
      return two('"');
    case '\\':
      return two('\\');
    case '\b':
      return two('b');
    case '\f':
      return two('f');
    case '\n':
      return two('n');
    case '\r':
      return two('r');
    case '\t':
      return two('t');
    case 0xED: {
      if (!lone_surrogate_at(s, n, i)) {
        *d = static_cast<char>(c);
        return {d + 1, 1};
      }
      // ED A0..BF xx encodes U+D800..U+DFFF: a lone surrogate held as WTF-8.
      const unsigned cp = 0xD000 | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      const char esc[6] = {'\\',
                           'u',
                           hex_digits[(cp >> 12) & 0xF],
                           hex_digits[(cp >> 8) & 0xF],
                           hex_digits[(cp >> 4) & 0xF],
                           hex_digits[cp & 0xF]};
      std::memcpy(d, esc, 6);
      return {d + 6, 3};
    }
    default: {
      const char esc[6] = {'\\', 'u', '0', '0', hex_digits[c >> 4], hex_digits[c & 0xF]};
      std::memcpy(d, esc, 6);
      return {d + 6, 1};
    }
  }
}

#if defined(__SSE2__)
constexpr std::size_t block = 16;

// What escaping the 16 bytes at `p` adds beyond themselves, 0xED bytes aside: one byte for each
// two-byte escape ('"', '\\', \b \f \n \r \t), five for each other control ("\u00xx").
inline std::size_t block_extra(const unsigned char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  auto eq = [&v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
  const __m128i short_escape =
      _mm_or_si128(_mm_or_si128(_mm_or_si128(eq('"'), eq('\\')), _mm_or_si128(eq('\n'), eq('\t'))),
                   _mm_or_si128(eq('\r'), _mm_or_si128(eq('\b'), eq('\f'))));
  const __m128i other_control = _mm_andnot_si128(short_escape, control);
  const __m128i bytes =
      _mm_or_si128(_mm_and_si128(short_escape, _mm_set1_epi8(1)), _mm_and_si128(other_control, _mm_set1_epi8(5)));
  const __m128i sums = _mm_sad_epu8(bytes, _mm_setzero_si128());
  return static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
}

// Bit k set when byte k of the 16 at `p` is 0xED.
inline unsigned ed_bytes(const unsigned char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xED)))));
}

// Bit k set when byte k of the 16 at `p` is marked in `escape_table` (below 0x20, '"', '\\',
// 0xED).
inline unsigned marked_bytes(const unsigned char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  const __m128i ed = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xED)));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(control, quote), _mm_or_si128(backslash, ed))));
}
#endif

// The length of the literal's text between its quotes.
std::size_t escaped_size(const unsigned char* s, std::size_t n) {
  std::size_t extra = 0, i = 0;
#if defined(__SSE2__)
  for (; i + block <= n; i += block) {
    extra += block_extra(s + i);
    for (unsigned ed = ed_bytes(s + i); ed != 0; ed &= ed - 1)
      extra += extra_at(s, n, i + static_cast<std::size_t>(__builtin_ctz(ed)));
  }
#endif
  for (; i < n; ++i)
    if (escape_table[s[i]] != 0) extra += extra_at(s, n, i);
  return n + extra;
}

struct EscapedRun {
  char* end;         // past what was written
  std::size_t read;  // bytes of the input written
};

#if defined(__x86_64__)
// Escapes the marked bytes (bits of `mask`) of the block of `Width` bytes at `i`, the block
// being stored at `d` already: each escape is written in turn and the rest of the block stored
// again after it (`Width` bytes from there, which the block after this one leaves to read).
// Returns where the input is written up to: the block's end, or past a lone surrogate's bytes,
// which read on past the marked byte.
template <std::size_t Width, class Mask>
[[gnu::always_inline]] inline EscapedRun escape_block(char* d, const unsigned char* s, std::size_t n, std::size_t i,
                                                       Mask mask) {
  std::size_t at = i;  // bytes before `at` are written
  do {
    const std::size_t k = i + static_cast<std::size_t>(std::countr_zero(mask));
    mask &= mask - 1;
    d += k - at;
    if (s[k] == '\n') {  // by far the most common
      d[0] = '\\';
      d[1] = 'n';
      d += 2;
      at = k + 1;
    } else {
      const Escaped e = put_escape(d, s, n, k);
      d = e.end;
      at = k + e.consumed;
      if (e.consumed > 1) return {d, at};
    }
    std::memcpy(d, s + at, Width);
  } while (mask != 0);
  return {d + (i + Width - at), i + Width};
}

// Blocks of thirty-two bytes from the start while two are left to read, where the processor has
// AVX2. Each byte of the input writes at least one byte, so what is left to read leaves room at
// `d` for a block stored past the text written. Bounded, it stops when fewer than 64 bytes are
// left before `limit` or, before a block with escapes, fewer than 256 (room for all of it
// escaped and a block).
template <bool Bounded>
__attribute__((target("avx2"))) EscapedRun escape_blocks_avx2(char* d, [[maybe_unused]] const char* limit,
                                                              const unsigned char* s, std::size_t n) {
  constexpr std::size_t wide = 32;
  const __m256i top = _mm256_set1_epi8(0x1F), quote = _mm256_set1_epi8('"'), backslash = _mm256_set1_epi8('\\'),
                ed = _mm256_set1_epi8(static_cast<char>(0xED));
  std::size_t i = 0;
  while (i + 2 * wide <= n) {
    if constexpr (Bounded)
      if (limit - d < 2 * static_cast<std::ptrdiff_t>(wide)) return {d, i};
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
    const __m256i marked =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(v, top), top), _mm256_cmpeq_epi8(v, quote)),
                        _mm256_or_si256(_mm256_cmpeq_epi8(v, backslash), _mm256_cmpeq_epi8(v, ed)));
    const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(marked));
    if (mask == 0) {
      d += wide;
      i += wide;
      continue;
    }
    if constexpr (Bounded)
      if (limit - d < 8 * static_cast<std::ptrdiff_t>(wide)) return {d, i};
    const EscapedRun run = escape_block<wide>(d, s, n, i, mask);
    d = run.end;
    i = run.read;
  }
  return {d, i};
}

const bool have_avx2 = __builtin_cpu_supports("avx2");
#endif

// Writes the literal's text between its quotes to `d` (exactly `escaped_size` bytes). Bounded,
// it stops between two escapes when too few bytes are left before `limit` for the next block
// (see escape_blocks_avx2) or, past those, fewer than 32 (room for a block and an escape),
// having read less than all of the input.
template <bool Bounded>
EscapedRun write_escaped(char* d, [[maybe_unused]] const char* limit, const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
#if defined(__x86_64__)
  if (have_avx2) {
    const EscapedRun run = escape_blocks_avx2<Bounded>(d, limit, s, n);
    d = run.end;
    i = run.read;
  }
#endif
  // Each byte of the input writes at least one byte, so 16 bytes left to read leave room for
  // a whole block at `d`: the unmarked prefix of a block is stored with the block.
  while (i + block <= n) {
    if constexpr (Bounded)
      if (limit - d < 32) return {d, i};
    const unsigned mask = marked_bytes(s + i);
    std::memcpy(d, s + i, block);
    if (mask == 0) {
      d += block;
      i += block;
      continue;
    }
    const std::size_t k = static_cast<std::size_t>(__builtin_ctz(mask));
    d += k;
    i += k;
    if (s[i] == '\n') {  // by far the most common
      d[0] = '\\';
      d[1] = 'n';
      d += 2;
      ++i;
      continue;
    }
    const Escaped e = put_escape(d, s, n, i);
    d = e.end;
    i += e.consumed;
  }
#endif
  while (i < n) {
    if constexpr (Bounded)
      if (limit - d < 32) return {d, i};
    if (escape_table[s[i]] == 0) {
      *d++ = static_cast<char>(s[i++]);
      continue;
    }
    const Escaped e = put_escape(d, s, n, i);
    d = e.end;
    i += e.consumed;
  }
  return {d, i};
}

}  // namespace

std::size_t json_string_size(std::string_view text) {
  return escaped_size(reinterpret_cast<const unsigned char*>(text.data()), text.size()) + 2;
}

void write_json_string(std::string& out, std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const std::size_t old = out.size();
  std::size_t read = 0;
  bool opened = false;  // the opening quote is written
  if (out.capacity() - old >= n + 2 + 32) {
    // The string has room for the text with a few escapes (as a map reserves for its
    // sourcesContent): the text is escaped straight into the room, in one pass, and only what
    // does not fit is sized below.
    const std::size_t cap = out.capacity();
    out.resize_and_overwrite(cap, [&](char* p, std::size_t) {
      p[old] = '"';
      opened = true;
      const EscapedRun run = write_escaped<true>(p + old + 1, p + cap, s, n);
      read = run.read;
      if (read == n) {
        *run.end = '"';
        return static_cast<std::size_t>(run.end + 1 - p);
      }
      return static_cast<std::size_t>(run.end - p);
    });
    if (read == n) return;
  }
  const std::size_t at = out.size();
  const std::size_t total = at + escaped_size(s + read, n - read) + (opened ? 1 : 2);
  // The length is ours, not the callback's argument: libstdc++ 12 passes the grown capacity
  // there when the string has to grow.
  out.resize_and_overwrite(total, [&](char* p, std::size_t) {
    char* d = p + at;
    if (!opened) *d++ = '"';
    write_escaped<false>(d, nullptr, s + read, n - read);
    p[total - 1] = '"';
    return total;
  });
}

std::string to_json_string(std::string_view text) {
  std::string out;
  write_json_string(out, text);
  return out;
}

namespace {

// Number::toString for finite values.
void write_finite(std::string& out, double value) {
  if (value == 0) {
    out.push_back('0');
    return;
  }
  // Integers below 2^53 print as integers; this is the common case.
  if (std::fabs(value) < 9007199254740992.0 && value == std::trunc(value)) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(value));
    out.append(buf, r.ptr);
    return;
  }
  char buf[40];
  // The shortest form: when it is a plain decimal fraction with at most 21 integer digits it
  // is already what Number::toString gives; otherwise rebuild it from the scientific form.
  auto plain = std::to_chars(buf, buf + sizeof buf, value);
  if (std::memchr(buf, 'e', static_cast<std::size_t>(plain.ptr - buf)) == nullptr) {
    const char* digits_begin = buf[0] == '-' ? buf + 1 : buf;
    const char* point =
        static_cast<const char*>(std::memchr(digits_begin, '.', static_cast<std::size_t>(plain.ptr - digits_begin)));
    // Without a point the fixed form is the exact integer, not the shortest digits.
    if (point != nullptr && point - digits_begin <= 21) {
      out.append(buf, plain.ptr);
      return;
    }
  }
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  // buf holds "[-]d[.ddd]e[+-]xx": take the digits and the exponent apart.
  const char* p = buf;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[20];
  int k = 0;
  const char* e = p;
  while (*e != 'e') {
    if (*e != '.') digits[k++] = *e;
    ++e;
  }
  int exponent = 0;
  std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), r.ptr, exponent);
  int n = exponent + 1;  // position of the decimal point relative to the digits
  if (k <= n && n <= 21) {
    out.append(digits, k);
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, n);
    out.push_back('.');
    out.append(digits + n, k - n);
  } else if (-6 < n && n <= 0) {
    out.append("0.", 2);
    out.append(static_cast<std::size_t>(-n), '0');
    out.append(digits, k);
  } else {
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits + 1, k - 1);
    }
    out.push_back('e');
    int shown = n - 1;
    out.push_back(shown < 0 ? '-' : '+');
    char ebuf[8];
    auto er = std::to_chars(ebuf, ebuf + sizeof ebuf, shown < 0 ? -shown : shown);
    out.append(ebuf, er.ptr);
  }
}

}  // namespace

void write_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null", 4);
    return;
  }
  write_finite(out, value);
}

void write_number(std::string& out, std::int64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void write_number(std::string& out, std::uint64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

std::string number_to_js_string(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  std::string out;
  write_finite(out, value);
  return out;
}

}  // namespace support::json
