// Compression. Each round is one post-order walk: expressions fold first (exact constant
// folding, known-truthiness branches, sequence pruning), then statements (constant conditions,
// `if` to `&&`/`?:`, unwrapped blocks), then every statement list (flattening, unreachable
// code, merged declarations and expression sequences). A second walk per round drops unused
// side-effect-free local functions and variables (unused.cpp). A last walk rewrites literals
// into their shortest spellings (literals.cpp). Nothing here relies on source text or on
// behaviour code can observe: getters, `arguments`, TDZ errors and `typeof` of undeclared names
// keep their meaning.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "ecma/hygiene/scope_walker.h"
#include "ecma/minify/compress_shared.h"
#include "ecma/minify/internal.h"
#include "support/json_text.h"
#include "support/unicode.h"

namespace ecma::minify::detail {

namespace {

// ---- node builders

Expr make_bool(Arena& a, bool v, Span span = {}) { return Expr(make_box<Bool>(a, span, v)); }
Expr make_str(Arena& a, std::string_view v, Span span = {}) {
  return Expr(make_box<Str>(a, span, Atom(a.copy(v)), std::nullopt));
}
Stmt make_empty(Arena& a, Span span = {}) { return Stmt(make_box<EmptyStmt>(a, span)); }
Stmt make_expr_stmt(Arena& a, Expr e, Span span = {}) { return Stmt(make_box<ExprStmt>(a, span, e)); }

// A sequence of the two expressions, flattening sequences on either side. A sequence on the
// left grows in place (its statement is being merged away), so that a run of n statements
// joined one by one costs O(n), not a copy of the whole sequence per statement.
Expr make_seq(Arena& a, Expr first, Expr second) {
  if (auto* s = first.get<SeqExpr>()) {
    if (auto* t = second.get<SeqExpr>())
      for (auto& x : t->exprs) s->exprs.push(a, x);
    else
      s->exprs.push(a, second);
    return first;
  }
  Vec<Expr> exprs;
  for (Expr* e : {&first, &second}) {
    if (auto* s = e->get<SeqExpr>())
      for (auto& x : s->exprs) exprs.push(a, x);
    else
      exprs.push(a, *e);
  }
  return Expr(make_box<SeqExpr>(a, Span{}, exprs));
}

// ---- constants

struct Const {
  enum Kind : std::uint8_t { None, Number, String, Boolean, Null, Undefined } kind = None;
  double num = 0;
  std::string_view str;
  bool b = false;
};

bool is_free(const Ident& id, SyntaxContext unresolved) { return id.ctxt == unresolved; }

std::int32_t to_int32(double v);

Const const_of(const Expr& e, SyntaxContext unresolved) {
  Const c;
  if (auto* n = e.get<Num>()) {
    c.kind = Const::Number;
    c.num = n->value;
  } else if (auto* s = e.get<Str>()) {
    c.kind = Const::String;
    c.str = s->value.view();
  } else if (auto* b = e.get<Bool>()) {
    c.kind = Const::Boolean;
    c.b = b->value;
  } else if (e.is<Null>()) {
    c.kind = Const::Null;
  } else if (auto* u = e.get<UnaryExpr>()) {
    if (u->op == UnaryOp::Void && is_pure(u->arg, unresolved)) {
      c.kind = Const::Undefined;
    } else if (u->op == UnaryOp::Minus) {
      if (auto* n = u->arg.get<Num>()) {
        c.kind = Const::Number;
        c.num = -n->value;
      }
    } else if (u->op == UnaryOp::Tilde) {
      if (auto* n = u->arg.get<Num>()) {
        c.kind = Const::Number;
        c.num = ~to_int32(n->value);
      }
    } else if (u->op == UnaryOp::Bang) {
      if (auto* n = u->arg.get<Num>(); n && (n->value == 0 || n->value == 1)) {
        c.kind = Const::Boolean;
        c.b = n->value == 0;
      }
    }
  } else if (auto* id = e.get<Ident>()) {
    if (is_free(*id, unresolved)) {
      if (id->sym.view() == "undefined") {
        c.kind = Const::Undefined;
      } else if (id->sym.view() == "NaN") {
        c.kind = Const::Number;
        c.num = std::nan("");
      } else if (id->sym.view() == "Infinity") {
        c.kind = Const::Number;
        c.num = INFINITY;
      }
    }
  }
  return c;
}

// Truthiness of a pure expression, when known.
std::optional<bool> truthiness(const Expr& e, SyntaxContext unresolved) {
  Const c = const_of(e, unresolved);
  switch (c.kind) {
    case Const::Number:
      return c.num != 0 && !std::isnan(c.num);
    case Const::String:
      return !c.str.empty();
    case Const::Boolean:
      return c.b;
    case Const::Null:
    case Const::Undefined:
      return false;
    case Const::None:
      break;
  }
  if (e.is<FnExpr>() || e.is<ArrowExpr>() || e.is<Regex>() || e.is<ArrayLit>() || e.is<ObjectLit>())
    return is_pure(e, unresolved) ? std::optional<bool>(true) : std::nullopt;
  if (auto* u = e.get<UnaryExpr>(); u && u->op == UnaryOp::Bang) {
    if (auto t = truthiness(u->arg, unresolved)) return !*t;
  }
  return std::nullopt;
}

std::int32_t to_int32(double v) {
  if (!std::isfinite(v)) return 0;
  double t = std::trunc(v);
  double m = std::fmod(t, 4294967296.0);
  if (m < 0) m += 4294967296.0;
  auto u = static_cast<std::uint32_t>(m);
  return static_cast<std::int32_t>(u);
}
std::uint32_t to_uint32(double v) { return static_cast<std::uint32_t>(to_int32(v)); }

std::size_t number_text_size(double v) {
  if (v < 0 || std::signbit(v)) return shortest_number(-v).size() + 1;
  return shortest_number(v).size();
}

// A constant as an expression; none for NaN, infinities and -0 (no short exact literal).
std::optional<Expr> const_expr(Arena& a, const Const& c, Span span) {
  switch (c.kind) {
    case Const::Number:
      if (!std::isfinite(c.num) || (c.num == 0 && std::signbit(c.num))) return std::nullopt;
      if (c.num < 0) return Expr(make_box<UnaryExpr>(a, span, UnaryOp::Minus, make_num(a, -c.num)));
      return make_num(a, c.num, span);
    case Const::String:
      return make_str(a, c.str, span);
    case Const::Boolean:
      return make_bool(a, c.b, span);
    case Const::Null:
      return Expr(make_box<Null>(a, span));
    case Const::Undefined:
      return make_void0(a, span);
    case Const::None:
      break;
  }
  return std::nullopt;
}

std::optional<std::string> const_to_string(const Const& c) {
  switch (c.kind) {
    case Const::Number:
      return support::json::number_to_js_string(c.num);
    case Const::String:
      return std::string(c.str);
    case Const::Boolean:
      return std::string(c.b ? "true" : "false");
    case Const::Null:
      return std::string("null");
    case Const::Undefined:
      return std::string("undefined");
    case Const::None:
      break;
  }
  return std::nullopt;
}

// Exact folding of a binary operator over two constants.
std::optional<Const> fold_binary(BinaryOp op, const Const& l, const Const& r) {
  Const out;
  auto number = [&](double v) {
    out.kind = Const::Number;
    out.num = v;
    return std::optional<Const>(out);
  };
  auto boolean = [&](bool v) {
    out.kind = Const::Boolean;
    out.b = v;
    return std::optional<Const>(out);
  };
  bool nums = l.kind == Const::Number && r.kind == Const::Number;
  switch (op) {
    case BinaryOp::Add:
      if (nums) return number(l.num + r.num);
      if (l.kind == Const::String || r.kind == Const::String) {
        auto a = const_to_string(l), b = const_to_string(r);
        if (!a || !b) return std::nullopt;
        out.kind = Const::String;
        out.str = {};
        // The caller copies the text into the arena.
        static thread_local std::string buffer;
        buffer = *a + *b;
        out.str = buffer;
        return out;
      }
      return std::nullopt;
    case BinaryOp::Sub:
      return nums ? number(l.num - r.num) : std::nullopt;
    case BinaryOp::Mul:
      return nums ? number(l.num * r.num) : std::nullopt;
    case BinaryOp::Div:
      return nums ? number(l.num / r.num) : std::nullopt;
    case BinaryOp::Mod:
      return nums ? number(std::fmod(l.num, r.num)) : std::nullopt;
    case BinaryOp::BitOr:
      return nums ? number(to_int32(l.num) | to_int32(r.num)) : std::nullopt;
    case BinaryOp::BitAnd:
      return nums ? number(to_int32(l.num) & to_int32(r.num)) : std::nullopt;
    case BinaryOp::BitXor:
      return nums ? number(to_int32(l.num) ^ to_int32(r.num)) : std::nullopt;
    case BinaryOp::LShift:
      return nums ? number(static_cast<std::int32_t>(to_uint32(l.num) << (to_uint32(r.num) & 31))) : std::nullopt;
    case BinaryOp::RShift:
      return nums ? number(to_int32(l.num) >> (to_uint32(r.num) & 31)) : std::nullopt;
    case BinaryOp::ZeroFillRShift:
      return nums ? number(to_uint32(l.num) >> (to_uint32(r.num) & 31)) : std::nullopt;
    case BinaryOp::Lt:
    case BinaryOp::LtEq:
    case BinaryOp::Gt:
    case BinaryOp::GtEq: {
      int cmp;  // -1, 0, 1; 2 when unordered
      if (nums) {
        if (std::isnan(l.num) || std::isnan(r.num)) return boolean(false);
        cmp = l.num < r.num ? -1 : l.num > r.num ? 1 : 0;
      } else if (l.kind == Const::String && r.kind == Const::String && support::unicode::is_ascii(l.str) &&
                 support::unicode::is_ascii(r.str)) {
        int c = l.str.compare(r.str);
        cmp = c < 0 ? -1 : c > 0 ? 1 : 0;
      } else {
        return std::nullopt;
      }
      switch (op) {
        case BinaryOp::Lt:
          return boolean(cmp < 0);
        case BinaryOp::LtEq:
          return boolean(cmp <= 0);
        case BinaryOp::Gt:
          return boolean(cmp > 0);
        default:
          return boolean(cmp >= 0);
      }
    }
    case BinaryOp::EqEqEq:
    case BinaryOp::NotEqEq:
    case BinaryOp::EqEq:
    case BinaryOp::NotEq: {
      bool strict = op == BinaryOp::EqEqEq || op == BinaryOp::NotEqEq;
      bool negate = op == BinaryOp::NotEqEq || op == BinaryOp::NotEq;
      std::optional<bool> eq;
      if (l.kind == r.kind) {
        switch (l.kind) {
          case Const::Number:
            eq = l.num == r.num;
            break;
          case Const::String:
            eq = l.str == r.str;
            break;
          case Const::Boolean:
            eq = l.b == r.b;
            break;
          default:
            eq = true;
            break;
        }
      } else if (strict) {
        eq = false;
      } else if ((l.kind == Const::Null || l.kind == Const::Undefined) &&
                 (r.kind == Const::Null || r.kind == Const::Undefined)) {
        eq = true;
      }
      if (!eq) return std::nullopt;
      return boolean(negate ? !*eq : *eq);
    }
    default:
      return std::nullopt;
  }
}

std::size_t const_text_size(const Const& c) {
  switch (c.kind) {
    case Const::Number:
      return number_text_size(c.num);
    case Const::String:
      return c.str.size() + 2;
    case Const::Boolean:
      return 2;
    case Const::Null:
      return 4;
    case Const::Undefined:
      return 6;
    case Const::None:
      break;
  }
  return 0;
}

// ---- statements

bool is_lexical_decl(const Stmt& s) {
  const Decl* d = s.sub<Decl>();
  if (!d) return false;
  if (auto* v = d->get<VarDecl>()) return v->kind != VarDeclKind::Var;
  return true;  // functions (block-scoped), classes, using declarations
}

bool is_terminator(const Stmt& s) {
  return s.is<ReturnStmt>() || s.is<ThrowStmt>() || s.is<BreakStmt>() || s.is<ContinueStmt>();
}

// Control never reaches the end of the statement: it returns, throws, breaks or continues.
bool always_exits(const Stmt& s, int depth = 0) {
  if (depth > 64) return false;
  const Stmt* cur = &s;
  // along an `else if` chain in a loop: its arms are no nesting
  while (auto* i = cur->get<IfStmt>()) {
    if (!i->alt || !always_exits(i->cons, depth + 1)) return false;
    cur = &*i->alt;
  }
  if (is_terminator(*cur)) return true;
  if (auto* b = cur->get<BlockStmt>()) return !b->stmts.empty() && always_exits(b->stmts.back(), depth + 1);
  return false;
}

void collect_pat_idents(const Pat& p, std::vector<Ident>& out) {
  if (auto* b = p.get<BindingIdent>()) {
    out.push_back(b->id);
  } else if (auto* a = p.get<ArrayPat>()) {
    for (auto& e : a->elems)
      if (e) collect_pat_idents(*e, out);
  } else if (auto* o = p.get<ObjectPat>()) {
    for (auto& prop : o->props) {
      if (auto* kv = prop.get<KeyValuePatProp>())
        collect_pat_idents(kv->value, out);
      else if (auto* ap = prop.get<AssignPatProp>())
        out.push_back(ap->key.id);
      else if (auto* r = prop.get<RestPat>())
        collect_pat_idents(r->arg, out);
    }
  } else if (auto* as = p.get<AssignPat>()) {
    collect_pat_idents(as->left, out);
  } else if (auto* r = p.get<RestPat>()) {
    collect_pat_idents(r->arg, out);
  }
}

// The `var` bindings a statement declares (not looking into functions). Returns false when it
// declares a function (hoisting rules too subtle to keep by a plain declaration).
bool collect_hoisted(const Stmt& s, std::vector<Ident>& out, int depth = 0) {
  if (depth > 200) return false;
  auto var_decl = [&](const VarDecl& v) {
    if (v.kind == VarDeclKind::Var)
      for (auto& d : v.decls) collect_pat_idents(d.name, out);
  };
  if (auto* d = s.sub<Decl>()) {
    if (auto* v = d->get<VarDecl>()) {
      var_decl(*v);
      return true;
    }
    return !d->is<FnDecl>();
  }
  if (auto* b = s.get<BlockStmt>()) {
    for (auto& x : b->stmts)
      if (!collect_hoisted(x, out, depth + 1)) return false;
    return true;
  }
  if (s.is<IfStmt>()) {
    for (const Stmt* cur = &s;;) {
      auto* i = cur->get<IfStmt>();
      if (!i) return collect_hoisted(*cur, out, depth + 1);
      if (!collect_hoisted(i->cons, out, depth + 1)) return false;
      if (!i->alt) return true;
      cur = &*i->alt;
    }
  }
  if (auto* f = s.get<ForStmt>()) {
    if (f->init)
      if (auto* v = f->init->get<VarDecl>()) var_decl(*v);
    return collect_hoisted(f->body, out, depth + 1);
  }
  if (auto* f = s.get<ForInStmt>()) {
    if (auto* v = f->left.get<VarDecl>()) var_decl(*v);
    return collect_hoisted(f->body, out, depth + 1);
  }
  if (auto* f = s.get<ForOfStmt>()) {
    if (auto* v = f->left.get<VarDecl>()) var_decl(*v);
    return collect_hoisted(f->body, out, depth + 1);
  }
  if (auto* w = s.get<WhileStmt>()) return collect_hoisted(w->body, out, depth + 1);
  if (auto* w = s.get<DoWhileStmt>()) return collect_hoisted(w->body, out, depth + 1);
  if (auto* l = s.get<LabeledStmt>()) return collect_hoisted(l->body, out, depth + 1);
  if (auto* w = s.get<WithStmt>()) return collect_hoisted(w->body, out, depth + 1);
  if (auto* t = s.get<TryStmt>()) {
    for (auto& x : t->block.stmts)
      if (!collect_hoisted(x, out, depth + 1)) return false;
    if (t->handler)
      for (auto& x : t->handler->body.stmts)
        if (!collect_hoisted(x, out, depth + 1)) return false;
    if (t->finalizer)
      for (auto& x : t->finalizer->stmts)
        if (!collect_hoisted(x, out, depth + 1)) return false;
    return true;
  }
  if (auto* sw = s.get<SwitchStmt>()) {
    for (auto& c : sw->cases)
      for (auto& x : c.cons)
        if (!collect_hoisted(x, out, depth + 1)) return false;
    return true;
  }
  return true;
}

// True when an `in` operator outside any function would end up in a `for` head (where the
// printer would read it as a for-in).
class InFinder final : public Visit {
 public:
  bool found = false;
  void visit_bin_expr(const BinExpr& n) override {
    if (n.op == BinaryOp::In) found = true;
    Visit::visit_bin_expr(n);
  }
  void visit_function(const Function&) override {}
  void visit_arrow_expr(const ArrowExpr&) override {}
  void visit_class(const Class&) override {}
};
bool contains_in(const Expr& e) {
  InFinder f;
  f.visit_expr(e);
  return f.found;
}
bool contains_in(const VarDecl& v) {
  for (auto& d : v.decls)
    if (d.init && contains_in(*d.init)) return true;
  return false;
}

// `var a, b;` for hoisted bindings, or an empty statement when there are none.
Stmt hoisted_decl(Arena& a, const std::vector<Ident>& ids) {
  if (ids.empty()) return make_empty(a);
  Vec<VarDeclarator> decls;
  for (const Ident& id : ids)
    decls.push(a, VarDeclarator{Span{}, Pat(make_box<BindingIdent>(a, id)), std::nullopt, false});
  return Stmt(Decl(make_box<VarDecl>(a, Span{}, SyntaxContext{}, VarDeclKind::Var, false, decls)));
}

// What the rounds know of each function (a `Function` or an `ArrowExpr`) between them. The
// compressor reads nothing outside the function it walks but whether it is walked as (part of) a
// callee, so a function whose last walk changed nothing, walked again in the same context with
// nothing changed in it since, would come out of the walk as it went in: the later rounds skip it.
struct FunctionMemo {
  struct Entry {
    const void* node = nullptr;
    std::uint32_t round = 0;                           // the last round that met it (rounds count from 1)
    bool clean = false;                                // its last walk changed nothing, nor has anything since
    bool callee_before = false, callee_after = false;  // the callee context around that walk
    bool shared = false;                               // met twice in one round (one node in two places): always walked
  };
  std::uint32_t round = 0;

