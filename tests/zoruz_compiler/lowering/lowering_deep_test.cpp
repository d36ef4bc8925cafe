// Input shapes that control recursion depth or graph size: each lowers to a well-formed graph,
// or fails with the nesting diagnostic, on a build-driver worker's stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "lowering_harness.h"
#include "worker_stack.h"

namespace lowering_deep_test_file {

namespace {

namespace ast = zoruz_compiler_ast;
using lowering_test::lower_function;

ast::Expression identifier(const char* name) {
  ast::Identifier id;
  id.name = name;
  return ast::Expression(std::move(id));
}

ast::Statement call_statement() {
  ast::CallExpression call;
  call.callee = ast::Box<ast::Expression>(identifier("g"));
  ast::ExpressionStatement statement;
  statement.expression = ast::Box<ast::Expression>(ast::Expression(std::move(call)));
  return ast::Statement(ast::KnownStatement(std::move(statement)));
}

ast::FunctionDeclaration function_of(std::vector<ast::Statement> body) {
  ast::FunctionDeclaration fn;
  fn.body.body = std::move(body);
  return fn;
}

// A function with this body, lowered against a scope table of the program scope alone.
lowering_test::Lowered lower_body(std::vector<ast::Statement> body) {
  const auto fn = function_of(std::move(body));
  ast::scope::ScopeInfo scopes;
  scopes.add_scope(std::nullopt, ast::scope::ScopeKind::Program, std::nullopt);
  return lower_function(fn, scopes);
}

ast::Statement return_of(ast::Expression value) {
  ast::ReturnStatement ret;
  ret.argument = ast::Box<ast::Expression>(std::move(value));
  return ast::Statement(ast::KnownStatement(std::move(ret)));
}

const std::string nesting_reason = "Todo: [BuildHIR] Input nests too deeply to compile";

TEST(LoweringDeep, LongTryBodySplitsIntoOneBlockPerInstruction) {
  ast_test::on_worker_stack([] {
    ast::TryStatement try_statement;
    try_statement.block.body.reserve(20000);
    for (int i = 0; i < 20000; ++i) try_statement.block.body.push_back(call_statement());
    ast::CatchClause handler;
    try_statement.handler = std::move(handler);
    std::vector<ast::Statement> body;
    body.emplace_back(ast::KnownStatement(std::move(try_statement)));
    const auto lowered = lower_body(std::move(body));
    ASSERT_TRUE(lowered.fn.has_value()) << lowered.text;
    EXPECT_TRUE(lowered.problems.empty()) << ::testing::PrintToString(lowered.problems);
    // Two instructions per call, each ending its block with a MaybeThrow.
    EXPECT_GT(lowered.fn->body.blocks.size(), 40000u);
  });
}

TEST(LoweringDeep, ThousandNestedBlocksLower) {
  ast_test::on_worker_stack([] {
    ast::BlockStatement inner;
    inner.body.push_back(call_statement());
    for (int i = 0; i < 1000; ++i) {
      ast::BlockStatement outer;
      outer.body.emplace_back(ast::KnownStatement(std::move(inner)));
      inner = std::move(outer);
    }
    std::vector<ast::Statement> body;
    body.emplace_back(ast::KnownStatement(std::move(inner)));
    const auto lowered = lower_body(std::move(body));
    ASSERT_TRUE(lowered.fn.has_value()) << lowered.text;
    EXPECT_TRUE(lowered.problems.empty()) << ::testing::PrintToString(lowered.problems);
    EXPECT_TRUE(lowered.reasons.empty()) << ::testing::PrintToString(lowered.reasons);
  });
}

// a || a || ... nests to the left, one level per term.
ast::Expression or_chain(int terms) {
  ast::Expression chain = identifier("a");
  for (int i = 1; i < terms; ++i) {
    ast::LogicalExpression e;
    e.operator_ = ast::LogicalOperator::Or;
    e.left = ast::Box<ast::Expression>(std::move(chain));
    e.right = ast::Box<ast::Expression>(identifier("a"));
    chain = ast::Expression(std::move(e));
  }
  return chain;
}

TEST(LoweringDeep, OrChainsLowerOrFailWithTheNestingDiagnostic) {
  ast_test::on_worker_stack([] {
    for (int terms : {500, 8000}) {
      SCOPED_TRACE(terms);
      std::vector<ast::Statement> body;
      body.push_back(return_of(or_chain(terms)));
      const auto lowered = lower_body(std::move(body));
      if (terms == 500) {
        ASSERT_TRUE(lowered.fn.has_value()) << lowered.text;
        EXPECT_TRUE(lowered.problems.empty()) << ::testing::PrintToString(lowered.problems);
      } else {
        // The failure ends the body; the diagnostic stays recorded, so the function fails.
        EXPECT_NE(std::find(lowered.reasons.begin(), lowered.reasons.end(), nesting_reason), lowered.reasons.end())
            << ::testing::PrintToString(lowered.reasons);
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
  for (int i = 0; i < links; ++i) {
    ast::OptionalMemberExpression e;
    e.object = ast::Box<ast::Expression>(std::move(chain));
    e.property = ast::Box<ast::Expression>(identifier("b"));
    e.optional = true;
    chain = ast::Expression(std::move(e));
  }
  return chain;
}

// <a.b.b ... /> as a tag, and the same depth of elements nested as children.
ast::Expression jsx_nest(int depth) {
  ast::JSXMemberExpression tag;
  tag.object = ast::JSXIdentifier{{}, "a"};
  tag.property = ast::JSXIdentifier{{}, "b"};
  for (int i = 1; i < depth; ++i) {
    ast::JSXMemberExpression outer;
    outer.object = ast::Box<ast::JSXMemberExpression>(std::move(tag));
    outer.property = ast::JSXIdentifier{{}, "b"};
    tag = std::move(outer);
  }
  ast::JSXElement element;
  element.opening_element.name = std::move(tag);
  for (int i = 1; i < depth; ++i) {
    ast::JSXElement outer;
    outer.opening_element.name = ast::JSXIdentifier{{}, "div"};
    outer.children.emplace_back(ast::Box<ast::JSXElement>(std::move(element)));
    element = std::move(outer);
  }
  return ast::Expression(ast::Box<ast::JSXElement>(std::move(element)));
}

TEST(LoweringDeep, OptionalChainsAndJsxLowerOrFailWithTheNestingDiagnostic) {
  ast_test::on_worker_stack([] {
    for (int depth : {300, 8000}) {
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
      for (int i = 0; i < levels; ++i) {
        ast::ArrowFunctionExpression arrow;
        arrow.body = ast::Box<ast::ArrowFunctionBody>(ast::ArrowFunctionBody(ast::Box<ast::Expression>(std::move(chain))));
        chain = ast::Expression(std::move(arrow));
      }
      std::vector<ast::Statement> body;
      body.push_back(return_of(std::move(chain)));
      const auto lowered = lower_body(std::move(body));
      if (levels == 200) {
        ASSERT_TRUE(lowered.fn.has_value()) << lowered.text;
        EXPECT_TRUE(lowered.reasons.empty()) << ::testing::PrintToString(lowered.reasons);
      } else if (lowered.fn) {
        EXPECT_NE(std::find(lowered.reasons.begin(), lowered.reasons.end(), nesting_reason), lowered.reasons.end());
      } else {
        EXPECT_NE(lowered.text.find("Input nests too deeply"), std::string::npos) << lowered.text.substr(0, 200);
      }
      EXPECT_TRUE(lowered.problems.empty()) << ::testing::PrintToString(lowered.problems);
    }
  });
}

}  // namespace

}  // namespace lowering_deep_test_file
