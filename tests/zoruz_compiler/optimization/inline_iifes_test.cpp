// Inlining of immediately invoked functions: the dump after the pass, through the compile
// harness, equals the reviewed golden in goldens/inline_iifes/. One returning exit: the direct
// form (the body loads the result and runs on). Two returns, or only a throw: the labelled form
// (the result declared with Let, promoted to "#t" and its declaration id, assigned before each
// break). Calls with arguments, of async or generator functions, of a named variable's function,
// and calls in a value block stay; two calls in a row are both inlined.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "compile_harness.h"

namespace inline_iifes_test_file {

namespace {

TEST(InlineImmediatelyInvokedFunctionExpressions, DumpsEqualGoldens) {
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"direct_form", "function f(x) { const y = (() => { return x; })(); return y; }"},
      {"labelled_form_two_returns",
       "function f(a) { const y = (() => { if (a) { return 1; } else { return 2; } })(); return y; }"},
      {"labelled_form_only_throws", "function f(a) { (() => { throw a; })(); return 1; }"},
      {"not_inlined",
       "function f(a) { const b = (x => x)(1); const c = (async () => { return 1; })(); "
       "const d = (function* () {})(); const g = () => { return 2; }; const e = g(); return [b, c, d, e]; }"},
      {"in_a_value_block", "function f(a) { const y = a ? (() => { return 1; })() : 2; return y; }"},
      {"two_in_a_row", "function f(a) { (() => { a(); })(); (() => { a(1); })(); return a; }"},
  };
  std::vector<compiler_test::GoldenRow> goldens;
  for (const auto& [name, source] : rows)
    goldens.push_back({name, source, "InlineImmediatelyInvokedFunctionExpressions"});
  compiler_test::expect_golden_dumps("optimization/goldens/inline_iifes", goldens);
}

}  // namespace

}  // namespace inline_iifes_test_file
