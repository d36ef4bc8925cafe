#pragma once
// Operators between the bundler AST and the compiler AST. Every operator keeps its text; the
// bundler's binary operator splits into the compiler's binary and logical kinds.
#include <optional>
#include <variant>

#include "ecma/ast/ast.h"
#include "zoruz_compiler/ast/ast.h"

namespace zoruz_compiler_bridge::operators {

using BinaryOrLogical = std::variant<zoruz_compiler_ast::BinaryOperator, zoruz_compiler_ast::LogicalOperator>;

BinaryOrLogical convert_binary_operator(ecma::BinaryOp op);
zoruz_compiler_ast::AssignmentOperator convert_assign_operator(ecma::AssignOp op);
zoruz_compiler_ast::UnaryOperator convert_unary_operator(ecma::UnaryOp op);
zoruz_compiler_ast::UpdateOperator convert_update_operator(ecma::UpdateOp op);

// The way back. The compiler's pipeline operator and unary "throw" have no bundler operator:
// none, and the caller cannot convert the expression.
std::optional<ecma::BinaryOp> reverse_binary_operator(zoruz_compiler_ast::BinaryOperator op);
ecma::BinaryOp reverse_logical_operator(zoruz_compiler_ast::LogicalOperator op);
ecma::AssignOp reverse_assign_operator(zoruz_compiler_ast::AssignmentOperator op);
std::optional<ecma::UnaryOp> reverse_unary_operator(zoruz_compiler_ast::UnaryOperator op);
ecma::UpdateOp reverse_update_operator(zoruz_compiler_ast::UpdateOperator op);

}  // namespace zoruz_compiler_bridge::operators
