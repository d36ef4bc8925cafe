/*
 * Wraps the POSIX read, write and poll calls in loops that continue until the whole job is done,
 * the input ends, a deadline passes or an error other than EINTR occurs. The gathered write falls
 * back on the plain one for a piece too large for a single call. The line reader holds bytes read
 * beyond a line for its next call and uses the poll loop when it is given a deadline.
 */
#include "support/fd.h"

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace support {

void UniqueFd::reset(int fd) {
  // Resetting to the descriptor already held must not close it, or the object would own a dead
  // number.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);  // close is not retried: the descriptor is gone either way
  fd_ = fd;
}

std::expected<void, Error> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // POSIX leaves writes above SSIZE_MAX to the implementation, and the result could not express
    // such a count.
    std::size_t chunk = bytes.size() < static_cast<std::size_t>(SSIZE_MAX) ? bytes.size() : SSIZE_MAX;
    ssize_t n = ::write(fd, bytes.data(), chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::from_errno(errno));
    }
    // Without this, a descriptor that keeps accepting nothing would loop forever.
    if (n == 0) return std::unexpected(Error("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The position is the pair `next` and `skip`, which moves only after a successful write. An
// interrupted call can therefore rebuild the same batch from it. On failure, earlier pieces may
// already have been written.
std::expected<void, Error> write_all(int fd, std::span<const std::string_view> pieces) {
  constexpr std::size_t batch = IOV_MAX < 1024 ? IOV_MAX : 1024;
  iovec vectors[batch];
  std::size_t next = 0;  // the first piece not yet given to a write
  std::size_t skip = 0;  // bytes of that piece already written
  while (next < pieces.size()) {
    // Up to a batch of pieces (empty ones left out), without going past what one write takes.
    std::size_t count = 0, bytes = 0, taken = next;
    for (; taken < pieces.size() && count < batch; ++taken) {
      const std::string_view piece = taken == next ? pieces[taken].substr(skip) : pieces[taken];
      if (piece.empty()) continue;
      // writev rejects a batch whose total exceeds SSIZE_MAX. Subtracting on this side keeps the
      // test from overflowing.
      if (piece.size() > static_cast<std::size_t>(SSIZE_MAX) - bytes) break;
      vectors[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
      bytes += piece.size();
    }
    if (count == 0) {  // only empty pieces, or a piece too large for one writev: that one alone
      if (taken < pieces.size()) {
        if (auto w = write_all(fd, pieces[taken].substr(taken == next ? skip : 0)); !w) return w;
        ++taken;
      }
      next = taken;
      skip = 0;
      continue;
    }
    const ssize_t n = ::writev(fd, vectors, static_cast<int>(count));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::from_errno(errno));
    }
    if (n == 0) return std::unexpected(Error("failed to write whole buffer"));
    // Moves past what was written: whole pieces, then part of the next.
    std::size_t left = static_cast<std::size_t>(n);
    // For pieces "abc", "" and "defg" with 5 bytes written, 3 finish the first, the empty one is
    // passed at no cost, and `skip` becomes 2, so the next batch starts at "fg".
    while (next < pieces.size()) {
      const std::size_t rest = pieces[next].size() - skip;
      if (left < rest) {
        skip += left;
        break;
      }
      left -= rest;
      ++next;
      skip = 0;
    }
  }
  return {};
}

// On an error, `out` keeps what was read before it.
std::expected<void, Error> read_to_end(int fd, std::string& out) {
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::from_errno(errno));
    }
    if (n == 0) return {};
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

std::expected<bool, Error> wait_readable(int fd, std::optional<Deadline> deadline) {
  while (true) {
    int timeout = -1;
    if (deadline) {
      // Rounds up so that 0.4 ms left waits 1 ms; rounding down would give 0 and report a timeout
      // too early. The time left is worked out anew on each pass, so signals do not lengthen the
      // wait.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        // A deadline already past still polls once, so data that is ready is reported as readable.
        timeout = 0;
      } else {
        timeout = left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
      }
    }
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::from_errno(errno));
    }
    if (r > 0) return true;
    // A wait cut to INT_MAX milliseconds can end before the deadline, in which case the loop polls
    // again.
    if (timeout == 0 || (deadline && std::chrono::steady_clock::now() >= *deadline)) return false;
  }
}

LineReader::LineReader(int fd, std::size_t capacity, std::size_t max_line) : fd_(fd), max_line_(max_line) {
  // A zero-length buffer would make read return 0, which read_line takes for end of file.
  buffer_.resize(capacity ? capacity : 1);
}

std::expected<std::string, Error> LineReader::read_line(std::optional<Deadline> deadline) {
  std::string line;
  while (true) {
    // Buffered bytes are served before any wait, because poll cannot see them. If one read brought
    // "a\nb\n", the first call returns "a\n" and the second returns "b\n" without touching the
    // descriptor.
    if (begin_ < end_) {
      std::string_view pending(buffer_.data() + begin_, end_ - begin_);
      std::size_t nl = pending.find('\n');
      if (nl != std::string_view::npos) {
        line.append(pending.substr(0, nl + 1));
        begin_ += nl + 1;
        return line;
      }
      line.append(pending);
      begin_ = end_ = 0;
      if (line.size() > max_line_)
        return std::unexpected(Error("line longer than " + std::to_string(max_line_) + " bytes", EFBIG));
    }
    if (deadline) {
      auto ready = wait_readable(fd_, deadline);
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) return std::unexpected(Error("timed out", ETIMEDOUT));
    }
    // Reached only once the buffer is used up, so filling it from the start overwrites nothing
    // unread. Without a deadline, this read does the blocking itself.
    ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::from_errno(errno));
    }
    if (n == 0) return line;
    begin_ = 0;
    end_ = static_cast<std::size_t>(n);
  }
}

}  // namespace support
