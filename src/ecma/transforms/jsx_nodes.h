#pragma once
// Small builders for the nodes the JSX and refresh passes make. Built nodes carry the dummy
// span unless a source position is given.

#include <optional>
#include <string_view>

#include "ecma/ast/ast.h"

namespace ecma::transforms::build {

inline Ident ident(std::string_view name, SyntaxContext ctxt, Span span = dummy_span) {
  return Ident{span, Atom(name), ctxt, false};
}
inline Expr ident_expr(Arena& a, std::string_view name, SyntaxContext ctxt, Span span = dummy_span) {
  return Expr(make_box<Ident>(a, ident(name, ctxt, span)));
}
inline Expr ident_expr(Arena& a, const Ident& id) { return Expr(make_box<Ident>(a, id)); }
// The text is copied into the arena.
inline Expr str(Arena& a, std::string_view value, Span span = dummy_span) {
  return Expr(make_box<Str>(a, span, Atom(a.copy(value)), std::nullopt));
}
inline Expr num(Arena& a, double v) { return Expr(make_box<Num>(a, dummy_span, v, std::nullopt)); }
inline Expr boolean(Arena& a, bool v, Span span = dummy_span) { return Expr(make_box<Bool>(a, span, v)); }
inline Expr void0(Arena& a) { return Expr(make_box<UnaryExpr>(a, dummy_span, UnaryOp::Void, num(a, 0))); }
inline Expr this_expr(Arena& a) { return Expr(make_box<ThisExpr>(a, dummy_span)); }
inline Expr member(Arena& a, Expr obj, std::string_view prop, Span span = dummy_span) {
  return Expr(make_box<MemberExpr>(a, span, obj, MemberProp(make_box<IdentName>(a, dummy_span, Atom(a.copy(prop))))));
}
inline ExprOrSpread arg(Expr e) { return ExprOrSpread{std::nullopt, e}; }
inline Expr call(Arena& a, Expr callee, Vec<ExprOrSpread> args, Span span = dummy_span) {
  return Expr(make_box<CallExpr>(a, span, SyntaxContext::empty(), Callee(callee), args));
}
inline Expr assign(Arena& a, const Ident& left, Expr right) {
  return Expr(make_box<AssignExpr>(a, dummy_span, AssignOp::Assign,
                                   AssignTarget(make_box<BindingIdent>(a, left, std::nullopt)), right));
}
// A property `name: value`, `name` as written when it is an identifier name, else quoted.
inline PropOrSpread key_value(Arena& a, std::string_view name, Expr value, bool as_ident, Span key_span = dummy_span) {
  PropName key = as_ident ? PropName(make_box<IdentName>(a, key_span, Atom(a.copy(name))))
                          : PropName(make_box<Str>(a, key_span, Atom(a.copy(name)), std::nullopt));
  return PropOrSpread(Prop(make_box<KeyValueProp>(a, key, value)));
}
inline Stmt expr_stmt(Arena& a, Expr e) { return Stmt(make_box<ExprStmt>(a, dummy_span, e)); }
// `var name = init` (or `var name` without init) as one declarator.
inline VarDeclarator declarator(Arena& a, const Ident& name, std::optional<Expr> init) {
  return VarDeclarator{dummy_span, Pat(make_box<BindingIdent>(a, name, std::nullopt)), init, false};
}
inline Stmt var_decl(Arena& a, Vec<VarDeclarator> decls) {
  return Stmt(Decl(make_box<VarDecl>(a, dummy_span, SyntaxContext::empty(), VarDeclKind::Var, false, decls)));
}

// Number of leading items of a body that form its directive prologue ("use strict" and the like).
template <class Body, class StmtOf>
std::size_t directive_count(const Body& body, StmtOf stmt_of) {
  std::size_t at = 0;
  while (at < body.size()) {
    const Stmt* st = stmt_of(body[at]);
    if (!st) break;
    auto* es = st->template get<ExprStmt>();
    if (!es || !es->expr.template is<Str>()) break;
    ++at;
  }
  return at;
}

}  // namespace ecma::transforms::build
