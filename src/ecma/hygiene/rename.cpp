// The hygiene renamer. A first walk records, per scope of the program as it now stands, the
// bindings (name and context) it declares, and every reference with its scope. A reference
// that meets, on its way up to its own binding, another binding of the same name marks that
// binding for renaming, as do bindings that share a scope with an earlier one of that name.
// Only then, and only when something was marked, a second walk renames.

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "ecma/hygiene/hygiene.h"
#include "ecma/hygiene/name_table.h"
#include "ecma/hygiene/scope_walker.h"

namespace ecma::hygiene {

namespace {

struct BindingKey {
  std::string_view name;
  std::uint32_t ctxt;
  friend bool operator==(const BindingKey&, const BindingKey&) = default;
};
struct BindingKeyHash {
  std::size_t operator()(const BindingKey& k) const {
    return std::hash<std::string_view>()(k.name) ^ (std::size_t(k.ctxt) * 0x9E3779B97F4A7C15ull);
  }
};

class Collector final : public ScopeWalker {
 public:
  Collector() : ScopeWalker(true, false) {}

  struct Decl {
    std::string_view name;
    std::uint32_t ctxt;
    std::uint32_t next;  // next declaration of the same name in the same scope
  };
  // The name and context are copied so that the lookups below touch no tree node.
  struct Ref {
    std::string_view name;
    std::uint32_t ctxt;
    std::uint32_t scope;
  };

  ScopedNameTable table;  // (scope, name) -> first Decl index
  std::vector<Decl> decls;
  std::vector<Ref> refs;
  std::vector<std::string_view> tags;  // lower-case JSX tag names
  std::vector<std::uint8_t> declares{0};  // per scope: whether it declares anything

  // Every name the program uses: declared, referenced or a tag. Built only when something is
  // to be renamed, so the walk itself hashes nothing.
  std::unordered_set<std::string_view> all_names() const {
    std::unordered_set<std::string_view> names;
    names.reserve(decls.size() + refs.size() + tags.size());
    for (const Decl& d : decls) names.insert(d.name);
    for (const Ref& r : refs) names.insert(r.name);
    for (std::string_view t : tags) names.insert(t);
    return names;
  }

 protected:
  void on_declare(Ident& id, std::uint32_t scope) override {
    declares[scope] = 1;
    auto idx = static_cast<std::uint32_t>(decls.size());
    std::uint32_t head = table.insert(scope, id.sym.view(), idx);
    if (head == idx) {
      decls.push_back({id.sym.view(), id.ctxt.id, ScopedNameTable::absent});
      return;
    }
    std::uint32_t i = head;
    for (;;) {
      if (decls[i].ctxt == id.ctxt.id) return;
      if (decls[i].next == ScopedNameTable::absent) break;
      i = decls[i].next;
    }
    decls[i].next = idx;
    decls.push_back({id.sym.view(), id.ctxt.id, ScopedNameTable::absent});
  }
  void on_reference(Ident& id, std::uint32_t scope) override { refs.push_back({id.sym.view(), id.ctxt.id, scope}); }
  void on_intrinsic_tag(Ident& id) override { tags.push_back(id.sym.view()); }
  void on_scope(std::uint32_t scope) override {
    if (declares.size() <= scope) declares.resize(scope + 1, 0);
  }
};

class Renamer final : public VisitMut {
 public:
  Renamer(Arena& arena, std::unordered_map<BindingKey, Atom, BindingKeyHash>& renames)
      : arena_(arena), renames_(renames) {}

  const Atom* lookup(const Ident& id) const {
    auto it = renames_.find({id.sym.view(), id.ctxt.id});
    return it == renames_.end() ? nullptr : &it->second;
  }

  void visit_mut_ident(Ident& n) override {
    if (auto* a = lookup(n)) n.sym = *a;
  }

  void visit_mut_prop_or_spread(PropOrSpread& n) override {
    if (auto* p = n.sub<Prop>()) {
      if (auto* id = p->get<Ident>()) {
        if (auto* a = lookup(*id)) {
          // A renamed shorthand keeps its property name.
          Ident value = *id;
          value.sym = *a;
          *p = Prop(make_box<KeyValueProp>(arena_, PropName(make_box<IdentName>(arena_, id->span, id->sym)),
                                           Expr(make_box<Ident>(arena_, value))));
          return;
        }
      }
    }
    VisitMut::visit_mut_prop_or_spread(n);
  }

  void visit_mut_object_pat_prop(ObjectPatProp& n) override {
    if (auto* ap = n.get<AssignPatProp>()) {
      if (lookup(ap->key.id)) {
        PropName key(make_box<IdentName>(arena_, ap->key.id.span, ap->key.id.sym));
        BindingIdent binding = ap->key;
        visit_mut_binding_ident(binding);
        Pat value(make_box<BindingIdent>(arena_, binding));
        if (ap->value) {
          visit_mut_expr(*ap->value);
          value = Pat(make_box<AssignPat>(arena_, ap->span, value, *ap->value));
        }
        n = ObjectPatProp(make_box<KeyValuePatProp>(arena_, key, value));
        return;
      }
    }
    VisitMut::visit_mut_object_pat_prop(n);
  }

  void visit_mut_import_named_specifier(ImportNamedSpecifier& n) override {
    if (!n.imported && lookup(n.local)) n.imported = ModuleExportName(make_box<Ident>(arena_, n.local));
    visit_mut_ident(n.local);
  }

