// The shared state against an injected build: revisions, the known-revision answer, the retry
// of a failed incremental build, the bundle cache, and the build gate.
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "solvane/server/blocking.h"
#include "solvane/server/state.h"
#include "solvane/server/watcher.h"

namespace {

using solvane_graph::BuildError;
using solvane_graph::BuildOptions;
using solvane_graph::GraphModule;
using solvane_server::state::AppState;
using solvane_server::state::BuildState;
using solvane_server::state::GraphBuilder;

// A fake project: module path -> code; the builds read it and count their calls.
struct FakeProject {
  // Tests edit the second entry, b.js, by index, so the order matters.
  std::vector<std::pair<std::string, std::string>> files{{"/app/index.js", "a"}, {"/app/b.js", "b"}};
  // While set, builds of that kind fail with this text; resetting it lets them succeed again.
  std::optional<std::string> fail_cold, fail_incremental;
  int cold_calls = 0, incremental_calls = 0;

  // Makes a complete state from the current files on each call. The version of a module is the
  // hash of its code, so an edit to a file gives a different version and an untouched file keeps
  // its own.
  std::expected<BuildState, BuildError> build() const {
    BuildState state;
    for (const auto& [path, code] : files) {
      state.graph.modules.insert(
          {path, GraphModule{.path = path, .code = code, .dependencies = {}, .async_dependencies = {}, .map = {}}});
      state.versions[path] = std::hash<std::string>{}(code);
    }
    return state;
  }

  // Stores the options with a successful build, so that a later build can be compared with them;
  // an error passes through unchanged.
  static std::expected<BuildState, BuildError> with_options(std::expected<BuildState, BuildError> built,
                                                            const BuildOptions& options) {
    if (built) built->options = options;
    return built;
  }

  // The first function is the cold build, the second the incremental one, which ignores the
  // previous state and reads all files again. Both count the call before they check for a planned
  // failure, so failed calls are counted too. They capture this, so the project must outlive every
  // state that uses the builder; the tests declare it first for that reason.
  GraphBuilder builder() {
    return GraphBuilder{
        [this](const BuildOptions& options) -> std::expected<BuildState, BuildError> {
          ++cold_calls;
          if (fail_cold) return std::unexpected(BuildError{std::make_error_code(std::errc::io_error), *fail_cold});
          return with_options(build(), options);
        },
        [this](const BuildState&, const BuildOptions& options) -> std::expected<BuildState, BuildError> {
          ++incremental_calls;
          if (fail_incremental) {
            return std::unexpected(BuildError{std::make_error_code(std::errc::io_error), *fail_incremental});
          }
          return with_options(build(), options);
        },
    };
  }
};

// The state keeps functions that point into the project, so pass one that lives longer than the
// returned state.
std::shared_ptr<AppState> make_state(FakeProject& project) {
  return AppState::create("/app", "/app/index.js", solvane_graph::Platform::Web, project.builder());
}

TEST(AppState, RevisionsMoveOnlyWhenTheModulesChange) {
  FakeProject project;
  auto state = make_state(project);
  const BuildOptions options;
  struct Step {
    const char* what;
    std::function<void()> change;
    std::optional<std::uint64_t> known;
    std::uint64_t revision;
    bool graph;
    int cold, incremental;
  };
  // The rows run in order on one state, and each starts from what the previous one left. Only the
  // first build is cold; each later row adds one incremental call, even when nothing changed. The
  // graph is left out only when the known revision equals the resulting one: after the edit the
  // caller knows 1 but the result is 2, so the graph comes along. Removing c.js restores the
  // modules of revision 2, yet the number goes on from 3 to 4, since revisions are not reused.
  const Step steps[] = {
      {"first build is cold", [] {}, std::nullopt, 1, true, 1, 0},
      {"unchanged, known revision", [] {}, 1, 1, false, 1, 1},
      {"unchanged, no known revision", [] {}, std::nullopt, 1, true, 1, 2},
      {"edited, known 1", [&] { project.files[1].second = "b2"; }, 1, 2, true, 1, 3},
      {"known revision differs", [] {}, 1, 2, true, 1, 4},
      {"module added", [&] { project.files.emplace_back("/app/c.js", "c"); }, 2, 3, true, 1, 5},
      {"module removed", [&] { project.files.pop_back(); }, 3, 4, true, 1, 6},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    auto built = state->build_graph_versioned(options, step.known);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->revision, step.revision);
    // A missing graph is a valid answer meaning that the caller is up to date, so it is compared
    // with the row and not asserted.
    EXPECT_EQ(built->graph != nullptr, step.graph);
    if (built->graph) {
      EXPECT_EQ(built->graph->modules.size(), project.files.size());
    }
    EXPECT_EQ(project.cold_calls, step.cold);
    EXPECT_EQ(project.incremental_calls, step.incremental);
    EXPECT_EQ(state->revision(), step.revision);
  }
}

