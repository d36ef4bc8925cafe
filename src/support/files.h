#pragma once
// Files: whole-file reads, atomic writes (temporary file in the same directory, then rename),
// exclusive private creation, and a private temporary directory.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/fd.h"

namespace support::files {

std::expected<std::string, Error> read_file(std::string_view path);
// read_file of a regular file only: the file is opened without blocking (a FIFO or a device never
// stalls the caller) and anything but a regular file is refused with EINVAL before a read.
std::expected<std::string, Error> read_regular_file(std::string_view path);

// What tells a file's present content from its earlier content without reading it, as long as
// the status-change time was already in the past when the stamp was taken (every change of
// content or of the other fields sets it to the current time, which user space cannot set).
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::uint64_t mtime_ns = 0;
  std::uint64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
// read_file that also gives the stamp of the opened file, taken before reading.
std::expected<std::string, Error> read_file(std::string_view path, FileStamp& stamp);
// The stamp of the file at `path` (symbolic links followed).
std::expected<FileStamp, Error> file_stamp(std::string_view path);
// read_file with its stamp, and file_stamp, of `path` relative to the directory open as `dir`
// (AT_FDCWD: the working directory; an absolute path ignores `dir`).
std::expected<std::string, Error> read_file_at(int dir, std::string_view path, FileStamp& stamp);
std::expected<FileStamp, Error> file_stamp_at(int dir, std::string_view path);
// Nanoseconds since the epoch on the clock that file times follow.
std::uint64_t now_ns();

// The next value of the process-wide temporary-name counter (starts at 0, shared by all
// threads); temporary names carry it with the pid so that concurrent writers never collide.
std::uint64_t next_temp_counter();

// Creates the directory and its missing ancestors (mode 0777 before the umask). An existing
// directory is fine.
std::expected<void, Error> create_dir_all(std::string_view path);

// Writes `bytes` to "{dir}/.{name}.{pid}.{counter}.tmp" (mode 0666 before the umask), then
// renames it onto `path`. A reader never sees a partial file; on failure the temporary file is
// removed and `path` is untouched. The parent directory must exist.
std::expected<void, Error> write_atomic(std::string_view path, std::string_view bytes);
// The same with the bytes of `pieces` one after another, written with gathered writes.
std::expected<void, Error> write_atomic(std::string_view path, std::span<const std::string_view> pieces);
// Removes the temporary files of writes in progress when SIGINT or SIGTERM arrives, then lets
// the signal end the process as before (a signal set to be ignored stays ignored).
void remove_temporaries_on_signals();
// Removes the temporary files that `write_atomic` left beside `path` in processes that are gone
// (a writer killed outright).
void remove_stale_temporaries(std::string_view path);
// The same with a caller-chosen temporary path (in the same directory as `path`).
std::expected<void, Error> write_atomic_via(std::string_view path, std::string_view temp_path, std::string_view bytes);
std::expected<void, Error> write_atomic_via(std::string_view path, std::string_view temp_path,
                                            std::span<const std::string_view> pieces);

// Creates a new file that must not exist yet, without following a symbolic link at its place
// (O_CREAT | O_EXCL | O_NOFOLLOW), with the given mode (default: owner read/write only).
std::expected<UniqueFd, Error> create_exclusive(std::string_view path, mode_t mode = 0600);

// Removes a file or a directory tree; a missing path is fine. Symbolic links are removed, never
// followed.
std::expected<void, Error> remove_all(std::string_view path);

// A private directory made by mkdtemp (mode 0700) under $TMPDIR (or /tmp), removed with all its
// contents when the value is destroyed.
class TempDir {
 public:
  static std::expected<TempDir, Error> create(std::string_view prefix = "solvane");
  TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace support::files
