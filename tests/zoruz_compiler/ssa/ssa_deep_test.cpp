// Inputs whose size controls the length of predecessor chains, the depth of phi construction and
// the number of phi operands go through the three SSA steps on a build-driver worker's stack:
// each ends with a well-formed graph, or lowering refuses the input with its diagnostic.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "compile_harness.h"
#include "deep_inputs.h"
#include "ssa_harness.h"
#include "worker_stack.h"

namespace ssa_deep_test_file {

namespace {

namespace ast = zoruz_compiler_ast;
using deep_inputs::repeat;

lowering_test::Lowered lower_body(std::vector<ast::Statement> body) {
  return lowering_test::lower_function(deep_inputs::function_of(std::move(body)), deep_inputs::program_scope());
}

// Lowering either refuses the input with its nesting diagnostic, or every step succeeds on a
// well-formed graph.
void expect_every_step(lowering_test::Lowered lowered, bool may_fail_lowering) {
  const bool refused = std::find_if(lowered.reasons.begin(), lowered.reasons.end(), [](const std::string& r) {
                         return r.find("Input nests too deeply") != std::string::npos;
                       }) != lowered.reasons.end();
  if (may_fail_lowering && (refused || !lowered.fn)) return;
  const auto staged = ssa_test::run_steps(std::move(lowered));
  EXPECT_EQ(staged.error, "");
  EXPECT_FALSE(staged.kinds.empty());
  EXPECT_TRUE(staged.problems.empty()) << ::testing::PrintToString(staged.problems);
}

// The inputs of the lowering deep test, built as trees: a 20,000-call try body, 1,000 nested
// blocks, and || chains of 500 and 8,000 terms.
TEST(SsaDeep, LoweringDeepInputsGoThroughEveryStep) {
  ast_test::on_worker_stack([] {
    {
      SCOPED_TRACE("long try body");
      expect_every_step(lower_body(deep_inputs::long_try_body(20000)), false);
    }
    {
      SCOPED_TRACE("nested blocks");
      expect_every_step(lower_body(deep_inputs::nested_blocks(1000)), false);
    }
    for (int terms : {500, 8000}) {
      SCOPED_TRACE(terms);
      expect_every_step(lower_body(deep_inputs::return_or_chain(terms)), terms == 8000);
    }
  });
}

// Sources whose locals make the searches long: a variable read after a 24,000-block try body
// whose handler joins every one of them, 5,000 joins in a row (the read at the end builds a phi
// per join, each needing the one before), and a loop around 2,000 joins.
TEST(SsaDeep, LongSearchesAndPhiChains) {
  const std::vector<std::string> sources = {
      "function f(a) { let x = a; try { " + repeat("g(); x = x + 1; ", 4000) + "} catch (e) { x = e; } return x; }",
      "function f(a) { let x = 0; " + repeat("if (a) x = 1; ", 5000) + "return x; }",
      "function f(a) { let x = 0; while (a) { " + repeat("if (a) x = x + 1; ", 2000) + "} return x; }",
  };
  const auto inputs =
      lowering_test::load_inputs(std::string(SOLVANE_BUILD_DIR) + "/generated/zoruz_compiler/ast/schema.json", sources);
  ASSERT_EQ(inputs.size(), sources.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    ast_test::on_worker_stack([&] { expect_every_step(lowering_test::lower_input(inputs[i]), false); });
  }
}

// 900 loops nested in each other, read by our parser (Babel's JSON of them nests past its
// reader): the header phis of y, which is only read, fall one after another, innermost first, and
// of the header phis only x's stay, one per loop.
TEST(SsaDeep, NestedLoops) {
  const auto parsed = compiler_test::parse(deep_inputs::nested_loops_source(900));
  ASSERT_NE(parsed.first_function(), nullptr) << parsed.error;
  ast_test::on_worker_stack([&] {
    auto lowered = lowering_test::lower_function(*parsed.first_function(), parsed.scopes);
    ASSERT_TRUE(lowered.fn.has_value()) << lowered.text;
    const auto staged = ssa_test::run_steps(std::move(lowered));
    ASSERT_EQ(staged.error, "");
    EXPECT_TRUE(staged.problems.empty()) << ::testing::PrintToString(staged.problems);
    std::size_t x_phis = 0;
    std::size_t y_phis = 0;
    for (std::size_t at = staged.phi.find(" = phi "); at != std::string::npos;
         at = staged.phi.find(" = phi ", at + 1)) {
      const std::size_t line = staged.phi.rfind('\n', at) + 1;
      if (staged.phi.compare(line, 4, "  x$") == 0) ++x_phis;
      if (staged.phi.compare(line, 4, "  y$") == 0) ++y_phis;
    }
    EXPECT_EQ(x_phis, 900u);
    EXPECT_EQ(y_phis, 0u);
  });
}

}  // namespace

}  // namespace ssa_deep_test_file
