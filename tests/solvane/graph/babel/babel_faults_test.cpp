// Workers that misbehave: fake `node` programs first on PATH, each recording its process id.
#include <gtest/gtest.h>

#include <chrono>
#include <string_view>

#include "babel_test_support.h"
#include "solvane/graph/babel/babel.h"

namespace babel = solvane_graph::babel;
using babel_test::FakeNode;

namespace {

constexpr const char* kAnswer = R"(while read -r line; do echo '{"code":"ok;"}'; done)";

class BabelFaults : public ::testing::Test {
 protected:
  auto transform(std::string_view file = "m.js") {
    return babel::transform_with_babel(pool, "x;", file, project.path(), "ios", false, false);
  }
  std::size_t idle() const { return pool.idle_count(babel::node_path_for(project.path())); }

  testlib::TempDir project;  // no node_modules anywhere above it: the key is none
  // No test of this fixture waits for the limit; it only bounds a fake that misbehaves.
  babel::WorkerPool pool{babel::PoolSettings{std::chrono::seconds(60)}};
};

struct FaultCase {
  const char* name;
  const char* body;          // the fake worker's script after the recording line
  const char* message;       // the transform's error
  std::size_t starts;        // workers started for the one transform
  std::size_t idle_after;    // workers left idle in the pool
  bool big_request = false;  // a request far larger than a pipe's buffer
};

// Only the cases that hang wait for the limit; the others get one no loaded machine reaches, so
// a slow start of the fake worker cannot turn their failure into a time-out.
std::chrono::milliseconds limit_for(const FaultCase& c) {
  bool waits = std::string_view(c.message).find("did not answer") != std::string_view::npos;
  return waits ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(60000);
}

TEST_F(BabelFaults, FaultTable) {
  const FaultCase cases[] = {
      {"crash mid-request, on both workers", "read -r line; kill -9 $$",
       "babel transform of m.js: worker I/O: babel worker closed its output", 2, 0},
      {"prints garbage", "while read -r line; do echo 'this is not json'; done",
       "babel transform of m.js: unparseable worker response: this is not json", 1, 0},
      {"closes its output", "read -r line; exec sleep 30 >&- 3>&-",
       "babel transform of m.js: worker I/O: babel worker closed its output", 2, 0},
      {"hangs", "read -r line; exec sleep 30",
       "babel transform of m.js: worker I/O: babel worker did not answer within 1000ms", 2, 0},
      {"never reads its input", "exec sleep 30",
       "babel transform of m.js: worker I/O: babel worker did not answer within 1000ms", 2, 0, true},
      {"Babel error reply", R"(while read -r line; do echo '{"error":"boom","code":"x"}'; done)",
       "babel transform of m.js: boom", 1, 1},
      {"reply without code", R"(while read -r line; do echo '{"map":"{}"}'; done)",
       "babel transform of m.js: helper returned no code", 1, 1},
      {"reply not UTF-8", R"(while read -r line; do printf '{"code":"\377"}\n'; done)",
       "babel transform of m.js: worker I/O: stream did not contain valid UTF-8", 2, 0},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    babel::WorkerPool local{babel::PoolSettings{limit_for(c)}};
    FakeNode fake(c.body);
    auto out = babel::transform_with_babel(local, c.big_request ? std::string(1 << 20, 'x') : "x;", "m.js",
                                           project.path(), "ios", false, false);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, c.message);
    std::vector<pid_t> started = fake.starts();
    EXPECT_EQ(started.size(), c.starts);
    EXPECT_EQ(local.idle_count(babel::node_path_for(project.path())), c.idle_after);
    // Every worker that left the pool was killed and reaped by the time the call returned.
    if (c.idle_after == 0) {
      for (pid_t pid : started) EXPECT_TRUE(babel_test::process_gone(pid)) << pid;
    }
  }
}

