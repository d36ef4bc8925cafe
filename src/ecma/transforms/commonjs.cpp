// ES module syntax to CommonJS, in the shape Babel's output has:
//
//   "use strict";
//   Object.defineProperty(exports, "__esModule", { value: true });
//   Object.defineProperty(exports, "name", { enumerable: true, get: function () { return local; } });
//   var _dep = _interop_require_default(require("dep"));
//   ...the module's statements, imported names read as `_dep.name` at each use...
//
// Exports are getters defined before any `require`, so circular imports and later assignments
// see the current value, and hoisted functions are readable before the module body runs.

#include "ecma/transforms/commonjs.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ecma/hygiene/atoms.h"
#include "ecma/hygiene/hygiene.h"
#include "ecma/ast/expr_index.h"
#include "ecma/transforms/helpers.h"
#include "ecma/transforms/name_filter.h"
#include "ecma/transforms/paren_fixer.h"
#include "support/id_chars.h"

namespace ecma::transforms {

namespace {

// What an imported local binding reads: the source's namespace object, or one name of it.
struct ImportRef {
  std::uint32_t source = 0;
  bool is_namespace = false;
  Atom name;
  bool ident_name = false;  // `name` reads as `.name` (else `["name"]`), tested once per import
};

// Whether `name` reads as `.name`: an ASCII name is tested here, any other by the Unicode tables.
bool is_member_name(std::string_view name) {
  if (name.empty()) return false;
  const auto start = [](unsigned char c) { return c == '_' || c == '$' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) return support::unicode::is_identifier_name(name);
    if (!start(c) && (i == 0 || c < '0' || c > '9')) return false;
  }
  return true;
}

ImportRef import_ref(std::uint32_t source, bool is_namespace, Atom name) {
  return ImportRef{source, is_namespace, name, !is_namespace && is_member_name(name.view())};
}

struct BindingKey {
  std::string_view sym;
  std::uint32_t ctxt;
  friend bool operator==(const BindingKey&, const BindingKey&) = default;
};

// The imported bindings by name and context, in the order they were added: open addressing on
// the resolver's name hash, for the lookup of every identifier the walk meets in their context.
class RefMap {
 public:
  using Entry = std::pair<BindingKey, ImportRef>;
  bool empty() const { return entries_.empty(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

  // The binding's entry, made when it is new.
  ImportRef& operator[](const BindingKey& k) {
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(k) & mask;; i = (i + 1) & mask) {
      std::uint32_t& slot = slots_[i];
      if (slot == free_slot) {
        slot = static_cast<std::uint32_t>(entries_.size());
        entries_.push_back({k, ImportRef{}});
        return entries_.back().second;
      }
      if (entries_[slot].first == k) return entries_[slot].second;
    }
  }
  const ImportRef* find(const BindingKey& k) const {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(k) & mask;; i = (i + 1) & mask) {
      const std::uint32_t slot = slots_[i];
      if (slot == free_slot) return nullptr;
      if (entries_[slot].first == k) return &entries_[slot].second;
    }
  }

 private:
  static constexpr std::uint32_t free_slot = 0xFFFFFFFFu;
  static std::size_t hash(const BindingKey& k) { return hygiene::hash_name(k.sym) * 31u + k.ctxt; }
  void grow() {
    slots_.assign(std::max<std::size_t>(16, slots_.size() * 2), free_slot);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t e = 0; e < entries_.size(); ++e) {
      std::size_t i = hash(entries_[e].first) & mask;
      while (slots_[i] != free_slot) i = (i + 1) & mask;
      slots_[i] = e;
    }
  }
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;
};

// One module request, merged over every declaration naming the same specifier.
struct Source {
  ArenaBox<Str> literal;
  bool has_default = false;
  bool has_named = false;
  bool has_namespace = false;
  std::vector<ArenaBox<Str>> star_exports;  // `export * from` of this specifier
  Ident local;                              // the `_dep` variable, when a binding reads it
  bool emitted = false;
  bool binds() const { return has_default || has_named || has_namespace; }
};

struct ExportEntry {
  Atom name;   // the exported name
  Expr value;  // what the getter returns
};

class Builder {
 public:
  Builder(Arena& a, const CommonJsOptions& o)
      : arena_(a), global_(hygiene::context_of(o.unresolved_mark)), gen_(hygiene::context_of(Mark::fresh())) {}

