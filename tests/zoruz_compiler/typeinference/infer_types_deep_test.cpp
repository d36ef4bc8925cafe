// Deep and long input through the pipeline on a build-driver worker's stack: each function gets
// through type inference and stops at the code-generation stand-in, or ends with a diagnostic.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "worker_stack.h"
#include "zoruz_compiler/entrypoint/pipeline.h"

namespace infer_types_deep_test_file {

namespace ast = zoruz_compiler_ast;
namespace br = zoruz_compiler_bridge;
namespace diag = zoruz_compiler_diagnostics;
namespace hir = zoruz_compiler_hir;
namespace pipeline = zoruz_compiler::entrypoint::pipeline;
namespace imports = zoruz_compiler::entrypoint::imports;

ast::Expression identifier(const char* name) {
  ast::Identifier id;
  id.name = name;
  return ast::Expression(std::move(id));
}

ast::Expression call_of(ast::Expression callee) {
  ast::CallExpression call;
  call.callee = ast::Box<ast::Expression>(std::move(callee));
  return ast::Expression(std::move(call));
}

ast::Statement expression_statement(ast::Expression e) {
  ast::ExpressionStatement statement;
  statement.expression = ast::Box<ast::Expression>(std::move(e));
  return ast::Statement(ast::KnownStatement(std::move(statement)));
}

ast::Statement return_of(ast::Expression value) {
  ast::ReturnStatement ret;
  ret.argument = ast::Box<ast::Expression>(std::move(value));
  return ast::Statement(ast::KnownStatement(std::move(ret)));
}

struct Outcome {
  bool inferred = false;
  std::optional<diag::CompilerError> error;
};

// Compiles the body as a hook's against a scope table of the program scope alone.
Outcome compile_body(std::vector<ast::Statement> body) {
  ast::FunctionDeclaration fn;
  fn.body.body = std::move(body);
  ast::scope::ScopeInfo scopes;
  scopes.add_scope(std::nullopt, ast::scope::ScopeKind::Program, std::nullopt);
  auto options = br::default_plugin_options();
  imports::ProgramContext context(options, std::nullopt, std::nullopt, {}, false);
  Outcome out;
  auto previous = pipeline::set_step_observer([&](const pipeline::StepView& view) {
    if (view.step == "InferTypes") out.inferred = true;
  });
  auto result = pipeline::compile_fn(&fn, "useF", scopes, hir::ZoruzFunctionType::Hook,
                                     hir::environment::CompilerOutputMode::Client, {}, context);
  pipeline::set_step_observer(std::move(previous));
  if (!result) out.error = result.error();
  return out;
}

// No compiled code yet: every function ends with an error, the code-generation stand-in's Todo
// or an earlier diagnostic.
void expect_finished(const Outcome& outcome, bool must_infer) {
  ASSERT_TRUE(outcome.error);
  ASSERT_FALSE(outcome.error->details.empty());
  if (must_infer) {
    EXPECT_TRUE(outcome.inferred) << outcome.error->to_string_for_event();
  }
}

TEST(InferTypesDeep, LongTryBody) {
  ast_test::on_worker_stack([] {
    ast::TryStatement try_statement;
    for (int i = 0; i < 20000; ++i) try_statement.block.body.push_back(expression_statement(call_of(identifier("g"))));
    try_statement.handler = ast::CatchClause{};
    std::vector<ast::Statement> body;
    body.emplace_back(ast::KnownStatement(std::move(try_statement)));
    expect_finished(compile_body(std::move(body)), true);
  });
}

TEST(InferTypesDeep, ThousandNestedBlocks) {
  ast_test::on_worker_stack([] {
    ast::BlockStatement inner;
    inner.body.push_back(expression_statement(call_of(identifier("g"))));
    for (int i = 0; i < 1000; ++i) {
      ast::BlockStatement outer;
      outer.body.emplace_back(ast::KnownStatement(std::move(inner)));
      inner = std::move(outer);
    }
    std::vector<ast::Statement> body;
    body.emplace_back(ast::KnownStatement(std::move(inner)));
    expect_finished(compile_body(std::move(body)), true);
  });
}

TEST(InferTypesDeep, OrChains) {
  ast_test::on_worker_stack([] {
    for (int terms : {500, 8000}) {
      SCOPED_TRACE(terms);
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
      expect_finished(compile_body(std::move(body)), terms == 500);
    }
  });
}

// g()()()...: each call's callee is the previous call's result, so the resolved type of g nests
// one function type per call.
TEST(InferTypesDeep, CallChains) {
  ast_test::on_worker_stack([] {
    for (int calls : {300, 1000}) {
      SCOPED_TRACE(calls);
      ast::Expression chain = identifier("g");
      for (int i = 0; i < calls; ++i) chain = call_of(std::move(chain));
      std::vector<ast::Statement> body;
      body.push_back(return_of(std::move(chain)));
      expect_finished(compile_body(std::move(body)), calls == 300);
    }
  });
}

}  // namespace infer_types_deep_test_file
