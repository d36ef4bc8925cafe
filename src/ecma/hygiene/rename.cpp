// The hygiene renamer. A first walk records, per scope of the program as it now stands, the
// bindings (name and context) it declares, and every reference with its scope. A reference
// that meets, on its way up to its own binding, another binding of the same name marks that
// binding for renaming, as do bindings that share a scope with an earlier one of that name.
// Only then, and only when something was marked, a second walk renames.

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "ecma/hygiene/bindings.h"
#include "ecma/hygiene/hygiene.h"
#include "ecma/hygiene/scope_walker.h"

namespace ecma::hygiene {

namespace {

struct RenameBuffers {
  AtomTable atoms;
  ScopedBindings bindings;
  BindingReplay replay;
  std::vector<ScopeWalker::Entry> refs;
  void clear() {
    atoms.clear();
    bindings.clear();
    refs.clear();
  }
};

// Binding keys: a name's atom and a context.
std::uint64_t key_of(std::uint32_t atom, std::uint32_t ctxt) { return (std::uint64_t(atom) << 32) | ctxt; }

class Collector final : public ScopeWalker {
 public:
  explicit Collector(RenameBuffers& b) : ScopeWalker(true, false), b_(b) {
    record_into(b_.atoms, b_.bindings.decls, b_.refs);
  }

 protected:
  // Tags take part only as names no binding may be renamed to.
  void on_intrinsic_tag(Ident& id) override { b_.atoms.intern(id.sym.view()); }

 private:
  RenameBuffers& b_;
};

// The renames by binding: only identifiers whose context has a renamed binding look their
// name up.
struct Renames {
  const AtomTable& atoms;
  std::unordered_map<std::uint64_t, Atom> by_key;
  std::vector<std::uint8_t> ctxt_has;

  const Atom* find(const Ident& id) const {
    if (id.ctxt.id >= ctxt_has.size() || !ctxt_has[id.ctxt.id]) return nullptr;
    const std::uint32_t a = atoms.find(id.sym.view());
    if (a == AtomTable::none) return nullptr;
    auto it = by_key.find(key_of(a, id.ctxt.id));
    return it == by_key.end() ? nullptr : &it->second;
  }
};

class Renamer final : public VisitMut {
 public:
  Renamer(Arena& arena, const Renames& renames) : arena_(arena), renames_(renames) {}

  const Atom* lookup(const Ident& id) const { return renames_.find(id); }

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
  // A name is looked up at the expression, and literals hold none.
  void visit_mut_expr(Expr& e) override {
    if (Ident* id = e.get<Ident>()) return visit_mut_ident(*id);
    if (e.is<Str>() || e.is<Num>() || e.is<Bool>() || e.is<Null>()) return;
    VisitMut::visit_mut_expr(e);
  }
  // Labels and member names never carry a binding (unless computed).
  void visit_mut_member_prop(MemberProp& p) override {
    if (auto* c = p.get<ComputedPropName>()) visit_mut_computed_prop_name(*c);
  }
  void visit_mut_prop_name(PropName& p) override {
    if (auto* c = p.get<ComputedPropName>()) visit_mut_computed_prop_name(*c);
  }
  void visit_mut_labeled_stmt(LabeledStmt& n) override { visit_mut_stmt(n.body); }
  void visit_mut_break_stmt(BreakStmt&) override {}
  void visit_mut_continue_stmt(ContinueStmt&) override {}

 private:
  Arena& arena_;
  const Renames& renames_;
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
  ThreadBuffers<RenameBuffers> buffers;
  RenameBuffers& b = *buffers;
  Collector c(b);
  c.visit_mut_program(program);
  const auto& scopes = c.scopes();
  const auto& decls = b.bindings.decls;
  b.bindings.group(static_cast<std::uint32_t>(scopes.size()), b.atoms.size(), true);

  std::vector<std::uint64_t> marked;
  std::unordered_set<std::uint64_t> marked_set;
  auto mark = [&](std::uint32_t d) {
    const std::uint64_t k = key_of(decls[d].atom, decls[d].ctxt);
    if (marked_set.insert(k).second) marked.push_back(k);
  };

  // A reference whose way up to its binding crosses another binding of its name: every
  // binding of that name in a scope passed on the way (those of one scope in declaration order).
  b.replay.start(scopes, b.bindings, b.atoms.size());
  const auto& chain = b.bindings.chain;
  for (const auto& r : b.refs) {
    b.replay.move_to(r.scope);
    for (std::uint32_t head = b.replay.top(r.atom); head != ScopedBindings::none; head = b.replay.shadowed(head)) {
      bool own = false;
      for (std::uint32_t i = head; i != ScopedBindings::none; i = chain[i])
        if (decls[i].ctxt == r.ctxt) own = true;
      if (own) break;
      for (std::uint32_t i = head; i != ScopedBindings::none; i = chain[i]) mark(i);
    }
  }
  // Bindings that share a scope with an earlier binding of the same name, in the order of the
  // binding each follows.
  for (const auto& [earlier, later] : b.bindings.chained) mark(later);
  if (marked.empty()) return;

  // New names: the name followed by the smallest number that makes it unused in the program.
  Renames renames{b.atoms, {}, {}};
  std::vector<std::uint32_t> next_suffix(b.atoms.size(), 0);
  std::string candidate;
  for (const std::uint64_t k : marked) {
    const auto atom = static_cast<std::uint32_t>(k >> 32);
    const auto ctxt = static_cast<std::uint32_t>(k);
    const std::string_view name = b.atoms.name(atom);
    std::uint32_t& n = next_suffix[atom];
    do {
      candidate.assign(name);
      candidate += std::to_string(++n);
    } while (b.atoms.find(candidate) != AtomTable::none);
    Atom a(arena.copy(candidate));
    b.atoms.intern(a.view());
    renames.by_key.emplace(k, a);
    if (renames.ctxt_has.size() <= ctxt) renames.ctxt_has.resize(ctxt + 1, 0);
    renames.ctxt_has[ctxt] = 1;
  }
  Renamer r(arena, renames);
  r.visit_mut_program(program);
}

void remove_syntax_contexts(Program& program) {
  ContextRemover r;
  r.visit_mut_program(program);
}

}  // namespace ecma::hygiene
