/*
 * Replaces `let` and `const` by `var` while keeping the fresh binding per iteration that closures
 * in loops rely on. LoopLowering goes first: where a closure captures a loop's binding, it moves
 * the loop body into an arrow called once per iteration, or, if the body cannot move, records the
 * loop's declarations in `keep`. LetToVar then converts the declarations that are not in `keep`.
 * The passes cannot be swapped, since the first tells lexical declarations from `var` by their
 * kind. LoopClosureScan is a separate read-only walk that reports closures inside loops and async
 * generators.
 */
#include "ecma/transforms/block_scoping.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ecma/hygiene/hygiene.h"
#include "ecma/ast/expr_index.h"

namespace ecma::transforms {

namespace {

// Identifies a binding by name and syntax context, so two variables spelled `x` in different
// scopes stay apart. The text is borrowed and has to outlive the key.
struct Key {
  std::string_view sym;
  std::uint32_t ctxt;
  friend bool operator==(const Key&, const Key&) = default;
  friend bool operator<(const Key& a, const Key& b) { return a.ctxt != b.ctxt ? a.ctxt < b.ctxt : a.sym < b.sym; }
};

struct KeySet {
  // Call seal() after the last add() and before has(): the lookup is a binary search and needs
  // sorted keys. Adding to a sealed set is fine if it is sealed again.
  std::vector<Key> keys;
  void add(const Ident& id) { keys.push_back({id.sym.view(), id.ctxt.id}); }
  void seal() {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  }
  bool has(const Ident& id) const {
    return std::binary_search(keys.begin(), keys.end(), Key{id.sym.view(), id.ctxt.id});
  }
};

// The identifiers a binding pattern binds (not those of its default values or computed keys).
struct PatBindings : VisitMut {
  // Points into the walked pattern, so the entries are valid only while those nodes stay in place.
  std::vector<Ident*> out;
  void visit_mut_binding_ident(BindingIdent& n) override { out.push_back(&n.id); }
  void visit_mut_expr(Expr&) override {}
  void visit_mut_ts_type_ann(TsTypeAnn&) override {}
};

void bindings_of(Pat& p, std::vector<Ident*>& out) {
  PatBindings b;
  b.visit_mut_pat(p);
  out.insert(out.end(), b.out.begin(), b.out.end());
}

// Does any closure inside the walked code refer to one of `keys`?
struct CaptureCheck : VisitMut {
  const KeySet& keys;
  // Number of closures around the current point. At 0 a reference runs within the iteration itself
  // and captures nothing.
  int depth = 0;
  bool captured = false;
  explicit CaptureCheck(const KeySet& k) : keys(k) {}
  void visit_mut_ident(Ident& n) override {
    if (depth > 0 && keys.has(n)) captured = true;
  }
  void visit_mut_function(Function& n) override {
    ++depth;
    VisitMut::visit_mut_function(n);
    --depth;
  }
  void visit_mut_arrow_expr(ArrowExpr& n) override {
    ++depth;
    VisitMut::visit_mut_arrow_expr(n);
    --depth;
  }
  void visit_mut_getter_prop(GetterProp& n) override {
    ++depth;
    VisitMut::visit_mut_getter_prop(n);
    --depth;
  }
  void visit_mut_setter_prop(SetterProp& n) override {
    ++depth;
    VisitMut::visit_mut_setter_prop(n);
    --depth;
  }
  // The whole class counts as a closure, heritage included. That may report a capture where there
  // is none, which costs an unneeded lowering but not a wrong result.
  void visit_mut_class(Class& n) override {
    ++depth;
    VisitMut::visit_mut_class(n);
    --depth;
  }
};

// Counts the loops and switches around the current point, so that an unlabelled `break` or
// `continue` can be told to target the walked loop body's own loop or an inner one.
struct JumpTargets : VisitMut {
  // Both counts are relative to where the walk starts, so at 0 an unlabelled jump belongs to the
  // loop whose body is walked. They are not reset at functions; the derived walks skip function
  // bodies instead.
  int loops = 0, switches = 0;
  void visit_mut_for_stmt(ForStmt& n) override {
    ++loops;
    VisitMut::visit_mut_for_stmt(n);
    --loops;
  }
  void visit_mut_for_in_stmt(ForInStmt& n) override {
    ++loops;
    VisitMut::visit_mut_for_in_stmt(n);
    --loops;
  }
  void visit_mut_for_of_stmt(ForOfStmt& n) override {
    ++loops;
    VisitMut::visit_mut_for_of_stmt(n);
    --loops;
  }
  void visit_mut_while_stmt(WhileStmt& n) override {
    ++loops;
    VisitMut::visit_mut_while_stmt(n);
    --loops;
  }
  void visit_mut_do_while_stmt(DoWhileStmt& n) override {
    ++loops;
    VisitMut::visit_mut_do_while_stmt(n);
    --loops;
  }
  void visit_mut_switch_stmt(SwitchStmt& n) override {
    ++switches;
    VisitMut::visit_mut_switch_stmt(n);
    --switches;
  }
};

// What a loop body holds outside nested functions: its lexical declarations and whatever keeps
// it from moving into a function.
struct BodyInfo : JumpTargets {
  const std::vector<Atom>& own_labels;
  const KeySet& head;
  // Declarations to put in `keep` if the body cannot move. The names are collected separately
  // because class declarations also bind per iteration but have no VarDecl.
  std::vector<VarDecl*> lexical;
  std::vector<Ident*> lexical_names;
  std::vector<Atom> inner_labels;
  // `blocked` means the body must stay where it is. The other two say which checks have to follow
  // the call. `continue` needs none, as returning from the arrow already ends the iteration.
  bool blocked = false, has_break = false, has_return = false;

