// The Expo app config: the text the project's Expo tool prints for `config --json`, memoised per
// project root for the life of the process and cached on disk between processes.
#include <map>
#include <mutex>

#include "solvane/expo/config_cache.h"
#include "solvane/expo/internal.h"
#include "solvane/expo/tool.h"
#include "support/fd.h"
#include "support/paths.h"

#include <fmt/format.h>

namespace solvane_expo {

namespace paths = support::paths;

namespace {

// Project root -> the tool's output, absence included; an entry is dropped only by
// forget_expo_config. The lock is held only
// for a lookup or a store, never while the tool runs.
struct ExpoConfigMemo {
  std::mutex lock;
  std::map<std::string, std::optional<std::string>> texts;
};

ExpoConfigMemo& expo_config_memo() {
  static ExpoConfigMemo memo;
  return memo;
}

std::optional<std::string> load_expo_config(std::string_view project_root, std::chrono::milliseconds time_limit) {
  const bool cache = detail::config_cache_enabled();
  std::string print;
  if (cache) {
    print = detail::fingerprint(project_root, detail::expo_config_cache);
    if (auto hit = detail::cache_lookup(project_root, detail::expo_config_cache, print)) {
      return hit;
    }
  }
  std::string tool = detail::absolute_path(paths::join(project_root, "node_modules/.bin/expo"));
  if (!paths::metadata(tool)) return std::nullopt;
  auto ran = detail::run_tool(std::move(tool), {"config", "--json"}, project_root, time_limit, false,
                              "the Expo config tool (npx expo config)");
  if (ran.timed_out) {
    (void)support::write_all(
        2, fmt::format("solvane: the Expo config tool (npx expo config) did not finish within {} s and was "
                       "ended; going on without the app config\n",
                       std::chrono::duration_cast<std::chrono::seconds>(time_limit).count()));
  }
  auto text = std::move(ran.output);
  if (text && cache) detail::cache_store(project_root, detail::expo_config_cache, print, *text);
  return text;
}

}  // namespace

namespace detail {

std::string memo_key(std::string_view project_root) {
  std::string key;
  for (const paths::Component& part : paths::components(project_root)) {
    if (!key.empty() && key != "/") key += '/';
    key += part.text;
  }
  return key;
}

std::optional<std::string> read_expo_config(std::string_view project_root, std::chrono::milliseconds time_limit) {
  auto& memo = expo_config_memo();
  std::string key = memo_key(project_root);
  {
    std::lock_guard guard(memo.lock);
    if (auto it = memo.texts.find(key); it != memo.texts.end()) return it->second;
  }
  std::optional<std::string> text = load_expo_config(project_root, time_limit);
  std::lock_guard guard(memo.lock);
  memo.texts.insert_or_assign(std::move(key), text);
  return text;
}

}  // namespace detail

std::optional<std::string> read_expo_config(std::string_view project_root) {
  return detail::read_expo_config(project_root, detail::tool_time_limit);
}

void forget_expo_config(std::string_view project_root) {
  auto& memo = expo_config_memo();
  std::lock_guard guard(memo.lock);
  memo.texts.erase(detail::memo_key(project_root));
}

}  // namespace solvane_expo
