// TypeScript type syntax: types, type parameters and arguments, type members, and the
// TypeScript declarations (interfaces, type aliases, enums, namespaces and modules).
// Member functions of TypeParser (ecma/parse/type_parser.h).

#include <unordered_set>

#include "ecma/parse/type_parser.h"

namespace ecma::parse_detail {

namespace {

// Recursive-descent parsing of TypeScript types and declarations, which turns the parser's current
// token into arena-allocated nodes. A type descends from ts_parse_type through union,
// intersection, operator and postfix levels to the primary types; the functions ending in `_rest`
// take an operand already read, so a level can be skipped or resumed. Ambiguous starts are settled
// by taking a snapshot, bumping ahead and restoring, so a lookahead leaves the token stream as it
// found it. The flag ts_no_conditional_ travels with the descent and says whether `extends` may
// begin a conditional type. The Parser methods near the end are the entry points from statements
// and expressions: they put a short-lived TypeParser on the same parser state and send Flow input
// to the `flow_` functions.
bool is_keyword_type(Kw k, TsKeywordTypeKind& out) {
  switch (k) {
    case Kw::Any:
      out = TsKeywordTypeKind::Any;
      return true;
    case Kw::Unknown:
      out = TsKeywordTypeKind::Unknown;
      return true;
    case Kw::Number:
      out = TsKeywordTypeKind::Number;
      return true;
    case Kw::Object:
      out = TsKeywordTypeKind::Object;
      return true;
    case Kw::Boolean:
      out = TsKeywordTypeKind::Boolean;
      return true;
    case Kw::Bigint:
      out = TsKeywordTypeKind::BigInt;
      return true;
    case Kw::String:
      out = TsKeywordTypeKind::String;
      return true;
    case Kw::Symbol:
      out = TsKeywordTypeKind::Symbol;
      return true;
    case Kw::Undefined:
      out = TsKeywordTypeKind::Undefined;
      return true;
    case Kw::Never:
      out = TsKeywordTypeKind::Never;
      return true;
    default:
      return false;
  }
}

// Whether the text at `at` starts with an ASCII letter, `_` or `$`: a name token starts there.
bool starts_ascii_name(std::string_view text, std::size_t at) {
  // The bound is tested before the byte is read, so callers may pass an offset at or past the end
  // of the text, such as the end of the last token.
  if (at >= text.size()) return false;
  const char c = text[at];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

// Whether the text at `at` may start the first parameter of a type parameter list: past white
// space, a name followed by a word (`extends`, or the name after a modifier), `,`, `>` or `=`.
// True wherever a byte cannot tell (an escape, a non-ASCII byte, a comment, other white space,
// the end).
bool may_start_type_param(std::string_view text, std::uint32_t at) {
  // A true result only permits an attempt at parsing, so doubt counts as true and false must be
  // certain. After `<<`, the text `T>(x)` gives true (name, then `>`), `5` gives false (no name),
  // `(b)` gives false, and `b;` gives false because `;` follows the name.
  std::size_t i = at;
  const auto skip_space = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  };
  // The byte is compared as unsigned so that non-ASCII bytes land at 0x80 and above instead of
  // turning negative. `c <= ' '` catches control characters that skip_space leaves alone, such as
  // a form feed.
  const auto unclear = [&] {
    if (i >= text.size()) return true;
    const auto c = static_cast<unsigned char>(text[i]);
    return c == '\\' || c == '/' || c >= 0x80 || c <= ' ';
  };
  // Reads text[i] without a bound of its own for the digit test; the loop below checks `i` first
  // and must keep doing so.
  const auto name_char = [&] { return starts_ascii_name(text, i) || (text[i] >= '0' && text[i] <= '9'); };
  skip_space();
  if (unclear()) return true;
  if (!starts_ascii_name(text, i)) return false;
  while (i < text.size() && name_char()) ++i;
  skip_space();
  if (unclear()) return true;
  const char c = text[i];
  // The loop above consumed the whole first word, so a name start here means a second word after
  // white space, as in `T extends` or `const T`.
  return c == ',' || c == '>' || c == '=' || starts_ascii_name(text, i);
}

}  // namespace

// ---- entry points

[[gnu::always_inline]] inline TsType TypeParser::ts_finish_type_ref(BoxWords<TsEntityName> name,
                                                                   std::uint32_t start) {
  // A `<` on a new line is not taken as type arguments. In a type literal, `a: A` followed on the
  // next line by `<T>(): void` is a property and then a call signature, and without the line test
  // the second member would be swallowed by the first.
  const ArenaBox<TsTypeRef> ref = make_box<TsTypeRef>(arena_);
  name.put(ref->type_name);
  if (!tok_.nl_before && tok_.kind == T::Lt) ref->type_params = ts_parse_type_args();
  ref->span = span_from(start);
  return BoxWords<TsType>(ref).value();
}

[[gnu::always_inline]] inline TsType TypeParser::ts_parse_plain_type_ref() {
  // The token is not checked here: the caller must already know that it is a name usable as a type
  // reference. The offset is kept before the name is consumed because the qualified name and the
  // finished reference both start there.
  const std::uint32_t start = tok_.start;
  // filled in place and returned as words (see BoxWords)
  BoxWords<TsEntityName> name(make_box<Ident>(arena_, ident_from_name_token()));
  if (tok_.kind == T::Dot) name = BoxWords<TsEntityName>(ts_parse_qualified_name_rest(name.value(), start));
  return ts_finish_type_ref(name, start);
}

// Precondition: the current word is one that is_keyword_type accepts. Its result is ignored here,
// so for another word `kk` would keep its zero-initialised value and the node would carry an
// unrelated kind.
TsType TypeParser::ts_parse_keyword_type() {
  const std::uint32_t start = tok_.start;
  TsKeywordTypeKind kk{};
  is_keyword_type(tok_.kw, kk);
  // The identifier, the escape flag and the end offset are saved before bump() replaces the token,
  // since only the following token tells whether the word was a keyword type or the first name of
  // `string.X`.
  const Ident word = p.make_ident(tok_);
  const bool escaped = tok_.escaped;
  const std::uint32_t word_end = tok_.end;
  bump();
  if (tok_.kind != T::Dot) {
    // An escaped spelling is refused only when the word stands as the keyword type. Before a dot
    // it is an ordinary name, where escapes are allowed, so the test has to wait until the dot is
    // ruled out.
    if (escaped) fail_at(start, word_end, "keywords cannot contain escapes");
    return make_box<TsKeywordType>(arena_, span_from(start), kk);
  }
  // `string.X`: the word is the first name of a reference, as ts_parse_entity_name reads it
  const BoxWords<TsEntityName> name(ts_parse_qualified_name_rest(make_box<Ident>(arena_, word), start));
  return ts_finish_type_ref(name, start);
}

TsType TypeParser::ts_parse_type() {
  if (p.flow) return flow_parse_type();
  // Must come before anything is consumed: the same call is simply started again on a fresh stack,
  // which works because the token stream has not moved. The guard below then counts one nesting
  // level for as long as this call lives.
  if (p.stack_deep()) return p.on_fresh_stack_call([&] { return ts_parse_type(); });
  Parser::DepthGuard guard(p);
  const std::uint32_t start = tok_.start;
  // Function and constructor types are recognised only here, at the start of a whole type. Deeper
  // levels refuse them, so `() => A | B` is a function returning a union, and a function type used
  // as a union member needs parentheses.
  if (ts_starts_fn_type()) return ts_parse_fn_or_ctor_type(start);
  // A name that is no type operator (the common start: a reference or a keyword type) starts a
  // postfix type: read as such here, without the calls of the union, intersection and operator
  // levels, which have nothing to do before it (their guard would count no level at this token).
  const bool plain_name = tok_.kind == T::Name && tok_.kw != Kw::Keyof && tok_.kw != Kw::Unique &&
                          tok_.kw != Kw::Readonly && tok_.kw != Kw::Infer;
  const BoxWords<TsType> t([&] {  // (see BoxWords)
    if (!plain_name) return BoxWords<TsType>(ts_parse_union_type());
    BoxWords<TsType> u(ts_parse_non_array_type());
    // The three steps repeat the precedence of the skipped levels. For `A[] & B | C`, `A` is read
    // first, then `[]` wraps it, then `&` collects `B`, and the resulting intersection becomes the
    // first member of the union with `C`. Changing the order would change the grouping.
    if (!tok_.nl_before && tok_.kind == T::LBracket) u = BoxWords<TsType>(ts_parse_postfix_rest(u.value(), start));
    if (tok_.kind == T::Amp) u = BoxWords<TsType>(ts_parse_intersection_rest(u, start));
    if (tok_.kind == T::Pipe) u = BoxWords<TsType>(ts_parse_union_rest(u, start));
    return u;
  }());
  // `extends` has to be on the same line as the checked type. While ts_no_conditional_ is set, the
  // word is left for the caller, which is how the extends clause of an outer conditional stops at
  // the right place.
  if (!ts_no_conditional_ && !tok_.nl_before && is_kw(Kw::Extends)) return ts_parse_conditional_rest(t, start);
  return t.value();
}

// `extends X ? A : B` after the checked type: out of line, so that the common path of
// ts_parse_type keeps none of its state.
TsType TypeParser::ts_parse_conditional_rest(BoxWords<TsType> check, std::uint32_t start) {
  bump();
  // Conditionals are switched off for the extends clause so that its type ends before the `?` that
  // belongs to this conditional. Both branches switch them on again, so `A extends B ? C : D
  // extends E ? F : G` puts the second conditional in the false branch of the first.
  TsType extends_type = ts_without_conditional([&] { return ts_parse_type(); });
  expect(T::Question, "`?`");
  TsType true_type = ts_with_conditional([&] { return ts_parse_type(); });
  expect(T::Colon, "`:`");
  TsType false_type = ts_with_conditional([&] { return ts_parse_type(); });
  return make_box<TsConditionalType>(arena_, span_from(start), check.value(), extends_type, true_type, false_type);
}

// The caller has already consumed the colon and hands over its offset, so the annotation's span
// can still begin there. The span is set after the type is parsed, because span_from ends at what
// has been consumed so far.
ArenaBox<TsTypeAnn> TypeParser::ts_parse_type_ann_after_colon(std::uint32_t colon_start) {
  const BoxWords<TsType> t(ts_parse_type());  // (see BoxWords)
  const ArenaBox<TsTypeAnn> ann = make_box<TsTypeAnn>(arena_);
  ann->span = span_from(colon_start);
  t.put(ann->type_ann);
  return ann;
}

// `: T` at the current token, the colon included in the annotation's span.
ArenaBox<TsTypeAnn> TypeParser::ts_parse_type_ann() {
  const std::uint32_t start = tok_.start;
  expect(T::Colon, "`:`");
  return ts_parse_type_ann_after_colon(start);
}

// A return type: a type, or a type predicate `x is T`, `asserts x`, `asserts x is T`.
ArenaBox<TsTypeAnn> TypeParser::ts_parse_return_type_ann() {
  const std::uint32_t start = tok_.start;
  expect(T::Colon, "`:`");
  TsType t = ts_parse_type_or_predicate();
  return make_box<TsTypeAnn>(arena_, span_from(start), t);
}

TsType TypeParser::ts_parse_type_or_predicate() {
  const std::uint32_t start = tok_.start;
  // `asserts` may also be a plain type name. It becomes part of a predicate only when `this` or a
  // usable name follows on the same line; for `asserts[]` or `asserts;` the stream is rewound and
  // the word is read again by the code below.
  if (at_word(Kw::Asserts)) {
    const Snapshot snap = snapshot();
    bump();
    if (!tok_.nl_before && (tok_.kind == T::Name && (is_kw(Kw::This) || !is_reserved_word(tok_.kw)))) {
      // The escape test uses the saved token, since the current one is already the word after
      // `asserts`. It is made only once the word is known to act as a keyword; as a type name an
      // escaped spelling is no error here.
      if (snap.tok.escaped) fail_at(snap.tok.start, snap.tok.end, "keywords cannot contain escapes");
      TsThisTypeOrIdent name = ts_parse_predicate_name();
      std::optional<ArenaBox<TsTypeAnn>> ann;
      if (!tok_.nl_before && at_word(Kw::Is)) {
        const std::uint32_t is_start = tok_.start;
        bump_keyword();
        ann = make_box<TsTypeAnn>(arena_, span_from(is_start), ts_parse_type());
      }
      return make_box<TsTypePredicate>(arena_, span_from(start), true, name, ann);
    }
    restore(snap);
  }
  // A return type that begins with a name is first read as a possible `x is T`. For `A | B` the
  // name `A` is consumed, no `is` follows, and the stream is rewound so that ts_parse_type sees
  // the type from its first token.
  if (tok_.kind == T::Name && (is_kw(Kw::This) || !is_reserved_word(tok_.kw))) {
    const Snapshot snap = snapshot();
    TsThisTypeOrIdent name = ts_parse_predicate_name();
    if (!tok_.nl_before && at_word(Kw::Is)) {
      const std::uint32_t is_start = tok_.start;
      bump_keyword();
      ArenaBox<TsTypeAnn> ann = make_box<TsTypeAnn>(arena_, span_from(is_start), ts_parse_type());
      return make_box<TsTypePredicate>(arena_, span_from(start), false, name, std::optional(ann));
    }
    restore(snap);
  }
  return ts_parse_type();
}

// The callers have checked that the token is `this` or a name that is not reserved; anything that
// is not `this` goes straight to ident_from_name_token.
TsThisTypeOrIdent TypeParser::ts_parse_predicate_name() {
  if (is_kw(Kw::This)) {
    const std::uint32_t s = tok_.start;
    bump();
    return make_box<TsThisType>(arena_, span_from(s));
  }
  return make_box<Ident>(arena_, ident_from_name_token());
}

// ---- function and constructor types

// At `abstract`: `abstract new (…) => T`.
bool TypeParser::ts_abstract_starts_ctor_type() {
  // `abstract` on its own remains usable as a type name, so it starts a constructor type only when
  // `new` follows on the same line. The stream is put back in both cases, and
  // ts_parse_fn_or_ctor_type consumes the two words itself.
  const Snapshot snap = snapshot();
  bump();
  const bool yes = !tok_.nl_before && is_kw(Kw::New);
  restore(snap);
  return yes;
}

// At `(`: a parameter list (not a parenthesized type) when `)` or `...` follows, or a parameter
// name or pattern and then `:`, `,`, `?`, `=` or `) =>`.
bool TypeParser::ts_paren_starts_fn_type() {
  const Snapshot snap = snapshot();
  bump();
  bool yes = false;
  if (tok_.kind == T::RParen || tok_.kind == T::Ellipsis) {
    yes = true;
  } else if (ts_skip_parameter_start()) {
    if (tok_.kind == T::Colon || tok_.kind == T::Comma || tok_.kind == T::Question || tok_.kind == T::Eq) {
      yes = true;
    } else if (tok_.kind == T::RParen) {
      // A lone name in parentheses stays ambiguous until the token after `)`: `(a) => b` is a
      // function type, while `(a)` and `(a)[]` are parenthesized types.
      bump();
      yes = tok_.kind == T::Arrow;
    }
  }
  restore(snap);
  return yes;
}

// Skips a parameter's name or binding pattern; false when what follows `(` cannot be one.
bool TypeParser::ts_skip_parameter_start() {
  // A modifier word counts as a modifier only when a name or a pattern follows it. In `(readonly
  // x: T)` it is skipped, while in `(readonly: T)` the token after it is a colon, so it is put
  // back and taken as the parameter's name. ts_parse_fn_param applies the same rule, and the two
  // must stay in step.
  while (tok_.kind == T::Name && ts_is_param_modifier(tok_.kw)) {
    const Snapshot snap = snapshot();
    bump();
    if (tok_.kind == T::Name || tok_.kind == T::LBrace || tok_.kind == T::LBracket) continue;
    restore(snap);
    break;
  }
  if (tok_.kind == T::Name) {
    bump();
    return true;
  }
  if (tok_.kind == T::LBracket || tok_.kind == T::LBrace) {
    // A balanced skip over the pattern; nesting is counted, not recursed.
    const std::uint32_t from = tok_.start;
    // The cache maps the offset of an opening bracket to the offset just past its closing one, or
    // to no_skip when the text ended first. On a hit the lexer jumps there and bump() loads the
    // next token, which leaves the same state as the scan below.
    if (auto it = p.skipped_patterns_.find(from); it != p.skipped_patterns_.end()) {
      if (it->second == Parser::no_skip) return false;
      p.lex.reset(it->second, it->second, p.lex.comments().size());
      bump();
      return true;
    }
    // Every bracket met on the way gets its outcome too: the lookahead at a nested `(` skips
    // from an inner bracket, which would otherwise scan the same text again.
    std::vector<std::uint32_t> open;
    // The loop starts on an opening bracket and ends as soon as `open` is empty, so `open.back()`
    // has an element at each closing bracket. Kinds are not compared, only nesting is counted:
    // this is a lookahead, and the pattern is read properly afterwards.
    do {
      if (tok_.kind == T::LBracket || tok_.kind == T::LBrace || tok_.kind == T::LParen) {
        open.push_back(tok_.start);
      } else if (tok_.kind == T::RBracket || tok_.kind == T::RBrace || tok_.kind == T::RParen) {
        p.skipped_patterns_.emplace(open.back(), tok_.end);
        open.pop_back();
      } else if (tok_.kind == T::Eof) {
        // At the end of the text, the brackets still open are recorded as unclosable, so a later
        // lookahead from one of them fails at once instead of scanning to the end again.
        for (std::uint32_t o : open) p.skipped_patterns_.emplace(o, Parser::no_skip);
        return false;
      }
      bump();
    } while (!open.empty());
    return true;
  }
  return false;
}

// Shared by the lookahead for function types, the parameter parser and the index signature test.
// One list keeps their answers consistent: a word known to only one of them would make the
// lookahead promise something the parser then reads differently.
bool TypeParser::ts_is_param_modifier(Kw k) {
  return k == Kw::Public || k == Kw::Private || k == Kw::Protected || k == Kw::Readonly || k == Kw::Override;
}

// Expects ts_starts_fn_type to have answered yes. After `abstract` nothing checks that `new`
// follows; that rests on the lookahead.
TsType TypeParser::ts_parse_fn_or_ctor_type(std::uint32_t start) {
  bool is_ctor = false, is_abstract = false;
  if (is_kw(Kw::Abstract)) {
    bump();
    is_abstract = true;
  }
  if (is_kw(Kw::New)) {
    bump();
    is_ctor = true;
  }
  std::optional<ArenaBox<TsTypeParamDecl>> tps;
  if (tok_.kind == T::Lt) tps = ts_parse_type_params(false);
  Vec<TsFnParam> params = ts_parse_fn_params();
  const std::uint32_t arrow_start = tok_.start;
  expect(T::Arrow, "`=>`");
  // Conditionals are allowed again in the return type, even when the function type itself stands
  // in an extends clause, and the return type may be a predicate such as `x is T`.
  TsType ret = ts_with_conditional([&] { return ts_parse_type_or_predicate(); });
  // The return annotation's span begins at the arrow, in the same way as an ordinary annotation's
  // span begins at its colon.
  ArenaBox<TsTypeAnn> ann = make_box<TsTypeAnn>(arena_, span_from(arrow_start), ret);
  if (is_ctor) return make_box<TsConstructorType>(arena_, span_from(start), tps, params, ann, is_abstract);
  return make_box<TsFnType>(arena_, span_from(start), tps, params, ann);
}

// `( params )` of a signature: names or binding patterns with optional `?` and annotations.
Vec<TsFnParam> TypeParser::ts_parse_fn_params() {
  Vec<TsFnParam> params;
  expect(T::LParen, "`(`");
  // After a comma the loop tests for `)` again, so `(a, b,)` is accepted and `()` gives an empty
  // list. At the end of the text the loop stops through the error that the parameter parser
  // raises.
  while (tok_.kind != T::RParen) {
    BoxWords<TsFnParam>(ts_parse_fn_param()).put(append_slot(arena_, params));  // (see append_slot)
    if (tok_.kind != T::RParen) expect(T::Comma, "`,`");
  }
  bump();
  return params;
}

TsFnParam TypeParser::ts_parse_fn_param() {
  // Taken before the modifiers are skipped, so the span of `readonly x: T` includes the word
  // `readonly` although no node records it.
  const std::uint32_t start = tok_.start;
  // Accessibility and readonly modifiers are only valid on constructor implementations; the
  // TypeScript parser takes them anywhere and leaves the complaint to its checker.
  while (tok_.kind == T::Name && ts_is_param_modifier(tok_.kw)) {
    const Snapshot snap = snapshot();
    bump();
    if (tok_.kind == T::Name || tok_.kind == T::LBrace || tok_.kind == T::LBracket) continue;
    restore(snap);
    break;
  }
  if (tok_.kind == T::Ellipsis) {
    const std::uint32_t dots = tok_.start;
    bump();
    // Measured right after the dots are consumed, so that it covers only `...`; the rest pattern's
    // own span runs from the parameter's start to the end of its annotation.
    const Span dot3 = span_from(dots);
    Pat arg = ts_parse_signature_binding();
    std::optional<ArenaBox<TsTypeAnn>> ann;
    if (tok_.kind == T::Colon) ann = ts_parse_type_ann();
    return make_box<RestPat>(arena_, span_from(start), dot3, arg, ann);
  }
  Pat p = ts_parse_signature_binding();
  bool optional = false;
  if (tok_.kind == T::Question) {
    bump();
    optional = true;
  }
  // The annotation is kept as a box and a flag, and the result returned as words: an optional
  // copied in one piece right after it was set waits on store forwarding (see BoxWords).
  ArenaBox<TsTypeAnn> ann;
  const bool has_ann = tok_.kind == T::Colon;
  if (has_ann) ann = ts_parse_type_ann();
  // The lookahead for function types accepts `=` after a name on purpose: `(x = 1) => T` then
  // reaches this specific message instead of failing as a parenthesized type.
  if (tok_.kind == T::Eq) fail_here("a parameter initializer is only allowed in a function implementation");
  // The binding node made by ts_parse_signature_binding is completed in place: the optional mark
  // and the annotation are stored in it, and its span is widened to the whole parameter. Each
  // pattern kind keeps these fields in its own node, hence one branch per kind.
  if (auto* b = p.get<BindingIdent>()) {
    b->id.optional = optional;
    if (has_ann)
      b->type_ann = ann;
    else
      b->type_ann.reset();
    b->id.span = span_from(start);
    return BoxWords<TsFnParam>(ArenaBox<BindingIdent>(b)).value();
  }
  if (auto* a = p.get<ArrayPat>()) {
    a->optional = optional;
    if (has_ann)
      a->type_ann = ann;
    else
      a->type_ann.reset();
    a->span = span_from(start);
    return BoxWords<TsFnParam>(ArenaBox<ArrayPat>(a)).value();
  }
  if (auto* o = p.get<ObjectPat>()) {
    o->optional = optional;
    if (has_ann)
      o->type_ann = ann;
    else
      o->type_ann.reset();
    o->span = span_from(start);
    return BoxWords<TsFnParam>(ArenaBox<ObjectPat>(o)).value();
  }
  fail_at(start, tok_.start, "parameter expected");
}

// A signature parameter's binding: `this`, a name (keywords that are not reserved included)
// or a destructuring pattern.
Pat TypeParser::ts_parse_signature_binding() {
  if (tok_.kind == T::LBracket || tok_.kind == T::LBrace) return parse_binding_pattern_for_types();
  // `this` is a reserved word but valid as a signature's first binding, so it is admitted by name.
  // A reserved word written with escapes passes this test too and is left to
  // ident_from_name_token.
  if (tok_.kind == T::Name && (is_kw(Kw::This) || !is_reserved_word(tok_.kw) || tok_.escaped)) {
    return make_box<BindingIdent>(arena_, ident_from_name_token(), std::nullopt);
  }
  fail_here("parameter name expected");
}

// ---- unions, intersections, operators, postfix

TsType TypeParser::ts_parse_union_type() {
  const std::uint32_t start = tok_.start;
  // A leading `|` is remembered because `| A` yields a union with one member, while plain `A` is
  // returned without a wrapper. With more members, as in `| A | B`, the rest function builds the
  // node, and its span still begins at the leading bar.
  const bool leading = eat(T::Pipe);
  const BoxWords<TsType> first(ts_parse_intersection_type());  // (see BoxWords)
  if (leading && tok_.kind != T::Pipe) {
    Vec<TsType> one;
    first.put(append_slot(arena_, one));
    return make_box<TsUnionType>(arena_, span_from(start), one);
  }
  return ts_parse_union_rest(first, start);
}

// The union whose first member, from start, is read: that member alone unless `|` follows.
TsType TypeParser::ts_parse_union_rest(BoxWords<TsType> first, std::uint32_t start) {
  if (tok_.kind != T::Pipe) return first.value();
  Vec<TsType> types;
  // Members are read at the intersection level, which makes `&` bind tighter: `A | B & C` becomes
  // a union of `A` and the intersection of `B` and `C`.
  first.put(append_slot(arena_, types));
  while (eat(T::Pipe)) BoxWords<TsType>(ts_parse_intersection_type()).put(append_slot(arena_, types));
  return make_box<TsUnionType>(arena_, span_from(start), types);
}

TsType TypeParser::ts_parse_intersection_type() {
  const std::uint32_t start = tok_.start;
  // Works as the union level does: `& A` gives an intersection with one member, and plain `A`
  // passes through unwrapped.
  const bool leading = eat(T::Amp);
  const BoxWords<TsType> first(ts_parse_type_operator());  // (see BoxWords)
  if (leading && tok_.kind != T::Amp) {
    Vec<TsType> one;
    first.put(append_slot(arena_, one));
    return make_box<TsIntersectionType>(arena_, span_from(start), one);
  }
  return ts_parse_intersection_rest(first, start);
}

// The intersection whose first member, from start, is read: that member alone unless `&` follows.
TsType TypeParser::ts_parse_intersection_rest(BoxWords<TsType> first, std::uint32_t start) {
  if (tok_.kind != T::Amp) return first.value();
  Vec<TsType> types;
  // Operands come from the operator level, so `keyof A & B` is the intersection of `keyof A` and
  // `B`, not `keyof` of an intersection.
  first.put(append_slot(arena_, types));
  while (eat(T::Amp)) BoxWords<TsType>(ts_parse_type_operator()).put(append_slot(arena_, types));
  return make_box<TsIntersectionType>(arena_, span_from(start), types);
}

TsType TypeParser::ts_parse_type_operator() {
  if (p.stack_deep()) return p.on_fresh_stack_call([&] { return ts_parse_type_operator(); });
  Parser::DepthGuard guard(p);
  const std::uint32_t start = tok_.start;
  // By the time this level runs, the chance for a function type at the start of the whole type has
  // passed. `A | () => B` stops here with a clear message instead of a confusing one at the arrow.
  if (ts_starts_fn_type()) fail_here("a function type must be parenthesized here");
  if (tok_.kind == T::Name) {
    TsTypeOperatorOp op{};
    bool is_op = true;
    if (tok_.kw == Kw::Keyof)
      op = TsTypeOperatorOp::KeyOf;
    else if (tok_.kw == Kw::Unique)
      op = TsTypeOperatorOp::Unique;
    else if (tok_.kw == Kw::Readonly)
      op = TsTypeOperatorOp::ReadOnly;
    else
      is_op = false;
    if (is_op) {
      // `keyof`, `unique` and `readonly` are also valid names. The word is consumed on trial; when
      // no type can start after it, as in `type A = keyof;`, the stream is rewound and the word
      // ends up as a type reference in ts_parse_postfix_type.
      const Snapshot snap = snapshot();
      bump();
      // `keyof` alone (or before a token that cannot start a type) is a type reference.
      if (ts_starts_type()) {
        if (snap.tok.escaped) fail_at(start, snap.tok.end, "keywords cannot contain escapes");
        // The operand is read at this same level, so operators nest to the right, and the operand
        // takes its suffixes along: `keyof T[]` is `keyof` applied to the array type.
        TsType arg = ts_parse_type_operator();
        return make_box<TsTypeOperator>(arena_, span_from(start), op, arg);
      }
      restore(snap);
    }
    if (tok_.kw == Kw::Infer) {
      const Snapshot snap = snapshot();
      bump();
      // Without a usable name after it, `infer` is itself a type name, and the rewind below sends
      // it to the postfix level.
      if (tok_.kind == T::Name && (!is_reserved_word(tok_.kw) || tok_.escaped)) {
        if (snap.tok.escaped) fail_at(start, snap.tok.end, "keywords cannot contain escapes");
        const std::uint32_t ps = tok_.start;
        Ident name = ident_from_name_token();
        std::optional<TsType> constraint;
        if (is_kw(Kw::Extends)) {
          // `infer U extends C` inside a conditional's extends clause is a constraint unless the
          // `?` of an enclosing conditional type follows; then the extends belongs to that type.
          const Snapshot before = snapshot();
          bump();
          // Parsed with conditionals off, so the constraint cannot take in a following `?`, which
          // is the very token the next test looks for.
          TsType c = ts_without_conditional([&] { return ts_parse_type(); });
          // In `A extends infer U extends string ? X : Y` conditionals are off around the `infer`,
          // so `string` stays the constraint and the `?` goes to the outer type. In `(infer U
          // extends string ? X : Y)` they are allowed, so the `?` shows that `extends` starts a
          // conditional; the stream goes back to before `extends`, and `infer U` becomes the
          // checked type.
          if (ts_no_conditional_ || tok_.kind != T::Question)
            constraint = c;
          else
            restore(before);
        }
        TsTypeParam tp{span_from(ps), name, false, false, false, constraint, std::nullopt};
        return make_box<TsInferType>(arena_, span_from(start), tp);
      }
      restore(snap);
    }
  }
  return ts_parse_postfix_type();
}

TsType TypeParser::ts_parse_postfix_type() {
  const std::uint32_t start = tok_.start;
  const BoxWords<TsType> t(ts_parse_non_array_type());  // (see BoxWords)
  // A `[` on a new line does not continue the type. In a type literal, `a: A` followed on the next
  // line by `[k: string]: B` must end the property and leave an index signature as the next
  // member.
  if (tok_.nl_before || tok_.kind != T::LBracket) return t.value();
  return ts_parse_postfix_rest(t.value(), start);
}

// The `[]` and `[K]` suffixes after a type that starts at `start`.
TsType TypeParser::ts_parse_postfix_rest(TsType t, std::uint32_t start) {
  // Each suffix wraps what came before it, so `A[][K]` is the index `K` into the array of `A`. The
  // nodes all share one start offset, and the line break test is repeated for each suffix.
  while (!tok_.nl_before && tok_.kind == T::LBracket) {
    bump();
    if (eat(T::RBracket)) {
      t = make_box<TsArrayType>(arena_, span_from(start), t);
    } else {
      TsType index = ts_with_conditional([&] { return ts_parse_type(); });
      expect(T::RBracket, "`]`");
      t = make_box<TsIndexedAccessType>(arena_, span_from(start), false, t, index);
    }
  }
  return t;
}

// Decides whether `keyof`, `unique` or `readonly` acts as an operator. The listed words continue
// the surrounding syntax instead of starting an operand, so in `keyof extends X ? A : B` the word
// `keyof` is a reference. An escaped spelling is an identifier and therefore may start a type.
bool TypeParser::ts_starts_type() {
  switch (tok_.kind) {
    case T::Name:
      if (tok_.escaped) return true;
      switch (tok_.kw) {
        case Kw::In:
        case Kw::Instanceof:
        case Kw::Extends:
        case Kw::Implements:
          return false;
        default:
          return true;
      }
    case T::LBrace:
    case T::LBracket:
    case T::LParen:
    case T::Lt:
    case T::Pipe:
    case T::Amp:
    case T::Str:
    case T::Num:
    case T::BigInt:
    case T::BackQuote:
    case T::Minus:
    case T::Star:
    case T::Question:
    case T::Bang:
    case T::Ellipsis:
      return true;
    default:
      return false;
  }
}

// ---- primary types

TsType TypeParser::ts_parse_non_array_type_rest() {
  const std::uint32_t start = tok_.start;
  switch (tok_.kind) {
    case T::Name: {
      // (the keyword types are read by ts_parse_keyword_type)
      switch (tok_.kw) {
        case Kw::Void:
          bump_keyword();
          return make_box<TsKeywordType>(arena_, span_from(start), TsKeywordTypeKind::Void);
        case Kw::Null:
          bump_keyword();
          return make_box<TsKeywordType>(arena_, span_from(start), TsKeywordTypeKind::Null);
        case Kw::This: {
          bump_keyword();
          ArenaBox<TsThisType> th = make_box<TsThisType>(arena_, span_from(start));
          // `this` has been consumed, so an `is` on the same line turns it into a predicate; on a
          // new line the word `is` belongs to whatever comes next, such as another type member.
          if (!tok_.nl_before && at_word(Kw::Is)) {
            // `this is T` outside a return type is accepted by TypeScript's parser as well.
            const std::uint32_t is_start = tok_.start;
            bump_keyword();
            ArenaBox<TsTypeAnn> ann = make_box<TsTypeAnn>(arena_, span_from(is_start), ts_parse_type());
            return make_box<TsTypePredicate>(arena_, span_from(start), false, TsThisTypeOrIdent(th),
                                             std::optional(ann));
          }
          return th;
        }
        case Kw::True:
        case Kw::False:
        case Kw::Typeof:
        case Kw::Import:
          // The four words share one escape test placed ahead of the dispatch, so that none of the
          // three parsers below can be entered with an escaped keyword.
          if (tok_.escaped) fail_here("keywords cannot contain escapes");
          if (tok_.kw == Kw::Typeof) return ts_parse_type_query();
          if (tok_.kw == Kw::Import) return ts_parse_import_type(start);
          return parse_literal_type();
        default:
          return ts_parse_type_ref();
      }
    }
    case T::Str:
    case T::Num:
    case T::BigInt:
    case T::Minus:
      return parse_literal_type();
    // conditional types are allowed again inside brackets, even after `extends`
    case T::BackQuote:
      return ts_with_conditional([&] { return ts_parse_tpl_lit_type(); });
    case T::LBrace:
      // `{ [K in T]: X }` and `{ [k: string]: X }` begin alike, so a lookahead chooses between a
      // mapped type and a type literal before anything is consumed.
      return ts_with_conditional(
          [&] { return ts_starts_mapped_type() ? ts_parse_mapped_type() : ts_parse_type_lit(); });
    case T::LBracket:
      return ts_with_conditional([&] { return ts_parse_tuple_type(); });
    case T::LParen: {
      // A `(` arrives here after the lookahead for function types has turned it down. The
      // parentheses are kept as a node of their own, so the grouping written in the source stays
      // visible in the tree.
      bump();
      TsType inner = ts_with_conditional([&] { return ts_parse_type(); });
      expect(T::RParen, "`)`");
      return make_box<TsParenthesizedType>(arena_, span_from(start), inner);
    }
    default:
      fail_at(tok_.start, tok_.end, "type expected");
  }
}

// `A`, `A.B.C`, with type arguments when `<` follows on the same line.
TsType TypeParser::ts_parse_type_ref() {
  const std::uint32_t start = tok_.start;
  // filled in place and returned as words (see BoxWords)
  const BoxWords<TsEntityName> name(ts_parse_entity_name(false));
  const ArenaBox<TsTypeRef> ref = make_box<TsTypeRef>(arena_);
  name.put(ref->type_name);
  if (!tok_.nl_before && tok_.kind == T::Lt) ref->type_params = ts_parse_type_args();
  ref->span = span_from(start);
  return BoxWords<TsType>(ref).value();
}

// Only the first name is restricted. ts_parse_type_query passes true, so a reserved word may begin
// the operand of `typeof`; type references and `import x =` pass false, where `this` is the one
// unescaped reserved word let through.
TsEntityName TypeParser::ts_parse_entity_name(bool allow_reserved_first) {
  const std::uint32_t start = tok_.start;
  if (tok_.kind != T::Name ||
      (!allow_reserved_first && is_reserved_word(tok_.kw) && !tok_.escaped && tok_.kw != Kw::This)) {
    fail_here("type name expected");
  }
  TsEntityName name = make_box<Ident>(arena_, ident_from_name_token());
  if (tok_.kind != T::Dot) return name;
  return ts_parse_qualified_name_rest(name, start);
}

// `.B.C` after the first name of an entity name that starts at `start`.
TsEntityName TypeParser::ts_parse_qualified_name_rest(TsEntityName name, std::uint32_t start) {
  while (tok_.kind == T::Dot) {
    // When the byte right after the dot can start a name, the lookahead cannot fail and the
    // snapshot is saved. White space, comments, escapes and non-ASCII names take the slower way
    // below and give the same result.
    if (starts_ascii_name(p.src, tok_.end)) {
      bump();  // a name follows at once
    } else {
      const Snapshot snap = snapshot();
      bump();
      // A dot without a name after it is put back as the current token, and the name read so far
      // is returned, so the caller decides what the dot means.
      if (tok_.kind != T::Name) {
        restore(snap);
        break;
      }
    }
    IdentName right = ident_name_from_token();
    // Names nest to the left: `A.B.C` is the pair of `A.B` and `C`, and both pairs start at `A`.
    name = make_box<TsQualifiedName>(arena_, span_from(start), name, right);
  }
  return name;
}

TsType TypeParser::ts_parse_type_query() {
  const std::uint32_t start = tok_.start;
  bump();  // typeof
  if (is_kw(Kw::Import)) {
    const std::uint32_t is = tok_.start;
    ArenaBox<TsImportType> it = ts_parse_import_type_node(is);
    // In `typeof import("m").A<T>` the type arguments are read by the import type and stored
    // there, so the query itself gets none.
    return make_box<TsTypeQuery>(arena_, span_from(start), TsTypeQueryExpr(it), std::nullopt);
  }
  TsEntityName name = ts_parse_entity_name(true);
  std::optional<ArenaBox<TsTypeParamInstantiation>> args;
  if (!tok_.nl_before && tok_.kind == T::Lt) args = ts_parse_type_args();
  return make_box<TsTypeQuery>(arena_, span_from(start), TsTypeQueryExpr(name), args);
}

TsType TypeParser::ts_parse_import_type(std::uint32_t start) { return ts_parse_import_type_node(start); }

// `import("m", { with: {...} }).A.B<T>`
ArenaBox<TsImportType> TypeParser::ts_parse_import_type_node(std::uint32_t start) {
  bump();  // import
  expect(T::LParen, "`(`");
  if (tok_.kind != T::Str) fail_here("string literal expected");
  ArenaBox<Str> arg = parse_str_token();
  std::optional<ArenaBox<ObjectLit>> attributes;
  // The comma may be a trailing one, as in `import("m",)`, or introduce the attributes object,
  // which may have a trailing comma of its own.
  if (eat(T::Comma)) {
    if (tok_.kind != T::RParen) {
      if (tok_.kind != T::LBrace) fail_here("`{` expected");
      attributes = parse_object_literal_for_types();
      eat(T::Comma);
    }
  }
  expect(T::RParen, "`)`");
  std::optional<TsEntityName> qualifier;
  if (eat(T::Dot)) {
    const std::uint32_t qs = tok_.start;
    if (tok_.kind != T::Name) fail_here("identifier expected");
    TsEntityName q = make_box<Ident>(arena_, ident_from_name_token());
    // The qualifier nests to the left like other entity names, but here a dot must be followed by
    // a name: the import type gives an error where ts_parse_qualified_name_rest would put the dot
    // back.
    while (tok_.kind == T::Dot) {
      bump();
      if (tok_.kind != T::Name) fail_here("identifier expected");
      q = make_box<TsQualifiedName>(arena_, span_from(qs), q, ident_name_from_token());
    }
    qualifier = q;
  }
  std::optional<ArenaBox<TsTypeParamInstantiation>> args;
  if (!tok_.nl_before && tok_.kind == T::Lt) args = ts_parse_type_args();
  return make_box<TsImportType>(arena_, span_from(start), *arg, qualifier, args, attributes);
}

// `a${T}b`: quasis and types alternate, as in an untagged template.
TsType TypeParser::ts_parse_tpl_lit_type() {
  const std::uint32_t start = tok_.start;
  Vec<TsType> types;
  Vec<TplElement> quasis;
  // Has to run while the backquote is still the current token, because the scan begins at that
  // token's end and replaces it with the first text chunk.
  scan_template_chunk_after_backquote();
  // Each round stores one text chunk and, unless it is the last, one type, so there is one more
  // quasi than there are types: `a${T}b` gives the quasis `a` and `b` around the type `T`.
  for (;;) {
    if (!tok_.cooked_ok) fail_here("invalid escape sequence in template literal type");
    // Saved before the chunk is bumped away, since the flag belongs to the token being replaced.
    const bool tail = tok_.tail;
    quasis.push(arena_, template_element_from_token());
    bump_template_chunk();
    if (tail) break;
    types.push(arena_, ts_parse_type());
    // The brace is tested but not consumed: the rescan needs it as the current token, because it
    // turns that `}` into the start of the next text chunk.
    if (tok_.kind != T::RBrace) fail_here("`}` expected");
    rescan_template_continuation();
  }
  ArenaBox<TsTplLitType> tpl = make_box<TsTplLitType>(arena_, span_from(start), types, quasis);
  return make_box<TsLitType>(arena_, span_from(start), TsLit(tpl));
}

bool TypeParser::ts_starts_mapped_type() {
  const Snapshot snap = snapshot();
  bump();  // {
  // After the brace, a sign only makes sense before `readonly` in a mapped type, so `{ +readonly`
  // and `{ -readonly` are settled without looking for the bracket.
  if (tok_.kind == T::Plus || tok_.kind == T::Minus) {
    bump();
    const bool yes = is_kw(Kw::Readonly);
    restore(snap);
    return yes;
  }
  // `readonly` may open a mapped type, an index signature or a property. The answer comes from the
  // tokens after it: `{ readonly [K in T]: X }` is mapped, while `{ readonly: X }` has no bracket
  // next and is not.
  if (is_kw(Kw::Readonly)) bump();
  bool yes = false;
  if (tok_.kind == T::LBracket) {
    bump();
    if (tok_.kind == T::Name) {
      bump();
      yes = is_kw(Kw::In);
    }
  }
  restore(snap);
  return yes;
}

TsType TypeParser::ts_parse_mapped_type() {
  const std::uint32_t start = tok_.start;
  bump();  // {
  // Absent, True, Plus and Minus are four distinct states: no `readonly`, a plain one, `+readonly`
  // and `-readonly`. The optional mark below works the same way, so `{ -readonly [K in T]+?: X }`
  // records Minus and Plus.
  std::optional<TruePlusMinus> readonly;
  if (tok_.kind == T::Plus || tok_.kind == T::Minus) {
    readonly = tok_.kind == T::Plus ? TruePlusMinus::Plus : TruePlusMinus::Minus;
    bump();
    if (!is_kw(Kw::Readonly)) fail_here("`readonly` expected");
    bump();
  } else if (is_kw(Kw::Readonly)) {
    readonly = TruePlusMinus::True;
    bump();
  }
  expect(T::LBracket, "`[`");
  const std::uint32_t ps = tok_.start;
  Ident name = ident_from_name_token();
  if (!is_kw(Kw::In)) fail_here("`in` expected");
  bump();
  TsType constraint = ts_parse_type();
  TsTypeParam tp{span_from(ps), name, false, false, false, std::optional(constraint), std::nullopt};
  std::optional<TsType> name_type;
  // The `as` clause gives the remapped key type. It comes after the constraint and still inside
  // the bracket, so `[K in T as N]` stores `T` in the type parameter and `N` as the name type.
  if (is_kw(Kw::As)) {
    bump();
    name_type = ts_parse_type();
  }
  expect(T::RBracket, "`]`");
  std::optional<TruePlusMinus> optional;
  if (tok_.kind == T::Plus || tok_.kind == T::Minus) {
    optional = tok_.kind == T::Plus ? TruePlusMinus::Plus : TruePlusMinus::Minus;
    bump();
    expect(T::Question, "`?`");
  } else if (eat(T::Question)) {
    optional = TruePlusMinus::True;
  }
  std::optional<TsType> type_ann;
  if (eat(T::Colon)) type_ann = ts_parse_type();
  // At most one separator, `;` or `,`, may stand before the closing brace; a second member is an
  // error here, since a mapped type has just one.
  if (!eat(T::Semi)) eat(T::Comma);
  expect(T::RBrace, "`}`");
  return make_box<TsMappedType>(arena_, span_from(start), readonly, tp, name_type, optional, type_ann);
}

TsType TypeParser::ts_parse_type_lit() {
  const std::uint32_t start = tok_.start;
  Vec<TsTypeElement> members = ts_parse_type_members();
  return make_box<TsTypeLit>(arena_, span_from(start), members);
}

TsType TypeParser::ts_parse_tuple_type() {
  const std::uint32_t start = tok_.start;
  bump();  // [
  Vec<TsTupleElement> elems;
  // The list may be empty, and the test after a comma lets `[A, B,]` end normally.
  while (tok_.kind != T::RBracket) {
    elems.push(arena_, ts_parse_tuple_element());
    if (tok_.kind != T::RBracket) expect(T::Comma, "`,`");
  }
  bump();
  return make_box<TsTupleType>(arena_, span_from(start), elems);
}

TsTupleElement TypeParser::ts_parse_tuple_element() {
  const std::uint32_t start = tok_.start;
  // Named members: `name: T`, `name?: T`, `...name: T`.
  {
    // The label is tried first and undone when no colon turns up. For `[a?: T]` the `?` is
    // followed by a colon and marks the label optional; for `[a?]` it is put back, then the whole
    // attempt is, and the element is read below as the type `a` with an optional mark.
    const Snapshot snap = snapshot();
    const bool rest = eat(T::Ellipsis);
    if (tok_.kind == T::Name) {
      const std::uint32_t ns = tok_.start;
      Ident id = ident_from_name_token();
      bool optional = false;
      if (tok_.kind == T::Question) {
        const Snapshot q = snapshot();
        bump();
        if (tok_.kind == T::Colon)
          optional = true;
        else
          restore(q);
      }
      if (tok_.kind == T::Colon) {
        bump();
        id.optional = optional;
        id.span = span_from(ns);
        TsType ty = ts_parse_type();
        Pat label = make_box<BindingIdent>(arena_, id, std::nullopt);
        if (rest) {
          // The span of the dots is rebuilt from the element's start, as `...` is three bytes long
          // and is the first token when `rest` is set.
          label = make_box<RestPat>(arena_, span_from(start), Span{pos(start), pos(start + 3)}, label, std::nullopt);
        }
        return TsTupleElement{span_from(start), std::optional(label), ty};
      }
    }
    restore(snap);
  }
  // Without a label, the text after the dots is a type, so `...T[]` becomes a rest type around the
  // array instead of a rest pattern.
  if (tok_.kind == T::Ellipsis) {
    bump();
    TsType t = ts_parse_type();
    TsType r = make_box<TsRestType>(arena_, span_from(start), t);
    return TsTupleElement{span_from(start), std::nullopt, r};
  }
  TsType t = ts_parse_type();
  if (tok_.kind == T::Question) {
    bump();
    t = make_box<TsOptionalType>(arena_, span_from(start), t);
  }
  return TsTupleElement{span_from(start), std::nullopt, t};
}

// ---- type parameters and arguments

// `<T extends C = D, in out U, const V>`; `in`/`out` and `const` are parsed everywhere (the
// TypeScript parser does too; where they are allowed is its checker's concern).
ArenaBox<TsTypeParamDecl> TypeParser::ts_parse_type_params(bool /*allow_const*/) {
  if (p.flow) return flow_parse_type_params();
  const std::uint32_t start = tok_.start;
  expect(T::Lt, "`<`");
  Vec<TsTypeParam> params;
  // the closing `>` may be the first of `>=` (`type A<T>=T`)
  while (!split_gt_if_needed()) {
    ts_parse_type_param_into(append_slot(arena_, params));  // (see append_slot)
    if (!split_gt_if_needed()) expect(T::Comma, "`,`");
  }
  // Tested before the closing `>` is consumed, so the error points at the bracket. The bump after
  // it reads on from the position split_gt_if_needed set, so in `type A<T>=T` the `=` is still
  // there for the alias.
  if (params.empty()) fail_here("type parameter list cannot be empty");
  bump();
  return make_box<TsTypeParamDecl>(arena_, span_from(start), params);
}

// One type parameter, built in its list's slot `out` (value-initialised).
void TypeParser::ts_parse_type_param_into(TsTypeParam& out) {
  // Kept before the modifiers are read, so the span of `const T extends C = D` covers the
  // parameter from `const` to the default.
  const std::uint32_t start = tok_.start;
  if (tok_.kind == T::Name && (tok_.kw == Kw::Const || tok_.kw == Kw::In || tok_.kw == Kw::Out))
    ts_parse_type_param_modifiers(out);
  if (tok_.kind != T::Name || (is_reserved_word(tok_.kw) && !tok_.escaped)) fail_here("type parameter name expected");
  out.name = ident_from_name_token();
  if (is_kw(Kw::Extends)) {
    bump();
    out.constraint = ts_parse_type();
  }
  if (eat(T::Eq)) out.default_ = ts_parse_type();
  out.span = span_from(start);
}

// `const`, `in` and `out` before a type parameter's name (`out` is the name itself when a name
// or `extends` does not follow).
void TypeParser::ts_parse_type_param_modifiers(TsTypeParam& out) {
  // Modifiers are taken in whatever order they come. `const` and `in` are reserved, so they cannot
  // be the parameter's name and need no lookahead, whereas `out` is a valid name.
  for (;;) {
    if (tok_.kind != T::Name) break;
    if (tok_.kw == Kw::Const) {
      bump_keyword();
      out.is_const = true;
      continue;
    }
    if (tok_.kw == Kw::In) {
      bump_keyword();
      out.is_in = true;
      continue;
    }
    if (tok_.kw == Kw::Out) {
      const Snapshot snap = snapshot();
      bump();
      // In `<out out>` the first `out` is followed by a name and becomes the modifier; the second
      // is followed by `>`, so it is put back and becomes the name. `extends` is excluded because
      // `<out extends C>` declares a parameter called `out`.
      if (tok_.kind == T::Name && !is_kw(Kw::Extends)) {
        if (snap.tok.escaped) fail_at(snap.tok.start, snap.tok.end, "keywords cannot contain escapes");
        out.is_out = true;
        continue;
      }
      restore(snap);
    }
    break;
  }
}

// `<A, B>` in a type; the closing `>` may be the first of `>>`, `>=` and the like.
ArenaBox<TsTypeParamInstantiation> TypeParser::ts_parse_type_args() {
  if (p.flow) return flow_parse_type_args();
  // Conditionals are allowed again between the angle brackets, so an argument in `A extends B<C
  // extends D ? E : F> ? X : Y` may be conditional although the whole stands in an extends clause.
  return parse_type_arg_list([&] { return ts_with_conditional([&] { return ts_parse_type(); }); });
}

// Type arguments in an expression (`f<T>(x)`, `new C<T>`, `a<b>`): parsed speculatively; none
// unless the `>` is followed by a token that TypeScript lets follow type arguments.
std::optional<ArenaBox<TsTypeParamInstantiation>> TypeParser::ts_try_parse_type_args_in_expr() {
  if (tok_.kind != T::Lt && tok_.kind != T::LShift) return std::nullopt;
  const bool plain_lt = tok_.kind == T::Lt;
  // After `<<` the second `<` opens a type parameter list: `1 << 5`, `a << (b)` and `a << b;`
  // are shifts without an attempt (which would fail at once).
  if (!plain_lt && (p.lex.pos() != tok_.end || !may_start_type_param(p.src, tok_.end))) return std::nullopt;
  const std::uint32_t lt = tok_.start;
  // A `<` whose argument list failed to close before is not tried again. Nested speculation can
  // come back to the same offset many times, and repeating the attempt each time would multiply
  // the work.
  if (plain_lt && p.type_args_failed_at(lt)) return std::nullopt;
  const Snapshot snap = snapshot();
  std::optional<ArenaBox<TsTypeParamInstantiation>> args;
  bool closed = false;
  if (!speculate([&] {
        const std::uint32_t start = tok_.start;
        if (tok_.kind == T::LShift) {
          // `f<<T>() => void>()`: the first `<` opens the arguments, the second a type's own
          tok_.kind = T::Lt;
          // The token is cut to one byte and the lexer sent back to just after it. In `f<<T>() =>
          // void>()` the `<<` covers offsets 1 to 3; it becomes a `<` from 1 to 2, and the next
          // bump reads the second `<` at offset 2.
          tok_.end = tok_.start + 1;
          p.lex.reset(tok_.end, tok_.end, p.lex.comments().size());
        }
        bump();  // <
        Vec<TsType> params;
        // split_gt_if_needed both tests for the end and cuts a longer token such as `>>` down to
        // its first `>`. The loop ends on that `>` or returns false when something other than a
        // comma separates the arguments.
        while (!split_gt_if_needed()) {
          params.push(arena_, ts_parse_type());
          if (split_gt_if_needed()) break;
          if (tok_.kind != T::Comma) return false;
          bump();
        }
        if (tok_.kind != T::Gt) return false;
        // `f<>()`: an empty list is an error to TypeScript too (its checker's); as a comparison
        // it fails to parse, instead of printing as text that reads back differently.
        if (params.empty()) return false;
        bump();
        // Set once the list is complete, before the token after it is judged. It separates `a <
        // b;`, where no list exists, from `a<b>c`, where the list closed and only its context was
        // wrong.
        closed = true;
        args = make_box<TsTypeParamInstantiation>(arena_, span_from(start), params);
        return ts_can_follow_type_args_in_expr();
      })) {
    // Only a list that did not close is recorded. One that closed but was turned down for the
    // token after it is left out of the record, as is an attempt that began with `<<`.
    if (plain_lt && !closed) p.note_failed_type_args(lt, false);
    // Needed for more than the position: the attempt may have rewritten a `<<` token and moved the
    // lexer, and the expression parser has to see the original operator.
    restore(snap);
    return std::nullopt;
  }
  return args;
}

// After `f<T>`: `(`, a template, or a token that cannot start an expression (or a line break
// before one that could) keeps the type arguments; anything else makes `<` a comparison.
bool TypeParser::ts_can_follow_type_args_in_expr() {
  switch (tok_.kind) {
    case T::LParen:
    case T::BackQuote:
    case T::Template:
      return true;
    // Refused before the line break rule applies, so `a<b>-c` and `a<b>+c` remain comparisons even
    // when the sign begins a new line.
    case T::Lt:
    case T::Gt:
    case T::Plus:
    case T::Minus:
      return false;
    default:
      break;
  }
  if (tok_.nl_before) return true;
  // `f<T>;` keeps its arguments because `;` starts no expression, while `a<b>c` does not because
  // `c` does. The second test matters for tokens that are in both lists, such as `/`, `as` and
  // `satisfies`: `f<T> as U` keeps the arguments.
  return !starts_expression_token() || ts_is_binary_operator_token();
}

// Broader than its name: `=`, `?`, `:` and `,` are listed as well, because they too can stand
// after a complete operand.
bool TypeParser::ts_is_binary_operator_token() {
  switch (tok_.kind) {
    case T::LtEq:
    case T::GtEq:
    case T::EqEq:
    case T::NotEq:
    case T::EqEqEq:
    case T::NotEqEq:
    case T::Star:
    case T::Slash:
    case T::Percent:
    case T::StarStar:
    case T::LShift:
    case T::RShift:
    case T::URShift:
    case T::Amp:
    case T::Pipe:
    case T::Caret:
    case T::AmpAmp:
    case T::PipePipe:
    case T::QuestionQuestion:
    case T::Eq:
    case T::Question:
    case T::Colon:
    case T::Comma:
      return true;
    case T::Name:
      return tok_.kw == Kw::In || tok_.kw == Kw::Instanceof || tok_.kw == Kw::As || tok_.kw == Kw::Satisfies;
    default:
      return false;
  }
}

// ---- type members (type literals and interface bodies)

Vec<TsTypeElement> TypeParser::ts_parse_type_members() {
  expect(T::LBrace, "`{`");
  Vec<TsTypeElement> members;
  while (tok_.kind != T::RBrace) {
    // Without this test the end of the text would be reported as a missing property name instead
    // of the missing brace.
    if (tok_.kind == T::Eof) fail_here("`}` expected");
    BoxWords<TsTypeElement>(ts_parse_type_member()).put(append_slot(arena_, members));  // (see append_slot)
    // Members end with `;`, `,`, a line break or the closing brace.
    if (eat(T::Semi) || eat(T::Comma)) continue;
    // A line break ends a member just as a separator does, so two members on separate lines need
    // nothing between them, while `a: A b: B` on one line is an error.
    if (tok_.kind != T::RBrace && !tok_.nl_before) fail_here("`;` expected");
  }
  bump();
  return members;
}

TsTypeElement TypeParser::ts_parse_type_member() {
  if (p.stack_deep()) return p.on_fresh_stack_call([&] { return ts_parse_type_member(); });
  Parser::DepthGuard guard(p);
  // The order of the tests matters. Signatures that start with `(` or `<` come first, then the
  // words `new`, `readonly`, `get` and `set`, each tried as a keyword and put back when what
  // follows shows it to be a name, and last the plain property or method. That is how `new: T`,
  // `readonly: T` and `get(): T` all parse as members with those names.
  const std::uint32_t start = tok_.start;
  if (tok_.kind == T::LParen || tok_.kind == T::Lt) {
    auto [tps, params, ann] = ts_parse_signature_rest();
    return make_box<TsCallSignatureDecl>(arena_, span_from(start), tps, params, ann);
  }
  if (is_kw(Kw::New)) {
    const Snapshot snap = snapshot();
    bump();
    if (tok_.kind == T::LParen || tok_.kind == T::Lt) {
      auto [tps, params, ann] = ts_parse_signature_rest();
      return make_box<TsConstructSignatureDecl>(arena_, span_from(start), tps, params, ann);
    }
    restore(snap);
  }
  bool readonly = false;
  if (is_kw(Kw::Readonly)) {
    const Snapshot snap = snapshot();
    bump();
    // The member name has to be on the same line: `readonly` alone on a line is a property of that
    // name, and the next line starts another member.
    if (ts_starts_member_name() && !tok_.nl_before)
      readonly = true;
    else
      restore(snap);
  }
  // Has to be settled before the key is parsed, since `[k: string]: T` and the computed key
  // `[Symbol.iterator]: T` both begin with a bracket.
  if (tok_.kind == T::LBracket && ts_is_index_signature()) {
    return ts_parse_index_signature(start, readonly, false);
  }
  if ((is_kw(Kw::Get) || is_kw(Kw::Set)) && !readonly) {
    const bool getter = is_kw(Kw::Get);
    const Snapshot snap = snapshot();
    bump();
    // When no member name follows, as in `get: T`, `get?: T` or `get(): T`, the word is rewound
    // and becomes the member's own name. Unlike for `readonly`, a line break after `get` or `set`
    // makes no difference.
    if (ts_starts_member_name()) {
      bool computed = false;
      Expr key = ts_parse_member_key(computed);
      auto [tps, params, ann] = ts_parse_signature_rest();
      (void)tps;
      if (getter) return make_box<TsGetterSignature>(arena_, span_from(start), key, computed, ann);
      // The check also protects `params[0]` below, which needs the list to have an element.
      if (params.size() != 1) fail_at(start, tok_.start, "a setter must have exactly one parameter");
      return make_box<TsSetterSignature>(arena_, span_from(start), key, computed, params[0]);
    }
    restore(snap);
  }
  bool computed = false;
  Expr key = ts_parse_member_key(computed);
  bool optional = false;
  if (eat(T::Question)) optional = true;
  // After the key and its optional `?`, a `(` or `<` makes the member a method; anything else
  // makes it a property, whose annotation may be missing.
  if (tok_.kind == T::LParen || tok_.kind == T::Lt) {
    auto [tps, params, ann] = ts_parse_signature_rest();
    return make_box<TsMethodSignature>(arena_, span_from(start), key, computed, optional, tps, params, ann);
  }
  // filled in place and returned as words (see BoxWords)
  ArenaBox<TsTypeAnn> ann;
  const bool has_ann = tok_.kind == T::Colon;
  if (has_ann) ann = ts_parse_type_ann();
  if (tok_.kind == T::Eq) fail_here("a type member cannot have an initializer");
  const ArenaBox<TsPropertySignature> sig = make_box<TsPropertySignature>(arena_);
  sig->span = span_from(start);
  sig->readonly = readonly;
  sig->key = key;
  sig->computed = computed;
  sig->optional = optional;
  if (has_ann) sig->type_ann = ann;
  return BoxWords<TsTypeElement>(sig).value();
}

// Private names are included although no type member may have one: `readonly #x` then gets as far
// as ts_parse_member_key, which has a message for exactly that case, instead of `readonly` being
// taken as the name.
bool TypeParser::ts_starts_member_name() {
  return tok_.kind == T::Name || tok_.kind == T::Str || tok_.kind == T::Num || tok_.kind == T::BigInt ||
         tok_.kind == T::LBracket || tok_.kind == T::PrivateName;
}

// `computed` is set to true for a bracketed key and otherwise left untouched, so the caller has to
// initialise it to false.
Expr TypeParser::ts_parse_member_key(bool& computed) {
  const std::uint32_t start = tok_.start;
  p.flow_take_at_at_name();
  switch (tok_.kind) {
    case T::Name:
      return make_box<Ident>(arena_, ident_from_name_token());
    case T::Str:
      return parse_str_token();
    case T::Num:
      return parse_num_token();
    case T::BigInt:
      return parse_bigint_token();
    case T::LBracket: {
      bump();
      Expr e = p.parse_computed_key_expr();
      expect(T::RBracket, "`]`");
      computed = true;
      (void)start;
      return e;
    }
    case T::PrivateName:
      fail_here("a type member cannot have a private name");
    default:
      fail_here("property name expected");
  }
}

bool TypeParser::ts_is_index_signature() {
  const Snapshot snap = snapshot();
  bump();  // [
  bool yes = false;
  // `[]` and `[...` cannot begin a computed key that would parse, so they count as index
  // signatures and any error comes from the parameter parser.
  if (tok_.kind == T::Ellipsis || tok_.kind == T::RBracket) {
    yes = true;
  } else if (tok_.kind == T::Name) {
    if (ts_is_param_modifier(tok_.kw)) {
      // With a modifier, a name has to follow it and then `:` or `,`. So `[readonly k: string]` is
      // an index signature, while `[readonly]` is a computed key that uses the word as an
      // identifier.
      bump();
      yes = tok_.kind == T::Name;
      if (yes) bump();
      yes = yes && (tok_.kind == T::Colon || tok_.kind == T::Comma);
    } else {
      bump();
      if (tok_.kind == T::Colon || tok_.kind == T::Comma) {
        yes = true;
      } else if (tok_.kind == T::Question) {
        // A `?` alone decides nothing, since `[a ? b : c]: T` has a conditional expression as its
        // key. One token further, `:`, `,` or `]` shows that the `?` marked a parameter.
        bump();
        yes = tok_.kind == T::Colon || tok_.kind == T::Comma || tok_.kind == T::RBracket;
      }
    }
  }
  restore(snap);
  return yes;
}

ArenaBox<TsIndexSignature> TypeParser::ts_parse_index_signature(std::uint32_t start, bool readonly, bool is_static) {
  // The bracket's contents go through the same parser as function parameters, so names, modifiers
  // and annotations follow one set of rules. The separator after the signature is left to the
  // caller: the member loop takes it in types, and try_parse_class_index_signature in classes.
  expect(T::LBracket, "`[`");
  Vec<TsFnParam> params;
  while (tok_.kind != T::RBracket) {
    params.push(arena_, ts_parse_fn_param());
    if (tok_.kind != T::RBracket) expect(T::Comma, "`,`");
  }
  bump();
  std::optional<ArenaBox<TsTypeAnn>> ann;
  if (tok_.kind == T::Colon) ann = ts_parse_type_ann();
  return make_box<TsIndexSignature>(arena_, span_from(start), params, ann, readonly, is_static);
}

// The shared tail of call, construct, method and accessor signatures. Type parameters and return
// type are optional, the parentheses are not, and the return type may be a predicate.
TypeParser::Signature TypeParser::ts_parse_signature_rest() {
  Signature s;
  if (tok_.kind == T::Lt) s.type_params = ts_parse_type_params(false);
  s.params = ts_parse_fn_params();
  if (tok_.kind == T::Colon) s.type_ann = ts_parse_return_type_ann();
  return s;
}

// ---- declarations

namespace {

// A name that can follow `type`, `interface`, `namespace` or `module` as the declared name: a
// reserved word there (`type in t`) leaves the word an identifier in an expression.
bool declares_name(const Token& t) {
  // `await` and `yield` are let through whatever is_reserved_word says of them. The line break
  // test keeps a `type` or `namespace` at the end of a line an ordinary identifier.
  return !t.nl_before && t.kind == T::Name && (!is_reserved_word(t.kw) || t.kw == Kw::Await || t.kw == Kw::Yield);
}

}  // namespace

// `type` at a statement start is a type alias when a name follows on the same line.
bool TypeParser::ts_at_type_alias() {
  if (!is_kw(Kw::Type)) return false;
  const Snapshot snap = snapshot();
  bump();
  const bool yes = declares_name(tok_);
  restore(snap);
  return yes;
}

ArenaBox<TsTypeAliasDecl> TypeParser::ts_parse_type_alias(std::uint32_t start, bool declare) {
  bump();  // type
  Ident id = parse_binding_ident_for_types();
  std::optional<ArenaBox<TsTypeParamDecl>> tps;
  if (tok_.kind == T::Lt) tps = ts_parse_type_params(false);
  expect(T::Eq, "`=`");
  TsType t = ts_parse_type();
  consume_semicolon();
  return make_box<TsTypeAliasDecl>(arena_, span_from(start), declare, id, tps, t);
}

bool TypeParser::ts_at_interface() {
  if (!is_kw(Kw::Interface)) return false;
  const Snapshot snap = snapshot();
  bump();
  const bool yes = declares_name(tok_);
  restore(snap);
  return yes;
}

ArenaBox<TsInterfaceDecl> TypeParser::ts_parse_interface(std::uint32_t start, bool declare) {
  bump();  // interface
  Ident id = parse_binding_ident_for_types();
  std::optional<ArenaBox<TsTypeParamDecl>> tps;
  if (tok_.kind == T::Lt) tps = ts_parse_type_params(false);
  Vec<TsExprWithTypeArgs> extends;
  if (is_kw(Kw::Extends)) {
    bump();
    // At least one name is required after `extends`; `interface A extends {}` fails in
    // ts_parse_heritage_expr.
    do {
      extends.push(arena_, ts_parse_heritage_expr());
    } while (eat(T::Comma));
  }
  // The body has a span of its own that begins at the brace, so its start must be taken before the
  // members consume it.
  const std::uint32_t body_start = tok_.start;
  Vec<TsTypeElement> members = ts_parse_type_members();
  TsInterfaceBody body{span_from(body_start), members};
  return make_box<TsInterfaceDecl>(arena_, span_from(start), id, declare, tps, extends, body);
}

// `A.B<T>` in `extends` / `implements` lists: an entity name as an expression.
TsExprWithTypeArgs TypeParser::ts_parse_heritage_expr() {
  const std::uint32_t start = tok_.start;
  if (tok_.kind != T::Name) fail_here("type name expected");
  Expr e = make_box<Ident>(arena_, ident_from_name_token());
  while (tok_.kind == T::Dot) {
    bump();
    if (tok_.kind != T::Name) fail_here("identifier expected");
    IdentName prop = ident_name_from_token();
    // The name is built from member expressions, not qualified type names: `A.B.C` is a member `C`
    // of the member `B` of `A`. Consumers of heritage lists therefore handle expressions, unlike
    // those of type references.
    e = make_box<MemberExpr>(arena_, span_from(start), e, MemberProp(make_box<IdentName>(arena_, prop)));
  }
  std::optional<ArenaBox<TsTypeParamInstantiation>> args;
  if (tok_.kind == T::Lt) args = ts_parse_type_args();
  return TsExprWithTypeArgs{span_from(start), e, args};
}

// `enum E { ... }` with `const` and `declare` already consumed by the caller.
ArenaBox<TsEnumDecl> TypeParser::ts_parse_enum(std::uint32_t start, bool declare, bool is_const) {
  bump();  // enum
  Ident id = parse_binding_ident_for_types();
  expect(T::LBrace, "`{`");
  Vec<TsEnumMember> members;
  while (tok_.kind != T::RBrace) {
    const std::uint32_t ms = tok_.start;
    // A placeholder so that the variable has a value; each branch below either replaces it or
    // raises an error, so the empty identifier does not reach the tree.
    TsEnumMemberId mid = make_box<Ident>(arena_, Ident{});
    if (tok_.kind == T::Name) {
      mid = make_box<Ident>(arena_, ident_from_name_token());
    } else if (tok_.kind == T::Str) {
      mid = parse_str_token();
    } else if (tok_.kind == T::LBracket) {
      // `["name"]`: a computed name that is a plain string is taken as that string.
      bump();
      if (tok_.kind != T::Str) fail_here("an enum member name must be an identifier or a string");
      mid = parse_str_token();
      expect(T::RBracket, "`]`");
    } else if (tok_.kind == T::Num) {
      fail_here("an enum member cannot have a numeric name");
    } else {
      fail_here("enum member name expected");
    }
    std::optional<Expr> init;
    // `A = 1` stores the expression and plain `A` stores nothing. It is parsed as an assignment
    // expression, so a comma ends the member and does not join it with the next.
    if (eat(T::Eq)) init = parse_assignment_expr_for_types();
    members.push(arena_, TsEnumMember{span_from(ms), mid, init});
    if (tok_.kind != T::RBrace) expect(T::Comma, "`,`");
  }
  bump();
  return make_box<TsEnumDecl>(arena_, span_from(start), declare, is_const, id, members);
}

// `namespace`/`module` followed on the same line by a name (or, for `module`, a string).
bool TypeParser::ts_at_module_decl() {
  if (!is_kw(Kw::Namespace) && !is_kw(Kw::Module) && !is_kw(Kw::Global)) return false;
  const Kw kw = tok_.kw;
  const Snapshot snap = snapshot();
  bump();
  bool yes = false;
  if (!tok_.nl_before) {
    // `global` takes a block directly and has no name of its own, so only `global {` counts;
    // `global.x = 1` and `global = 1` stay expressions.
    if (kw == Kw::Global)
      yes = tok_.kind == T::LBrace;
    else
      yes = declares_name(tok_) || (kw == Kw::Module && tok_.kind == T::Str);
  }
  restore(snap);
  return yes;
}

ArenaBox<TsModuleDecl> TypeParser::ts_parse_module_decl(std::uint32_t start, bool declare) {
  const Kw kw = tok_.kw;
  bump();  // namespace / module / global
  if (kw == Kw::Global) {
    // The word has just been consumed, so its offset comes from the previous token. It serves as
    // the declaration's name, and its span covers just that word.
    const std::uint32_t gs = prev_start();
    Ident id{span_from(gs), Atom("global"), {}, false};
    TsNamespaceBody body = ts_parse_module_block();
    return make_box<TsModuleDecl>(arena_, span_from(start), declare, true, false,
                                  TsModuleName(make_box<Ident>(arena_, id)), std::optional(body));
  }
  if (tok_.kind == T::Str) {
    ArenaBox<Str> name = parse_str_token();
    // A module named by a string may have no body: `declare module "m";` leaves this empty and
    // takes the semicolon.
    std::optional<TsNamespaceBody> body;
    if (tok_.kind == T::LBrace)
      body = ts_parse_module_block();
    else
      consume_semicolon();
    return make_box<TsModuleDecl>(arena_, span_from(start), declare, false, false, TsModuleName(name), body);
  }
  Ident id = parse_binding_ident_for_types();
  TsNamespaceBody body = ts_parse_namespace_rest(declare);
  // The last flag before the name tells `namespace A {}` from `module A {}`, which otherwise build
  // the same node.
  return make_box<TsModuleDecl>(arena_, span_from(start), declare, false, kw == Kw::Namespace,
                                TsModuleName(make_box<Ident>(arena_, id)), std::optional(body));
}

// After a namespace's name: `.B.C { ... }` (nested declarations) or the block.
TsNamespaceBody TypeParser::ts_parse_namespace_rest(bool declare) {
  if (tok_.kind == T::Dot) {
    bump();
    const std::uint32_t start = tok_.start;
    Ident inner = parse_binding_ident_for_types();
    // Each further name becomes a declaration nested in the one before: for `namespace A.B.C {}`
    // the body of `A` is `B`, the body of `B` is `C`, and only `C` holds the block. The inner
    // spans begin at their own names.
    TsNamespaceBody body = ts_parse_namespace_rest(declare);
    return make_box<TsNamespaceDecl>(arena_, span_from(start), declare, false, inner, body);
  }
  return ts_parse_module_block();
}

TsNamespaceBody TypeParser::ts_parse_module_block() {
  const std::uint32_t start = tok_.start;
  expect(T::LBrace, "`{`");
  Vec<ModuleItem> items = parse_module_items_until_rbrace();
  // The item loop stops with the closing brace still current, so it is consumed here, before the
  // block's span is measured.
  bump();  // }
  return make_box<TsModuleBlock>(arena_, span_from(start), items);
}

// `import x = require("m")` / `import x = A.B.C`, after the name; `=` is current.
ArenaBox<TsImportEqualsDecl> TypeParser::ts_parse_import_equals(std::uint32_t start, bool is_export, bool is_type_only,
                                                                Ident id) {
  expect(T::Eq, "`=`");
  const std::uint32_t rs = tok_.start;
  if (is_kw(Kw::Require)) {
    const Snapshot snap = snapshot();
    bump();
    // `require` is special only when called. In `import x = require.A` the word is put back and
    // read as the first part of an entity name.
    if (tok_.kind == T::LParen) {
      bump();
      if (tok_.kind != T::Str) fail_here("string literal expected");
      ArenaBox<Str> s = parse_str_token();
      expect(T::RParen, "`)`");
      consume_semicolon();
      TsExternalModuleRef ext{span_from(rs), *s};
      return make_box<TsImportEqualsDecl>(arena_, span_from(start), is_export, is_type_only, id,
                                          TsModuleRef(make_box<TsExternalModuleRef>(arena_, ext)));
    }
    restore(snap);
  }
  TsEntityName name = ts_parse_entity_name(false);
  consume_semicolon();
  return make_box<TsImportEqualsDecl>(arena_, span_from(start), is_export, is_type_only, id, TsModuleRef(name));
}

}  // namespace ecma::parse_detail

