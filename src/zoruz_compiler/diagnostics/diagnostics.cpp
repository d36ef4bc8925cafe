/*
 * Holds the fixed facts about error categories and the conversions between the two kinds of error
 * item. Name and severity come from one table indexed by the category's number, and headings and
 * event severities are derived from it with a few exceptions. The item accessors hide which of the
 * two record types an item holds, so reports and event text can treat both alike. Conversions take
 * their argument by value and move strings out of it; pointers and references handed out by the
 * accessors point into the item and last only as long as it does.
 */
#include "zoruz_compiler/diagnostics/diagnostics.h"

#include <array>
#include <string>

namespace zoruz_compiler_diagnostics {

namespace {

struct CategoryRow {
  std::string_view name;
  ErrorSeverity severity;
};

constexpr std::string_view SKIPPED = "Compilation Skipped";

// The rows must stand in the order of the enumerators' values, because a category's number is its
// index. A new category needs its row at the same position and a higher ERROR_CATEGORY_COUNT; a
// row left out at the end would be an empty name with severity 0.
constexpr std::array<CategoryRow, ERROR_CATEGORY_COUNT> CATEGORY_ROWS{{
    {"Hooks", ErrorSeverity::Error},
    {"CapitalizedCalls", ErrorSeverity::Error},
    {"StaticComponents", ErrorSeverity::Error},
    {"UseMemo", ErrorSeverity::Error},
    {"VoidUseMemo", ErrorSeverity::Error},
    {"PreserveManualMemo", ErrorSeverity::Warning},
    {"MemoDependencies", ErrorSeverity::Error},
    {"IncompatibleLibrary", ErrorSeverity::Warning},
    {"Immutability", ErrorSeverity::Error},
    {"Globals", ErrorSeverity::Error},
    {"Refs", ErrorSeverity::Error},
    {"EffectDependencies", ErrorSeverity::Warning},
    {"EffectExhaustiveDependencies", ErrorSeverity::Error},
    {"EffectSetState", ErrorSeverity::Error},
    {"EffectDerivationsOfState", ErrorSeverity::Error},
    {"ErrorBoundaries", ErrorSeverity::Error},
    {"Purity", ErrorSeverity::Error},
    {"RenderSetState", ErrorSeverity::Error},
    {"Invariant", ErrorSeverity::Error},
    {"Todo", ErrorSeverity::Hint},
    {"Syntax", ErrorSeverity::Error},
    {"UnsupportedSyntax", ErrorSeverity::Warning},
    {"Config", ErrorSeverity::Error},
    {"Gating", ErrorSeverity::Error},
    {"Suppression", ErrorSeverity::Error},
    {"FBT", ErrorSeverity::Error},
}};

const CategoryRow& row_of(ErrorCategory category) {
  auto index = static_cast<std::size_t>(category);
  // A value outside the enumeration can only come from a cast; treat it as an internal error.
  return index < CATEGORY_ROWS.size() ? CATEGORY_ROWS[index] : CATEGORY_ROWS[18];
}

}  // namespace

std::string_view category_name(ErrorCategory category) { return row_of(category).name; }

ErrorSeverity severity(ErrorCategory category) { return row_of(category).severity; }

std::string_view heading(ErrorCategory category) {
  switch (category) {
    case ErrorCategory::Invariant:
      return "Invariant";
    case ErrorCategory::Todo:
      return "Todo";
    default:
      return row_of(category).severity == ErrorSeverity::Warning ? SKIPPED : std::string_view("Error");
  }
}

ErrorSeverity event_severity(ErrorCategory category) {
  // This is the one category whose event severity differs from the table, where it is a Warning
  // and so gets the "skipped" heading.
  return category == ErrorCategory::PreserveManualMemo ? ErrorSeverity::Error : severity(category);
}

std::string_view severity_name(ErrorSeverity severity) {
  switch (severity) {
    case ErrorSeverity::Error:
      return "Error";
    case ErrorSeverity::Warning:
      return "Warning";
    case ErrorSeverity::Hint:
      return "Hint";
    case ErrorSeverity::Off:
      return "Off";
  }
  // Reached just for a value cast from outside the enumeration. The switch has no default, so a
  // compiler can warn when an enumerator is added without a case.
  return "Error";
}

const SourceLocation* CompilerDiagnostic::primary_location() const {
  for (const auto& detail : details) {
    // Hints and error details without a location are passed over. The pointer leads into
    // `details`, so changing that vector can invalidate it.
    if (const auto* error = std::get_if<DiagnosticErrorDetail>(&detail); error && error->loc) return &*error->loc;
  }
  return nullptr;
}

CompilerDiagnostic CompilerDiagnostic::from_detail(CompilerErrorDetail detail) {
  CompilerDiagnostic diagnostic;
  diagnostic.category = detail.category;
  // The reason is needed twice: it is copied here and moved into the error detail two lines
  // further down, so this order matters.
  diagnostic.reason = detail.reason;
  diagnostic.description = std::move(detail.description);
  diagnostic.details.emplace_back(DiagnosticErrorDetail{detail.loc, std::move(detail.reason), std::nullopt});
  return diagnostic;
}

CompilerDiagnostic CompilerDiagnostic::from_error(CompilerError error) {
  if (error.details.empty()) {
    CompilerDiagnostic unknown;
    unknown.category = ErrorCategory::Invariant;
    unknown.reason = "Unknown compiler error";
    return unknown;
  }
  auto& first = error.details.front();
  // The error was passed by value, so its first item can be moved out instead of copied.
  if (auto* diagnostic = std::get_if<CompilerDiagnostic>(&first)) return std::move(*diagnostic);
  return from_detail(std::move(std::get<CompilerErrorDetail>(first)));
}

CompilerError CompilerError::from_diagnostic(CompilerDiagnostic diagnostic) {
  CompilerError error;
  if (diagnostic.category != ErrorCategory::Todo) {
    error.push_diagnostic(std::move(diagnostic));
    return error;
  }
  // The pointer leads into diagnostic.details, which none of the moves below touch, so it is still
  // valid when the location is copied into the new detail.
  const SourceLocation* primary = diagnostic.primary_location();
  error.push_error_detail(CompilerErrorDetail{
      .category = ErrorCategory::Todo,
      .reason = std::move(diagnostic.reason),
      .description = std::move(diagnostic.description),
      .loc = primary ? std::optional<SourceLocation>(*primary) : std::nullopt,
      .suggestions = std::move(diagnostic.suggestions),
  });
  return error;
}

std::string CompilerError::to_string_for_event() const {
  std::string out;
  for (const auto& item : details) {
    // Comparing addresses finds the first item by position, so a later item with equal content
    // still gets its separator.
    if (&item != &details.front()) out += "\n\n";
    out += item_headline(item);
    if (const auto& description = description_of(item)) {
      out += ". ";
      out += *description;
      out += '.';
    }
    if (const SourceLocation* loc = item_primary_location(item)) {
      out += " (" + std::to_string(loc->start.line) + ":" + std::to_string(loc->start.column) + ")";
    }
  }
  return out;
}

ErrorCategory item_category(const CompilerErrorItem& item) {
  // Both record types have a member of this name, so one generic lambda serves either alternative.
  return std::visit([](const auto& value) { return value.category; }, item);
}

const std::string& item_reason(const CompilerErrorItem& item) {
  // The explicit return type keeps this a reference into the item; with a deduced one the lambda
  // would return a copy and the result would dangle.
  return std::visit([](const auto& value) -> const std::string& { return value.reason; }, item);
}

const std::optional<std::string>& description_of(const CompilerErrorItem& item) {
  return std::visit([](const auto& value) -> const std::optional<std::string>& { return value.description; }, item);
}

std::string item_headline(const CompilerErrorItem& item) {
  std::string out{heading(item_category(item))};
  out += ": ";
  out += item_reason(item);
  return out;
}

const SourceLocation* item_primary_location(const CompilerErrorItem& item) {
  if (const auto* detail = std::get_if<CompilerErrorDetail>(&item)) return detail->loc ? &*detail->loc : nullptr;
  return std::get<CompilerDiagnostic>(item).primary_location();
}

bool CompilerError::has_category(ErrorCategory category) const {
  for (const auto& item : details) {
    if (item_category(item) == category) return true;
  }
  return false;
}

CompilerError internal_error(std::string message, std::optional<SourceLocation> loc) {
  CompilerError error;
  error.push_error_detail(CompilerErrorDetail{
      .category = ErrorCategory::Invariant,
      .reason = std::move(message),
      .description = std::nullopt,
      .loc = loc,
      .suggestions = std::nullopt,
  });
  return error;
}

}  // namespace zoruz_compiler_diagnostics
