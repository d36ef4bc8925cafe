#pragma once
// The compiler's error model: every problem the compiler finds is one of these records.
// A pass that cannot go on returns a `CompilerError` through `PassResult`; a pass that records
// a problem and goes on stores the same records in its environment's error list.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/optional_index.h"

namespace zoruz_compiler_diagnostics {

// The address of the Zoruz documentation that diagnostics link to.
inline constexpr std::string_view documentation_site = "https://zoruz.dev";
// The site's address followed by `path` ("/reference/...").
inline std::string documentation_link(std::string_view path) {
  return std::string(documentation_site) + std::string(path);
}

enum class ErrorSeverity : std::uint8_t { Error = 0, Warning = 1, Hint = 2, Off = 3 };

enum class ErrorCategory : std::uint8_t {
  Hooks = 0,
  CapitalizedCalls = 1,
  StaticComponents = 2,
  UseMemo = 3,
  VoidUseMemo = 4,
  PreserveManualMemo = 5,
  MemoDependencies = 6,
  IncompatibleLibrary = 7,
  Immutability = 8,
  Globals = 9,
  Refs = 10,
  EffectDependencies = 11,
  EffectExhaustiveDependencies = 12,
  EffectSetState = 13,
  EffectDerivationsOfState = 14,
  ErrorBoundaries = 15,
  Purity = 16,
  RenderSetState = 17,
  Invariant = 18,
  Todo = 19,
  Syntax = 20,
  UnsupportedSyntax = 21,
  Config = 22,
  Gating = 23,
  Suppression = 24,
  FBT = 25,
};

inline constexpr std::size_t ERROR_CATEGORY_COUNT = 26;

// The category's name, exactly as printed ("Invariant", "UnsupportedSyntax", ...).
std::string_view category_name(ErrorCategory category);
// The category's severity: Warning for the four "skipped" categories (PreserveManualMemo among
// them), Hint for Todo, Error for the rest.
ErrorSeverity severity(ErrorCategory category);
// The category's heading in reports and event text: "Compilation Skipped" for the four skipped
// categories, "Invariant", "Todo", else "Error".
std::string_view heading(ErrorCategory category);
// The severity a logged event of the category carries: as `severity`, but Error for
// PreserveManualMemo.
ErrorSeverity event_severity(ErrorCategory category);
// "Error", "Warning", "Hint" or "Off".
std::string_view severity_name(ErrorSeverity severity);

using OptionalIndex = support::OptionalIndex;

struct Position {
  std::uint32_t line = 0;    // from 1
  std::uint32_t column = 0;  // from 0
  OptionalIndex index;
  friend bool operator==(const Position&, const Position&) = default;
};

struct SourceLocation {
  Position start;
  Position end;
  friend bool operator==(const SourceLocation&, const SourceLocation&) = default;
};

enum class CompilerSuggestionOp : std::uint8_t { InsertBefore = 0, InsertAfter = 1, Remove = 2, Replace = 3 };

struct CompilerSuggestion {
  CompilerSuggestionOp op = CompilerSuggestionOp::InsertBefore;
  std::pair<std::uint64_t, std::uint64_t> range{0, 0};
  std::string description;
  std::optional<std::string> text;
  friend bool operator==(const CompilerSuggestion&, const CompilerSuggestion&) = default;
};

// A located message of a diagnostic.
struct DiagnosticErrorDetail {
  std::optional<SourceLocation> loc;
  std::optional<std::string> message;
  std::optional<std::string> identifier_name;
  friend bool operator==(const DiagnosticErrorDetail&, const DiagnosticErrorDetail&) = default;
};

struct DiagnosticHintDetail {
  std::string message;
  friend bool operator==(const DiagnosticHintDetail&, const DiagnosticHintDetail&) = default;
};

using CompilerDiagnosticDetail = std::variant<DiagnosticErrorDetail, DiagnosticHintDetail>;

struct CompilerErrorDetail;
struct CompilerError;

struct CompilerDiagnostic {
  ErrorCategory category = ErrorCategory::Invariant;
  std::string reason;
  std::optional<std::string> description;
  std::vector<CompilerDiagnosticDetail> details;
  std::optional<std::vector<CompilerSuggestion>> suggestions;

