#pragma once
// The error value shared by every component: a message with a chain of causes (outermost
// first), an optional OS error number and an optional backtrace text, plus the top-level
// report that follows "Error: " when the program ends with an error.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) { links_.push_back({std::move(message), 0}); }
  // A message of our own that still carries an OS error number (e.g. ETIMEDOUT for "timed out").
  Error(std::string message, int os_code) { links_.push_back({std::move(message), os_code}); }

  // An operating-system error: "{strerror} (os error {code})". `os_code()` keeps the number.
  static Error from_errno(int code);
  // The same, wrapped in a context message ("open /a/b" around the OS error).
  static Error from_errno(int code, std::string context);

  // Wraps this error: `message` becomes the message and the old value the cause.
  Error context(std::string message) &&;
  Error& context(std::string message) &;

  // The value's own message (the outermost link).
  const std::string& message() const;
  // Messages below this one, from the outermost cause inward.
  std::vector<std::string_view> causes() const;
  std::size_t cause_count() const { return links_.empty() ? 0 : links_.size() - 1; }
  // The OS error number of the innermost link, 0 when the error did not come from the OS.
  int os_code() const { return links_.empty() ? 0 : links_.front().os_code; }

  // "{message}: {cause}: {cause}..." on one line, for logs and nested texts.
  std::string to_string() const;

  const std::optional<std::string>& backtrace() const { return backtrace_; }
  void set_backtrace(std::string text) { backtrace_ = std::move(text); }

 private:
  struct Link {
    std::string message;
    int os_code;
  };
  std::vector<Link> links_;  // innermost first; back() is the value's own message
  std::optional<std::string> backtrace_;
};

// The report of an error value as the program prints it after "Error: " (no trailing line
// feed): the message; with causes "\n\nCaused by:" and each cause on its own line (one cause:
// indented by four spaces; two or more: "{index:>5}: " with continuation lines indented by
// seven); with a backtrace "\n\nStack backtrace:\n" and the backtrace with trailing white
// space removed.
std::string format_error_report(const Error& error);

// A backtrace of the calling thread, or none when the platform cannot capture one (g++ 12 has
// no <stacktrace>, so this gives none for now; the report format handles both).
std::optional<std::string> capture_backtrace();

}  // namespace support
