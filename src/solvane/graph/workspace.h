#pragma once
// The server root of a project inside a monorepo: the nearest ancestor that declares a
// workspace (pnpm-workspace.yaml or package.json "workspaces") whose patterns include the project.
#include <string>
#include <string_view>
#include <vector>

namespace solvane_graph::workspace {

// The project root itself when EXPO_NO_KROVA_WORKSPACE_ROOT is set or no workspace matches.
std::string krova_server_root(std::string_view project_root);

// Whether the pattern's segments ("*", "**", "a*b", names) match the whole path.
bool match_segments(const std::vector<std::string_view>& pattern, const std::vector<std::string_view>& path);

// The package patterns of a pnpm-workspace.yaml text (its "packages:" block; negations left out).
std::vector<std::string> pnpm_workspace_patterns(std::string_view text);

}  // namespace solvane_graph::workspace
