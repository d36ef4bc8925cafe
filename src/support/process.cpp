#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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
std::expected<std::pair<UniqueFd, UniqueFd>, Error> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(Error::from_errno(errno, "pipe"));
    UniqueFd r(fds[0]), w(fds[1]);
    for (UniqueFd* end : {&r, &w}) {
        if (end->get() <= 2) {
            int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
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

}  // namespace

std::optional<std::string> find_on_path(std::string_view program, std::string_view path_list) {
    if (program.empty()) return std::nullopt;
    std::size_t start = 0;
    while (start <= path_list.size()) {
        std::size_t colon = path_list.find(':', start);
        std::string_view dir = path_list.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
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
      status_(std::move(other.status_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        kill_and_reap();
        pid_ = std::exchange(other.pid_, -1);
        status_ = std::move(other.status_);
        stdin_ = std::move(other.stdin_);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
    }
    return *this;
}

Child::~Child() { kill_and_reap(); }

std::expected<ExitStatus, Error> Child::wait() {
    if (status_) return *status_;
    if (pid_ <= 0) return std::unexpected(Error("no child process"));
    // Our end of stdin would keep a child that reads it waiting forever.
    stdin_.reset();
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0) {
        if (errno != EINTR) return std::unexpected(Error::from_errno(errno, "waitpid"));
    }
    status_ = decode_status(raw);
    pid_ = -1;
    return *status_;
}

std::expected<std::optional<ExitStatus>, Error> Child::try_wait() {
    if (status_) return status_;
    if (pid_ <= 0) return std::unexpected(Error("no child process"));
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
    if (pid_ > 0) ::kill(pid_, signal);
}

void Child::kill_and_reap() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int raw = 0;
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
        status_ = decode_status(raw);
        pid_ = -1;
    }
    stdin_.reset();
    stdout_.reset();
    stderr_.reset();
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
    if (command.cwd) posix_spawn_file_actions_addchdir_np(&fa.actions, command.cwd->c_str());

    // Default SIGPIPE (we ignore it, and ignored signals survive exec) and an empty mask.
    sigset_t defaults, mask;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&mask);
    posix_spawnattr_setsigdefault(&sa.attr, &defaults);
    posix_spawnattr_setsigmask(&sa.attr, &mask);
    posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &fa.actions, &sa.attr, argv.data(), custom_env ? envp.data() : environ);
    if (rc != 0) return std::unexpected(Error::from_errno(rc));
    child.pid_ = pid;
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

std::expected<Output, Error> run(const Command& command, std::string_view input, std::optional<Deadline> deadline) {
    SigpipeGuard sigpipe_guard;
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
    int out_fd = child.stdout_pipe().get();
    int err_fd = child.stderr_pipe().get();
    char buffer[65536];
    while (in_fd >= 0 || out_fd >= 0 || err_fd >= 0) {
        pollfd fds[3];
        int count = 0;
        if (in_fd >= 0) fds[count++] = {in_fd, POLLOUT, 0};
        if (out_fd >= 0) fds[count++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[count++] = {err_fd, POLLIN, 0};
        int timeout = -1;
        if (deadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            timeout = left.count() <= 0 ? 0 : (left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count()));
        }
        int r = ::poll(fds, static_cast<nfds_t>(count), timeout);
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::from_errno(errno, "poll"));
        }
        if (r == 0) break;  // deadline
        for (int k = 0; k < count; ++k) {
            if (fds[k].revents == 0) continue;
            int fd = fds[k].fd;
            if (fd == in_fd) {
                ssize_t n = ::write(fd, input.data(), input.size());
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
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                if (fd == out_fd) {
                    child.stdout_pipe().reset();
                    out_fd = -1;
                } else {
                    child.stderr_pipe().reset();
                    err_fd = -1;
                }
                continue;
            }
            (fd == out_fd ? output.stdout_text : output.stderr_text).append(buffer, static_cast<std::size_t>(n));
        }
    }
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
