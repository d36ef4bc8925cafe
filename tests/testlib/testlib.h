#pragma once
// Helpers for tests: a temporary directory, file helpers, running a command or a Node.js
// script. Failures that make a test meaningless are reported with ADD_FAILURE and give empty
// results, so a test keeps running to its own checks.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testlib {

// The checkout, tests/corpus (with its installed node_modules), and the node executable.
const std::string& source_dir();
const std::string& corpus_dir();
const std::string& node_exe();

// A private directory (mode 0700) removed with its contents when the value goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() joined with a relative name.
    std::string operator/(std::string_view rel) const;
    // Writes a file below the directory (parents created) and returns its full path.
    std::string write(std::string_view rel, std::string_view content) const;
    std::string mkdir(std::string_view rel) const;

private:
    std::string path_;
};

// Whole-file helpers; write_file creates missing parent directories.
std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view content);

struct CommandResult {
    int exit_code = -1;  // -1 when the command was killed by a signal or did not start
    int signal = 0;
    std::string out;
    std::string err;
    bool ok() const { return exit_code == 0; }
};

struct RunOptions {
    std::string input;                                        // written to stdin, then closed
    std::optional<std::string> cwd;
    std::vector<std::pair<std::string, std::string>> env;     // added to our environment
    double timeout_seconds = 300;
};

// Runs argv[0] (searched on PATH) with the other arguments, capturing stdout and stderr.
CommandResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// Runs a Node.js script text (with extra arguments) and returns its stdout; a non-zero exit is
// a test failure (its stderr is shown). NODE_PATH points at the corpus node_modules so that
// require() finds the pinned packages.
std::string run_node(std::string_view script, const std::vector<std::string>& args = {},
                     const RunOptions& options = {});
CommandResult run_node_result(std::string_view script, const std::vector<std::string>& args = {},
                              const RunOptions& options = {});

}  // namespace testlib
