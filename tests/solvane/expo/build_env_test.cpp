// The Expo build environment as one table of projects, app configs and inherited variables.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "solvane/expo/expo.h"

// POSIX leaves it to the program to declare this variable. It has to stand outside the namespaces
// below, since a declaration inside one would name a different variable that nothing defines.
extern char** environ;

namespace build_env_test_file {

namespace {

using expo_test::Project;
using expo_test::ScopedEnv;
using solvane_expo::expo_build_env;

// One project and the environment expected for it. The members are filled in by position, and
// expect holds only what differs from, or is worth stressing over, the base map built in the loop.
struct Row {
  const char* name;
  std::vector<std::string> dirs;          // directories made in the project
  // Without a value no tool is written at all, which is a different case from a tool that prints
  // something useless.
  std::optional<std::string> app_config;  // what the stub Expo tool prints
  // Set after all inherited EXPO_ variables have been cleared, so a row sees only the EXPO_ names
  // it lists.
  expo_test::EnvList env;                 // inherited variables
  const char* platform = "ios";
  bool dev = true;
  // Expected values; "{root}" stands for the project root. Keys not listed here must be the
  // fixed keys or absent.
  std::map<std::string, std::string> expect;
};

// Replaces each mark, 6 characters long, with the root: "{root}/app" and "/tmp/p" give
// "/tmp/p/app". The search restarts at the front every time, so the root must not contain the mark
// itself or the loop would not end.
std::string with_root(std::string text, const std::string& root) {
  for (auto at = text.find("{root}"); at != std::string::npos; at = text.find("{root}")) {
    text.replace(at, 6, root);
  }
  return text;
}

// Puts the list into the config as raw text: plugins("[]") gives {"expo":{"plugins":[]}}. The
// caller is responsible for passing valid JSON.
std::string plugins(const std::string& list) { return R"({"expo":{"plugins":)" + list + "}}"; }

TEST(BuildEnv, Table) {
  // The fallback result. The base map in the loop already has these values; a row repeats them to
  // show that its config was read and had no effect on the root.
  const std::map<std::string, std::string> app = {{"EXPO_ROUTER_APP_ROOT", "{root}/app"},
                                                  {"EXPO_ROUTER_ABS_APP_ROOT", "{root}/app"}};
  // Both root variables always carry the same path, so a row states it once.
  auto routes = [](const std::string& at) {
    return std::map<std::string, std::string>{{"EXPO_ROUTER_APP_ROOT", at}, {"EXPO_ROUTER_ABS_APP_ROOT", at}};
  };
  // The router root is taken from src/app, then app, then the plugin option, then the fallback.
  // Among plugin entries a bare "expo-router" string is passed over, as "other plugins skipped"
  // shows by reaching "r". A one-element array ends the search, which is why "late" is not used.
  // In "inherited variables" the names absent from the expectation must be dropped, including
  // EXPO_PUBLIC_BYTES, whose name fits but whose value is not UTF-8.
  const std::vector<Row> rows = {
      {"src/app wins over app", {"src/app", "app"}, std::nullopt, {}, "ios", true, routes("{root}/src/app")},
      {"app directory", {"app"}, std::nullopt, {}, "android", true, routes("{root}/app")},
      {"neither directory, no tool", {}, std::nullopt, {}, "web", false, app},
      {"src/app beats the plugin root",
       {"src/app"},
       plugins(R"([["expo-router",{"root":"routes"}]])"),
       {},
       "ios",
       true,
       routes("{root}/src/app")},
      {"plugin root relative",
       {},
       plugins(R"([["expo-router",{"root":"src/routes"}]])"),
       {},
       "ios",
       true,
       routes("{root}/src/routes")},
      {"plugin root absolute",
       {},
       plugins(R"([["expo-router",{"root":"/srv/routes"}]])"),
       {},
       "ios",
       true,
       routes("/srv/routes")},
      {"plugin root empty", {}, plugins(R"([["expo-router",{"root":""}]])"), {}, "ios", true, routes("{root}/")},
      {"plugin root not a string", {}, plugins(R"([["expo-router",{"root":7}]])"), {}, "ios", true, app},
      {"bare and one-element entries",
       {},
       plugins(R"(["expo-router",["expo-router"],["expo-router",{"root":"late"}]])"),
       {},
       "ios",
       true,
       app},
      {"first array entry without root decides",
       {},
       plugins(R"([["expo-router",{"origin":"x"}],["expo-router",{"root":"late"}]])"),
       {},
       "ios",
       true,
       app},
      {"other plugins skipped",
       {},
       plugins(R"([["expo-font",{"root":"no"}],"expo-router",["expo-router",{"root":"r"}]])"),
       {},
       "ios",
       true,
       routes("{root}/r")},
      {"no expo wrapper", {}, R"({"plugins":[["expo-router",{"root":"top"}]]})", {}, "ios", true, routes("{root}/top")},
      {"plugins not an array", {}, R"({"expo":{"plugins":{"expo-router":{"root":"x"}}}})", {}, "ios", true, app},
      {"base URL trailing slashes",
       {},
       R"({"expo":{"experiments":{"baseUrl":"/docs/app///"}}})",
       {},
       "web",
       true,
       {{"EXPO_BASE_URL", "/docs/app"}}},
      {"base URL of slashes only",
       {},
       R"({"expo":{"experiments":{"baseUrl":"///"}}})",
       {},
       "web",
       true,
       {{"EXPO_BASE_URL", ""}}},
      {"base URL a number", {}, R"({"expo":{"experiments":{"baseUrl":5}}})", {}, "web", true, {{"EXPO_BASE_URL", ""}}},
      {"base URL at the top level",
       {},
       R"({"experiments":{"baseUrl":"/b/"}})",
       {},
       "web",
       true,
       {{"EXPO_BASE_URL", "/b"}}},
      {"inherited variables",
       {},
       std::nullopt,
       {{"EXPO_PUBLIC_API", "https://api.example"},
        {"EXPO_PUBLIC_", "exactly the prefix"},
        {"EXPO_PUBLIC", "eleven bytes"},
        {"EXPO_PUBLICX", "no underscore"},
        {"expo_public_lower", "case matters"},
        {"EXPO_ROUTER_IMPORT_MODE", "lazy"},
        {"EXPO_ROUTER_APP_ROOT", "/inherited"},
        {"EXPO_ROUTER_EXTRA", ""},
        {"EXPO_OS", "inherited"},
        {"NODE_ENV", "production"},
        {"EXPO_PUBLIC_BYTES", "\xff\xfe"}},
       "android",
       true,
       {{"EXPO_PUBLIC_API", "https://api.example"},
        {"EXPO_PUBLIC_", "exactly the prefix"},
        {"EXPO_ROUTER_IMPORT_MODE", "lazy"},
        {"EXPO_ROUTER_EXTRA", ""},
        {"EXPO_ROUTER_APP_ROOT", "{root}/app"},
        {"EXPO_OS", "android"},
        {"NODE_ENV", "development"}}},
      {"production build", {}, std::nullopt, {{"NODE_ENV", "development"}}, "web", false, {{"NODE_ENV", "production"}}},
  };

  // Start from an environment without any inherited Expo variable.
  std::vector<std::unique_ptr<ScopedEnv>> cleared;
  // The names are copied out first because unsetting a variable changes the very array this loop
  // walks.
  std::vector<std::string> names;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // An entry has the form NAME=value, and the part before the first '=' is the name. NODE_ENV is
    // not cleared; its expected value depends on dev alone, whatever was inherited.
    if (text.starts_with("EXPO_")) names.emplace_back(text.substr(0, text.find('=')));
  }
  // Each guard unsets its variable now and puts the old value back when the test ends.
  for (const auto& name : names) cleared.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));

  const std::set<std::string> fixed = {"EXPO_OS",
                                       "NODE_ENV",
                                       "EXPO_PROJECT_ROOT",
                                       "EXPO_ROUTER_APP_ROOT",
                                       "EXPO_ROUTER_ABS_APP_ROOT",
                                       "EXPO_ROUTER_IMPORT_MODE",
                                       "EXPO_BASE_URL"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Project project;  // a fresh root each: the router-root and app-config memos are per root
    for (const auto& dir : row.dirs) project.make_dir(dir);
    if (row.app_config) project.write_expo_tool(*row.app_config);
    // Declared inside the loop so that the variables of one row are undone before the next. The
    // names within a row are distinct, so the order in which the guards are undone does not
    // matter.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, value] : row.env) env.push_back(std::make_unique<ScopedEnv>(name, value));

    const auto got = expo_build_env(project.root(), row.platform, row.dev);
    // What a project with no directories, config or variables would get; each row is laid over it.
    std::map<std::string, std::string> expect = {
        {"EXPO_OS", row.platform},
        {"NODE_ENV", row.dev ? "development" : "production"},
        {"EXPO_PROJECT_ROOT", project.root()},
        {"EXPO_ROUTER_APP_ROOT", project.root() + "/app"},
        {"EXPO_ROUTER_ABS_APP_ROOT", project.root() + "/app"},
        {"EXPO_ROUTER_IMPORT_MODE", "sync"},
        {"EXPO_BASE_URL", ""},
    };
    // Replaces a base value or adds a new key. For "inherited variables" the import mode changes
    // from "sync" to "lazy" and EXPO_PUBLIC_API is added.
    for (const auto& [key, value] : row.expect) expect[key] = with_root(value, project.root());
    std::map<std::string, std::string> actual(got.begin(), got.end());
    // Whole maps are compared, so a variable too many fails just like a wrong or absent one.
    EXPECT_EQ(actual, expect);
    for (const auto& [key, value] : got) {
      // An extra key already fails the comparison above; this names the key on its own line
      // instead of leaving it to be found in two printed maps.
      if (!fixed.contains(key)) {
        EXPECT_TRUE(row.expect.contains(key)) << key;
      }
    }
  }
}

