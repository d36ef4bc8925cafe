// Many transforms at once on the process-wide registry, run in a child process (this same
// executable) so that the registry is fresh and the workers it leaves can be watched after the
// child has exited. A `node` shim first on PATH records every worker it starts, then runs the
// real Node.js in its place.
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "babel_test_support.h"
#include "solvane/graph/babel/babel.h"
#include "support/paths.h"

namespace babel = solvane_graph::babel;
using babel_test::kFixture;

namespace {

constexpr int kThreads = 8;
constexpr int kModules = 200;
constexpr const char* kChildSwitch = "SOLVANE_BABEL_CONCURRENCY_CHILD";

// The child's body; skipped unless the parent test started this executable for it.
TEST(BabelConcurrencyChild, TransformFromEightThreads) {
  if (std::getenv(kChildSwitch) == nullptr) GTEST_SKIP() << "runs only as the child of ManyModules";
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = t; i < kModules; i += kThreads) {
        std::string file = fmt::format("{}/src/m{}.ts", kFixture, i);
        std::string source = fmt::format("export const id: string = 'module-{}';\n", i);
        auto out = babel::transform_with_babel(source, file, kFixture, "ios", false, false);
        if (!out) {
          failures[t] += out.error().message + "\n";
        } else if (out->code.find(fmt::format("'module-{}'", i)) == std::string::npos &&
                   out->code.find(fmt::format("\"module-{}\"", i)) == std::string::npos) {
          failures[t] += fmt::format("module {} got: {}\n", i, out->code);
        } else if (out->code.find("'module-") != out->code.rfind("'module-")) {
          failures[t] += fmt::format("module {} got two modules' code: {}\n", i, out->code);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

TEST(BabelConcurrency, ManyModulesFromEightThreadsInAChildProcess) {
  if (!support::paths::is_dir(kFixture + "/node_modules/@babel/core")) {
    GTEST_SKIP() << "run scripts/setup: the fixture's npm packages are not installed";
  }
  babel_test::FakeNode shim("exec '" + testlib::node_exe() + "' \"$@\"");
  auto self = support::paths::executable_path();
  ASSERT_TRUE(self);
  support::process::Command command;
  command.program = *self;
  command.args = {"--gtest_filter=BabelConcurrencyChild.TransformFromEightThreads"};
  command.env.emplace_back(kChildSwitch, "1");
  command.stdin_mode = support::process::Stdio::null;
  command.stdout_mode = support::process::Stdio::piped;
  command.stderr_mode = support::process::Stdio::piped;
  auto output = support::process::run(command, {}, std::chrono::steady_clock::now() + std::chrono::minutes(5));
  ASSERT_TRUE(output) << output.error().to_string();
  EXPECT_TRUE(output->status.success()) << output->stdout_text << output->stderr_text;
  EXPECT_NE(output->stdout_text.find("[  PASSED  ] 1 test"), std::string::npos) << output->stdout_text;

  std::vector<pid_t> started = shim.starts();
  EXPECT_GE(started.size(), 1u);
  EXPECT_LE(started.size(), static_cast<std::size_t>(kThreads));
  // The idle workers see their input close when the child exits, and end by themselves.
  EXPECT_EQ(babel_test::wait_all_gone(started), std::vector<pid_t>{});
}

}  // namespace
