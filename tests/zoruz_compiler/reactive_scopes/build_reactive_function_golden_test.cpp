// The tree after BuildReactiveFunction through the compile harness, against reviewed goldens in
// goldens/build_reactive_function/: labelled ifs without else, branches that both return, loops
// with break and continue, a labelled break out of nested loops, a switch with an empty case,
// try/catch, value blocks at statement level and as values, a for header. And over the same
// sources: building twice gives equal trees and leaves the HIR's dump unchanged, and the consuming
// build of a copy gives the same tree and frees the copy's blocks and instruction table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compile_harness.h"
#include "zoruz_compiler/entrypoint/debug_print.h"
#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"

namespace build_reactive_function_golden_test_file {

namespace {

namespace rs = zoruz_compiler_reactive_scopes;
namespace hir = zoruz_compiler_hir;

const std::vector<compiler_test::GoldenRow>& rows() {
  static const std::vector<compiler_test::GoldenRow> all = {
      {"if_without_else", "function f(a) { let x = 0; if (a) { x = 1; } return x; }", "BuildReactiveFunction"},
      {"both_branches_return", "function f(a) { if (a) { return 1; } else { return 2; } }", "BuildReactiveFunction"},
      {"while_break_continue",
       "function f(a) { let i = 0; while (i < a) { i = i + 1; if (i === 2) { continue; } if (i === 5) { break; } } "
       "return i; }",
       "BuildReactiveFunction"},
      {"labelled_break_nested_loops",
       "function f(a) { outer: while (a.x) { while (a.y) { if (a.z) { break outer; } } } return a; }",
       "BuildReactiveFunction"},
      {"switch_empty_case", "function f(a) { let x = 0; switch (a) { case 1: { x = 1; break; } case 2: } return x; }",
       "BuildReactiveFunction"},
      {"try_catch", "function f(a) { let x; try { x = a(); } catch (e) { x = e; } return x; }",
       "BuildReactiveFunction"},
      {"statement_logical", "function f(a, b) { a && b(); }", "BuildReactiveFunction"},
      {"nullish", "function f(a, b) { return a ?? b; }", "BuildReactiveFunction"},
      {"ternary", "function f(a, b, c) { return a ? b : c; }", "BuildReactiveFunction"},
      {"optional", "function f(a) { return a?.b; }", "BuildReactiveFunction"},
      {"sequence_in_ternary", "function f(a, b) { return a ? (b(), b.c) : 0; }", "BuildReactiveFunction"},
      {"for_header", "function f(n) { let s = 0; for (let i = 0; i < n; i = i + 1) { s = s + i; } return s; }",
       "BuildReactiveFunction"},
  };
  return all;
}

TEST(BuildReactiveFunctionGoldens, DumpsEqualGoldens) {
  compiler_test::expect_golden_dumps("reactive_scopes/goldens/build_reactive_function", rows());
}

TEST(BuildReactiveFunctionGoldens, BuildingTwiceOrConsumingIsEqualAndLeavesTheHirAsItWas) {
  for (const auto& row : rows()) {
    SCOPED_TRACE(row.name);
    int seen = 0;
    compiler_test::observe(row.source, "PropagateScopeDependenciesHIR", [&](const compiler_test::StepView& view) {
      ++seen;
      const auto before = zoruz_compiler::debug_print::debug_hir(*view.hir, view.env);
      auto first = rs::build_reactive_function(*view.hir, view.env);
      auto second = rs::build_reactive_function(*view.hir, view.env);
      ASSERT_TRUE(first && second);
      EXPECT_EQ(*first, *second);
      EXPECT_EQ(zoruz_compiler::debug_print::debug_hir(*view.hir, view.env), before);
      hir::HirFunction copy = *view.hir;
      auto consumed = rs::build_reactive_function_consuming(copy, view.env, true);
      ASSERT_TRUE(consumed);
      EXPECT_EQ(*consumed, *first);
      EXPECT_EQ(copy.instructions.capacity(), 0u);
      EXPECT_TRUE(copy.body.blocks.empty());
    });
    EXPECT_EQ(seen, 1);
  }
}

}  // namespace

}  // namespace build_reactive_function_golden_test_file
