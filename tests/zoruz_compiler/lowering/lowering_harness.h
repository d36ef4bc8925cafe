#pragma once
// Test support for lowering: inputs built from source text by Babel 7 (the function's AST in
// its JSON form read by the AST's readers, and the scope table as @babel/traverse sees it), and
// lowering in a fresh environment with the library's compact text form and HIR check of the result.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zoruz_compiler/ast/ast.h"
#include "zoruz_compiler/ast/scope.h"
#include "zoruz_compiler/hir/compact_print.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/hir.h"
#include "zoruz_compiler/hir/verify.h"
#include "zoruz_compiler/lowering/build_hir.h"

#include <boost/json.hpp>

namespace lowering_test {

struct Input {
  std::string source;
  std::string error;  // non-empty when Babel or the readers refused the source
  zoruz_compiler_ast::scope::ScopeInfo scopes;
  std::optional<zoruz_compiler_ast::Statement> function;  // the first function declaration
};

// One Node run for all sources. `schema_dump` is the AST generator's schema JSON.
std::vector<Input> load_inputs(const std::string& schema_dump, const std::vector<std::string>& sources);

using zoruz_compiler_hir::compact::print_function;
using zoruz_compiler_hir::verify::check_hir;

struct Lowered {
  std::unique_ptr<zoruz_compiler_hir::environment::Environment> env;
  std::optional<zoruz_compiler_hir::HirFunction> fn;
  std::string text;                   // print_function, or "error: " and the returned reasons
  std::vector<std::string> reasons;   // recorded errors, "Category: reason"
  std::vector<std::string> problems;  // check_hir
};

// Lowers the input's function in a fresh environment and checks the result.
// `prepare` may seed the fresh environment before lowering.
using Prepare = std::function<void(zoruz_compiler_hir::environment::Environment&)>;
Lowered lower_input(const Input& input, const Prepare& prepare = {});
Lowered lower_function(const zoruz_compiler_ast::FunctionDeclaration& fn,
                       const zoruz_compiler_ast::scope::ScopeInfo& scopes, const Prepare& prepare = {});
Lowered lower_node(zoruz_compiler_lowering::build_hir::FunctionNode fn,
                   const zoruz_compiler_ast::scope::ScopeInfo& scopes, const Prepare& prepare = {});

// The "scopes", "bindings" and "refs" members that lowering_input.js writes.
void read_scope_table(const boost::json::object& line, zoruz_compiler_ast::scope::ScopeInfo& scopes);

}  // namespace lowering_test
