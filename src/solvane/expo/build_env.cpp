// The build-time environment of Expo projects: public and router variables of the process
// environment plus the computed platform, mode, project root, router app root and base URL.
#include <map>
#include <mutex>

#include "solvane/expo/app_config.h"
#include "solvane/expo/expo.h"
#include "solvane/expo/internal.h"
#include "support/paths.h"
#include "support/unicode.h"

extern char** environ;

namespace solvane_expo {

namespace paths = support::paths;

namespace {

// Project root -> the expo-router plugin's root, absence included; never cleared. The lock is
// held only for a lookup or a store, never while the app config is read.
struct RouterRootMemo {
  std::mutex lock;
  std::map<std::string, std::optional<std::string>> roots;
};

RouterRootMemo& router_root_memo() {
  static RouterRootMemo memo;
  return memo;
}

std::optional<std::string> plugin_root(std::string_view project_root) {
  auto& memo = router_root_memo();
  std::string key = detail::memo_key(project_root);
  {
    std::lock_guard guard(memo.lock);
    if (auto it = memo.roots.find(key); it != memo.roots.end()) return it->second;
  }
  std::optional<std::string> root;
  if (auto text = read_expo_config(project_root)) {
    root = detail::router_plugin_root(*text, project_root);
  }
  std::lock_guard guard(memo.lock);
  memo.roots.insert_or_assign(std::move(key), root);
  return root;
}

std::string app_root(std::string_view project_root) {
  if (std::string src_app = paths::join(project_root, "src/app"); paths::is_dir(src_app)) {
    return src_app;
  }
  if (std::string app = paths::join(project_root, "app"); paths::is_dir(app)) return app;
  if (auto root = plugin_root(project_root)) return *std::move(root);
  return paths::join(project_root, "app");
}

void put(BuildEnv& env, std::string_view key, std::string value) {
  env.insert_or_assign(std::string(key), std::move(value));
}

}  // namespace

BuildEnv collect_expo_env() {
  BuildEnv env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = text.substr(0, eq);
    const std::string_view value = text.substr(eq + 1);
    if (!name.starts_with("EXPO_PUBLIC_") && !name.starts_with("EXPO_ROUTER_")) continue;
    // The map holds text: an entry that is not UTF-8 is left out rather than mangled.
    if (!support::unicode::is_valid_utf8(name) || !support::unicode::is_valid_utf8(value)) {
      continue;
    }
    env.insert_or_assign(std::string(name), std::string(value));
  }
  return env;
}

BuildEnv expo_build_env(std::string_view project_root, std::string_view platform, bool dev) {
  BuildEnv env = collect_expo_env();
  std::string root = app_root(project_root);
  put(env, "EXPO_OS", std::string(platform));
  put(env, "NODE_ENV", dev ? "development" : "production");
  put(env, "EXPO_PROJECT_ROOT", std::string(project_root));
  put(env, "EXPO_ROUTER_APP_ROOT", root);
  put(env, "EXPO_ROUTER_ABS_APP_ROOT", std::move(root));
  if (!env.contains("EXPO_ROUTER_IMPORT_MODE")) put(env, "EXPO_ROUTER_IMPORT_MODE", "sync");
  std::string base;
  if (auto text = read_expo_config(project_root)) base = detail::base_url(*text);
  put(env, "EXPO_BASE_URL", std::move(base));
  return env;
}

}  // namespace solvane_expo
