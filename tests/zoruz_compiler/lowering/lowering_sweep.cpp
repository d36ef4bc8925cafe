/*
 * Lowers the functions found in a list of source files and gathers the outcome in one SweepReport.
 * sweep_files runs a script over the list and gives each output line to sweep_line, which lowers
 * that file's functions one by one and passes each result to count_lowered. There the reasons are
 * tallied and compared with the list in is_lowering_reason. The report only grows, so several
 * sweeps can share it before expect_clean prints and judges it.
 */
#include "lowering_sweep.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <regex>

#include <fmt/format.h>

#include "lowering_harness.h"
#include "support/json.h"
#include "testlib/testlib.h"
#include "zoruz_compiler/ast/json.h"
#include "zoruz_compiler/diagnostics/diagnostics.h"

namespace lowering_test {

namespace ast = zoruz_compiler_ast;

bool is_lowering_reason(const std::string& reason) {
  // "Category: " first; then a reason with one of lowering's prefixes, or one of its plain texts.
  static const std::regex pattern(
      "^[A-Za-z]+: ("
      "\\(BuildHIR::(lowerStatement|lowerExpression|lowerAssignment|lowerMemberExpression|"
      "node\\.lowerReorderableExpression)\\) .+"
      "|\\[(BuildHIR|HIRBuilder|FindContextIdentifiers)\\] .+"
      "|Cannot reassign a `const` variable|Expected? `const` declaration not to be reassigned"
      "|Expected JSXNamespacedName to have no colons in the namespace or name"
      "|Expected sequence expression to have at least one expression|Only object properties can be deleted"
      "|Unsupported delete target|Unsupported key type in ObjectExpression"
      "|UpdateExpression where argument is a global is not yet supported"
      "|UpdateExpression with unsupported argument type|throw expressions are not supported"
      "|Logical assignment operators \\(\\|\\|=, &&=, \\?\\?=\\) are not yet supported"
      "|Compound assignment to complex pattern is not yet supported"
      "|Inline `class` declarations are not supported|JavaScript 'with' syntax is not supported"
      "|The 'eval' function is not supported|Could not find binding.*|Expected a non-reserved identifier name"
      "|Handle MemberExpression parameters|Support duplicate fbt tags"
      "|Support functions with unreachable code that may contain hoisted declarations"
      "|Support local variables named `fbt`|<fb[ts]> tags should be module-level imports"
      "|Expected a loop or switch to be in scope for break|Expected a loop to be in scope for continue"
      "|Continue may only refer to a labeled loop|Expected at most one `default` branch in a switch statement"
      "|Expected only one declaration in For(In|Of)Statement init, got .+"
      "|Expected variable declaration to be an identifier if no initializer was provided"
      "|Expected reassignment of globals to enable forceTemporaries"
      "|there should be only one quasi as we don't support interpolations yet"
      ")$");
  return std::regex_match(reason, pattern);
}

// Expects a result of lower_node: without a function, the text must begin with "error: ". That
// prefix is cut off, so "error: a b" is counted as "Returned: a b".
void count_lowered(const std::string& file, const Lowered& lowered, SweepReport& report) {
  std::vector<std::string> reasons = lowered.reasons;
  if (!lowered.fn) {
    // The returned error's reasons, with the category the harness text does not keep.
    reasons.push_back("Returned: " + lowered.text.substr(std::string("error: ").size()));
  }
  for (const auto& r : reasons) {
    // Counts occurrences, not functions: a function that records the same reason twice adds two.
    ++report.reasons[r];
    const bool returned = r.starts_with("Returned: ");
    // Returned reasons are counted but not compared with the list; they carry no category and may
    // be several reasons joined into one string.
    if (!returned && !is_lowering_reason(r)) report.unlisted.push_back(file + ": " + r);
  }
  // A function that ends with a diagnostic is not compiled, so only the others must pass the check
  // (a `var` lowered as `let` after its Todo may be read where no path declared it).
  if (!reasons.empty()) return;
  for (const auto& p : lowered.problems) report.problems.push_back(file + ": " + p);
  // A function is clean only with no reason of either kind and no check problem.
  if (lowered.problems.empty()) ++report.clean;
}

std::string SweepReport::summary() const {
  // The first line holds the totals. Below it come the reasons, their counts right-aligned in six
  // columns, then the full text of each failure.
  std::string out = fmt::format("files {} functions {} clean {} refused by the projection {} file errors {}\n", files,
                                functions, clean, refused, file_errors.size());
  for (const auto& [reason, count] : reasons) out += fmt::format("  {:6} {}\n", count, reason);
  for (const auto& r : unlisted) out += "  unlisted: " + r + "\n";
  for (const auto& p : problems) out += "  check: " + p + "\n";
  for (const auto& e : file_errors) out += "  file: " + e + "\n";
  return out;
}

// The summary is printed even when all expectations hold. Listed reasons and refused functions do
// not fail the test. The function count must exceed the minimum, so a sweep that found nothing
// cannot pass: with a minimum of 100, exactly 100 fails.
void expect_clean(const SweepReport& report, std::size_t files, std::size_t min_functions) {
  std::cout << report.summary() << std::flush;
  EXPECT_EQ(report.files, files);
  EXPECT_TRUE(report.file_errors.empty());
  EXPECT_GT(report.functions, min_functions);
  EXPECT_TRUE(report.unlisted.empty());
  EXPECT_TRUE(report.problems.empty());
}

namespace {

void sweep_line(const boost::json::object& line, SweepReport& report) {
  const std::string file(line.at("file").as_string());
  // Counted before "ok" is tested, so a file that failed in the script still counts as a file and
  // adds a file error.
  ++report.files;
  if (!line.at("ok").as_bool()) {
    report.file_errors.push_back(file + ": " + std::string(line.at("error").as_string()));
    return;
  }
  // One scope table serves all functions of the file.
  ast::scope::ScopeInfo scopes;
  read_scope_table(line, scopes);
  // Functions the script refused and those the readers refuse below share this total.
  report.refused += static_cast<std::size_t>(line.at("refused").to_number<double>());
  for (const auto& entry : line.at("fns").as_array()) {
    const auto& e = entry.as_object();
    Lowered lowered;
    // The kind selects the reader: a statement must hold a function declaration, an expression a
    // function or an arrow function.
    if (e.at("kind").as_string() == "KnownStatement") {
      auto statement = ast::json::read_statement(e.at("node"));
      const auto* known = statement ? std::get_if<ast::KnownStatement>(&*statement) : nullptr;
      const auto* fn = known ? ast::node_if<ast::FunctionDeclaration>(known) : nullptr;
      if (fn == nullptr) {
        ++report.refused;
        continue;
      }
      ++report.functions;
      lowered = lower_node(fn, scopes);
    } else {
      auto expression = ast::json::read_expression(e.at("node"));
      if (!expression) {
        ++report.refused;
        continue;
      }
      ++report.functions;
      if (const auto* fn = ast::node_if<ast::FunctionExpression>(&*expression)) {
        lowered = lower_node(fn, scopes);
      } else if (const auto* arrow = ast::node_if<ast::ArrowFunctionExpression>(&*expression)) {
        lowered = lower_node(arrow, scopes);
      } else {
        // The function was counted before its type was known, so the count is taken back and the
        // entry goes to refused instead.
        --report.functions;
        ++report.refused;
        continue;
      }
    }
    // The parsed node is already destroyed here. count_lowered needs only the strings in the
    // result and whether a function is present.
    count_lowered(file, lowered, report);
  }
}

}  // namespace

// Adds to the report without resetting it. If the script fails, the current test fails and the
// report stays as it was.
void sweep_files(const std::string& schema, const std::vector<std::string>& files, SweepReport& report) {
  testlib::TempDir dir;
  boost::json::array array;
  for (const auto& f : files) array.emplace_back(f);
  const std::string in = dir.write("files.json", support::json::to_compact(boost::json::value(array)));
  const std::string out = dir / "out.jsonl";
  testlib::RunOptions options;
  options.env.emplace_back("NODE_PATH", testlib::corpus_dir() + "/node_modules");
  options.timeout_seconds = 1200;
  auto r =
      testlib::run({testlib::node_exe(), "--stack-size=6000", "--max-old-space-size=4096",
                    testlib::source_dir() + "/tests/zoruz_compiler/lowering/lowering_sweep_input.js", schema, in, out},
                   options);
  if (!r.ok()) {
    ADD_FAILURE() << "lowering_sweep_input.js failed: " << r.err;
    return;
  }
  std::ifstream file(out, std::ios::binary);
  std::string line;
  while (std::getline(file, line)) {
    auto value = support::json::parse(line);
    // A line that is not a JSON object never reaches sweep_line, so it is not counted as a file.
    // With 10 files and one such line, the report shows 9 files and one file error, and
    // expect_clean fails on both.
    if (!value || !value->is_object()) {
      report.file_errors.push_back("bad JSON line");
      continue;
    }
    sweep_line(value->as_object(), report);
  }
}

}  // namespace lowering_test
