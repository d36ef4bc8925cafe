// The scope resolver: one walk records every scope's declarations (giving each binding its
// scope's context) and every reference with its scope; the references are then resolved in
// walk order against a replay of the scope tree that keeps each name's innermost binding.

#include "ecma/hygiene/bindings.h"
#include "ecma/hygiene/hygiene.h"
#include "ecma/hygiene/scope_walker.h"

namespace ecma::hygiene {

namespace {

struct ResolveBuffers {
  AtomTable atoms;
  ScopedBindings bindings;
  BindingReplay replay;
  std::vector<ScopeWalker::Entry> refs;
  std::vector<SyntaxContext> contexts;
  // The ambient declarations, and for ambient_reads the bindings and ambient declarations of
  // their names together.
  std::vector<ScopeWalker::Entry> ambient;
  std::vector<std::uint8_t> ambient_named;  // by atom
  ScopedBindings with_ambient;
  BindingReplay with_ambient_replay;
  void clear() {
    atoms.clear();
    bindings.clear();
    refs.clear();
    contexts.clear();
    ambient.clear();
  }
};

class Resolver final : public ObservedWalk<ScopeWalker> {
 public:
  Resolver(const ResolverOptions& o, bool strict, ResolveBuffers& b)
      : ObservedWalk<ScopeWalker>(o.typescript, strict), unresolved_(context_of(o.unresolved_mark)), b_(b) {
    observer = o.observer;
    b_.contexts.push_back(context_of(o.top_level_mark));
    record_into(b_.atoms, b_.bindings.decls, b_.refs);
    if (o.ambient_reads) record_ambient_into(b_.ambient);
  }

  void finish() {
    const auto& sc = scopes();
    // Each scope's context is made when the scope first declares something, in walk order.
    b_.contexts.resize(sc.size(), SyntaxContext::empty());
    for (auto& d : b_.bindings.decls) {
      SyntaxContext& c = b_.contexts[d.scope];
      if (c.is_empty()) c = context_of(Mark::fresh());
      d.id->ctxt = c;
      d.ctxt = c.id;
    }
    b_.bindings.group(static_cast<std::uint32_t>(sc.size()), b_.atoms.size(), false);
    b_.replay.start(sc, b_.bindings, b_.atoms.size());
    const auto& decls = b_.bindings.decls;
    for (const auto& r : b_.refs) {
      b_.replay.move_to(r.scope);
      const std::uint32_t d = b_.replay.top(r.atom);
      r.id->ctxt = d == ScopedBindings::none ? unresolved_ : SyntaxContext{decls[d].ctxt};
    }
  }

  // Replays the scopes again with the ambient declarations as bindings, for the references to
  // their names alone: a reference whose innermost declaration's scope holds an ambient one is
  // an ambient read.
  void find_ambient_reads(std::vector<const Ident*>& out) {
    if (b_.ambient.empty()) return;
    std::vector<std::uint8_t>& named = b_.ambient_named;
    named.assign(b_.atoms.size(), 0);
    for (const auto& a : b_.ambient) named[a.atom] = 1;
    ScopedBindings& all = b_.with_ambient;
    all.clear();
    for (const auto& d : b_.bindings.decls)
      if (named[d.atom]) all.decls.push_back(d);
    const std::size_t first_ambient = all.decls.size();
    all.decls.insert(all.decls.end(), b_.ambient.begin(), b_.ambient.end());
    const auto& sc = scopes();
    all.group(static_cast<std::uint32_t>(sc.size()), b_.atoms.size(), false);
    BindingReplay& replay = b_.with_ambient_replay;
    replay.start(sc, all, b_.atoms.size());
    for (const auto& r : b_.refs) {
      if (!named[r.atom]) continue;
      replay.move_to(r.scope);
      const std::uint32_t top = replay.top(r.atom);
      if (top == ScopedBindings::none) continue;
      const std::uint32_t scope = all.decls[top].scope;
      for (std::uint32_t d = top; d != ScopedBindings::none && all.decls[d].scope == scope; d = replay.shadowed(d))
        if (d >= first_ambient) {
          out.push_back(r.id);
          break;
        }
    }
  }

 protected:
  void on_intrinsic_tag(Ident& id) override { id.ctxt = unresolved_; }

 private:
  SyntaxContext unresolved_;
  ResolveBuffers& b_;
};

}  // namespace

struct ResolvedNames::Table {
  AtomTable atoms;
  std::vector<std::uint8_t> declared;  // by atom
};

namespace {

// A table let go on this thread, kept with its room for the next module's names.
thread_local std::unique_ptr<ResolvedNames::Table> spare_table;

}  // namespace

ResolvedNames::ResolvedNames() : table(spare_table ? std::move(spare_table) : std::make_unique<Table>()) {}

ResolvedNames::~ResolvedNames() {
  if (!table || spare_table) return;
  table->atoms.clear();
  spare_table = std::move(table);
}

bool ResolvedNames::mentions(std::string_view name) const { return table->atoms.find(name) != AtomTable::none; }

bool ResolvedNames::declares(std::string_view name) const {
  const std::uint32_t a = table->atoms.find(name);
  return a != AtomTable::none && table->declared[a];
}

void resolve(Program& program, const ResolverOptions& options) {
  ThreadBuffers<ResolveBuffers> buffers;
  Resolver r(options, is_module(program), *buffers);
  r.visit_mut_program(program);
  r.finish();
  if (options.ambient_reads) r.find_ambient_reads(*options.ambient_reads);
  if (ResolvedNames* names = options.names) {
    // The walk's table changes hands (the buffers get the one it replaces, emptied on next use).
    ResolvedNames::Table& t = *names->table;
    std::swap(t.atoms, buffers->atoms);
    t.declared.assign(t.atoms.size(), 0);
    for (const auto& d : buffers->bindings.decls) t.declared[d.atom] = 1;
  }
}

}  // namespace ecma::hygiene
