// Name mangling. One walk records every binding (keyed by name and syntax context, the scope it
// is declared in, how often it occurs) and every free name. Bindings then get slots, scope by
// scope from the outside in, in declaration order: the lowest slot that no outer binding
// referred to inside the scope holds, so sibling scopes and shadowed outer names reuse the
// same slots. Slots are ordered by their total frequency and named from the shortest names,
// skipping keywords, free names and the names of bindings that keep theirs.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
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
  // `expected`: about how many bindings the walk meets, which the tables reserve.
  Collector(bool strict, SyntaxContext unresolved, std::size_t expected)
      : BindingWalker(strict, false), unresolved_(unresolved) {
    take_in_place();
    table.reserve(expected);
    bindings.reserve(expected);
    occurrences.reserve(expected * 3);
  }

  // The name and context are copied so that the lookups after the walk read no tree node.
  struct Ref {
    Ident* id;
    std::uint32_t scope;
    std::uint32_t ctxt;
    std::string_view name;
  };

  ScopedNameTable table;  // (context, name) -> binding
  std::vector<Binding> bindings;
  std::vector<Occurrence> occurrences;
  // References whose binding was not declared yet when met (hoisted or free names): looked up
  // after the walk. The others are counted as they are met.
  std::vector<Ref> refs;
  // (scope, binding) of the references met in a scope other than their binding's.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> outer_refs;
  std::vector<Site> sites;
  std::vector<std::string_view> free_names;
  std::vector<Ref> hoisted;  // declarations met in a scope inside their binding's scope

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
    // A `var` (or sloppy block function) declared inside an inner scope is used there: nothing
    // in between may take its name (`catch (e) { var x = e; }`).
    if (current_scope() != scope) hoisted.push_back({&id, current_scope(), id.ctxt.id, id.sym.view()});
  }
  void on_reference(Ident& id, std::uint32_t scope) override {
    note_reference(id, scope);
    // A binding once declared stays what the lookup after the walk would find.
    std::uint32_t b = table.find(id.ctxt.id, id.sym.view());
    if (b == ScopedNameTable::absent) {
      refs.push_back({&id, scope, id.ctxt.id, id.sym.view()});
      return;
    }
    ++bindings[b].count;
    occurrences.push_back({&id, b});
    if (scope != bindings[b].scope) outer_refs.emplace_back(scope, b);
  }
  void on_intrinsic_tag(Ident& id) override { free_names.push_back(id.sym.view()); }

 private:
  SyntaxContext unresolved_;
};

constexpr std::string_view reserved_words[] = {
    "await",     "break",  "case",     "catch",  "class",      "const",   "continue",  "debugger",
    "default",   "delete", "do",       "else",   "enum",       "export",  "extends",   "false",
    "finally",   "for",    "function", "if",     "implements", "import",  "in",        "instanceof",
    "interface", "let",    "new",      "null",   "package",    "private", "protected", "public",
    "return",    "static", "super",    "switch", "this",       "throw",   "true",      "try",
    "typeof",    "var",    "void",     "while",  "with",       "yield",   "arguments", "eval",
    "undefined", "NaN",    "Infinity", "async",  "of",         "get",     "set"};

// The characters names are made of, most frequent in the output first (the order gzip likes
// best); digits never start a name.
struct Alphabet {
  std::string first = "etnrisoaulcfdphmgbvyxwkjqzETNRISOAULCFDPHMGBVYXWKJQZ$_";
  std::string next = "etnrisoaulcfdphmgbvyxwkjqzETNRISOAULCFDPHMGBVYXWKJQZ$_0123456789";

