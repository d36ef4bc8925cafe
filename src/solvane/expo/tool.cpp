#include "solvane/expo/tool.h"

#include "support/paths.h"
#include "support/process.h"
#include "support/unicode.h"

namespace solvane_expo::detail {

std::string absolute_path(std::string_view path) {
    if (support::paths::is_absolute(path)) return std::string(path);
    auto cwd = support::paths::current_dir();
    return cwd ? support::paths::join(*cwd, path) : std::string(path);
}

std::optional<std::string> run_tool(std::string program, std::vector<std::string> args,
                                    std::string_view project_root,
                                    std::chrono::milliseconds time_limit) {
    namespace process = support::process;
    process::Command command;
    command.program = std::move(program);
    command.args = std::move(args);
    command.cwd = std::string(project_root);
    command.stdin_mode = process::Stdio::piped;
    command.stdout_mode = process::Stdio::piped;
    command.stderr_mode = process::Stdio::piped;
    auto output = process::run(command, {}, std::chrono::steady_clock::now() + time_limit);
    if (!output || !output->status.success()) return std::nullopt;
    if (!support::unicode::is_valid_utf8(output->stdout_text)) return std::nullopt;
    return std::move(output->stdout_text);
}

}  // namespace solvane_expo::detail
