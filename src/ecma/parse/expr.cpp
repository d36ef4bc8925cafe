// Expressions, patterns, functions and classes.
#include <algorithm>

#include "ecma/parse/parser.h"
#include "ecma/parse/regex.h"
#include "ecma/parse/type_parser.h"

namespace ecma::parse_detail {

namespace {

// Reads expressions, literals, binding patterns, functions, arrows and class bodies by recursive
// descent and builds their nodes in the arena `a`. An expression passes from parse_assign down
// through conditional, binary, unary and postfix levels to parse_primary; plain operands take a
// shortcut past these levels. Text that may be a value or a pattern is read as an expression
// first, and the expr_to_… methods turn it into a pattern once `=` or `=>` shows up. The methods
// share context such as fn, strict, no_in and cover_init_err, which whoever changes it must put
// back. Errors are thrown as Failure, and code that catches one to try another reading must first
// restore the state it saved.
[[gnu::always_inline]] inline int binary_prec(T k, bool no_in, const Token& t) {
  switch (k) {
    case T::QuestionQuestion:
      // A higher number binds tighter, and 0 means the token is no binary operator here. In `a + b
      // * c` the `+` gives 10, its right side is read with a minimum of 11, and `*` with 11
      // therefore joins b and c before the addition is built.
      return 1;
    case T::PipePipe:
      return 2;
    case T::AmpAmp:
      return 3;
    case T::Pipe:
      return 4;
    case T::Caret:
      return 5;
    case T::Amp:
      return 6;
    case T::EqEq:
    case T::NotEq:
    case T::EqEqEq:
    case T::NotEqEq:
      return 7;
    case T::Lt:
    case T::Gt:
    case T::LtEq:
    case T::GtEq:
      return 8;
    case T::LShift:
    case T::RShift:
    case T::URShift:
      return 9;
    case T::Plus:
    case T::Minus:
      return 10;
    case T::Star:
    case T::Slash:
    case T::Percent:
      return 11;
    case T::StarStar:
      return 12;
    case T::Name:
      // An operator word spelled with an escape does not act as the operator, so it ends the
      // expression here.
      if (t.escaped) return 0;
      if (t.kw == Kw::Instanceof) return 8;
      // With no_in set, `in` gets no precedence and stays unread for the caller that is waiting
      // for it.
      if (t.kw == Kw::In && !no_in) return 8;
      return 0;
    default:
      return 0;
  }
}

// The caller must have seen a non-zero binary_prec for this token. Whatever is not listed falls to
// the default, which tells `in` by its keyword and takes anything else for `instanceof`.
BinaryOp binary_op(const Token& t) {
  switch (t.kind) {
    case T::QuestionQuestion:
      return BinaryOp::NullishCoalescing;
    case T::PipePipe:
      return BinaryOp::LogicalOr;
    case T::AmpAmp:
      return BinaryOp::LogicalAnd;
    case T::Pipe:
      return BinaryOp::BitOr;
    case T::Caret:
      return BinaryOp::BitXor;
    case T::Amp:
      return BinaryOp::BitAnd;
    case T::EqEq:
      return BinaryOp::EqEq;
    case T::NotEq:
      return BinaryOp::NotEq;
    case T::EqEqEq:
      return BinaryOp::EqEqEq;
    case T::NotEqEq:
      return BinaryOp::NotEqEq;
    case T::Lt:
      return BinaryOp::Lt;
    case T::Gt:
      return BinaryOp::Gt;
    case T::LtEq:
      return BinaryOp::LtEq;
    case T::GtEq:
      return BinaryOp::GtEq;
    case T::LShift:
      return BinaryOp::LShift;
    case T::RShift:
      return BinaryOp::RShift;
    case T::URShift:
      return BinaryOp::ZeroFillRShift;
    case T::Plus:
      return BinaryOp::Add;
    case T::Minus:
      return BinaryOp::Sub;
    case T::Star:
      return BinaryOp::Mul;
    case T::Slash:
      return BinaryOp::Div;
    case T::Percent:
      return BinaryOp::Mod;
    case T::StarStar:
      return BinaryOp::Exp;
    default:
      return t.kw == Kw::In ? BinaryOp::In : BinaryOp::InstanceOf;
  }
}

// op is written just when the result is true, so a caller may pass an uninitialised variable as
// long as it reads it after testing the result.
bool assign_op(T k, AssignOp& op) {
  switch (k) {
    case T::Eq:
      op = AssignOp::Assign;
      return true;
    case T::PlusEq:
      op = AssignOp::AddAssign;
      return true;
    case T::MinusEq:
      op = AssignOp::SubAssign;
      return true;
    case T::StarEq:
      op = AssignOp::MulAssign;
      return true;
    case T::SlashEq:
      op = AssignOp::DivAssign;
      return true;
    case T::PercentEq:
      op = AssignOp::ModAssign;
      return true;
    case T::StarStarEq:
      op = AssignOp::ExpAssign;
      return true;
    case T::LShiftEq:
      op = AssignOp::LShiftAssign;
      return true;
    case T::RShiftEq:
      op = AssignOp::RShiftAssign;
      return true;
    case T::URShiftEq:
      op = AssignOp::ZeroFillRShiftAssign;
      return true;
    case T::AmpEq:
      op = AssignOp::BitAndAssign;
      return true;
    case T::PipeEq:
      op = AssignOp::BitOrAssign;
      return true;
    case T::CaretEq:
      op = AssignOp::BitXorAssign;
      return true;
    case T::AmpAmpEq:
      op = AssignOp::AndAssign;
      return true;
    case T::PipePipeEq:
      op = AssignOp::OrAssign;
      return true;
    case T::QuestionQuestionEq:
      op = AssignOp::NullishAssign;
      return true;
    default:
      return false;
  }
}

bool is_logical(ExprWords e, bool nullish) {
  auto* b = e.get<BinExpr>();
  if (!b) return false;
  if (nullish) return b->op == BinaryOp::NullishCoalescing;
  return b->op == BinaryOp::LogicalOr || b->op == BinaryOp::LogicalAnd;
}

// The tokens that may begin a member, call, template or type-argument suffix: any other token
// ends the suffixes at once, which is how most operands end.
struct SuffixStarts {
  // Indexed by the token kind cut down to eight bits. The kinds of T must stay below 256, or two
  // of them would share an entry.
  bool of[256] = {};
  constexpr SuffixStarts() {
    // `<<` stands beside `<` because type arguments may begin with a generic function type, as in
    // `f<<T>(x: T) => T>(y)`, where the two angle brackets arrive as one token. `!` is there for
    // the TypeScript non-null suffix.
    for (T k : {T::Dot, T::QuestionDot, T::LBracket, T::BackQuote, T::Lt, T::LShift, T::Bang, T::LParen})
      of[static_cast<std::uint8_t>(k)] = true;
  }
};
constexpr SuffixStarts suffix_starts;

// The tokens that end an assignment expression whose operand has ended: no postfix, binary,
// conditional or assignment operator follows.
struct EndsOperand {
  bool of[256] = {};
  constexpr EndsOperand() {
    // Names are left out because `in`, `instanceof`, `as` and `satisfies` may follow an operand.
    // Adding a kind that can continue an expression would make parse_assign_words return too early
    // and leave the rest unread.
    for (T k : {T::Comma, T::RParen, T::RBracket, T::RBrace, T::Semi, T::Colon, T::Eof})
      of[static_cast<std::uint8_t>(k)] = true;
  }
};
constexpr EndsOperand ends_operand;

// The tokens binary_prec may give a precedence: after an operand, any other ends the binary
// expression at once (TypeScript and Flow suffixes aside).
struct BinaryStarts {
  bool of[256] = {};
  constexpr BinaryStarts() {
    // Must keep step with binary_prec: a kind given a precedence there but missing here would,
    // outside the typed dialects, end the expression before the operator loop is entered. Name is
    // listed for `in` and `instanceof`; other names then get precedence 0 in the loop.
    for (T k : {T::QuestionQuestion, T::PipePipe, T::AmpAmp, T::Pipe, T::Caret, T::Amp, T::EqEq, T::NotEq, T::EqEqEq,
                T::NotEqEq, T::Lt, T::Gt, T::LtEq, T::GtEq, T::LShift, T::RShift, T::URShift, T::Plus, T::Minus, T::Star,
                T::Slash, T::Percent, T::StarStar, T::Name})
      of[static_cast<std::uint8_t>(k)] = true;
  }
};
constexpr BinaryStarts binary_starts;

}  // namespace

// Reports an error that had to wait until the text was known to be a value. cover_init_err holds
// the source offset plus one, so that 0 can mean none: an `=` at offset 7 is stored as 8 and
// reported as the span from 7 to 8.
void Parser::check_cover_init() {
  if (cover_init_err) {
    std::uint32_t off = cover_init_err - 1;
    cover_init_err = 0;
    fail("invalid shorthand property initializer", {pos(off), pos(off + 1)});
  }
}

// ---- expressions

Expr Parser::parse_expr() {
  Expr e = parse_expr_cover();
  check_cover_init();
  return e;
}

// Without a comma the single expression comes back as it is. `a, b, c` gives one flat SeqExpr with
// three entries, not nested pairs. A waiting cover error is not checked here, so the caller must
// either check it or drop it.
Expr Parser::parse_expr_cover() {
  std::uint32_t start = tok.start;
  Expr e = parse_assign();
  if (is(T::Comma)) {
    auto seq = make_box<SeqExpr>(a);
    seq->exprs.push(a, e);
    while (eat(T::Comma)) seq->exprs.push(a, parse_assign());
    seq->span = span_from(start);
    e = Expr(seq);
  }
  return e;
}

Expr Parser::parse_assign() {
  // The move to a fresh stack out of line: its frame would be this one's on every call.
  if (stack_deep()) [[unlikely]]
    return parse_assign_on_fresh_stack();
  return parse_assign_words().expr();
}

Expr Parser::parse_assign_on_fresh_stack() {
  return on_fresh_stack_call([&] { return parse_assign(); });
}

// Tries `yield` inside a generator, then `x => …`, then an operand with its operators, and last
// looks for an assignment operator. The left side is therefore read as an ordinary expression
// before it is known to be a target.
ExprWords Parser::parse_assign_words() {
  DepthGuard g(*this);
  std::uint32_t start = tok.start;
  if (is_kw(Kw::Yield) && fn.is_generator) return ExprWords(parse_yield(start));
  // arrow with a single identifier parameter
  if (is_name() && !tok.escaped && arrow_may_follow()) {
    // The arrow must stand on the same line as its parameter. With a line break before `=>` the
    // name is read as a plain operand and the arrow stays unread.
    const Token& n = peek();
    if (n.kind == T::Arrow && !n.nl_before) {
      Ident id = parse_binding_ident_name();
      Vec<Pat> params;
      params.push(a, Pat(make_box<BindingIdent>(a, id)));
      return ExprWords(parse_arrow_body_and_build(start, params, false, true, std::nullopt, std::nullopt));
    }
  }
  // A cover error left by an earlier part of the surrounding literal is set aside, so that the
  // code below sees just the one this expression makes. At each way out the older one is put back,
  // unless this expression left its own.
  std::uint32_t saved_cover = cover_init_err;
  cover_init_err = 0;
  ExprWords left;
  if (at_plain_primary()) {
    // A plain operand with its member and call suffixes, read here without passing through the
    // levels of the conditional, binary, unary and postfix expressions, none of which has anything
    // to do before the operand. Where one of `, ) ] } ; :` or the end follows, that is the whole
    // expression.
    Expr p = parse_plain_primary();
    ExprWords e = suffix_starts.of[static_cast<std::uint8_t>(tok.kind)]
                      ? parse_member_suffix_chain(ExprWords(p), start, false)
                      : ExprWords(p);
    if (ends_operand.of[static_cast<std::uint8_t>(tok.kind)]) {
      // The short way out has to merge the set-aside cover error just as the full way does.
      // Without this, `[{a = 1}, b]` would lose its error when `b` is read.
      if (!cover_init_err) cover_init_err = saved_cover;
      return e;
    }
    left = parse_cond_after_operand(e, start);
  } else {
    left = ExprWords(parse_cond());
  }
  AssignOp op;
  if (assign_op(tok.kind, op)) {
    // arrows and other non-targets cannot be assigned to
    if (left.is<ArrowExpr>()) fail_at_token();
    // A compound operator narrows what may stand on the left: `[a] = b` is turned into an array
    // pattern, while `[a] += b` is refused because the second argument is true.
    AssignTarget target = expr_to_assign_target(left.expr(), op != AssignOp::Assign);
    // In `({a = 1} = o)` the inner `=` left a waiting error, and the outer `=` now proves that the
    // braces are a pattern, so the error is dropped. For other left sides it is kept.
    if (op == AssignOp::Assign && (left.is<ObjectLit>() || left.is<ArrayLit>())) cover_init_err = 0;
    next();
    std::uint32_t inner_saved = cover_init_err;
    // The right side is a whole assignment expression again, which makes the operator
    // right-associative: `a = b = c` is built as `a = (b = c)`.
    const ExprWords right(parse_assign());
    if (!cover_init_err) cover_init_err = inner_saved;
    auto as = make_box<AssignExpr>(a);
    as->span = span_from(start);
    as->op = op;
    as->left = target;
    right.put(as->right);
    if (!cover_init_err) cover_init_err = saved_cover;
    return ExprWords(as);
  }
  if (!cover_init_err) cover_init_err = saved_cover;
  return left;
}

Expr Parser::parse_yield(std::uint32_t start) {
  if (in_params_) fail_at_token("`yield` is not allowed in parameters");
  // The count lets parse_paren_cover find out afterwards that a `yield` stood between the
  // parentheses. For `(x = yield) => x` it compares the count before and after them once it has
  // met the `=>`.
  ++yield_count_;
  next();
  bool delegate = false;
  std::optional<Expr> arg;
  // A line break after `yield` ends the expression, and what stands on the next line is read on
  // its own. This holds for the `*` of a delegating yield too.
  if (!tok.nl_before) {
    if (eat(T::Star)) {
      delegate = true;
      arg = parse_assign();
    } else {
      switch (tok.kind) {
        case T::RParen:
        case T::RBracket:
        case T::RBrace:
        case T::Comma:
        case T::Semi:
        case T::Colon:
        case T::Eof:
        case T::Question:
          break;
        case T::Name:
          // `in` cannot begin an operand, so the `yield` stands without one and the `in` is left
          // for the caller.
          if (tok.kw == Kw::In && !tok.escaped) break;
          arg = parse_assign();
          break;
        default:
          // A precedence of 0 means the token is no binary operator, so it may begin an operand.
          // `+`, `-`, `<` and `/` are binary operators that can begin one as well: `yield /re/`
          // reads a regular expression, whereas `yield % 2` stops before the `%`.
          if (is(T::Template) || binary_prec(tok.kind, false, tok) == 0 || is(T::Plus) || is(T::Minus) || is(T::Lt) ||
              is(T::Slash))
            arg = parse_assign();
          break;
      }
    }
  }
  return Expr(make_box<YieldExpr>(a, span_from(start), arg, delegate));
}

Expr Parser::parse_cond() {
  std::uint32_t start = tok.start;
  const ExprWords test([&] {  // (see ExprWords)
    if (is(T::PrivateName)) {
      // `#x in obj`
      Token pn = tok;
      Token n = peek();
      // A bare private name is an operand just in front of an unescaped `in`, and just where `in`
      // is an operator at all. Elsewhere it ends in the error below.
      if (n.kind == T::Name && n.kw == Kw::In && !n.escaped && !no_in) {
        next();
        // Whether `#x` exists cannot be told yet, since the class may declare it further down.
        // parse_class_rest resolves the names at the end of the class body.
        use_private_name(pn.value, {pos(pn.start), pos(pn.end)});
        return parse_binary(ExprWords(make_box<PrivateName>(a, Span{pos(pn.start), pos(pn.end)}, pn.value)), 8, start);
      }
      unexpected();
    }
    return parse_binary(ExprWords(parse_unary()), 1, start);
  }());
  if (!is(T::Question)) return test.expr();
  return parse_cond_rest(test.expr(), start);
}

// The rest of a conditional expression whose first operand (a postfix expression) is read.
ExprWords Parser::parse_cond_after_operand(ExprWords operand, std::uint32_t start) {
  // (operand is not assigned to: g++ would keep it on the stack and copy it in a 16-byte load)
  const ExprWords test = (is(T::PlusPlus) || is(T::MinusMinus)) && !tok.nl_before
                             ? parse_binary(ExprWords(parse_postfix_update(operand.expr(), start)), 1, start)
                             : parse_binary(operand, 1, start);
  if (!is(T::Question)) return test;
  return ExprWords(parse_cond_rest(test.expr(), start));
}

// `test ? cons : alt`, at the `?`.
Expr Parser::parse_cond_rest(Expr test, std::uint32_t start) {
  // The arrow `x => x ? 1 : 2` does not come here, because its body has already taken the `?`.
  // This is for a block body, as in `() => {} ? 1 : 2`, where the arrow ends before the `?`.
  if (test.is<ArrowExpr>()) fail_at_token("an arrow function cannot be an operand");
  if (types()) {
    // `(x?: T)`, `(x?)`, `(x?, y)`, `(x? = 1)`: no conditional, an optional parameter of a typed
    // arrow head, which the enclosing `( … )` parses again as one
    const T n = peek().kind;
    if (n == T::Colon || n == T::Comma || n == T::RParen || n == T::Eq)
      throw Failure{"type annotations on arrow parameters are not supported in this mode", tok_span(), false, true};
  }
  next();
  bool saved = no_in;
  // Between `?` and `:` an `in` is an operator whatever the context, because the `:` marks the
  // end. The last operand has no such mark and goes back to the caller's no_in: in a context
  // without `in`, `a ? b in c : d` still reads `b in c`.
  no_in = false;
  Expr cons = parse_assign();
  no_in = saved;
  expect(T::Colon, "`:`");
  Expr alt = parse_assign();
  return Expr(make_box<CondExpr>(a, span_from(start), test, cons, alt));
}

// Inline where no operator follows the operand, the common case: the loop's frame is not set up.
[[gnu::always_inline]] inline ExprWords Parser::parse_binary(ExprWords left, int min_prec, std::uint32_t start) {
  if (!binary_starts.of[static_cast<std::uint8_t>(tok.kind)] && !types()) return left;
  return parse_binary_ops(left, min_prec, start);
}

// A left-leaning chain (`a + b + c`) grows `left` in this loop: its length costs no depth.
ExprWords Parser::parse_binary_ops(ExprWords left, int min_prec, std::uint32_t start) {
  while (true) {
    // `as` and `satisfies` (names on the same line, see try_parse_ts_expr_suffix)
    if (types() && is_name() && !tok.nl_before) {
      Expr l = left.expr();
      if (try_parse_ts_expr_suffix(l, start, min_prec)) {
        // The suffix becomes the new left operand and the loop starts over, so `x as A as B` nests
        // step by step and `x as A + 1` goes on to find the `+`.
        left = ExprWords(l);
        continue;
      }
    }
    int prec = binary_prec(tok.kind, no_in, tok);
    // An operator weaker than min_prec belongs to an outer turn of the loop. In `a * b + c` the
    // right side of `*` is read with a minimum of 12, so `+` with 10 comes back unread, the
    // product is built, and the loop then takes `+` with the product on its left.
    if (prec == 0 || prec < min_prec) return left;
    if (left.is<ArrowExpr>()) fail_at_token("an arrow function cannot be an operand");
    BinaryOp op = binary_op(tok);
    // `-a ** b` could mean `(-a) ** b` or `-(a ** b)`, and the language refuses it. With
    // parentheses the left side is a ParenExpr and passes.
    if (op == BinaryOp::Exp && (left.is<UnaryExpr>() || left.is<AwaitExpr>()))
      fail("unary operator before `**` needs parentheses", span_of(left.expr()));
    next();
    std::uint32_t rs = tok.start;
    auto read_right = [&] {
      // A private name may open the binary expression but not follow an operator: `1 + #x in o` is
      // refused.
      if (is(T::PrivateName)) unexpected();
      DepthGuard g(*this);
      ExprWords u;
      if (at_plain_primary()) {
        // what parse_unary reads here, without its levels
        u = parse_member_suffixes(ExprWords(parse_plain_primary()), rs, false);
        if ((is(T::PlusPlus) || is(T::MinusMinus)) && !tok.nl_before) u = ExprWords(parse_postfix_update(u.expr(), rs));
      } else {
        u = ExprWords(parse_unary());
      }
      if (u.is<ArrowExpr>()) fail("an arrow function cannot be an operand", span_of(u.expr()));
      // right-associative `**`: equal precedence binds to the right
      return parse_binary(u, op == BinaryOp::Exp ? prec : prec + 1, rs);
    };
    // A chain of `**` nests here: its right side goes on on a fresh stack when this one runs low.
    const ExprWords right = stack_deep() ? on_fresh_stack_call(read_right) : read_right();
    if (op == BinaryOp::NullishCoalescing) {
      if (is_logical(left, false) || is_logical(right, false))
        fail("`??` cannot be mixed with `||` or `&&` without parentheses", span_from(start));
    } else if (op == BinaryOp::LogicalOr || op == BinaryOp::LogicalAnd) {
      if (is_logical(left, true) || is_logical(right, true))
        fail("`??` cannot be mixed with `||` or `&&` without parentheses", span_from(start));
    }
    auto bin = make_box<BinExpr>(a);
    bin->span = span_from(start);
    bin->op = op;
    left.put(bin->left);
    right.put(bin->right);
    left = ExprWords(bin);
  }
}

// Prefix operators recurse, so `!-x` builds the inner minus first. When the token is no prefix
// operator, nothing has been consumed and parse_postfix reads the operand from the same token.
Expr Parser::parse_unary() {
  if (stack_deep()) return on_fresh_stack_call([&] { return parse_unary(); });
  DepthGuard g(*this);
  std::uint32_t start = tok.start;
  UnaryOp op{};
  bool is_unary = true;
  switch (tok.kind) {
    case T::Bang:
      op = UnaryOp::Bang;
      break;
    case T::Tilde:
      op = UnaryOp::Tilde;
      break;
    case T::Plus:
      op = UnaryOp::Plus;
      break;
    case T::Minus:
      op = UnaryOp::Minus;
      break;
    case T::Name:
      // An escaped keyword is not taken as an operator. It goes on as an operand, and
      // parse_primary rejects it there if the word is reserved.
      if (tok.escaped) {
        is_unary = false;
        break;
      }
      if (tok.kw == Kw::Typeof)
        op = UnaryOp::TypeOf;
      else if (tok.kw == Kw::Void)
        op = UnaryOp::Void;
      else if (tok.kw == Kw::Delete)
        op = UnaryOp::Delete;
      else if (tok.kw == Kw::Await) {
        // `await` is an operator in async functions and at the top level of a module, outside
        // functions, static blocks and field initialisers. Elsewhere it goes on below, where it
        // may turn out to be a plain name.
        if (fn.is_async || (module && !fn.in_function && !fn.in_static_block && !fn.in_class_field))
          return parse_await(start);
        if (fn.in_static_block) fail_at_token("`await` is not allowed in class static blocks");
        if (auto_goal && !module && !fn.in_function) {
          // top-level await makes the text a module
          Token n = peek();
          // Lists tokens that cannot follow `await` on the same line if it were a name. `(`, `[`,
          // `+`, `-` and `/` are left out because `await (x)` and `await + x` also make sense with
          // a variable called `await`, so they decide nothing.
          bool starts_operand =
              !n.nl_before && (n.kind == T::Name || n.kind == T::Num || n.kind == T::Str || n.kind == T::BigInt ||
                               n.kind == T::LBrace || n.kind == T::BackQuote || n.kind == T::PrivateName);
          // `await in x`, `await instanceof x` and `await of` use `await` as a name, so these
          // three words are no sign of a module.
          if (starts_operand && !(n.kind == T::Name && (n.kw == Kw::In || n.kw == Kw::Instanceof || n.kw == Kw::Of)))
            throw Failure{"", {}, true};
        }
        is_unary = false;
      } else
        is_unary = false;
      break;
    case T::PlusPlus:
    case T::MinusMinus: {
      UpdateOp uop = is(T::PlusPlus) ? UpdateOp::PlusPlus : UpdateOp::MinusMinus;
      next();
      std::uint32_t as = tok.start;
      Expr arg = parse_unary();
      (void)as;
      // `++a.b` and `++(a)` pass, while `++f()` and `++[a]` are refused. Unlike `=`, an update
      // never takes a destructuring pattern.
      if (!is_simple_target(arg)) fail("invalid update target", span_of(arg));
      if (auto* id = arg.get<Ident>()) check_binding_name(id->sym, id->span);
      return Expr(make_box<UpdateExpr>(a, span_from(start), uop, true, arg));
    }
    case T::Lt:
      // With JSX on, `<` may open an element. It is then left to parse_primary, which tries the
      // typed form first and the element after it.
      if (ts && !jsx) {
        if (auto e = try_parse_ts_lt_expr(start)) return *e;
      }
      is_unary = false;
      break;
    default:
      is_unary = false;
      break;
  }
  if (!is_unary) return parse_postfix();
  next();
  Expr arg = parse_unary();
  // parse_primary can return a whole arrow, as in `!() => 1`. An arrow is no operand, so the
  // callers that put an operator around what they read have to refuse it themselves.
  if (arg.is<ArrowExpr>()) fail("an arrow function cannot be an operand", span_of(arg));
  if (op == UnaryOp::Delete) {
    // Parentheses do not hide the operand: `delete ((x))` is judged as `delete x`.
    const Expr* inner = &arg;
    while (auto* p = inner->get<ParenExpr>()) inner = &p->expr;
    if (strict && inner->is<Ident>()) fail("cannot delete an identifier in strict mode", span_of(arg));
    if (auto* m = inner->get<MemberExpr>(); m && m->prop.is<PrivateName>())
      fail("cannot delete a private field", span_of(arg));
    // `delete a?.#x` keeps its member access inside the chain node, so the test has to be made
    // again on the base of the chain.
    if (auto* oc = inner->get<OptChainExpr>()) {
      if (auto* m = oc->base.get<MemberExpr>(); m && m->prop.is<PrivateName>())
        fail("cannot delete a private field", span_of(arg));
    }
  }
  return Expr(make_box<UnaryExpr>(a, span_from(start), op, arg));
}

Expr Parser::parse_await(std::uint32_t start) {
  if (in_params_) fail_at_token("`await` is not allowed in parameters");
  // Counted like `yield`, so that parse_paren_cover can refuse an `await` among the parameters of
  // an arrow after the fact. The head of an async arrow is searched with await_seen_in instead.
  ++await_count_;
  next();
  Expr arg = parse_unary();
  if (arg.is<ArrowExpr>()) fail("an arrow function cannot be an operand", span_of(arg));
  return Expr(make_box<AwaitExpr>(a, span_from(start), arg));
}

Expr Parser::parse_postfix() {
  std::uint32_t start = tok.start;
  const ExprWords e(parse_lhs());  // (see ExprWords)
  // A line break before `++` makes it the prefix operator of what follows: `a`, a new line and
  // `++b` are two statements, not `a++` and a stray `b`.
  if ((is(T::PlusPlus) || is(T::MinusMinus)) && !tok.nl_before) return parse_postfix_update(e.expr(), start);
  return e.expr();
}

// `e++` or `e--`, at the operator.
Expr Parser::parse_postfix_update(Expr e, std::uint32_t start) {
  if (!is_simple_target(e)) fail("invalid update target", span_of(e));
  if (auto* id = e.get<Ident>()) check_binding_name(id->sym, id->span);
  UpdateOp op = is(T::PlusPlus) ? UpdateOp::PlusPlus : UpdateOp::MinusMinus;
  next();
  return Expr(make_box<UpdateExpr>(a, span_from(start), op, false, e));
}

Expr Parser::parse_lhs() {
  std::uint32_t start = tok.start;
  const ExprWords e(is_kw(Kw::New) ? parse_new() : parse_primary());  // (see ExprWords)
  // an arrow is a whole assignment expression
  if (e.index == Expr(ArenaBox<ArrowExpr>()).index() || !suffix_starts.of[static_cast<std::uint8_t>(tok.kind)])
    return e.expr();
  return parse_member_suffix_chain(e, start, false).expr();
}

Expr Parser::parse_new() {
  if (stack_deep()) return on_fresh_stack_call([&] { return parse_new(); });
  DepthGuard g(*this);
  std::uint32_t start = tok.start;
  next();  // new
  if (is(T::Dot)) {
    next();
    if (!is_kw(Kw::Target)) fail_at_token("expected `target` after `new.`");
    // parse_function_rest turns the permission on, and so do static blocks and field initialisers.
    // An arrow keeps whatever its surroundings had, since it has no `new.target` of its own.
    if (!fn.allow_new_target) fail("`new.target` is not allowed here", span_from(start));
    next();
    return Expr(make_box<MetaPropExpr>(a, span_from(start), MetaPropKind::NewTarget));
  }
  std::uint32_t cs = tok.start;
  if (is_kw(Kw::Import)) fail_at_token("cannot use `new` with `import`");
  // Just the call form is refused. `new super.x()` goes on, and parse_super reads the member
  // access as the callee.
  if (is_kw(Kw::Super) && peek().kind == T::LParen) fail_at_token("cannot use `new` with `super()`");
  Expr callee = [&] {
    // The recursion gives the first argument list to the innermost `new`: in `new new A(1)(2)` the
    // inner one takes `(1)` and the outer one `(2)`.
    if (is_kw(Kw::New)) return parse_new();
    // `new async(x)`: the name is the callee and `(x)` its arguments, never an async call or arrow.
    if (is_kw(Kw::Async) && peek().kind == T::LParen) return Expr(make_box<Ident>(a, parse_ident_ref()));
    return parse_primary();
  }();
  // The last argument, no_call, stops the chain at a `(`. In `new a.b(c)` the callee is thus `a.b`
  // and `(c)` is left for the constructor; without it `a.b(c)` would be read as a call and its
  // result constructed.
  callee = parse_member_suffixes(ExprWords(callee), cs, true).expr();
  if (callee.is<OptChainExpr>()) fail("optional chain cannot be used with `new`", span_of(callee));
  auto n = make_box<NewExpr>(a);
  n->callee = callee;
  if (types())
    if (auto ta = try_parse_type_args_in_expr()) n->type_args = *ta;
  if (is(T::LParen)) n->args = parse_args();
  n->span = span_from(start);
  return Expr(n);
}

// One call argument: an expression, or `...` and an expression.
ExprOrSpread Parser::parse_arg() {
  std::optional<Span> spread;
  if (is(T::Ellipsis)) {
    spread = tok_span();
    next();
  }
  return ExprOrSpread{spread, parse_assign()};
}

Vec<ExprOrSpread> Parser::parse_args() {
  expect(T::LParen, "`(`");
  Vec<ExprOrSpread> args;
  // Room for two arguments first, which most calls have at most (a list's first room is four).
  if (!is(T::RParen)) {
    args.data_ = a.alloc_array<ExprOrSpread>(2);
    args.cap = 2;
  }
  bool saved = no_in;
  // Inside a bracketed list an `in` cannot be the one that an outer construct waits for, so it is
  // an operator again. The caller's setting is put back after the list. Index keys, literals,
  // patterns and template holes follow the same rule.
  no_in = false;
  while (!is(T::RParen)) {
    // built in its slot (see append_slot)
    std::optional<Span> spread;
    if (is(T::Ellipsis)) {
      spread = tok_span();
      next();
    }
    const ExprWords e(parse_assign());
    ExprOrSpread& slot = append_slot(a, args);
    slot.spread = spread;
    e.put(slot.expr);
    if (!is(T::RParen)) expect(T::Comma, "`,`");
  }
  // Arguments are values once the list is closed, so `f({a = 1})` fails here. The list after
  // `async` does not come through this method, because an `=>` may still make parameters of it.
  check_cover_init();
  no_in = saved;
  next();
  return args;
}

ExprWords Parser::parse_member_suffixes(ExprWords e, std::uint32_t start, bool no_call) {
  // an arrow is a whole assignment expression
  if (e.is<ArrowExpr>() || !suffix_starts.of[static_cast<std::uint8_t>(tok.kind)]) return e;
  return parse_member_suffix_chain(e, start, no_call);
}

ExprWords Parser::parse_member_suffix_chain(ExprWords e, std::uint32_t start, bool no_call) {
  // e: the chain so far
  bool in_chain = false;
  // Counts the turns of the loop whose token is neither `.` nor `[`, the token that ends the chain
  // included. Together with the current depth the count is held against eight times max_depth:
  // with a depth of 10 and a limit of 100, the 791st such turn fails.
  std::uint32_t chain = 0;
  while (true) {
    // Plain member links (`.x`, `[k]`) may chain without bound; the other suffixes are capped.
    if (!is(T::Dot) && !is(T::LBracket) && ++chain + depth > opts.max_depth * 8)
      fail_too_deep("expression too deeply nested", tok_span());
    if (!suffix_starts.of[static_cast<std::uint8_t>(tok.kind)]) return e;
    if (is(T::Dot)) {
      next();
      auto m = make_box<MemberExpr>(a);
      e.put(m->obj);
      if (is(T::PrivateName)) {
        use_private_name(tok.value, tok_span());
        m->prop = MemberProp(make_box<PrivateName>(a, tok_span(), tok.value));
        next();
      } else {
        m->prop = MemberProp(make_box<IdentName>(a, parse_ident_name()));
      }
      m->span = span_from(start);
      if (in_chain)
        e = ExprWords(make_box<OptChainExpr>(a, m->span, false, OptChainBase(m)));
      else
        e = ExprWords(m);
      continue;
    }
    if (is(T::QuestionDot)) {
      // no_call also marks the callee of a `new`, where `?.` is forbidden, so the error can be
      // given at the token itself.
      if (no_call) fail_at_token("optional chain cannot be used with `new`");
      next();
      // From the first `?.` on, later member and call links are wrapped in chain nodes as well.
      // The flag of a chain node tells which links were written with `?.`: `a?.b.c` has an inner
      // node for `.b` with true and an outer one for `.c` with false.
      in_chain = true;
      if (is(T::LParen)) {
        auto c = make_box<OptCall>(a);
        e.put(c->callee);
        c->args = parse_args();
        c->span = span_from(start);
        e = ExprWords(make_box<OptChainExpr>(a, c->span, true, OptChainBase(c)));
        continue;
      }
      if (types() && is(T::Lt)) {
        if (auto ta = try_parse_type_args_in_expr()) {
          auto c = make_box<OptCall>(a);
          e.put(c->callee);
          c->type_args = *ta;
          c->args = parse_args();
          c->span = span_from(start);
          e = ExprWords(make_box<OptChainExpr>(a, c->span, true, OptChainBase(c)));
          continue;
        }
      }
      auto m = make_box<MemberExpr>(a);
      e.put(m->obj);
      if (eat(T::LBracket)) {
        // eat has already stepped past the `[`, so its start comes from prev_tok. The span of a
        // computed key covers both brackets, as it does in the branch for a plain `[k]`.
        std::uint32_t ks = prev_tok.start;
        bool saved = no_in;
        no_in = false;
        Expr k = parse_expr();
        no_in = saved;
        expect(T::RBracket, "`]`");
        m->prop = MemberProp(make_box<ComputedPropName>(a, span_from(ks), k));
      } else if (is(T::PrivateName)) {
        use_private_name(tok.value, tok_span());
        m->prop = MemberProp(make_box<PrivateName>(a, tok_span(), tok.value));
        next();
      } else if (is(T::BackQuote)) {
        fail_at_token("tagged template cannot be used in an optional chain");
      } else {
        m->prop = MemberProp(make_box<IdentName>(a, parse_ident_name()));
      }
      m->span = span_from(start);
      e = ExprWords(make_box<OptChainExpr>(a, m->span, true, OptChainBase(m)));
      continue;
    }
    if (is(T::LBracket)) {
      std::uint32_t ks = tok.start;
      next();
      bool saved = no_in;
      no_in = false;
      Expr k = parse_expr();
      no_in = saved;
      expect(T::RBracket, "`]`");
      auto m = make_box<MemberExpr>(a);
      e.put(m->obj);
      m->prop = MemberProp(make_box<ComputedPropName>(a, span_from(ks), k));
      m->span = span_from(start);
      if (in_chain)
        e = ExprWords(make_box<OptChainExpr>(a, m->span, false, OptChainBase(m)));
      else
        e = ExprWords(m);
      continue;
    }
    if (is(T::BackQuote)) {
      if (in_chain) fail_at_token("tagged template cannot be used in an optional chain");
      auto t = make_box<TaggedTpl>(a);
      e.put(t->tag);
      t->tpl = parse_tpl(true);
      t->span = span_from(start);
      e = ExprWords(t);
      continue;
    }
    if (types() && (is(T::Lt) || is(T::LShift))) {
      // `a < b` and `a<b>(c)` look alike until the closing `>`. If no type arguments come out of
      // the attempt, the state goes back to the `<`, the chain ends, and the binary level reads it
      // as less-than.
      State s = save();
      if (auto ta = try_parse_type_args_in_expr()) {
        if (is(T::LParen) && !no_call) {
          Vec<ExprOrSpread> args = parse_args();
          if (in_chain) {
            auto c = make_box<OptCall>(a);
            c->span = span_from(start);
            e.put(c->callee);
            c->args = args;
            c->type_args = *ta;
            e = ExprWords(make_box<OptChainExpr>(a, c->span, false, OptChainBase(c)));
          } else {
            auto c = make_box<CallExpr>(a);
            c->span = span_from(start);
            // A Callee can also hold `super` or `import`, so the expression alternative is created
            // first and then filled in place.
            e.put(c->callee.emplace<Expr>());
            c->args = args;
            c->type_args = *ta;
            e = ExprWords(c);
          }
          continue;
        }
        if (is(T::BackQuote)) {
          auto t = make_box<TaggedTpl>(a);
          e.put(t->tag);
          t->type_params = *ta;
          t->tpl = parse_tpl(true);
          t->span = span_from(start);
          e = ExprWords(t);
          continue;
        }
        // Type arguments with neither a call nor a template taken after them stay as a node of
        // their own, as in `const g = f<string>`. parse_class_rest takes such a node apart again
        // for `extends Base<T>`.
        auto inst = make_box<TsInstantiation>(a);
        inst->span = span_from(start);
        e.put(inst->expr);
        inst->type_args = *ta;
        e = ExprWords(inst);
        continue;
      }
      restore(s);
    }
    // The `!` must stand on the same line as the operand; after a line break it is the negation
    // that begins the next statement.
    if (is(T::Bang) && ts && !tok.nl_before) {
      next();
      auto nn = make_box<TsNonNullExpr>(a);
      nn->span = span_from(start);
      e.put(nn->expr);
      e = ExprWords(nn);
      continue;
    }
    if (is(T::LParen) && !no_call) {
      Vec<ExprOrSpread> args = parse_args();
      if (in_chain) {
        auto c = make_box<OptCall>(a);
        c->span = span_from(start);
        e.put(c->callee);
        c->args = args;
        e = ExprWords(make_box<OptChainExpr>(a, c->span, false, OptChainBase(c)));
      } else {
        auto c = make_box<CallExpr>(a);
        c->span = span_from(start);
        e.put(c->callee.emplace<Expr>());
        c->args = args;
        e = ExprWords(c);
      }
      continue;
    }
    // Reached when the token can begin a suffix but does not do so here: `<` as less-than, `!`
    // outside TypeScript, or `(` after the callee of a `new`.
    return e;
  }
}

Expr Parser::parse_super(std::uint32_t start) {
  next();  // super
  // This span covers the word `super` alone, for the callee or object node. The call or member
  // access gets its own span, from the same start to its end.
  Span sp = span_from(start);
  if (is(T::LParen)) {
    // parse_class_member gives this permission to the constructor of a class with `extends`.
    // parse_function_rest takes it away from plain functions, while arrows leave it alone, so `()
    // => super()` inside such a constructor is accepted.
    if (!fn.allow_super_call) fail("`super()` is only valid in derived class constructors", sp);
    Vec<ExprOrSpread> args = parse_args();
    return Expr(
        make_box<CallExpr>(a, span_from(start), SyntaxContext{}, Callee(make_box<Super>(a, sp)), args, std::nullopt));
  }
  if (!fn.allow_super_prop) fail("`super` is only valid inside methods", sp);
  auto sup = make_box<SuperPropExpr>(a);
  sup->obj = Super{sp};
  if (eat(T::Dot)) {
    if (is(T::PrivateName)) fail_at_token("private names cannot be accessed on `super`");
    sup->prop = SuperProp(make_box<IdentName>(a, parse_ident_name()));
  } else if (is(T::LBracket)) {
    std::uint32_t ks = tok.start;
    next();
    bool saved = no_in;
    no_in = false;
    Expr k = parse_expr();
    no_in = saved;
    expect(T::RBracket, "`]`");
    sup->prop = SuperProp(make_box<ComputedPropName>(a, span_from(ks), k));
  } else {
    fail_at_token("`super` must be followed by an argument list or member access");
  }
  sup->span = span_from(start);
  return Expr(sup);
}

Expr Parser::parse_import_expr(std::uint32_t start) {
  next();  // import
  if (eat(T::Dot)) {
    if (is_kw(Kw::Meta)) {
      if (!module) {
        // While the goal is still open this is no error but the same signal that parse_unary
        // throws for a top-level `await`. With a fixed script goal the error below is reported.
        if (auto_goal) throw Failure{"", {}, true};
        fail("`import.meta` is only valid in modules", span_from(start));
      }
      next();
      return Expr(make_box<MetaPropExpr>(a, span_from(start), MetaPropKind::ImportMeta));
    }
    // Left uninitialised because the last branch below throws, so that phase has a value wherever
    // it is read.
    ImportPhase phase;
    if (is_kw(Kw::Source))
      phase = ImportPhase::Source;
    else if (is_kw(Kw::Defer))
      phase = ImportPhase::Defer;
    else
      fail_at_token("expected `meta` after `import.`");
    next();
    Span sp = span_from(start);
    expect(T::LParen, "`(`");
    Vec<ExprOrSpread> args;
    bool saved = no_in;
    no_in = false;
    // The phased forms take one specifier and an optional trailing comma. A second argument is
    // read just for the plain `import()` further down.
    args.push(a, ExprOrSpread{std::nullopt, parse_assign()});
    no_in = saved;
    eat(T::Comma);
    expect(T::RParen, "`)`");
    return Expr(make_box<CallExpr>(a, span_from(start), SyntaxContext{}, Callee(make_box<Import>(a, sp, phase)), args,
                                   std::nullopt));
  }
  Span sp = span_from(start);
  if (!is(T::LParen)) fail_at_token("expected `(` after `import`");
  next();
  Vec<ExprOrSpread> args;
  bool saved = no_in;
  no_in = false;
  if (is(T::RParen) || is(T::Ellipsis)) fail_at_token("`import()` needs a specifier");
  args.push(a, ExprOrSpread{std::nullopt, parse_assign()});
  // Accepts `import(a)`, `import(a,)`, `import(a, b)` and `import(a, b,)`. After the first comma a
  // `)` means a trailing comma, and otherwise a second argument must follow, which may not be a
  // spread.
  if (eat(T::Comma) && !is(T::RParen)) {
    if (is(T::Ellipsis)) unexpected();
    args.push(a, ExprOrSpread{std::nullopt, parse_assign()});
    eat(T::Comma);
  }
  no_in = saved;
  expect(T::RParen, "`)`");
  return Expr(make_box<CallExpr>(a, span_from(start), SyntaxContext{},
                                 Callee(make_box<Import>(a, sp, ImportPhase::Evaluation)), args, std::nullopt));
}

Expr Parser::parse_primary() {
  if (stack_deep()) return on_fresh_stack_call([&] { return parse_primary(); });
  DepthGuard g(*this);
  std::uint32_t start = tok.start;
  switch (tok.kind) {
    case T::Name: {
      // An escaped word skips the keyword switch, so an escaped `async` is a plain name. `yield`,
      // `await` and `let` are reserved in some contexts alone and are therefore left to
      // parse_ident_ref.
      if (tok.escaped) {
        if (is_reserved_word(tok.kw) && tok.kw != Kw::Yield && tok.kw != Kw::Await && tok.kw != Kw::Let)
          fail_at_token("keywords cannot contain escapes");
        Ident id = parse_ident_ref();
        return Expr(make_box<Ident>(a, id));
      }
      switch (tok.kw) {
        case Kw::This:
          next();
          return Expr(make_box<ThisExpr>(a, span_from(start)));
        case Kw::Null:
          next();
          return Expr(make_box<Null>(a, span_from(start)));
        case Kw::True:
          next();
          return Expr(make_box<Bool>(a, span_from(start), true));
        case Kw::False:
          next();
          return Expr(make_box<Bool>(a, span_from(start), false));
        case Kw::Function:
          return parse_fn_expr(start, false);
        case Kw::Class: {
          next();
          std::optional<Ident> id;
          // The name is optional, so a word that begins the next clause must not be taken for it:
          // `class extends B {}` has no name, and in TypeScript neither has `class implements I
          // {}`.
          if (is_name() && !is_kw(Kw::Extends) && !(ts && is_kw(Kw::Implements))) {
            // All parts of a class are strict code, its name included. strict is raised for the
            // name here and raised again by parse_class_rest for the remainder, with the caller's
            // value put back in between.
            bool saved = strict;
            strict = true;
            id = parse_binding_ident_name();
            strict = saved;
          }
          auto c = parse_class_rest(start, true);
          return Expr(make_box<ClassExpr>(a, id, c));
        }
        case Kw::Async:
          return parse_async_start(start);
        case Kw::New:
          return parse_new();
        case Kw::Super:
          return parse_super(start);
        case Kw::Import:
          return parse_import_expr(start);
        default:
          break;
      }
      Ident id = parse_ident_ref();
      return Expr(make_box<Ident>(a, id));
    }
    case T::Num:
      return Expr(take_num());
    case T::BigInt:
      return Expr(take_bigint());
    case T::Str:
      return Expr(take_str());
    // Where an operand is due, a slash begins a regular expression. It arrives as a division
    // token, or as `/=` for a pattern such as `/=x/`, and parse_regex has the text scanned again
    // from there.
    case T::Slash:
    case T::SlashEq:
      return parse_regex();
    case T::BackQuote:
      return Expr(parse_tpl(false));
    case T::LParen:
      return parse_paren_or_arrow();
    case T::LBracket:
      return parse_array_lit();
    case T::LBrace:
      return parse_object_lit();
    case T::Lt:
      // A typed arrow or assertion is tried before an element. When the attempt gives nothing and
      // JSX is off, the `<` falls through to the error at the end.
      if (ts || flow) {
        if (auto e = try_parse_ts_lt_expr(start)) return *e;
      }
      if (jsx) return parse_jsx_element_or_fragment(start, false);
      break;
    case T::At:
      fail_at_token("decorators are not supported");
    case T::Hash:
      fail_at_token();
    default:
      break;
  }
  fail_at_token();
}

// at_plain_primary() must hold on entry. A token that is neither a number nor a string is taken as
// an identifier without looking at keywords or context, so calling this on another token would
// build a wrong node instead of an error.
Expr Parser::parse_plain_primary() {
  // one conversion at the one return (see ExprWords)
  ExprWords e = tok.kind == T::Num   ? ExprWords(take_num())
                : tok.kind == T::Str ? ExprWords(take_str())
                                     : [&] {
                                         // what parse_ident_ref does for a name that is no keyword
                                         ExprWords id(make_box<Ident>(a, make_ident(tok)));
                                         next();
                                         return id;
                                       }();
  return e.expr();
}

// The current token is just the opening slash, so the lexer reads it again as a whole literal and
// fills in raw and flags. The pattern is checked before next() moves on, since the check and the
// node both read them from tok.
Expr Parser::parse_regex() {
  if (!lex.rescan_regex(tok)) {
    const LexError& e = lex.error();
    // The larger of the two offsets is taken as the end, so the span cannot run backwards when the
    // lexer's end lies before its start.
    fail(e.reason, {pos(e.start), pos(std::max(e.end, e.start))});
  }
  if (auto err = check_regex(tok.raw.view(), tok.flags.view())) {
    // The offset in the error counts from the first character of the pattern, and the 1 steps over
    // the opening slash: for a literal at offset 10 and an error at 3, the span starts at 14.
    BytePos at = pos(tok.start + 1 + err->offset);
    fail("invalid regular expression: " + err->reason, {at, pos(tok.end)});
  }
  auto r = make_box<Regex>(a, tok_span(), tok.raw, tok.flags);
  next();
  return Expr(r);
}

// Entered at the opening backquote. Each turn of the loop stores one piece of text and, unless it
// was the last, the expression after it, so there is one more piece than there are expressions:
// two pieces around the one hole of `a${x}b`.
ArenaBox<Tpl> Parser::parse_tpl(bool tagged) {
  std::uint32_t start = tok.start;
  auto t = make_box<Tpl>(a);
  if (!lex.scan_template(tok, tok.end)) {
    const LexError& e = lex.error();
    fail(e.reason, {pos(e.start), pos(std::max(e.end, e.start))});
  }
  while (true) {
    // A tagged template may contain an invalid escape. Its piece then has a raw text but no cooked
    // one, so the tag function can still see what was written.
    if (!tok.cooked_ok && !tagged) fail_at_token("invalid escape sequence in template");
    // A piece begins one character after its token, past the backquote or the `}`. It ends before
    // the closing backquote, one character, or before `${`, two. For a template at offset 0 with
    // the text ab, a one-letter hole and cd, the pieces span 1 to 3 and 7 to 9.
    std::uint32_t qs = tok.start + 1;
    std::uint32_t qe = tok.end - (tok.tail ? 1 : 2);
    TplElement q{{pos(qs), pos(qe)}, tok.tail, tok.cooked_ok ? std::optional<Atom>(tok.value) : std::nullopt, tok.raw};
    t->quasis.push(a, q);
    if (tok.tail) break;
    next();
    bool saved = no_in;
    no_in = false;
    t->exprs.push(a, parse_expr());
    no_in = saved;
    if (!is(T::RBrace)) fail_at_token("expected `}` in template");
    // The `}` was read as ordinary punctuation. The lexer has to read on from it in template mode;
    // calling next() here would split the following text into tokens.
    if (!lex.rescan_template(tok)) {
      const LexError& e = lex.error();
      fail(e.reason, {pos(e.start), pos(std::max(e.end, e.start))});
    }
  }
  next();
  t->span = span_from(start);
  return t;
}

ArenaBox<Str> Parser::take_str() {
  // Octal escapes are legal in sloppy code, so the lexer marks them and the decision is made where
  // the token is taken, when strict is known. take_num does the same for numbers such as 010.
  if (tok.legacy_octal && strict) fail_at_token("octal escape sequences are not allowed in strict mode");
  auto s = make_box<Str>(a, tok_span(), tok.value, raw_of(tok));
  next();
  return s;
}

ArenaBox<Num> Parser::take_num() {
  if (tok.legacy_octal && strict) fail_at_token("legacy octal literals are not allowed in strict mode");
  auto n = make_box<Num>(a, tok_span(), tok.num, tok.raw);
  next();
  return n;
}

ArenaBox<BigInt> Parser::take_bigint() {
  auto n = make_box<BigInt>(a, tok_span(), tok.value, tok.raw);
  next();
  return n;
}

// The name of a function expression belongs to the function itself, so it is read under the
// function's own async and generator flags and not those around it. fn is put back right after,
// because the parameters and body set up their own context. An anonymous function gives nullopt.
std::optional<Ident> Parser::parse_fn_name(bool is_async, bool is_generator) {
  if (!is_name()) return std::nullopt;
  FnCtx saved = fn;
  fn.is_async = is_async;
  fn.is_generator = is_generator;
  Ident id = parse_binding_ident_name();
  fn = saved;
  return id;
}

Expr Parser::parse_fn_expr(std::uint32_t start, bool is_async) {
  next();  // function
  bool gen = eat(T::Star);
  std::optional<Ident> id = parse_fn_name(is_async, gen);
  // The name goes along because a directive in the body can make it invalid after it was read:
  // `function eval() { "use strict" }` is refused once the body is known to be strict.
  auto f = parse_function_rest(start, is_async, gen, false, false, false, false, id ? id->sym : Atom());
  return Expr(make_box<FnExpr>(a, id, f));
}

// `async` is a keyword just when something on the same line makes it one. `function`, a single
// parameter with `=>`, a typed arrow head and a parenthesis are tried in this order, and if none
// fits the word becomes an identifier.
Expr Parser::parse_async_start(std::uint32_t start) {
  // next() overwrites tok, and the word itself is still needed if it turns out to be an identifier
  // or the callee of a call.
  Token async_tok = tok;
  next();  // async
  // After a line break the word is a plain name. When `(x)` stands on the next line, the
  // identifier is returned and the caller's suffix loop reads the parenthesis as an ordinary call.
  if (!tok.nl_before) {
    if (is_kw(Kw::Function)) return parse_fn_expr(start, true);
    if (is_name() && !tok.escaped) {
      // async x => ...
      Token n = peek();
      if (n.kind == T::Arrow && !n.nl_before) {
        FnCtx saved = fn;
        fn.is_async = true;
        Ident id = parse_binding_ident_name();
        fn = saved;
        if (id.sym == Atom("await")) fail("`await` cannot be a parameter of an async arrow", id.span);
        Vec<Pat> params;
        params.push(a, Pat(make_box<BindingIdent>(a, id)));
        return parse_arrow_body_and_build(start, params, true, true, std::nullopt, std::nullopt);
      }
    }
    if (types() && is(T::Lt)) {
      // async <T>(x) => ...
      State s = save();
      // A failure here just says that the text is no typed arrow head; `async < b` is a
      // comparison. It is dropped, and the state goes back to the `<` for the caller.
      try {
        auto tps = try_parse_type_params();
        if (auto arrow = try_parse_typed_arrow(start, tps, true)) return *arrow;
      } catch (const Failure&) {
      }
      restore(s);
    }
    if (is(T::LParen) && types()) {
      // As for `( … )`: the call's arguments are parsed first, and the text again as a typed arrow
      // head only when an annotation or an optional `?` shows up among them.
      const State s = save();
      // These fields are changed while the arguments are read, and a thrown Failure skips the
      // lines that would reset them. They are copied here and put back by hand before the second
      // reading.
      const bool saved_no_in = no_in, saved_ip = in_async_params_;
      const std::optional<Pat> saved_rest = rest_pat_;
      try {
        return parse_async_call_or_arrow(start, async_tok);
      } catch (Failure& f) {
        // Just a failure marked as a typed parameter asks for a second reading. Other errors are
        // real and pass through unchanged.
        if (!f.typed_param) throw;
        // The failure is caught by reference, so clearing the mark changes the exception in
        // flight. If the typed head fails too, the rethrow below reports the first error without
        // leading an outer parenthesis to try again.
        f.typed_param = false;
        restore(s);
        no_in = saved_no_in;
        in_async_params_ = saved_ip;
        rest_pat_ = saved_rest;
        if (auto arrow = try_parse_typed_arrow(start, std::nullopt, true)) return *arrow;
        throw;
      }
    }
    if (is(T::LParen)) return parse_async_call_or_arrow(start, async_tok);
  }
  check_identifier(async_tok, false);
  return Expr(make_box<Ident>(a, make_ident(async_tok)));
}

std::optional<ArenaBox<TsTypeAnn>> Parser::try_parse_arrow_return_type() {
  if (!types() || !is(T::Colon)) return std::nullopt;
  const State s = save();
  try {
    auto ret = try_parse_type_annotation(AnnKind::ArrowReturn);
    // After `)` a `:` may begin a return type or be the second half of a conditional, as in `c ?
    // (x) : y`. The annotation counts just when `=>` follows; otherwise the state goes back to the
    // `:`.
    if (is(T::Arrow)) return ret;
  } catch (const Failure&) {
  }
  restore(s);
  return std::nullopt;
}

// `async( … )` at its `(`: a call, or an untyped async arrow head when `=>` follows.
Expr Parser::parse_async_call_or_arrow(std::uint32_t start, const Token& async_tok) {
  std::uint32_t saved_cover = cover_init_err;
  cover_init_err = 0;
  next();
  Vec<ExprOrSpread> args;
  bool trailing_after_rest = false;
  bool saved_no_in = no_in;
  no_in = false;
  bool saved_ip = in_async_params_;
  in_async_params_ = true;
  while (!is(T::RParen)) {
    const ExprOrSpread arg = parse_arg();
    const bool spread = arg.spread.has_value();
    args.push(a, arg);
    // An argument cannot be followed by `:` or `?` here, so this is a parameter such as `x: T` or
    // `x?`. The marked failure sends parse_async_start back to the `(` to read a typed head.
    if (types() && (is(T::Colon) || is(T::Question)))
      throw Failure{"an async arrow head with typed parameters", tok_span(), false, true};
    if (!is(T::RParen)) {
      expect(T::Comma, "`,`");
      // `async(...a,)` is a legal call but not a legal parameter list. The comma is remembered
      // until it is known whether an `=>` follows.
      if (spread && is(T::RParen)) trailing_after_rest = true;
    }
  }
  in_async_params_ = saved_ip;
  no_in = saved_no_in;
  next();
  std::optional<ArenaBox<TsTypeAnn>> ret = try_parse_arrow_return_type();
  if (is(T::Arrow) && !tok.nl_before) {
    if (trailing_after_rest) fail("rest parameter must be last", span_from(start));
    Vec<Pat> params;
    for (auto& arg : args) {
      // The arguments were read before the text was known to be a parameter list, so an `await` in
      // a default value, as in `async (x = await y) => x`, has to be searched for in the finished
      // nodes.
      if (await_seen_in(arg.expr)) fail("`await` is not allowed in async arrow parameters", span_of(arg.expr));
      if (arg.spread) {
        Pat inner = expr_to_binding(arg.expr);
        if (inner.is<AssignPat>()) fail("rest parameter cannot have a default", span_of(arg.expr));
        params.push(a, Pat(make_box<RestPat>(a, Span{pos(arg.spread->lo - base), span_of(arg.expr).hi}, *arg.spread,
                                             inner, std::nullopt)));
      } else {
        params.push(a, expr_to_binding(arg.expr));
      }
    }
    // A call may have a spread in the middle, `async(...a, b)`, so this could not be refused while
    // reading. The loop leaves out the last parameter, where a rest is legal; `i + 1 <` also keeps
    // it from running on an empty list.
    for (std::size_t i = 0; i + 1 < params.size(); ++i)
      if (params[i].is<RestPat>()) fail("rest parameter must be last", span_of(params[i]));
    cover_init_err = saved_cover;
    // Simple means that the parameters are all bare names, without defaults, patterns or rest. The
    // arrow body needs this to refuse a "use strict" directive when they are not.
    bool simple = std::all_of(params.begin(), params.end(), [](const Pat& p) { return p.is<BindingIdent>(); });
    return parse_arrow_body_and_build(start, params, true, simple, std::nullopt, ret);
  }
  // No arrow followed, so this is a call and the arguments are values: a waiting `{a = 1}` is
  // reported now, before the caller's own waiting error is put back.
  check_cover_init();
  cover_init_err = saved_cover;
  Expr callee = make_box<Ident>(a, make_ident(async_tok));
  return Expr(make_box<CallExpr>(a, span_from(start), SyntaxContext{}, Callee(callee), args, std::nullopt));
}

// From just after a `(`: whether a run of plain names (no reserved words, escapes, comments or
// non-ASCII letters) ends in a `:` or an optional `?`, `a, b: T` or `a?,`, where the cover parse
// of the parentheses gives up.
bool Parser::typed_param_after_names(std::uint32_t i) const {
  // Works on the source characters and moves just its own index, so there is no parser state to
  // restore when the guess fails. A false result costs nothing but the shortcut, as the cover
  // parse then decides.
  const std::uint32_t n = static_cast<std::uint32_t>(src.size());
  auto skip_space = [&] {
    while (i < n && (src[i] == ' ' || src[i] == '\t' || src[i] == '\n' || src[i] == '\r')) ++i;
  };
  auto word_char = [&](std::uint32_t k) {
    const char c = src[k];
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
  };
  // For `a, b: T` the loop reads a, steps over the comma, reads b and returns true at the `:`. For
  // `a, b)` it returns false at the `)`.
  while (true) {
    skip_space();
    const std::uint32_t w = i;
    // A name cannot begin with a digit, though word_char accepts digits inside one, so the first
    // character is tested apart.
    if (i >= n || (src[i] >= '0' && src[i] <= '9')) return false;
    while (i < n && word_char(i)) ++i;
    if (i == w || i >= n || src[i] == '\\' || static_cast<unsigned char>(src[i]) >= 0x80) return false;
    // Contextual words (`type`, `as`, `source`, `object`, ...) name parameters too; `async`,
    // `arguments` and `eval` leave the head to the cover parse, as reserved words do.
    const Kw k = keyword_of(src.substr(w, i - w));
    // Relies on the order of the Kw values: whatever comes before As counts as reserved here. A
    // new contextual word placed before it would no longer be accepted as a parameter name.
    if (k != Kw::None && (k < Kw::As || k == Kw::Async || k == Kw::Arguments || k == Kw::Eval)) return false;
    skip_space();
    if (i >= n) return false;
    if (src[i] == ',') {
      ++i;
      continue;
    }
    if (src[i] == ':') return true;
    if (src[i] != '?' || i + 1 >= n || src[i + 1] == '?' || src[i + 1] == '.') return false;
    ++i;
    skip_space();
    if (i >= n) return false;
    if (src[i] == ':' || src[i] == ',' || src[i] == ')') return true;
    // `(a? = 1` is an optional mark with a default. An `=` that is the start of `==` or `=>` is
    // not one.
    if (src[i] == '=' && !(i + 1 < n && (src[i + 1] == '=' || src[i + 1] == '>'))) return true;
    return false;
  }
}

Expr Parser::parse_paren_or_arrow() {
  std::uint32_t start = tok.start;
  if (!types()) return parse_paren_cover(start);
  // The typed dialects parse the cover grammar first and take the typed arrow head only when a
  // parameter annotation shows up at this level (in Flow: past a cast `(x: T)` that `=>` or a
  // return type and `=>` follows). Trying the arrow head first would parse every arrow nested in
  // a failed head twice, which costs quadratic time in the nesting depth.
  if (ts && depth + 64 < opts.max_depth && typed_param_after_names(tok.end)) {
    // `(a, b: T`, `(a?: T`: plain names and then an annotation or an optional mark. The cover
    // parse would stop at that `:` or `?` and leave the text to the typed arrow head, so try that
    // at once; when it fails, the way below gives the same error (the head is not tried twice).
    if (auto arrow = try_parse_typed_arrow(start, std::nullopt, false)) return *arrow;
  }
  const State s = save();
  const bool saved_no_in = no_in;
  // Reading the parentheses can overwrite the pattern of an outer rest parameter. It is copied
  // here because a Failure leaves the new value behind.
  const std::optional<Pat> saved_rest = rest_pat_;
  try {
    return parse_paren_cover(start);
  } catch (Failure& f) {
    if (!f.typed_param) throw;
    f.typed_param = false;  // an enclosing `(` must not take it as its own
    restore(s);
    no_in = saved_no_in;
    rest_pat_ = saved_rest;
    if (auto arrow = try_parse_typed_arrow(start, std::nullopt, false)) return *arrow;
    throw;
  }
}

// `( … )` as a parenthesised expression or an untyped arrow head (with an optional return type).
Expr Parser::parse_paren_cover(std::uint32_t start) {
  std::uint32_t yields_before = yield_count_, awaits_before = await_count_;
  next();  // (
  std::uint32_t saved_cover = cover_init_err;
  cover_init_err = 0;
  bool saved_no_in = no_in;
  no_in = false;
  std::vector<Expr> items;
  std::optional<Span> rest_span;
  std::optional<Expr> rest;
  bool trailing_comma = false;
  std::uint32_t inner_start = tok.start;
  while (!is(T::RParen)) {
    if (is(T::Ellipsis)) {
      rest_span = tok_span();
      next();
      // Between parentheses `...` can be nothing but a rest parameter, so its target is read as a
      // binding pattern from the start and needs no conversion, unlike the other items.
      Pat p = parse_binding_target();
      (void)p;
      rest = Expr();  // marker; the pattern is rebuilt below
      rest_pat_ = p;
      if (types() && is(T::Colon))
        throw Failure{"type annotations on arrow parameters are not supported in this mode", tok_span(), false, true};
      if (!is(T::RParen)) fail_at_token("rest parameter must be last");
      break;
    }
    items.push_back(parse_assign());
    if (flow && items.size() == 1 && is(T::Colon)) {
      // a Flow type cast `(x: T)`, or the first typed parameter of an arrow head
      auto ann = try_parse_type_annotation();
      // More than one item follows the annotation, as in `(x: T, y)`, so this is no cast. The
      // marked failure hands the text to the typed arrow head.
      if (!is(T::RParen)) throw Failure{"expected `)` after a type cast", tok_span(), false, true};
      next();
      if (is(T::Arrow)) throw Failure{"an arrow head with typed parameters", tok_span(), false, true};
      // `(x: T): R => …` is an arrow; `c ? (x: T) : y` keeps the cast
      if (try_parse_arrow_return_type()) throw Failure{"an arrow head with typed parameters", tok_span(), false, true};
      no_in = saved_no_in;
      cover_init_err = saved_cover;
      return Expr(make_box<TsTypeAssertion>(a, span_from(start), items[0], (*ann)->type_ann));
    }
    if (types() && (is(T::Colon) || is(T::Question))) {
      // typed arrow parameters: leave them to the typed arrow head by failing here
      throw Failure{"type annotations on arrow parameters are not supported in this mode", tok_span(), false, true};
    }
    if (is(T::Comma)) {
      next();
      // `(a, b,) => …` is legal while `(a, b,)` as a value is not, so the comma is just noted
      // until it is clear whether an arrow follows.
      if (is(T::RParen)) trailing_comma = true;
    } else if (!is(T::RParen)) {
      fail_at_token("expected `,` or `)`");
    }
  }
  no_in = saved_no_in;
  std::uint32_t close = tok.start;
  next();  // )
  std::optional<ArenaBox<TsTypeAnn>> ret = try_parse_arrow_return_type();
  if (is(T::Arrow)) {
    if (tok.nl_before) fail_at_token("no line break is allowed before `=>`");
    if (yield_count_ != yields_before) fail("`yield` is not allowed in arrow parameters", span_from(start));
    if (await_count_ != awaits_before && (fn.is_async || module))
      fail("`await` is not allowed in arrow parameters", span_from(start));
    Vec<Pat> params;
    for (auto& e : items) params.push(a, expr_to_binding(e));
    if (rest) {
      Pat rp = *rest_pat_;
      if (rp.is<AssignPat>()) fail("rest parameter cannot have a default", span_of(rp));
      params.push(a, Pat(make_box<RestPat>(a, Span{rest_span->lo, span_of(rp).hi}, *rest_span, rp, std::nullopt)));
      rest_pat_.reset();
    }
    // The caller's waiting error comes back in place of the one found here: in `({a = 1}) => a`
    // the braces are a pattern, so their error is gone for good.
    cover_init_err = saved_cover;
    bool simple = std::all_of(params.begin(), params.end(), [](const Pat& p) { return p.is<BindingIdent>(); });
    return parse_arrow_body_and_build(start, params, false, simple, std::nullopt, ret);
  }
  // No arrow followed, so what just parameters may have is now an error. The rest test comes first
  // because `(...a)` also leaves items empty and would otherwise be reported as empty parentheses.
  if (rest) fail("unexpected rest element", *rest_span);
  if (items.empty()) fail("empty parentheses", span_from(start));
  if (trailing_comma) fail("trailing comma in parentheses", span_from(start));
  check_cover_init();
  cover_init_err = saved_cover;
  Expr inner = items[0];
  if (items.size() > 1) {
    auto seq = make_box<SeqExpr>(a);
    for (auto& e : items) seq->exprs.push(a, e);
    seq->span = {pos(inner_start), pos(close)};
    // the sequence ends at the last item, not at the `)`
    seq->span.hi = span_of(items.back()).hi;
    inner = Expr(seq);
  }
  return Expr(make_box<ParenExpr>(a, span_from(start), inner));
}

// Entered at the `=>` with the parameters already turned into binding patterns. It sets up the
// function context, checks and declares the names, reads a block or expression body and puts the
// context back. The checks come this late because the text was not known to be a parameter list
// before.
Expr Parser::parse_arrow_body_and_build(std::uint32_t start, Vec<Pat> params, bool is_async, bool simple_params,
                                        std::optional<ArenaBox<TsTypeParamDecl>> type_params,
                                        std::optional<ArenaBox<TsTypeAnn>> return_type) {
  expect(T::Arrow, "`=>`");
  auto arrow = make_box<ArrowExpr>(a);
  arrow->params = params;
  arrow->is_async = is_async;
  arrow->type_params = type_params;
  arrow->return_type = return_type;
  std::vector<std::pair<Atom, Span>> names;
  for (auto& p : params) collect_bound_names(p, names);
  // The context is changed in part and not rebuilt: the permissions for `super` and `new.target`
  // stay as they are, because an arrow shares those of the code around it.
  FnCtx saved = fn;
  // A `break` or `continue` cannot leave the function, so the outer labels are moved away for the
  // length of the body. The same holds for in_iteration and in_switch below.
  auto saved_labels = std::move(labels);
  labels.clear();
  bool saved_iter = in_iteration, saved_sw = in_switch, saved_no_in = no_in;
  in_iteration = in_switch = false;
  fn.is_async = is_async;
  fn.is_generator = false;
  fn.is_arrow = true;
  fn.in_function = true;
  fn.allow_return = true;
  for (auto& [n, sp] : names) {
    if (is_async && n == Atom("await")) fail("`await` cannot be a parameter of an async arrow", sp);
    check_binding_name(n, sp);
  }
  push_scope(true);
  // An arrow refuses repeated names in sloppy code too: `(a, a) => 1` is an error, whereas
  // parse_function_rest accepts it for a sloppy function with simple parameters.
  const std::size_t repeated = first_repeated_name(names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i == repeated) fail("duplicate parameter name", names[i].second);
    declare(names[i].first, names[i].second, BindKind::Param);
  }
  if (is(T::LBrace)) {
    // A block body ends at its own brace, so `in` is an operator inside it. An expression body
    // keeps the caller's no_in, since it must stop at an `in` that the caller waits for.
    no_in = false;
    std::uint32_t bs = tok.start;
    next();
    bool was_strict = strict;
    bool became_strict = false;
    BlockStmt body{};
    body.stmts = parse_stmt_list(T::RBrace, true, &became_strict);
    if (became_strict && !simple_params)
      fail("\"use strict\" is not allowed in functions with non-simple parameters", span_from(bs));
    // The names were checked before the directive in the body was seen. They are checked again
    // while strict still holds, so `eval => { "use strict" }` is caught although the parameter was
    // read as sloppy code.
    if (became_strict)
      for (auto& [n, sp] : names) {
        check_binding_name(n, sp);
        Kw k = keyword_of(n.view());
        if (is_strict_reserved(k) || k == Kw::Yield)
          fail(std::string("`").append(n.view()).append("` is reserved in strict mode"), sp);
      }
    next();
    body.span = span_from(bs);
    strict = was_strict;
    arrow->body = BlockStmtOrExpr(make_box<BlockStmt>(a, body));
  } else {
    arrow->body = BlockStmtOrExpr(parse_assign());
  }
  pop_scope();
  no_in = saved_no_in;
  fn = saved;
  labels = std::move(saved_labels);
  in_iteration = saved_iter;
  in_switch = saved_sw;
  arrow->span = span_from(start);
  return Expr(arrow);
}

