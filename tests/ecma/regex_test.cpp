// Regular expression literals: pattern and flag errors are early errors. Node.js (its engine
// checks every literal when it compiles a script) is the oracle for a table of patterns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ecma/parse/parse.h"
#include "testlib/testlib.h"

namespace regex_test_file {

namespace {

// Checks which regular expression literals the parser accepts, mostly by comparison with Node.js.
// This helper puts a literal into a one-line assignment, parses it as a script and reduces the
// result to yes or no. The large table goes through both the helper and a single Node.js run,
// which wraps each literal in the same assignment, so the two see identical source. The second
// table carries its own answers. The remaining tests look at the error position and at very deep
// or very wide patterns.
bool accepts(const std::string& literal) {
  ecma::ParseOptions o;
  o.goal = ecma::Goal::Script;
  return bool(ecma::parse_program("x = " + literal + ";", o));
}

// Each entry is the literal as it stands in JavaScript source, slashes and flags included, with
// C++ escaping on top: "/\\/" is the three characters /\/, whose last slash is escaped and so ends
// nothing. An entry needs no expected answer, since Node.js supplies it, but it must not hold a
// raw line feed, because entries travel one per line.
const std::vector<std::string> kLiterals = {
    // Annex B grammar (no u/v)
    "/a{/",
    "/a{1/",
    "/a{1,/",
    "/}/",
    "/]/",
    "/{1}/",
    "/a{2,1}/",
    "/a{1}{2}/",
    "/a**/",
    "/*/",
    "/+a/",
    "/?/",
    "/^*/",
    "/$+/",
    "/\\b*/",
    "/(?=a)*/",
    "/(?!a){2}/",
    "/(?<=a)*/",
    "/(?<!a)?/",
    "/(/",
    "/)/",
    "/(?:a/",
    "/(?a)/",
    "/(?<a>x)\\k<a>/",
    "/\\k<a>/",
    "/(?<a>x)\\k<b>/",
    "/(?<a>x)\\k/",
    "/\\k/",
    "/(?<a>.)(?<a>.)/",
    "/(?<1a>x)/",
    "/(?<$a_b>x)/",
    "/(?<\\u0061>x)\\k<a>/",
    "/(?<a\\u{62}>x)/",
    "/(?<>x)/",
    "/[z-a]/",
    "/[a-z]/",
    "/[\\d-a]/",
    "/[a-\\d]/",
    "/[\\w-\\d]/",
    "/[-a-]/",
    "/\\c/",
    "/\\c1/",
    "/[\\c1]/",
    "/[\\c_]/",
    "/\\cA/",
    "/\\x/",
    "/\\x4/",
    "/\\u12/",
    "/\\u{41}/",
    "/\\1(a)/",
    "/(a)\\2/",
    "/\\8/",
    "/\\07/",
    "/[\\8]/",
    "/\\p{L}/",
    "/\\-/",
    "/\\q/",
    "/[\\B]/",
    "/a{99999999999999,1}/",
    "/a{1,99999999999999}/",
    "/\\/",
    "/[/",
    "/[]]/",
    "/[^]/",
    "/[\\]]/",
    "/\\u{110000}/",
    "/[\\uD83D\\uDE00-a]/",
    "/[\xF0\x9F\x98\x80-a]/",
    "/[a-\xF0\x9F\x98\x80]/",
    "/a|*/",
    "/(|a)+/",
    "/(?<a>x)[\\k]/",
    "/[\\k]/",
    "/x{,2}/",
    "/x{ 1}/",
    "/(?:)/",
    "/(?=)/",
    // u flag
    "/a{/u",
    "/}/u",
    "/]/u",
    "/{1}/u",
    "/(?=a)*/u",
    "/\\c/u",
    "/\\c1/u",
    "/[\\c1]/u",
    "/\\x4/u",
    "/\\u12/u",
    "/\\u{41}/u",
    "/\\u{110000}/u",
    "/\\u{10FFFF}/u",
    "/\\u{}/u",
    "/\\1(a)/u",
    "/(a)\\2/u",
    "/\\8/u",
    "/\\07/u",
    "/\\0/u",
    "/\\00/u",
    "/\\-/u",
    "/[\\-]/u",
    "/\\q/u",
    "/\\//u",
    "/[\\d-a]/u",
    "/[a-\\d]/u",
    "/[\\s-\\d]/u",
    "/[z-a]/u",
    "/[\xF0\x9F\x98\x80-\xF0\x9F\x98\x81]/u",
    "/[\\uD83D\\uDE00-\\uD83D\\uDE01]/u",
    "/\\k<a>/u",
    "/\\k/u",
    "/\\p{L}/u",
    "/\\p{Letter}/u",
    "/\\P{Lu}/u",
    "/\\p{Foo}/u",
    "/\\p{Script=Greek}/u",
    "/\\p{sc=Grek}/u",
    "/\\p{scx=Latn}/u",
    "/\\p{Script=Foo}/u",
    "/\\p{General_Category=Lu}/u",
    "/\\p{gc=Greek}/u",
    "/\\p{ASCII_Hex_Digit}/u",
    "/\\p{AHex}/u",
    "/\\p{ascii}/u",
    "/\\p{Any}/u",
    "/\\p{RGI_Emoji}/u",
    "/\\p{L/u",
    "/\\p/u",
    "/\\pL/u",
    "/\\p{}/u",
    "/\\p{=L}/u",
    "/\\p{Lu=x}/u",
    "/[\\p{L}-z]/u",
    "/[\\p{Lu}]/u",
    "/\\ud800/u",
    "/\\a/u",
    "/\\ /u",
    "/[\\b]/u",
    "/\\B/u",
    // v flag
    "/[a&&b]/v",
    "/[a--b]/v",
    "/[a&&&b]/v",
    "/[&&a]/v",
    "/[a&&]/v",
    "/[a--b&&c]/v",
    "/[ab&&c]/v",
    "/[a-z&&b]/v",
    "/[a&&b-c]/v",
    "/[[a-z]&&[aeiou]]/v",
    "/[[a-z]--[aeiou]]/v",
    "/[\\q{abc|d}]/v",
    "/[^\\q{abc}]/v",
    "/[^\\q{a|b}]/v",
    "/[^\\q{}]/v",
    "/[\\p{RGI_Emoji}]/v",
    "/[^\\p{RGI_Emoji}]/v",
    "/\\P{RGI_Emoji}/v",
    "/\\p{RGI_Emoji}/v",
    "/[^[\\p{RGI_Emoji}]]/v",
    "/[^[\\p{RGI_Emoji}&&a]]/v",
    "/[^\\p{RGI_Emoji}&&\\q{ab}]/v",
    "/[^\\p{RGI_Emoji}--a]/v",
    "/[^a--\\p{RGI_Emoji}]/v",
    "/[(]/v",
    "/[)]/v",
    "/[{]/v",
    "/[}]/v",
    "/[|]/v",
    "/[-]/v",
    "/[a-]/v",
    "/[\\-]/v",
    "/[\\&]/v",
    "/[\\!]/v",
    "/[a!!b]/v",
    "/[a##b]/v",
    "/[a..b]/v",
    "/[a.b]/v",
    "/[a^^b]/v",
    "/[^^a]/v",
    "/[z-a]/v",
    "/[[[[a]]]]/v",
    "/[[a]/v",
    "/[a]]/v",
    "/[\\d--\\w]/v",
    "/[\\q{a\\|b}]/v",
    "/[\\q{a[b}]/v",
    "/[\\q]/v",
    "/[]/v",
    "/[^]/v",
    "/\\-/v",
    "/[\\x41-\\x5A]/v",
    "/[a-\\d]/v",
    // flags
    "/a/gimsuyd",
    "/a/uv",
    "/a/gg",
    "/a/x",
    "/a/\\u0067",
};

// Newer than the engine in this Node.js: duplicate names in different alternatives and
// pattern modifiers (ES2025). Each entry is our expected answer.
const std::vector<std::pair<std::string, bool>> kNewerThanNode = {
    {"/(?<a>x)|(?<a>y)/", true},
    {"/(?:(?<a>x)|(?<a>y))\\k<a>/", true},
    {"/((?<a>x)|b)(?<a>y)/", false},
    {"/(?:(?<a>x)|(?<a>y))(?<a>z)/", false},
    {"/(?:(?:(?<a>x)|(?<a>y))|(?<a>z))/", true},
    {"/(?i:a)/", true},
    {"/(?i-ms:a)/", true},
    {"/(?-i:a)/", true},
    {"/(?-:a)/", false},
    {"/(?ii:a)/", false},
    {"/(?i-i:a)/", false},
    {"/(?x:a)/", false},
};

TEST(Regex, AcceptanceAgreesWithNode) {
  std::string input;
  // The line feed after the last entry leaves an empty string at the end of the script's split,
  // which its slice(0, -1) drops. Two entries thus give two lines and two digits.
  for (const auto& l : kLiterals) input += l + "\n";
  testlib::RunOptions opts;
  opts.input = input;
  const std::string out = testlib::run_node(
      "const vm = require('vm');"
      "const lines = require('fs').readFileSync(0, 'utf8').split('\\n').slice(0, -1);"
      "let out = '';"
      "for (const l of lines) { try { new vm.Script('x = ' + l + ';'); out += '1'; } catch (e) { out += '0'; } }"
      "process.stdout.write(out);",
      {}, opts);
  // Answers are matched to entries by index alone, so a missing or extra digit has to stop the
  // test before the loop reads out[i].
  ASSERT_EQ(out.size(), kLiterals.size());
  std::size_t rejected = 0;
  for (std::size_t i = 0; i < kLiterals.size(); ++i) {
    bool node = out[i] == '1';
    rejected += !node;
    EXPECT_EQ(accepts(kLiterals[i]), node) << kLiterals[i] << (node ? " is valid" : " is invalid");
  }
  // If Node.js rejected almost nothing, agreement would prove little. The division is on integers:
  // a table of 200 entries would need at least 51 rejections.
  EXPECT_GT(rejected, kLiterals.size() / 4);  // the table exercises both answers
}

// Node.js is not asked here; the answers come from the table. A repeated name is fine while its
// groups sit in different alternatives, as in (?<a>x)|(?<a>y), but ((?<a>x)|b)(?<a>y) is an error
// because both groups can take part in one match.
TEST(Regex, NewerSyntax) {
  for (const auto& [literal, ok] : kNewerThanNode) EXPECT_EQ(accepts(literal), ok) << literal;
}

TEST(Regex, ErrorsPointIntoThePattern) {
  ecma::ParseOptions o;
  auto r = ecma::parse_program("x = /ab(c/;", o);
  // Has to stop the test on success, since the checks below read the error.
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().reason.find("unterminated group"), std::string::npos) << r.error().reason;
  // Positions count from 1, so offset 7 is reported as 8. The span starts at the group left open,
  // not at the start of the literal or at its end.
  EXPECT_EQ(r.error().span.lo, 8u);  // the `(` at offset 7
}

TEST(Regex, DeepNestingIsLinearAndIterative) {
  // No time is measured. The depth itself is the check: recursion per level would risk running out
  // of stack, and quadratic work would mean about 10 billion steps.
  const int depth = 100000;
  for (std::string open : {"(", "(?:", "(?=", "(?<="}) {
    std::string pat;
    for (int i = 0; i < depth; ++i) pat += open;
    // Closes every group opened above, so the pattern is valid: a depth of 2 with "(?:" would give
    // (?:(?:)).
    pat += std::string(depth, ')');
    EXPECT_TRUE(accepts("/" + pat + "/")) << open;
  }
  std::string nested = "/";
  // Brackets nest only under the v flag, which is added below. Without it, an inner [ is an
  // ordinary class character and the first ] closes the class.
  nested += std::string(depth, '[') + std::string(depth, ']');
  EXPECT_TRUE(accepts(nested + "/v"));
  // many alternatives of one named group
  std::string alts = "/(?:";
  // The bar goes before every alternative but the first, giving (?<n>a)|(?<n>a) and so on. The
  // name may repeat because no two of these groups can match together. Comparing each group with
  // all earlier ones would take about 5 billion steps.
  for (int i = 0; i < 100000; ++i) alts += (i ? "|" : "") + std::string("(?<n>a)");
  EXPECT_TRUE(accepts(alts + ")\\k<n>/"));
}

}  // namespace

}  // namespace regex_test_file
