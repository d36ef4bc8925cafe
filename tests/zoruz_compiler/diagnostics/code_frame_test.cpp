/*
 * Pins the exact text of source excerpts with line numbers, carets and messages, and of the error
 * reports that embed them. Most tests pass a source and a range of lines and columns to
 * print_code_frame and compare the result with expected rows joined by lines(). The abbreviation
 * and far-column tests check row counts, substrings or size instead. The last two tests build
 * CompilerError values and compare the output of format_compiler_error, where the same frames
 * appear below headings and locations. The tests share only constants and helpers that build fresh
 * strings, so they can run in any order.
 */
#include "zoruz_compiler/diagnostics/code_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zoruz_compiler_diagnostics {
namespace {

// The largest 32-bit unsigned value, passed in a column argument to mean that no column is known.
// The cases below show that a missing start column changes the layout, while a missing end column
// is tested only together with a missing start.
constexpr std::uint32_t NO_COLUMN = 4294967295u;

// Puts a newline between rows but none after the last, so an expected frame must not end in a line
// break. An empty list gives an empty string, which is how a case states that no frame is printed.
std::string lines(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "\n" : "") + parts[i];
  return out;
}

// The final newline opens an empty sixth line. That is why expected frames reaching the end
// contain a "  6 |" row, with no space after the bar.
const std::string FOO = "function Foo() {\n  const x = 1;\n  x = 2;\n  return x;\n}\n";

// Ends without a newline, so there are exactly thirty lines. The text grows from five characters
// (line9) to six (line10), which shows up in the caret counts of full-line markers.
std::string thirty_lines() {
  std::string source;
  for (int i = 1; i <= 30; ++i) source += (i > 1 ? "\n" : "") + ("line" + std::to_string(i));
  return source;
}

// Takes its arguments in the same order as print_code_frame: start line, start column, end line,
// end column. The remaining member of each position stays unset.
SourceLocation span(std::uint32_t sl, std::uint32_t sc, std::uint32_t el, std::uint32_t ec) {
  return {{sl, sc, std::nullopt}, {el, ec, std::nullopt}};
}

TEST(CodeFrame, OneLineRange) {
  // Lines count from 1 and columns from 0. On a single line the end column is exclusive, so 2 to 7
  // gives two spaces and 7 - 2 = 5 carets. The frame adds up to two lines above the range and
  // three below.
  EXPECT_EQ(print_code_frame(FOO, 3, 2, 3, 7, "Cannot reassign variable"), lines({
                                                                               "  1 | function Foo() {",
                                                                               "  2 |   const x = 1;",
                                                                               "> 3 |   x = 2;",
                                                                               "    |   ^^^^^ Cannot reassign variable",
                                                                               "  4 |   return x;",
                                                                               "  5 | }",
                                                                               "  6 |",
                                                                           }));
}

TEST(CodeFrame, ThreeLineRange) {
  // The first line is marked from column 2 to its end, 6 - 2 = 4 carets, and the middle line in
  // full. On the last line of a multi-line range, end column 3 gives four carets, one more than
  // the column, and the message follows them. The gutter is as wide as the largest number shown,
  // here two digits.
  EXPECT_EQ(print_code_frame(thirty_lines(), 12, 2, 14, 3, "here"), lines({
                                                                        "  10 | line10",
                                                                        "  11 | line11",
                                                                        "> 12 | line12",
                                                                        "     |   ^^^^",
                                                                        "> 13 | line13",
                                                                        "     | ^^^^^^",
                                                                        "> 14 | line14",
                                                                        "     | ^^^^ here",
                                                                        "  15 | line15",
                                                                        "  16 | line16",
                                                                        "  17 | line17",
                                                                    }));
}

TEST(CodeFrame, LongRangeIsAbbreviated) {
  // Shortening counts printed rows, not source lines: the first seven and last eight rows stay,
  // with a marker row between them. The cut can therefore separate a line from its carets. Here
  // line7 loses its caret row, and the carets right after the marker belong to line18, whose text
  // was dropped.
  EXPECT_EQ(print_code_frame(thirty_lines(), 5, 0, 20, 3, "range"), lines({
                                                                        "   3 | line3",
                                                                        "   4 | line4",
                                                                        ">  5 | line5",
                                                                        "     | ^^^^^",
                                                                        ">  6 | line6",
                                                                        "     | ^^^^^",
                                                                        ">  7 | line7",
                                                                        "     \xE2\x80\xA6",
                                                                        "     | ^^^^^^",
                                                                        "> 19 | line19",
                                                                        "     | ^^^^^^",
                                                                        "> 20 | line20",
                                                                        "     | ^^^^ range",
                                                                        "  21 | line21",
                                                                        "  22 | line22",
                                                                        "  23 | line23",
                                                                    }));
}