Vec<Param> Parser::parse_params() {
  expect(T::LParen, "`(`");
  Vec<Param> params;
  bool saved_ip = in_params_;
  // While set, `yield` and `await` expressions are refused, and parse_binding_target accepts the
  // optional mark of `x?`.
  in_params_ = true;
  while (!is(T::RParen)) {
    std::uint32_t ps = tok.start;
    if (is(T::At)) fail_at_token("decorators are not supported");
    Param p{};
    if (types() && is_kw(Kw::This)) {
      // a `this` parameter: a type for `this`, not a binding
      Ident id = make_ident(tok);
      next();
      auto b = make_box<BindingIdent>(a, id);
      if (auto ann = try_parse_type_annotation()) b->type_ann = *ann;
      p.pat = Pat(b);
      p.span = span_from(ps);
      params.push(a, p);
      if (!is(T::RParen)) expect(T::Comma, "`,`");
      continue;
    }
    if (ts) {
      MemberModifiers pm;
      parse_ts_member_modifiers(pm);
      // params.size() is the index this parameter is about to get. parse_class_member finds the
      // modifiers again by that index when it builds the constructor.
      if (pm.accessibility != Accessibility::None || pm.is_readonly || pm.is_override)
        param_props_.push_back({params.size(), pm});
    }
    if (is(T::Ellipsis)) {
      Span dots = tok_span();
      next();
      Pat arg = parse_binding_target();
      std::optional<ArenaBox<TsTypeAnn>> ann;
      if (types()) ann = try_parse_type_annotation();
      if (is(T::Eq)) fail_at_token("rest parameter cannot have a default");
      p.pat = Pat(make_box<RestPat>(a, span_from(ps), dots, arg, ann));
      p.span = span_from(ps);
      params.push(a, p);
      if (!is(T::RParen)) fail_at_token("rest parameter must be last");
      break;
    }
    // built in its slot, the pattern returned straight into it (see append_slot)
    Param& slot = append_slot(a, params);
    // The reference into the list stays good while the element is parsed, because params is local
    // to this call and grows just in this loop.
    new (&slot.pat) Pat(parse_binding_element());
    slot.span = span_from(ps);
    if (!is(T::RParen)) expect(T::Comma, "`,`");
  }
  in_params_ = saved_ip;
  next();
  return params;
}