  Arena& arena_;
  SyntaxContext global_;
  SyntaxContext gen_;  // the context of names this pass declares (_dep, _default)

  Ident global_ident(std::string_view name) const { return Ident{dummy_span, Atom(name), global_, false}; }
  Expr global(std::string_view name) { return Expr(make_box<Ident>(arena_, global_ident(name))); }
  Expr ident_expr(const Ident& id) { return Expr(make_box<Ident>(arena_, id)); }
  Expr str(Atom value) { return Expr(make_box<Str>(arena_, dummy_span, value, std::nullopt)); }

  Expr member(Expr obj, std::string_view prop) {
    return Expr(
        make_box<MemberExpr>(arena_, dummy_span, obj, MemberProp(make_box<IdentName>(arena_, dummy_span, Atom(prop)))));
  }
  // obj.name, or obj["name"] when the name is no identifier.
  Expr member_named(Expr obj, Atom name) { return member_named(obj, name, is_member_name(name.view())); }
  Expr member_named(Expr obj, Atom name, bool ident_name) {
    if (ident_name) return member(obj, name.view());
    return Expr(make_box<MemberExpr>(arena_, dummy_span, obj,
                                     MemberProp(make_box<ComputedPropName>(arena_, dummy_span, str(name)))));
  }
  Expr call(Expr callee, std::initializer_list<Expr> args) {
    Vec<ExprOrSpread> v;
    for (const auto& e : args) v.push(arena_, ExprOrSpread{std::nullopt, e});
    return Expr(make_box<CallExpr>(arena_, dummy_span, SyntaxContext::empty(), Callee(callee), v));
  }
  // A copy of the specifier literal without its position: comments that led the import
  // declaration must not be printed between `require(` and the literal, where the
  // dependency scanner would no longer see the call.
  Expr require(ArenaBox<Str> literal) {
    return call(global("require"), {Expr(make_box<Str>(arena_, dummy_span, literal->value, literal->raw))});
  }
  Stmt expr_stmt(Expr e) { return Stmt(make_box<ExprStmt>(arena_, dummy_span, e)); }
  Stmt var(const Ident& id, Expr init) {
    Vec<VarDeclarator> decls;
    decls.push(arena_, VarDeclarator{dummy_span, Pat(make_box<BindingIdent>(arena_, id, std::nullopt)),
                                     std::optional<Expr>(init), false});
    return Stmt(Decl(make_box<VarDecl>(arena_, dummy_span, SyntaxContext::empty(), VarDeclKind::Var, false, decls)));
  }
  Expr object(std::initializer_list<std::pair<std::string_view, Expr>> props) {
    Vec<PropOrSpread> v;
    for (const auto& [k, e] : props)
      v.push(arena_, PropOrSpread(Prop(make_box<KeyValueProp>(
                         arena_, PropName(make_box<IdentName>(arena_, dummy_span, Atom(k))), e))));
    return Expr(make_box<ObjectLit>(arena_, dummy_span, v));
  }
  Expr function_returning(Expr value) {
    Vec<Stmt> stmts;
    stmts.push(arena_, Stmt(make_box<ReturnStmt>(arena_, dummy_span, std::optional<Expr>(value))));
    auto fn = make_box<Function>(
        arena_, dummy_span, SyntaxContext::empty(), Vec<Decorator>{}, std::nullopt, Vec<Param>{}, std::nullopt,
        std::optional<BlockStmt>(BlockStmt{dummy_span, SyntaxContext::empty(), stmts}), false, false);
    return Expr(make_box<FnExpr>(arena_, std::nullopt, fn));
  }
  Expr void0() {
    return Expr(make_box<UnaryExpr>(arena_, dummy_span, UnaryOp::Void,
                                    Expr(make_box<Num>(arena_, dummy_span, 0.0, std::nullopt))));
  }
  Expr define_property(Atom name, Expr descriptor) {
    return call(member(global("Object"), "defineProperty"), {global("exports"), str(name), descriptor});
  }

