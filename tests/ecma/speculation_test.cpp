// Bounded speculation: deep nesting of the ambiguous forms (arrow heads, generic arrows, `<T>x`
// against JSX, type arguments against comparisons) costs linear time in the nesting depth. The
// cost is counted, not timed: the tokens the parser reads, re-reads after a failed speculative
// parse included, at most double when the depth doubles (a parser that retried per enclosing
// attempt would quadruple or worse).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ecma/parse/parse.h"
#include "testlib/testlib.h"

namespace speculation_test_file {

namespace {

using ecma::Syntax;

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct Case {
  const char* name;
  Syntax syntax;
  std::string open, middle, close;
  bool ok;
};

const Case kCases[] = {
    {"parens", Syntax::Ts, "(", "x", ")", true},
    {"parens-not-arrow", Syntax::Ts, "(a, ", "b", ")", true},
    {"arrow-defaults", Syntax::Ts, "(a = ", "1", ") => 1", true},
    {"arrow-defaults-then-not", Syntax::Ts, "(a = (b = ", "1", ") => 1, c)", true},
    {"typed-params", Syntax::Ts, "(a: T = ", "1", "): U => a", true},
    {"generic-calls", Syntax::Ts, "f<T>(", "x", ")", true},
    {"comparisons", Syntax::Ts, "a < (", "b", ")", true},
    {"comparisons-tsx", Syntax::Tsx, "a < (", "b", ")", true},
    {"comparisons-flow", Syntax::Flow, "a < (", "b", ")", true},
    {"comparisons-gt", Syntax::Ts, "a < b > (", "c", ")", true},
    {"comparisons-calls", Syntax::Ts, "a < f(", "b", ")", true},
    {"comparisons-arrays", Syntax::Ts, "a < [", "b", "]", true},
    {"assertions", Syntax::Ts, "<T>(", "x", ")", true},
    {"generic-arrows", Syntax::Ts, "<T>(x: T) => (", "x", ")", true},
    {"tsx-generic-arrows", Syntax::Tsx, "<T,>(x: T) => (", "x", ")", true},
    {"tsx-elements", Syntax::Tsx, "<a>{(", "x", ")}</a>", true},
    {"flow-typed-arrows", Syntax::Flow, "(x: T): U => (", "x", ")", true},
    {"flow-casts", Syntax::Flow, "((", "x", ": any))", true},
    {"flow-generic-calls", Syntax::Flow, "f<T>(", "x", ")", true},
    {"flow-parens", Syntax::Flow, "(", "x", ")", true},
    {"flow-arrow-defaults", Syntax::Flow, "(a = ", "1", ") => 1", true},
    {"flow-arrow-defaults-then-not", Syntax::Flow, "(a = (b = ", "1", ") => 1, c)", true},
    {"flow-typed-params", Syntax::Flow, "(a: T = ", "1", "): U => a", true},
    {"flow-typed-then-not", Syntax::Flow, "(a = (b: T = ", "1", ") => 1, c)", true},
    {"flow-casts-then-arrows", Syntax::Flow, "(a = (b: T) => ", "1", ", c)", true},
    {"flow-arrow-generics", Syntax::Flow, "<T>(x: T) => (", "x", ")", true},
    {"flow-conditional-arrows", Syntax::Flow, "a ? (b): c => (", "d", ") : e", true},
    {"flow-conditional-casts", Syntax::Flow, "a ? (b: T) : (", "c", ")", true},
    {"flow-comparisons-gt", Syntax::Flow, "a < b > (", "c", ")", true},
    {"flow-unclosed", Syntax::Flow, "(a: (b = ", "1", "", false},
    {"flow-unclosed-generics", Syntax::Flow, "f<(", "x", "", false},
    {"flow-unclosed-casts", Syntax::Flow, "((", "x", "", false},
    {"async-calls", Syntax::Es, "async(", "x", ")", true},
    {"async-calls-ts", Syntax::Ts, "async(", "x", ")", true},
    {"async-calls-flow", Syntax::Flow, "async(", "x", ")", true},
    {"async-arrow-defaults-then-not", Syntax::Es, "async (a = async (b = ", "1", ") => 1, c)", true},
    {"async-arrow-defaults-then-not-ts", Syntax::Ts, "async (a = async (b = ", "1", ") => 1, c)", true},
    {"async-arrow-defaults-then-not-flow", Syntax::Flow, "async (a = async (b = ", "1", ") => 1, c)", true},
    {"async-paren-defaults-ts", Syntax::Ts, "async (a = (b = ", "1", ") => 1, c) => 1", true},
    {"async-paren-defaults-flow", Syntax::Flow, "async (a = (b = ", "1", ") => 1, c) => 1", true},
    {"async-typed-ts", Syntax::Ts, "async (a = async (b: T = ", "1", ") => 1, c)", true},
    {"async-typed-flow", Syntax::Flow, "async (a = async (b: T = ", "1", "): U => 1, c)", true},
    // a `<` before a type literal or tuple whose member has a computed key reads that key both
    // as type arguments and as an expression
    {"type-literal-keys", Syntax::Ts, "a<{[", "x", "", false},
    {"type-literal-keys-tsx", Syntax::Tsx, "a<{[", "x", "", false},
    {"tuple-type-literal-keys", Syntax::Tsx, "a<[{[", "x", "", false},
    {"indexed-type-literal-keys", Syntax::Tsx, "a<b[[{[", "x", "]}]]", false},
    // a `(` in a type looks ahead over a bracketed parameter pattern for `=>`
    {"function-type-lookahead", Syntax::Ts, "a<([", "x", "", false},
    {"function-type-lookahead-closed", Syntax::Ts, "a<([", "x", "])", true},
    {"function-type-lookahead-defaults", Syntax::Tsx, "({a = b<(", "x", ")})", false},
    {"unclosed", Syntax::Ts, "(a: (b = ", "1", "", false},
    {"unclosed-generics", Syntax::Ts, "f<(", "x", "", false},
    {"unclosed-comparisons", Syntax::Ts, "a < (", "b", "", false},
};

// Parses the case nested n deep; returns the tokens read, or 0 when the outcome is not the expected one.
std::uint64_t tokens_at_depth(const Case& c, int n) {
  ecma::ParseOptions o;
  o.syntax = c.syntax;
  ecma::ParseStats stats;
  o.stats = &stats;
  const std::string text = "x = " + repeat(c.open, n) + c.middle + repeat(c.close, n) + ";";
  auto r = ecma::parse_program(text, o);
  if (r.has_value() != c.ok) {
    ADD_FAILURE() << c.name << " at depth " << n << ": " << (r ? "accepted" : r.error().display());
    return 0;
  }
  return stats.tokens;
}

TEST(Speculation, DeepAmbiguousNestingCostsLinearTime) {
  for (const auto& c : kCases) {
    const std::uint64_t at50 = tokens_at_depth(c, 50), at100 = tokens_at_depth(c, 100);
    if (at50 == 0 || at100 == 0) continue;
    // Doubling the depth doubles the tokens, plus the fixed cost of the statement around it.
    EXPECT_LE(at100, 2 * at50 + 16) << c.name << ": " << at50 << " tokens at depth 50, " << at100 << " at 100";
  }
}

// A fuzzer input (unclosed `a<[` and `[({[(` chains): each `<` that begins no type arguments is
// tried once, not again per enclosing attempt; retried, it took minutes.
TEST(Speculation, FailedTypeArgumentsAreNotRetried) {
  std::ifstream in(testlib::source_dir() + "/tests/ecma/snippets/nested_type_args.js");
  std::stringstream text;
  text << in.rdbuf();
  ASSERT_GT(text.str().size(), 1000u);
  ecma::ParseOptions o;
  o.syntax = Syntax::Ts;
  o.goal = ecma::Goal::Module;
  EXPECT_FALSE(ecma::parse_program(text.str(), o));
}

// Fuzzer inputs (about 1000 nested `[[`, `({a = infer<…`, `typeof`): past the nesting limit the
// parse ends at once; retrying each enclosing speculative parse took tens of seconds.
TEST(Speculation, TheNestingLimitEndsTheParse) {
  const std::string inputs[] = {
      "x = " + repeat("({a = infer<fren[[{[[", 300) + "x;",
      "x = " + repeat("({a = infer<fren[[{[[", 150) + repeat("typeof[[", 150) + "x;",
  };
  for (const auto& text : inputs) {
    for (Syntax syntax : {Syntax::Ts, Syntax::Tsx}) {
      ecma::ParseOptions o;
      o.syntax = syntax;
      o.max_depth = 1000;  // the inputs nest about 2,700 levels
      ecma::ParseStats stats;
      o.stats = &stats;
      auto r = ecma::parse_program(text, o);
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().reason.find("deep"), std::string::npos) << r.error().display();
      // a limit failure that speculation retried read millions of tokens here
      EXPECT_LT(stats.tokens, text.size()) << text.substr(0, 40);
    }
  }
}

}  // namespace

}  // namespace speculation_test_file
