#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

extern char** environ;

namespace support::process {

std::string ExitStatus::to_string() const {
  return signaled ? fmt::format("signal: {}", code) : fmt::format("exit status: {}", code);
}

namespace {

ExitStatus decode_status(int raw) {
  if (WIFSIGNALED(raw)) return {true, WTERMSIG(raw)};
  if (WIFEXITED(raw)) return {false, WEXITSTATUS(raw)};
  return {false, raw};
}

// A pipe whose both ends are close-on-exec and above the standard descriptors, so that the
// dup2 onto 0/1/2 in the child always happens (and always clears close-on-exec).
std::expected<std::pair<UniqueFd, UniqueFd>, Error> make_pipe(int lowest = 3) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(Error::from_errno(errno, "pipe"));
  UniqueFd r(fds[0]), w(fds[1]);
  for (UniqueFd* end : {&r, &w}) {
    if (end->get() < lowest) {
      int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, lowest);
      if (moved < 0) return std::unexpected(Error::from_errno(errno, "pipe"));
      end->reset(moved);
    }
  }
  return std::pair{std::move(r), std::move(w)};
}

bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// RAII holders for the posix_spawn attribute objects.
struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

// fork and exec for a child that must die with the thread that starts it (PR_SET_PDEATHSIG
// has no posix_spawn attribute). Between fork and exec the child makes only async-signal-safe
// calls; an exec failure comes back through a close-on-exec pipe as its errno.
std::expected<pid_t, Error> fork_exec(const std::string& program, char* const* argv, char* const* envp,
                                      const Stdio (&modes)[3], const UniqueFd (&child_ends)[3], int reply_end,
                                      const Command& command) {
  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return std::unexpected(Error::from_errno(errno, "pipe"));
  // Above every descriptor the child rearranges.
  for (int& end : status_pipe) {
    int moved = ::fcntl(end, F_DUPFD_CLOEXEC, 10);
    ::close(end);
    if (moved < 0) return std::unexpected(Error::from_errno(errno, "pipe"));
    end = moved;
  }
  UniqueFd status_read(status_pipe[0]), status_write(status_pipe[1]);
  const pid_t parent = ::getpid();
  const char* cwd = command.cwd ? command.cwd->c_str() : nullptr;
  const bool group = command.own_process_group;
  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(Error::from_errno(errno, "fork"));
  if (pid == 0) {
    auto fail = [&](int code) {
      (void)!::write(status_write.get(), &code, sizeof code);
      ::_exit(127);
    };
    if (group) ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the parent ended before the request took hold
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &action, nullptr);
    ::sigaction(SIGXFSZ, &action, nullptr);
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    for (int i = 0; i < 3; ++i) {
      if (modes[i] == Stdio::piped) {
        if (::dup2(child_ends[i].get(), i) < 0) fail(errno);
      } else if (modes[i] == Stdio::null) {
        int null_fd = ::open("/dev/null", i == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd < 0 || ::dup2(null_fd, i) < 0) fail(errno);
        if (null_fd != i) ::close(null_fd);
      }
    }
    if (reply_end >= 0 && ::dup2(reply_end, 3) < 0) fail(errno);
    // Descriptors the parent inherited (a test runner's pipe on 3, say) stay out of the child;
    // close-on-exec rather than closed, so the status pipe still reports an exec failure.
    ::close_range(reply_end >= 0 ? 4 : 3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (cwd != nullptr && ::chdir(cwd) != 0) fail(errno);
    ::execve(program.c_str(), argv, envp);
    fail(errno);
  }
  status_write.reset();
  int code = 0;
  ssize_t n;
  while ((n = ::read(status_read.get(), &code, sizeof code)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof code)) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(Error::from_errno(code));
  }
  return pid;
}

// The group reaper: a process of our own, started once, that ends the process groups of our
// children when we are gone, however we end (exit, a signal, SIGKILL): it reads records from a
// pipe whose only writer is this process, and at end of file kills every group still listed.
// A group is listed when its leader starts and struck off before the leader is reaped, while
// its id cannot yet be reused.
class GroupReaper {
 public:
  static void add(pid_t group) { instance().send(group); }
  static void remove(pid_t group) { instance().send(-group); }

 private:
  static GroupReaper& instance() {
    static GroupReaper* const reaper = new GroupReaper();
    return *reaper;
  }

