#include "ecma/hygiene/erasure.h"

#include <vector>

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

namespace {

// What a namespace body learns from one of its items: an answer, or a nested namespace to ask.
struct ItemAnswer {
  bool instantiated = false;
  const TsNamespaceBody* nested = nullptr;
};

ItemAnswer in_body(const Decl& d) {
  if (is_type(d)) return {};
  if (auto* m = d.get<TsModuleDecl>()) return m->body ? ItemAnswer{false, &*m->body} : ItemAnswer{true};
  return {true};
}

ItemAnswer in_body(const ModuleItem& item) {
  if (auto* s = item.sub<Stmt>()) {
    const Decl* d = s->sub<Decl>();
    return d ? in_body(*d) : ItemAnswer{true};
  }
  if (auto* md = item.sub<ModuleDecl>()) {
    if (auto* ed = md->get<ExportDecl>()) return in_body(ed->decl);
    if (auto* ie = md->get<TsImportEqualsDecl>()) return {ie->is_export};
  }
  return {};
}

}  // namespace

bool Erasure::instantiated(const TsNamespaceBody& root) {
  if (auto it = bodies_.find(&root); it != bodies_.end()) return it->second;
  // Nested namespaces are read with a stack of their own, as deep as the source nests them.
  struct Frame {
    const TsNamespaceBody* body;
    const TsNamespaceBody* innermost;  // the end of a `namespace A.B.C` chain
    std::size_t next = 0;
    bool waiting = false;  // on the nested namespace above it on the stack
  };
  std::vector<Frame> stack;
  auto open = [&](const TsNamespaceBody& body) {
    const TsNamespaceBody* cur = &body;
    while (auto* nd = cur->get<TsNamespaceDecl>()) cur = &nd->body;
    stack.push_back({&body, cur});
  };
  open(root);
  bool last = false;
  while (!stack.empty()) {
    Frame& f = stack.back();
    bool result = false;
    if (f.waiting) {
      f.waiting = false;
      result = last;
    }
    const TsNamespaceBody* nested = nullptr;
    if (const TsModuleBlock* block = f.innermost->get<TsModuleBlock>()) {
      while (!result && f.next < block->body.size()) {
        ItemAnswer a = in_body(block->body[f.next++]);
        if (!a.nested) {
          result = a.instantiated;
        } else if (auto it = bodies_.find(a.nested); it != bodies_.end()) {
          result = it->second;
        } else {
          nested = a.nested;
          break;
        }
      }
    }
    if (nested) {
      f.waiting = true;
      open(*nested);
      continue;
    }
    // Every body on a chain has the innermost block's answer.
    for (const TsNamespaceBody* b = f.body;; b = &b->get<TsNamespaceDecl>()->body) {
      bodies_.emplace(b, result);
      if (b == f.innermost) break;
    }
    stack.pop_back();
    last = result;
  }
  return last;
}

}  // namespace ecma::hygiene
