#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "ecma/ast/dump.h"
#include "ecma/parse/lexer.h"
#include "ecma/parse/parse.h"
#include "ecma/parse/parser.h"

namespace ecma {
namespace {

std::expected<Ast, ParseError> parse(std::string_view text, Goal goal = Goal::Auto, Syntax syntax = Syntax::Es) {
  ParseOptions o;
  o.goal = goal;
  o.syntax = syntax;
  return parse_program(text, o);
}

TEST(Parse, DetectsModuleSyntax) {
  struct Case {
    const char* text;
    bool module;
  } cases[] = {
      {"var a = 1;", false},           {"import x from 'y';", true}, {"let a; export { a };", true},
      {"f(); import.meta.url;", true}, {"await x;", true},           {"await(x);", false},
      {"import('x');", false},         {"with (a) b;", false},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().display();
    EXPECT_EQ(is_module(r->program), c.module) << c.text;
  }
}

TEST(Parse, ExplicitGoalsAndErrors) {
  EXPECT_FALSE(parse("with (a) b;", Goal::Module));
  EXPECT_FALSE(parse("import x from 'y';", Goal::Script));
  auto r = parse("let a; let a;");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().reason.find("already been declared"), std::string::npos);
  EXPECT_EQ(r.error().span.lo, 12u);  // offset 11, plus 1
  EXPECT_FALSE(parse("@dec class A {}"));
  EXPECT_FALSE(parse("a: while (1) { continue b; }"));
  EXPECT_FALSE(parse("function f() { super.x; }"));
  EXPECT_FALSE(parse("async function f() { await (s) => u; }"));  // an arrow is no unary operand
  // Each exported name once, however it is exported.
  for (const char* twice : {"export const a = 1; export { b as a };", "export default 1; export { c as default };",
                            "export * as x from 'm'; export function x() {}"}) {
    auto d = parse(twice, Goal::Module);
    ASSERT_FALSE(d) << twice;
    EXPECT_TRUE(d.error().reason.starts_with("duplicate export of `")) << d.error().reason;
  }
  EXPECT_TRUE(parse("export const a = 1, b = 2; export { a as c, b as d }; export * from 'm';", Goal::Module));
  // A namespace's exports are its own: they collide neither with another's nor with the module's,
  // whose own are still checked past the namespace.
  for (const char* text :
       {"namespace A { export const x = 1; } namespace B { export const x = 2; } export const x = 3;",
        "declare module 'a' { export const y: number; } declare module 'b' { export const y: number; }",
        "export namespace N { export namespace M { export const z = 1; } export const z = 2; }"})
    EXPECT_TRUE(parse(text, Goal::Module, Syntax::Ts)) << text;
  auto outer =
      parse("export const x = 1; namespace A { export const y = 1; } export { z as x };", Goal::Module, Syntax::Ts);
  ASSERT_FALSE(outer);
  EXPECT_EQ(outer.error().reason, "duplicate export of `x`");
  // HTML-like comments end at U+2028 and U+2029 too, as `//` comments do
  for (const char* text : {"--> c\xE2\x80\xA8x = 1;", "<!-- c\xE2\x80\xA9x = 1;"}) {
    auto h = parse(text, Goal::Script);
    ASSERT_TRUE(h) << text << ": " << h.error().display();
    EXPECT_EQ(h->program.get<Script>()->body.size(), 1u) << text;
  }
  // Source text that is not UTF-8 (a stray byte, a truncated sequence, an encoded surrogate) is
  // refused where it starts, in every syntax: literal values and comments could not carry it.
  for (const char* bad : {"x = '\xD6';", "x = `\xE2\x82`;", "/* \xED\xA0\x80 */ x;"}) {
    for (Syntax syntax : {Syntax::Es, Syntax::Ts, Syntax::FlowJsx}) {
      auto e = parse(bad, Goal::Auto, syntax);
      ASSERT_FALSE(e) << bad;
      EXPECT_EQ(e.error().reason, "source text is not valid UTF-8");
      EXPECT_EQ(e.error().span.lo, std::string_view(bad).find_first_of("\xD6\xE2\xED") + 1) << bad;
    }
  }
  auto e = parse_expression("'\xC3'");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().span.lo, 2u);
}

TEST(Parse, OptionalChainLinks) {
  auto r = parse_expression("a?.b.c");
  ASSERT_TRUE(r);
  auto* outer = r->expr.get<OptChainExpr>();
  ASSERT_NE(outer, nullptr);
  EXPECT_FALSE(outer->optional);
  auto* m = outer->base.get<MemberExpr>();
  ASSERT_NE(m, nullptr);
  auto* inner = m->obj.get<OptChainExpr>();
  ASSERT_NE(inner, nullptr);
  EXPECT_TRUE(inner->optional);
}

