#include "ecma/ast/source.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ecma {

namespace {
// UTF-16 units of the scalar value a lead byte starts (continuation bytes count 0).
inline std::uint32_t utf16_units(unsigned char c) { return (c & 0xC0) == 0x80 ? 0 : (c >= 0xF0 ? 2 : 1); }
inline std::uint32_t scalar_units(unsigned char c) { return (c & 0xC0) == 0x80 ? 0 : 1; }

#if defined(__x86_64__)
// The line table's scan of the whole 128-byte blocks of `s`, thirty-two bytes at a time, where the
// processor has AVX2: the checkpoint of each block is stored at its index, the line starts found
// are appended, and `chars` and `utf16` count the units since the last line start. Returns where
// it stopped.
template <class Checkpoint>
__attribute__((target("avx2,popcnt"))) std::size_t index_blocks_avx2(const unsigned char* s, std::size_t n,
                                                                     std::vector<std::uint32_t>& line_starts,
                                                                     Checkpoint* checkpoints, std::uint32_t& chars_out,
                                                                     std::uint32_t& utf16_out, std::uint32_t& high_out) {
  const __m256i lf = _mm256_set1_epi8('\n'), cont_top = _mm256_set1_epi8(static_cast<char>(0xBF)),
                four = _mm256_set1_epi8(static_cast<char>(0xF0));
  std::uint32_t chars = chars_out, utf16 = utf16_out, any_high = 0;
  std::uint32_t found[128];  // the block's line starts, appended at once
  std::size_t b = 0;
  for (; b + 128 <= n; b += 128) {
    checkpoints[b >> 7] = {chars, utf16};
    std::uint32_t* put = found;
    for (std::size_t i = b; i < b + 128; i += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
      auto lines = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)));
      // The bits of the bytes after the chunk's last line feed, which count towards the columns.
      std::uint32_t counted = ~std::uint32_t{0};
      if (lines != 0) {
        const auto last = static_cast<std::uint32_t>(31 - __builtin_clz(lines));
        counted = last == 31 ? 0 : ~std::uint32_t{0} << (last + 1);
        do {
          *put++ = static_cast<std::uint32_t>(i) + static_cast<std::uint32_t>(__builtin_ctz(lines)) + 1;
          lines &= lines - 1;
        } while (lines != 0);
        chars = utf16 = 0;
      }
      const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
      any_high |= high;
      if ((high & counted) == 0) {  // ASCII: a unit a byte
        const auto units = static_cast<std::uint32_t>(__builtin_popcount(counted));
        chars += units;
        utf16 += units;
        continue;
      }
      // Continuation bytes (80..BF) count no unit; lead bytes of four (F0..FF) two UTF-16 units.
      const auto cont =
          static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(v, cont_top), v))) & high;
      const auto wide = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(v, four), v)));
      const auto units = static_cast<std::uint32_t>(__builtin_popcount(counted & ~cont));
      chars += units;
      utf16 += units + static_cast<std::uint32_t>(__builtin_popcount(counted & wide));
    }
    if (put != found) line_starts.insert(line_starts.end(), found, put);
  }
  chars_out = chars;
  utf16_out = utf16;
  high_out = any_high;
  return b;
}

const bool have_avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#endif
}  // namespace

SourceFile::SourceFile(std::string name, std::string text, BytePos start)
    : name_(std::move(name)), owned_(std::move(text)), text_(owned_), start_(start) {
  index();
}

SourceFile::SourceFile(std::string name, std::string_view text, BytePos start, Borrowed)
    : name_(std::move(name)), text_(text), start_(start) {
  index();
}

