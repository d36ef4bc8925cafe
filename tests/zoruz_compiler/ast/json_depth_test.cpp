// The deepest trees the ecma parser accepts write, read back and write again identically on a
// build-driver worker's stack; past the nesting limit reads and writes fail cleanly.
#include <string>

#include <gtest/gtest.h>

#include "worker_stack.h"
#include "zoruz_compiler/ast/json.h"

namespace {

namespace za = zoruz_compiler_ast;
namespace zj = zoruz_compiler_ast::json;
using ast_test::on_worker_stack;

za::Expression ident(const char* name) {
  za::Identifier id;
  id.name = name;
  return id;
}

za::JSXIdentifier jsx_ident(const char* name) {
  za::JSXIdentifier id;
  id.name = name;
  return id;
}

za::Statement expression_statement(za::Expression e) {
  za::ExpressionStatement s;
  s.expression = za::NodeBox<za::Expression>(std::move(e));
  return za::Statement::from_known(za::KnownStatement(std::move(s)));
}

// Grows to the left, one BinaryExpression per term after the first: 3 terms give (a + b) + b, two
// operators deep. The tree so far is moved into each new node, so no step copies it.
za::Expression plus_chain(std::size_t terms) {
  za::Expression e = ident("a");
  for (std::size_t i = 1; i < terms; ++i) {
    za::BinaryExpression b;
    b.operator_ = za::BinaryOperator::Add;
    b.left = za::NodeBox<za::Expression>(std::move(e));
    b.right = za::NodeBox<za::Expression>(ident("b"));
    e = std::move(b);
  }
  return e;
}

// Wraps `x;` in `depth` blocks; depth 2 gives { { x; } }, and 0 the bare statement.
za::Statement nested_blocks(std::size_t depth) {
  za::Statement s = expression_statement(ident("x"));
  for (std::size_t i = 0; i < depth; ++i) {
    za::BlockStatement b;
    b.body.push_back(std::move(s));
    s = za::Statement::from_known(za::KnownStatement(std::move(b)));
  }
  return s;
}

za::Expression nested_arrays(std::size_t depth) {
  za::Expression e = ident("x");
  for (std::size_t i = 0; i < depth; ++i) {
    za::ArrayExpression a;
    a.elements.emplace_back(za::NodeBox<za::Expression>(std::move(e)));
    e = std::move(a);
  }
  return e;
}

// Depth 2 gives () => () => x. The `expression` flag has to agree with the body, which here is an
// expression and not a block.
za::Expression nested_arrows(std::size_t depth) {
  za::Expression e = ident("x");
  for (std::size_t i = 0; i < depth; ++i) {
    za::ArrowFunctionExpression a;
    a.body = za::NodeBox<za::ArrowFunctionBody>(za::ArrowFunctionBody(za::NodeBox<za::Expression>(std::move(e))));
    a.expression = true;
    e = std::move(a);
  }
  return e;
}

// Here `depth` counts the elements themselves. The innermost is made before the loop, which
// therefore starts at 1: depth 3 runs it twice.
za::Expression nested_jsx(std::size_t depth) {
  auto element = [](std::vector<za::JSXChild> children) {
    za::JSXElement el;
    el.opening_element.name = jsx_ident("div");
    // The closing element is optional and starts out absent, so it must exist before it can be
    // named.
    el.closing_element.emplace();
    el.closing_element->name = jsx_ident("div");
    el.children = std::move(children);
    return el;
  };
  za::JSXElement el = element({});
  for (std::size_t i = 1; i < depth; ++i) {
    std::vector<za::JSXChild> children;
    children.emplace_back(za::NodeBox<za::JSXElement>(std::move(el)));
    el = element(std::move(children));
  }
  return za::NodeBox<za::JSXElement>(std::move(el));
}

// Checks the deep copy along with the JSON, as the second write is made from the copy. A failing
// ASSERT leaves only this function, and the caller goes on with its next tree.
void expect_round_trip(const za::Statement& s) {
  auto w1 = zj::write_statement(s);
  ASSERT_TRUE(w1.has_value()) << w1.error().message;
  auto r = zj::read_statement(*w1);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_TRUE(*r == s);
  const za::Statement copy = *r;
  EXPECT_TRUE(copy == s);
  auto w2 = zj::write_statement(copy);
  ASSERT_TRUE(w2.has_value());
  EXPECT_TRUE(za::json_strictly_equal(*w1, *w2));
  // The JSON trees are as deep as the statement, and their ordinary destructors would descend
  // level by level, so they are handed to dispose_json instead.
  za::dispose_json(std::move(*w1));
  za::dispose_json(std::move(*w2));
}

// Everything runs inside the lambda, so building, comparing and destroying the trees use the
// worker's stack as well. A chain of 7999 terms is 7998 nested operators.
TEST(JsonDepth, DeepestParsedTreesRoundTrip) {
  on_worker_stack([] {
    expect_round_trip(expression_statement(plus_chain(7999)));
    expect_round_trip(nested_blocks(1000));
    expect_round_trip(expression_statement(nested_arrays(1000)));
    expect_round_trip(expression_statement(nested_arrows(1000)));
    expect_round_trip(expression_statement(nested_jsx(1000)));
    // A chain at the bottom of the deepest statement nesting.
    za::Statement s = expression_statement(plus_chain(7000));
    // Adds 999 blocks around the chain's own 6999 operators, so that both kinds of nesting add up
    // in one tree.
    for (int i = 0; i < 999; ++i) {
      za::BlockStatement b;
      b.body.push_back(std::move(s));
      s = za::Statement::from_known(za::KnownStatement(std::move(b)));
    }
    expect_round_trip(s);
  });
}

TEST(JsonDepth, PastTheLimitIsAnError) {
  on_worker_stack([] {
    // This many terms make max_nesting_depth + 4 nested operators, just past the limit.
    const za::Statement s = expression_statement(plus_chain(za::max_nesting_depth + 5));
    auto w = zj::write_statement(s);
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().message, "recursion limit exceeded");

    // The same depth as JSON, built by hand: every reader refuses it with one message.
    boost::json::value deep = boost::json::object{{"type", "Identifier"}, {"name", "a"}};
    // Each turn moves the tree so far under a new "!" node, so building it never copies the depth.
    for (std::uint32_t i = 0; i < za::max_nesting_depth + 5; ++i) {
      boost::json::value next = boost::json::object{{"type", "UnaryExpression"}, {"operator", "!"}, {"prefix", true}};
      next.as_object()["argument"] = std::move(deep);
      deep = std::move(next);
    }
    auto e = zj::read_expression_from_value(deep);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().message, "recursion limit exceeded");
    boost::json::value stmt = boost::json::object{{"type", "ExpressionStatement"}};
    // The one deep tree is passed on by moves, which fixes the order of the cases: `deep` is null
    // from here on, so the bare expression had to be read first.
    stmt.as_object()["expression"] = std::move(deep);
    auto r = zj::read_statement(stmt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "recursion limit exceeded");
    // Kept raw (an unknown statement) the depth is refused all the same.
    stmt.as_object()["type"] = "SomethingElse";
    auto u = zj::read_statement(stmt);
    ASSERT_FALSE(u.has_value());
    EXPECT_EQ(u.error().message, "recursion limit exceeded");
    // Behind an untagged union the depth error is not turned into a union message.
    boost::json::value arrow =
        boost::json::object{{"type", "ArrowFunctionExpression"}, {"params", boost::json::array{}}};
    // Takes the tree back out of `stmt`, whose last read is done, and puts it where the arrow's
    // body is expected.
    arrow.as_object()["body"] = std::move(stmt.as_object()["expression"]);
    auto a = zj::read_expression_from_value(arrow);
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error().message, "recursion limit exceeded");
    // The deep tree now hangs below `arrow`; `stmt` keeps only a null in its place.
    za::dispose_json(std::move(arrow));
    za::dispose_json(std::move(stmt));
  });
}

}  // namespace
