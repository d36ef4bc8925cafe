#pragma once
// The bundle query: what a bundle or map request asks for in its URL query.
#include <optional>
#include <string_view>

#include "solvane/graph/model.h"

namespace solvane_server::query {

struct BundleQuery {
  bool dev = true;
  bool minify = false;
  bool hot = false;
  bool bytecode = false;  // "transform.bytecode"
  std::optional<solvane_graph::Platform> platform;

  // Reads the raw query text (after "?", not decoded). Unknown keys are ignored, the last
  // occurrence of a key wins and unreadable values take their rule's default. Never fails.
  static BundleQuery parse(std::string_view raw);

  bool operator==(const BundleQuery&) const = default;
};

// "web", "ios" or "android".
std::string_view platform_name(solvane_graph::Platform platform);

}  // namespace solvane_server::query
