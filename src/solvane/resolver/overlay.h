#pragma once
// The project's resolver customisations, as read from its krova.config.js by the configuration
// subsystem and folded into the resolver configuration for a build.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace solvane_resolver {

struct ResolverOverlay {
  std::optional<std::vector<std::string>> source_exts;                  // replaces the preset's when present
  std::optional<std::vector<std::string>> asset_exts;                   // replaces the preset's when present
  std::optional<std::vector<std::string>> main_fields;                  // replaces the preset's when present
  std::vector<std::string> node_modules_paths;                          // appended
  std::vector<std::pair<std::string, std::string>> extra_node_modules;  // (package, directory), appended
  std::vector<std::string> block_list;  // JavaScript RegExp sources, compiled and appended

  bool operator==(const ResolverOverlay&) const = default;
};

}  // namespace solvane_resolver