// The same sources built with options that change generated code (the environment after a
// directory appeared, a compiler switch, the resolver overlay): the cached bundle is stale.
TEST(AppState, OptionsThatChangeGeneratedCodeMoveTheRevision) {
  // The files stay the same throughout, so a new revision can come only from the options.
  FakeProject project;
  auto state = make_state(project);
  BuildOptions options;
  struct Step {
    const char* what;
    std::function<void()> change;
    std::uint64_t revision;
  };
  // The changes pile up in one options object, so each row differs from the one before by a single
  // setting. The source-map flag goes on and off again at revision 2, while the compiler switch,
  // the overlay and the platform move it to 3, 4 and 5.
  const Step steps[] = {
      {"first build", [] {}, 1},
      {"same options", [] {}, 1},
      {"app root moved", [&] { options.build_env.insert_or_assign("EXPO_ROUTER_APP_ROOT", "/app/src/app"); }, 2},
      {"same again", [] {}, 2},
      {"source maps on: the same code", [&] { options.source_map = true; }, 2},
      {"source maps off", [&] { options.source_map = false; }, 2},
      {"compiler on", [&] { options.zoruz_compiler = true; }, 3},
      {"overlay", [&] { options.resolver_overlay.block_list.push_back("x"); }, 4},
      {"platform", [&] { options.platform = solvane_graph::Platform::Ios; }, 5},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    // The current revision is passed as known, so unchanged rows may come back without a graph;
    // only the number is checked here. Before the first build it is nullopt.
    auto built = state->build_graph_versioned(options, state->revision());
    ASSERT_TRUE(built);
    EXPECT_EQ(built->revision, step.revision);
  }
}