TEST(Parse, LineContinuationsAddNothing) {
  // `\` before LF, CR LF, U+2028 or U+2029 continues a string (and a template's cooked value)
  for (std::string sep : {"\n", "\r\n", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    auto r = parse_expression("'a\\" + sep + "b'");
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->expr.get<Str>()->value.view(), "ab");
    auto t = parse_expression("`a\\" + sep + "b`");
    ASSERT_TRUE(t) << t.error().display();
    EXPECT_EQ(t->expr.get<Tpl>()->quasis[0].cooked->view(), "ab");
  }
  // unescaped, the separators are part of the value
  auto r = parse_expression(
      "'a\xE2\x80\xA8"
      "b'");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->expr.get<Str>()->value.view(),
            "a\xE2\x80\xA8"
            "b");
}

TEST(Lexer, NumericLiteralsAtTheEdgesOfThePlainInteger) {
  // Plain decimal integers of up to 15 digits are read apart from the other numeric literals:
  // each case pins the value (the C++ literal beside it is rounded as JavaScript rounds) and the
  // raw text at the edges of that form, and the errors of what continues a number.
  struct Case {
    const char* text;
    double value;
    const char* raw;
  };
  const Case cases[] = {
      {"0", 0, "0"},
      {"7", 7, "7"},
      {"42", 42, "42"},
      {"123456789012345", 123456789012345.0, "123456789012345"},
      {"999999999999999", 999999999999999.0, "999999999999999"},
      {"1234567890123456", 1234567890123456.0, "1234567890123456"},
      {"9007199254740993", 9007199254740993.0, "9007199254740993"},
      {"123456789012345678901234567890", 123456789012345678901234567890.0, "123456789012345678901234567890"},
      {"08", 8, "08"},
      {"010", 8, "010"},
      {"09.5", 9.5, "09.5"},
      {"1.", 1, "1."},
      {"1.5", 1.5, "1.5"},
      {".5", 0.5, ".5"},
      {"1e3", 1000, "1e3"},
      {"1E-2", 0.01, "1E-2"},
      {"1_000", 1000, "1_000"},
      {"0x1F", 31, "0x1F"},
      {"0b101", 5, "0b101"},
      {"0o17", 15, "0o17"},
      {"0.1", 0.1, "0.1"},
      {"5 ", 5, "5"},
      {"5\n", 5, "5"},
      {"5/*c*/", 5, "5"},
  };
  for (const auto& c : cases) {
    auto r = parse_expression(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().display();
    const Num* num = r->expr.get<Num>();
    ASSERT_NE(num, nullptr) << c.text;
    EXPECT_EQ(num->value, c.value) << c.text;
    ASSERT_TRUE(num->raw) << c.text;
    EXPECT_EQ(num->raw->view(), c.raw) << c.text;
  }
  // The token after an integer starts where the digits end.
  auto sum = parse_expression("12+3");
  ASSERT_TRUE(sum) << sum.error().display();
  const BinExpr* bin = sum->expr.get<BinExpr>();
  ASSERT_NE(bin, nullptr);
  EXPECT_EQ(bin->right.get<Num>()->value, 3);
  EXPECT_EQ(bin->left.get<Num>()->raw->view(), "12");
  auto member = parse_expression("1..toString");
  ASSERT_TRUE(member) << member.error().display();
  EXPECT_TRUE(member->expr.is<MemberExpr>());
  // a leading zero makes a legacy literal, which strict code rejects; a lone zero does not
  EXPECT_FALSE(parse("x = 08;", Goal::Module));
  EXPECT_FALSE(parse("x = 010;", Goal::Module));
  EXPECT_TRUE(parse("x = 0;", Goal::Module));
  // a BigInt, not a number
  auto big = parse_expression("12n");
  ASSERT_TRUE(big) << big.error().display();
  EXPECT_TRUE(big->expr.is<BigInt>());
  const std::pair<const char*, const char*> errors[] = {
      {"1a", "identifier starts immediately after numeric literal"},
      {"12$", "identifier starts immediately after numeric literal"},
      {"3in x", "identifier starts immediately after numeric literal"},
      {"1\\u0061", "identifier starts immediately after numeric literal"},
      {"1\xC3\xA9", "identifier starts immediately after numeric literal"},
      {"1__0", "invalid numeric separator"},
      {"1_", "invalid numeric separator"},
      {"08n", nullptr},  // an error, whichever part of it is named
  };
  for (const auto& [text, reason] : errors) {
    auto r = parse_expression(text);
    ASSERT_FALSE(r) << text;
    if (reason) {
      EXPECT_EQ(r.error().reason, reason) << text << ": " << r.error().display();
    }
  }
}

TEST(Lexer, LiteralsTakeNothingFromTheTokensBeforeThem) {
  // Each literal's own parts (a pattern's flags, a number's raw text and value, a template's
  // raw chunks) come from its own text, whatever token was scanned before it.
  auto r = parse_expression("[/a/gi, /b/, 1.5, 0x10, 2n, 08, 7, `t${x}u`, `v`, /c/m, x, 'q', 3]");
  ASSERT_TRUE(r) << r.error().display();
  const ArrayLit* arr = r->expr.get<ArrayLit>();
  ASSERT_NE(arr, nullptr);
  ASSERT_EQ(arr->elems.size(), 13u);
  auto elem = [&](std::size_t i) -> const Expr& { return arr->elems[i]->expr; };
  auto regex = [&](std::size_t i, const char* exp, const char* flags) {
    const Regex* re = elem(i).get<Regex>();
    ASSERT_NE(re, nullptr) << i;
    EXPECT_EQ(re->exp.view(), exp) << i;
    EXPECT_EQ(re->flags.view(), flags) << i;
  };
  regex(0, "a", "gi");
  regex(1, "b", "");
  regex(9, "c", "m");
  const std::tuple<std::size_t, double, const char*> nums[] = {
      {2, 1.5, "1.5"}, {3, 16, "0x10"}, {5, 8, "08"}, {6, 7, "7"}, {12, 3, "3"}};
  for (const auto& [i, value, raw] : nums) {
    const Num* num = elem(i).get<Num>();
    ASSERT_NE(num, nullptr) << i;
    EXPECT_EQ(num->value, value) << i;
    ASSERT_TRUE(num->raw) << i;
    EXPECT_EQ(num->raw->view(), raw) << i;
  }
  const BigInt* big = elem(4).get<BigInt>();
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->value.view(), "2");
  const Tpl* t = elem(7).get<Tpl>();
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->quasis.size(), 2u);
  EXPECT_EQ(t->quasis[0].raw.view(), "t");
  EXPECT_EQ(t->quasis[1].raw.view(), "u");
  const Tpl* v = elem(8).get<Tpl>();
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->quasis.size(), 1u);
  EXPECT_EQ(v->quasis[0].raw.view(), "v");
  EXPECT_EQ(elem(11).get<Str>()->value.view(), "q");
}

