// Functions whose HIR once read values that no instruction defines, so that the aliasing
// inference stopped with an internal error: each now compiles, or stops with the diagnostic of the
// construct the compiler does not support.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compile_harness.h"

namespace undefined_reads_test_file {

TEST(UndefinedReads, EachFunctionStopsWithItsOwnDiagnostic) {
  const std::string class_declaration = "UnsupportedSyntax: Inline `class` declarations are not supported";
  struct Row {
    std::string name;
    std::string source;
    std::vector<std::string> errors;
  };
  const std::vector<Row> rows = {
      {"function declaration named like its parameter",
       "function Foo(props) { function e(e) { return e; } return <div x={e(1)} />; }",
       {}},
      {"function declaration named like a local of its body",
       "function Foo(props) { function d() { let d = 1; return d; } return <div x={d()} />; }",
       {}},
      {"named function expression calling itself",
       "function Foo(props) { const f = function g(n) { return n ? g(n - 1) : 0; }; return <div f={f} />; }",
       {}},
      {"named function expression read in a nested arrow",
       "function Foo(props) { const f = function g(d) { return () => g(d); }; return <div f={f} />; }",
       {}},
      {"class declaration read directly",
       "function Foo(props) { class Test {} const s = make(Test); return <div>{s}</div>; }",
       {class_declaration}},
      {"class declaration read in a nested function",
       "function Foo(props) { class Test {} const s = () => make(Test); return <div>{s}</div>; }",
       {class_declaration}},
      // A var read in an earlier iteration than its declaration: the loop's phi would name an
      // identifier nothing stores.
      {"var read before its declaration in a loop",
       "function useF(a) { for (const x of a) { if (c === undefined) { g(x); } var c = x; } return 1; }",
       {"Todo: [hoisting] EnterSSA: Expected identifier to be defined before being used"}},
  };
  for (const Row& row : rows) EXPECT_EQ(compiler_test::compile(row.source).errors(), row.errors) << row.name;
}

}  // namespace undefined_reads_test_file
