#pragma once
// Internal to code generation: makers of the position-free nodes the function, block, scope and
// terminal levels build (every base carries its node type alone).
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "zoruz_compiler/ast/ast.h"

namespace zoruz_compiler_reactive_scopes::codegen_reactive_function {

namespace ast = zoruz_compiler_ast;

// The value made in its own allocation in place, with no intermediate copy.
template <class T>
ast::NodeBox<std::remove_cvref_t<T>> box(T&& value) {
  return ast::NodeBox<std::remove_cvref_t<T>>(std::in_place, std::forward<T>(value));
}

// The makers below build each node where it ends up (the union's storage, the box's allocation):
// a node is moved at most once on its way into the tree, never through a chain of temporaries.

// A statement holding a fresh known statement of kind T, to fill in through `known_node`.
template <class T>
ast::Statement make_statement() {
  return ast::Statement(std::in_place_type<ast::KnownStatement>, std::in_place_type<T>);
}
template <class T>
T& known_node(ast::Statement& statement) {
  return std::get<T>(std::get<ast::KnownStatement>(statement));
}

inline ast::Identifier ident(std::string name) {
  ast::Identifier id;
  id.base.node_type = "Identifier";
  id.name = std::move(name);
  return id;
}
inline ast::Expression ident_expression(std::string name) {
  ast::Expression out(std::in_place_type<ast::Identifier>);
  auto& id = std::get<ast::Identifier>(out);
  id.base.node_type = "Identifier";
  id.name = std::move(name);
  return out;
}
inline ast::Expression number(double value) {
  ast::Expression out(std::in_place_type<ast::NumericLiteral>);
  auto& literal = std::get<ast::NumericLiteral>(out);
  literal.base.node_type = "NumericLiteral";
  literal.value = value;
  return out;
}
inline ast::Expression string_literal(std::string value) {
  ast::Expression out(std::in_place_type<ast::StringLiteral>);
  auto& literal = std::get<ast::StringLiteral>(out);
  literal.base.node_type = "StringLiteral";
  literal.value = std::move(value);
  return out;
}
template <class Object, class Property>
ast::MemberExpression member_node(Object&& object, Property&& property, bool computed) {
  ast::MemberExpression node;
  node.base.node_type = "MemberExpression";
  node.object = ast::NodeBox<ast::Expression>(std::in_place, std::forward<Object>(object));
  node.property = ast::NodeBox<ast::Expression>(std::in_place, std::forward<Property>(property));
  node.computed = computed;
  return node;
}
// `object.property` or `object[property]`; each operand an expression or one kind of it.
template <class Object, class Property>
ast::Expression member(Object&& object, Property&& property, bool computed) {
  ast::Expression out(std::in_place_type<ast::MemberExpression>);
  auto& node = std::get<ast::MemberExpression>(out);
  node.base.node_type = "MemberExpression";
  node.object = ast::NodeBox<ast::Expression>(std::in_place, std::forward<Object>(object));
  node.property = ast::NodeBox<ast::Expression>(std::in_place, std::forward<Property>(property));
  node.computed = computed;
  return out;
}
inline ast::PatternLike pattern(ast::Identifier id) { return ast::PatternLike(std::move(id)); }
// A member expression made by `member`, as an assignment target.
inline ast::PatternLike member_pattern(ast::Expression expression) {
  return ast::PatternLike(std::move(std::get<ast::MemberExpression>(expression)));
}
template <class Callee>
ast::Expression call(Callee&& callee, std::vector<ast::Expression> arguments) {
  ast::Expression out(std::in_place_type<ast::CallExpression>);
  auto& node = std::get<ast::CallExpression>(out);
  node.base.node_type = "CallExpression";
  node.callee = ast::NodeBox<ast::Expression>(std::in_place, std::forward<Callee>(callee));
  node.arguments = std::move(arguments);
  return out;
}
// A node of an operator and two operands (binary, logical and assignment expressions).
template <class Node, class Op, class Left, class Right>
ast::Expression operator_node(ast::TypeName type, Op op, Left&& left, Right&& right) {
  ast::Expression out(std::in_place_type<Node>);
  auto& node = std::get<Node>(out);
  node.base.node_type = type;
  node.operator_ = op;
  node.left = decltype(node.left)(std::in_place, std::forward<Left>(left));
  node.right = ast::NodeBox<ast::Expression>(std::in_place, std::forward<Right>(right));
  return out;
}
template <class Left, class Right>
ast::Expression binary(ast::BinaryOperator op, Left&& left, Right&& right) {
  return operator_node<ast::BinaryExpression>("BinaryExpression", op, std::forward<Left>(left),
                                              std::forward<Right>(right));
}
template <class Left, class Right>
ast::Expression logical(ast::LogicalOperator op, Left&& left, Right&& right) {
  return operator_node<ast::LogicalExpression>("LogicalExpression", op, std::forward<Left>(left),
                                               std::forward<Right>(right));
}
template <class Left, class Right>
ast::Expression assign(ast::AssignmentOperator op, Left&& left, Right&& right) {
  return operator_node<ast::AssignmentExpression>("AssignmentExpression", op, std::forward<Left>(left),
                                                  std::forward<Right>(right));
}
template <class T>
ast::Statement statement(T&& node) {
  return ast::Statement(std::in_place_type<ast::KnownStatement>, std::forward<T>(node));
}
inline ast::Statement expression_statement(ast::Expression expression) {
  ast::Statement out = make_statement<ast::ExpressionStatement>();
  auto& node = known_node<ast::ExpressionStatement>(out);
  node.base.node_type = "ExpressionStatement";
  node.expression = box(std::move(expression));
  return out;
}
inline ast::BlockStatement block_statement(std::vector<ast::Statement> body) {
  ast::BlockStatement node;
  node.base.node_type = "BlockStatement";
  node.body = std::move(body);
  return node;
}
inline ast::Statement if_statement(ast::Expression test, ast::BlockStatement consequent,
                                   std::optional<ast::BlockStatement> alternate) {
  ast::Statement out = make_statement<ast::IfStatement>();
  auto& node = known_node<ast::IfStatement>(out);
  node.base.node_type = "IfStatement";
  node.test = box(std::move(test));
  node.consequent = box(statement(std::move(consequent)));
  if (alternate) node.alternate = box(statement(std::move(*alternate)));
  return out;
}
inline ast::VariableDeclarator declarator(ast::PatternLike id, std::optional<ast::Expression> init) {
  ast::VariableDeclarator node;
  node.base.node_type = "VariableDeclarator";
  node.id = std::move(id);
  if (init) node.init = box(std::move(*init));
  return node;
}
inline ast::Statement const_declaration(ast::PatternLike id, ast::Expression init) {
  ast::Statement out = make_statement<ast::VariableDeclaration>();
  auto& node = known_node<ast::VariableDeclaration>(out);
  node.base.node_type = "VariableDeclaration";
  node.kind = ast::VariableDeclarationKind::Const;
  node.declarations.push_back(declarator(std::move(id), std::move(init)));
  return out;
}
inline ast::Statement return_statement(std::optional<ast::Expression> argument) {
  ast::Statement out = make_statement<ast::ReturnStatement>();
  auto& node = known_node<ast::ReturnStatement>(out);
  node.base.node_type = "ReturnStatement";
  if (argument) node.argument = box(std::move(*argument));
  return out;
}
// "bb" and the block id: the label of generated code.
inline std::string label_name(std::uint32_t block) { return "bb" + std::to_string(block); }
// Fills `node` in as `cache[index]`, each operand made in its box.
inline void fill_cache_slot(ast::MemberExpression& node, const std::string& cache, std::uint32_t index) {
  node.base.node_type = "MemberExpression";
  node.object = ast::NodeBox<ast::Expression>(std::in_place, std::in_place_type<ast::Identifier>);
  auto& object = std::get<ast::Identifier>(*node.object);
  object.base.node_type = "Identifier";
  object.name = cache;
  node.property = ast::NodeBox<ast::Expression>(std::in_place, std::in_place_type<ast::NumericLiteral>);
  auto& property = std::get<ast::NumericLiteral>(*node.property);
  property.base.node_type = "NumericLiteral";
  property.value = index;
  node.computed = true;
}
// Fills `node` in as `cache[index] !== value`, the slot made in its box.
inline void fill_cache_change(ast::BinaryExpression& node, const std::string& cache, std::uint32_t index,
                              ast::NodeBox<ast::Expression>&& value) {
  node.base.node_type = "BinaryExpression";
  node.operator_ = ast::BinaryOperator::StrictNeq;
  node.left = ast::NodeBox<ast::Expression>(std::in_place, std::in_place_type<ast::MemberExpression>);
  fill_cache_slot(std::get<ast::MemberExpression>(*node.left), cache, index);
  node.right = std::move(value);
}
// `target = value;` appended to `into`, made in the list's storage; the target is made in its box
// by `fill_target`, and only `value` moves, into its box.
template <class FillTarget>
void push_assignment(std::vector<ast::Statement>& into, FillTarget&& fill_target,
                     ast::NodeBox<ast::Expression>&& value) {
  auto& statement = known_node<ast::ExpressionStatement>(
      into.emplace_back(std::in_place_type<ast::KnownStatement>, std::in_place_type<ast::ExpressionStatement>));
  statement.base.node_type = "ExpressionStatement";
  statement.expression = ast::NodeBox<ast::Expression>(std::in_place, std::in_place_type<ast::AssignmentExpression>);
  auto& assignment = std::get<ast::AssignmentExpression>(*statement.expression);
  assignment.base.node_type = "AssignmentExpression";
  assignment.operator_ = ast::AssignmentOperator::Assign;
  fill_target(assignment.left);
  assignment.right = std::move(value);
}
// `cache[index]`.
inline ast::Expression cache_slot(const std::string& cache, std::uint32_t index) {
  ast::Expression out(std::in_place_type<ast::MemberExpression>);
  fill_cache_slot(std::get<ast::MemberExpression>(out), cache, index);
  return out;
}
// `cache[index]` as an assignment target.
inline ast::PatternLike cache_slot_pattern(const std::string& cache, std::uint32_t index) {
  ast::PatternLike out(std::in_place_type<ast::MemberExpression>);
  fill_cache_slot(std::get<ast::MemberExpression>(out), cache, index);
  return out;
}
// try { block } finally { finalizer }
inline ast::Statement try_finally(std::vector<ast::Statement> block, std::vector<ast::Statement> finalizer) {
  ast::TryStatement node;
  node.base.node_type = "TryStatement";
  node.block = block_statement(std::move(block));
  node.finalizer = block_statement(std::move(finalizer));
  return statement(std::move(node));
}

}  // namespace zoruz_compiler_reactive_scopes::codegen_reactive_function