TEST(Parse, NamesOfEveryLengthAndTail) {
  // ASCII runs of lengths around the scanner's 16-byte steps, then a tail that is plain, a
  // non-ASCII letter, a \u escape, punctuation, or the end of the text.
  struct Tail {
    const char* text;
    const char* decoded;
  };
  const Tail tails[] = {{"", ""}, {"\xC3\xA9", "\xC3\xA9"}, {"\\u0061", "a"}, {"$_9", "$_9"}};
  for (std::size_t len : {1, 7, 8, 15, 16, 17, 31, 32, 33}) {
    std::string run;
    for (std::size_t i = 0; i < len; ++i) run += "aZ_$09"[i % 6];
    for (const Tail& t : tails) {
      for (const char* after : {"", ".x", " ", ")"}) {
        std::string name = run + t.text;
        std::string text = std::string(*after == ')' ? "(" : "") + name + after;
        auto r = parse_expression(text);
        ASSERT_TRUE(r) << text << ": " << r.error().display();
        const Expr* e = &r->expr;
        if (auto* m = e->get<MemberExpr>()) e = &m->obj;
        if (auto* pe = e->get<ParenExpr>()) e = &pe->expr;
        auto* id = e->get<Ident>();
        ASSERT_NE(id, nullptr) << text;
        EXPECT_EQ(id->sym.view(), run + t.decoded) << text;
        std::uint32_t lo = *after == ')' ? 2 : 1;
        EXPECT_EQ(id->span, (Span{lo, lo + static_cast<std::uint32_t>(name.size())})) << text;
      }
    }
  }
  // a name that runs into a character that cannot continue it
  auto bad = parse_expression("abcdefghijklmnopq\\x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().span, (Span{18, 19}));
}

TEST(Lexer, EveryKeywordAndNothingNearIt) {
  const char* words[] = {"as",        "do",        "if",        "in",         "is",         "of",         "any",
                         "for",       "get",       "let",       "new",        "out",        "set",        "try",
                         "var",       "case",      "else",      "enum",       "eval",       "from",       "meta",
                         "null",      "this",      "true",      "type",       "void",       "with",       "await",
                         "async",     "break",     "catch",     "class",      "const",      "defer",      "false",
                         "infer",     "keyof",     "never",     "super",      "throw",      "using",      "while",
                         "yield",     "bigint",    "checks",    "delete",     "export",     "global",     "import",
                         "module",    "number",    "opaque",    "object",     "public",     "return",     "switch",
                         "static",    "source",    "string",    "symbol",     "typeof",     "target",     "unique",
                         "asserts",   "boolean",   "default",   "declare",    "extends",    "finally",    "package",
                         "private",   "require",   "unknown",   "accessor",   "abstract",   "continue",   "debugger",
                         "function",  "override",  "readonly",  "arguments",  "interface",  "intrinsic",  "namespace",
                         "protected", "satisfies", "undefined", "instanceof", "implements", "constructor"};
  // The lexer reads a name with sixteen bytes from its start in one load and one at the end of
  // the text byte by byte: both must agree with keyword_of.
  auto lexed_kw = [](const std::string& text) {
    Arena arena;
    parse_detail::Lexer lex(arena, text, false);
    parse_detail::Token tok;
    EXPECT_TRUE(lex.next(tok)) << text;
    EXPECT_EQ(tok.kind, parse_detail::T::Name) << text;
    return tok.kw;
  };
  auto check_lexed = [&](const std::string& w) {
    const parse_detail::Kw k = parse_detail::keyword_of(w);
    for (const std::string& text : {w, w + "(" + std::string(16, ' '), " " + w + ".x"})
      EXPECT_EQ(lexed_kw(text), k) << w << " in '" << text << "'";
  };
  std::set<parse_detail::Kw> seen;
  for (std::string w : words) {
    const parse_detail::Kw k = parse_detail::keyword_of(w);
    EXPECT_NE(k, parse_detail::Kw::None) << w;
    EXPECT_TRUE(seen.insert(k).second) << w;
    check_lexed(w);
    // one letter more, one less, or one changed: no longer that keyword
    const std::size_t half = w.size() / 2;
    for (std::string near : {w + "s", w.substr(0, w.size() - 1), w.substr(1), std::string("_").append(w, 1),
                             w.substr(0, w.size() - 1) + "_", w.substr(0, half) + "_" + w.substr(half + 1)}) {
      EXPECT_NE(parse_detail::keyword_of(near), k) << w << " / " << near;
      if (!near.empty()) check_lexed(near);
    }
  }
}

TEST(Parse, KeywordsOnlyWhereSpelledExactly) {
  // Words one letter away from a keyword, or differing in case, are plain names; the keywords
  // themselves keep their meaning.
  for (const char* name : {"constructo", "constructorx", "Const", "retur", "returns", "i", "iff", "instanceOf",
                           "typeofx", "awai", "yieldd", "nul", "thi", "voi"}) {
    auto r = parse_expression(name);
    ASSERT_TRUE(r) << name << ": " << r.error().display();
    ASSERT_NE(r->expr.get<Ident>(), nullptr) << name;
  }
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {{"var if = 1", false},         {"var iff = 1", true},
                        {"var instanceof = 1", false}, {"var instanceOf = 1", true},
                        {"var debugger = 1", false},   {"var debugge = 1", true},
                        {"var implements = 1", true},  {"'use strict'; var implements = 1", false},
                        {"var null = 1", false},       {"var nulls = 1", true}};
  for (const auto& c : cases) EXPECT_EQ(parse(c.text, Goal::Script).has_value(), c.ok) << c.text;
}

TEST(Parse, SingleNameArrowHeads) {
  // What may stand between a lone parameter and its `=>`, and what follows a name that is not
  // one: the parser looks at the text after a name to skip the lookahead where it can.
  struct Case {
    const char* text;
    bool arrow;  // an arrow function; otherwise some other expression
    bool ok;
  };
  const Case cases[] = {
      {"x => x", true, true},         {"x\t=> x", true, true},
      {"x /* c */ => x", true, true}, {"x /* \n */ => x", false, false},
      {"x // c\n=> x", false, false}, {"x\n=> x", false, false},
      {"x = y", false, true},         {"x == y", false, true},
      {"x.y", false, true},           {"x .5", false, false},
      {"x y", false, false},          {"x in y", false, true},
      {"x\\u0061", false, true},      {"x 'a", false, false},
      {"x \xC3\xA9", false, false},   {"x < y", false, true},
      {"x - y", false, true},         {"x / y", false, true},
      {"x\r\n=> x", false, false},    {"x\n\n=> x", false, false},
      {"x\n= y", false, true},        {"x\r\n=== y", false, true},
      {"x=y", false, true},           {"x=>x", true, true},
      {"x\n.y", false, true},         {"x\n'a", false, false},
      {"x\n-->", false, true},        {"x =", false, false},
  };
  for (const auto& c : cases) {
    auto r = parse_expression(c.text);
    ASSERT_EQ(r.has_value(), c.ok) << c.text << ": " << (r ? "accepted" : r.error().display());
    if (r) {
      EXPECT_EQ(r->expr.is<ArrowExpr>(), c.arrow) << c.text;
    }
  }
  // A token that does not lex fails first, before the reserved word in front of it.
  const std::pair<const char*, const char*> lex_errors[] = {{"enum x\\u00zz", "invalid Unicode escape"},
                                                            {"enum 'x", "unterminated string literal"}};
  for (const auto& [text, reason] : lex_errors) {
    auto r = parse_expression(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().reason, reason) << text << ": " << r.error().display();
  }
}

TEST(Parse, RedeclarationsAroundCatchAndForHeads) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"try {} catch (e) { let e; }", false},
      {"try {} catch (e) { { let e; } }", true},
      {"try {} catch ([e]) { var e; }", false},
      {"try {} catch (e) { var e; }", true},
      {"try {} catch (e) { for (var e of []) {} }", true},
      {"try {} catch (e) { for (var e in {}) {} }", true},
      {"try {} catch ({e}) { for (var e of []) {} }", false},
      {"for (let x of y) { var x; }", false},
      {"for (let x in y) { var x; }", false},
      {"for (const x of y) { { var x; } }", false},
      {"for (let x;;) { var x; }", false},
      {"for (let x of y) { let x; }", true},
      {"for (var x of y) { var x; }", true},
      {"for (let [x, x] of y) {}", false},
      {"for (let x of y) { function f() { var x; } }", true},
  };
  for (const auto& c : cases) EXPECT_EQ(bool(parse(c.text, Goal::Script)), c.ok) << c.text;
}

