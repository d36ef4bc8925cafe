#pragma once
// What a successful module transform gives on either route: the module-factory body before
// dependency rewriting, and its source map as JSON text when one was asked for.
#include <optional>
#include <string>

namespace solvane_graph::transform {

struct TransformOutput {
  std::string code;
  std::optional<std::string> map;

  bool operator==(const TransformOutput&) const = default;
};

}  // namespace solvane_graph::transform
