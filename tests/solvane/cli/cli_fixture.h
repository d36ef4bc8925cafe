#pragma once
// Runs the built solvane binary and builds small projects for it: plain ones, and ones that
// borrow the installed packages of tests/fixtures/babel-flow-app (its own Babel).
#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testlib/testlib.h"

namespace cli_test {

// Runs solvane with `args` in `cwd`; the config caches stay off so nothing is written beside a
// project that lives in the source tree.
testlib::CommandResult solvane(const std::vector<std::string>& args, const std::string& cwd,
                               std::vector<std::pair<std::string, std::string>> env = {});

// Starts solvane with `args` in `cwd` (config caches off) without waiting for it, and gives its pid
// (-1 and a test failure when it cannot start). Its stdin is /dev/null; its stdout is `stdout_fd`
// (/dev/null when negative) and its stderr the file `stderr_path` (/dev/null when empty).
pid_t start_solvane(const std::vector<std::string>& args, const std::string& cwd, int stdout_fd = -1,
                    const std::string& stderr_path = {});

// Runs solvane with stdout on a pipe whose reading end is already closed.
testlib::CommandResult solvane_to_closed_pipe(const std::vector<std::string>& args, const std::string& cwd);

// Runs a bundle under Node.js in `cwd` and gives its stdout; a failed run is a test failure.
std::string run_bundle(const std::string& file, const std::string& cwd);
// The same with a large stack (1 GiB, and V8's limit raised to match), for sources Node parses
// and runs recursively.
std::string node_with_deep_stack(const std::string& file, const std::string& cwd);

// The Babel fixture's directory, and whether its npm packages are installed.
std::string babel_fixture();
bool babel_fixture_installed();

// A temporary project. With `babel`, it gets the Babel fixture's babel.config.js and a
// node_modules whose entries link to the fixture's installed packages.
class Project {
 public:
  explicit Project(bool babel = false);
  const std::string& root() const { return dir_.path(); }
  std::string path(std::string_view rel) const { return dir_ / rel; }
  std::string write(std::string_view rel, std::string_view text) const { return dir_.write(rel, text); }
  // Links node_modules/{name} to an existing directory.
  void link_package(std::string_view name, const std::string& target) const;

 private:
  testlib::TempDir dir_;
};

// The built-in transform is part of this build when a one-module bundle has no degraded module.
bool builtin_transform_available();

}  // namespace cli_test
