/*
 * Rewrites the syntax tree in place, working on nested functions before the ones around them. For
 * an async function or arrow, Lowering first has BodyScan look for constructs that cannot move
 * into a generator, and a hit leaves that function native. Otherwise ForAwaitLowering expands its
 * `for await` loops, and drive() then turns awaits into yields and wraps the body in a helper
 * call. That order is fixed, because the loop expansion itself produces awaits which the later
 * step must see. Replacement nodes are allocated in the caller's arena.
 */
#include "ecma/transforms/async_to_generator.h"

#include <vector>

#include "ecma/hygiene/hygiene.h"
#include "ecma/transforms/helpers.h"

namespace ecma::transforms {

namespace {

Expr call(Arena& a, Expr callee, std::initializer_list<Expr> args) {
  Vec<ExprOrSpread> v;
  for (const auto& e : args) v.push(a, ExprOrSpread{std::nullopt, e});
  return Expr(make_box<CallExpr>(a, dummy_span, SyntaxContext::empty(), Callee(callee), v));
}
Expr member(Arena& a, Expr obj, std::string_view prop) {
  return Expr(make_box<MemberExpr>(a, dummy_span, obj, MemberProp(make_box<IdentName>(a, dummy_span, Atom(prop)))));
}
// Makes a new node per use: one Ident value, such as the iterator's, is placed at several points
// of a lowered loop, and a later in-place edit of one use must not reach the others.
Expr ident(Arena& a, const Ident& id) { return Expr(make_box<Ident>(a, id)); }
Expr boolean(Arena& a, bool v) { return Expr(make_box<Bool>(a, dummy_span, v)); }
Expr assign(Arena& a, AssignTarget target, Expr value) {
  return Expr(make_box<AssignExpr>(a, dummy_span, AssignOp::Assign, target, value));
}
// The left side of an assignment holds a plain name as a BindingIdent, not as an Ident expression,
// so the name is boxed in that form here.
Expr assign(Arena& a, const Ident& id, Expr value) {
  return assign(a, AssignTarget(make_box<BindingIdent>(a, id, std::nullopt)), value);
}
// Builds a real `await`, not a yield: AwaitToYield converts it later and picks the plain or the
// wrapped form.
Expr await(Arena& a, Expr arg) { return Expr(make_box<AwaitExpr>(a, dummy_span, arg)); }
Stmt expr_stmt(Arena& a, Expr e) { return Stmt(make_box<ExprStmt>(a, dummy_span, e)); }
BlockStmt block_of(Arena& a, std::initializer_list<Stmt> stmts) {
  Vec<Stmt> v;
  for (const auto& s : stmts) v.push(a, s);
  return BlockStmt{dummy_span, SyntaxContext::empty(), v};
}
Stmt block(Arena& a, std::initializer_list<Stmt> stmts) { return Stmt(make_box<BlockStmt>(a, block_of(a, stmts))); }
// An absent initialiser only declares the name. Being a `var`, it then keeps its old value when
// the statement runs again in an enclosing loop.
ArenaBox<VarDecl> var_decl(Arena& a, std::initializer_list<std::pair<Ident, std::optional<Expr>>> decls) {
  Vec<VarDeclarator> v;
  for (const auto& [id, init] : decls)
    v.push(a, VarDeclarator{dummy_span, Pat(make_box<BindingIdent>(a, id, std::nullopt)), init, false});
  return make_box<VarDecl>(a, dummy_span, SyntaxContext::empty(), VarDeclKind::Var, false, v);
}

// The assignment target a `for await (target of ...)` head writes, when it is one this
// lowering can write.
std::optional<AssignTarget> target_of(Arena& a, const Pat& p) {
  // Has to accept the same forms as head_lowerable(), since lower() dereferences the result
  // without testing it. A form added there needs a branch here.
  if (auto* b = std::get_if<ArenaBox<BindingIdent>>(&p.base())) return AssignTarget(*b);
  if (auto* ap = std::get_if<ArenaBox<ArrayPat>>(&p.base())) return AssignTarget(*ap);
  if (auto* op = std::get_if<ArenaBox<ObjectPat>>(&p.base())) return AssignTarget(*op);
  if (auto* e = p.sub<Expr>()) {
    if (auto* m = std::get_if<ArenaBox<MemberExpr>>(&e->base())) return AssignTarget(*m);
    if (auto* pe = std::get_if<ArenaBox<ParenExpr>>(&e->base())) return AssignTarget(*pe);
    if (auto* id = std::get_if<ArenaBox<Ident>>(&e->base()))
      return AssignTarget(make_box<BindingIdent>(a, **id, std::nullopt));
  }
  return std::nullopt;
}

bool head_lowerable(const ForHead& h) {
  // lower() reads decls[0] alone, so a declaration head must hold exactly one declarator.
  if (auto* vd = h.get<VarDecl>()) return vd->decls.size() == 1;
  auto* p = h.sub<Pat>();
  if (!p) return false;  // `await using`
  if (p->is<BindingIdent>() || p->is<ArrayPat>() || p->is<ObjectPat>()) return true;
  auto* e = p->sub<Expr>();
  return e && (e->is<MemberExpr>() || e->is<ParenExpr>() || e->is<Ident>());
}

// Walks a function body without entering nested non-arrow functions: what blocks lowering,
// and whether `arguments` is read.
struct BodyScan : Visit {
  bool blocked = false;
  bool uses_arguments = false;
  void visit_function(const Function&) override {}
  // A `super` or `arguments` in a method of a nested class belongs to that method and must not
  // count. The heritage expression is evaluated in the surrounding function, so it is still
  // scanned.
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
    if (n.is_await && !head_lowerable(n.left)) blocked = true;
    Visit::visit_for_of_stmt(n);
  }
  // Matches by spelling alone. A hit does not block the lowering; it only makes an arrow's
  // generator receive the outer `arguments`.
  void visit_ident(const Ident& n) override {
    if (n.sym.view() == "arguments") uses_arguments = true;
  }
};

// A walk of one function's own body: nested functions and arrows are skipped (their awaits
// are their own, lowered before or kept native), classes except their heritage.
struct OwnBody : VisitMut {
  void visit_mut_function(Function&) override {}
  void visit_mut_arrow_expr(ArrowExpr&) override {}
  void visit_mut_getter_prop(GetterProp&) override {}
  void visit_mut_setter_prop(SetterProp&) override {}
  // An `await` in the heritage expression runs in this function, so it has to be converted with
  // the rest.
  void visit_mut_class(Class& n) override {
    if (n.super_class) visit_mut_expr(*n.super_class);
  }
};

// `for await (head of right) body` becomes, with fresh names per loop,
//
//   var _iteratorAbruptCompletion = false, _didIteratorError = false, _iteratorError;
//   try {
//     for (var _iterator = _async_iterator(right), _step;
//          _iteratorAbruptCompletion = !(_step = await _iterator.next()).done;
//          _iteratorAbruptCompletion = false) { head = _step.value; body }
//   } catch (_err) { _didIteratorError = true; _iteratorError = _err; }
//   finally {
//     try { if (_iteratorAbruptCompletion && _iterator.return != null) await _iterator.return(); }
//     finally { if (_didIteratorError) throw _iteratorError; }
//   }
//
// so a loop left early (break, return, throw) closes the iterator, and an error of the body
// wins over one of `return()`. The awaits become yields with the function's own lowering.
struct ForAwaitLowering final : OwnBody {
  Arena& a;
  explicit ForAwaitLowering(Arena& arena) : a(arena) {}

