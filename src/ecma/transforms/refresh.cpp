/*
 * Adds the calls that React Fast Refresh needs to a module: component registrations through
 * `$RefreshReg$` and hook signatures through `$RefreshSig$`. A read-only walk first lists hook
 * calls under the address of their enclosing function and notes the names used as element types.
 * Registration then gives components `_c` handles, signing rebuilds the body around `_s` handles,
 * and the registration calls go at the end of the module. The order matters: the hook lists are
 * found by node address, and the statements waiting to follow an item are found by its position in
 * the body, so the body must not grow before signing has placed them.
 */
#include "ecma/transforms/refresh.h"

#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ecma/hygiene/hygiene.h"
#include "ecma/ast/expr_index.h"
#include "ecma/transforms/jsx_nodes.h"
#include "support/digest.h"

namespace ecma::transforms {

namespace {

// ASCII capitals only: `Foo` passes, while `_Foo`, `foo` and an empty name do not.
bool is_componentish(std::string_view name) { return !name.empty() && name[0] >= 'A' && name[0] <= 'Z'; }
// The length test makes `name[3]` readable: `useState` passes, while `use` and `user` do not.
bool is_hook_name(std::string_view name) {
  return name.size() > 3 && name.substr(0, 3) == "use" && name[3] >= 'A' && name[3] <= 'Z';
}

// Matched by name alone, whatever the callee is a member of. A name listed here still enters the
// signature key, but is not followed as a custom hook and does not force a reset.
bool is_builtin_hook(std::string_view name) {
  static constexpr std::string_view builtin[] = {
      "useState",      "useReducer",       "useEffect",      "useLayoutEffect",     "useMemo",
      "useCallback",   "useRef",           "useContext",     "useImperativeHandle", "useDebugValue",
      "useId",         "useDeferredValue", "useTransition",  "useInsertionEffect",  "useSyncExternalStore",
      "useFormStatus", "useFormState",     "useActionState", "useOptimistic"};
  for (auto b : builtin)
    if (b == name) return true;
  return false;
}

// SHA-1 of a signature key, through one digest context per thread instead of one per key.
support::Sha1::Bytes digest_key(std::string_view key) {
  thread_local support::Sha1 hasher;
  // The context outlives the call, so without this reset the previous key would be mixed into the
  // digest.
  hasher.reset();
  hasher.update(key);
  return hasher.finish();
}

// Standard base64 with padding. A 20-byte SHA-1 digest gives six full groups (24 characters), then
// two bytes left over give three characters and one `=`, 28 in all.
std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as `i + 2 < size` because `size - 2` would wrap around for an input shorter than two
  // bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  // One or two bytes are left. The single byte 0x4D becomes v = 0x4D0000, whose top two groups are
  // 19 and 16, so the output is `TQ==`.
  if (i < bytes.size()) {
    std::uint32_t v = std::uint32_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= std::uint32_t(bytes[i + 1]) << 8;
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Looks through nested parentheses without changing the tree; the result points into it.
const Expr* unparen(const Expr* e) {
  while (auto* p = e->get<ParenExpr>()) e = &p->expr;
  return e;
}

// The name a hook call is recorded under: the callee's identifier or its member name.
std::string_view callee_name(const CallExpr& call) {
  // The result is empty when the callee is not an expression, or is neither an identifier nor a
  // member with a plain name, as in `a["useFoo"]`. An empty name then fails the hook test.
  const Expr* callee = call.callee.sub<Expr>();
  if (!callee) return {};
  if (auto* id = callee->get<Ident>()) return id->sym.view();
  if (auto* m = callee->get<MemberExpr>())
    if (auto* p = m->prop.get<IdentName>()) return p->sym.view();
  return {};
}

// One recorded call: the callee is kept so that a signature can list it again, `name` is a view
// and not a copy, and `key` holds source text.
struct HookCall {
  Expr callee;
  std::string_view name;
  std::string key;
};

// The hook calls of one function; `arrow` tells which node type the owner key points to.
struct FnHooks {
  // Must agree with the owner's real type, since signing casts the untyped owner pointer according
  // to this flag.
  bool arrow = false;
  std::vector<HookCall> calls;
};
using HookMap = std::unordered_map<const void*, FnHooks>;
// The functions with a hook call in them, their own or a nested function's.
using HookedSet = std::unordered_set<const void*>;

// Names used as element types: `<X ...>` and X as an argument of createElement/jsx/jsxs/jsxDEV.
struct JsxTypeUses {
  std::vector<const Ident*> uses;
  // Symbol and syntax context must both match, so a shadowing binding with the same spelling does
  // not count as a use. The list may hold duplicates.
  bool used(const Ident& id) const {
    for (auto* u : uses)
      if (u->sym == id.sym && u->ctxt == id.ctxt) return true;
    return false;
  }
};

// Records every hook call (a call of `use[A-Z]...`) under its nearest enclosing function, with
// the key the signature lists: the declared left side and, for useState and useReducer, the
// initial-state argument, as written in the source. The same walk notes the element types.
class HookCollector final : public Visit {
 public:
  HookCollector(std::string_view source, HookMap& out, HookedSet& hooked, JsxTypeUses& jsx_uses)
      : source_(source), out_(out), hooked_(hooked), jsx_uses_(jsx_uses) {}

  // Names and literals hold no call, nor do member and property names (unless computed) and
  // plain binding names.
  void visit_expr(const Expr& e) override {
    if (!e.is<Ident>() && !is_literal(e)) Visit::visit_expr(e);
  }
  void visit_member_prop(const MemberProp& p) override {
    if (auto* c = p.get<ComputedPropName>()) visit_computed_prop_name(*c);
  }
  void visit_prop_name(const PropName& p) override {
    if (auto* c = p.get<ComputedPropName>()) visit_computed_prop_name(*c);
  }
  void visit_pat(const Pat& p) override {
    if (auto* b = p.get<BindingIdent>(); b && !b->type_ann) return;
    Visit::visit_pat(p);
  }

  void visit_jsx_opening_element(const JSXOpeningElement& n) override {
    // Lower-case tags may be noted too, without effect: the list is asked only about names that
    // start with a capital.
    if (auto* id = n.name.get<Ident>()) jsx_uses_.uses.push_back(id);
    Visit::visit_jsx_opening_element(n);
  }

  void visit_function(const Function& n) override {
    // The address of the Function node is the key that signing later looks up, both for
    // declarations and for function expressions.
    owned(&n, [&] { Visit::visit_function(n); });
  }
  void visit_arrow_expr(const ArrowExpr& n) override {
    // Pushed before the walk so that a hook call in the arrow sees it as innermost; `owned` takes
    // it off again.
    arrows_.push_back(&n);
    owned(&n, [&] { Visit::visit_arrow_expr(n); });
  }
  void visit_getter_prop(const GetterProp& n) override {
    // Getters, setters and constructors own their calls just to keep them out of the enclosing
    // function's list; signing never asks for these owners.
    owned(&n, [&] { Visit::visit_getter_prop(n); });
  }
  void visit_setter_prop(const SetterProp& n) override {
    owned(&n, [&] { Visit::visit_setter_prop(n); });
  }
  void visit_constructor(const Constructor& n) override {
    owned(&n, [&] { Visit::visit_constructor(n); });
  }

  void visit_var_declarator(const VarDeclarator& n) override {
    if (n.init)
      if (auto* call = unparen(&*n.init)->get<CallExpr>()) {
        // Remembers which call the declarator directly holds. In `const x = f(useFoo())` that is
        // the call of `f`, so the key of `useFoo` gets no left side.
        declared_call_ = call;
        declared_left_ = span_of(n.name);
      }
    Visit::visit_var_declarator(n);
  }

  void visit_call_expr(const CallExpr& n) override {
    std::string_view name = callee_name(n);
    // Any plain identifier among the arguments counts as a use, not just the first argument.
    if (name == "createElement" || name == "jsx" || name == "jsxDEV" || name == "jsxs")
      for (auto& a : n.args)
        if (auto* id = a.expr.get<Ident>()) jsx_uses_.uses.push_back(id);
    // A hook call at module level has no owner and is left out.
    if (is_hook_name(name) && !owners_.empty()) {
      std::string key;
      // For `const [n, setN] = useState(0)` the key becomes `[n, setN](0)`; without the declarator
      // it would be `(0)`. This is read before the arguments are walked, since a declarator inside
      // them overwrites the remembered call.
      if (declared_call_ == &n) key = text(declared_left_);
      // The initial state is part of the key: useState's first argument, useReducer's second.
      const ExprOrSpread* initial = nullptr;
      if (name == "useState" && !n.args.empty())
        initial = &n.args[0];
      else if (name == "useReducer" && n.args.size() > 1)
        initial = &n.args[1];
      if (initial) {
        key += '(';
        key += text(arg_span(*initial));
        key += ')';
      }
      // Outer functions were noted with the first inner one noted.
      for (auto it = owners_.rbegin(); it != owners_.rend() && hooked_.insert(*it).second; ++it) {
      }
      // The call is listed under the innermost function alone, while the loop above marks the
      // enclosing ones, so that signing can reach it. Entries are created here only, so a listed
      // function has at least one call.
      FnHooks& fh = out_[owners_.back()];
      // An enclosing arrow can be on top of `arrows_` while the owner is an ordinary function,
      // hence the comparison with the owner.
      fh.arrow = !arrows_.empty() && arrows_.back() == owners_.back();
      // The callee is an expression here, because `callee_name` gives an empty name for anything
      // else.
      fh.calls.push_back({*n.callee.sub<Expr>(), name, std::move(key)});
    }
    // Walking the children last puts an outer call before the calls in its arguments:
    // `useA(useB())` lists `useA`, then `useB`.
    Visit::visit_call_expr(n);
  }

 private:
  template <class F>
  void owned(const void* owner, F walk) {
    owners_.push_back(owner);
    walk();
    owners_.pop_back();
    // Just arrows are on this second stack, so the address test lets one helper serve all kinds of
    // owner.
    if (!arrows_.empty() && arrows_.back() == owner) arrows_.pop_back();
  }
  static Span arg_span(const ExprOrSpread& a) {
    Span s = span_of(a.expr);
    // Starts the span at the dots, so `...args` is recorded with them.
    if (a.spread) s.lo = a.spread->lo;
    return s;
  }
  // Positions are byte offsets plus 1 into the module's one file.
  std::string text(Span s) const {
    // A dummy, reversed or out-of-range span gives empty text. A span from 1 to 4 gives offset 0
    // and length 3.
    if (!is_real_pos(s.lo) || s.hi < s.lo || s.hi - 1 > source_.size()) return {};
    return std::string(source_.substr(s.lo - 1, s.hi - s.lo));
  }

  std::string_view source_;
  HookMap& out_;
  HookedSet& hooked_;
  JsxTypeUses& jsx_uses_;
  // The functions being walked, innermost last; empty at module level.
  std::vector<const void*> owners_;
  std::vector<const ArrowExpr*> arrows_;  // the enclosing arrows, innermost last
  const CallExpr* declared_call_ = nullptr;
  Span declared_left_;
};

// The bindings a function declares anywhere inside it (parameters, variables, functions,
// classes), to tell whether a custom hook it calls is visible where its signature is emitted.
struct DeclaredInside final : Visit {
  std::vector<const Ident*> names;
  void visit_binding_ident(const BindingIdent& n) override { names.push_back(&n.id); }
  void visit_fn_decl(const FnDecl& n) override {
    names.push_back(&n.ident);
    Visit::visit_fn_decl(n);
  }
  void visit_class_decl(const ClassDecl& n) override {
    names.push_back(&n.ident);
    Visit::visit_class_decl(n);
  }
  // Compares the context as well as the symbol, so an outer binding of the same name is not
  // mistaken for an inner one.
  bool has(const Ident& id) const {
    for (auto* n : names)
      if (n->sym == id.sym && n->ctxt == id.ctxt) return true;
    return false;
  }
};

// What one signed function needs at each place its handle is called. It is copied outward when
// calls around the function are wrapped too, so they share one handle and key.
struct Signature {
  Ident handle;
  std::string key;
  // Reset on every edit: a reset comment, or a custom hook not visible where it is signed.
  bool force_reset = false;
  // The custom hooks the signature lists (the runtime follows them into their own signatures).
  std::vector<const HookCall*> custom_hooks;
};

// Holds the state shared by registration and signing: the hook lists, the handle counters and the
// statements waiting to be placed.
class Refresh {
 public:
  Refresh(Arena& a, const RefreshOptions& o, Module& m) : a_(a), o_(o), m_(m) {
    unresolved_ = hygiene::context_of(o.unresolved_mark);
    // Handles get a context of their own, which tells a generated `_c` from a `_c` in the source.
    private_ = hygiene::context_of(Mark::fresh(o.top_level_mark));
    if (o.comments) {
      // One such comment anywhere in the module forces the reset for all of its signatures.
      auto scan = [&](const auto& table) {
        for (const auto& [pos, list] : table)
          for (const Comment& c : list)
            if (c.text.find("@refresh reset") != std::string::npos) force_reset_ = true;
      };
      scan(o.comments->all_leading());
      scan(o.comments->all_trailing());
    }
  }

  // Two walks: the signing walk needs every function's whole list of hook calls (and the
  // registrations the element types decide) before it rewrites, and goes only into functions
  // that call hooks.
  void run() {
    JsxTypeUses uses;
    HookCollector hooks(o_.source, hooks_, hooked_, uses);
    // Has to see the tree before any rewrite, since the keys are cut from the source by the spans
    // of the original nodes.
    hooks.visit_module(m_);
    register_components(uses);
    // Comes before the registrations are appended: it reads `after_registration_` with one entry
    // per body item, so a longer body would index past its end.
    sign_functions();
    append_registrations();
    if (o_.names) report_names(*o_.names);
  }

 private:
  // ---- registration of top-level components

  enum class Target { None, Declarator, Nested };

  // The first handle has no number: `_c`, `_c2`, `_c3`. The counters for `_c` and `_s` run
  // separately. The name is copied into the arena because the local string ends with this call.
  Ident new_handle(std::string_view base, std::uint32_t& counter) {
    ++counter;
    std::string name = counter == 1 ? std::string(base) : std::string(base) + std::to_string(counter);
    Ident h = build::ident(a_.copy(name), private_);
    handles_.push_back(h.sym.view());
    return h;
  }

  // Every handle is declared once; the calls read the two globals.
  void report_names(AddedNames& out) const {
    out.declared.insert(out.declared.end(), handles_.begin(), handles_.end());
    if (!registrations_.empty()) out.free.push_back("$RefreshReg$");
    if (s_counter_ != 0) out.free.push_back("$RefreshSig$");
  }

  Ident register_as(std::string id) {
    Ident h = new_handle("_c", c_counter_);
    registrations_.push_back({h, std::move(id)});
    return h;
  }

  std::string source_text(Span s) const {
    if (!is_real_pos(s.lo) || s.hi < s.lo || s.hi - 1 > o_.source.size()) return {};
    return std::string(o_.source.substr(s.lo - 1, s.hi - s.lo));
  }

  // Calls `found(id, expr, target)` for the component definitions inside `e`, innermost first.
  template <class F>
  bool find_inner(const std::string& name, Expr& e, Target position, F& found) {
    // An identifier, as in `memo(Inner)`, makes the wrapper around it a component but gets no
    // handle here. False means that `found` was never called, so the caller can still register the
    // name in another way.
    if (auto* id = e.get<Ident>()) {
      if (!is_componentish(id->sym.view())) return false;
      found(name, e, Target::None);
      return true;
    }
    if (auto* arrow = e.get<ArrowExpr>()) {
      // An arrow that directly returns another arrow is not taken for a component.
      if (auto* body = arrow->body.sub<Expr>(); body && body->is<ArrowExpr>()) return false;
      found(name, e, position);
      return true;
    }
    if (e.is<FnExpr>()) {
      found(name, e, position);
      return true;
    }
    if (auto* call = e.get<CallExpr>()) {
      const Expr* callee = call->callee.sub<Expr>();
      if (!callee) return false;
      if (auto* id = callee->get<Ident>()) {
        std::string_view n = id->sym.view();
        // A prefix test, so `requireFoo(...)` is turned down along with `require(...)`.
        if (n.starts_with("require") || n.starts_with("import")) return false;
      } else if (!callee->is<MemberExpr>()) {
        return false;
      }
      if (call->args.empty() || call->args[0].spread) return false;
      // For `const Foo = memo(forwardRef(() => {}))` the names grow inward: `Foo`, `Foo$memo`,
      // `Foo$memo$forwardRef`. Handles are given on the way out, so the arrow gets `_c`, the
      // `forwardRef` call `_c2` and the whole value `_c3`.
      std::string inner = name + "$" + source_text(span_of(*callee));
      if (!find_inner(inner, call->args[0].expr, Target::Nested, found)) return false;
      found(name, e, position);
      return true;
    }
    return false;
  }

  void register_declarator(VarDecl& decl, std::vector<Stmt>& after) {
    // A declaration with several declarators is not registered.
    if (decl.decls.size() != 1) return;
    VarDeclarator& d = decl.decls[0];
    auto* b = d.name.get<BindingIdent>();
    if (!b || !d.init || !is_componentish(b->id.sym.view())) return;
    Expr& init = *d.init;
    // A tagged template passes here, but `find_inner` does not accept it, so it is registered only
    // if its name is used as an element type.
    bool candidate = init.is<ArrowExpr>() || init.is<FnExpr>() || init.is<TaggedTpl>();
    if (auto* call = init.get<CallExpr>()) {
      const Expr* callee = call->callee.sub<Expr>();
      candidate = callee != nullptr;
      if (callee)
        if (auto* id = callee->get<Ident>()) {
          std::string_view n = id->sym.view();
          if (n.starts_with("require") || n.starts_with("import")) candidate = false;
        }
    }
    if (!candidate) return;
    const Ident name = b->id;
    auto found = [&](const std::string& id, Expr& target, Target t) {
      if (t == Target::None) return;
      Ident h = register_as(id);
      // The outermost value is assigned after the statement, as `_c = Foo`. The initialiser stays
      // as it was, so an anonymous function still takes the name `Foo`, and signing still finds
      // the function directly in the declarator. Nested values have no name to refer to and are
      // wrapped in place.
      if (t == Target::Declarator)
        after.push_back(build::expr_stmt(a_, build::assign(a_, h, build::ident_expr(a_, name))));
      else
        target = build::assign(a_, h, target);
    };
    // On success the outermost value is already registered, so the fallback below must not run as
    // well.
    if (find_inner(std::string(name.sym.view()), init, Target::Declarator, found)) return;
    if (jsx_uses_ && jsx_uses_->used(name)) {
      Ident h = register_as(std::string(name.sym.view()));
      after.push_back(build::expr_stmt(a_, build::assign(a_, h, build::ident_expr(a_, name))));
    }
  }

  void register_function(const Ident& name, std::vector<Stmt>& after) {
    if (!is_componentish(name.sym.view())) return;
    Ident h = register_as(std::string(name.sym.view()));
    after.push_back(build::expr_stmt(a_, build::assign(a_, h, build::ident_expr(a_, name))));
  }

  void register_components(const JsxTypeUses& uses) {
    jsx_uses_ = &uses;
    // One list for each item, empty for items that need nothing after them.
    after_registration_.resize(m_.body.size());
    for (std::size_t i = 0; i < m_.body.size(); ++i) {
      ModuleItem& item = m_.body[i];
      std::vector<Stmt>& after = after_registration_[i];
      auto from_decl = [&](Decl& d) {
        if (auto* f = d.get<FnDecl>()) register_function(f->ident, after);
        if (auto* v = d.get<VarDecl>()) register_declarator(*v, after);
      };
      if (auto* s = item.sub<Stmt>()) {
        if (auto* d = s->sub<Decl>()) from_decl(*d);
        continue;
      }
      ModuleDecl& md = *item.sub<ModuleDecl>();
      if (auto* ed = md.get<ExportDecl>()) {
        from_decl(ed->decl);
      } else if (auto* dd = md.get<ExportDefaultDecl>()) {
        // A default function without a name has no binding to assign from and is passed over.
        if (auto* fe = dd->decl.get<FnExpr>(); fe && fe->ident) register_function(*fe->ident, after);
      } else if (auto* de = md.get<ExportDefaultExpr>()) {
        // `export default memo(() => {})` becomes `export default _c2 = memo(_c = () => {})`, with
        // the ids `%default%$memo` for the arrow and `%default%` for the call.
        if (!de->expr.is<CallExpr>()) continue;
        auto found = [&](const std::string& id, Expr& target, Target t) {
          if (t == Target::None) return;
          target = build::assign(a_, register_as(id), target);
        };
        find_inner("%default%", de->expr, Target::Nested, found);
      }
    }
    jsx_uses_ = nullptr;
  }

  // Appends `var _c, _c2;` and then one `$RefreshReg$(_c, "id")` per handle. The `var` is hoisted,
  // so the assignments earlier in the module are valid, and those at top level have run when the
  // calls do.
  void append_registrations() {
    if (registrations_.empty()) return;
    Vec<VarDeclarator> decls;
    for (auto& r : registrations_) decls.push(a_, build::declarator(a_, r.handle, std::nullopt));
    m_.body.push(a_, ModuleItem(build::var_decl(a_, decls)));
    for (auto& r : registrations_) {
      Vec<ExprOrSpread> args;
      args.push(a_, build::arg(build::ident_expr(a_, r.handle)));
      args.push(a_, build::arg(build::str(a_, r.id)));
      m_.body.push(a_, ModuleItem(build::expr_stmt(
                           a_, build::call(a_, build::ident_expr(a_, "$RefreshReg$", unresolved_), args))));
    }
  }

  // ---- signatures

  void sign_functions();

  friend class SignPass;

  struct Registration {
    Ident handle;
    std::string id;
  };

  Arena& a_;
  const RefreshOptions& o_;
  Module& m_;
  SyntaxContext unresolved_, private_;
  bool force_reset_ = false;
  HookMap hooks_;
  HookedSet hooked_;
  std::vector<Registration> registrations_;
  // Indexed by the item's position in the body before signing.
  std::vector<std::vector<Stmt>> after_registration_;
  std::uint32_t c_counter_ = 0, s_counter_ = 0;
  std::vector<std::string_view> handles_;  // the names new_handle gave, in the arena
  const JsxTypeUses* jsx_uses_ = nullptr;
};

// Gives every function that calls hooks its signature: `var _s = $RefreshSig$()` in the
// enclosing block, `_s()` first in its body, and `_s(type, key, ...)` after its declaration or
// around the function (and around every call it is an argument of, for wrappers like memo).
class SignPass final : public VisitMut {
 public:
  explicit SignPass(Refresh& r) : r_(r), a_(r.a_) {}

  // Rebuilds the module body item by item, with the signature call of an item first and its
  // registration second: `_s(Foo, key)`, then `_c = Foo`.
  void run() {
    Module& m = r_.m_;
    frames_.push_back({});
    std::size_t count = m.body.size();
    Vec<ModuleItem> out;
    out.reserve(a_, count);
    for (std::size_t i = 0; i < count; ++i) {
      ModuleItem item = m.body[i];
      frames_.back().after.clear();
      visit_mut_module_item(item);
      out.push(a_, item);
      for (auto& s : frames_.back().after) out.push(a_, ModuleItem(s));
      for (auto& s : r_.after_registration_[i]) out.push(a_, ModuleItem(s));
    }
    m.body = out;
    Frame top = std::move(frames_.back());
    frames_.pop_back();
    if (!top.sigs.empty()) {
      // The handles go below the directive prologue, because a string statement after a `var` is
      // no longer a directive.
      std::size_t at = build::directive_count(m.body, [](const ModuleItem& it) { return it.sub<Stmt>(); });
      m.body.insert(a_, at, ModuleItem(build::var_decl(a_, top.sigs)));
    }
  }

  void visit_mut_block_stmt(BlockStmt& n) override {
    frames_.push_back({});
    // The statements are visited in place; a new list is made only once a statement has
    // something to follow it.
    Vec<Stmt> out;
    bool rebuilt = false;
    for (std::size_t i = 0; i < n.stmts.size(); ++i) {
      frames_.back().after.clear();
      visit_mut_stmt(n.stmts[i]);
      // Taken only after the visit: nested blocks push onto `frames_`, which can move its elements
      // and would leave an earlier reference dangling.
      const std::vector<Stmt>& after = frames_.back().after;
      if (!rebuilt) {
        if (after.empty()) continue;
        rebuilt = true;
        out.reserve(a_, n.stmts.size() + after.size());
        // Catches up with the statements before this one, which had nothing after them and were
        // not copied.
        for (std::size_t k = 0; k < i; ++k) out.push(a_, n.stmts[k]);
      }
      out.push(a_, n.stmts[i]);
      for (auto& x : after) out.push(a_, x);
    }
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    if (rebuilt) n.stmts = out;
    if (!f.sigs.empty())
      n.stmts.insert(a_, build::directive_count(n.stmts, [](const Stmt& s) { return &s; }),
                     build::var_decl(a_, f.sigs));
  }

  // Nothing in a function without hook calls is signed or wrapped: its body is not walked.
  void visit_mut_function(Function& n) override {
    if (r_.hooked_.contains(&n)) VisitMut::visit_mut_function(n);
  }
  void visit_mut_arrow_expr(ArrowExpr& n) override {
    if (r_.hooked_.contains(&n)) VisitMut::visit_mut_arrow_expr(n);
  }

  void visit_mut_fn_decl(FnDecl& n) override {
    // Nested functions are handled first, so they get the lower handle numbers, and the `_s()`
    // call added to this body is not walked.
    VisitMut::visit_mut_fn_decl(n);
    sign_declaration(n.ident, *n.function, n.function.get());
  }

  void visit_mut_export_default_decl(ExportDefaultDecl& n) override {
    if (auto* fe = n.decl.get<FnExpr>(); fe && fe->ident) {
      // `export default function Name() {}` declares Name like a function declaration.
      visit_mut_function(*fe->function);
      sign_declaration(*fe->ident, *fe->function, fe->function.get());
      return;
    }
    VisitMut::visit_mut_export_default_decl(n);
  }

  void visit_mut_var_declarator(VarDeclarator& n) override {
    visit_mut_pat(n.name);
    if (!n.init) return;
    auto* b = n.name.get<BindingIdent>();
    if (b && (n.init->is<ArrowExpr>() || n.init->is<FnExpr>())) {
      // Remembers the function by its address and not by a flag, so a function nested in it is not
      // taken for the declared one. The address is the same one the hook list is kept under.
      declarator_fn_ = n.init->is<ArrowExpr>() ? static_cast<const void*>(n.init->get<ArrowExpr>())
                                               : static_cast<const void*>(n.init->get<FnExpr>()->function.get());
      declarator_name_ = b->id;
    }
    visit_mut_expr(*n.init);
  }

  // On return `pending_` holds the signatures that the enclosing call must repeat around itself.
  // `memo(() => { useFoo(); })` becomes `_s(memo(_s(() => {...}, key)), key)`.
  void visit_mut_expr(Expr& e) override {
    if (auto* call = e.get<CallExpr>()) {
      visit_call(e, *call);
      return;
    }
    if (auto* as = e.get<AssignExpr>(); as && as->op == AssignOp::Assign) {
      // `_c = fn` made by the registration: a signature of fn still wraps the calls around it.
      visit_mut_assign_target(as->left);
      pending_.clear();
      visit_mut_expr(as->right);
      return;
    }
    const void* owner = nullptr;
    if (auto* arrow = e.get<ArrowExpr>()) owner = arrow;
    if (auto* fe = e.get<FnExpr>()) owner = fe->function.get();
    bool in_declarator = owner && owner == declarator_fn_;
    // Copied before the walk, since declarators in the function's body overwrite the member.
    Ident decl_name = declarator_name_;
    if (in_declarator) declarator_fn_ = nullptr;
    VisitMut::visit_mut_expr(e);
    // Drops what the children left behind: a function inside an object argument, as in `f({a: ()
    // => useFoo()})`, is wrapped itself but does not cause `f(...)` to be wrapped.
    pending_.clear();
    if (!owner) return;
    const FnHooks* calls = hooks_of(owner);
    if (!calls) return;
    // By now the function's own block frame is gone, so the handle is declared outside the
    // function and survives from one call of it to the next.
    Signature sig = new_signature(owner, calls);
    if (auto* arrow = e.get<ArrowExpr>()) {
      // A concise body needs a block to hold the handle's call: `() => useFoo()` becomes `() => {
      // _s(); return useFoo(); }`.
      if (auto* body = arrow->body.sub<Expr>()) {
        Vec<Stmt> stmts;
        stmts.push(a_, Stmt(make_box<ReturnStmt>(a_, dummy_span, std::optional<Expr>(*body))));
        arrow->body = BlockStmtOrExpr(make_box<BlockStmt>(a_, dummy_span, SyntaxContext::empty(), stmts));
      }
      prepend_sig_call(arrow->body.get<BlockStmt>()->stmts, sig);
    } else {
      Function& f = *e.get<FnExpr>()->function;
      if (!f.body) return;
      prepend_sig_call(f.body->stmts, sig);
    }
    if (in_declarator) {
      // Signed by name after the statement, which leaves `pending_` empty: no call surrounds a
      // function held directly by a declarator.
      frames_.back().after.push_back(build::expr_stmt(a_, sig_call(sig, build::ident_expr(a_, decl_name))));
      return;
    }
    e = sig_call(sig, e);
    pending_.push_back(sig);
  }

 private:
  // State of one open block: `after` is what follows the statement being visited and is cleared
  // for each statement, while `sigs` collects handles until the block ends.
  struct Frame {
    std::vector<Stmt> after;
    Vec<VarDeclarator> sigs;
  };

  // Null for a function that is walked merely because a nested one calls hooks; such a function is
  // not signed.
  const FnHooks* hooks_of(const void* owner) const {
    auto it = r_.hooks_.find(owner);
    return it == r_.hooks_.end() || it->second.calls.empty() ? nullptr : &it->second;
  }

  void visit_call(Expr& e, CallExpr& call) {
    visit_mut_callee(call.callee);
    std::vector<Signature> wraps;
    for (auto& arg : call.args) {
      // Cleared for each argument, so that signatures left by the callee or an earlier argument
      // are not collected twice.
      pending_.clear();
      visit_mut_expr(arg.expr);
      for (auto& s : pending_) wraps.push_back(s);
    }
    pending_.clear();
    for (auto& s : wraps) e = sig_call(s, e);
    // Passed on to the next call outward, so in `memo(forwardRef(fn))` both calls are wrapped with
    // the signature of `fn`.
    pending_ = std::move(wraps);
  }

  void sign_declaration(const Ident& name, Function& f, const void* owner) {
    const FnHooks* calls = hooks_of(owner);
    // Tested before a handle is made, so a declaration without a body leaves no unused one.
    if (!calls || !f.body) return;
    Signature sig = new_signature(owner, calls);
    prepend_sig_call(f.body->stmts, sig);
    frames_.back().after.push_back(build::expr_stmt(a_, sig_call(sig, build::ident_expr(a_, name))));
  }

  Signature new_signature(const void* owner, const FnHooks* hooks) {
    Ident h = r_.new_handle("_s", r_.s_counter_);
    Vec<ExprOrSpread> none;
    // Declared in the nearest enclosing block that can hold it (the module at the top).
    frames_.back().sigs.push(
        a_, build::declarator(a_, h, build::call(a_, build::ident_expr(a_, "$RefreshSig$", r_.unresolved_), none)));
    std::string key;
    const std::vector<HookCall>* calls = &hooks->calls;
    // The text to digest has one `name{key}` per line, such as `useState{[n, setN](0)}` and then
    // `useFoo{x}`. Adding, removing or reordering hooks therefore changes the digest.
    for (std::size_t i = 0; i < calls->size(); ++i) {
      if (i) key += '\n';
      key += (*calls)[i].name;
      key += '{';
      key += (*calls)[i].key;
      key += '}';
    }
    // Full signatures are off: the key is the digest of the hook list.
    Signature sig{h, base64(digest_key(key)), r_.force_reset_, {}};
    std::optional<DeclaredInside> inside;
    for (auto& c : hooks->calls) {
      if (is_builtin_hook(c.name)) continue;
      const Ident* root = callee_root(c.callee);
      // A callee with no single root, as in `a.b.useFoo`, or with an unresolved one cannot be
      // listed, so the signature forces a reset instead.
      bool in_scope = root && !(root->ctxt == r_.unresolved_);
      if (in_scope) {
        // Collected at most once per signature, and only when a custom hook has a resolved root.
        if (!inside) {
          inside.emplace();
          if (hooks->arrow)
            inside->visit_arrow_expr(*static_cast<const ArrowExpr*>(owner));
          else
            inside->visit_function(*static_cast<const Function*>(owner));
        }
        // The list is evaluated outside the function, where its own bindings do not exist. For
        // `props.useFoo()` with `props` as a parameter, the root is declared inside and a reset is
        // forced.
        in_scope = !inside->has(*root);
      }
      if (in_scope)
        sig.custom_hooks.push_back(&c);
      else
        sig.force_reset = true;
    }
    return sig;
  }

  void prepend_sig_call(Vec<Stmt>& body, const Signature& sig) {
    Vec<ExprOrSpread> none;
    // Goes after directives such as "use strict", which would lose their effect behind a call.
    std::size_t at = build::directive_count(body, [](const Stmt& s) { return &s; });
    body.insert(a_, at, build::expr_stmt(a_, build::call(a_, build::ident_expr(a_, sig.handle), none)));
  }

  // The root binding a custom hook's callee names (`useFoo` or `Hooks` in `Hooks.useFoo`).
  static const Ident* callee_root(const Expr& callee) {
    if (auto* id = callee.get<Ident>()) return id;
    if (auto* m = callee.get<MemberExpr>()) return m->obj.get<Ident>();
    return nullptr;
  }

  // `_s(target, key, forceReset?, function () { return [customHooks]; }?)`
  Expr sig_call(const Signature& sig, Expr target) {
    bool force = sig.force_reset;
    const std::vector<const HookCall*>& visible = sig.custom_hooks;
    Vec<ExprOrSpread> args;
    args.push(a_, build::arg(target));
    args.push(a_, build::arg(build::str(a_, sig.key)));
    // Also written as `false` when custom hooks follow, because they must be the fourth argument:
    // `_s(Foo, key, false, function () { return [useFoo]; })`. With neither, the call has just two
    // arguments.
    if (force || !visible.empty()) args.push(a_, build::arg(build::boolean(a_, force)));
    if (!visible.empty()) {
      Vec<std::optional<ExprOrSpread>> elems;
      // Cloned because one signature can be written several times, around a function and the calls
      // outside it, and the callee is still used in the original hook call.
      for (auto* c : visible) elems.push(a_, std::optional<ExprOrSpread>(build::arg(clone(a_, c->callee))));
      Vec<Stmt> stmts;
      stmts.push(a_, Stmt(make_box<ReturnStmt>(a_, dummy_span,
                                               std::optional<Expr>(Expr(make_box<ArrayLit>(a_, dummy_span, elems))))));
      auto fn = make_box<Function>(
          a_, dummy_span, SyntaxContext::empty(), Vec<Decorator>{}, std::nullopt, Vec<Param>{}, std::nullopt,
          std::optional<BlockStmt>(BlockStmt{dummy_span, SyntaxContext::empty(), stmts}), false, false);
      args.push(a_, build::arg(Expr(make_box<FnExpr>(a_, std::nullopt, fn))));
    }
    return build::call(a_, build::ident_expr(a_, sig.handle), args);
  }

 private:
  Refresh& r_;
  Arena& a_;
  std::vector<Frame> frames_;
  std::vector<Signature> pending_;
  const void* declarator_fn_ = nullptr;
  Ident declarator_name_;
};

void Refresh::sign_functions() {
  if (!hooks_.empty()) {
    SignPass pass(*this);
    pass.run();
    return;
  }
  // No function calls a hook, so nothing is signed: only the registrations follow their items.
  bool any = false;
  // When no statement waits to follow an item, the body is left as it is; handles assigned in
  // place need no new statements.
  for (const auto& after : after_registration_) any = any || !after.empty();
  if (!any) return;
  Vec<ModuleItem> out;
  // Enough room, since a registration adds at most one statement after its item.
  out.reserve(a_, m_.body.size() + registrations_.size());
  for (std::size_t i = 0; i < m_.body.size(); ++i) {
    out.push(a_, m_.body[i]);
    for (auto& s : after_registration_[i]) out.push(a_, ModuleItem(s));
  }
  m_.body = out;
}

}  // namespace

void refresh(Program& program, Arena& arena, const RefreshOptions& options) {
  auto* m = program.get<Module>();
  // A program that is not a module is left unchanged.
  if (!m) return;
  Refresh r(arena, options, *m);
  r.run();
}

}  // namespace ecma::transforms
