#include "ecma/transforms/strip_types.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "ecma/hygiene/atoms.h"
#include "ecma/hygiene/erasure.h"
#include "ecma/hygiene/hygiene.h"
#include "ecma/ast/expr_index.h"
#include "ecma/transforms/name_filter.h"
#include "support/json_text.h"
#include "support/stack.h"

namespace ecma::transforms {

namespace {

// A binding: its name and the syntax context the resolver gave it.
struct Key {
  std::string_view sym;
  std::uint32_t ctxt;
  friend bool operator==(const Key&, const Key&) = default;
};
struct KeyHash {
  std::size_t operator()(const Key& k) const { return hygiene::hash_name(k.sym) * 1000003u ^ k.ctxt; }
};
using KeySet = std::unordered_set<Key, KeyHash>;
using NameSet = std::unordered_set<std::string_view>;

Key key_of(const Ident& id) { return {id.sym.view(), id.ctxt.id}; }

// ---- constant values of enum members

using ConstVal = std::variant<double, std::string>;

std::int32_t to_int32(double v) {
  if (!std::isfinite(v)) return 0;
  double t = std::fmod(std::trunc(v), 4294967296.0);
  if (t < 0) t += 4294967296.0;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(t));
}
std::uint32_t to_uint32(double v) { return static_cast<std::uint32_t>(to_int32(v)); }

// The members of one enum (all its merged declarations), in declaration order.
struct EnumInfo {
  std::vector<std::pair<std::string, std::optional<ConstVal>>> members;
  const std::optional<ConstVal>* find(std::string_view name) const {
    for (const auto& m : members)
      if (m.first == name) return &m.second;
    return nullptr;
  }
};

// ---- node builders

struct Build {
  Arena& a;

  Expr ident(const Ident& id) const { return Expr(make_box<Ident>(a, id)); }
  Expr str(std::string_view s) const {
    return Expr(make_box<Str>(a, dummy_span, Atom(a.copy(s)), std::optional<Atom>()));
  }
  Expr num_lit(double v) const { return Expr(make_box<Num>(a, dummy_span, v, std::optional<Atom>())); }
  Expr num(double v) const {
    if (std::isnan(v)) return bin(BinaryOp::Div, num_lit(0), num_lit(0));
    if (std::isinf(v)) {
      Expr inf = bin(BinaryOp::Div, num_lit(1), num_lit(0));
      return v < 0 ? unary(UnaryOp::Minus, inf) : inf;
    }
    if (v < 0 || (v == 0 && std::signbit(v))) return unary(UnaryOp::Minus, num_lit(-v));
    return num_lit(v);
  }
  Expr value(const ConstVal& v) const {
    if (auto* d = std::get_if<double>(&v)) return num(*d);
    return str(std::get<std::string>(v));
  }
  Expr unary(UnaryOp op, Expr arg) const { return Expr(make_box<UnaryExpr>(a, dummy_span, op, arg)); }
  Expr bin(BinaryOp op, Expr l, Expr r) const { return Expr(make_box<BinExpr>(a, dummy_span, op, l, r)); }
  Expr paren(Expr e) const { return Expr(make_box<ParenExpr>(a, dummy_span, e)); }
  ArenaBox<MemberExpr> member_box(Expr obj, Atom prop) const {
    return make_box<MemberExpr>(a, dummy_span, obj, MemberProp(make_box<IdentName>(a, dummy_span, prop)));
  }
  Expr member(Expr obj, Atom prop) const { return Expr(member_box(obj, prop)); }
  ArenaBox<MemberExpr> computed_box(Expr obj, Expr prop) const {
    return make_box<MemberExpr>(a, dummy_span, obj, MemberProp(make_box<ComputedPropName>(a, dummy_span, prop)));
  }
  AssignTarget target(const Ident& id) const {
    return AssignTarget(make_box<BindingIdent>(a, id, std::optional<ArenaBox<TsTypeAnn>>()));
  }
  Expr assign(AssignTarget t, Expr v) const {
    return Expr(make_box<AssignExpr>(a, dummy_span, AssignOp::Assign, t, v));
  }
  Expr object() const { return Expr(make_box<ObjectLit>(a, dummy_span, Vec<PropOrSpread>{})); }
  Stmt expr_stmt(Expr e) const { return Stmt(make_box<ExprStmt>(a, dummy_span, e)); }
  ArenaBox<VarDecl> var_decl(VarDeclKind kind, Pat name, std::optional<Expr> init) const {
    Vec<VarDeclarator> decls;
    decls.push(a, VarDeclarator{dummy_span, name, init, false});
    return make_box<VarDecl>(a, dummy_span, SyntaxContext::empty(), kind, false, decls);
  }
  Pat binding(const Ident& id) const {
    return Pat(make_box<BindingIdent>(a, id, std::optional<ArenaBox<TsTypeAnn>>()));
  }
  // `(function (param) { body })(arg)`; `fn_out` gets its function.
  Stmt iife(const Ident& param, Vec<Stmt> body, Expr arg, const Function** fn_out = nullptr) const {
    Vec<Param> params;
    params.push(a, Param{dummy_span, Vec<Decorator>{}, binding(param)});
    auto fn = make_box<Function>(a);
    fn->params = params;
    fn->body = BlockStmt{dummy_span, SyntaxContext::empty(), body};
    if (fn_out) *fn_out = &*fn;
    Expr callee = paren(Expr(make_box<FnExpr>(a, std::optional<Ident>(), fn)));
    Vec<ExprOrSpread> args;
    args.push(a, ExprOrSpread{std::nullopt, arg});
    return expr_stmt(Expr(make_box<CallExpr>(a, dummy_span, SyntaxContext::empty(), Callee(callee), args)));
  }
};

bool is_syntactically_string(const Expr& e) {
  // down the left operands in a loop: `a + b + c` leans left without bound
  for (const Expr* cur = &e;;) {
    if (cur->is<Str>() || cur->is<Tpl>()) return true;
    if (auto* p = cur->get<ParenExpr>()) {
      cur = &p->expr;
    } else if (auto* b = cur->get<BinExpr>(); b && b->op == BinaryOp::Add) {
      if (is_syntactically_string(b->right)) return true;
      cur = &b->left;
    } else {
      return false;
    }
  }
}

// The expression wrappers that only carry a type sit side by side among Expr's alternatives:
// one range test tells most expressions apart.
constexpr std::size_t first_type_wrapper = expr_index_v<TsTypeAssertion>;
constexpr std::size_t type_wrapper_count = 6;
static_assert(expr_index_v<TsConstAssertion> - first_type_wrapper < type_wrapper_count &&
              expr_index_v<TsNonNullExpr> - first_type_wrapper < type_wrapper_count &&
              expr_index_v<TsAsExpr> - first_type_wrapper < type_wrapper_count &&
              expr_index_v<TsInstantiation> - first_type_wrapper < type_wrapper_count &&
              expr_index_v<TsSatisfiesExpr> - first_type_wrapper < type_wrapper_count);
bool is_type_wrapper(const Expr& e) { return e.index() - first_type_wrapper < type_wrapper_count; }

// Unwraps the TypeScript and Flow expression wrappers around `e`.
bool unwrap_type_expr(Expr& e) {
  bool changed = false;
  while (is_type_wrapper(e)) {
    if (auto* x = e.get<TsAsExpr>())
      e = x->expr;
    else if (auto* x = e.get<TsSatisfiesExpr>())
      e = x->expr;
    else if (auto* x = e.get<TsNonNullExpr>())
      e = x->expr;
    else if (auto* x = e.get<TsTypeAssertion>())
      e = x->expr;
    else if (auto* x = e.get<TsConstAssertion>())
      e = x->expr;
    else if (auto* x = e.get<TsInstantiation>())
      e = x->expr;
    changed = true;
  }
  return changed;
}

// Binding identifiers of a declaration pattern.
struct PatBindings : VisitMut {
  std::vector<Ident*> out;
  void visit_mut_binding_ident(BindingIdent& n) override { out.push_back(&n.id); }
  void visit_mut_expr(Expr&) override {}
  void visit_mut_prop_name(PropName&) override {}
  void visit_mut_ts_type_ann(TsTypeAnn&) override {}
};

// A namespace declaration whose lowered body reads names as members of the namespace object:
// `x` becomes `N.x`, as an expression and as an assignment target. A name exported by any
// declaration of the merged namespace is its member wherever this declaration does not bind the
// name itself: the functions, classes, enums and namespaces it exports stay local names in it
// (ambient ones too), as does anything declared inside.
struct NsScope {
  Ident ns;
  KeySet keys;           // exported variables of this declaration
  const NameSet* names;  // exported by the declarations of the merged namespace
  NameSet own;           // exported by this declaration under a local name
  // Pre-order numbers of this body and of the last body nested in it (see NsBindings).
  std::uint32_t first = 0, last = 0;
  std::int32_t depth = -1;  // its place among the open bodies during the rewrite, -1 when closed
  bool stacked = false;     // its member names are on NsChain::by_name
  // A name it reads as a member unless its body binds it (see NsChain::hit).
  bool member(std::string_view s) const { return names->count(s) && !own.count(s); }
};

// The namespace bodies open at one point of the rewrite of an outermost body and of every body
// nested in it, in one walk. A name is read through the innermost open body that takes it as a
// member; the rewritten `N.x` has N read through the bodies around N's (`O.N.x`).
struct NsChain {
  std::vector<NsScope>& scopes;
  // The function of each nested body's `(function (N) { ... })(...)`, to its scope.
  const std::unordered_map<const Function*, std::uint32_t>& bodies;
  // The scopes that export each variable.
  std::unordered_multimap<Key, std::uint32_t, KeyHash> key_owners;
  // Every binding in the walked code, with the pre-order number of the innermost body holding it.
  std::unordered_map<Key, std::vector<std::uint32_t>, KeyHash> bound;
  // Per name, the open bodies (not the outermost open one) that take it as a member, innermost
  // last. A body's names go on once a body nested in it opens: only names read in nested bodies
  // look past the innermost one, and the outermost is tested directly.
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> by_name;
  std::vector<std::uint32_t> open;