// Reads from the type parameters to the end of the body, the name or key being already consumed.
// With is_method the caller has put the right `super` permissions into fn beforehand; other
// functions lose them. name may be empty and serves just the check after a "use strict" directive.
ArenaBox<Function> Parser::parse_function_rest(std::uint32_t start, bool is_async, bool is_generator, bool is_method,
                                               bool is_ctor_like, bool is_getter, bool is_setter, Atom name) {
  auto f = make_box<Function>(a);
  f->is_async = is_async;
  f->is_generator = is_generator;
  if (is_async && is_generator) saw_async_generator = true;
  FnCtx saved = fn;
  auto saved_labels = std::move(labels);
  labels.clear();
  bool saved_iter = in_iteration, saved_sw = in_switch, saved_no_in = no_in;
  in_iteration = in_switch = no_in = false;
  fn.in_function = true;
  fn.is_async = is_async;
  fn.is_generator = is_generator;
  fn.is_arrow = false;
  fn.allow_return = true;
  // A function inside a field initialiser or static block is a context of its own, so the marks of
  // the surrounding class parts end here.
  fn.in_class_field = false;
  fn.in_static_block = false;
  fn.allow_new_target = true;
  if (!is_method) {
    fn.allow_super_call = false;
    fn.allow_super_prop = false;
  }
  (void)is_ctor_like;
  if (types())
    if (auto tp = try_parse_type_params()) f->type_params = *tp;
  push_scope(true);
  if (flow_component_next_) {
    // The mark is meant for one function. It is cleared before the parameters are read, so that a
    // function inside a default value is not taken for a component as well.
    flow_component_next_ = false;
    f->flow_kind = FlowFnKind::Component;
    f->params = parse_flow_component_params();
  } else {
    f->params = parse_params();
  }
  if (is_getter && !f->params.empty()) fail("a getter cannot have parameters", span_from(start));
  if (is_setter) {
    // A rest parameter counts as one entry, so it has to be refused apart from the size.
    // parse_object_member relies on this check when it takes params[0] for a setter.
    if (f->params.size() != 1 || f->params[0].pat.is<RestPat>())
      fail("a setter must have exactly one parameter", span_from(start));
  }
  if (f->flow_kind == FlowFnKind::Component) {
    if (is_name() && !tok.escaped && tok.value.view() == "renders") {
      TypeParser tp(*this);
      TsType r = tp.flow_parse_primary();
      f->return_type = make_box<TsTypeAnn>(a, span_of(r), r);
    }
  } else if (types()) {
    if (auto rt = try_parse_type_annotation(in_ambient && !is_method ? AnnKind::DeclaredReturn : AnnKind::Return))
      f->return_type = *rt;
  }
  std::vector<std::pair<Atom, Span>> names;
  bool simple = true;
  for (auto& p : f->params) {
    if (!p.pat.is<BindingIdent>()) simple = false;
    collect_bound_names(p.pat, names);
  }
  for (auto& [n, sp] : names) declare(n, sp, BindKind::Param);
  if (is(T::LBrace)) {
    std::uint32_t bs = tok.start;
    next();
    bool was_strict = strict;
    bool became_strict = false;
    BlockStmt body{};
    body.stmts = parse_stmt_list(T::RBrace, true, &became_strict);
    if (became_strict && !simple)
      fail("\"use strict\" is not allowed in functions with non-simple parameters", span_from(bs));
    next();
    body.span = span_from(bs);
    // parameter rules depend on the final strictness
    bool check_dups = strict || !simple || is_method || fn.is_arrow;
    // names.size() is an index the loop below does not reach, so it stands for no duplicate. The
    // sloppy `function f(a, a) {}` passes in this way, while `function f(a, [a]) {}` fails because
    // its parameters are not simple.
    const std::size_t repeated = check_dups ? first_repeated_name(names) : names.size();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (strict) {
        check_binding_name(names[i].first, names[i].second);
        Kw k = keyword_of(names[i].first.view());
        if (is_strict_reserved(k) || k == Kw::Yield)
          fail(std::string("`").append(names[i].first.view()).append("` is reserved in strict mode"), names[i].second);
      }
      if (i == repeated) fail("duplicate parameter name", names[i].second);
    }
    // The name was read before the directive. If the body has just turned strict, a name such as
    // `eval` or a strict reserved word has to be refused afterwards.
    if (became_strict && !name.empty()) {
      Kw k = keyword_of(name.view());
      if (k == Kw::Eval || k == Kw::Arguments || is_strict_reserved(k) || k == Kw::Yield)
        fail("`" + std::string(name.view()) + "` is not a valid function name in strict mode", span_from(start));
    }
    // Put back after the checks above, since they read strict to know what held in the body.
    strict = was_strict;
    f->body = body;
  } else if (!types()) {
    fail_at_token("expected `{`");
  } else {
    // In the typed dialects a function may lack a body, as overloads and declared functions do. It
    // then ends like a statement.
    semicolon();
  }
  pop_scope();
  fn = saved;
  labels = std::move(saved_labels);
  in_iteration = saved_iter;
  in_switch = saved_sw;
  no_in = saved_no_in;
  f->span = span_from(start);
  return f;
}

