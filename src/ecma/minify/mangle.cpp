// Name mangling. One walk records every binding (keyed by name and syntax context, the scope it
// is declared in, how often it occurs) and every free name. Bindings then get slots: a scope's
// bindings take the slots after those of all its enclosing scopes, most frequent first, so a
// binding never shares a slot with one it could see, while sibling scopes reuse the same slots.
// Slots are ordered by their total frequency and named from the shortest names, skipping
// keywords, free names and the names of bindings that keep theirs. Linear apart from sorting.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "ecma/hygiene/hygiene.h"
#include "ecma/hygiene/name_table.h"
#include "ecma/hygiene/scope_walker.h"
#include "ecma/minify/internal.h"

namespace ecma::minify::detail {

namespace {

using hygiene::ScopedNameTable;
using hygiene::ScopeWalker;

constexpr std::uint32_t none = 0xFFFFFFFFu;

struct Binding {
  std::string_view name;
  std::uint32_t ctxt;
  std::uint32_t scope;
  std::uint32_t count = 0;
  bool keep = false;
  Atom renamed;
};

struct Occurrence {
  Ident* id;
  std::uint32_t binding;
};

// Sites where a renamed identifier must keep a name of its own beside the binding.
enum class SiteKind : std::uint8_t { Shorthand, PatShorthand, Import, Export };
struct Site {
  SiteKind kind;
  void* node;
};

class Collector final : public BindingWalker {
 public:
  Collector(bool strict, SyntaxContext unresolved) : BindingWalker(strict, false), unresolved_(unresolved) {}

  struct Ref {
    Ident* id;
    std::uint32_t scope;
  };

  ScopedNameTable table;  // (context, name) -> binding
  std::vector<Binding> bindings;
  std::vector<Occurrence> occurrences;
  std::vector<Ref> refs;
  std::vector<Site> sites;
  std::vector<std::string_view> free_names;

  void visit_mut_prop_or_spread(PropOrSpread& n) override {
    if (auto* p = n.sub<Prop>(); p && p->is<Ident>()) sites.push_back({SiteKind::Shorthand, &n});
    ScopeWalker::visit_mut_prop_or_spread(n);
  }
  void visit_mut_object_pat_prop(ObjectPatProp& n) override {
    if (n.is<AssignPatProp>()) sites.push_back({SiteKind::PatShorthand, &n});
    ScopeWalker::visit_mut_object_pat_prop(n);
  }
  void visit_mut_import_named_specifier(ImportNamedSpecifier& n) override {
    if (!n.imported) sites.push_back({SiteKind::Import, &n});
    ScopeWalker::visit_mut_import_named_specifier(n);
  }
  void visit_mut_named_export(NamedExport& n) override {
    if (!n.src)
      for (auto& s : n.specifiers)
        if (auto* named = s.get<ExportNamedSpecifier>(); named && !named->exported && named->orig.is<Ident>())
          sites.push_back({SiteKind::Export, named});
    ScopeWalker::visit_mut_named_export(n);
  }

 protected:
  void on_declare(Ident& id, std::uint32_t scope) override {
    auto idx = static_cast<std::uint32_t>(bindings.size());
    std::uint32_t b = table.insert(id.ctxt.id, id.sym.view(), idx);
    if (b == idx) {
      bindings.push_back({id.sym.view(), id.ctxt.id, scope, 0, false, Atom()});
      Binding& nb = bindings.back();
      // Free names and names without a context keep their names.
      if (id.ctxt.is_empty() || id.ctxt == unresolved_) nb.keep = true;
    }
    Binding& bd = bindings[b];
    if (exporting() && scope == 0) bd.keep = true;
    ++bd.count;
    occurrences.push_back({&id, b});
  }
  void on_reference(Ident& id, std::uint32_t scope) override {
    note_reference(id, scope);
    refs.push_back({&id, scope});
  }
  void on_intrinsic_tag(Ident& id) override { free_names.push_back(id.sym.view()); }