  // The entry of a node, made when new; valid until the next call.
  Entry& at(const void* node) {
    slots_.make_room(used_);
    Entry& e = slots_.probe(node);
    if (!e.node) {
      e.node = node;
      ++used_;
    }
    return e;
  }
  Entry* find(const void* node) {
    if (slots_.empty()) return nullptr;
    Entry& e = slots_.probe(node);
    return e.node ? &e : nullptr;
  }

 private:
  AddressSlots<Entry, 1024> slots_;
  std::size_t used_ = 0;
};

class Compressor final : public ListWalker {
 public:
  Compressor(const PassContext& cx, FunctionMemo& memo) : cx_(cx), a_(cx.arena), memo_(memo) {}
  bool changed = false;

  // ---- expressions

  void visit_mut_expr(Expr& e) override {
    VisitMut::visit_mut_expr(e);
    simplify_expr(e);
  }
  void visit_mut_call_expr(CallExpr& n) override {
    // A callee sequence such as `(0, obj.method)` keeps its first element (it sets `this`).
    if (auto* e = n.callee.sub<Expr>()) {
      in_callee_ = true;
      visit_mut_expr(*e);
      in_callee_ = false;
    } else {
      visit_mut_callee(n.callee);
    }
    for (auto& a : n.args) visit_mut_expr_or_spread(a);
  }
  void visit_mut_tagged_tpl(TaggedTpl& n) override {
    in_callee_ = true;
    visit_mut_expr(n.tag);
    in_callee_ = false;
    visit_mut_tpl(*n.tpl);
  }