// ---- literals

Expr Parser::parse_array_lit() {
  std::uint32_t start = tok.start;
  next();
  auto arr = make_box<ArrayLit>(a);
  bool saved = no_in;
  no_in = false;
  while (!is(T::RBracket)) {
    // A comma where an element is due marks a hole. `[a,,b]` gives three entries with an empty one
    // in the middle, whereas `[a,]` gives one, because the comma after an element is consumed
    // below.
    if (is(T::Comma)) {
      next();
      arr->elems.push(a, std::nullopt);
      continue;
    }
    std::optional<Span> spread;
    if (is(T::Ellipsis)) {
      spread = tok_span();
      next();
    }
    // built in its slot (see append_slot)
    const ExprWords e(parse_assign());
    ExprOrSpread& slot = append_slot(a, arr->elems).emplace();
    slot.spread = spread;
    e.put(slot.expr);
    if (!is(T::RBracket)) {
      expect(T::Comma, "`,`");
      // `[...a,]` is a legal literal but not a legal pattern, and the node keeps no trace of the
      // comma. The start offset of the literal is noted so that expr_to_assign_pat can refuse it
      // later.
      if (spread && is(T::RBracket)) trailing_comma_after_rest.push_back(start);
    }
  }
  no_in = saved;
  next();
  arr->span = span_from(start);
  return Expr(arr);
}

