#pragma once
// The program entry of the Razoz Edavadur: decides whether a module is compiled, finds its
// components and hooks, compiles each, reports failures as events or as a failed result by the
// panic threshold, and writes the kept functions back into the program, plainly or gated.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zoruz_compiler/ast/ast.h"
#include "zoruz_compiler/ast/scope.h"
#include "zoruz_compiler/ast/visitor.h"
#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/entrypoint/imports.h"
#include "zoruz_compiler/entrypoint/pipeline.h"
#include "zoruz_compiler/plugin/compile_result.h"
#include "zoruz_compiler/plugin/options.h"

namespace zoruz_compiler::entrypoint::program {

using pipeline::CodegenFunction;
using pipeline::FunctionNode;
using zoruz_compiler_bridge::CompileResult;
using zoruz_compiler_bridge::PluginOptions;
using zoruz_compiler_diagnostics::CompilerError;
using zoruz_compiler_diagnostics::CompilerResult;
using zoruz_compiler_hir::ZoruzFunctionType;
using zoruz_compiler_hir::environment::CompilerOutputMode;
using zoruz_compiler_hir::environment::EnvironmentConfig;
using zoruz_compiler_hir::environment::ExternalFunction;

enum class FunctionKind : std::uint8_t { Declaration, Expression, Arrow };

// A function discovery queued; `node` points into the program being compiled.
struct DiscoveredFunction {
  FunctionKind kind = FunctionKind::Declaration;
  FunctionNode node;
  std::vector<zoruz_compiler_ast::Directive> directives;
  std::optional<std::string> name;
  std::optional<zoruz_compiler_ast::SourceLocation> loc;
  std::optional<std::uint32_t> start;
  std::optional<std::uint32_t> end;
  std::optional<std::uint32_t> node_id;
  ZoruzFunctionType fn_type = ZoruzFunctionType::Other;
};

// The functions to compile, in walk order; deep input that the walk refuses gives an error.
std::expected<std::vector<DiscoveredFunction>, zoruz_compiler_ast::visitor::WalkError> discover_functions(
    const zoruz_compiler_ast::Program& program, const zoruz_compiler_ast::scope::ScopeInfo& scope_info,
    imports::ProgramContext& context);

// The component-or-hook test of a function by its name, parameters, body and wrapper.
std::optional<ZoruzFunctionType> get_component_or_hook_like(FunctionNode function,
                                                            const std::optional<std::string>& name,
                                                            std::optional<std::string_view> wrapper);

// Compiles one discovered function; compile_program's own runs the pipeline.
using CompileFunction = std::function<CompilerResult<CodegenFunction>(
    const DiscoveredFunction& function, const zoruz_compiler_ast::scope::ScopeInfo& scope_info, CompilerOutputMode mode,
    const EnvironmentConfig& config, imports::ProgramContext& context)>;

CompileResult compile_program(zoruz_compiler_ast::File file, const zoruz_compiler_ast::scope::ScopeInfo& scope_info,
                              PluginOptions options);
// The same with the function compilation and the timing clock given.
CompileResult compile_program_with(zoruz_compiler_ast::File file,
                                   const zoruz_compiler_ast::scope::ScopeInfo& scope_info, PluginOptions options,
                                   const CompileFunction& compile, TimingClock clock = monotonic_now);

// Logs the error's items as events.
void log_error(const CompilerError& error, const std::optional<zoruz_compiler_ast::SourceLocation>& fn_loc,
               imports::ProgramContext& context);
// Logs, then gives the failed result when the panic threshold (or a Config item) says stop.
std::optional<CompileResult> handle_error(const CompilerError& error,
                                          const std::optional<zoruz_compiler_ast::SourceLocation>& fn_loc,
                                          imports::ProgramContext& context);

struct CompiledFunctionToApply {
  CodegenFunction compiled;
  std::optional<std::string> name;
  std::optional<ExternalFunction> gating;
  std::optional<std::uint32_t> start;
  std::optional<std::uint32_t> node_id;
  FunctionKind kind = FunctionKind::Declaration;
};

// Writes the compiled functions, their outlined functions and the imports into the program.
void apply_compiled_functions(std::vector<CompiledFunctionToApply>& functions, zoruz_compiler_ast::Program& program,
                              imports::ProgramContext& context);

// Swaps the signature and body of the function starting at `start` for the compiled ones. Given
// the compiled function as an rvalue, the swap moves its parameters and body out of it.
struct ReplaceFnVisitor : zoruz_compiler_ast::visitor::MutVisitor {
  const CodegenFunction& compiled;
  std::uint32_t start;
  CodegenFunction* movable = nullptr;
  ReplaceFnVisitor(const CodegenFunction& c, std::uint32_t s) : compiled(c), start(s) {}
  ReplaceFnVisitor(CodegenFunction&& c, std::uint32_t s) : compiled(c), start(s), movable(&c) {}
  bool visit_statement(zoruz_compiler_ast::Statement& statement);
  bool visit_expression(zoruz_compiler_ast::Expression& expression);
};

// Puts a copy of the gated expression in place of the function starting at `start`; a named
// declaration becomes a constant.
struct ReplaceWithGatedVisitor : zoruz_compiler_ast::visitor::MutVisitor {
  const zoruz_compiler_ast::Expression& gated_expression;
  std::uint32_t start;
  ReplaceWithGatedVisitor(const zoruz_compiler_ast::Expression& e, std::uint32_t s) : gated_expression(e), start(s) {}
  bool visit_statement(zoruz_compiler_ast::Statement& statement);
  bool visit_expression(zoruz_compiler_ast::Expression& expression);
};

// Renames every identifier expression `from` in the statement and everything in it; bindings
// and JSX names keep theirs. False when the statement nests too deep to walk.
bool rename_identifiers(zoruz_compiler_ast::Statement& statement, std::string_view from, std::string_view to);

}  // namespace zoruz_compiler::entrypoint::program
