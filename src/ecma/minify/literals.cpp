// Literal spellings: the compressor's last walk writes each literal in its shortest form
// (`!0` for `true`, `void 0` for `undefined`, the shortest number text, unquoted keys).

#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

#include "ecma/minify/compress_shared.h"
#include "ecma/minify/internal.h"
#include "ecma/transforms/paren_fixer.h"

namespace ecma::minify::detail {

namespace {

// A string that is the canonical text of a small non-negative integer ("0", "12", not "012").
bool is_index_text(std::string_view s) {
  if (s.empty() || s.size() > 15) return false;
  if (s.size() > 1 && s[0] == '0') return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

class Finalizer : public OperandGuard {
 public:
  explicit Finalizer(const PassContext& cx) : cx_(cx), a_(cx.arena) {}

  void visit_mut_expr(Expr& e) override {
    VisitMut::visit_mut_expr(e);
    if (auto* b = e.get<Bool>()) {
      // `true` is `!0`, `false` is `!1`.
      e = Expr(make_box<UnaryExpr>(a_, b->span, UnaryOp::Bang, make_num(a_, b->value ? 0 : 1)));
    } else if (auto* id = e.get<Ident>(); id && id->ctxt == cx_.unresolved) {
      if (id->sym.view() == "undefined")
        e = make_void0(a_, id->span);
      else if (id->sym.view() == "Infinity")
        e = Expr(make_box<BinExpr>(a_, id->span, BinaryOp::Div, make_num(a_, 1), make_num(a_, 0)));
    }
  }
  // `Object.defineProperty(exports, "name", { enumerable: true, get: ... })` keeps its `true`s:
  // Node.js finds the named exports of a CommonJS module by matching that exact shape.
  void visit_mut_call_expr(CallExpr& n) override {
    if (!is_export_definition(n)) {
      VisitMut::visit_mut_call_expr(n);
      return;
    }
    visit_mut_callee(n.callee);
    for (std::size_t i = 0; i < 2; ++i) visit_mut_expr_or_spread(n.args[i]);
    bool saved = in_object_;
    in_object_ = true;
    for (auto& p : n.args[2].expr.get<ObjectLit>()->props) {
      auto* kv = p.sub<Prop>() ? p.sub<Prop>()->get<KeyValueProp>() : nullptr;
      if (kv && kv->value.is<Bool>())
        visit_mut_prop_name(kv->key);
      else
        visit_mut_prop_or_spread(p);
    }
    in_object_ = saved;
    for (std::size_t i = 3; i < n.args.size(); ++i) visit_mut_expr_or_spread(n.args[i]);
  }
  void visit_mut_num(Num& n) override {
    if (std::isfinite(n.value) && n.value >= 0 && !std::signbit(n.value)) {
      std::string t = shortest_number(n.value);
      if (!n.raw || t != n.raw->view()) n.raw = Atom(a_.copy(t));
    }
  }
  // JSX attribute strings print their raw text (entities are not escapes).
  void visit_mut_jsx_attr(JSXAttr& a) override {
    if (a.value && a.value->is<Str>()) return;
    VisitMut::visit_mut_jsx_attr(a);
  }
  void visit_mut_str(Str& s) override {
    // The printer picks the quote that needs fewer escapes.
    s.raw.reset();
  }
  // Directives keep their spelling (an escape there is not the same directive).
  void visit_mut_block_stmt(BlockStmt& b) override { walk_list(b.stmts); }
  void visit_mut_script(Script& s) override { walk_list(s.body); }
  void visit_mut_module(Module& m) override {
    std::size_t i = 0;
    for (; i < m.body.size(); ++i) {
      auto* s = m.body[i].sub<Stmt>();
      if (!s || !is_directive(*s)) break;
    }
    for (; i < m.body.size(); ++i) visit_mut_module_item(m.body[i]);
  }
  // Keys of object literals: `{"a": 1}` is `{a: 1}`, `{"1": 1}` is `{1: 1}`.
  void visit_mut_prop_name(PropName& n) override {
    VisitMut::visit_mut_prop_name(n);
    if (!in_object_) return;
    // `{["a"]: 1}` and `{[1]: 1}` are `{a: 1}` and `{1: 1}`; not `["__proto__"]`, which defines
    // an own property where `__proto__:` sets the prototype.
    if (auto* cp = n.get<ComputedPropName>()) {
      if (auto* s = cp->expr.get<Str>(); s && s->value.view() != "__proto__")
        n = PropName(make_box<Str>(a_, s->span, s->value, std::nullopt));
      else if (auto* num = cp->expr.get<Num>(); num && std::isfinite(num->value) && !std::signbit(num->value))
        n = PropName(make_box<Num>(a_, num->span, num->value, num->raw));
    }
    if (auto* s = n.get<Str>()) {
      if (is_ident_name(s->value.view()))
        n = PropName(make_box<IdentName>(a_, s->span, s->value));
      else if (is_index_text(s->value.view()))
        n = PropName(make_box<Num>(a_, s->span, std::stod(std::string(s->value.view())), std::nullopt));
    }
  }
  void visit_mut_object_lit(ObjectLit& o) override {
    bool saved = in_object_;
    in_object_ = true;
    VisitMut::visit_mut_object_lit(o);
    in_object_ = saved;
  }
  void visit_mut_class(Class& c) override {
    bool saved = in_object_;
    in_object_ = false;
    VisitMut::visit_mut_class(c);
    in_object_ = saved;
  }
  void visit_mut_function(Function& f) override {
    bool saved = in_object_;
    in_object_ = false;
    VisitMut::visit_mut_function(f);
    in_object_ = saved;
  }
  // `a["b"]` is `a.b` and `a["1"]` is `a[1]` wherever the member stands, assignment targets
  // (`E[E["A"] = 0] = "A"`) included. (On the property: the fixer walks member chains link by link.)
  void visit_mut_member_prop(MemberProp& p) override {
    VisitMut::visit_mut_member_prop(p);
    if (auto* cp = p.get<ComputedPropName>())
      if (auto* s = cp->expr.get<Str>()) {
        if (is_ident_name(s->value.view()))
          p = MemberProp(make_box<IdentName>(a_, s->span, s->value));
        else if (is_index_text(s->value.view()))
          cp->expr = Expr(make_box<Num>(a_, s->span, std::stod(std::string(s->value.view())), std::nullopt));
      }
  }

 private:
  bool is_free_name(const Expr& e, std::string_view name) const {
    auto* id = e.get<Ident>();
    return id && id->ctxt == cx_.unresolved && id->sym.view() == name;
  }
  // `Object.defineProperty(exports | module.exports, <any>, { ... })`, free names only.
  bool is_export_definition(const CallExpr& n) const {
    if (n.args.size() < 3 || n.args[0].spread || n.args[1].spread || n.args[2].spread) return false;
    if (!n.args[2].expr.is<ObjectLit>()) return false;
    const Expr* callee = n.callee.sub<Expr>();
    auto* m = callee ? callee->get<MemberExpr>() : nullptr;
    auto* prop = m ? m->prop.get<IdentName>() : nullptr;
    if (!prop || prop->sym.view() != "defineProperty" || !is_free_name(m->obj, "Object")) return false;
    const Expr& target = n.args[0].expr;
    if (is_free_name(target, "exports")) return true;
    auto* tm = target.get<MemberExpr>();
    auto* tp = tm ? tm->prop.get<IdentName>() : nullptr;
    return tp && tp->sym.view() == "exports" && is_free_name(tm->obj, "module");
  }
  void walk_list(Vec<Stmt>& stmts) {
    std::size_t i = 0;
    while (i < stmts.size() && is_directive(stmts[i])) ++i;
    for (; i < stmts.size(); ++i) visit_mut_stmt(stmts[i]);
  }
  const PassContext& cx_;
  Arena& a_;
  bool in_object_ = false;
};

}  // namespace

void spell_literals(Program& program, const PassContext& cx) {
  Finalizer f(cx);
  f.visit_mut_program(program);
}

void spell_literals_and_fix_parens(Program& program, const PassContext& cx) {
  transforms::ParenFixer<Finalizer> f(cx.arena, false, cx);
  f.visit_mut_program(program);
}

}  // namespace ecma::minify::detail
