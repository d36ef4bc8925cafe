// The scope resolver: one walk records every scope's declarations (giving each binding its
// scope's context) and every reference with its scope; the references are then resolved in
// walk order against a replay of the scope tree that keeps each name's innermost binding.

#include "ecma/hygiene/bindings.h"
#include "ecma/hygiene/hygiene.h"
#include "ecma/hygiene/scope_walker.h"

namespace ecma::hygiene {

namespace {

struct ResolveBuffers {
  struct Ref {
    Ident* id;
    std::uint32_t atom;
    std::uint32_t scope;
  };
  AtomTable atoms;
  ScopedBindings bindings;
  BindingReplay replay;
  std::vector<Ref> refs;
  std::vector<SyntaxContext> contexts;
  void clear() {
    atoms.clear();
    bindings.clear();
    refs.clear();
    contexts.clear();
  }
};

class Resolver final : public ScopeWalker {
 public:
  Resolver(const ResolverOptions& o, bool strict, ResolveBuffers& b)
      : ScopeWalker(o.typescript, strict), unresolved_(context_of(o.unresolved_mark)), b_(b) {
    b_.contexts.push_back(context_of(o.top_level_mark));
  }

  void finish() {
    const auto& sc = scopes();
    b_.contexts.resize(sc.size(), SyntaxContext::empty());
    b_.bindings.group(static_cast<std::uint32_t>(sc.size()), b_.atoms.size(), false);
    b_.replay.start(sc, b_.bindings, b_.atoms.size());
    const auto& decls = b_.bindings.decls;
    for (const auto& r : b_.refs) {
      b_.replay.move_to(r.scope);
      const std::uint32_t d = b_.replay.top(r.atom);
      r.id->ctxt = d == ScopedBindings::none ? unresolved_ : SyntaxContext{decls[d].ctxt};
    }
  }

 protected:
  void on_scope(std::uint32_t scope) override {
    // Contexts of inner scopes are made when the scope first declares something.
    if (b_.contexts.size() <= scope) b_.contexts.resize(scope + 1, SyntaxContext::empty());
  }
  void on_declare(Ident& id, std::uint32_t scope) override {
    SyntaxContext& c = b_.contexts[scope];
    if (c.is_empty()) c = context_of(Mark::fresh());
    id.ctxt = c;
    b_.bindings.decls.push_back({b_.atoms.intern(id.sym.view()), c.id, scope});
  }
  void on_reference(Ident& id, std::uint32_t scope) override {
    b_.refs.push_back({&id, b_.atoms.intern(id.sym.view()), scope});
  }
  void on_intrinsic_tag(Ident& id) override { id.ctxt = unresolved_; }

 private:
  SyntaxContext unresolved_;
  ResolveBuffers& b_;
};

}  // namespace

void resolve(Program& program, const ResolverOptions& options) {
  ThreadBuffers<ResolveBuffers> buffers;
  Resolver r(options, is_module(program), *buffers);
  r.visit_mut_program(program);
  r.finish();
}

}  // namespace ecma::hygiene
