// Unused bindings: drops side-effect-free local functions and variables nothing reads, and
// writes a binding read once (a local function, a lexical binding's initialiser) where it is
// read. Runs once per round of compress.cpp.

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "ecma/hygiene/name_table.h"
#include "ecma/minify/compress_shared.h"
#include "ecma/minify/internal.h"

namespace ecma::minify::detail {

namespace {

struct KeyInfo {
  std::uint32_t scope = 0;
  std::uint32_t refs = 0;
  bool exported = false;
  // A function declared at the top of a function body (or of a module) whose references are all
  // made in that same scope, outside loops and parameter lists: read once, it can be written
  // where it is read.
  FnDecl* function = nullptr;
  bool moved_reference = false;  // a reference in another scope, a loop or a parameter list
  std::uint32_t declarations = 0;
};

class UsageCollector final : public BindingWalker {
 public:
  explicit UsageCollector(bool strict) : BindingWalker(strict, true) {}
  hygiene::ScopedNameTable table;
  std::vector<KeyInfo> keys;

  std::uint32_t key(const Ident& id) {
    auto idx = static_cast<std::uint32_t>(keys.size());
    std::uint32_t k = table.insert(id.ctxt.id, id.sym.view(), idx);
    if (k == idx) keys.push_back({});
    return k;
  }

 protected:
  void on_declare(Ident& id, std::uint32_t scope) override {
    std::uint32_t k = key(id);
    keys[k].scope = scope;
    ++keys[k].declarations;
    if (exporting()) keys[k].exported = true;
  }
  void on_reference(Ident& id, std::uint32_t scope) override {
    // `arguments` can alias parameters (and `var`s sharing their names) in sloppy code.
    note_reference(id, scope);
    const std::uint32_t k = key(id);
    KeyInfo& info = keys[k];
    ++info.refs;
    if (loops_ || params_ || (info.function && scope != info.scope)) info.moved_reference = true;
    if (reference_scope_.size() < keys.size()) reference_scope_.resize(keys.size(), 0);
    reference_scope_[k] = scope;
  }

 public:
  void visit_mut_fn_decl(FnDecl& n) override {
    const bool top = scopes()[current_scope()].is_function;
    BindingWalker::visit_mut_fn_decl(n);
    std::uint32_t k = key(n.ident);
    if (!top || keys[k].scope != current_scope()) return;
    keys[k].function = &n;
    // References met before the declaration (a hoisted use) are checked now.
    if (keys[k].refs && (k >= reference_scope_.size() || reference_scope_[k] != keys[k].scope))
      keys[k].moved_reference = true;
  }
  void visit_mut_param(Param& n) override {
    ++params_;
    BindingWalker::visit_mut_param(n);
    --params_;
  }
  void visit_mut_for_stmt(ForStmt& n) override {
    in_loop([&] { BindingWalker::visit_mut_for_stmt(n); });
  }
  void visit_mut_for_in_stmt(ForInStmt& n) override {
    in_loop([&] { BindingWalker::visit_mut_for_in_stmt(n); });
  }
  void visit_mut_for_of_stmt(ForOfStmt& n) override {
    in_loop([&] { BindingWalker::visit_mut_for_of_stmt(n); });
  }
  void visit_mut_while_stmt(WhileStmt& n) override {
    in_loop([&] { BindingWalker::visit_mut_while_stmt(n); });
  }
  void visit_mut_do_while_stmt(DoWhileStmt& n) override {
    in_loop([&] { BindingWalker::visit_mut_do_while_stmt(n); });
  }

 private:
  template <class F>
  void in_loop(F&& walk) {
    ++loops_;
    walk();
    --loops_;
  }
  std::uint32_t loops_ = 0;
  std::uint32_t params_ = 0;
  std::vector<std::uint32_t> reference_scope_;  // per key, the scope of its last reference
};

class UnusedRemover final : public ListWalker {
 public:
  UnusedRemover(const PassContext& cx, UsageCollector& u, std::vector<char>& removable, std::vector<char>& single)
      : cx_(cx), u_(u), removable_(removable), single_(single) {}
  bool changed = false;

  // A function read once where a value is taken (a property value, an argument or element, an
  // initialiser, a returned or assigned value) is written there, as an expression.
  void visit_mut_key_value_prop(KeyValueProp& n) override {
    visit_mut_prop_name(n.key);
    if (!inline_function(n.value)) visit_mut_expr(n.value);
  }
  void visit_mut_prop(Prop& n) override {
    if (auto* id = n.get<Ident>()) {
      Expr value(make_box<Ident>(cx_.arena, *id));
      if (inline_function(value)) {
        n = Prop(make_box<KeyValueProp>(cx_.arena, PropName(make_box<IdentName>(cx_.arena, id->span, id->sym)), value));
        return;
      }
    }
    VisitMut::visit_mut_prop(n);
  }
  void visit_mut_expr_or_spread(ExprOrSpread& n) override {
    if (n.spread || !inline_function(n.expr)) visit_mut_expr(n.expr);
  }
  void visit_mut_var_declarator(VarDeclarator& n) override {
    visit_mut_pat(n.name);
    if (n.init && !inline_function(*n.init)) visit_mut_expr(*n.init);
  }
  void visit_mut_return_stmt(ReturnStmt& n) override {
    if (n.arg && !inline_function(*n.arg)) visit_mut_expr(*n.arg);
  }
  void visit_mut_assign_expr(AssignExpr& n) override {
    visit_mut_assign_target(n.left);
    if (n.op != AssignOp::Assign || !inline_function(n.right)) visit_mut_expr(n.right);
  }