PropName Parser::parse_prop_name() {
  switch (tok.kind) {
    case T::Name: {
      // A keyword is a legal key, so the name is taken as it stands. Where the key is also a
      // variable, as in `{a}`, the caller checks the token afterwards.
      auto n = make_box<IdentName>(a, tok_span(), tok.value);
      next();
      return PropName(n);
    }
    case T::Str:
      return PropName(take_str());
    case T::Num:
      return PropName(take_num());
    case T::BigInt:
      return PropName(take_bigint());
    case T::LBracket: {
      std::uint32_t start = tok.start;
      next();
      Expr e = parse_computed_key_expr();
      expect(T::RBracket, "`]`");
      return PropName(make_box<ComputedPropName>(a, span_from(start), e));
    }
    default:
      fail_at_token("expected a property name");
  }
}

Expr Parser::parse_object_lit() {
  std::uint32_t start = tok.start;
  next();
  auto obj = make_box<ObjectLit>(a);
  bool saved = no_in;
  no_in = false;
  bool proto_seen = false;
  while (!is(T::RBrace)) {
    if (is(T::Ellipsis)) {
      Span dots = tok_span();
      next();
      Expr e = parse_assign();
      obj->props.push(a, PropOrSpread(make_box<SpreadElement>(a, dots, e)));
      if (!is(T::RBrace)) {
        expect(T::Comma, "`,`");
        if (is(T::RBrace)) trailing_comma_after_rest.push_back(start);
      }
      continue;
    }
    obj->props.push(a, PropOrSpread(parse_object_member(proto_seen)));
    if (!is(T::RBrace)) expect(T::Comma, "`,`");
  }
  no_in = saved;
  next();
  obj->span = span_from(start);
  return Expr(obj);
}

