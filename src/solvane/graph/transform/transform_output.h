#pragma once
// What a successful module transform gives on either route: the module-factory body and its
// source map as JSON text when one was asked for; with the dependency rewrite asked for, the
// in-process route prints the body rewritten and gives its dependency-map slots.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "solvane/graph/scanner.h"

namespace solvane_graph::transform {

// The slots of a body printed with its dependencies rewritten.
struct RewrittenDependencies {
  std::vector<scanner::ScannedDependency> dependencies;  // index = slot
  std::vector<std::uint32_t> uses;                       // per slot: the calls rewritten to it

  bool operator==(const RewrittenDependencies&) const = default;
};

struct TransformOutput {
  std::string code;
  std::optional<std::string> map;
  // Set when `code` (and `map`) are already rewritten; the Babel route leaves the rewrite to
  // the caller.
  std::optional<RewrittenDependencies> dependencies;
  // `map` is known to be in the compact writer's form (the in-process route writes it so).
  bool map_canonical = false;

  bool operator==(const TransformOutput&) const = default;
};

}  // namespace solvane_graph::transform
