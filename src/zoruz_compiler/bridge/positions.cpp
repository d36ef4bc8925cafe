#include "zoruz_compiler/bridge/positions.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "support/unicode.h"

namespace zoruz_compiler_bridge::convert_ast {
namespace {

// Length of the UTF-8 sequence a lead byte starts (1 for a byte that starts none).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

std::size_t line_index(const std::vector<std::uint32_t>& line_starts, std::uint32_t offset) {
  auto it = std::upper_bound(line_starts.begin(), line_starts.end(), offset);
  return it == line_starts.begin() ? 0 : static_cast<std::size_t>(it - line_starts.begin()) - 1;
}

// The line of `offset`, which lies after line `from` (at or past the next line's start). The
// next position is mostly a few lines on: those are tried one by one before the rest is searched
// by halves.
[[gnu::noinline]] std::size_t line_past(const std::vector<std::uint32_t>& starts, std::size_t from,
                                        std::uint32_t offset) {
  const std::size_t count = starts.size();
  const std::size_t stop = std::min(count, from + 4);
  for (std::size_t line = from + 1; line < stop; ++line)
    if (line + 1 == count || offset < starts[line + 1]) return line;
  const auto it = std::upper_bound(starts.begin() + static_cast<std::ptrdiff_t>(stop), starts.end(), offset);
  return static_cast<std::size_t>(it - starts.begin()) - 1;
}

// The line of `offset`, which is on line `from` or after it; most often on `from` itself.
[[gnu::always_inline]] inline std::size_t line_onwards(const std::vector<std::uint32_t>& starts, std::size_t from,
                                                       std::uint32_t offset) {
  if (from + 1 == starts.size() || offset < starts[from + 1]) return from;
  return line_past(starts, from, offset);
}

// As `line_index`, searching on from the line the last position fell on when it lies at or
// after that line's start.
[[gnu::always_inline]] inline std::size_t line_of(const ConvertContext& context, std::uint32_t offset) {
  const auto& starts = context.line_starts;
  const std::size_t last = context.last_line;
  if (last < starts.size() && starts[last] <= offset) {
    if (last + 1 == starts.size() || offset < starts[last + 1]) return last;
    context.last_line = line_past(starts, last, offset);
  } else {
    context.last_line = line_index(starts, offset);
  }
  return context.last_line;
}

// The position of offset `offset` on line index `line`.
zoruz_compiler_ast::Position position_on_line(const ConvertContext& context, std::size_t line, std::uint32_t offset) {
  const std::uint32_t u = context.utf16_at(std::min<std::size_t>(offset, context.source.size()));
  const std::uint32_t u0 = context.utf16_at(std::min<std::size_t>(context.line_starts[line], context.source.size()));
  return zoruz_compiler_ast::Position{static_cast<std::uint32_t>(line + 1), u - u0, u};
}

// A node's start and end locations: the end's line is searched from the start's, and the last
// line is left on the start's, where the node's children begin.
[[gnu::always_inline]] inline void span_positions(const ConvertContext& context, std::uint32_t start,
                                                  std::uint32_t end, zoruz_compiler_ast::SourceLocation& loc) {
  const std::uint32_t start_offset = start > 0 ? start - 1 : 0;
  const std::uint32_t end_offset = end > 0 ? end - 1 : 0;
  const std::size_t start_line = line_of(context, start_offset);
  loc.start = position_on_line(context, start_line, start_offset);
  loc.end = position_on_line(context, line_onwards(context.line_starts, start_line, end_offset), end_offset);
}

zoruz_compiler_ast::Position byte_position(const ConvertContext& context, std::uint32_t offset) {
  const std::size_t line = line_index(context.line_starts, offset);
  return zoruz_compiler_ast::Position{static_cast<std::uint32_t>(line + 1), offset - context.line_starts[line], offset};
}

}  // namespace

ConvertContext make_convert_context(std::string_view source, bool keep_source_nodes) {
  ConvertContext context;
  context.keep_source_nodes = keep_source_nodes;
  context.source = source;
  context.line_starts.push_back(0);
  // Most sources are ASCII with "\n" line ends: their lines are found by memchr, and no per-byte
  // UTF-16 table is made (each byte is one unit).
  if (support::unicode::is_ascii(source) && std::memchr(source.data(), '\r', source.size()) == nullptr) {
    context.ascii = true;
    const char* const begin = source.data();
    const char* const end = begin + source.size();
    for (const char* at = begin; at < end;) {
      const auto* found = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
      if (found == nullptr) break;
      context.line_starts.push_back(static_cast<std::uint32_t>(found - begin + 1));
      at = found + 1;
    }
    return context;
  }
  context.utf16_offsets.assign(source.size() + 1, 0);
  std::uint32_t units = 0;
  std::size_t b = 0;
  while (b < source.size()) {
    const unsigned char c = static_cast<unsigned char>(source[b]);
    if (c < 0x80) {  // ASCII, most of any source: one byte, one unit
      context.utf16_offsets[b] = units;
      if (c == '\n' || (c == '\r' && (b + 1 >= source.size() || source[b + 1] != '\n')))
        context.line_starts.push_back(static_cast<std::uint32_t>(b + 1));
      ++units;
      ++b;
      continue;
    }
    const std::size_t n = std::min(sequence_length(static_cast<unsigned char>(source[b])), source.size() - b);
    std::fill_n(context.utf16_offsets.begin() + static_cast<std::ptrdiff_t>(b), n, units);
    // Lines end as in JavaScript: LF, CR (CRLF once), U+2028 and U+2029.
    const bool line_end =
        source[b] == '\n' || (source[b] == '\r' && (b + 1 >= source.size() || source[b + 1] != '\n')) ||
        (n == 3 && source.compare(b, 2, "\xE2\x80") == 0 && (source[b + 2] == '\xA8' || source[b + 2] == '\xA9'));
    if (line_end) context.line_starts.push_back(static_cast<std::uint32_t>(b + n));
    units += n == 4 ? 2 : 1;
    b += n;
  }
  context.utf16_offsets[source.size()] = units;
  return context;
}

zoruz_compiler_ast::Position position_of(const ConvertContext& context, std::uint32_t p) {
  const std::uint32_t offset = p > 0 ? p - 1 : 0;
  return position_on_line(context, line_of(context, offset), offset);
}

zoruz_compiler_ast::BaseNode base_node(const ConvertContext& context, ecma::Span span) {
  zoruz_compiler_ast::BaseNode base;
  if (!has_position(span)) return base;
  const std::uint32_t end = ecma::is_real_pos(span.hi) && span.hi >= span.lo ? span.hi : span.lo;
  base.start = span.lo;
  base.end = end;
  base.node_id = span.lo;
  span_positions(context, span.lo, end, base.loc.emplace());
  return base;
}

namespace {

// `assign_base_node` for any node: one that had a location or rare fields before, a span without
// a position, a source that is not ASCII alone, or a node that leaves the line the last one fell on.
[[gnu::noinline]] void assign_base_node_slow(zoruz_compiler_ast::BaseNode& base, const ConvertContext& context,
                                             ecma::Span span) {
  base.node_type.reset();
  base.rare.reset();
  if (!has_position(span)) {
    base.start = std::nullopt;
    base.end = std::nullopt;
    base.node_id = std::nullopt;
    base.loc.reset();
    return;
  }
  const std::uint32_t end = ecma::is_real_pos(span.hi) && span.hi >= span.lo ? span.hi : span.lo;
  base.start = span.lo;
  base.end = end;
  base.node_id = span.lo;
  span_positions(context, span.lo, end, base.loc.emplace());
}

}  // namespace

// Most nodes are fresh (no location or rare fields yet), in an ASCII source, and begin and end on
// the line the last position fell on: those are written here without a call or a line search.
void assign_base_node(zoruz_compiler_ast::BaseNode& base, const ConvertContext& context, ecma::Span span) {
  if (!context.ascii || base.loc.has_value() || base.rare.get() != nullptr || !has_position(span)) [[unlikely]]
    return assign_base_node_slow(base, context, span);
  const std::uint32_t end = ecma::is_real_pos(span.hi) && span.hi >= span.lo ? span.hi : span.lo;
  const std::uint32_t start_offset = span.lo - 1;
  const std::uint32_t end_offset = end - 1;
  const std::uint32_t* const starts = context.line_starts.data();
  const std::size_t count = context.line_starts.size();
  const std::size_t line = context.last_line;
  const bool on_line =
      line < count && starts[line] <= start_offset && (line + 1 == count || end_offset < starts[line + 1]);
  if (!on_line) [[unlikely]]
    return assign_base_node_slow(base, context, span);
  base.node_type.reset();
  base.start = span.lo;
  base.end = end;
  base.node_id = span.lo;
  // Each byte is one UTF-16 unit; offsets past the end are clamped to it.
  const auto size = static_cast<std::uint32_t>(context.source.size());
  const std::uint32_t first = starts[line];
  const std::uint32_t start_unit = std::min(start_offset, size);
  const std::uint32_t end_unit = std::min(end_offset, size);
  const auto line_number = static_cast<std::uint32_t>(line + 1);
  zoruz_compiler_ast::SourceLocation& loc = base.loc.emplace();
  loc.start.line = line_number;
  loc.start.column = start_unit - first;
  loc.start.index = start_unit;
  loc.end.line = line_number;
  loc.end.column = end_unit - first;
  loc.end.index = end_unit;
}

std::vector<zoruz_compiler_ast::Comment> file_comments(const ConvertContext& context, const ecma::Comments& comments) {
  std::vector<const ecma::Comment*> found;
  for (const auto* table : {&comments.all_leading(), &comments.all_trailing()})
    for (const auto& [key, list] : *table)
      for (const ecma::Comment& comment : list)
        if (has_position(comment.span)) found.push_back(&comment);
  std::stable_sort(found.begin(), found.end(),
                   [](const ecma::Comment* a, const ecma::Comment* b) { return a->span.lo < b->span.lo; });

  const auto size = static_cast<std::uint32_t>(context.source.size());
  std::vector<zoruz_compiler_ast::Comment> out;
  out.reserve(found.size());
  for (const ecma::Comment* comment : found) {
    const std::uint32_t start = std::min(comment->span.lo - 1, size);
    const std::uint32_t end =
        std::clamp(ecma::is_real_pos(comment->span.hi) ? comment->span.hi - 1 : start, start, size);
    zoruz_compiler_ast::CommentData data;
    data.value = std::string(support::unicode::trim(support::unicode::to_utf8_lossy(comment->text)));
    data.start = start;
    data.end = end;
    data.loc = zoruz_compiler_ast::SourceLocation{byte_position(context, start), byte_position(context, end), {}};
    if (comment->kind == ecma::CommentKind::Block)
      out.emplace_back(std::in_place_index<0>, std::move(data));
    else
      out.emplace_back(std::in_place_index<1>, std::move(data));
  }
  return out;
}

}  // namespace zoruz_compiler_bridge::convert_ast
