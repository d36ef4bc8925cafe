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

}  // namespace
}  // namespace ecma
