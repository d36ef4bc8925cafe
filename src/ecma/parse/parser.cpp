// Programs, statements, declarations, modules, scopes, and the entry points.
#include "ecma/parse/parser.h"

#include <algorithm>
#include <optional>

#include "support/unicode.h"

namespace ecma {

// Turns source text into a syntax tree by recursive descent, one token at a time, and reports the
// first error as a ParseError. The entry points check the text, place it in the tree's arena and
// run a Parser over it, whose failures travel as exceptions until they become std::expected values
// here. Statement functions start with `tok` on their first token and leave it on the first one
// they did not use, sharing flags such as `strict`, `in_iteration` and `no_in`, which are saved
// and put back around nested constructs. Names go through `declare` into a stack of scopes as they
// are read, so redeclarations fail during the parse. Under the Auto goal a script attempt that
// meets module syntax is given up and the text is parsed again as a module.
std::string ParseError::display() const {
  if (span.is_dummy()) return reason;
  return reason + " at " + std::to_string(span.lo) + ".." + std::to_string(span.hi);
}

namespace parse_detail {

Parser::Parser(Arena& arena, std::string_view text, BytePos b, const ParseOptions& o, bool collect_comments,
               bool module_goal)
    : a(arena), src(text), base(b), opts(o), lex(arena, text, collect_comments) {
  stack_floor_ = floor_below(stack_address());
  module = module_goal;
  strict = module_goal;
  jsx = syntax_has_jsx(o.syntax);
  ts = syntax_is_ts(o.syntax);
  flow = syntax_is_flow(o.syntax);
  // `<!--` and `-->` start comments in scripts only; in a module the same characters are ordinary
  // operators, so the lexer must know the goal before its first token.
  lex.html_comments = !module_goal;
}

// Does not return. Callers rely on that: the code after a failed check runs on as if the check
// held, with no error value to pass up.
void Parser::fail(std::string reason, Span span) { throw Failure{std::move(reason), span}; }

// An empty reason asks for the generic message, which quotes the current token. The quote stops
// after 40 bytes, so that a long string or template does not fill the message.
void Parser::fail_at_token(std::string reason) {
  if (reason.empty()) {
    if (tok.kind == T::Eof)
      reason = "unexpected end of input";
    else
      reason = "unexpected token `" +
               std::string(src.substr(tok.start, std::min<std::uint32_t>(tok.end - tok.start, 40))) + "`";
  }
  fail(std::move(reason), tok_span());
}

void Parser::unexpected() { fail_at_token(); }

void Parser::fail_depth_limit() {
  fail_too_deep("nesting too deep: more than " + std::to_string(opts.max_depth) + " levels", tok_span());
}

// Makes the token stored by peek() the current one instead of lexing it again, and returns false
// when no stored token belongs to the present position. The comments that peek() set aside go back
// to the lexer first; the count given to reset() is taken after that, so they are kept.
bool Parser::take_peeked() {
  if (!peeked_from_here()) return false;
  tok = peeked_.tok;
  auto& comments = lex.comments();
  if (!peeked_.comments.empty()) comments.insert(comments.end(), peeked_.comments.begin(), peeked_.comments.end());
  lex.reset(peeked_.pos, peeked_.prev_end, comments.size());
  peeked_.valid = false;
  return true;
}

void Parser::fail_lex() {
  const LexError& e = lex.error();
  // The end is raised to the start when a lexer error carries an end before it, so the span is not
  // inverted.
  fail(e.reason, {pos(e.start), pos(std::max(e.end, e.start))});
}

// Lexes the token after `tok` and then winds the lexer back, so that nothing seems to have moved;
// a second call from the same place returns the stored token. A lexical error in the token ahead
// is fatal here, even if the caller only wanted to look. The result refers to `peeked_` and is
// overwritten by a later peek, hence the copies many callers take.
const Token& Parser::peek() {
  if (peeked_from_here()) return peeked_.tok;
  // Cleared before the scan, so a lexer failure cannot leave an old or half-filled token marked as
  // usable.
  peeked_.valid = false;
  peeked_.from_pos = lex.pos();
  peeked_.from_prev_end = lex.prev_end();
  auto& comments = lex.comments();
  peeked_.from_comments = comments.size();
  ++tokens_read;
  if (!lex.next(peeked_.tok)) fail_lex();
  peeked_.valid = true;
  peeked_.pos = lex.pos();
  peeked_.prev_end = lex.prev_end();
  peeked_.comments.clear();
  // Comments found on the way to the peeked token are moved aside, and the reset below cuts them
  // from the lexer's list. Left there, they would be filed a second time when the token is taken
  // or lexed again.
  if (comments.size() != peeked_.from_comments)
    peeked_.comments.assign(comments.begin() + static_cast<std::ptrdiff_t>(peeked_.from_comments), comments.end());
  lex.reset(peeked_.from_pos, peeked_.from_prev_end, peeked_.from_comments);
  return peeked_.tok;
}

// A cheap test made on bytes, to save a real peek(). False means that the next token is not `=>`
// and that lexing it would raise no error; true means only that the lexer has to be asked. For `a
// + b` the `+` gives false; for `a => b` the answer is true; for `a /` it is true as well, since a
// comment may hide an arrow.
bool Parser::arrow_may_follow_scan() const {
  // When the lexer does not stand right behind the current token, the bytes after `tok.end` say
  // nothing about what it will read next.
  if (lex.pos() != tok.end) return true;
  const std::string_view text = lex.text();
  const std::uint32_t n = static_cast<std::uint32_t>(text.size());
  const char* p = text.data();
  std::uint32_t j = tok.end;
  while (j < n && (p[j] == ' ' || p[j] == '\t' || p[j] == '\n' || p[j] == '\r')) ++j;
  if (j >= n) return true;
  switch (p[j]) {
    case '=':
      // `=`, `==`, `===`: only `=>` is an arrow
      return j + 1 < n && p[j + 1] == '>';
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case ';':
    case ',':
    case ':':
    case '?':
    case '!':
    case '+':
    case '*':
    case '%':
    case '&':
    case '|':
    case '^':
    case '~':
    case '>':
    case '@':
      return false;
    case '.':
      // `.5` starts a number, whose scan may fail, so it is left to the lexer; any other dot
      // cannot begin an arrow.
      return j + 1 < n && p[j + 1] >= '0' && p[j + 1] <= '9';
    default:
      break;
  }
  const unsigned char c = static_cast<unsigned char>(p[j]);
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
    // an ASCII name: it lexes without an error unless a `\` or a non-ASCII byte continues it
    auto name_char = [](unsigned char d) {
      return static_cast<unsigned>((d | 0x20) - 'a') < 26u || (d >= '0' && d <= '9') || d == '_' || d == '$';
    };
    while (j < n && name_char(static_cast<unsigned char>(p[j]))) ++j;
    return j < n && (p[j] == '\\' || static_cast<unsigned char>(p[j]) >= 0x80);
  }
  // Quotes, digits, `-`, `<`, `/`, `#` and the like end up here: they may open a comment or a
  // token with a lexical error, so the answer stays open.
  return true;
}

// The message is built out of line, so that expect() keeps no frame for it.
void Parser::fail_expected(const char* what) { fail_at_token(std::string("expected ") + what); }

void Parser::expect_kw(Kw k, const char* what) {
  if (!is_kw(k)) [[unlikely]]
    fail_expected(what);
  next();
}

void Parser::semicolon_inserted() {
  // A missing semicolon is accepted before `}`, at the end of the input and after a line break,
  // and nothing is consumed. `a b` on one line therefore fails at `b`, while the same two names on
  // two lines are two statements.
  if (is(T::RBrace) || is(T::Eof) || tok.nl_before) return;
  fail_at_token();
}

// ---- names

void Parser::check_keyword_identifier(const Token& t, bool binding) {
  // `yield` and `await` lie inside the range of is_reserved_word, so they must be settled, with
  // their early returns, before that test. Otherwise `var yield` in a sloppy script would be
  // refused although it is an ordinary name there.
  Kw k = t.kw;
  Span sp{pos(t.start), pos(t.end)};
  if (k == Kw::Yield) {
    if (strict || fn.is_generator) fail("`yield` is reserved here", sp);
    return;
  }
  if (k == Kw::Await) {
    if (module || fn.is_async || fn.in_static_block) fail("`await` is reserved here", sp);
    return;
  }
  if (is_reserved_word(k)) fail("`" + std::string(t.value.view()) + "` is a reserved word", sp);
  if (strict && is_strict_reserved(k)) fail("`" + std::string(t.value.view()) + "` is reserved in strict mode", sp);
  // This covers references; a binding called `arguments` is judged by the strict-mode rule below
  // instead.
  if (k == Kw::Arguments && (fn.in_class_field || fn.in_static_block) && !binding)
    fail("`arguments` is not allowed in class field initializers or static blocks", sp);
  if (binding && strict && (k == Kw::Eval || k == Kw::Arguments))
    fail("cannot bind `" + std::string(t.value.view()) + "` in strict mode", sp);
  if (binding && k == Kw::Let && (strict)) fail("`let` cannot be a binding name here", sp);
}

void Parser::check_binding_name(Atom name, Span span) {
  if (strict && (name == Atom("eval") || name == Atom("arguments")))
    fail("cannot bind `" + std::string(name.view()) + "` in strict mode", span);
}

// Checks the name under the stricter rules for bindings but does not declare it: the caller knows
// the kind and the scope. The Ident has to be built before next(), which replaces `tok`.
Ident Parser::parse_binding_ident_name() {
  if (!is_name()) fail_at_token("expected an identifier");
  check_identifier(tok, true);
  Ident id = make_ident(tok);
  next();
  return id;
}

// Like parse_binding_ident_name, but for a use of a name, so `eval` and `arguments` pass in strict
// mode. Labels are read through it too.
Ident Parser::parse_ident_ref() {
  if (!is_name()) fail_at_token("expected an identifier");
  check_identifier(tok, false);
  Ident id = make_ident(tok);
  next();
  return id;
}

// Makes no reserved-word check, so `if` or `class` is accepted where the grammar takes any name.
IdentName Parser::parse_ident_name() {
  if (!is_name()) fail_at_token("expected a name");
  IdentName n{tok_span(), tok.value};
  next();
  return n;
}

// ---- scopes

void Parser::push_scope(bool is_function) { scopes.push(is_function); }
void Parser::pop_scope() { scopes.pop(); }

// An empty index marks the first overflow, so the names of the short list are copied once and
// later calls only insert.
void Parser::add_to_large_scope(Scope& s, Atom name, BindKind kind) {
  // The list is full: its names move to the index, which takes every name from now on.
  if (s.index.empty())
    for (const auto& [n, k] : s.small) s.index.insert(n.view(), k);
  s.index.insert(name.view(), kind);
}

void Parser::fail_redeclared(Atom name, Span span) {
  fail("`" + std::string(name.view()) + "` has already been declared", span);
}

// Records a name in the innermost scope, or fails when it clashes with one already there. The
// kinds follow different rules, so the branches below run from the special cases to the lexical
// one at the end. Without a scope, or in an ambient context, nothing is recorded or checked.
void Parser::declare(Atom name, Span span, BindKind kind) {
  if (scopes.empty()) return;
  Scope& cur = scopes.back();
  // Ambient declarations bind nothing at run time; a TypeScript or Flow function may be
  // declared again (overloads, a declared signature before its implementation).
  if (in_ambient) return;
  if (types() && kind == BindKind::Function)
    if (BindKind* k = find_in_scope(cur, name.view()); k && *k == BindKind::Function) return;
  bool top_level_fn_like = cur.is_function;  // function body or script top
  if (kind == BindKind::Var) {
    // A `var` belongs to the nearest function scope but must not cross a lexical binding on its
    // way there, so each scope passed is checked: `{ let x; { var x; } }` fails at the outer
    // block. A SimpleCatchParam is left out of the conflicts, which lets `catch (e) { var e; }`
    // through while `catch ([e]) { var e; }` fails.
    for (std::size_t i = scopes.size(); i-- > 0;) {
      Scope& s = scopes[i];
      if (BindKind* k = find_in_scope(s, name.view())) {
        if (*k == BindKind::Lexical || *k == BindKind::CatchParam || *k == BindKind::Import ||
            (*k == BindKind::Function && !s.is_function))
          fail_redeclared(name, span);
      } else if (s.is_function) {
        // The function scope gets an entry only when the name has none, so a parameter or function
        // of the same name keeps its kind.
        add_to_scope(s, name, BindKind::Var);
      }
      if (s.is_function) break;
      // Blocks crossed by the `var` remember it, so that a later `let` in them is refused. The
      // function scope needs no such note, since it holds the name itself.
      s.var_names.push_back(name.view());
    }
    return;
  }
  // At the top of a function or script a function declaration acts like a `var`: it may repeat a
  // `var`, a parameter or another function, and only lexical names and imports clash. The top
  // level of a module is excluded, because functions are lexical there and fall through to the
  // last branch.
  if (kind == BindKind::Function && top_level_fn_like && !(module && scopes.size() == 1)) {
    if (BindKind* k = find_in_scope(cur, name.view())) {
      if (*k == BindKind::Lexical || *k == BindKind::Import) fail_redeclared(name, span);
      return;
    }
    add_to_scope(cur, name, BindKind::Function);
    return;
  }
  if (kind == BindKind::Param) {
    if (BindKind* k = find_in_scope(cur, name.view())) {
      (void)k;
      // duplicates are checked by the caller (they are allowed in some sloppy functions)
      return;
    }
    add_to_scope(cur, name, BindKind::Param);
    return;
  }
  // Names of one catch parameter must differ, so `catch ([a, a])` fails at the second `a`.
  if (kind == BindKind::CatchParam || kind == BindKind::SimpleCatchParam) {
    if (find_in_scope(cur, name.view())) fail_redeclared(name, span);
    add_to_scope(cur, name, kind);
    return;
  }
  // lexical (let, const, class, import, block-level function)
  if (BindKind* k = find_in_scope(cur, name.view())) {
    // Sloppy code may repeat a plain function in a block, as in `{ function f() {} function f() {}
    // }`. Generators and async functions in blocks are declared as Lexical by their callers and so
    // do not get this exception.
    bool sloppy_fn_pair = kind == BindKind::Function && *k == BindKind::Function && !strict && !cur.is_function;
    if (!sloppy_fn_pair) fail_redeclared(name, span);
    return;
  }
  // Catches the order that the walk for `var` cannot see: in `{ { var x; } let x; }` the `var`
  // came first and left its name in this block's list.
  for (auto v : cur.var_names)
    if (v == name.view()) fail_redeclared(name, span);
  add_to_scope(cur, name,
               kind == BindKind::Function ? BindKind::Function
               : kind == BindKind::Import ? BindKind::Import
                                          : BindKind::Lexical);
  if (kind == BindKind::Function && !cur.is_function) {
    // a block-level function: remember it as lexical for later var checks
  }
}

// Declares every name a pattern binds, in source order. The test for `let` matters in sloppy code,
// where `let` is otherwise a legal name: `var let` passes, `const let = 1` does not.
void Parser::declare_pat(const Pat& p, BindKind kind) {
  auto one = [&](Atom n, Span s) {
    if (kind == BindKind::Lexical && n == Atom("let")) fail("`let` cannot be a lexically bound name", s);
    declare(n, s, kind);
  };
  // Most patterns are a single name: no list of names for them.
  if (auto* b = p.get<BindingIdent>()) return one(b->id.sym, b->id.span);
  std::vector<std::pair<Atom, Span>> names;
  collect_bound_names(p, names);
  for (auto& [n, s] : names) one(n, s);
}

// Returns the index of the first name that equals an earlier one, or names.size() when all differ.
// For a, b, a, b the result is 2. Both ways of searching give the same index; up to 16 names need
// at most 120 comparisons and no allocation.
std::size_t Parser::first_repeated_name(const std::vector<std::pair<Atom, Span>>& names) {
  // A few names compare pairwise; more go through a set, as a function may have thousands.
  if (names.size() <= 16) {
    for (std::size_t i = 1; i < names.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (names[j].first == names[i].first) return i;
    return names.size();
  }
  std::unordered_set<std::string_view> seen;
  seen.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!seen.insert(names[i].first.view()).second) return i;
  return names.size();
}

// Appends the bound names in source order and does not clear `out`. `{a = 0, b: [c, , d = 1],
// ...e}` yields a, c, d, e: keys and default values are not visited and array holes are skipped.
// Pattern kinds not listed here add nothing.
void Parser::collect_bound_names(const Pat& p, std::vector<std::pair<Atom, Span>>& out) {
  if (auto* b = p.get<BindingIdent>()) {
    out.emplace_back(b->id.sym, b->id.span);
  } else if (auto* ap = p.get<ArrayPat>()) {
    for (auto& e : ap->elems)
      if (e) collect_bound_names(*e, out);
  } else if (auto* op = p.get<ObjectPat>()) {
    for (auto& prop : op->props) {
      if (auto* kv = prop.get<KeyValuePatProp>())
        collect_bound_names(kv->value, out);
      else if (auto* as = prop.get<AssignPatProp>())
        out.emplace_back(as->key.id.sym, as->key.id.span);
      else if (auto* r = prop.get<RestPat>())
        collect_bound_names(r->arg, out);
    }
  } else if (auto* r = p.get<RestPat>()) {
    collect_bound_names(r->arg, out);
  } else if (auto* as = p.get<AssignPat>()) {
    collect_bound_names(as->left, out);
  }
}

// A use inside a class is only recorded, because the member it names may be declared further down
// the class body. Outside any class no declaration can follow, so it fails at once.
void Parser::use_private_name(Atom name, Span span) {
  if (class_privates.empty()) fail("private name #" + std::string(name.view()) + " is not defined", span);
  class_privates.back().used.emplace_back(name, span);
}

// ---- programs

Program Parser::parse_program(bool auto_mode) {
  auto_goal = auto_mode;
  std::optional<Atom> shebang;
  std::uint32_t start = 0;
  // A UTF-8 byte order mark is stepped over by moving the start offset, not by cutting the text,
  // so positions still count from the first byte of the file.
  if (src.size() >= 3 && static_cast<unsigned char>(src[0]) == 0xEF && static_cast<unsigned char>(src[1]) == 0xBB &&
      static_cast<unsigned char>(src[2]) == 0xBF)
    start = 3;
  // A shebang counts only at the very start or right after the byte order mark. Its text is stored
  // without `#!`, and the line break is left for the lexer.
  if (src.size() >= start + 2 && src[start] == '#' && src[start + 1] == '!') {
    std::uint32_t e = start + 2;
    while (e < src.size() && src[e] != '\n' && src[e] != '\r') ++e;
    shebang = Atom(src.substr(start + 2, e - start - 2));
    lex.reset(e, 0, 0);
  } else {
    lex.reset(start, 0, 0);
  }
  push_scope(true);
  fn.allow_return = false;
  next();
  // A script that opens with an import or export declaration is a module: say so before
  // parsing anything, as the first statement would.
  if (auto_goal && !module && opts.max_depth > 0 &&
      (is_kw(Kw::Export) || (is_kw(Kw::Import) && peek().kind != T::LParen && peek().kind != T::Dot))) {
    // The Script returned here is an empty placeholder. The caller has to look at
    // restart_as_module before it uses the program. `import(` and `import.` do not come here,
    // since both are expressions that a script may contain.
    restart_as_module = true;
    return Program(make_box<Script>(a));
  }
  Span whole{pos(0), pos(static_cast<std::uint32_t>(src.size()))};
  if (module) {
    auto m = make_box<Module>(a);
    m->span = whole;
    m->shebang = shebang;
    // directives: a module is strict anyway, but "use strict" is still a directive
    while (!is(T::Eof)) m->body.push(a, parse_module_item());
    // With types, an exported name may be a type, a namespace or an ambient declaration,
    // none of which bind a run-time name here.
    for (auto& [name, sp] : exported_locals) {
      if (types()) break;
      bool found = false;
      // This runs after the whole body because `export { x }` may stand before the declaration of
      // `x`. The outermost scope is enough: a `var` nested in blocks has already been recorded
      // there by declare().
      Scope& s = scopes.front();
      if (find_in_scope(s, name.view())) found = true;
      if (!found) fail("export of undeclared `" + std::string(name.view()) + "`", sp);
    }
    pop_scope();
    return Program(m);
  }
  auto s = make_box<Script>(a);
  s->span = whole;
  s->shebang = shebang;
  // Only scripts ask for directive handling, as a module starts out strict.
  s->body = parse_stmt_list(T::Eof, true);
  pop_scope();
  return Program(s);
}

// Reads the text as one expression from offset 0. A token left over is an error, so `a b` fails at
// `b` instead of yielding `a`.
Expr Parser::parse_single_expression() {
  lex.reset(0, 0, 0);
  push_scope(true);
  next();
  Expr e = parse_expr();
  if (!is(T::Eof)) unexpected();
  pop_scope();
  return e;
}

// Hands the lexer's comments to the store, with a first pass that counts the trailing ones so both
// lists can be reserved. The stored text is a view into the source without its delimiters.
void Parser::flush_comments(Comments& out) {
  std::size_t trailing = 0;
  for (const auto& c : lex.comments()) trailing += c.trailing ? 1 : 0;
  out.reserve(lex.comments().size() - trailing, trailing);
  for (const auto& c : lex.comments()) {
    Comment cm;
    cm.kind = c.block ? CommentKind::Block : CommentKind::Line;
    cm.span = {pos(c.start), pos(c.end)};
    std::uint32_t ts_ = c.start + 2, te = c.block ? c.end - 2 : c.end;
    if (!c.block && src.substr(c.start, 4) == "<!--") ts_ = c.start + 4;
    if (!c.block && src.substr(c.start, 3) == "-->") ts_ = c.start + 3;
    cm.text = src.substr(ts_, te > ts_ ? te - ts_ : 0);
    // A key past the end of the text is pulled back to it, so that the comment is filed at a
    // position inside the file's range.
    BytePos key = pos(std::min<std::uint32_t>(c.key, static_cast<std::uint32_t>(src.size())));
    if (c.trailing)
      out.add_trailing(key, cm);
    else
      out.add_leading(key, cm);
  }
}

// ---- statements

Vec<Stmt> Parser::parse_stmt_list(T end, bool directives, bool* saw_use_strict) {
  // Reads statements up to `end` and leaves that token for the caller to consume. When a "use
  // strict" directive turns `strict` on, it stays on after the return, so a caller that needs the
  // old value has to save it. `saw_use_strict` is set only when the directive changed the mode.
  Vec<Stmt> out;
  bool in_prologue = directives;
  bool was_strict = strict;
  std::vector<Span> octal_before_strict;
  while (!is(end)) {
    if (is(T::Eof)) fail_at_token();
    if (in_prologue) {
      if (is(T::Str)) {
        // Copied because parsing the statement replaces `tok`, and the directive test needs the
        // string's own position and flags.
        Token st = tok;
        Stmt s = parse_stmt_list_item();
        auto* es = s.get<ExprStmt>();
        // A directive is a statement made of the string alone. `"use strict" + x` starts with the
        // same token but is no Str expression, so it ends the prologue.
        bool is_directive = es && es->expr.is<Str>() && es->expr.get<Str>()->span.lo == pos(st.start);
        if (is_directive) {
          // The source spelling is compared, quotes included, not the decoded value: a string that
          // spells the words with an escape is a directive but does not turn strict mode on.
          std::string_view raw = src.substr(st.start, st.end - st.start);
          // An octal escape in an earlier directive becomes an error only once "use strict"
          // follows, as in `"\01"; "use strict"`. Its span is kept so that the error can point
          // back at it.
          if (st.legacy_octal) octal_before_strict.push_back({pos(st.start), pos(st.end)});
          if (raw == "\"use strict\"" || raw == "'use strict'") {
            if (!strict) {
              strict = true;
              if (saw_use_strict) *saw_use_strict = true;
              if (!octal_before_strict.empty())
                fail("octal escape sequences are not allowed in strict mode", octal_before_strict[0]);
            }
          }
        } else {
          in_prologue = false;
        }
        out.push(a, s);
        continue;
      }
      in_prologue = false;
    }
    // returned straight into its slot (see append_slot)
    new (&append_slot(a, out)) Stmt(parse_stmt_list_item());
  }
  (void)was_strict;
  return out;
}

// Tells a `let` declaration from `let` used as a name in sloppy code, by the next token alone. A
// line break between the two is ignored here; parse_stmt_inner looks at it where declarations are
// not allowed.
bool Parser::at_let_declaration() {
  if (!is_kw(Kw::Let)) return false;
  Token n = peek();
  if (n.kind == T::LBracket || n.kind == T::LBrace) return true;
  if (n.kind == T::Name) {
    // `let` followed by a name declares, except `let in`/`let instanceof` style operators
    if (n.kw == Kw::In || n.kw == Kw::Instanceof) return false;
    if (n.kw == Kw::Of) return !n.escaped;  // `let of = ...`
    return true;
  }
  return false;
}

bool Parser::at_using_declaration() {
  if (!is_kw(Kw::Using)) return false;
  Token n = peek();
  // The name has to stand on the same line, so `using` followed by a line break is an expression
  // statement, as are `using in x` and `using instanceof X`.
  return n.kind == T::Name && !n.nl_before && !(n.kw == Kw::In || n.kw == Kw::Instanceof) &&
         !(n.kw == Kw::Of && !n.escaped && false);
}

// Two tokens beyond `await` must be seen, one more than peek() offers, so the parser state is
// saved, moved on and restored whatever the outcome. It applies only where `await` is an operator:
// in async functions and at the top level of modules.
bool Parser::at_await_using_declaration() {
  if (!is_kw(Kw::Await) || !(fn.is_async || (module && !fn.in_function))) return false;
  State s = save();
  next();
  bool r = false;
  if (is_kw(Kw::Using) && !tok.nl_before) {
    next();
    r = is_name() && !tok.nl_before;
  }
  restore(s);
  return r;
}

Stmt Parser::parse_stmt_list_item() {
  // A labelled function is legal when its label chain begins in a statement list. `a: function f()
  // {}` passes in sloppy code, `while (x) a: function f() {}` does not.
  label_fn_ok_ = true;
  return parse_stmt_inner(true);
}
Stmt Parser::parse_stmt() {
  // a label chain keeps the flag of the statement list it starts in
  if (fresh_labels == 0) label_fn_ok_ = false;
  return parse_stmt_inner(false);
}

Stmt Parser::parse_loop_body() {
  // The old value is put back, not simply cleared, so that statements after an inner loop still
  // count as inside the outer one.
  bool saved = in_iteration;
  in_iteration = true;
  Stmt s = parse_stmt();
  in_iteration = saved;
  return s;
}

Stmt Parser::parse_stmt_inner(bool decl_ok) {
  // With little stack left, the same call is made again on a fresh one. This has to come before
  // the depth guard, or the level would be counted twice.
  if (stack_deep()) return on_fresh_stack_call([&] { return parse_stmt_inner(decl_ok); });
  DepthGuard g(*this);
  std::uint32_t start = tok.start;
  // labels directly in front of this statement belong to a loop when it is one
  std::size_t fresh = fresh_labels;
  // The count of labels right in front of this statement is taken over and zeroed, so that
  // statements nested in it do not claim them.
  fresh_labels = 0;
  if (fresh && (is_kw(Kw::For) || is_kw(Kw::While) || is_kw(Kw::Do)))
    for (std::size_t i = labels.size() - fresh; i < labels.size(); ++i) labels[i].is_loop = true;
  // When another label follows, the count is handed on, and parse_labeled_or_expr_stmt adds one to
  // it.
  if (fresh && is_name() && !tok.escaped && peek().kind == T::Colon) fresh_labels = fresh;
  // The dialects get the first try, since words like `type` or `declare` are plain names in
  // JavaScript. When no declaration results, the statement is read in the usual way below.
  if (types() && is_name() && !tok.escaped && may_start_ts_declaration(tok.kw)) {
    if (auto d = try_parse_ts_declaration(start)) return *d;
  }
  switch (tok.kind) {
    case T::LBrace: {
      push_scope(false);
      auto b = parse_block();
      pop_scope();
      return Stmt(b);
    }
    case T::Semi:
      next();
      return Stmt(make_box<EmptyStmt>(a, span_from(start)));
    case T::Name:
      if (tok.escaped && is_reserved_word(tok.kw) && tok.kw != Kw::Yield && tok.kw != Kw::Await)
        fail_at_token("keywords cannot contain escapes");
      if (tok.escaped) break;
      switch (tok.kw) {
        case Kw::Var:
          next();
          return parse_var_stmt(VarDeclKind::Var, start);
        case Kw::Const:
          if (!decl_ok) fail_at_token("lexical declaration cannot appear in a single-statement context");
          next();
          return parse_var_stmt(VarDeclKind::Const, start);
        case Kw::Let:
          if (at_let_declaration()) {
            if (!decl_ok) {
              Token n = peek();
              // Where only a statement may stand, `let` followed by a line break is taken as an
              // expression that ends there, so `if (x) let` with `y` on the next line is legal.
              // `let [` is refused even across a line break.
              if (n.kind == T::LBracket || !n.nl_before)
                fail_at_token("lexical declaration cannot appear in a single-statement context");
              break;
            }
            next();
            return parse_var_stmt(VarDeclKind::Let, start);
          }
          break;
        case Kw::Using:
          if (at_using_declaration()) {
            if (!decl_ok) fail_at_token("`using` declaration cannot appear in a single-statement context");
            // A single open scope outside functions and modules is the top level of a script;
            // inside a block of that script there are two, and the declaration is allowed.
            if (!fn.in_function && !module && scopes.size() == 1)
              fail_at_token("`using` declarations are not allowed at the top level of a script");
            next();
            auto d = parse_using_decl(false, start, false);
            semicolon();
            d->span = span_from(start);
            return Stmt(Decl(d));
          }
          break;
        case Kw::Await:
          if (at_await_using_declaration()) {
            if (!decl_ok) fail_at_token("`using` declaration cannot appear in a single-statement context");
            next();
            next();
            auto d = parse_using_decl(true, start, false);
            semicolon();
            d->span = span_from(start);
            return Stmt(Decl(d));
          }
          break;
        case Kw::Function: {
          // (Annex B's `if (x) function f() {}` is handled by parse_if)
          if (!decl_ok) fail_at_token("function declaration cannot appear in a single-statement context");
          next();
          bool gen = eat(T::Star);
          if (gen && !decl_ok) fail_at_token("generator declaration cannot appear here");
          Ident id = parse_binding_ident_name();
          // A generator in a block is declared as Lexical, which bars the sloppy repetition that
          // plain functions in blocks enjoy. The name goes into the enclosing scope before the
          // parameters and body are read.
          declare(id.sym, id.span, gen && !scopes.back().is_function ? BindKind::Lexical : BindKind::Function);
          auto f = parse_function_rest(start, false, gen, false, false, false, false, id.sym);
          return Stmt(Decl(make_box<FnDecl>(a, id, false, f)));
        }
        case Kw::Async: {
          Token n = peek();
          if (n.kind == T::Name && n.kw == Kw::Function && !n.escaped && !n.nl_before) {
            if (!decl_ok) fail_at_token("async function declaration cannot appear here");
            next();
            next();
            bool gen = eat(T::Star);
            if (!is_name()) fail_at_token("expected a function name");
            Ident id = *parse_fn_name(true, gen);
            // Async functions follow the same rule as generators: lexical in a block,
            // function-like at the top of a function or script.
            declare(id.sym, id.span, scopes.back().is_function ? BindKind::Function : BindKind::Lexical);
            auto f = parse_function_rest(start, true, gen, false, false, false, false, id.sym);
            return Stmt(Decl(make_box<FnDecl>(a, id, false, f)));
          }
          break;
        }
        case Kw::Class: {
          if (!decl_ok) fail_at_token("class declaration cannot appear in a single-statement context");
          next();
          // A class name obeys strict rules even in sloppy code, so `class let {}` fails. The flag
          // is put back right after the name.
          bool saved = strict;
          strict = true;
          Ident id = parse_binding_ident_name();
          strict = saved;
          declare(id.sym, id.span, BindKind::Lexical);
          auto c = parse_class_rest(start, false);
          return Stmt(Decl(make_box<ClassDecl>(a, id, false, c)));
        }
        case Kw::If:
          return parse_if();
        case Kw::For:
          return parse_for();
        case Kw::While:
          return parse_while();
        case Kw::Do:
          return parse_do_while();
        case Kw::Return:
          return parse_return();
        case Kw::Break:
          return parse_break_continue(true);
        case Kw::Continue:
          return parse_break_continue(false);
        case Kw::Throw:
          return parse_throw();
        case Kw::Try:
          return parse_try();
        case Kw::Switch:
          return parse_switch();
        case Kw::With:
          return parse_with();
        case Kw::Debugger:
          next();
          semicolon();
          return Stmt(make_box<DebuggerStmt>(a, span_from(start)));
        case Kw::Import: {
          Token n = peek();
          if (n.kind != T::LParen && n.kind != T::Dot) {
            // Under the Auto goal this is no error but the sign of a module: the flag in the
            // Failure asks parse_text to begin again. `import(` and `import.` skip this block and
            // are parsed as expressions.
            if (auto_goal && !module) throw Failure{"", {}, true};
            fail_at_token("import declarations may only appear at the top level of a module");
          }
          break;
        }
        case Kw::Export:
          if (auto_goal && !module) throw Failure{"", {}, true};
          fail_at_token("export declarations may only appear at the top level of a module");
        case Kw::Enum:
          fail_at_token("`enum` is a reserved word");
        default:
          break;
      }
      break;
    case T::At:
      fail_at_token("decorators are not supported");
    default:
      break;
  }
  return parse_labeled_or_expr_stmt();
}

Stmt Parser::parse_labeled_or_expr_stmt() {
  std::uint32_t start = tok.start;
  // `yield` and `await` can be labels only where they are plain names. The check of the coming
  // characters is made first, so that most expression statements need no real peek.
  if (is_name() && !(tok.kw == Kw::Yield && (strict || fn.is_generator)) &&
      !(tok.kw == Kw::Await && (module || fn.is_async)) && next_may_begin_with(":", true)) {
    Token n = peek();
    if (n.kind == T::Colon && !(is_reserved_word(tok.kw) && tok.kw != Kw::Yield && tok.kw != Kw::Await)) {
      Ident label = parse_ident_ref();
      next();  // :
      // The list holds just the labels that enclose this point, as each is removed after its body.
      // `a: a: ;` fails, while `a: ; a: ;` is fine.
      for (auto& l : labels)
        if (l.name == label.sym)
          fail("label `" + std::string(label.sym.view()) + "` has already been declared", label.span);
      bool is_loop = is_kw(Kw::For) || is_kw(Kw::While) || is_kw(Kw::Do);
      labels.push_back({label.sym, is_loop});
      // Counts this label as directly in front of the next statement; parse_stmt_inner uses the
      // count to mark loop labels, and parse_stmt uses it to see that it is inside a label chain.
      fresh_labels = fresh_labels + 1;
      bool fn_ok = label_fn_ok_;
      Stmt body = [&] {
        if (is_kw(Kw::Function)) {
          if (strict) fail_at_token("function declaration cannot be labeled in strict mode");
          if (!fn_ok) fail_at_token("a labelled function declaration cannot be the body of a statement");
          std::uint32_t fs = tok.start;
          next();
          if (is(T::Star)) fail_at_token("generator declaration cannot be labeled");
          Ident id = parse_binding_ident_name();
          declare(id.sym, id.span, BindKind::Function);
          auto f = parse_function_rest(fs, false, false, false, false, false, false, id.sym);
          return Stmt(Decl(make_box<FnDecl>(a, id, false, f)));
        }
        label_fn_ok_ = fn_ok;
        Stmt st = parse_stmt();
        return st;
      }();
      labels.pop_back();
      return Stmt(make_box<LabeledStmt>(a, span_from(start), label, body));
    }
  }
  if (is_kw(Kw::Let)) {
    Token n = peek();
    if (n.kind == T::LBracket) fail_at_token("`let [` cannot start an expression statement");
  }
  Expr e = parse_expr();
  semicolon();
  return Stmt(make_box<ExprStmt>(a, span_from(start), e));
}

// Opens no scope: the callers push one around it. parse_stmt_list stops at the closing brace, so
// it is consumed here before the span is taken.
ArenaBox<BlockStmt> Parser::parse_block() {
  std::uint32_t start = tok.start;
  expect(T::LBrace, "`{`");
  auto b = make_box<BlockStmt>(a);
  b->stmts = parse_stmt_list(T::RBrace, false);
  next();
  b->span = span_from(start);
  return b;
}

BlockStmt Parser::parse_block_inline() { return *parse_block(); }

Stmt Parser::parse_var_stmt(VarDeclKind kind, std::uint32_t start) {
  auto d = parse_var_decl(kind, start, false);
  semicolon();
  // parse_var_decl ends the span at the last declarator, which is right for a `for` head; a
  // statement widens it to include the semicolon.
  d->span = span_from(start);
  return Stmt(Decl(d));
}

// Reads declarators up to the first one not followed by a comma, declaring their names before
// their initializers are read. With `in_for`, an initializer may be missing when `in` or `of`
// comes next: `for (const x of y)` passes, `for (const x;;)` does not.
ArenaBox<VarDecl> Parser::parse_var_decl(VarDeclKind kind, std::uint32_t start, bool in_for) {
  auto d = make_box<VarDecl>(a);
  d->kind = kind;
  while (true) {
    std::uint32_t ds = tok.start;
    Pat name = parse_binding_target();
    BindKind bk = kind == VarDeclKind::Var ? BindKind::Var : BindKind::Lexical;
    declare_pat(name, bk);
    bool definite = false;
    // TypeScript's definite assignment mark, as in `let x!: number`, is accepted on a single name
    // but not on a pattern.
    if (ts && is(T::Bang) && name.is<BindingIdent>()) {
      next();
      definite = true;
      if (auto ann = try_parse_type_annotation()) name.get<BindingIdent>()->type_ann = *ann;
    }
    ExprWords init;
    const bool has_init = eat(T::Eq);
    if (has_init) {
      init = ExprWords(parse_assign());
    } else if (!in_for || !(is_kw(Kw::In) || is_kw(Kw::Of))) {
      if (kind == VarDeclKind::Const && !in_ambient) fail_at_token("missing initializer in const declaration");
      if (!name.is<BindingIdent>() && !in_ambient) fail_at_token("missing initializer in destructuring declaration");
    }
    // built in its slot (see append_slot)
    VarDeclarator& decl = append_slot(a, d->decls);
    decl.span = span_from(ds);
    decl.name = name;
    if (has_init) init.put(decl.init.emplace());
    decl.definite = definite;
    if (!eat(T::Comma)) break;
  }
  d->span = span_from(start);
  return d;
}

// Unlike the other declarations it binds plain names only, so `using [a] = b` fails at the
// bracket. The test for `let` is made by hand because declare_pat, which has it, is not used here.
ArenaBox<UsingDecl> Parser::parse_using_decl(bool is_await, std::uint32_t start, bool in_for) {
  auto d = make_box<UsingDecl>(a);
  d->is_await = is_await;
  while (true) {
    std::uint32_t ds = tok.start;
    if (!is_name()) fail_at_token("expected an identifier");
    Ident id = parse_binding_ident_name();
    if (id.sym == Atom("let")) fail("`let` cannot be a lexically bound name", id.span);
    declare(id.sym, id.span, BindKind::Lexical);
    auto bi = make_box<BindingIdent>(a, id);
    if (types())
      if (auto ann = try_parse_type_annotation()) bi->type_ann = *ann;
    VarDeclarator decl{{}, Pat(bi), std::nullopt, false};
    if (eat(T::Eq))
      decl.init = parse_assign();
    else if (!in_for)
      fail_at_token("missing initializer in `using` declaration");
    decl.span = span_from(ds);
    d->decls.push(a, decl);
    if (!eat(T::Comma)) break;
  }
  d->span = span_from(start);
  return d;
}

// An `else if` chain is read in one loop, each `if` then hung on the one before it, so that its
// length costs no depth.
Stmt Parser::parse_if() {
  // The sloppy function form gets a scope of its own, so both arms of one `if` may declare the
  // same name. In strict mode the branch goes to parse_stmt, which refuses a function declaration.
  auto branch = [&]() -> Stmt {
    if (is_kw(Kw::Function) && !strict) {
      // Annex B: `if (x) function f() {}` behaves as if the function were in a block
      std::uint32_t fs = tok.start;
      next();
      if (is(T::Star)) fail_at_token("generator declaration cannot appear here");
      push_scope(false);
      Ident id = parse_binding_ident_name();
      declare(id.sym, id.span, BindKind::Function);
      auto f = parse_function_rest(fs, false, false, false, false, false, false, id.sym);
      pop_scope();
      return Stmt(Decl(make_box<FnDecl>(a, id, false, f)));
    }
    return parse_stmt();
  };
  // Each arm's node is filled in place as it is read, and linked from the arm before it: built
  // from copies of the arms afterwards, each copy waited on the stores that had just made it.
  // Every arm's span ends where the chain ends, which is known last.
  const ArenaBox<IfStmt> first = make_box<IfStmt>(a);
  IfStmt* arm = first.get();
  std::size_t arms = 1;
  while (true) {
    arm->span.lo = pos(tok.start);
    ExprWords(parse_keyword_head()).put(arm->test);
    arm->cons = branch();
    if (!eat_kw(Kw::Else)) break;
    if (!is_kw(Kw::If)) {
      arm->alt = branch();
      break;
    }
    // what parse_stmt does before it reaches this `if`
    if (fresh_labels == 0) label_fn_ok_ = false;
    // Labels in front of the first `if` must not pass to a later arm, where they could be taken
    // for labels of that arm's statement.
    fresh_labels = 0;
    const ArenaBox<IfStmt> next_arm = make_box<IfStmt>(a);
    // The next node is linked while still empty. The box refers to the node in the arena, so what
    // is filled in through `arm` afterwards shows up in the tree.
    arm->alt = Stmt(next_arm);
    arm = next_arm.get();
    ++arms;
  }
  const BytePos end = pos(prev_tok.end);
  arm = first.get();
  // Gives every arm the end of the last one: in `if (a) x; else if (b) y;` both nodes end after
  // `y;`. The walk stops after `arms` nodes, so the statement of a closing `else` is left alone.
  for (std::size_t i = 0; i < arms; ++i) {
    arm->span.hi = end;
    if (i + 1 < arms) arm = arm->alt->get<IfStmt>();
  }
  return Stmt(first);
}

// Expects `tok` on the keyword itself and steps over it, then reads the parenthesised test shared
// by `if` and `while`.
Expr Parser::parse_keyword_head() {
  next();
  expect(T::LParen, "`(`");
  Expr test = parse_expr();
  expect(T::RParen, "`)`");
  return test;
}

Stmt Parser::parse_while() {
  std::uint32_t start = tok.start;
  Expr test = parse_keyword_head();
  Stmt body = parse_loop_body();
  return Stmt(make_box<WhileStmt>(a, span_from(start), test, body));
}

Stmt Parser::parse_do_while() {
  std::uint32_t start = tok.start;
  next();
  Stmt body = parse_loop_body();
  expect_kw(Kw::While, "`while`");
  expect(T::LParen, "`(`");
  Expr test = parse_expr();
  expect(T::RParen, "`)`");
  // An optional eat() and not semicolon(), because the next statement may follow on the same line,
  // as in `do x(); while (y) z();`.
  eat(T::Semi);  // a semicolon is always inserted after do-while
  return Stmt(make_box<DoWhileStmt>(a, span_from(start), test, body));
}

// The kind of loop is known only after the first part of the head, so that part is kept in two
// forms: `head` for for-in and for-of, `init` for the three-part loop. The token that follows then
// picks the form.
Stmt Parser::parse_for() {
  std::uint32_t start = tok.start;
  next();
  bool is_await = false;
  if (is_kw(Kw::Await)) {
    if (!(fn.is_async || (module && !fn.in_function))) {
      // `for await` outside functions is module syntax, so under the Auto goal it restarts the
      // parse as a module.
      if (auto_goal && !module && !fn.in_function) throw Failure{"", {}, true};
      fail_at_token("`for await` is only valid in async functions and modules");
    }
    next();
    is_await = true;
  }
  expect(T::LParen, "`(`");
  // The scope opens before the head and closes after the body, so a `let` in the head is visible
  // in the loop and not behind it.
  push_scope(false);
  std::optional<ForHead> head;
  std::optional<VarDeclOrExpr> init;
  std::uint32_t hs = tok.start;
  bool decl_head = false;
  bool let_head = false;
  bool head_is_let_ident = false;
  auto finish_decl = [&](ArenaBox<VarDecl> d) {
    head = ForHead(d);
    init = VarDeclOrExpr(d);
    decl_head = true;
  };
  if (is(T::Semi)) {
    if (is_await) fail_at_token("`for await` requires `of`");
  } else if (is_kw(Kw::Var) || is_kw(Kw::Const) || (is_kw(Kw::Let) && [&] {
               Token n = peek();
               // `for (let in obj)` uses `let` as a plain name and goes to the expression branch.
               return n.kind == T::LBracket || n.kind == T::LBrace ||
                      (n.kind == T::Name && !(n.kw == Kw::In) && !(n.kw == Kw::Of && !n.escaped && false));
             }())) {
    VarDeclKind kind = is_kw(Kw::Var) ? VarDeclKind::Var : is_kw(Kw::Const) ? VarDeclKind::Const : VarDeclKind::Let;
    let_head = kind != VarDeclKind::Var;
    next();
    bool saved = no_in;
    // While set, `in` is not taken as the binary operator. Without it, `for (var x = 1 in obj)`
    // would read `1 in obj` as the initializer.
    no_in = true;
    finish_decl(parse_var_decl(kind, hs, true));
    no_in = saved;
  } else if ((is_kw(Kw::Using) &&
              [&] {
                Token n = peek();
                // `for (using of xs)` treats `using` as the assignment target, so `of` is excluded
                // here though at_using_declaration accepts it.
                return n.kind == T::Name && !n.nl_before && !(n.kw == Kw::Of && !n.escaped) && n.kw != Kw::In;
              }()) ||
             at_await_using_declaration()) {
    bool aw = is_kw(Kw::Await);
    if (aw) next();
    next();
    bool saved = no_in;
    no_in = true;
    auto d = parse_using_decl(aw, hs, true);
    no_in = saved;
    head = ForHead(d);
    init = VarDeclOrExpr(d);
    decl_head = true;
    let_head = true;
  } else {
    head_is_let_ident = is_kw(Kw::Let) && !tok.escaped;
    bool starts_async = is_kw(Kw::Async) && !tok.escaped;
    std::uint32_t async_end = tok.end;
    bool saved = no_in;
    no_in = true;
    std::uint32_t saved_cover = cover_init_err;
    // `{a = 1}` is valid as a pattern but not as an object. The record of such a spot is cleared
    // for this head: when `of` or `in` follows, the expression becomes a pattern and the record is
    // dropped, otherwise check_cover_init reports it. Thus `for ({a = 1} of xs)` passes and `for
    // ({a = 1};;)` fails.
    cover_init_err = 0;
    Expr e = parse_expr_cover();
    no_in = saved;
    bool of_next = is_kw(Kw::Of);
    if (of_next || is_kw(Kw::In)) {
      if (of_next && head_is_let_ident) fail("`let` cannot start a for-of head", span_from(hs));
      // `for (async of xs)` is refused because it looks like the start of an async arrow function.
      // The end offsets show that the expression was that one word; `for ((async) of xs)` and `for
      // await (async of xs)` stay legal.
      if (of_next && starts_async && !is_await && e.is<Ident>() && prev_tok.end == async_end)
        fail("`async` cannot start a for-of head", span_from(hs));
      head = ForHead(expr_to_assign_pat(e));
      cover_init_err = saved_cover;
    } else {
      check_cover_init();
      cover_init_err = saved_cover;
      init = VarDeclOrExpr(e);
    }
  }
  if (head && (is_kw(Kw::Of) || is_kw(Kw::In))) {
    bool is_of = is_kw(Kw::Of);
    if (is_await && !is_of) fail_at_token("`for await` requires `of`");
    if (decl_head) {
      std::size_t n = 0;
      const VarDeclarator* first = nullptr;
      if (auto* vd = std::get_if<ArenaBox<VarDecl>>(&head->base())) {
        n = (*vd)->decls.size();
        first = n ? &(*vd)->decls[0] : nullptr;
        if (first && first->init) {
          // Annex B keeps one old form alive: `for (var x = 1 in obj)`, in sloppy code, with `var`
          // and a single name. Any other initializer in a for-in or for-of head is an error.
          bool annex_b = !is_of && !strict && (*vd)->kind == VarDeclKind::Var && first->name.is<BindingIdent>();
          if (!annex_b) fail("for-in/of declarations cannot have an initializer", first->span);
        }
      } else if (auto* ud = std::get_if<ArenaBox<UsingDecl>>(&head->base())) {
        n = (*ud)->decls.size();
        if (!is_of) fail("`using` is not allowed in for-in", span_from(hs));
        if (n && (*ud)->decls[0].init) fail("for-of declarations cannot have an initializer", (*ud)->decls[0].span);
      }
      if (n != 1) fail("for-in/of heads declare exactly one binding", span_from(hs));
    }
    next();
    // for-of takes one assignment expression, so `for (x of a, b)` fails at the comma, while
    // for-in accepts a full comma expression.
    Expr right = is_of ? parse_assign() : parse_expr();
    if (is_of) check_cover_init();
    expect(T::RParen, "`)`");
    Stmt body = parse_loop_body();
    pop_scope();
    if (is_of) return Stmt(make_box<ForOfStmt>(a, span_from(start), is_await, *head, right, body));
    return Stmt(make_box<ForInStmt>(a, span_from(start), *head, right, body));
  }
  if (is_await) fail_at_token("`for await` requires `of`");
  (void)let_head;
  expect(T::Semi, "`;`");
  std::optional<Expr> test, update;
  if (!is(T::Semi)) test = parse_expr();
  expect(T::Semi, "`;`");
  if (!is(T::RParen)) update = parse_expr();
  expect(T::RParen, "`)`");
  Stmt body = parse_loop_body();
  pop_scope();
  return Stmt(make_box<ForStmt>(a, span_from(start), init, test, update, body));
}

Stmt Parser::parse_return() {
  std::uint32_t start = tok.start;
  if (!fn.allow_return) fail_at_token("`return` outside of a function");
  next();
  std::optional<Expr> arg;
  // A line break ends the statement: `return` with `x` on the next line returns nothing, and `x`
  // becomes a statement of its own.
  if (!can_insert_semicolon()) arg = parse_expr();
  semicolon();
  return Stmt(make_box<ReturnStmt>(a, span_from(start), arg));
}

Stmt Parser::parse_break_continue(bool is_break) {
  std::uint32_t start = tok.start;
  next();
  std::optional<Ident> label;
  // A label has to stand on the same line as the keyword. With a name on the next line this is a
  // plain `break` or `continue`, and the name begins another statement.
  if (is_name() && !tok.nl_before &&
      !(tok.kw != Kw::None && is_reserved_word(tok.kw) && tok.kw != Kw::Yield && tok.kw != Kw::Await)) {
    label = parse_ident_ref();
    bool found = false;
    for (auto& l : labels)
      if (l.name == label->sym) {
        // `break` may leave any labelled statement, but `continue` needs a loop, which is_loop
        // records for a whole chain of labels in front of it.
        if (!is_break && !l.is_loop) fail("`continue` must refer to a loop label", label->span);
        found = true;
      }
    if (!found) fail("undefined label `" + std::string(label->sym.view()) + "`", label->span);
  } else if (is_break ? !(in_iteration || in_switch) : !in_iteration) {
    fail(is_break ? "`break` outside of a loop or switch" : "`continue` outside of a loop", span_from(start));
  }
  if (!is_break && !in_iteration) fail("`continue` outside of a loop", span_from(start));
  semicolon();
  if (is_break) return Stmt(make_box<BreakStmt>(a, span_from(start), label));
  return Stmt(make_box<ContinueStmt>(a, span_from(start), label));
}

Stmt Parser::parse_throw() {
  std::uint32_t start = tok.start;
  next();
  // Unlike `return`, `throw` cannot go without its operand, so a line break is an error here and
  // does not end the statement.
  if (tok.nl_before) fail_at_token("no line break is allowed after `throw`");
  Expr arg = parse_expr();
  semicolon();
  return Stmt(make_box<ThrowStmt>(a, span_from(start), arg));
}

Stmt Parser::parse_try() {
  std::uint32_t start = tok.start;
  next();
  push_scope(false);
  BlockStmt block = parse_block_inline();
  pop_scope();
  std::optional<CatchClause> handler;
  std::optional<BlockStmt> finalizer;
  if (is_kw(Kw::Catch)) {
    std::uint32_t cs = tok.start;
    next();
    // One scope holds the parameter and the declarations of the body, which makes `catch (e) { let
    // e; }` a redeclaration.
    push_scope(false);
    std::optional<Pat> param;
    if (eat(T::LParen)) {
      Pat p = parse_binding_target();
      if (types())
        if (auto ann = try_parse_type_annotation()) {
          if (auto* b = p.get<BindingIdent>()) b->type_ann = *ann;
        }
      // A single name is declared as the milder kind, which a `var` in the body may repeat; names
      // from a pattern may not be.
      declare_pat(p, p.is<BindingIdent>() ? BindKind::SimpleCatchParam : BindKind::CatchParam);
      param = p;
      expect(T::RParen, "`)`");
    }
    std::uint32_t bs = tok.start;
    expect(T::LBrace, "`{`");
    BlockStmt body{};
    body.stmts = parse_stmt_list(T::RBrace, false);
    next();
    body.span = span_from(bs);
    pop_scope();
    handler = CatchClause{span_from(cs), param, body};
  }
  if (eat_kw(Kw::Finally)) {
    push_scope(false);
    finalizer = parse_block_inline();
    pop_scope();
  }
  if (!handler && !finalizer) fail_at_token("missing `catch` or `finally` after `try`");
  return Stmt(make_box<TryStmt>(a, span_from(start), block, handler, finalizer));
}

Stmt Parser::parse_switch() {
  std::uint32_t start = tok.start;
  next();
  expect(T::LParen, "`(`");
  Expr disc = parse_expr();
  expect(T::RParen, "`)`");
  expect(T::LBrace, "`{`");
  // All clauses share this scope, so `case 1: let x; case 2: let x;` is a redeclaration. The
  // discriminant is read before it opens and belongs to the outer scope.
  push_scope(false);
  auto sw = make_box<SwitchStmt>(a);
  sw->discriminant = disc;
  bool saved = in_switch;
  in_switch = true;
  bool seen_default = false;
  while (!eat(T::RBrace)) {
    std::uint32_t cs = tok.start;
    SwitchCase c{};
    if (eat_kw(Kw::Case)) {
      c.test = parse_expr();
    } else if (is_kw(Kw::Default)) {
      if (seen_default) fail_at_token("more than one `default` clause in switch");
      seen_default = true;
      next();
    } else {
      fail_at_token("expected `case` or `default`");
    }
    expect(T::Colon, "`:`");
    while (!is(T::RBrace) && !is_kw(Kw::Case) && !is_kw(Kw::Default)) {
      if (is(T::Eof)) fail_at_token();
      c.cons.push(a, parse_stmt_list_item());
    }
    c.span = span_from(cs);
    sw->cases.push(a, c);
  }
  in_switch = saved;
  pop_scope();
  sw->span = span_from(start);
  return Stmt(sw);
}

Stmt Parser::parse_with() {
  std::uint32_t start = tok.start;
  if (strict) fail_at_token("`with` is not allowed in strict mode");
  next();
  expect(T::LParen, "`(`");
  Expr obj = parse_expr();
  expect(T::RParen, "`)`");
  Stmt body = parse_stmt();
  return Stmt(make_box<WithStmt>(a, span_from(start), obj, body));
}

// ---- modules

ModuleItem Parser::parse_module_item() {
  std::uint32_t start = tok.start;
  if (types() && is_name() && !tok.escaped) {
    if (auto m = try_parse_ts_module_item(start)) return *m;
  }
  if (is_kw(Kw::Import)) {
    // If neither `(` nor `.` can come next, this is a declaration and no token needs to be peeked.
    // Both `import("m")` and `import.meta` fall through and are read as expression statements.
    if (!next_may_begin_with("(.", true)) return ModuleItem(parse_import_decl(start));
    Token n = peek();
    if (n.kind != T::LParen && n.kind != T::Dot) return ModuleItem(parse_import_decl(start));
  }
  if (is_kw(Kw::Export)) return ModuleItem(parse_export(start));
  return ModuleItem(parse_stmt_list_item());
}

ArenaBox<Str> Parser::parse_module_src() {
  if (!is(T::Str)) fail_at_token("expected a module specifier string");
  auto s = make_box<Str>(a, tok_span(), tok.value, raw_of(tok));
  next();
  return s;
}

// Returns nothing when there is no `with`. A trailing comma is allowed, and an empty list gives an
// object without properties.
std::optional<ArenaBox<ObjectLit>> Parser::parse_import_attributes() {
  if (!is_kw(Kw::With)) return std::nullopt;
  next();
  std::uint32_t os = tok.start;
  expect(T::LBrace, "`{`");
  auto obj = make_box<ObjectLit>(a);
  std::vector<std::string_view> keys;
  while (!eat(T::RBrace)) {
    PropName key;
    std::string_view kname;
    if (is(T::Str)) {
      kname = tok.value.view();
      key = PropName(make_box<Str>(a, tok_span(), tok.value, raw_of(tok)));
      next();
    } else if (is_name()) {
      kname = tok.value.view();
      key = PropName(make_box<IdentName>(a, tok_span(), tok.value));
      next();
    } else {
      fail_at_token("expected an import attribute key");
    }
    // Decoded names are compared, so `{ type: "a", "type": "b" }` counts as a duplicate although
    // one key is quoted.
    for (auto k : keys)
      if (k == kname) fail("duplicate import attribute `" + std::string(kname) + "`", span_from(os));
    keys.push_back(kname);
    expect(T::Colon, "`:`");
    if (!is(T::Str)) fail_at_token("import attribute values must be strings");
    Expr v = make_box<Str>(a, tok_span(), tok.value, raw_of(tok));
    next();
    obj->props.push(a, PropOrSpread(Prop(make_box<KeyValueProp>(a, key, v))));
    if (!is(T::RBrace)) expect(T::Comma, "`,`");
  }
  obj->span = span_from(os);
  return obj;
}

ModuleExportName Parser::parse_module_export_name() {
  if (is(T::Str)) {
    // must be well-formed Unicode: no lone surrogates
    std::string_view v = tok.value.view();
    for (std::size_t i = 0; i + 2 < v.size() + 0; ++i) {
      unsigned char c = static_cast<unsigned char>(v[i]);
      // A surrogate in UTF-8 form is ED followed by a byte from A0 to BF, whose top three bits
      // give A0. The valid U+D7FF is ED 9F BF, and 9F gives 80, so it passes.
      if (c == 0xED && i + 1 < v.size() && (static_cast<unsigned char>(v[i + 1]) & 0xE0) == 0xA0)
        fail_at_token("module export names must be well-formed Unicode");
    }
    auto s = make_box<Str>(a, tok_span(), tok.value, raw_of(tok));
    next();
    return ModuleExportName(s);
  }
  if (!is_name()) fail_at_token("expected a name");
  auto id = make_box<Ident>(a, make_ident(tok));
  next();
  return ModuleExportName(id);
}

static Atom export_name_atom(const ModuleExportName& n) {
  if (auto* i = n.get<Ident>()) return i->sym;
  return n.get<Str>()->value;
}

ModuleDecl Parser::parse_import_decl(std::uint32_t start) {
  next();  // import
  auto d = make_box<ImportDecl>(a);
  if (types() && (is_kw(Kw::Type) || (flow && is_kw(Kw::Typeof)))) {
    // `import type X from`, `import type {...}`, `import type * as`; `import type from "m"`
    // imports a default named `type`.
    Token n = peek();
    // `type` is a modifier only when something to import follows it. In `import type from "m"` the
    // next word is an unescaped `from`, so `type` is the default import's own name.
    const bool modifier =
        n.kind == T::LBrace || n.kind == T::Star || (n.kind == T::Name && !(n.kw == Kw::From && !n.escaped));
    if (modifier) {
      if (is_kw(Kw::Type))
        d->type_only = true;
      else
        d->is_typeof = true;
      next();
    }
  }
  // `import "m"` has no names and no `from`, so it is finished here.
  if (is(T::Str)) {
    d->src = parse_module_src();
    d->with = parse_import_attributes();
    semicolon();
    d->span = span_from(start);
    return ModuleDecl(d);
  }
  // `import source x from` / `import defer * as x from`
  if ((is_kw(Kw::Source) || is_kw(Kw::Defer))) {
    Token n = peek();
    // `source` needs a name after it and `defer` needs `*`. In `import defer from "m"` a name
    // follows, so `defer` is simply the default import.
    bool phase = is_kw(Kw::Source) ? (n.kind == T::Name && !(n.kw == Kw::From && !n.escaped)) : n.kind == T::Star;
    if (is_kw(Kw::Source) && n.kind == T::Name && n.kw == Kw::From) {
      // `import source from "x"` is a default import named source, unless followed by from
      State s = save();
      next();
      next();
      phase = is_kw(Kw::From);
      restore(s);
    }
    if (phase) {
      d->phase = is_kw(Kw::Source) ? ImportPhase::Source : ImportPhase::Defer;
      next();
    }
  }
  auto add_local = [&](Ident id) {
    // The check wants a token, so one is rebuilt from the Ident, with the spans turned back into
    // text offsets by taking off `base`. The values are positional: a change in the order of
    // Token's fields has to be repeated here.
    check_identifier(Token{T::Name,
                           keyword_of(id.sym.view()),
                           false,
                           false,
                           false,
                           false,
                           true,
                           id.span.lo - base,
                           id.span.hi - base,
                           id.sym,
                           {},
                           {},
                           0},
                     true);
    declare(id.sym, id.span, BindKind::Import);
  };
  bool need_from = true;
  if (is_name() && !is_kw(Kw::From)) {
    std::uint32_t ss = tok.start;
    Ident local = parse_binding_ident_name();
    add_local(local);
    d->specifiers.push(a, ImportSpecifier(make_box<ImportDefaultSpecifier>(a, span_from(ss), local)));
    // Without a comma only `from` can follow. After a comma a `*` or a brace list is required, so
    // `import a, from "m"` fails below.
    if (!eat(T::Comma)) goto from;
  } else if (is_kw(Kw::From)) {
    // `import from from "x"`
    Token n = peek();
    if (n.kind == T::Name && n.kw == Kw::From) {
      std::uint32_t ss = tok.start;
      Ident local = parse_binding_ident_name();
      add_local(local);
      d->specifiers.push(a, ImportSpecifier(make_box<ImportDefaultSpecifier>(a, span_from(ss), local)));
      goto from;
    }
  }
  if (is(T::Star)) {
    std::uint32_t ss = tok.start;
    next();
    expect_kw(Kw::As, "`as`");
    Ident local = parse_binding_ident_name();
    add_local(local);
    d->specifiers.push(a, ImportSpecifier(make_box<ImportStarAsSpecifier>(a, span_from(ss), local)));
  } else if (eat(T::LBrace)) {
    while (!eat(T::RBrace)) {
      std::uint32_t ss = tok.start;
      bool spec_type = false, spec_typeof = false;
      if (types() && (is_kw(Kw::Type) || (flow && is_kw(Kw::Typeof)))) {
        // `{ type A }`, `{ typeof B as C }`; `{ type }` and `{ type as x }` name `type` itself.
        Token n = peek();
        if ((n.kind == T::Name || n.kind == T::Str) && !(n.kind == T::Name && n.kw == Kw::As && !n.escaped)) {
          if (is_kw(Kw::Type))
            spec_type = true;
          else
            spec_typeof = true;
          next();
        }
      }
      bool string_name = is(T::Str);
      // Kept because its check waits until `as` has been looked for. `{ default as x }` is fine,
      // since `default` is only the foreign name, but in `{ default }` the same word would be the
      // local binding and fails.
      Token first = tok;
      ModuleExportName imported = parse_module_export_name();
      std::optional<ModuleExportName> imp;
      Ident local{};
      if (eat_kw(Kw::As)) {
        imp = imported;
        local = parse_binding_ident_name();
      } else {
        if (string_name) fail("a string import name needs `as`", span_from(ss));
        check_identifier(first, true);
        local = *imported.get<Ident>();
      }
      // a type-only name is not a run-time binding
      if (!spec_type && !spec_typeof && !d->type_only && !d->is_typeof) add_local(local);
      d->specifiers.push(
          a, ImportSpecifier(make_box<ImportNamedSpecifier>(a, span_from(ss), imp, local, spec_type, spec_typeof)));
      if (!is(T::RBrace)) expect(T::Comma, "`,`");
    }
  } else {
    fail_at_token("expected import specifiers");
  }
from:
  if (need_from) expect_kw(Kw::From, "`from`");
  d->src = parse_module_src();
  d->with = parse_import_attributes();
  semicolon();
  d->span = span_from(start);
  return ModuleDecl(d);
}

ModuleDecl Parser::parse_export(std::uint32_t start) {
  next();  // export
  auto add_export = [&](Atom name, Span sp) {
    // One set serves the whole module, and string names share it with identifiers, so `export { a
    // as "b" }` clashes with an export named `b`.
    if (!exported_names.insert(name.view()).second) fail("duplicate export of `" + std::string(name.view()) + "`", sp);
  };
  bool type_only = false;
  if (types() && is_kw(Kw::Type)) {
    // `export type { A }`, `export type * from "m"`
    Token n = peek();
    if (n.kind == T::LBrace || n.kind == T::Star) {
      next();
      type_only = true;
    }
  }
  if (is(T::Star)) {
    next();
    if (eat_kw(Kw::As)) {
      std::uint32_t ss = prev_tok.start;
      ModuleExportName name = parse_module_export_name();
      add_export(export_name_atom(name), span_of(name));
      auto ne = make_box<NamedExport>(a);
      ne->type_only = type_only;
      ne->specifiers.push(a, ExportSpecifier(make_box<ExportNamespaceSpecifier>(a, span_from(ss), name)));
      expect_kw(Kw::From, "`from`");
      ne->src = parse_module_src();
      ne->with = parse_import_attributes();
      semicolon();
      ne->span = span_from(start);
      return ModuleDecl(ne);
    }
    expect_kw(Kw::From, "`from`");
    auto all = make_box<ExportAll>(a);
    all->type_only = type_only;
    all->src = parse_module_src();
    all->with = parse_import_attributes();
    semicolon();
    all->span = span_from(start);
    return ModuleDecl(all);
  }
  if (is(T::LBrace)) {
    next();
    auto ne = make_box<NamedExport>(a);
    ne->type_only = type_only;
    // Whether these are local names is known only once `from` has or has not been seen. `export {
    // default } from "m"` is valid, `export { default };` is not, so the first token of each entry
    // is kept and judged after the brace.
    std::vector<std::pair<Token, Span>> locals;
    while (!eat(T::RBrace)) {
      std::uint32_t ss = tok.start;
      bool spec_type = false;
      if (ts && is_kw(Kw::Type)) {
        Token n = peek();
        if ((n.kind == T::Name || n.kind == T::Str) && !(n.kind == T::Name && n.kw == Kw::As && !n.escaped)) {
          next();
          spec_type = true;
        }
      }
      Token first = tok;
      ModuleExportName orig = parse_module_export_name();
      std::optional<ModuleExportName> exported;
      if (eat_kw(Kw::As)) exported = parse_module_export_name();
      const ModuleExportName& pub = exported ? *exported : orig;
      add_export(export_name_atom(pub), span_of(pub));
      locals.emplace_back(first, span_of(orig));
      ne->specifiers.push(a,
                          ExportSpecifier(make_box<ExportNamedSpecifier>(a, span_from(ss), orig, exported, spec_type)));
      if (!is(T::RBrace)) expect(T::Comma, "`,`");
    }
    if (eat_kw(Kw::From)) {
      ne->src = parse_module_src();
      ne->with = parse_import_attributes();
    } else {
      for (auto& [t, sp] : locals) {
        if (t.kind == T::Str) fail("a string export name needs `from`", sp);
        if (is_reserved_word(t.kw) || (is_strict_reserved(t.kw)) || t.kw == Kw::Await)
          fail("`" + std::string(t.value.view()) + "` cannot be exported here", sp);
        // Whether the name is declared is checked by parse_program at the end of the module, when
        // all declarations have been read.
        exported_locals.emplace_back(t.value, sp);
      }
    }
    semicolon();
    ne->span = span_from(start);
    return ModuleDecl(ne);
  }
  if (is_kw(Kw::Default)) {
    next();
    // Taken now, while it covers just `export default`, so that a duplicate default export is
    // reported there and not over the whole function or class.
    const Span default_span = span_from(start);
    std::uint32_t ds = tok.start;
    if (is_kw(Kw::Function) || (is_kw(Kw::Async) && [&] {
          Token n = peek();
          // With a line break after it, `async` is an ordinary name and the export is read as an
          // expression.
          return n.kind == T::Name && n.kw == Kw::Function && !n.nl_before;
        }())) {
      bool is_async = is_kw(Kw::Async);
      if (is_async) next();
      next();
      bool gen = eat(T::Star);
      std::optional<Ident> id = parse_fn_name(is_async, gen);
      if (id) declare(id->sym, id->span, BindKind::Function);
      auto f = parse_function_rest(ds, is_async, gen, false, false, false, false, id ? id->sym : Atom());
      // A TypeScript overload signature (no body) exports nothing: the implementation does.
      if (!types() || f->body) add_export(Atom("default"), default_span);
      auto ed = make_box<ExportDefaultDecl>(a);
      ed->decl = DefaultDecl(make_box<FnExpr>(a, id, f));
      ed->span = span_from(start);
      return ModuleDecl(ed);
    }
    add_export(Atom("default"), default_span);
    if (is_kw(Kw::Class)) {
      next();
      std::optional<Ident> id;
      // `extends` right after `class` means that the class has no name, as in `export default
      // class extends B {}`.
      if (is_name() && !is_kw(Kw::Extends) && !(ts && is_kw(Kw::Implements))) {
        id = parse_binding_ident_name();
        declare(id->sym, id->span, BindKind::Lexical);
      }
      auto c = parse_class_rest(ds, false);
      auto ed = make_box<ExportDefaultDecl>(a);
      ed->decl = DefaultDecl(make_box<ClassExpr>(a, id, c));
      ed->span = span_from(start);
      return ModuleDecl(ed);
    }
    if (types()) {
      // Dialect declarations that may be a default export are interfaces, classes and the function
      // kinds that Flow adds. Functions and classes are rewrapped as expressions, the form the
      // ordinary default exports above use; any other declaration is an error.
      if (auto m = try_parse_ts_module_item(ds)) {
        if (auto* md = m->sub<Stmt>()) {
          if (auto* dcl = md->sub<Decl>()) {
            if (auto* iface = dcl->get<TsInterfaceDecl>()) {
              auto ed = make_box<ExportDefaultDecl>(a);
              ed->decl = DefaultDecl(ArenaBox<TsInterfaceDecl>(iface));
              ed->span = span_from(start);
              return ModuleDecl(ed);
            }
            if (auto* fd = dcl->get<FnDecl>(); fd && fd->function->flow_kind != FlowFnKind::Function) {
              auto ed = make_box<ExportDefaultDecl>(a);
              ed->decl = DefaultDecl(make_box<FnExpr>(a, std::optional<Ident>(fd->ident), fd->function));
              ed->span = span_from(start);
              return ModuleDecl(ed);
            }
            if (auto* cls = dcl->get<ClassDecl>()) {
              auto ed = make_box<ExportDefaultDecl>(a);
              ed->decl = DefaultDecl(make_box<ClassExpr>(a, std::optional<Ident>(cls->ident), cls->class_));
              ed->span = span_from(start);
              return ModuleDecl(ed);
            }
          }
        }
        fail("unexpected declaration after `export default`", span_from(ds));
      }
    }
    // An assignment expression, not a full one: `export default a, b` fails at the comma.
    Expr e = parse_assign();
    check_cover_init();
    semicolon();
    return ModuleDecl(make_box<ExportDefaultExpr>(a, span_from(start), e));
  }
  // export declaration
  std::uint32_t ds = tok.start;
  Stmt s = [&]() -> Stmt {
    // The first word only filters out clear mistakes. `async` and `await` may also begin an
    // expression, so the statement is parsed as usual, which declares its names, and its kind is
    // tested afterwards.
    if (is_kw(Kw::Var) || is_kw(Kw::Let) || is_kw(Kw::Const) || is_kw(Kw::Function) || is_kw(Kw::Class) ||
        is_kw(Kw::Async) || is_kw(Kw::Using) || is_kw(Kw::Await) || types())
      return parse_stmt_list_item();
    fail_at_token("expected a declaration after `export`");
  }();
  Decl* decl = s.sub<Decl>();
  if (!decl) fail("expected a declaration after `export`", span_from(ds));
  if (decl->is<UsingDecl>()) fail("`using` declarations cannot be exported", span_from(ds));
  // exported names
  if (auto* f = decl->get<FnDecl>()) {
    // A TypeScript overload signature has no body and is skipped, or the implementation that
    // follows would be reported as a duplicate export.
    if (!types() || f->function->body) add_export(f->ident.sym, f->ident.span);
  } else if (auto* c = decl->get<ClassDecl>())
    add_export(c->ident.sym, c->ident.span);
  else if (auto* v = decl->get<VarDecl>()) {
    for (auto& dd : v->decls) {
      std::vector<std::pair<Atom, Span>> names;
      // Each name bound by a pattern is exported: `export const { a, b: [c] } = o` adds `a` and
      // `c`.
      collect_bound_names(dd.name, names);
      for (auto& [n, sp] : names) add_export(n, sp);
    }
  }
  return ModuleDecl(make_box<ExportDecl>(a, span_from(start), *decl));
}

}  // namespace parse_detail