// Scopes of many names look them up through an index: a redeclaration is found at every scope
// size, for names that share long heads and tails, and distinct names never clash.
TEST(Parse, RedeclarationsInScopesOfEveryCount) {
  const std::string head(20, 'h'), tail(20, 't');
  const auto name = [&](int i, bool long_name) {
    return long_name ? head + std::to_string(i) + tail : "v" + std::to_string(i);
  };
  for (bool long_name : {false, true}) {
    for (int count : {1, 2, 16, 17, 18, 47, 48, 49, 100, 1000}) {
      std::string distinct;
      for (int i = 0; i < count; ++i) distinct += "let " + name(i, long_name) + ";\n";
      for (const char* wrap : {"%", "function f() { % }", "{ % }"}) {
        const auto wrapped = [&](const std::string& body) {
          std::string w = wrap;
          return w.replace(w.find('%'), 1, body);
        };
        EXPECT_TRUE(parse(wrapped(distinct), Goal::Script)) << count << " " << wrap;
        for (int again : {0, count / 2, count - 1}) {
          EXPECT_FALSE(parse(wrapped(distinct + "let " + name(again, long_name) + ";"), Goal::Script))
              << count << " " << again << " " << wrap;
          // var after let in the same scope, and var names that only a block below declares
          EXPECT_FALSE(parse(wrapped(distinct + "var " + name(again, long_name) + ";"), Goal::Script))
              << count << " " << again << " " << wrap;
          EXPECT_TRUE(parse(wrapped(distinct + "{ let " + name(again, long_name) + "; }"), Goal::Script))
              << count << " " << again << " " << wrap;
        }
        EXPECT_TRUE(parse(wrapped(distinct + "let " + name(count, long_name) + ";"), Goal::Script)) << count;
      }
    }
  }
}

