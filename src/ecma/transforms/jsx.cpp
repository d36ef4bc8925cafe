#include "ecma/transforms/jsx.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "ecma/hygiene/hygiene.h"
#include "ecma/ast/expr_index.h"
#include "ecma/transforms/jsx_nodes.h"
#include "support/unicode.h"

namespace ecma::transforms {

namespace {

// `name` is the text between `&` and `;`, without either of them.
struct Entity {
  std::string_view name;
  char32_t code_point;
};
// Must be sorted by name in byte order (upper case before lower case) and hold no duplicates,
// because decode_entities finds entries with a binary search.
constexpr Entity entities[] = {
#include "ecma/transforms/jsx_entities.inc"
};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Decodes the character references of JSX text or a JSX attribute string: the XHTML names and
// `&#N;` / `&#xH;` (up to U+10FFFF). Anything else stays as written.
std::string decode_entities(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Everything before `i` has been handled. Decoded output is not scanned again, so `&amp;lt;`
  // gives the text `&lt;` and not `<`.
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, amp - i));
    // From here `i` is just past the `&`. If no reference is recognized, it stays there: the `&`
    // is written out and the text after it is scanned as ordinary text.
    i = amp + 1;
    bool decoded = false;
    if (i < s.size() && s[i] == '#') {
      std::size_t j = i + 1;
      // A lower-case `x` alone starts a hexadecimal number; with `&#X41;` no decimal digit follows
      // the `#`, so the text stays as written.
      bool hex = j < s.size() && s[j] == 'x';
      if (hex) ++j;
      std::size_t digits_start = j;
      std::uint64_t value = 0;
      // Stops as soon as the value passes 0x10FFFF, so a long run of digits cannot overflow the
      // 64-bit value. The check after the loop then rejects the reference.
      while (j < s.size() && (hex ? is_hex(s[j]) : (s[j] >= '0' && s[j] <= '9')) && value <= 0x10FFFF) {
        char c = s[j];
        // Digits sort before letters in ASCII, and `| 0x20` folds a letter to lower case, so 'F'
        // gives 15. For `&#x41;` the value goes 4, then 4 * 16 + 1 = 65, the letter A.
        int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        value = value * (hex ? 16 : 10) + std::uint64_t(d);
        ++j;
      }
      // Needs at least one digit and the closing `;`: `&#;` and `&#65` without its semicolon both
      // stay as written.
      if (j > digits_start && j < s.size() && s[j] == ';' && value <= 0x10FFFF) {
        support::unicode::append_utf8(out, char32_t(value));
        i = j + 1;
        decoded = true;
      }
    } else {
      std::size_t semi = s.find(';', i);
      // Names longer than 10 characters are not looked up, so an ampersand in prose with a
      // semicolon far behind it is dropped without a search. For `&amp;` the length is 3.
      if (semi != std::string_view::npos && semi - i <= 10) {
        std::string_view name = s.substr(i, semi - i);
        auto it = std::lower_bound(std::begin(entities), std::end(entities), name,
                                   [](const Entity& e, std::string_view n) { return e.name < n; });
        if (it != std::end(entities) && it->name == name) {
          support::unicode::append_utf8(out, it->code_point);
          i = semi + 1;
          decoded = true;
        }
      }
    }
    // Restores the `&` skipped above; the characters after it are copied by the next round.
    if (!decoded) out.push_back('&');
  }
  return out;
}

