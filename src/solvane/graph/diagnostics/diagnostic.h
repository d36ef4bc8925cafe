#pragma once
// Code frames for diagnostics: numbered source lines ending at the failing line, with a caret.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace solvane_graph::diagnostics {

struct Diagnostic {
  // Up to three lines ending at `line` (1-based), then a caret under `column` (0-based, in
  // characters). None for line 0 or a line beyond the text.
  static std::optional<std::string> render_frame(std::string_view source, std::size_t line, std::size_t column);
};

}  // namespace solvane_graph::diagnostics
