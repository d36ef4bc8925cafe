#pragma once
// A scanner shared by the JSON readers: the run of string bytes that need no look of their own.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace support::json {

// The length of the leading run of [p, end) that a JSON string holds as it is: printable ASCII
// other than the quote and the backslash. Most of a string is such a run (code, the mappings and
// sources of a source map), so it is passed over sixteen (or eight) bytes at a time.
inline std::size_t plain_string_run(const char* p, const char* end) {
  const char* const start = p;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed bytes: those of 0x80 and above are negative, so below a space too.
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                         _mm_cmplt_epi8(bytes, space));
    if (const int found = _mm_movemask_epi8(special))
      return static_cast<std::size_t>(p - start) + __builtin_ctz(static_cast<unsigned>(found));
    p += 16;
  }
#endif
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    const std::uint64_t quotes = word ^ (ones * '"'), backslashes = word ^ (ones * '\\');
    // A byte's high bit set: a zero byte of `quotes` or `backslashes`, a control byte (below
    // 0x20), or a byte of 0x80 and above.
    const std::uint64_t special =
        ((quotes - ones) & ~quotes) | ((backslashes - ones) & ~backslashes) | ((word - ones * 0x20) & ~word) | word;
    if ((special & highs) != 0) break;
    p += 8;
  }
  while (p != end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
    ++p;
  }
  return static_cast<std::size_t>(p - start);
}

}  // namespace support::json