// JSX text as a child: lines are trimmed of the spaces and tabs that touch a line break, blank
// lines vanish, and the remaining lines are joined by one space. Tabs become spaces.
std::string clean_text(std::string_view decoded) {
  // Views into `decoded`, without the line breaks themselves.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    char c = decoded[i];
    if (c == '\n' || c == '\r') {
      lines.push_back(decoded.substr(start, i - start));
      // `\r\n` counts as one break, so it does not produce an extra empty line.
      if (c == '\r' && i + 1 < decoded.size() && decoded[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  // The rest after the last break is added even when empty, so there is at least one line. Text
  // without a break is both the first and the last line and keeps its outer spaces: a lone " "
  // between two elements survives.
  lines.push_back(decoded.substr(start));
  // The last line with something besides spaces and tabs gets no joining space after it. If all
  // lines are blank this stays 0.
  std::size_t last_non_empty = 0;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find_first_not_of(" \t") != std::string_view::npos) last_non_empty = i;
  std::string out;
  // Example: "\n  Hello\n  world \n" splits into "", "  Hello", "  world " and "". The third line
  // (index 2) is the last non-empty one, so the result is "Hello", one space, "world".
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // The first line keeps its leading white space and the last its trailing white space, since
    // neither touches a line break on that side.
    bool first = i == 0, last = i + 1 == lines.size();
    if (!first) {
      std::size_t b = line.find_first_not_of(" \t");
      line = b == std::string_view::npos ? std::string_view{} : line.substr(b);
    }
    if (!last) {
      std::size_t e = line.find_last_not_of(" \t");
      line = e == std::string_view::npos ? std::string_view{} : line.substr(0, e + 1);
    }
    // Skipped lines add no space either, so several blank lines between two words still give one
    // space.
    if (line.empty()) continue;
    for (char c : line) out.push_back(c == '\t' ? ' ' : c);
    if (i != last_non_empty) out.push_back(' ');
  }
  return out;
}

// `a.b.c` as an expression whose root name has the context `root_ctxt`.
Expr dotted_expr(Arena& a, std::string_view dotted, SyntaxContext root_ctxt) {
  // Without a dot, `dot` is npos: the first substr takes the whole string and the loop does not
  // run. The root name is copied into the arena because the tree may outlive the caller's string.
  std::size_t dot = dotted.find('.');
  Expr e = build::ident_expr(a, a.copy(dotted.substr(0, dot)), root_ctxt);
  while (dot != std::string_view::npos) {
    std::size_t next = dotted.find('.', dot + 1);
    // For "a.b.c" the first round has dot = 1 and next = 3, so it takes 1 character, "b". In the
    // last round `next` is npos, which as a length means the rest of the string.
    e = build::member(a, e, dotted.substr(dot + 1, next == std::string_view::npos ? next : next - dot - 1));
    dot = next;
  }
  return e;
}

// The lexer read a JSX name as identifier characters and dashes: without a dash it is an identifier.
bool jsx_name_is_identifier(std::string_view s) { return !s.empty() && s.find('-') == std::string_view::npos; }

// Compared with the exported name, not the local one, so `import { memo as m }` is still
// recognized.
constexpr std::string_view pure_zoruz[] = {"cloneElement",   "createContext", "createElement",
                                           "createFactory",  "createRef",     "forwardRef",
                                           "isValidElement", "lazy",          "memo"};
constexpr std::string_view pure_zoruz_dom[] = {"createPortal"};

// The pure functions of a package the pure-call annotation knows, or none.
std::span<const std::string_view> pure_functions_of(std::string_view module) {
  // The import path must match exactly; for any other path the empty set makes collect_imports
  // skip the import.
  if (module == "zoruz") return pure_zoruz;
  if (module == "zoruz-dom") return pure_zoruz_dom;
  return {};
}

bool contains(std::span<const std::string_view> set, std::string_view name) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

// A `Zoruz.createClass({...})` or `createZoruzClass({...})` call: the component classes whose
// object gets a displayName.
ObjectLit* create_class_object(Expr& e) {
  // Accepts exactly one argument, not spread, that is an object literal. The returned pointer
  // leads into the tree, so the caller can add a property to it in place.
  auto* call = e.get<CallExpr>();
  if (!call || call->args.size() != 1 || call->args[0].spread) return nullptr;
  auto* obj = call->args[0].expr.get<ObjectLit>();
  if (!obj) return nullptr;
  // Null when the callee is not an ordinary expression, such as `super`.
  const Expr* callee = call->callee.sub<Expr>();
  if (!callee) return nullptr;
  if (auto* id = callee->get<Ident>()) return id->sym.view() == "createZoruzClass" ? obj : nullptr;
  if (auto* m = callee->get<MemberExpr>()) {
    auto* o = m->obj.get<Ident>();
    auto* p = m->prop.get<IdentName>();
    if (o && p && o->sym.view() == "Zoruz" && p->sym.view() == "createClass") return obj;
  }
  return nullptr;
}

// Does nothing unless `e` is a component class call, so the visitors below can pass in any
// initializer or value without checking it first.
void add_display_name(Arena& a, Expr& e, std::string_view name) {
  ObjectLit* obj = create_class_object(e);
  if (!obj || name.empty()) return;
  for (auto& p : obj->props) {
    auto* prop = p.sub<Prop>();
    if (!prop) continue;
    if (auto* kv = prop->get<KeyValueProp>()) {
      if (auto* k = kv->key.get<IdentName>(); k && k->sym.view() == "displayName") return;
    }
  }
  // Goes in front, so whatever the object holds after it, a spread with its own displayName for
  // instance, overrides the derived name.
  obj->props.insert(a, 0, build::key_value(a, "displayName", build::str(a, name), true));
}

// The display name of a default-exported class: the file's base name without its extension, or
// its directory's name for an index file.
std::string default_display_name(std::string_view filename) {
  // Trailing slashes are dropped first, so "src/widgets/" gives "widgets".
  auto base_of = [](std::string_view p) {
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    std::size_t slash = p.rfind('/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
  };
  std::string_view base = base_of(filename);
  std::size_t dot = base.rfind('.');
  // A dot in first position does not start an extension: ".config" stays whole, while "a.test.js"
  // loses just ".js".
  std::string_view stem = dot == std::string_view::npos || dot == 0 ? base : base.substr(0, dot);
  // "src/widgets/index.js" has the stem "index" and the directory "src/widgets", so the name is
  // "widgets". A plain "index.js" has no directory and stays "index".
  if (stem == "index") {
    std::size_t slash = filename.rfind('/');
    std::string_view dir = slash == std::string_view::npos ? std::string_view{} : filename.substr(0, slash);
    std::string_view d = base_of(dir);
    return std::string(d.empty() ? stem : d);
  }
  // The stem is empty when the file name is empty or holds nothing but slashes.
  return std::string(stem.empty() ? "unknown" : stem);
}

// Serves one program: run() fills the import lists, flags and stacks below and nothing resets
// them, so each program needs a new object. New nodes are made in the given arena.
class JsxPass final : public VisitMut {
 public:
  JsxPass(Arena& a, const JsxOptions& o) : a_(a), o_(o) {
    unresolved_ = hygiene::context_of(o.unresolved_mark);
    // The context of every name the pass declares, such as `_jsxDEV` and `_jsxFileName`. A fresh
    // mark keeps them apart from a user binding with the same spelling.
    private_ = hygiene::context_of(Mark::fresh(o.top_level_mark));
    classic_ = o.pragmas.runtime == JsxRuntime::Classic;
    import_source_ = o.pragmas.import_source.empty() ? std::string("zoruz") : o.pragmas.import_source;
    // The entry for top-level code. this_allowed() reads the top of the stack without a check, so
    // this entry must stay for the whole pass.
    this_allowed_.push_back(true);
  }

  void run(Program& program) {
    collect_imports(program);
    if (classic_) {
      std::string_view pragma = o_.pragmas.pragma.empty() ? "Zoruz.createElement" : std::string_view(o_.pragmas.pragma);
      std::string_view frag =
          o_.pragmas.pragma_frag.empty() ? "Zoruz.Fragment" : std::string_view(o_.pragmas.pragma_frag);
      pragma_ = std::string(pragma);
      pragma_frag_ = std::string(frag);
      // Looked up once before the walk; each converted element then reuses the stored context.
      pragma_ctxt_ = root_context(program, pragma);
      pragma_frag_ctxt_ = root_context(program, frag);
    }
    visit_mut_program(program);
    insert_prelude(program);
    if (o_.names) report_names(*o_.names);
  }

  void visit_mut_expr(Expr& e) override {
    switch (e.index()) {
      case expr_index_v<JSXElement>:
        // The conversion visits attributes and children itself, so no walk of the new call
        // follows. The result is complete before it replaces the element it was built from.
        e = convert_element(*e.get<JSXElement>());
        return;
      case expr_index_v<JSXFragment>:
        e = convert_fragment(*e.get<JSXFragment>());
        return;
      // A name holds no element.
      case expr_index_v<Ident>:
        return;
      default:
        break;
    }
    // Nor does a literal.
    if (is_literal(e)) return;
    // The walk of a node changes what the node holds, never its kind: only a call has work
    // left after it, and every other node goes on to it as a tail call.
    if (!e.is<CallExpr>()) return VisitMut::visit_mut_expr(e);
    // The children are handled before the call is annotated; the node is still a call afterwards,
    // so the get<CallExpr>() below is not null.
    VisitMut::visit_mut_expr(e);
    annotate_pure_call(*e.get<CallExpr>());
  }
  // Only a computed key or property holds an expression, and a plain binding name none.
  void visit_mut_member_prop(MemberProp& p) override {
    // A plain identifier or private name after the dot contains no expression to convert, so the
    // walk stops there.
    if (auto* c = p.get<ComputedPropName>()) visit_mut_computed_prop_name(*c);
  }
  void visit_mut_prop_name(PropName& p) override {
    if (auto* c = p.get<ComputedPropName>()) visit_mut_computed_prop_name(*c);
  }
  void visit_mut_pat(Pat& p) override {
    // A binding with a type annotation still takes the full walk, as do destructuring patterns,
    // whose default values may contain JSX.
    if (auto* b = p.get<BindingIdent>(); b && !b->type_ann) return;
    VisitMut::visit_mut_pat(p);
  }

  // `this` is readable in every function, method, accessor, field and static block, except in
  // a derived class's constructor (before `super()`): no self argument there.
  void visit_mut_function(Function& n) override {
    // Arrow functions have no such override: they take `this` from the code around them, so the
    // entry already on the stack holds for their bodies as well.
    with_this(true, [&] { VisitMut::visit_mut_function(n); });
  }
  void visit_mut_class(Class& n) override {
    // A stack, because a class can sit inside another class's constructor; the innermost entry
    // belongs to the class whose constructor is visited next.
    derived_.push_back(n.super_class.has_value());
    VisitMut::visit_mut_class(n);
    derived_.pop_back();
  }
  void visit_mut_constructor(Constructor& n) override {
    // Pushes false for the constructor of a class with `extends`. An ordinary function nested in
    // that constructor pushes true again, since it has its own `this`.
    with_this(derived_.empty() || !derived_.back(), [&] { VisitMut::visit_mut_constructor(n); });
  }
  void visit_mut_class_prop(ClassProp& n) override {
    with_this(true, [&] { VisitMut::visit_mut_class_prop(n); });
  }
  void visit_mut_private_prop(PrivateProp& n) override {
    with_this(true, [&] { VisitMut::visit_mut_private_prop(n); });
  }
  void visit_mut_static_block(StaticBlock& n) override {
    with_this(true, [&] { VisitMut::visit_mut_static_block(n); });
  }
  void visit_mut_getter_prop(GetterProp& n) override {
    with_this(true, [&] { VisitMut::visit_mut_getter_prop(n); });
  }
  void visit_mut_setter_prop(SetterProp& n) override {
    with_this(true, [&] { VisitMut::visit_mut_setter_prop(n); });
  }

  // Display names: `var X = createClass(...)`, `X = ...` / `a.X = ...`, `{X: ...}`, and the
  // default export.
  void visit_mut_var_declarator(VarDeclarator& n) override {
    VisitMut::visit_mut_var_declarator(n);
    if (!n.init) return;
    // Just a plain name on the left gives a display name; for `var { X } = ...` there is no single
    // name to use.
    if (auto* b = n.name.get<BindingIdent>()) add_display_name(a_, *n.init, b->id.sym.view());
  }
  void visit_mut_assign_expr(AssignExpr& n) override {
    VisitMut::visit_mut_assign_expr(n);
    // Compound forms such as `||=` are left alone; the name is derived for plain `=` alone.
    if (n.op != AssignOp::Assign) return;
    if (auto* b = n.left.get<BindingIdent>()) {
      add_display_name(a_, n.right, b->id.sym.view());
    } else if (auto* m = n.left.get<MemberExpr>()) {
      // The last property is the name, so `a.b.X = ...` gives "X". A computed `a[k]` has no fixed
      // name and is skipped.
      if (auto* p = m->prop.get<IdentName>()) add_display_name(a_, n.right, p->sym.view());
    }
  }
  void visit_mut_key_value_prop(KeyValueProp& n) override {
    VisitMut::visit_mut_key_value_prop(n);
    // String and computed keys give no display name, so an entry such as `"x-y": ...` stays as it
    // is.
    if (auto* k = n.key.get<IdentName>()) add_display_name(a_, n.value, k->sym.view());
  }
  void visit_mut_export_default_expr(ExportDefaultExpr& n) override {
    VisitMut::visit_mut_export_default_expr(n);
    // Checked here first so that the file name is taken apart just for a matching export.
    if (create_class_object(n.expr)) add_display_name(a_, n.expr, default_display_name(o_.filename));
  }

 private:
  // ---- imports the pure-call annotation looks at

  void collect_imports(Program& program) {
    // A script has no import declarations: both lists stay empty, and annotate_pure_call returns
    // at once for every call.
    auto* m = program.get<Module>();
    if (!m) return;
    for (auto& item : m->body) {
      auto* decl = item.sub<ModuleDecl>();
      auto* imp = decl ? decl->get<ImportDecl>() : nullptr;
      // A type-only import binds no value at run time, so no call can go through it.
      if (!imp || imp->type_only) continue;
      auto set = pure_functions_of(imp->src->value.view());
      if (set.empty()) continue;
      for (auto& spec : imp->specifiers) {
        if (auto* named = spec.get<ImportNamedSpecifier>()) {
          if (named->is_type_only) continue;
          // Without an `as` clause the local name is also the exported one. Otherwise `imported`
          // becomes the name before `as`, given as an identifier or as a string.
          std::string_view imported = named->local.sym.view();
          if (named->imported) {
            if (auto* id = named->imported->get<Ident>()) imported = id->sym.view();
            if (auto* s = named->imported->get<Str>()) imported = s->value.view();
          }
          // `import { default as Z }` binds the same value as `import Z`, so it is treated as an
          // object holding the functions, and `Z.memo(...)` is matched later.
          if (imported == "default")
            namespaces_.push_back({named->local, set});
          else if (contains(set, imported))
            pure_locals_.push_back(named->local);
        } else if (auto* def = spec.get<ImportDefaultSpecifier>()) {
          namespaces_.push_back({def->local, set});
        } else if (auto* star = spec.get<ImportStarAsSpecifier>()) {
          namespaces_.push_back({star->local, set});
        }
      }
    }
  }

  // The context has to match too: a parameter named `memo` that hides the imported one has the
  // same spelling but another context, so its calls are not marked.
  static bool same_binding(const Ident& a, const Ident& b) { return a.sym == b.sym && a.ctxt == b.ctxt; }

  void annotate_pure_call(CallExpr& call) {
    // Runs for each call in the program, so files without a matching import leave here.
    if (pure_locals_.empty() && namespaces_.empty()) return;
    const Expr* callee = call.callee.sub<Expr>();
    if (!callee) return;
    bool pure = false;
    if (auto* id = callee->get<Ident>()) {
      pure =
          std::any_of(pure_locals_.begin(), pure_locals_.end(), [&](const Ident& l) { return same_binding(l, *id); });
    } else if (auto* m = callee->get<MemberExpr>()) {
      // Matches one level, `Z.memo(...)`, with a plain name on both sides of the dot.
      auto* obj = m->obj.get<Ident>();
      auto* prop = m->prop.get<IdentName>();
      if (obj && prop)
        for (auto& ns : namespaces_)
          if (same_binding(ns.local, *obj) && contains(ns.functions, prop->sym.view())) pure = true;
    }
    if (pure) mark_pure(call.span);
  }

  // Files a `#__PURE__` annotation before a call. Calls built from JSX keep the element's span,
  // so the annotation sits at a real position of the source and prints right before them.
  void mark_pure(Span& span) {
    // The annotation is a comment, so without a comment store there is nowhere to put it and the
    // call is left unmarked.
    if (!o_.comments) return;
    // Comments are filed by source position. A node made by a pass has no real one, and a comment
    // filed there could not be tied to this call.
    if (!is_real_pos(span.lo)) return;
    o_.comments->add_leading(span.lo, Comment{CommentKind::Block, Span{}, "#__PURE__"});
  }

  // ---- element conversion

  Expr tag_expr(const JSXElementName& name) {
    if (auto* id = name.get<Ident>()) {
      std::string_view s = id->sym.view();
      if (s == "this") return build::this_expr(a_);
      // A name with a lower-case first letter or a dash becomes a string: `<div>` gives "div" and
      // `<My-el>` gives "My-el". `<Foo>` and `<_foo>` are references to bindings.
      if ((s[0] >= 'a' && s[0] <= 'z') || !jsx_name_is_identifier(s)) return build::str(a_, s, id->span);
      // Built from the identifier itself so that it keeps its syntax context and still refers to
      // the user's binding.
      return build::ident_expr(a_, *id);
    }
    if (auto* ns = name.get<JSXNamespacedName>()) {
      // `<svg:rect>` becomes the string "svg:rect"; a namespaced name is not a reference.
      std::string text = std::string(ns->ns.sym.view()) + ":" + std::string(ns->name.sym.view());
      return build::str(a_, text, ns->span);
    }
    return member_tag(*name.get<JSXMemberExpr>());
  }

  Expr member_tag(const JSXMemberExpr& m) {
    // The chain is at most as deep as the parser allows; walk it from the root without recursion.
    std::vector<const JSXMemberExpr*> chain;
    // For `<a.b.c>` the chain holds the outer node (`.c`) first and the one with the root `a`
    // last.
    const JSXMemberExpr* cur = &m;
    while (true) {
      chain.push_back(cur);
      auto* inner = cur->obj.get<JSXMemberExpr>();
      if (!inner) break;
      cur = inner;
    }
    // The loop ended because this node's object is not another member node, so it is the root
    // identifier.
    const Ident& root = *chain.back()->obj.get<Ident>();
    Expr e = root.sym.view() == "this" ? build::this_expr(a_) : build::ident_expr(a_, root);
    // Runs backwards, from the root outwards: `a`, then `a.b`, then `a.b.c`.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      std::string_view prop = (*it)->prop.sym.view();
      if (jsx_name_is_identifier(prop)) {
        e = build::member(a_, e, prop, (*it)->span);
      } else {
        // A property name with a dash cannot follow a dot, so it is written as a computed string
        // key, `a["b-c"]`.
        e = Expr(make_box<MemberExpr>(a_, (*it)->span, e,
                                      MemberProp(make_box<ComputedPropName>(a_, dummy_span, build::str(a_, prop)))));
      }
    }
    return e;
  }

  Expr attr_value(JSXAttr& attr) {
    // `<a disabled />` passes `disabled: true`.
    if (!attr.value) return build::boolean(a_, true);
    JSXAttrValue& v = *attr.value;
    if (auto* s = v.get<Str>()) return build::str(a_, decode_entities(s->value.view()), s->span);
    if (auto* c = v.get<JSXExprContainer>()) {
      if (Expr* e = c->expr.sub<Expr>()) {
        // The element's parts are not reached by the ordinary walk, so an expression in braces has
        // to be visited here or JSX inside it would be left unconverted.
        visit_mut_expr(*e);
        return *e;
      }
      return build::boolean(a_, true);  // `{}` is rejected by the parser
    }
    if (auto* el = v.get<JSXElement>()) return convert_element(*el);
    return convert_fragment(*v.get<JSXFragment>());
  }

  static std::string attr_name(const JSXAttrName& n, bool& is_ident) {
    if (auto* id = n.get<IdentName>()) {
      // `is_ident` tells the caller whether the key can be written bare: `id` can, while `data-id`
      // and `xlink:href` need quotes.
      is_ident = jsx_name_is_identifier(id->sym.view());
      return std::string(id->sym.view());
    }
    auto* ns = n.get<JSXNamespacedName>();
    is_ident = false;
    return std::string(ns->ns.sym.view()) + ":" + std::string(ns->name.sym.view());
  }

  static bool is_key_attr(const JSXAttrOrSpread& a) {
    auto* attr = a.get<JSXAttr>();
    if (!attr) return false;
    // A namespaced name such as `a:key` is an ordinary prop.
    auto* id = attr->name.get<IdentName>();
    return id && id->sym.view() == "key";
  }

  // A spread of an object literal without `__proto__` contributes its properties directly.
  void push_spread(Vec<PropOrSpread>& props, SpreadElement& s) {
    // Visited before its properties are taken over, so JSX inside the object literal is already
    // converted when they move.
    visit_mut_expr(s.expr);
    if (auto* obj = s.expr.get<ObjectLit>()) {
      // `__proto__: x` in a literal sets its prototype, and a spread does not copy that. Moved
      // into the props literal it would set the prototype of the props instead, so such an object
      // keeps its spread. A computed `["__proto__"]` key is an ordinary property and does not
      // count.
      bool has_proto = std::any_of(obj->props.begin(), obj->props.end(), [](const PropOrSpread& p) {
        auto* prop = p.sub<Prop>();
        if (!prop) return false;
        auto named = [](const PropName& k) {
          if (auto* i = k.get<IdentName>()) return i->sym.view() == "__proto__";
          if (auto* s = k.get<Str>()) return s->value.view() == "__proto__";
          return false;
        };
        if (auto* kv = prop->get<KeyValueProp>()) return named(kv->key);
        if (auto* sh = prop->get<Ident>()) return sh->sym.view() == "__proto__";
        return false;
      });
      if (!has_proto) {
        // `{...{ a: 1, b: 2 }}` becomes `a: 1, b: 2` at the same place, so the order in which
        // later props override earlier ones is unchanged.
        for (auto& p : obj->props) props.push(a_, p);
        return;
      }
    }
    props.push(a_, PropOrSpread(make_box<SpreadElement>(a_, s.dot3_token, s.expr)));
  }

  // The children as call arguments or array elements (spread children keep their spread).
  Vec<ExprOrSpread> children(Vec<JSXElementChild>& kids) {
    Vec<ExprOrSpread> out;
    // An upper bound: blank text and empty `{}` containers produce no entry.
    if (!kids.empty()) out.reserve(a_, kids.size());
    for (auto& c : kids) {
      if (auto* t = c.get<JSXText>()) {
        // Entities are decoded before the lines are split, so a line break written as `&#10;` is
        // trimmed and joined like a real one.
        std::string text = clean_text(decode_entities(t->value.view()));
        if (!text.empty()) out.push(a_, build::arg(build::str(a_, text, t->span)));
      } else if (auto* x = c.get<JSXExprContainer>()) {
        // A container without an expression, such as one that holds just a comment, adds no child.
        if (Expr* e = x->expr.sub<Expr>()) {
          visit_mut_expr(*e);
          out.push(a_, build::arg(*e));
        }
      } else if (auto* s = c.get<JSXSpreadChild>()) {
        visit_mut_expr(s->expr);
        // The span in the first field is what marks the entry as a spread; build::arg makes the
        // plain form.
        out.push(a_, ExprOrSpread{s->span, s->expr});
      } else if (auto* el = c.get<JSXElement>()) {
        out.push(a_, build::arg(convert_element(*el)));
      } else if (auto* fr = c.get<JSXFragment>()) {
        out.push(a_, build::arg(convert_fragment(*fr)));
      }
    }
    return out;
  }

  // Adds the `children` property; returns whether the children are static (more than one).
  bool push_children(Vec<PropOrSpread>& props, Vec<ExprOrSpread> kids) {
    // No `children` property at all for an element without children, so a `children` attribute
    // written by the user stays in effect.
    if (kids.empty()) return false;
    // One plain child is passed as it is, not in an array.
    if (kids.size() == 1 && !kids[0].spread) {
      props.push(a_, build::key_value(a_, "children", kids[0].expr, true));
      return false;
    }
    Vec<std::optional<ExprOrSpread>> elems;
    elems.reserve(a_, kids.size());
    for (auto& k : kids) elems.push(a_, std::optional<ExprOrSpread>(k));
    props.push(a_, build::key_value(a_, "children", Expr(make_box<ArrayLit>(a_, dummy_span, elems)), true));
    // A lone spread child `{...xs}` is put in an array but reported as not static, since its
    // length is not known from the source.
    return kids.size() > 1;
  }

  // {fileName, lineNumber, columnNumber} of the element's `<`, 1-based; void 0 when unknown.
  Expr source_object(Span span) {
    std::optional<LineCol> lc;
    // Stays empty without a source map or for an element without a real position; the caller then
    // passes `void 0`.
    if (o_.sources && is_real_pos(span.lo)) lc = o_.sources->locate(span.lo);
    if (!lc) return build::void0(a_);
    // Set after the lookup succeeded, so `_jsxFileName` is declared just when some call refers to
    // it.
    used_file_name_ = true;
    Vec<PropOrSpread> props;
    props.push(a_, build::key_value(a_, "fileName", build::ident_expr(a_, file_name_ident()), true));
    props.push(a_, build::key_value(a_, "lineNumber", build::num(a_, lc->line), true));
    // The column counts from 0 in UTF-16 units, so an element at the start of a line gets column
    // 1. The line number is used as it comes.
    props.push(a_, build::key_value(a_, "columnNumber", build::num(a_, double(lc->utf16_column) + 1), true));
    return Expr(make_box<ObjectLit>(a_, dummy_span, props));
  }

  bool this_allowed() const { return this_allowed_.back(); }
  template <class F>
  void with_this(bool allowed, F walk) {
    // The entry is on the stack exactly while `walk` runs, so code after the function or field
    // sees the setting from before it.
    this_allowed_.push_back(allowed);
    walk();
    this_allowed_.pop_back();
  }

  // `__self: this` (where `this` may be read) and `__source: {...}`, for createElement calls.
  void push_self_and_source(Vec<PropOrSpread>& props, Span span) {
    // In a derived constructor `this` throws until `super()` has returned, so an added `__self:
    // this` could break a constructor that worked before.
    if (this_allowed()) props.push(a_, build::key_value(a_, "__self", build::this_expr(a_), true));
    props.push(a_, build::key_value(a_, "__source", source_object(span), true));
  }

  // The arguments are positional: type, props, key, static flag, source, self. A missing key or
  // source is filled with `void 0` so that the later ones keep their places; self comes last and
  // can simply be left off.
  Expr jsx_dev_call(Expr type, Vec<PropOrSpread> props, std::optional<Expr> key, bool is_static, Span span) {
    Vec<ExprOrSpread> args;
    args.reserve(a_, 6);
    args.push(a_, build::arg(type));
    args.push(a_, build::arg(Expr(make_box<ObjectLit>(a_, dummy_span, props))));
    args.push(a_, build::arg(key ? *key : build::void0(a_)));
    args.push(a_, build::arg(build::boolean(a_, is_static)));
    args.push(a_, build::arg(source_object(span)));
    if (this_allowed()) args.push(a_, build::arg(build::this_expr(a_)));
    Span call_span = span;
    // The call takes over the element's span, so the comment filed at its start is printed in
    // front of this call.
    mark_pure(call_span);
    return build::call(a_, runtime_ref("jsxDEV"), args, call_span);
  }

  Expr create_element_call(Expr callee, Expr type, Expr props, Vec<ExprOrSpread> kids, Span span) {
    Vec<ExprOrSpread> args;
    args.push(a_, build::arg(type));
    args.push(a_, build::arg(props));
    // Children follow as separate arguments, not as a `children` prop, and spread ones stay
    // spread.
    for (auto& k : kids) args.push(a_, k);
    Span call_span = span;
    mark_pure(call_span);
    return build::call(a_, callee, args, call_span);
  }

  Expr convert_element(JSXElement& el) {
    JSXOpeningElement& open = el.opening;
    Expr type = tag_expr(open.name);
    bool spread_seen = false, key_after_spread = false;
    // The whole list is scanned before any attribute is converted, because a key after a spread
    // also decides how the attributes in front of it are treated.
    for (auto& at : open.attrs) {
      if (at.is<SpreadElement>())
        spread_seen = true;
      else if (spread_seen && is_key_attr(at))
        key_after_spread = true;
    }

    Vec<PropOrSpread> props;
    props.reserve(a_, open.attrs.size() + 1);  // and the children
    std::optional<Expr> key;
    // When a key follows a spread, as in `{...p} key="x"`, it must stay in the props so that it
    // overrides a key coming from `p`; createElement reads it there. With `key="x" {...p}` the key
    // becomes jsxDEV's separate argument.
    bool keep_key = classic_ || key_after_spread;
    for (auto& at : open.attrs) {
      if (auto* s = at.get<SpreadElement>()) {
        push_spread(props, *s);
        continue;
      }
      JSXAttr& attr = *at.get<JSXAttr>();
      // Values are converted in source order, also the one that turns out to be the key.
      Expr value = attr_value(attr);
      // A `key` without a value stays an ordinary prop.
      if (!keep_key && attr.value && is_key_attr(at)) {
        // If `key` is given twice, the later one replaces the earlier.
        key = value;
        continue;
      }
      bool as_ident = true;
      std::string name = attr_name(attr.name, as_ident);
      props.push(a_, build::key_value(a_, name, value, as_ident, span_of(attr.name)));
    }

    if (keep_key) {
      // createElement(type, {...props, __self, __source}, ...children)
      push_self_and_source(props, el.span);
      Vec<ExprOrSpread> kids = children(el.children);
      Expr callee = classic_ ? pragma_ref() : root_ref("createElement");
      return create_element_call(callee, type, Expr(make_box<ObjectLit>(a_, dummy_span, props)), kids, el.span);
    }
    // The `children` property is added after the attributes, so nested children win over a
    // `children` attribute: in an object literal the later of two equal keys counts.
    bool is_static = push_children(props, children(el.children));
    return jsx_dev_call(type, props, key, is_static, el.span);
  }

  // A fragment has no attributes, so there is no key and nothing to spread. The classic form
  // passes `null` as props, and `__self` and `__source` are not added there.
  Expr convert_fragment(JSXFragment& fr) {
    if (classic_) {
      Vec<ExprOrSpread> kids = children(fr.children);
      Expr callee = pragma_ref();
      used_pragma_frag_ = true;
      return create_element_call(callee, dotted_expr(a_, pragma_frag_, pragma_frag_ctxt_),
                                 Expr(make_box<Null>(a_, dummy_span)), kids, fr.span);
    }
    Vec<PropOrSpread> props;
    bool is_static = push_children(props, children(fr.children));
    return jsx_dev_call(runtime_ref("Fragment"), props, std::nullopt, is_static, fr.span);
  }

  // ---- runtime references and the prelude

  // The classic pragma (`Zoruz.createElement`) as a callee.
  Expr pragma_ref() {
    used_pragma_ = true;
    return dotted_expr(a_, pragma_, pragma_ctxt_);
  }

  struct Import {
    // A view of the string literals passed to runtime_ref and root_ref, so it needs no copy.
    std::string_view name;  // jsxDEV, Fragment, createElement
    Ident local;
  };

  // Builds the same name and context each time, so every use matches the one declaration in the
  // prelude.
  Ident file_name_ident() const { return build::ident("_jsxFileName", private_); }

  // A reference to a name of "<source>/jsx-dev-runtime": `_jsxDEV` (module) or
  // `_jsxDevRuntime.jsxDEV` (script).
  Expr runtime_ref(std::string_view name) {
    if (!o_.module) {
      // A script cannot hold an import declaration. The flag makes insert_prelude add the
      // `require`, and the name is read as a property of its result.
      used_dev_runtime_ = true;
      return build::member(a_, build::ident_expr(a_, "_jsxDevRuntime", private_), name);
    }
    return build::ident_expr(a_, import_local(dev_imports_, name));
  }
  // A reference to a name of the import source itself (the createElement fallback).
  Expr root_ref(std::string_view name) {
    if (!o_.module) {
      // As in runtime_ref, the flag leads to a `require`, this time of the import source itself.
      used_root_ = true;
      return build::member(a_, build::ident_expr(a_, "_jsxImportSource", private_), name);
    }
    return build::ident_expr(a_, import_local(root_imports_, name));
  }
  // Adds a name to the import list on its first use and returns the same local afterwards, so each
  // name is imported once, in order of first use. "jsxDEV" gets the local `_jsxDEV`.
  Ident import_local(std::vector<Import>& list, std::string_view name) {
    for (auto& i : list)
      if (i.name == name) return i.local;
    std::string local(1, '_');
    local += name;
    // `local` ends with this call, so the arena keeps the text for the identifier.
    list.push_back({name, build::ident(a_.copy(local), private_)});
    return list.back().local;
  }

  Stmt require_decl(std::string_view local, std::string_view module) {
    Vec<ExprOrSpread> args;
    args.push(a_, build::arg(build::str(a_, module)));
    Vec<VarDeclarator> decls;
    // `require` gets the context of free names, so it means the global even where the file binds a
    // `require` of its own.
    decls.push(a_, build::declarator(a_, build::ident(local, private_),
                                     build::call(a_, build::ident_expr(a_, "require", unresolved_), args)));
    return build::var_decl(a_, decls);
  }

  ModuleItem import_decl(const std::vector<Import>& list, std::string_view module) {
    Vec<ImportSpecifier> specs;
    for (auto& i : list) {
      std::optional<ModuleExportName> imported(
          ModuleExportName(make_box<Ident>(a_, build::ident(i.name, SyntaxContext::empty()))));
      specs.push(a_, ImportSpecifier(make_box<ImportNamedSpecifier>(a_, dummy_span, imported, i.local, false, false)));
    }
    auto src = make_box<Str>(a_, dummy_span, Atom(a_.copy(module)), std::nullopt);
    return ModuleItem(ModuleDecl(
        make_box<ImportDecl>(a_, dummy_span, specs, src, false, std::nullopt, ImportPhase::Evaluation, false)));
  }

  void insert_prelude(Program& program) {
    std::string dev_module = import_source_ + "/jsx-dev-runtime";
    std::vector<Stmt> stmts;
    // Kept in `stmts` first because a module needs the declaration wrapped as an item and a script
    // does not.
    if (used_file_name_) {
      Vec<VarDeclarator> decls;
      decls.push(a_, build::declarator(a_, file_name_ident(), build::str(a_, o_.filename)));
      stmts.push_back(build::var_decl(a_, decls));
    }
    if (auto* m = program.get<Module>()) {
      // Directives such as "use strict" count just at the very start of the body, so the prelude
      // goes after them.
      std::size_t at = build::directive_count(m->body, [](const ModuleItem& it) { return it.sub<Stmt>(); });
      // `at++` places each insertion behind the one before it: directives, the dev runtime, the
      // import source, the file name variable, then the user's code.
      if (!dev_imports_.empty()) m->body.insert(a_, at++, import_decl(dev_imports_, dev_module));
      if (!root_imports_.empty()) m->body.insert(a_, at++, import_decl(root_imports_, import_source_));
      for (auto& s : stmts) m->body.insert(a_, at++, ModuleItem(s));
    } else if (auto* s = program.get<Script>()) {
      std::size_t at = build::directive_count(s->body, [](const Stmt& st) { return &st; });
      if (used_dev_runtime_) s->body.insert(a_, at++, require_decl("_jsxDevRuntime", dev_module));
      if (used_root_) s->body.insert(a_, at++, require_decl("_jsxImportSource", import_source_));
      for (auto& st : stmts) s->body.insert(a_, at++, st);
    }
  }

  // The names `insert_prelude` declared and the free names the built code refers to. A pragma's
  // root counts as free even when it names a top-level binding: a nested binding of that name
  // would stand between an element and the binding.
  void report_names(AddedNames& out) const {
    // Both lists are empty in a script, where the two flags below give the declared names instead.
    for (const auto* list : {&dev_imports_, &root_imports_})
      for (const Import& i : *list) out.declared.push_back(i.local.sym.view());
    if (used_file_name_) out.declared.push_back(file_name_ident().sym.view());
    if (used_dev_runtime_) out.declared.push_back("_jsxDevRuntime");
    if (used_root_) out.declared.push_back("_jsxImportSource");
    // Reported once, even when both modules are required.
    if (used_dev_runtime_ || used_root_) out.free.push_back("require");
    const auto root = [&](const std::string& dotted) {
      out.free.push_back(a_.copy(std::string_view(dotted).substr(0, dotted.find('.'))));
    };
    if (used_pragma_) root(pragma_);
    if (used_pragma_frag_) root(pragma_frag_);
  }

  // The context a classic pragma's root name refers to: the program's own top-level binding of
  // that name when there is one (an import of Zoruz, say), else the global.
  SyntaxContext root_context(Program& program, std::string_view dotted) {
    std::string_view root = dotted.substr(0, dotted.find('.'));
    std::optional<SyntaxContext> found;
    auto check = [&](const Ident& id) {
      // The first match in source order is kept; later ones are ignored.
      if (!found && id.sym.view() == root) found = id.ctxt;
    };
    auto from_decl = [&](Decl& d) {
      if (auto* f = d.get<FnDecl>()) check(f->ident);
      if (auto* c = d.get<ClassDecl>()) check(c->ident);
      if (auto* v = d.get<VarDecl>())
        for (auto& dd : v->decls)
          if (auto* b = dd.name.get<BindingIdent>()) check(b->id);
    };
    auto from_stmt = [&](Stmt& s) {
      if (auto* d = s.sub<Decl>()) from_decl(*d);
    };
    if (auto* m = program.get<Module>()) {
      for (auto& item : m->body) {
        if (auto* s = item.sub<Stmt>()) {
          from_stmt(*s);
          continue;
        }
        // An item that is not a statement is a module declaration, so this pointer is used without
        // a check.
        auto* md = item.sub<ModuleDecl>();
        if (auto* imp = md->get<ImportDecl>()) {
          for (auto& spec : imp->specifiers) {
            if (auto* n = spec.get<ImportNamedSpecifier>()) check(n->local);
            if (auto* d = spec.get<ImportDefaultSpecifier>()) check(d->local);
            if (auto* st = spec.get<ImportStarAsSpecifier>()) check(st->local);
          }
        } else if (auto* ed = md->get<ExportDecl>()) {
          from_decl(ed->decl);
        }
      }
    } else if (auto* s = program.get<Script>()) {
      for (auto& st : s->body) from_stmt(st);
    }
    // With no matching binding the name is treated as a global, which gets the resolver's context
    // for free names.
    return found ? *found : unresolved_;
  }

  // A local name that stands for a whole package, with the pure functions that can be called
  // through it.
  struct Namespace {
    Ident local;
    std::span<const std::string_view> functions;
  };

  Arena& a_;
  // A reference, so the options must outlive the pass.
  const JsxOptions& o_;
  SyntaxContext unresolved_, private_;
  bool classic_ = false;
  std::string import_source_;
  std::string pragma_, pragma_frag_;
  SyntaxContext pragma_ctxt_, pragma_frag_ctxt_;
  // One entry for each surrounding construct that sets `this`; its top says whether `this` may be
  // passed as the self argument.
  std::vector<bool> this_allowed_;
  // One entry per open class, true if it has an `extends` clause.
  std::vector<bool> derived_;
  // Filled for modules; scripts use the flags on the next line in their place.
  std::vector<Import> dev_imports_, root_imports_;
  bool used_dev_runtime_ = false, used_root_ = false, used_file_name_ = false;
  bool used_pragma_ = false, used_pragma_frag_ = false;
  // Local names bound directly to a pure function, as `m` in `import { memo as m }`.
  std::vector<Ident> pure_locals_;
  std::vector<Namespace> namespaces_;
};

// Reads the `@name value` directives of one comment; returns true once one of them has
// selected the runtime. Words are separated by white space; JSDoc's `*` line prefixes are skipped.
bool read_pragma_comment(std::string_view text, JsxPragmas& out) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t b = text.find_first_not_of(" \t\r\n", i);
    if (b == std::string_view::npos) break;
    std::size_t e = text.find_first_of(" \t\r\n", b);
    if (e == std::string_view::npos) e = text.size();
    std::string_view w = text.substr(b, e - b);
    if (w.find_first_not_of('*') != std::string_view::npos) words.push_back(w);
    i = e;
  }
  bool runtime_seen = false;
  // A directive needs a word after it, so a name at the very end of the comment is ignored.
  for (std::size_t k = 0; k + 1 < words.size(); ++k) {
    std::string_view name = words[k], value = words[k + 1];
    // A value that is itself a `@jsx...` word means that the current directive has none. In "@jsx
    // @jsxFrag F" the first word is passed over and "@jsxFrag" then takes "F".
    if (name[0] != '@' || value.starts_with("@jsx")) continue;
    // Skips the value, so that it is not read as a directive name in the next round.
    ++k;
    if (name == "@jsxRuntime") {
      if (value == "classic") out.runtime = JsxRuntime::Classic;
      if (value == "automatic") out.runtime = JsxRuntime::Automatic;
      // The loop goes on, so `@jsxRuntime classic @jsx h` in one comment sets both.
      runtime_seen = true;
    } else if (name == "@jsx") {
      out.pragma = std::string(value);
    } else if (name == "@jsxFrag") {
      out.pragma_frag = std::string(value);
    } else if (name == "@jsxImportSource") {
      out.import_source = std::string(value);
    }
  }
  return runtime_seen;
}