// What the terminal is told when the degraded modules change, against the issues before.
TEST(AppState, IssueReportsNameNewIssuesOnceAndMendedModules) {
  using solvane_graph::BuildIssue;
  // The third field is the import that could not be resolved and the fourth a code frame. An issue
  // without an import is reported as a parse error, one with an import as an unresolved
  // dependency.
  const BuildIssue parse{"/app/a.js", "Unexpected token (2:13)", std::nullopt,
                         "> 2 | export const = ;\n    |              ^"};
  const BuildIssue other_parse{"/app/a.js", "Unexpected token (3:1)", std::nullopt, std::nullopt};
  const BuildIssue missing{"/app/b.js", "Unable to resolve module ./gone", "./gone", std::nullopt};
  const BuildIssue missing_too{"/app/b.js", "Unable to resolve module ./lost", "./lost", std::nullopt};
  // Each line of the frame is indented by six spaces, not just the first. The caret line already
  // starts with four, so it ends up with ten and the caret stays under its column.
  const std::string parse_text =
      "solvane: [parse error] /app/a.js\n      Unexpected token (2:13)\n      > 2 | export const = ;\n"
      "          |              ^\n";
  struct Row {
    const char* what;
    std::vector<BuildIssue> before, after;
    std::string report;
  };
  // Issues are compared one by one, but mending is reported by module. When ./gone is mended and
  // ./lost is not, b.js still has an issue and nothing is printed. A different error in a.js is
  // printed as new, with no mended line, because the module is still broken. New issues come
  // before mended modules.
  const Row rows[] = {
      {"nothing degraded", {}, {}, ""},
      {"a new parse error", {}, {parse}, parse_text},
      {"the same issue again", {parse}, {parse}, ""},
      {"mended", {parse}, {}, "solvane: [mended] /app/a.js\n"},
      {"another error in the same module",
       {parse},
       {other_parse},
       "solvane: [parse error] /app/a.js\n      Unexpected token (3:1)\n"},
      {"one of two unresolved imports mended", {missing, missing_too}, {missing_too}, ""},
      {"both mended: one line for the module", {missing, missing_too}, {}, "solvane: [mended] /app/b.js\n"},
      {"one new, one mended", {missing}, {parse}, parse_text + "solvane: [mended] /app/b.js\n"},
      {"unresolved",
       {},
       {missing},
       "solvane: [unresolved dependency] /app/b.js\n      Unable to resolve module ./gone\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Both lists are passed in, so no row depends on the ones before it.
    EXPECT_EQ(solvane_server::state::issue_report(row.before, row.after), row.report);
  }
}

TEST(AppState, FailedBuildsKeepTheStoredStateAndRetryFromCold) {
  FakeProject project;
  auto state = make_state(project);
  project.fail_cold = "first failure";
  auto failed = state->build_graph_versioned({}, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "first failure");
  // Having no build is told apart from having a revision: the value is empty, not zero.
  EXPECT_EQ(state->revision(), std::nullopt);

  // The slot stayed empty, so the next build is cold again.
  project.fail_cold.reset();
  ASSERT_TRUE(state->build_graph_versioned({}, std::nullopt));
  EXPECT_EQ(project.cold_calls, 2);
  EXPECT_EQ(state->revision(), 1u);

  // A failed incremental build is retried once from cold; its success is stored.
  project.fail_incremental = "read error of a deleted import";
  // The edit lets the cold retry produce different modules, so storing its result must move the
  // revision from 1 to 2.
  project.files[1].second = "degraded";
  auto retried = state->build_graph_versioned({}, 1);
  ASSERT_TRUE(retried);
  EXPECT_EQ(project.cold_calls, 3);
  EXPECT_EQ(retried->revision, 2u);
  // The caller knew revision 1 and the result is 2, so the graph has to be included.
  EXPECT_NE(retried->graph, nullptr);

  // When the cold retry fails too, only its error is returned and the state stays.
  project.fail_cold = "cold failure";
  project.files[1].second = "again";
  // The planned incremental failure is still set, so this one call runs both builds and both fail.
  // That brings the incremental count to 2 and the cold count to 4.
  auto both = state->build_graph_versioned({}, 2);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().display(), "cold failure");
  EXPECT_EQ(project.incremental_calls, 2);
  EXPECT_EQ(project.cold_calls, 4);
  // The changed file never reached a successful build, so the stored revision stays at 2.
  EXPECT_EQ(state->revision(), 2u);
}