  // ---- statements

  void visit_mut_stmt(Stmt& s) override {
    bool saved = in_callee_;
    in_callee_ = false;
    VisitMut::visit_mut_stmt(s);
    in_callee_ = saved;
    simplify_stmt(s);
  }
  void visit_mut_module(Module& m) override {
    VisitMut::visit_mut_module(m);
    // Runs of statements between module declarations are lists of their own.
    Vec<ModuleItem> out;
    Vec<Stmt> run;
    auto flush = [&] {
      if (run.empty()) return;
      optimize_list(run);
      for (auto& s : run) out.push(a_, ModuleItem(s));
      run.clear();
      run = Vec<Stmt>{};
    };
    for (auto& item : m.body) {
      if (auto* s = item.sub<Stmt>()) {
        run.push(a_, *s);
      } else {
        flush();
        out.push(a_, item);
      }
    }
    flush();
    m.body = out;
  }
  void visit_mut_function(Function& f) override {
    memoised(&f, [&] {
      VisitMut::visit_mut_function(f);
      if (f.body) {
        drop_trailing_return(f.body->stmts);
        fold_tail_returns(f.body->stmts);
      }
    });
  }
  void visit_mut_arrow_expr(ArrowExpr& n) override {
    memoised(&n, [&] {
      VisitMut::visit_mut_arrow_expr(n);
      if (auto* b = n.body.get<BlockStmt>()) {
        drop_trailing_return(b->stmts);
        fold_tail_returns(b->stmts);
        // `() => { return x; }` becomes `() => x`.
        if (b->stmts.size() == 1)
          if (auto* r = b->stmts[0].get<ReturnStmt>(); r && r->arg) {
            n.body = BlockStmtOrExpr(*r->arg);
            changed = true;
          }
      }
    });
  }

 private:
  // Walks a function unless the memo shows the walk would change nothing; notes what it did.
  template <class F>
  void memoised(const void* node, F&& walk) {
    FunctionMemo::Entry& e = memo_.at(node);
    if (e.round == memo_.round) {
      e.shared = true;
      e.clean = false;
      walk();
      return;
    }
    const bool fresh = e.round == 0;
    e.round = memo_.round;
    if (!fresh && e.clean && !e.shared && e.callee_before == in_callee_) {
      in_callee_ = e.callee_after;
      return;
    }
    const bool saved = changed, before = in_callee_;
    changed = false;
    walk();  // makes entries: `e` is stale
    if (FunctionMemo::Entry& after = memo_.at(node); !after.shared) {
      after.clean = !changed;
      after.callee_before = before;
      after.callee_after = in_callee_;
    }
    changed = changed || saved;
  }

