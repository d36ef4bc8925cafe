/*
 * Converts between token lists and the compact text of `mappings` and `rangeMappings`. Encoding
 * runs through for_each_written, which fixes the order and drops repeats, so both texts count the
 * same tokens. MappingsWriter writes through raw pointers into a string enlarged in advance and
 * cuts it to length at the end. Decoding reads numbers with read_vlq, adds them to running totals
 * and checks the range after each step; apply_range_mappings then marks tokens that
 * decode_mappings produced.
 */
#include "sourcemap/mappings.h"

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cstring>

namespace sourcemap {
namespace {

using detail::base64_chars;
using detail::put_vlq;
using detail::same_segment;

// Maps each possible byte to its digit from 0 to 63, or to -1 if it is not a digit. Lookups
// convert to unsigned char, as a negative char would index before the table.
constexpr std::array<std::int8_t, 256> make_decode_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(base64_chars[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto decode_table = make_decode_table();

// Calls `each(token)` for every token that is written, in written order.
template <class F>
void for_each_written(std::span<const Token> tokens, F&& each) {
  // Declared outside the branch because `tokens` may be pointed at it and must stay valid through
  // the loop below.
  std::vector<Token> sorted;
  if (!std::is_sorted(tokens.begin(), tokens.end(), generated_before)) {
    sorted.assign(tokens.begin(), tokens.end());
    std::stable_sort(sorted.begin(), sorted.end(), generated_before);
    tokens = sorted;
  }
  const Token* previous = nullptr;
  for (const Token& token : tokens) {
    // Compares with the last token written, not the last one seen, so a whole run of equal
    // segments collapses into its first.
    if (previous && same_segment(*previous, token)) continue;
    each(token);
    previous = &token;
  }
}

}  // namespace

void append_vlq(std::string& out, std::int64_t value) {
  char buffer[16];
  out.append(buffer, put_vlq(buffer, value));
}

// Guesses six characters per token and keeps segment_max bytes spare past `limit_`. Until finish
// runs, the string holds unused bytes at its end and must not be changed by others, since `p_` and
// `limit_` point into it.
MappingsWriter::MappingsWriter(std::string& out, std::size_t expected_tokens) : out_(out) {
  const std::size_t at = out_.size();
  out_.resize(at + expected_tokens * 6 + segment_max);
  p_ = out_.data() + at;
  limit_ = out_.data() + out_.size() - segment_max;
}

// The string gets its true length here if finish was not called, so it must be read only after the
// writer is gone or finished.
MappingsWriter::~MappingsWriter() { finish(); }

void MappingsWriter::make_room(std::size_t more) {
  // Resizing may move the buffer, so the position is saved as an offset and both pointers are set
  // again. At least doubling the size keeps repeated growth cheap.
  const std::size_t at = static_cast<std::size_t>(p_ - out_.data());
  out_.resize(std::max(out_.size() * 2, at + more + segment_max));
  p_ = out_.data() + at;
  limit_ = out_.data() + out_.size() - segment_max;
}

// `line` must not be less than the current line, or the unsigned difference wraps. append_mappings
// ensures this by feeding tokens in sorted order. Only the column restarts on a new line.
void MappingsWriter::line_break(std::uint32_t line) {
  const std::uint32_t breaks = line - line_;
  // `p_` may stand past `limit_` (a segment was written since the last check).
  if (static_cast<std::size_t>(limit_ + segment_max - p_) < std::size_t{breaks} + segment_max) make_room(breaks);
  std::memset(p_, ';', breaks);
  p_ += breaks;
  line_ = line;
  column_ = 0;
  first_in_line_ = true;
}

void MappingsWriter::finish() {
  if (finished_) return;
  finished_ = true;
  out_.resize(static_cast<std::size_t>(p_ - out_.data()));
}

// The writer is destroyed on return, which trims `out` before the caller sees it.
void append_mappings(std::string& out, std::span<const Token> tokens) {
  MappingsWriter writer(out, tokens.size());
  for_each_written(tokens, [&writer](const Token& token) { writer.add(token); });
}

std::string encode_mappings(std::span<const Token> tokens) {
  std::string out;
  append_mappings(out, tokens);
  return out;
}

// Writes, for each line, the index of its first range token and then the distance to each further
// one. Range tokens at indexes 1 and 3 of a line are written as the values 1 and 2.
std::string encode_range_mappings(std::span<const Token> tokens) {
  std::string out;
  bool any = false;
  std::uint32_t line = 0;         // line of the text written so far
  std::uint32_t index = 0;        // index of the current token within its line
  std::int64_t last_marked = -1;  // index of the line's previous range mapping
  bool have_line = false;
  std::uint32_t current_line = 0;
  for_each_written(tokens, [&](const Token& token) {
    if (!have_line || token.generated_line != current_line) {
      have_line = true;
      current_line = token.generated_line;
      index = 0;
      last_marked = -1;
    } else {
      ++index;
    }
    // Tokens that are not ranges have already been counted above, since the index covers every
    // written token of the line.
    if (!token.is_range) return;
    any = true;
    // Line breaks are held back until a range token needs them, so no breaks trail after the last
    // one.
    if (token.generated_line != line) {
      out.append(token.generated_line - line, ';');
      line = token.generated_line;
    }
    append_vlq(out, last_marked < 0 ? std::int64_t{index} : std::int64_t{index} - last_marked);
    last_marked = index;
  });
  if (!any) out.clear();
  return out;
}

std::string MappingsError::display() const { return fmt::format("invalid mappings at offset {}: {}", offset, message); }

namespace {

// Reads one VLQ value at `pos`; fails on a bad character, a truncated value or an overflow.
inline bool read_vlq(std::string_view text, std::size_t& pos, std::int64_t& value, MappingsError& error) {
  // Each digit carries five bits, lowest first, and 32 marks that more follow. Digits 32 and 1
  // give 1 << 5 = 32, and dropping the sign bit leaves 16.
  std::uint64_t result = 0;
  unsigned shift = 0;
  const std::size_t start = pos;
  while (true) {
    if (pos >= text.size()) {
      error = {start, "truncated value"};
      return false;
    }
    int digit = decode_table[static_cast<unsigned char>(text[pos])];
    if (digit < 0) {
      error = {pos, fmt::format("unexpected character {:?}", text[pos])};
      return false;
    }
    ++pos;
    // Allows seven digits, at shifts 0 to 30, and refuses an eighth. This bounds each step, so
    // adding it to a 32-bit total cannot overflow 64 bits.
    if (shift > 32) {
      error = {start, "value out of range"};
      return false;
    }
    result |= static_cast<std::uint64_t>(digit & 31) << shift;
    shift += 5;
    if (!(digit & 32)) break;
  }
  std::int64_t magnitude = static_cast<std::int64_t>(result >> 1);
  // The lowest bit is the sign: a result of 3 is -1 and a result of 2 is 1.
  value = (result & 1) ? -magnitude : magnitude;
  return true;
}

bool in_u32(std::int64_t v) { return v >= 0 && v <= std::int64_t{UINT32_MAX}; }

}  // namespace

// Each field is a difference from its previous value. The column starts again at 0 on each line,
// while the source, original position and name carry on across lines. Tokens come back in written
// order, so lines never decrease but columns may.
std::expected<std::vector<Token>, MappingsError> decode_mappings(std::string_view text) {
  std::vector<Token> tokens;
  tokens.reserve(text.size() / 5);
  std::uint32_t line = 0;
  std::int64_t column = 0, source = 0, original_line = 0, original_column = 0, name = 0;
  std::size_t pos = 0;
  MappingsError error;
  while (pos < text.size()) {
    char c = text[pos];
    if (c == ';') {
      ++line;
      column = 0;
      ++pos;
      continue;
    }
    if (c == ',') {
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    std::int64_t fields[5];
    int count = 0;
    while (pos < text.size() && text[pos] != ',' && text[pos] != ';') {
      // Checked before reading, because `fields` has room for five values.
      if (count == 5) return std::unexpected(MappingsError{start, "segment with more than five fields"});
      if (!read_vlq(text, pos, fields[count], error)) return std::unexpected(error);
      ++count;
    }
    if (count != 1 && count != 4 && count != 5)
      return std::unexpected(MappingsError{start, fmt::format("segment with {} fields", count)});
    Token token;
    token.generated_line = line;
    column += fields[0];
    if (!in_u32(column)) return std::unexpected(MappingsError{start, "generated column out of range"});
    token.generated_column = static_cast<std::uint32_t>(column);
    if (count >= 4) {
      source += fields[1];
      original_line += fields[2];
      original_column += fields[3];
      // An index equal to no_index is refused as well, although it fits in 32 bits.
      if (!in_u32(source) || source == no_index || !in_u32(original_line) || !in_u32(original_column))
        return std::unexpected(MappingsError{start, "source position out of range"});
      token.source = static_cast<std::uint32_t>(source);
      token.original_line = static_cast<std::uint32_t>(original_line);
      token.original_column = static_cast<std::uint32_t>(original_column);
      if (count == 5) {
        name += fields[4];
        if (!in_u32(name) || name == no_index) return std::unexpected(MappingsError{start, "name index out of range"});
        token.name = static_cast<std::uint32_t>(name);
      }
    }
    tokens.push_back(token);
  }
  return tokens;
}

// Expects tokens in the order decode_mappings returns them, with lines not decreasing. On an
// error, tokens marked earlier stay marked, so the caller should drop the list, as decode_regular
// does.
std::expected<void, MappingsError> apply_range_mappings(std::vector<Token>& tokens, std::string_view text) {
  // Index of each line's first token.
  std::size_t line_start = 0;
  std::uint32_t line = 0;
  std::int64_t last = -1;
  std::size_t pos = 0;
  MappingsError error;
  auto seek_line = [&](std::uint32_t target) {
    while (line_start < tokens.size() && tokens[line_start].generated_line < target) ++line_start;
  };
  seek_line(0);
  while (pos < text.size()) {
    char c = text[pos];
    if (c == ';') {
      ++line;
      last = -1;
      ++pos;
      seek_line(line);
      continue;
    }
    if (c == ',') {
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    std::int64_t value;
    if (!read_vlq(text, pos, value, error)) return std::unexpected(error);
    // The first value of a line is the index itself and later ones are added to it: 1 and 2 mark
    // indexes 1 and 3.
    std::int64_t index = last < 0 ? value : last + value;
    if (index < 0 || (last >= 0 && value <= 0))
      return std::unexpected(MappingsError{start, "range mapping index out of order"});
    std::size_t at = line_start + static_cast<std::size_t>(index);
    // The line test matters as well as the size test, because an index too large for its line
    // would otherwise mark a token of a later line.
    if (at >= tokens.size() || tokens[at].generated_line != line)
      return std::unexpected(MappingsError{start, "range mapping index beyond the line's mappings"});
    tokens[at].is_range = true;
    last = index;
  }
  return {};
}

}  // namespace sourcemap
