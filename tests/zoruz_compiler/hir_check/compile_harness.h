#pragma once
// The shared compile harness of the compiler tests: a snippet parsed by our parser, converted by
// the bridge and compiled by `compile_program` with debug logging, all in process (no Node).
// Every compile runs the HIR check after each step, as in every compiler test.
//
//   auto compiled = compiler_test::compile("function Foo(props) { return <div>{props.x}</div>; }");
//   EXPECT_EQ(compiled.dump("SSA"), "...");           // the debug entry (HIR dump) of a step
//   compiler_test::observe(source, "ConstantPropagation", [&](const compiler_test::StepView& view) {
//     // the function as the step left it: view.hir, view.env
//   });
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zoruz_compiler/ast/ast.h"
#include "zoruz_compiler/ast/scope.h"
#include "zoruz_compiler/entrypoint/pipeline.h"
#include "zoruz_compiler/plugin/compile_result.h"
#include "zoruz_compiler/plugin/options.h"

namespace compiler_test {

using zoruz_compiler::entrypoint::pipeline::StepView;

struct Compilation {
  std::string parse_error;  // non-empty when our parser refused the snippet (nothing compiled)
  zoruz_compiler_bridge::CompileResult result;
  // The debug entries of `step` in log order, one per function that reached it.
  std::vector<std::string> dumps(std::string_view step) const;
  // The first debug entry of `step`; fails the running test and gives "" when there is none.
  std::string dump(std::string_view step) const;
  // The names of all debug entries, in log order.
  std::vector<std::string> steps() const;
  // "Category: reason" of each error event, in log order.
  std::vector<std::string> errors() const;
  // The compiled program converted back to the bundler's AST and printed by our printer; the
  // reason instead when there is no program or it does not convert back.
  std::string printed() const;
};

// A snippet read by our parser and converted by the bridge, without compiling it: its AST and
// scope table (for tests that lower a function themselves).
struct Parsed {
  std::string error;  // non-empty when our parser refused the snippet
  zoruz_compiler_ast::File file;
  zoruz_compiler_ast::scope::ScopeInfo scopes;
  // The first statement of the program when it is a function declaration, else null.
  const zoruz_compiler_ast::FunctionDeclaration* first_function() const;
};
Parsed parse(std::string_view source, std::string_view filename = "snippet.tsx");

// Compilation mode "all", debug logging on, panic threshold "none", file "snippet.tsx".
zoruz_compiler_bridge::PluginOptions default_options();

// `filename`'s extension picks the syntax: .ts, .tsx, .js / .jsx (JSX, Flow with an @flow
// comment); the options' filename is set to it.
Compilation compile(std::string_view source, zoruz_compiler_bridge::PluginOptions options = default_options(),
                    std::string_view filename = "snippet.tsx");

// The same compile, calling `see` with the step observer's view after `step` of every function
// that reaches it (the view lives only during the call).
Compilation observe(std::string_view source, std::string_view step, const std::function<void(const StepView&)>& see,
                    zoruz_compiler_bridge::PluginOptions options = default_options(),
                    std::string_view filename = "snippet.tsx");

// A golden dump: the debug entry of `step` for the first function of `source`, kept in the data
// file <dir>/<name>.txt (dir relative to tests/zoruz_compiler).
struct GoldenRow {
  std::string name;
  std::string source;
  std::string step;
};

// Compiles each row and compares the dump with its file; a second compile gives the same text.
// With WRITE_GOLDEN set in the environment the files are written instead, for review.
void expect_golden_dumps(std::string_view dir, const std::vector<GoldenRow>& rows,
                         zoruz_compiler_bridge::PluginOptions options = default_options());

}  // namespace compiler_test