  NsChain(std::vector<NsScope>& s, const std::unordered_map<const Function*, std::uint32_t>& b) : scopes(s), bodies(b) {
    for (std::uint32_t i = 0; i < scopes.size(); ++i)
      for (const Key& k : scopes[i].keys) key_owners.emplace(k, i);
  }

  void enter(std::uint32_t i) {
    if (open.size() >= 2 && !scopes[open.back()].stacked) {
      NsScope& p = scopes[open.back()];
      for (std::string_view s : *p.names)
        if (!p.own.count(s)) by_name[s].push_back(open.back());
      p.stacked = true;
    }
    scopes[i].depth = static_cast<std::int32_t>(open.size());
    open.push_back(i);
  }
  void leave() {
    NsScope& s = scopes[open.back()];
    if (s.stacked) {
      for (std::string_view n : *s.names)
        if (!s.own.count(n)) by_name.find(n)->second.pop_back();
      s.stacked = false;
    }
    s.depth = -1;
    open.pop_back();
  }
  // Whether the body of `s`, with the bodies nested in it, binds k.
  bool binds(const NsScope& s, const Key& k) const {
    auto it = bound.find(k);
    if (it == bound.end()) return false;
    auto at = std::lower_bound(it->second.begin(), it->second.end(), s.first);
    return at != it->second.end() && *at <= s.last;
  }
  // The innermost of the open bodies at depths below `below` that reads `id` as its member; -1
  // when none does. A body that binds the name (or is named by it) hides it from those around.
  std::int32_t hit(const Ident& id, std::size_t below) const {
    if (open.empty()) return -1;
    const Key k = key_of(id);
    std::int32_t best = -1, best_depth = -1;
    if (!key_owners.empty()) {
      auto [from, to] = key_owners.equal_range(k);
      for (auto it = from; it != to; ++it) {
        const std::int32_t d = scopes[it->second].depth;
        if (d >= 0 && static_cast<std::size_t>(d) < below && d > best_depth) {
          best = static_cast<std::int32_t>(it->second);
          best_depth = d;
        }
      }
    }
    const std::string_view s = id.sym.view();
    std::int32_t m = -1;
    if (below == open.size() && scopes[open.back()].member(s)) {
      m = static_cast<std::int32_t>(open.back());
    } else {
      if (auto it = by_name.find(s); it != by_name.end())
        for (auto r = it->second.rbegin(); r != it->second.rend(); ++r)
          if (static_cast<std::size_t>(scopes[*r].depth) < below) {
            m = static_cast<std::int32_t>(*r);
            break;
          }
      if (m < 0 && below > 0 && scopes[open.front()].member(s)) m = static_cast<std::int32_t>(open.front());
    }
    if (m >= 0 && scopes[m].depth > best_depth && !(k == key_of(scopes[m].ns)) && !binds(scopes[m], k)) best = m;
    return best;
  }
};

// Before the rewrite: numbers the bodies in pre-order and records every name declared in the
// walked code (variables, parameters, function and class names; not the names assignments write)
// with the body it is declared in.
struct NsBindings : Visit {
  // The names a declaration pattern binds; defaults and computed keys bind none.
  struct PatKeys : Visit {
    NsBindings& to;
    explicit PatKeys(NsBindings& t) : to(t) {}
    void visit_binding_ident(const BindingIdent& n) override { to.bind(n.id); }
    void visit_expr(const Expr&) override {}
    void visit_prop_name(const PropName&) override {}
  };
  NsChain& c;
  std::uint32_t next = 1;  // the outermost body is 0
  std::uint32_t cur = 0;
  explicit NsBindings(NsChain& ch) : c(ch) {}
  void bind(const Ident& id) { c.bound[key_of(id)].push_back(cur); }
  void declares(const Pat& p) {
    PatKeys pk(*this);
    pk.visit_pat(p);
  }
  // Sorted for NsChain::binds.
  void finish() {
    for (auto& [k, at] : c.bound)
      if (at.size() > 1) std::sort(at.begin(), at.end());
  }
  void visit_function(const Function& n) override {
    auto it = c.bodies.find(&n);
    if (it == c.bodies.end()) return Visit::visit_function(n);
    // A nested body's function: its parameter (the namespace object) is the enclosing body's.
    for (const Param& p : n.params) visit_param(p);
    NsScope& s = c.scopes[it->second];
    const std::uint32_t saved = cur;
    s.first = cur = next++;
    visit_block_stmt(*n.body);
    s.last = next - 1;
    cur = saved;
  }
  void visit_var_declarator(const VarDeclarator& n) override {
    declares(n.name);
    Visit::visit_var_declarator(n);
  }
  void visit_param(const Param& n) override {
    declares(n.pat);
    Visit::visit_param(n);
  }
  void visit_arrow_expr(const ArrowExpr& n) override {
    for (const Pat& p : n.params) declares(p);
    Visit::visit_arrow_expr(n);
  }
  void visit_catch_clause(const CatchClause& n) override {
    if (n.param) declares(*n.param);
    Visit::visit_catch_clause(n);
  }
  void visit_setter_prop(const SetterProp& n) override {
    declares(n.param);
    Visit::visit_setter_prop(n);
  }
  void visit_fn_decl(const FnDecl& n) override {
    bind(n.ident);
    Visit::visit_fn_decl(n);
  }
  void visit_class_decl(const ClassDecl& n) override {
    bind(n.ident);
    Visit::visit_class_decl(n);
  }
  void visit_fn_expr(const FnExpr& n) override {
    if (n.ident) bind(*n.ident);
    Visit::visit_fn_expr(n);
  }
  void visit_class_expr(const ClassExpr& n) override {
    if (n.ident) bind(*n.ident);
    Visit::visit_class_expr(n);
  }
};

// Rewrites the names the open bodies of an NsChain read as members (see NsScope), entering the
// nested bodies as it meets their functions.
struct NsRefRewriter : VisitMut {
  const Build& b;
  NsChain& c;
  NsRefRewriter(const Build& bb, NsChain& ch) : b(bb), c(ch) {}

  std::int32_t hit(const Ident& id) const { return c.hit(id, c.open.size()); }
  // Scope h's namespace object and the scopes around it that read its name as their member,
  // outermost last.
  std::vector<std::uint32_t> path(std::uint32_t h) const {
    std::vector<std::uint32_t> p{h};
    for (std::int32_t o; (o = c.hit(c.scopes[p.back()].ns, static_cast<std::size_t>(c.scopes[p.back()].depth))) >= 0;)
      p.push_back(static_cast<std::uint32_t>(o));
    return p;
  }
  Expr object(std::uint32_t h) const {
    const std::vector<std::uint32_t> p = path(h);
    Expr e = b.ident(c.scopes[p.back()].ns);
    for (std::size_t i = p.size() - 1; i-- > 0;) e = b.member(e, c.scopes[p[i]].ns.sym);
    return e;
  }
  Expr ref(const Ident& id, std::int32_t h) const { return b.member(object(static_cast<std::uint32_t>(h)), id.sym); }