  // A name for a variable this pass declares, distinct from the other names it declares; the
  // hygiene renamer keeps it apart from the module's own bindings.
  Ident fresh_ident(std::string base) {
    std::string name = base;
    for (std::uint32_t n = 2; used_names_.contains(name); ++n) name = base + std::to_string(n);
    const std::string_view kept = arena_.copy(name);
    used_names_.insert(kept);
    return Ident{dummy_span, Atom(kept), gen_, false};
  }

  // "_" and the specifier with every run of non-identifier characters dropped and the letter
  // after it capitalised: "./foo-bar" gives "_fooBar".
  static std::string source_var_name(std::string_view spec) {
    std::string out = "_";
    bool upper = false;
    for (unsigned char c : spec) {
      bool word = c == '_' || c == '$' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (!word) {
        upper = out.size() > 1;
        continue;
      }
      if (out.size() == 1 && c >= '0' && c <= '9') out += '_';
      out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
      upper = false;
    }
    if (out.size() == 1) out += "module";
    return out;
  }

  void report_names(AddedNames* out) const {
    if (!out) return;
    out->declared.insert(out->declared.end(), used_names_.begin(), used_names_.end());
    out->free.insert(out->free.end(), std::begin(common_js_free_names), std::end(common_js_free_names));
  }

 private:
  std::unordered_set<std::string_view> used_names_;  // in the arena
};

// Rewrites the module's statements: reads of imported bindings become member accesses of the
// source variables (calls through `(0, _dep.name)(...)`, so the callee sees no `this`), top-level
// `this` becomes `void 0`, and `import(x)` becomes a promise of the interop-wrapped `require`.
class Rewriter : public VisitMut {
 public:
  // In a script only the `import()` calls change: its `this` is its own.
  Rewriter(Builder& b, const RefMap& refs, const std::vector<Source>& sources, bool script = false)
      : b_(b), refs_(refs), sources_(sources), script_(script) {
    // Imported bindings usually share one context (the top level's): a name in another
    // context is then no import, without hashing it.
    for (const auto& [key, ref] : refs_) {
      if (!ctxt_) ctxt_ = key.ctxt;
      if (*ctxt_ != key.ctxt) any_ctxt_ = true;
      names_.add(key.sym);
    }
  }

  void visit_mut_expr(Expr& e) override {
    // Literals hold nothing to rewrite or fix. The kinds with work of their own go on out of
    // line: the common path, straight on to the walk of the node, then sets up no frame.
    if (is_literal(e)) return;
    switch (e.index()) {
      case expr_index_v<Ident>:
        return rewrite_ident(e);
      case expr_index_v<ThisExpr>:
        return rewrite_this(e);
      case expr_index_v<CallExpr>:
        return visit_call(e);
      case expr_index_v<TaggedTpl>:
      case expr_index_v<OptChainExpr>:
        return visit_with_callee(e);
      default:
        return VisitMut::visit_mut_expr(e);
    }
  }

  // Only a computed key or property holds an expression; a declared name is no import's use.
  void visit_mut_member_prop(MemberProp& p) override {
    if (auto* c = p.get<ComputedPropName>()) visit_mut_computed_prop_name(*c);
  }
  void visit_mut_prop_name(PropName& p) override {
    if (auto* c = p.get<ComputedPropName>()) visit_mut_computed_prop_name(*c);
  }
  void visit_mut_binding_ident(BindingIdent& n) override {
    if (n.type_ann) VisitMut::visit_mut_binding_ident(n);
  }
  void visit_mut_pat(Pat& p) override {
    if (auto* b = p.get<BindingIdent>(); b && !b->type_ann) return;
    VisitMut::visit_mut_pat(p);
  }
  void visit_mut_callee(Callee& c) override {
    if (auto* e = c.sub<Expr>())
      visit_mut_expr(*e);
    else
      VisitMut::visit_mut_callee(c);
  }

  void visit_mut_prop(Prop& p) override {
    if (auto* id = p.get<Ident>()) {
      if (auto r = replacement(*id))
        p = Prop(make_box<KeyValueProp>(b_.arena_, PropName(make_box<IdentName>(b_.arena_, id->span, id->sym)), *r));
      return;
    }
    VisitMut::visit_mut_prop(p);
  }

  // Writing an imported name writes the getter-only export, a TypeError as in a module.
  void visit_mut_assign_target(AssignTarget& t) override {
    if (auto* b = t.get<BindingIdent>()) {
      if (auto r = replacement(b->id); r && r->is<MemberExpr>()) {
        t = AssignTarget(std::get<ArenaBox<MemberExpr>>(r->base()));
        return;
      }
    }
    VisitMut::visit_mut_assign_target(t);
  }