  SyntaxContext unresolved() const { return cx_.unresolved; }

  void replace(Expr& e, Expr with) {
    e = with;
    changed = true;
  }

  void simplify_expr(Expr& e) {
    if (auto* p = e.get<ParenExpr>()) {
      // Parentheses come back from the fixer where printing needs them; an optional chain in
      // parentheses keeps them (they end the chain).
      if (!p->expr.is<OptChainExpr>() && !p->expr.is<Str>()) replace(e, p->expr);
      return;
    }
    if (hoist_sequence(e)) return;
    if (auto* u = e.get<UnaryExpr>()) {
      simplify_unary(e, *u);
    } else if (auto* b = e.get<BinExpr>()) {
      simplify_binary(e, *b);
    } else if (auto* c = e.get<CondExpr>()) {
      simplify_cond(e, *c);
    } else if (auto* s = e.get<SeqExpr>()) {
      simplify_seq(e, *s);
    } else if (auto* m = e.get<MemberExpr>()) {
      if (auto* cp = m->prop.get<ComputedPropName>())
        if (auto* s = cp->expr.get<Str>(); s && is_ident_name(s->value.view())) {
          m->prop = MemberProp(make_box<IdentName>(a_, s->span, s->value));
          changed = true;
        }
    }
  }

  // A sequence evaluated first leads the whole expression: `(a, b) ? c : d` is `a, b ? c : d`,
  // `(a, b) && c` is `a, b && c`, `-(a, b)` is `a, -b` (not for `typeof` or `delete`, which
  // read their operand as a reference). Statement heads then need no parentheses.
  bool hoist_sequence(Expr& e) {
    Expr* first = nullptr;
    if (auto* c = e.get<CondExpr>()) {
      first = &c->test;
    } else if (auto* b = e.get<BinExpr>()) {
      first = &b->left;
    } else if (auto* u = e.get<UnaryExpr>()) {
      // A `!` stays on its sequence, where a test can still drop it.
      if (u->op == UnaryOp::TypeOf || u->op == UnaryOp::Delete || u->op == UnaryOp::Bang) return false;
      first = &u->arg;
    }
    auto* seq = first ? first->get<SeqExpr>() : nullptr;
    if (!seq || seq->exprs.size() < 2) return false;
    Vec<Expr> exprs;
    for (std::size_t i = 0; i + 1 < seq->exprs.size(); ++i) exprs.push(a_, seq->exprs[i]);
    *first = seq->exprs[seq->exprs.size() - 1];
    exprs.push(a_, e);
    replace(e, Expr(make_box<SeqExpr>(a_, Span{}, exprs)));
    return true;
  }

  void simplify_unary(Expr& e, UnaryExpr& u) {
    if (u.op == UnaryOp::Bang) {
      if (auto t = truthiness(u.arg, unresolved()); t && is_pure(u.arg, unresolved())) {
        if (!(u.arg.is<Num>() && (u.arg.get<Num>()->value == 0 || u.arg.get<Num>()->value == 1)))
          replace(e, make_bool(a_, !*t, u.span));
        return;
      }
      // `!!x` in a test is dropped by simplify_test; `!(a == b)` flips the comparison.
      if (auto* b = u.arg.get<BinExpr>()) {
        BinaryOp flipped;
        switch (b->op) {
          case BinaryOp::EqEq:
            flipped = BinaryOp::NotEq;
            break;
          case BinaryOp::NotEq:
            flipped = BinaryOp::EqEq;
            break;
          case BinaryOp::EqEqEq:
            flipped = BinaryOp::NotEqEq;
            break;
          case BinaryOp::NotEqEq:
            flipped = BinaryOp::EqEqEq;
            break;
          default:
            return;
        }
        b->op = flipped;
        replace(e, u.arg);
      }
      return;
    }
    if (u.op == UnaryOp::TypeOf) {
      Const c = const_of(u.arg, unresolved());
      const char* t = nullptr;
      switch (c.kind) {
        case Const::Number:
          t = "number";
          break;
        case Const::String:
          t = "string";
          break;
        case Const::Boolean:
          t = "boolean";
          break;
        case Const::Null:
          t = "object";
          break;
        case Const::Undefined:
          // `typeof undefined` where the name is free stays as written (no rewrite of names).
          if (!u.arg.is<Ident>()) t = "undefined";
          break;
        case Const::None:
          if (u.arg.is<FnExpr>() || u.arg.is<ArrowExpr>()) t = "function";
          break;
      }
      if (t) replace(e, make_str(a_, t, u.span));
      return;
    }
    if (u.op == UnaryOp::Void) {
      if (!(u.arg.is<Num>() && u.arg.get<Num>()->value == 0) && is_pure(u.arg, unresolved())) {
        u.arg = make_num(a_, 0);
        changed = true;
      }
    }
  }

  void simplify_binary(Expr& e, BinExpr& b) {
    if (b.op == BinaryOp::LogicalAnd || b.op == BinaryOp::LogicalOr || b.op == BinaryOp::NullishCoalescing) {
      if (!is_pure(b.left, unresolved())) return;
      if (b.op == BinaryOp::NullishCoalescing) {
        Const c = const_of(b.left, unresolved());
        if (c.kind == Const::None && !truthiness(b.left, unresolved())) return;
        bool nullish = c.kind == Const::Null || c.kind == Const::Undefined;
        replace(e, nullish ? b.right : b.left);
        return;
      }
      auto t = truthiness(b.left, unresolved());
      if (!t) return;
      bool take_right = b.op == BinaryOp::LogicalAnd ? *t : !*t;
      replace(e, take_right ? b.right : b.left);
      return;
    }
    Const l = const_of(b.left, unresolved());
    Const r = const_of(b.right, unresolved());
    if (l.kind != Const::None && r.kind != Const::None) {
      if (auto c = fold_binary(b.op, l, r)) {
        std::size_t before = const_text_size(l) + const_text_size(r) + 1;
        if (c->kind == Const::Number && const_text_size(*c) > before) return;
        if (auto x = const_expr(a_, *c, b.span)) {
          replace(e, *x);
          return;
        }
      }
    }
    // A bitwise result compared with 0: `(a & b) !== 0` is `!!(a & b)` (never NaN).
    if (b.op == BinaryOp::EqEqEq || b.op == BinaryOp::NotEqEq || b.op == BinaryOp::EqEq || b.op == BinaryOp::NotEq) {
      auto is_zero = [](const Expr& x) {
        auto* n = x.get<Num>();
        return n && n->value == 0;
      };
      auto is_int32 = [](const Expr& x) {
        const Expr* y = &x;
        while (auto* p = y->get<ParenExpr>()) y = &p->expr;
        if (auto* u = y->get<UnaryExpr>()) return u->op == UnaryOp::Tilde;
        auto* bb = y->get<BinExpr>();
        if (!bb) return false;
        switch (bb->op) {
          case BinaryOp::BitAnd:
          case BinaryOp::BitOr:
          case BinaryOp::BitXor:
          case BinaryOp::LShift:
          case BinaryOp::RShift:
          case BinaryOp::ZeroFillRShift:
            return true;
          default:
            return false;
        }
      };
      const Expr* operand = nullptr;
      if (is_zero(b.right) && is_int32(b.left))
        operand = &b.left;
      else if (is_zero(b.left) && is_int32(b.right))
        operand = &b.right;
      if (operand) {
        bool equal = b.op == BinaryOp::EqEqEq || b.op == BinaryOp::EqEq;
        Expr once(make_box<UnaryExpr>(a_, b.span, UnaryOp::Bang, *operand));
        replace(e, equal ? once : Expr(make_box<UnaryExpr>(a_, b.span, UnaryOp::Bang, once)));
        return;
      }
    }
    // `typeof x === "s"` compares two strings: `==` is the same comparison.
    if (b.op == BinaryOp::EqEqEq || b.op == BinaryOp::NotEqEq) {
      auto is_typeof = [](const Expr& x) {
        auto* u = x.get<UnaryExpr>();
        return u && u->op == UnaryOp::TypeOf;
      };
      if ((is_typeof(b.left) && (b.right.is<Str>() || is_typeof(b.right))) ||
          (is_typeof(b.right) && b.left.is<Str>())) {
        b.op = b.op == BinaryOp::EqEqEq ? BinaryOp::EqEq : BinaryOp::NotEq;
        changed = true;
      }
    }
  }

