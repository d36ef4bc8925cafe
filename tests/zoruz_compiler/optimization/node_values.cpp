/*
 * Turns primitive values into one-line tokens and back, so that C++ tests and a Node.js script can
 * exchange them without losing a bit of a number. The script text at the end implements the same
 * encoding in JavaScript, so a change to a tag or digit order must be made on both sides. Tokens
 * hold only letters and digits, which lets a newline separate them.
 */
#include "node_values.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

#include "zoruz_compiler/hir/print.h"

namespace optimization_test {

namespace hir = zoruz_compiler_hir;

std::string encode_value(const PrimitiveValue& value) {
  if (std::holds_alternative<hir::UndefinedValue>(value)) return "u";
  if (std::holds_alternative<hir::NullValue>(value)) return "l";
  if (const auto* b = std::get_if<bool>(&value)) return *b ? "t" : "f";
  // Bits rather than decimal text keep -0 and NaN intact: 1.0 becomes n3ff0000000000000.
  if (const auto* n = std::get_if<double>(&value)) return fmt::format("n{:016x}", std::bit_cast<std::uint64_t>(*n));
  std::string out = "s";
  // With a signed char, bytes from 0x80 up could format as negative numbers.
  for (unsigned char c : std::get<std::string>(value)) out += fmt::format("{:02x}", c);
  return out;
}

PrimitiveValue decode_value(std::string_view token) {
  // A marker string makes an absent result visible and avoids reading token[0] of nothing.
  if (token.empty()) return PrimitiveValue{std::string("<missing>")};
  switch (token[0]) {
    case 'u':
      return PrimitiveValue{hir::UndefinedValue{}};
    case 'l':
      return PrimitiveValue{hir::NullValue{}};
    case 't':
      return PrimitiveValue{true};
    case 'f':
      return PrimitiveValue{false};
    case 'n':
      return PrimitiveValue{std::bit_cast<double>(std::strtoull(std::string(token.substr(1)).c_str(), nullptr, 16))};
    default:
      break;
  }
  std::string bytes;
  // "s6869" reads 68 and 69, giving "hi"; a lone last digit is dropped, and "s" gives the empty
  // string.
  for (std::size_t i = 1; i + 1 < token.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::strtoul(std::string(token.substr(i, 2)).c_str(), nullptr, 16)));
  }
  return PrimitiveValue{bytes};
}

bool same_value(const PrimitiveValue& a, const PrimitiveValue& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<double>(&a)) {
    double y = std::get<double>(b);
    // NaNs can differ in their bits, so they are matched before the bit comparison, which tells 0
    // from -0.
    if (std::isnan(*x) || std::isnan(y)) return std::isnan(*x) && std::isnan(y);
    return std::bit_cast<std::uint64_t>(*x) == std::bit_cast<std::uint64_t>(y);
  }
  return a == b;
}

std::string describe_value(const PrimitiveValue& value) {
  if (const auto* n = std::get_if<double>(&value)) {
    // -0 == 0 holds, so the sign bit decides.
    if (*n == 0 && std::signbit(*n)) return "-0";
    return fmt::format("{} ({})", hir::format_js_number(*n), encode_value(value));
  }
  return hir::print::format_primitive(value);
}

// DataView is big-endian by default, so the first eight digits are the high half, as in
// encode_value().
const char* const NODE_VALUE_PRELUDE = R"JS(
const dv = new DataView(new ArrayBuffer(8));
function dec(t) {
  switch (t[0]) {
    case 'u': return undefined;
    case 'l': return null;
    case 't': return true;
    case 'f': return false;
    case 'n':
      dv.setUint32(0, parseInt(t.slice(1, 9), 16));
      dv.setUint32(4, parseInt(t.slice(9, 17), 16));
      return dv.getFloat64(0);
    default: return Buffer.from(t.slice(1), 'hex').toString('utf8');
  }
}
function enc(v) {
  if (v === undefined) return 'u';
  if (v === null) return 'l';
  if (v === true) return 't';
  if (v === false) return 'f';
  if (typeof v === 'number') {
    dv.setFloat64(0, v);
    return 'n' + dv.getUint32(0).toString(16).padStart(8, '0') + dv.getUint32(4).toString(16).padStart(8, '0');
  }
  return 's' + Buffer.from(String(v), 'utf8').toString('hex');
}
function lines() { return require('fs').readFileSync(0, 'latin1').split('\n').filter((l) => l.length > 0); }
)JS";

}  // namespace optimization_test
