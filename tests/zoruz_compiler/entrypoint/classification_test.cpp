/*
 * Checks the rules that decide from names and syntax whether a function looks like a component, a
 * callee is a hook, or a call is one of the known wrappers. Small helpers build the syntax nodes
 * by hand, so no parser is involved apart from the JSON one used for type annotations. Each test
 * then passes these nodes straight to the predicate it covers.
 */
#include "zoruz_compiler/entrypoint/classification.h"

#include <gtest/gtest.h>

#include "support/json.h"

namespace zoruz_compiler::entrypoint::classification {
namespace {

namespace ast = zoruz_compiler_ast;

ast::Identifier ident(std::string name) {
  ast::Identifier id;
  id.name = std::move(name);
  return id;
}

// The property is an identifier even when computed is true, so the two forms differ only in the
// flag.
ast::Expression member(std::string object, std::string property, bool computed = false) {
  ast::MemberExpression m;
  m.object = ast::NodeBox<ast::Expression>(ast::Expression(ident(std::move(object))));
  m.property = ast::NodeBox<ast::Expression>(ast::Expression(ident(std::move(property))));
  m.computed = computed;
  return ast::Expression(std::move(m));
}

ast::Json annotation(const char* text) { return ast::Json(support::json::parse(text).value()); }

TEST(Classification, Names) {
  EXPECT_TRUE(is_component_name("App"));
  EXPECT_FALSE(is_component_name("app"));
  EXPECT_FALSE(is_component_name(""));
  // The name starts with an accented capital encoded as two bytes; only an ASCII capital counts as
  // the start of a component name.
  EXPECT_FALSE(is_component_name("\xC3\x89tat"));
  EXPECT_TRUE(is_hook_callee(ast::Expression(ident("useState"))));
  // A digit after "use" is enough for a hook name, while the lower-case letter in "user" and the
  // bare "use" are not.
  EXPECT_TRUE(is_hook_callee(ast::Expression(ident("use3"))));
  EXPECT_FALSE(is_hook_callee(ast::Expression(ident("user"))));
  EXPECT_FALSE(is_hook_callee(ast::Expression(ident("use"))));
  EXPECT_TRUE(is_hook_callee(member("Zoruz", "useState")));
  // Hook members need a capitalised object, a plain property access and a hook name as the
  // property; each of these three lines breaks one condition.
  EXPECT_FALSE(is_hook_callee(member("zoruz", "useState")));
  EXPECT_FALSE(is_hook_callee(member("Zoruz", "useState", true)));
  EXPECT_FALSE(is_hook_callee(member("Zoruz", "state")));
}

TEST(Classification, Wrappers) {
  EXPECT_EQ(wrapper_of_callee(ast::Expression(ident("memo"))), Wrapper::Memo);
  EXPECT_EQ(wrapper_of_callee(ast::Expression(ident("forwardRef"))), Wrapper::ForwardRef);
  EXPECT_EQ(wrapper_of_callee(member("Zoruz", "memo")), Wrapper::Memo);
  // The member's computed flag is not consulted.
  EXPECT_EQ(wrapper_of_callee(member("Zoruz", "forwardRef", true)), Wrapper::ForwardRef);
  // Only the Zoruz namespace holds the wrappers.
  EXPECT_EQ(wrapper_of_callee(member("Other", "memo")), std::nullopt);
  EXPECT_EQ(wrapper_of_callee(ast::Expression(ident("styled"))), std::nullopt);
  EXPECT_EQ(wrapper_name(Wrapper::ForwardRef), "forwardRef");
}

TEST(Classification, Parameters) {
  using Params = std::vector<ast::PatternLike>;
  // Identifiers keep the annotation in their rare part, reached through edit(), whereas the object
  // pattern below has the field directly.
  auto annotated = [](const char* text) {
    auto id = ident("props");
    id.rare.edit().type_annotation = annotation(text);
    return ast::PatternLike(std::move(id));
  };
  struct Case {
    const char* name;
    Params params;
    bool component;
  };
  // A lone rest parameter is rejected even though its argument is named "props", which alone would
  // be accepted.
  ast::RestElement rest;
  rest.argument = ast::NodeBox<ast::PatternLike>(ast::PatternLike(ident("props")));
  ast::ObjectPattern object_pattern;
  object_pattern.type_annotation =
      annotation(R"({"type":"TSTypeAnnotation","typeAnnotation":{"type":"TSStringKeyword"}})");
  const Case cases[] = {
      {"none", {}, true},
      {"props", {ident("props")}, true},
      {"props and ref", {ident("props"), ident("ref")}, true},
      {"props and forwardedRef", {ident("props"), ident("forwardedRef")}, true},
      {"props and other", {ident("props"), ident("other")}, false},
      {"three", {ident("a"), ident("ref"), ident("c")}, false},
      {"rest", {ast::PatternLike(rest)}, false},
      {"flow number",
       {annotated(R"({"type":"TypeAnnotation","typeAnnotation":{"type":"NumberTypeAnnotation"}})")},
       false},
      {"ts number", {annotated(R"({"type":"TSTypeAnnotation","typeAnnotation":{"type":"TSNumberKeyword"}})")}, false},
      {"flow object",
       {annotated(R"({"type":"TypeAnnotation","typeAnnotation":{"type":"ObjectTypeAnnotation"}})")},
       true},
      {"ts named", {annotated(R"({"type":"TSTypeAnnotation","typeAnnotation":{"type":"TSTypeReference"}})")}, true},
      {"object pattern with string type", {ast::PatternLike(object_pattern)}, false},
  };
  // The rows cover the count, the second name and the first type. No parameters or one will do, a
  // second must be named like a ref, and three fail even with "ref" in the middle. String and
  // number annotations rule a component out, while object and named types do not.
  for (const auto& c : cases) EXPECT_EQ(has_component_params(c.params), c.component) << c.name;
}

}  // namespace
}  // namespace zoruz_compiler::entrypoint::classification
