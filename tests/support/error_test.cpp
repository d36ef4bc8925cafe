/*
 * Builds errors with chains of causes and checks their report, their one-line form and the OS
 * error number they carry. Adding context makes the new text the message and pushes the old
 * message down among the causes, so a report runs from the outermost text to the root cause, then
 * the backtrace.
 */
#include "support/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace {

using support::Error;

struct ReportCase {
  const char* name;
  Error error;
  const char* report;
};

// Takes the root cause first and needs at least one text, as the first is read before the loop.
// {"inner", "outer"} gives the message "outer" with the cause "inner".
Error chain(std::initializer_list<const char*> inner_first) {
  auto it = inner_first.begin();
  Error e(*it++);
  for (; it != inner_first.end(); ++it) e = std::move(e).context(*it);
  return e;
}

TEST(ErrorReport, Table) {
  Error with_trace("boom");
  // The blank lines at the end must vanish from the report, while the indent of the first frame
  // stays.
  with_trace.set_backtrace("  0: main\n  1: start\n\n  \t");
  Error cause_and_trace = chain({"inner", "outer"});
  cause_and_trace.set_backtrace("frame\n");
  // A single cause has no number. With several, further lines of a cause are indented by 7, the
  // width of "    0: ", to line up with its first.
  const ReportCase cases[] = {
      {"no cause", Error("--split requires --output-dir"), "--split requires --output-dir"},
      {"one cause", chain({"No such file or directory (os error 2)", "cwd"}),
       "cwd\n\nCaused by:\n    No such file or directory (os error 2)"},
      {"two causes", chain({"read /a.js", "I/O error", "graph build failed"}),
       "graph build failed\n\nCaused by:\n    0: I/O error\n    1: read /a.js"},
      {"multi-line single cause", chain({"line one\nline two\nline three", "outer"}),
       "outer\n\nCaused by:\n    line one\n    line two\n    line three"},
      {"multi-line causes", chain({"c\nd", "a\nb", "top\nline"}),
       "top\nline\n\nCaused by:\n    0: a\n       b\n    1: c\n       d"},
      {"backtrace", with_trace, "boom\n\nStack backtrace:\n  0: main\n  1: start"},
      {"cause and backtrace", cause_and_trace, "outer\n\nCaused by:\n    inner\n\nStack backtrace:\nframe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(support::format_error_report(c.error), c.report) << c.name;
  }
}

TEST(ErrorReport, TenCausesAlignIndexInFiveColumns) {
  Error e("c11");
  // Ends with c0 as the message and c1 to c11 as causes 0 to 10, so the index grows to two digits
  // at c11.
  for (int i = 10; i >= 0; --i) e = std::move(e).context("c" + std::to_string(i));
  std::string report = support::format_error_report(e);
  EXPECT_NE(report.find("\n    9: c10\n   10: c11"), std::string::npos) << report;
}

TEST(Error, OsErrorsKeepTheirNumberAndChain) {
  Error e = Error::from_errno(ENOENT, "open /x");
  EXPECT_EQ(e.message(), "open /x");
  EXPECT_EQ(e.os_code(), ENOENT);
  ASSERT_EQ(e.cause_count(), 1u);
  // The system's text becomes a cause beneath the caller's message, and the number stays readable
  // from the error itself.
  EXPECT_EQ(e.causes()[0], "No such file or directory (os error 2)");
  EXPECT_EQ(e.to_string(), "open /x: No such file or directory (os error 2)");
  EXPECT_EQ(Error("timed out", ETIMEDOUT).os_code(), ETIMEDOUT);
  EXPECT_EQ(Error("plain").os_code(), 0);
}

}  // namespace