  BodyInfo(const std::vector<Atom>& labels, const KeySet& h) : own_labels(labels), head(h) {}

  bool ours(const Atom& l) const { return std::find(own_labels.begin(), own_labels.end(), l) != own_labels.end(); }
  bool inner(const Atom& l) const {
    return std::find(inner_labels.begin(), inner_labels.end(), l) != inner_labels.end();
  }

  void visit_mut_function(Function&) override {}
  void visit_mut_arrow_expr(ArrowExpr&) override {}
  void visit_mut_getter_prop(GetterProp& n) override { visit_mut_prop_name(n.key); }
  void visit_mut_setter_prop(SetterProp& n) override { visit_mut_prop_name(n.key); }
  void visit_mut_class(Class& n) override {
    if (n.super_class) visit_mut_expr(*n.super_class);
  }
  void visit_mut_class_decl(ClassDecl& n) override {
    lexical_names.push_back(&n.ident);
    visit_mut_class(*n.class_);
  }
  void visit_mut_var_decl(VarDecl& n) override {
    if (n.kind == VarDeclKind::Var) {
      // A `var` is visible in the whole enclosing function, and moving it into the arrow would
      // hide it from code after the loop. This includes a `_ret` left by an inner loop that was
      // lowered before.
      blocked = true;
    } else {
      lexical.push_back(&n);
      for (auto& d : n.decls) {
        PatBindings b;
        b.visit_mut_pat(d.name);
        lexical_names.insert(lexical_names.end(), b.out.begin(), b.out.end());
      }
    }
    VisitMut::visit_mut_var_decl(n);
  }
  // A `yield` or `await` is bound to its enclosing function and cannot run inside the plain arrow.
  void visit_mut_yield_expr(YieldExpr&) override { blocked = true; }
  void visit_mut_await_expr(AwaitExpr&) override { blocked = true; }
  // Nothing to block here: an arrow sees the `new.target` of the function around it.
  void visit_mut_meta_prop_expr(MetaPropExpr&) override {}
  void visit_mut_assign_expr(AssignExpr& n) override {
    // The arrow receives head bindings as parameters, which are copies. In `for (let i = 0; i < 9;
    // i++) { i = 5; }` the write would change only the copy, and the loop would go on counting
    // from the old value.
    if (auto* b = n.left.get<BindingIdent>(); b && head.has(b->id)) blocked = true;
    if (n.left.is<ArrayPat>() || n.left.is<ObjectPat>()) {
      // Destructuring assignment: any head binding among its targets.
      struct Targets : VisitMut {
        const KeySet& h;
        bool hit = false;
        explicit Targets(const KeySet& k) : h(k) {}
        void visit_mut_binding_ident(BindingIdent& b) override {
          if (h.has(b.id)) hit = true;
        }
      } t(head);
      t.visit_mut_assign_target(n.left);
      if (t.hit) blocked = true;
    }
    VisitMut::visit_mut_assign_expr(n);
  }
  void visit_mut_update_expr(UpdateExpr& n) override {
    // `i++` in the body is a write to the head binding too and would be lost in the same way.
    if (auto* id = n.arg.get<Ident>(); id && head.has(*id)) blocked = true;
    VisitMut::visit_mut_update_expr(n);
  }
  void visit_mut_for_of_stmt(ForOfStmt& n) override {
    if (n.is_await) blocked = true;
    JumpTargets::visit_mut_for_of_stmt(n);
  }
  void visit_mut_labeled_stmt(LabeledStmt& n) override {
    // The label is known only while its statement is walked, so a jump to it counts as internal
    // just there.
    inner_labels.push_back(n.label.sym);
    visit_mut_stmt(n.body);
    inner_labels.pop_back();
  }
  void visit_mut_break_stmt(BreakStmt& n) override {
    if (!n.label) {
      // Inside a nested loop or switch the `break` ends that one and moves along with it
      // unchanged.
      if (loops == 0 && switches == 0) has_break = true;
    } else if (ours(n.label->sym)) {
      has_break = true;
    } else if (!inner(n.label->sym)) {
      // The label belongs to a statement outside this loop, and a jump cannot cross the arrow's
      // boundary.
      blocked = true;
    }
  }
  void visit_mut_continue_stmt(ContinueStmt& n) override {
    // An unlabelled `continue` needs no test, because it targets either an inner loop or this one,
    // and both cases can be expressed.
    if (n.label && !ours(n.label->sym) && !inner(n.label->sym)) blocked = true;
  }
  void visit_mut_return_stmt(ReturnStmt& n) override {
    has_return = true;
    VisitMut::visit_mut_return_stmt(n);
  }
};

// Turns the jumps of a body moved into a function into returns: `break` out of the loop into
// `return 1`, `continue` into `return`, `return x` into `return { v: x }`.
struct JumpRewriter : JumpTargets {
  Arena& arena;
  const std::vector<Atom>& own_labels;
  JumpRewriter(Arena& a, const std::vector<Atom>& l) : arena(a), own_labels(l) {}

