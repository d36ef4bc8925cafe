/*
 * Builds large synthetic inputs whose size is a parameter, either as AST nodes or as source text.
 * Small helpers make single nodes, and the larger builders combine them in loops, moving each
 * finished subtree into its parent, so building a deep tree needs no recursion here.
 */
#include "deep_inputs.h"

#include <optional>
#include <utility>

namespace deep_inputs {

// `times` must not be negative: the cast for the reservation would turn it into a huge size.
std::string repeat(const std::string& text, int times) {
  std::string out;
  out.reserve(text.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

ast::Expression identifier(const char* name) {
  ast::Identifier id;
  id.name = name;
  return ast::Expression(std::move(id));
}

// No arguments are added, so the identifier g becomes `g()`.
ast::Expression call_of(ast::Expression callee) {
  ast::CallExpression call;
  call.callee = ast::NodeBox<ast::Expression>(std::move(callee));
  return ast::Expression(std::move(call));
}

ast::Statement expression_statement(ast::Expression e) {
  ast::ExpressionStatement statement;
  statement.expression = ast::NodeBox<ast::Expression>(std::move(e));
  return ast::Statement(ast::KnownStatement(std::move(statement)));
}

ast::Statement call_statement() { return expression_statement(call_of(identifier("g"))); }

ast::Statement return_of(ast::Expression value) {
  ast::ReturnStatement ret;
  ret.argument = ast::NodeBox<ast::Expression>(std::move(value));
  return ast::Statement(ast::KnownStatement(std::move(ret)));
}

ast::Statement literal_statement() {
  ast::NumericLiteral one;
  one.value = 1;
  return expression_statement(ast::Expression(std::move(one)));
}

// `make` runs once per statement, so each one is a separate node. With 3 and the default maker the
// result is a single statement, `try { g(); g(); g(); } catch {}`.
std::vector<ast::Statement> long_try_body(int statements, ast::Statement (*make)()) {
  ast::TryStatement try_statement;
  try_statement.block.body.reserve(static_cast<std::size_t>(statements));
  for (int i = 0; i < statements; ++i) try_statement.block.body.push_back(make());
  // An empty clause is still a handler; a try statement needs a catch or a finally.
  try_statement.handler = ast::CatchClause{};
  std::vector<ast::Statement> body;
  body.emplace_back(ast::KnownStatement(std::move(try_statement)));
  return body;
}

// Works from the inside out. The starting block already holds the call and each round wraps one
// more around it: depth 0 gives `{ g(); }` and depth 2 gives `{ { { g(); } } }`.
std::vector<ast::Statement> nested_blocks(int depth) {
  ast::BlockStatement inner;
  inner.body.push_back(call_statement());
  for (int i = 0; i < depth; ++i) {
    ast::BlockStatement outer;
    outer.body.emplace_back(ast::KnownStatement(std::move(inner)));
    inner = std::move(outer);
  }
  std::vector<ast::Statement> body;
  body.emplace_back(ast::KnownStatement(std::move(inner)));
  return body;
}

// The chain so far becomes the left operand each round: 3 terms give `(a || a) || a`, with two
// logical nodes. One term or fewer gives a plain `a`.
ast::Expression or_chain(int terms) {
  ast::Expression chain = identifier("a");
  for (int i = 1; i < terms; ++i) {
    ast::LogicalExpression e;
    e.operator_ = ast::LogicalOperator::Or;
    e.left = ast::NodeBox<ast::Expression>(std::move(chain));
    e.right = ast::NodeBox<ast::Expression>(identifier("a"));
    chain = ast::Expression(std::move(e));
  }
  return chain;
}

std::vector<ast::Statement> return_or_chain(int terms) {
  std::vector<ast::Statement> body;
  body.push_back(return_of(or_chain(terms)));
  return body;
}

ast::FunctionDeclaration function_of(std::vector<ast::Statement> body) {
  ast::FunctionDeclaration fn;
  fn.body.body = std::move(body);
  return fn;
}

ast::scope::ScopeInfo program_scope() {
  ast::scope::ScopeInfo scopes;
  scopes.add_scope(std::nullopt, ast::scope::ScopeKind::Program, std::nullopt);
  return scopes;
}

// Depth 2 gives `while (a) { for (; x < a; ) { x = x + y; } }` between the declarations and the
// return. Even levels, counted from 0 at the outside, are `while` loops.
std::string nested_loops_source(int depth, const std::string& name) {
  std::string out = "function " + name + "(a) { let x = 0; const y = a; ";
  for (int i = 0; i < depth; ++i) out += i % 2 == 0 ? "while (a) { " : "for (; x < a; ) { ";
  out += "x = x + y; ";
  // Closes one brace per loop header, so both counts must follow `depth`.
  out += repeat("} ", depth);
  return out + "return x; }";
}

}  // namespace deep_inputs
