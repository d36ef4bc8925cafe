// JavaScript value folding: each function gives what ECMAScript gives for the same operation on
// the same primitives, or no result where constant propagation must leave the expression alone.
#include "zoruz_compiler/optimization/value_folding.h"

#include <locale.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "support/id_chars.h"
#include "support/unicode.h"
#include "zoruz_compiler/hir/types.h"

namespace zoruz_compiler_optimization::value_folding {

namespace {

using zoruz_compiler_hir::NullValue;
using zoruz_compiler_hir::UndefinedValue;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

bool is_nullish(const PrimitiveValue& v) {
  return std::holds_alternative<NullValue>(v) || std::holds_alternative<UndefinedValue>(v);
}

// StrWhiteSpaceChar: WhiteSpace (Zs included) and LineTerminator.
bool is_js_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      // The spaces from U+2000 to U+200A are contiguous, so one range covers them.
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Finds both ends in one forward pass: start is the first character that is not white space, end
// lies just past the last one. " 12 " gives start 1 and end 3, so "12". Text of white space alone
// leaves start at the size and end at 0, which gives the empty view.
std::string_view trim_js_white_space(std::string_view text) {
  std::size_t start = text.size(), end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    auto d = support::unicode::decode(text, pos);
    // A length of zero still advances one byte, so the loop ends on malformed text too. Such bytes
    // count as content and are never trimmed.
    std::size_t len = d.length == 0 ? 1 : d.length;
    bool white = d.valid && is_js_white_space(d.code_point);
    if (!white) {
      if (start == text.size()) start = pos;
      end = pos + len;
    }
    pos += len;
  }
  return start >= end ? std::string_view{} : text.substr(start, end - start);
}

// 99 is above every radix used here, so one comparison rejects both foreign characters and digits
// too large for the radix.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Digits of a power-of-two radix (2^bits_per_digit), rounded to the nearest double, ties to even.
double radix_digits_to_number(std::string_view digits, int bits_per_digit) {
  const int radix = 1 << bits_per_digit;
  std::size_t first = 0;
  while (first < digits.size() && digits[first] == '0') ++first;
  // Every digit is checked before any is used, so a bad one late in a long literal still gives
  // NaN.
  for (char c : digits) {
    if (digit_value(c) >= radix) return NaN;
  }
  // Only zeros, as in "0x00". An empty text would end here as well, so string_to_number turns away
  // a bare "0x" itself.
  if (first == digits.size()) return 0;
  // Walk the bits from the most significant one: 53 form the mantissa, then a round bit and a sticky bit.
  std::uint64_t mantissa = 0;
  // Stops at 54: 53 mantissa bits and the round bit. Later bits only feed sticky, while total_bits
  // goes on counting the full width.
  int taken = 0;
  bool round_bit = false, sticky = false;
  std::uint64_t total_bits = 0;
  bool leading = true;
  for (std::size_t i = first; i < digits.size(); ++i) {
    int v = digit_value(digits[i]);
    for (int b = bits_per_digit - 1; b >= 0; --b) {
      bool bit = (v >> b) & 1;
      // The zero bits at the top of the first nonzero digit carry no weight: hex 1F counts as 5
      // bits, not 8.
      if (leading && !bit) continue;
      leading = false;
      ++total_bits;
      if (taken < 53) {
        mantissa = (mantissa << 1) | (bit ? 1 : 0);
        ++taken;
      } else if (taken == 53) {
        round_bit = bit;
        ++taken;
      } else {
        sticky = sticky || bit;
      }
    }
  }
  // Beyond 53 bits the value is rounded. 2^53 + 1 has mantissa 2^52, round bit 1 and no sticky
  // bit; the mantissa is even, so it stays and the result is 2^53. 2^53 + 3 has the odd mantissa
  // 2^52 + 1, which goes up and gives 2^53 + 4.
  if (total_bits > 53) {
    if (round_bit && (sticky || (mantissa & 1))) ++mantissa;  // 2^53 after a carry is still exact
    std::uint64_t shift = total_bits - 53;
    // Keeps the cast to int in range for very long literals. Smaller shifts that still pass the
    // range of a double become infinity in ldexp.
    if (shift > 2000) return INF;
    return std::ldexp(static_cast<double>(mantissa), static_cast<int>(shift));
  }
  return static_cast<double>(mantissa);
}

// A decimal literal as StrDecimalLiteral spells it, correctly rounded; NaN for anything else.
double decimal_to_number(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Only this exact spelling is accepted, with an optional sign; strtod alone would also take
  // "inf" or "nan".
  if (text.substr(i) == "Infinity") return negative ? -INF : INF;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  // Digits on both sides of the point count together, so "5." and ".5" pass while "." does not.
  if (digits == 0) return NaN;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponent_digits;
    // strtod would read "1e" as 1 and stop; in JavaScript the whole text must be a number, so this
    // is NaN.
    if (exponent_digits == 0) return NaN;
  }
  if (i != text.size()) return NaN;
  // The grammar is checked above, so strtod only ever sees a plain decimal; the C locale keeps "." the point.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // strtod needs a terminating null, which a view into a longer text does not have.
  std::string copy(text);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

// Differs from C's pow in two cases: pow gives 1 for a base of 1 with a NaN exponent, and for a
// base of 1 or -1 with an infinite exponent, where JavaScript gives NaN.
double exponentiate(double base, double exponent) {
  if (std::isnan(exponent)) return NaN;
  if (std::isinf(exponent) && std::fabs(base) == 1) return NaN;
  return std::pow(base, exponent);
}

PrimitiveValue number_value(double d) { return PrimitiveValue{d}; }

}  // namespace