// ---- token helpers of TypeParser

namespace ecma::parse_detail {

// A literal type: a string, a number or bigint (optionally negated), `true` or `false`.
TsType TypeParser::parse_literal_type() {
  const std::uint32_t start = tok_.start;
  switch (tok_.kind) {
    case T::Str:
      return make_box<TsLitType>(arena_, span_from(start), TsLit(parse_str_token()));
    case T::Num:
      return make_box<TsLitType>(arena_, span_from(start), TsLit(parse_num_token()));
    case T::BigInt:
      return make_box<TsLitType>(arena_, span_from(start), TsLit(parse_bigint_token()));
    case T::Minus: {
      bump();
      // The text with its sign is built in a local string and then copied into the arena, because
      // the atom has to outlive this call.
      auto negated = [&](Atom raw) {
        std::string text(1, '-');
        text += raw.view();
        return Atom(arena_.copy(text));
      };
      if (tok_.kind == T::Num) {
        ArenaBox<Num> n = parse_num_token();
        // The sign is folded into the literal instead of making a unary node. For `-1.5` the value
        // becomes -1.5, the raw text `1.5` becomes `-1.5`, and the span is moved back to the
        // minus.
        n->value = -n->value;
        n->span = span_from(start);
        if (n->raw) n->raw = negated(*n->raw);
        return make_box<TsLitType>(arena_, span_from(start), TsLit(n));
      }
      if (tok_.kind == T::BigInt) {
        ArenaBox<BigInt> n = parse_bigint_token();
        n->span = span_from(start);
        // A bigint's value is kept as text, so negating it means putting `-` in front, for the
        // value as well as for the raw spelling.
        n->value = negated(n->value);
        if (n->raw) n->raw = negated(*n->raw);
        return make_box<TsLitType>(arena_, span_from(start), TsLit(n));
      }
      fail_at(start, tok_.end, "type expected");
    }
    default: {
      const bool v = is_kw(Kw::True);
      // The default branch expects `true` or `false`; another token gives the general error at its
      // own position.
      if (!v && !is_kw(Kw::False)) fail_here("type expected");
      bump();
      ArenaBox<Bool> b = make_box<Bool>(arena_, span_from(start), v);
      return make_box<TsLitType>(arena_, span_from(start), TsLit(b));
    }
  }
}

ArenaBox<Str> TypeParser::parse_str_token() { return p.take_str(); }
ArenaBox<Num> TypeParser::parse_num_token() { return p.take_num(); }
ArenaBox<BigInt> TypeParser::parse_bigint_token() { return p.take_bigint(); }

ArenaBox<ObjectLit> TypeParser::parse_object_literal_for_types() {
  Expr e = p.parse_object_lit();
  if (auto* o = e.get<ObjectLit>()) return ArenaBox<ObjectLit>(o);
  fail_here("object literal expected");
}

Vec<ModuleItem> TypeParser::parse_module_items_until_rbrace() {
  Vec<ModuleItem> items;
  // A namespace body is a scope of its own; its declarations merge with nothing outside, and
  // its exports are the namespace's, not the module's.
  p.push_scope(true);
  const bool saved_ambient = p.in_ambient;
  // Swapped back however the body's parse ends (a failed attempt may be retried otherwise).
  struct OuterExports {
    std::unordered_set<std::string_view>& names;
    std::unordered_set<std::string_view> outer;
    // Swapping with the empty set hands the body a clean list of exported names, so `export const
    // a` inside the namespace does not clash with an `a` exported outside. The destructor swaps
    // the outer list back, also while an exception unwinds, and the inner names go away with this
    // object.
    explicit OuterExports(std::unordered_set<std::string_view>& n) : names(n) { outer.swap(names); }
    ~OuterExports() { outer.swap(names); }
  } outer_exports(p.exported_names);
  while (tok_.kind != T::RBrace) {
    if (tok_.kind == T::Eof) fail_here("`}` expected");
    items.push(arena_, p.parse_module_item());
  }
  p.in_ambient = saved_ambient;
  p.pop_scope();
  return items;
}

// The words listed as false cannot begin an expression: they continue one, as `in` does, or belong
// to the statement around it, as `else` and `case` do. Written with escapes they are identifiers,
// so the escape test comes first.
bool TypeParser::starts_expression_token() const {
  switch (tok_.kind) {
    case T::Name:
      if (tok_.escaped) return true;
      switch (tok_.kw) {
        case Kw::In:
        case Kw::Instanceof:
        case Kw::Extends:
        case Kw::Case:
        case Kw::Default:
        case Kw::Else:
        case Kw::Finally:
        case Kw::Catch:
          return false;
        default:
          return true;
      }
    case T::PrivateName:
    case T::Num:
    case T::BigInt:
    case T::Str:
    case T::Template:
    case T::Regex:
    case T::LBrace:
    case T::LParen:
    case T::LBracket:
    case T::Lt:
    case T::Plus:
    case T::Minus:
    case T::Bang:
    case T::Tilde:
    case T::PlusPlus:
    case T::MinusMinus:
    case T::Slash:
    case T::At:
    case T::BackQuote:
    case T::Hash:
    case T::Ellipsis:
      return true;
    default:
      return false;
  }
}

void TypeParser::scan_template_chunk_after_backquote() {
  if (!p.lex.scan_template(tok_, tok_.end)) {
    const LexError& e = p.lex.error();
    // The end is raised to at least the start, so the reported span cannot be reversed whatever
    // end the lexer recorded.
    p.fail(e.reason, {pos(e.start), pos(std::max(e.end, e.start))});
  }
}

TplElement TypeParser::template_element_from_token() {
  const std::uint32_t qs = tok_.start + 1;
  // A chunk token includes its delimiters: one byte in front (a backquote or `}`) and one or two
  // behind (a backquote, or `${`). With the opening backquote of `a${T}b` at offset 0, the first
  // token spans 0 to 4 and its text 1 to 2; the last token spans 5 to 8 and its text 6 to 7.
  const std::uint32_t qe = tok_.end - (tok_.tail ? 1 : 2);
  return TplElement{
      {pos(qs), pos(qe)}, tok_.tail, tok_.cooked_ok ? std::optional<Atom>(tok_.value) : std::nullopt, tok_.raw};
}

void TypeParser::bump_template_chunk() { bump(); }

void TypeParser::rescan_template_continuation() {
  if (!p.lex.rescan_template(tok_)) {
    const LexError& e = p.lex.error();
    p.fail(e.reason, {pos(e.start), pos(std::max(e.end, e.start))});
  }
}

// True means that the current token is now a single `>`, still to be consumed by the caller. It
// changes the token, so it may be called only where a closing `>` is acceptable, or where a
// snapshot can undo it. In `A<B<C>>` the `>>` at 5 to 7 becomes a `>` from 5 to 6 for the inner
// list, and the lexer then reads the outer one at 6.
bool TypeParser::split_gt_if_needed() {
  switch (tok_.kind) {
    case T::Gt:
      return true;
    case T::RShift:
    case T::URShift:
    case T::GtEq:
    case T::RShiftEq:
    case T::URShiftEq:
      break;
    default:
      return false;
  }
  // Keep only the first `>`; the lexer resumes right after it.
  tok_.kind = T::Gt;
  tok_.end = tok_.start + 1;
  p.lex.reset(tok_.end, tok_.end, p.lex.comments().size());
  return true;
}

// ---- the parser's type hooks

std::optional<ArenaBox<TsTypeAnn>> Parser::try_parse_type_annotation(AnnKind kind) {
  if (!is(T::Colon)) return std::nullopt;
  // The TypeParser works directly on this parser's state, so when it returns, the current token is
  // the one after the annotation.
  TypeParser tp(*this);
  if (flow) {
    if (kind == AnnKind::Binding) return tp.ts_parse_type_ann();
    return tp.flow_parse_fn_return_ann(kind == AnnKind::ArrowReturn, kind == AnnKind::DeclaredReturn);
  }
  // Only return positions go through the predicate parser; `x is T` after a variable or parameter
  // name is not accepted as its annotation.
  if (kind == AnnKind::Binding) return tp.ts_parse_type_ann();
  return tp.ts_parse_return_type_ann();
}

std::optional<ArenaBox<TsTypeParamDecl>> Parser::try_parse_type_params() {
  if (!is(T::Lt)) return std::nullopt;
  TypeParser tp(*this);
  if (flow) return tp.flow_parse_type_params();
  return tp.ts_parse_type_params(true);
}

std::optional<ArenaBox<TsTypeParamInstantiation>> Parser::try_parse_type_args_in_expr() {
  TypeParser tp(*this);
  if (flow) return tp.flow_try_parse_call_type_args();
  auto args = tp.ts_try_parse_type_args_in_expr();
  // The arguments have been accepted by now, so `a<b>.c` is an error and does not fall back to
  // being read as a comparison.
  if (args && is(T::Dot)) fail_at_token("an instantiation expression cannot be followed by a property access");
  return args;
}

ArenaBox<TsTypeParamInstantiation> Parser::parse_type_args_required() {
  TypeParser tp(*this);
  return flow ? tp.flow_parse_type_args() : tp.ts_parse_type_args();
}

Expr Parser::parse_computed_key_expr() {
  const bool saved_no_in = no_in;
  // Inside the brackets `in` is an ordinary operator again, even when the key stands in the head
  // of a `for` statement where it is switched off. The guard below puts the flag back on return
  // and on a throw.
  no_in = false;
  struct Reset {
    bool& f;
    bool v;
    ~Reset() { f = v; }
  } reset{no_in, saved_no_in};
  // The record of failures below is kept only for typed input, where the same text may be tried as
  // several constructs before one fits.
  if (!types()) return parse_assign();
  // Packs the parser flags that belong to the key's context, so a stored failure is reused only
  // for the same text under the same flags. A new flag that influences how expressions parse has
  // to be added here, or a failure from one context would be reported in another.
  const unsigned bits = unsigned(strict) | unsigned(module) << 1 | unsigned(in_ambient) << 2 |
                        unsigned(in_params_) << 3 | unsigned(in_async_params_) << 4 | unsigned(fn.in_function) << 5 |
                        unsigned(fn.is_async) << 6 | unsigned(fn.is_generator) << 7 | unsigned(fn.is_arrow) << 8 |
                        unsigned(fn.allow_super_call) << 9 | unsigned(fn.allow_super_prop) << 10 |
                        unsigned(fn.allow_new_target) << 11 | unsigned(fn.in_class_field) << 12 |
                        unsigned(fn.in_static_block) << 13 | unsigned(fn.allow_return) << 14;
  // The offset sits above the low 16 bits, of which the flags use bits 0 to 14. At offset 5 with
  // only `strict` set the key is 5 * 65536 + 1 = 327681. One more flag fits before the shift has
  // to grow.
  const std::uint64_t key = std::uint64_t(tok.start) << 16 | bits;
  // The stored failure is thrown again without parsing. Nested computed keys would otherwise be
  // parsed anew at each level by each attempt around them.
  if (auto it = failed_computed_keys_.find(key); it != failed_computed_keys_.end()) throw it->second;
  try {
    return parse_assign();
  } catch (const Failure& f) {
    // Failures that carry typed_param or restart_as_module are passed on without being stored, so
    // they are raised afresh each time the key is parsed.
    if (!f.typed_param && !f.restart_as_module) failed_computed_keys_.emplace(key, f);
    throw;
  }
}

bool Parser::try_parse_ts_expr_suffix(Expr& e, std::uint32_t start, int min_prec) {
  // `as` and `satisfies` bind like the relational operators.
  if (min_prec > 8 || tok.nl_before || !is_name()) return false;
  // An escaped `as` here is an error and not the end of the expression. `satisfies` is covered
  // only in TypeScript mode, since elsewhere it is a plain name.
  if (tok.escaped && (tok.kw == Kw::As || (tok.kw == Kw::Satisfies && ts)))
    fail_at_token("keywords cannot contain escapes");
  if (tok.kw == Kw::As) {
    next();
    // `as const`, also with `const` spelled with escapes (TypeScript reads it as a type name
    // `const`, which is what a const assertion is to it)
    if (is_name() && tok.kw == Kw::Const) {
      next();
      e = Expr(make_box<TsConstAssertion>(a, span_from(start), e));
      return true;
    }
    TypeParser tp(*this);
    TsType t = flow ? tp.flow_parse_type() : tp.ts_parse_type();
    // The expression is replaced by a node that wraps it and begins at the same `start`. The
    // return value tells the caller whether anything was consumed; on false both `e` and the token
    // stream are as they were.
    e = Expr(make_box<TsAsExpr>(a, span_from(start), e, t));
    return true;
  }
  if (tok.kw == Kw::Satisfies && ts) {
    next();
    TypeParser tp(*this);
    TsType t = tp.ts_parse_type();
    e = Expr(make_box<TsSatisfiesExpr>(a, span_from(start), e, t));
    return true;
  }
  return false;
}

// `<T>(x) => ...` generic arrows (all typed modes) and `<T>expr` assertions (TypeScript
// without JSX). In JSX modes a `<` that does not start a generic arrow is JSX.
std::optional<Expr> Parser::try_parse_ts_lt_expr(std::uint32_t start) {
  bool arrow_candidate = true;
  if (jsx) {
    // With JSX, `<T>(` is an element: a generic arrow needs `<T,>`, `<T = D>` or `<T extends C>`.
    State s = save();
    next();
    if (is_kw(Kw::Const)) next();
    if (is_name()) {
      next();
      // With JSX, `<T>` alone is an element in TypeScript, so a comma, `extends` or `=` must
      // follow the name to make it a type parameter list. Flow also takes `<T>` and `<T: Bound>`
      // as candidates, and the attempt below decides.
      arrow_candidate =
          is(T::Comma) || is_kw(Kw::Extends) || (ts && is(T::Eq)) || (flow && (is(T::Gt) || is(T::Colon)));
    } else {
      arrow_candidate = false;
    }
    restore(s);
  }
  if (arrow_candidate) {
    State s = save();
    // These flags are copied one by one because the rewind restores them separately from the saved
    // state. A failed attempt can leave them changed in the middle of a parameter list or a
    // function body.
    const std::uint32_t d = depth;
    const FnCtx saved_fn = fn;
    const bool saved_in_params = in_params_, saved_no_in = no_in;
    try {
      TypeParser tp(*this);
      std::optional<ArenaBox<TsTypeParamDecl>> tps;
      if (flow)
        tps = tp.flow_parse_type_params();
      else
        tps = tp.ts_parse_type_params(true);
      if (is(T::LParen)) {
        // With type parameters given, a parse that turns out not to be an arrow ends in a thrown
        // Failure; it is caught here and leads to the rewind below.
        if (auto arrow = try_parse_typed_arrow(start, tps, false)) return arrow;
      }
    } catch (const Failure&) {
    }
    depth = d;
    restore(s);
    fn = saved_fn;
    in_params_ = saved_in_params;
    no_in = saved_no_in;
  }
  // The assertion form exists only in TypeScript without JSX; in the other modes the caller gets
  // nothing and the `<` is still unconsumed.
  if (!ts || jsx) return std::nullopt;
  // `<T>expr`
  next();  // <
  TypeParser tp(*this);
  TsType t = tp.ts_parse_type();
  if (!tp.split_gt_if_needed()) fail_at_token("expected `>`");
  next();
  // The operand is a unary expression, so `<T>a + b` asserts the type of `a` alone.
  Expr operand = parse_unary();
  return Expr(make_box<TsTypeAssertion>(a, span_from(start), operand, t));
}

void Parser::parse_ts_member_modifiers(MemberModifiers& m) {
  for (;;) {
    if (!is_name()) return;
    const Kw k = tok.kw;
    if (k != Kw::Public && k != Kw::Private && k != Kw::Protected && k != Kw::Readonly && k != Kw::Abstract &&
        k != Kw::Override && k != Kw::Declare)
      return;
    if (flow && k != Kw::Declare) return;
    // A modifier only when a member name follows on the same line (else it is the name).
    Token n = peek();
    if (n.nl_before) return;
    // Besides names and literals, `[` starts a computed key, `*` a generator method, and `#` a
    // private name.
    if (!(n.kind == T::Name || n.kind == T::Str || n.kind == T::Num || n.kind == T::BigInt || n.kind == T::LBracket ||
          n.kind == T::PrivateName || n.kind == T::Star || n.kind == T::Hash))
      return;
    // Checked after the lookahead, so an escaped spelling is refused only where the word acts as a
    // modifier and remains valid as the member's own name.
    if (tok.escaped) fail_at_token("keywords cannot contain escapes");
    next();
    switch (k) {
      case Kw::Public:
        m.accessibility = Accessibility::Public;
        break;
      case Kw::Private:
        m.accessibility = Accessibility::Private;
        break;
      case Kw::Protected:
        m.accessibility = Accessibility::Protected;
        break;
      case Kw::Readonly:
        m.is_readonly = true;
        break;
      case Kw::Abstract:
        m.is_abstract = true;
        break;
      case Kw::Override:
        m.is_override = true;
        break;
      default:
        m.is_declare = true;
        break;
    }
  }
}

Vec<TsExprWithTypeArgs> Parser::parse_ts_implements() {
  next();  // implements
  TypeParser tp(*this);
  Vec<TsExprWithTypeArgs> out;
  do {
    // Builds the same chain of member expressions as ts_parse_heritage_expr; the difference is
    // that the type arguments are read by Flow's type grammar.
    if (flow) {
      const std::uint32_t s = tok.start;
      if (!is_name()) fail_at_token("type name expected");
      Expr e = make_box<Ident>(a, make_ident(tok));
      next();
      while (is(T::Dot)) {
        next();
        e = make_box<MemberExpr>(a, span_from(s), e, MemberProp(make_box<IdentName>(a, parse_ident_name())));
      }
      std::optional<ArenaBox<TsTypeParamInstantiation>> args;
      if (is(T::Lt)) args = tp.flow_parse_type_args();
      out.push(a, TsExprWithTypeArgs{span_from(s), e, args});
    } else {
      out.push(a, tp.ts_parse_heritage_expr());
    }
  } while (eat(T::Comma));
  return out;
}

}  // namespace ecma::parse_detail

