/*
 * Decodes, checks, measures and trims UTF-8 text, also accepting encoded surrogates (WTF-8) where
 * a caller allows them. Nearly all of it rests on decode_at, which reports a code point, the bytes
 * to step over and whether they were well formed; its length is at least 1, so loops advancing by
 * it end even on malformed input. Checks and counts take shortcuts over ASCII and decode only what
 * remains. The trimming and truncating functions return views into the caller's text, so that text
 * must outlive them.
 */
#include "support/unicode.h"

#include <cstring>

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#endif

namespace support::unicode {

namespace {

// Decodes one sequence; `allow_surrogates` accepts ED A0..BF xx (WTF-8).
Decoded decode_at(std::string_view text, std::size_t pos, bool allow_surrogates) {
  // Requires pos < text.size(), as the first byte is read unchecked; decode() tests this for its
  // callers.
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size() - pos;
  unsigned char b0 = s[pos];
  if (b0 < 0x80) return {b0, 1, true};
  // Also false past the end, so a sequence cut off by the end of the text is malformed and never
  // read beyond it.
  auto cont = [&](std::size_t i) { return i < n && (s[pos + i] & 0xC0) == 0x80; };
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return {0xFFFD, 1, false};
    return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (s[pos + 1] & 0x3F)), 2, true};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1)) return {0xFFFD, 1, false};
    unsigned char b1 = s[pos + 1];
    // E0 followed by less than A0 would be an overlong form of a code point below U+0800.
    if (b0 == 0xE0 && b1 < 0xA0) return {0xFFFD, 1, false};
    if (b0 == 0xED && b1 >= 0xA0 && !allow_surrogates) return {0xFFFD, 1, false};
    // Two bytes were a good beginning, so both are skipped as one error and decoding resumes at
    // the byte that broke the sequence.
    if (!cont(2)) return {0xFFFD, 2, false};
    // For E2 82 AC: 2 << 12 is 0x2000, 2 << 6 is 0x80 and the last six bits are 0x2C, together
    // U+20AC.
    char32_t c = ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (s[pos + 2] & 0x3F);
    return {c, 3, true};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1)) return {0xFFFD, 1, false};
    unsigned char b1 = s[pos + 1];
    // F0 with less than 90 would be overlong (below U+10000); F4 with 90 or more would pass
    // U+10FFFF.
    if ((b0 == 0xF0 && b1 < 0x90) || (b0 == 0xF4 && b1 >= 0x90)) return {0xFFFD, 1, false};
    if (!cont(2)) return {0xFFFD, 2, false};
    if (!cont(3)) return {0xFFFD, 3, false};
    char32_t c = ((b0 & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((s[pos + 2] & 0x3F) << 6) | (s[pos + 3] & 0x3F);
    return {c, 4, true};
  }
  // What is left cannot start a sequence: a stray continuation byte, C0, C1, or F5 to FF.
  return {0xFFFD, 1, false};
}

// Gives the offset where the first malformed sequence starts, not the offset of the byte that
// broke it.
std::optional<std::size_t> first_invalid(std::string_view text, bool allow_surrogates) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0, n = text.size();
  while (i < n) {
    // Fast path over ASCII, 64 bytes (the high bits of four vectors at once) and then eight bytes
    // at a time.
#if defined(__SSE2__)
    while (i + 64 <= n) {
      const auto* v = reinterpret_cast<const __m128i*>(s + i);
      const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                       _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
      // Some byte of this block is not ASCII; the narrower loops below get closer to it, and after
      // decoding it the wide loop is tried again.
      if (_mm_movemask_epi8(any) != 0) break;
      i += 64;
    }
#else
    while (i + 32 <= n) {
      std::uint64_t w[4];
      __builtin_memcpy(w, s + i, 32);
      if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) break;
      i += 32;
    }
#endif
    while (i + 8 <= n) {
      std::uint64_t w;
      __builtin_memcpy(&w, s + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    // The block loops can end exactly at the end of the text, where s[i] must not be read.
    if (i >= n) break;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    Decoded d = decode_at(text, i, allow_surrogates);
    if (!d.valid) return i;
    i += d.length;
  }
  return std::nullopt;
}

}  // namespace

// Eight bytes at a time: names and texts are mostly ASCII and checked on hot paths.
bool is_ascii(std::string_view text) {
  std::size_t i = 0;
  // Collects the bits of all bytes and tests them once at the end, without an early exit. The tail
  // bytes land in the lowest byte, which the mask covers too.
  std::uint64_t high = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    high |= word;
  }
  for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
  return (high & 0x8080808080808080ull) == 0;
}

bool is_valid_utf8(std::string_view text) { return !first_invalid(text, false).has_value(); }
std::optional<std::size_t> first_invalid_utf8(std::string_view text) { return first_invalid(text, false); }
// ED A0 80 (the surrogate U+D800) passes here and fails is_valid_utf8.
bool is_valid_wtf8(std::string_view text) { return !first_invalid(text, true).has_value(); }

Decoded decode(std::string_view text, std::size_t pos) {
  // The length is 0 here, so a caller advancing by it must test for the end itself.
  if (pos >= text.size()) return {0xFFFD, 0, false};
  return decode_at(text, pos, true);
}