// The same root is asked three times while directories appear, and the answer must move from the
// plugin option to app and then to src/app.
TEST(BuildEnv, DirectoriesAreLookedAtOnEveryCall) {
  Project project;
  project.write_expo_tool(R"({"expo":{"plugins":[["expo-router",{"root":"pages"}]]}})");
  EXPECT_EQ(expo_build_env(project.root(), "ios", true).at("EXPO_ROUTER_APP_ROOT"), project.root() + "/pages");
  project.make_dir("app");
  EXPECT_EQ(expo_build_env(project.root(), "ios", true).at("EXPO_ROUTER_APP_ROOT"), project.root() + "/app");
  project.make_dir("src/app");
  EXPECT_EQ(expo_build_env(project.root(), "ios", true).at("EXPO_ROUTER_ABS_APP_ROOT"), project.root() + "/src/app");
  // Three calls but one run of the tool: the app config is remembered for the root, while the
  // directories are not.
  EXPECT_EQ(project.expo_runs(), 1);
}

// Unlike the table test, this one does not clear the environment, so the result may hold further
// variables of the machine.
TEST(BuildEnv, CollectCopiesOnlyPublicAndRouterVariables) {
  ScopedEnv a("EXPO_PUBLIC_COLLECT_TEST", "1");
  ScopedEnv b("EXPO_ROUTER_COLLECT_TEST", "2");
  ScopedEnv c("EXPO_OTHER_COLLECT_TEST", "3");
  const auto env = solvane_expo::collect_expo_env();
  EXPECT_EQ(env.at("EXPO_PUBLIC_COLLECT_TEST"), "1");
  EXPECT_EQ(env.at("EXPO_ROUTER_COLLECT_TEST"), "2");
  EXPECT_FALSE(env.contains("EXPO_OTHER_COLLECT_TEST"));
  // Checks whatever else was collected, so a variable with another prefix fails even if this test
  // never set it.
  for (const auto& [key, value] : env) {
    EXPECT_TRUE(key.starts_with("EXPO_PUBLIC_") || key.starts_with("EXPO_ROUTER_")) << key;
  }
}

}  // namespace

}  // namespace build_env_test_file
