#pragma once
// Runs one of the project's helper programs (node with the probe, the Expo tool) to completion.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace solvane_expo::detail {

// How long the probe or the Expo tool may run before it is killed and counts as absent.
inline constexpr std::chrono::milliseconds tool_time_limit = std::chrono::minutes(3);

// The most output a tool may give (a report or an app config far beyond any real one), and the
// tail of its standard error that is kept.
inline constexpr std::size_t tool_output_limit = std::size_t{64} << 20;
inline constexpr std::size_t tool_stderr_tail = std::size_t{16} << 10;

struct ToolRun {
  // The output when the tool ran within the limit, exited with status 0 and gave valid
  // UTF-8 within the size bound; none otherwise.
  std::optional<std::string> output;
  bool timed_out = false;
};

// Runs the tool in the project root with empty standard input, in a process group of its own
// that is ended with it (also when this process dies). Its output is its standard output, or,
// with `reply_channel`, what it writes to descriptor 3, its standard output then going to the
// null device. Standard error is drained and discarded.
// After `wait_notice_after` it says once on standard error "solvane: waiting for {waited_for} …".
ToolRun run_tool(std::string program, std::vector<std::string> args, std::string_view project_root,
                 std::chrono::milliseconds time_limit, bool reply_channel = false, std::string_view waited_for = {});

// How long a wait on an outside tool goes on before it is said what is waited for.
inline constexpr std::chrono::milliseconds wait_notice_after = std::chrono::seconds(5);

// The path made absolute against the current directory (unchanged when that is unknown): the
// tools run with the project root as their working directory, where a relative path given to
// them would no longer mean the same file.
std::string absolute_path(std::string_view path);

}  // namespace solvane_expo::detail
