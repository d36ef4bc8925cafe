#include <gtest/gtest.h>

#include <string>

#include "ecma/ast/dump.h"
#include "ecma/parse/parse.h"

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
      {"var a = 1;", false},
      {"import x from 'y';", true},
      {"let a; export { a };", true},
      {"f(); import.meta.url;", true},
      {"await x;", true},
      {"await(x);", false},
      {"import('x');", false},
      {"with (a) b;", false},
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
  auto r = parse_expression("'a\xE2\x80\xA8" "b'");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->expr.get<Str>()->value.view(), "a\xE2\x80\xA8" "b");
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

TEST(Parse, ShebangAndBom) {
  auto r = parse("\xEF\xBB\xBF#!/usr/bin/env node\nx;");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->program.get<Script>()->shebang->view(), "/usr/bin/env node");
}

TEST(Parse, DeepNestingIsAnError) {
  for (std::string open : {"(", "[", "[{a:", "!", "a=", "`${", "-", "new ", "a?b:"}) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += open;
    auto r = parse(text);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().reason.find("too deep"), std::string::npos) << open << ": " << r.error().reason;
  }
  std::string blocks(50000, '{');
  EXPECT_FALSE(parse(blocks));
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
  ASSERT_NE(c.trailing(3), nullptr);
  EXPECT_EQ((*c.trailing(3))[0].text, " t");
  ASSERT_NE(c.leading(17), nullptr);
  EXPECT_EQ((*c.leading(17))[0].text, " l ");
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
        for (const Comment& cm : list) texts.push_back(cm.text);
    ASSERT_EQ(texts.size(), 1u) << c.text;
    EXPECT_EQ(texts[0], c.comment) << c.text;
  }
}

// Where the parser looks one token ahead across a comment, the comment is filed once, at the
// same place as anywhere else.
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
    const auto* list = c.trailing ? cs.trailing(c.key + 1) : cs.leading(c.key + 1);
    ASSERT_NE(list, nullptr) << c.text;
    EXPECT_EQ((*list)[0].text, " a ") << c.text;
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