  void simplify_cond(Expr& e, CondExpr& c) {
    simplify_test(c.test);
    if (auto t = truthiness(c.test, unresolved()); t && is_pure(c.test, unresolved())) {
      replace(e, *t ? c.cons : c.alt);
      return;
    }
    if (auto* u = c.test.get<UnaryExpr>(); u && u->op == UnaryOp::Bang) {
      c.test = u->arg;
      std::swap(c.cons, c.alt);
      changed = true;
    } else if (flip_inequality(c.test)) {
      std::swap(c.cons, c.alt);
    }
    // A boolean branch: `a ? true : b` is `!!a || b`, `a ? false : b` is `!a && b`,
    // `a ? b : false` is `!!a && b`, `a ? b : true` is `!a || b` (and both: `!!a` or `!a`).
    auto boolean = [&](const Expr& x) -> std::optional<bool> {
      Const k = const_of(x, unresolved());
      if (k.kind == Const::Boolean) return k.b;
      return std::nullopt;
    };
    auto bang = [&](const Expr& x) { return Expr(make_box<UnaryExpr>(a_, c.span, UnaryOp::Bang, x)); };
    std::optional<bool> cons = boolean(c.cons), alt = boolean(c.alt);
    if (cons && alt) {
      if (*cons == *alt) return;
      replace(e, *cons ? bang(bang(c.test)) : bang(c.test));
    } else if (cons) {
      Expr test = *cons ? bang(bang(c.test)) : bang(c.test);
      replace(e, Expr(make_box<BinExpr>(a_, c.span, *cons ? BinaryOp::LogicalOr : BinaryOp::LogicalAnd, test, c.alt)));
    } else if (alt) {
      Expr test = *alt ? bang(c.test) : bang(bang(c.test));
      replace(e, Expr(make_box<BinExpr>(a_, c.span, *alt ? BinaryOp::LogicalOr : BinaryOp::LogicalAnd, test, c.cons)));
    }
  }

  void simplify_seq(Expr& e, SeqExpr& s) {
    // Flatten nested sequences, drop pure elements before the last.
    bool needs = false;
    for (std::size_t i = 0; i < s.exprs.size(); ++i)
      if (s.exprs[i].is<SeqExpr>() || (i + 1 < s.exprs.size() && is_pure(s.exprs[i], unresolved()))) needs = true;
    if (!needs) return;
    Vec<Expr> out;
    for (std::size_t i = 0; i < s.exprs.size(); ++i) {
      Expr& x = s.exprs[i];
      bool last = i + 1 == s.exprs.size();
      if (auto* inner = x.get<SeqExpr>()) {
        for (std::size_t j = 0; j < inner->exprs.size(); ++j) {
          bool inner_last = last && j + 1 == inner->exprs.size();
          if (!inner_last && is_pure(inner->exprs[j], unresolved())) continue;
          out.push(a_, inner->exprs[j]);
        }
        continue;
      }
      if (!last && is_pure(x, unresolved())) continue;
      out.push(a_, x);
    }
    if (out.size() == 1) {
      // A lone member or `eval` as callee would change `this` or make the eval direct.
      const Expr& only = out[0];
      if (in_callee_ &&
          (only.is<MemberExpr>() || only.is<OptChainExpr>() || only.is<Ident>() || only.is<SuperPropExpr>())) {
        Vec<Expr> two;
        two.push(a_, make_num(a_, 0));
        two.push(a_, only);
        s.exprs = two;
        changed = true;
        return;
      }
      replace(e, only);
      return;
    }
    s.exprs = out;
    changed = true;
  }

  // Tests only need truthiness: `!!x` is `x`.
  void simplify_test(Expr& t) {
    while (auto* u = t.get<UnaryExpr>()) {
      if (u->op != UnaryOp::Bang) break;
      auto* inner = u->arg.get<UnaryExpr>();
      if (!inner || inner->op != UnaryOp::Bang) break;
      t = inner->arg;
      changed = true;
    }
  }

  // ---- statements

  static bool is_empty_stmt(const Stmt& s) {
    if (s.is<EmptyStmt>()) return true;
    if (auto* b = s.get<BlockStmt>()) return b->stmts.empty();
    return false;
  }

  // A body statement without the braces when they hold one non-declaration statement.
  void unwrap_body(Stmt& s) {
    auto* b = s.get<BlockStmt>();
    if (!b) return;
    if (b->stmts.empty()) {
      s = make_empty(a_, b->span);
      changed = true;
      return;
    }
    if (b->stmts.size() == 1 && !is_lexical_decl(b->stmts[0]) && !b->stmts[0].sub<Decl>()) {
      s = b->stmts[0];
      changed = true;
    }
  }

  void simplify_stmt(Stmt& s) {
    if (auto* i = s.get<IfStmt>()) {
      simplify_if(s, *i);
    } else if (auto* w = s.get<WhileStmt>()) {
      simplify_test(w->test);
      fold_loop_body(w->body);
      unwrap_body(w->body);
      auto t = truthiness(w->test, unresolved());
      if (t && is_pure(w->test, unresolved())) {
        if (!*t) {
          std::vector<Ident> ids;
          if (collect_hoisted(w->body, ids)) {
            s = hoisted_decl(a_, ids);
            changed = true;
          }
        } else {
          // `while (1)` is `for (;;)`.
          s = Stmt(make_box<ForStmt>(a_, w->span, std::nullopt, std::nullopt, std::nullopt, w->body));
          changed = true;
        }
      } else {
        // `while (a)` is `for (; a;)`: as long, and `for(` is the more common text.
        s = Stmt(make_box<ForStmt>(a_, w->span, std::nullopt, std::optional<Expr>(w->test), std::nullopt, w->body));
        changed = true;
      }
    } else if (auto* sw = s.get<SwitchStmt>()) {
      // A `break` that ends the last case leaves the switch where it would end anyway.
      if (!sw->cases.empty()) {
        auto& last = sw->cases[sw->cases.size() - 1].cons;
        if (!last.empty())
          if (auto* b = last[last.size() - 1].get<BreakStmt>(); b && !b->label) {
            last.pop_back();
            changed = true;
          }
      }
    } else if (auto* f = s.get<ForStmt>()) {
      fold_loop_body(f->body);
      unwrap_body(f->body);
      if (f->test) {
        simplify_test(*f->test);
        if (auto t = truthiness(*f->test, unresolved()); t && *t && is_pure(*f->test, unresolved())) {
          f->test.reset();
          changed = true;
        }
      }
    } else if (auto* f = s.get<ForInStmt>()) {
      fold_loop_body(f->body);
      unwrap_body(f->body);
    } else if (auto* f = s.get<ForOfStmt>()) {
      fold_loop_body(f->body);
      unwrap_body(f->body);
    } else if (auto* d = s.get<DoWhileStmt>()) {
      simplify_test(d->test);
      fold_loop_body(d->body);
      unwrap_body(d->body);
    } else if (auto* l = s.get<LabeledStmt>()) {
      (void)l;
    } else if (auto* r = s.get<ReturnStmt>()) {
      if (r->arg) {
        Const c = const_of(*r->arg, unresolved());
        if (c.kind == Const::Undefined && !r->arg->is<Ident>()) {
          r->arg.reset();
          changed = true;
        }
      }
    } else if (auto* e = s.get<ExprStmt>()) {
      if (!e->expr.is<Str>() && is_pure(e->expr, unresolved())) {
        s = make_empty(a_, e->span);
        changed = true;
      }
    }
  }

