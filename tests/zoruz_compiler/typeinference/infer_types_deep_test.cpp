// Deep and long input through the pipeline on a build-driver worker's stack: each function gets
// through type inference and on to generated code, or ends with a diagnostic.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "compile_harness.h"
#include "deep_inputs.h"
#include "worker_stack.h"
#include "zoruz_compiler/entrypoint/pipeline.h"

namespace infer_types_deep_test_file {

namespace ast = zoruz_compiler_ast;
namespace br = zoruz_compiler_bridge;
namespace diag = zoruz_compiler_diagnostics;
namespace hir = zoruz_compiler_hir;
namespace pipeline = zoruz_compiler::entrypoint::pipeline;
namespace imports = zoruz_compiler::entrypoint::imports;

using deep_inputs::call_of;
using deep_inputs::identifier;
using deep_inputs::return_of;

struct Outcome {
  bool inferred = false;
  std::optional<diag::CompilerError> error;
};

Outcome compile_node(pipeline::FunctionNode fn, const ast::scope::ScopeInfo& scopes);

// Compiles the body as a hook's against a scope table of the program scope alone.
Outcome compile_body(std::vector<ast::Statement> body) {
  auto fn = deep_inputs::function_of(std::move(body));
  return compile_node(&fn, deep_inputs::program_scope());
}

Outcome compile_node(pipeline::FunctionNode fn, const ast::scope::ScopeInfo& scopes) {
  auto options = br::default_plugin_options();
  imports::ProgramContext context(options, std::nullopt, std::nullopt, {}, false);
  Outcome out;
  // Chains to the observer already installed, so the HIR check still runs.
  pipeline::StepObserver previous;
  previous = pipeline::set_step_observer([&](const pipeline::StepView& view) {
    if (previous) previous(view);
    if (view.step == "InferTypes") out.inferred = true;
  });
  auto result = pipeline::compile_fn(fn, "useF", scopes, hir::ZoruzFunctionType::Hook,
                                     hir::environment::CompilerOutputMode::Client, {}, context);
  pipeline::set_step_observer(std::move(previous));
  if (!result) out.error = result.error();
  return out;
}

// Every function ends compiled or with a diagnostic that says why.
void expect_finished(const Outcome& outcome, bool must_infer) {
  const std::string why = outcome.error ? outcome.error->to_string_for_event() : "";
  if (outcome.error) {
    ASSERT_FALSE(outcome.error->details.empty());
  }
  if (must_infer) {
    EXPECT_TRUE(outcome.inferred) << why;
  }
}

TEST(InferTypesDeep, LongTryBody) {
  ast_test::on_worker_stack([] { expect_finished(compile_body(deep_inputs::long_try_body(20000)), true); });
}

TEST(InferTypesDeep, ThousandNestedBlocks) {
  ast_test::on_worker_stack([] { expect_finished(compile_body(deep_inputs::nested_blocks(1000)), true); });
}

TEST(InferTypesDeep, OrChains) {
  ast_test::on_worker_stack([] {
    for (int terms : {500, 8000}) {
      SCOPED_TRACE(terms);
      expect_finished(compile_body(deep_inputs::return_or_chain(terms)), terms == 500);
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

// 900 loops nested in each other around a reassigned variable: a header phi per loop, each joining
// the one outside it and the one inside it.
TEST(InferTypesDeep, NestedLoops) {
  const auto parsed = compiler_test::parse(deep_inputs::nested_loops_source(900));
  ASSERT_NE(parsed.first_function(), nullptr) << parsed.error;
  ast_test::on_worker_stack([&] { expect_finished(compile_node(parsed.first_function(), parsed.scopes), true); });
}

}  // namespace infer_types_deep_test_file