Prop Parser::parse_object_member(bool& proto_seen) {
  std::uint32_t start = tok.start;
  if (is(T::At)) fail_at_token("decorators are not supported");
  bool is_async = false, is_gen = false;
  MethodKind kind = MethodKind::Method;
  // `get`, `set` and `async` are modifiers just when another key or a `*` follows. In `{get: 1}`,
  // `{get}` and `{get() {}}` the word is the key itself.
  auto next_is_key_start = [&]() {
    Token n = peek();
    return n.kind == T::Name || n.kind == T::Str || n.kind == T::Num || n.kind == T::BigInt || n.kind == T::LBracket ||
           n.kind == T::Star || n.kind == T::PrivateName;
  };
  if (is_name() && !tok.escaped && (tok.kw == Kw::Get || tok.kw == Kw::Set || tok.kw == Kw::Async) &&
      next_is_key_start()) {
    Token n = peek();
    if (tok.kw == Kw::Async) {
      // `async` and the method name must share a line. Otherwise `async` becomes the key, and the
      // name on the next line is an error for want of a comma.
      if (!n.nl_before) {
        is_async = true;
        next();
      }
    } else {
      kind = tok.kw == Kw::Get ? MethodKind::Getter : MethodKind::Setter;
      next();
    }
  }
  if (is(T::Star)) {
    if (kind != MethodKind::Method) unexpected();
    is_gen = true;
    next();
  }
  if (is(T::PrivateName)) fail_at_token("private names are not allowed in object literals");
  // The property name node does not keep the kind, the keyword or the escape of the token, which
  // the checks for the shorthand `{a}` need.
  Token key_tok = tok;
  PropName key = parse_prop_name();
  if (kind != MethodKind::Method || is_async || is_gen || is(T::LParen) || (types() && is(T::Lt))) {
    if (!is(T::LParen) && !(types() && is(T::Lt))) fail_at_token("expected `(`");
    FnCtx saved = fn;
    // A method of an object literal may use `super.x` but not `super()`, even where the
    // surrounding code is a derived constructor.
    fn.allow_super_prop = true;
    fn.allow_super_call = false;
    auto f = parse_function_rest(start, is_async, is_gen, true, false, kind == MethodKind::Getter,
                                 kind == MethodKind::Setter, Atom());
    fn = saved;
    if (kind == MethodKind::Getter) {
      return Prop(make_box<GetterProp>(a, f->span, key, f->return_type, f->body));
    }
    if (kind == MethodKind::Setter) {
      // params[0] exists because parse_function_rest has already refused a setter without exactly
      // one parameter.
      return Prop(make_box<SetterProp>(a, f->span, key, std::nullopt, f->params[0].pat, f->body));
    }
    return Prop(make_box<MethodProp>(a, key, f));
  }
  if (eat(T::Colon)) {
    // `["__proto__"]: v` defines an ordinary property and does not count, so computed keys are
    // left out. The name and the string form both do.
    if (!key.is<ComputedPropName>()) {
      std::string_view kname;
      if (auto* in = key.get<IdentName>())
        kname = in->sym.view();
      else if (auto* s = key.get<Str>())
        kname = s->value.view();
      if (kname == "__proto__") {
        // A second `__proto__: v` is an error in a value but allowed in a pattern, so it waits in
        // the same slot as a shorthand initialiser. The 1 keeps offset 0 apart from no error.
        if (proto_seen && !cover_init_err) cover_init_err = start + 1;
        proto_seen = true;
      }
    }
    Expr v = parse_assign();
    return Prop(make_box<KeyValueProp>(a, key, v));
  }
  // shorthand
  if (key_tok.kind != T::Name) fail("expected `:`", {pos(key_tok.start), pos(key_tok.end)});
  check_identifier(key_tok, false);
  if (key_tok.escaped && is_reserved_word(key_tok.kw) && key_tok.kw != Kw::Yield && key_tok.kw != Kw::Await)
    fail("keywords cannot contain escapes", {pos(key_tok.start), pos(key_tok.end)});
  if (key_tok.kw == Kw::Await && in_async_params_)
    fail("`await` is not allowed here", {pos(key_tok.start), pos(key_tok.end)});
  Ident id = make_ident(key_tok);
  if (is(T::Eq)) {
    std::uint32_t eq = tok.start;
    next();
    Expr v = parse_assign();
    // `{a = 1}` makes sense just as a pattern, so its `=` is noted and the error waits for the
    // code that learns what the braces are. If reading the value has already left an error, that
    // one is kept.
    if (!cover_init_err) cover_init_err = eq + 1;
    return Prop(make_box<AssignProp>(a, span_from(start), id, v));
  }
  return Prop(make_box<Ident>(a, id));
}

// ---- patterns

Pat Parser::parse_binding_target() {
  if (stack_deep()) return on_fresh_stack_call([&] { return parse_binding_target(); });
  DepthGuard g(*this);
  if (is(T::LBracket)) return parse_array_pattern();
  if (is(T::LBrace)) return parse_object_pattern();
  Ident id = parse_binding_ident_name();
  auto b = make_box<BindingIdent>(a, id);
  if (types() && is(T::Question) && in_params_) {
    // optional parameter `x?`
    next();
    b->id.optional = true;
  }
  if (types())
    if (auto ann = try_parse_type_annotation()) b->type_ann = *ann;
  return Pat(b);
}

// The annotation is read along with the target, so `x: T = 1` becomes a pattern with a default
// whose left side carries T.
Pat Parser::parse_binding_element() {
  std::uint32_t start = tok.start;
  Pat target = parse_binding_target();
  if (eat(T::Eq)) {
    Expr def = parse_assign();
    return Pat(make_box<AssignPat>(a, span_from(start), target, def));
  }
  return target;
}

Pat Parser::parse_array_pattern() {
  std::uint32_t start = tok.start;
  next();
  bool saved_no_in = no_in;
  no_in = false;
  auto ap = make_box<ArrayPat>(a);
  while (!is(T::RBracket)) {
    if (is(T::Comma)) {
      next();
      ap->elems.push(a, std::nullopt);
      continue;
    }
    if (is(T::Ellipsis)) {
      std::uint32_t rs = tok.start;
      Span dots = tok_span();
      next();
      Pat arg = parse_binding_target();
      ap->elems.push(a, Pat(make_box<RestPat>(a, span_from(rs), dots, arg, std::nullopt)));
      // Here the text is known to be a pattern, so the comma in `[...a,]` is refused at once. The
      // literal has to put the same decision off.
      if (!is(T::RBracket)) fail_at_token("rest element must be last");
      break;
    }
    ap->elems.push(a, parse_binding_element());
    if (!is(T::RBracket)) expect(T::Comma, "`,`");
  }
  no_in = saved_no_in;
  next();
  ap->span = span_from(start);
  if (types())
    if (auto ann = try_parse_type_annotation()) ap->type_ann = *ann;
  return Pat(ap);
}