  // `this` inside these is not the module's.
  void visit_mut_function(Function& n) override {
    nested([&] { VisitMut::visit_mut_function(n); });
  }
  void visit_mut_constructor(Constructor& n) override {
    nested([&] { VisitMut::visit_mut_constructor(n); });
  }
  void visit_mut_static_block(StaticBlock& n) override {
    nested([&] { VisitMut::visit_mut_static_block(n); });
  }
  void visit_mut_class_prop(ClassProp& n) override {
    skipped(n.decorators);
    visit_mut_prop_name(n.key);
    if (n.value) nested([&] { visit_mut_expr(*n.value); });
  }
  void visit_mut_private_prop(PrivateProp& n) override {
    skipped(n.decorators);
    if (n.value) nested([&] { visit_mut_expr(*n.value); });
  }
  void visit_mut_auto_accessor(AutoAccessor& n) override {
    skipped(n.decorators);
    visit_mut_key(n.key);
    if (n.value) nested([&] { visit_mut_expr(*n.value); });
  }
  void visit_mut_getter_prop(GetterProp& n) override {
    visit_mut_prop_name(n.key);
    if (n.body) nested([&] { visit_mut_block_stmt(*n.body); });
  }
  void visit_mut_setter_prop(SetterProp& n) override {
    visit_mut_prop_name(n.key);
    nested([&] {
      visit_mut_pat(n.param);
      if (n.body) visit_mut_block_stmt(*n.body);
    });
  }

 protected:
  // A node this walk built, after its own walk of what the node holds; and decorators, which
  // it does not rewrite. The walk that also fixes parentheses fixes both.
  virtual void built(Expr&) {}
  virtual void skipped(Vec<Decorator>&) {}

 private:
  template <class F>
  void nested(F&& f) {
    ++depth_;
    f();
    --depth_;
  }

  // A name's cheap tests, which rule out most names, set up no frame; the lookup of the rest
  // goes on out of line.
  [[gnu::noinline]] void rewrite_ident(Expr& e) {
    if (may_be_import(*e.get<Ident>())) rewrite_import_ref(e);
  }
  bool may_be_import(const Ident& id) const {
    return !refs_.empty() && (any_ctxt_ || id.ctxt.id == *ctxt_) && names_.may_contain(id.sym.view());
  }
  [[gnu::noinline]] void rewrite_import_ref(Expr& e) {
    if (auto r = replacement(*e.get<Ident>())) e = *r;
  }
  [[gnu::noinline]] void rewrite_this(Expr& e) {
    if (depth_ == 0 && !script_) e = b_.void0();
  }
  [[gnu::noinline]] void visit_call(Expr& e) {
    CallExpr* c = e.get<CallExpr>();
    if (c->callee.get<Import>()) {
      VisitMut::visit_mut_call_expr(*c);
      e = dynamic_import(*c);
      built(e);
      return;
    }
    if (auto* callee = c->callee.sub<Expr>()) unbind_callee(*callee);
    VisitMut::visit_mut_expr(e);
  }
  // A tagged template or an optional call: its callee may name an imported function.
  [[gnu::noinline]] void visit_with_callee(Expr& e) {
    if (auto* t = e.get<TaggedTpl>())
      unbind_callee(t->tag);
    else if (auto* oc = e.get<OptChainExpr>()->base.get<OptCall>())
      unbind_callee(oc->callee);
    VisitMut::visit_mut_expr(e);
  }

  std::optional<Expr> replacement(const Ident& id) const {
    if (!may_be_import(id)) return std::nullopt;
    const ImportRef* found = refs_.find(BindingKey{id.sym.view(), id.ctxt.id});
    if (!found) return std::nullopt;
    const ImportRef& r = *found;
    Expr base(make_box<Ident>(b_.arena_, sources_[r.source].local));
    if (r.is_namespace) return base;
    return b_.member_named(base, r.name, r.ident_name);
  }