  void simplify_if(Stmt& s, IfStmt& i) {
    simplify_test(i.test);
    unwrap_body(i.cons);
    if (i.alt) {
      unwrap_body(*i.alt);
      if (i.alt->is<EmptyStmt>()) {
        i.alt.reset();
        changed = true;
      }
    }
    // Constant conditions.
    if (auto t = truthiness(i.test, unresolved()); t && is_pure(i.test, unresolved())) {
      std::vector<Ident> ids;
      const Stmt* dropped = *t ? (i.alt ? &*i.alt : nullptr) : &i.cons;
      if (dropped && !collect_hoisted(*dropped, ids)) return;
      Stmt kept = *t ? i.cons : (i.alt ? *i.alt : make_empty(a_));
      if (ids.empty()) {
        s = kept;
      } else {
        Vec<Stmt> both;
        both.push(a_, hoisted_decl(a_, ids));
        both.push(a_, kept);
        s = Stmt(make_box<BlockStmt>(a_, Span{}, SyntaxContext{}, both));
      }
      changed = true;
      return;
    }
    // `if (!a) x; else y;` is `if (a) y; else x;`.
    if (i.alt) {
      if (auto* u = i.test.get<UnaryExpr>(); u && u->op == UnaryOp::Bang) {
        i.test = u->arg;
        std::swap(i.cons, *i.alt);
        changed = true;
      } else if (!i.alt->is<IfStmt>() && flip_inequality(i.test)) {
        std::swap(i.cons, *i.alt);
      }
    }
    bool cons_empty = i.cons.is<EmptyStmt>();
    if (cons_empty && !i.alt) {
      s = make_expr_stmt(a_, i.test, i.span);
      changed = true;
      return;
    }
    if (cons_empty && i.alt) {
      i.test = negate(i.test);
      i.cons = *i.alt;
      i.alt.reset();
      changed = true;
      return;
    }
    auto* ce = i.cons.get<ExprStmt>();
    if (ce && !i.alt) {
      // `if (a) b;` is `a && b;`, `if (!a) b;` is `a || b;`.
      Expr test = i.test;
      BinaryOp op = BinaryOp::LogicalAnd;
      if (auto* u = test.get<UnaryExpr>(); u && u->op == UnaryOp::Bang) {
        test = u->arg;
        op = BinaryOp::LogicalOr;
      }
      s = make_expr_stmt(a_, Expr(make_box<BinExpr>(a_, i.span, op, test, ce->expr)), i.span);
      changed = true;
      return;
    }
    if (ce && i.alt)
      if (auto* ae = i.alt->get<ExprStmt>()) {
        s = make_expr_stmt(a_, Expr(make_box<CondExpr>(a_, i.span, i.test, ce->expr, ae->expr)), i.span);
        changed = true;
        return;
      }
    if (i.alt)
      if (auto* cr = i.cons.get<ReturnStmt>())
        if (auto* ar = i.alt->get<ReturnStmt>(); ar && (cr->arg || ar->arg)) {
          Expr c = cr->arg ? *cr->arg : make_void0(a_);
          Expr al = ar->arg ? *ar->arg : make_void0(a_);
          s = Stmt(make_box<ReturnStmt>(a_, i.span, Expr(make_box<CondExpr>(a_, i.span, i.test, c, al))));
          changed = true;
          return;
        }
    // `if (a) { if (b) x; }` is `if (a && b) x;`.
    if (!i.alt)
      if (auto* inner = i.cons.get<IfStmt>(); inner && !inner->alt) {
        i.test = Expr(make_box<BinExpr>(a_, i.span, BinaryOp::LogicalAnd, i.test, inner->test));
        i.cons = inner->cons;
        changed = true;
      }
  }

  // `a !== b` (`!=`) with two branches is `a === b` (`==`) with them swapped: the same size,
  // and the more common text. True when it flipped the test.
  bool flip_inequality(Expr& test) {
    auto* b = test.get<BinExpr>();
    if (!b || (b->op != BinaryOp::NotEqEq && b->op != BinaryOp::NotEq)) return false;
    b->op = b->op == BinaryOp::NotEqEq ? BinaryOp::EqEqEq : BinaryOp::EqEq;
    changed = true;
    return true;
  }

  Expr negate(const Expr& e) {
    if (auto* u = e.get<UnaryExpr>(); u && u->op == UnaryOp::Bang) return u->arg;
    return Expr(make_box<UnaryExpr>(a_, Span{}, UnaryOp::Bang, e));
  }

  // The end of a list's code: the index after its last statement that is no function
  // declaration. Declarations after it are hoisted; code before them ends the list as well.
  static std::size_t code_end(const Vec<Stmt>& stmts) {
    std::size_t n = stmts.size();
    while (n > 0) {
      const Decl* d = stmts[n - 1].sub<Decl>();
      if (!d || !d->is<FnDecl>()) break;
      --n;
    }
    return n;
  }

  void drop_trailing_return(Vec<Stmt>& stmts) {
    std::size_t n = code_end(stmts);
    if (n == 0) return;
    if (auto* r = stmts[n - 1].get<ReturnStmt>(); r && !r->arg) {
      for (std::size_t j = n; j < stmts.size(); ++j) stmts[j - 1] = stmts[j];
      stmts.pop_back();
      changed = true;
    }
  }

  // A `return;` (in a loop body: an unlabelled `continue;`), which leaves the code of a list
  // that ends a function (a loop body) the way its end would.
  static bool is_exit(const Stmt& s, bool loop) {
    if (loop) {
      auto* c = s.get<ContinueStmt>();
      return c && !c->label;
    }
    auto* r = s.get<ReturnStmt>();
    return r && !r->arg;
  }
  static bool ends_with_exit(const Stmt& s, bool loop) {
    if (is_exit(s, loop)) return true;
    auto* b = s.get<BlockStmt>();
    return b && !b->stmts.empty() && is_exit(b->stmts.back(), loop);
  }
  void strip_exit(Stmt& s) {
    if (auto* b = s.get<BlockStmt>())
      b->stmts.pop_back();
    else
      s = make_empty(a_);
  }
  // A statement that can move into a block: no declaration but a `var`.
  static bool movable(const Stmt& s) {
    const Decl* d = s.sub<Decl>();
    if (!d) return !is_directive(s);
    auto* v = d->get<VarDecl>();
    return v && v->kind == VarDeclKind::Var && !v->declare;
  }

