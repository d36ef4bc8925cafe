#include "support/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <fmt/format.h>

#include "support/paths.h"

namespace support::files {

namespace {
std::string to_c(std::string_view s) { return std::string(s); }
}  // namespace

namespace {

std::uint64_t ns_of(const struct timespec& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
}

FileStamp stamp_of(const struct stat& st) {
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size), ns_of(st.st_mtim), ns_of(st.st_ctim)};
}

// read_to_end of a regular file whose size `expected` was just taken (fstat): the bytes go
// straight into `out`, and a read that stops short of what it asked for is the end of the file,
// so a file of that size takes one read instead of a read and a second one that finds the end.
// One byte more than expected is asked for: getting it shows that the file grew, and the rest is
// then read on to the end. A file that shrank is read up to its end.
std::expected<void, Error> read_sized(int fd, std::size_t expected, std::string& out) {
  const std::size_t start = out.size();
  const std::size_t want = expected + 1;
  std::size_t got = 0;
  int failure = 0;
  out.resize_and_overwrite(start + want, [&](char* data, std::size_t) {
    while (got < want) {
      const ssize_t n = ::read(fd, data + start + got, want - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        failure = errno;
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
      if (got == expected) break;  // short of the request at the expected size: the end
    }
    return start + got;
  });
  if (failure != 0) return std::unexpected(Error::from_errno(failure));
  if (got == want) return read_to_end(fd, out);
  return {};
}

// The file `path` names, relative to the directory open as `dir` (AT_FDCWD: the working one).
std::expected<std::string, Error> read_file_stat(int dir, std::string_view path, struct stat& st,
                                                 bool regular_only = false) {
  std::string p = to_c(path);
  int fd;
  do {
    fd = ::openat(dir, p.c_str(), O_RDONLY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(Error::from_errno(errno));
  UniqueFd owned(fd);
  std::string out;
  if (::fstat(fd, &st) != 0) st = {};
  if (regular_only && !S_ISREG(st.st_mode)) return std::unexpected(Error::from_errno(EINVAL));
  // A regular file's size is known: one read for the whole of it. Others (and files that
  // report no size, as /proc's do) are read until a read finds the end.
  auto r = S_ISREG(st.st_mode) && st.st_size > 0 ? read_sized(fd, static_cast<std::size_t>(st.st_size), out)
                                                 : read_to_end(fd, out);
  if (!r) return std::unexpected(r.error());
  return out;
}

}  // namespace

std::expected<std::string, Error> read_file(std::string_view path) {
  struct stat st;
  return read_file_stat(AT_FDCWD, path, st);
}

std::expected<std::string, Error> read_regular_file(std::string_view path) {
  struct stat st;
  return read_file_stat(AT_FDCWD, path, st, true);
}

std::expected<std::string, Error> read_file(std::string_view path, FileStamp& stamp) {
  return read_file_at(AT_FDCWD, path, stamp);
}

std::expected<std::string, Error> read_file_at(int dir, std::string_view path, FileStamp& stamp) {
  struct stat st;
  auto out = read_file_stat(dir, path, st);
  stamp = stamp_of(st);
  return out;
}

std::expected<FileStamp, Error> file_stamp(std::string_view path) { return file_stamp_at(AT_FDCWD, path); }

std::expected<FileStamp, Error> file_stamp_at(int dir, std::string_view path) {
  std::string p = to_c(path);
  struct stat st;
  if (::fstatat(dir, p.c_str(), &st, 0) != 0) return std::unexpected(Error::from_errno(errno));
  return stamp_of(st);
}

std::uint64_t now_ns() {
  struct timespec t;
  ::clock_gettime(CLOCK_REALTIME, &t);
  return ns_of(t);
}

std::uint64_t next_temp_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

std::expected<void, Error> create_dir_all(std::string_view path) {
  if (path.empty()) return {};
  std::string p = to_c(path);
  if (::mkdir(p.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err == EEXIST) {
    if (paths::is_dir(path)) return {};
    return std::unexpected(Error::from_errno(EEXIST));
  }
  if (err != ENOENT) return std::unexpected(Error::from_errno(err));
  // Make the missing ancestors first (bounded by the path's length).
  if (auto parent = paths::parent(path); parent && !parent->empty() && parent->size() < path.size()) {
    auto r = create_dir_all(*parent);
    if (!r) return r;
  }
  if (::mkdir(p.c_str(), 0777) == 0 || (errno == EEXIST && paths::is_dir(path))) return {};
  return std::unexpected(Error::from_errno(errno));
}

namespace {

// Temporary files being written, for a signal handler to remove: fixed slots of path text, each
// free, being changed, or holding a path. Only the last state is read by the handler. Initialised
// at compile time: zero pages the program never touches until a slot is taken, instead of a
// start-up loop that writes one word into each of 64 pages.
struct TempSlot {
  std::atomic<int> state{0};  // 0 free, 1 being changed, 2 holds `path`
  char path[PATH_MAX]{};
};
constexpr std::size_t temp_slot_count = 64;
constinit TempSlot temp_slots[temp_slot_count];

// Holds a slot for one temporary file while it exists (none when every slot is taken or the
// path is too long: such a file is only removed by the writer itself).
class TempRecord {
 public:
  explicit TempRecord(const std::string& path) {
    if (path.size() >= PATH_MAX) return;
    for (TempSlot& candidate : temp_slots) {
      int expected = 0;
      if (candidate.state.compare_exchange_strong(expected, 1)) {
        std::memcpy(candidate.path, path.c_str(), path.size() + 1);
        candidate.state.store(2);
        slot_ = &candidate;
        return;
      }
    }
  }
  ~TempRecord() {
    if (slot_ == nullptr) return;
    slot_->state.store(1);
    slot_->state.store(0);
  }
  TempRecord(const TempRecord&) = delete;
  TempRecord& operator=(const TempRecord&) = delete;

 private:
  TempSlot* slot_ = nullptr;
};

extern "C" void remove_temporaries_and_end(int signal) {
  for (TempSlot& slot : temp_slots) {
    if (slot.state.load() == 2) ::unlink(slot.path);
  }
  // The handler was reset on entry: raised again, the signal ends the process as it would have.
  ::raise(signal);
}

}  // namespace

void remove_temporaries_on_signals() {
  struct sigaction action {};
  action.sa_handler = remove_temporaries_and_end;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (int signal : {SIGINT, SIGTERM}) {
    struct sigaction old {};
    // A signal the caller's parent set to be ignored stays ignored.
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

void remove_stale_temporaries(std::string_view path) {
  std::string dir(paths::parent(path).value_or("."));
  if (dir.empty()) dir = ".";
  const std::string prefix = fmt::format(".{}.", paths::file_name(path).value_or("file"));
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
    // ".{name}.{pid}.{n}.tmp": the pid, then the counter, both decimal.
    std::string_view rest = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == rest.size()) continue;
    auto digits = [](std::string_view t) {
      return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(rest.substr(0, dot)) || !digits(rest.substr(dot + 1)) || dot > 9) continue;
    const long pid = std::stol(std::string(rest.substr(0, dot)));
    if (pid <= 0 || pid == static_cast<long>(::getpid())) continue;
    // Only a writer that is gone: a live process (or one of another user) may still write.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    (void)::unlinkat(::dirfd(listing), entry->d_name, 0);
  }
  ::closedir(listing);
}

namespace {

// Puts the finished file `temp` at `dest` in one step, as a rename does. A regular file at
// `dest` is swapped with the new one and then removed under the temporary name: ext4 starts
// the write-back of a file renamed over another at once, in the rename (several milliseconds
// for a bundle-sized file), while a swap leaves it to the usual delayed write-back. Either way a
// reader finds the old file or the new one at `dest`, never neither. False with errno on failure.
bool replace_with(const std::string& temp, const std::string& dest) {
  struct stat st {};
  if (::lstat(dest.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, dest.c_str(), RENAME_EXCHANGE) == 0) {
      if (::unlink(temp.c_str()) == 0 || errno == ENOENT) return true;
      // What was swapped out is not a file after all (a directory put there meanwhile): it goes
      // back, and the new file is refused as a rename onto a directory would be.
      const int err = errno;
      if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, dest.c_str(), RENAME_EXCHANGE) != 0) return true;
      errno = err;
      return false;
    }
    // No swap on this file system, or the file went meanwhile: a plain rename.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != ENOENT) return false;
  }
  return ::rename(temp.c_str(), dest.c_str()) == 0;
}

}  // namespace