  // A callee naming an imported function becomes `(0, _dep.name)`. The cheap tests first,
  // without a frame.
  void unbind_callee(Expr& callee) {
    if (auto* id = callee.get<Ident>(); id && may_be_import(*id)) unbind_import_callee(callee);
  }
  [[gnu::noinline]] void unbind_import_callee(Expr& callee) {
    auto r = replacement(*callee.get<Ident>());
    if (!r) return;
    if (!r->is<MemberExpr>()) {
      callee = *r;
      return;
    }
    Vec<Expr> seq;
    seq.push(b_.arena_, Expr(make_box<Num>(b_.arena_, dummy_span, 0.0, std::nullopt)));
    seq.push(b_.arena_, *r);
    callee = Expr(make_box<SeqExpr>(b_.arena_, dummy_span, seq));
  }

  // import("x") -> Promise.resolve().then(() => _interop_require_wildcard(require("x")))
  // import(e)   -> Promise.resolve(`${e}`).then((s) => _interop_require_wildcard(require(s)))
  // The specifier is converted to a string at once, as `import()` does.
  Expr dynamic_import(CallExpr& c) {
    Arena& a = b_.arena_;
    Expr arg = c.args.empty() ? b_.void0() : c.args[0].expr;
    Vec<Pat> params;
    Expr resolved_with;
    std::optional<Expr> promise_arg;
    if (auto* lit = std::get_if<ArenaBox<Str>>(&arg.base())) {
      resolved_with = b_.require(*lit);
    } else {
      Ident s = b_.fresh_ident("_specifier");
      params.push(a, Pat(make_box<BindingIdent>(a, s, std::nullopt)));
      resolved_with = b_.call(b_.global("require"), {b_.ident_expr(s)});
      Vec<Expr> exprs;
      exprs.push(a, arg);
      Vec<TplElement> quasis;
      quasis.push(a, TplElement{dummy_span, false, std::optional<Atom>(Atom("")), Atom("")});
      quasis.push(a, TplElement{dummy_span, true, std::optional<Atom>(Atom("")), Atom("")});
      promise_arg = Expr(make_box<Tpl>(a, dummy_span, exprs, quasis));
    }
    Expr body = b_.call(helper_expr(a, Helper::InteropRequireWildcard), {resolved_with});
    Expr arrow(make_box<ArrowExpr>(a, dummy_span, SyntaxContext::empty(), std::nullopt, params, std::nullopt,
                                   BlockStmtOrExpr(body), false, false));
    Expr resolve = b_.member(b_.global("Promise"), "resolve");
    Expr started = promise_arg ? b_.call(resolve, {*promise_arg}) : b_.call(resolve, {});
    return b_.call(b_.member(started, "then"), {arrow});
  }

  Builder& b_;
  const RefMap& refs_;
  NameFilter names_;  // the imported names
  std::optional<std::uint32_t> ctxt_;
  bool any_ctxt_ = false;
  const std::vector<Source>& sources_;
  bool script_ = false;
  std::uint32_t depth_ = 0;
};

// The rewriter and the parenthesis fixer in one walk. The fixer's overrides run the rewriter's
// visit of a node and then fix the node's children, which by then are what the rewriter made
// of them, as a fixer walk after the rewriter would find them.
class FixingRewriter final : public ParenFixer<Rewriter> {
 public:
  FixingRewriter(Arena& a, Builder& b, const RefMap& refs, const std::vector<Source>& sources, bool script)
      : ParenFixer<Rewriter>(a, false, b, refs, sources, script), arena_(a) {}

 private:
  // What the walk built holds what it has already fixed: fixing is idempotent, and a built
  // `import()` is rare.
  void built(Expr& e) override {
    ParenFixer<VisitMut> f(arena_, false);
    f.visit_mut_expr(e);
  }
  void skipped(Vec<Decorator>& decorators) override {
    ParenFixer<VisitMut> f(arena_, false);
    for (Decorator& d : decorators) f.visit_mut_decorator(d);
  }
  Arena& arena_;
};

// Walks `items` with the rewriter, fixing parentheses too when asked.
template <class Items>
void rewrite_items(Arena& arena, Builder& b, const RefMap& refs, const std::vector<Source>& sources, bool script,
                   bool fix_parens, Items& items) {
  const auto walk = [&](auto& rw) {
    for (auto& item : items) {
      if constexpr (std::is_same_v<std::decay_t<decltype(item)>, Stmt>)
        rw.visit_mut_stmt(item);
      else
        rw.visit_mut_module_item(item);
    }
  };
  if (fix_parens) {
    FixingRewriter rw(arena, b, refs, sources, script);
    walk(rw);
  } else {
    Rewriter rw(b, refs, sources, script);
    walk(rw);
  }
}

