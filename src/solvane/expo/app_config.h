#pragma once
// The few keys solvane reads of the Expo app config text (`expo config --json`). The config
// object is the `expo` member when there is one, else the whole value.
#include <optional>
#include <string>
#include <string_view>

namespace solvane_expo::detail {

// `experiments.zoruzCompiler` is the JSON literal true.
bool experiments_zoruz_compiler(std::string_view config_text);

// `experiments.baseUrl` without its trailing slashes; empty when missing or not a string.
std::string base_url(std::string_view config_text);

// The `root` option of the first `["expo-router", ...]` plugin entry: unchanged when it begins
// with "/", else joined onto the project root. None when that entry has no string `root`.
std::optional<std::string> router_plugin_root(std::string_view config_text, std::string_view project_root);

}  // namespace solvane_expo::detail