  // Appends one detail and hands the diagnostic back, for building one with a chain of calls.
  CompilerDiagnostic with_detail(CompilerDiagnosticDetail detail) && {
    details.push_back(std::move(detail));
    return std::move(*this);
  }
  // The location of the first error detail that has one.
  const SourceLocation* primary_location() const;

  // One error detail at the detail's location whose message is the reason; suggestions dropped.
  static CompilerDiagnostic from_detail(CompilerErrorDetail detail);
  // The first item of the error as a diagnostic ("Unknown compiler error" when it has none);
  // later items are dropped.
  static CompilerDiagnostic from_error(CompilerError error);
  friend bool operator==(const CompilerDiagnostic&, const CompilerDiagnostic&) = default;
};

struct CompilerErrorDetail {
  ErrorCategory category = ErrorCategory::Invariant;
  std::string reason;
  std::optional<std::string> description;
  std::optional<SourceLocation> loc;
  std::optional<std::vector<CompilerSuggestion>> suggestions;
  friend bool operator==(const CompilerErrorDetail&, const CompilerErrorDetail&) = default;
};

using CompilerErrorItem = std::variant<CompilerDiagnostic, CompilerErrorDetail>;

ErrorCategory item_category(const CompilerErrorItem& item);
const std::string& item_reason(const CompilerErrorItem& item);
const std::optional<std::string>& description_of(const CompilerErrorItem& item);
// "{heading}: {reason}", the first line of an item in reports and event text.
std::string item_headline(const CompilerErrorItem& item);
// An error detail's `loc`, or a diagnostic's primary location; null when there is none.
const SourceLocation* item_primary_location(const CompilerErrorItem& item);

struct CompilerError {
  std::vector<CompilerErrorItem> details;
  bool is_thrown = true;

  void push_diagnostic(CompilerDiagnostic diagnostic) { details.emplace_back(std::move(diagnostic)); }
  void push_error_detail(CompilerErrorDetail detail) { details.emplace_back(std::move(detail)); }
  bool has_category(ErrorCategory category) const;
  // One line per item, "{heading}: {reason}[. {description}.][ ({line}:{column})]", the items
  // separated by a blank line.
  std::string to_string_for_event() const;

  // An error of one item: the diagnostic itself, or for a Todo diagnostic an error detail at
  // its primary location (its details are dropped).
  static CompilerError from_diagnostic(CompilerDiagnostic diagnostic);
  friend bool operator==(const CompilerError&, const CompilerError&) = default;
};

// The result of every fallible compiler call. An internal fault is an `Invariant` error value
// that ends the current function's compilation; nothing in the compiler aborts or throws across
// a component boundary.
template <class T>
using CompilerResult = std::expected<T, CompilerError>;

// What every pass the pipeline runs returns: nothing, or the error that ends the function's
// compilation. A pass that hands data to a later one returns `CompilerResult<T>` instead.
using PassResult = CompilerResult<void>;
// Nothing, or the diagnostic that ends the function's compilation: the result of a step inside a
// pass, which the pass's entry point returns as its `PassResult`.
using DiagnosticResult = std::expected<void, CompilerDiagnostic>;

// A diagnostic that ends a pass, as the error the pass returns (`CompilerError::from_diagnostic`).
inline std::unexpected<CompilerError> pass_failure(CompilerDiagnostic diagnostic) {
  return std::unexpected(CompilerError::from_diagnostic(std::move(diagnostic)));
}
// A step's result as the pass's result: its diagnostic made the error.
inline PassResult pass_result(DiagnosticResult result) {
  if (result) return {};
  return pass_failure(std::move(result.error()));
}

// An internal error: one `Invariant` detail whose reason is the fixed message, no location.
CompilerError internal_error(std::string message, std::optional<SourceLocation> loc = std::nullopt);

// The same, ready to return from a function whose result is a `CompilerResult`.
inline std::unexpected<CompilerError> internal_failure(std::string message,
                                                       std::optional<SourceLocation> loc = std::nullopt) {
  return std::unexpected(internal_error(std::move(message), loc));
}

}  // namespace zoruz_compiler_diagnostics
