/*
 * Follows a file change from the raw event to the reload signal that a client receives. The event
 * callback filters paths, records what changed in the notes and pushes to a queue; the debounce
 * task drains that queue and sends one signal per burst through a reload channel. The early tests
 * drive single stages by hand, with a bare callback state or a channel of their own. The last one
 * runs the whole chain on temporary directories. Taking from the queue or the notes also resets
 * them, so the order of the takes decides which events an expectation sees.
 */
#include "solvane/server/watcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <unordered_set>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "testlib/testlib.h"

namespace solvane_server::watcher {
namespace {

namespace asio = boost::asio;

// Leaves queue and notes unset, which is enough for the path filter; a test that calls on_fs_event
// must fill in both first. The project's own cache directory is added after the ones passed in, so
// it is present in every state built here.
CallbackState state_for(std::string root, std::vector<std::string> cache_dirs = {}) {
  CallbackState state;
  state.root = root;
  state.cache_dirs = std::move(cache_dirs);
  state.cache_dirs.push_back(root + "/.krova-cache");
  return state;
}

TEST(Watcher, PathFilter) {
  const CallbackState state = state_for("/p/app", {"/p/app/build-cache"});
  struct Row {
    const char* path;
    bool passes;
  };
  // Extensions compare without regard to case (App.TSX passes), but directory names are
  // case-sensitive (Node_Modules passes). A cache directory matches as a whole path component, so
  // .krova-cachex and build-cache2 are not caught by their shared prefix. A name with no extension
  // passes, while one ending in a bare dot does not, and bytes that are not valid UTF-8 are no
  // reason to reject a path.
  const Row rows[] = {
      {"/p/app/src/App.TSX", true},
      {"/p/app/README.md", false},
      {"/p/app/bundle.map", false},
      {"/p/app/Makefile", true},
      {"/p/app/.env", true},
      {"/p/app/name.", false},
      {"/p/app/fonts/icon.woff2", true},
      {"/p/app/data.json", true},
      {"/p/app/.krova-cache/x.json", false},
      {"/p/app/.krova-cache", false},
      {"/p/app/.krova-cachex/a.js", true},
      {"/p/app/node_modules/a/index.js", false},
      {"/p/app/src/node_modules/a/index.js", false},
      {"/p/app/.git/index.js", false},
      {"/p/app/a/.expo/b.js", false},
      {"/p/app/Node_Modules/a.js", true},
      {"/p/app/\xff/a.js", true},
      {"/p/app/src/a.\xff", true},
      // The transform-cache directory inside the project.
      {"/p/app/build-cache/ab/cdef.json", false},
      {"/p/app/build-cache2/a.js", true},
  };
  for (const Row& row : rows) EXPECT_EQ(path_passes(state, row.path), row.passes) << row.path;
  // Above the project root, skipped names do not count.
  for (const char* root : {"/w/node_modules/app", "/w/.git/app", "/w/.expo/app", "/w/.krova-cache/app"}) {
    // The cache directory is built from the root, so for /w/.krova-cache/app it is
    // /w/.krova-cache/app/.krova-cache, and the component of the same name above the root stays
    // harmless.
    const CallbackState below = state_for(root);
    EXPECT_TRUE(path_passes(below, std::string(root) + "/src/a.ts")) << root;
    EXPECT_FALSE(path_passes(below, std::string(root) + "/node_modules/x/a.ts")) << root;
  }
}

TEST(Watcher, OneSignalPerEventAndNotes) {
  CallbackState state = state_for("/p");
  state.queue = std::make_shared<ChangeQueue>();
  state.notes = std::make_shared<ChangeNotes>();
  // Drains the queue as it reads it, so each expectation counts just the events since the previous
  // call.
  auto signals = [&] { return state.queue->take().first; };
  // Two of the three paths are filtered out and the third is enough for a signal. The next event
  // has two passing paths and still adds one signal, not two.
  on_fs_event(state, FsEvent{EventKind::modified, false, {"/p/a.md", "/p/b.map", "/p/c.ts"}});
  EXPECT_EQ(signals(), 1u);
  on_fs_event(state, FsEvent{EventKind::modified, false, {"/p/c.ts", "/p/d.ts"}});
  EXPECT_EQ(signals(), 1u);
  // An event whose paths are all filtered, an event with no paths and an error must leave the
  // queue empty.
  on_fs_event(state, FsEvent{EventKind::modified, false, {"/p/a.md"}});
  on_fs_event(state, FsEvent{EventKind::modified, false, {}});
  on_fs_event(state, FsError{"test error"});
  EXPECT_EQ(signals(), 0u);
  // An overflow names no paths, yet it has to signal: nothing tells which files changed, so it
  // cannot be filtered away like the empty event above.
  on_fs_event(state, FsEvent{EventKind::overflow, false, {}});
  EXPECT_EQ(signals(), 1u);

  solvane_graph::Graph graph;
  graph.modules.insert_or_assign("/p/held.ts", solvane_graph::GraphModule{});
  // The edits of c.ts and d.ts noted earlier do not make the notes cold, as the new.ts row below
  // shows, so the overflow accounts for this result. The take also clears the notes for the first
  // row.
  EXPECT_TRUE(state.notes->take_cold(&graph)) << "overflow";
  struct Row {
    FsEvent event;
    bool cold;
  };
  // A plain edit is not cold even for a file the graph lacks, unless the file is a package.json,
  // tsconfig.json or jsconfig.json. Creating or removing a file outside the graph is cold, and so
  // is a directory event. The filter runs first: notes.md and the package.json under node_modules
  // leave no note.
  const Row rows[] = {
      {{EventKind::modified, false, {"/p/held.ts"}}, false},
      {{EventKind::modified, false, {"/p/new.ts"}}, false},
      {{EventKind::renamed, false, {"/p/held.ts"}}, false},
      {{EventKind::created, false, {"/p/Button.ios.tsx"}}, true},
      {{EventKind::removed, false, {"/p/gone.ts"}}, true},
      {{EventKind::created, false, {"/p/notes.md"}}, false},
      {{EventKind::created, true, {"/p/dir"}}, true},
      {{EventKind::renamed, true, {"/p/dir"}}, true},
      {{EventKind::modified, false, {"/p/lib/package.json"}}, true},
      {{EventKind::modified, false, {"/p/tsconfig.json"}}, true},
      {{EventKind::modified, false, {"/p/jsconfig.json"}}, true},
      {{EventKind::modified, false, {"/p/node_modules/x/package.json"}}, false},
  };
  for (const Row& row : rows) {
    on_fs_event(state, row.event);
    EXPECT_EQ(state.notes->take_cold(&graph), row.cold) << row.event.paths[0];
  }

  // The first-change hook runs once per burst: for the first noted change after a take, after
  // the signal was queued; filtered paths and later changes do not run it.
  int hooks = 0;
  // The hook drains the queue itself. The test therefore empties the queue before each burst, so
  // that the one signal found here can only come from the event that ran the hook.
  state.notes->set_first_change_hook([&] {
    EXPECT_EQ(signals(), 1u) << "the signal comes first";
    ++hooks;
  });
  const std::uint64_t takes = state.notes->takes();
  (void)signals();
  on_fs_event(state, FsEvent{EventKind::modified, false, {"/p/a.md"}});
  on_fs_event(state, FsEvent{EventKind::modified, false, {"/p/c.ts"}});
  // This event is still in the same burst, so the hook stays at one run. Its signal remains
  // queued, which is why the queue is drained again after the take that ends the burst.
  on_fs_event(state, FsEvent{EventKind::modified, false, {"/p/d.ts", "/p/c.ts"}});
  EXPECT_EQ(hooks, 1);
  (void)state.notes->take(&graph);
  EXPECT_EQ(state.notes->takes(), takes + 1);
  (void)signals();
  on_fs_event(state, FsEvent{EventKind::modified, false, {"/p/c.ts"}});
  EXPECT_EQ(hooks, 2);
}

TEST(Watcher, ChannelLagsPastItsRoom) {
  auto channel = std::make_shared<ReloadChannel>(16);
  EXPECT_FALSE(channel->send()) << "nobody subscribed";
  auto receiver = channel->subscribe();
  EXPECT_FALSE(receiver.try_receive()) << "earlier signals are not seen";
  // Twenty sends into room for 16 push out the oldest four. The receiver learns of the loss once,
  // as lagged, and then reads the 16 that remain.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(channel->send());
  EXPECT_EQ(receiver.try_receive(), Received::lagged);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(receiver.try_receive(), Received::signal);
  EXPECT_FALSE(receiver.try_receive());
  {
    // The receiver sees closed once all three handles have gone out of scope, although the test
    // still holds the channel itself. Closing follows the senders' lifetime, not the channel's.
    ReloadSender sender = ReloadSender::open(channel);
    ReloadSender copy = sender;
    ReloadSender second = sender.clone();
  }
  EXPECT_EQ(receiver.try_receive(), Received::closed);
}

// The first push has no predecessor, so n pushes leave n - 1 gaps.
struct Debounced {
  int signals = 0;
  // The gaps between pushes as the pushing thread saw them (a busy machine stretches them).
  std::vector<std::chrono::steady_clock::duration> gaps;
};

// Runs the debounce task against events pushed every `gap` for `span`; the signals it sends.
Debounced debounce_signals(std::chrono::milliseconds gap, std::chrono::milliseconds span) {
  asio::io_context io;
  auto channel = std::make_shared<ReloadChannel>(16);
  auto receiver = channel->subscribe();
  auto queue = std::make_shared<ChangeQueue>();
  // The receiver is subscribed before the task starts, because a subscription does not see earlier
  // signals.
  asio::co_spawn(io, debounce_changes(queue, ReloadSender::open(channel)), asio::detached);
  Debounced out;
  std::thread pusher([&] {
    auto last = std::chrono::steady_clock::now();
    // Both ends are included: a gap and span of 600 ms give two pushes and one gap, while 30 ms
    // over 2000 ms gives 67 pushes, at 0 to 1980 ms.
    for (auto waited = std::chrono::milliseconds(0); waited <= span; waited += gap) {
      const auto now = std::chrono::steady_clock::now();
      if (waited.count() > 0) out.gaps.push_back(now - last);
      last = now;
      queue->push();
      std::this_thread::sleep_for(gap);
    }
    // Leaves time for the last burst's quiet period to run out before the queue is closed. The
    // close then lets the debounce task finish, without which io.run() would not return.
    std::this_thread::sleep_for(quiet_period * 3);
    queue->close();
  });
  io.run();
  // The thread writes to out.gaps by reference, so it must be joined before out is read or
  // returned.
  pusher.join();
  while (receiver.try_receive() == Received::signal) ++out.signals;
  return out;
}

// One signal per burst: gaps well inside the quiet period merge, gaps well past it split. A gap
// near the period may go either way, as may any gap the machine stretched towards it.
void expect_bursts(const Debounced& run) {
  int split = 0, unsure = 0;
  for (auto g : run.gaps) {
    if (g > quiet_period * 2) {
      ++split;
    } else if (g > quiet_period / 2) {
      ++unsure;
    }
  }
  // Each split gap starts another burst, so one split and one unsure gap allow two or three
  // signals. With no unsure gaps the two bounds meet and the count is exact.
  EXPECT_GE(run.signals, 1 + split);
  EXPECT_LE(run.signals, 1 + split + unsure);
}

TEST(Watcher, DebounceCounts) {
  // Events 30 ms apart for two seconds: one signal; two events 600 ms apart: two.
  const auto steady = debounce_signals(std::chrono::milliseconds(30), std::chrono::milliseconds(2000));
  expect_bursts(steady);
  const auto apart = debounce_signals(std::chrono::milliseconds(600), std::chrono::milliseconds(600));
  ASSERT_EQ(apart.gaps.size(), 1u);
  expect_bursts(apart);
}

// The real watch: a change, a directory made after start with a file, a file moved in.
TEST(Watcher, SeesNewDirectoriesAndMovedFiles) {
  testlib::TempDir dir;
  dir.write("src/a.ts", "1;");
  testlib::TempDir outside;
  outside.write("b.ts", "2;");
  asio::io_context io;
  auto started = watch_changes(dir.path(), std::nullopt, io.get_executor());
  ASSERT_TRUE(started) << started.error().to_string();
  // Subscribes before the first edit, as signals sent earlier would not be delivered.
  auto receiver = started->sender.subscribe();
  auto wait_signal = [&](const char* what) {
    for (int i = 0; i < 100; ++i) {
      // Runs the io_context on this thread in 50 ms slices, up to about five seconds in all. A
      // late signal only costs time, and draining the burst afterwards keeps it from satisfying
      // the next wait.
      io.run_for(std::chrono::milliseconds(50));
      if (receiver.try_receive() == Received::signal) {
        // Let the rest of the burst settle.
        io.run_for(std::chrono::milliseconds(300));
        while (receiver.try_receive()) {
        }
        return true;
      }
    }
    ADD_FAILURE() << "no signal after " << what;
    return false;
  };
  solvane_graph::Graph graph;
  graph.modules.insert_or_assign(dir / "src/a.ts", solvane_graph::GraphModule{});
  dir.write("src/a.ts", "3;");
  wait_signal("an edit");
  {
    // The saved file is listed; files in watched directories that pass the filter are covered.
    auto taken = started->notes->take(&graph);
    EXPECT_FALSE(taken.cold) << "a saved module";
    ASSERT_TRUE(taken.hint);
    EXPECT_EQ(taken.hint->changed, std::unordered_set<std::string>{dir / "src/a.ts"});
    EXPECT_TRUE(taken.hint->covered(dir / "src/a.ts"));
    // This file does not exist. Coverage depends on the directory being watched and the name
    // passing the filter, not on the file being there.
    EXPECT_TRUE(taken.hint->covered(dir / "src/unseen.tsx"));
    EXPECT_FALSE(taken.hint->covered(dir / "src/notes.md"));
    EXPECT_FALSE(taken.hint->covered(dir / "late/c.ts")) << "not watched yet";
    EXPECT_FALSE(taken.hint->covered(outside / "b.ts"));
  }
  std::filesystem::create_directories(dir / "late/deeper");
  dir.write("late/deeper/c.ts", "4;");
  wait_signal("a new directory");
  // A new directory is cold, here even with no graph to compare against. Taking the notes now
  // leaves only the following edit for the next take.
  EXPECT_TRUE(started->notes->take_cold(nullptr));
  dir.write("late/deeper/c.ts", "5;");
  wait_signal("an edit in the new directory");
  {
    auto taken = started->notes->take(&graph);
    ASSERT_TRUE(taken.hint);
    EXPECT_EQ(taken.hint->changed, std::unordered_set<std::string>{dir / "late/deeper/c.ts"});
    EXPECT_TRUE(taken.hint->covered(dir / "late/deeper/c.ts"));
  }
  // A rename cannot cross file systems, so both temporary directories must be on the same one.
  std::filesystem::rename(outside / "b.ts", dir / "late/b.ts");
  wait_signal("a file moved in");
  dir.write("node_modules/x/index.js", "6;");
  dir.write("README.md", "7;");
  // Proving that nothing arrives needs a fixed wait, long enough for a wrongly passed path to get
  // through the debounce.
  io.run_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(receiver.try_receive()) << "skipped paths";
  EXPECT_FALSE(watch_changes(dir / "missing", std::nullopt, io.get_executor()));
}

}  // namespace
}  // namespace solvane_server::watcher