// Values of different kinds are never equal. Numbers compare as doubles, so NaN differs from
// itself and 0 equals -0.
bool strictly_equal(const PrimitiveValue& left, const PrimitiveValue& right) {
  if (left.index() != right.index()) return false;
  if (const auto* l = std::get_if<double>(&left)) return *l == std::get<double>(right);
  return left == right;
}

bool loosely_equal(const PrimitiveValue& left, const PrimitiveValue& right) {
  const PrimitiveValue* a = &left;
  const PrimitiveValue* b = &right;
  PrimitiveValue a_number, b_number;
  bool a_null = is_nullish(*a), b_null = is_nullish(*b);
  // Settled before booleans become numbers: null equals undefined and nothing else, so null ==
  // false and null == 0 are both false.
  if (a_null || b_null) return a_null && b_null;
  // A boolean is compared as 1 or 0; at most one replacement per side, then the kinds decide.
  if (const auto* flag = std::get_if<bool>(a); flag && !std::holds_alternative<bool>(*b)) {
    a_number = number_value(*flag ? 1 : 0);
    a = &a_number;
  }
  if (const auto* flag = std::get_if<bool>(b); flag && !std::holds_alternative<bool>(*a)) {
    b_number = number_value(*flag ? 1 : 0);
    b = &b_number;
  }
  // For true == "1" the left side has become 1, so the kinds differ and the string is converted
  // below: 1 == 1 is true. Two booleans were not converted and compare directly here.
  if (a->index() == b->index()) return strictly_equal(*a, *b);
  if (const auto* n = std::get_if<double>(a)) {
    if (const auto* s = std::get_if<std::string>(b)) return *n == string_to_number(*s);
  }
  if (const auto* s = std::get_if<std::string>(a)) {
    if (const auto* n = std::get_if<double>(b)) return string_to_number(*s) == *n;
  }
  return false;
}

// Falsy are null, undefined, false, NaN, both zeros and the empty string; "0" is truthy, as
// strings are judged by length alone.
bool is_truthy(const PrimitiveValue& value) {
  if (is_nullish(value)) return false;
  if (const auto* b = std::get_if<bool>(&value)) return *b;
  if (const auto* n = std::get_if<double>(&value)) return !(std::isnan(*n) || *n == 0);
  return !std::get<std::string>(value).empty();
}

// Text that is empty after trimming is 0. A radix prefix counts only at the very start, so "-0x10"
// reaches the decimal parser and gives NaN, while "010" has no prefix and gives 10.
double string_to_number(std::string_view text) {
  std::string_view rest = trim_js_white_space(text);
  if (rest.empty()) return 0;
  if (rest.size() >= 2 && rest[0] == '0') {
    switch (rest[1]) {
      case 'x':
      case 'X':
        return rest.size() == 2 ? NaN : radix_digits_to_number(rest.substr(2), 4);
      case 'o':
      case 'O':
        return rest.size() == 2 ? NaN : radix_digits_to_number(rest.substr(2), 3);
      case 'b':
      case 'B':
        return rest.size() == 2 ? NaN : radix_digits_to_number(rest.substr(2), 1);
      default:
        break;
    }
  }
  return decimal_to_number(rest);
}

// Truncates towards zero and keeps the value modulo 2^32; NaN and the infinities give 0. For -1
// the magnitude is 1, and negating that in unsigned arithmetic gives 4294967295.
std::uint32_t to_uint32(double value) {
  if (!std::isfinite(value)) return 0;
  double truncated = std::trunc(value);
  if (truncated == 0) return 0;
  double magnitude = std::fabs(truncated);
  std::uint32_t low;
  if (magnitude < 9223372036854775808.0) {
    low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(magnitude));
  } else {
    // Beyond 2^63 the number is its 53-bit mantissa shifted left by at least 11 bits.
    int exponent = 0;
    // 2^63 + 2048 has mantissa 2^52 + 1 and exponent 64, so the shift is 11 and the low 32 bits
    // are 2048.
    double fraction = std::frexp(magnitude, &exponent);
    auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    int shift = exponent - 53;
    // From a shift of 32 on, the low 32 bits are all zero; the test also keeps the shift count
    // below the 64-bit width.
    low = shift >= 32 ? 0 : static_cast<std::uint32_t>(mantissa << shift);
  }
  return truncated < 0 ? static_cast<std::uint32_t>(0u - low) : low;
}

