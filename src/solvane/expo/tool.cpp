/*
 * Runs a helper program to its end under a time limit and reduces the result to optional text plus
 * a timeout flag. The caller picks the stream that carries the answer, standard output or the
 * separate reply pipe, and the same size bound applies to both. Failures come back as a result
 * without output, not as an error.
 */
#include "solvane/expo/tool.h"

#include <cerrno>

#include "support/paths.h"
#include "support/process.h"
#include "support/unicode.h"

namespace solvane_expo::detail {

std::string absolute_path(std::string_view path) {
  if (support::paths::is_absolute(path)) return std::string(path);
  auto cwd = support::paths::current_dir();
  return cwd ? support::paths::join(*cwd, path) : std::string(path);
}

ToolRun run_tool(std::string program, std::vector<std::string> args, std::string_view project_root,
                 std::chrono::milliseconds time_limit, bool reply_channel, std::string_view waited_for) {
  namespace process = support::process;
  process::Command command;
  command.program = std::move(program);
  command.args = std::move(args);
  command.cwd = std::string(project_root);
  command.stdin_mode = process::Stdio::piped;
  command.stdout_mode = reply_channel ? process::Stdio::null : process::Stdio::piped;
  command.stderr_mode = process::Stdio::piped;
  command.reply_pipe = reply_channel;
  command.own_process_group = true;
  command.end_with_parent = true;
  process::OutputLimits limits;
  limits.stdout_max = tool_output_limit;
  limits.reply_max = tool_output_limit;
  limits.stderr_tail = tool_stderr_tail;
  process::WaitNotice notice;
  if (!waited_for.empty()) {
    notice.after = wait_notice_after;
    notice.text = "solvane: waiting for " + std::string(waited_for) + " \u2026\n";
  }
  auto output = process::run(command, {}, std::chrono::steady_clock::now() + time_limit, limits, notice);
  ToolRun result;
  if (!output) {
    // Only a timeout is told apart. A failed start or another run error leaves both members at
    // their defaults.
    result.timed_out = output.error().os_code() == ETIMEDOUT;
    return result;
  }
  std::string& text = reply_channel ? output->reply_text : output->stdout_text;
  // A partial or garbled answer is never passed on: a nonzero exit discards the text even if it
  // looks complete.
  if (!output->status.success() || !support::unicode::is_valid_utf8(text)) return result;
  result.output = std::move(text);
  return result;
}

}  // namespace solvane_expo::detail