  bool ours(const std::optional<Ident>& l) const {
    return l && std::find(own_labels.begin(), own_labels.end(), l->sym) != own_labels.end();
  }
  Stmt ret(std::optional<Expr> arg) { return Stmt(make_box<ReturnStmt>(arena, dummy_span, std::move(arg))); }

  void visit_mut_stmt(Stmt& s) override {
    if (auto* b = s.get<BreakStmt>()) {
      // Uses the same conditions as BodyInfo for has_break. If the two differed, a `return 1`
      // could be produced with no check after the call to act on it.
      if ((!b->label && loops == 0 && switches == 0) || ours(b->label))
        s = ret(Expr(make_box<Num>(arena, dummy_span, 1.0, std::optional<Atom>())));
      return;
    }
    if (auto* c = s.get<ContinueStmt>()) {
      // Only loops are counted, not switches: a `continue` inside a switch still belongs to the
      // loop around it.
      if ((!c->label && loops == 0) || ours(c->label)) s = ret(std::nullopt);
      return;
    }
    if (auto* r = s.get<ReturnStmt>()) {
      // Rewritten at any loop depth, since a return leaves the arrow from everywhere. A bare
      // `return` becomes `{ v: void 0 }`, so the caller can tell it from a `continue`, which
      // returns plain undefined.
      Expr value = r->arg
                       ? *r->arg
                       : Expr(make_box<UnaryExpr>(arena, dummy_span, UnaryOp::Void,
                                                  Expr(make_box<Num>(arena, dummy_span, 0.0, std::optional<Atom>()))));
      if (r->arg) visit_mut_expr(value);
      Vec<PropOrSpread> props;
      props.push(arena, PropOrSpread(Prop(make_box<KeyValueProp>(
                            arena, PropName(make_box<IdentName>(arena, dummy_span, Atom("v"))), value))));
      s = ret(Expr(make_box<ObjectLit>(arena, dummy_span, props)));
      return;
    }
    VisitMut::visit_mut_stmt(s);
  }
  void visit_mut_function(Function&) override {}
  void visit_mut_arrow_expr(ArrowExpr&) override {}
  void visit_mut_getter_prop(GetterProp&) override {}
  void visit_mut_setter_prop(SetterProp&) override {}
  void visit_mut_class(Class&) override {}
};

class LoopLowering final : public VisitMut {
 public:
  explicit LoopLowering(Arena& a) : arena_(a) {}
  // Declarations that must stay lexical, held by node address. LetToVar has to meet the same
  // nodes, not copies.
  std::unordered_set<const VarDecl*> keep;

