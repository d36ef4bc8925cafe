// The bundle query and the build request made from it.
#include <sys/inotify.h>
#include <unistd.h>
#include <filesystem>

#include <gtest/gtest.h>

#include "solvane/server/handlers.h"
#include "solvane/server/query.h"
#include "solvane/server/state.h"
#include "solvane/server/watcher.h"
#include "testlib/testlib.h"

namespace {

using solvane_graph::Platform;
using solvane_server::query::BundleQuery;

// One query string and the complete result expected from it; a platform of none means the query
// chose no valid one.
struct Row {
  const char* query;
  bool dev, minify, hot, bytecode;
  std::optional<Platform> platform;
};

TEST(BundleQuery, ParsesEachKeyByItsOwnRule) {
  const auto none = std::nullopt;
  // The defaults decide how odd values fall. dev stays on unless its value is exactly 0 or false,
  // while hot, minify and transform.bytecode stay off unless it is exactly 1 or true, so case
  // matters. The last of a repeated key wins even when its value is unusable: ios followed by mac
  // gives no platform, not ios. A pair splits at its first plain equals sign, so dev=false=1 has
  // the value false=1 and leaves dev on. Empty pieces and unknown keys change nothing.
  const Row rows[] = {
      {"", true, false, false, false, none},
      {"dev", true, false, false, false, none},
      {"dev=", true, false, false, false, none},
      {"dev=1", true, false, false, false, none},
      {"dev=TRUE", true, false, false, false, none},
      {"dev=False", true, false, false, false, none},
      {"dev=no", true, false, false, false, none},
      {"dev=0", false, false, false, false, none},
      {"dev=false", false, false, false, false, none},
      {"hot", true, false, false, false, none},
      {"hot=True", true, false, false, false, none},
      {"hot=1", true, false, true, false, none},
      {"hot=true", true, false, true, false, none},
      {"minify=True&transform.bytecode", true, false, false, false, none},
      {"minify=1&transform.bytecode=true", true, true, false, true, none},
      {"platform=IOS", true, false, false, false, none},
      {"platform=", true, false, false, false, none},
      {"platform=ios&platform=android", true, false, false, false, Platform::Android},
      {"platform=ios&platform=mac", true, false, false, false, none},
      {"platform=ios&&dev=false&", false, false, false, false, Platform::Ios},
      {"&&platform=web", true, false, false, false, Platform::Web},
      {"dev%3Dfalse", true, false, false, false, none},
      {"dev=false%00", true, false, false, false, none},
      {"dev=false=1", true, false, false, false, none},
      {"platform=%ZZ&dev=%00", true, false, false, false, none},
      {"app=x&modulesOnly=true&runModule=false&lazy=true&transform.engine=hermes", true, false, false, false, none},
      {"dev=0&dev=1", true, false, false, false, none},
      {"hot=1&hot=yes", true, false, false, false, none},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.query);
    const BundleQuery q = BundleQuery::parse(row.query);
    EXPECT_EQ(q, (BundleQuery{row.dev, row.minify, row.hot, row.bytecode, row.platform}));
  }
  // A long run of separators holds only empty pieces, so the parser must get through all of them
  // and end at the default query.
  EXPECT_EQ(BundleQuery::parse(std::string(100000, '&')), BundleQuery{});
}

