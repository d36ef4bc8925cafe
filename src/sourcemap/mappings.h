#pragma once
// The `mappings` string of a version-3 source map: Base64 VLQ segments, "," between the segments
// of one generated line and ";" between lines. Light header: the printer includes it.
#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sourcemap {

// Marks a token without a source (a one-field segment) or without a name.
inline constexpr std::uint32_t no_index = UINT32_MAX;

// One mapping. Columns count UTF-16 code units; lines and columns are 0-based.
struct Token {
  std::uint32_t generated_line = 0;
  std::uint32_t generated_column = 0;
  std::uint32_t source = no_index;  // index into `sources`, or no_index
  std::uint32_t original_line = 0;
  std::uint32_t original_column = 0;
  std::uint32_t name = no_index;  // index into `names`, or no_index (ignored without a source)
  bool is_range = false;          // a range mapping (the rangeMappings proposal)

  bool has_source() const { return source != no_index; }
  bool has_name() const { return source != no_index && name != no_index; }
  bool operator==(const Token&) const = default;
};

// Generated-position order of tokens (line, then column).
inline bool generated_before(const Token& a, const Token& b) {
  return a.generated_line != b.generated_line ? a.generated_line < b.generated_line
                                              : a.generated_column < b.generated_column;
}

namespace detail {

inline constexpr char base64_chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Writes one VLQ value at `p`, returns the end; at most 7 characters for a 33-bit magnitude.
constexpr char* put_vlq(char* p, std::int64_t value) {
  std::uint64_t v =
      value < 0 ? ((static_cast<std::uint64_t>(-value) << 1) | 1) : (static_cast<std::uint64_t>(value) << 1);
  if (v < 32) {  // most deltas take one digit
    *p = base64_chars[v];
    return p + 1;
  }
  do {
    unsigned digit = v & 31;
    v >>= 5;
    if (v) digit |= 32;
    *p++ = base64_chars[digit];
  } while (v);
  return p;
}

// The digits of every value of magnitude below 512 (one or two digits), for put_short_vlq.
struct VlqDigits {
  char text[2];
  std::uint8_t size;
};
inline constexpr std::int64_t short_vlq_limit = 512;
inline constexpr auto short_vlq_digits = [] {
  std::array<VlqDigits, 2 * short_vlq_limit - 1> table{};
  for (std::int64_t v = 1 - short_vlq_limit; v < short_vlq_limit; ++v) {
    char text[8] = {};
    VlqDigits& entry = table[static_cast<std::size_t>(v + short_vlq_limit - 1)];
    entry.size = static_cast<std::uint8_t>(put_vlq(text, v) - text);
    entry.text[0] = text[0];
    entry.text[1] = text[1];
  }
  return table;
}();

// The one digit of every value of magnitude below 16, from -15 up.
inline constexpr auto one_vlq_digit = [] {
  std::array<char, 31> table{};
  for (std::int64_t v = -15; v <= 15; ++v) {
    char text[8] = {};
    put_vlq(text, v);
    table[static_cast<std::size_t>(v + 15)] = text[0];
  }
  return table;
}();

// put_vlq through the tables for short values. May store two bytes: `p` needs one byte of
// room past the value's end.
inline char* put_short_vlq(char* p, std::int64_t value) {
  // Most deltas of a segment (a line's next column, the same or the next source line) take one
  // digit: one load and one store.
  const std::uint64_t small = static_cast<std::uint64_t>(value + 15);
  if (small < one_vlq_digit.size()) [[likely]] {
    *p = one_vlq_digit[small];
    return p + 1;
  }
  const std::uint64_t index = static_cast<std::uint64_t>(value + (short_vlq_limit - 1));
  if (index < short_vlq_digits.size()) [[likely]] {
    const VlqDigits& digits = short_vlq_digits[index];
    std::memcpy(p, digits.text, 2);
    return p + digits.size;
  }
  return put_vlq(p, value);
}

inline bool same_segment(const Token& a, const Token& b) {
  if (a.generated_line != b.generated_line || a.generated_column != b.generated_column || a.is_range != b.is_range ||
      a.has_source() != b.has_source())
    return false;
  if (!a.has_source()) return true;
  return a.source == b.source && a.original_line == b.original_line && a.original_column == b.original_column &&
         a.has_name() == b.has_name() && (!a.has_name() || a.name == b.name);
}

}  // namespace detail