// A repeated parameter is reported at its second occurrence, whether the list is short or long
// (long lists are checked through a set), in every function form that forbids repeats.
TEST(Parse, RepeatedParametersAtAnyCount) {
  const auto list = [](int count, int first, int second) {
    std::string out;
    for (int i = 0; i < count; ++i) out += (i ? ", p" : "p") + std::to_string(i == second ? first : i);
    return out;
  };
  struct Case {
    std::string head;  // the function up to its parameters
    std::string tail;  // what follows them
    bool repeats_allowed;
  } forms[] = {
      {"function f(", ") {}", true}, {"function f(", ") { 'use strict'; }", false}, {"(", ") => {};", false},
      {"({ m(", ") {} });", false},  {"function f(a = 1, ", ") {}", false},
  };
  for (const auto& form : forms)
    for (int count : {3, 40}) {
      const std::string clean = form.head + list(count, 0, -1) + form.tail;
      EXPECT_TRUE(bool(parse(clean, Goal::Script))) << clean;
      // Two repeats: the first to come second is the one reported.
      std::string text = form.head + list(count, count / 2, count - 1) + form.tail;
      const std::string second = ", p" + std::to_string(count / 2);
      text.replace(text.find(", p1"), 4, second);
      auto result = parse(text, Goal::Script);
      if (form.repeats_allowed) {
        EXPECT_TRUE(bool(result)) << text;
        continue;
      }
      ASSERT_FALSE(bool(result)) << text;
      EXPECT_EQ(result.error().reason, "duplicate parameter name") << text;
      // Past the ", " before the name; positions count from 1.
      EXPECT_EQ(result.error().span.lo, text.find(second, text.find(second) + 1) + 2 + 1) << text;
    }
}

TEST(Parse, ShebangAndBom) {
  auto r = parse("\xEF\xBB\xBF#!/usr/bin/env node\nx;");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->program.get<Script>()->shebang->view(), "/usr/bin/env node");
}

