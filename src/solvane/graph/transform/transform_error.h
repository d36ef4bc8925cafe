#pragma once
// The failure of one module's transform: the whole message, and for parse errors with a known
// position a code frame of the source. The display text is the message alone.
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace solvane_graph::transform {

struct TransformError {
  std::string message;
  std::optional<std::string> frame;

  const std::string& display() const { return message; }

  bool operator==(const TransformError&) const = default;
};

}  // namespace solvane_graph::transform

// Formats the message through the string formatter, so width and alignment apply to it.
template <>
struct fmt::formatter<solvane_graph::transform::TransformError> : fmt::formatter<std::string_view> {
  auto format(const solvane_graph::transform::TransformError& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(std::string_view(error.message), ctx);
  }
};