  // Loops are statements: names, literals, member and property names (unless computed) and
  // plain binding names hold none.
  void visit_mut_expr(Expr& e) override {
    if (!e.is<Ident>() && !is_literal(e)) VisitMut::visit_mut_expr(e);
  }
  void visit_mut_member_prop(MemberProp& p) override {
    if (auto* c = p.get<ComputedPropName>()) visit_mut_computed_prop_name(*c);
  }
  void visit_mut_prop_name(PropName& p) override {
    if (auto* c = p.get<ComputedPropName>()) visit_mut_computed_prop_name(*c);
  }
  void visit_mut_pat(Pat& p) override {
    if (auto* b = p.get<BindingIdent>(); b && !b->type_ann) return;
    VisitMut::visit_mut_pat(p);
  }

  void visit_mut_stmt(Stmt& s) override {
    if (auto* l = s.get<LabeledStmt>()) {
      // Labels pile up until the first unlabelled statement takes them, so `a: b: for (...)` gives
      // its loop both `a` and `b`.
      labels_.push_back(l->label.sym);
      visit_mut_stmt(l->body);
      return;
    }
    // Taken before the children are walked; otherwise a loop nested in the body would get this
    // statement's labels as its own.
    std::vector<Atom> labels = std::move(labels_);
    labels_.clear();
    // Inner loops are finished first, so the outer one is examined with their bodies already moved
    // into arrows.
    VisitMut::visit_mut_stmt(s);
    if (auto* f = s.get<ForStmt>()) {
      VarDecl* head = nullptr;
      if (f->init)
        if (auto* vd = f->init->get<VarDecl>(); vd && vd->kind != VarDeclKind::Var) head = vd;
      // The callback checks the head parts that run with the loop's bindings. A closure there, as
      // in `for (let i = 0, f = () => i; ...)`, captures `i` although the body may not.
      lower(labels, head, f->body, [&](CaptureCheck& c) {
        if (head)
          for (auto& d : head->decls)
            if (d.init) c.visit_mut_expr(*d.init);
        if (f->test) c.visit_mut_expr(*f->test);
        if (f->update) c.visit_mut_expr(*f->update);
      });
    } else if (auto* fi = s.get<ForInStmt>()) {
      lower(labels, lexical_head(fi->left), fi->body, [](CaptureCheck&) {});
    } else if (auto* fo = s.get<ForOfStmt>()) {
      if (!fo->is_await) lower(labels, lexical_head(fo->left), fo->body, [](CaptureCheck&) {});
    } else if (auto* w = s.get<WhileStmt>()) {
      // Such a loop declares nothing in its head, so the set of head keys is empty and the check
      // of the test cannot find a capture.
      lower(labels, nullptr, w->body, [&](CaptureCheck& c) { c.visit_mut_expr(w->test); });
    } else if (auto* d = s.get<DoWhileStmt>()) {
      lower(labels, nullptr, d->body, [&](CaptureCheck& c) { c.visit_mut_expr(d->test); });
    }
  }

 private:
  static VarDecl* lexical_head(ForHead& h) {
    auto* vd = h.get<VarDecl>();
    return vd && vd->kind != VarDeclKind::Var ? vd : nullptr;
  }

