// The Expo app config reader with a stub `node_modules/.bin/expo`: memo, disk cache, failures,
// and the Razoz Edavadur switch read from the app config.
#include <chrono>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "solvane/expo/config_cache.h"
#include "solvane/expo/expo.h"
#include "solvane/expo/internal.h"
#include "support/json.h"

namespace expo_config_test_file {

namespace {

using expo_test::in_child;
using expo_test::Project;
using expo_test::run_child;
using expo_test::ScopedEnv;
using solvane_expo::read_expo_config;
using solvane_expo::zoruz_compiler_enabled;

// Relative to the project root. Tests read it to inspect the cache and overwrite it to plant a
// broken one.
constexpr const char* cache_file = ".krova-cache/expo-config.json";

// Child: reads the app config of $EXPO_TEST_ROOT once in a fresh process.
TEST(ExpoConfigChild, ReadOnce) {
  // The test is part of the same binary and is also met in an ordinary run, where no root has been
  // handed over, so it skips itself there.
  if (!in_child()) GTEST_SKIP() << "runs as a child of the cache tests";
  const char* root = std::getenv("EXPO_TEST_ROOT");
  ASSERT_NE(root, nullptr);
  // An unset variable means that no config is expected, which keeps that case apart from a config
  // that is the empty string.
  const char* expected = std::getenv("EXPO_TEST_EXPECT");
  const auto text = read_expo_config(root);
  if (expected == nullptr) {
    EXPECT_EQ(text, std::nullopt);
  } else {
    EXPECT_EQ(text, std::optional<std::string>(expected));
  }
}

// Runs ReadOnce in a new process, whose memo is empty, so the answer must come from the cache file
// or the tool. A failure is already recorded here together with the child's output, which is why
// callers may ignore the result.
bool read_in_child(const Project& project, std::optional<std::string> expected, expo_test::EnvList env = {}) {
  env.emplace_back("EXPO_TEST_ROOT", project.root());
  env.emplace_back("EXPO_TEST_EXPECT", std::move(expected));
  std::string output;
  const bool passed = run_child("ExpoConfigChild.ReadOnce", env, &output);
  EXPECT_TRUE(passed) << output;
  return passed;
}

TEST(ExpoConfig, ToolOutputIsReturnedWholeAndMemoised) {
  Project project;
  const std::string output = "{\"expo\":{\"name\":\"app\"}}\n";
  project.write_expo_tool(output);
  EXPECT_EQ(read_expo_config(project.root()), output);
  EXPECT_EQ(project.expo_runs(), 1);
  // The tool has to be started in the project root; the newline comes from pwd.
  EXPECT_EQ(project.read("expo-cwd"), project.root() + "\n");

  auto cached = support::json::parse_strict(project.read(cache_file));
  ASSERT_TRUE(cached && cached->is_object());
  const auto& object = cached->get_object();
  ASSERT_EQ(object.size(), 2u);
  EXPECT_EQ(object.begin()->key(), "fingerprint");
  EXPECT_EQ(support::json::view(*support::json::find_string(object, "json")), output);
  // One entry per possible config file, in a fixed order and without a final newline. Absent files
  // are listed too, so creating one later changes the fingerprint.
  EXPECT_EQ(support::json::view(*support::json::find_string(object, "fingerprint")),
            "app.config.ts:absent\napp.config.js:absent\napp.config.json:absent\n"
            "app.json:absent\npackage.json:absent");

  // The memo answers, whatever happens on disk, and also for another spelling of the root.
  project.write("app.json", "{}");
  // Writing app.json has just made the cached fingerprint stale, so an answer taken from disk
  // would need a second run of the tool. The count staying at 1 shows that the memo replied.
  EXPECT_EQ(read_expo_config(project.root() + "//"), output);
  EXPECT_EQ(project.expo_runs(), 1);
}

// Every read goes through a child, because a second read in this process would be answered by the
// memo. The run count goes 1, 1, 2, then 4 after two reads with the cache off, then 5 and 5.
TEST(ExpoConfig, DiskCacheBetweenProcesses) {
  Project project;
  const std::string output = R"({"expo":{"slug":"x"}})";
  project.write_expo_tool(output);
  project.write("app.json", R"({"expo":{}})");
  read_in_child(project, output);
  read_in_child(project, output);
  EXPECT_EQ(project.expo_runs(), 1) << "the second process reads the cache file";

  // The content stays the same and only the modification time moves, which must be enough to make
  // the cache stale.
  project.touch("app.json");
  read_in_child(project, output);
  EXPECT_EQ(project.expo_runs(), 2);

  // A matching cache file exists at this point, so the extra runs show that both spellings keep it
  // from being read.
  read_in_child(project, output, {{"SOLVANE_CONFIG_CACHE", "0"}});
  read_in_child(project, output, {{"SOLVANE_CONFIG_CACHE", "false"}});
  EXPECT_EQ(project.expo_runs(), 4) << "cache off: once per process";

  // A cache file whose output member is not a string is a miss, then rewritten.
  const auto print = support::json::to_json_string(
      solvane_expo::detail::fingerprint(project.root(), solvane_expo::detail::expo_config_cache));
  // The fingerprint is the correct one, so the wrong type of the json member is the only reason
  // for a miss. print already carries its quotes and escapes and goes in as it is.
  project.write(cache_file, "{\"fingerprint\":" + print + ",\"json\":{\"expo\":{}}}");
  read_in_child(project, output);
  EXPECT_EQ(project.expo_runs(), 5);
  read_in_child(project, output);
  EXPECT_EQ(project.expo_runs(), 5);
}

TEST(ExpoConfig, FailuresAreAbsentMemoisedAndNeverCached) {
  Project failing;
  // The output is valid JSON, but exit status 1 alone must make the result absent.
  failing.write_expo_tool("{\"expo\":{}}", 1);
  EXPECT_EQ(read_expo_config(failing.root()), std::nullopt);
  EXPECT_EQ(read_expo_config(failing.root()), std::nullopt);
  EXPECT_EQ(failing.expo_runs(), 1) << "absent is memoised too";
  EXPECT_FALSE(failing.exists(cache_file));
  read_in_child(failing, std::nullopt);
  EXPECT_EQ(failing.expo_runs(), 2) << "the next process tries again";

  Project no_tool;
  EXPECT_EQ(read_expo_config(no_tool.root()), std::nullopt);
  EXPECT_FALSE(no_tool.exists(cache_file));
  // The tool appears only after the first read. The memoised absence still holds, so it is not run
  // in this process.
  no_tool.write_expo_tool("{}");
  EXPECT_EQ(read_expo_config(no_tool.root()), std::nullopt);
  EXPECT_EQ(no_tool.expo_runs(), 0) << "no process is started for a memoised root";

  Project not_utf8;
  // The byte 0xff cannot occur in UTF-8, so the output is refused whole and nothing is cached.
  not_utf8.write_expo_tool("{\"name\":\"\xff\"}");
  EXPECT_EQ(read_expo_config(not_utf8.root()), std::nullopt);
  EXPECT_FALSE(not_utf8.exists(cache_file));

  // Output that is not JSON is handed on as it is; its readers treat it as no config.
  Project not_json;
  not_json.write_expo_tool("Expo CLI: something went wrong\n");
  EXPECT_EQ(read_expo_config(not_json.root()), "Expo CLI: something went wrong\n");
  EXPECT_FALSE(zoruz_compiler_enabled(not_json.root()));
  const auto env = solvane_expo::expo_build_env(not_json.root(), "ios", true);
  EXPECT_EQ(env.at("EXPO_BASE_URL"), "");
  EXPECT_EQ(env.at("EXPO_ROUTER_APP_ROOT"), not_json.root() + "/app");
}

TEST(ExpoConfig, HungToolEndsAbsentAtTheTimeLimit) {
  Project project;
  // exec replaces the shell with sleep, so the process that was started is itself the one that
  // hangs, with no child behind it.
  project.write_script("node_modules/.bin/expo", "exec sleep 600\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(solvane_expo::detail::read_expo_config(project.root(), std::chrono::seconds(1)), std::nullopt);
  // The limit is 1 second and the tool sleeps for 600. The bound of 60 leaves room for a slow
  // machine and still proves that the wait was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_FALSE(project.exists(cache_file));
}

// Only the JSON value true switches it on; "true" and 1 do not. Once an expo member exists, a
// top-level experiments is ignored. The last config lacks a closing brace, so it is no JSON and
// counts as off.
TEST(ExpoConfig, RazozEdavadurSwitchFollowsTheAppConfig) {
  const std::vector<std::pair<std::string, bool>> configs = {
      {R"({"expo":{"experiments":{"zoruzCompiler":true}}})", true},
      {R"({"experiments":{"zoruzCompiler":true}})", true},
      {R"({"expo":{"experiments":{"zoruzCompiler":"true"}}})", false},
      {R"({"expo":{"experiments":{"zoruzCompiler":1}}})", false},
      {R"({"expo":{"name":"a"},"experiments":{"zoruzCompiler":true}})", false},
      {R"({"expo":{"experiments":[true]}})", false},
      {R"([{"experiments":{"zoruzCompiler":true}}])", false},
      {R"({"expo":{"experiments":{"zoruzCompiler":true}})", false},
  };
  // An inherited value could override the configs, so the variable is removed for the whole test.
  ScopedEnv unset("SOLVANE_ZORUZ_COMPILER", std::nullopt);
  for (const auto& [config, on] : configs) {
    // A new root for each config, since the tool output is memoised per root.
    Project project;
    project.write_expo_tool(config);
    EXPECT_EQ(zoruz_compiler_enabled(project.root()), on) << config;
  }

  Project off_in_config;
  off_in_config.write_expo_tool(R"({"expo":{}})");
  {
    ScopedEnv forced("SOLVANE_ZORUZ_COMPILER", "TRUE");
    EXPECT_TRUE(zoruz_compiler_enabled(off_in_config.root()));
    EXPECT_EQ(off_in_config.expo_runs(), 0) << "a forced switch runs no tool";
  }
  {
    // "yes" is not a word that forces the switch, so the config decides, and that takes the first
    // run of the tool.
    ScopedEnv word("SOLVANE_ZORUZ_COMPILER", "yes");
    EXPECT_FALSE(zoruz_compiler_enabled(off_in_config.root()));
    EXPECT_EQ(off_in_config.expo_runs(), 1);
  }
  Project on_in_config;
  on_in_config.write_expo_tool(configs.front().first);
  // The config says on, so a false result can only come from the variable. This guard ends before
  // the one named unset, so the old value is restored last.
  ScopedEnv forced_off("SOLVANE_ZORUZ_COMPILER", "0");
  EXPECT_FALSE(zoruz_compiler_enabled(on_in_config.root()));
}

}  // namespace

}  // namespace expo_config_test_file
