#include "ecma/ast/source.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ecma {

namespace {
// UTF-16 units of the scalar value a lead byte starts (continuation bytes count 0).
inline std::uint32_t utf16_units(unsigned char c) { return (c & 0xC0) == 0x80 ? 0 : (c >= 0xF0 ? 2 : 1); }
inline std::uint32_t scalar_units(unsigned char c) { return (c & 0xC0) == 0x80 ? 0 : 1; }
}  // namespace

SourceFile::SourceFile(std::string name, std::string text, BytePos start)
    : name_(std::move(name)), text_(std::move(text)), start_(start) {
  line_starts_.push_back(0);
  const std::size_t n = text_.size();
  const auto* s = reinterpret_cast<const unsigned char*>(text_.data());
  checkpoints_.reserve((n >> block_bits) + 1);
  line_starts_.reserve(n / 32 + 1);
  std::uint32_t chars = 0, utf16 = 0;
  auto scan_bytes = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const unsigned char c = s[i];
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
  for (std::size_t b = 0; b < n; b += block) {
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