  void visit_mut_function(Function& n) override {
    auto it = c.bodies.find(&n);
    if (it == c.bodies.end()) return VisitMut::visit_mut_function(n);
    for (Param& p : n.params) visit_mut_param(p);
    c.enter(it->second);
    visit_mut_block_stmt(*n.body);
    c.leave();
  }
  void visit_mut_expr(Expr& e) override {
    if (auto* id = e.get<Ident>()) {
      if (const std::int32_t h = hit(*id); h >= 0) e = ref(*id, h);
      return;
    }
    VisitMut::visit_mut_expr(e);
  }
  void visit_mut_assign_target(AssignTarget& t) override {
    if (auto* bi = t.get<BindingIdent>()) {
      if (const std::int32_t h = hit(bi->id); h >= 0) {
        t = AssignTarget(b.member_box(object(static_cast<std::uint32_t>(h)), bi->id.sym));
        return;
      }
    }
    VisitMut::visit_mut_assign_target(t);
  }
  void visit_mut_pat(Pat& p) override {
    if (auto* bi = p.get<BindingIdent>()) {
      if (const std::int32_t h = hit(bi->id); h >= 0) {
        p = Pat(ref(bi->id, h));
        return;
      }
    }
    VisitMut::visit_mut_pat(p);
  }
  void visit_mut_prop(Prop& p) override {
    if (auto* id = p.get<Ident>()) {
      if (const std::int32_t h = hit(*id); h >= 0) {
        p = Prop(make_box<KeyValueProp>(b.a, PropName(make_box<IdentName>(b.a, dummy_span, id->sym)), ref(*id, h)));
        return;
      }
    }
    VisitMut::visit_mut_prop(p);
  }
  void visit_mut_object_pat_prop(ObjectPatProp& p) override {
    if (auto* ap = p.get<AssignPatProp>()) {
      if (const std::int32_t h = hit(ap->key.id); h >= 0) {
        Pat value(ref(ap->key.id, h));
        if (ap->value) {
          visit_mut_expr(*ap->value);
          value = Pat(make_box<AssignPat>(b.a, dummy_span, value, *ap->value));
        }
        p = ObjectPatProp(
            make_box<KeyValuePatProp>(b.a, PropName(make_box<IdentName>(b.a, dummy_span, ap->key.id.sym)), value));
        return;
      }
    }
    VisitMut::visit_mut_object_pat_prop(p);
  }
  // A tag naming a member (`<X />`, `<X.Y />`) becomes `<N.X />`; host element names (lower
  // case first, or with a dash) name no binding.
  void visit_mut_jsx_element_name(JSXElementName& n) override {
    if (auto* id = n.get<Ident>()) {
      if (const std::string_view s = id->sym.view();
          !s.empty() && !(s.front() >= 'a' && s.front() <= 'z') && s.find('-') == std::string_view::npos)
        if (const std::int32_t h = hit(*id); h >= 0) n = JSXElementName(member_tag(*id, h));
      return;
    }
    VisitMut::visit_mut_jsx_element_name(n);
  }
  void visit_mut_jsx_object(JSXObject& o) override {
    if (auto* id = o.get<Ident>()) {
      if (const std::int32_t h = hit(*id); h >= 0) o = JSXObject(member_tag(*id, h));
      return;
    }
    VisitMut::visit_mut_jsx_object(o);
  }
  ArenaBox<JSXMemberExpr> member_tag(const Ident& id, std::int32_t h) const {
    const std::vector<std::uint32_t> p = path(static_cast<std::uint32_t>(h));
    JSXObject obj(make_box<Ident>(b.a, c.scopes[p.back()].ns));
    for (std::size_t i = p.size() - 1; i-- > 0;) {
      const Ident& ns = c.scopes[p[i]].ns;
      obj = JSXObject(make_box<JSXMemberExpr>(b.a, ns.span, obj, IdentName{ns.span, ns.sym}));
    }
    return make_box<JSXMemberExpr>(b.a, id.span, obj, IdentName{id.span, id.sym});
  }
  void visit_mut_ts_type_ann(TsTypeAnn&) override {}
};

// Inside an enum member's initialiser, names of the enum's members refer to the members.
struct EnumRefRewriter : VisitMut {
  const Build& b;
  const Ident& en;
  const EnumInfo& info;
  EnumRefRewriter(const Build& bb, const Ident& e, const EnumInfo& i) : b(bb), en(e), info(i) {}
  void visit_mut_expr(Expr& e) override {
    if (auto* id = e.get<Ident>()) {
      if (auto* m = info.find(id->sym.view())) {
        e = *m ? b.value(**m) : b.member(b.ident(en), id->sym);
        return;
      }
    }
    VisitMut::visit_mut_expr(e);
  }
};

// The names the module's imports bind (every specifier's local and every top-level
// `import x = ...`: more than the elision asks about, never fewer) and which of them the
// stripped module uses: every identifier in value position counts. They share a few contexts
// (the module's top level, mostly), which rule out most identifiers unhashed.
struct ImportUses {
  std::unordered_map<Key, bool, KeyHash> seen;
  // The contexts of the names not yet seen: none once every name is.
  std::vector<std::uint32_t> contexts;
  std::size_t unseen = 0;
  NameFilter names;
  // References that read an ambient declaration of their name, not the import.
  std::unordered_set<const Ident*> ambient_reads;
  void add(const Ident& id) {
    if (!seen.emplace(key_of(id), false).second) return;
    ++unseen;
    if (std::find(contexts.begin(), contexts.end(), id.ctxt.id) == contexts.end()) contexts.push_back(id.ctxt.id);
    names.add(id.sym.view());
  }
  // Called for every identifier: the test of its context stays inline.
  void note(const Ident& n) {
    for (const std::uint32_t c : contexts)
      if (c == n.ctxt.id) {
        if (names.may_contain(n.sym.view())) mark(n);
        return;
      }
  }
  [[gnu::noinline]] void mark(const Ident& n) {
    auto it = seen.find(key_of(n));
    if (it == seen.end() || it->second) return;
    if (!ambient_reads.empty() && ambient_reads.count(&n)) return;
    it->second = true;
    if (--unseen == 0) contexts.clear();
  }
};

// The uses of imports and the loop-closure facts of code the stripper keeps or builds without
// its own walk seeing it as it stays (lowered enums and namespaces, class decorators, kept local
// named exports, exported import aliases), read from that code as it stands.
struct KeptCodeScan : LoopClosureScan {
  ImportUses& uses;
  explicit KeptCodeScan(ImportUses& u) : uses(u) {}
  void visit_ident(const Ident& n) override { uses.note(n); }
};

struct ImportEquals {
  const VarDecl* decl;
  Key local;
  std::optional<Key> root;  // the first name of `A.B.C`; none for `require("m")`
};

// What one statement list knows while it is rewritten: the names declared in it so far (so that
// a merged enum or namespace declares its variable once), how such a variable is declared, and
// the list itself, as it was before stripping (where the declarations of a namespace merge).
struct ListCtx {
  KeySet declared;
  VarDeclKind kind = VarDeclKind::Let;
  const Vec<Stmt>* stmts = nullptr;
  const Vec<ModuleItem>* items = nullptr;
  bool ns_exports_read = false;  // the exports of the list's namespaces are gathered
  bool namespace_body = false;   // the list is a namespace's body (its exports are members)
};

// The paths that name namespaces among merged declarations (see Stripper::ns_path), numbered:
// a path is the number of its parent and a name; a first name goes with its context instead.
class NsPaths {
 public:
  static constexpr std::uint32_t root = 0xFFFFFFFFu;
  std::uint32_t get(std::uint32_t parent, std::string_view name, std::uint32_t ctxt = 0) {
    return ids_.emplace(Step{parent, ctxt, name}, static_cast<std::uint32_t>(ids_.size())).first->second;
  }

 private:
  struct Step {
    std::uint32_t parent, ctxt;
    std::string_view name;
    friend bool operator==(const Step&, const Step&) = default;
  };
  struct StepHash {
    std::size_t operator()(const Step& s) const {
      return (hygiene::hash_name(s.name) * 1000003u ^ s.parent) * 1000003u ^ s.ctxt;
    }
  };
  std::unordered_map<Step, std::uint32_t, StepHash> ids_;
};

// The namespace whose body is being lowered: its object, and the path that names it among
// merged declarations (see Stripper::ns_path).
struct NsCtx {
  Ident id;
  std::uint32_t path;
};

class Stripper : public VisitMut {
 public:
  Stripper(Arena& arena, const StripTypesOptions& options)
      : a_(arena), b_{arena}, opts_(options), unresolved_(hygiene::context_of(options.unresolved_mark).id) {
    if (options.ambient_reads) uses_.ambient_reads.insert(options.ambient_reads->begin(), options.ambient_reads->end());
  }

  // Returns whether the closure scan ran (see strip_types).
  bool run(Program& program) {
    if (auto* m = program.get<Module>()) {
      if (exports_by_name(m->body)) collect_top_level_names(m->body);
      if (!opts_.flow) collect_import_names(m->body);
      ListCtx lc;
      lc.kind = VarDeclKind::Var;
      process_items(m->body, lc, /*top=*/true);
      if (opts_.flow) return false;
      elide_imports(*m);
    } else if (auto* s = program.get<Script>()) {
      ListCtx lc;
      lc.kind = VarDeclKind::Var;
      process_stmts(s->body, lc);
      if (opts_.flow) return false;
    } else {
      return false;
    }
    if (LoopClosureScan* scan = opts_.closure_scan) {
      scan->found = closure_found_;
      scan->async_generator = async_generator_;
      return true;
    }
    return false;
  }

  // ---- statement lists

  void visit_mut_module(Module&) override {}
  void visit_mut_script(Script&) override {}
  void visit_mut_block_stmt(BlockStmt& n) override {
    ListCtx lc;
    process_stmts(n.stmts, lc);
  }
  void visit_mut_switch_case(SwitchCase& n) override {
    if (n.test) visit_mut_expr(*n.test);
    ListCtx lc;
    process_stmts(n.cons, lc);
  }

  // ---- expressions and patterns