// The same 32 bits read as signed: 2^31 becomes -2147483648.
std::int32_t to_int32(double value) { return static_cast<std::int32_t>(to_uint32(value)); }

// Equality is folded for all pairs of primitives. Of the rest, only + on two strings and operators
// on two numbers are; a mix such as 1 + "a" gives no result and stays in the code.
std::optional<PrimitiveValue> fold_binary(BinaryOperator op, const PrimitiveValue& left, const PrimitiveValue& right) {
  switch (op) {
    case BinaryOperator::LooseEqual:
      return PrimitiveValue{loosely_equal(left, right)};
    case BinaryOperator::LooseNotEqual:
      return PrimitiveValue{!loosely_equal(left, right)};
    case BinaryOperator::StrictEqual:
      return PrimitiveValue{strictly_equal(left, right)};
    case BinaryOperator::StrictNotEqual:
      return PrimitiveValue{!strictly_equal(left, right)};
    case BinaryOperator::In:
    // Both need an object on the right, so with primitives they throw when run and must stay.
    case BinaryOperator::InstanceOf:
      return std::nullopt;
    default:
      break;
  }
  if (op == BinaryOperator::Add) {
    const auto* ls = std::get_if<std::string>(&left);
    const auto* rs = std::get_if<std::string>(&right);
    if (ls && rs) return PrimitiveValue{*ls + *rs};
  }
  const auto* lp = std::get_if<double>(&left);
  const auto* rp = std::get_if<double>(&right);
  if (!lp || !rp) return std::nullopt;
  const double l = *lp, r = *rp;
  switch (op) {
    case BinaryOperator::Less:
      return PrimitiveValue{l < r};
    case BinaryOperator::LessEqual:
      return PrimitiveValue{l <= r};
    case BinaryOperator::Greater:
      return PrimitiveValue{l > r};
    case BinaryOperator::GreaterEqual:
      return PrimitiveValue{l >= r};
    case BinaryOperator::Add:
      return number_value(l + r);
    case BinaryOperator::Subtract:
      return number_value(l - r);
    case BinaryOperator::Multiply:
      return number_value(l * r);
    case BinaryOperator::Divide:
      return number_value(l / r);
    case BinaryOperator::Remainder:
      // fmod takes the sign of the dividend as JavaScript does: -5 % 3 is -2.
      return number_value(std::fmod(l, r));
    case BinaryOperator::Exponent:
      return number_value(exponentiate(l, r));
    case BinaryOperator::ShiftLeft:
      // The count uses its low five bits, so 1 << 33 is 2. Shifting as unsigned lets a bit reach
      // the sign position: 1 << 31 gives -2147483648.
      return number_value(static_cast<std::int32_t>(static_cast<std::uint32_t>(to_int32(l)) << (to_uint32(r) & 31)));
    case BinaryOperator::ShiftRight:
      return number_value(to_int32(l) >> (to_uint32(r) & 31));
    case BinaryOperator::UnsignedShiftRight:
      // The result stays unsigned, so -1 >>> 0 is 4294967295.
      return number_value(to_uint32(l) >> (to_uint32(r) & 31));
    case BinaryOperator::BitwiseOr:
      return number_value(to_int32(l) | to_int32(r));
    case BinaryOperator::BitwiseXor:
      return number_value(to_int32(l) ^ to_int32(r));
    case BinaryOperator::BitwiseAnd:
      return number_value(to_int32(l) & to_int32(r));
    default:
      return std::nullopt;
  }
}

std::optional<PrimitiveValue> fold_unary(UnaryOperator op, const PrimitiveValue& operand) {
  switch (op) {
    case UnaryOperator::Minus:
      // Negating the double keeps the sign of zero: -0 stays distinct from 0.
      if (const auto* n = std::get_if<double>(&operand)) return number_value(-*n);
      return std::nullopt;
    case UnaryOperator::Not:
      return PrimitiveValue{!is_truthy(operand)};
    default:
      return std::nullopt;
  }
}

// The text of a value inside a template literal. Undefined gives no result, unlike null, so a
// template holding it is not folded by this.
std::optional<std::string> template_text(const PrimitiveValue& value) {
  if (std::holds_alternative<UndefinedValue>(value)) return std::nullopt;
  if (std::holds_alternative<NullValue>(value)) return "null";
  if (const auto* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
  if (const auto* n = std::get_if<double>(&value)) return zoruz_compiler_hir::format_js_number(*n);
  return std::get<std::string>(value);
}

// A JavaScript string's length counts UTF-16 units, not bytes: a character outside the basic plane
// takes four bytes in UTF-8 but counts as 2.
std::size_t utf16_length(std::string_view text) { return support::unicode::utf16_length(text); }

}  // namespace zoruz_compiler_optimization::value_folding
