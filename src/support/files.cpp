#include "support/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <cerrno>
#include <cstdlib>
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

std::expected<std::string, Error> read_file_stat(std::string_view path, struct stat& st, bool regular_only = false) {
    std::string p = to_c(path);
    int fd;
    do {
        fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(Error::from_errno(errno));
    UniqueFd owned(fd);
    std::string out;
    if (::fstat(fd, &st) != 0) st = {};
    else if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    if (regular_only && !S_ISREG(st.st_mode)) return std::unexpected(Error::from_errno(EINVAL));
    auto r = read_to_end(fd, out);
    if (!r) return std::unexpected(r.error());
    return out;
}

}  // namespace

std::expected<std::string, Error> read_file(std::string_view path) {
    struct stat st;
    return read_file_stat(path, st);
}

std::expected<std::string, Error> read_regular_file(std::string_view path) {
    struct stat st;
    return read_file_stat(path, st, true);
}

std::expected<std::string, Error> read_file(std::string_view path, FileStamp& stamp) {
    struct stat st;
    auto out = read_file_stat(path, st);
    stamp = stamp_of(st);
    return out;
}

std::expected<FileStamp, Error> file_stamp(std::string_view path) {
    std::string p = to_c(path);
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return std::unexpected(Error::from_errno(errno));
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

std::expected<void, Error> write_atomic_via(std::string_view path, std::string_view temp_path, std::string_view bytes) {
    std::string tmp = to_c(temp_path);
    int fd;
    do {
        // 0666 before the umask: cache files are shared like any file the user makes.
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(Error::from_errno(errno));
    UniqueFd owned(fd);
    if (auto w = write_all(fd, bytes); !w) {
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
    if (::rename(tmp.c_str(), dest.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(Error::from_errno(err));
    }
    return {};
}

std::expected<void, Error> write_atomic(std::string_view path, std::string_view bytes) {
    std::string_view dir = paths::parent(path).value_or("");
    std::string_view name = paths::file_name(path).value_or("file");
    // ".{name}.{pid}.{n}.tmp" beside the target: a dot name, so that listings skip it.
    std::string tmp = fmt::format("{}{}.{}.{}.{}.tmp", dir, dir.empty() || dir.ends_with('/') ? "" : "/", name,
                                  static_cast<long>(::getpid()), next_temp_counter());
    return write_atomic_via(path, tmp, bytes);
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
    if (::mkdtemp(templ.data()) == nullptr) return std::unexpected(Error::from_errno(errno, "create temporary directory"));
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