Atom export_name_text(const ModuleExportName& n) {
  if (auto* id = n.get<Ident>()) return id->sym;
  return n.get<Str>()->value;
}

// The names a declaration binds, in source order. `stack` is scratch space, empty between calls.
void bound_idents(const Pat& root, std::vector<Ident>& out, std::vector<const Pat*>& stack) {
  stack.push_back(&root);
  while (!stack.empty()) {
    const Pat* p = stack.back();
    stack.pop_back();
    if (auto* b = p->get<BindingIdent>()) {
      out.push_back(b->id);
    } else if (auto* arr = p->get<ArrayPat>()) {
      for (std::size_t i = arr->elems.size(); i-- > 0;)
        if (arr->elems[i]) stack.push_back(&*arr->elems[i]);
    } else if (auto* obj = p->get<ObjectPat>()) {
      for (std::size_t i = obj->props.size(); i-- > 0;) {
        const ObjectPatProp& prop = obj->props[i];
        if (auto* kv = prop.get<KeyValuePatProp>())
          stack.push_back(&kv->value);
        else if (auto* ap = prop.get<AssignPatProp>())
          out.push_back(ap->key.id);
        else if (auto* rest = prop.get<RestPat>())
          stack.push_back(&rest->arg);
      }
    } else if (auto* rest = p->get<RestPat>()) {
      stack.push_back(&rest->arg);
    } else if (auto* assign = p->get<AssignPat>()) {
      stack.push_back(&assign->left);
    }
  }
}

// `A.B.C` of an import alias as the member expression it reads.
Expr entity_expr(Builder& b, const TsEntityName& root) {
  std::vector<const IdentName*> props;
  const TsEntityName* at = &root;
  while (auto* q = at->get<TsQualifiedName>()) {
    props.push_back(&q->right);
    at = &q->left;
  }
  Expr e = b.ident_expr(*at->get<Ident>());
  for (std::size_t i = props.size(); i-- > 0;) e = b.member(e, props[i]->sym.view());
  return e;
}

bool is_use_strict(const Stmt& s) {
  auto* es = s.get<ExprStmt>();
  if (!es) return false;
  auto* str = es->expr.get<Str>();
  if (!str || !str->raw || str->raw->size() < 2) return false;
  return str->raw->view().substr(1, str->raw->size() - 2) == "use strict";
}

bool is_directive(const Stmt& s) {
  auto* es = s.get<ExprStmt>();
  return es && es->expr.is<Str>();
}

}  // namespace

