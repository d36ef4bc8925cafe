#pragma once
// Fixture projects written by the tests, a counting `node` on PATH, scoped environment changes
// and child runs of the test binary (for state that lives once per process).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/files.h"

namespace expo_test {

using EnvList = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A private project directory, removed with its contents afterwards.
class Project {
 public:
  // With `expo_stub`, node_modules/expo holds the stub of the Expo default config.
  explicit Project(bool expo_stub = true);

  const std::string& root() const { return dir_.path(); }
  std::string path(std::string_view rel) const { return dir_.file(rel); }

  void write(std::string_view rel, std::string_view text) const;  // parents created
  std::string read(std::string_view rel) const;
  bool exists(std::string_view rel) const;
  void make_dir(std::string_view rel) const;
  // Moves the file's modification time by `seconds`, content unchanged.
  void touch(std::string_view rel, int seconds = 7) const;
  // An executable shell script.
  void write_script(std::string_view rel, std::string_view body) const;

  // The stub tool `node_modules/.bin/expo`: records each run in "expo-runs" and its working
  // directory in "expo-cwd", then prints "expo-output" and exits with `status`.
  void write_expo_tool(std::string_view output, int status = 0) const;
  int expo_runs() const;

 private:
  support::files::TempDir dir_;
};

// Sets (or with none, removes) one environment variable for the life of the value.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Puts a directory with a `node` wrapper first on PATH. The default wrapper counts its runs and
// then runs the real node; `body` replaces what it does after counting.
class FakeNode {
 public:
  FakeNode();
  explicit FakeNode(std::string_view body);
  ~FakeNode();
  FakeNode(const FakeNode&) = delete;
  FakeNode& operator=(const FakeNode&) = delete;

  int runs() const;
  const std::string& dir() const { return dir_.path(); }
  static std::string real_node();

 private:
  support::files::TempDir dir_;
  std::string old_path_;
};

// Runs this test binary with only `test` (Suite.Name) selected, the environment changed by
// `env` and SOLVANE_EXPO_TEST_CHILD set. The result is true when the child test passed; its
// output goes to `output`.
bool run_child(std::string_view test, const EnvList& env, std::string* output = nullptr);
// Whether this process is such a child run.
bool in_child();

std::string read_text(const std::string& path);

}  // namespace expo_test
