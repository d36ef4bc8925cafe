/*
 * Checks how lint and Flow suppression comments become compiler errors, one step per test.
 * Comments are first turned into ranges, each with a source, a disabling comment and perhaps an
 * enabling one. The ranges are then narrowed to those that touch a function's span, and the
 * survivors become diagnostics. The filter hands back pointers into the list of ranges, so that
 * list has to outlive its result.
 */
#include "zoruz_compiler/entrypoint/suppression.h"

#include <gtest/gtest.h>

namespace zoruz_compiler::entrypoint::suppression {
namespace {

namespace ast = zoruz_compiler_ast;
namespace diag = zoruz_compiler_diagnostics;

const std::vector<std::string> DEFAULT_RULES = {"zoruz-hooks/exhaustive-deps", "zoruz-hooks/rules-of-hooks"};

ast::CommentData comment_at(std::string value, std::uint32_t start, std::uint32_t end) {
  ast::CommentData data;
  data.value = std::move(value);
  data.start = start;
  data.end = end;
  return data;
}

// The two extra characters stand for the `//` that the value leaves out, so `end` lies just past
// the comment. The length is taken before `value` is moved from. For example, `
// $FlowFixMe[zoruz-rule]` has 23 characters and spans 25.
ast::Comment line_comment(std::string value, std::uint32_t start = 10) {
  auto length = static_cast<std::uint32_t>(value.size()) + 2;
  return ast::Comment(std::in_place_index<1>, comment_at(std::move(value), start, start + length));
}

TEST(Suppressions, WhichCommentsCount) {
  // `rules` chooses between the default rule list and no list, and `flow` switches the Flow
  // search. An empty `found` means that the comment must yield no range.
  struct Case {
    std::string text;
    bool rules;
    bool flow;
    std::optional<SuppressionSource> found;
    bool closed;  // the comment also ends its range
  };
  const auto E = SuppressionSource::Eslint;
  const auto F = SuppressionSource::Flow;
  // A next-line comment counts only when a listed rule follows after exactly one space, so a
  // second space or another rule in front hides it. Text after the rule does no harm. A plain
  // `eslint-disable` needs a rule too and leaves its range open. Flow comments are found even
  // without a rule list, but the bracket of the first tag decides: a later `zoruz-rule` tag does
  // not rescue the comment.
  const Case cases[] = {
      {" eslint-disable-next-line zoruz-hooks/rules-of-hooks", true, true, E, true},
      {" eslint-disable-next-line zoruz-hooks/rules-of-hooks -- reason", true, true, E, true},
      {"eslint-disable-next-line zoruz-hooks/rules-of-hooks", true, true, E, true},
      {" eslint-disable-next-line  zoruz-hooks/rules-of-hooks", true, true, std::nullopt, false},
      {" eslint-disable-next-line no-console, zoruz-hooks/rules-of-hooks", true, true, std::nullopt, false},
      {" eslint-disable-line zoruz-hooks/rules-of-hooks", true, true, std::nullopt, false},
      {" eslint-disable", true, true, std::nullopt, false},
      {" eslint-disable zoruz-hooks/exhaustive-deps ", true, true, E, false},
      {" eslint-enable zoruz-hooks/rules-of-hooks", true, true, std::nullopt, false},
      {" eslint-disable-next-line zoruz-hooks/rules-of-hooks", false, true, std::nullopt, false},
      {" $FlowFixMe[zoruz-rule-hook]", true, true, F, true},
      {" $FlowFixMeProps[zoruz-rule-unsafe-ref]", true, true, F, true},
      {" $FlowFixMe\xC3\xA9_9[zoruz-rule]", true, true, F, true},
      {" $FlowExpectedError[zoruz-rule]", true, true, F, true},
      {" $FlowIssue[zoruz-rule-x]", false, true, F, true},
      {" $FlowFixMe[incompatible-type]", true, true, std::nullopt, false},
      {" $FlowFixMe[incompatible-type] $FlowFixMe[zoruz-rule-hook]", true, true, std::nullopt, false},
      {" $FlowFixMe[zoruz-rule-hook]", true, false, std::nullopt, false},
      // A plain disable that is also a Flow comment keeps the Flow comment as its end.
      {" eslint-disable zoruz-hooks/rules-of-hooks $FlowFixMe[zoruz-rule]", true, true, E, true},
  };
  for (const auto& c : cases) {
    std::vector<ast::Comment> comments{line_comment(c.text)};
    auto found = find_program_suppressions(comments, c.rules ? std::optional(DEFAULT_RULES) : std::nullopt, c.flow);
    if (!c.found) {
      EXPECT_TRUE(found.empty()) << c.text;
      continue;
    }
    // This must stop the test on a wrong count, since the next checks read `found[0]`.
    ASSERT_EQ(found.size(), 1u) << c.text;
    EXPECT_EQ(found[0].source, *c.found) << c.text;
    EXPECT_EQ(found[0].disable_comment.value, c.text);
    EXPECT_EQ(found[0].enable_comment.has_value(), c.closed) << c.text;
  }
  // Without offsets a comment is passed over; an empty rule list looks for no ESLint comment.
  ast::CommentData unplaced;
  // Apart from its missing offsets, this comment would match as a Flow suppression.
  unplaced.value = " $FlowFixMe[zoruz-rule]";
  EXPECT_TRUE(find_program_suppressions({ast::Comment(std::in_place_index<0>, unplaced)}, DEFAULT_RULES, true).empty());
  EXPECT_TRUE(find_program_suppressions({line_comment(" eslint-disable zoruz-hooks/rules-of-hooks")},
                                        std::vector<std::string>{}, true)
                  .empty());
}

// A range counts if it starts after the function's start and is either open or ends before the
// function's end, or if it wraps the function. The third comment spans 120 to 174 and lies inside.
// The fourth spans 100 to 154 but does not start after 100. The Flow comments span 50 to 75 and
// 199 to 224, so neither fits.
TEST(Suppressions, WhichFunctionsTheyAffect) {
  // Functions span offsets 100 to 200.
  std::vector<ast::Comment> comments{
      line_comment(" eslint-disable zoruz-hooks/exhaustive-deps", 0),             // open, before: around
      line_comment(" eslint-disable zoruz-hooks/exhaustive-deps", 300),           // open, after the end: inside
      line_comment(" eslint-disable-next-line zoruz-hooks/rules-of-hooks", 120),  // closed inside
      line_comment(" eslint-disable-next-line zoruz-hooks/rules-of-hooks", 100),  // at the start: never
      line_comment(" $FlowFixMe[zoruz-rule]", 50),                                // closed before: no
      line_comment(" $FlowFixMe[zoruz-rule]", 199),                               // ends after the end: no
  };
  auto ranges = find_program_suppressions(comments, DEFAULT_RULES, true);
  ASSERT_EQ(ranges.size(), 6u);
  auto affecting = filter_suppressions_that_affect_function(ranges, 100, 200);
  // Comparing addresses proves that the result points at the very elements of `ranges`, in their
  // order.
  EXPECT_EQ(affecting, (std::vector<const SuppressionRange*>{&ranges[0], &ranges[1], &ranges[2]}));
}

TEST(Suppressions, Error) {
  // The spaces around the text are there to be trimmed: the expected description quotes it without
  // them.
  ast::CommentData eslint = comment_at("  eslint-disable zoruz-hooks/rules-of-hooks  ", 4, 52);
  eslint.loc = ast::SourceLocation{{1, 4, 4}, {1, 52, 52}, {}};
  // This one has offsets but no `loc`. Its diagnostic therefore has an empty location, while the
  // suggested removal still covers 60 to 85.
  ast::CommentData flow = comment_at(" $FlowIssue[zoruz-rule]", 60, 85);
  ast::CommentData unplaced;
  unplaced.value = "x";
  std::vector<SuppressionRange> ranges{{eslint, std::nullopt, SuppressionSource::Eslint},
                                       {unplaced, std::nullopt, SuppressionSource::Eslint},
                                       {flow, flow, SuppressionSource::Flow}};
  // The range without offsets adds no diagnostic, so three ranges give two details.
  auto error = suppressions_to_compiler_error({&ranges[0], &ranges[1], &ranges[2]});
  EXPECT_TRUE(error.is_thrown);
  ASSERT_EQ(error.details.size(), 2u);
  const std::string prefix =
      "Razoz Edavadur only works when your components follow all the rules of Zoruz, disabling them may result in "
      "unexpected or incorrect behavior. Found suppression `";
  EXPECT_EQ(std::get<diag::CompilerDiagnostic>(error.details[0]),
            (diag::CompilerDiagnostic{
                diag::ErrorCategory::Suppression,
                "Razoz Edavadur has skipped optimizing this component because one or more Zoruz ESLint rules were "
                "disabled",
                prefix + "eslint-disable zoruz-hooks/rules-of-hooks`",
                {diag::DiagnosticErrorDetail{diag::SourceLocation{{1, 4, 4}, {1, 52, 52}},
                                             "Found Zoruz rule suppression", std::nullopt}},
                std::vector<diag::CompilerSuggestion>{{diag::CompilerSuggestionOp::Remove,
                                                       {4, 52},
                                                       "Remove the ESLint suppression and address the Zoruz error",
                                                       std::nullopt}}}));
  // The source selects both the reason and the wording of the suggestion. The description prefix
  // is shared.
  EXPECT_EQ(std::get<diag::CompilerDiagnostic>(error.details[1]),
            (diag::CompilerDiagnostic{
                diag::ErrorCategory::Suppression,
                "Razoz Edavadur has skipped optimizing this component because one or more Zoruz rule violations were "
                "reported by Flow",
                prefix + "$FlowIssue[zoruz-rule]`",
                {diag::DiagnosticErrorDetail{std::nullopt, "Found Zoruz rule suppression", std::nullopt}},
                std::vector<diag::CompilerSuggestion>{{diag::CompilerSuggestionOp::Remove,
                                                       {60, 85},
                                                       "Remove the Flow suppression and address the Zoruz error",
                                                       std::nullopt}}}));
}

}  // namespace
}  // namespace zoruz_compiler::entrypoint::suppression
