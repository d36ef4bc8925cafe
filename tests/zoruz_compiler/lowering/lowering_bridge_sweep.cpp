/*
 * Parses each listed file as a module, converts it to the compiler's own syntax tree, and lowers
 * the function declarations, function expressions and arrow functions that a walk of that tree
 * finds, adding the outcomes to one report. Scope info is built from the parsed module rather than
 * the converted tree, and both the walk and each lowering use it. A file that cannot be read or
 * parsed as a module leaves an error line and the sweep moves on.
 */
#include <vector>

#include "ecma/parse/parse.h"
#include "lowering_harness.h"
#include "lowering_sweep.h"
#include "support/files.h"
#include "zoruz_compiler/ast/visitor.h"
#include "zoruz_compiler/bridge/convert_ast.h"
#include "zoruz_compiler/bridge/convert_scope.h"

namespace lowering_test {

namespace {

namespace ast = zoruz_compiler_ast;
namespace vis = zoruz_compiler_ast::visitor;
using zoruz_compiler_lowering::build_hir::FunctionNode;

// Entries are built from the addresses of visited nodes, so the converted tree has to stay alive
// and unmoved until the last of them is lowered.
struct CollectFunctions : vis::Visitor {
  std::vector<FunctionNode> functions;
  void enter_function_declaration(const ast::FunctionDeclaration& f, vis::ScopeStack) { functions.emplace_back(&f); }
  void enter_function_expression(const ast::FunctionExpression& f, vis::ScopeStack) { functions.emplace_back(&f); }
  void enter_arrow_function_expression(const ast::ArrowFunctionExpression& f, vis::ScopeStack) {
    functions.emplace_back(&f);
  }
};

ecma::Syntax syntax_of(const std::string& file, const std::string& source) {
  if (file.ends_with(".tsx")) return ecma::Syntax::Tsx;
  if (file.ends_with(".ts")) return ecma::Syntax::Ts;
  // The marker counts wherever it stands in the text, even inside a string literal; files ending
  // in .ts or .tsx never get this far.
  return source.find("@flow") != std::string::npos ? ecma::Syntax::FlowJsx : ecma::Syntax::EsJsx;
}

}  // namespace

void sweep_files_with_bridge(const std::vector<std::string>& files, SweepReport& report) {
  for (const auto& file : files) {
    ++report.files;
    auto source = support::files::read_file(file);
    if (!source) {
      report.file_errors.push_back(file + ": unreadable");
      continue;
    }
    ecma::ParseOptions options;
    options.syntax = syntax_of(file, *source);
    options.goal = ecma::Goal::Module;
    ecma::Comments comments;
    auto parsed = ecma::parse_program(*source, options, &comments);
    const auto* module = parsed ? parsed->program.template get<ecma::Module>() : nullptr;
    if (module == nullptr) {
      // A null module has two causes: a failed parse, which has an error to show, or a program
      // that parsed as something else.
      report.file_errors.push_back(file + ": " + (parsed ? std::string("not a module") : parsed.error().display()));
      continue;
    }
    auto converted = zoruz_compiler_bridge::convert_ast::convert_module(*module, *source, comments, false);
    // No skip here: whatever was converted is still walked and lowered, so one file can add both
    // this error and function counts.
    if (converted.too_deep) report.file_errors.push_back(file + ": nests too deep to convert");
    const auto scopes = zoruz_compiler_bridge::convert_scope::build_scope_info(*module);
    CollectFunctions collect;
    vis::AstWalker walker(scopes);
    for (const auto& statement : converted.file.program.body) {
      // Stopping at the first statement that is too deep leaves the functions gathered so far in
      // the list, and they are lowered below.
      if (!walker.walk_statement(collect, statement)) {
        report.file_errors.push_back(file + ": the walk nests too deep");
        break;
      }
    }
    for (const auto& function : collect.functions) {
      ++report.functions;
      count_lowered(file, lower_node(function, scopes), report);
    }
  }
}

}  // namespace lowering_test