  // Peels the labels off so that lower() can put them back directly on the new `for`. Left around
  // the replacement block, they would no longer label a loop, and a `continue outer` inside the
  // body would be invalid.
  void visit_mut_stmt(Stmt& s) override {
    std::vector<Ident> labels;
    Stmt* inner = &s;
    while (auto* l = inner->get<LabeledStmt>()) {
      labels.push_back(l->label);
      inner = &l->body;
    }
    auto* f = inner->get<ForOfStmt>();
    if (!f || !f->is_await || !head_lowerable(f->left)) {
      VisitMut::visit_mut_stmt(s);
      return;
    }
    VisitMut::visit_mut_for_of_stmt(*f);  // loops inside the body first
    s = lower(*f, labels);
  }

  Stmt lower(ForOfStmt& f, const std::vector<Ident>& labels) {
    // A fresh mark per loop keeps the `_iterator` of a nested loop distinct from the outer one,
    // although both have the same spelling.
    SyntaxContext c = hygiene::context_of(Mark::fresh());
    auto name = [&](std::string_view n) { return Ident{dummy_span, Atom(n), c, false}; };
    Ident iterator = name("_iterator"), step = name("_step"), abrupt = name("_iteratorAbruptCompletion"),
          failed = name("_didIteratorError"), error = name("_iteratorError"), err = name("_err");

    Expr value = member(a, ident(a, step), "value");
    Stmt head;
    if (auto* vd = f.left.get<VarDecl>()) {
      Vec<VarDeclarator> decls;
      // The declaration keeps its kind and moves inside the loop block: `for await (const x of xs)
      // f(x)` gets the body `{ const x = _step.value; f(x) }`, so closures still capture one `x`
      // per iteration.
      decls.push(a, VarDeclarator{vd->decls[0].span, vd->decls[0].name, std::optional<Expr>(value), false});
      head = Stmt(Decl(make_box<VarDecl>(a, vd->span, vd->ctxt, vd->kind, false, decls)));
    } else {
      head = expr_stmt(a, assign(a, *target_of(a, *f.left.sub<Pat>()), value));
    }
    Expr next = await(a, call(a, member(a, ident(a, iterator), "next"), {}));
    // The parentheses make `.done` read the result object that was just assigned to `_step`, not a
    // property of the awaited call.
    Expr stepped = Expr(make_box<ParenExpr>(a, dummy_span, assign(a, step, next)));
    // The flag is true exactly while a fetched value is being processed. It turns true when next()
    // delivers a value and false again in the update step. A `break` skips the update, so the
    // iterator gets closed; at the end `done` makes the flag false, and a throwing next() leaves
    // it false, so neither closes it.
    Expr test = assign(a, abrupt, Expr(make_box<UnaryExpr>(a, dummy_span, UnaryOp::Bang, member(a, stepped, "done"))));
    // The iterator is obtained in the `for` head, inside the outer try. If that fails, the flag is
    // still false, so the error is rethrown without a call of `return` on an unset `_iterator`.
    Stmt loop(make_box<ForStmt>(
        a, f.span,
        std::optional<VarDeclOrExpr>(VarDeclOrExpr(var_decl(
            a, {{iterator, call(a, helper_expr(a, Helper::AsyncIterator), {f.right})}, {step, std::nullopt}}))),
        std::optional<Expr>(test), std::optional<Expr>(assign(a, abrupt, boolean(a, false))),
        block(a, {head, f.body})));
    // Wraps from the last label to the first: for `a: b: for await` the list is a, b, so `b` goes
    // on first and `a` ends up outside, as written.
    for (std::size_t i = labels.size(); i-- > 0;) loop = Stmt(make_box<LabeledStmt>(a, dummy_span, labels[i], loop));

    // The error is stored instead of rethrown at once, so that the iterator can be closed before
    // the error leaves the loop.
    CatchClause handler{dummy_span, std::optional<Pat>(Pat(make_box<BindingIdent>(a, err, std::nullopt))),
                        block_of(a, {expr_stmt(a, assign(a, failed, boolean(a, true))),
                                     expr_stmt(a, assign(a, error, ident(a, err)))})};
    // `return` is optional in the iterator protocol. The loose comparison with null covers a
    // missing method as well as a null one.
    Expr has_return = Expr(make_box<BinExpr>(a, dummy_span, BinaryOp::NotEq, member(a, ident(a, iterator), "return"),
                                             Expr(make_box<Null>(a, dummy_span))));
    Stmt close(make_box<IfStmt>(
        a, dummy_span, Expr(make_box<BinExpr>(a, dummy_span, BinaryOp::LogicalAnd, ident(a, abrupt), has_return)),
        expr_stmt(a, await(a, call(a, member(a, ident(a, iterator), "return"), {}))), std::nullopt));
    // Tests a separate flag and not the error itself, because code may throw `undefined` or
    // another falsy value.
    Stmt rethrow(make_box<IfStmt>(a, dummy_span, ident(a, failed),
                                  Stmt(make_box<ThrowStmt>(a, dummy_span, ident(a, error))), std::nullopt));
    Stmt inner_try(make_box<TryStmt>(a, dummy_span, block_of(a, {close}), std::nullopt,
                                     std::optional<BlockStmt>(block_of(a, {rethrow}))));
    Stmt outer_try(make_box<TryStmt>(a, f.span, block_of(a, {loop}), std::optional<CatchClause>(handler),
                                     std::optional<BlockStmt>(block_of(a, {inner_try}))));
    // The explicit `false` values matter when this loop sits in another one: a `var` is not
    // renewed per iteration, so stale flags would survive. `_iteratorError` needs no reset, as it
    // is read only after the catch has set it.
    Stmt flags(Decl(var_decl(a, {{abrupt, boolean(a, false)}, {failed, boolean(a, false)}, {error, std::nullopt}})));
    return block(a, {flags, outer_try});
  }
};

// `await x` to `yield x`. In an async generator `await x` becomes
// `yield _await_async_generator(x)` (told apart from its own yields by the wrapper),
// `yield* x` delegates through _async_generator_delegate, and `return x` awaits x first.
struct AwaitToYield final : OwnBody {
  Arena& arena;
  bool async_generator;
  AwaitToYield(Arena& a, bool gen) : arena(a), async_generator(gen) {}