  GroupReaper() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const pid_t pid = ::fork();
    if (pid < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return;
    }
    if (pid == 0) run(fds[0]);
    ::close(fds[0]);
    write_end_ = fds[1];
  }

  // In the forked child: async-signal-safe calls only, on memory of its own.
  [[noreturn]] static void run(int read_end) {
    ::setpgid(0, 0);  // out of our group: the terminal's and a group's signals pass it by
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::sigaction(signal, &ignore, nullptr);
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    if (read_end != 0 && ::dup2(read_end, 0) < 0) ::_exit(1);
    ::close_range(1, ~0U, 0);  // none of our pipes may stay open here
    static pid_t groups[4096];
    std::size_t count = 0;
    pid_t record[256];
    std::size_t held = 0;  // bytes of a partial record
    char* bytes = reinterpret_cast<char*>(record);
    while (true) {
      ssize_t n = ::read(0, bytes + held, sizeof record - held);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      held += static_cast<std::size_t>(n);
      const std::size_t whole = held / sizeof(pid_t);
      for (std::size_t i = 0; i < whole; ++i) {
        const pid_t value = record[i];
        if (value > 0) {
          if (count < std::size(groups)) groups[count++] = value;
        } else {
          for (std::size_t k = 0; k < count; ++k) {
            if (groups[k] == -value) {
              groups[k] = groups[--count];
              break;
            }
          }
        }
      }
      held -= whole * sizeof(pid_t);
      if (held > 0) std::memmove(bytes, bytes + whole * sizeof(pid_t), held);
    }
    for (std::size_t k = 0; k < count; ++k) ::kill(-groups[k], SIGKILL);
    ::_exit(0);
  }

  void send(pid_t value) {
    if (write_end_ < 0) return;
    // One record is far below PIPE_BUF, so writes from several threads never interleave.
    while (::write(write_end_, &value, sizeof value) < 0 && errno == EINTR) {
    }
  }

  int write_end_ = -1;
};

}  // namespace

std::optional<std::string> find_on_path(std::string_view program, std::string_view path_list) {
  if (program.empty()) return std::nullopt;
  std::size_t start = 0;
  while (start <= path_list.size()) {
    std::size_t colon = path_list.find(':', start);
    std::string_view dir =
        path_list.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    std::string candidate = dir.empty() ? std::string(".") : std::string(dir);
    candidate += '/';
    candidate += program;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      group_(other.group_),
      status_(std::move(other.status_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      reply_(std::move(other.reply_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    kill_and_reap();
    pid_ = std::exchange(other.pid_, -1);
    group_ = other.group_;
    status_ = std::move(other.status_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    reply_ = std::move(other.reply_);
  }
  return *this;
}

Child::~Child() { kill_and_reap(); }

std::expected<ExitStatus, Error> Child::reap() {
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0) {
    if (errno != EINTR) return std::unexpected(Error::from_errno(errno, "waitpid"));
  }
  status_ = decode_status(raw);
  pid_ = -1;
  return *status_;
}

std::expected<ExitStatus, Error> Child::wait_and_end_group(bool block) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG)) < 0) {
    if (errno != EINTR) return std::unexpected(Error::from_errno(errno, "waitpid"));
  }
  if (info.si_pid == 0) return std::unexpected(Error("running", EAGAIN));
  // The exited leader still holds the group's id, so the signal reaches only its own group.
  ::kill(-pid_, SIGKILL);
  GroupReaper::remove(pid_);
  return reap();
}

std::expected<ExitStatus, Error> Child::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return std::unexpected(Error("no child process"));
  // Our end of stdin would keep a child that reads it waiting forever.
  stdin_.reset();
  if (group_) return wait_and_end_group(true);
  return reap();
}

std::expected<std::optional<ExitStatus>, Error> Child::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return std::unexpected(Error("no child process"));
  if (group_) {
    auto done = wait_and_end_group(false);
    if (!done && done.error().os_code() == EAGAIN) return std::optional<ExitStatus>{};
    if (!done) return std::unexpected(done.error());
    return status_;
  }
  int raw = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &raw, WNOHANG)) < 0) {
    if (errno != EINTR) return std::unexpected(Error::from_errno(errno, "waitpid"));
  }
  if (r == 0) return std::optional<ExitStatus>{};
  status_ = decode_status(raw);
  pid_ = -1;
  return status_;
}

void Child::kill(int signal) {
  if (pid_ > 0) ::kill(group_ ? -pid_ : pid_, signal);
}

void Child::kill_and_reap() {
  if (pid_ > 0) {
    if (group_) ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    if (group_) GroupReaper::remove(pid_);
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    status_ = decode_status(raw);
    pid_ = -1;
  }
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  reply_.reset();
}