void common_js(Program& program, Arena& arena, const CommonJsOptions& options) {
  auto* module = program.get<Module>();
  if (!module) {
    if (auto* script = program.get<Script>()) {
      Builder b(arena, options);
      const RefMap refs;
      const std::vector<Source> sources;
      rewrite_items(arena, b, refs, sources, true, options.fix_parens, script->body);
      b.report_names(options.names);
    }
    return;
  }
  Builder b(arena, options);

  std::vector<Source> sources;
  std::unordered_map<std::string_view, std::uint32_t> source_index;
  RefMap refs;
  // An export reads either a local binding or what an import of a source reads.
  struct Export {
    Atom name;
    std::optional<Ident> local;
    ImportRef from;
  };
  std::vector<Export> exports;
  bool has_exports = false;
  std::vector<ModuleItem> directives, rest;
  rest.reserve(module->body.size());
  bool has_use_strict = false;
  std::vector<Ident> names;               // bound by one exported declaration
  std::vector<const Pat*> pattern_stack;  // scratch for bound_idents

  auto source_of = [&](ArenaBox<Str> literal) -> std::uint32_t {
    auto [it, added] = source_index.emplace(literal->value.view(), std::uint32_t(sources.size()));
    if (added) {
      sources.emplace_back();
      sources.back().literal = literal;
    }
    return it->second;
  };
  auto note_name = [&](std::uint32_t src, Atom name) {
    if (name.view() == "default")
      sources[src].has_default = true;
    else
      sources[src].has_named = true;
  };
  auto export_local = [&](Atom name, const Ident& local) { exports.push_back(Export{name, local, {}}); };

  std::size_t i = 0;
  for (; i < module->body.size(); ++i) {
    auto* st = module->body[i].sub<Stmt>();
    if (!st || !is_directive(*st)) break;
    has_use_strict = has_use_strict || is_use_strict(*st);
    directives.push_back(module->body[i]);
  }
  for (; i < module->body.size(); ++i) {
    ModuleItem& item = module->body[i];
    auto* decl = item.sub<ModuleDecl>();
    if (!decl) {
      rest.push_back(item);
      continue;
    }
    if (auto* imp = decl->get<ImportDecl>()) {
      if (imp->type_only) continue;
      std::uint32_t src = source_of(imp->src);
      for (const auto& spec : imp->specifiers) {
        if (auto* d = spec.get<ImportDefaultSpecifier>()) {
          sources[src].has_default = true;
          refs[BindingKey{d->local.sym.view(), d->local.ctxt.id}] = import_ref(src, false, Atom("default"));
        } else if (auto* ns = spec.get<ImportStarAsSpecifier>()) {
          sources[src].has_namespace = true;
          refs[BindingKey{ns->local.sym.view(), ns->local.ctxt.id}] = import_ref(src, true, Atom());
        } else if (auto* n = spec.get<ImportNamedSpecifier>()) {
          if (n->is_type_only) continue;
          Atom name = n->imported ? export_name_text(*n->imported) : n->local.sym;
          note_name(src, name);
          refs[BindingKey{n->local.sym.view(), n->local.ctxt.id}] = import_ref(src, false, name);
        }
      }
    } else if (auto* ed = decl->get<ExportDecl>()) {
      has_exports = true;
      Decl& d = ed->decl;
      if (auto* f = d.get<FnDecl>()) {
        export_local(f->ident.sym, f->ident);
      } else if (auto* c = d.get<ClassDecl>()) {
        export_local(c->ident.sym, c->ident);
      } else if (auto* v = d.get<VarDecl>()) {
        names.clear();
        for (const auto& declarator : v->decls) bound_idents(declarator.name, names, pattern_stack);
        for (const auto& id : names) export_local(id.sym, id);
      }
      rest.push_back(ModuleItem(Stmt(d)));
    } else if (auto* ne = decl->get<NamedExport>()) {
      if (ne->type_only) continue;
      has_exports = true;
      if (ne->src) {
        std::uint32_t src = source_of(*ne->src);
        for (const auto& spec : ne->specifiers) {
          if (auto* n = spec.get<ExportNamedSpecifier>()) {
            if (n->is_type_only) continue;
            Atom orig = export_name_text(n->orig);
            note_name(src, orig);
            exports.push_back(
                Export{n->exported ? export_name_text(*n->exported) : orig, std::nullopt, ImportRef{src, false, orig}});
          } else if (auto* ns = spec.get<ExportNamespaceSpecifier>()) {
            sources[src].has_namespace = true;
            exports.push_back(Export{export_name_text(ns->name), std::nullopt, ImportRef{src, true, Atom()}});
          }
        }
      } else {
        for (const auto& spec : ne->specifiers) {
          auto* n = spec.get<ExportNamedSpecifier>();
          if (!n || n->is_type_only) continue;
          auto* local = n->orig.get<Ident>();
          if (!local) continue;  // `export { "a" }` without a source does not parse
          export_local(n->exported ? export_name_text(*n->exported) : local->sym, *local);
        }
      }
    } else if (auto* dd = decl->get<ExportDefaultDecl>()) {
      if (auto* fe = dd->decl.get<FnExpr>()) {
        has_exports = true;
        Ident id = fe->ident ? *fe->ident : b.fresh_ident("_default");
        rest.push_back(ModuleItem(Stmt(Decl(make_box<FnDecl>(arena, id, false, fe->function)))));
        export_local(Atom("default"), id);
      } else if (auto* ce = dd->decl.get<ClassExpr>()) {
        has_exports = true;
        Ident id = ce->ident ? *ce->ident : b.fresh_ident("_default");
        rest.push_back(ModuleItem(Stmt(Decl(make_box<ClassDecl>(arena, id, false, ce->class_)))));
        export_local(Atom("default"), id);
      }
    } else if (auto* de = decl->get<ExportDefaultExpr>()) {
      has_exports = true;
      Ident id = b.fresh_ident("_default");
      rest.push_back(ModuleItem(b.var(id, de->expr)));
      export_local(Atom("default"), id);
    } else if (auto* ea = decl->get<ExportAll>()) {
      if (ea->type_only) continue;
      has_exports = true;
      sources[source_of(ea->src)].star_exports.push_back(ea->src);
    } else if (auto* ie = decl->get<TsImportEqualsDecl>()) {
      // `import x = require("y")` is a require in place; `import x = A.B` an alias.
      if (ie->is_type_only) continue;
      Expr value = b.void0();
      if (auto* ext = ie->module_ref.get<TsExternalModuleRef>()) {
        value = b.require(make_box<Str>(arena, ext->expr));
      } else if (auto* name = ie->module_ref.sub<TsEntityName>()) {
        value = entity_expr(b, *name);
      }
      rest.push_back(ModuleItem(b.var(ie->id, value)));
      if (ie->is_export) {
        has_exports = true;
        export_local(ie->id.sym, ie->id);
      }
    } else if (auto* ea = decl->get<TsExportAssignment>()) {
      // `export = value` replaces the whole exports object.
      rest.push_back(ModuleItem(b.expr_stmt(Expr(make_box<AssignExpr>(
          arena, ea->span, AssignOp::Assign,
          AssignTarget(make_box<MemberExpr>(arena, dummy_span, b.global("module"),
                                            MemberProp(make_box<IdentName>(arena, dummy_span, Atom("exports"))))),
          ea->expr)))));
    }
    // `export as namespace X` declares a global type only: nothing to run.
  }

  for (auto& s : sources)
    if (s.binds()) s.local = b.fresh_ident(Builder::source_var_name(s.literal->value.view()));

  Vec<ModuleItem> body;
  // The prologue takes a statement or two per export and per source.
  body.reserve(arena, 2 + directives.size() + exports.size() + 2 * sources.size() + rest.size());
  auto push = [&](Stmt s) { body.push(arena, ModuleItem(std::move(s))); };
  if (!has_use_strict)
    push(b.expr_stmt(
        Expr(make_box<Str>(arena, dummy_span, Atom("use strict"), std::optional<Atom>(Atom("\"use strict\""))))));
  for (auto& d : directives) body.push(arena, d);
  if (has_exports)
    push(b.expr_stmt(
        b.define_property(Atom("__esModule"), b.object({{"value", Expr(make_box<Bool>(arena, dummy_span, true))}}))));
  for (const auto& e : exports) {
    // The getters stand before the module's code but name bindings declared further on: their
    // names carry no position, or the printer would print every comment of the source up to
    // the binding there, before the code they belong to.
    Expr value = Expr(make_box<Ident>(arena, e.local ? *e.local : sources[e.from.source].local));
    value.get<Ident>()->span = dummy_span;
    if (!e.local && !e.from.is_namespace) value = b.member_named(value, e.from.name);
    push(b.expr_stmt(b.define_property(e.name, b.object({{"enumerable", Expr(make_box<Bool>(arena, dummy_span, true))},
                                                         {"get", b.function_returning(value)}}))));
  }
  for (auto& s : sources) {
    if (s.binds()) {
      Expr req = b.require(s.literal);
      if (s.has_namespace || (s.has_default && s.has_named))
        req = b.call(helper_expr(arena, Helper::InteropRequireWildcard), {req});
      else if (s.has_default)
        req = b.call(helper_expr(arena, Helper::InteropRequireDefault), {req});
      push(b.var(s.local, req));
    } else if (s.star_exports.empty()) {
      push(b.expr_stmt(b.require(s.literal)));
    }
    for (auto& lit : s.star_exports)
      push(b.expr_stmt(b.call(helper_expr(arena, Helper::ExportStar), {b.require(lit), b.global("exports")})));
  }
  for (auto& item : rest) body.push(arena, item);
  module->body = body;

  // The getters may name imported bindings too (`export { imported }`).
  rewrite_items(arena, b, refs, sources, false, options.fix_parens, module->body);
  b.report_names(options.names);
}

}  // namespace ecma::transforms
