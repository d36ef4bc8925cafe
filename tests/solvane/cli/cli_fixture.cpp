/*
 * Runs the solvane executable and Node for the command-line tests and builds the temporary
 * projects they work on. Ordinary runs go through testlib::run, while the closed-pipe case spawns
 * the process directly because it needs its own stdout descriptor. Both ways of starting solvane
 * set SOLVANE_CONFIG_CACHE to 0.
 */
#include "cli_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

extern char** environ;

namespace cli_test {

namespace fs = std::filesystem;

testlib::CommandResult solvane(const std::vector<std::string>& args, const std::string& cwd,
                               std::vector<std::pair<std::string, std::string>> env) {
  std::vector<std::string> argv{SOLVANE_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  testlib::RunOptions options;
  options.cwd = cwd;
  options.env = std::move(env);
  options.env.emplace_back("SOLVANE_CONFIG_CACHE", "0");
  return testlib::run(argv, options);
}

pid_t start_solvane(const std::vector<std::string>& args, const std::string& cwd, int stdout_fd,
                    const std::string& stderr_path) {
  std::vector<std::string> argv{SOLVANE_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  // The raw pointers refer into the strings of argv, so argv must be complete before this loop and
  // stay unchanged until the spawn.
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  // Placed ahead of the inherited variables, so a lookup that takes the first match finds 0 even
  // if the parent sets another value.
  std::vector<std::string> env_text{"SOLVANE_CONFIG_CACHE=0"};
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char*> env_raw;
  // A separate loop, because growing env_text could move its strings and leave earlier pointers
  // dangling.
  for (auto& e : env_text) env_raw.push_back(e.data());
  env_raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The duplicate on descriptor 1 stays open across exec even when stdout_fd is close-on-exec. A
  // negative stdout_fd discards the output.
  if (stdout_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path.empty() ? "/dev/null" : stderr_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order added, so a relative stderr_path is opened against the caller's
  // directory, before the change to cwd.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno, hence the test of rc.
  const int rc = posix_spawn(&pid, SOLVANE_EXE, &actions, nullptr, raw.data(), env_raw.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "posix_spawn failed";
    return -1;
  }
  return pid;
}

testlib::CommandResult solvane_to_closed_pipe(const std::vector<std::string>& args, const std::string& cwd) {
  testlib::CommandResult result;
  testlib::TempDir scratch;
  const std::string err_path = scratch / "stderr";
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return result;
  }
  ::close(fds[0]);  // the reader is gone before anything is written
  // With no read end left, a write by the child raises SIGPIPE, or fails with EPIPE if that signal
  // is ignored. Both outcomes are recorded below.
  const pid_t pid = start_solvane(args, cwd, fds[1], err_path);
  ::close(fds[1]);
  if (pid < 0) return result;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  // Read only after the child has been reaped, so everything it wrote is in the file, and before
  // scratch goes out of scope.
  result.err = testlib::read_file(err_path);
  return result;
}

std::string run_bundle(const std::string& file, const std::string& cwd) {
  testlib::RunOptions options;
  options.cwd = cwd;
  auto run = testlib::run({testlib::node_exe(), file}, options);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

std::string node_with_deep_stack(const std::string& file, const std::string& cwd) {
  testlib::RunOptions options;
  options.cwd = cwd;
  // The shell raises the stack limit to 1048576 KiB (1 GiB) and exec then hands it to Node. V8's
  // own limit of 500000 KB stays below that, leaving room for native frames. In the script $0 is
  // the Node path and $1 the file, so neither needs escaping.
  auto run = testlib::run(
      {"/bin/sh", "-c", "ulimit -s 1048576 && exec \"$0\" --stack-size=500000 \"$1\"", testlib::node_exe(), file},
      options);
  EXPECT_EQ(run.exit_code, 0) << run.err.substr(0, 2000);
  return run.out;
}

std::string babel_fixture() { return testlib::source_dir() + "/tests/fixtures/babel-flow-app"; }

bool babel_fixture_installed() { return fs::is_directory(babel_fixture() + "/node_modules/@babel/core"); }

Project::Project(bool babel) {
  if (!babel) return;
  fs::copy_file(babel_fixture() + "/babel.config.js", dir_ / "babel.config.js");
  dir_.mkdir("node_modules");
  for (const auto& entry : fs::directory_iterator(babel_fixture() + "/node_modules")) {
    // Links top-level entries only, so a scope directory such as @babel is linked as a whole.
    fs::create_directory_symlink(entry.path(), fs::path(dir_ / "node_modules") / entry.path().filename());
  }
}

void Project::link_package(std::string_view name, const std::string& target) const {
  fs::path link = fs::path(dir_ / "node_modules") / name;
  // A scoped name such as @scope/pkg needs its scope directory first. An existing link of the same
  // name makes the next call throw.
  fs::create_directories(link.parent_path());
  fs::create_directory_symlink(target, link);
}

bool builtin_transform_available() {
  // The probe bundle runs once per process, on the first call, and later calls reuse its answer.
  // Exit code 0 alone does not count as available, since stderr must also lack the degraded
  // notice.
  static const bool available = [] {
    Project project;
    project.write("index.js", "module.exports = 1;\n");
    auto result = solvane({"bundle", "--entry", "index.js"}, project.root());
    return result.exit_code == 0 && result.err.find("modules degraded") == std::string::npos;
  }();
  return available;
}

}  // namespace cli_test
