/*
 * Turns compiler errors into plain-text reports with caret-marked excerpts of the source. A report
 * is assembled item by item, and each located item gets a frame, which is shortened when its range
 * is long. To draw a frame, the source is split into lines and columns become byte offsets of
 * their line, then one-based values in which 0 means that no column is known. A marker table then
 * tells for a line number whether that line is flagged and where its carets go. Line views point
 * into the caller's source, which has to stay alive during the call.
 */
#include "zoruz_compiler/diagnostics/code_frame.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "support/unicode.h"

namespace zoruz_compiler_diagnostics {

namespace {

// Adding 1 to this value wraps to 0, which is how an unknown column appears in the one-based
// numbers c1 and c2.
constexpr std::uint32_t NO_COLUMN = std::numeric_limits<std::uint32_t>::max();

// The source's lines, split at CR LF, LF, a lone CR, U+2028 and U+2029; the text after the last
// break is a line too. Splitting stops once `wanted` lines are known.
std::vector<std::string_view> split_lines(std::string_view source, std::uint64_t wanted) {
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  std::size_t pos = 0;
  while (pos < source.size() && lines.size() < wanted) {
    std::size_t brk = 0;
    const auto byte = static_cast<unsigned char>(source[pos]);
    if (byte == '\r') {
      // CR LF is one break of two bytes; taken as two breaks it would add an empty line and shift
      // the number of every later line.
      brk = pos + 1 < source.size() && source[pos + 1] == '\n' ? 2 : 1;
    } else if (byte == '\n' || byte == 0xE2) {
      // U+2028 and U+2029 start with byte 0xE2 in UTF-8, so other bytes skip this call. A result
      // of 0 means no break starts here and the byte stays in its line.
      brk = support::unicode::line_break_length(source, pos);
    }
    if (brk == 0) {
      ++pos;
      continue;
    }
    lines.push_back(source.substr(begin, pos - begin));
    pos += brk;
    begin = pos;
  }
  // The end of the source came first: the remainder is the last line even when it is empty, so an
  // empty source has one empty line.
  if (lines.size() < wanted) lines.push_back(source.substr(begin));
  return lines;
}

// The byte offset in `line` of a column counted in UTF-16 code units. A column inside a
// surrogate pair lands on the pair's first byte; one past the line's end keeps its excess.
std::uint32_t utf16_column_to_byte(std::string_view line, std::uint32_t column) {
  if (column == NO_COLUMN) return column;
  std::uint64_t units = 0;
  std::size_t pos = 0;
  while (pos < line.size() && units < column) {
    auto decoded = support::unicode::decode(line, pos);
    std::uint64_t width = decoded.code_point >= 0x10000 ? 2 : 1;
    if (units + width > column) break;
    units += width;
    pos += decoded.length;
  }
  // In the line "ab", column 5 ends the loop at pos 2 with 2 units counted, and the excess of 3
  // makes the offset 5.
  std::uint64_t offset = pos + (units < column && pos >= line.size() ? column - units : 0);
  // The cap lies one below NO_COLUMN, so a huge column cannot turn into the unknown one.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(offset, NO_COLUMN - 1));
}

// How one line is marked. `column` is one-based, with 0 also meaning the line's start; `count` is
// in bytes, and 0 is still drawn as one caret. A whole-line marker flags the line without a caret
// line.
struct Marker {
  bool whole_line = false;
  std::uint32_t column = 0;
  std::uint64_t count = 0;
};

// Computes markers on demand, so a long range costs no storage. The range must not be inverted,
// because c2 - c1 is unsigned, and the table must not outlive the `lines` it refers to.
struct MarkerTable {
  std::uint32_t start_line;
  std::uint32_t end_line;
  std::uint32_t c1;
  std::uint32_t c2;
  const std::vector<std::string_view>& lines;