Pat Parser::parse_object_pattern() {
  std::uint32_t start = tok.start;
  next();
  bool saved_no_in = no_in;
  no_in = false;
  auto op = make_box<ObjectPat>(a);
  while (!is(T::RBrace)) {
    std::uint32_t ps = tok.start;
    if (is(T::Ellipsis)) {
      Span dots = tok_span();
      next();
      // The rest of an object pattern that declares names must be a plain name: `{...{a}}` is
      // refused, unlike the nested form in an array pattern.
      Ident id = parse_binding_ident_name();
      op->props.push(a, ObjectPatProp(make_box<RestPat>(a, span_from(ps), dots, Pat(make_box<BindingIdent>(a, id)),
                                                        std::nullopt)));
      if (!is(T::RBrace)) fail_at_token("rest element must be last");
      break;
    }
    // Kept for the shorthand, where the key is also the declared name: a string or number key
    // without `:` has to be refused, and a reserved word too.
    Token key_tok = tok;
    PropName key = parse_prop_name();
    if (eat(T::Colon)) {
      Pat v = parse_binding_element();
      op->props.push(a, ObjectPatProp(make_box<KeyValuePatProp>(a, key, v)));
    } else {
      if (key_tok.kind != T::Name) fail("expected `:`", {pos(key_tok.start), pos(key_tok.end)});
      check_identifier(key_tok, true);
      if (key_tok.escaped && is_reserved_word(key_tok.kw))
        fail("keywords cannot contain escapes", {pos(key_tok.start), pos(key_tok.end)});
      Ident id = make_ident(key_tok);
      std::optional<Expr> def;
      if (eat(T::Eq)) def = parse_assign();
      op->props.push(a, ObjectPatProp(make_box<AssignPatProp>(a, span_from(ps), BindingIdent{id, std::nullopt}, def)));
    }
    if (!is(T::RBrace)) expect(T::Comma, "`,`");
  }
  no_in = saved_no_in;
  next();
  op->span = span_from(start);
  if (types())
    if (auto ann = try_parse_type_annotation()) op->type_ann = *ann;
  return Pat(op);
}

bool Parser::is_simple_target(const Expr& e) const {
  if (e.is<Ident>() || e.is<MemberExpr>() || e.is<SuperPropExpr>()) return true;
  // Parentheses are looked through: `(a.b) = 1` is fine. A literal inside them does not pass, so
  // `([a]) = b` is refused although `[a] = b` is legal.
  if (auto* p = e.get<ParenExpr>()) return is_simple_target(p->expr);
  if (e.is<TsAsExpr>() || e.is<TsSatisfiesExpr>() || e.is<TsNonNullExpr>() || e.is<TsTypeAssertion>()) return true;
  return false;
}

// Walks a finished argument for an `await`, either as an operator or as a plain name. Both are
// forbidden in the head of an async arrow, and outside async code the word was read as an
// identifier.
bool Parser::await_seen_in(const Expr& e) {
  struct Finder : Visit {
    bool found = false;
    void visit_await_expr(const AwaitExpr&) override { found = true; }
    void visit_ident(const Ident& i) override {
      if (i.sym == Atom("await")) found = true;
    }
    // The empty overrides stop the walk at inner functions and arrows, which follow rules of their
    // own for `await`.
    void visit_function(const Function&) override {}
    void visit_arrow_expr(const ArrowExpr&) override {}
  } f;
  f.visit_expr(e);
  return f.found;
}

// Converts a cover expression into an arrow parameter pattern.
Pat Parser::expr_to_binding(const Expr& e) {
  if (stack_deep()) return on_fresh_stack_call([&] { return expr_to_binding(e); });
  DepthGuard g(*this);
  if (auto* id = e.get<Ident>()) {
    // check_identifier works on a token, and the token is long past, so one is built from the
    // node. Spans hold positions shifted by base while tokens hold source offsets, hence the
    // subtraction.
    Token t{};
    t.kind = T::Name;
    t.kw = keyword_of(id->sym.view());
    t.start = id->span.lo - base;
    t.end = id->span.hi - base;
    t.value = id->sym;
    check_identifier(t, true);
    return Pat(make_box<BindingIdent>(a, *id));
  }
  if (auto* as = e.get<AssignExpr>()) {
    if (as->op != AssignOp::Assign) fail("invalid parameter", as->span);
    // The left side was turned into an assignment target while it was read as an expression. A
    // parameter allows less: a name or a pattern passes, while `(a.b = 1) => a` is refused.
    Pat left = [&]() -> Pat {
      const AssignTarget& t = as->left;
      if (auto* b = t.get<BindingIdent>()) return Pat(make_box<BindingIdent>(a, *b));
      if (auto* ap = t.get<ArrayPat>()) return pat_to_binding(Pat(ArenaBox<ArrayPat>(ap)));
      if (auto* op = t.get<ObjectPat>()) return pat_to_binding(Pat(ArenaBox<ObjectPat>(op)));
      fail("invalid parameter", as->span);
    }();
    return Pat(make_box<AssignPat>(a, as->span, left, as->right));
  }
  // Done in two steps: the literal becomes an assignment pattern first, which checks holes, rests
  // and defaults, and then its targets are held to plain names.
  if (e.is<ArrayLit>() || e.is<ObjectLit>()) return pat_to_binding(expr_to_assign_pat(e));
  fail("invalid parameter", span_of(e));
}

// An assignment pattern reused as a binding pattern: every target must be a plain name.
Pat Parser::pat_to_binding(const Pat& p) {
  if (stack_deep()) return on_fresh_stack_call([&] { return pat_to_binding(p); });
  DepthGuard g(*this);
  if (auto* b = p.get<BindingIdent>()) {
    check_binding_name(b->id.sym, b->id.span);
    Token t{};
    t.kind = T::Name;
    t.kw = keyword_of(b->id.sym.view());
    t.start = b->id.span.lo - base;
    t.end = b->id.span.hi - base;
    t.value = b->id.sym;
    check_identifier(t, true);
    return p;
  }
  // An assignment pattern keeps a target such as `a.b` as an expression. That is legal in `[a.b] =
  // c` but not in `([a.b]) => c`.
  if (auto* ex = p.sub<Expr>()) {
    (void)ex;
    fail("invalid destructuring target in parameters", span_of(p));
  }
  if (auto* ap = p.get<ArrayPat>()) {
    // The pattern is changed in place and the same node returned. Holes are empty entries and are
    // skipped.
    for (auto& el : ap->elems)
      if (el) *el = pat_to_binding(*el);
    return p;
  }
  if (auto* op = p.get<ObjectPat>()) {
    for (auto& prop : op->props) {
      if (auto* kv = prop.get<KeyValuePatProp>())
        kv->value = pat_to_binding(kv->value);
      else if (auto* as = prop.get<AssignPatProp>()) {
        check_binding_name(as->key.id.sym, as->key.id.span);
      } else if (auto* r = prop.get<RestPat>()) {
        r->arg = pat_to_binding(r->arg);
      }
    }
    return p;
  }
  if (auto* r = p.get<RestPat>()) {
    r->arg = pat_to_binding(r->arg);
    return p;
  }
  if (auto* as = p.get<AssignPat>()) {
    as->left = pat_to_binding(as->left);
    return p;
  }
  fail("invalid parameter", span_of(p));
}

// Converts an expression into an assignment pattern (destructuring assignment, for-in/of heads).
Pat Parser::expr_to_assign_pat(const Expr& e) {
  if (stack_deep()) return on_fresh_stack_call([&] { return expr_to_assign_pat(e); });
  DepthGuard g(*this);
  if (auto* id = e.get<Ident>()) {
    check_binding_name(id->sym, id->span);
    return Pat(make_box<BindingIdent>(a, *id));
  }
  if (auto* arr = e.get<ArrayLit>()) {
    // The list holds the start offsets of literals that had a comma after a spread. Span positions
    // include base, so it is taken off before the search.
    if (std::find(trailing_comma_after_rest.begin(), trailing_comma_after_rest.end(), arr->span.lo - base) !=
        trailing_comma_after_rest.end())
      fail("rest element must be last", arr->span);
    auto ap = make_box<ArrayPat>(a);
    ap->span = arr->span;
    for (std::size_t i = 0; i < arr->elems.size(); ++i) {
      auto& el = arr->elems[i];
      if (!el) {
        ap->elems.push(a, std::nullopt);
        continue;
      }
      if (el->spread) {
        if (i + 1 != arr->elems.size()) fail("rest element must be last", span_of(el->expr));
        if (el->expr.is<AssignExpr>()) fail("rest element cannot have a default", span_of(el->expr));
        Pat arg = expr_to_assign_pat(el->expr);
        ap->elems.push(
            a, Pat(make_box<RestPat>(a, Span{el->spread->lo, span_of(el->expr).hi}, *el->spread, arg, std::nullopt)));
        continue;
      }
      // An element may have a default, which was read as an assignment, so it goes through
      // expr_to_assign_elem. The rest element above goes straight to the pattern conversion, as it
      // may have none.
      ap->elems.push(a, expr_to_assign_elem(el->expr));
    }
    return Pat(ap);
  }
  if (auto* obj = e.get<ObjectLit>()) {
    if (std::find(trailing_comma_after_rest.begin(), trailing_comma_after_rest.end(), obj->span.lo - base) !=
        trailing_comma_after_rest.end())
      fail("rest element must be last", obj->span);
    auto op = make_box<ObjectPat>(a);
    op->span = obj->span;
    for (std::size_t i = 0; i < obj->props.size(); ++i) {
      auto& prop = obj->props[i];
      if (auto* sp = prop.get<SpreadElement>()) {
        if (i + 1 != obj->props.size()) fail("rest element must be last", span_of(sp->expr));
        // The rest of an object may be a name or a member access but no nested pattern: `({...[a]}
        // = b)` is refused, while `[...[a]] = b` is legal.
        if (!is_simple_target(sp->expr)) fail("invalid rest element", span_of(sp->expr));
        Pat arg = expr_to_assign_pat(sp->expr);
        op->props.push(a, ObjectPatProp(make_box<RestPat>(a, Span{sp->dot3_token.lo, span_of(sp->expr).hi},
                                                          sp->dot3_token, arg, std::nullopt)));
        continue;
      }
      // An entry is either a spread or a property, and the spread was dealt with above, so the
      // pointer is not null. Methods, getters and setters have no pattern form and end in the
      // error below.
      const Prop& pr = *prop.sub<Prop>();
      if (auto* id = pr.get<Ident>()) {
        check_binding_name(id->sym, id->span);
        op->props.push(
            a, ObjectPatProp(make_box<AssignPatProp>(a, id->span, BindingIdent{*id, std::nullopt}, std::nullopt)));
      } else if (auto* ap = pr.get<AssignProp>()) {
        check_binding_name(ap->key.sym, ap->key.span);
        op->props.push(
            a, ObjectPatProp(make_box<AssignPatProp>(a, ap->span, BindingIdent{ap->key, std::nullopt}, ap->value)));
      } else if (auto* kv = pr.get<KeyValueProp>()) {
        op->props.push(a, ObjectPatProp(make_box<KeyValuePatProp>(a, kv->key, expr_to_assign_elem(kv->value))));
      } else {
        fail("invalid destructuring target", span_of(pr));
      }
    }
    return Pat(op);
  }
  if (auto* p = e.get<ParenExpr>()) {
    // The expression is kept with its parentheses. `[(a)] = b` passes, while `[([a])] = b` and
    // `[(a = 1)] = b` fail because what the parentheses hold is no simple target.
    if (is_simple_target(p->expr)) return Pat(e);
    fail("invalid assignment target", p->span);
  }
  if (is_simple_target(e)) return Pat(e);
  fail("invalid assignment target", span_of(e));
}

// In `[a = 1] = b` the inner `a = 1` was read as an assignment whose left side is already a
// target. It becomes a pattern with a default, so the target is wrapped again in pattern form
// instead of being converted a second time.
Pat Parser::expr_to_assign_elem(const Expr& e) {
  if (auto* as = e.get<AssignExpr>()) {
    if (as->op != AssignOp::Assign) fail("invalid destructuring target", as->span);
    Pat left = [&]() -> Pat {
      const AssignTarget& t = as->left;
      if (auto* b = t.get<BindingIdent>()) return Pat(make_box<BindingIdent>(a, *b));
      if (auto* ap = t.get<ArrayPat>()) return Pat(ArenaBox<ArrayPat>(ap));
      if (auto* op = t.get<ObjectPat>()) return Pat(ArenaBox<ObjectPat>(op));
      if (auto* m = t.get<MemberExpr>()) return Pat(Expr(ArenaBox<MemberExpr>(m)));
      if (auto* s = t.get<SuperPropExpr>()) return Pat(Expr(ArenaBox<SuperPropExpr>(s)));
      if (auto* p = t.get<ParenExpr>()) return Pat(Expr(ArenaBox<ParenExpr>(p)));
      fail("invalid destructuring target", as->span);
    }();
    return Pat(make_box<AssignPat>(a, as->span, left, as->right));
  }
  return expr_to_assign_pat(e);
}

// Decides what may stand left of an assignment operator. Nodes that are already targets are reused
// as they are; a name becomes a binding node and a literal becomes a new pattern.
AssignTarget Parser::expr_to_assign_target(const Expr& e, bool compound) {
  if (auto* id = e.get<Ident>()) {
    check_binding_name(id->sym, id->span);
    return AssignTarget(make_box<BindingIdent>(a, *id));
  }
  if (auto* m = e.get<MemberExpr>()) return AssignTarget(ArenaBox<MemberExpr>(m));
  if (auto* s = e.get<SuperPropExpr>()) return AssignTarget(ArenaBox<SuperPropExpr>(s));
  if (auto* p = e.get<ParenExpr>()) {
    if (!is_simple_target(p->expr)) fail("invalid assignment target", p->span);
    if (auto* id = p->expr.get<Ident>()) check_binding_name(id->sym, id->span);
    return AssignTarget(ArenaBox<ParenExpr>(p));
  }
  if (auto* x = e.get<TsAsExpr>()) return AssignTarget(ArenaBox<TsAsExpr>(x));
  if (auto* x = e.get<TsSatisfiesExpr>()) return AssignTarget(ArenaBox<TsSatisfiesExpr>(x));
  if (auto* x = e.get<TsNonNullExpr>()) return AssignTarget(ArenaBox<TsNonNullExpr>(x));
  if (auto* x = e.get<TsTypeAssertion>()) return AssignTarget(ArenaBox<TsTypeAssertion>(x));
  // Destructuring works with a plain `=` alone, so with compound set a literal falls through to
  // the error.
  if (!compound && (e.is<ArrayLit>() || e.is<ObjectLit>())) {
    Pat p = expr_to_assign_pat(e);
    // The conversion gives an array pattern for an array literal and an object pattern for an
    // object literal, so if it is not the first, the pointer taken below is not null.
    if (auto* ap = p.get<ArrayPat>()) return AssignTarget(ArenaBox<ArrayPat>(ap));
    return AssignTarget(ArenaBox<ObjectPat>(p.get<ObjectPat>()));
  }
  fail("invalid assignment target", span_of(e));
}

// ---- classes