  Expr awaited(Expr arg) {
    if (async_generator) arg = call(arena, helper_expr(arena, Helper::AwaitAsyncGenerator), {arg});
    return Expr(make_box<YieldExpr>(arena, dummy_span, std::optional<Expr>(arg), false));
  }

  void visit_mut_expr(Expr& e) override {
    // Operands come first, so in `await f(await x)` the inner await is already a yield when the
    // outer one is replaced.
    VisitMut::visit_mut_expr(e);
    if (auto* a = e.get<AwaitExpr>()) {
      Expr lowered = awaited(a->arg);
      if (auto* y = lowered.get<YieldExpr>()) y->span = a->span;
      e = lowered;
    } else if (auto* y = e.get<YieldExpr>(); y && async_generator && y->delegate && y->arg) {
      // `yield* xs` becomes `yield* _async_generator_delegate(_async_iterator(xs))`; the node
      // stays a delegating yield and only its operand changes.
      Expr iter = call(arena, helper_expr(arena, Helper::AsyncIterator), {*y->arg});
      y->arg = call(arena, helper_expr(arena, Helper::AsyncGeneratorDelegate), {iter});
    }
  }

  void visit_mut_return_stmt(ReturnStmt& n) override {
    VisitMut::visit_mut_return_stmt(n);
    // `return x` becomes `return yield _await_async_generator(x)`. A bare `return` has nothing to
    // await, and plain async functions keep their returns.
    if (async_generator && n.arg) n.arg = awaited(*n.arg);
  }
};

class Lowering final : public VisitMut {
 public:
  Lowering(Arena& a, SyntaxContext unresolved) : arena_(a), unresolved_(unresolved) {}