  template <class HeadCheck>
  void lower(const std::vector<Atom>& labels, VarDecl* head, Stmt& body, HeadCheck&& head_check) {
    std::vector<Ident*> head_ids;
    if (head)
      for (auto& d : head->decls) bindings_of(d.name, head_ids);
    KeySet head_keys;
    for (auto* id : head_ids) head_keys.add(*id);
    head_keys.seal();

    BodyInfo info(labels, head_keys);
    info.visit_mut_stmt(body);
    KeySet all = head_keys;
    for (auto* id : info.lexical_names) all.add(*id);
    all.seal();
    // Without a lexical binding there is nothing to renew per iteration.
    if (all.keys.empty()) return;

    CaptureCheck in_body(all);
    in_body.visit_mut_stmt(body);
    CaptureCheck in_head(head_keys);
    head_check(in_head);
    // Without a closure nobody can observe an earlier iteration's binding, so the plain change to
    // `var` is enough.
    if (!in_body.captured && !in_head.captured) return;
    // A capture in the head also rules out the move, because the arrow gives fresh copies to the
    // body only.
    if (info.blocked || in_head.captured) {
      // Left as written: such a loop keeps its per-iteration bindings.
      if (head) keep.insert(head);
      for (auto* v : info.lexical) keep.insert(v);
      return;
    }

    // Done before the statements are taken out, so a body that is itself a jump is covered: in
    // `for (const f of xs) return () => f;` the body becomes `return { v: () => f };`.
    JumpRewriter jumps(arena_, labels);
    jumps.visit_mut_stmt(body);

    Vec<Pat> params;
    Vec<ExprOrSpread> args;
    for (auto* id : head_ids) {
      // The parameter has the loop variable's name and context, so references in the body mean the
      // parameter without being renamed. `for (let i = 0; i < 3; i++) { fns.push(() => i); }` gets
      // the body `{ ((i) => { fns.push(() => i); })(i); }`.
      Ident copy{dummy_span, id->sym, id->ctxt, false};
      params.push(arena_, Pat(make_box<BindingIdent>(arena_, copy)));
      args.push(arena_, ExprOrSpread{std::nullopt, Expr(make_box<Ident>(arena_, copy))});
    }
    Vec<Stmt> inner;
    if (auto* b = body.get<BlockStmt>())
      inner = b->stmts;
    else
      inner.push(arena_, body);
    auto block = make_box<BlockStmt>(arena_, dummy_span, SyntaxContext::empty(), inner);
    // An arrow leaves `this` and `arguments` in the body with their outer meaning, so neither has
    // to be passed.
    auto arrow = make_box<ArrowExpr>(arena_, dummy_span, SyntaxContext::empty(), std::nullopt, params, std::nullopt,
                                     BlockStmtOrExpr(block));
    Expr call(make_box<CallExpr>(arena_, dummy_span, SyntaxContext::empty(), Callee(Expr(arrow)), args));

    Vec<Stmt> stmts;
    if (!info.has_break && !info.has_return) {
      stmts.push(arena_, Stmt(make_box<ExprStmt>(arena_, dummy_span, call)));
    } else {
      // The fresh context keeps this `_ret` apart from those of other loops and from a user
      // variable of that name.
      Ident ret{dummy_span, Atom("_ret"), hygiene::context_of(Mark::fresh()), false};
      Vec<VarDeclarator> decls;
      decls.push(arena_, VarDeclarator{dummy_span, Pat(make_box<BindingIdent>(arena_, ret)), call, false});
      stmts.push(
          arena_,
          Stmt(Decl(make_box<VarDecl>(arena_, dummy_span, SyntaxContext::empty(), VarDeclKind::Var, false, decls))));
      auto ret_expr = [&] { return Expr(make_box<Ident>(arena_, ret)); };
      if (info.has_break) {
        // Only a rewritten `break` gives the bare number 1; a user's `return 1` arrives as `{ v: 1
        // }` and does not match. The check stands directly in the loop, so an unlabelled `break`
        // also serves for jumps to the loop's own label.
        Expr test(make_box<BinExpr>(arena_, dummy_span, BinaryOp::EqEqEq, ret_expr(),
                                    Expr(make_box<Num>(arena_, dummy_span, 1.0, std::optional<Atom>()))));
        stmts.push(arena_, Stmt(make_box<IfStmt>(arena_, dummy_span, test,
                                                 Stmt(make_box<BreakStmt>(arena_, dummy_span, std::nullopt)))));
      }
      if (info.has_return) {
        // The wrapper is always a real object, so even `return null` passes as `{ v: null }`.
        // After a `continue` or a normal end `_ret` is undefined, both tests fail, and the next
        // iteration starts.
        Expr test(make_box<BinExpr>(arena_, dummy_span, BinaryOp::EqEqEq,
                                    Expr(make_box<UnaryExpr>(arena_, dummy_span, UnaryOp::TypeOf, ret_expr())),
                                    Expr(make_box<Str>(arena_, dummy_span, Atom("object"), std::optional<Atom>()))));
        Expr value(make_box<MemberExpr>(arena_, dummy_span, ret_expr(),
                                        MemberProp(make_box<IdentName>(arena_, dummy_span, Atom("v")))));
        stmts.push(arena_, Stmt(make_box<IfStmt>(arena_, dummy_span, test,
                                                 Stmt(make_box<ReturnStmt>(arena_, dummy_span, value)))));
      }
    }
    // Only the body is replaced; the loop and its labels stay, so jumps from the new checks still
    // find their target.
    body = Stmt(make_box<BlockStmt>(arena_, dummy_span, SyntaxContext::empty(), stmts));
  }