  void visit_mut_module(Module& m) override {
    VisitMut::visit_mut_module(m);
    for (std::size_t i = 0; i < m.body.size(); ++i)
      if (auto* s = m.body[i].sub<Stmt>())
        inline_single_uses(*s, i + 1 < m.body.size() ? m.body[i + 1].sub<Stmt>() : nullptr);
    std::size_t j = 0;
    for (std::size_t i = 0; i < m.body.size(); ++i) {
      if (auto* s = m.body[i].sub<Stmt>(); s && !keep_stmt(*s)) {
        changed = true;
        continue;
      }
      m.body[j++] = m.body[i];
    }
    m.body.truncate(j);
  }

 private:
  bool unused(const Ident& id) const {
    std::uint32_t k = u_.table.find(id.ctxt.id, id.sym.view());
    return k != hygiene::ScopedNameTable::absent && removable_[k];
  }
  // False when the statement goes; may shrink a declaration in place.
  bool keep_stmt(Stmt& s) {
    Decl* d = s.sub<Decl>();
    if (!d) return true;
    if (auto* f = d->get<FnDecl>()) return !unused(f->ident) && !inlined_.contains(&*f);
    if (auto* v = d->get<VarDecl>()) {
      std::size_t j = 0;
      for (std::size_t i = 0; i < v->decls.size(); ++i) {
        auto& decl = v->decls[i];
        auto* b = decl.name.get<BindingIdent>();
        bool drop = b && unused(b->id) && (!decl.init || is_pure(*decl.init, cx_.unresolved));
        // A `const` needs its initialiser; a `let` without one is fine to drop too.
        if (drop) {
          changed = true;
          continue;
        }
        v->decls[j++] = decl;
      }
      v->decls.truncate(j);
      return j != 0;
    }
    return true;
  }
  // Replaces `e`, a read of a function declared in its own scope and read only there, by the
  // function; its declaration then goes. The function is walked where its declaration is.
  bool inline_function(Expr& e) {
    auto* id = e.get<Ident>();
    if (!id) return false;
    std::uint32_t k = u_.table.find(id->ctxt.id, id->sym.view());
    if (k == hygiene::ScopedNameTable::absent || !single_[k]) return false;
    FnDecl* f = u_.keys[k].function;
    if (!f || !f->function->body || u_.keys[k].moved_reference || u_.keys[k].declarations != 1 || inlined_.contains(f))
      return false;
    e = Expr(make_box<FnExpr>(cx_.arena, std::optional<Ident>(), f->function));
    inlined_.insert(f);
    changed = true;
    return true;
  }

  // ---- single-use lexical bindings: `const x = a.b; return x.c;` is `return a.b.c;`

  bool single_use(const Ident& id) const {
    std::uint32_t k = u_.table.find(id.ctxt.id, id.sym.view());
    return k != hygiene::ScopedNameTable::absent && single_[k];
  }

  // The slot of the expression `e` evaluates before anything else, when that is an identifier
  // reached only through operands evaluated first (left operands, tests, member objects, the
  // objects of called members); none where moving an expression there could change meaning
  // (a plain callee would lose its `this`, `typeof` and `delete` read names differently).
  static Expr* first_evaluated(Expr& e) {
    Expr* cur = &e;
    for (int depth = 0; depth < 64; ++depth) {
      if (cur->is<Ident>()) return cur;
      if (auto* b = cur->get<BinExpr>()) {
        cur = &b->left;
      } else if (auto* c = cur->get<CondExpr>()) {
        cur = &c->test;
      } else if (auto* m = cur->get<MemberExpr>()) {
        cur = &m->obj;
      } else if (auto* call = cur->get<CallExpr>()) {
        Expr* callee = call->callee.sub<Expr>();
        if (!callee || callee->is<Ident>()) return nullptr;
        cur = callee;
      } else if (auto* n = cur->get<NewExpr>()) {
        cur = &n->callee;
      } else if (auto* u = cur->get<UnaryExpr>()) {
        if (u->op == UnaryOp::TypeOf || u->op == UnaryOp::Delete) return nullptr;
        cur = &u->arg;
      } else if (auto* sq = cur->get<SeqExpr>()) {
        if (sq->exprs.empty()) return nullptr;
        cur = &sq->exprs[0];
      } else if (auto* a = cur->get<AssignExpr>()) {
        auto* m = a->left.get<MemberExpr>();
        if (!m) return nullptr;
        cur = &m->obj;
      } else if (auto* aw = cur->get<AwaitExpr>()) {
        cur = &aw->arg;
      } else {
        return nullptr;
      }
    }
    return nullptr;
  }

