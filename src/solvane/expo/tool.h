#pragma once
// Runs one of the project's helper programs (node with the probe, the Expo tool) to completion.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace solvane_expo::detail {

// How long the probe or the Expo tool may run before it is killed and counts as absent.
inline constexpr std::chrono::milliseconds tool_time_limit = std::chrono::minutes(3);

// The program's standard output when it ran within the limit, exited with status 0 and printed
// valid UTF-8; none otherwise. The working directory is the project root, standard input is
// empty and standard error is discarded.
std::optional<std::string> run_tool(std::string program, std::vector<std::string> args,
                                    std::string_view project_root,
                                    std::chrono::milliseconds time_limit);

// The path made absolute against the current directory (unchanged when that is unknown): the
// tools run with the project root as their working directory, where a relative path given to
// them would no longer mean the same file.
std::string absolute_path(std::string_view path);

}  // namespace solvane_expo::detail