// Appends the mappings of `tokens` to `out`. Tokens out of generated order are sorted first
// (stably); a token equal to the one written just before it is not written again.
void append_mappings(std::string& out, std::span<const Token> tokens);
std::string encode_mappings(std::span<const Token> tokens);

// Appends mappings to the end of `out` token by token, for callers that make tokens one at a
// time. Tokens must come in generated order; one equal to the token before it is not written
// again. `out` holds spare bytes past the mappings until `finish` (or the destructor) trims
// them; nothing else may touch `out` meanwhile.
class MappingsWriter {
 public:
  MappingsWriter(std::string& out, std::size_t expected_tokens);
  MappingsWriter(const MappingsWriter&) = delete;
  MappingsWriter& operator=(const MappingsWriter&) = delete;
  ~MappingsWriter();

  void add(const Token& token) {
    if (have_previous_ && detail::same_segment(previous_, token)) return;
    have_previous_ = true;
    previous_ = token;
    if (token.generated_line != line_) line_break(token.generated_line);
    if (p_ > limit_) make_room(0);
    char* p = p_;
    if (!first_in_line_) *p++ = ',';
    first_in_line_ = false;
    p = detail::put_short_vlq(p, std::int64_t{token.generated_column} - column_);
    column_ = token.generated_column;
    if (token.has_source()) {
      p = detail::put_short_vlq(p, std::int64_t{token.source} - source_);
      p = detail::put_short_vlq(p, std::int64_t{token.original_line} - original_line_);
      p = detail::put_short_vlq(p, std::int64_t{token.original_column} - original_column_);
      source_ = token.source;
      original_line_ = token.original_line;
      original_column_ = token.original_column;
      if (token.has_name()) {
        p = detail::put_short_vlq(p, std::int64_t{token.name} - name_);
        name_ = token.name;
      }
    }
    p_ = p;
  }
  void finish();

 private:
  // A segment takes at most 1 + 5 * 7 bytes (the spare byte a short value's store may touch
  // included); each line break one more.
  static constexpr std::size_t segment_max = 1 + 5 * 7;
  void make_room(std::size_t more);
  void line_break(std::uint32_t line);

  std::string& out_;
  char* p_ = nullptr;      // end of the mappings written
  char* limit_ = nullptr;  // a whole segment fits before this
  Token previous_;
  bool have_previous_ = false;
  bool first_in_line_ = true;
  bool finished_ = false;
  std::uint32_t line_ = 0;
  std::int64_t column_ = 0, source_ = 0, original_line_ = 0, original_column_ = 0, name_ = 0;
};

// The `rangeMappings` text for the range marks of `tokens` (in the order `encode_mappings`
// writes them): per generated line, separated by ";", the VLQ-encoded indexes of the line's
// range mappings among its written segments, the first absolute and later ones as deltas.
// Empty when no token is a range mapping.
std::string encode_range_mappings(std::span<const Token> tokens);

struct MappingsError {
  std::size_t offset = 0;  // byte offset of the fault in the mappings text
  std::string message;

  std::string display() const;
};

// Decodes a `mappings` string into tokens in the order the segments appear.
std::expected<std::vector<Token>, MappingsError> decode_mappings(std::string_view mappings);

// Sets `is_range` on the tokens that `range_mappings` marks. `tokens` must be in the order
// `decode_mappings` returned them.
std::expected<void, MappingsError> apply_range_mappings(std::vector<Token>& tokens, std::string_view range_mappings);

// Single VLQ values, for callers that build or read segments themselves.
void append_vlq(std::string& out, std::int64_t value);

}  // namespace sourcemap