std::expected<Child, Error> spawn(const Command& command) {
  // The child's environment.
  std::vector<std::string> env_storage;
  bool custom_env = command.env_clear || !command.env.empty();
  if (custom_env) {
    if (!command.env_clear) {
      for (char** e = environ; *e != nullptr; ++e) env_storage.emplace_back(*e);
    }
    for (const auto& [name, value] : command.env) {
      std::erase_if(env_storage, [&](const std::string& entry) {
        return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
      });
      if (value) env_storage.push_back(name + "=" + *value);
    }
  }
  std::vector<char*> envp;
  if (custom_env) {
    envp.reserve(env_storage.size() + 1);
    for (std::string& entry : env_storage) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }

  // The program: searched on the child's PATH when it has no "/".
  std::string program = command.program;
  if (program.find('/') == std::string::npos) {
    std::string_view path_list = "/usr/local/bin:/usr/bin:/bin";
    const char* inherited = std::getenv("PATH");
    if (custom_env) {
      path_list = "";
      bool found = false;
      for (const std::string& entry : env_storage) {
        if (entry.starts_with("PATH=")) {
          path_list = std::string_view(entry).substr(5);
          found = true;
        }
      }
      if (!found) path_list = "/usr/local/bin:/usr/bin:/bin";
    } else if (inherited != nullptr) {
      path_list = inherited;
    }
    auto found = find_on_path(program, path_list);
    if (!found) return std::unexpected(Error::from_errno(ENOENT));
    program = std::move(*found);
  }

  std::vector<std::string> argv_storage;
  argv_storage.reserve(command.args.size() + 1);
  argv_storage.push_back(command.program);
  for (const std::string& a : command.args) argv_storage.push_back(a);
  std::vector<char*> argv;
  argv.reserve(argv_storage.size() + 1);
  for (std::string& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  FileActions fa;
  SpawnAttr sa;
  Child child;
  UniqueFd child_ends[3];
  const Stdio modes[3] = {command.stdin_mode, command.stdout_mode, command.stderr_mode};
  UniqueFd* parent_ends[3] = {&child.stdin_, &child.stdout_, &child.stderr_};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::piped) {
      auto p = make_pipe();
      if (!p) return std::unexpected(p.error());
      if (i == 0) {
        child_ends[i] = std::move(p->first);
        *parent_ends[i] = std::move(p->second);
      } else {
        child_ends[i] = std::move(p->second);
        *parent_ends[i] = std::move(p->first);
      }
      posix_spawn_file_actions_adddup2(&fa.actions, child_ends[i].get(), i);
    } else if (modes[i] == Stdio::null) {
      posix_spawn_file_actions_addopen(&fa.actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  UniqueFd reply_child_end;
  if (command.reply_pipe) {
    // Both ends above 3, so that the dup2 onto 3 always happens (and clears close-on-exec).
    auto p = make_pipe(4);
    if (!p) return std::unexpected(p.error());
    reply_child_end = std::move(p->second);
    child.reply_ = std::move(p->first);
    posix_spawn_file_actions_adddup2(&fa.actions, reply_child_end.get(), 3);
  }
  // Only the descriptors set up above reach the child, whatever the parent inherited.
  posix_spawn_file_actions_addclosefrom_np(&fa.actions, command.reply_pipe ? 4 : 3);
  if (command.cwd) posix_spawn_file_actions_addchdir_np(&fa.actions, command.cwd->c_str());
  child.group_ = command.own_process_group;

  if (command.end_with_parent) {
    auto pid = fork_exec(program, argv.data(), custom_env ? envp.data() : environ, modes, child_ends,
                         reply_child_end.get(), command);
    if (!pid) return std::unexpected(pid.error());
    child.pid_ = *pid;
    if (child.group_) GroupReaper::add(child.pid_);
    return child;
  }

  // Default SIGPIPE and SIGXFSZ (we may ignore them, and ignored signals survive exec) and an
  // empty mask.
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);  // the bundle command ignores it for its own writes
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&sa.attr, &defaults);
  posix_spawnattr_setsigmask(&sa.attr, &mask);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (command.own_process_group) {
    posix_spawnattr_setpgroup(&sa.attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&sa.attr, flags);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa.actions, &sa.attr, argv.data(), custom_env ? envp.data() : environ);
  if (rc != 0) return std::unexpected(Error::from_errno(rc));
  child.pid_ = pid;
  if (child.group_) GroupReaper::add(child.pid_);
  return child;  // the child's pipe ends close here, in the parent
}

namespace {

// Blocks SIGPIPE in the calling thread while it writes to a child, so that a child that stops
// reading gives EPIPE even when the process has not ignored the signal; a SIGPIPE raised
// meanwhile is consumed before the mask is restored.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      sigset_t pipe_set;
      sigemptyset(&pipe_set);
      sigaddset(&pipe_set, SIGPIPE);
      timespec zero{0, 0};
      while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_;
  bool was_pending_ = false;
};

}  // namespace