// The parser builds some expressions as two words (pointer, index); they must be the Expr that
// `Expr(box)` builds, for the first, the last and alternatives between.
template <class N>
void expect_words_match(N& node) {
  ArenaBox<N> box(&node);
  Expr direct(box);
  Expr built = parse_detail::ExprWords(box).expr();
  EXPECT_EQ(built.index(), direct.index());
  EXPECT_EQ(built.get<N>(), &node);
  Expr back = parse_detail::ExprWords(direct).expr();
  EXPECT_EQ(back.index(), direct.index());
  EXPECT_EQ(back.get<N>(), &node);
  // stored into a field that held another alternative
  Expr field(ArenaBox<Invalid>(nullptr));
  parse_detail::ExprWords(direct).put(field);
  EXPECT_EQ(field.index(), direct.index());
  EXPECT_EQ(field.get<N>(), &node);
  EXPECT_TRUE(parse_detail::ExprWords(direct).is<N>());
  EXPECT_EQ(parse_detail::ExprWords(direct).get<N>(), &node);
  EXPECT_EQ(parse_detail::ExprWords(direct).get<BinExpr>(), nullptr);
}

TEST(Parse, ExprWordsAreTheExprTheyStandFor) {
  ThisExpr this_expr{};
  MemberExpr member{};
  Ident ident{};
  Str str{};
  Num num{};
  TaggedTpl tagged{};
  TsNonNullExpr non_null{};
  OptChainExpr chain{};
  Invalid invalid{};
  expect_words_match(this_expr);
  expect_words_match(member);
  expect_words_match(ident);
  expect_words_match(str);
  expect_words_match(num);
  expect_words_match(tagged);
  expect_words_match(non_null);
  expect_words_match(chain);
  expect_words_match(invalid);
}

TEST(Parse, DeepNestingIsAnError) {
  for (std::string open :
       {"(", "[", "[{a:", "!", "a=", "a**", "`${", "-", "new ", "a?b:", "if (a) ", "if (a) ; else { "}) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += open;
    auto r = parse(text);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().reason.find("too deep"), std::string::npos) << open << ": " << r.error().reason;
  }
  std::string blocks(50000, '{');
  EXPECT_FALSE(parse(blocks));
}

// `new async(x)`: `async` is the callee and `(x)` its arguments, as for any other name.
TEST(Parse, NewAsyncTakesTheArgumentsOfTheNew) {
  for (const char* text : {"new async(x)(y);", "new async\n(x)(y);", "new async(x).p;", "new async;"}) {
    for (Syntax syntax : {Syntax::Es, Syntax::EsJsx, Syntax::Ts, Syntax::Tsx, Syntax::Flow}) {
      std::string other = text;
      other.replace(other.find("async"), 5, "asynd");
      auto r = parse(text, Goal::Script, syntax), o = parse(other, Goal::Script, syntax);
      ASSERT_TRUE(r && o) << text;
      std::string want = ecma::dump_tree(o->program);
      for (std::size_t at; (at = want.find("asynd")) != std::string::npos;) want.replace(at, 5, "async");
      EXPECT_EQ(ecma::dump_tree(r->program), want) << text << " " << int(syntax);
    }
  }
}

// The limit counts levels as written (a bracket, an element, an arrow), whatever the parser passes
// through to reach them, and each syntax reaches it; the error names it.
TEST(Parse, NestingLimitCountsWrittenLevels) {
  struct Case {
    const char* open;
    const char* inner;
    const char* close;
    Syntax syntax;
  } cases[] = {
      {"(", "0", ")", Syntax::Es},         {"[", "0", "]", Syntax::Es},    {"({a:", "0", "})", Syntax::Es},
      {"f(", "0", ")", Syntax::Es},        {"`${", "0", "}`", Syntax::Es}, {"((x) => ", "x", ")", Syntax::Es},
      {"<b>", "x", "</b>", Syntax::EsJsx}, {"(", "0", ")", Syntax::Tsx},   {"((x: T) => ", "x", ")", Syntax::Ts},
      {"[", "0", "]", Syntax::Flow},       {"{ ", "", " }", Syntax::Es},   {"if (a) ", ";", "", Syntax::Es},
  };
  for (const auto& c : cases) {
    for (int levels : {4000, 10001}) {
      std::string text;
      for (int i = 0; i < levels; ++i) text += c.open;
      text += c.inner;
      for (int i = 0; i < levels; ++i) text += c.close;
      auto r = parse(text + ";", Goal::Script, c.syntax);
      if (levels < 10000) {
        EXPECT_TRUE(r) << c.open << ": " << r.error().display();
      } else {
        ASSERT_FALSE(r) << c.open;
        EXPECT_EQ(r.error().reason, "nesting too deep: more than 10000 levels") << c.open;
      }
    }
  }
}

