/*
 * Checks how compiler errors are classified, collected, rendered as text and converted between
 * their two item forms. An error holds an ordered list of items, and each item is either a
 * diagnostic with its own list of details or a flat detail with one optional location. The tests
 * start with the category and severity tables, go on to building errors, and end with event text
 * and conversion in both directions, including what each conversion drops. Every test builds its
 * own values, so none depends on another having run.
 */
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
    // Name and severity are checked from the same row; the severity check prints the name so that
    // a failure points to its category.
    EXPECT_EQ(category_name(row.category), row.name);
    EXPECT_EQ(severity(row.category), row.severity) << row.name;
  }
  // The table lists four Warning rows, and this count over the whole enumeration shows that no
  // unlisted category is a Warning. Giving another category that severity means changing both the
  // rows and the total.
  int warnings = 0;
  // Casting the loop index relies on the categories being numbered without gaps from 0 up to
  // ERROR_CATEGORY_COUNT.
  for (std::size_t i = 0; i < ERROR_CATEGORY_COUNT; ++i) {
    auto s = severity(static_cast<ErrorCategory>(i));
    // Off is a valid severity with a name, but no category may map to it.
    EXPECT_NE(s, ErrorSeverity::Off);
    warnings += s == ErrorSeverity::Warning;
  }
  EXPECT_EQ(warnings, 4);
  EXPECT_EQ(severity_name(ErrorSeverity::Off), "Off");
}

// A position's index reads and writes as an optional number; every value a source can hold
// stays present, and absent converts to and from std::nullopt.
TEST(Diagnostics, PositionIndexIsAnOptionalNumber) {
  // Zero is among the values because a present 0 must not read as absent; the largest value tried
  // is one below the 32-bit maximum.
  for (const std::optional<std::uint32_t> value :
       {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{0}, std::optional<std::uint32_t>{17},
        std::optional<std::uint32_t>{0xFFFFFFFEu}}) {
    Position position{1, 2, value};
    EXPECT_EQ(position.index.has_value(), value.has_value());
    EXPECT_EQ(static_cast<std::optional<std::uint32_t>>(position.index), value);
    // The fallback 5 differs from each present value in the list, so returning it by mistake for
    // one of them would show.
    EXPECT_EQ(position.index.value_or(5), value.value_or(5));
    EXPECT_EQ(position, (Position{1, 2, value}));
  }
  Position position{3, 4, 9};
  EXPECT_EQ(*position.index, 9u);
  EXPECT_NE(position, (Position{3, 4, std::nullopt}));
  // After the reset the position must equal one built without an index, so the old 9 may not
  // linger in the comparison.
  position.index.reset();
  EXPECT_FALSE(position.index);
  EXPECT_TRUE(position.index == std::nullopt);
  EXPECT_EQ(position, (Position{3, 4, std::nullopt}));
}

TEST(Diagnostics, ErrorItemsKeepOrderAndPrimaryLocation) {
  SourceLocation at7{{7, 1, std::nullopt}, {7, 4, std::nullopt}};
  CompilerDiagnostic start;
  start.category = ErrorCategory::Todo;
  start.reason = "r";
  // The hint and the error detail without a location come first on purpose: the primary location
  // has to pass over both and land on the third detail.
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
  // The lookup returns a pointer that is null when the item has no location, so this must be a
  // fatal check before the dereference below.
  ASSERT_NE(item_primary_location(error.details[0]), nullptr);
  EXPECT_EQ(*item_primary_location(error.details[0]), at7);
  EXPECT_EQ(item_primary_location(error.details[1]), nullptr);
  EXPECT_EQ(item_reason(error.details[1]), "c");
  EXPECT_TRUE(error.has_category(ErrorCategory::Config));
  EXPECT_FALSE(error.has_category(ErrorCategory::Invariant));
}