  void visit_mut_expr(Expr& e) override {
    // Names and literals hold nothing to strip.
    if (auto* id = e.get<Ident>()) return note(*id);
    if (is_literal(e)) return;
    // The walk of a node changes what the node holds, never its kind: only a type wrapper has
    // work left after it, and every other node goes on to it as a tail call.
    if (!is_type_wrapper(e)) return VisitMut::visit_mut_expr(e);
    VisitMut::visit_mut_expr(e);
    unwrap_type_expr(e);
  }
  void visit_mut_ident(Ident& n) override { note(n); }
  // A plain name and an expression callee are taken without the generic dispatch.
  void visit_mut_pat(Pat& p) override {
    if (auto* b = p.get<BindingIdent>()) return visit_mut_binding_ident(*b);
    VisitMut::visit_mut_pat(p);
  }
  void visit_mut_callee(Callee& c) override {
    if (auto* e = c.sub<Expr>())
      visit_mut_expr(*e);
    else
      VisitMut::visit_mut_callee(c);
  }
  // Only a computed key or property holds an expression.
  void visit_mut_member_prop(MemberProp& p) override {
    if (auto* c = p.get<ComputedPropName>()) visit_mut_computed_prop_name(*c);
  }
  void visit_mut_prop_name(PropName& p) override {
    if (auto* c = p.get<ComputedPropName>()) visit_mut_computed_prop_name(*c);
  }
  void visit_mut_assign_target(AssignTarget& t) override {
    VisitMut::visit_mut_assign_target(t);
    Expr inner;
    if (auto* x = t.get<TsAsExpr>())
      inner = x->expr;
    else if (auto* x = t.get<TsSatisfiesExpr>())
      inner = x->expr;
    else if (auto* x = t.get<TsNonNullExpr>())
      inner = x->expr;
    else if (auto* x = t.get<TsTypeAssertion>())
      inner = x->expr;
    else if (auto* x = t.get<TsInstantiation>())
      inner = x->expr;
    else
      return;
    unwrap_type_expr(inner);
    if (auto* id = inner.get<Ident>())
      t = b_.target(*id);
    else if (auto* m = inner.get<MemberExpr>())
      t = AssignTarget(ArenaBox<MemberExpr>(m));
    else if (auto* s = inner.get<SuperPropExpr>())
      t = AssignTarget(ArenaBox<SuperPropExpr>(s));
    else if (auto* p = inner.get<ParenExpr>())
      t = AssignTarget(ArenaBox<ParenExpr>(p));
    else
      t = AssignTarget(make_box<ParenExpr>(a_, dummy_span, inner));
  }
  void visit_mut_binding_ident(BindingIdent& n) override {
    n.type_ann.reset();
    n.id.optional = false;
    note(n.id);
  }
  void visit_mut_array_pat(ArrayPat& n) override {
    n.type_ann.reset();
    n.optional = false;
    VisitMut::visit_mut_array_pat(n);
  }
  void visit_mut_object_pat(ObjectPat& n) override {
    n.type_ann.reset();
    n.optional = false;
    VisitMut::visit_mut_object_pat(n);
  }
  void visit_mut_rest_pat(RestPat& n) override {
    n.type_ann.reset();
    VisitMut::visit_mut_rest_pat(n);
  }
  void visit_mut_var_declarator(VarDeclarator& n) override {
    n.definite = false;
    VisitMut::visit_mut_var_declarator(n);
  }
  void visit_mut_call_expr(CallExpr& n) override {
    n.type_args.reset();
    VisitMut::visit_mut_call_expr(n);
  }
  void visit_mut_new_expr(NewExpr& n) override {
    n.type_args.reset();
    VisitMut::visit_mut_new_expr(n);
  }
  void visit_mut_opt_call(OptCall& n) override {
    n.type_args.reset();
    VisitMut::visit_mut_opt_call(n);
  }
  void visit_mut_tagged_tpl(TaggedTpl& n) override {
    n.type_params.reset();
    VisitMut::visit_mut_tagged_tpl(n);
  }
  void visit_mut_jsx_opening_element(JSXOpeningElement& n) override {
    n.type_args.reset();
    VisitMut::visit_mut_jsx_opening_element(n);
  }
  void visit_mut_getter_prop(GetterProp& n) override {
    n.type_ann.reset();
    note_closure();
    VisitMut::visit_mut_getter_prop(n);
  }
  void visit_mut_setter_prop(SetterProp& n) override {
    n.this_param.reset();
    note_closure();
    VisitMut::visit_mut_setter_prop(n);
  }
  void visit_mut_function(Function& n) override {
    n.type_params.reset();
    n.return_type.reset();
    if (!n.params.empty()) {
      if (auto* bi = n.params[0].pat.get<BindingIdent>(); bi && bi->id.sym.view() == "this") n.params.erase(0);
    }
    note_closure();
    if (n.is_async && n.is_generator && quiet_ == 0) async_generator_ = true;
    VisitMut::visit_mut_function(n);
  }
  void visit_mut_arrow_expr(ArrowExpr& n) override {
    n.type_params.reset();
    n.return_type.reset();
    note_closure();
    VisitMut::visit_mut_arrow_expr(n);
  }
  void visit_mut_for_stmt(ForStmt& n) override {
    ++loop_depth_;
    VisitMut::visit_mut_for_stmt(n);
    --loop_depth_;
  }
  void visit_mut_for_in_stmt(ForInStmt& n) override {
    ++loop_depth_;
    VisitMut::visit_mut_for_in_stmt(n);
    --loop_depth_;
  }
  void visit_mut_for_of_stmt(ForOfStmt& n) override {
    ++loop_depth_;
    VisitMut::visit_mut_for_of_stmt(n);
    --loop_depth_;
  }
  void visit_mut_class(Class& c) override;

  // Types are dropped where they hang; never walk them.
  void visit_mut_ts_type_ann(TsTypeAnn&) override {}
  void visit_mut_ts_type(TsType&) override {}
  void visit_mut_ts_type_param_decl(TsTypeParamDecl&) override {}
  void visit_mut_ts_type_param_instantiation(TsTypeParamInstantiation&) override {}

 private:
  Arena& a_;
  Build b_;
  const StripTypesOptions& opts_;
  std::uint32_t unresolved_;
  // Top-level names declared only as types, and those declared as values.
  NameSet type_names_, value_names_;
  std::vector<ImportEquals> import_equals_;
  std::unordered_map<Key, std::shared_ptr<EnumInfo>, KeyHash> enums_;
  // Enums exported from namespaces, by the namespace's path and the enum's name: the
  // declarations in merged namespaces merge too (their identifiers differ).
  std::unordered_map<std::uint32_t, std::shared_ptr<EnumInfo>> ns_enums_;
  // Per namespace path: the value names all its merged declarations export, gathered when its
  // first declaration is lowered.
  NsPaths ns_paths_;
  std::unordered_map<std::uint32_t, NameSet> ns_exports_;
  // The namespace bodies that read member names, of the outermost body being lowered and those
  // nested in it, their functions, and how many bodies are being lowered.
  std::vector<NsScope> ns_scopes_;
  std::unordered_map<const Function*, std::uint32_t> ns_bodies_;
  std::uint32_t ns_open_ = 0;
  // Which declarations leave code, each namespace body read once (the answers are about the
  // source: every question comes before its namespace is lowered).
  hygiene::Erasure erasure_;
  bool namespace_instantiated(const TsNamespaceBody& body) { return erasure_.instantiated(body); }
  bool decl_instantiated(const Decl& d) { return erasure_.instantiated(d); }
  // The stripping walk itself gathers what the import elision and the loop-closure scan need:
  // the code it walks is what stays. Above zero while an enum or a namespace is lowered: the
  // walk notes nothing, the lowered code is read once it is built (scan_kept).
  ImportUses uses_;
  std::uint32_t quiet_ = 0;
  std::uint32_t loop_depth_ = 0;
  bool closure_found_ = false;
  bool async_generator_ = false;

  void note(const Ident& id) {
    if (quiet_ == 0) uses_.note(id);
  }
  // A function, arrow, method, getter or setter met by the walk.
  void note_closure() {
    if (loop_depth_ != 0 && quiet_ == 0) closure_found_ = true;
  }
  // Reads code the walk does not see as it stays, where it stands (inside the loops the walk
  // is in); nothing while lowering, whose outermost call reads everything it built.
  template <class Node>
  void scan_kept(const Node& n, void (Visit::*visit)(const Node&)) {
    if (quiet_ != 0) return;
    KeptCodeScan scan(uses_);
    scan.loop_depth = loop_depth_;
    (scan.*visit)(n);
    closure_found_ = closure_found_ || scan.found;
    async_generator_ = async_generator_ || scan.async_generator;
  }
  // Runs one lowering (of an enum or a namespace), then reads the statements and items it
  // added to `out` and `items` (when given) after their first `out_from` and `items_from`.
  template <class F>
  void lowering(F&& lower, std::vector<Stmt>& out, std::vector<ModuleItem>* items) {
    const std::size_t out_from = out.size(), items_from = items ? items->size() : 0;
    ++quiet_;
    lower();
    --quiet_;
    for (std::size_t i = items_from; items && i < items->size(); ++i) scan_kept((*items)[i], &Visit::visit_module_item);
    for (std::size_t i = out_from; i < out.size(); ++i) scan_kept(out[i], &Visit::visit_stmt);
  }
  // The names every import binds, before stripping: the candidates of the elision.
  void collect_import_names(const Vec<ModuleItem>& body);

  Ident unresolved_ident(std::string_view name) const {
    return Ident{dummy_span, Atom(name), SyntaxContext{unresolved_}, false};
  }

