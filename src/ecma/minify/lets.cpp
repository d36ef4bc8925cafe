// `const` declarations that nothing writes become `let`: two bytes shorter, and the same
// binding, since a `let` that is never written behaves as a `const` does (the same scope, the
// same temporal dead zone, one binding per loop iteration). A write to a `const` throws, so a
// declaration with any write to its names stays as it is.
//
// Bindings are told apart by name and context, as everywhere in the minifier. A direct `eval` or
// a `with` anywhere can write a binding out of sight, so a program holding one keeps its
// `const`s; so do the top-level declarations of a script, which other scripts can write.

#include <vector>

#include "ecma/hygiene/name_table.h"
#include "ecma/minify/internal.h"

namespace ecma::minify::detail {

namespace {

// The bindings written, by (context, name).
class WrittenSet {
 public:
  void insert(const Ident& id) { table_.insert(id.ctxt.id, id.sym.view(), 0); }
  bool contains(const Ident& id) const {
    return table_.find(id.ctxt.id, id.sym.view()) != hygiene::ScopedNameTable::absent;
  }

 private:
  hygiene::ScopedNameTable table_;
};

// The identifier an assignment or update writes through parentheses, if any.
const Ident* written_ident(const Expr& e) {
  const Expr* cur = &e;
  while (const auto* paren = cur->get<ParenExpr>()) cur = &paren->expr;
  return cur->get<Ident>();
}

}  // namespace

void ConstantNotes::on_script(Script& n) {
  for (auto& stmt : n.body)
    if (Decl* d = stmt.sub<Decl>())
      if (auto* v = d->get<VarDecl>()) script_level_.insert(v);
}
void ConstantNotes::on_var_decl(VarDecl& n) {
  if (n.kind == VarDeclKind::Const && !n.declare && !script_level_.contains(&n)) constants.push_back(&n);
}
void ConstantNotes::on_assign_expr(AssignExpr& n) {
  if (auto* b = n.left.get<BindingIdent>()) {
    write(b->id);
  } else if (auto* p = n.left.get<ParenExpr>()) {
    if (const Ident* id = written_ident(p->expr)) write(*id);
  } else if (auto* a = n.left.get<ArrayPat>()) {
    write_array(*a);
  } else if (auto* o = n.left.get<ObjectPat>()) {
    write_object(*o);
  }
}
void ConstantNotes::on_update_expr(UpdateExpr& n) {
  if (const Ident* id = written_ident(n.arg)) write(*id);
}
void ConstantNotes::on_for_in_stmt(ForInStmt& n) {
  if (Pat* p = n.left.sub<Pat>()) write_pat(*p);
}
void ConstantNotes::on_for_of_stmt(ForOfStmt& n) {
  if (Pat* p = n.left.sub<Pat>()) write_pat(*p);
}
void ConstantNotes::on_with_stmt(WithStmt&) { opaque = true; }
void ConstantNotes::on_call_expr(CallExpr& n) {
  if (const Expr* callee = n.callee.sub<Expr>())
    if (const Ident* id = written_ident(*callee); id && id->sym.view() == "eval") opaque = true;
}
// The names a pattern in an assignment or a loop head writes; a member in it writes none.
void ConstantNotes::write_pat(const Pat& p) {
  if (const auto* b = p.get<BindingIdent>()) {
    write(b->id);
  } else if (const auto* a = p.get<ArrayPat>()) {
    write_array(*a);
  } else if (const auto* o = p.get<ObjectPat>()) {
    write_object(*o);
  } else if (const auto* r = p.get<RestPat>()) {
    write_pat(r->arg);
  } else if (const auto* d = p.get<AssignPat>()) {
    write_pat(d->left);
  } else if (const Expr* e = p.sub<Expr>()) {
    if (const Ident* id = written_ident(*e)) write(*id);
  }
}
void ConstantNotes::write_array(const ArrayPat& a) {
  for (const auto& elem : a.elems)
    if (elem) write_pat(*elem);
}
void ConstantNotes::write_object(const ObjectPat& o) {
  for (const auto& prop : o.props) {
    if (const auto* kv = prop.get<KeyValuePatProp>()) {
      write_pat(kv->value);
    } else if (const auto* shorthand = prop.get<AssignPatProp>()) {
      write(shorthand->key.id);
    } else if (const auto* rest = prop.get<RestPat>()) {
      write_pat(rest->arg);
    }
  }
}

namespace {

// The notes taken on a walk of the minifier's own.
class WriteCollector final : public hygiene::ObservedWalk<VisitMut> {
 public:
  ConstantNotes notes;
  WriteCollector() { observer = &notes; }
};

// Whether any name the pattern declares is written.
bool declares_written(const Pat& p, const WrittenSet& written) {
  if (const auto* b = p.get<BindingIdent>()) return written.contains(b->id);
  if (const auto* a = p.get<ArrayPat>()) {
    for (const auto& elem : a->elems)
      if (elem && declares_written(*elem, written)) return true;
    return false;
  }
  if (const auto* o = p.get<ObjectPat>()) {
    for (const auto& prop : o->props) {
      if (const auto* kv = prop.get<KeyValuePatProp>()) {
        if (declares_written(kv->value, written)) return true;
      } else if (const auto* shorthand = prop.get<AssignPatProp>()) {
        if (written.contains(shorthand->key.id)) return true;
      } else if (const auto* rest = prop.get<RestPat>()) {
        if (declares_written(rest->arg, written)) return true;
      }
    }
    return false;
  }
  if (const auto* r = p.get<RestPat>()) return declares_written(r->arg, written);
  if (const auto* d = p.get<AssignPat>()) return declares_written(d->left, written);
  // Anything else in a declaration is not ours to judge.
  return true;
}

}  // namespace

void relax_constants(Program& program, const ConstantNotes* notes) {
  WriteCollector collector;
  if (!notes) {
    collector.visit_mut_program(program);
    notes = &collector.notes;
  }
  if (notes->opaque) return;
  WrittenSet written;
  for (const Ident* id : notes->written) written.insert(*id);
  for (VarDecl* decl : notes->constants) {
    bool is_written = false;
    for (const auto& declarator : decl->decls) is_written = is_written || declares_written(declarator.name, written);
    if (!is_written) decl->kind = VarDeclKind::Let;
  }
}

}  // namespace ecma::minify::detail
