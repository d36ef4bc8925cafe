// JSX elements, fragments, attributes and children.

#include "ecma/print/impl.h"
#include "ecma/print/text.h"

namespace ecma::print_detail {

// Used for both the opening and the closing tag. A dotted name is stored with its last part
// outermost, so the links are gathered first and printed in reverse: for `a.b.c` the chain holds
// `.c`, then `.b`, and the object of the last link is the identifier `a`. The innermost object
// must be an Ident, as it is dereferenced unchecked.
void Printer::jsx_name(const JSXElementName& n) {
  std::visit(support::Overloaded{
                 [&](const ArenaBox<Ident>& i) { ident(*i); },
                 [&](const ArenaBox<JSXMemberExpr>& m) {
                   // Member names nest leftwards: print the chain from its root.
                   std::vector<const JSXMemberExpr*> chain;
                   const JSXMemberExpr* cur = &*m;
                   for (;;) {
                     chain.push_back(cur);
                     if (auto inner = cur->obj.get<JSXMemberExpr>())
                       cur = inner;
                     else
                       break;
                   }
                   ident(*chain.back()->obj.get<Ident>());
                   for (size_t i = chain.size(); i-- > 0;) {
                     w.punct('.');
                     ident_name(chain[i]->prop);
                   }
                 },
                 [&](const ArenaBox<JSXNamespacedName>& ns) {
                   ident_name(ns->ns);
                   w.punct(':');
                   ident_name(ns->name);
                 },
             },
             n.base());
}

void Printer::jsx_attr_value(const JSXAttrValue& v) {
  std::visit(support::Overloaded{
                 [&](const ArenaBox<Str>& s) {
                   lead(s->span.lo);
                   // JSX strings have no escapes: the raw text, or the value in a quote it lacks.
                   if (s->raw && s->raw->size() >= 2) {
                     // The raw text includes its own quotes, which is why anything shorter than
                     // two characters is not used.
                     w.raw(*s->raw);
                   } else if (s->value.view().find('"') == std::string_view::npos) {
                     // The value is written unescaped, so the quote chosen must not occur in it.
                     // An empty value also ends here, as `""`.
                     w.raw("\"");
                     w.raw(s->value);
                     w.raw("\"");
                   } else if (s->value.view().find('\'') == std::string_view::npos) {
                     w.raw("'");
                     w.raw(s->value);
                     w.raw("'");
                   } else {
                     // A value holding both quotes, such as `a"b'c`, fits in neither kind, so it
                     // becomes a JavaScript string literal inside braces.
                     w.punct('{');
                     str(*s);
                     w.punct('}');
                   }
                 },
                 [&](const ArenaBox<JSXExprContainer>& c) { jsx_child(JSXElementChild(c)); },
                 [&](const ArenaBox<JSXElement>& e) { jsx_element(*e); },
                 [&](const ArenaBox<JSXFragment>& f) { jsx_fragment(*f); },
             },
             v.base());
}

void Printer::jsx_child(const JSXElementChild& c) {
  std::visit(support::Overloaded{
                 [&](const ArenaBox<JSXText>& t) {
                   w.mark(t->span.lo);  // comments printed here would become text
                   w.raw(t->raw);
                 },
                 [&](const ArenaBox<JSXExprContainer>& x) {
                   lead(x->span.lo);
                   w.raw("{");
                   if (auto e = x->expr.sub<Expr>()) {
                     expr(*e);
                     // Comments left between the expression and the closing brace must come out
                     // here; after the `}` they would be child text.
                     flush_comments_before(x->span.hi);
                   } else {
                     // The comments inside `{}` (outside it they would become text).
                     BytePos end = std::max(x->span.hi, x->expr.get<JSXEmptyExpr>()->span.hi + 1);
                     if (comments.has_before(end))
                       comments.take_before(end, [&](const Comment& cm) { comment(cm, true); });
                   }
                   w.raw("}");
                 },
                 [&](const ArenaBox<JSXSpreadChild>& s) {
                   lead(s->span.lo);
                   w.raw("{");
                   w.punct("...");
                   expr(s->expr);
                   flush_comments_before(s->span.hi);
                   w.raw("}");
                 },
                 [&](const ArenaBox<JSXElement>& e) { jsx_element(*e); },
                 [&](const ArenaBox<JSXFragment>& f) { jsx_fragment(*f); },
             },
             c.base());
}

void Printer::jsx_element(const JSXElement& e) {
  // Tested before `depth` is raised, so the call made on the fresh stack counts this element
  // itself.
  if (depth >= hop_depth) return hop([&] { jsx_element(e); });
  // Both ways out, the self-closing return and the end of the function, must lower it again.
  ++depth;
  lead(e.span.lo);
  const JSXOpeningElement& o = e.opening;
  w.punct('<');
  jsx_name(o.name);
  opt_type_args(o.type_args);
  for (const auto& a : o.attrs) {
    w.hard_space();
    if (auto s = a.get<SpreadElement>()) {
      w.raw("{");
      // Marked after the brace, so comments filed at the dots land inside the braces.
      lead(s->dot3_token.lo);
      w.punct("...");
      expr(s->expr);
      w.raw("}");
    } else {
      const JSXAttr& attr = *a.get<JSXAttr>();
      lead(attr.span.lo);
      std::visit(support::Overloaded{
                     [&](const ArenaBox<IdentName>& n) { ident_name(*n); },
                     [&](const ArenaBox<JSXNamespacedName>& ns) {
                       ident_name(ns->ns);
                       w.punct(':');
                       ident_name(ns->name);
                     },
                 },
                 attr.name.base());
      // An attribute without a value prints as its name alone, as in `<a b>`.
      if (attr.value) {
        w.punct('=');
        jsx_attr_value(*attr.value);
      }
    }
  }
  // Last chance for comments within the opening tag: past the `>` they would be read as text.
  flush_comments_before(o.span.hi);
  if (o.self_closing) {
    w.space();
    w.punct("/>");
    --depth;
    return;
  }
  w.punct('>');
  // Nothing is written between children, since added spacing could become part of the text.
  for (const auto& c : e.children) jsx_child(c);
  if (e.closing) {
    lead(e.closing->span.lo);
    w.raw("</");
    jsx_name(e.closing->name);
    w.raw(">");
  }
  --depth;
}

// Children go through `jsx_child` as an element's do, but the closing tag is not optional here, so
// its position is read without a check.
void Printer::jsx_fragment(const JSXFragment& f) {
  lead(f.span.lo);
  w.punct('<');
  w.punct('>');
  for (const auto& c : f.children) jsx_child(c);
  lead(f.closing.span.lo);
  w.raw("</>");
}
}  // namespace ecma::print_detail