std::expected<void, Error> write_atomic_via(std::string_view path, std::string_view temp_path, std::string_view bytes) {
  return write_atomic_via(path, temp_path, std::span(&bytes, 1));
}

std::expected<void, Error> write_atomic_via(std::string_view path, std::string_view temp_path,
                                            std::span<const std::string_view> pieces) {
  std::string tmp = to_c(temp_path);
  TempRecord record(tmp);
  int fd;
  do {
    // 0666 before the umask: cache files are shared like any file the user makes.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(Error::from_errno(errno));
  UniqueFd owned(fd);
  if (auto w = pieces.size() == 1 ? write_all(fd, pieces[0]) : write_all(fd, pieces); !w) {
    owned.reset();
    ::unlink(tmp.c_str());
    return std::unexpected(w.error());
  }
  if (::close(owned.release()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(Error::from_errno(err));
  }
  std::string dest = to_c(path);
  if (!replace_with(tmp, dest)) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(Error::from_errno(err));
  }
  return {};
}

std::expected<void, Error> write_atomic(std::string_view path, std::string_view bytes) {
  return write_atomic(path, std::span(&bytes, 1));
}

std::expected<void, Error> write_atomic(std::string_view path, std::span<const std::string_view> pieces) {
  std::string_view dir = paths::parent(path).value_or("");
  std::string_view name = paths::file_name(path).value_or("file");
  // ".{name}.{pid}.{n}.tmp" beside the target: a dot name, so that listings skip it.
  std::string tmp = fmt::format("{}{}.{}.{}.{}.tmp", dir, dir.empty() || dir.ends_with('/') ? "" : "/", name,
                                static_cast<long>(::getpid()), next_temp_counter());
  return write_atomic_via(path, tmp, pieces);
}

std::expected<UniqueFd, Error> create_exclusive(std::string_view path, mode_t mode) {
  std::string p = to_c(path);
  int fd;
  do {
    fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(Error::from_errno(errno));
  return UniqueFd(fd);
}

std::expected<void, Error> remove_all(std::string_view path) {
  // Iterative walk: a stack of directories still to empty, removed after their contents.
  std::string root = to_c(path);
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(Error::from_errno(errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(root.c_str()) != 0 && errno != ENOENT) return std::unexpected(Error::from_errno(errno));
    return {};
  }
  struct Entry {
    std::string path;
    bool listed;
  };
  std::vector<Entry> stack{{root, false}};
  std::optional<Error> first_error;
  while (!stack.empty()) {
    if (stack.back().listed) {
      if (::rmdir(stack.back().path.c_str()) != 0 && errno != ENOENT && !first_error) {
        first_error = Error::from_errno(errno);
      }
      stack.pop_back();
      continue;
    }
    stack.back().listed = true;
    std::string dir = stack.back().path;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) continue;
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string child = dir + "/" + std::string(name);
      struct stat cst;
      if (::lstat(child.c_str(), &cst) != 0) continue;
      if (S_ISDIR(cst.st_mode)) {
        stack.push_back({std::move(child), false});
      } else if (::unlink(child.c_str()) != 0 && errno != ENOENT && !first_error) {
        first_error = Error::from_errno(errno);
      }
    }
    ::closedir(d);
  }
  if (first_error) return std::unexpected(*first_error);
  return {};
}

std::expected<TempDir, Error> TempDir::create(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string dir = (base != nullptr && *base != '\0') ? base : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::string templ = fmt::format("{}/{}-XXXXXX", dir, prefix);
  if (::mkdtemp(templ.data()) == nullptr)
    return std::unexpected(Error::from_errno(errno, "create temporary directory"));
  return TempDir(std::move(templ));  // mkdtemp makes it with mode 0700
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) (void)remove_all(path_);
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() {
  if (!path_.empty()) (void)remove_all(path_);
}

}  // namespace support::files
