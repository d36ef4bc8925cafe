#include "zoruz_compiler/diagnostics/diagnostics.h"

#include <gtest/gtest.h>

namespace zoruz_compiler_diagnostics {
namespace {

TEST(Diagnostics, CategoryNamesAndSeverities) {
  struct Row {
    ErrorCategory category;
    std::string_view name;
    ErrorSeverity severity;
  };
  const Row rows[] = {
      {ErrorCategory::Hooks, "Hooks", ErrorSeverity::Error},
      {ErrorCategory::PreserveManualMemo, "PreserveManualMemo", ErrorSeverity::Warning},
      {ErrorCategory::IncompatibleLibrary, "IncompatibleLibrary", ErrorSeverity::Warning},
      {ErrorCategory::EffectDependencies, "EffectDependencies", ErrorSeverity::Warning},
      {ErrorCategory::EffectExhaustiveDependencies, "EffectExhaustiveDependencies", ErrorSeverity::Error},
      {ErrorCategory::Invariant, "Invariant", ErrorSeverity::Error},
      {ErrorCategory::Todo, "Todo", ErrorSeverity::Hint},
      {ErrorCategory::UnsupportedSyntax, "UnsupportedSyntax", ErrorSeverity::Warning},
      {ErrorCategory::Config, "Config", ErrorSeverity::Error},
      {ErrorCategory::FBT, "FBT", ErrorSeverity::Error},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(category_name(row.category), row.name);
    EXPECT_EQ(severity(row.category), row.severity) << row.name;
  }
  int warnings = 0;
  for (std::size_t i = 0; i < ERROR_CATEGORY_COUNT; ++i) {
    auto s = severity(static_cast<ErrorCategory>(i));
    EXPECT_NE(s, ErrorSeverity::Off);
    warnings += s == ErrorSeverity::Warning;
  }
  EXPECT_EQ(warnings, 4);
  EXPECT_EQ(severity_name(ErrorSeverity::Off), "Off");
}

TEST(Diagnostics, ErrorItemsKeepOrderAndPrimaryLocation) {
  SourceLocation at7{{7, 1, std::nullopt}, {7, 4, std::nullopt}};
  CompilerDiagnostic start;
  start.category = ErrorCategory::Todo;
  start.reason = "r";
  auto diagnostic = std::move(start)
                        .with_detail(DiagnosticHintDetail{"hint"})
                        .with_detail(DiagnosticErrorDetail{})
                        .with_detail(DiagnosticErrorDetail{at7, "m", std::nullopt});
  CompilerError error;
  EXPECT_TRUE(error.is_thrown);
  error.push_diagnostic(std::move(diagnostic));
  CompilerErrorDetail config;
  config.category = ErrorCategory::Config;
  config.reason = "c";
  error.push_error_detail(std::move(config));
  ASSERT_EQ(error.details.size(), 2u);
  ASSERT_NE(item_primary_location(error.details[0]), nullptr);
  EXPECT_EQ(*item_primary_location(error.details[0]), at7);
  EXPECT_EQ(item_primary_location(error.details[1]), nullptr);
  EXPECT_EQ(item_reason(error.details[1]), "c");
  EXPECT_TRUE(error.has_category(ErrorCategory::Config));
  EXPECT_FALSE(error.has_category(ErrorCategory::Invariant));
}

CompilerResult<int> checked_at(int index) {
  if (index > 2) return internal_failure("index out of range");
  return index;
}

TEST(Diagnostics, InternalErrorIsOneInvariantDetail) {
  auto result = checked_at(3);
  ASSERT_FALSE(result);
  ASSERT_EQ(result.error().details.size(), 1u);
  const auto& detail = std::get<CompilerErrorDetail>(result.error().details[0]);
  EXPECT_EQ(detail.category, ErrorCategory::Invariant);
  EXPECT_EQ(detail.reason, "index out of range");
  EXPECT_FALSE(detail.description);
  EXPECT_FALSE(detail.loc);
  EXPECT_TRUE(result.error().is_thrown);
  EXPECT_EQ(checked_at(1).value(), 1);
}

}  // namespace
}  // namespace zoruz_compiler_diagnostics
