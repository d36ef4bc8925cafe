// Bounded speculation: deep nesting of the ambiguous forms (arrow heads, generic arrows, `<T>x`
// against JSX, type arguments against comparisons) parses in polynomial time: a failed arrow
// head is not tried again, and no attempt is repeated per enclosing attempt. At the depth below
// a parser that retried per enclosing attempt would need some 2^50 steps and could not finish
// within the test timeout; the comparison chains are quadratic (each `<` tries type arguments
// once, to the end of the chain), as in TypeScript's own parser.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ecma/parse/parse.h"
#include "testlib/testlib.h"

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

TEST(Speculation, DeepAmbiguousNestingParses) {
  const int n = 50;
  const Case cases[] = {
      {"parens", Syntax::Ts, "(", "x", ")", true},
      {"parens-not-arrow", Syntax::Ts, "(a, ", "b", ")", true},
      {"arrow-defaults", Syntax::Ts, "(a = ", "1", ") => 1", true},
      {"arrow-defaults-then-not", Syntax::Ts, "(a = (b = ", "1", ") => 1, c)", true},
      {"typed-params", Syntax::Ts, "(a: T = ", "1", "): U => a", true},
      {"generic-calls", Syntax::Ts, "f<T>(", "x", ")", true},
      {"comparisons", Syntax::Ts, "a < (", "b", ")", true},
      {"comparisons-gt", Syntax::Ts, "a < b > (", "c", ")", true},
      {"assertions", Syntax::Ts, "<T>(", "x", ")", true},
      {"generic-arrows", Syntax::Ts, "<T>(x: T) => (", "x", ")", true},
      {"tsx-generic-arrows", Syntax::Tsx, "<T,>(x: T) => (", "x", ")", true},
      {"tsx-elements", Syntax::Tsx, "<a>{(", "x", ")}</a>", true},
      {"flow-typed-arrows", Syntax::Flow, "(x: T): U => (", "x", ")", true},
      {"flow-casts", Syntax::Flow, "((", "x", ": any))", true},
      {"flow-generic-calls", Syntax::Flow, "f<T>(", "x", ")", true},
      {"unclosed", Syntax::Ts, "(a: (b = ", "1", "", false},
      {"unclosed-generics", Syntax::Ts, "f<(", "x", "", false},
  };
  for (const auto& c : cases) {
    ecma::ParseOptions o;
    o.syntax = c.syntax;
    const std::string text = "x = " + repeat(c.open, n) + c.middle + repeat(c.close, n) + ";";
    auto r = ecma::parse_program(text, o);
    if (c.ok) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().display();
    } else {
      EXPECT_FALSE(r) << c.name;
    }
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

}  // namespace