  // The expression a statement evaluates first, in the statement's own scope.
  static Expr* statement_head(Stmt& s, bool& expression_statement) {
    expression_statement = false;
    if (auto* e = s.get<ExprStmt>()) {
      expression_statement = true;
      return &e->expr;
    }
    if (auto* r = s.get<ReturnStmt>()) return r->arg ? &*r->arg : nullptr;
    if (auto* t = s.get<ThrowStmt>()) return &t->arg;
    if (auto* i = s.get<IfStmt>()) return &i->test;
    if (auto* sw = s.get<SwitchStmt>()) return &sw->discriminant;
    if (Decl* d = s.sub<Decl>())
      if (auto* v = d->get<VarDecl>(); v && !v->declare && !v->decls.empty() && v->decls[0].init)
        return &*v->decls[0].init;
    return nullptr;
  }

  // Moves the initialiser of `d` (a binding read once) into `target` when that read is what
  // `target` evaluates first. Functions and classes stay bound: inlined, they would lose the
  // `.name` the binding gives them.
  bool inline_into(VarDeclarator& d, Expr& target, bool expression_statement) {
    auto* b = d.name.get<BindingIdent>();
    if (!b || !d.init || !single_use(b->id)) return false;
    const Expr& init = *d.init;
    if (init.is<FnExpr>() || init.is<ArrowExpr>() || init.is<ClassExpr>()) return false;
    // A string at the start of a statement could read as a directive.
    if (expression_statement && init.is<Str>()) return false;
    Expr* slot = first_evaluated(target);
    if (!slot) return false;
    auto* id = slot->get<Ident>();
    if (id->ctxt != b->id.ctxt || id->sym.view() != b->id.sym.view()) return false;
    *slot = init;
    changed = true;
    return true;
  }

  void inline_single_uses(Stmt& s, Stmt* next) {
    Decl* d = s.sub<Decl>();
    auto* v = d ? d->get<VarDecl>() : nullptr;
    if (!v || v->declare || v->kind == VarDeclKind::Var) return;
    for (std::size_t j = 0; j + 1 < v->decls.size();) {
      if (v->decls[j + 1].init && inline_into(v->decls[j], *v->decls[j + 1].init, false)) {
        for (std::size_t k = j; k + 1 < v->decls.size(); ++k) v->decls[k] = v->decls[k + 1];
        v->decls.pop_back();
        continue;
      }
      ++j;
    }
    bool expression_statement = false;
    Expr* head = next ? statement_head(*next, expression_statement) : nullptr;
    if (head && !v->decls.empty() && inline_into(v->decls[v->decls.size() - 1], *head, expression_statement))
      v->decls.pop_back();
  }

  void on_list(Vec<Stmt>& stmts) override { prune(stmts); }
  void prune(Vec<Stmt>& stmts) {
    for (std::size_t i = 0; i < stmts.size(); ++i)
      inline_single_uses(stmts[i], i + 1 < stmts.size() ? &stmts[i + 1] : nullptr);
    std::size_t j = 0;
    for (std::size_t i = 0; i < stmts.size(); ++i) {
      if (!keep_stmt(stmts[i])) {
        changed = true;
        continue;
      }
      stmts[j++] = stmts[i];
    }
    stmts.truncate(j);
  }

  const PassContext& cx_;
  UsageCollector& u_;
  std::vector<char>& removable_;
  std::vector<char>& single_;  // bindings read exactly once, never written after their declaration
  std::unordered_set<const FnDecl*> inlined_;
};

}  // namespace

bool remove_unused(Program& program, const PassContext& cx) {
  UsageCollector u(cx.module);
  u.visit_mut_program(program);
  std::vector<char> opaque = u.opaque_flags();
  std::vector<char> removable(u.keys.size(), 0), single(u.keys.size(), 0);
  bool any = false;
  for (std::size_t k = 0; k < u.keys.size(); ++k) {
    const KeyInfo& info = u.keys[k];
    if (info.refs > 1 || info.exported || opaque[info.scope]) continue;
    // Top-level bindings of a script are globals others may read; a module's are its own.
    if (info.scope == 0 && !cx.module) continue;
    (info.refs == 0 ? removable : single)[k] = 1;
    any = true;
  }
  if (!any) return false;
  UnusedRemover r(cx, u, removable, single);
  r.visit_mut_program(program);
  return r.changed;
}

}  // namespace ecma::minify::detail
