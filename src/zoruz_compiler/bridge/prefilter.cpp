/*
 * Answers two yes-or-no questions about a module by walking its syntax tree, each with a visitor
 * whose `found` flag starts false and is only ever set to true. The first walk goes item by item,
 * carries the name a value is being bound to in `current_name`, and judges functions by name
 * without entering them. The second, broader walk looks at identifiers, JSX, function kinds and
 * string statements, and can start from the item index the first one returned. Both stop
 * descending once `found` is set, so an answer near the top of a module costs little.
 */
#include "zoruz_compiler/bridge/prefilter.h"

#include "zoruz_compiler/hir/environment.h"

namespace zoruz_compiler_bridge::prefilter {
namespace {

// Sets a name for the walk of one value and puts the previous one back afterwards.
class NameScope {
 public:
  // `saved_` is initialized from the slot before the body overwrites it, so nested scopes unwind
  // to the outer name in reverse order.
  NameScope(std::optional<std::string_view>& slot, std::optional<std::string_view> name) : slot_(slot), saved_(slot) {
    slot_ = name;
  }
  ~NameScope() { slot_ = saved_; }
  // A copy would write the saved name back a second time, possibly after the slot had moved on.
  NameScope(const NameScope&) = delete;
  NameScope& operator=(const NameScope&) = delete;

 private:
  std::optional<std::string_view>& slot_;
  std::optional<std::string_view> saved_;
};

bool is_wrapper_name(std::string_view name) { return name == "memo" || name == "forwardRef"; }

// Matches by spelling alone, with no look at imports: `memo(...)` and `Zoruz.memo(...)` count,
// while `Other.memo(...)` and the computed `Zoruz["memo"](...)` do not.
bool is_memo_or_forward_ref(const ecma::Callee& callee) {
  const ecma::Expr* expr = callee.sub<ecma::Expr>();
  if (!expr) return false;
  if (const auto* ident = expr->get<ecma::Ident>()) return is_wrapper_name(ident->sym.view());
  if (const auto* member = expr->get<ecma::MemberExpr>()) {
    const auto* object = member->obj.get<ecma::Ident>();
    const auto* property = member->prop.get<ecma::IdentName>();
    return object && property && object->sym.view() == "Zoruz" && is_wrapper_name(property->sym.view());
  }
  return false;
}

}  // namespace

void ZoruzLikeVisitor::test_name(std::optional<std::string_view> name) {
  if (name && zoruz_compiler_hir::environment::is_zoruz_like_name(*name)) found = true;
}

void ZoruzLikeVisitor::visit_module_item(const ecma::ModuleItem& n) {
  if (!found) Visit::visit_module_item(n);
}

void ZoruzLikeVisitor::visit_stmt(const ecma::Stmt& n) {
  if (!found) Visit::visit_stmt(n);
}

void ZoruzLikeVisitor::visit_expr(const ecma::Expr& n) {
  if (!found) Visit::visit_expr(n);
}

void ZoruzLikeVisitor::visit_fn_decl(const ecma::FnDecl& n) {
  if (!found) test_name(n.ident.sym.view());
}

// The function's own name wins over the binding's: `const Card = function inner() {}` tests
// `inner` and never `Card`.
void ZoruzLikeVisitor::visit_fn_expr(const ecma::FnExpr& n) {
  if (found) return;
  test_name(n.ident ? std::optional<std::string_view>(n.ident->sym.view()) : current_name);
}

void ZoruzLikeVisitor::visit_arrow_expr(const ecma::ArrowExpr&) {
  if (!found) test_name(current_name);
}

// Empty on purpose of the walk: without the base call, neither members nor an `extends` expression
// are reached.
void ZoruzLikeVisitor::visit_class_decl(const ecma::ClassDecl&) {}

void ZoruzLikeVisitor::visit_class_expr(const ecma::ClassExpr&) {}

// A destructuring pattern sets no name, which also hides any outer one, so functions in its
// initializer are not tested against a name that isn't theirs. The pattern itself, defaults
// included, is not walked.
void ZoruzLikeVisitor::visit_var_declarator(const ecma::VarDeclarator& n) {
  if (found || !n.init) return;
  const auto* binding = n.name.get<ecma::BindingIdent>();
  NameScope scope(current_name, binding ? std::optional<std::string_view>(binding->id.sym.view()) : std::nullopt);
  visit_expr(*n.init);
}

void ZoruzLikeVisitor::visit_assign_expr(const ecma::AssignExpr& n) {
  if (found) return;
  const auto* binding = n.left.get<ecma::BindingIdent>();
  NameScope scope(current_name, binding ? std::optional<std::string_view>(binding->id.sym.view()) : std::nullopt);
  visit_expr(n.right);
}

// A wrapped inline function counts whatever it is called. Otherwise the arguments are walked with
// `current_name` still set, so in `const Card = wrap(() => 1)` the arrow is tested as `Card`; the
// callee is not walked.
void ZoruzLikeVisitor::visit_call_expr(const ecma::CallExpr& n) {
  if (found) return;
  if (is_memo_or_forward_ref(n.callee) && !n.args.empty() && !n.args[0].spread &&
      (n.args[0].expr.is<ecma::FnExpr>() || n.args[0].expr.is<ecma::ArrowExpr>())) {
    found = true;
    return;
  }
  for (const ecma::ExprOrSpread& arg : n.args) {
    if (found) return;
    visit_expr_or_spread(arg);
  }
}

// One visitor serves all items: `found` is still false whenever the loop goes on, and each name
// scope has restored `current_name` by then.
std::optional<std::size_t> first_zoruz_like_item(const ecma::Module& module) {
  ZoruzLikeVisitor visitor;
  for (std::size_t i = 0; i < module.body.size(); ++i) {
    visitor.visit_module_item(module.body[i]);
    if (visitor.found) return i;
  }
  return std::nullopt;
}

bool has_zoruz_like_function(const ecma::Module& module) { return first_zoruz_like_item(module).has_value(); }

namespace {

// Stops at the first sign of something the compiler's discovery could queue.
class CompiledFunctionSearch : public ecma::Visit {
 public:
  bool found = false;

