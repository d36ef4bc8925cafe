/*
 * Checks that operators keep their source text when converted between the parser's enums and the
 * compiler's, in both directions. Loops cast indexes from zero up to a named last enumerator and
 * compare the text on the two sides, so the enums may be ordered differently. The compiler's
 * Pipeline and Throw have no counterpart, and for them the way back must give no value.
 */
#include <gtest/gtest.h>

#include <string>

#include "zoruz_compiler/bridge/operators.h"

namespace operators_test_file {

namespace {

using namespace zoruz_compiler_bridge::operators;
namespace zc = zoruz_compiler_ast;

// A converted operator is either a binary or a logical one; the generic lambda picks the to_text
// that fits the alternative held.
std::string text_of(const BinaryOrLogical& op) {
  return std::visit([](auto o) { return std::string(to_text(o)); }, op);
}

TEST(Operators, ForwardKeepsEveryText) {
  const char* logical[] = {"||", "&&", "??"};
  int count = 0;
  // The values must run without gaps from zero, and an operator added behind the named bound would
  // not be visited.
  for (int i = 0; i <= static_cast<int>(ecma::BinaryOp::NullishCoalescing); ++i, ++count) {
    const auto op = static_cast<ecma::BinaryOp>(i);
    const BinaryOrLogical converted = convert_binary_operator(op);
    EXPECT_EQ(text_of(converted), to_text(op));
    const bool is_logical = std::find(std::begin(logical), std::end(logical), to_text(op)) != std::end(logical);
    EXPECT_EQ(std::holds_alternative<zc::LogicalOperator>(converted), is_logical) << to_text(op);
  }
  // With 25 values NullishCoalescing has index 24; an operator added before it changes the count
  // and fails here.
  EXPECT_EQ(count, 25);
  for (int i = 0; i <= static_cast<int>(ecma::AssignOp::NullishAssign); ++i) {
    const auto op = static_cast<ecma::AssignOp>(i);
    EXPECT_EQ(to_text(convert_assign_operator(op)), to_text(op));
  }
  for (int i = 0; i <= static_cast<int>(ecma::UnaryOp::Delete); ++i) {
    const auto op = static_cast<ecma::UnaryOp>(i);
    EXPECT_EQ(to_text(convert_unary_operator(op)), to_text(op));
  }
  EXPECT_EQ(to_text(convert_update_operator(ecma::UpdateOp::PlusPlus)), "++");
  EXPECT_EQ(to_text(convert_update_operator(ecma::UpdateOp::MinusMinus)), "--");
  // Ordered differently on the two sides.
  EXPECT_EQ(convert_assign_operator(ecma::AssignOp::ExpAssign), zc::AssignmentOperator::ExpAssign);
  EXPECT_EQ(convert_assign_operator(ecma::AssignOp::AndAssign), zc::AssignmentOperator::AndAssign);
  EXPECT_EQ(convert_assign_operator(ecma::AssignOp::OrAssign), zc::AssignmentOperator::OrAssign);
}

TEST(Operators, BackKeepsEveryTextOrRefuses) {
  for (int i = 0; i <= static_cast<int>(zc::BinaryOperator::Pipeline); ++i) {
    const auto op = static_cast<zc::BinaryOperator>(i);
    auto back = reverse_binary_operator(op);
    // Pipeline is the loop's last index and the one binary operator that must be refused.
    if (op == zc::BinaryOperator::Pipeline) {
      EXPECT_FALSE(back);
      continue;
    }
    ASSERT_TRUE(back) << to_text(op);
    EXPECT_EQ(to_text(*back), to_text(op));
  }
  for (auto op : {zc::LogicalOperator::Or, zc::LogicalOperator::And, zc::LogicalOperator::NullishCoalescing})
    EXPECT_EQ(to_text(reverse_logical_operator(op)), to_text(op));
  for (int i = 0; i <= static_cast<int>(zc::AssignmentOperator::NullishAssign); ++i) {
    const auto op = static_cast<zc::AssignmentOperator>(i);
    EXPECT_EQ(to_text(reverse_assign_operator(op)), to_text(op));
  }
  for (int i = 0; i <= static_cast<int>(zc::UnaryOperator::Throw); ++i) {
    const auto op = static_cast<zc::UnaryOperator>(i);
    auto back = reverse_unary_operator(op);
    if (op == zc::UnaryOperator::Throw) {
      EXPECT_FALSE(back);  // never "void": that would change what the code does
      continue;
    }
    ASSERT_TRUE(back);
    EXPECT_EQ(to_text(*back), to_text(op));
  }
  EXPECT_EQ(reverse_update_operator(zc::UpdateOperator::Decrement), ecma::UpdateOp::MinusMinus);
}

}  // namespace

}  // namespace operators_test_file
