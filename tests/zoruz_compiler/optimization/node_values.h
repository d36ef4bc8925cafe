#pragma once
// Primitive values on the wire to and from one Node.js process: "u" undefined, "l" null, "t"/"f"
// booleans, "n" and the 16 hex digits of a double's bits, "s" and the hex of a string's bytes.
#include <string>
#include <string_view>

#include "zoruz_compiler/hir/instruction.h"

namespace optimization_test {

using zoruz_compiler_hir::PrimitiveValue;

std::string encode_value(const PrimitiveValue& value);
PrimitiveValue decode_value(std::string_view token);
// Object.is: NaN is NaN, 0 is not -0.
bool same_value(const PrimitiveValue& a, const PrimitiveValue& b);
// A readable form for failure messages.
std::string describe_value(const PrimitiveValue& value);

// JavaScript that defines dec(token) and enc(value) for the same encoding, and lines(), the
// non-empty lines of stdin.
extern const char* const NODE_VALUE_PRELUDE;

}  // namespace optimization_test
