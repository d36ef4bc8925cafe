/*
 * Builds errors as a chain of messages and renders that chain as one line or as a multi-line
 * report. Wrapping appends a link, so the newest message sits at the back and the root cause, with
 * any OS number, stays at the front. Both renderings read the message first and then walk the
 * causes towards the root.
 */
#include "support/error.h"

#include <cstring>

#include <fmt/format.h>

namespace support {

Error Error::from_errno(int code) {
  char buffer[256];
  // GNU strerror_r returns the text (maybe not in buffer).
  const char* text = strerror_r(code, buffer, sizeof buffer);
  Error error(fmt::format("{} (os error {})", text, code));
  // The number belongs to the front link, where `os_code()` looks for it, so later context does
  // not hide it.
  error.links_.front().os_code = code;
  return error;
}

Error Error::from_errno(int code, std::string context) { return from_errno(code).context(std::move(context)); }

Error Error::context(std::string message) && {
  links_.push_back({std::move(message), 0});
  return std::move(*this);
}

Error& Error::context(std::string message) & {
  links_.push_back({std::move(message), 0});
  return *this;
}

const std::string& Error::message() const {
  // A default-constructed error has no links, and the static string gives the returned reference
  // something lasting to refer to.
  static const std::string empty;
  return links_.empty() ? empty : links_.back().message;
}

// The views point into this error's links and must not be used after it is changed or destroyed.
std::vector<std::string_view> Error::causes() const {
  std::vector<std::string_view> out;
  if (links_.size() < 2) return out;
  out.reserve(links_.size() - 1);
  // Starts below the back link: with three links `i` takes the values 1 and then 0.
  for (std::size_t i = links_.size() - 1; i-- > 0;) out.push_back(links_[i].message);
  return out;
}

std::string Error::to_string() const {
  std::string out = message();
  for (std::string_view cause : causes()) {
    out += ": ";
    out += cause;
  }
  return out;
}

namespace {

// Appends `text`, putting `indent` after every line feed.
void append_indented(std::string& out, std::string_view text, std::string_view indent) {
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.append(text.substr(start));
      return;
    }
    out.append(text.substr(start, nl + 1 - start));
    out.append(indent);
    start = nl + 1;
  }
}

}  // namespace

std::string format_error_report(const Error& error) {
  std::string out = error.message();
  std::vector<std::string_view> causes = error.causes();
  if (!causes.empty()) {
    out += "\n\nCaused by:";
    if (causes.size() == 1) {
      out += "\n    ";
      append_indented(out, causes.front(), "    ");
    } else {
      for (std::size_t i = 0; i < causes.size(); ++i) {
        // Index and colon fill seven columns, as in "    0: ", which is why continuation lines are
        // indented by seven. Number 0 is the outermost cause.
        out += fmt::format("\n{:>5}: ", i);
        append_indented(out, causes[i], "       ");
      }
    }
  }
  if (const auto& trace = error.backtrace()) {
    std::string_view text = *trace;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\f' || text.back() == '\v')) {
      text.remove_suffix(1);
    }
    out += "\n\nStack backtrace:\n";
    out.append(text);
  }
  return out;
}

std::optional<std::string> capture_backtrace() { return std::nullopt; }

}  // namespace support