 private:
  SyntaxContext unresolved_;
};

constexpr std::string_view reserved_words[] = {
    "await", "break", "case", "catch", "class", "const", "continue", "debugger", "default", "delete", "do",
    "else", "enum", "export", "extends", "false", "finally", "for", "function", "if", "implements", "import",
    "in", "instanceof", "interface", "let", "new", "null", "package", "private", "protected", "public",
    "return", "static", "super", "switch", "this", "throw", "true", "try", "typeof", "var", "void", "while",
    "with", "yield", "arguments", "eval", "undefined", "NaN", "Infinity", "async", "of", "get", "set"};

// The shortest names in a fixed order: letters first, `$` and `_` last, digits after the first
// character.
constexpr std::string_view first_chars = "etnrisoaulcfdphmgbvyxwkjqzETNRISOAULCFDPHMGBVYXWKJQZ$_";
constexpr std::string_view next_chars = "etnrisoaulcfdphmgbvyxwkjqzETNRISOAULCFDPHMGBVYXWKJQZ$_0123456789";

std::string name_for(std::uint64_t n) {
  std::string s;
  s.push_back(first_chars[n % first_chars.size()]);
  n /= first_chars.size();
  while (n > 0) {
    --n;
    s.push_back(next_chars[n % next_chars.size()]);
    n /= next_chars.size();
  }
  return s;
}

struct Renamer {
  Arena& arena;
  const std::vector<Binding>& bindings;
  const ScopedNameTable& table;

  const Atom* renamed(const Ident& id) const {
    std::uint32_t b = table.find(id.ctxt.id, id.sym.view());
    if (b == ScopedNameTable::absent || bindings[b].keep) return nullptr;
    return &bindings[b].renamed;
  }

