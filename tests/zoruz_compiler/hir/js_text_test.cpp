// Number and string text against Node.js: one Node process answers every input line with
// String(x) for a double (given as its bit pattern) or JSON.stringify for a UTF-8 string.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/unicode.h"
#include "testlib/testlib.h"
#include "zoruz_compiler/hir/print.h"
#include "zoruz_compiler/hir/types.h"

namespace js_text_test_file {

namespace hir = zoruz_compiler_hir;

namespace {

// Collects about 1.12 million doubles in groups, each aimed at a range where shortest-digit
// printing is delicate. The seed is fixed, so a failing value turns up again on the next run.
std::vector<double> sample_doubles() {
  std::vector<double> out;
  std::mt19937_64 rng(20261216);
  auto push_signed = [&](double d) {
    out.push_back(d);
    out.push_back(-d);
  };
  // Random bit patterns, which spread evenly over the exponents (NaNs and infinities included).
  for (int i = 0; i < 400000; ++i) out.push_back(std::bit_cast<double>(rng()));
  // Every exponent with random mantissas; exponent 0 gives the subnormals.
  for (std::uint64_t exponent = 0; exponent < 2048; ++exponent) {
    for (int i = 0; i < 100; ++i) {
      // The exponent goes to bits 52 to 62, with random mantissa bits below and a random sign in
      // bit 63. Exponent 2047 gives NaNs, or an infinity if the mantissa happens to be zero.
      std::uint64_t bits =
          (exponent << 52) | (rng() & ((std::uint64_t{1} << 52) - 1)) | (rng() & (std::uint64_t{1} << 63));
      out.push_back(std::bit_cast<double>(bits));
    }
  }
  // The mask clears the sign and the exponent, leaving positive subnormals or zero.
  for (int i = 0; i < 50000; ++i) out.push_back(std::bit_cast<double>(rng() & ((std::uint64_t{1} << 52) - 1)));
  // Integers from 2^53 to 2^64: random ones at every bit length, powers of two and their neighbours.
  for (int bits = 53; bits <= 64; ++bits) {
    for (int i = 0; i < 10000; ++i) {
      // Together with low this bounds the integers that need exactly `bits` bits: for 53, v runs
      // from 2^52 to 2^53 - 2. Shifting a 64-bit value by 64 is undefined, so that length takes
      // the all-ones value instead.
      std::uint64_t top = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
      std::uint64_t low = std::uint64_t{1} << (bits - 1);
      std::uint64_t v = low + rng() % (top - low);
      push_signed(static_cast<double>(v));
    }
    double p = std::ldexp(1.0, bits);
    push_signed(p);
    push_signed(std::nextafter(p, 0.0));
    push_signed(std::nextafter(p, INFINITY));
  }
  // Neighbours of every power of ten, 1e21 and 1e-6 among them.
  for (int e = -324; e <= 308; ++e) {
    // 1e-324 is less than half the smallest subnormal and reads as 0; down then stays at 0 while
    // up walks through the 40 smallest subnormals.
    double p = std::strtod(fmt::format("1e{}", e).c_str(), nullptr);
    double down = p, up = p;
    push_signed(p);
    for (int k = 0; k < 40; ++k) {
      down = std::nextafter(down, 0.0);
      up = std::nextafter(up, INFINITY);
      push_signed(down);
      push_signed(up);
    }
  }
  // Small integers and simple fractions.
  for (int i = 0; i < 20000; ++i) {
    push_signed(static_cast<double>(i));
    // Eighths are exact in binary while most tenths are not: 3 / 8.0 is 0.375 exactly, but 3 /
    // 10.0 is only the double nearest to 0.3 and must still print as 0.3.
    push_signed(i / 8.0);
    push_signed(i / 10.0);
  }
  for (double d : {0.0,
                   -0.0,
                   1e21,
                   999999999999999900000.0,
                   1e-6,
                   9.99e-7,
                   1.5e-7,
                   -1.5e300,
                   5e-324,
                   42.0,
                   -7.0,
                   9007199254740992.0,
                   -9223372036854775808.0,
                   123.456,
                   0.1,
                   0.30000000000000004,
                   -123.5,
                   1e20,
                   1152921504606846976.0,
                   std::numeric_limits<double>::max(),
                   std::numeric_limits<double>::min(),
                   std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN()}) {
    out.push_back(d);
  }
  return out;
}

// Random valid UTF-8: controls, quotes, backslashes, U+007F and characters of every length.
std::string random_utf8(std::mt19937_64& rng) {
  static const std::vector<char32_t> SPECIAL{0x0,    0x8,    0x9,    0xA,     0xB,     0xC,      0xD,   0x1F,  0x20,
                                             '"',    '\\',   '/',    0x7F,    0x80,    0xE9,     0x7FF, 0x800, 0x2028,
                                             0x2029, 0xFEFF, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF, '\'',  '`',   '<'};
  std::string out;
  // Lengths run from 0 to 23 characters, so empty strings occur as well.
  int n = static_cast<int>(rng() % 24);
  for (int i = 0; i < n; ++i) {
    char32_t c;
    switch (rng() % 5) {
      case 0:
        c = SPECIAL[rng() % SPECIAL.size()];
        break;
      case 1:
        c = static_cast<char32_t>(rng() % 0x20);
        break;
      case 2:
        c = static_cast<char32_t>(0x20 + rng() % 0x60);
        break;
      case 3:
        c = static_cast<char32_t>(rng() % 0x10000);
        break;
      default:
        c = static_cast<char32_t>(rng() % 0x110000);
        break;
    }
    // The two widest ranges can hit surrogates, which have no valid UTF-8 form. Node would replace
    // their bytes while decoding and so answer for a different string.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    support::unicode::append_utf8(out, c);
  }
  return out;
}

// Hex keeps line breaks and control characters in a string from upsetting the line-based exchange
// with Node. The bytes are read as unsigned char because a signed char would turn 0x80 and above
// into negative numbers.
std::string to_hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// Answers are matched to inputs by position alone, so the strings must be read back after all the
// doubles, in the order they were sent.
TEST(JsText, NumbersAndStringsMatchNode) {
  std::vector<double> doubles = sample_doubles();
  ASSERT_GE(doubles.size(), 1000000u);
  std::mt19937_64 rng(7);
  std::vector<std::string> strings;
  for (int i = 0; i < 20000; ++i) strings.push_back(random_utf8(rng));

  std::string input;
  // A number takes 18 bytes: the letter, 16 digits and the line break. The figure for strings is
  // an estimate, and a low one would only cost a reallocation.
  input.reserve(doubles.size() * 19 + strings.size() * 60);
  // The bit pattern avoids any decimal parsing on the way: 1.0 travels as n3ff0000000000000. The
  // script reads it as two 32-bit halves, since a JavaScript number cannot hold every 64-bit
  // integer.
  for (double d : doubles) input += fmt::format("n{:016x}\n", std::bit_cast<std::uint64_t>(d));
  for (const auto& s : strings) input += "s" + to_hex(s) + "\n";

  // Numbers come back as text (their ASCII needs no escaping), strings as hex of the UTF-8.
  const char* script = R"JS(
const lines = require('fs').readFileSync(0, 'latin1').split('\n');
const dv = new DataView(new ArrayBuffer(8));
const out = [];
for (const line of lines) {
  if (!line) continue;
  const rest = line.slice(1);
  if (line[0] === 'n') {
    dv.setUint32(0, parseInt(rest.slice(0, 8), 16));
    dv.setUint32(4, parseInt(rest.slice(8), 16));
    out.push(String(dv.getFloat64(0)));
  } else {
    const text = Buffer.from(rest, 'hex').toString('utf8');
    out.push(Buffer.from(JSON.stringify(text), 'utf8').toString('hex'));
  }
}
process.stdout.write(out.join('\n') + '\n');
)JS";
  testlib::RunOptions options;
  options.input = std::move(input);
  std::string output = testlib::run_node(script, {}, options);