// ---- entry points

namespace {

// Runs `f` and turns the parser's exceptions, and a failed allocation, into an error value. Other
// exceptions pass through.
template <class R, class F>
std::expected<R, ParseError> run(F&& f) {
  try {
    return f();
  } catch (const parse_detail::Failure& e) {
    return std::unexpected(ParseError{e.reason, e.span});
  } catch (const parse_detail::TooDeep& e) {
    return std::unexpected(ParseError{e.reason, e.span});
  } catch (const std::bad_alloc&) {
    return std::unexpected(ParseError{"out of memory", {}});
  }
}

// Source text must be UTF-8: literal values, raw texts and comments are copied from it, and the
// printer's output must be UTF-8 again.
std::optional<ParseError> invalid_utf8(std::string_view text, BytePos start_pos) {
  auto at = support::unicode::first_invalid_utf8(text);
  if (!at) return std::nullopt;
  // The offset in the text becomes a source position, and the span covers the one bad byte: offset
  // 4 with start_pos 1 gives 5..6.
  const BytePos lo = start_pos + static_cast<BytePos>(*at);
  return ParseError{"source text is not valid UTF-8", {lo, lo + 1}};
}

// The parse of text known to be UTF-8 (`checked`) or to be checked here.
std::expected<Ast, ParseError> parse_text(std::string_view text, const ParseOptions& options, Comments* comments,
                                          BytePos start_pos, bool checked) {
  // The end position, start_pos plus the size, has to stay below first_reserved_pos. The limit is
  // tested by subtraction, since the sum could overflow.
  if (text.size() >= first_reserved_pos - start_pos) return std::unexpected(ParseError{"source text too large", {}});
  if (!checked)
    if (auto bad = invalid_utf8(text, start_pos)) return std::unexpected(std::move(*bad));
  // Parses into `ast`, whose arena holds `copy`, the text. `early_restart` is set when an auto
  // goal met an import or export declaration before anything else: the tree then holds nothing
  // of the parse but a script node, and the text's copy serves the parse as a module too.
  auto attempt = [&](Ast& ast, std::string_view copy, bool module_goal, bool auto_mode,
                     bool& early_restart) -> std::expected<void, ParseError> {
    try {
      parse_detail::Parser p(ast.arena, copy, start_pos, options, comments != nullptr, module_goal);
      ast.program = p.parse_program(auto_mode);
      if (p.restart_as_module) {
        early_restart = true;
        // The marker is an internal signal that the Auto case below compares with. A restart found
        // before the first statement also sets early_restart, which tells that the arena can be
        // used again.
        return std::unexpected(ParseError{"\x01restart", {}});
      }
      ast.has_async_generator = p.saw_async_generator;
      // Comments are handed over only after a complete parse. A script attempt that is given up
      // adds none, so the second run as a module does not file them twice.
      if (comments) p.flush_comments(*comments);
      return {};
    } catch (const parse_detail::Failure& e) {
      if (e.restart_as_module) return std::unexpected(ParseError{"\x01restart", {}});
      return std::unexpected(ParseError{e.reason, e.span});
    } catch (const parse_detail::TooDeep& e) {
      return std::unexpected(ParseError{e.reason, e.span});
    } catch (const std::bad_alloc&) {
      return std::unexpected(ParseError{"out of memory", {}});
    }
  };
  const auto copy_into = [&](Ast& ast) {
    std::string_view copy = options.text_outlives_tree ? text : ast.arena.copy(text);
    // A view without a pointer is replaced by an empty literal, so that the parser gets a pointer
    // it can compute with even for empty input.
    return copy.data() == nullptr ? std::string_view("", 0) : copy;
  };
  Ast ast;
  std::string_view copy = copy_into(ast);
  bool early_restart = false;
  std::expected<void, ParseError> r;
  switch (options.goal) {
    case Goal::Script:
      r = attempt(ast, copy, false, false, early_restart);
      break;
    case Goal::Module:
      r = attempt(ast, copy, true, false, early_restart);
      break;
    case Goal::Auto:
      r = attempt(ast, copy, false, true, early_restart);
      if (!r && r.error().reason == "\x01restart") {
        if (!early_restart) {
          // A later turn: the tree holds a partial parse, dropped for a fresh one.
          ast = Ast{};
          // Replacing the tree released the arena that held the first copy, so `copy` would dangle
          // without this.
          copy = copy_into(ast);
        }
        // Run with auto mode off: the goal is settled now, and module syntax no longer asks for a
        // restart.
        r = attempt(ast, copy, true, false, early_restart);
      }
      break;
  }
  if (!r) return std::unexpected(std::move(r.error()));
  return ast;
}

}  // namespace

