#pragma once
// The variables of one function that lowering must treat as context variables: those a nested
// function writes, and those written anywhere and read from inside a nested function.
#include <memory>
#include <unordered_set>

#include "zoruz_compiler/ast/ids.h"
#include "zoruz_compiler/ast/scope.h"
#include "zoruz_compiler/ast/visitor.h"
#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/lowering/identifier_loc_index.h"

namespace zoruz_compiler_lowering::find_context_identifiers {

namespace detail {
struct ContextIdentifierVisitor;
}

// The search's walk fed by a walk another visitor drives (the location index's, see
// `identifier_loc_index::walk_identifier_locs`), so that the function is walked once for both;
// `finish` then gives what `find_context_identifiers` gives.
class ContextCollector {
 public:
  explicit ContextCollector(const zoruz_compiler_ast::scope::ScopeInfo& scope_info);
  ~ContextCollector();
  ContextCollector(const ContextCollector&) = delete;
  ContextCollector& operator=(const ContextCollector&) = delete;

  // The hooks of the search's visitor, for the driving visitor to pass on.
  using ScopeStack = zoruz_compiler_ast::visitor::ScopeStack;
  void enter_identifier(const zoruz_compiler_ast::Identifier& id, ScopeStack stack);
  void enter_function_declaration(const zoruz_compiler_ast::FunctionDeclaration& f, ScopeStack stack);
  void leave_function_declaration(const zoruz_compiler_ast::FunctionDeclaration& f, ScopeStack stack);
  void enter_function_expression(const zoruz_compiler_ast::FunctionExpression& f, ScopeStack stack);
  void leave_function_expression(const zoruz_compiler_ast::FunctionExpression& f, ScopeStack stack);
  void enter_arrow_function_expression(const zoruz_compiler_ast::ArrowFunctionExpression& f, ScopeStack stack);
  void leave_arrow_function_expression(const zoruz_compiler_ast::ArrowFunctionExpression& f, ScopeStack stack);
  void enter_object_method(const zoruz_compiler_ast::ObjectMethod& f, ScopeStack stack);
  void leave_object_method(const zoruz_compiler_ast::ObjectMethod& f, ScopeStack stack);
  void enter_jsx_element(const zoruz_compiler_ast::JSXElement& e, ScopeStack stack);
  void enter_update_expression(const zoruz_compiler_ast::UpdateExpression& u, ScopeStack stack);
  void enter_assignment_expression(const zoruz_compiler_ast::AssignmentExpression& a, ScopeStack stack);
  void enter_for_in_of_left(const zoruz_compiler_ast::ForInOfLeft& left, ScopeStack stack);

  zoruz_compiler_diagnostics::CompilerResult<std::unordered_set<zoruz_compiler_ast::BindingId>> finish(
      const identifier_loc_index::IdentifierLocIndex& index);

 private:
  std::unique_ptr<detail::ContextIdentifierVisitor> visitor_;
};

zoruz_compiler_diagnostics::CompilerResult<std::unordered_set<zoruz_compiler_ast::BindingId>> find_context_identifiers(
    identifier_loc_index::FunctionNode function, const zoruz_compiler_ast::scope::ScopeInfo& scope_info,
    zoruz_compiler_hir::environment::Environment& env, const identifier_loc_index::IdentifierLocIndex& index);

}  // namespace zoruz_compiler_lowering::find_context_identifiers