  // At the end of a function body (of a loop body, with `continue;`), `if (a) { x; return; } y;
  // z;` is `if (a) x; else { y; z; }` when no declaration but `var`s follows (expression
  // statements then merge into `a ? x : (y, z)`); an exit that ends an `if` there goes too.
  // Nested tail `if`s are handled the same way.
  void fold_tail_exits(Vec<Stmt>& stmts, bool loop) {
    Vec<Stmt>* list = &stmts;
    for (int depth = 0; depth < 32; ++depth) {
      std::size_t n = code_end(*list);
      std::size_t k = n;
      while (k > 0) {
        const Stmt& s = (*list)[k - 1];
        if (auto* i = s.get<IfStmt>(); i && !i->alt && ends_with_exit(i->cons, loop)) break;
        if (!movable(s)) return;
        --k;
      }
      if (k == 0) return;
      auto* i = (*list)[k - 1].get<IfStmt>();
      if (!i) return;
      if (!i->alt && ends_with_exit(i->cons, loop)) {
        strip_exit(i->cons);
        if (k < n) {
          Vec<Stmt> rest;
          for (std::size_t j = k; j < n; ++j) rest.push(a_, (*list)[j]);
          optimize_list(rest);
          i->alt = Stmt(make_box<BlockStmt>(a_, Span{}, SyntaxContext{}, rest));
          // The function declarations after the code stay where they are.
          for (std::size_t j = n; j < list->size(); ++j) (*list)[k + j - n] = (*list)[j];
          list->truncate(k + list->size() - n);
        }
        changed = true;
        simplify_stmt((*list)[k - 1]);
        optimize_list(*list);
        return;
      }
      // The `if` is last: its branches are at the end too.
      if (k != n) return;
      auto* cons = i->cons.get<BlockStmt>();
      if (!i->alt && cons) {
        list = &cons->stmts;
        continue;
      }
      return;
    }
  }
  void fold_tail_returns(Vec<Stmt>& stmts) { fold_tail_exits(stmts, false); }

  // A loop body: a `continue;` that ends it goes, and tail `if`s that continue fold.
  void fold_loop_body(Stmt& body) {
    auto* b = body.get<BlockStmt>();
    if (!b) return;
    std::size_t n = code_end(b->stmts);
    if (n > 0 && is_exit(b->stmts[n - 1], true)) {
      for (std::size_t j = n; j < b->stmts.size(); ++j) b->stmts[j - 1] = b->stmts[j];
      b->stmts.pop_back();
      changed = true;
    }
    fold_tail_exits(b->stmts, true);
  }

  void on_list(Vec<Stmt>& stmts) override { optimize_list(stmts); }

  // Flattening, unreachable code, merging of neighbours.
  void optimize_list(Vec<Stmt>& stmts) {
    Vec<Stmt> out;
    out.reserve(a_, stmts.size());
    bool prologue = true;
    bool dead = false;
    auto emit = [&](Stmt s) {
      if (dead) {
        // Unreachable: declarations stay (hoisting, TDZ), without their initialisers for `var`.
        if (auto* d = s.sub<Decl>()) {
          if (auto* v = d->get<VarDecl>(); v && v->kind == VarDeclKind::Var) {
            std::vector<Ident> ids;
            for (auto& decl : v->decls) collect_pat_idents(decl.name, ids);
            s = hoisted_decl(a_, ids);
            if (s.is<EmptyStmt>()) return;
          }
          out.push(a_, s);
        } else {
          std::vector<Ident> ids;
          if (!collect_hoisted(s, ids)) {
            out.push(a_, s);  // holds a function declaration: keep as it is
            return;
          }
          if (!ids.empty()) out.push(a_, hoisted_decl(a_, ids));
        }
        changed = true;
        return;
      }
      if (s.is<EmptyStmt>()) {
        changed = true;
        return;
      }
      if (prologue && is_directive(s)) {
        out.push(a_, s);
        return;
      }
      prologue = false;
      if (!out.empty() && merge_into(out.back(), s, out)) {
        changed = true;
        return;
      }
      out.push(a_, s);
      if (is_terminator(s)) dead = true;
    };
    auto flatten = [&](const Stmt& s) {
      if (auto* b = s.get<BlockStmt>()) {
        bool flat = true;
        for (auto& x : b->stmts)
          if (x.sub<Decl>() && is_lexical_decl(x)) flat = false;
        if (flat) {
          for (auto& x : b->stmts) emit(x);
          changed = true;
          return;
        }
      }
      emit(s);
    };
    for (auto& s : stmts) {
      // `if (a) return; else b;` is `if (a) return; b;` (and so on down an `else if` chain).
      Stmt cur = s;
      for (;;) {
        auto* i = cur.get<IfStmt>();
        // A declaration as the `else` body (sloppy-mode functions) would start to hoist.
        if (!i || !i->alt || i->alt->sub<Decl>() || !always_exits(i->cons)) break;
        Stmt alt = *i->alt;
        i->alt.reset();
        flatten(cur);
        changed = true;
        cur = alt;
      }
      flatten(cur);
    }
    // The tail: `if (a) return b; return c;` is `return a ? b : c;`, up a run of such `if`s
    // (function declarations after them stay after the code).
    std::size_t end = code_end(out), folded = end;
    while (end >= 2) {
      auto* r = out[end - 1].get<ReturnStmt>();
      auto* i = out[end - 2].get<IfStmt>();
      auto* cr = i && !i->alt ? i->cons.get<ReturnStmt>() : nullptr;
      if (!r || !r->arg || !cr || !cr->arg) break;
      Expr ret(make_box<CondExpr>(a_, i->span, i->test, *cr->arg, *r->arg));
      out[end - 2] = Stmt(make_box<ReturnStmt>(a_, i->span, ret));
      --end;
      changed = true;
      if (end >= 2 && merge_into(out[end - 2], out[end - 1], out)) {
        out[end - 2] = out[end - 1];
        --end;
      }
    }
    if (end != folded) {
      for (std::size_t j = folded; j < out.size(); ++j) out[end + j - folded] = out[j];
      out.truncate(end + out.size() - folded);
    }
    stmts = out;
  }

  // Merges `next` into `prev` (the last statement kept) when they combine; returns true when
  // `next` is consumed. `prev` may be replaced.
  bool merge_into(Stmt& prev, Stmt& next, Vec<Stmt>&) {
    if (auto* pe = prev.get<ExprStmt>()) {
      if (pe->expr.is<Str>()) return false;
      // The expression `next` evaluates first, where `prev` can join as a sequence.
      Expr* head = nullptr;
      if (auto* ne = next.get<ExprStmt>(); ne && !ne->expr.is<Str>())
        head = &ne->expr;
      else if (auto* r = next.get<ReturnStmt>(); r && r->arg)
        head = &*r->arg;
      else if (auto* t = next.get<ThrowStmt>())
        head = &t->arg;
      else if (auto* i = next.get<IfStmt>())
        head = &i->test;
      else if (auto* sw = next.get<SwitchStmt>())
        head = &sw->discriminant;
      if (head) {
        *head = make_seq(a_, pe->expr, *head);
        prev = next;
        return true;
      }
      if (auto* f = next.get<ForStmt>(); f && !contains_in(pe->expr)) {
        if (!f->init) {
          f->init = VarDeclOrExpr(pe->expr);
          prev = next;
          return true;
        }
        if (auto* ie = f->init->sub<Expr>()) {
          *ie = make_seq(a_, pe->expr, *ie);
          prev = next;
          return true;
        }
      }
      return false;
    }
    if (const Decl* pd = prev.sub<Decl>()) {
      auto* pv = pd->get<VarDecl>();
      if (!pv || pv->declare) return false;
      if (const Decl* nd = next.sub<Decl>()) {
        auto* nv = nd->get<VarDecl>();
        if (nv && nv->kind == pv->kind && !nv->declare) {
          for (auto& d : nv->decls) pv->decls.push(a_, d);
          return true;
        }
        return false;
      }
      if (pv->kind == VarDeclKind::Var && !contains_in(*pv))
        if (auto* f = next.get<ForStmt>()) {
          if (!f->init) {
            f->init = VarDeclOrExpr(ArenaBox<VarDecl>(pv));
            prev = next;
            return true;
          }
          if (auto* iv = f->init->get<VarDecl>(); iv && iv->kind == VarDeclKind::Var) {
            Vec<VarDeclarator> all;
            for (auto& d : pv->decls) all.push(a_, d);
            for (auto& d : iv->decls) all.push(a_, d);
            iv->decls = all;
            prev = next;
            return true;
          }
        }
    }
    return false;
  }

