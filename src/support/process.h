#pragma once
// Child processes: spawned with posix_spawn from any thread. Every pipe we create is
// close-on-exec, so a child inherits only its own three streams, never another child's pipe.
// Children start with SIGPIPE at its default and an empty signal mask.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.h"
#include "support/fd.h"

namespace support::process {

enum class Stdio : std::uint8_t { inherit, piped, null };

struct Command {
  std::string program;            // searched on the child's PATH when it holds no "/"
  std::vector<std::string> args;  // arguments after argv[0] (argv[0] is `program`)
  std::optional<std::string> cwd;
  bool env_clear = false;  // start from an empty environment instead of ours
  // Applied in order over the inherited (or empty) environment; none removes the variable.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  Stdio stdin_mode = Stdio::inherit;
  Stdio stdout_mode = Stdio::inherit;
  Stdio stderr_mode = Stdio::inherit;
  // A pipe whose write end is the child's descriptor 3 (a reply channel apart from its
  // standard output, which its own children inherit); read through Child::reply_pipe.
  bool reply_pipe = false;
  // The child leads a process group of its own, and ending the child ends the whole group.
  bool own_process_group = false;
  // The kernel kills the child (SIGKILL) when the thread that started it ends, the process
  // being killed included. Only for children that the starting thread waits for.
  bool end_with_parent = false;
};

struct ExitStatus {
  bool signaled = false;
  int code = 0;  // exit code, or the signal number when `signaled`
  bool success() const { return !signaled && code == 0; }
  // "exit status: N" or "signal: N"
  std::string to_string() const;
};

// A running child. Destroying a child that was not waited for kills it (SIGKILL) and reaps it.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  // Parent ends of the piped streams (invalid when that stream was not piped).
  UniqueFd& stdin_pipe() { return stdin_; }
  UniqueFd& stdout_pipe() { return stdout_; }
  UniqueFd& stderr_pipe() { return stderr_; }
  UniqueFd& reply_pipe() { return reply_; }
  void close_stdin() { stdin_.reset(); }

  // Closes our end of its stdin, then waits for the exit (EINTR retried); a second wait
  // returns the stored status.
  std::expected<ExitStatus, Error> wait();
  // The status when the child has exited, none while it runs.
  std::expected<std::optional<ExitStatus>, Error> try_wait();
  // Sends a signal, to the whole group when the child leads one (failures ignored; nothing
  // happens after the child was reaped).
  void kill(int signal);
  // SIGKILL (to the group too), then reap, then close every pipe.
  void kill_and_reap();

 private:
  friend std::expected<Child, Error> spawn(const Command& command);
  // Waits for the exit without reaping, ends what is left of the child's group while its id
  // is still held by the unreaped child, then reaps.
  std::expected<ExitStatus, Error> wait_and_end_group(bool block);
  // Waits for the exit and reaps it, keeping its status.
  std::expected<ExitStatus, Error> reap();
  pid_t pid_ = -1;
  bool group_ = false;
  std::optional<ExitStatus> status_;
  UniqueFd stdin_, stdout_, stderr_, reply_;
};

// Starts the program. Failures (program not found, not executable, bad cwd) are errors whose
// os_code tells the cause.
std::expected<Child, Error> spawn(const Command& command);

struct Output {
  ExitStatus status;
  std::string stdout_text;  // raw bytes, not checked for UTF-8
  std::string stderr_text;  // at most the last `stderr_tail` bytes
  std::string reply_text;   // what the child wrote to its reply pipe
};

// Bounds on what `run` keeps of a child's output, so that a child writing without end cannot
// exhaust our memory.
struct OutputLimits {
  std::size_t stdout_max = SIZE_MAX;   // more is the error "output larger than N bytes" (EFBIG)
  std::size_t reply_max = SIZE_MAX;    // the same for the reply pipe
  std::size_t stderr_tail = SIZE_MAX;  // only the last bytes of stderr are kept
};

// A line said once on standard error when a run has gone on for `after` (none when `text` is
// empty): what is being waited for, so that a long wait is never silent.
struct WaitNotice {
  std::chrono::milliseconds after{0};
  std::string text;
};

// Runs a command to completion: `input` is written to its stdin (then closed) while stdout,
// stderr and the reply pipe are drained together, so large output never blocks the child.
// Streams not set to `piped` in the command keep their mode; stdin is piped whenever the
// command's stdin is `piped`. When the deadline passes first, or an output passes its bound, the
// child (with its group) is killed and reaped and the result is the error "timed out" with
// os_code ETIMEDOUT, or the oversized-output error.
std::expected<Output, Error> run(const Command& command, std::string_view input = {},
                                 std::optional<Deadline> deadline = std::nullopt, const OutputLimits& limits = {},
                                 const WaitNotice& notice = {});

// Sets SIGPIPE to ignored for the whole process (writes to a closed pipe fail with EPIPE).
void ignore_sigpipe();

// Full path of `program` found on `path_list` (a PATH value), none when absent or not executable.
std::optional<std::string> find_on_path(std::string_view program, std::string_view path_list);

}  // namespace support::process
