/*
 * Renders the source excerpt of a diagnostic: the wanted line after up to two lines before it,
 * each numbered, then a caret line. The scan stops at the wanted line, so later source is not
 * read.
 */
#include "solvane/graph/diagnostics/diagnostic.h"

#include <vector>

namespace solvane_graph::diagnostics {

std::optional<std::string> Diagnostic::render_frame(std::string_view source, std::size_t line, std::size_t column) {
  if (line == 0) return std::nullopt;
  // Only the shown lines matter: find the starts of lines line-2 .. line in one pass.
  const std::size_t first = line > 2 ? line - 2 : 1;
  std::vector<std::string_view> shown;
  std::size_t number = 1;
  std::size_t start = 0;
  while (start < source.size() && number <= line) {
    std::size_t end = source.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = source.size();
    std::string_view text = source.substr(start, end - start);
    if (!last && !text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (number >= first) shown.push_back(text);
    ++number;
    start = last ? source.size() : end + 1;
  }
  if (shown.empty() || first + shown.size() - 1 != line) return std::nullopt;

  std::size_t width = 0;
  for (std::size_t n = line; n != 0; n /= 10) ++width;
  if (width < 2) width = 2;
  std::string out;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    std::string num = std::to_string(first + i);
    out.append(width - num.size(), ' ');
    out += num;
    out += " | ";
    out += shown[i];
    out += '\n';
  }
  out.append(width, ' ');
  out += " | ";
  // The column counts from zero: 0 puts the caret under the first character.
  out.append(column, ' ');
  out += "^\n";
  return out;
}

}  // namespace solvane_graph::diagnostics
