// Flow type syntax, parsed into the TypeScript node kinds wherever one fits: `mixed` is the
// `unknown` keyword, `empty` is `never`, `+T`/`-T` type parameters are `out`/`in`, a bound
// `T: C` is a constraint, `+p` is a readonly member. The Flow-only forms become FlowType nodes.
// Member functions of TypeParser (ecma/parse/type_parser.h).

#include "ecma/parse/type_parser.h"

namespace ecma::parse_detail {

namespace {

// Maps a token to a keyword type, writing `out` only when it returns true. Words that have their
// own Kw value are settled by the switch; `mixed`, `empty` and `bool` are matched by spelling
// after it falls through. `bool` and `boolean` both give Boolean, so the two spellings are one
// kind from here on.
bool flow_keyword_type(Kw k, std::string_view word, TsKeywordTypeKind& out) {
  switch (k) {
    case Kw::Any:
      out = TsKeywordTypeKind::Any;
      return true;
    case Kw::Number:
      out = TsKeywordTypeKind::Number;
      return true;
    case Kw::Boolean:
      out = TsKeywordTypeKind::Boolean;
      return true;
    case Kw::String:
      out = TsKeywordTypeKind::String;
      return true;
    case Kw::Symbol:
      out = TsKeywordTypeKind::Symbol;
      return true;
    case Kw::Bigint:
      out = TsKeywordTypeKind::BigInt;
      return true;
    case Kw::Void:
      out = TsKeywordTypeKind::Void;
      return true;
    case Kw::Null:
      out = TsKeywordTypeKind::Null;
      return true;
    default:
      break;
  }
  if (word == "mixed") {
    out = TsKeywordTypeKind::Unknown;
    return true;
  }
  if (word == "empty") {
    out = TsKeywordTypeKind::Never;
    return true;
  }
  if (word == "bool") {
    out = TsKeywordTypeKind::Boolean;
    return true;
  }
  return false;
}

}  // namespace

// Parses a full type: a union, optionally followed by `extends X ? A : B`. The levels below call
// each other in order of binding: union, intersection, `T => U`, prefix `?`, postfix `[...]`,
// primary.
TsType TypeParser::flow_parse_type() {
  // The stack check comes before the DepthGuard, so the rerun on the fresh stack takes the guard
  // once instead of twice.
  if (p.stack_deep()) return p.on_fresh_stack_call([&] { return flow_parse_type(); });
  Parser::DepthGuard guard(p);
  const std::uint32_t start = tok_.start;
  TsType t = flow_parse_union();
  // While the operand of an outer `extends` is being read, flow_no_conditional_ is set and the
  // union is returned as it is. The `?` that follows then belongs to that outer conditional.
  if (!flow_no_conditional_ && is_kw(Kw::Extends)) {
    bump();
    // In `A extends infer U extends C ? X : Y` the operand read here is `infer U extends C`. With
    // conditionals switched off, the infer case in flow_parse_primary keeps `C` as the constraint
    // and leaves the `?` for the next line.
    TsType extends_type = flow_without_conditional([&] { return flow_parse_union(); });
    expect(T::Question, "`?`");
    // Both branches are full types, so a chain nests to the right: `A extends B ? C : D extends E
    // ? F : G` has the second conditional as its false branch.
    TsType true_type = flow_with_conditional([&] { return flow_parse_type(); });
    expect(T::Colon, "`:`");
    TsType false_type = flow_with_conditional([&] { return flow_parse_type(); });
    return make_box<TsConditionalType>(arena_, span_from(start), t, extends_type, true_type, false_type);
  }
  return t;
}

TsType TypeParser::flow_parse_union() {
  const std::uint32_t start = tok_.start;
  // The `|` of an exact object's closing `|}` is no union operator.
  auto at_union_pipe = [&] { return tok_.kind == T::Pipe && !(tok_.end < p.src.size() && p.src[tok_.end] == '}'); };
  // A leading `|` is allowed, as in `| A | B`. It is remembered because it forces a union node: `|
  // A` gives a TsUnionType with one member, while `A` gives just the type.
  const bool leading = at_union_pipe();
  if (leading) bump();
  TsType first = flow_parse_intersection();
  if (!at_union_pipe() && !leading) return first;
  Vec<TsType> types;
  types.push(arena_, first);
  // In `{| a: A | B |}` the first inner pipe continues the union. The second is directly followed
  // by `}`, so the loop stops and flow_parse_object_type consumes it as the closer.
  while (at_union_pipe()) {
    bump();
    types.push(arena_, flow_parse_intersection());
  }
  return make_box<TsUnionType>(arena_, span_from(start), types);
}

// Binds tighter than the union that calls it: `A | B & C` is a union of `A` and the intersection
// `B & C`. As with unions, a leading `&` forces a node even for one member.
TsType TypeParser::flow_parse_intersection() {
  const std::uint32_t start = tok_.start;
  const bool leading = eat(T::Amp);
  TsType first = flow_parse_anon_fn();
  if (tok_.kind != T::Amp && !leading) return first;
  Vec<TsType> types;
  types.push(arena_, first);
  while (eat(T::Amp)) types.push(arena_, flow_parse_anon_fn());
  return make_box<TsIntersectionType>(arena_, span_from(start), types);
}

// `T => U`: a function type whose single unnamed parameter is written without parentheses.
TsType TypeParser::flow_parse_anon_fn() {
  const std::uint32_t start = tok_.start;
  TsType param = flow_parse_prefix();
  // flow_no_anon_fn_ is set while the return annotation of an arrow function is read. In `(x): T
  // => body` the `=>` must be left for the arrow function and not turn `T => body` into a function
  // type.
  if (!flow_no_anon_fn_ && tok_.kind == T::Arrow) {
    bump();
    Vec<TsFnParam> params;
    // The unnamed parameter is an identifier with an empty name, whose span is that of its type.
    // flow_unnamed_param builds the same shape for parenthesised lists.
    BindingIdent b{Ident{span_of(param), Atom(), {}, false},
                   std::optional(make_box<TsTypeAnn>(arena_, span_of(param), param))};
    params.push(arena_, make_box<BindingIdent>(arena_, b));
    const std::uint32_t rs = tok_.start;
    // The return type is a full type, so `A => B => C` is `A => (B => C)`, and `A => B | C`
    // returns the union `B | C`. On the left only a prefix type was read, so `A | B => C` is a
    // union of `A` and `B => C`.
    TsType ret = flow_parse_type();
    return make_box<TsFnType>(arena_, span_from(start), std::nullopt, params,
                              make_box<TsTypeAnn>(arena_, span_from(rs), ret));
  }
  return param;
}

// Reads the operand of `?` by calling itself, and postfix forms are taken inside it, so `?A[]` is
// a Maybe of the array `A[]`, not an array of `?A`. This recursion does not pass through
// flow_parse_type, so it needs its own stack check and depth guard.
TsType TypeParser::flow_parse_prefix() {
  if (p.stack_deep()) return p.on_fresh_stack_call([&] { return flow_parse_prefix(); });
  Parser::DepthGuard guard(p);
  const std::uint32_t start = tok_.start;
  if (tok_.kind == T::Question) {
    bump();
    TsType arg = flow_parse_prefix();
    return make_box<FlowType>(arena_, span_from(start), FlowTypeKind::Maybe, std::optional(arg), Vec<TsTypeElement>{},
                              std::nullopt);
  }
  return flow_parse_postfix();
}

TsType TypeParser::flow_parse_postfix() {
  const std::uint32_t start = tok_.start;
  // Suffixes are applied from left to right, with `t` rewrapped on each turn: `A[][K]` first
  // becomes the array `A[]`, then an indexed access by `K` on that array.
  TsType t = flow_parse_primary();
  // `T?.[K]` makes the whole following chain of indexed accesses optional.
  for (;;) {
    // A `[` on a new line does not continue the type. It may start the next member or statement,
    // for instance an indexer after a line break.
    if (tok_.kind == T::LBracket && !tok_.nl_before) {
      bump();
      if (eat(T::RBracket)) {
        t = make_box<TsArrayType>(arena_, span_from(start), t);
        continue;
      }
      TsType index = flow_parse_type();
      expect(T::RBracket, "`]`");
      t = make_box<TsIndexedAccessType>(arena_, span_from(start), false, t, index);
      continue;
    }
    // Each `?.[K]` wraps its own access in an OptionalIndexedAccess node. For `T?.['a']['b']` the
    // result is a plain access by `'b'` whose object is that node, so the optional part is found
    // by walking down the object side.
    if (tok_.kind == T::QuestionDot && !tok_.nl_before) {
      bump();
      expect(T::LBracket, "`[`");
      TsType index = flow_parse_type();
      expect(T::RBracket, "`]`");
      TsType access = make_box<TsIndexedAccessType>(arena_, span_from(start), false, t, index);
      t = make_box<FlowType>(arena_, span_from(start), FlowTypeKind::OptionalIndexedAccess, std::optional(access),
                             Vec<TsTypeElement>{}, std::nullopt);
      continue;
    }
    return t;
  }
}

// Chooses by token kind first, then by keyword, then by contextual words such as `renders`, which
// may also be ordinary type names. Those cases take a snapshot, look ahead, and rewind to a type
// reference if the following token does not fit.
TsType TypeParser::flow_parse_primary() {
  const std::uint32_t start = tok_.start;
  switch (tok_.kind) {
    case T::Star:
      bump();
      return make_box<FlowType>(arena_, span_from(start), FlowTypeKind::Existential, std::nullopt, Vec<TsTypeElement>{},
                                std::nullopt);
    // Type parameters can only begin a function type here, as in `<T>(x: T) => U`. `start` is
    // passed on so that the node's span includes the `<`.
    case T::Lt: {
      ArenaBox<TsTypeParamDecl> tps = flow_parse_type_params();
      return flow_parse_fn_type_after_params(start, std::optional(tps));
    }
    case T::LParen:
      return flow_parse_paren_or_fn();
    case T::LBrace:
      return flow_parse_object_type(false);
    case T::LBracket:
      return flow_parse_tuple();
    case T::Str:
    case T::Num:
    case T::BigInt:
    case T::Minus:
      return parse_literal_type();
    case T::Name:
      break;
    default:
      // The code after the switch reads the token as a name, so it relies on this call not
      // returning.
      fail_here("type expected");
  }
  // A name written with an escape sequence does not act as a keyword. It has to be caught before
  // the tests on `kw` and on the spelling, which would otherwise match it.
  if (tok_.escaped) return flow_parse_generic_ref();
  const std::string_view w = tok_.value.view();
  switch (tok_.kw) {
    case Kw::True:
    case Kw::False:
      return parse_literal_type();
    case Kw::This:
      bump();
      return make_box<TsThisType>(arena_, span_from(start));
    case Kw::Typeof: {
      bump();
      TsEntityName name = ts_parse_entity_name(true);
      std::optional<ArenaBox<TsTypeParamInstantiation>> args;
      // The `<` must be on the same line as the name. After a line break it is left in place,
      // since it can begin something else, such as a generic call property in an object type.
      if (tok_.kind == T::Lt && !tok_.nl_before) args = flow_parse_type_args();
      return make_box<TsTypeQuery>(arena_, span_from(start), TsTypeQueryExpr(name), args);
    }
    case Kw::Keyof: {
      bump();
      // The operand is a prefix type, so `keyof A[]` takes in the array suffix, while `keyof A |
      // B` is a union of `keyof A` and `B`.
      TsType arg = flow_parse_prefix();
      return make_box<TsTypeOperator>(arena_, span_from(start), TsTypeOperatorOp::KeyOf, arg);
    }
    case Kw::Infer: {
      bump();
      const std::uint32_t ps = tok_.start;
      Ident name = ident_from_name_token();
      std::optional<TsType> constraint;
      if (is_kw(Kw::Extends)) {
        // `infer U extends C` is ambiguous where conditionals are allowed, because the `extends`
        // may start a conditional type that has `infer U` as its check type. The text is read as a
        // constraint first, and this snapshot lets it be handed back.
        const Snapshot before = snapshot();
        bump();
        TsType c = flow_without_conditional([&] { return flow_parse_union(); });
        // A following `?` means the `extends` opened a conditional, so it is rewound for
        // flow_parse_type to read. Inside an `extends` operand no conditional can start, so the
        // constraint stands and the `?` belongs to the enclosing conditional.
        if (flow_no_conditional_ || tok_.kind != T::Question)
          constraint = c;
        else
          restore(before);
      }
      TsTypeParam tp{span_from(ps), name, false, false, false, constraint, std::nullopt};
      return make_box<TsInferType>(arena_, span_from(start), tp);
    }
    case Kw::Interface:
      fail_here("inline interface types are not supported");
    default:
      break;
  }
  // `renders T`, `renders? T` and `renders* T` give three different kinds. The mark must be on the
  // same line as the word.
  if (w == "renders") {
    const Snapshot snap = snapshot();
    bump();
    FlowTypeKind kind = FlowTypeKind::Renders;
    if (tok_.kind == T::Question && !tok_.nl_before) {
      kind = FlowTypeKind::RendersMaybe;
      bump();
    } else if (tok_.kind == T::Star && !tok_.nl_before) {
      kind = FlowTypeKind::RendersStar;
      bump();
    } else if (tok_.nl_before || !(tok_.kind == T::Name || tok_.kind == T::LParen || tok_.kind == T::Question)) {
      // Without an operand on the same line, as in `renders | A`, the word is an ordinary type
      // name. The rewind lets flow_parse_generic_ref read it from its first character.
      restore(snap);
      return flow_parse_generic_ref();
    }
    // The operand stops before `|` and `&`, so `renders A | B` is a union of `renders A` and `B`.
    TsType arg = flow_parse_prefix();
    return make_box<FlowType>(arena_, span_from(start), kind, std::optional(arg), Vec<TsTypeElement>{}, std::nullopt);
  }
  // `component` opens a component type only when `(` follows on the same line. Otherwise the
  // snapshot is restored and the word ends up as a type reference.
  if (w == "component" && !tok_.nl_before) {
    const Snapshot snap = snapshot();
    bump();
    if (tok_.kind == T::LParen && !tok_.nl_before) return flow_parse_component_type_rest(start);
    restore(snap);
  }
  // A keyword followed by `.` is the first part of a qualified name. The token after the word has
  // to be seen to know this, so the word is consumed and then given back if a dot follows.
  TsKeywordTypeKind kk{};
  if (flow_keyword_type(tok_.kw, w, kk)) {
    const Snapshot snap = snapshot();
    bump();
    if (tok_.kind != T::Dot) {
      // The Flow spelling of each keyword comes back from the printer's Flow mode.
      return make_box<TsKeywordType>(arena_, span_from(start), kk);
    }
    restore(snap);
  }
  return flow_parse_generic_ref();
}

TsType TypeParser::flow_parse_generic_ref() {
  const std::uint32_t start = tok_.start;
  TsEntityName name = ts_parse_entity_name(false);
  std::optional<ArenaBox<TsTypeParamInstantiation>> args;
  if (tok_.kind == T::Lt && !tok_.nl_before) args = flow_parse_type_args();
  return make_box<TsTypeRef>(arena_, span_from(start), name, args);
}

// `(`: a parenthesised type, or a function type whose parameters are named (`x: T`, `x?: T`,
// `...r: T`) or unnamed (`(T, U) => V`).
TsType TypeParser::flow_parse_paren_or_fn() {
  // Both rewinds in this method matter: name_snap returns to the first token inside the
  // parenthesis, and snap returns to the `(` that flow_parse_fn_type_after_params expects to
  // consume itself.
  const std::uint32_t start = tok_.start;
  const Snapshot snap = snapshot();
  bump();  // (
  // `()` and `(...` cannot be parenthesised types, so they are settled without further lookahead.
  bool is_fn = tok_.kind == T::RParen || tok_.kind == T::Ellipsis;
  if (!is_fn && tok_.kind == T::Name) {
    const Snapshot name_snap = snapshot();
    bump();
    // A name followed by `:` or `?` is a named parameter, as in `(x: T)` or `(x?: T)`. In
    // `(string) => void` the name is followed by `)`, so the content is read as a type and the
    // arrow decides later.
    is_fn = tok_.kind == T::Colon || tok_.kind == T::Question;
    restore(name_snap);
  }
  if (is_fn) {
    restore(snap);
    return flow_parse_fn_type_after_params(start, std::nullopt);
  }
  // Inside the parentheses `=>` can form function types again, even within an arrow function's
  // return annotation, because the `)` marks where the type ends. `(x): (A => B) => body` depends
  // on this.
  TsType inner = flow_with_anon_fn([&] { return flow_parse_type(); });
  // A comma proves a parameter list. With a single type, the token after `)` decides: `(A) => B`
  // is a function type, while `(A)` alone is a parenthesised type.
  if (tok_.kind == T::Comma || (tok_.kind == T::RParen && flow_arrow_after_rparen())) {
    // An unnamed parameter list; the first parameter is already parsed.
    Vec<TsFnParam> params;
    params.push(arena_, flow_unnamed_param(inner));
    while (eat(T::Comma)) {
      // Accepts a trailing comma, as in `(A, B,) => C`.
      if (tok_.kind == T::RParen) break;
      params.push(arena_, flow_parse_fn_param());
    }
    expect(T::RParen, "`)`");
    return flow_parse_fn_return(start, std::nullopt, params);
  }
  expect(T::RParen, "`)`");
  return make_box<TsParenthesizedType>(arena_, span_from(start), inner);
}

// Looks one token past the `)` without consuming anything. It answers false while flow_no_anon_fn_
// is set, so in `(x): (T) => body` the annotation is the parenthesised `(T)` and the arrow is left
// for the function.
bool TypeParser::flow_arrow_after_rparen() {
  const Snapshot snap = snapshot();
  bump();
  const bool yes = tok_.kind == T::Arrow && !flow_no_anon_fn_;
  restore(snap);
  return yes;
}

// Wraps a bare type as a parameter with an empty name. The identifier and its annotation both use
// the type's span, since no name exists in the source.
TsFnParam TypeParser::flow_unnamed_param(TsType t) {
  BindingIdent b{Ident{span_of(t), Atom(), {}, false}, std::optional(make_box<TsTypeAnn>(arena_, span_of(t), t))};
  return make_box<BindingIdent>(arena_, b);
}

// Expects the current token to be the `(`. `start` may lie earlier, at the `<` of the type
// parameters, and becomes the start of the whole function type.
TsType TypeParser::flow_parse_fn_type_after_params(std::uint32_t start, std::optional<ArenaBox<TsTypeParamDecl>> tps) {
  expect(T::LParen, "`(`");
  Vec<TsFnParam> params;
  while (tok_.kind != T::RParen) {
    params.push(arena_, flow_parse_fn_param());
    // The comma may be left out only before `)`, which also lets a trailing comma through.
    if (tok_.kind != T::RParen) expect(T::Comma, "`,`");
  }
  bump();
  return flow_parse_fn_return(start, tps, params);
}

TsType TypeParser::flow_parse_fn_return(std::uint32_t start, std::optional<ArenaBox<TsTypeParamDecl>> tps,
                                        Vec<TsFnParam> params) {
  // The return annotation's span begins at the `=>`, so the position is saved before the arrow is
  // consumed.
  const std::uint32_t arrow = tok_.start;
  expect(T::Arrow, "`=>`");
  // Goes through flow_parse_return_type so that a function type can return a guard, as in `(x:
  // mixed) => x is T`.
  TsType ret = flow_with_anon_fn([&] { return flow_parse_return_type(); });
  return make_box<TsFnType>(arena_, span_from(start), tps, params, make_box<TsTypeAnn>(arena_, span_from(arrow), ret));
}

// A parameter of a function type: `name: T`, `name?: T`, `...name: T`, `...T`, or a bare type.
TsFnParam TypeParser::flow_parse_fn_param() {
  const std::uint32_t start = tok_.start;
  if (tok_.kind == T::Ellipsis) {
    bump();
    const Span dot3 = span_from(start);
    const std::uint32_t as = tok_.start;
    // A placeholder that both branches below replace: with the written name, or with an
    // empty-named identifier when only a type follows the `...`.
    Pat arg = make_box<BindingIdent>(arena_, Ident{}, std::nullopt);
    std::optional<ArenaBox<TsTypeAnn>> ann;
    if (flow_at_named_param()) {
      arg = make_box<BindingIdent>(arena_, ident_from_name_token(), std::nullopt);
      eat(T::Question);
      ann = ts_parse_type_ann();
    } else {
      TsType t = flow_parse_type();
      arg = make_box<BindingIdent>(arena_, Ident{span_from(as), Atom(), {}, false}, std::nullopt);
      ann = make_box<TsTypeAnn>(arena_, span_from(as), t);
    }
    // The annotation of a rest parameter hangs on the RestPat and not on the identifier inside it,
    // whichever form was written.
    return make_box<RestPat>(arena_, span_from(start), dot3, arg, ann);
  }
  if (flow_at_named_param()) {
    Ident id = ident_from_name_token();
    if (eat(T::Question)) id.optional = true;
    ArenaBox<TsTypeAnn> ann = ts_parse_type_ann();
    // Set again after the annotation has been read, so the identifier's span covers all of `x?: T`
    // and not just `x`.
    id.span = span_from(start);
    return make_box<BindingIdent>(arena_, id, std::optional(ann));
  }
  return flow_unnamed_param(flow_parse_type());
}

// Tells `name:` and `name?:` from a bare type, then rewinds, so the caller still has to read the
// name. Keywords are Name tokens too, so in `string: T` the word is a parameter name, while in
// `string` alone it is a type.
bool TypeParser::flow_at_named_param() {
  if (tok_.kind != T::Name) return false;
  const Snapshot snap = snapshot();
  bump();
  bool yes = tok_.kind == T::Colon;
  if (tok_.kind == T::Question) {
    bump();
    yes = tok_.kind == T::Colon;
  }
  restore(snap);
  return yes;
}

// A return type: a type guard `x is T`, `implies x is T`, or a type.
TsType TypeParser::flow_parse_return_type() {
  const std::uint32_t start = tok_.start;
  // `implies` is itself a valid name, so it acts as a marker only when another name and then `is`
  // follow. In `implies is T` the name after `implies` is `is`, which is not followed by a second
  // `is`, so the text is rewound and read below as a guard on a parameter called `implies`.
  if (tok_.kind == T::Name && tok_.value.view() == "implies" && !tok_.escaped) {
    const Snapshot snap = snapshot();
    bump();
    if (tok_.kind == T::Name && !tok_.nl_before) {
      const std::uint32_t ps = tok_.start;
      Ident name = ident_from_name_token();
      if (is_kw(Kw::Is) && !tok_.nl_before) {
        // The predicate's annotation starts at `is`, while the predicate itself starts at the
        // parameter name and the Implies node at `implies`.
        const std::uint32_t is_start = tok_.start;
        bump();
        ArenaBox<TsTypeAnn> ann = make_box<TsTypeAnn>(arena_, span_from(is_start), flow_parse_type());
        TsType pred = make_box<TsTypePredicate>(arena_, span_from(ps), false,
                                                TsThisTypeOrIdent(make_box<Ident>(arena_, name)), std::optional(ann));
        return make_box<FlowType>(arena_, span_from(start), FlowTypeKind::Implies, std::optional(pred),
                                  Vec<TsTypeElement>{}, std::nullopt);
      }
    }
    restore(snap);
  }
  // A reserved word cannot name a parameter, so it goes straight to flow_parse_type. For other
  // names the guard is tried first, and the name is given back if no `is` follows on the same
  // line.
  if (tok_.kind == T::Name && !is_reserved_word(tok_.kw)) {
    const Snapshot snap = snapshot();
    Ident name = ident_from_name_token();
    if (is_kw(Kw::Is) && !tok_.nl_before) {
      const std::uint32_t is_start = tok_.start;
      bump();
      ArenaBox<TsTypeAnn> ann = make_box<TsTypeAnn>(arena_, span_from(is_start), flow_parse_type());
      return make_box<TsTypePredicate>(arena_, span_from(start), false,
                                       TsThisTypeOrIdent(make_box<Ident>(arena_, name)), std::optional(ann));
    }
    restore(snap);
  }
  return flow_parse_type();
}

// The return annotation of a function declaration or expression: `: T`, `: T %checks`,
// `: %checks`; for a declared function also `%checks(expr)`, kept as written.
ArenaBox<TsTypeAnn> TypeParser::flow_parse_fn_return_ann(bool arrow, bool declared) {
  const std::uint32_t start = tok_.start;
  expect(T::Colon, "`:`");
  std::optional<TsType> t;
  // `t` stays empty for `: %checks`, where no type is written. For an arrow function, anonymous
  // function types are switched off so that the `=>` before the body is not taken into the type.
  if (tok_.kind != T::Percent) t = flow_with_no_anon_fn(arrow, [&] { return flow_parse_return_type(); });
  if (tok_.kind == T::Percent && !tok_.escaped) {
    const std::uint32_t ps = tok_.start;
    bump();
    // `%` and `checks` must touch: with `%` at offset 20, `checks` has to start at 21. A gap such
    // as `% checks` is an error.
    if (!(tok_.kind == T::Name && tok_.value.view() == "checks") || tok_.start != ps + 1)
      fail_here("`%checks` expected");
    bump();
    std::optional<Atom> raw;
    if (declared && tok_.kind == T::LParen && !tok_.nl_before) {
      // The expression is parsed just to find where it ends, and its node is dropped. What is kept
      // is the source text with both parentheses, so `%checks(x != null)` stores `(x != null)`.
      const std::uint32_t es = tok_.start;
      bump();
      (void)parse_expression_for_types();
      if (tok_.kind != T::RParen) fail_here("`)` expected");
      raw = Atom(source_slice(es, tok_.end));
      bump();
    }
    // The Checks node holds the written type, if there was one, as its argument. A consumer must
    // handle the empty case that `: %checks` gives.
    TsType checks = make_box<FlowType>(arena_, span_from(start), FlowTypeKind::Checks, t, Vec<TsTypeElement>{}, raw);
    return make_box<TsTypeAnn>(arena_, span_from(start), checks);
  }
  if (!t) fail_here("type expected");
  return make_box<TsTypeAnn>(arena_, span_from(start), *t);
}

TsType TypeParser::flow_parse_tuple() {
  const std::uint32_t start = tok_.start;
  bump();  // [
  Vec<TsTupleElement> elems;
  // Elements are separated by commas, and one before the `]` is accepted. Labels are recognised
  // with flow_at_named_param, so `[a: A]` has a label while `[a]` refers to a type `a`.
  while (tok_.kind != T::RBracket) {
    const std::uint32_t es = tok_.start;
    if (tok_.kind == T::Plus || tok_.kind == T::Minus) fail_here("tuple element variance is not supported");
    if (tok_.kind == T::Ellipsis) {
      bump();
      if (flow_at_named_param()) {
        const std::uint32_t ns = tok_.start;
        Ident id = ident_from_name_token();
        id.span = span_from(ns);
        expect(T::Colon, "`:`");
        TsType t = flow_parse_type();
        // A labelled rest `...xs: T` keeps the dots in the label: the label is a RestPat and the
        // type is plain `T`. The three characters from `es` to `es + 3` are the `...`.
        Pat label = make_box<RestPat>(arena_, span_from(es), Span{pos(es), pos(es + 3)},
                                      Pat(make_box<BindingIdent>(arena_, id, std::nullopt)), std::nullopt);
        elems.push(arena_, TsTupleElement{span_from(es), std::optional(label), t});
      } else {
        // Without a label, the rest is carried by the type instead, as a TsRestType around `T`.
        // Code looking for rest elements has to check both places.
        TsType t = flow_parse_type();
        elems.push(arena_,
                   TsTupleElement{span_from(es), std::nullopt, TsType(make_box<TsRestType>(arena_, span_from(es), t))});
      }
    } else if (flow_at_named_param()) {
      Ident id = ident_from_name_token();
      if (eat(T::Question)) id.optional = true;
      id.span = span_from(es);
      expect(T::Colon, "`:`");
      TsType t = flow_parse_type();
      Pat label = make_box<BindingIdent>(arena_, id, std::nullopt);
      elems.push(arena_, TsTupleElement{span_from(es), std::optional(label), t});
    } else {
      elems.push(arena_, TsTupleElement{span_from(es), std::nullopt, flow_parse_type()});
    }
    if (tok_.kind != T::RBracket) expect(T::Comma, "`,`");
  }
  bump();
  return make_box<TsTupleType>(arena_, span_from(start), elems);
}

// `{ ... }` or `{| ... |}`. Members: properties (with variance and `?`), methods, getters and
// setters, call properties, indexers, spreads, an inexact `...`, and mapped members.
TsType TypeParser::flow_parse_object_type(bool /*declare_class*/) {
  const std::uint32_t start = tok_.start;
  bump();  // {
  bool exact = false;
  // `{||}` arrives as `{`, `||`, `}` because the lexer joins the two pipes, so it needs a case of
  // its own. The `||` must touch the brace to count.
  if (tok_.kind == T::PipePipe && tok_.start == prev_end()) {
    // `{||}`: an empty exact object
    bump();
    if (tok_.kind != T::RBrace) fail_here("`}` expected");
    bump();
    return make_box<FlowType>(arena_, span_from(start), FlowTypeKind::ExactObject, std::nullopt, Vec<TsTypeElement>{},
                              std::nullopt);
  }
  // A `|` that touches the `{` opens an exact object. With a space between them, the pipe is not
  // taken as part of the opening.
  if (tok_.kind == T::Pipe && tok_.start == prev_end()) {
    bump();
    exact = true;
  }
  Vec<TsTypeElement> members;
  for (;;) {
    // The two forms end on different tokens: an exact object on `|` followed by `}`, a plain one
    // on `}` alone. The test comes before a member is read, so empty objects and trailing
    // separators work.
    if (exact && tok_.kind == T::Pipe) {
      bump();
      if (tok_.kind != T::RBrace) fail_here("`|}` expected");
      bump();
      break;
    }
    if (!exact && tok_.kind == T::RBrace) {
      bump();
      break;
    }
    // Gives an unclosed object its own message instead of letting the member parser complain about
    // a missing property name.
    if (tok_.kind == T::Eof) fail_here("`}` expected");
    members.push(arena_, flow_parse_object_member());
    if (eat(T::Comma) || eat(T::Semi)) continue;
    // The separator may be missing only after the last member, so the next token must be the one
    // that starts this form's closer.
    if (exact ? tok_.kind != T::Pipe : tok_.kind != T::RBrace) fail_here("`,` expected");
  }
  // A mapped member among others stays in the list as a FlowType. When it is the sole member of a
  // plain object, the TsMappedType inside it is returned instead; the dereference relies on
  // flow_parse_object_member having set `arg` on Mapped nodes.
  if (!exact && members.size() == 1) {
    // `{[K in keyof O]: T}` alone is a mapped type.
    if (auto* f = std::get_if<ArenaBox<FlowType>>(&members[0]); f && (*f)->kind == FlowTypeKind::Mapped)
      return *(*f)->arg;
  }
  if (exact) {
    return make_box<FlowType>(arena_, span_from(start), FlowTypeKind::ExactObject, std::nullopt, members, std::nullopt);
  }
  return make_box<TsTypeLit>(arena_, span_from(start), members);
}

// Reads one member without its separator, which the object loop handles. The forms are tried from
// the most distinctive first token down to plain properties, so the order of the tests matters.
TsTypeElement TypeParser::flow_parse_object_member() {
  if (p.stack_deep()) return p.on_fresh_stack_call([&] { return flow_parse_object_member(); });
  Parser::DepthGuard guard(p);
  const std::uint32_t start = tok_.start;
  if (tok_.kind == T::Ellipsis) {
    bump();
    std::optional<TsType> arg;
    // A `...` directly followed by a separator or a closer is the inexact marker, as in `{a: T,
    // ...}`. It becomes a Spread with no argument, which is how it differs from `...T`.
    if (tok_.kind != T::RBrace && tok_.kind != T::Comma && tok_.kind != T::Semi && tok_.kind != T::Pipe) {
      arg = flow_parse_type();
    }
    return make_box<FlowType>(arena_, span_from(start), FlowTypeKind::Spread, arg, Vec<TsTypeElement>{}, std::nullopt);
  }
  bool readonly = false;
  // The sign is read before the kind of member is known. Properties, indexers and mapped members
  // carry it as readonly, while call properties and methods reject it.
  if (tok_.kind == T::Plus) {
    bump();
    readonly = true;
  } else if (tok_.kind == T::Minus) {
    fail_here("contravariant (write-only) members are not supported");
  }
  if (tok_.kind == T::LParen || tok_.kind == T::Lt) {
    if (readonly) fail_here("a call property cannot have a variance");
    auto sig = flow_parse_method_rest();
    return make_box<TsCallSignatureDecl>(arena_, span_from(start), sig.type_params, sig.params, sig.type_ann);
  }
  if (tok_.kind == T::LBracket) {
    bump();
    if (tok_.kind == T::LBracket) fail_here("internal slot properties are not supported");
    // `[K in keyof O]: T` (mapped), `[name: K]: V` or `[K]: V` (indexers).
    if (tok_.kind == T::Name) {
      // A name after `[` can start three forms, and the token after it decides: `in` for mapped,
      // `:` for a named indexer, anything else for an indexer whose key type begins with that
      // name.
      const Snapshot snap = snapshot();
      const std::uint32_t ps = tok_.start;
      Ident name = ident_from_name_token();
      if (is_kw(Kw::In)) {
        bump();
        TsType constraint = flow_parse_type();
        expect(T::RBracket, "`]`");
        // Stays empty when no mark is written. Otherwise `?` gives True, `+?` gives Plus and `-?`
        // gives Minus, and after a sign the `?` is required.
        std::optional<TruePlusMinus> optional;
        if (tok_.kind == T::Plus || tok_.kind == T::Minus) {
          optional = tok_.kind == T::Plus ? TruePlusMinus::Plus : TruePlusMinus::Minus;
          bump();
          expect(T::Question, "`?`");
        } else if (eat(T::Question)) {
          optional = TruePlusMinus::True;
        }
        expect(T::Colon, "`:`");
        TsType value = flow_parse_type();
        TsTypeParam tp{span_from(ps), name, false, false, false, std::optional(constraint), std::nullopt};
        std::optional<TruePlusMinus> ro;
        if (readonly) ro = TruePlusMinus::True;
        TsType mapped =
            make_box<TsMappedType>(arena_, span_from(start), ro, tp, std::nullopt, optional, std::optional(value));
        // A mapped member stands for the whole object type; it is kept as a member spread.
        return make_box<FlowType>(arena_, span_from(start), FlowTypeKind::Mapped, std::optional(mapped),
                                  Vec<TsTypeElement>{}, std::nullopt);
      }
      if (tok_.kind == T::Colon) {
        bump();
        TsType key = flow_parse_type();
        expect(T::RBracket, "`]`");
        ArenaBox<TsTypeAnn> ann = ts_parse_type_ann();
        Vec<TsFnParam> params;
        name.span = span_from(ps);
        params.push(arena_, make_box<BindingIdent>(arena_, name,
                                                   std::optional(make_box<TsTypeAnn>(arena_, span_of(key), key))));
        return make_box<TsIndexSignature>(arena_, span_from(start), params, std::optional(ann), readonly, false);
      }
      // Neither `in` nor `:` followed, so the name was the start of the key type. In `[string]:
      // number` the whole of `string` is read again as a type.
      restore(snap);
    }
    TsType key = flow_parse_type();
    expect(T::RBracket, "`]`");
    ArenaBox<TsTypeAnn> ann = ts_parse_type_ann();
    Vec<TsFnParam> params;
    // An indexer without a name has the same shape as a named one: a single parameter, here with
    // an empty name and the key type as its annotation.
    params.push(arena_, flow_unnamed_param(key));
    return make_box<TsIndexSignature>(arena_, span_from(start), params, std::optional(ann), readonly, false);
  }
  // `get` and `set` are accessors only when a key and then `(` follow. For `get: T`, `get(): T`
  // and `get?: T` the next token is no key, so the snapshot is restored and the word becomes the
  // member's own name. With a `+` in front, the accessor form is not tried.
  if ((is_kw(Kw::Get) || is_kw(Kw::Set)) && !readonly) {
    const bool getter = is_kw(Kw::Get);
    const Snapshot snap = snapshot();
    bump();
    if (tok_.kind == T::Name || tok_.kind == T::Str || tok_.kind == T::Num) {
      bool computed = false;
      Expr key = ts_parse_member_key(computed);
      if (tok_.kind == T::LParen) {
        auto sig = flow_parse_method_rest();
        if (getter) return make_box<TsGetterSignature>(arena_, span_from(start), key, computed, sig.type_ann);
        if (sig.params.size() != 1) fail_here("a setter must have exactly one parameter");
        return make_box<TsSetterSignature>(arena_, span_from(start), key, computed, sig.params[0]);
      }
    }
    restore(snap);
  }
  // Turns an `@@iterator` or `@@asyncIterator` at this point into a Name token in place. The
  // result can be ignored, because the next check accepts or rejects whatever token is then
  // current.
  p.flow_take_at_at_name();
  if (!(tok_.kind == T::Name || tok_.kind == T::Str || tok_.kind == T::Num)) fail_here("property name expected");
  bool computed = false;
  Expr key = ts_parse_member_key(computed);
  // A `(` or `<` after the key makes a method, which becomes a TsMethodSignature. Otherwise the
  // key takes an optional `?` and an annotation and becomes a property.
  if (tok_.kind == T::LParen || tok_.kind == T::Lt) {
    if (readonly) fail_here("a method cannot have a variance");
    auto sig = flow_parse_method_rest();
    return make_box<TsMethodSignature>(arena_, span_from(start), key, computed, false, sig.type_params, sig.params,
                                       sig.type_ann);
  }
  const bool optional = eat(T::Question);
  ArenaBox<TsTypeAnn> ann = ts_parse_type_ann();
  return make_box<TsPropertySignature>(arena_, span_from(start), readonly, key, computed, optional, std::optional(ann));
}

// `<T>(params): R` of a method or call property; the return type may be left out.
TypeParser::Signature TypeParser::flow_parse_method_rest() {
  Signature s;
  if (tok_.kind == T::Lt) s.type_params = flow_parse_type_params();
  expect(T::LParen, "`(`");
  while (tok_.kind != T::RParen) {
    s.params.push(arena_, flow_parse_fn_param());
    if (tok_.kind != T::RParen) expect(T::Comma, "`,`");
  }
  bump();
  // Without a `:`, type_ann stays empty, so callers that build signatures must accept a missing
  // return type.
  if (tok_.kind != T::Colon) return s;
  const std::uint32_t cs = tok_.start;
  bump();
  // Uses the return type parser, so a method can also declare a guard, as in `isFoo(x: mixed): x
  // is Foo`.
  TsType ret = flow_parse_return_type();
  s.type_ann = make_box<TsTypeAnn>(arena_, span_from(cs), ret);
  return s;
}

// `<+T: Bound = Default, -U>`
ArenaBox<TsTypeParamDecl> TypeParser::flow_parse_type_params() {
  const std::uint32_t start = tok_.start;
  expect(T::Lt, "`<`");
  Vec<TsTypeParam> params;
  bool saw_default = false;
  // split_gt_if_needed ends the list and not a plain test for `>`, because nested lists can close
  // with joined characters, as in `A<B<C>>`, and one `>` must be left for the outer list.
  while (!split_gt_if_needed()) {
    const std::uint32_t ps = tok_.start;
    // The sign maps to the TypeScript modifiers: `+T` sets is_out and `-T` sets is_in. An optional
    // `const` must come before the sign.
    bool is_in = false, is_out = false, is_const = false;
    if (is_kw(Kw::Const)) {
      bump();
      is_const = true;
    }
    if (tok_.kind == T::Plus) {
      bump();
      is_out = true;
    } else if (tok_.kind == T::Minus) {
      bump();
      is_in = true;
    }
    // A reserved word is refused as a name unless it was written with an escape.
    if (tok_.kind != T::Name || (is_reserved_word(tok_.kw) && !tok_.escaped)) fail_here("type parameter name expected");
    Ident name = ident_from_name_token();
    std::optional<TsType> bound, def;
    if (tok_.kind == T::Colon) {
      bump();
      bound = flow_parse_type();
    } else if (is_kw(Kw::Extends)) {
      fail_here("`extends` bounds on Flow type parameters are not supported; use `:`");
    }
    // Defaults must be trailing: `<T, U = A>` passes, while `<T = A, U>` fails at `U` because
    // saw_default is already set.
    if (eat(T::Eq)) {
      def = flow_parse_type();
      saw_default = true;
    } else if (saw_default) {
      fail_at(ps, tok_.start,
              "type parameter declaration needs a default, since a preceding type parameter declaration has a default");
    }
    params.push(arena_, TsTypeParam{span_from(ps), name, is_in, is_out, is_const, bound, def});
    // The comma may be missing only before the closing `>`, so `<T,>` is accepted.
    if (!split_gt_if_needed()) expect(T::Comma, "`,`");
  }
  // Reached at once for `<>`, since the loop body did not run.
  if (params.empty()) fail_here("type parameter list cannot be empty");
  bump();
  return make_box<TsTypeParamDecl>(arena_, span_from(start), params);
}

ArenaBox<TsTypeParamInstantiation> TypeParser::flow_parse_type_args() {
  // The angle brackets delimit each argument, so conditionals are switched back on for it, even
  // inside an `extends` operand: `A extends Box<B extends C ? D : E> ? X : Y` parses with the
  // inner conditional as the argument of `Box`.
  return parse_type_arg_list([&] { return flow_with_conditional([&] { return flow_parse_type(); }); });
}

// Type arguments of a call (`f<T>(x)`, `new C<T>(x)`): Flow takes them only before `(`.
std::optional<ArenaBox<TsTypeParamInstantiation>> TypeParser::flow_try_parse_call_type_args() {
  if (tok_.kind != T::Lt) return std::nullopt;
  // A start position that the parser reports as already failed is not tried again, so the same
  // text is not parsed repeatedly for nothing.
  if (p.type_args_failed_at(tok_.start)) return std::nullopt;
  const Snapshot snap = snapshot();
  std::optional<ArenaBox<TsTypeParamInstantiation>> args;
  // `<` may also be a comparison, so the list is read speculatively and kept only if `(` follows.
  // `f<T>(x)` succeeds; for `a < b` the snapshot is restored and the caller gets no arguments,
  // with `<` as the current token.
  if (!speculate([&] {
        args = flow_parse_type_args();
        return tok_.kind == T::LParen;
      })) {
    restore(snap);
    return std::nullopt;
  }
  return args;
}

// `opaque type T: Super = Impl;` after `opaque` (and `declare`); a declared one has no Impl.
ArenaBox<FlowOpaqueType> TypeParser::flow_parse_opaque_type(std::uint32_t start, bool declare) {
  // Called with `type` as the current token. The words before it are already consumed, so their
  // position comes in through `start` for the node's span.
  bump();  // type
  Ident id = parse_binding_ident_for_types();
  std::optional<ArenaBox<TsTypeParamDecl>> tps;
  if (tok_.kind == T::Lt) tps = flow_parse_type_params();
  std::optional<TsType> super_type, impl_type;
  if (eat(T::Colon)) super_type = flow_parse_type();
  // A declared type ends after its optional supertype. Otherwise the `=` and the implementation
  // are required.
  if (!declare) {
    expect(T::Eq, "`=`");
    impl_type = flow_parse_type();
  }
  consume_semicolon();
  return make_box<FlowOpaqueType>(arena_, span_from(start), declare, id, tps, super_type, impl_type);
}

// `(p: T, 'q'?: U, ...R) renders T` after `component`: the parameters as property members and
// a spread (its name, if written, in raw), the optional renders type as arg.
TsType TypeParser::flow_parse_component_type_rest(std::uint32_t start) {
  // Parameters are stored as type members, not as function parameters: a named one is a property
  // signature and a rest is a Spread. The caller has consumed `component` and passes its position
  // in `start`.
  Vec<TsTypeElement> members;
  expect(T::LParen, "`(`");
  while (tok_.kind != T::RParen) {
    Parser::DepthGuard guard(p);
    const std::uint32_t ms = tok_.start;
    if (tok_.kind == T::Ellipsis) {
      bump();
      std::optional<Atom> name;
      if (tok_.kind == T::Name) {
        // After `...`, a name may label the rest or begin its type, and the token after it
        // decides. `...rest: R` stores `rest` as the Spread's raw text; for `...R` the name is
        // given back and raw stays empty.
        const Snapshot snap = snapshot();
        Atom n = tok_.value;
        bump();
        if (tok_.kind == T::Colon || tok_.kind == T::Question) {
          name = n;
          eat(T::Question);
          expect(T::Colon, "`:`");
        } else {
          restore(snap);
        }
      }
      TsType t = flow_parse_type();
      members.push(arena_, make_box<FlowType>(arena_, span_from(ms), FlowTypeKind::Spread, std::optional(t),
                                              Vec<TsTypeElement>{}, name));
    } else {
      if (tok_.kind != T::Name && tok_.kind != T::Str) fail_here("component parameter name expected");
      bool computed = false;
      Expr key = ts_parse_member_key(computed);
      const bool optional = eat(T::Question);
      ArenaBox<TsTypeAnn> ann = ts_parse_type_ann();
      members.push(arena_, make_box<TsPropertySignature>(arena_, span_from(ms), false, key, false, optional,
                                                         std::optional(ann)));
    }
    if (tok_.kind != T::RParen) expect(T::Comma, "`,`");
  }
  bump();
  std::optional<TsType> renders;
  // flow_parse_primary handles the `renders` word itself, so the result already carries the right
  // kind, including `renders?` and `renders*`. Since it stops before `|`, `component() renders A |
  // B` is a union of the component type and `B`.
  if (tok_.kind == T::Name && !tok_.escaped && tok_.value.view() == "renders") renders = flow_parse_primary();
  return make_box<FlowType>(arena_, span_from(start), FlowTypeKind::Component, renders, members, std::nullopt);
}

}  // namespace ecma::parse_detail