  void visit_mut_function(Function& n) override {
    // Nested functions must be done first. A lowered inner arrow may end in `.apply(this,
    // arguments)`, and the scan of an enclosing arrow has to see that `arguments` to pass its own
    // on.
    VisitMut::visit_mut_function(n);
    if (!n.is_async || !n.body) return;
    BodyScan scan;
    scan.visit_block_stmt(*n.body);
    // Parameters are scanned too, so a `super` in a default value also keeps the function native.
    // They stay on the outer function, and the generator reaches them as closure variables.
    for (auto& p : n.params) scan.visit_param(p);
    if (scan.blocked) return;
    ForAwaitLowering loops(arena_);
    loops.visit_mut_block_stmt(*n.body);
    Expr call = drive(*n.body, true, n.is_generator);
    Vec<Stmt> stmts;
    stmts.push(arena_, Stmt(make_box<ReturnStmt>(arena_, dummy_span, std::optional<Expr>(call))));
    n.body = BlockStmt{n.body->span, n.body->ctxt, stmts};
    // Both flags are cleared only after drive() has used is_generator to choose the helper.
    n.is_async = false;
    n.is_generator = false;
  }

  void visit_mut_arrow_expr(ArrowExpr& n) override {
    VisitMut::visit_mut_arrow_expr(n);
    if (!n.is_async) return;
    BlockStmt body;
    if (auto* b = n.body.get<BlockStmt>()) {
      body = *b;
    } else {
      Vec<Stmt> stmts;
      // An expression body becomes a single return: `async x => await f(x)` turns into `x =>
      // _async_to_generator(function* () { return yield f(x); }).call(this)`.
      stmts.push(arena_, Stmt(make_box<ReturnStmt>(arena_, dummy_span, std::optional<Expr>(*n.body.sub<Expr>()))));
      body = BlockStmt{dummy_span, SyntaxContext::empty(), stmts};
    }
    BodyScan scan;
    scan.visit_block_stmt(body);
    if (scan.blocked) return;
    ForAwaitLowering loops(arena_);
    loops.visit_mut_block_stmt(body);
    // Arrows pass `arguments` only when the body mentions it. Outside a function no such binding
    // need exist, and reading it could throw.
    n.body = BlockStmtOrExpr(drive(body, scan.uses_arguments, false));
    n.is_async = false;
  }

