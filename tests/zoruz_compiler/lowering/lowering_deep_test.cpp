// Input shapes that control recursion depth or graph size: each lowers to a well-formed graph,
// or fails with the nesting diagnostic, on a build-driver worker's stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "deep_inputs.h"
#include "lowering_harness.h"
#include "worker_stack.h"

namespace lowering_deep_test_file {

namespace {

namespace ast = zoruz_compiler_ast;
using lowering_test::lower_function;

using deep_inputs::identifier;
using deep_inputs::return_of;

// A function with this body, lowered against a scope table of the program scope alone.
lowering_test::Lowered lower_body(std::vector<ast::Statement> body) {
  // The function is a named local because the lowering call works on it by reference while the
  // statements it owns must stay in place.
  const auto fn = deep_inputs::function_of(std::move(body));
  return lower_function(fn, deep_inputs::program_scope());
}

// Compared as a whole against recorded reasons, category prefix included, so a change to either
// part of the message breaks the depth tests.
const std::string nesting_reason = "Todo: [BuildHIR] Input nests too deeply to compile";

TEST(LoweringDeep, LongTryBodySplitsIntoOneBlockPerInstruction) {
  // A failed ASSERT returns from this lambda only, which is enough because the whole test body
  // runs inside it.
  ast_test::on_worker_stack([] {
    const auto lowered = lower_body(deep_inputs::long_try_body(20000));
    ASSERT_TRUE(lowered.fn.has_value()) << lowered.text;
    // 20000 calls make 40000 blocks that end this way; the strict comparison asks for at least one
    // block beyond those.
    EXPECT_TRUE(lowered.problems.empty()) << ::testing::PrintToString(lowered.problems);
    // Two instructions per call, each ending its block with a MaybeThrow.
    EXPECT_GT(lowered.fn->body.blocks.size(), 40000u);
  });
}

TEST(LoweringDeep, ThousandNestedBlocksLower) {
  ast_test::on_worker_stack([] {
    const auto lowered = lower_body(deep_inputs::nested_blocks(1000));
    ASSERT_TRUE(lowered.fn.has_value()) << lowered.text;
    EXPECT_TRUE(lowered.problems.empty()) << ::testing::PrintToString(lowered.problems);
    // Empty reasons show that 1000 levels stay under the nesting limit, not merely that some graph
    // came back.
    EXPECT_TRUE(lowered.reasons.empty()) << ::testing::PrintToString(lowered.reasons);
  });
}

TEST(LoweringDeep, OrChainsLowerOrFailWithTheNestingDiagnostic) {
  ast_test::on_worker_stack([] {
    // The two sizes sit on either side of the limit: 500 terms must give a graph, 8000 must record
    // the nesting reason.
    for (int terms : {500, 8000}) {
      SCOPED_TRACE(terms);
      const auto lowered = lower_body(deep_inputs::return_or_chain(terms));
      if (terms == 500) {
        ASSERT_TRUE(lowered.fn.has_value()) << lowered.text;
        EXPECT_TRUE(lowered.problems.empty()) << ::testing::PrintToString(lowered.problems);
      } else {
        // The failure ends the body; the diagnostic stays recorded, so the function fails.
        EXPECT_NE(std::find(lowered.reasons.begin(), lowered.reasons.end(), nesting_reason), lowered.reasons.end())
            << ::testing::PrintToString(lowered.reasons);
        // Past the limit a graph may or may not come back; when one does, it must still be well
        // formed.
        if (lowered.fn) {
          EXPECT_TRUE(lowered.problems.empty()) << ::testing::PrintToString(lowered.problems);
        }
      }
    }
  });
}

// a?.b?.b ... one link per term: the links of a chain call each other directly.
ast::Expression optional_chain(int links) {
  ast::Expression chain = identifier("a");
  // Built from the inside out: each pass moves the chain so far into the object of a new link.
  // With links = 2 the value goes from a to a?.b to a?.b?.b, so the outermost node is the last
  // link.
  for (int i = 0; i < links; ++i) {
    ast::OptionalMemberExpression e;
    e.object = ast::NodeBox<ast::Expression>(std::move(chain));
    e.property = ast::NodeBox<ast::Expression>(identifier("b"));
    e.optional = true;
    chain = ast::Expression(std::move(e));
  }
  return chain;
}

// <a.b.b ... /> as a tag, and the same depth of elements nested as children.
ast::Expression jsx_nest(int depth) {
  // The starting tag a.b already counts as one level, so the loop below begins at 1: depth 3 adds
  // two more members and gives a.b.b.b.
  ast::JSXMemberExpression tag;
  tag.object = ast::JSXIdentifier{{}, "a"};
  tag.property = ast::JSXIdentifier{{}, "b"};
  for (int i = 1; i < depth; ++i) {
    ast::JSXMemberExpression outer;
    outer.object = ast::NodeBox<ast::JSXMemberExpression>(std::move(tag));
    outer.property = ast::JSXIdentifier{{}, "b"};
    // Refills the tag that was just moved from, so the next pass wraps a valid value again.
    tag = std::move(outer);
  }
  ast::JSXElement element;
  element.opening_element.name = std::move(tag);
  // Wraps the element that carries the long tag in depth - 1 div elements. For depth 3 that is
  // div, div, then the a.b.b.b element, so the deep tag is reached only through all the nested
  // children.
  for (int i = 1; i < depth; ++i) {
    ast::JSXElement outer;
    outer.opening_element.name = ast::JSXIdentifier{{}, "div"};
    outer.children.emplace_back(ast::NodeBox<ast::JSXElement>(std::move(element)));
    element = std::move(outer);
  }
  return ast::Expression(ast::NodeBox<ast::JSXElement>(std::move(element)));
}

TEST(LoweringDeep, OptionalChainsAndJsxLowerOrFailWithTheNestingDiagnostic) {
  ast_test::on_worker_stack([] {
    for (int depth : {300, 8000}) {
      // Both shapes run at both depths, since chain links and JSX nesting recurse along different
      // paths and each has to respect the limit.
      for (bool jsx : {false, true}) {
        SCOPED_TRACE(std::to_string(depth) + (jsx ? " jsx" : " chain"));
        std::vector<ast::Statement> body;
        body.push_back(return_of(jsx ? jsx_nest(depth) : optional_chain(depth)));
        const auto lowered = lower_body(std::move(body));
        if (depth == 300) {
          ASSERT_TRUE(lowered.fn.has_value()) << lowered.text;
          EXPECT_TRUE(lowered.reasons.empty()) << ::testing::PrintToString(lowered.reasons);
          EXPECT_TRUE(lowered.problems.empty()) << ::testing::PrintToString(lowered.problems);
        } else {
          // Here the reason must be recorded whether or not a graph came back; the graph itself is
          // not looked at.
          EXPECT_NE(std::find(lowered.reasons.begin(), lowered.reasons.end(), nesting_reason), lowered.reasons.end())
              << ::testing::PrintToString(lowered.reasons);
        }
      }
    }
  });
}

// () => () => ... => g: every level is a nested function with its own builder.
TEST(LoweringDeep, NestedArrowsLowerOrFailWithTheNestingDiagnostic) {
  ast_test::on_worker_stack([] {
    for (int levels : {200, 2600}) {
      SCOPED_TRACE(levels);
      ast::Expression chain = identifier("g");
      // Starts from the innermost body and wraps outward: levels = 2 gives () => () => g.
      for (int i = 0; i < levels; ++i) {
        ast::ArrowFunctionExpression arrow;
        // The arrow has an expression body, so each level holds the next arrow directly, with no
        // block or return statement between them.
        arrow.body = ast::NodeBox<ast::ArrowFunctionBody>(
            ast::ArrowFunctionBody(ast::NodeBox<ast::Expression>(std::move(chain))));
        chain = ast::Expression(std::move(arrow));
      }
      std::vector<ast::Statement> body;
      body.push_back(return_of(std::move(chain)));
      const auto lowered = lower_body(std::move(body));
      if (levels == 200) {
        ASSERT_TRUE(lowered.fn.has_value()) << lowered.text;
        EXPECT_TRUE(lowered.reasons.empty()) << ::testing::PrintToString(lowered.reasons);
      } else if (lowered.fn) {
        // At 2600 levels the failure can surface in two ways: a graph with the reason recorded
        // beside it, or no graph and an error text.
        EXPECT_NE(std::find(lowered.reasons.begin(), lowered.reasons.end(), nesting_reason), lowered.reasons.end());
      } else {
        // Without a graph the message is looked for inside the text, so a prefix does not matter;
        // the failure output is cut to 200 characters to stay readable.
        EXPECT_NE(lowered.text.find("Input nests too deeply"), std::string::npos) << lowered.text.substr(0, 200);
      }
      // Checked for both sizes and both outcomes, so even a run that hit the limit must report no
      // malformed graph.
      EXPECT_TRUE(lowered.problems.empty()) << ::testing::PrintToString(lowered.problems);
    }
  });
}

}  // namespace

}  // namespace lowering_deep_test_file