  // Orders both by the characters' counts in the source text, less those of its comments and
  // of the names that are about to be replaced.
  void order_by(std::string_view text, const Comments* comments, const std::vector<Binding>& bindings) {
    if (text.empty()) return;
    // Four tables, summed after, so that runs of one character do not wait on one counter.
    std::array<std::array<std::int64_t, 256>, 4> part{};
    std::size_t i = 0;
    for (; i + 4 <= text.size(); i += 4) {
      ++part[0][static_cast<unsigned char>(text[i])];
      ++part[1][static_cast<unsigned char>(text[i + 1])];
      ++part[2][static_cast<unsigned char>(text[i + 2])];
      ++part[3][static_cast<unsigned char>(text[i + 3])];
    }
    for (; i < text.size(); ++i) ++part[0][static_cast<unsigned char>(text[i])];
    std::array<std::int64_t, 256> freq{};
    for (std::size_t c = 0; c < 256; ++c) freq[c] = part[0][c] + part[1][c] + part[2][c] + part[3][c];
    if (comments)
      for (const auto* table : {&comments->all_leading(), &comments->all_trailing()})
        for (const auto& [pos, list] : *table)
          for (const Comment& cm : list)
            for (unsigned char c : cm.text) --freq[c];
    for (const Binding& b : bindings)
      if (!b.keep)
        for (unsigned char c : b.name) freq[c] -= b.count;
    auto by_freq = [&](char a, char b) {
      return freq[static_cast<unsigned char>(a)] > freq[static_cast<unsigned char>(b)];
    };
    std::stable_sort(first.begin(), first.end(), by_freq);
    std::stable_sort(next.begin(), next.end(), by_freq);
  }

