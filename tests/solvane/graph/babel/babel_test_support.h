#pragma once
// Shared pieces of the Babel route tests: fake `node` programs put first on PATH, the record of
// the worker processes they started, and waiting for processes to end.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/process.h"
#include "testlib/testlib.h"

namespace babel_test {

inline const std::string kFixture = SOLVANE_SOURCE_DIR "/tests/fixtures/babel-app";

// Sets an environment variable for the rest of the scope (none removes it).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline std::string current_path() {
  const char* path = std::getenv("PATH");
  return path ? path : "/usr/local/bin:/usr/bin:/bin";
}

// A directory holding a program `node` whose body (a shell script) follows a line that records
// the process id in "{dir}/starts"; the body's standard output is the reply pipe. `$STARTS` holds that file's path,
// `$N` this worker's line in it (1 for the first recorded).
class FakeNode {
 public:
  explicit FakeNode(std::string_view body) : path_env_("PATH", (scratch_ / "bin") + ":" + current_path()) {
    std::string node = scratch_.write("bin/node", "#!/bin/sh\nSTARTS='" + starts_file() +
                                                      "'\necho $$ >> \"$STARTS\"\n"
                                                      "N=$(grep -n \"^$$\\$\" \"$STARTS\" | cut -d: -f1)\n"
                                                      "exec >&3\n" +
                                                      std::string(body) + "\n");
    ::chmod(node.c_str(), 0755);
  }

  std::string starts_file() const { return scratch_ / "starts"; }

  // The process ids of the workers started so far, in start order.
  std::vector<pid_t> starts() const {
    std::vector<pid_t> pids;
    auto text = support::files::read_file(starts_file());
    if (!text) return pids;
    std::size_t pos = 0;
    while (pos < text->size()) {
      std::size_t end = text->find('\n', pos);
      if (end == std::string::npos) end = text->size();
      if (end > pos) pids.push_back(static_cast<pid_t>(std::stol(text->substr(pos, end - pos))));
      pos = end + 1;
    }
    return pids;
  }

 private:
  testlib::TempDir scratch_;  // before path_env_: the PATH names its directory
  ScopedEnv path_env_;
};

// Whether the process has ended (gone, or a zombie waiting for a parent that is not us).
inline bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  auto stat = support::files::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::size_t close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z';
}

// Waits (bounded) until every listed process has ended; returns those still alive.
inline std::vector<pid_t> wait_all_gone(const std::vector<pid_t>& pids,
                                        std::chrono::milliseconds patience = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + patience;
  std::vector<pid_t> alive;
  for (;;) {
    alive.clear();
    for (pid_t pid : pids) {
      if (!process_gone(pid)) alive.push_back(pid);
    }
    if (alive.empty() || std::chrono::steady_clock::now() >= until) return alive;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace babel_test