TEST(AppState, TheBundleCacheHoldsSixteenKeysAndEmptiesWhole) {
  FakeProject project;
  auto state = make_state(project);
  auto body = [](std::string text) { return std::make_shared<const std::string>(std::move(text)); };
  // Sixteen different keys fill the cache exactly to its limit without emptying it.
  for (int i = 0; i < 16; ++i) state->bundle_cache_put("k" + std::to_string(i), {1, body("b"), "text/x"});
  EXPECT_EQ(state->bundle_cache_size(), 16u);
  // The cache is full, but k4 is already in it, so its entry is replaced and the other fifteen
  // stay.
  state->bundle_cache_put("k4", {2, body("new"), "application/javascript"});
  EXPECT_EQ(state->bundle_cache_size(), 16u) << "a repeated key never empties the cache";
  auto entry = state->bundle_cache_get("k4");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->revision, 2u);
  EXPECT_EQ(*entry->body, "new");
  EXPECT_EQ(entry->content_type, "application/javascript");
  state->bundle_cache_put("k16", {3, body("17th"), "text/x"});
  // A seventeenth key clears all sixteen entries before it is stored, so it is the only one left.
  // No single old entry is picked for removal.
  EXPECT_EQ(state->bundle_cache_size(), 1u);
  EXPECT_FALSE(state->bundle_cache_get("k0"));
  EXPECT_TRUE(state->bundle_cache_get("k16"));

  // Keys are compared as plain text. The same parameters in another order, or with a trailing
  // separator, are a different key and miss.
  state->bundle_cache_put("platform=ios&dev=true", {1, body("a"), "text/x"});
  EXPECT_FALSE(state->bundle_cache_get("dev=true&platform=ios"));
  EXPECT_FALSE(state->bundle_cache_get("platform=ios&dev=true&"));
}

TEST(AppState, WithCacheDirChangesAnUnsharedStateInPlace) {
  FakeProject project;
  auto state = make_state(project);
  // Kept only to compare addresses: with a single owner, the state must be changed and not
  // replaced.
  AppState* before = state.get();
  state = AppState::with_cache_dir(std::move(state), "/cache");
  EXPECT_EQ(state.get(), before);
  EXPECT_EQ(state->cache_dir(), "/cache");

  ASSERT_TRUE(state->build_graph_versioned({}, std::nullopt));
  // A second owner makes the state shared. Changing it in place would also change the cache
  // directory seen through other, so a new state has to be made.
  auto other = state;
  auto fresh = AppState::with_cache_dir(std::move(state), std::nullopt);
  EXPECT_NE(fresh.get(), other.get());
  EXPECT_EQ(other->cache_dir(), "/cache");
  EXPECT_EQ(fresh->cache_dir(), std::nullopt);
  // The new state takes over the project root and the entry but not the stored build, so its first
  // build will be cold. The shared one keeps its revision 1.
  EXPECT_EQ(fresh->revision(), std::nullopt);
  EXPECT_EQ(other->revision(), 1u);
  EXPECT_EQ(fresh->project_root(), "/app");
  EXPECT_EQ(fresh->entry(), "/app/index.js");
}