ArenaBox<Class> Parser::parse_class_rest(std::uint32_t start, bool is_expr) {
  (void)is_expr;
  auto c = make_box<Class>(a);
  bool saved_strict = strict;
  // Class code is strict from here on, the `extends` expression and type parameters included,
  // whatever holds around the class.
  strict = true;
  if (types())
    if (auto tp = try_parse_type_params()) c->type_params = *tp;
  if (eat_kw(Kw::Extends)) {
    std::uint32_t ss = tok.start;
    // The superclass is an operand with its suffixes and no more: `extends mixin(A).B` is read
    // whole, while a binary operator would be left standing before the `{`.
    Expr sc = is_kw(Kw::New) ? parse_new() : parse_primary();
    sc = parse_member_suffixes(ExprWords(sc), ss, false).expr();
    // `extends Base<T>` comes back from the suffix chain as an instantiation. It is split up, as
    // the class node holds the superclass and its type arguments apart.
    if (auto* inst = sc.get<TsInstantiation>()) {
      c->super_type_params = inst->type_args;
      sc = inst->expr;
    }
    if (types() && is(T::Lt) && !c->super_type_params) c->super_type_params = parse_type_args_required();
    c->super_class = sc;
  }
  // `declare class C mixins M, N`: parsed like an implements list
  if (flow && in_ambient && is_name() && !tok.escaped && tok.value.view() == "mixins")
    c->mixins = parse_ts_implements();
  if (types() && is_kw(Kw::Implements)) c->implements = parse_ts_implements();
  expect(T::LBrace, "`{`");
  // Each class body gets its own entry, so that nested classes do not mix their private names. The
  // last entry belongs to the innermost open class.
  class_privates.push_back({});
  bool seen_ctor = false;
  while (!eat(T::RBrace)) {
    if (eat(T::Semi)) continue;
    if (is(T::Eof)) fail_at_token();
    c->body.push(a, parse_class_member(c->super_class.has_value(), seen_ctor));
  }
  // resolve private names used in this class body
  ClassPrivates cp = std::move(class_privates.back());
  class_privates.pop_back();
  // Names are resolved after the whole body, because a member may use `#x` before it is declared.
  // A name not found here may belong to a class further out and is handed on to it; in the
  // outermost class it is an error. An inner class using `#x` of the outer one is settled in this
  // way at the outer brace.
  for (auto& [name, sp] : cp.used) {
    bool found = false;
    for (auto& [d, k] : cp.declared)
      if (d == name.view()) found = true;
    if (!found) {
      if (class_privates.empty()) fail("private name #" + std::string(name.view()) + " is not defined", sp);
      class_privates.back().used.emplace_back(name, sp);
    }
  }
  strict = saved_strict;
  c->span = span_from(start);
  return c;
}

// Reads in a fixed order: modifiers, `static`, `accessor` or `async`, `get` or `set`, `*`, the
// key, and then a method or a field. A modifier word may itself be the member's name, so before
// each of these words is taken the token after it is looked at.
ClassMember Parser::parse_class_member(bool has_super, bool& seen_ctor) {
  std::uint32_t start = tok.start;
  if (is(T::At) && !(in_ambient && flow_take_at_at_name())) fail_at_token("decorators are not supported");
  if (flow && in_ambient) {
    // Call properties of a declared class: `(x: T): U;`, `<T>(x: T): T;` and their `static` forms
    // (a declared class's `static(` always begins a static call property, never a method).
    bool call_static = false;
    if (is_kw(Kw::Static)) {
      const Token n = peek();
      call_static = n.kind == T::LParen || n.kind == T::Lt;
      if (call_static) next();
    }
    if (is(T::LParen) || is(T::Lt)) {
      TypeParser tp(*this);
      auto sig = tp.flow_parse_method_rest();
      semicolon();
      return ClassMember(
          make_box<TsCallSignatureDecl>(a, span_from(start), sig.type_params, sig.params, sig.type_ann, call_static));
    }
  }
  MemberModifiers mods;
  bool is_static = false, is_async = false, is_gen = false, is_accessor = false;
  MethodKind kind = MethodKind::Method;
  auto modifier_applies = [&]() {
    // a modifier word is a modifier only when a member name (or `*`, `[`, `#x`) follows it
    Token n = peek();
    // `async` and `accessor` must share a line with what they modify; after a line break each is
    // the name of a field. `static`, `get` and `set` have no such rule.
    if (n.nl_before && (tok.kw == Kw::Async || tok.kw == Kw::Accessor)) return false;
    return n.kind == T::Name || n.kind == T::Str || n.kind == T::Num || n.kind == T::BigInt || n.kind == T::LBracket ||
           n.kind == T::PrivateName || n.kind == T::Star || n.kind == T::LBrace ||
           (flow && (n.kind == T::Plus || n.kind == T::Minus));
  };
  if (types()) parse_ts_member_modifiers(mods);
  if (is_kw(Kw::Static) && modifier_applies()) {
    Token n = peek();
    next();
    if (n.kind == T::LBrace) {
      // static block
      std::uint32_t bs = tok.start;
      next();
      FnCtx saved = fn;
      auto saved_labels = std::move(labels);
      labels.clear();
      bool si = in_iteration, ss = in_switch;
      in_iteration = in_switch = false;
      // Starts from a default context and not from a copy, so that the async, generator or return
      // rules of an enclosing function do not reach into the block. What a static block may use,
      // `super.x` and `new.target`, is then turned on.
      fn = FnCtx{};
      fn.in_function = true;
      fn.in_static_block = true;
      fn.allow_super_prop = true;
      fn.allow_new_target = true;
      push_scope(true);
      BlockStmt body{};
      body.stmts = parse_stmt_list(T::RBrace, false);
      next();
      body.span = span_from(bs);
      pop_scope();
      fn = saved;
      labels = std::move(saved_labels);
      in_iteration = si;
      in_switch = ss;
      return ClassMember(make_box<StaticBlock>(a, span_from(start), body));
    }
    is_static = true;
    // Modifiers may stand on both sides of `static`, so the same set is filled a second time, as
    // for `private static readonly x`.
    if (types()) parse_ts_member_modifiers(mods);
  }
  // modifier_applies also accepts `*` and `{`, which suit `async *x` and `static {` but not every
  // word. The combinations that make no sense are taken out here, so that `accessor` stays a
  // member name before them.
  if (is_kw(Kw::Accessor) && modifier_applies() && peek().kind != T::Star) {
    next();
    is_accessor = true;
  } else if (is_kw(Kw::Async) && modifier_applies() && peek().kind != T::LBrace) {
    next();
    is_async = true;
  }
  // A field called `get` may be followed by `*x() {}` on the next line. Without the test for `*`,
  // the field would be taken for the start of a getter.
  if (!is_accessor && (is_kw(Kw::Get) || is_kw(Kw::Set)) && modifier_applies() && peek().kind != T::Star &&
      peek().kind != T::LBrace) {
    kind = is_kw(Kw::Get) ? MethodKind::Getter : MethodKind::Setter;
    next();
  }
  if (is(T::Star)) {
    if (kind != MethodKind::Method || is_accessor) unexpected();
    is_gen = true;
    next();
  }
  bool flow_variance = false;
  if (flow && is(T::Plus) && peek().kind == T::LBracket) {
    // `+[k: K]: V`: a covariant indexer (or a covariant computed field)
    next();
    mods.is_readonly = true;
    flow_variance = true;
  }
  // `[k: K]: V` and the computed key `[k]` begin alike. If no index signature comes out of the
  // attempt, the bracket is read as a key below.
  if (types() && is(T::LBracket)) {
    if (auto sig = try_parse_class_index_signature(start, is_static, mods.is_readonly)) return ClassMember(*sig);
  }
  if (!flow_variance && flow && is(T::Plus)) {
    next();
    mods.is_readonly = true;
    flow_variance = true;
  } else if (flow && is(T::Minus)) {
    fail_at_token("contravariant (write-only) class fields are not supported");
  }
  // key
  std::optional<PrivateName> priv;
  // Exactly one of priv and key is set below, which the later uses of *priv and *key count on.
  std::optional<PropName> key;
  Token key_tok = tok;
  if (is(T::PrivateName)) {
    if (tok.value == Atom("constructor")) fail_at_token("`#constructor` is not a valid private name");
    priv = PrivateName{tok_span(), tok.value};
    next();
  } else {
    key = parse_prop_name();
  }
  // Matches both `constructor` and `"constructor"`. Private and computed keys give false, since a
  // computed name is not known while parsing.
  auto key_is = [&](std::string_view name) {
    if (!key) return false;
    if (auto* in = key->get<IdentName>()) return in->sym.view() == name;
    if (auto* s = key->get<Str>()) return s->value.view() == name;
    return false;
  };
  // k is 1 for a getter, 2 for a setter and 3 for what takes the name as a whole; 4 is added for
  // static. `get #x` followed by `set #x` turns 1 into 3, and a third member finds 3 and fails.
  // `static get #x` with 5 and `set #x` with 2 fail, because the static bits differ.
  auto declare_private = [&](int k) {
    auto& decl = class_privates.back().declared;
    int bits = k | (is_static ? 4 : 0);
    for (auto& [n, kk] : decl) {
      if (n == priv->name.view()) {
        bool pair = ((kk & 3) == 1 && k == 2) || ((kk & 3) == 2 && k == 1);
        if (!pair || ((kk & 4) != (bits & 4))) fail("duplicate private name #" + std::string(n), priv->span);
        kk = 3 | (bits & 4);
        return;
      }
    }
    decl.emplace_back(priv->name.view(), bits);
  };
  bool optional_method = false;
  if (types() && is(T::Question)) {
    // The `?` belongs to a method just when `(` or `<` follows it. For `x?: T` it stays unread,
    // and the field part below takes it.
    Token n = peek();
    if (n.kind == T::LParen || n.kind == T::Lt) {
      next();
      optional_method = true;
    }
  }
  bool is_method = is(T::LParen) || (types() && is(T::Lt));
  if (is_method && flow_variance) fail_at_token("a method cannot have a variance");
  // `get`, `set`, `async` and `*` were consumed as modifiers, so the member can no longer be a
  // field.
  if (!is_method && (kind != MethodKind::Method || is_async || is_gen)) fail_at_token("expected `(`");
  if (is_method && !is_accessor) {
    // A Flow declared class's `constructor<T>(…): R` carries type params and a return type, which the
    // constructor node has no room for: keep it as a bodiless method (the whole class is type-only).
    bool is_ctor =
        !is_static && !priv && key_is("constructor") && !key->is<ComputedPropName>() && !(flow && in_ambient);
    if (is_ctor) {
      if (kind != MethodKind::Method || is_async || is_gen)
        fail("the constructor cannot be an accessor, async or a generator", span_from(start));
      // TypeScript constructor overloads are bodiless constructors before the implementation.
      if (seen_ctor && !types()) fail("a class may have only one constructor", span_from(start));
      seen_ctor = true;
    }
    if (is_static && key_is("prototype") && !key->is<ComputedPropName>())
      fail("static member cannot be named `prototype`", span_from(start));
    FnCtx saved = fn;
    fn.allow_super_prop = true;
    // `super()` is legal just in the constructor of a class with `extends`. Because the flag is
    // set for each method anew, a permission from an outer constructor does not reach the methods
    // of a class nested in it.
    fn.allow_super_call = is_ctor && has_super;
    // parse_params collects parameter properties in one shared list, by index. The list is set
    // aside and emptied, so that a class inside a default value cannot mix its constructor's
    // entries with those of the outer one.
    auto saved_props = std::move(param_props_);
    param_props_.clear();
    auto f = parse_function_rest(start, is_async, is_gen, true, is_ctor, kind == MethodKind::Getter,
                                 kind == MethodKind::Setter, Atom());
    auto ctor_param_props = std::move(param_props_);
    param_props_ = std::move(saved_props);
    fn = saved;
    if (is_ctor) {
      auto ctor = make_box<Constructor>(a);
      ctor->span = span_from(start);
      ctor->key = *key;
      for (std::size_t i = 0; i < f->params.size(); ++i) {
        const Param& p = f->params[i];
        const MemberModifiers* pm = nullptr;
        for (auto& [idx, m] : ctor_param_props)
          if (idx == i) pm = &m;
        if (pm) {
          TsParamPropParam inner = p.pat.is<AssignPat>()
                                       ? TsParamPropParam(ArenaBox<AssignPat>(p.pat.get<AssignPat>()))
                                       : TsParamPropParam(ArenaBox<BindingIdent>(p.pat.get<BindingIdent>()));
          // For a destructuring pattern both lookups above find nothing, so this test has to come
          // before inner is used.
          if (!p.pat.is<AssignPat>() && !p.pat.is<BindingIdent>())
            fail("a parameter property must be an identifier", p.span);
          ctor->params.push(a, ParamOrTsParamProp(make_box<TsParamProp>(a, p.span, Vec<Decorator>{}, pm->accessibility,
                                                                        pm->is_override, pm->is_readonly, inner)));
        } else {
          ctor->params.push(a, ParamOrTsParamProp(make_box<Param>(a, p)));
        }
      }
      ctor->body = f->body;
      ctor->accessibility = mods.accessibility;
      return ClassMember(ctor);
    }
    if (priv) {
      // A getter and a setter may share one private name, so they are declared with separate bits.
      // A plain method takes both and clashes with either.
      declare_private(kind == MethodKind::Getter ? 1 : kind == MethodKind::Setter ? 2 : 3);
      return ClassMember(make_box<PrivateMethod>(a, span_from(start), *priv, f, kind, is_static, mods.accessibility,
                                                 mods.is_abstract, optional_method, mods.is_override));
    }
    return ClassMember(make_box<ClassMethod>(a, span_from(start), *key, f, kind, is_static, mods.accessibility,
                                             mods.is_abstract, optional_method, mods.is_override));
  }
  // a field
  if (key && !key->is<ComputedPropName>() && (key_is("constructor") || (is_static && key_is("prototype"))))
    fail("invalid field name", {pos(key_tok.start), pos(key_tok.end)});
  bool optional = false, definite = false;
  if (types() && is(T::Question)) {
    next();
    optional = true;
  } else if (types() && is(T::Bang)) {
    next();
    definite = true;
  }
  std::optional<ArenaBox<TsTypeAnn>> ann;
  if (types()) ann = try_parse_type_annotation();
  std::optional<Expr> value;
  if (eat(T::Eq)) {
    FnCtx saved = fn;
    // An initialiser runs like a method of its own, not as part of the code around the class. It
    // starts from a default context, so that an enclosing async function or generator does not
    // lend it `await` or `yield`.
    fn = FnCtx{};
    fn.in_function = true;
    fn.in_class_field = true;
    fn.allow_super_prop = true;
    fn.allow_new_target = true;
    push_scope(true);
    value = parse_assign();
    // The value is complete, so a waiting `{a = 1}` in it is an error. It must not be left for the
    // expression that surrounds the class.
    check_cover_init();
    pop_scope();
    fn = saved;
  }
  // A field ends like a statement, so a second member on the same line needs a `;` before it.
  semicolon();
  if (is_accessor) {
    // An auto-accessor makes both a getter and a setter, so it takes the private name as a whole,
    // and a separate `get #x` beside it is a duplicate.
    if (priv) declare_private(3);
    Key k = priv ? Key(make_box<PrivateName>(a, *priv)) : Key(*key);
    return ClassMember(make_box<AutoAccessor>(a, span_from(start), k, ann, value, Vec<Decorator>{}, is_static,
                                              mods.accessibility, mods.is_abstract, mods.is_override, definite));
  }
  if (priv) {
    declare_private(3);
    return ClassMember(make_box<PrivateProp>(a, span_from(start), *priv, ann, value, Vec<Decorator>{}, is_static,
                                             mods.accessibility, optional, mods.is_override, mods.is_readonly,
                                             definite));
  }
  return ClassMember(make_box<ClassProp>(a, span_from(start), *key, ann, value, Vec<Decorator>{}, is_static,
                                         mods.accessibility, mods.is_abstract, optional, mods.is_override,
                                         mods.is_readonly, mods.is_declare, definite));
}

}  // namespace ecma::parse_detail