  void visit_module_item(const ecma::ModuleItem& n) override {
    if (!found) Visit::visit_module_item(n);
  }
  void visit_stmt(const ecma::Stmt& n) override {
    if (!found) Visit::visit_stmt(n);
  }
  void visit_expr(const ecma::Expr& n) override {
    if (!found) Visit::visit_expr(n);
  }
  void visit_pat(const ecma::Pat& n) override {
    if (!found) Visit::visit_pat(n);
  }
  void visit_jsx_element(const ecma::JSXElement&) override { found = true; }
  void visit_jsx_fragment(const ecma::JSXFragment&) override { found = true; }
  void visit_ident(const ecma::Ident& n) override { test(n.sym.view()); }
  void visit_ident_name(const ecma::IdentName& n) override { test(n.sym.view()); }
  void visit_function(const ecma::Function& n) override {
    if (n.flow_kind != ecma::FlowFnKind::Function) found = true;
    if (!found) Visit::visit_function(n);
  }
  void visit_expr_stmt(const ecma::ExprStmt& n) override {
    if (const auto* text = n.expr.get<ecma::Str>(); text && text->value.view() != "use strict") found = true;
    if (!found) Visit::visit_expr_stmt(n);
  }

 private:
  void test(std::string_view name) {
    if (zoruz_compiler_hir::environment::is_hook_name(name)) found = true;
  }
};

}  // namespace

// With `first` = 2 and four items the order is 2, 0, 1, 3. An index past the end is no error: the
// loop then covers every item.
bool may_have_compiled_function(const ecma::Module& module, std::size_t first) {
  CompiledFunctionSearch search;
  if (first < module.body.size()) search.visit_module_item(module.body[first]);
  for (std::size_t i = 0; i < module.body.size() && !search.found; ++i)
    if (i != first) search.visit_module_item(module.body[i]);
  return search.found;
}

}  // namespace zoruz_compiler_bridge::prefilter