// Builds waiting for the gate hold no thread of the blocking pool: with one pool thread, a
// hundred queued builds behind a held gate still let another job run.
// The answer that needs no build: none before a build, with no watcher or one that cannot say it
// is settled, and after a noted change; else the stored revision, with the graph unless the
// caller knows that revision. Either way no build runs.
TEST(AppState, TryCurrentAnswersFromTheStoredBuildWhileTheWatcherNotesNothing) {
  namespace watcher = solvane_server::watcher;
  // With no watch added, this inotify instance never has an event pending, which is what a settled
  // watcher looks like. Changes therefore have to be noted by hand below.
  const int source = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(source, 0);
  // Closes the descriptor when the test ends, also after a failed ASSERT, and after the states
  // declared later are gone.
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_source{source};
  const BuildOptions options;
  {
    FakeProject project;
    auto state = make_state(project);
    ASSERT_TRUE(state->build_graph_versioned(options, std::nullopt));
    // A build is stored and the options match, so the missing watcher alone is the reason for no
    // answer.
    EXPECT_FALSE(state->try_current(options, std::nullopt)) << "no watcher";
  }
  for (const bool known_source : {true, false}) {
    SCOPED_TRACE(known_source ? "settled watcher" : "watcher with no source");
    FakeProject project;
    auto notes = std::make_shared<watcher::ChangeNotes>();
    if (known_source) notes->set_source(source);
    auto state = AppState::attach_reload(
        make_state(project), watcher::ReloadSender::open(std::make_shared<watcher::ReloadChannel>(16)), notes);
    // In the settled round this is the only reason to refuse, since nothing has been noted yet.
    EXPECT_FALSE(state->try_current(options, std::nullopt)) << "nothing stored";
    ASSERT_TRUE(state->build_graph_versioned(options, std::nullopt));
    const auto fresh = state->try_current(options, std::nullopt);
    const auto known = state->try_current(options, 1);
    // Without a source both answers must be empty although a matching build is stored. These are
    // assertions because the lines below read through both values.
    ASSERT_EQ(fresh.has_value(), known_source);
    ASSERT_EQ(known.has_value(), known_source);
    if (known_source) {
      EXPECT_EQ(fresh->revision, 1u);
      ASSERT_NE(fresh->graph, nullptr);
      EXPECT_EQ(fresh->graph->modules.size(), project.files.size());
      EXPECT_EQ(known->revision, 1u);
      EXPECT_EQ(known->graph, nullptr);
      BuildOptions other = options;
      // This has to be tried before a change is noted. Afterwards the call would be refused
      // anyway, and the check would say nothing about the options.
      other.platform = solvane_graph::Platform::Ios;
      EXPECT_FALSE(state->try_current(other, 1)) << "other options";
      project.files[1].second = "b2";
      // The note is what withdraws the answer. The descriptor watches nothing, so the edit above
      // would otherwise go unnoticed.
      notes->note_change("/app/b.js");
      EXPECT_FALSE(state->try_current(options, 1)) << "a noted change";
    }
    // The single build requested above is still the only one, so none of the try_current calls
    // started another.
    EXPECT_EQ(project.cold_calls, 1);
    EXPECT_EQ(project.incremental_calls, 0);
  }
}

TEST(AsyncGate, WaitingBuildsLeaveThePoolFree) {
  namespace asio = boost::asio;
  asio::io_context io;
  // With a single thread, one waiting build that blocked it would be enough to stop every other
  // job.
  asio::thread_pool pool(1);
  solvane_server::AsyncGate gate;
  std::atomic<int> entered{0};
  bool held = false;
  // Takes the gate and finishes without releasing it. The gate stays held until the test releases
  // it near the end.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await gate.async_acquire(asio::use_awaitable);
        held = true;
      },
      asio::detached);
  // Runs what is ready and returns without waiting, so the coroutine has got as far as it can by
  // the next line.
  io.poll();
  ASSERT_TRUE(held);
  // Each coroutine suspends at the held gate. Once let in, it counts itself and releases the gate
  // for the next.
  for (int i = 0; i < 100; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          co_await gate.async_acquire(asio::use_awaitable);
          ++entered;
          gate.release();
        },
        asio::detached);
  }
  // The earlier poll ran out of work and left the context stopped; without a restart the next poll
  // would return at once and start no coroutine.
  io.restart();
  io.poll();
  EXPECT_EQ(gate.waiting(), 100u);
  std::optional<int> other;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // The result comes back only if the pool thread is free; otherwise the loop below would
        // never end. A failed job gives 0, which ends the loop and fails the comparison with 7.
        auto done = co_await solvane_server::run_blocking(pool.get_executor(), [] { return 7; });
        other = done.value_or(0);
      },
      asio::detached);
  io.restart();
  while (!other) io.run_one();
  EXPECT_EQ(*other, 7);
  // The pool job finished while the gate was still held, so no queued build may have entered.
  EXPECT_EQ(entered, 0);
  // This one release starts a chain: the first waiter enters and releases for the second, and so
  // on through all hundred. A break in the chain would leave entered below 100.
  gate.release();
  io.restart();
  io.run();
  EXPECT_EQ(entered, 100);
  EXPECT_EQ(gate.waiting(), 0u);
  pool.join();
}

}  // namespace
