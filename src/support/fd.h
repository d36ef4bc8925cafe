#pragma once
// An owned file descriptor and the basic I/O loops over it (EINTR retried, partial writes
// continued).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "support/error.h"

namespace support {

using Deadline = std::chrono::steady_clock::time_point;

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);  // closes the old descriptor (errors ignored)

 private:
  int fd_ = -1;
};

// Writes all of `bytes`; a write that accepts nothing fails with "failed to write whole buffer".
std::expected<void, Error> write_all(int fd, std::string_view bytes);
// Writes all the pieces, one after another, with gathered writes (writev) of many pieces each.
std::expected<void, Error> write_all(int fd, std::span<const std::string_view> pieces);
// Reads until end of file, appending to `out`.
std::expected<void, Error> read_to_end(int fd, std::string& out);

// Reads one line (up to and including "\n") from a descriptor through a buffer kept between
// calls. A line cut short by end of file is returned without "\n"; end of file before any byte
// gives an empty text. With a deadline, waiting past it fails with "timed out" (os_code ETIMEDOUT).
class LineReader {
 public:
  // A line longer than `max_line` bytes is the error "line longer than N bytes" (EFBIG).
  explicit LineReader(int fd, std::size_t capacity = 8192, std::size_t max_line = SIZE_MAX);
  std::expected<std::string, Error> read_line(std::optional<Deadline> deadline = std::nullopt);
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string buffer_;
  std::size_t begin_ = 0;  // unread bytes are buffer_[begin_, end_)
  std::size_t end_ = 0;
  std::size_t max_line_ = SIZE_MAX;
};

// Waits until `fd` is readable (or at end/hang-up); false when the deadline passed first.
std::expected<bool, Error> wait_readable(int fd, std::optional<Deadline> deadline);

}  // namespace support