// Chains that lean left, and `else if` arms, are read without nesting: their length is free.
TEST(Parse, LongChainsAndElseIfArmsAreNoNesting) {
  struct Case {
    const char* head;
    const char* link;
  } cases[] = {{"a", " + b"}, {"a", " || b"}, {"a", ".b"}, {"a", "[0]"}, {"a", " ?? b"}};
  for (const auto& c : cases) {
    std::string text = c.head;
    for (int i = 0; i < 100000; ++i) text += c.link;
    text += ";";
    auto r = parse(text);
    ASSERT_TRUE(r) << c.link << ": " << r.error().display();
    const Expr* e = &r->program.get<Script>()->body[0].get<ExprStmt>()->expr;
    int links = 0;
    for (;; ++links) {
      if (auto* b = e->get<BinExpr>())
        e = &b->left;
      else if (auto* m = e->get<MemberExpr>())
        e = &m->obj;
      else
        break;
    }
    EXPECT_EQ(links, 100000) << c.link;
  }
  std::string arms = "function f(x) {\n";
  for (int i = 0; i < 20000; ++i)
    arms += (i ? "else if (x === " : "if (x === ") + std::to_string(i) + ") { return " + std::to_string(i) + "; }\n";
  arms += "else return -1;\n}";
  auto r = parse(arms);
  ASSERT_TRUE(r) << r.error().display();
  const auto& body = r->program.get<Script>()->body[0].sub<Decl>()->get<FnDecl>()->function->body->stmts;
  ASSERT_EQ(body.size(), 1u);
  int count = 0;
  const Stmt* s = &body[0];
  while (auto* i = s->get<IfStmt>()) {
    ++count;
    EXPECT_TRUE(i->cons.is<BlockStmt>());
    if (!i->alt) break;
    s = &*i->alt;
  }
  EXPECT_EQ(count, 20000);
  EXPECT_TRUE(s->is<ReturnStmt>());
  // every arm keeps its own test and consequent, in order, at every chain length
  for (int n = 1; n <= 9; ++n) {
    std::string chain;
    for (int i = 0; i < n; ++i)
      chain += (i ? " else if (x === " : "if (x === ") + std::to_string(i) + ") y = " + std::to_string(i) + ";";
    chain += " else z;";
    auto rc = parse(chain);
    ASSERT_TRUE(rc) << chain << ": " << rc.error().display();
    const Stmt* at = &rc->program.get<Script>()->body[0];
    for (int i = 0; i < n; ++i) {
      auto* arm = at->get<IfStmt>();
      ASSERT_NE(arm, nullptr) << chain << " arm " << i;
      EXPECT_EQ(arm->test.get<BinExpr>()->right.get<Num>()->value, i) << chain;
      EXPECT_EQ(arm->cons.get<ExprStmt>()->expr.get<AssignExpr>()->right.get<Num>()->value, i) << chain;
      ASSERT_TRUE(arm->alt) << chain;
      at = &*arm->alt;
    }
    EXPECT_TRUE(at->is<ExprStmt>()) << chain;
  }
  // Annex B functions and labels in the arms read as before
  EXPECT_TRUE(parse("if (a) function f() {} else if (b) function g() {} else function h() {}", Goal::Script));
  EXPECT_FALSE(parse("if (a) ; else if (b) function* g() {}", Goal::Script));
  EXPECT_TRUE(parse("if (a) ; else if (b) l: x; else m: y;", Goal::Script));
  EXPECT_FALSE(parse("if (a) ; else if (b) let x = 1;", Goal::Script));
}

TEST(Parse, Jsx) {
  auto r = parse("<a.b x='1' {...y}>t{z}<c/></a.b>;", Goal::Auto, Syntax::EsJsx);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE(parse("<a></b>;", Goal::Auto, Syntax::EsJsx));
  EXPECT_FALSE(parse("<a/>;", Goal::Auto, Syntax::Es));
}

TEST(Parse, CommentsAreFiled) {
  Comments c;
  auto r = parse_program("a; // t\n/* l */ b;", {}, &c);
  ASSERT_TRUE(r);
  ASSERT_EQ(c.trailing(3).size(), 1u);
  EXPECT_EQ(c.trailing(3)[0].text, " t");
  ASSERT_EQ(c.leading(17).size(), 1u);
  EXPECT_EQ(c.leading(17)[0].text, " l ");
}

TEST(Parse, BlockCommentEndsAndLineBreaks) {
  struct Case {
    const char* text;
    bool ok;
    const char* comment;  // the text of the one comment, when ok
  } cases[] = {
      {"a/**/;", true, ""},
      {"a/***/;", true, "*"},
      {"a/*/ */;", true, "/ "},
      {"a/* * / **/;", true, " * / *"},
      {"a/*/", false, nullptr},
      {"a/* *", false, nullptr},
      {"a/**", false, nullptr},
      // a line break inside a comment separates statements as one outside it does
      {"a /* x\n */ b", true, " x\n "},
      {"a\n/* x\n */ b", true, " x\n "},
      {"a /* x */ b", false, nullptr},
      {"a /* \xE2\x80\xA8 */ b", true, " \xE2\x80\xA8 "},
  };
  for (const auto& c : cases) {
    Comments cs;
    auto r = parse_program(c.text, {}, &cs);
    ASSERT_EQ(bool(r), c.ok) << c.text;
    if (!c.ok) continue;
    std::vector<std::string> texts;
    for (const auto* table : {&cs.all_leading(), &cs.all_trailing()})
      for (const auto& [pos, list] : *table)
        for (const Comment& cm : list) texts.push_back(std::string(cm.text));
    ASSERT_EQ(texts.size(), 1u) << c.text;
    EXPECT_EQ(texts[0], c.comment) << c.text;
  }
}