  const PassContext& cx_;
  Arena& a_;
  FunctionMemo& memo_;
  bool in_callee_ = false;
};

}  // namespace

// ---- shared with the unused-binding and literal walks (compress_shared.h)

Expr make_num(Arena& a, double v, Span span) { return Expr(make_box<Num>(a, span, v)); }
Expr make_void0(Arena& a, Span span) { return Expr(make_box<UnaryExpr>(a, span, UnaryOp::Void, make_num(a, 0))); }

// Evaluating the expression has no effect and cannot throw. Identifier reads are not pure (a
// free name may be undeclared, a lexical one may be in its TDZ), apart from the constants.
bool is_pure(const Expr& e, SyntaxContext unresolved, int depth) {
  if (depth > 64) return false;
  if (e.is<Num>() || e.is<Str>() || e.is<Bool>() || e.is<Null>() || e.is<Regex>() || e.is<BigInt>() || e.is<FnExpr>() ||
      e.is<ArrowExpr>())
    return true;
  if (auto* id = e.get<Ident>()) return const_of(e, unresolved).kind != Const::None && is_free(*id, unresolved);
  if (auto* u = e.get<UnaryExpr>()) {
    if (u->op == UnaryOp::Void || u->op == UnaryOp::Bang) return is_pure(u->arg, unresolved, depth + 1);
    if (u->op == UnaryOp::Minus || u->op == UnaryOp::Plus || u->op == UnaryOp::Tilde || u->op == UnaryOp::TypeOf)
      return const_of(u->arg, unresolved).kind != Const::None;
    return false;
  }
  if (auto* p = e.get<ParenExpr>()) return is_pure(p->expr, unresolved, depth + 1);
  if (auto* s = e.get<SeqExpr>()) {
    for (auto& x : s->exprs)
      if (!is_pure(x, unresolved, depth + 1)) return false;
    return true;
  }
  if (auto* t = e.get<Tpl>()) return t->exprs.empty();
  if (auto* a = e.get<ArrayLit>()) {
    for (auto& el : a->elems)
      if (el && (el->spread || !is_pure(el->expr, unresolved, depth + 1))) return false;
    return true;
  }
  if (auto* o = e.get<ObjectLit>()) {
    for (auto& p : o->props) {
      const Prop* prop = p.sub<Prop>();
      if (!prop) return false;
      if (auto* kv = prop->get<KeyValueProp>()) {
        if (kv->key.is<ComputedPropName>()) return false;
        if (!is_pure(kv->value, unresolved, depth + 1)) return false;
      } else if (auto* m = prop->get<MethodProp>()) {
        if (m->key.is<ComputedPropName>()) return false;
      } else {
        return false;
      }
    }
    return true;
  }
  if (auto* c = e.get<CondExpr>())
    return is_pure(c->test, unresolved, depth + 1) && is_pure(c->cons, unresolved, depth + 1) &&
           is_pure(c->alt, unresolved, depth + 1);
  return false;
}

// The shortest source text of a non-negative finite number.
std::string shortest_number(double v) {
  // Whole numbers below 2^53 (most literals) print as their digits, or shorter with their
  // trailing zeros as an exponent: `1e3`.
  if (v >= 0 && v < 9007199254740992.0 && v == std::floor(v)) {
    char buf[24];
    auto n = static_cast<std::uint64_t>(v);
    char* end = std::to_chars(buf, buf + sizeof buf, n).ptr;
    std::string plain(buf, end);
    std::size_t zeros = 0;
    while (n != 0 && n % 10 == 0) {
      n /= 10;
      ++zeros;
    }
    if (zeros == 0) return plain;
    std::string short_form = std::to_string(n) + "e" + std::to_string(zeros);
    return short_form.size() < plain.size() ? short_form : plain;
  }
  std::string t = support::json::number_to_js_string(v);
  // Split into digits and a decimal exponent: v = digits * 10^exp.
  std::string digits;
  int exp = 0;
  std::size_t e = t.find('e');
  std::string mant = t.substr(0, e);
  if (e != std::string::npos) exp = std::stoi(t.substr(e + 1));
  std::size_t dot = mant.find('.');
  if (dot != std::string::npos) {
    digits = mant.substr(0, dot) + mant.substr(dot + 1);
    exp -= static_cast<int>(mant.size() - dot - 1);
  } else {
    digits = mant;
  }
  std::size_t nz = digits.find_first_not_of('0');
  if (nz == std::string::npos) return "0";
  digits.erase(0, nz);
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
    ++exp;
  }
  std::string best = t;
  auto consider = [&](std::string s) {
    if (s.size() < best.size()) best = std::move(s);
  };
  if (exp >= 0) {
    consider(digits + std::string(static_cast<std::size_t>(exp), '0'));
  } else {
    int point = static_cast<int>(digits.size()) + exp;  // digits before the point
    if (point > 0) {
      consider(digits.substr(0, point) + "." + digits.substr(point));
    } else {
      std::string s(".");
      s.append(static_cast<std::size_t>(-point), '0');
      consider(s + digits);
    }
  }
  if (exp != 0) consider(digits + "e" + std::to_string(exp));
  return best;
}

// A plain ASCII identifier name (reserved words allowed: it is used as a property name).
bool is_ident_name(std::string_view s) {
  if (s.empty()) return false;
  auto start = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_'; };
  if (!start(s[0])) return false;
  for (char c : s)
    if (!start(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

bool is_directive(const Stmt& s) {
  auto* e = s.get<ExprStmt>();
  return e && e->expr.is<Str>();
}

void compress(Program& program, const PassContext& cx, bool spell) {
  // First, so that the rounds merge the `let`s it makes with their neighbours.
  relax_constants(program, cx.constant_notes);
  FunctionMemo memo;
  std::vector<const void*> touched;
  UnusedRounds rounds;
  // The functions the first unused-binding round changed or moved.
  std::unordered_set<const void*> removed_in;
  for (int round = 0; round < 3; ++round) {
    memo.round = static_cast<std::uint32_t>(round) + 1;
    Compressor c(cx, memo);
    c.visit_mut_program(program);
    if (round == 2) break;  // a last fold of what the unused-binding walk moved
    if (round == 1)
      rounds.unchanged = [&](const void* f) {
        const FunctionMemo::Entry* e = memo.find(f);
        return e && e->round == memo.round && e->clean && !e->shared && !removed_in.contains(f);
      };
    touched.clear();
    bool removed = remove_unused(program, cx, touched, rounds);
    for (const void* f : touched)
      if (FunctionMemo::Entry* e = memo.find(f)) e->clean = false;
    if (round == 0) removed_in.insert(touched.begin(), touched.end());
    if (!c.changed && !removed) break;
  }
  if (spell) spell_literals(program, cx);
}

}  // namespace ecma::minify::detail
