// The line form of the validation tables: every column of a diagnostic and of an error detail,
// and the channels of a compile (nothing for a clean function).
#include <gtest/gtest.h>

#include "diagnostic_rows.h"

namespace diagnostic_rows_test_file {

namespace diag = zoruz_compiler_diagnostics;

// A span within one line, from column `start` to column `end`, without character indexes.
diag::SourceLocation at(std::uint32_t line, std::uint32_t start, std::uint32_t end) {
  return {{line, start, std::nullopt}, {line, end, std::nullopt}};
}

// Three items cover the columns between them: the first fills all six, the second has only its own
// span, and the third leaves everything after the reason as "-".
TEST(DiagnosticRows, LineForm) {
  diag::CompilerDiagnostic full{diag::ErrorCategory::MemoDependencies,
                                "Found missing dependencies",
                                "Two lines\nof description",
                                {},
                                std::nullopt};
  full.details.push_back(diag::DiagnosticErrorDetail{at(2, 4, 9), "Missing `a`", "a"});
  full.details.push_back(diag::DiagnosticErrorDetail{std::nullopt, "No place", std::nullopt});
  // Pushed into the same list as the two error details, but expected in the hints column.
  full.details.push_back(diag::DiagnosticHintDetail{"A hint."});
  full.suggestions = std::vector<diag::CompilerSuggestion>{
      {diag::CompilerSuggestionOp::Replace, {10, 14}, "Update dependencies", "[a]"},
      {diag::CompilerSuggestionOp::Remove, {3, 5}, "Remove it", std::nullopt}};
  // This kind of item has no detail list, so its own location, at(1, 2, 3), supplies the details
  // column as 1:2-1:3.
  diag::CompilerErrorDetail detail{diag::ErrorCategory::Hooks, "Hooks rule", std::nullopt, at(1, 2, 3), std::nullopt};
  diag::CompilerDiagnostic bare{diag::ErrorCategory::Todo, "Bare", std::nullopt, {}, std::nullopt};
  diag::CompilerError error;
  error.push_diagnostic(full);
  error.push_error_detail(detail);
  error.push_diagnostic(bare);
  EXPECT_EQ(validation_test::format_diagnostics(error),
            (std::vector<std::string>{
                "MemoDependencies | \"Found missing dependencies\" | \"Two lines\\nof description\" | "
                "2:4-2:9 (a) \"Missing `a`\"; no span \"No place\" | \"A hint.\" | "
                "\"Update dependencies\": Replace 10-14 \"[a]\"; \"Remove it\": Remove 3-5",
                "Hooks | \"Hooks rule\" | - | 1:2-1:3 | - | -",
                "Todo | \"Bare\" | - | - | - | -",
            }));
}

// The expected lists are empty, so any logged or failed-function event breaks the row. A source
// that does not parse cannot pass as clean either, because diagnostic_lines adds its own failure
// for that.
TEST(DiagnosticRows, CleanFunctionGivesNoLines) {
  validation_test::expect_diagnostic_rows({
      {"a component without findings", "function Component(props) { return props.a; }", "", "client", {}},
      {"the same in lint mode", "function Component(props) { return props.a; }", "validateHooksUsage=off", "lint", {}},
  });
}

}  // namespace diagnostic_rows_test_file