// Surrogates are not rejected: they take the three-byte branch, giving WTF-8.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    if (c > 0x10FFFF) c = 0xFFFD;
    // True only after the replacement just above, since U+FFFD itself belongs to the three-byte
    // branch. The call therefore recurses once and appends EF BF BD.
    if (c == 0xFFFD) return append_utf8(out, c);
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

namespace {

#if defined(__x86_64__)
// The line feeds of [p, end) by thirty-two bytes at a time, up to the last whole block; `p` is
// left after it and `leads` set when a byte 0xE2 was seen. Each feed subtracts one (0xFF) from its
// lane's byte counter, which is summed before any lane can pass 255.
__attribute__((target("avx2"))) std::size_t count_feeds_avx2(const char*& p, const char* end, bool& leads) {
  const __m256i feed = _mm256_set1_epi8('\n'), lead = _mm256_set1_epi8(static_cast<char>(0xE2));
  __m256i seen = _mm256_setzero_si256();
  std::size_t count = 0;
  while (end - p >= 32) {
    __m256i lanes = _mm256_setzero_si256();
    // At most 255 rounds, or 8160 bytes, because a lane gains at most one per round and a byte
    // holds no more than 255.
    for (int round = 0; round < 255 && end - p >= 32; ++round, p += 32) {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(bytes, feed));
      seen = _mm256_or_si256(seen, _mm256_cmpeq_epi8(bytes, lead));
    }
    // Against zero, this adds up each group of eight byte counters into a 64-bit sum, giving four
    // sums to add.
    const __m256i sums = _mm256_sad_epu8(lanes, _mm256_setzero_si256());
    count += static_cast<std::size_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                                      _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
  }
  leads |= _mm256_movemask_epi8(seen) != 0;
  return count;
}

// Guards the call to the function built for AVX2. A call made before this is initialised reads
// false and takes the byte loop, with the same count.
const bool have_avx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

std::size_t count_line_breaks(std::string_view text) {
  std::size_t count = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  bool separator_lead = false;  // a byte 0xE2 was seen: the separators need their own pass
#if defined(__x86_64__)
  if (have_avx2) count += count_feeds_avx2(p, end, separator_lead);
#endif
  // Handles the fewer than 32 bytes the vector loop left, or the whole text without AVX2. CR LF
  // counts once, through its feed.
  for (; p != end; ++p) {
    count += *p == '\n';
    separator_lead |= static_cast<unsigned char>(*p) == 0xE2;
  }
  // The separators are rare: text without their lead byte needs no second look.
  if (separator_lead)
    for (std::size_t at = text.find('\xE2'); at != std::string_view::npos; at = text.find('\xE2', at + 1))
      if (line_break_length(text, at) == 3) ++count;
  return count;
}

// Code points from U+10000 up take two units, all others one: "a", U+20AC and U+1F600 together
// give 1 + 1 + 2 = 4. A malformed sequence counts as one unit, as U+FFFD would.
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0, i = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  while (i < text.size()) {
    if (s[i] < 0x80) {
      ++units;
      ++i;
      continue;
    }
    Decoded d = decode_at(text, i, true);
    units += (d.valid && d.code_point >= 0x10000) ? 2 : 1;
    i += d.length;
  }
  return units;
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The range stops at U+200A, so the zero width space U+200B is not white space.
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    Decoded d = decode_at(text, i, true);
    // Malformed bytes count as content and end the trimming.
    if (!d.valid || !is_white_space(d.code_point)) break;
    i += d.length;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = floor_char_boundary(text, end - 1);
    Decoded d = decode_at(text, start, true);
    // The decoded character must end exactly at `end`. In a space followed by a stray 80, the step
    // back lands on the space, whose length 1 does not reach 2, so nothing is trimmed.
    if (!d.valid || start + d.length != end || !is_white_space(d.code_point)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

namespace {
bool is_continuation(std::string_view text, std::size_t pos) {
  return (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80;
}
}  // namespace

// With the bytes 61 E2 82 AC, positions 2 and 3 both give 1. In malformed text with a longer run
// of continuation bytes, the result can still be one of them.
std::size_t floor_char_boundary(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  // A character is at most four bytes: look back at most three continuation bytes.
  std::size_t limit = pos >= 3 ? pos - 3 : 0;
  while (pos > limit && is_continuation(text, pos)) --pos;
  return pos;
}

// The counterpart moving forward, at most three bytes and never past the end: in 61 E2 82 AC,
// position 2 gives 4.
std::size_t ceil_char_boundary(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  std::size_t limit = pos + 3 < text.size() ? pos + 3 : text.size();
  while (pos < limit && is_continuation(text, pos)) ++pos;
  return pos;
}

// Rounds down, so the result never exceeds max_bytes: 61 E2 82 AC cut at 3 leaves only 61.
std::string_view truncate_at_boundary(std::string_view text, std::size_t max_bytes) {
  if (max_bytes >= text.size()) return text;
  return text.substr(0, floor_char_boundary(text, max_bytes));
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  // Enough for well-formed input; a single bad byte becomes three, so the string may still grow.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Surrogates are refused here: ED A0 80 becomes three replacement characters, one per byte,
    // while a cut-off E2 82 becomes one.
    Decoded d = decode_at(bytes, i, false);
    if (d.valid) {
      out.append(bytes.substr(i, d.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += d.length;
  }
  return out;
}

}  // namespace support::unicode
