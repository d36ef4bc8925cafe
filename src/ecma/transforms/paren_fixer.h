#pragma once
// The parenthesis fixer's walk as a mixin: ParenFixer<VisitMut> is the fixer itself, and
// ParenFixer<V> fixes the tree in the same walk as the mutating visitor V, for a pass that runs
// last before the fixer and builds nothing that a later pass would need fixed (each override
// fixes a node's children after V's walk of the node).

#include <array>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ecma/ast/ast.h"
#include "ecma/ast/expr_index.h"

namespace ecma::transforms {

namespace paren_detail {

// Higher binds tighter.
enum Prec : int {
  P_SEQ = 0,
  P_ASSIGN = 1,  // assignment, arrow, yield
  P_COND = 2,
  P_NULLISH = 3,
  P_OR = 4,
  P_AND = 5,
  P_BITOR = 6,
  P_BITXOR = 7,
  P_BITAND = 8,
  P_EQ = 9,
  P_REL = 10,
  P_SHIFT = 11,
  P_ADD = 12,
  P_MUL = 13,
  P_EXP = 14,
  P_UNARY = 15,
  P_UPDATE = 16,
  P_NEW_NOARGS = 17,
  P_LHS = 18,  // call, member, new with arguments
  P_PRIMARY = 19,
};

inline int bin_prec(BinaryOp op) {
  switch (op) {
    case BinaryOp::NullishCoalescing:
      return P_NULLISH;
    case BinaryOp::LogicalOr:
      return P_OR;
    case BinaryOp::LogicalAnd:
      return P_AND;
    case BinaryOp::BitOr:
      return P_BITOR;
    case BinaryOp::BitXor:
      return P_BITXOR;
    case BinaryOp::BitAnd:
      return P_BITAND;
    case BinaryOp::EqEq:
    case BinaryOp::NotEq:
    case BinaryOp::EqEqEq:
    case BinaryOp::NotEqEq:
      return P_EQ;
    case BinaryOp::Lt:
    case BinaryOp::LtEq:
    case BinaryOp::Gt:
    case BinaryOp::GtEq:
    case BinaryOp::In:
    case BinaryOp::InstanceOf:
      return P_REL;
    case BinaryOp::LShift:
    case BinaryOp::RShift:
    case BinaryOp::ZeroFillRShift:
      return P_SHIFT;
    case BinaryOp::Add:
    case BinaryOp::Sub:
      return P_ADD;
    case BinaryOp::Mul:
    case BinaryOp::Div:
    case BinaryOp::Mod:
      return P_MUL;
    case BinaryOp::Exp:
      return P_EXP;
  }
  return P_PRIMARY;
}

// The precedence of every kind of expression but binary ones (and `new`, `++`/`--`, which
// depend on their fields), by alternative: one load instead of a chain of tests.
inline constexpr auto expr_prec_table = [] {
  std::array<std::int8_t, std::variant_size_v<Expr::Base>> t{};
  t.fill(P_PRIMARY);
  t[expr_index_v<SeqExpr>] = P_SEQ;
  for (std::size_t i : {expr_index_v<AssignExpr>, expr_index_v<ArrowExpr>, expr_index_v<YieldExpr>}) t[i] = P_ASSIGN;
  t[expr_index_v<CondExpr>] = P_COND;
  t[expr_index_v<TsAsExpr>] = t[expr_index_v<TsSatisfiesExpr>] = P_REL;
  for (std::size_t i : {expr_index_v<UnaryExpr>, expr_index_v<AwaitExpr>, expr_index_v<TsTypeAssertion>})
    t[i] = P_UNARY;
  for (std::size_t i :
       {expr_index_v<CallExpr>, expr_index_v<MemberExpr>, expr_index_v<OptChainExpr>, expr_index_v<TaggedTpl>,
        expr_index_v<SuperPropExpr>, expr_index_v<TsNonNullExpr>, expr_index_v<MetaPropExpr>})
    t[i] = P_LHS;
  return t;
}();

inline int prec(const Expr& e) {
  if (auto* b = e.get<BinExpr>()) return bin_prec(b->op);
  if (auto* u = e.get<UpdateExpr>()) return u->prefix ? P_UNARY : P_UPDATE;
  if (auto* n = e.get<NewExpr>()) return n->args ? P_LHS : P_NEW_NOARGS;
  return expr_prec_table[e.index()];
}

inline bool is_logical(const Expr& e) {
  auto* b = e.get<BinExpr>();
  return b && (b->op == BinaryOp::LogicalOr || b->op == BinaryOp::LogicalAnd);
}
inline bool is_nullish(const Expr& e) {
  auto* b = e.get<BinExpr>();
  return b && b->op == BinaryOp::NullishCoalescing;
}

// The expression printed first when `e` is printed.
inline const Expr* leftmost(const Expr* e) {
  for (;;) {
    if (auto* m = e->get<MemberExpr>())
      e = &m->obj;
    else if (auto* c = e->get<CallExpr>()) {
      if (auto* ce = c->callee.sub<Expr>())
        e = ce;
      else
        return e;
    } else if (auto* b = e->get<BinExpr>())
      e = &b->left;
    else if (auto* q = e->get<CondExpr>())
      e = &q->test;
    else if (auto* s = e->get<SeqExpr>()) {
      if (s->exprs.empty()) return e;
      e = &s->exprs[0];
    } else if (auto* u = e->get<UpdateExpr>(); u && !u->prefix)
      e = &u->arg;
    else if (auto* t = e->get<TaggedTpl>())
      e = &t->tag;
    else if (auto* a = e->get<AssignExpr>()) {
      if (a->left.is<ObjectPat>()) return e;  // printed as an object pattern first
      if (auto* me = a->left.get<MemberExpr>())
        e = &me->obj;
      else
        return e;
    } else if (auto* o = e->get<OptChainExpr>()) {
      if (auto* m = o->base.get<MemberExpr>())
        e = &m->obj;
      else if (auto* oc = o->base.get<OptCall>())
        e = &oc->callee;
      else
        return e;
    } else
      return e;
  }
}

inline bool starts_with_assign_object(const Expr& e) {
  auto* a = e.get<AssignExpr>();
  return a && a->left.is<ObjectPat>();
}

// A statement that starts with the identifier `let` (as in `let[a] = 1`) would read as a
// lexical declaration.
inline bool starts_with_let(const Expr& e) {
  auto* id = e.get<Ident>();
  return id && id->sym.view() == "let";
}

// Wraps every `in` operator of a `for (init; ...)` head that is not already inside a
// parenthesised, bracketed or braced part, where it would read as a for-in. Function and class
// bodies are left alone; arrow bodies are not (a concise body continues the head).
class InWrapper final : public VisitMut {
 public:
  explicit InWrapper(Arena& a) : arena_(a) {}
  void visit_mut_expr(Expr& e) override {
    if (e.is<ParenExpr>()) return;
    VisitMut::visit_mut_expr(e);
    if (auto* b = e.get<BinExpr>(); b && b->op == BinaryOp::In) e = Expr(make_box<ParenExpr>(arena_, dummy_span, e));
  }
  void visit_mut_function(Function&) override {}
  void visit_mut_class(Class&) override {}

