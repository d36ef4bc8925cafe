#include "ecma/hygiene/erasure.h"

namespace ecma::hygiene {

namespace {

bool is_type(const Decl& d) {
  return d.is<TsInterfaceDecl>() || d.is<TsTypeAliasDecl>() || d.is<FlowOpaqueType>() ||
         d.is<FlowDeclareModuleExports>();
}

}  // namespace

bool Erasure::instantiated(const Decl& d) {
  if (is_type(d)) return false;
  if (auto* m = d.get<TsModuleDecl>())
    return !m->declare && !m->global && m->id.is<Ident>() && m->body && instantiated(*m->body);
  if (auto* e = d.get<TsEnumDecl>()) return !e->declare;
  if (auto* f = d.get<FnDecl>()) return !f->declare && f->function->body.has_value();
  if (auto* c = d.get<ClassDecl>()) return !c->declare;
  if (auto* v = d.get<VarDecl>()) return !v->declare;
  return true;
}

bool Erasure::counts_in_body(const Decl& d) {
  if (is_type(d)) return false;
  if (auto* m = d.get<TsModuleDecl>()) return !m->body || instantiated(*m->body);
  return true;
}

bool Erasure::instantiated(const TsNamespaceBody& body) {
  if (auto it = bodies_.find(&body); it != bodies_.end()) return it->second;
  // Down a `namespace A.B.C` chain: every body on it has the innermost block's answer.
  bool result = false;
  const TsNamespaceBody* cur = &body;
  while (auto* nd = cur->get<TsNamespaceDecl>()) cur = &nd->body;
  if (const TsModuleBlock* block = cur->get<TsModuleBlock>()) {
    for (const ModuleItem& item : block->body) {
      if (auto* s = item.sub<Stmt>()) {
        const Decl* d = s->sub<Decl>();
        result = !d || counts_in_body(*d);
      } else if (auto* md = item.sub<ModuleDecl>()) {
        if (auto* ed = md->get<ExportDecl>())
          result = counts_in_body(ed->decl);
        else if (auto* ie = md->get<TsImportEqualsDecl>())
          result = ie->is_export;
      }
      if (result) break;
    }
  }
  for (const TsNamespaceBody* b = &body;; b = &b->get<TsNamespaceDecl>()->body) {
    bodies_.emplace(b, result);
    if (b == cur) break;
  }
  return result;
}

bool namespace_instantiated(const TsNamespaceBody& body) { return Erasure{}.instantiated(body); }
bool decl_instantiated(const Decl& d) { return Erasure{}.instantiated(d); }

}  // namespace ecma::hygiene
