/*
 * Checks the two functions that give the raw source text of a string value: one for script string
 * literals, one for JSX attributes. Each table pairs a value with the raw text wanted, or nullopt
 * when there is none to give. A raw text is then put into a small program and parsed, and the
 * parsed string must hold the same value again.
 */
#include <gtest/gtest.h>

#include "ecma/parse/parse.h"
#include "parse_helper.h"
#include "zoruz_compiler/bridge/literals.h"

namespace literals_test_file {

namespace {

using zoruz_compiler_bridge::convert_ast_reverse::jsx_attribute_raw;
using zoruz_compiler_bridge::convert_ast_reverse::string_literal_raw;

struct Case {
  std::string value;
  std::optional<std::string> raw;
};

// Follows statement, expression and parentheses down to the string and gives null as soon as one
// of them is of another kind. The body must hold at least one item.
const ecma::Str* first_string(const ecma::Module& module) {
  const auto* stmt = module.body[0].sub<ecma::Stmt>();
  const auto* expr = stmt ? stmt->get<ecma::ExprStmt>() : nullptr;
  const auto* paren = expr ? expr->expr.get<ecma::ParenExpr>() : nullptr;
  return paren ? paren->expr.get<ecma::Str>() : nullptr;
}

TEST(Literals, StringLiteralRaw) {
  const Case cases[] = {
      {"", std::nullopt},
      {"plain text", std::nullopt},
      {"line\nbreak", std::nullopt},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"it's", R"("it's")"},
      {"a\\b", R"("a\\b")"},
      {"tab\there", R"("tab\there")"},
      {"\t\r\n", R"("\t\r\n")"},
      {"\xC3\xA9", R"("\u00E9")"},
      {"\xF0\x9F\x98\x80", R"("\uD83D\uDE00")"},
      {"\xED\xA0\x80", R"("\uD800")"},  // a lone surrogate, as the bundler keeps it
      {"\xE2\x80\xA8", R"("\u2028")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(string_literal_raw(c.value), c.raw) << c.value;
    // The lone surrogate, whose encoded bytes start with 0xED, is checked for its raw text only.
    if (!c.raw || c.value.find("\xED") != std::string::npos) continue;
    // The raw text reads back as the same value.
    auto parsed = bridge_test::parse_module("(" + *c.raw + ");");
    const ecma::Str* str = first_string(parsed.module());
    ASSERT_TRUE(str) << *c.raw;
    EXPECT_EQ(str->value.view(), c.value);
  }
}

TEST(Literals, JsxAttributeRaw) {
  // Double quotes are used unless the value holds one, then single quotes; a value with both gives
  // nullopt, since a JSX attribute has no backslash escape for a quote.
  const Case cases[] = {
      {"x", "\"x\""},         {"\xC3\xA9", "\"\xC3\xA9\""},    {"say \"hi\"", "'say \"hi\"'"},
      {"a\\\"b", "'a\\\"b'"},  // no escapes: the backslash stays one
      {"it's", "\"it's\""},   {"both \" and '", std::nullopt}, {"&amp; {x}", "\"&amp; {x}\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jsx_attribute_raw(c.value), c.raw) << c.value;
    if (!c.raw) continue;
    auto parsed = bridge_test::parse_module("<a b=" + *c.raw + " />;");
    const auto* stmt = parsed.module().body[0].sub<ecma::Stmt>();
    const auto* element = stmt->get<ecma::ExprStmt>()->expr.get<ecma::JSXElement>();
    ASSERT_TRUE(element) << *c.raw;
    const auto* attr = element->opening.attrs[0].get<ecma::JSXAttr>();
    ASSERT_TRUE(attr && attr->value);
    const auto* str = attr->value->get<ecma::Str>();
    ASSERT_TRUE(str) << *c.raw;
    EXPECT_EQ(str->value.view(), c.value);
  }
}

}  // namespace

}  // namespace literals_test_file
