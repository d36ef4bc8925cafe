/*
 * Builds syntax tree nodes from the leaves up: each maker takes finished children by value, moves
 * them into a new node and returns it. Children that a node holds indirectly go through `box`, and
 * finished statement nodes go through `statement`, so larger shapes such as a cache slot or a try
 * with a finalizer are compositions of the smaller makers. No state is shared between calls. A
 * caller that still needs a subtree after passing it on must pass a copy.
 */
#pragma once
// Internal to code generation: makers of the position-free nodes the function, block, scope and
// terminal levels build (every base carries its node type alone).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zoruz_compiler/ast/ast.h"

namespace zoruz_compiler_reactive_scopes::codegen_reactive_function {

namespace ast = zoruz_compiler_ast;

template <class T>
ast::Box<T> box(T value) {
  // The box takes the argument's static type: an `ast::Identifier` gives a `Box<Identifier>`, not
  // a `Box<Expression>`. The makers therefore take `ast::Expression` parameters, so that the
  // conversion happens before boxing.
  return ast::Box<T>(std::move(value));
}

// Returns the bare node, since a name can become an expression (as in `cache_slot`) or an
// assignment target (through `pattern`).
inline ast::Identifier ident(std::string name) {
  ast::Identifier id;
  id.base = ast::BaseNode::typed("Identifier");
  id.name = std::move(name);
  return id;
}
inline ast::Expression number(double value) {
  ast::NumericLiteral literal;
  literal.base = ast::BaseNode::typed("NumericLiteral");
  literal.value = value;
  return literal;
}
inline ast::Expression string_literal(std::string value) {
  ast::StringLiteral literal;
  literal.base = ast::BaseNode::typed("StringLiteral");
  literal.value = std::move(value);
  return literal;
}
// `computed` selects `object[property]` when true and `object.property` when false. It is not
// checked against the property, so a caller passing false must supply an identifier.
inline ast::Expression member(ast::Expression object, ast::Expression property, bool computed) {
  ast::MemberExpression node;
  node.base = ast::BaseNode::typed("MemberExpression");
  node.object = box(std::move(object));
  node.property = box(std::move(property));
  node.computed = computed;
  return node;
}
inline ast::PatternLike pattern(ast::Identifier id) { return ast::PatternLike(std::move(id)); }
// A member expression made by `member`, as an assignment target.
inline ast::PatternLike member_pattern(ast::Expression expression) {
  // `std::get` throws when the expression holds another kind of node, so only a member expression
  // may be passed.
  return ast::PatternLike(std::move(std::get<ast::MemberExpression>(expression)));
}
inline ast::Expression call(ast::Expression callee, std::vector<ast::Expression> arguments) {
  ast::CallExpression node;
  node.base = ast::BaseNode::typed("CallExpression");
  node.callee = box(std::move(callee));
  node.arguments = std::move(arguments);
  return node;
}
// A node of an operator and two operands (binary, logical and assignment expressions).
template <class Node, class Op, class Left>
ast::Expression operator_node(ast::TypeName type, Op op, Left left, ast::Expression right) {
  // `Node` must be named by the caller, as it appears in no parameter. `Left` is deduced because
  // an assignment has a pattern on its left where the other two have an expression. Nothing ties
  // `type` to `Node`: the two must be kept matching by hand.
  Node node;
  node.base = ast::BaseNode::typed(std::move(type));
  node.operator_ = op;
  node.left = box(std::move(left));
  node.right = box(std::move(right));
  return node;
}
inline ast::Expression binary(ast::BinaryOperator op, ast::Expression left, ast::Expression right) {
  return operator_node<ast::BinaryExpression>("BinaryExpression", op, std::move(left), std::move(right));
}
inline ast::Expression logical(ast::LogicalOperator op, ast::Expression left, ast::Expression right) {
  return operator_node<ast::LogicalExpression>("LogicalExpression", op, std::move(left), std::move(right));
}
// The target comes from `pattern` or `member_pattern`: `member_pattern(cache_slot("c", 2))` as
// `left` assigns to `c[2]`.
inline ast::Expression assign(ast::AssignmentOperator op, ast::PatternLike left, ast::Expression right) {
  return operator_node<ast::AssignmentExpression>("AssignmentExpression", op, std::move(left), std::move(right));
}
template <class T>
ast::Statement statement(T node) {
  // Wraps twice, first into the variant of known statements and then into the general statement
  // type, so `T` must be a type that `KnownStatement` accepts.
  return ast::Statement::from_known(ast::KnownStatement(std::move(node)));
}
inline ast::Statement expression_statement(ast::Expression expression) {
  ast::ExpressionStatement node;
  node.base = ast::BaseNode::typed("ExpressionStatement");
  node.expression = box(std::move(expression));
  return statement(std::move(node));
}
// Stays a bare block because `try_finally` stores it directly, while `if_statement` wraps it as a
// statement first.
inline ast::BlockStatement block_statement(std::vector<ast::Statement> body) {
  ast::BlockStatement node;
  node.base = ast::BaseNode::typed("BlockStatement");
  node.body = std::move(body);
  return node;
}
inline ast::Statement if_statement(ast::Expression test, ast::BlockStatement consequent,
                                   std::optional<ast::BlockStatement> alternate) {
  ast::IfStatement node;
  node.base = ast::BaseNode::typed("IfStatement");
  node.test = box(std::move(test));
  node.consequent = box(statement(std::move(consequent)));
  // An empty block still makes an else branch; only an absent optional leaves it out.
  if (alternate) node.alternate = box(statement(std::move(*alternate)));
  return statement(std::move(node));
}
inline ast::VariableDeclarator declarator(ast::PatternLike id, std::optional<ast::Expression> init) {
  ast::VariableDeclarator node;
  node.base = ast::BaseNode::typed("VariableDeclarator");
  node.id = std::move(id);
  // Without an initializer the field stays unset, as in `let x;`.
  if (init) node.init = box(std::move(*init));
  return node;
}
// Takes a required initializer, unlike `declarator`, because a plain const declaration is not
// valid without one.
inline ast::Statement const_declaration(ast::PatternLike id, ast::Expression init) {
  ast::VariableDeclaration node;
  node.base = ast::BaseNode::typed("VariableDeclaration");
  node.kind = ast::VariableDeclarationKind::Const;
  node.declarations.push_back(declarator(std::move(id), std::move(init)));
  return statement(std::move(node));
}
inline ast::Statement return_statement(std::optional<ast::Expression> argument) {
  ast::ReturnStatement node;
  node.base = ast::BaseNode::typed("ReturnStatement");
  if (argument) node.argument = box(std::move(*argument));
  return statement(std::move(node));
}
// "bb" and the block id: the label of generated code.
inline std::string label_name(std::uint32_t block) { return "bb" + std::to_string(block); }
// `cache[index]`.
inline ast::Expression cache_slot(const std::string& cache, std::uint32_t index) {
  // The index becomes a double, which holds every 32-bit integer exactly: index 3 of `c` gives
  // `c[3]`.
  return member(ident(cache), number(index), true);
}
// try { block } finally { finalizer }
inline ast::Statement try_finally(std::vector<ast::Statement> block, std::vector<ast::Statement> finalizer) {
  // No catch handler is set, so an exception from the block runs the finalizer and then carries on
  // outwards.
  ast::TryStatement node;
  node.base = ast::BaseNode::typed("TryStatement");
  node.block = block_statement(std::move(block));
  node.finalizer = block_statement(std::move(finalizer));
  return statement(std::move(node));
}

}  // namespace zoruz_compiler_reactive_scopes::codegen_reactive_function