TEST(CodeFrame, Cases) {
  struct Case {
    const char* name;
    std::string source;
    std::uint32_t sl, sc, el, ec;
    std::string message;
    std::vector<std::string> expected;
  };
  // Shared by the line-break cases: CRLF must count as one break, and the other separators must
  // number lines just as a plain newline would.
  const std::vector<std::string> two_letters = {"  1 | a", "> 2 | bb", "    | ^^ m", "  3 | ccc"};
  // Without usable columns there is no caret row to carry the message, so it moves to a row of its
  // own above the frame, indented by two spaces.
  const std::vector<std::string> whole_line = {"  msg",          "  1 | function Foo() {", "  2 |   const x = 1;",
                                               "> 3 |   x = 2;", "  4 |   return x;",      "  5 | }",
                                               "  6 |"};
  // The separator source is split into adjacent literals because a hex escape takes in every hex
  // digit after it, and the letters b and c would be read as part of it. Equal or reversed ends
  // still give one caret at the start column. A start past the source gives an empty frame, while
  // an end past it stops at the last line; the message is then absent because the end line is not
  // shown. Tabs before the column are copied into the caret row to keep it aligned.
  const Case cases[] = {
      {"crlf", "a\r\nbb\r\nccc", 2, 0, 2, 2, "m", two_letters},
      {"lone cr", "a\rbb\rccc", 2, 0, 2, 2, "m", two_letters},
      {"line and paragraph separators",
       "a\xE2\x80\xA8"
       "bb\xE2\x80\xA9"
       "ccc",
       2, 0, 2, 2, "m", two_letters},
      {"tab before the column", "\tx = 1;", 1, 1, 1, 2, "t", {"> 1 | \tx = 1;", "    | \t^ t"}},
      {"first line, equal columns", "ab\ncd", 1, 1, 1, 1, "", {"> 1 | ab", "    |  ^", "  2 | cd"}},
      {"last line", FOO, 5, 0, 5, 1, "m", {"  3 |   x = 2;", "  4 |   return x;", "> 5 | }", "    | ^ m", "  6 |"}},
      {"no start column, other end column",
       FOO,
       3,
       NO_COLUMN,
       3,
       3,
       "msg",
       {"  msg", "  1 | function Foo() {", "  2 |   const x = 1;", "> 3 |   x = 2;", "    | ^^^^ msg",
        "  4 |   return x;", "  5 | }", "  6 |"}},
      {"no start column, same end column", FOO, 3, NO_COLUMN, 3, NO_COLUMN, "msg", whole_line},
      {"no start column, several lines",
       FOO,
       2,
       NO_COLUMN,
       3,
       5,
       "",
       {"  1 | function Foo() {", "> 2 |   const x = 1;", "> 3 |   x = 2;", "  4 |   return x;", "  5 | }", "  6 |"}},
      {"non-ASCII text before the columns",
       "const \xC3\xA9 = x;\nlet \xF0\x9F\x98\x80 = \xC3\xA9;",
       2,
       9,
       2,
       10,
       "m",
       {"  1 | const \xC3\xA9 = x;", "> 2 | let \xF0\x9F\x98\x80 = \xC3\xA9;", "    |         ^^ m"}},
      {"end line before start line",
       FOO,
       3,
       5,
       2,
       0,
       "m",
       {"  1 | function Foo() {", "  2 |   const x = 1;", "> 3 |   x = 2;", "    |      ^ m", "  4 |   return x;",
        "  5 | }", "  6 |"}},
      {"end column before start column",
       FOO,
       3,
       5,
       3,
       2,
       "m",
       {"  1 | function Foo() {", "  2 |   const x = 1;", "> 3 |   x = 2;", "    |      ^ m", "  4 |   return x;",
        "  5 | }", "  6 |"}},
      {"start far past the source", FOO, 100, 0, 100, 4, "m", {}},
      {"end far past the source",
       FOO,
       1,
       0,
       4294967295u,
       0,
       "m",
       {"> 1 | function Foo() {", "    | ^^^^^^^^^^^^^^^^", "> 2 |   const x = 1;", "    | ^^^^^^^^^^^^^^",
        "> 3 |   x = 2;", "    | ^^^^^^^^", "> 4 |   return x;", "    | ^^^^^^^^^^^", "> 5 | }", "    | ^", "> 6 |",
        "    | ^"}},
  };
  for (const auto& c : cases) {
    // The case name is printed on failure, and EXPECT_EQ lets the remaining cases run.
    EXPECT_EQ(print_code_frame(c.source, c.sl, c.sc, c.el, c.ec, c.message), lines(c.expected)) << c.name;
  }
}