std::expected<Output, Error> run(const Command& command, std::string_view input, std::optional<Deadline> deadline,
                                 const OutputLimits& limits, const WaitNotice& notice) {
  SigpipeGuard sigpipe_guard;
  std::optional<Deadline> notice_at;
  if (!notice.text.empty()) notice_at = std::chrono::steady_clock::now() + notice.after;
  // Says the notice once its time has come; gives the time left until it otherwise.
  auto say_notice = [&]() -> std::optional<std::chrono::milliseconds> {
    if (!notice_at) return std::nullopt;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*notice_at - std::chrono::steady_clock::now());
    if (left.count() > 0) return left;
    (void)write_all(2, notice.text);
    notice_at.reset();
    return std::nullopt;
  };
  auto spawned = spawn(command);
  if (!spawned) return std::unexpected(spawned.error());
  Child& child = *spawned;
  Output output;

  int in_fd = child.stdin_pipe().get();
  if (in_fd >= 0) {
    if (input.empty()) {
      child.close_stdin();
      in_fd = -1;
    } else {
      ::fcntl(in_fd, F_SETFL, ::fcntl(in_fd, F_GETFL) | O_NONBLOCK);
    }
  }
  // The readable streams: where each one's bytes go and what bound applies.
  struct Stream {
    UniqueFd* pipe;
    std::string* text;
    std::size_t max;   // more is an error
    std::size_t tail;  // only this many last bytes are kept
  };
  Stream streams[3] = {{&child.stdout_pipe(), &output.stdout_text, limits.stdout_max, SIZE_MAX},
                       {&child.stderr_pipe(), &output.stderr_text, SIZE_MAX, limits.stderr_tail},
                       {&child.reply_pipe(), &output.reply_text, limits.reply_max, SIZE_MAX}};
  char buffer[65536];
  while (true) {
    pollfd fds[4];
    Stream* owners[4] = {};
    int count = 0;
    if (in_fd >= 0) fds[count++] = {in_fd, POLLOUT, 0};
    for (Stream& stream : streams) {
      if (!*stream.pipe) continue;
      owners[count] = &stream;
      fds[count++] = {stream.pipe->get(), POLLIN, 0};
    }
    if (count == 0) break;
    int timeout = -1;
    bool until_notice = false;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      timeout = left.count() <= 0 ? 0 : (left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count()));
    }
    if (auto to_notice = say_notice(); to_notice && (timeout < 0 || to_notice->count() < timeout)) {
      timeout = static_cast<int>(std::min<long long>(to_notice->count(), INT_MAX));
      until_notice = true;
    }
    int r = ::poll(fds, static_cast<nfds_t>(count), timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::from_errno(errno, "poll"));
    }
    if (r == 0 && until_notice) continue;
    if (r == 0) break;  // deadline
    for (int k = 0; k < count; ++k) {
      if (fds[k].revents == 0) continue;
      if (owners[k] == nullptr) {
        ssize_t n = ::write(in_fd, input.data(), input.size());
        if (n > 0) {
          input.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
          input = {};  // the child stopped reading (EPIPE): drop the rest
        }
        if (input.empty()) {
          child.close_stdin();
          in_fd = -1;
        }
        continue;
      }
      Stream& stream = *owners[k];
      ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        stream.pipe->reset();
        continue;
      }
      stream.text->append(buffer, static_cast<std::size_t>(n));
      if (stream.text->size() > stream.max) {
        child.kill_and_reap();
        return std::unexpected(Error(fmt::format("output larger than {} bytes", stream.max), EFBIG));
      }
      // Trimmed once the kept text is twice the tail, so trimming stays linear.
      if (stream.tail != SIZE_MAX && stream.text->size() > 2 * stream.tail + sizeof buffer)
        stream.text->erase(0, stream.text->size() - stream.tail);
    }
  }
  for (Stream& stream : streams)
    if (stream.tail != SIZE_MAX && stream.text->size() > stream.tail)
      stream.text->erase(0, stream.text->size() - stream.tail);
  if (deadline) {
    // Output is complete; the child may still run. Wait for it only until the deadline.
    while (true) {
      auto done = child.try_wait();
      if (!done) return std::unexpected(done.error());
      if (*done) {
        output.status = **done;
        return output;
      }
      if (std::chrono::steady_clock::now() >= *deadline) break;
      (void)say_notice();
      ::usleep(2000);
    }
    child.kill_and_reap();
    return std::unexpected(Error("timed out", ETIMEDOUT));
  }
  auto status = child.wait();
  if (!status) return std::unexpected(status.error());
  output.status = *status;
  return output;
}

void ignore_sigpipe() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace support::process