 private:
  Arena& arena_;
};

template <class Base>
class ParenFixer : public Base {
 public:
  // `args` construct the visitor whose walk this one extends.
  template <class... Args>
  ParenFixer(Arena& a, bool clear_contexts, Args&&... args)
      : Base(std::forward<Args>(args)...), arena_(a), clear_(clear_contexts) {}

  // With clear_contexts, every node that carries a syntax context gets the empty one.
  template <class N>
  void clear(N& n) {
    if (clear_) n.ctxt = {};
  }
  void visit_mut_ident(Ident& n) override {
    clear(n);
    if constexpr (!std::is_same_v<Base, VisitMut>) Base::visit_mut_ident(n);
  }
  void visit_mut_block_stmt(BlockStmt& n) override {
    clear(n);
    Base::visit_mut_block_stmt(n);
  }
  void visit_mut_var_decl(VarDecl& n) override {
    clear(n);
    Base::visit_mut_var_decl(n);
  }
  void visit_mut_function(Function& n) override {
    clear(n);
    Base::visit_mut_function(n);
  }
  void visit_mut_constructor(Constructor& n) override {
    clear(n);
    Base::visit_mut_constructor(n);
  }
  void visit_mut_opt_call(OptCall& n) override {
    clear(n);
    Base::visit_mut_opt_call(n);
  }

  void wrap(Expr& e) { e = Expr(make_box<ParenExpr>(arena_, dummy_span, e)); }
  void need(Expr& e, int min) {
    if (prec(e) < min) wrap(e);
  }