  // Whether an item exports a top-level name by name (`export { X }` without a source, or
  // `export default X`): only those ask whether X is declared only as a type.
  static bool exports_by_name(const Vec<ModuleItem>& body);
  void collect_top_level_names(const Vec<ModuleItem>& body);
  void process_items(Vec<ModuleItem>& body, ListCtx& lc, bool top);
  void process_stmts(Vec<Stmt>& stmts, ListCtx& lc);
  // Appends the JavaScript for one statement (none when it is type-only).
  void strip_stmt(Stmt& s, std::vector<Stmt>& out, ListCtx& lc, const NsCtx* export_into = nullptr);
  void lower_enum(TsEnumDecl& e, std::vector<Stmt>& out, ListCtx& lc, const NsCtx* export_into, bool top_export,
                  std::vector<ModuleItem>* items);
  void lower_namespace(const Ident& id, TsNamespaceBody& body, std::vector<Stmt>& out, ListCtx& lc,
                       const NsCtx* export_into, bool top_export, std::vector<ModuleItem>* items);
  // `scope` gets the body's entry in ns_scopes_ when it is nested in another body being lowered
  // (the outermost body rewrites them all).
  Vec<Stmt> lower_namespace_body(const Ident& id, std::uint32_t path, TsNamespaceBody& body,
                                 std::optional<std::uint32_t>& scope);
  // Rewrites the member names of an outermost namespace body (its scope `self`, unless it reads
  // none) and of the bodies nested in it, in one walk, then forgets their scopes.
  void rewrite_members(std::vector<Stmt>& out, std::optional<std::uint32_t> self);
  // A namespace declared in a statement list is named by its identifier (the same for all its
  // declarations in that list); a namespace exported from another by the other's path and its
  // name (`namespace A.B` and `export namespace B` in `namespace A` merge).
  std::uint32_t ns_path(const Ident& id, const NsCtx* export_into);
  // Gathers the exports of every namespace declared in the list, and of the namespaces
  // exported from them, by path.
  void collect_ns_exports(const ListCtx& lc);
  // `var N;` (or `export var N;` at the top level) unless N is already declared in this list.
  void declare_once(const Ident& id, std::vector<Stmt>& out, ListCtx& lc, bool top_export,
                    std::vector<ModuleItem>* items);
  Expr object_arg(const Ident& id, const NsCtx* export_into);
  // `require("m")` or `A.B.C`; `root` gets the key of `A`.
  Expr import_equals_value(const TsImportEqualsDecl& ie, std::optional<Key>* root);
  void elide_imports(Module& m);
  std::optional<ConstVal> eval(const Expr& e, const Ident& en, const EnumInfo& info) const;
};

bool Stripper::exports_by_name(const Vec<ModuleItem>& body) {
  for (const ModuleItem& item : body)
    if (const ModuleDecl* md = item.sub<ModuleDecl>()) {
      if (const NamedExport* ne = md->get<NamedExport>(); ne && !ne->src) return true;
      if (const ExportDefaultExpr* de = md->get<ExportDefaultExpr>(); de && de->expr.is<Ident>()) return true;
    }
  return false;
}

void Stripper::collect_top_level_names(const Vec<ModuleItem>& body) {
  auto decl_names = [&](const Decl& d) {
    if (auto* x = d.get<TsInterfaceDecl>())
      type_names_.insert(x->id.sym.view());
    else if (auto* x = d.get<TsTypeAliasDecl>())
      type_names_.insert(x->id.sym.view());
    else if (auto* x = d.get<FlowOpaqueType>())
      type_names_.insert(x->id.sym.view());
    else if (auto* x = d.get<TsModuleDecl>()) {
      if (auto* id = x->id.get<Ident>()) (decl_instantiated(d) ? value_names_ : type_names_).insert(id->sym.view());
    } else if (auto* x = d.get<TsEnumDecl>())
      value_names_.insert(x->id.sym.view());
    else if (auto* x = d.get<FnDecl>())
      value_names_.insert(x->ident.sym.view());
    else if (auto* x = d.get<ClassDecl>())
      value_names_.insert(x->ident.sym.view());
    else if (auto* x = d.get<VarDecl>()) {
      for (auto& vd : x->decls) {
        PatBindings pb;
        pb.visit_mut_pat(const_cast<Pat&>(vd.name));
        for (Ident* id : pb.out) value_names_.insert(id->sym.view());
      }
    }
  };
  for (const ModuleItem& item : body) {
    if (auto* s = item.sub<Stmt>()) {
      if (auto* d = s->sub<Decl>()) decl_names(*d);
      continue;
    }
    const ModuleDecl& md = *item.sub<ModuleDecl>();
    if (auto* ed = md.get<ExportDecl>()) {
      decl_names(ed->decl);
    } else if (auto* im = md.get<ImportDecl>()) {
      const bool all_type = im->type_only || im->is_typeof;
      for (const ImportSpecifier& sp : im->specifiers) {
        const Ident* local = nullptr;
        bool type = all_type;
        if (auto* n = sp.get<ImportNamedSpecifier>()) {
          local = &n->local;
          type = type || n->is_type_only || n->is_typeof;
        } else if (auto* d = sp.get<ImportDefaultSpecifier>()) {
          local = &d->local;
        } else if (auto* st = sp.get<ImportStarAsSpecifier>()) {
          local = &st->local;
        }
        if (local) (type ? type_names_ : value_names_).insert(local->sym.view());
      }
    } else if (auto* ie = md.get<TsImportEqualsDecl>()) {
      (ie->is_type_only ? type_names_ : value_names_).insert(ie->id.sym.view());
    }
  }
}

void Stripper::declare_once(const Ident& id, std::vector<Stmt>& out, ListCtx& lc, bool top_export,
                            std::vector<ModuleItem>* items) {
  if (!lc.declared.insert(key_of(id)).second) return;
  ArenaBox<VarDecl> v = b_.var_decl(lc.kind, b_.binding(id), std::nullopt);
  if (top_export && items) {
    for (Stmt& s : out) items->push_back(ModuleItem(s));
    out.clear();
    items->push_back(ModuleItem(ModuleDecl(make_box<ExportDecl>(a_, dummy_span, Decl(v)))));
  } else {
    out.push_back(Stmt(Decl(v)));
  }
}

// `N || (N = {})`, or `N = P.N || (P.N = {})` for a member exported from namespace P.
Expr Stripper::object_arg(const Ident& id, const NsCtx* export_into) {
  if (!export_into) {
    return b_.bin(BinaryOp::LogicalOr, b_.ident(id), b_.paren(b_.assign(b_.target(id), b_.object())));
  }
  Expr prop = b_.member(b_.ident(export_into->id), id.sym);
  Expr init = b_.bin(BinaryOp::LogicalOr, prop,
                     b_.paren(b_.assign(AssignTarget(b_.member_box(b_.ident(export_into->id), id.sym)), b_.object())));
  return b_.assign(b_.target(id), init);
}

Expr Stripper::import_equals_value(const TsImportEqualsDecl& ie, std::optional<Key>* root) {
  if (auto* ext = ie.module_ref.get<TsExternalModuleRef>()) {
    Vec<ExprOrSpread> args;
    args.push(a_, ExprOrSpread{std::nullopt, Expr(make_box<Str>(a_, ext->expr))});
    return Expr(make_box<CallExpr>(a_, dummy_span, SyntaxContext::empty(),
                                   Callee(b_.ident(unresolved_ident("require"))), args));
  }
  std::vector<const IdentName*> parts;
  const TsEntityName* en = ie.module_ref.sub<TsEntityName>();
  while (auto* q = en->get<TsQualifiedName>()) {
    parts.push_back(&q->right);
    en = &q->left;
  }
  const Ident& first = *en->get<Ident>();
  if (root) *root = key_of(first);
  Expr e = b_.ident(first);
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) e = b_.member(e, (*it)->sym);
  return e;
}

