/*
 * Turns lint and Flow suppression comments into diagnostics, in three steps that a caller chains.
 * The comments of the whole program are scanned once into ranges, the ranges are then narrowed to
 * those that affect one function's offsets, and the rest become one error. The second step hands
 * out pointers into the first step's vector, so that vector must stay alive and unchanged until
 * the error is built. Nothing is kept between calls.
 */
#include "zoruz_compiler/entrypoint/suppression.h"

#include <string_view>

#include "support/unicode.h"
#include "zoruz_compiler/entrypoint/ast_support.h"

namespace zoruz_compiler::entrypoint::suppression {

namespace {

namespace ast = zoruz_compiler_ast;
namespace diag = zoruz_compiler_diagnostics;

// Both alternatives of the variant are the same type, which rules out std::get by type, so a
// visitor that accepts either one is used. The result refers into `comment` and lives only as long
// as it does.
const ast::CommentData& data_of(const ast::Comment& comment) {
  return ast::visit_node([](const ast::CommentData& data) -> const ast::CommentData& { return data; },
                         static_cast<const std::variant<ast::CommentData, ast::CommentData>&>(comment));
}

// A prefix test at the start of `rest`: what follows the name, such as a comma or a reason, is not
// looked at. An empty list matches nothing.
bool starts_with_rule(std::string_view rest, const std::vector<std::string>& rule_names) {
  for (const auto& rule : rule_names) {
    if (rest.starts_with(rule)) return true;
  }
  return false;
}

// Letters and digits of any script, and "_".
bool is_word_character(char32_t c) { return c == '_' || is_unicode_alphanumeric(c); }

// "$Flow" then "FixMe" and word characters, "ExpectedError" or "Issue", then "[zoruz-rule"; only
// the first "$Flow" of the text counts.
bool is_flow_suppression(std::string_view text) {
  auto at = text.find("$Flow");
  if (at == std::string_view::npos) return false;
  std::string_view rest = text.substr(at + 5);
  if (rest.starts_with("FixMe")) {
    rest.remove_prefix(5);
    // For "$FlowFixMeProps[zoruz-rule" this drops "Props" and stops at "[", so the last test
    // holds; a space before the "[" also stops it, and that test fails. Bytes that do not decode
    // end the loop too.
    while (!rest.empty()) {
      auto decoded = support::unicode::decode(rest, 0);
      if (!decoded.valid || !is_word_character(decoded.code_point)) break;
      rest.remove_prefix(decoded.length);
    }
  } else if (rest.starts_with("ExpectedError")) {
    rest.remove_prefix(13);
  } else if (rest.starts_with("Issue")) {
    rest.remove_prefix(5);
  } else {
    return false;
  }
  return rest.starts_with("[zoruz-rule");
}

}  // namespace

std::vector<SuppressionRange> find_program_suppressions(const std::vector<ast::Comment>& comments,
                                                        const std::optional<std::vector<std::string>>& rule_names,
                                                        bool flow_suppressions) {
  // An absent list and an empty one both turn the ESLint tests off. The flag also guards each
  // `*rule_names` below.
  const bool eslint = rule_names && !rule_names->empty();
  std::vector<SuppressionRange> ranges;
  for (const auto& comment : comments) {
    const auto& data = data_of(comment);
    if (!data.start || !data.end) continue;
    std::string_view trimmed = support::unicode::trim_start(data.value);
    std::optional<SuppressionSource> source;
    bool enabled_here = false;
    constexpr std::string_view NEXT_LINE = "eslint-disable-next-line ";
    // The trailing space keeps this from matching "eslint-disable-next-line". A comment that names
    // no rule after the directive gives no range.
    constexpr std::string_view DISABLE = "eslint-disable ";
    if (eslint && trimmed.starts_with(NEXT_LINE) && starts_with_rule(trimmed.substr(NEXT_LINE.size()), *rule_names)) {
      source = SuppressionSource::Eslint;
      enabled_here = true;
    } else if (flow_suppressions && is_flow_suppression(data.value)) {
      source = SuppressionSource::Flow;
      enabled_here = true;
    }
    if (eslint && trimmed.starts_with(DISABLE) && starts_with_rule(trimmed.substr(DISABLE.size()), *rule_names)) {
      source = SuppressionSource::Eslint;
    }
    if (!source) continue;
    ranges.push_back({data, enabled_here ? std::optional<ast::CommentData>(data) : std::nullopt, *source});
  }
  return ranges;
}

// A range without an enable comment has no end to compare, so only its start is tested. For a
// function at 100 to 200, a next-line comment at 120 to 150 is inside; one at 80 to 95 starts
// before the function but does not end after 200, so it is dropped.
std::vector<const SuppressionRange*> filter_suppressions_that_affect_function(
    const std::vector<SuppressionRange>& suppressions, std::uint32_t function_start, std::uint32_t function_end) {
  std::vector<const SuppressionRange*> out;
  for (const auto& range : suppressions) {
    if (!range.disable_comment.start) continue;
    const std::uint32_t start = *range.disable_comment.start;
    const auto& enable = range.enable_comment;
    const bool inside = start > function_start && (!enable || (enable->end && *enable->end < function_end));
    const bool around = start < function_start && (!enable || (enable->end && *enable->end > function_end));
    if (inside || around) out.push_back(&range);
  }
  return out;
}

diag::CompilerError suppressions_to_compiler_error(const std::vector<const SuppressionRange*>& suppressions) {
  diag::CompilerError error;
  for (const SuppressionRange* range : suppressions) {
    const auto& comment = range->disable_comment;
    // Both offsets are dereferenced for the suggestion below. Ranges made by
    // find_program_suppressions have them.
    if (!comment.start || !comment.end) continue;
    const bool flow = range->source == SuppressionSource::Flow;
    diag::CompilerDiagnostic diagnostic;
    diagnostic.category = diag::ErrorCategory::Suppression;
    diagnostic.reason = flow ? "Razoz Edavadur has skipped optimizing this component because one or more Zoruz rule "
                               "violations were reported by Flow"
                             : "Razoz Edavadur has skipped optimizing this component because one or more Zoruz ESLint "
                               "rules were disabled";
    diagnostic.description =
        "Razoz Edavadur only works when your components follow all the rules of Zoruz, disabling them may result in "
        "unexpected or incorrect behavior. Found suppression `" +
        std::string(support::unicode::trim(comment.value)) + "`";
    diagnostic.details.emplace_back(
        diag::DiagnosticErrorDetail{to_diagnostic_location(comment.loc), "Found Zoruz rule suppression", std::nullopt});
    diagnostic.suggestions = std::vector<diag::CompilerSuggestion>{{
        diag::CompilerSuggestionOp::Remove,
        {*comment.start, *comment.end},
        flow ? "Remove the Flow suppression and address the Zoruz error"
             : "Remove the ESLint suppression and address the Zoruz error",
        std::nullopt,
    }};
    error.push_diagnostic(std::move(diagnostic));
  }
  return error;
}

}  // namespace zoruz_compiler::entrypoint::suppression