TEST_F(BabelFaults, CrashIsRetriedOnceOnANewWorker) {
  FakeNode fake(std::string("if [ \"$N\" = 1 ]; then read -r line; exit 1; fi\n") + kAnswer);
  auto out = transform();
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->code, "ok;");
  std::vector<pid_t> started = fake.starts();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_TRUE(babel_test::process_gone(started[0]));
  EXPECT_EQ(idle(), 1u);
}

// An idle worker that exited meanwhile: the write fails (no SIGPIPE ends us) or the read finds
// the output closed, and the request goes to a new worker.
TEST_F(BabelFaults, IdleWorkerThatExitedIsReplaced) {
  FakeNode fake(R"(read -r line; echo '{"code":"once;"}'; exit 0)");
  auto first = transform("first.js");
  ASSERT_TRUE(first) << first.error().message;
  std::vector<pid_t> started = fake.starts();
  ASSERT_EQ(started.size(), 1u);
  ASSERT_TRUE(babel_test::wait_all_gone(started).empty());
  auto second = transform("second.js");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->code, "once;");
  EXPECT_EQ(fake.starts().size(), 2u);
}

TEST_F(BabelFaults, GarbageWorkerIsNotHandedTheNextModule) {
  FakeNode fake(std::string("if [ \"$N\" = 1 ]; then while read -r l; do echo junk; done; fi\n") + kAnswer);
  auto first = transform("first.js");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "babel transform of first.js: unparseable worker response: junk");
  auto second = transform("second.js");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(fake.starts().size(), 2u);
}

TEST_F(BabelFaults, ErrorReplyWorkerServesTheNextRequest) {
  FakeNode fake(R"(while read -r line; do
  case "$line" in *bad.js*) echo '{"error":"nope"}' ;; *) echo '{"code":"fine;"}' ;; esac
done)");
  auto bad = transform("bad.js");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "babel transform of bad.js: nope");
  auto good = transform("good.js");
  ASSERT_TRUE(good) << good.error().message;
  EXPECT_EQ(good->code, "fine;");
  EXPECT_EQ(fake.starts().size(), 1u);
}

TEST_F(BabelFaults, NoNodeOnPathFailsAfterOneAttempt) {
  testlib::TempDir empty;
  babel_test::ScopedEnv path("PATH", empty.path());
  auto out = transform();
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().message.starts_with("babel transform of m.js: failed to spawn node: "))
      << out.error().message;
}

TEST_F(BabelFaults, PrewarmDropsWorkersWhoseWarmUpFailed) {
  // The first worker answers with code; the second with an error, the third with garbage,
  // the fourth closes its output.
  FakeNode fake(R"(read -r line
case "$N" in
  1) echo '{"code":"0;"}'; while read -r line; do echo '{"code":"0;"}'; done ;;
  2) echo '{"error":"no preset"}'; while read -r line; do :; done ;;
  3) echo 'garbage'; while read -r line; do :; done ;;
  *) exit 0 ;;
esac)");
  EXPECT_EQ(babel::prewarm_babel_pool(pool, project.path(), "android", 4), 1u);
  EXPECT_EQ(idle(), 1u);
  std::vector<pid_t> started = fake.starts();
  ASSERT_EQ(started.size(), 4u);
  EXPECT_FALSE(babel_test::process_gone(started[0]));
  for (std::size_t i = 1; i < started.size(); ++i) EXPECT_TRUE(babel_test::process_gone(started[i]));
  // The warmed worker is the one the next transform gets.
  auto out = transform();
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(fake.starts().size(), 4u);
}

TEST_F(BabelFaults, PrewarmStopsAtTheFirstWorkerThatCannotStart) {
  testlib::TempDir empty;
  babel_test::ScopedEnv path("PATH", empty.path());
  EXPECT_EQ(babel::prewarm_babel_pool(pool, project.path(), "ios", 4), 0u);
  EXPECT_EQ(idle(), 0u);
}

}  // namespace