TEST(CodeFrame, AbbreviationThresholds) {
  // A range of ten lines is never cut, however long its frame.
  auto nine_apart = print_code_frame(thirty_lines(), 5, 0, 14, 3, "");
  EXPECT_EQ(std::count(nine_apart.begin(), nine_apart.end(), '\n'), 24);
  // Checks the result against code_frame_columns for the same range, so the wrapper must pass a
  // ten-line range through unchanged.
  EXPECT_EQ(nine_apart, code_frame_columns(thirty_lines(), 5, 0, 14, 3, ""));
  // Whole-line markers over eleven lines give a frame of fourteen lines: not cut either.
  auto whole = print_code_frame(thirty_lines(), 1, NO_COLUMN, 11, NO_COLUMN, "");
  EXPECT_EQ(std::count(whole.begin(), whole.end(), '\n'), 13);
  EXPECT_EQ(whole.find("\xE2\x80\xA6"), std::string::npos);
}

TEST(CodeFrame, FarEndColumnStaysBounded) {
  // The end column lies billions past an eight-character line. One caret per requested column
  // would build a string of gigabytes, so the count has to be limited by the line; 500 is only a
  // loose ceiling.
  auto frame = print_code_frame(FOO, 3, 2, 3, 4000000000u, "");
  EXPECT_LT(frame.size(), 500u);
}

TEST(CodeFrame, Report) {
  CompilerError error;
  error.push_error_detail(CompilerErrorDetail{ErrorCategory::Immutability, "Cannot reassign variable",
                                              "Reassigning x after render", span(3, 2, 3, 7), std::nullopt});
  error.push_diagnostic(CompilerDiagnostic{ErrorCategory::Todo, "Handle getters", std::nullopt, {}, std::nullopt}
                            .with_detail(DiagnosticHintDetail{"Move the getter out"})
                            .with_detail(DiagnosticErrorDetail{span(2, 8, 2, 9), "declared here", std::nullopt}));
  EXPECT_EQ(format_compiler_error(error, FOO, "App.js"), lines({
                                                             "Found 2 errors:",
                                                             "",
                                                             "Error: Cannot reassign variable",
                                                             "",
                                                             "Reassigning x after render.",
                                                             "",
                                                             "App.js:3:2",
                                                             "  1 | function Foo() {",
                                                             "  2 |   const x = 1;",
                                                             "> 3 |   x = 2;",
                                                             "    |   ^^^^^ Cannot reassign variable",
                                                             "  4 |   return x;",
                                                             "  5 | }",
                                                             "  6 |",
                                                             "",
                                                             "Todo: Handle getters",
                                                             "",
                                                             "Move the getter out",
                                                             "",
                                                             "App.js:2:8",
                                                             "  1 | function Foo() {",
                                                             "> 2 |   const x = 1;",
                                                             "    |         ^ declared here",
                                                             "  3 |   x = 2;",
                                                             "  4 |   return x;",
                                                             "  5 | }",
                                                         }));
}

TEST(CodeFrame, ReportEdges) {
  // The heading and its blank line are printed even when there are no entries.
  EXPECT_EQ(format_compiler_error(CompilerError{}, FOO), "Found 0 errors:\n\n");
  CompilerError one;
  one.push_diagnostic(CompilerDiagnostic{ErrorCategory::Hooks, "Bad hook", std::nullopt, {}, std::nullopt}.with_detail(
      DiagnosticErrorDetail{std::nullopt, "unseen", std::nullopt}));
  one.push_error_detail(CompilerErrorDetail{ErrorCategory::Config, "No loc", std::nullopt, std::nullopt, std::nullopt});
  // A detail without a location prints nothing, so even its message "unseen" is dropped. The
  // diagnostic is pushed first here and also printed first, the reverse of the mix in the previous
  // test.
  EXPECT_EQ(format_compiler_error(one, FOO), "Found 2 errors:\n\nError: Bad hook\n\nError: No loc");
  CompilerError single;
  single.push_error_detail(
      CompilerErrorDetail{ErrorCategory::Invariant, "x", std::nullopt, span(1, 0, 1, 1), std::nullopt});
  // One entry switches the heading to the singular. With no file name given, the location line is
  // left out and the frame follows the heading directly.
  EXPECT_EQ(format_compiler_error(single, "ab"), "Found 1 error:\n\nInvariant: x\n\n> 1 | ab\n    | ^ x");
}

}  // namespace
}  // namespace zoruz_compiler_diagnostics