  void visit_mut_export_named_specifier(ExportNamedSpecifier& n) override {
    if (auto* id = n.orig.get<Ident>(); id && lookup(*id)) {
      if (!n.exported) n.exported = ModuleExportName(make_box<Ident>(arena_, *id));
      visit_mut_ident(*id);
    }
  }
  void visit_mut_named_export(NamedExport& n) override {
    if (n.src) return;
    VisitMut::visit_mut_named_export(n);
  }
  void visit_mut_import_decl(ImportDecl& n) override {
    for (auto& s : n.specifiers) visit_mut_import_specifier(s);
  }
  // Labels and member names never carry a binding.
  void visit_mut_labeled_stmt(LabeledStmt& n) override { visit_mut_stmt(n.body); }
  void visit_mut_break_stmt(BreakStmt&) override {}
  void visit_mut_continue_stmt(ContinueStmt&) override {}

 private:
  Arena& arena_;
  std::unordered_map<BindingKey, Atom, BindingKeyHash>& renames_;
};

class ContextRemover final : public VisitMut {
 public:
  void visit_mut_ident(Ident& n) override { n.ctxt = {}; }
  void visit_mut_block_stmt(BlockStmt& n) override {
    n.ctxt = {};
    VisitMut::visit_mut_block_stmt(n);
  }
  void visit_mut_var_decl(VarDecl& n) override {
    n.ctxt = {};
    VisitMut::visit_mut_var_decl(n);
  }
  void visit_mut_function(Function& n) override {
    n.ctxt = {};
    VisitMut::visit_mut_function(n);
  }
  void visit_mut_class(Class& n) override {
    n.ctxt = {};
    VisitMut::visit_mut_class(n);
  }
  void visit_mut_constructor(Constructor& n) override {
    n.ctxt = {};
    VisitMut::visit_mut_constructor(n);
  }
  void visit_mut_arrow_expr(ArrowExpr& n) override {
    n.ctxt = {};
    VisitMut::visit_mut_arrow_expr(n);
  }
  void visit_mut_call_expr(CallExpr& n) override {
    n.ctxt = {};
    VisitMut::visit_mut_call_expr(n);
  }
  void visit_mut_new_expr(NewExpr& n) override {
    n.ctxt = {};
    VisitMut::visit_mut_new_expr(n);
  }
  void visit_mut_tagged_tpl(TaggedTpl& n) override {
    n.ctxt = {};
    VisitMut::visit_mut_tagged_tpl(n);
  }
  void visit_mut_opt_call(OptCall& n) override {
    n.ctxt = {};
    VisitMut::visit_mut_opt_call(n);
  }
};

}  // namespace

void rename_hygienic(Program& program, Arena& arena) {
  Collector c;
  c.visit_mut_program(program);
  const auto& scopes = c.scopes();

  std::vector<BindingKey> marked;
  std::unordered_set<BindingKey, BindingKeyHash> marked_set;
  auto mark = [&](std::string_view name, std::uint32_t ctxt) {
    BindingKey k{name, ctxt};
    if (marked_set.insert(k).second) marked.push_back(k);
  };

  // Each scope's nearest ancestor that declares something (a parent is numbered before its
  // children), so that the walks up below skip the scopes that declare nothing.
  std::vector<std::uint32_t> up(scopes.size(), ScopeWalker::no_scope);
  c.declares.resize(scopes.size(), 0);
  for (std::uint32_t s = 1; s < scopes.size(); ++s) {
    const std::uint32_t p = scopes[s].parent;
    up[s] = c.declares[p] ? p : up[p];
  }

  // A reference whose way up to its binding crosses another binding of its name.
  for (const auto& r : c.refs) {
    std::string_view name = r.name;
    std::uint32_t ctxt = r.ctxt;
    const std::uint64_t name_h = ScopedNameTable::name_hash(name);
    std::uint32_t first = r.scope;
    if (!c.declares[first]) first = up[first];
    for (std::uint32_t s = first; s != ScopeWalker::no_scope; s = up[s]) {
      std::uint32_t head = c.table.find(s, name, name_h);
      if (head == ScopedNameTable::absent) continue;
      bool own = false;
      for (std::uint32_t i = head; i != ScopedNameTable::absent; i = c.decls[i].next)
        if (c.decls[i].ctxt == ctxt) own = true;
      if (own) break;
      for (std::uint32_t i = head; i != ScopedNameTable::absent; i = c.decls[i].next) mark(name, c.decls[i].ctxt);
    }
  }
  // Bindings that share a scope with an earlier binding of the same name (chain members after
  // the head), in declaration order.
  for (std::uint32_t i = 0; i < c.decls.size(); ++i)
    if (c.decls[i].next != ScopedNameTable::absent) {
      const auto& d = c.decls[c.decls[i].next];
      mark(d.name, d.ctxt);
    }
  if (marked.empty()) return;

  // New names: the name followed by the smallest number that makes it unused in the program.
  std::unordered_map<BindingKey, Atom, BindingKeyHash> renames;
  std::unordered_map<std::string_view, std::uint32_t> next_suffix;
  std::unordered_set<std::string_view> names = c.all_names();
  for (const auto& k : marked) {
    std::uint32_t& n = next_suffix[k.name];
    std::string candidate;
    do {
      candidate = std::string(k.name) + std::to_string(++n);
    } while (names.contains(candidate));
    Atom a(arena.copy(candidate));
    names.insert(a.view());
    renames.emplace(k, a);
  }
  Renamer r(arena, renames);
  r.visit_mut_program(program);
}

void remove_syntax_contexts(Program& program) {
  ContextRemover r;
  r.visit_mut_program(program);
}

}  // namespace ecma::hygiene