bool read_pragma_comments(CommentSpan list, JsxPragmas& out) {
  // Stops at the comment that names the runtime; directives found in earlier comments are kept,
  // those in later ones are not read.
  for (const Comment& c : list)
    if (read_pragma_comment(c.text, out)) return true;
  return false;
}

}  // namespace

std::string decode_jsx_entities(std::string_view text) { return decode_entities(text); }

JsxPragmas read_jsx_pragmas(const Program& program, const Comments& comments) {
  JsxPragmas out;
  auto scan = [&](const auto& body, Span program_span) {
    // The program's start is where its first token is; comments there are filed as leading.
    if (read_pragma_comments(comments.leading(program_span.lo), out)) return;
    // Remembers the position just read, so that the comments in front of the first item are not
    // read twice when the program starts there.
    BytePos last = program_span.lo;
    for (const auto& item : body) {
      BytePos lo = span_of(item).lo;
      if (lo == last) continue;
      last = lo;
      if (read_pragma_comments(comments.leading(lo), out)) return;
    }
  };
  if (auto* m = program.get<Module>()) scan(m->body, m->span);
  if (auto* s = program.get<Script>()) scan(s->body, s->span);
  // Pragmas conflict with the automatic runtime; only the classic runtime reads them.
  if (out.runtime != JsxRuntime::Classic) {
    out.pragma.clear();
    out.pragma_frag.clear();
  }
  return out;
}

void jsx(Program& program, Arena& arena, const JsxOptions& options) {
  JsxPass pass(arena, options);
  pass.run(program);
}

}  // namespace ecma::transforms
