#pragma once
// A cheap look at a module's top-level structure for anything that may be a component or a
// hook: a function whose own name, or the name it is assigned to, looks like one, or a function
// wrapped in `memo` / `forwardRef`. Function and class bodies are never entered.
#include <cstddef>
#include <optional>
#include <string_view>

#include "ecma/ast/ast.h"

namespace zoruz_compiler_bridge::prefilter {

class ZoruzLikeVisitor : public ecma::Visit {
 public:
  std::optional<std::string_view> current_name;
  bool found = false;

  void visit_module_item(const ecma::ModuleItem& n) override;
  void visit_fn_decl(const ecma::FnDecl& n) override;
  void visit_fn_expr(const ecma::FnExpr& n) override;
  void visit_arrow_expr(const ecma::ArrowExpr& n) override;
  void visit_class_decl(const ecma::ClassDecl& n) override;
  void visit_class_expr(const ecma::ClassExpr& n) override;
  void visit_var_declarator(const ecma::VarDeclarator& n) override;
  void visit_assign_expr(const ecma::AssignExpr& n) override;
  void visit_call_expr(const ecma::CallExpr& n) override;
  void visit_stmt(const ecma::Stmt& n) override;
  void visit_expr(const ecma::Expr& n) override;

 private:
  void test_name(std::optional<std::string_view> name);
};

// Walks every item of the module; true when something may be a component or a hook.
bool has_zoruz_like_function(const ecma::Module& module);

// The index of the first item of the module in which something may be a component or a hook.
std::optional<std::size_t> first_zoruz_like_item(const ecma::Module& module);

// Walks the whole module, function bodies included, for what the compiler's discovery needs to
// queue a function outside compilation mode "all": JSX, a name that reads as a hook (a call of
// a hook has one), a function written with the hook or component keyword, or a string
// statement other than "use strict" (an opt-in directive is one). False when there is none of
// these: then no function is compiled, and the module need not be converted. Item `first` is
// searched before the others: the prefilter's candidate usually holds what is looked for.
bool may_have_compiled_function(const ecma::Module& module, std::size_t first = 0);

}  // namespace zoruz_compiler_bridge::prefilter