// Both return statements convert to the result type: an index of 3 or more becomes a failure,
// while 2 or less comes back as the value.
CompilerResult<int> checked_at(int index) {
  if (index > 2) return internal_failure("index out of range");
  return index;
}

TEST(Diagnostics, InternalErrorIsOneInvariantDetail) {
  auto result = checked_at(3);
  ASSERT_FALSE(result);
  ASSERT_EQ(result.error().details.size(), 1u);
  // std::get throws if the item holds the other alternative, so this line also requires the
  // failure to be stored as a flat detail.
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

namespace zoruz_compiler_diagnostics {
namespace {

// Builds a range one column wide: at(3, 2) runs from 3:2 to 3:3, with no index on either end.
SourceLocation at(std::uint32_t line, std::uint32_t column) {
  return {{line, column, std::nullopt}, {line, column + 1, std::nullopt}};
}

// Suggestions are left absent; a test that needs them sets the field on the returned value.
CompilerErrorDetail detail_of(ErrorCategory category, std::string reason, std::optional<std::string> description,
                              std::optional<SourceLocation> loc) {
  return {category, std::move(reason), std::move(description), loc, std::nullopt};
}

TEST(Diagnostics, Headings) {
  struct Row {
    ErrorCategory category;
    std::string_view heading;
    ErrorSeverity logged;
  };
  const Row rows[] = {
      {ErrorCategory::Hooks, "Error", ErrorSeverity::Error},
      {ErrorCategory::PreserveManualMemo, "Compilation Skipped", ErrorSeverity::Error},
      {ErrorCategory::IncompatibleLibrary, "Compilation Skipped", ErrorSeverity::Warning},
      {ErrorCategory::EffectDependencies, "Compilation Skipped", ErrorSeverity::Warning},
      {ErrorCategory::UnsupportedSyntax, "Compilation Skipped", ErrorSeverity::Warning},
      {ErrorCategory::Invariant, "Invariant", ErrorSeverity::Error},
      {ErrorCategory::Todo, "Todo", ErrorSeverity::Hint},
      {ErrorCategory::Config, "Error", ErrorSeverity::Error},
      {ErrorCategory::FBT, "Error", ErrorSeverity::Error},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(heading(row.category), row.heading) << category_name(row.category);
    // The logged severity is a separate mapping from severity(), so each row states the value
    // expected in events.
    EXPECT_EQ(event_severity(row.category), row.logged) << category_name(row.category);
  }
  // PreserveManualMemo is where the two mappings differ: it is a Warning by category, yet its row
  // above expects Error when logged.
  EXPECT_EQ(severity(ErrorCategory::PreserveManualMemo), ErrorSeverity::Warning);
}

TEST(Diagnostics, EventText) {
  CompilerError error;
  // The detail supplies only its start position to the event text; its message and last field do
  // not appear.
  error.push_diagnostic(CompilerDiagnostic{ErrorCategory::Immutability, "R", "D", {}, std::nullopt}.with_detail(
      DiagnosticErrorDetail{at(3, 2), "not shown", "x"}));
  error.push_error_detail(detail_of(ErrorCategory::Todo, "S", std::nullopt, std::nullopt));
  // The first item reads as heading, reason, description and start position. The second has
  // neither description nor location, so it ends right after the reason, and a blank line
  // separates the two.
  EXPECT_EQ(error.to_string_for_event(), "Error: R. D. (3:2)\n\nTodo: S");

  CompilerError dotted;
  // A description that already ends in a full stop still gets one appended, which gives the two
  // dots expected below.
  dotted.push_error_detail(detail_of(ErrorCategory::Invariant, "Bad", "Ends here.", at(1, 0)));
  EXPECT_EQ(dotted.to_string_for_event(), "Invariant: Bad. Ends here.. (1:0)");
  // With no items the text is empty, without a heading or separator.
  EXPECT_EQ(CompilerError{}.to_string_for_event(), "");
}

TEST(Diagnostics, ErrorToDiagnostic) {
  // An error without items still converts, to an Invariant diagnostic with a fixed reason, so
  // callers get a diagnostic even from an empty error.
  auto unknown = CompilerDiagnostic::from_error(CompilerError{});
  EXPECT_EQ(unknown,
            (CompilerDiagnostic{ErrorCategory::Invariant, "Unknown compiler error", std::nullopt, {}, std::nullopt}));

  CompilerError three;
  auto first = detail_of(ErrorCategory::Refs, "first", "why", at(2, 4));
  // Suggestions are set here to show that the conversion drops them: the expected diagnostic has
  // none.
  first.suggestions = std::vector<CompilerSuggestion>{{CompilerSuggestionOp::Remove, {1, 2}, "drop", std::nullopt}};
  three.push_error_detail(first);
  three.push_error_detail(detail_of(ErrorCategory::Todo, "second", std::nullopt, std::nullopt));
  three.push_diagnostic(CompilerDiagnostic{ErrorCategory::Hooks, "third", std::nullopt, {}, std::nullopt});
  // Only the first of the three items survives. Its location becomes a single error detail whose
  // message repeats the reason, "first", while the description "why" moves across unchanged.
  auto converted = CompilerDiagnostic::from_error(std::move(three));
  EXPECT_EQ(converted, (CompilerDiagnostic{ErrorCategory::Refs,
                                           "first",
                                           "why",
                                           {DiagnosticErrorDetail{at(2, 4), "first", std::nullopt}},
                                           std::nullopt}));

  // When the first item is already a diagnostic it is returned as it is, hint included, rather
  // than rebuilt.
  CompilerError diagnostic_first;
  CompilerDiagnostic kept{ErrorCategory::Purity, "p", std::nullopt, {DiagnosticHintDetail{"h"}}, std::nullopt};
  diagnostic_first.push_diagnostic(kept);
  EXPECT_EQ(CompilerDiagnostic::from_error(std::move(diagnostic_first)), kept);
}

TEST(Diagnostics, DiagnosticToError) {
  std::vector<CompilerSuggestion> suggestions{{CompilerSuggestionOp::Replace, {3, 9}, "fix", "y"}};
  auto todo = CompilerDiagnostic{ErrorCategory::Todo, "later", "desc", {}, suggestions}
                  .with_detail(DiagnosticHintDetail{"hint"})
                  .with_detail(DiagnosticErrorDetail{std::nullopt, "none", std::nullopt})
                  .with_detail(DiagnosticErrorDetail{at(7, 1), "seven", "id"});
  auto error = CompilerError::from_diagnostic(std::move(todo));
  EXPECT_TRUE(error.is_thrown);
  ASSERT_EQ(error.details.size(), 1u);
  EXPECT_EQ(std::get<CompilerErrorDetail>(error.details[0]),
            (CompilerErrorDetail{ErrorCategory::Todo, "later", "desc", at(7, 1), suggestions}));

  // A hint carries no location, so the flattened detail has none either.
  auto unlocated = CompilerError::from_diagnostic(
      CompilerDiagnostic{ErrorCategory::Todo, "t", std::nullopt, {DiagnosticHintDetail{"h"}}, std::nullopt});
  EXPECT_FALSE(std::get<CompilerErrorDetail>(unlocated.details[0]).loc);

  // A diagnostic of this other category is not flattened: it is stored whole as the single item,
  // with its hint intact.
  CompilerDiagnostic other{ErrorCategory::Globals, "g", std::nullopt, {DiagnosticHintDetail{"h"}}, std::nullopt};
  auto plain = CompilerError::from_diagnostic(other);
  EXPECT_TRUE(plain.is_thrown);
  ASSERT_EQ(plain.details.size(), 1u);
  EXPECT_EQ(std::get<CompilerDiagnostic>(plain.details[0]), other);
}

}  // namespace
}  // namespace zoruz_compiler_diagnostics
