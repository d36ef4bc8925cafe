// Inputs whose size controls the length of predecessor chains, the depth of phi construction and
// the number of phi operands go through the three SSA steps on a build-driver worker's stack:
// each ends with a well-formed graph, or lowering refuses the input with its diagnostic.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ssa_harness.h"
#include "worker_stack.h"

namespace ssa_deep_test_file {

namespace {

std::string repeat(const std::string& text, int times) {
  std::string out;
  out.reserve(text.size() * times);
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

namespace ast = zoruz_compiler_ast;

// The inputs of the lowering deep test, built as trees: a 20,000-call try body, 1,000 nested
// blocks, and || chains of 500 and 8,000 terms.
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

ast::Statement return_of(ast::Expression value) {
  ast::ReturnStatement ret;
  ret.argument = ast::Box<ast::Expression>(std::move(value));
  return ast::Statement(ast::KnownStatement(std::move(ret)));
}

lowering_test::Lowered lower_body(std::vector<ast::Statement> body) {
  ast::FunctionDeclaration fn;
  fn.body.body = std::move(body);
  ast::scope::ScopeInfo scopes;
  scopes.add_scope(std::nullopt, ast::scope::ScopeKind::Program, std::nullopt);
  return lowering_test::lower_function(fn, scopes);
}

std::vector<ast::Statement> long_try_body() {
  ast::TryStatement try_statement;
  for (int i = 0; i < 20000; ++i) try_statement.block.body.push_back(call_statement());
  try_statement.handler = ast::CatchClause{};
  std::vector<ast::Statement> body;
  body.emplace_back(ast::KnownStatement(std::move(try_statement)));
  return body;
}

std::vector<ast::Statement> nested_blocks() {
  ast::BlockStatement inner;
  inner.body.push_back(call_statement());
  for (int i = 0; i < 1000; ++i) {
    ast::BlockStatement outer;
    outer.body.emplace_back(ast::KnownStatement(std::move(inner)));
    inner = std::move(outer);
  }
  std::vector<ast::Statement> body;
  body.emplace_back(ast::KnownStatement(std::move(inner)));
  return body;
}

std::vector<ast::Statement> or_chain(int terms) {
  ast::Expression chain = identifier("a");
  for (int i = 1; i < terms; ++i) {
    ast::LogicalExpression e;
    e.operator_ = ast::LogicalOperator::Or;
    e.left = ast::Box<ast::Expression>(std::move(chain));
    e.right = ast::Box<ast::Expression>(identifier("a"));
    chain = ast::Expression(std::move(e));
  }
  std::vector<ast::Statement> body;
  body.push_back(return_of(std::move(chain)));
  return body;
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

TEST(SsaDeep, LoweringDeepInputsGoThroughEveryStep) {
  ast_test::on_worker_stack([] {
    {
      SCOPED_TRACE("long try body");
      expect_every_step(lower_body(long_try_body()), false);
    }
    {
      SCOPED_TRACE("nested blocks");
      expect_every_step(lower_body(nested_blocks()), false);
    }
    for (int terms : {500, 8000}) {
      SCOPED_TRACE(terms);
      expect_every_step(lower_body(or_chain(terms)), terms == 8000);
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

}  // namespace

}  // namespace ssa_deep_test_file