  std::optional<Marker> at(std::uint64_t k) const {
    if (start_line == end_line) {
      if (k != start_line) return std::nullopt;
      if (c1 == c2) return c1 == 0 ? Marker{true, 0, 0} : Marker{false, c1, 0};
      // Byte columns 4 to 7 arrive as c1 = 5 and c2 = 8, which gives three carets starting under
      // the fifth byte.
      return Marker{false, c1, static_cast<std::uint32_t>(c2 - c1)};
    }
    if (k < start_line || k > end_line) return std::nullopt;
    if (c1 == 0) return Marker{true, 0, 0};
    // A range may reach past the source, so line k need not exist; it then counts as empty.
    const bool exists = k >= 1 && k <= lines.size();
    const std::uint64_t length = exists ? lines[k - 1].size() : 0;
    // The first line is marked from c1 to its end: with length 7 and c1 = 5 that is 3 carets. A
    // column beyond the text gets a single caret.
    if (k == start_line) return Marker{false, c1, exists && length >= c1 ? length - c1 + 1 : 1};
    if (k == end_line) return Marker{false, 0, c2};
    return Marker{false, 0, length};
  }
};

std::string pad_left(std::uint64_t number, std::size_t width) {
  std::string digits = std::to_string(number);
  return std::string(width > digits.size() ? width - digits.size() : 0, ' ') + digits;
}

// One blank per character of the line's first `count` bytes, a tab for a tab.
std::string spacing_for(std::string_view line, std::uint64_t count) {
  // The cut moves back to a character boundary, so a count that falls inside a multi-byte
  // character does not split it.
  std::string_view prefix =
      line.substr(0, support::unicode::floor_char_boundary(line, std::min<std::uint64_t>(count, line.size())));
  std::string spacing;
  for (std::size_t pos = 0; pos < prefix.size();) {
    auto decoded = support::unicode::decode(prefix, pos);
    // Keeping tabs makes the caret line advance exactly as the source line above it does, whatever
    // the tab width.
    spacing += decoded.code_point == '\t' ? '\t' : ' ';
    pos += decoded.length;
  }
  return spacing;
}

bool is_inverted(std::uint32_t start_line, std::uint32_t start_column, std::uint32_t end_line,
                 std::uint32_t end_column) {
  if (end_line != start_line) return end_line < start_line;
  // An unknown end column wraps to 0 here, so a known start with an unknown end on the same line
  // counts as inverted and shrinks to the start.
  return start_column != NO_COLUMN && static_cast<std::uint32_t>(end_column + 1) < start_column + 1;
}

}  // namespace

std::string code_frame_columns(std::string_view source, std::uint32_t start_line, std::uint32_t start_column,
                               std::uint32_t end_line, std::uint32_t end_column, std::string_view message) {
  // A range that ends before it starts is shown at its start alone.
  if (is_inverted(start_line, start_column, end_line, end_column)) {
    end_line = start_line;
    end_column = start_column;
  }
  // Added in 64 bits so that an end line near the 32-bit maximum does not wrap to a small number.
  const std::uint64_t wanted = static_cast<std::uint64_t>(end_line) + 3;
  const auto lines = split_lines(source, wanted);
  auto line_text = [&](std::uint64_t k) -> std::optional<std::string_view> {
    if (k >= 1 && k <= lines.size()) return lines[k - 1];
    return std::nullopt;
  };
  // Each column is measured against its own line. When that line does not exist, the column stays
  // as given.
  if (auto text = line_text(start_line)) start_column = utf16_column_to_byte(*text, start_column);
  if (auto text = line_text(end_line)) end_column = utf16_column_to_byte(*text, end_column);
  const std::uint32_t c1 = start_column + 1;
  const std::uint32_t c2 = end_column + 1;
  const MarkerTable markers{start_line, end_line, c1, c2, lines};

  const std::uint64_t first = start_line > 3 ? start_line - 3 : 0;
  const std::uint64_t last = std::min<std::uint64_t>(wanted, lines.size());
  // A location past the end of the source has no lines to show.
  if (first >= last) return {};
  // The largest number shown sets the width, which keeps the bars of all lines in one column.
  const std::size_t width = std::to_string(last).size();
  // However far a column points, no caret line runs longer than the source.
  const std::uint64_t caret_limit = source.size() + 1;

  std::string out;
  // Whole-line markers draw no caret line that could carry the message, so it goes above the
  // frame.
  if (c1 == 0 && !message.empty()) {
    out.append(width + 1, ' ');
    out += message;
    out += '\n';
  }
  for (std::uint64_t k = first + 1; k <= last; ++k) {
    if (k != first + 1) out += '\n';
    std::string_view text = lines[k - 1];
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on `"literal" + std::string`.
    std::string gutter(1, ' ');
    gutter += pad_left(k, width);
    gutter += " |";
    auto marker = markers.at(k);
    out += marker ? '>' : ' ';
    out += gutter;
    if (!text.empty()) {
      out += ' ';
      out += text;
    }
    if (!marker || marker->whole_line) continue;
    // The caret line repeats the gutter's layout in blanks: one place for the flag, one blank, the
    // number's width, then the bar.
    out += "\n ";
    out += ' ';
    out.append(width, ' ');
    out += " | ";
    out += spacing_for(text, marker->column > 0 ? marker->column - 1 : 0);
    out.append(std::min(std::max<std::uint64_t>(marker->count, 1), caret_limit), '^');
    // No marker on the next line means that this is the last marked one, which carries the
    // message.
    if (!markers.at(k + 1) && !message.empty()) {
      out += ' ';
      out += message;
    }
  }
  return out;
}

std::string print_code_frame(std::string_view source, std::uint32_t start_line, std::uint32_t start_column,
                             std::uint32_t end_line, std::uint32_t end_column, std::string_view message) {
  std::string frame = code_frame_columns(source, start_line, start_column, end_line, end_column, message);
  // A difference of 9 is a range of ten lines, which is returned whole. The subtraction is
  // unsigned, so an end before the start gives a large number and the piece count below decides.
  if (static_cast<std::uint32_t>(end_line - start_line) <= 9) return frame;
  std::vector<std::string_view> pieces;
  std::string_view rest = frame;
  while (true) {
    auto brk = rest.find('\n');
    pieces.push_back(rest.substr(0, brk));
    if (brk == std::string_view::npos) break;
    rest.remove_prefix(brk + 1);
  }
  // The 7 first and 8 last pieces make 15, so from 16 pieces on at least one is left out.
  if (pieces.size() < 16) return frame;
  const auto bar = pieces.front().find('|');
  std::string out;
  for (std::size_t i = 0; i < 7; ++i) {
    out += pieces[i];
    out += '\n';
  }
  // The ellipsis stands under the first piece's bar, or at the left edge when that piece has none.
  out.append(bar == std::string_view::npos ? 0 : bar, ' ');
  out += "\xE2\x80\xA6";
  for (std::size_t i = pieces.size() - 8; i < pieces.size(); ++i) {
    out += '\n';
    out += pieces[i];
  }
  return out;
}

std::string format_compiler_error(const CompilerError& error, std::string_view source,
                                  std::optional<std::string_view> filename) {
  const std::size_t count = error.details.size();
  std::string out = "Found " + std::to_string(count) + " error" + (count == 1 ? "" : "s") + ":\n\n";
  auto frame_of = [&](const SourceLocation& loc, std::string_view message) {
    std::string text;
    if (filename) {
      text += *filename;
      text += ':';
      text += std::to_string(loc.start.line);
      text += ':';
      text += std::to_string(loc.start.column);
      text += '\n';
    }
    text += print_code_frame(source, loc.start.line, loc.start.column, loc.end.line, loc.end.column, message);
    return text;
  };
  bool first = true;
  for (const auto& item : error.details) {
    std::string block = item_headline(item);
    if (const auto& description = description_of(item)) {
      block += "\n\n";
      block += *description;
      block += '.';
    }
    if (const auto* diagnostic = std::get_if<CompilerDiagnostic>(&item)) {
      for (const auto& detail : diagnostic->details) {
        if (const auto* hint = std::get_if<DiagnosticHintDetail>(&detail)) {
          block += "\n\n";
          block += hint->message;
        } else if (const auto& located = std::get<DiagnosticErrorDetail>(detail); located.loc) {
          block += "\n\n";
          block += frame_of(*located.loc, located.message ? std::string_view(*located.message) : "");
        }
      }
    } else if (const auto& detail = std::get<CompilerErrorDetail>(item); detail.loc) {
      block += "\n\n";
      block += frame_of(*detail.loc, detail.reason);
      // When nothing follows these breaks, the trim below removes them, so blocks stay exactly one
      // blank line apart.
      block += "\n\n";
    }
    if (!first) out += "\n\n";
    first = false;
    out += support::unicode::trim(block);
  }
  return out;
}

}  // namespace zoruz_compiler_diagnostics