namespace ecma::parse_detail {

namespace {

// Marks a declaration parsed after `declare`.
void set_declare(Decl& d) {
  // Needed for declarations that come from the general statement parser, which build their nodes
  // without the flag. Setting it again on a node that already has it changes nothing, and kinds
  // not listed here are left as they are.
  if (auto* f = d.get<FnDecl>())
    f->declare = true;
  else if (auto* c = d.get<ClassDecl>())
    c->declare = true;
  else if (auto* v = d.get<VarDecl>())
    v->declare = true;
  else if (auto* i = d.get<TsInterfaceDecl>())
    i->declare = true;
  else if (auto* t = d.get<TsTypeAliasDecl>())
    t->declare = true;
  else if (auto* e = d.get<TsEnumDecl>())
    e->declare = true;
  else if (auto* m = d.get<TsModuleDecl>())
    m->declare = true;
  else if (auto* o = d.get<FlowOpaqueType>())
    o->declare = true;
}

}  // namespace

Stmt Parser::parse_ts_abstract_class(std::uint32_t start) {
  next();  // abstract
  next();  // class
  bool saved = strict;
  // A class name is read under strict mode rules even in sloppy code, and the caller's mode is put
  // back straight after the name.
  strict = true;
  Ident id = parse_binding_ident_name();
  strict = saved;
  declare(id.sym, id.span, BindKind::Lexical);
  auto c = parse_class_rest(start, false);
  c->is_abstract = true;
  return Stmt(Decl(make_box<ClassDecl>(a, id, false, c)));
}

std::optional<Stmt> Parser::try_parse_ts_declaration(std::uint32_t start) {
  // An empty result means that the word was an ordinary identifier. The cases that return it have
  // only peeked or restored by then, so the caller can go on to parse an expression statement from
  // the same token.
  TypeParser tp(*this);
  auto next_on_same_line = [&](auto pred) {
    Token n = peek();
    return !n.nl_before && pred(n);
  };
  if (at_flow_hook_or_component()) return parse_flow_hook_or_component(false);
  switch (tok.kw) {
    case Kw::Type:
      if (tp.ts_at_type_alias()) return Stmt(Decl(tp.ts_parse_type_alias(start, false)));
      return std::nullopt;
    case Kw::Interface:
      if (tp.ts_at_interface()) return Stmt(Decl(tp.ts_parse_interface(start, false)));
      return std::nullopt;
    case Kw::Enum:
      if (flow) fail_at_token("Flow enums are not supported");
      return Stmt(Decl(tp.ts_parse_enum(start, false, false)));
    case Kw::Const:
      // `const` and `enum` may stand on separate lines, as TypeScript reads them.
      if (ts && next_may_begin_with("e", true) && [&] {
            const Token& n = peek();
            return n.kind == T::Name && n.kw == Kw::Enum;
          }()) {
        next();
        return Stmt(Decl(tp.ts_parse_enum(start, false, true)));
      }
      return std::nullopt;
    case Kw::Namespace:
    case Kw::Module:
    case Kw::Global:
      if (ts && tp.ts_at_module_decl()) return Stmt(Decl(tp.ts_parse_module_decl(start, false)));
      return std::nullopt;
    case Kw::Abstract:
      if (ts && next_on_same_line([](const Token& n) { return n.kind == T::Name && n.kw == Kw::Class; }))
        return parse_ts_abstract_class(start);
      return std::nullopt;
    case Kw::Opaque:
      if (flow && next_on_same_line([](const Token& n) { return n.kind == T::Name && n.kw == Kw::Type; })) {
        next();
        return Stmt(Decl(tp.flow_parse_opaque_type(start, false)));
      }
      return std::nullopt;
    case Kw::Declare: {
      Token n = peek();
      // `declare` needs a name after it on the same line; otherwise it is an identifier, as in
      // `declare = 1`.
      if (n.nl_before || n.kind != T::Name) return std::nullopt;
      if (flow && n.kw == Kw::Export) {
        // `declare export` makes the file a module; it is parsed as a module item.
        if (!module && auto_goal) throw Failure{"", tok_span(), true};
        fail_at_token("`declare export` is only allowed at the top level of a module");
      }
      if (flow && n.kw == Kw::Module) {
        // `declare module.exports: T` or `declare module "m" { ... }` / `declare module M { ... }`
        next();
        Token m = peek();
        if (m.kind == T::Dot) {
          next();
          next();
          if (!is_name() || tok.value.view() != "exports") fail_at_token("expected `exports`");
          next();
          ArenaBox<TsTypeAnn> ann = tp.ts_parse_type_ann();
          semicolon();
          return Stmt(Decl(make_box<FlowDeclareModuleExports>(a, span_from(start), ann)));
        }
        // The flag is on while the module's body is parsed, so that its contents count as ambient,
        // and goes back to its former value because such declarations may be nested.
        const bool saved = in_ambient;
        in_ambient = true;
        auto md = tp.ts_parse_module_decl(start, true);
        in_ambient = saved;
        return Stmt(Decl(md));
      }
      // These two words are recognised by their text, not by a keyword code, and only when written
      // without escapes.
      if (flow && !n.escaped && (n.value.view() == "hook" || n.value.view() == "component")) {
        next();  // declare
        if (!at_flow_hook_or_component()) fail_at_token("expected a declaration after `declare`");
        return parse_flow_hook_or_component(true);
      }
      // Only words that can begin a declaration pass. The test runs before `declare` is consumed,
      // since from the next() below onwards there is no way back to reading it as an identifier.
      switch (n.kw) {
        case Kw::Var:
        case Kw::Let:
        case Kw::Const:
        case Kw::Function:
        case Kw::Class:
        case Kw::Enum:
        case Kw::Interface:
        case Kw::Type:
        case Kw::Namespace:
        case Kw::Module:
        case Kw::Global:
        case Kw::Abstract:
        case Kw::Async:
        case Kw::Opaque:
          break;
        default:
          return std::nullopt;
      }
      if (flow && (n.kw == Kw::Enum || n.kw == Kw::Namespace || n.kw == Kw::Global || n.kw == Kw::Abstract))
        return std::nullopt;
      next();  // declare
      const bool saved = in_ambient;
      in_ambient = true;
      // The whole declaration is parsed with in_ambient on. Modules and namespaces are called
      // directly so that their node begins at `declare` and carries the flag; other kinds go
      // through the general statement parser and are marked afterwards.
      Stmt s = [&]() -> Stmt {
        if (flow && is_kw(Kw::Function)) return parse_flow_declare_function(start);
        if (flow && is_kw(Kw::Opaque)) {
          next();
          return Stmt(Decl(tp.flow_parse_opaque_type(start, true)));
        }
        // After `declare`, `global` may be spelled with escapes (TypeScript reads it so).
        const bool escaped_global =
            tok.kind == T::Name && tok.kw == Kw::Global && tok.escaped && peek().kind == T::LBrace && !peek().nl_before;
        if (is_kw(Kw::Global) || escaped_global || is_kw(Kw::Namespace) || is_kw(Kw::Module))
          return Stmt(Decl(tp.ts_parse_module_decl(start, true)));
        return parse_stmt_inner(true);
      }();
      in_ambient = saved;
      // The word after `declare` was only a hint: `declare type` followed by something that is no
      // alias can still give an expression statement, which is refused here.
      Decl* d = s.sub<Decl>();
      if (!d) fail("expected a declaration after `declare`", span_from(start));
      set_declare(*d);
      return s;
    }
    default:
      return std::nullopt;
  }
}

// Flow `declare function f(x: T): R;` with its optional `%checks(expr)`.
Stmt Parser::parse_flow_declare_function(std::uint32_t /*start: the function node starts at `function`*/) {
  // The function's own span starts at `function`, so the offset is taken after the caller has
  // consumed `declare`.
  const std::uint32_t fs = tok.start;
  next();  // function
  Ident id = parse_binding_ident_name();
  auto f = make_box<Function>(a);
  TypeParser tp(*this);
  if (is(T::Lt)) f->type_params = tp.flow_parse_type_params();
  // The parameters get a scope although there is no body, so that their names do not end up among
  // the declarations around the function. It is closed as soon as they are read.
  push_scope(true);
  f->params = parse_params();
  pop_scope();
  f->return_type = tp.flow_parse_fn_return_ann(false, true);  // a declared function needs `:`
  semicolon();
  f->span = span_from(fs);
  return Stmt(Decl(make_box<FnDecl>(a, id, true, f)));
}

std::optional<ModuleItem> Parser::try_parse_ts_module_item(std::uint32_t start) {
  TypeParser tp(*this);
  if (is_kw(Kw::Import)) {
    // `import x = ...`, `import type x = ...`
    State s = save();
    next();
    bool type_only = false;
    if (is_kw(Kw::Type)) {
      Token n = peek();
      // In `import type from "m"` the word `type` is the default import's name, so an unescaped
      // `from` after it does not make the import type-only.
      if (n.kind == T::Name && !(n.kw == Kw::From && !n.escaped)) {
        next();
        type_only = true;
      }
    }
    if (ts && is_name() && !is_kw(Kw::From)) {
      Token n = peek();
      // The `=` after the name is what separates this form from an ordinary import. Without it the
      // stream goes back to `import`, and the caller's import parser starts from there.
      if (n.kind == T::Eq) {
        Ident id = parse_binding_ident_name();
        return ModuleItem(ModuleDecl(tp.ts_parse_import_equals(start, false, type_only, id)));
      }
    }
    restore(s);
    return std::nullopt;
  }
  if (is_kw(Kw::Export)) {
    // only `export =`, `export as` and `export import` are TypeScript's own
    if (!ts || !next_may_begin_with("=ai", true)) return std::nullopt;
    Token n = peek();
    if (n.kind == T::Eq && ts) {
      // Two steps, one past `export` and one past `=`, which the peek above has already
      // identified.
      next();
      next();
      Expr e = parse_assign();
      semicolon();
      return ModuleItem(ModuleDecl(make_box<TsExportAssignment>(a, span_from(start), e)));
    }
    if (n.kind == T::Name && n.kw == Kw::As && ts) {
      next();
      next();
      if (!is_kw(Kw::Namespace)) fail_at_token("expected `namespace`");
      next();
      Ident id = parse_ident_ref();
      semicolon();
      return ModuleItem(ModuleDecl(make_box<TsNamespaceExportDecl>(a, span_from(start), id)));
    }
    if (n.kind == T::Name && n.kw == Kw::Import && ts) {
      State s = save();
      next();
      next();
      if (is_name()) {
        Token m = peek();
        if (m.kind == T::Eq) {
          Ident id = parse_binding_ident_name();
          return ModuleItem(ModuleDecl(tp.ts_parse_import_equals(start, true, false, id)));
        }
      }
      // `export import` without `name =` is not handled here, so both words are put back and the
      // caller sees `export` again.
      restore(s);
      return std::nullopt;
    }
    return std::nullopt;
  }
  if (flow && is_kw(Kw::Declare)) {
    Token n = peek();
    if (!n.nl_before && n.kind == T::Name && n.kw == Kw::Export) {
      // `declare export function f(): void;` and the like: an export of a declared declaration.
      next();
      next();
      if (is_kw(Kw::Default)) fail_at_token("`declare export default` is not supported");
      // The inner declaration begins after `declare export`, while the export node that wraps it
      // begins at `declare`.
      const std::uint32_t ds = tok.start;
      const bool saved = in_ambient;
      in_ambient = true;
      if (is(T::LBrace) || is(T::Star)) fail_at_token("`declare export` of a re-export is not supported");
      Stmt st = [&]() -> Stmt {
        if (at_flow_hook_or_component()) return parse_flow_hook_or_component(true);
        if (is_kw(Kw::Function)) return parse_flow_declare_function(ds);
        if (is_kw(Kw::Opaque)) {
          next();
          return Stmt(Decl(tp.flow_parse_opaque_type(ds, true)));
        }
        return parse_stmt_inner(true);
      }();
      in_ambient = saved;
      Decl* d = st.sub<Decl>();
      if (!d) fail("expected a declaration after `declare export`", span_from(ds));
      set_declare(*d);
      return ModuleItem(ModuleDecl(make_box<ExportDecl>(a, span_from(start), *d)));
    }
  }
  if (at_flow_hook_or_component()) return ModuleItem(parse_flow_hook_or_component(false));
  // `export default interface I {}` and `export default abstract class C {}` come here.
  if (is_kw(Kw::Interface) && tp.ts_at_interface()) return ModuleItem(Stmt(Decl(tp.ts_parse_interface(start, false))));
  if (ts && is_kw(Kw::Abstract)) {
    Token n = peek();
    if (!n.nl_before && n.kind == T::Name && n.kw == Kw::Class) return ModuleItem(parse_ts_abstract_class(start));
  }
  return std::nullopt;
}

// `(params): R => body` with typed parameters, after optional type parameters; none (the
// stream restored) when the text is not an arrow function. Failed starts are remembered, so
// nested parentheses are tried once each.
std::optional<Expr> Parser::try_parse_typed_arrow(std::uint32_t start, std::optional<ArenaBox<TsTypeParamDecl>> tps,
                                                  bool is_async) {
  if (!is(T::LParen)) return std::nullopt;
  const std::uint32_t paren = tok.start;
  // The record is used only without type parameters. The same parenthesis may be reached with them
  // or without, and with them a failure is thrown, not remembered.
  if (!tps && failed_arrow_starts_.count(paren)) return std::nullopt;
  State s = save();
  const std::uint32_t d = depth;
  // A failed attempt leaves the parser's flags as they were before it.
  const FnCtx saved_fn_outer = fn;
  const bool saved_in_params = in_params_, saved_no_in = no_in;
  auto saved_param_props = param_props_;
  std::optional<Vec<Param>> params;
  std::optional<ArenaBox<TsTypeAnn>> ret;
  try {
    FnCtx saved_fn = fn;
    // The parameters are parsed as part of the async function, while the return type and the
    // fallback see the surrounding context again.
    fn.is_async = is_async || fn.is_async;
    params = parse_params();
    fn = saved_fn;
    if (is(T::Colon)) ret = try_parse_type_annotation(AnnKind::ArrowReturn);
    // The arrow must be on the same line as the token before it. Dropping the parameters here
    // leads to the same rewind as a failed parse does.
    if (!is(T::Arrow) || tok.nl_before) params.reset();
  } catch (const Failure&) {
    fn = saved_fn_outer;
    in_params_ = saved_in_params;
    no_in = saved_no_in;
    // With type parameters already read there is no parenthesized expression to fall back to, so
    // the failure goes to the caller. The flags are put back first, because the caller may try
    // something else.
    if (tps) throw;
    params.reset();
  }
  if (params) {
    Vec<Pat> pats;
    bool simple = true;
    for (auto& prm : *params) {
      // `simple` stays true only while all parameters are plain names; a destructuring, default or
      // rest parameter clears it. An empty list counts as simple.
      if (!prm.pat.is<BindingIdent>()) simple = false;
      pats.push(a, prm.pat);
    }
    return parse_arrow_body_and_build(start, pats, is_async, simple, tps, ret);
  }
  if (tps) fail_at_token("expected `=>`");
  depth = d;
  restore(s);
  fn = saved_fn_outer;
  in_params_ = saved_in_params;
  no_in = saved_no_in;
  // Parsing the parameters may have changed this list, so the copy from before the attempt is put
  // back along with the token stream and the flags.
  param_props_ = std::move(saved_param_props);
  if (!tps) failed_arrow_starts_.insert(paren);
  return std::nullopt;
}

}  // namespace ecma::parse_detail

namespace ecma::parse_detail {

std::optional<ArenaBox<TsIndexSignature>> Parser::try_parse_class_index_signature(std::uint32_t start, bool is_static,
                                                                                  bool readonly) {
  TypeParser tp(*this);
  // The lookahead skips the current token without checking it, so the caller must be at `[`. When
  // the answer is no, nothing is consumed and the bracket can be read as a computed member name.
  if (!tp.ts_is_index_signature()) return std::nullopt;
  auto sig = tp.ts_parse_index_signature(start, readonly, is_static);
  semicolon();
  // Set again after the semicolon, so that a class member's span includes its terminator; in a
  // type literal the separator stays outside the signature.
  sig->span = span_from(start);
  return sig;
}

}  // namespace ecma::parse_detail