std::optional<ConstVal> Stripper::eval(const Expr& e, const Ident& en, const EnumInfo& info) const {
  auto num_of = [](const std::optional<ConstVal>& v) -> std::optional<double> {
    if (v && std::holds_alternative<double>(*v)) return std::get<double>(*v);
    return std::nullopt;
  };
  if (auto* n = e.get<Num>()) return ConstVal(n->value);
  if (auto* s = e.get<Str>()) return ConstVal(std::string(s->value.view()));
  if (auto* p = e.get<ParenExpr>()) return eval(p->expr, en, info);
  if (auto* t = e.get<Tpl>()) {
    std::string out;
    for (std::size_t i = 0; i < t->quasis.size(); ++i) {
      if (!t->quasis[i].cooked) return std::nullopt;
      out += t->quasis[i].cooked->view();
      if (i < t->exprs.size()) {
        auto v = eval(t->exprs[i], en, info);
        if (!v) return std::nullopt;
        out += std::holds_alternative<double>(*v) ? support::json::number_to_js_string(std::get<double>(*v))
                                                  : std::get<std::string>(*v);
      }
    }
    return ConstVal(out);
  }
  if (auto* id = e.get<Ident>()) {
    if (auto* m = info.find(id->sym.view())) return *m;
    return std::nullopt;
  }
  if (auto* m = e.get<MemberExpr>()) {
    auto* obj = m->obj.get<Ident>();
    if (!obj) return std::nullopt;
    const EnumInfo* target = nullptr;
    if (key_of(*obj) == key_of(en)) {
      target = &info;
    } else if (auto it = enums_.find(key_of(*obj)); it != enums_.end()) {
      target = it->second.get();
    }
    if (!target) return std::nullopt;
    std::string_view name;
    if (auto* in = m->prop.get<IdentName>())
      name = in->sym.view();
    else if (auto* c = m->prop.get<ComputedPropName>(); c && c->expr.is<Str>())
      name = c->expr.get<Str>()->value.view();
    else
      return std::nullopt;
    if (auto* v = target->find(name)) return *v;
    return std::nullopt;
  }
  if (auto* u = e.get<UnaryExpr>()) {
    auto v = num_of(eval(u->arg, en, info));
    if (!v) return std::nullopt;
    switch (u->op) {
      case UnaryOp::Plus:
        return ConstVal(*v);
      case UnaryOp::Minus:
        return ConstVal(-*v);
      case UnaryOp::Tilde:
        return ConstVal(static_cast<double>(~to_int32(*v)));
      default:
        return std::nullopt;
    }
  }
  if (auto* bx = e.get<BinExpr>()) {
    auto l = eval(bx->left, en, info);
    if (!l) return std::nullopt;
    auto r = eval(bx->right, en, info);
    if (!r) return std::nullopt;
    if (bx->op == BinaryOp::Add &&
        (std::holds_alternative<std::string>(*l) || std::holds_alternative<std::string>(*r))) {
      auto text = [](const ConstVal& v) {
        return std::holds_alternative<double>(v) ? support::json::number_to_js_string(std::get<double>(v))
                                                 : std::get<std::string>(v);
      };
      return ConstVal(text(*l) + text(*r));
    }
    auto x = num_of(l), y = num_of(r);
    if (!x || !y) return std::nullopt;
    switch (bx->op) {
      case BinaryOp::Add:
        return ConstVal(*x + *y);
      case BinaryOp::Sub:
        return ConstVal(*x - *y);
      case BinaryOp::Mul:
        return ConstVal(*x * *y);
      case BinaryOp::Div:
        return ConstVal(*x / *y);
      case BinaryOp::Mod:
        return ConstVal(std::fmod(*x, *y));
      case BinaryOp::Exp:
        return ConstVal(std::pow(*x, *y));
      case BinaryOp::BitOr:
        return ConstVal(static_cast<double>(to_int32(*x) | to_int32(*y)));
      case BinaryOp::BitAnd:
        return ConstVal(static_cast<double>(to_int32(*x) & to_int32(*y)));
      case BinaryOp::BitXor:
        return ConstVal(static_cast<double>(to_int32(*x) ^ to_int32(*y)));
      case BinaryOp::LShift:
        return ConstVal(static_cast<double>(static_cast<std::int32_t>(to_uint32(*x) << (to_uint32(*y) & 31))));
      case BinaryOp::RShift:
        return ConstVal(static_cast<double>(to_int32(*x) >> (to_uint32(*y) & 31)));
      case BinaryOp::ZeroFillRShift:
        return ConstVal(static_cast<double>(to_uint32(*x) >> (to_uint32(*y) & 31)));
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

void Stripper::lower_enum(TsEnumDecl& e, std::vector<Stmt>& out, ListCtx& lc, const NsCtx* export_into, bool top_export,
                          std::vector<ModuleItem>* items) {
  if (opts_.lowered) *opts_.lowered = true;
  std::shared_ptr<EnumInfo>& slot = enums_[key_of(e.id)];
  if (!slot && export_into) {
    std::shared_ptr<EnumInfo>& merged = ns_enums_[ns_paths_.get(export_into->path, e.id.sym.view())];
    if (!merged) merged = std::make_shared<EnumInfo>();
    slot = merged;
  }
  if (!slot) slot = std::make_shared<EnumInfo>();
  EnumInfo& info = *slot;
  // Every member of this declaration is in scope in every initialiser (later ones read as
  // members of the object, as yet unset).
  const std::size_t first = info.members.size();
  for (const TsEnumMember& m : e.members) {
    std::string name(m.id.get<Ident>() ? m.id.get<Ident>()->sym.view() : m.id.get<Str>()->value.view());
    info.members.emplace_back(std::move(name), std::nullopt);
  }
  Vec<Stmt> body;
  std::optional<ConstVal> prev;
  bool prev_known = true;  // the first member without initialiser is 0
  for (std::size_t i = 0; i < e.members.size(); ++i) {
    TsEnumMember& m = e.members[i];
    auto& [name, value] = info.members[first + i];
    Expr init;
    bool string_value = false;
    if (m.init) {
      visit_mut_expr(*m.init);
      value = eval(*m.init, e.id, info);
      if (value) {
        init = b_.value(*value);
        string_value = std::holds_alternative<std::string>(*value);
      } else {
        EnumRefRewriter rw(b_, e.id, info);
        rw.visit_mut_expr(*m.init);
        init = *m.init;
        string_value = is_syntactically_string(init);
      }
    } else if (i == 0 && first == 0) {
      value = ConstVal(0.0);
      init = b_.num(0);
    } else if (prev_known && prev && std::holds_alternative<double>(*prev)) {
      value = ConstVal(std::get<double>(*prev) + 1);
      init = b_.num(std::get<double>(*value));
    } else {
      init = b_.unary(UnaryOp::Void, b_.num_lit(0));
    }
    prev = value;
    prev_known = value.has_value();
    Expr key = b_.str(name);
    Expr store = b_.assign(AssignTarget(b_.computed_box(b_.ident(e.id), key)), init);
    if (!string_value) {
      // E[E["A"] = 0] = "A": the reverse mapping of a numeric member.
      store = b_.assign(AssignTarget(b_.computed_box(b_.ident(e.id), store)), b_.str(name));
    }
    body.push(a_, b_.expr_stmt(store));
  }
  declare_once(e.id, out, lc, top_export, items);
  out.push_back(b_.iife(e.id, body, object_arg(e.id, export_into)));
}

std::uint32_t Stripper::ns_path(const Ident& id, const NsCtx* export_into) {
  if (export_into) return ns_paths_.get(export_into->path, id.sym.view());
  return ns_paths_.get(NsPaths::root, id.sym.view(), id.ctxt.id);
}

void Stripper::collect_ns_exports(const ListCtx& lc) {
  // Bodies still to read, with their paths; a worklist, as nesting depth is the input's.
  std::vector<std::pair<std::uint32_t, const TsNamespaceBody*>> todo;
  auto consider = [&](const Decl& d) {
    if (auto* m = d.get<TsModuleDecl>(); m && !m->global && m->body)
      if (auto* mid = m->id.get<Ident>()) todo.emplace_back(ns_path(*mid, nullptr), &*m->body);
  };
  if (lc.stmts)
    for (const Stmt& s : *lc.stmts)
      if (auto* d = s.sub<Decl>()) consider(*d);
  if (lc.items)
    for (const ModuleItem& item : *lc.items) {
      if (auto* s = item.sub<Stmt>()) {
        if (auto* d = s->sub<Decl>()) consider(*d);
      } else if (auto* ed = item.sub<ModuleDecl>()->get<ExportDecl>(); ed && !lc.namespace_body) {
        consider(ed->decl);
      }
    }
  while (!todo.empty()) {
    auto [p, body] = std::move(todo.back());
    todo.pop_back();
    // `namespace A.B { }`: B is an exported member of A.
    while (auto* nd = body->get<TsNamespaceDecl>()) {
      if (namespace_instantiated(nd->body)) ns_exports_[p].insert(nd->id.sym.view());
      p = ns_paths_.get(p, nd->id.sym.view());
      body = &nd->body;
    }
    NameSet& names = ns_exports_[p];
    const TsModuleBlock* block = body->get<TsModuleBlock>();
    if (!block) continue;
    for (const ModuleItem& item : block->body) {
      const ModuleDecl* md = item.sub<ModuleDecl>();
      if (!md) continue;
      if (auto* ie = md->get<TsImportEqualsDecl>()) {
        if (ie->is_export && !ie->is_type_only) names.insert(ie->id.sym.view());
        continue;
      }
      const ExportDecl* ed = md->get<ExportDecl>();
      if (!ed) continue;
      // Ambient declarations are members too: their names read the namespace object.
      const Decl& d = ed->decl;
      if (auto* v = d.get<VarDecl>()) {
        for (auto& vd : v->decls) {
          PatBindings pb;
          pb.visit_mut_pat(const_cast<Pat&>(vd.name));
          for (Ident* bid : pb.out) names.insert(bid->sym.view());
        }
      } else if (auto* f = d.get<FnDecl>()) {
        names.insert(f->ident.sym.view());
      } else if (auto* c = d.get<ClassDecl>()) {
        names.insert(c->ident.sym.view());
      } else if (auto* e = d.get<TsEnumDecl>()) {
        names.insert(e->id.sym.view());
      } else if (auto* m = d.get<TsModuleDecl>(); m && m->body) {
        if (auto* mid = m->id.get<Ident>()) {
          if (decl_instantiated(d)) names.insert(mid->sym.view());
          todo.emplace_back(ns_paths_.get(p, mid->sym.view()), &*m->body);
        }
      }
    }
  }
}

void Stripper::lower_namespace(const Ident& id, TsNamespaceBody& body, std::vector<Stmt>& out, ListCtx& lc,
                               const NsCtx* export_into, bool top_export, std::vector<ModuleItem>* items) {
  if (opts_.lowered) *opts_.lowered = true;
  if (!namespace_instantiated(body)) return;
  // The first namespace lowered in a list reads the declarations of all of them (an exported
  // one is read with the namespace it is exported from).
  if (!export_into && !lc.ns_exports_read) {
    collect_ns_exports(lc);
    lc.ns_exports_read = true;
  }
  // Namespaces nest as deep as the source does.
  std::optional<std::uint32_t> scope;
  Vec<Stmt> inner = support::deep_call([&] { return lower_namespace_body(id, ns_path(id, export_into), body, scope); });
  declare_once(id, out, lc, top_export, items);
  const Function* fn = nullptr;
  out.push_back(b_.iife(id, inner, object_arg(id, export_into), &fn));
  if (scope) ns_bodies_.emplace(fn, *scope);
}

Vec<Stmt> Stripper::lower_namespace_body(const Ident& id, std::uint32_t path, TsNamespaceBody& body,
                                         std::optional<std::uint32_t>& scope) {
  NsCtx ns{id, path};
  ListCtx lc;
  std::vector<Stmt> out;
  if (auto* nd = body.get<TsNamespaceDecl>()) {
    // `namespace A.B { }`: B is an exported member of A.
    lower_namespace(nd->id, nd->body, out, lc, &ns, false, nullptr);
  } else {
    TsModuleBlock& block = *body.get<TsModuleBlock>();
    lc.items = &block.body;
    lc.namespace_body = true;
    KeySet exported_vars;
    const NameSet& names = ns_exports_[ns.path];
    NameSet own;
    for (ModuleItem& item : block.body) {
      if (auto* md = item.sub<ModuleDecl>()) {
        if (auto* ed = md->get<ExportDecl>()) {
          const Decl& d = ed->decl;
          if (auto* v = d.get<VarDecl>(); v && !v->declare) {
            for (auto& vd : v->decls) {
              PatBindings pb;
              pb.visit_mut_pat(vd.name);
              for (Ident* bid : pb.out) exported_vars.insert(key_of(*bid));
            }
          } else if (auto* f = d.get<FnDecl>()) {
            own.insert(f->ident.sym.view());
          } else if (auto* c = d.get<ClassDecl>()) {
            own.insert(c->ident.sym.view());
          } else if (auto* e = d.get<TsEnumDecl>()) {
            own.insert(e->id.sym.view());
          } else if (auto* m = d.get<TsModuleDecl>()) {
            if (auto* mid = m->id.get<Ident>()) own.insert(mid->sym.view());
          }
        }
      }
    }
    // The rewrite of destructuring exports (this body's variables alone), made at the first.
    const NameSet no_names;
    const std::unordered_map<const Function*, std::uint32_t> no_bodies;
    std::vector<NsScope> alone;
    std::optional<NsChain> vars_only;
    ++ns_open_;
    for (ModuleItem& item : block.body) {
      if (auto* s = item.sub<Stmt>()) {
        strip_stmt(*s, out, lc);
        continue;
      }
      ModuleDecl& md = *item.sub<ModuleDecl>();
      if (auto* ed = md.get<ExportDecl>()) {
        Decl& d = ed->decl;
        if (!decl_instantiated(d)) continue;
        if (auto* v = d.get<VarDecl>()) {
          for (auto& vd : v->decls) {
            visit_mut_var_declarator(vd);
            if (!vd.init) continue;
            if (auto* bi = vd.name.get<BindingIdent>()) {
              out.push_back(b_.expr_stmt(b_.assign(AssignTarget(b_.member_box(b_.ident(id), bi->id.sym)), *vd.init)));
            } else {
              // A destructuring export assigns straight into the namespace object (the
              // other names in it are rewritten with the whole body, below).
              if (!vars_only) {
                alone.push_back(NsScope{id, exported_vars, &no_names, {}});
                vars_only.emplace(alone, no_bodies);
                vars_only->enter(0);
              }
              NsRefRewriter rw(b_, *vars_only);
              rw.visit_mut_pat(vd.name);
              AssignTarget t = vd.name.get<ObjectPat>() ? AssignTarget(ArenaBox<ObjectPat>(vd.name.get<ObjectPat>()))
                                                        : AssignTarget(ArenaBox<ArrayPat>(vd.name.get<ArrayPat>()));
              out.push_back(b_.expr_stmt(b_.paren(b_.assign(t, *vd.init))));
            }
          }
        } else if (auto* f = d.get<FnDecl>()) {
          lc.declared.insert(key_of(f->ident));
          Stmt s{Decl(ArenaBox<FnDecl>(f))};
          strip_stmt(s, out, lc);
          out.push_back(
              b_.expr_stmt(b_.assign(AssignTarget(b_.member_box(b_.ident(id), f->ident.sym)), b_.ident(f->ident))));
        } else if (auto* c = d.get<ClassDecl>()) {
          lc.declared.insert(key_of(c->ident));
          Stmt s{Decl(ArenaBox<ClassDecl>(c))};
          strip_stmt(s, out, lc);
          out.push_back(
              b_.expr_stmt(b_.assign(AssignTarget(b_.member_box(b_.ident(id), c->ident.sym)), b_.ident(c->ident))));
        } else if (auto* en = d.get<TsEnumDecl>()) {
          lower_enum(*en, out, lc, &ns, false, nullptr);
        } else if (auto* m = d.get<TsModuleDecl>()) {
          lower_namespace(*m->id.get<Ident>(), *m->body, out, lc, &ns, false, nullptr);
        } else {
          Stmt s(d);
          strip_stmt(s, out, lc);
        }
      } else if (auto* ie = md.get<TsImportEqualsDecl>()) {
        if (ie->is_type_only) continue;
        Expr value = import_equals_value(*ie, nullptr);
        if (ie->is_export) {
          out.push_back(b_.expr_stmt(b_.assign(AssignTarget(b_.member_box(b_.ident(id), ie->id.sym)), value)));
        } else {
          out.push_back(Stmt(Decl(b_.var_decl(VarDeclKind::Var, b_.binding(ie->id), value))));
        }
      }
      // Other module declarations cannot appear in a namespace body.
    }
    --ns_open_;
    std::optional<std::uint32_t> self;
    if (!exported_vars.empty() || !names.empty()) {
      self = static_cast<std::uint32_t>(ns_scopes_.size());
      ns_scopes_.push_back(NsScope{id, std::move(exported_vars), &names, std::move(own)});
    }
    if (ns_open_ != 0) {
      scope = self;
    } else if (!ns_scopes_.empty()) {
      rewrite_members(out, self);
    }
  }
  Vec<Stmt> result;
  result.reserve(a_, out.size());
  for (Stmt& s : out) result.push(a_, s);
  return result;
}

void Stripper::rewrite_members(std::vector<Stmt>& out, std::optional<std::uint32_t> self) {
  NsChain chain(ns_scopes_, ns_bodies_);
  if (std::any_of(ns_scopes_.begin(), ns_scopes_.end(), [](const NsScope& s) { return !s.names->empty(); })) {
    NsBindings bindings(chain);
    for (const Stmt& s : out) bindings.visit_stmt(s);
    bindings.finish();
    if (self) ns_scopes_[*self].last = bindings.next - 1;
  }
  if (self) chain.enter(*self);
  NsRefRewriter rw(b_, chain);
  for (Stmt& s : out) rw.visit_mut_stmt(s);
  ns_scopes_.clear();
  ns_bodies_.clear();
}

void Stripper::strip_stmt(Stmt& s, std::vector<Stmt>& out, ListCtx& lc, const NsCtx* export_into) {
  Decl* d = s.sub<Decl>();
  if (!d) {
    visit_mut_stmt(s);
    out.push_back(s);
    return;
  }
  if (!decl_instantiated(*d)) {
    if (auto* m = d->get<TsModuleDecl>(); m && !m->declare && !m->global) return;
    return;
  }
  if (auto* e = d->get<TsEnumDecl>()) {
    lowering([&] { lower_enum(*e, out, lc, export_into, false, nullptr); }, out, nullptr);
    return;
  }
  if (auto* m = d->get<TsModuleDecl>()) {
    lowering([&] { lower_namespace(*m->id.get<Ident>(), *m->body, out, lc, export_into, false, nullptr); }, out,
             nullptr);
    return;
  }
  if (auto* f = d->get<FnDecl>()) lc.declared.insert(key_of(f->ident));
  if (auto* c = d->get<ClassDecl>()) lc.declared.insert(key_of(c->ident));
  visit_mut_stmt(s);
  out.push_back(s);
}

void Stripper::process_stmts(Vec<Stmt>& stmts, ListCtx& lc) {
  lc.stmts = &stmts;
  std::vector<Stmt> out;
  out.reserve(stmts.size());
  for (Stmt& s : stmts) strip_stmt(s, out, lc);
  stmts.clear();
  stmts.reserve(a_, out.size());
  for (Stmt& s : out) stmts.push(a_, s);
}

void Stripper::process_items(Vec<ModuleItem>& body, ListCtx& lc, bool top) {
  (void)top;
  lc.items = &body;
  std::vector<ModuleItem> items;
  items.reserve(body.size());
  std::vector<Stmt> out;
  auto flush = [&] {
    for (Stmt& s : out) items.push_back(ModuleItem(s));
    out.clear();
  };
  auto is_type_name = [&](const ModuleExportName& n) {
    auto* id = n.get<Ident>();
    return id && type_names_.count(id->sym.view()) && !value_names_.count(id->sym.view());
  };
  for (ModuleItem& item : body) {
    if (auto* s = item.sub<Stmt>()) {
      strip_stmt(*s, out, lc);
      flush();
      continue;
    }
    ModuleDecl& md = *item.sub<ModuleDecl>();
    if (auto* im = md.get<ImportDecl>()) {
      if (im->type_only || im->is_typeof) continue;
      const bool had = !im->specifiers.empty();
      std::size_t w = 0;
      for (std::size_t i = 0; i < im->specifiers.size(); ++i) {
        if (auto* n = im->specifiers[i].get<ImportNamedSpecifier>(); n && (n->is_type_only || n->is_typeof)) continue;
        im->specifiers[w++] = im->specifiers[i];
      }
      im->specifiers.truncate(w);
      if (had && w == 0) continue;
      items.push_back(item);
    } else if (auto* ed = md.get<ExportDecl>()) {
      Decl& d = ed->decl;
      if (!decl_instantiated(d)) continue;
      if (auto* e = d.get<TsEnumDecl>()) {
        lowering([&] { lower_enum(*e, out, lc, nullptr, true, &items); }, out, &items);
        flush();
      } else if (auto* m = d.get<TsModuleDecl>()) {
        lowering([&] { lower_namespace(*m->id.get<Ident>(), *m->body, out, lc, nullptr, true, &items); }, out, &items);
        flush();
      } else {
        if (auto* f = d.get<FnDecl>()) lc.declared.insert(key_of(f->ident));
        if (auto* c = d.get<ClassDecl>()) lc.declared.insert(key_of(c->ident));
        visit_mut_decl(d);
        items.push_back(item);
      }
    } else if (auto* ne = md.get<NamedExport>()) {
      if (ne->type_only) continue;
      const bool had = !ne->specifiers.empty();
      std::size_t w = 0;
      for (std::size_t i = 0; i < ne->specifiers.size(); ++i) {
        if (auto* n = ne->specifiers[i].get<ExportNamedSpecifier>()) {
          if (n->is_type_only) continue;
          if (!ne->src && is_type_name(n->orig)) continue;
        }
        ne->specifiers[w++] = ne->specifiers[i];
      }
      ne->specifiers.truncate(w);
      if (had && w == 0) continue;
      items.push_back(item);
      if (!ne->src) scan_kept(item, &Visit::visit_module_item);
    } else if (auto* dd = md.get<ExportDefaultDecl>()) {
      if (dd->decl.is<TsInterfaceDecl>()) continue;
      if (auto* fe = dd->decl.get<FnExpr>(); fe && !fe->function->body) continue;
      visit_mut_export_default_decl(*dd);
      items.push_back(item);
    } else if (auto* de = md.get<ExportDefaultExpr>()) {
      if (auto* id = de->expr.get<Ident>();
          id && type_names_.count(id->sym.view()) && !value_names_.count(id->sym.view()))
        continue;
      visit_mut_expr(de->expr);
      items.push_back(item);
    } else if (auto* ea = md.get<ExportAll>()) {
      if (ea->type_only) continue;
      items.push_back(item);
    } else if (auto* ie = md.get<TsImportEqualsDecl>()) {
      if (ie->is_type_only) continue;
      std::optional<Key> root;
      Expr value = import_equals_value(*ie, &root);
      // `import x = require("m")` becomes a const, `import x = A.B` a var, as TypeScript emits.
      const bool external = !root.has_value();
      ArenaBox<VarDecl> v = b_.var_decl(external ? VarDeclKind::Const : VarDeclKind::Var, b_.binding(ie->id), value);
      if (ie->is_export) {
        items.push_back(ModuleItem(ModuleDecl(make_box<ExportDecl>(a_, ie->span, Decl(v)))));
        scan_kept(items.back(), &Visit::visit_module_item);
      } else {
        import_equals_.push_back({v.get(), key_of(ie->id), root});
        items.push_back(ModuleItem(Stmt(Decl(v))));
      }
    } else if (auto* ea = md.get<TsExportAssignment>()) {
      // `export = x` is the module's CommonJS export.
      visit_mut_expr(ea->expr);
      Expr target = b_.member(b_.ident(unresolved_ident("module")), Atom("exports"));
      items.push_back(
          ModuleItem(b_.expr_stmt(b_.assign(AssignTarget(ArenaBox<MemberExpr>(target.get<MemberExpr>())), ea->expr))));
    } else if (md.is<TsNamespaceExportDecl>()) {
      continue;
    } else {
      items.push_back(item);
    }
  }
  flush();
  body.clear();
  body.reserve(a_, items.size());
  for (ModuleItem& it : items) body.push(a_, it);
}

void Stripper::visit_mut_class(Class& c) {
  c.type_params.reset();
  c.super_type_params.reset();
  c.implements.clear();
  c.is_abstract = false;
  for (const Decorator& d : c.decorators) scan_kept(d, &Visit::visit_decorator);
  if (c.super_class) visit_mut_expr(*c.super_class);
  std::vector<ClassMember> members;
  members.reserve(c.body.size());
  std::vector<Ident> param_props;
  for (ClassMember& m : c.body) {
    if (auto* ctor = m.get<Constructor>()) {
      if (!ctor->body) continue;
      ctor->accessibility = Accessibility::None;
      ctor->is_optional = false;
      visit_mut_prop_name(ctor->key);
      for (ParamOrTsParamProp& p : ctor->params) {
        if (auto* pp = p.get<TsParamProp>()) {
          Pat pat = [&]() -> Pat {
            if (auto* bi = pp->param.get<BindingIdent>()) {
              param_props.push_back(bi->id);
              return Pat(ArenaBox<BindingIdent>(bi));
            }
            auto* ap = pp->param.get<AssignPat>();
            if (auto* bi = ap->left.get<BindingIdent>()) param_props.push_back(bi->id);
            return Pat(ArenaBox<AssignPat>(ap));
          }();
          p = ParamOrTsParamProp(make_box<Param>(a_, pp->span, pp->decorators, pat));
        }
        visit_mut_param(*p.get<Param>());
      }
      if (!ctor->params.empty()) {
        if (auto* bi = ctor->params[0].get<Param>()->pat.get<BindingIdent>(); bi && bi->id.sym.view() == "this")
          ctor->params.erase(0);
      }
      visit_mut_block_stmt(*ctor->body);
      if (!param_props.empty()) {
        // this.x = x, after the super() call when the class extends another.
        Vec<Stmt>& stmts = ctor->body->stmts;
        std::size_t at = 0;
        if (c.super_class) {
          for (std::size_t i = 0; i < stmts.size(); ++i) {
            auto* es = stmts[i].get<ExprStmt>();
            auto* call = es ? es->expr.get<CallExpr>() : nullptr;
            if (call && call->callee.is<Super>()) {
              at = i + 1;
              break;
            }
          }
        }
        for (const Ident& id : param_props) {
          Expr store = b_.assign(AssignTarget(b_.member_box(Expr(make_box<ThisExpr>(a_, dummy_span)), id.sym)),
                                 b_.ident(Ident{dummy_span, id.sym, id.ctxt, false}));
          stmts.insert(a_, at++, b_.expr_stmt(store));
        }
      }
      members.push_back(m);
    } else if (auto* cm = m.get<ClassMethod>()) {
      if (cm->is_abstract || !cm->function->body) continue;
      cm->accessibility = Accessibility::None;
      cm->is_optional = cm->is_override = false;
      visit_mut_class_method(*cm);
      members.push_back(m);
    } else if (auto* pm = m.get<PrivateMethod>()) {
      if (pm->is_abstract || !pm->function->body) continue;
      pm->accessibility = Accessibility::None;
      pm->is_optional = pm->is_override = false;
      visit_mut_private_method(*pm);
      members.push_back(m);
    } else if (auto* cp = m.get<ClassProp>()) {
      if (cp->declare || cp->is_abstract) continue;
      cp->type_ann.reset();
      cp->accessibility = Accessibility::None;
      cp->is_optional = cp->is_override = cp->readonly = cp->definite = false;
      visit_mut_class_prop(*cp);
      members.push_back(m);
    } else if (auto* pp = m.get<PrivateProp>()) {
      pp->type_ann.reset();
      pp->accessibility = Accessibility::None;
      pp->is_optional = pp->is_override = pp->readonly = pp->definite = false;
      visit_mut_private_prop(*pp);
      members.push_back(m);
    } else if (auto* aa = m.get<AutoAccessor>()) {
      if (aa->is_abstract) continue;
      aa->type_ann.reset();
      aa->accessibility = Accessibility::None;
      aa->is_override = aa->definite = false;
      visit_mut_auto_accessor(*aa);
      members.push_back(m);
    } else if (m.is<TsIndexSignature>() || m.is<TsCallSignatureDecl>()) {
      continue;
    } else {
      visit_mut_class_member(m);
      members.push_back(m);
    }
  }
  c.body.clear();
  c.body.reserve(a_, members.size() + param_props.size());
  // Parameter properties are declared as fields ahead of the class's own fields.
  for (const Ident& id : param_props) {
    auto prop = make_box<ClassProp>(a_);
    prop->key = PropName(make_box<IdentName>(a_, dummy_span, id.sym));
    c.body.push(a_, ClassMember(prop));
  }
  for (ClassMember& m : members) c.body.push(a_, m);
}

void Stripper::collect_import_names(const Vec<ModuleItem>& body) {
  for (const ModuleItem& item : body) {
    const ModuleDecl* md = item.sub<ModuleDecl>();
    if (!md) continue;
    if (const ImportDecl* im = md->get<ImportDecl>()) {
      for (const ImportSpecifier& sp : im->specifiers) {
        if (auto* n = sp.get<ImportNamedSpecifier>())
          uses_.add(n->local);
        else if (auto* d = sp.get<ImportDefaultSpecifier>())
          uses_.add(d->local);
        else if (auto* st = sp.get<ImportStarAsSpecifier>())
          uses_.add(st->local);
      }
    } else if (const TsImportEqualsDecl* ie = md->get<TsImportEqualsDecl>()) {
      uses_.add(ie->id);
    }
  }
}

void Stripper::elide_imports(Module& m) {
  // The stripping walk noted the uses (imports and the aliases' own declarations hold none).
  KeySet used;
  for (const auto& [key, was_seen] : uses_.seen)
    if (was_seen) used.insert(key);
  // The JSX conversion refers to the classic pragma's root after this pass: a use, however it
  // was imported.
  auto pragma_root = [&](std::string_view name) {
    for (const std::string& r : opts_.jsx_pragma_roots)
      if (name == r) return true;
    return false;
  };
  std::unordered_set<const VarDecl*> dropped;
  for (auto it = import_equals_.rbegin(); it != import_equals_.rend(); ++it) {
    if (used.count(it->local) || pragma_root(it->local.sym)) {
      if (it->root) used.insert(*it->root);
      // Its own initialiser counts: `import a = require("m")` keeps nothing else.
    } else {
      dropped.insert(it->decl);
    }
  }
  std::size_t w = 0;
  for (std::size_t i = 0; i < m.body.size(); ++i) {
    ModuleItem& item = m.body[i];
    if (auto* s = item.sub<Stmt>()) {
      if (auto* d = s->sub<Decl>()) {
        if (auto* v = d->get<VarDecl>(); v && dropped.count(v)) continue;
      }
    } else if (auto* im = item.sub<ModuleDecl>()->get<ImportDecl>()) {
      if (!im->specifiers.empty()) {
        std::size_t k = 0;
        for (std::size_t j = 0; j < im->specifiers.size(); ++j) {
          const ImportSpecifier& sp = im->specifiers[j];
          const Ident* local = nullptr;
          if (auto* n = sp.get<ImportNamedSpecifier>())
            local = &n->local;
          else if (auto* d = sp.get<ImportDefaultSpecifier>())
            local = &d->local;
          else if (auto* st = sp.get<ImportStarAsSpecifier>())
            local = &st->local;
          if (local && !used.count(key_of(*local)) && !pragma_root(local->sym.view())) continue;
          im->specifiers[k++] = sp;
        }
        im->specifiers.truncate(k);
        if (k == 0) continue;
      }
    }
    m.body[w++] = item;
  }
  m.body.truncate(w);
}

}  // namespace

bool strip_types(Program& program, Arena& arena, const StripTypesOptions& options) {
  Stripper stripper(arena, options);
  return stripper.run(program);
}

}  // namespace ecma::transforms