  Arena& arena_;
  std::vector<Atom> labels_;
};

// `let`/`const` to `var`. A `let` without initialiser gets `void 0`, so that a loop body's
// binding starts undefined on every iteration as it did before.
class LetToVar final : public VisitMut {
 public:
  LetToVar(Arena& a, const std::unordered_set<const VarDecl*>& keep) : arena_(a), keep_(keep) {}

  void visit_mut_var_decl(VarDecl& n) override {
    if (n.kind != VarDeclKind::Var && !keep_.contains(&n)) {
      // Must be worked out before the kind is overwritten on the next step. In `while (c) { let x;
      // if (a) x = 1; use(x); }` a bare `var x` would still hold the 1 of an earlier iteration.
      bool add_init = n.kind == VarDeclKind::Let && !in_for_head_;
      n.kind = VarDeclKind::Var;
      if (add_init)
        for (auto& d : n.decls)
          if (!d.init && d.name.is<BindingIdent>())
            d.init = Expr(make_box<UnaryExpr>(arena_, dummy_span, UnaryOp::Void,
                                              Expr(make_box<Num>(arena_, dummy_span, 0.0, std::optional<Atom>()))));
    }
    // Cleared before the children are walked: a function in a default value of the head's pattern
    // may hold a `let` of its own, which does need the initialiser.
    in_for_head_ = false;
    VisitMut::visit_mut_var_decl(n);
  }
  void visit_mut_for_in_stmt(ForInStmt& n) override {
    // The loop itself assigns the variable of a `for (let k in o)` head, where an added
    // initialiser would not be valid.
    in_for_head_ = n.left.is<VarDecl>();
    VisitMut::visit_mut_for_in_stmt(n);
  }
  void visit_mut_for_of_stmt(ForOfStmt& n) override {
    in_for_head_ = n.left.is<VarDecl>();
    VisitMut::visit_mut_for_of_stmt(n);
  }

 private:
  Arena& arena_;
  const std::unordered_set<const VarDecl*>& keep_;
  bool in_for_head_ = false;
};

}  // namespace

void block_scoping(Program& program, Arena& arena, Mark /*unresolved_mark*/) {
  LoopLowering loops(arena);
  loops.visit_mut_program(program);
  // Holds a reference to `loops.keep`, so it needs the finished set and `loops` has to outlive it.
  LetToVar l(arena, loops.keep);
  l.visit_mut_program(program);
}

// The depth covers the head as well as the body, so a closure in the test or in the update counts
// as inside the loop.
void LoopClosureScan::visit_for_stmt(const ForStmt& n) {
  ++loop_depth;
  Visit::visit_for_stmt(n);
  --loop_depth;
}
void LoopClosureScan::visit_for_in_stmt(const ForInStmt& n) {
  ++loop_depth;
  Visit::visit_for_in_stmt(n);
  --loop_depth;
}
void LoopClosureScan::visit_for_of_stmt(const ForOfStmt& n) {
  ++loop_depth;
  Visit::visit_for_of_stmt(n);
  --loop_depth;
}
// The depth is not reset for the function's own body. That does no harm, since a function met at a
// non-zero depth has already set `found`.
void LoopClosureScan::visit_function(const Function& n) {
  if (loop_depth != 0) found = true;
  // Recorded at any depth, independent of loops.
  if (n.is_async && n.is_generator) async_generator = true;
  Visit::visit_function(n);
}
void LoopClosureScan::visit_arrow_expr(const ArrowExpr& n) {
  if (loop_depth != 0) found = true;
  Visit::visit_arrow_expr(n);
}
void LoopClosureScan::visit_getter_prop(const GetterProp& n) {
  if (loop_depth != 0) found = true;
  Visit::visit_getter_prop(n);
}
void LoopClosureScan::visit_setter_prop(const SetterProp& n) {
  if (loop_depth != 0) found = true;
  Visit::visit_setter_prop(n);
}

}  // namespace ecma::transforms