  // Rewrites the sites (before the identifiers change) so that property, import and export
  // names stay what they were.
  void fix_site(const Site& s) const {
    switch (s.kind) {
      case SiteKind::Shorthand: {
        auto& n = *static_cast<PropOrSpread*>(s.node);
        Prop* p = n.sub<Prop>();
        Ident* id = p->get<Ident>();
        const Atom* a = renamed(*id);
        if (!a) return;
        Ident value = *id;
        value.sym = *a;
        *p = Prop(make_box<KeyValueProp>(arena, PropName(make_box<IdentName>(arena, id->span, id->sym)),
                                         Expr(make_box<Ident>(arena, value))));
        return;
      }
      case SiteKind::PatShorthand: {
        auto& n = *static_cast<ObjectPatProp*>(s.node);
        auto* ap = n.get<AssignPatProp>();
        const Atom* a = renamed(ap->key.id);
        if (!a) return;
        PropName key(make_box<IdentName>(arena, ap->key.id.span, ap->key.id.sym));
        BindingIdent binding = ap->key;
        binding.id.sym = *a;
        Pat value(make_box<BindingIdent>(arena, binding));
        if (ap->value) value = Pat(make_box<AssignPat>(arena, ap->span, value, *ap->value));
        n = ObjectPatProp(make_box<KeyValuePatProp>(arena, key, value));
        return;
      }
      case SiteKind::Import: {
        auto& n = *static_cast<ImportNamedSpecifier*>(s.node);
        if (renamed(n.local)) n.imported = ModuleExportName(make_box<Ident>(arena, n.local));
        return;
      }
      case SiteKind::Export: {
        auto& n = *static_cast<ExportNamedSpecifier*>(s.node);
        if (renamed(*n.orig.get<Ident>())) n.exported = ModuleExportName(make_box<Ident>(arena, *n.orig.get<Ident>()));
        return;
      }
    }
  }
};

// Returns false when kept names could clash (two kept bindings of one name, or a kept binding
// named like a free name): the caller then makes the program hygienic first.
bool mangle_once(Program& program, const PassContext& cx, bool may_retry) {
  Collector c(cx.module, cx.unresolved);
  c.visit_mut_program(program);
  const auto& scopes = c.scopes();
  const std::size_t nscopes = scopes.size();

  // Subtree ends (scopes are numbered in walk order, parents first) for ancestor checks.
  std::vector<std::uint32_t> subtree_end(nscopes);
  for (std::uint32_t s = 0; s < nscopes; ++s) subtree_end[s] = s;
  for (std::size_t s = nscopes; s-- > 1;) {
    std::uint32_t p = scopes[s].parent;
    subtree_end[p] = std::max(subtree_end[p], subtree_end[s]);
  }

  std::unordered_set<std::string_view> reserved(std::begin(reserved_words), std::end(reserved_words));
  for (auto n : c.free_names) reserved.insert(n);
  for (const auto& r : c.refs) {
    std::uint32_t b = c.table.find(r.id->ctxt.id, r.id->sym.view());
    if (b == ScopedNameTable::absent) {
      reserved.insert(r.id->sym.view());
      continue;
    }
    Binding& bd = c.bindings[b];
    // A reference outside its binding's scope (transforms can make such trees) keeps the name.
    if (!(bd.scope <= r.scope && r.scope <= subtree_end[bd.scope])) bd.keep = true;
    ++bd.count;
    c.occurrences.push_back({r.id, b});
  }
  // A direct eval or a with makes its scope and every enclosing one keep their names.
  std::vector<char> opaque = c.opaque_flags();
  for (auto& b : c.bindings)
    if (opaque[b.scope]) b.keep = true;

  // Kept names must not clash with each other or with free names.
  std::unordered_set<std::string_view> kept;
  bool clash = false;
  for (const auto& b : c.bindings)
    if (b.keep) {
      if (!kept.insert(b.name).second || reserved.contains(b.name)) clash = true;
    }
  if (clash && may_retry) return false;
  for (auto n : kept) reserved.insert(n);

  // Per scope: the mangled bindings, most frequent first.
  std::vector<std::uint32_t> order;
  order.reserve(c.bindings.size());
  for (std::uint32_t i = 0; i < c.bindings.size(); ++i)
    if (!c.bindings[i].keep) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const Binding& x = c.bindings[a];
    const Binding& y = c.bindings[b];
    if (x.scope != y.scope) return x.scope < y.scope;
    return x.count > y.count;
  });
  std::vector<std::uint32_t> own(nscopes, 0), base(nscopes, 0);
  for (std::uint32_t i : order) ++own[c.bindings[i].scope];
  for (std::uint32_t s = 1; s < nscopes; ++s) base[s] = base[scopes[s].parent] + own[scopes[s].parent];
  std::vector<std::uint32_t> slot_of(c.bindings.size(), none);
  std::vector<std::uint64_t> slot_count;
  std::uint32_t prev_scope = none, k = 0;
  for (std::uint32_t i : order) {
    const Binding& b = c.bindings[i];
    if (b.scope != prev_scope) {
      prev_scope = b.scope;
      k = 0;
    }
    std::uint32_t slot = base[b.scope] + k++;
    if (slot >= slot_count.size()) slot_count.resize(slot + 1, 0);
    slot_count[slot] += b.count;
    slot_of[i] = slot;
  }
  std::vector<std::uint32_t> slots(slot_count.size());
  for (std::uint32_t i = 0; i < slots.size(); ++i) slots[i] = i;
  std::stable_sort(slots.begin(), slots.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return slot_count[a] > slot_count[b]; });
  std::vector<Atom> slot_name(slots.size());
  std::uint64_t next = 0;
  for (std::uint32_t s : slots) {
    std::string n;
    do n = name_for(next++);
    while (reserved.contains(n));
    slot_name[s] = Atom(cx.arena.copy(n));
  }
  for (std::uint32_t i : order) c.bindings[i].renamed = slot_name[slot_of[i]];

  Renamer r{cx.arena, c.bindings, c.table};
  for (const Site& s : c.sites) r.fix_site(s);
  for (const Occurrence& o : c.occurrences) {
    const Binding& b = c.bindings[o.binding];
    if (!b.keep) o.id->sym = b.renamed;
  }
  return true;
}

}  // namespace

void mangle(Program& program, const PassContext& cx) {
  if (mangle_once(program, cx, true)) return;
  hygiene::rename_hygienic(program, cx.arena);
  mangle_once(program, cx, false);
}

}  // namespace ecma::minify::detail