TEST(BuildRequest, FillsTheOptionsFromTheQueryAndTheState) {
  testlib::TempDir dir;
  dir.write("index.js", "");
  auto state = solvane_server::state::AppState::create(dir.path(), dir / "index.js", Platform::Ios);
  state = solvane_server::state::AppState::with_cache_dir(std::move(state), dir / "cache");

  // The query names no platform, so the one given to the state, Ios, is used, and EXPO_OS follows
  // it.
  const auto defaults = solvane_server::handlers::build_request(*state, BundleQuery::parse(""), false);
  EXPECT_EQ(defaults.platform, Platform::Ios);
  EXPECT_TRUE(defaults.dev);
  EXPECT_FALSE(defaults.source_map || defaults.minify || defaults.zoruz_refresh || defaults.force_babel ||
               defaults.server);
  EXPECT_EQ(defaults.project_root, dir.path());
  EXPECT_EQ(defaults.server_root, dir.path());
  EXPECT_EQ(defaults.entry, dir / "index.js");
  EXPECT_EQ(defaults.cache_dir, dir / "cache");
  EXPECT_TRUE(defaults.plugins.empty());
  ASSERT_NE(defaults.policy, nullptr);
  EXPECT_EQ(defaults.build_env.at("EXPO_OS"), "ios");

  // The query's platform overrides the state's Ios, and the environment must follow the query too.
  // The hot key arrives in the options as zoruz_refresh, and dev=false turns NODE_ENV into
  // production.
  const auto web = solvane_server::handlers::build_request(
      *state, BundleQuery::parse("platform=web&dev=false&minify=true&hot=1"), true);
  EXPECT_EQ(web.platform, Platform::Web);
  EXPECT_EQ(web.build_env.at("EXPO_OS"), "web");
  EXPECT_EQ(web.build_env.at("NODE_ENV"), "production");
  EXPECT_FALSE(web.dev);
  EXPECT_TRUE(web.source_map && web.minify && web.zoruz_refresh);

  // A map request differs from a bundle request only in the source-map flag.
  auto map = solvane_server::handlers::build_request(*state, BundleQuery::parse("dev=true"), true);
  EXPECT_TRUE(map.source_map);
  map.source_map = false;
  // The flag and the policy are levelled first, so the comparison speaks for the remaining
  // options.
  map.policy = defaults.policy;
  EXPECT_TRUE(solvane_graph::incremental::options_allow_reuse(defaults, map));
}

// With a settled watcher the options are made once and reused until it notes a change; with a
// watcher that cannot say it is settled, or none, each request reads the project again.
TEST(BuildRequest, ReusesTheOptionsOnlyWhileTheWatcherNotesNothing) {
  namespace watcher = solvane_server::watcher;
  testlib::TempDir dir;
  dir.write("index.js", "");
  // No watch is ever added to this inotify instance, so it has no events to deliver. That makes it
  // a source with nothing pending, and changes reach the notes only when the test records them
  // itself.
  const int source = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(source, 0);
  // Closes the descriptor on every way out, including the return of a failed ASSERT. It is
  // declared before the loop, so the states and notes of each round are gone by then.
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_source{source};
  // Both rounds share one directory, so their order matters: the second relies on the src/app left
  // by the first.
  for (const bool known_source : {true, false}) {
    SCOPED_TRACE(known_source ? "settled watcher" : "watcher with no source");
    auto notes = std::make_shared<watcher::ChangeNotes>();
    if (known_source) notes->set_source(source);
    auto state = solvane_server::state::AppState::attach_reload(
        solvane_server::state::AppState::create(dir.path(), dir / "index.js", Platform::Ios),
        watcher::ReloadSender::open(std::make_shared<watcher::ReloadChannel>(16)), notes);
    // The app root is src/app when that directory exists and app otherwise, even though app itself
    // is never created here.
    const auto before = solvane_server::handlers::build_request(*state, BundleQuery::parse("platform=web"), false);
    // The first round starts without src/app and makes it; the second starts with it and drops it.
    EXPECT_EQ(before.build_env.at("EXPO_ROUTER_APP_ROOT"), known_source ? dir / "app" : dir / "src/app");
    if (known_source)
      dir.mkdir("src/app");
    else
      std::filesystem::remove(dir / "src/app");
    // Nothing has told the notes about the directory change, so this answer shows whether the disk
    // was read again.
    const auto again = solvane_server::handlers::build_request(*state, BundleQuery::parse("platform=web"), false);
    // The map switch makes options of its own.
    const auto map = solvane_server::handlers::build_request(*state, BundleQuery::parse("platform=web"), true);
    // The request just before had the same platform but no maps; handing out its options unchanged
    // would leave the flag off.
    EXPECT_TRUE(map.source_map);
    EXPECT_FALSE(again.source_map);
    if (known_source) {
      // src/app exists by now, so the old root proves that the kept options were reused.
      EXPECT_EQ(again.build_env.at("EXPO_ROUTER_APP_ROOT"), dir / "app");
      // A noted structure change ends the reuse, and the next request finds src/app on disk.
      notes->note_structure();
      const auto after = solvane_server::handlers::build_request(*state, BundleQuery::parse("platform=web"), false);
      EXPECT_EQ(after.build_env.at("EXPO_ROUTER_APP_ROOT"), dir / "src/app");
    } else {
      // Without a source the removal shows at once, with no note needed.
      EXPECT_EQ(again.build_env.at("EXPO_ROUTER_APP_ROOT"), dir / "app");
    }
  }
}

}  // namespace