  std::size_t pos = 0;
  // Gives an empty view once no full line is left, so if Node's output ends early the remaining
  // values count as mismatches. The views point into output, which must stay unchanged while they
  // are in use.
  auto next_line = [&]() -> std::string_view {
    std::size_t nl = output.find('\n', pos);
    if (nl == std::string::npos) return {};
    std::string_view line(output.data() + pos, nl - pos);
    pos = nl + 1;
    return line;
  };
  int failures = 0;
  for (double d : doubles) {
    std::string_view node = next_line();
    std::string ours = hir::format_js_number(d);
    // The counter rises only on a mismatch and is shared by both loops: the first ten are printed,
    // the rest only counted.
    if (node != ours && ++failures <= 10) {
      ADD_FAILURE() << fmt::format("{:016x}", std::bit_cast<std::uint64_t>(d)) << ": node " << node << ", ours "
                    << ours;
    }
  }
  for (const auto& s : strings) {
    std::string_view node = next_line();
    std::string ours = to_hex(hir::print::format_js_string(s));
    if (node != ours && ++failures <= 10)
      ADD_FAILURE() << "string " << to_hex(s) << ": node " << node << ", ours " << ours;
  }
  EXPECT_EQ(failures, 0);
  // Output left over would mean more answers than inputs, and the matching by position would no
  // longer hold.
  EXPECT_EQ(pos, output.size());
}

// Large integers take JavaScript's shortest digits, not all their exact digits.
TEST(JsText, TableOfNumbers) {
  struct Case {
    double value;
    const char* text;
  };
  // The rows sit on both sides of the change of notation: 1e21 and 9.99e-7 take an exponent,
  // 999999999999999900000 and 1e-6 are written out. 2^60 is exactly 1152921504606846976, but its
  // first 16 digits, rounded, already identify it and zeros fill the rest.
  const Case cases[] = {
      {std::ldexp(1.0, 60), "1152921504606847000"},
      {1e21, "1e+21"},
      {999999999999999900000.0, "999999999999999900000"},
      {1e-6, "0.000001"},
      {9.99e-7, "9.99e-7"},
      {1.5e-7, "1.5e-7"},
      {-1.5e300, "-1.5e+300"},
      {5e-324, "5e-324"},
      {-0.0, "0"},
      {42.0, "42"},
      {-7.0, "-7"},
      {9007199254740992.0, "9007199254740992"},
      {-9223372036854775808.0, "-9223372036854776000"},
      {123.456, "123.456"},
      {1e20, "100000000000000000000"},
      {0.30000000000000004, "0.30000000000000004"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const auto& c : cases) EXPECT_EQ(hir::format_js_number(c.value), c.text) << c.text;
}

}  // namespace

}  // namespace js_text_test_file