// Where the parser looks one token ahead across a comment, the comment is filed once, at the
// same place as anywhere else.
TEST(Parse, LineBreaksInCommentsAtEveryOffset) {
  // The scans for a line break in a comment read sixteen bytes at a time: a line terminator, or a
  // character that shares the first byte of U+2028 and U+2029, at every offset of a comment.
  struct Term {
    const char* text;
    bool breaks;
  };
  const Term terms[] = {
      {"\n", true},           {"\r", true}, {"\xE2\x80\xA8", true}, {"\xE2\x80\xA9", true}, {"\xE2\x80\xA0", false},
      {"\xE2\x82\xAC", false}};
  auto one_comment = [](const std::string& text) -> std::optional<std::string> {
    Comments cs;
    if (!parse_program(text, {}, &cs)) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto* table : {&cs.all_leading(), &cs.all_trailing()})
      for (const auto& [pos, list] : *table)
        for (const Comment& cm : list) texts.push_back(std::string(cm.text));
    EXPECT_EQ(texts.size(), 1u) << text;
    return texts.empty() ? std::string() : texts[0];
  };
  for (const Term& t : terms) {
    for (std::size_t k = 0; k < 40; ++k) {
      const std::string pad(k, 'x'), tail(40 - k, 'y');
      // in a block comment, a line break separates the statements around it
      const std::string block = "a /*" + pad + t.text + tail + "*/ b";
      EXPECT_EQ(one_comment(block).has_value(), t.breaks) << k << ": " << block;
      // a line comment ends at it
      const std::string line = "a //" + pad + t.text + tail + "\nb";
      EXPECT_EQ(one_comment(line), t.breaks ? pad : pad + t.text + tail) << k << ": " << line;
    }
  }
}

TEST(Parse, LookaheadKeepsComments) {
  struct Case {
    const char* text;
    bool trailing;
    std::uint32_t key;  // offset the comment is filed at (positions count from 1)
  } cases[] = {
      {"let /* a */ x = 1;", true, 3},
      {"let\n/* a */ x = 1;", false, 12},
      {"async /* a */ function f() {}", true, 5},
      {"/* a */ import x from 'y';", false, 8},
      {"/* a */ import /* b */ ('y');", false, 8},
  };
  for (const auto& c : cases) {
    Comments cs;
    auto r = parse_program(c.text, {}, &cs);
    ASSERT_TRUE(r) << c.text << ": " << r.error().display();
    std::size_t count = 0;
    for (const auto* table : {&cs.all_leading(), &cs.all_trailing()})
      for (const auto& [pos, list] : *table) count += list.size();
    EXPECT_EQ(count, std::string_view(c.text).find("/* b */") == std::string_view::npos ? 1u : 2u) << c.text;
    const CommentSpan list = c.trailing ? cs.trailing(c.key + 1) : cs.leading(c.key + 1);
    ASSERT_FALSE(list.empty()) << c.text;
    EXPECT_EQ(list[0].text, " a ") << c.text;
  }
}

// TypeScript `( name : …` and `( name ? …`: an arrow head, or the same error at that `:` or `?`
// whatever stands around it.
TEST(Parse, TypedArrowHeads) {
  struct Case {
    const char* text;
    int colon;  // offset of the `:` the error points at, or -1 when the text parses
  } cases[] = {
      {"(x: T) => x;", -1},
      {"(x: T, y?: U): V => x;", -1},
      {"a ? (x: T) => x : (y);", -1},
      {"f((x: T) => x, (y) => y);", -1},
      {"(x: T);", 2},
      {"(x : T);", 3},
      {"(x\t: T) + 1;", 3},
      {"(x/**/: T);", 6},
      {"(x: T, y) + 1;", 2},
      {"(a, b?: T, c: U): V => a;", -1},
      {"(x?) => x;", -1},
      {"(a ? b : c, d ?? e, f?.g, h ? .5 : 1);", -1},
      {"(a, b: T);", 5},
      {"(a,\n b ?: T);", 7},
      {"(x?: T) + 1;", 2},
      {"(x ?, y);", 3},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text, Goal::Auto, Syntax::Ts);
    if (c.colon < 0) {
      EXPECT_TRUE(r) << c.text << ": " << r.error().display();
      continue;
    }
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().reason, "type annotations on arrow parameters are not supported in this mode") << c.text;
    EXPECT_EQ(r.error().span.lo, std::uint32_t(c.colon) + 1) << c.text;
    EXPECT_EQ(r.error().span.hi, std::uint32_t(c.colon) + 2) << c.text;
  }
}

}  // namespace
}  // namespace ecma
