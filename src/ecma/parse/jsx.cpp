// JSX elements and fragments.
#include "ecma/parse/parser.h"

namespace ecma::parse_detail {

namespace {
// Flattens a name to source-like text so that an opening and a closing tag can be compared as
// strings. Spacing inside the tag has no effect, because the text is rebuilt from the parsed
// parts.
std::string jsx_name_text(const JSXElementName& n) {
  if (auto* i = n.get<Ident>()) return std::string(i->sym.view());
  if (auto* ns = n.get<JSXNamespacedName>())
    return std::string(ns->ns.sym.view()) + ":" + std::string(ns->name.sym.view());
  std::string out;
  const JSXMemberExpr* m = n.get<JSXMemberExpr>();
  std::vector<std::string_view> parts;
  // The outermost member expression holds the last property, so the walk collects names right to
  // left and relies on the chain ending in an Ident.
  while (true) {
    parts.push_back(m->prop.sym.view());
    if (auto* i = m->obj.get<Ident>()) {
      parts.push_back(i->sym.view());
      break;
    }
    m = m->obj.get<JSXMemberExpr>();
  }
  // For `a.b.c`, parts is {c, b, a}. Counting down appends `a.`, `b.` and then `c`, with no dot at
  // index 0.
  for (std::size_t i = parts.size(); i-- > 0;) {
    out += parts[i];
    if (i) out += '.';
  }
  return out;
}
}  // namespace

JSXElementName Parser::parse_jsx_element_name() {
  std::uint32_t start = tok.start;
  if (!is_name()) fail_at_token("expected a JSX element name");
  // JSX names may contain `-`, where an ordinary identifier stops. The rescan has to come before
  // the token is copied and before next() moves past it.
  lex.rescan_jsx_name(tok);
  Token first = tok;
  next();
  if (is(T::Colon)) {
    next();
    if (!is_name()) fail_at_token("expected a JSX name");
    lex.rescan_jsx_name(tok);
    IdentName name{tok_span(), tok.value};
    next();
    return JSXElementName(make_box<JSXNamespacedName>(
        a, span_from(start), IdentName{{pos(first.start), pos(first.end)}, first.value}, name));
  }
  if (!is(T::Dot)) return JSXElementName(make_box<Ident>(a, make_ident(first)));
  JSXObject obj(make_box<Ident>(a, make_ident(first)));
  ArenaBox<JSXMemberExpr> m;
  // Builds a left-nested chain: `a.b.c` becomes member(member(a, b), c), with each span starting
  // at the first name. The T::Dot test above ensures at least one pass, so m is set on return.
  while (eat(T::Dot)) {
    IdentName prop = parse_ident_name();
    m = make_box<JSXMemberExpr>(a, span_from(start), obj, prop);
    obj = JSXObject(m);
  }
  return JSXElementName(m);
}

// Expects `=` to be consumed already, and leaves the token after the value current so that the
// attribute loop can go on.
JSXAttrValue Parser::parse_jsx_attr_value() {
  std::uint32_t start = tok.start;
  if (is(T::Str)) {
    lex.rescan_jsx_string(tok);
    auto s = make_box<Str>(a, tok_span(), tok.value, raw_of(tok));
    next();
    return JSXAttrValue(s);
  }
  if (is(T::LBrace)) {
    next();
    if (is(T::RBrace)) fail_at_token("JSX attributes must not be empty expressions");
    // Braces make `in` an ordinary operator again, even when the element sits where no_in is set.
    // The outer setting is put back once the expression is parsed.
    bool saved = no_in;
    no_in = false;
    Expr e = parse_assign();
    no_in = saved;
    if (!is(T::RBrace)) fail_at_token("expected `}`");
    next();
    return JSXAttrValue(make_box<JSXExprContainer>(a, span_from(start), JSXExpr(e)));
  }
  if (is(T::Lt)) {
    // Passing false makes the token after the nested element get lexed normally, as the enclosing
    // tag's attributes continue there.
    Expr e = parse_jsx_element_or_fragment(start, false);
    if (auto* el = e.get<JSXElement>()) return JSXAttrValue(ArenaBox<JSXElement>(el));
    return JSXAttrValue(ArenaBox<JSXFragment>(e.get<JSXFragment>()));
  }
  fail_at_token("expected a JSX attribute value");
}

// The current token is `>` (possibly the start of `>=`, `>>` ...): children begin after it.
Vec<JSXElementChild> Parser::parse_jsx_children() {
  Vec<JSXElementChild> out;
  // Uses start + 1 rather than the token's end: in `<a>=b`, a `>=` token covers offsets 2 to 4,
  // yet the text begins at 3 and includes the `=`.
  std::uint32_t from = tok.start + 1;
  while (true) {
    if (!lex.scan_jsx_text(tok, from)) {
      const LexError& e = lex.error();
      fail(e.reason, {pos(e.start), pos(e.end)});
    }
    // Empty runs are dropped, so `{a}{b}` gives two children with no text node between them.
    if (tok.end > tok.start) out.push(a, JSXElementChild(make_box<JSXText>(a, tok_span(), tok.value, tok.value)));
    // Besides reporting a missing closing tag, this keeps the src[tok.end] read below in range.
    if (tok.end >= src.size()) fail({"unterminated JSX contents"}, tok_span());
    if (src[tok.end] == '{') {
      std::uint32_t cs = tok.end;
      // Text was scanned outside the normal token flow, so the lexer is put back at the brace. The
      // first next() then makes `{` current and the second the token after it.
      lex.reset(tok.end, tok.end, lex.comments().size());
      next();  // {
      next();
      // With `{ }` at offset 10, the container covers 10 to 13 and the empty expression 11 to 12,
      // the gap between the braces.
      if (is(T::RBrace)) {
        out.push(a, JSXElementChild(make_box<JSXExprContainer>(
                        a, Span{pos(cs), pos(tok.end)},
                        JSXExpr(make_box<JSXEmptyExpr>(a, Span{pos(cs + 1), pos(tok.start)})))));
      } else if (is(T::Ellipsis)) {
        next();
        Expr e = parse_expr();
        if (!is(T::RBrace)) fail_at_token("expected `}`");
        next_jsx_close_(cs);
        out.push(a, JSXElementChild(make_box<JSXSpreadChild>(a, Span{pos(cs), pos(tok.end)}, e)));
        from = tok.end;
        continue;
      } else {
        bool saved = no_in;
        no_in = false;
        Expr e = parse_expr();
        no_in = saved;
        if (!is(T::RBrace)) fail_at_token("expected `}`");
        out.push(a, JSXElementChild(make_box<JSXExprContainer>(a, Span{pos(cs), pos(tok.end)}, JSXExpr(e))));
      }
      // Text resumes right after `}`. Calling next() here would lex that text as ordinary tokens.
      from = tok.end;
      continue;
    }
    // `<`: a child element or the closing tag
    std::uint32_t ls = tok.end;
    lex.reset(ls, ls, lex.comments().size());
    next();  // <
    Token lt = tok;
    // Peeking tells `</` from a child's `<` without consuming anything, so the caller can still
    // take the closing tag's start from the current token.
    Token n = peek();
    if (n.kind == T::Slash) {
      // leave `<` current: the caller reads the closing tag
      return out;
    }
    (void)lt;
    Expr child = parse_jsx_element_or_fragment(ls, true);
    if (auto* el = child.get<JSXElement>())
      out.push(a, JSXElementChild(ArenaBox<JSXElement>(el)));
    else
      out.push(a, JSXElementChild(ArenaBox<JSXFragment>(child.get<JSXFragment>())));
    // The child was parsed with in_child true, so its final `>` is still current and may be part
    // of a longer token.
    from = tok.start + 1;  // after the child's closing `>`
  }
}

void Parser::next_jsx_close_(std::uint32_t) {}

// At `<`. in_child: the element is a child, so after its closing `>` nothing is lexed (the
// parent goes on reading text); otherwise the next token is lexed normally.
Expr Parser::parse_jsx_element_or_fragment(std::uint32_t start, bool in_child) {
  // Nested elements recurse through children and attribute values. The switch happens before any
  // token is consumed, so the repeated call starts from the same state.
  if (stack_deep()) return on_fresh_stack_call([&] { return parse_jsx_element_or_fragment(start, in_child); });
  DepthGuard g(*this);
  next();  // <
  if (is(T::Gt)) {
    // fragment
    Span open{pos(start), pos(tok.end)};
    Vec<JSXElementChild> kids = parse_jsx_children();
    std::uint32_t cs = tok.start;
    next();  // <
    expect(T::Slash, "`/`");
    if (!is(T::Gt) && !(tok.kind != T::Eof && src[tok.start] == '>')) fail_at_token("expected `</>`");
    Span close{pos(cs), pos(tok.start + 1)};
    // Restarting one character past `>` lets characters that were joined to it in a longer token
    // be lexed again on their own.
    if (!in_child) {
      lex.reset(tok.start + 1, tok.start + 1, lex.comments().size());
      next();
    }
    return Expr(make_box<JSXFragment>(a, Span{pos(start), close.hi}, JSXOpeningFragment{open}, kids,
                                      JSXClosingFragment{close}));
  }
  JSXOpeningElement opening{};
  opening.name = parse_jsx_element_name();
  if (types() && is(T::Lt)) opening.type_args = parse_type_args_required();
  // Tests the source character because `>` may begin a longer token such as `>=`. Eof is ruled out
  // first so that src is not read at its end.
  while (!is(T::Slash) && !(tok.kind != T::Eof && src[tok.start] == '>')) {
    std::uint32_t as = tok.start;
    if (is(T::LBrace)) {
      next();
      // Saved before expect() moves past the dots, since the spread element records their
      // position.
      Span dots = tok_span();
      expect(T::Ellipsis, "`...`");
      Expr e = parse_assign();
      if (!is(T::RBrace)) fail_at_token("expected `}`");
      next();
      opening.attrs.push(a, JSXAttrOrSpread(make_box<SpreadElement>(a, dots, e)));
      continue;
    }
    if (!is_name()) fail_at_token("expected a JSX attribute");
    lex.rescan_jsx_name(tok);
    Token first = tok;
    next();
    JSXAttrName name = [&]() {
      if (is(T::Colon)) {
        next();
        if (!is_name()) fail_at_token("expected a JSX name");
        lex.rescan_jsx_name(tok);
        IdentName nm{tok_span(), tok.value};
        next();
        return JSXAttrName(make_box<JSXNamespacedName>(a, span_from(as),
                                                       IdentName{{pos(first.start), pos(first.end)}, first.value}, nm));
      }
      return JSXAttrName(make_box<IdentName>(a, IdentName{{pos(first.start), pos(first.end)}, first.value}));
    }();
    // Stays empty for an attribute without `=`, which keeps `<a b>` distinct from `<a b="">`.
    std::optional<JSXAttrValue> value;
    if (is(T::Eq)) {
      // The value's string is read as JSX reads it: no escapes, line breaks allowed.
      lex.jsx_string_next = true;
      next();
      lex.jsx_string_next = false;
      value = parse_jsx_attr_value();
    }
    opening.attrs.push(a, JSXAttrOrSpread(make_box<JSXAttr>(a, span_from(as), name, value)));
  }
  if (is(T::Slash)) {
    next();
    if (!(tok.kind != T::Eof && src[tok.start] == '>')) fail_at_token("expected `>`");
    opening.self_closing = true;
    opening.span = {pos(start), pos(tok.start + 1)};
    if (!in_child) {
      lex.reset(tok.start + 1, tok.start + 1, lex.comments().size());
      next();
    }
    // A self-closing element shares its opening tag's span and has no children and no closing
    // element.
    return Expr(make_box<JSXElement>(a, opening.span, opening, Vec<JSXElementChild>{}, std::nullopt));
  }
  opening.span = {pos(start), pos(tok.start + 1)};
  Vec<JSXElementChild> kids = parse_jsx_children();
  std::uint32_t cs = tok.start;
  next();  // <
  expect(T::Slash, "`/`");
  JSXElementName close_name = parse_jsx_element_name();
  // Type arguments are not part of the compared text, so `<A<T>>` is closed by `</A>`.
  if (jsx_name_text(close_name) != jsx_name_text(opening.name))
    fail("expected corresponding JSX closing tag for <" + jsx_name_text(opening.name) + ">", span_of(close_name));
  if (!(tok.kind != T::Eof && src[tok.start] == '>')) fail_at_token("expected `>`");
  JSXClosingElement closing{{pos(cs), pos(tok.start + 1)}, close_name};
  if (!in_child) {
    lex.reset(tok.start + 1, tok.start + 1, lex.comments().size());
    next();
  }
  return Expr(make_box<JSXElement>(a, Span{pos(start), closing.span.hi}, opening, kids, closing));
}

}  // namespace ecma::parse_detail