std::expected<Ast, ParseError> parse_program(std::string_view text, const ParseOptions& options, Comments* comments,
                                             BytePos start_pos) {
  return parse_text(text, options, comments, start_pos, false);
}

// An ASCII file, as its line table found, is UTF-8: no second scan of its text.
std::expected<Ast, ParseError> parse_program(const SourceFile& file, const ParseOptions& options, Comments* comments) {
  // The file's own start position is passed on, so spans refer to its place among the loaded
  // sources.
  return parse_text(file.text(), options, comments, file.start_pos(), file.ascii());
}

// Parses text that has to be a single expression and returns it with the arena that owns its
// nodes. The text is copied whatever text_outlives_tree says. There is no second attempt here, so
// the Auto goal is read as a script.
std::expected<ExprAst, ParseError> parse_expression(std::string_view text, const ParseOptions& options,
                                                    Comments* comments, BytePos start_pos) {
  if (auto bad = invalid_utf8(text, start_pos)) return std::unexpected(std::move(*bad));
  return run<ExprAst>([&]() -> std::expected<ExprAst, ParseError> {
    ExprAst out;
    std::string_view copy = out.arena.copy(text);
    if (copy.data() == nullptr) copy = std::string_view("", 0);
    parse_detail::Parser p(out.arena, copy, start_pos, options, comments != nullptr, options.goal == Goal::Module);
    out.expr = p.parse_single_expression();
    if (comments) p.flush_comments(*comments);
    return out;
  });
}

}  // namespace ecma
