#include "ecma/transforms/async_to_generator.h"

#include "ecma/transforms/helpers.h"

namespace ecma::transforms {

namespace {

// Walks a function body without entering nested non-arrow functions: what blocks lowering,
// and whether `arguments` is read.
struct BodyScan : Visit {
  bool blocked = false;
  bool uses_arguments = false;
  void visit_function(const Function&) override {}
  void visit_class(const Class& n) override {
    if (n.super_class) visit_expr(*n.super_class);
  }
  void visit_getter_prop(const GetterProp&) override {}
  void visit_setter_prop(const SetterProp&) override {}
  void visit_super(const Super&) override { blocked = true; }
  void visit_meta_prop_expr(const MetaPropExpr& n) override {
    if (n.kind == MetaPropKind::NewTarget) blocked = true;
  }
  void visit_for_of_stmt(const ForOfStmt& n) override {
    if (n.is_await) blocked = true;
    Visit::visit_for_of_stmt(n);
  }
  void visit_ident(const Ident& n) override {
    if (n.sym.view() == "arguments") uses_arguments = true;
  }
};

// `await x` to `yield x`, outside nested functions (arrows included: their awaits belong to
// their own async arrows, lowered before).
struct AwaitToYield : VisitMut {
  Arena& arena;
  explicit AwaitToYield(Arena& a) : arena(a) {}
  void visit_mut_function(Function&) override {}
  void visit_mut_arrow_expr(ArrowExpr&) override {}
  void visit_mut_getter_prop(GetterProp&) override {}
  void visit_mut_setter_prop(SetterProp&) override {}
  void visit_mut_class(Class& n) override {
    if (n.super_class) visit_mut_expr(*n.super_class);
  }
  void visit_mut_expr(Expr& e) override {
    VisitMut::visit_mut_expr(e);
    if (auto* a = e.get<AwaitExpr>()) e = Expr(make_box<YieldExpr>(arena, a->span, std::optional<Expr>(a->arg), false));
  }
};

class Lowering final : public VisitMut {
 public:
  Lowering(Arena& a, SyntaxContext unresolved) : arena_(a), unresolved_(unresolved) {}

  void visit_mut_function(Function& n) override {
    VisitMut::visit_mut_function(n);
    if (!n.is_async || n.is_generator || !n.body) return;
    BodyScan scan;
    scan.visit_block_stmt(*n.body);
    for (auto& p : n.params) scan.visit_param(p);
    if (scan.blocked) return;
    Expr call = drive(*n.body, true);
    Vec<Stmt> stmts;
    stmts.push(arena_, Stmt(make_box<ReturnStmt>(arena_, dummy_span, std::optional<Expr>(call))));
    n.body = BlockStmt{n.body->span, n.body->ctxt, stmts};
    n.is_async = false;
  }

  void visit_mut_arrow_expr(ArrowExpr& n) override {
    VisitMut::visit_mut_arrow_expr(n);
    if (!n.is_async) return;
    BlockStmt body;
    if (auto* b = n.body.get<BlockStmt>()) {
      body = *b;
    } else {
      Vec<Stmt> stmts;
      stmts.push(arena_, Stmt(make_box<ReturnStmt>(arena_, dummy_span, std::optional<Expr>(*n.body.sub<Expr>()))));
      body = BlockStmt{dummy_span, SyntaxContext::empty(), stmts};
    }
    BodyScan scan;
    scan.visit_block_stmt(body);
    if (scan.blocked) return;
    n.body = BlockStmtOrExpr(drive(body, scan.uses_arguments));
    n.is_async = false;
  }

 private:
  // _async_to_generator(function* () { body }).apply(this, arguments), or .call(this).
  Expr drive(BlockStmt body, bool pass_arguments) {
    AwaitToYield y(arena_);
    y.visit_mut_block_stmt(body);
    auto fn = make_box<Function>(arena_, dummy_span, SyntaxContext::empty(), Vec<Decorator>{}, std::nullopt,
                                 Vec<Param>{}, std::nullopt, std::optional<BlockStmt>(body), true, false);
    Expr gen(make_box<FnExpr>(arena_, std::nullopt, fn));
    Vec<ExprOrSpread> helper_args;
    helper_args.push(arena_, ExprOrSpread{std::nullopt, gen});
    Expr wrapped(make_box<CallExpr>(arena_, dummy_span, SyntaxContext::empty(),
                                    Callee(helper_expr(arena_, Helper::AsyncToGenerator)), helper_args));
    Vec<ExprOrSpread> args;
    args.push(arena_, ExprOrSpread{std::nullopt, Expr(make_box<ThisExpr>(arena_, dummy_span))});
    if (pass_arguments)
      args.push(arena_, ExprOrSpread{std::nullopt, Expr(make_box<Ident>(arena_, dummy_span, Atom("arguments"),
                                                                        unresolved_, false))});
    Expr method(make_box<MemberExpr>(
        arena_, dummy_span, wrapped,
        MemberProp(make_box<IdentName>(arena_, dummy_span, Atom(pass_arguments ? "apply" : "call")))));
    return Expr(make_box<CallExpr>(arena_, dummy_span, SyntaxContext::empty(), Callee(method), args));
  }

  Arena& arena_;
  SyntaxContext unresolved_;
};

}  // namespace

void async_to_generator(Program& program, Arena& arena, SyntaxContext unresolved_ctxt) {
  Lowering l(arena, unresolved_ctxt);
  l.visit_mut_program(program);
}

}  // namespace ecma::transforms