  void visit_mut_seq_expr(SeqExpr& n) override {
    Base::visit_mut_seq_expr(n);
    for (auto& e : n.exprs) need(e, P_ASSIGN);
  }
  void visit_mut_assign_expr(AssignExpr& n) override {
    Base::visit_mut_assign_expr(n);
    need(n.right, P_ASSIGN);
  }
  void visit_mut_cond_expr(CondExpr& n) override {
    Base::visit_mut_cond_expr(n);
    need(n.test, P_NULLISH);
    need(n.cons, P_ASSIGN);
    need(n.alt, P_ASSIGN);
  }
  // `a + b + c` and `a.b.c` lean left: the walk goes down the chain in a loop and fixes each
  // link on the way back up, in the order the recursion through the left operands would. The
  // links sit on one stack of the walk's (a chain met inside a link pushes above it and is
  // gone when its visit returns), so no chain allocates.
  void visit_mut_bin_expr(BinExpr& n) override {
    if (!n.left.is<BinExpr>()) {
      Base::visit_mut_bin_expr(n);
      return fix_bin(n);
    }
    const std::size_t base = bin_chain_.size();
    bin_chain_.push_back(&n);
    while (BinExpr* l = bin_chain_.back()->left.get<BinExpr>()) bin_chain_.push_back(l);
    this->visit_mut_expr(bin_chain_.back()->left);
    for (std::size_t i = bin_chain_.size(); i-- > base;) {
      BinExpr* link = bin_chain_[i];
      this->visit_mut_expr(link->right);
      fix_bin(*link);
    }
    bin_chain_.resize(base);
  }
  void visit_mut_member_expr(MemberExpr& n) override {
    if (!n.obj.is<MemberExpr>()) {
      Base::visit_mut_member_expr(n);
      return fix_object(n.obj);
    }
    const std::size_t base = member_chain_.size();
    member_chain_.push_back(&n);
    while (MemberExpr* o = member_chain_.back()->obj.get<MemberExpr>()) member_chain_.push_back(o);
    this->visit_mut_expr(member_chain_.back()->obj);
    for (std::size_t i = member_chain_.size(); i-- > base;) {
      MemberExpr* link = member_chain_[i];
      this->visit_mut_member_prop(link->prop);
      fix_object(link->obj);
    }
    member_chain_.resize(base);
  }
  void fix_bin(BinExpr& n) {
    int p = bin_prec(n.op);
    if (n.op == BinaryOp::Exp) {
      need(n.left, P_UPDATE);
      need(n.right, P_EXP);
    } else {
      need(n.left, p);
      need(n.right, p + 1);
    }
    // `??` never mixes with `||` or `&&` without parentheses.
    bool nullish = n.op == BinaryOp::NullishCoalescing;
    bool logical = n.op == BinaryOp::LogicalOr || n.op == BinaryOp::LogicalAnd;
    for (Expr* c : {&n.left, &n.right})
      if ((nullish && is_logical(*c)) || (logical && is_nullish(*c))) wrap(*c);
  }
  void visit_mut_unary_expr(UnaryExpr& n) override {
    Base::visit_mut_unary_expr(n);
    need(n.arg, P_UNARY);
  }
  void visit_mut_await_expr(AwaitExpr& n) override {
    Base::visit_mut_await_expr(n);
    need(n.arg, P_UNARY);
  }
  void visit_mut_update_expr(UpdateExpr& n) override {
    Base::visit_mut_update_expr(n);
    need(n.arg, P_LHS);
  }
  void visit_mut_yield_expr(YieldExpr& n) override {
    Base::visit_mut_yield_expr(n);
    if (n.arg) need(*n.arg, P_ASSIGN);
  }
  void visit_mut_call_expr(CallExpr& n) override {
    clear(n);
    Base::visit_mut_call_expr(n);
    if (auto* c = n.callee.sub<Expr>()) {
      need(*c, P_LHS);
    }
  }
  void visit_mut_new_expr(NewExpr& n) override {
    clear(n);
    Base::visit_mut_new_expr(n);
    need(n.callee, P_LHS);
    // A call inside the callee's member chain would take the `new`'s arguments.
    for (const Expr* e = &n.callee;;) {
      if (e->is<CallExpr>()) {
        wrap(n.callee);
        break;
      }
      if (auto* m = e->get<MemberExpr>())
        e = &m->obj;
      else if (auto* t = e->get<TaggedTpl>())
        e = &t->tag;
      else
        break;
    }
  }
  void visit_mut_tagged_tpl(TaggedTpl& n) override {
    clear(n);
    Base::visit_mut_tagged_tpl(n);
    need(n.tag, P_LHS);
  }
  void visit_mut_opt_chain_expr(OptChainExpr& n) override {
    Base::visit_mut_opt_chain_expr(n);
    if (auto* m = n.base.get<MemberExpr>()) fix_object(m->obj);
    if (auto* c = n.base.get<OptCall>()) need(c->callee, P_LHS);
  }
  void visit_mut_expr_or_spread(ExprOrSpread& n) override {
    Base::visit_mut_expr_or_spread(n);
    need(n.expr, P_ASSIGN);
  }
  void visit_mut_spread_element(SpreadElement& n) override {
    Base::visit_mut_spread_element(n);
    need(n.expr, P_ASSIGN);
  }
  void visit_mut_key_value_prop(KeyValueProp& n) override {
    Base::visit_mut_key_value_prop(n);
    need(n.value, P_ASSIGN);
  }
  void visit_mut_computed_prop_name(ComputedPropName& n) override {
    Base::visit_mut_computed_prop_name(n);
    need(n.expr, P_ASSIGN);
  }
  void visit_mut_var_declarator(VarDeclarator& n) override {
    Base::visit_mut_var_declarator(n);
    if (n.init) need(*n.init, P_ASSIGN);
  }
  void visit_mut_assign_pat(AssignPat& n) override {
    Base::visit_mut_assign_pat(n);
    need(n.right, P_ASSIGN);
  }
  void visit_mut_arrow_expr(ArrowExpr& n) override {
    clear(n);
    Base::visit_mut_arrow_expr(n);
    if (auto* e = n.body.sub<Expr>()) {
      need(*e, P_ASSIGN);
      if (leftmost(e)->is<ObjectLit>() || starts_with_assign_object(*leftmost(e))) wrap(*e);
    }
  }
  void visit_mut_class(Class& n) override {
    clear(n);
    Base::visit_mut_class(n);
    if (n.super_class) need(*n.super_class, P_LHS);
  }
  void visit_mut_for_in_stmt(ForInStmt& n) override {
    Base::visit_mut_for_in_stmt(n);
    need(n.right, P_ASSIGN);
  }
  void visit_mut_for_of_stmt(ForOfStmt& n) override {
    Base::visit_mut_for_of_stmt(n);
    need(n.right, P_ASSIGN);
  }
  void visit_mut_for_stmt(ForStmt& n) override {
    Base::visit_mut_for_stmt(n);
    if (!n.init) return;
    InWrapper in(arena_);
    if (auto* e = n.init->sub<Expr>()) {
      in.visit_mut_expr(*e);
      if (starts_with_let(*leftmost(e))) wrap(*e);
    } else if (auto* v = n.init->get<VarDecl>()) {
      for (auto& d : v->decls)
        if (d.init) in.visit_mut_expr(*d.init);
    }
  }
  void visit_mut_expr_stmt(ExprStmt& n) override {
    Base::visit_mut_expr_stmt(n);
    const Expr* l = leftmost(&n.expr);
    if (l->is<ObjectLit>() || l->is<FnExpr>() || l->is<ClassExpr>() || starts_with_assign_object(*l) ||
        starts_with_let(*l))
      wrap(n.expr);
  }
  void visit_mut_export_default_expr(ExportDefaultExpr& n) override {
    Base::visit_mut_export_default_expr(n);
    need(n.expr, P_ASSIGN);
    const Expr* l = leftmost(&n.expr);
    if (l->is<FnExpr>() || l->is<ClassExpr>()) wrap(n.expr);
  }

 protected:
  void fix_object(Expr& obj) {
    need(obj, P_LHS);
    // `1.toString()` would read as a number with a fraction.
    if (auto* num = obj.get<Num>(); num && !num->raw) wrap(obj);
  }
  Arena& arena_;
  bool clear_;

 private:
  std::vector<BinExpr*> bin_chain_;
  std::vector<MemberExpr*> member_chain_;
};

}  // namespace paren_detail

using paren_detail::ParenFixer;

}  // namespace ecma::transforms