  std::string name_for(std::uint64_t n) const {
    std::string s;
    s.push_back(first[n % first.size()]);
    n /= first.size();
    while (n > 0) {
      --n;
      s.push_back(next[n % next.size()]);
      n /= next.size();
    }
    return s;
  }
};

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
  // About one binding per 64 bytes of source (typescript.js has one per 90).
  Collector c(cx.module, cx.unresolved, cx.text.size() / 64);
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
  std::vector<std::pair<std::uint32_t, std::uint32_t>> uses;  // (scope, binding) of outer references
  for (const auto& h : c.hoisted) uses.emplace_back(h.scope, c.table.find(h.ctxt, h.name));
  // A body's declarations may not take a parameter's name (a `let` beside a parameter of that
  // name is an error), though the body sits in a scope inside the parameters'.
  std::vector<std::uint32_t> body_of(nscopes, none);
  for (std::uint32_t s = 1; s < nscopes; ++s)
    if (scopes[s].param_body) body_of[scopes[s].parent] = s;
  for (std::uint32_t b = 0; b < c.bindings.size(); ++b)
    if (body_of[c.bindings[b].scope] != none) uses.emplace_back(body_of[c.bindings[b].scope], b);
  // A reference outside its binding's scope (transforms can make such trees) keeps the name.
  const auto outside = [&](const Binding& bd, std::uint32_t scope) {
    return !(bd.scope <= scope && scope <= subtree_end[bd.scope]);
  };
  for (const auto& [scope, b] : c.outer_refs) {
    Binding& bd = c.bindings[b];
    if (outside(bd, scope)) bd.keep = true;
    uses.emplace_back(scope, b);
  }
  for (const auto& r : c.refs) {
    std::uint32_t b = c.table.find(r.ctxt, r.name);
    if (b == ScopedNameTable::absent) {
      reserved.insert(r.name);
      continue;
    }
    Binding& bd = c.bindings[b];
    if (outside(bd, r.scope)) bd.keep = true;
    ++bd.count;
    c.occurrences.push_back({r.id, b});
    if (r.scope != bd.scope) uses.emplace_back(r.scope, b);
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

  // Per scope: the mangled bindings in declaration order (parameters first). Functions then
  // start their parameter lists with the same names, which gzip rewards more than giving the
  // shortest names to the most frequent bindings of each scope.
  // Grouped by scope in one counting pass (declaration order kept within a scope).
  std::vector<std::uint32_t> order;
  {
    std::vector<std::uint32_t> at(nscopes + 1, 0);
    for (const Binding& b : c.bindings)
      if (!b.keep) ++at[b.scope + 1];
    for (std::size_t s = 1; s <= nscopes; ++s) at[s] += at[s - 1];
    order.resize(at[nscopes]);
    for (std::uint32_t i = 0; i < c.bindings.size(); ++i)
      if (!c.bindings[i].keep) order[at[c.bindings[i].scope]++] = i;
  }
  // The outer bindings each scope's subtree refers to: the scope's own bindings must not take
  // their slots. A walk up from a reference stops where the same binding was met before.
  // Per scope s, enclosed[enclosed_at[s] .. enclosed_at[s + 1]).
  std::vector<std::uint32_t> enclosed, enclosed_at(nscopes + 1, 0);
  {
    // The uses grouped by binding, so that one mark per scope (the binding last met there)
    // tells the scopes already walked.
    std::vector<std::uint32_t> first(c.bindings.size() + 1, 0);
    for (const auto& u : uses) ++first[u.second + 1];
    for (std::size_t b = 1; b < first.size(); ++b) first[b] += first[b - 1];
    std::vector<std::uint32_t> use_scopes(uses.size());
    {
      std::vector<std::uint32_t> at(first.begin(), first.end() - 1);
      for (const auto& [scope, b] : uses) use_scopes[at[b]++] = scope;
    }
    std::vector<std::uint32_t> met(nscopes, none);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> marks;  // (scope, binding)
    marks.reserve(uses.size());
    for (std::uint32_t b = 0; b < c.bindings.size(); ++b) {
      const Binding& bd = c.bindings[b];
      if (bd.keep) continue;
      for (std::uint32_t u = first[b]; u < first[b + 1]; ++u)
        for (std::uint32_t s = use_scopes[u]; s != bd.scope; s = scopes[s].parent) {
          if (met[s] == b) break;
          met[s] = b;
          marks.emplace_back(s, b);
        }
    }
    for (const auto& m : marks) ++enclosed_at[m.first + 1];
    for (std::size_t s = 1; s <= nscopes; ++s) enclosed_at[s] += enclosed_at[s - 1];
    enclosed.resize(marks.size());
    std::vector<std::uint32_t> at(enclosed_at.begin(), enclosed_at.end() - 1);
    for (const auto& [s, b] : marks) enclosed[at[s]++] = b;
  }
  // Scopes in walk order (parents first); each binding takes the lowest slot that neither a
  // binding it can see and that is used here nor an earlier binding of its scope holds.
  std::vector<std::uint32_t> slot_of(c.bindings.size(), none);
  std::vector<std::uint64_t> slot_count;
  std::vector<char> taken;
  auto set_taken = [&](std::uint32_t slot, char v) {
    if (slot >= taken.size()) taken.resize(slot + 1, 0);
    taken[slot] = v;
  };
  for (std::size_t i = 0; i < order.size();) {
    std::uint32_t scope = c.bindings[order[i]].scope;
    std::size_t end = i;
    while (end < order.size() && c.bindings[order[end]].scope == scope) ++end;
    const std::span<const std::uint32_t> seen(enclosed.data() + enclosed_at[scope],
                                              enclosed_at[scope + 1] - enclosed_at[scope]);
    for (std::uint32_t x : seen) set_taken(slot_of[x], 1);
    std::uint32_t k = 0;
    for (std::size_t j = i; j < end; ++j) {
      while (k < taken.size() && taken[k]) ++k;
      slot_of[order[j]] = k;
      set_taken(k, 1);
      if (k >= slot_count.size()) slot_count.resize(k + 1, 0);
      slot_count[k] += c.bindings[order[j]].count;
    }
    for (std::uint32_t x : seen) taken[slot_of[x]] = 0;
    for (std::size_t j = i; j < end; ++j) taken[slot_of[order[j]]] = 0;
    i = end;
  }
  // The most used slots get the shortest names; among slots whose names have one length, the
  // lower slots (the earlier bindings of their scopes) take the earlier names, so parameter
  // lists and declarations repeat the same few names, which gzip likes.
  std::vector<std::uint32_t> slots(slot_count.size());
  for (std::uint32_t i = 0; i < slots.size(); ++i) slots[i] = i;
  std::stable_sort(slots.begin(), slots.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return slot_count[a] > slot_count[b]; });
  Alphabet alphabet;
  alphabet.order_by(cx.text, cx.comments, c.bindings);
  std::vector<std::string> names(slots.size());
  std::uint64_t next = 0;
  for (auto& n : names) {
    do n = alphabet.name_for(next++);
    while (reserved.contains(n));
  }
  for (std::size_t i = 0; i < names.size();) {
    std::size_t end = i;
    while (end < names.size() && names[end].size() == names[i].size()) ++end;
    std::sort(slots.begin() + static_cast<std::ptrdiff_t>(i), slots.begin() + static_cast<std::ptrdiff_t>(end));
    i = end;
  }
  std::vector<Atom> slot_name(slots.size());
  for (std::size_t i = 0; i < slots.size(); ++i) slot_name[slots[i]] = Atom(cx.arena.copy(names[i]));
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
