// The scope resolver: one walk records every scope's declarations (giving each binding its
// scope's context) and every reference with its scope; a second pass over the references
// looks each one up along its scope chain.

#include "ecma/hygiene/hygiene.h"
#include "ecma/hygiene/name_table.h"
#include "ecma/hygiene/scope_walker.h"

namespace ecma::hygiene {

namespace {

class Resolver final : public ScopeWalker {
 public:
  Resolver(const ResolverOptions& o, bool strict)
      : ScopeWalker(o.typescript, strict), unresolved_(context_of(o.unresolved_mark)) {
    contexts_.push_back(context_of(o.top_level_mark));
  }

  void finish() {
    // Each scope's nearest ancestor that declares something (scopes are numbered in walk order,
    // so a parent comes before its children): the lookups below skip the scopes that declare
    // nothing without visiting them. The outermost scope always counts.
    const auto& sc = scopes();
    contexts_.resize(sc.size(), SyntaxContext::empty());
    std::vector<std::uint32_t> up(sc.size(), no_scope);
    for (std::uint32_t s = 1; s < sc.size(); ++s) {
      const std::uint32_t p = sc[s].parent;
      up[s] = (p == 0 || !contexts_[p].is_empty()) ? p : up[p];
    }
    for (const Ref& r : refs_) {
      std::string_view name = r.id->sym.view();
      const std::uint64_t name_h = ScopedNameTable::name_hash(name);
      SyntaxContext ctxt = unresolved_;
      std::uint32_t s = r.scope;
      if (s != 0 && contexts_[s].is_empty()) s = up[s];
      for (; s != no_scope; s = up[s]) {
        if (table_.find(s, name, name_h) != ScopedNameTable::absent) {
          ctxt = contexts_[s];
          break;
        }
      }
      r.id->ctxt = ctxt;
    }
  }

 protected:
  void on_scope(std::uint32_t scope) override {
    // Contexts of inner scopes are made when the scope first declares something.
    if (contexts_.size() <= scope) contexts_.resize(scope + 1, SyntaxContext::empty());
  }
  void on_declare(Ident& id, std::uint32_t scope) override {
    if (contexts_[scope].is_empty()) contexts_[scope] = context_of(Mark::fresh());
    table_.insert(scope, id.sym.view(), 1);
    id.ctxt = contexts_[scope];
  }
  void on_reference(Ident& id, std::uint32_t scope) override { refs_.push_back({&id, scope}); }
  void on_intrinsic_tag(Ident& id) override { id.ctxt = unresolved_; }

 private:
  struct Ref {
    Ident* id;
    std::uint32_t scope;
  };
  SyntaxContext unresolved_;
  std::vector<SyntaxContext> contexts_;
  ScopedNameTable table_;
  std::vector<Ref> refs_;
};

}  // namespace

void resolve(Program& program, const ResolverOptions& options) {
  Resolver r(options, is_module(program));
  r.visit_mut_program(program);
  r.finish();
}

}  // namespace ecma::hygiene
