#include "fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/fd.h"
#include "support/paths.h"
#include "support/process.h"

namespace expo_test {

namespace fs = std::filesystem;

namespace {

// Throws instead of returning an error because it is called from constructor initialisers, where a
// test could not go on without the directory.
support::files::TempDir make_temp(std::string_view prefix) {
  auto dir = support::files::TempDir::create(prefix);
  if (!dir) throw std::runtime_error("mkdtemp: " + dir.error().to_string());
  return std::move(*dir);
}

void write_to(const std::string& path, std::string_view text) {
  fs::create_directories(fs::path(path).parent_path());
  auto done = support::files::write_atomic(path, text);
  if (!done) throw std::runtime_error("write " + path + ": " + done.error().to_string());
}

}  // namespace

// A file that cannot be read gives an empty string. The counters rely on this: before the first
// run their file does not exist, and that counts as 0.
std::string read_text(const std::string& path) {
  auto text = support::files::read_file(path);
  return text ? *text : std::string();
}

Project::Project(bool expo_stub) : dir_(make_temp("solvane-expo-test")) {
  if (expo_stub) {
    // The recursive copy creates node_modules/expo itself but not the directory above it.
    fs::create_directories(path("node_modules"));
    fs::copy(fs::path(SOLVANE_SOURCE_DIR) / "tests/fixtures/expo-default-config-stub", path("node_modules/expo"),
             fs::copy_options::recursive);
  }
}

void Project::write(std::string_view rel, std::string_view text) const { write_to(path(rel), text); }

std::string Project::read(std::string_view rel) const { return read_text(path(rel)); }

bool Project::exists(std::string_view rel) const { return support::paths::exists(path(rel)); }

void Project::make_dir(std::string_view rel) const { fs::create_directories(path(rel)); }

// Moves the time relative to the file's present one, so the change shows without waiting, even
// where timestamps are coarse. The file must exist.
void Project::touch(std::string_view rel, int seconds) const {
  const fs::path file = path(rel);
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(seconds));
}

void Project::write_script(std::string_view rel, std::string_view body) const {
  write(rel, "#!/bin/sh\n" + std::string(body));
  // Adds to the permissions instead of replacing them, so the owner can execute the script and the
  // other bits stay as they were.
  fs::permissions(path(rel), fs::perms::owner_all, fs::perm_options::add);
}

// The run and the directory are recorded before the arguments are checked, so a call with wrong
// arguments still counts and then exits with 9. The output is kept in a file of its own, so
// quotes, newlines and bytes such as 0xff pass through cat without the shell reading them. Paths
// stand in single quotes and must not contain one.
void Project::write_expo_tool(std::string_view output, int status) const {
  write("expo-output", output);
  write_script("node_modules/.bin/expo", "echo run >> '" + path("expo-runs") +
                                             "'\n"
                                             "pwd > '" +
                                             path("expo-cwd") +
                                             "'\n"
                                             "[ \"$*\" = 'config --json' ] || exit 9\n"
                                             "cat '" +
                                             path("expo-output") +
                                             "'\n"
                                             "exit " +
                                             std::to_string(status) + "\n");
}

int Project::expo_runs() const {
  const std::string text = read("expo-runs");
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied into a string at once, since the pointer from getenv may not survive the change below.
  // An unset variable leaves old_ empty, which the destructor tells apart from an empty value.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::string FakeNode::real_node() {
  const char* path = std::getenv("PATH");
  // Searched once and then kept, so a later call does not find a fake node that has since been put
  // on PATH.
  static const std::string node = support::process::find_on_path("node", path ? path : "").value_or("node");
  return node;
}

// Counts the run and then hands over to the real program with the same arguments. When node was
// found, exec gets the path found, so the script does not start itself again through PATH.
FakeNode::FakeNode() : FakeNode("exec '" + real_node() + "' \"$@\"\n") {}

FakeNode::FakeNode(std::string_view body) : dir_(make_temp("solvane-fake-node")) {
  const std::string node = real_node();  // found before PATH changes
  const std::string script = "#!/bin/sh\necho run >> '" + dir_.file("runs") + "'\n" + std::string(body);
  write_to(dir_.file("node"), script);
  fs::permissions(dir_.file("node"), fs::perms::owner_all, fs::perm_options::add);
  const char* path = std::getenv("PATH");
  // The directory goes in front so that its node is found first, while all other programs are
  // still found in the old directories.
  old_path_ = path ? path : "";
  ::setenv("PATH", (dir_.path() + ":" + old_path_).c_str(), 1);
}

FakeNode::~FakeNode() { ::setenv("PATH", old_path_.c_str(), 1); }

int FakeNode::runs() const {
  const std::string text = read_text(dir_.file("runs"));
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// True only in a process started by run_child, which sets this variable.
bool in_child() { return std::getenv("SOLVANE_EXPO_TEST_CHILD") != nullptr; }

// Starts this same test binary again with a filter for one test. The result is true only if the
// child exits with 0 and reports one passed test; a skipped test is not counted as passed, so it
// gives false.
bool run_child(std::string_view test, const EnvList& env, std::string* output) {
  namespace process = support::process;
  process::Command command;
  command.program = support::paths::executable_path().value();
  command.args = {"--gtest_filter=" + std::string(test)};
  command.env = env;
  command.env.emplace_back("SOLVANE_EXPO_TEST_CHILD", "1");
  // With no input attached, the child cannot wait for a terminal.
  command.stdin_mode = process::Stdio::null;
  command.stdout_mode = process::Stdio::piped;
  command.stderr_mode = process::Stdio::piped;
  auto result = process::run(command);
  // The child could not be run at all, so the error text takes the place of its output.
  if (!result) {
    if (output) *output = result.error().to_string();
    return false;
  }
  if (output) *output = result->stdout_text + result->stderr_text;
  // A filter that selects nothing also exits with 0: insist on one passed test.
  return result->status.success() && result->stdout_text.find("[  PASSED  ] 1 test") != std::string::npos;
}

}  // namespace expo_test