// The line table: every line's start and the units of each block from its line's start.
void SourceFile::index() {
  line_starts_.push_back(0);
  const std::size_t n = text_.size();
  const auto* s = reinterpret_cast<const unsigned char*>(text_.data());
  checkpoints_.reserve((n >> block_bits) + 1);
  line_starts_.reserve(n / 32 + 1);
  std::uint32_t chars = 0, utf16 = 0;
  // The high bits met, for ascii_.
  std::uint32_t high = 0;
  auto scan_bytes = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const unsigned char c = s[i];
      high |= c & 0x80u;
      if (c == '\n') {
        line_starts_.push_back(static_cast<std::uint32_t>(i + 1));
        chars = utf16 = 0;
      } else {
        chars += scalar_units(c);
        utf16 += utf16_units(c);
      }
    }
  };
  constexpr std::size_t block = std::size_t{1} << block_bits;
  std::size_t b = 0;
#if defined(__x86_64__)
  if (have_avx2) {
    checkpoints_.resize(n >> block_bits);
    b = index_blocks_avx2(s, n, line_starts_, checkpoints_.data(), chars, utf16, high);
  }
#endif
  for (; b < n; b += block) {
    checkpoints_.push_back({chars, utf16});
    const std::size_t e = std::min(n, b + block);
    std::size_t i = b;
#if defined(__SSE2__)
    // Sixteen bytes at a time: an ASCII chunk counts one unit a byte, so only its line feeds
    // need finding; a chunk with a non-ASCII byte is counted byte by byte.
    const __m128i lf = _mm_set1_epi8('\n');
    for (; i + 16 <= e; i += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      if (_mm_movemask_epi8(x) != 0) {
        scan_bytes(i, i + 16);
        continue;
      }
      unsigned lines = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, lf)));
      if (lines == 0) {
        chars += 16;
        utf16 += 16;
        continue;
      }
      std::uint32_t line_start = 0;
      do {
        line_start = static_cast<std::uint32_t>(i) + static_cast<std::uint32_t>(__builtin_ctz(lines)) + 1;
        line_starts_.push_back(line_start);
        lines &= lines - 1;
      } while (lines != 0);
      chars = utf16 = static_cast<std::uint32_t>(i + 16) - line_start;
    }
#endif
    scan_bytes(i, e);
  }
  ascii_ = high == 0;
}

LineCol SourceFile::locate(BytePos p) const {
  std::uint32_t off = p < start_ ? 0 : std::min<std::uint32_t>(p - start_, static_cast<std::uint32_t>(text_.size()));
  auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), off);
  std::uint32_t line_idx = static_cast<std::uint32_t>(it - line_starts_.begin()) - 1;
  std::uint32_t ls = line_starts_[line_idx];
  std::uint32_t block = off >> block_bits;
  std::uint32_t from = block << block_bits;
  std::uint32_t chars = 0, utf16 = 0;
  if (from > ls && block < checkpoints_.size()) {
    chars = checkpoints_[block].chars;
    utf16 = checkpoints_[block].utf16;
  } else {
    from = ls;
  }
  for (std::uint32_t i = from; i < off; ++i) {
    unsigned char c = static_cast<unsigned char>(text_[i]);
    chars += scalar_units(c);
    utf16 += utf16_units(c);
  }
  return {line_idx + 1, chars, utf16};
}

const SourceFile& SourceRegistry::add_file(std::string name, std::string text) {
  BytePos start = next_;
  files_.emplace_back(std::move(name), std::move(text), start);
  next_ = files_.back().end_pos() + 1;
  return files_.back();
}

const SourceFile& SourceRegistry::add_borrowed_file(std::string name, std::string_view text) {
  BytePos start = next_;
  files_.emplace_back(std::move(name), text, start, SourceFile::Borrowed{});
  next_ = files_.back().end_pos() + 1;
  return files_.back();
}

const SourceFile* SourceRegistry::file_at(BytePos p) const {
  if (!is_real_pos(p)) return nullptr;
  for (const auto& f : files_)
    if (f.contains(p)) return &f;
  return nullptr;
}

std::optional<LineCol> SourceRegistry::locate(BytePos p) const {
  const SourceFile* f = file_at(p);
  if (!f) return std::nullopt;
  return f->locate(p);
}

}  // namespace ecma