namespace ecma::parse_detail {

// Replaces the current `@` token with a Name spanning the whole word. Every failing return comes
// before the token or the lexer is touched, so a caller can carry on with the original token.
bool Parser::flow_take_at_at_name() {
  if (!flow || !is(T::At)) return false;
  const std::uint32_t s = tok.start;
  std::uint32_t e = s + 2;
  // This bound also covers the read of `src[s + 1]`, since `s + 2` is then inside the source.
  if (e >= src.size() || src[s + 1] != '@') return false;
  while (e < src.size() && ((src[e] >= 'a' && src[e] <= 'z') || (src[e] >= 'A' && src[e] <= 'Z'))) ++e;
  const std::string_view word = src.substr(s, e - s);
  // The loop above ran over the whole run of letters, so `@@iterators` does not match. For
  // `@@iterator` at offset 10, `e` starts at 12 and ends at 20.
  if (word != "@@iterator" && word != "@@asyncIterator") return false;
  // The lexer must be moved past the word along with the token, or the next token would be read
  // from just after the first `@`. The previous end and the comments collected so far are kept.
  lex.reset(e, lex.prev_end(), lex.comments().size());
  tok.kind = T::Name;
  tok.kw = Kw::None;
  tok.escaped = false;
  tok.value = Atom(word);
  tok.end = e;
  return true;
}

// `hook` and `component` are ordinary identifiers elsewhere. They start a declaration only when a
// name follows on the same line, so `hook(x)` and `component = 1` remain expressions.
bool Parser::at_flow_hook_or_component() {
  if (!flow || !is_name() || tok.escaped) return false;
  const std::string_view w = tok.value.view();
  if (w != "hook" && w != "component") return false;
  Token n = peek();
  return !n.nl_before && n.kind == T::Name;
}

// `hook useX(params): R { body }` and `component Foo(params) renders T { body }`: functions with
// their keyword kept in flow_kind; a component's parameters become one object pattern.
// Declared ones (`declare hook`, `declare component`) have no body.
Stmt Parser::parse_flow_hook_or_component(bool declared) {
  const std::uint32_t start = tok.start;
  const bool component = tok.value.view() == "component";
  // The current token is still `hook` when the declared function is parsed, standing where
  // `function` would. The marking below relies on the returned statement holding an FnDecl.
  if (declared && !component) {
    // `declare hook` is a declared function spelled with `hook`
    Stmt s = parse_flow_declare_function(start);
    s.sub<Decl>()->get<FnDecl>()->function->flow_kind = FlowFnKind::Hook;
    return s;
  }
  next();
  Ident id = parse_binding_ident_name();
  ArenaBox<Function> f;
  if (declared) {
    f = make_box<Function>(a);
    TypeParser tp(*this);
    if (is(T::Lt)) f->type_params = tp.flow_parse_type_params();
    // The parameter names are bound in a scope that is dropped at once, as a declared component
    // has no body that could use them.
    push_scope(true);
    f->params = parse_flow_component_params();
    pop_scope();
    // The renders type takes the place of a return type, using the span of the type itself because
    // there is no `:` in front of it.
    if (is_name() && !tok.escaped && tok.value.view() == "renders") {
      TsType r = tp.flow_parse_primary();
      f->return_type = make_box<TsTypeAnn>(a, span_of(r), r);
    }
    semicolon();
    f->span = span_from(start);
  } else {
    // The name is bound in the enclosing scope before the function's own parsing starts. Directly
    // inside a function scope it is a function binding; in a nested block it is lexical.
    declare(id.sym, id.span, scopes.back().is_function ? BindKind::Function : BindKind::Lexical);
    // Tells parse_function_rest which kind is coming, so it must be set before that call. It is
    // written for hooks as well, where it becomes false.
    flow_component_next_ = component;
    f = parse_function_rest(start, false, false, false, false, false, false, id.sym);
  }
  // Set last for both paths, since each path creates its own Function node first.
  f->flow_kind = component ? FlowFnKind::Component : FlowFnKind::Hook;
  return Stmt(Decl(make_box<FnDecl>(a, id, declared, f)));
}

// The parameter list of a component as one object pattern: `a: T`, `a?: T = d`, `'b' as c: U`,
// `d as {e}: V`, `...rest: R`.
Vec<Param> Parser::parse_flow_component_params() {
  const std::uint32_t start = tok.start;
  expect(T::LParen, "`(`");
  TypeParser tp(*this);
  auto op = make_box<ObjectPat>(a);
  // Attaches an annotation to the target itself and does nothing without a `:`. It looks for
  // identifier, object and array patterns, so it has to run before a default wraps the target in
  // an AssignPat.
  auto typed = [&](Pat& target) {
    if (!is(T::Colon)) return;
    ArenaBox<TsTypeAnn> ann = tp.ts_parse_type_ann();
    if (auto* b = target.get<BindingIdent>())
      b->type_ann = ann;
    else if (auto* o = target.get<ObjectPat>())
      o->type_ann = ann;
    else if (auto* ar = target.get<ArrayPat>())
      ar->type_ann = ann;
  };
  // Handles the `?` of `a?: T` and records it on the identifier. A destructured target has nowhere
  // to store it and is rejected.
  auto optional = [&](Pat& target) {
    if (!is(T::Question)) return;
    auto* b = target.get<BindingIdent>();
    if (!b) fail_at_token("only a named parameter can be optional");
    b->id.optional = true;
    next();
  };
  while (!is(T::RParen)) {
    DepthGuard g(*this);
    const std::uint32_t ps = tok.start;
    if (is(T::Ellipsis)) {
      next();
      Pat arg = parse_binding_target();
      optional(arg);
      std::optional<ArenaBox<TsTypeAnn>> ann;
      if (is(T::Colon)) ann = tp.ts_parse_type_ann();
      op->props.push(a, ObjectPatProp(make_box<RestPat>(a, span_from(ps), Span{pos(ps), pos(ps + 3)}, arg, ann)));
      // Even a trailing comma after the rest parameter is an error. On success the loop is left
      // with `)` still current, as in the normal exit.
      if (!is(T::RParen)) fail_at_token("the rest parameter must be last");
      break;
    }
    Token n = peek();
    // An identifier counts as a renamed parameter only if the token after it is an unescaped `as`,
    // hence the peek. In `as: T` the next token is `:`, so a parameter may itself be called `as`.
    if (is(T::Str) || (is_name() && n.kind == T::Name && n.kw == Kw::As && !n.escaped)) {
      PropName key = is(T::Str) ? PropName(take_str()) : PropName(make_box<IdentName>(a, parse_ident_name()));
      // A string cannot be a local name, so `'data-id': T` fails here while `'data-id' as id: T`
      // is accepted.
      if (!is_kw(Kw::As)) fail_at_token("a string parameter name needs a local binding: `'name' as name`");
      next();
      Pat local = parse_binding_target();
      optional(local);
      typed(local);
      if (eat(T::Eq)) {
        Expr d = parse_assign();
        // The default wraps the already annotated target: `'b' as c: U = d` becomes a property
        // with key `'b'` and an AssignPat of `c: U` and `d` as its value.
        local = Pat(make_box<AssignPat>(a, span_from(ps), local, d));
      }
      op->props.push(a, ObjectPatProp(make_box<KeyValuePatProp>(a, key, local)));
    } else {
      Ident name = parse_binding_ident_name();
      Pat local = Pat(make_box<BindingIdent>(a, name, std::nullopt));
      optional(local);
      typed(local);
      std::optional<Expr> d;
      if (eat(T::Eq)) d = parse_assign();
      // In the short form the name is both key and local binding, so no KeyValuePatProp is needed.
      // The get cannot come back empty, because `local` was built as a BindingIdent a few lines
      // above.
      op->props.push(a, ObjectPatProp(make_box<AssignPatProp>(a, span_from(ps), *local.get<BindingIdent>(), d)));
    }
    if (!is(T::RParen)) expect(T::Comma, "`,`");
  }
  next();
  op->span = span_from(start);
  Vec<Param> params;
  // The result has exactly one parameter whatever the list held: `()` gives an empty object
  // pattern, not an empty parameter list.
  params.push(a, Param{op->span, {}, Pat(op)});
  return params;
}

}  // namespace ecma::parse_detail
