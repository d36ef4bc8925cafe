/*
 * Starts real child processes, most of them short sh scripts, and checks what the process layer
 * reports about output, exit status, errors and cleanup. Tests either hand a command to run, which
 * feeds stdin and collects the output until the child is done, or call spawn and work the pipes,
 * signals and waits themselves. The scripts print what the child can see, such as its variables or
 * open descriptors, so that an assertion on text proves a fact about the child. Grandchildren
 * print their process ids, which the tests then look up under /proc. Deadlines are mostly far
 * longer than the work needs; the short ones belong to tests where timing out is the expected
 * result.
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <cerrno>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "testlib/testlib.h"

namespace {

using namespace std::chrono_literals;
namespace proc = support::process;

// All three streams are piped, so callers of spawn can use any of them; tests change the returned
// command when they need another mode, directory or environment.
proc::Command shell(std::string script) {
  proc::Command c;
  c.program = "sh";
  c.args = {"-c", std::move(script)};
  c.stdin_mode = proc::Stdio::piped;
  c.stdout_mode = proc::Stdio::piped;
  c.stderr_mode = proc::Stdio::piped;
  return c;
}

// The result is a fixed point in time, so one value passed to several reads limits them together,
// not one by one.
support::Deadline in(std::chrono::milliseconds ms) { return std::chrono::steady_clock::now() + ms; }

// Each child reads its stdin to the end and echoes it. A child that inherited another child's
// stdin write end would never see end of file and would run into the deadline.
TEST(Process, EightThreadsSpawnAtOnceAndEachChildSeesEof) {
  constexpr int n = 8;
  // The barrier holds the threads until all eight exist, so that their spawns overlap and pipe
  // ends have a chance to leak between children.
  std::barrier start(n);
  std::string results[n];
  std::string errors[n];
  std::vector<std::thread> threads;
  for (int t = 0; t < n; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      auto child = proc::spawn(shell("cat; echo eof"));
      if (!child) {
        errors[t] = child.error().to_string();
        return;
      }
      // Give the other threads time to spawn while this child's pipes are open.
      std::this_thread::sleep_for(20ms);
      // The thread number in the token makes output that reached the wrong thread show up as a
      // mismatch.
      auto w = support::write_all(child->stdin_pipe().get(), "token" + std::to_string(t) + "\n");
      if (!w) errors[t] = w.error().to_string();
      // cat runs until end of file, so the shell gets to "echo eof" only after this close. Reading
      // the second line without it would last until the deadline.
      child->close_stdin();
      support::LineReader reader(child->stdout_pipe().get());
      auto deadline = in(20s);
      for (int line = 0; line < 2; ++line) {
        auto l = reader.read_line(deadline);
        if (!l) {
          errors[t] = l.error().to_string();
          break;
        }
        results[t] += *l;
      }
      auto status = child->wait();
      // This appends, so an earlier read or write error stays in the message.
      if (!status || !status->success()) errors[t] += " bad status";
    });
  }
  // Each thread writes only its own slot of results and errors, so no lock is needed, but the
  // slots may be read only after the joins.
  for (auto& th : threads) th.join();
  for (int t = 0; t < n; ++t) {
    EXPECT_EQ(errors[t], "") << t;
    EXPECT_EQ(results[t], "token" + std::to_string(t) + "\neof\n") << t;
  }
}

// Both streams carry more than a Linux pipe holds by default (64 KiB). The child fills stderr
// first, so a parent that read stdout to its end before touching stderr would leave both sides
// waiting.
TEST(Process, LargeStderrAndStdoutDrainTogether) {
  auto r = proc::run(
      shell("head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o; echo done >&2"), {},
      in(60s));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->status.success());
  // The extra 5 bytes are "done\n", written to stderr after the stdout block, so stderr must still
  // be read once stdout has been filled.
  EXPECT_EQ(r->stderr_text.size(), 1048576u + 5);
  EXPECT_EQ(r->stderr_text.substr(1048576), "done\n");
  EXPECT_EQ(r->stdout_text, std::string(300000, 'o'));
}

// cat writes back while its input is still arriving. A parent that wrote all 2,000,000 bytes
// before reading would block as soon as the pipes in both directions were full.
TEST(Process, LargeInputWhileChildWrites) {
  std::string input(2'000'000, 'x');
  auto r = proc::run(shell("cat; cat /dev/null"), input, in(60s));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->stdout_text.size(), input.size());
}

TEST(Process, StatusTexts) {
  struct Case {
    const char* script;
    const char* status;
  };
  // $$ is the shell's own process id, so the signal ends the direct child, and its wait status
  // holds a signal instead of an exit code.
  const Case cases[] = {
      {"exit 0", "exit status: 0"},    {"exit 3", "exit status: 3"},    {"kill -9 $$", "signal: 9"},
      {"kill -TERM $$", "signal: 15"}, {"kill -PIPE $$", "signal: 13"},  // children start with SIGPIPE at its default
  };
  for (const auto& c : cases) {
    auto r = proc::run(shell(c.script), {}, in(20s));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->status.to_string(), c.status) << c.script;
  }
}

TEST(Process, KilledBySignalFromParent) {
  // exec replaces the shell with sleep under the same process id, so the kill below reaches sleep
  // itself and leaves no orphan.
  auto child = proc::spawn(shell("exec sleep 30"));
  ASSERT_TRUE(child);
  child->kill(SIGKILL);
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->signaled);
  EXPECT_EQ(status->to_string(), "signal: 9");
  // A second wait returns the stored status; kill after the reap does nothing.
  child->kill(SIGKILL);
  EXPECT_EQ(child->wait()->to_string(), "signal: 9");
}

TEST(Process, NonUtf8OutputIsKeptAsBytes) {
  // The octal escapes are the bytes 0xff, 0xfe and 0xc0, which never occur in valid UTF-8; a
  // conversion to text would replace or reject them.
  auto r = proc::run(shell("printf '\\377\\376a\\300'"), {}, in(20s));
  ASSERT_TRUE(r);
  // The literal is split because a hex escape takes every hex digit that follows: in one piece,
  // "\xfea" would be read as a single escape.
  EXPECT_EQ(r->stdout_text,
            "\xff\xfe"
            "a\xc0");
}

TEST(Process, OutlivingTheDeadlineIsKilled) {
  auto start = std::chrono::steady_clock::now();
  auto r = proc::run(shell("echo started; exec sleep 30"), {}, in(300ms));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "timed out");
  EXPECT_EQ(r.error().os_code(), ETIMEDOUT);
  // 20 s is well below the child's 30 s sleep, so passing shows that run did not wait for the
  // child to finish by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  // Closing its streams does not let a child escape the deadline either.
  auto closed = proc::run(shell("exec >&- 2>&-; exec sleep 30"), {}, in(300ms));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().os_code(), ETIMEDOUT);
}

// A process that no longer runs: gone, or a zombie waiting for a reaper.
bool ended(pid_t pid) {
  // The stat line reads "pid (name) state ...". The name may itself contain parentheses, so the
  // search is for the last one. In "42 (sleep) Z 1" it is at index 9 and the state at index 11.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Once the process is gone the file cannot be opened, and the failed stream gives an empty text.
  if (text.empty()) return true;
  const std::size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z';
}

// Waits (up to a generous bound, not a timing check) until the process has ended.
bool ends_soon(pid_t pid) {
  // At most 1000 rounds of 10 ms, about 10 seconds, and no sleep at all if the process has already
  // ended.
  for (int i = 0; i < 1000 && !ended(pid); ++i) std::this_thread::sleep_for(10ms);
  return ended(pid);
}

TEST(Process, OutputIsBounded) {
  // Endless stdout past its bound: an error, and the child is gone.
  proc::OutputLimits limits;
  // 1 << 20 is the 1048576 in the expected message. yes never stops and no deadline is given, so
  // only this bound can end the run.
  limits.stdout_max = 1 << 20;
  auto endless = proc::run(shell("yes"), {}, std::nullopt, limits);
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().message(), "output larger than 1048576 bytes");
  EXPECT_EQ(endless.error().os_code(), EFBIG);
  // 50 MB on stderr: only the tail is kept.
  limits = {};
  // The last 1000 bytes are 996 times 'x' and the 4 bytes of "end\n". Unlike stdout, stderr past
  // its bound is shortened and the run still succeeds.
  limits.stderr_tail = 1000;
  auto chatty =
      proc::run(shell("head -c 50000000 /dev/zero | tr '\\0' x >&2; echo end >&2; echo out"), {}, std::nullopt, limits);
  ASSERT_TRUE(chatty);
  EXPECT_EQ(chatty->stdout_text, "out\n");
  EXPECT_EQ(chatty->stderr_text, std::string(996, 'x') + "end\n");
  // The reply pipe has its own bound.
  proc::Command replies = shell("yes >&3");
  replies.reply_pipe = true;
  limits = {};
  limits.reply_max = 4096;
  auto flood = proc::run(replies, {}, std::nullopt, limits);
  ASSERT_FALSE(flood);
  EXPECT_EQ(flood.error().os_code(), EFBIG);
}

TEST(Process, ReplyPipeIsDescriptorThreeApartFromStdout) {
  // Both values are tried because end_with_parent changes the way the child is started, and
  // descriptor 3 has to be set up either way.
  for (bool end_with_parent : {false, true}) {
    proc::Command c = shell("echo reply >&3; echo out; echo err >&2");
    c.reply_pipe = true;
    c.end_with_parent = end_with_parent;
    auto r = proc::run(c);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->reply_text, "reply\n");
    EXPECT_EQ(r->stdout_text, "out\n");
    EXPECT_EQ(r->stderr_text, "err\n");
  }
  // Without the option there is no descriptor 3.
  auto none = proc::run(shell("echo reply >&3 || echo none"));
  ASSERT_TRUE(none);
  // The redirection to a descriptor that is not open fails, so the shell takes the branch after
  // ||.
  EXPECT_EQ(none->stdout_text, "none\n");
}

// A descriptor the parent holds without close-on-exec (as a test runner's pipe) never reaches
// the child, whichever way it is started, and the reply pipe still does.
TEST(Process, InheritedDescriptorsStayOutOfTheChild) {
  // F_DUPFD gives the lowest free descriptor from 57 up and leaves close-on-exec off. The number
  // may be higher than 57, so the probe is built from the returned value.
  const int held = ::fcntl(STDERR_FILENO, F_DUPFD, 57);
  ASSERT_GE(held, 57);
  const std::string probe =
      "for fd in 3 " + std::to_string(held) + "; do [ -e /proc/self/fd/$fd ] && echo open || echo closed; done";
  for (bool end_with_parent : {false, true}) {
    for (bool reply : {false, true}) {
      proc::Command c = shell(probe);
      c.end_with_parent = end_with_parent;
      c.reply_pipe = reply;
      auto r = proc::run(c);
      ASSERT_TRUE(r) << r.error().to_string();
      // The first line answers for descriptor 3 and the second for the held one; only the first
      // may change with the reply option.
      EXPECT_EQ(r->stdout_text, reply ? "open\nclosed\n" : "closed\nclosed\n")
          << "end_with_parent " << end_with_parent << ", reply " << reply;
    }
  }
  ::close(held);
}

TEST(Process, OwnProcessGroupIsEndedWithTheChild) {
  for (bool end_with_parent : {false, true}) {
    // A child that leaves a grandchild behind and exits: the grandchild goes with the group.
    proc::Command left = shell("sleep 1000 >/dev/null 2>&1 & echo $!");
    // The shell prints the id of its background sleep and exits. The sleep has its output sent to
    // /dev/null, so it does not hold the stdout pipe open after the shell is gone.
    left.own_process_group = true;
    left.end_with_parent = end_with_parent;
    auto r = proc::run(left);
    ASSERT_TRUE(r);
    const pid_t grandchild = std::stoi(r->stdout_text);
    EXPECT_TRUE(ends_soon(grandchild));
    // A child killed at its deadline takes its grandchild along.
    proc::Command stuck = shell("sleep 1000 >/dev/null 2>&1 & echo $! >&3; wait");
    // Here the shell stays in wait, so the sleeper's id has to arrive over the reply pipe while
    // the child is still running.
    stuck.own_process_group = true;
    stuck.end_with_parent = end_with_parent;
    stuck.reply_pipe = true;
    auto child = proc::spawn(stuck);
    ASSERT_TRUE(child);
    support::LineReader reader(child->reply_pipe().get());
    auto line = reader.read_line(in(20000ms));
    // Checked before std::stoi, which throws on an empty text.
    ASSERT_TRUE(line && !line->empty());
    const pid_t sleeper = std::stoi(*line);
    child->kill_and_reap();
    EXPECT_TRUE(ends_soon(sleeper));
  }
  // Spawn failures are reported on the fork road too.
  proc::Command missing;
  missing.program = "/nonexistent/program";
  missing.end_with_parent = true;
  auto failed = proc::spawn(missing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().os_code(), ENOENT);
}

// Three processes take part: the test, a forked starter, and the sleep it spawns. The starter
// sends the sleep's id through a pipe and exits, and the test then watches that id.
TEST(Process, EndWithParentEndsTheChildWhenItsStarterDies) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    proc::Command c;
    c.program = "sleep";
    c.args = {"1000"};
    c.end_with_parent = true;
    auto child = proc::spawn(c);
    // A failed spawn is sent as -1, which the test rejects below before it looks for the process.
    pid_t pid = child ? child->pid() : -1;
    (void)!::write(fds[1], &pid, sizeof pid);
    ::_exit(0);  // no destructor runs: only the kernel can end the child now
  }
  ::close(fds[1]);
  pid_t sleeper = -1;
  // The test's own write end is closed by now, so if the starter dies before spawning, the read
  // returns 0 and fails here instead of blocking.
  ASSERT_EQ(::read(fds[0], &sleeper, sizeof sleeper), static_cast<ssize_t>(sizeof sleeper));
  ::close(fds[0]);
  ::waitpid(starter, nullptr, 0);
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(ends_soon(sleeper));
}

TEST(Process, LineReaderRefusesALineBeyondItsBound) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  support::UniqueFd read_end(fds[0]), write_end(fds[1]);
  // The 20006 bytes fit in a default Linux pipe, so this single thread can write everything before
  // it starts to read.
  ASSERT_TRUE(support::write_all(write_end.get(), "short\n" + std::string(20000, 'x')));
  write_end.reset();
  // The last argument is the longest line accepted, the 1000 of the message below; the 20000 bytes
  // without a newline go past it.
  support::LineReader reader(read_end.get(), 64, 1000);
  auto first = reader.read_line();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "short\n");
  auto endless = reader.read_line();
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().message(), "line longer than 1000 bytes");
  EXPECT_EQ(endless.error().os_code(), EFBIG);
}

TEST(Process, LineReaderDeadline) {
  // After its one answer the child stays alive with stdout open, so the second read can end only
  // by its deadline, not by end of file.
  auto child = proc::spawn(shell("read x; echo \"got $x\"; exec sleep 30"));
  ASSERT_TRUE(child);
  ASSERT_TRUE(support::write_all(child->stdin_pipe().get(), "a\n"));
  support::LineReader reader(child->stdout_pipe().get());
  auto line = reader.read_line(in(20s));
  ASSERT_TRUE(line) << line.error().to_string();
  EXPECT_EQ(*line, "got a\n");
  auto late = reader.read_line(in(200ms));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().os_code(), ETIMEDOUT);
  child->kill_and_reap();
  EXPECT_FALSE(child->running());
}

TEST(Process, CwdAndEnvironment) {
  testlib::TempDir dir;
  ::setenv("SOLVANE_PROCESS_TEST_INHERITED", "yes", 1);
  auto c = shell("pwd; echo \"$FOO|${SOLVANE_PROCESS_TEST_INHERITED-unset}\"");
  c.cwd = dir.path();
  // An entry without a value removes the inherited variable. The script's ${NAME-unset} prints
  // "unset" only for a missing variable, so an empty one would be noticed.
  c.env = {{"FOO", "bar baz"}, {"SOLVANE_PROCESS_TEST_INHERITED", std::nullopt}};
  auto r = proc::run(c, {}, in(20s));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->stdout_text, dir.path() + "\nbar baz|unset\n");

  auto cleared = shell("echo \"${SOLVANE_PROCESS_TEST_INHERITED-unset}|$A\"");
  // An absolute path needs no PATH search, so starting the shell does not depend on the
  // environment that is cleared next.
  cleared.program = "/bin/sh";
  cleared.env_clear = true;
  cleared.env = {{"A", "1"}};
  r = proc::run(cleared, {}, in(20s));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->stdout_text, "unset|1\n");
  ::unsetenv("SOLVANE_PROCESS_TEST_INHERITED");
}

TEST(Process, NullAndInheritedStreams) {
  auto c = shell("echo out; echo err >&2; cat");
  c.stdout_mode = proc::Stdio::null;
  c.stdin_mode = proc::Stdio::null;  // cat sees end of file at once
  auto r = proc::run(c, {}, in(20s));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdout_text, "");
  EXPECT_EQ(r->stderr_text, "err\n");
  EXPECT_TRUE(r->status.success());
}

TEST(Process, SpawnFailures) {
  proc::Command missing;
  missing.program = "solvane-no-such-program";
  auto r = proc::spawn(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code(), ENOENT);
  EXPECT_EQ(r.error().to_string(), "No such file or directory (os error 2)");

  // The shell itself exists, so the directory is the only reason for this spawn to fail.
  proc::Command bad_cwd = shell("true");
  bad_cwd.cwd = "/nonexistent/dir";
  EXPECT_FALSE(proc::spawn(bad_cwd));

  testlib::TempDir dir;
  // The file exists and has a valid first line but no execute permission, hence EACCES and not
  // ENOENT.
  std::string not_exec = dir.write("script", "#!/bin/sh\n");
  proc::Command denied;
  denied.program = not_exec;
  auto d = proc::spawn(denied);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().os_code(), EACCES);
}

TEST(Process, WriteToExitedChildFailsWithEpipe) {
  // By default SIGPIPE would kill the test process at the write below, before write_all could
  // return EPIPE.
  proc::ignore_sigpipe();
  auto child = proc::spawn(shell("exit 0"));
  ASSERT_TRUE(child);
  while (!child->try_wait().value().has_value()) std::this_thread::sleep_for(5ms);
  // The loop above has seen the child exit, so the pipe has lost its reader. Written earlier, the
  // byte could simply land in the pipe buffer and the write would succeed.
  auto w = support::write_all(child->stdin_pipe().get(), "x");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().os_code(), EPIPE);
}

TEST(Process, FindOnPath) {
  EXPECT_EQ(proc::find_on_path("sh", "/nonexistent:/bin"), "/bin/sh");
  EXPECT_EQ(proc::find_on_path("sh", "/nonexistent"), std::nullopt);
  // An empty name finds nothing, although joining it to /bin would name an existing directory.
  EXPECT_EQ(proc::find_on_path("", "/bin"), std::nullopt);
}

}  // namespace