 private:
  // _async_to_generator(function* () { body }).apply(this, arguments), or .call(this); an
  // async generator's body goes through _wrap_async_generator instead.
  Expr drive(BlockStmt body, bool pass_arguments, bool async_generator) {
    AwaitToYield y(arena_, async_generator);
    y.visit_mut_block_stmt(body);
    auto fn = make_box<Function>(arena_, dummy_span, SyntaxContext::empty(), Vec<Decorator>{}, std::nullopt,
                                 Vec<Param>{}, std::nullopt, std::optional<BlockStmt>(body), true, false);
    Expr gen(make_box<FnExpr>(arena_, std::nullopt, fn));
    Vec<ExprOrSpread> helper_args;
    helper_args.push(arena_, ExprOrSpread{std::nullopt, gen});
    Helper helper = async_generator ? Helper::WrapAsyncGenerator : Helper::AsyncToGenerator;
    Expr wrapped(make_box<CallExpr>(arena_, dummy_span, SyntaxContext::empty(), Callee(helper_expr(arena_, helper)),
                                    helper_args));
    Vec<ExprOrSpread> args;
    // The generator is an ordinary function with a `this` of its own, so the outer one has to be
    // handed over explicitly.
    args.push(arena_, ExprOrSpread{std::nullopt, Expr(make_box<ThisExpr>(arena_, dummy_span))});
    if (pass_arguments)
      args.push(arena_, ExprOrSpread{std::nullopt,
                                     Expr(make_box<Ident>(arena_, dummy_span, Atom("arguments"), unresolved_, false))});
    // The method must agree with the argument list: `apply` takes `arguments` as one array-like
    // value, while `call` gets nothing besides `this`.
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
