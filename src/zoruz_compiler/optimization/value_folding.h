#pragma once
// JavaScript's own semantics for the operations constant propagation evaluates at compile time:
// operators over primitives, equality, truthiness, StringToNumber, ToInt32, template text, string
// length and the dotted-name test. A combination these functions do not fold gives no result.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zoruz_compiler/hir/instruction.h"

namespace zoruz_compiler_optimization::value_folding {

using zoruz_compiler_hir::BinaryOperator;
using zoruz_compiler_hir::PrimitiveValue;
using zoruz_compiler_hir::UnaryOperator;

// The operator applied to two primitives, or nothing when this combination is not folded.
std::optional<PrimitiveValue> fold_binary(BinaryOperator op, const PrimitiveValue& left, const PrimitiveValue& right);
// `-` on a number and `!` on any primitive; nothing for the other operators.
std::optional<PrimitiveValue> fold_unary(UnaryOperator op, const PrimitiveValue& operand);

bool loosely_equal(const PrimitiveValue& left, const PrimitiveValue& right);
bool strictly_equal(const PrimitiveValue& left, const PrimitiveValue& right);
bool is_truthy(const PrimitiveValue& value);

// StringToNumber: white space trimmed, decimal, "Infinity" or 0x/0o/0b digits; NaN otherwise.
double string_to_number(std::string_view text);
std::int32_t to_int32(double value);
std::uint32_t to_uint32(double value);

// What a template literal inserts for the value; nothing for undefined.
std::optional<std::string> template_text(const PrimitiveValue& value);
// The string's length in UTF-16 code units.
std::size_t utf16_length(std::string_view text);

}  // namespace zoruz_compiler_optimization::value_folding
