// Value folding against Node.js: every fold equals what Node computes for the same operation on
// the same values (compared with Object.is), and combinations that are not folded give no result.
// One Node process answers a whole batch of questions, one per line.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "node_values.h"
#include "support/unicode.h"
#include "testlib/testlib.h"
#include "zoruz_compiler/optimization/value_folding.h"

namespace value_folding_test_file {

namespace hir = zoruz_compiler_hir;
namespace vf = zoruz_compiler_optimization::value_folding;
using hir::BinaryOperator;
using hir::PrimitiveValue;
using hir::UnaryOperator;
using optimization_test::describe_value;
using optimization_test::encode_value;
using optimization_test::same_value;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// The parameter type of N, S and B fixes which alternative the variant holds, so S("1") is a
// string and N(1) a double, whatever the literal looked like. Integer results such as those of
// to_int32 also go through N, and 32-bit integers convert to double exactly.
PrimitiveValue N(double d) { return PrimitiveValue{d}; }
PrimitiveValue S(std::string s) { return PrimitiveValue{std::move(s)}; }
PrimitiveValue B(bool b) { return PrimitiveValue{b}; }
const PrimitiveValue NUL{hir::NullValue{}};
const PrimitiveValue UNDEF{hir::UndefinedValue{}};

// Encodes one code point as UTF-8, which lets the tables name invisible or non-ASCII characters by
// number.
std::string utf8(char32_t c) {
  std::string out;
  support::unicode::append_utf8(out, c);
  return out;
}

// Questions for Node, each with our answer; run() asks them all at once.
class NodeBatch {
 public:
  // `ulps`: how far apart two finite numbers may be (ECMAScript leaves exponentiation approximated,
  // and Node's power function is not always correctly rounded where the C library's is).
  void ask(std::string op, const std::vector<PrimitiveValue>& args, PrimitiveValue ours, std::string what,
           int ulps = 0) {
    // The script splits each line on single spaces, so an encoded value must hold no space and no
    // newline itself. Arguments such as the string " \n" depend on encode_value for that.
    std::string line = op;
    for (const auto& a : args) line += " " + encode_value(a);
    input_ += line + "\n";
    // One entry goes into each vector per input line, so index i always means question i. Nothing
    // is compared here; a wrong answer shows up only once run() is called.
    ours_.push_back(std::move(ours));
    what_.push_back(std::move(what));
    ulps_.push_back(ulps);
  }

  void run() {
    // The script looks an operator up in `binary` first and in `unary` otherwise, so the names in
    // the two tables must not overlap. Binary keys are the operators' JavaScript spellings, which
    // Node evaluates on the decoded values; `a | 0` and `a >>> 0` stand for the signed and
    // unsigned 32-bit conversions. A name in neither table makes the script throw. `in` and
    // `instanceof` have no key because ask_binary returns before asking about them. `lines`, `dec`
    // and `enc` come from the prelude.
    const std::string script = std::string(optimization_test::NODE_VALUE_PRELUDE) + R"JS(
const binary = {};
for (const op of ['==', '!=', '===', '!==', '<', '<=', '>', '>=', '<<', '>>', '>>>', '+', '-', '*', '/', '%', '**',
                  '|', '^', '&']) {
  binary[op] = new Function('a', 'b', 'return a ' + op + ' b');
}
const unary = { neg: (a) => -a, not: (a) => !a, num: (a) => Number(a), i32: (a) => a | 0, u32: (a) => a >>> 0,
                tpl: (a) => `${a}`, len: (a) => a.length, truthy: (a) => !!a };
const out = [];
for (const line of lines()) {
  const [op, ...args] = line.split(' ');
  const values = args.map(dec);
  out.push(enc(op in binary ? binary[op](values[0], values[1]) : unary[op](values[0])));
}
process.stdout.write(out.join('\n') + '\n');
)JS";
    testlib::RunOptions options;
    options.input = input_;
    const std::string output = testlib::run_node(script, {}, options);
    std::size_t pos = 0;
    int failures = 0;
    // Answers are matched to questions by position alone: line i of the output belongs to
    // ours_[i], so the script must print exactly one line per question, in order.
    for (std::size_t i = 0; i < ours_.size(); ++i) {
      std::size_t nl = output.find('\n', pos);
      // If the output ends early, this token and all later ones are empty, because pos then stays
      // at the end of the output. The loop still visits every question.
      std::string_view token =
          nl == std::string::npos ? std::string_view{} : std::string_view(output).substr(pos, nl - pos);
      pos = nl == std::string::npos ? output.size() : nl + 1;
      PrimitiveValue node = optimization_test::decode_value(token);
      // Checked before exact equality so that near misses are counted. Identical values make
      // within_ulps return false and go on to same_value, which keeps approximated_ a count of
      // real differences.
      if (ulps_[i] > 0 && within_ulps(node, ours_[i], ulps_[i])) {
        ++approximated_;
        continue;
      }
      // The increment runs only on a mismatch, thanks to the short circuit. After 20 printed
      // mismatches the rest are counted but not printed, and the check after the loop reports the
      // total.
      if (!same_value(node, ours_[i]) && ++failures <= 20) {
        ADD_FAILURE() << what_[i] << ": node " << describe_value(node) << ", ours " << describe_value(ours_[i]);
      }
    }
    EXPECT_EQ(failures, 0) << "of " << ours_.size();
  }

  std::size_t size() const { return ours_.size(); }
  // Answers that differed from Node's within the allowed distance.
  std::size_t approximated() const { return approximated_; }

 private:
  std::string input_;
  // ours_, what_ and ulps_ run parallel to the lines of input_: our answer, the text for a failure
  // message and the allowed distance.
  std::vector<PrimitiveValue> ours_;
  std::vector<std::string> what_;
  std::vector<int> ulps_;
  std::size_t approximated_ = 0;

  static bool within_ulps(const PrimitiveValue& a, const PrimitiveValue& b, int ulps) {
    const auto* x = std::get_if<double>(&a);
    const auto* y = std::get_if<double>(&b);
    // Only finite numbers of the same sign qualify. Without the finite check the largest double
    // and Infinity would pass as neighbours, since their bit patterns differ by one; without the
    // sign check 0 and -0 would have the same magnitude bits.
    if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y) || std::signbit(*x) != std::signbit(*y)) return false;
    // For non-negative finite doubles the bit patterns, read as integers, grow in the same order
    // as the values, and neighbouring doubles differ by 1: 1.0 is 0x3FF0000000000000 and the next
    // double is 0x3FF0000000000001. fabs clears the sign bit, so both integers are non-negative
    // and their difference cannot overflow.
    auto bx = static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(std::fabs(*x)));
    auto by = static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(std::fabs(*y)));
    return bx != by && std::llabs(bx - by) <= ulps;
  }
};

// The random sweep walks this list, so an operator missing from it gets no random pairs. In and
// InstanceOf are listed to check that they give no result for any pair drawn.
constexpr BinaryOperator ALL_BINARY[] = {BinaryOperator::LooseEqual,
                                         BinaryOperator::LooseNotEqual,
                                         BinaryOperator::StrictEqual,
                                         BinaryOperator::StrictNotEqual,
                                         BinaryOperator::Less,
                                         BinaryOperator::LessEqual,
                                         BinaryOperator::Greater,
                                         BinaryOperator::GreaterEqual,
                                         BinaryOperator::ShiftLeft,
                                         BinaryOperator::ShiftRight,
                                         BinaryOperator::UnsignedShiftRight,
                                         BinaryOperator::Add,
                                         BinaryOperator::Subtract,
                                         BinaryOperator::Multiply,
                                         BinaryOperator::Divide,
                                         BinaryOperator::Remainder,
                                         BinaryOperator::Exponent,
                                         BinaryOperator::BitwiseOr,
                                         BinaryOperator::BitwiseXor,
                                         BinaryOperator::BitwiseAnd,
                                         BinaryOperator::In,
                                         BinaryOperator::InstanceOf};

// Which kinds each operator folds, stated apart from the code under test.
bool folds(BinaryOperator op, const PrimitiveValue& l, const PrimitiveValue& r) {
  // Both operands must be of the same kind; a number with a string satisfies neither flag.
  bool numbers = std::holds_alternative<double>(l) && std::holds_alternative<double>(r);
  bool strings = std::holds_alternative<std::string>(l) && std::holds_alternative<std::string>(r);
  switch (op) {
    case BinaryOperator::LooseEqual:
    case BinaryOperator::LooseNotEqual:
    case BinaryOperator::StrictEqual:
    case BinaryOperator::StrictNotEqual:
      // Equality folds for every pair of kinds, mixed ones included: null == 0 folds to false and
      // 1 == "1" to true.
      return true;
    case BinaryOperator::Add:
      // Only like kinds are added. "a" + 1 has a value in JavaScript but is expected to stay
      // unfolded, as is true + 1.
      return numbers || strings;
    case BinaryOperator::In:
    case BinaryOperator::InstanceOf:
      return false;
    default:
      // Comparisons, shifts, arithmetic other than Add, and bitwise operators fold for two numbers
      // only, so "a" < "b" and "3" - 1 are expected to give no result.
      return numbers;
  }
}

// Checks first whether a fold exists, against folds(), and queues a question for Node only when
// one is both expected and present. The value itself is judged later, in run(). random_pow loosens
// the comparison for Exponent alone; other operators stay exact even when it is true.
void ask_binary(NodeBatch& batch, BinaryOperator op, const PrimitiveValue& l, const PrimitiveValue& r,
                bool random_pow = false) {
  auto what = fmt::format("{} {} {}", describe_value(l), hir::display(op), describe_value(r));
  auto ours = vf::fold_binary(op, l, r);
  if (!folds(op, l, r)) {
    EXPECT_FALSE(ours.has_value()) << what << " must not fold";
    return;
  }
  // A missing fold is reported here and the pair is dropped, because the question below
  // dereferences the result. The other pairs of the batch still go on.
  if (!ours) {
    ADD_FAILURE() << what << " did not fold";
    return;
  }
  // Exponentiation with a random base and exponent may differ from Node's in the last bit; the
  // edge-case table asks for exact results.
  batch.ask(std::string(hir::display(op)), {l, r}, *ours, what, random_pow && op == BinaryOperator::Exponent ? 1 : 0);
}

// Every section adds to one batch, and Node is started once, at the end. A failing ASSERT on the
// way leaves the test before run(), so none of the queued answers is then compared.
TEST(ValueFolding, EdgeCasesAgreeWithNode) {
  struct Case {
    BinaryOperator op;
    PrimitiveValue l, r;
  };
  using O = BinaryOperator;
  // Many rows sit where C++ and JavaScript part. C's pow gives 1 for 1 ** NaN and for -1 **
  // Infinity, while JavaScript gives NaN for both. Shift counts are taken modulo 32: 1 << 32 is 1,
  // -8 >> 33 is -4, and 1 << -1 shifts by 31 and gives -2147483648. Remainder takes the sign of
  // the left operand, so 7 % -2 is 1 and -7 % 2 is -1. Rows with mixed kinds, In or InstanceOf
  // partly check that nothing is folded, as folds() decides.
  const std::vector<Case> binary = {
      {O::LooseEqual, N(1), S("1")},
      {O::LooseEqual, N(0), S("")},
      {O::LooseEqual, N(0), S(" \n")},
      {O::LooseEqual, N(1), S("0x1")},
      {O::LooseEqual, B(true), S("1")},
      {O::LooseEqual, NUL, UNDEF},
      {O::LooseEqual, NUL, N(0)},
      {O::LooseEqual, NUL, B(false)},
      {O::LooseEqual, UNDEF, S("")},
      {O::LooseEqual, N(NaN), N(NaN)},
      {O::LooseEqual, N(1), S("1px")},
      {O::LooseEqual, B(false), S("0")},
      {O::LooseEqual, B(true), B(true)},
      {O::LooseNotEqual, S("a"), S("a")},
      {O::LooseEqual, S("1"), B(true)},
      {O::LooseEqual, B(false), N(-0.0)},
      {O::StrictEqual, N(1), N(1.0)},
      {O::StrictEqual, N(0), N(-0.0)},
      {O::StrictEqual, N(NaN), N(NaN)},
      {O::StrictEqual, NUL, UNDEF},
      {O::StrictEqual, NUL, NUL},
      {O::StrictNotEqual, UNDEF, UNDEF},
      {O::StrictEqual, N(1), S("1")},
      {O::Add, S("a"), S("b")},
      {O::Add, S("a"), N(1)},
      {O::Add, N(1), S("a")},
      {O::Less, S("a"), S("b")},
      {O::Less, N(1), N(NaN)},
      {O::GreaterEqual, N(NaN), N(NaN)},
      {O::LessEqual, N(-0.0), N(0)},
      {O::Remainder, N(7), N(-2)},
      {O::Remainder, N(-7), N(2)},
      {O::Remainder, N(5), N(0)},
      {O::Remainder, N(5), N(INF)},
      {O::Remainder, N(INF), N(2)},
      {O::Remainder, N(-0.0), N(3)},
      {O::Remainder, N(NaN), N(1)},
      {O::Remainder, N(5.5), N(-2)},
      {O::Exponent, N(2), N(10)},
      {O::Exponent, N(1), N(NaN)},
      {O::Exponent, N(1), N(INF)},
      {O::Exponent, N(-1), N(-INF)},
      {O::Exponent, N(-1), N(INF)},
      {O::Exponent, N(NaN), N(0)},
      {O::Exponent, N(NaN), N(-0.0)},
      {O::Exponent, N(-8), N(1.0 / 3)},
      {O::Exponent, N(-0.0), N(-1)},
      {O::Exponent, N(0.5), N(-INF)},
      {O::UnsignedShiftRight, N(-1), N(0)},
      {O::ShiftLeft, N(1), N(32)},
      {O::ShiftLeft, N(1), N(31)},
      {O::ShiftRight, N(-8), N(33)},
      {O::ShiftLeft, N(1), N(-1)},
      {O::UnsignedShiftRight, N(-1), N(NaN)},
      {O::BitwiseOr, N(4294967296.0), N(0)},
      {O::BitwiseOr, N(2147483648.0), N(0)},
      {O::BitwiseOr, N(1e21), N(0)},
      {O::BitwiseOr, N(18446744073709555712.0), N(0)},
      {O::BitwiseAnd, N(-1.5), N(-1)},
      {O::BitwiseXor, N(INF), N(-INF)},
      {O::Divide, N(1), N(-0.0)},
      {O::Subtract, N(0), N(0)},
      {O::Multiply, N(-0.0), N(0)},
      {O::Add, N(0.1), N(0.2)},
      {O::In, S("a"), S("abc")},
      {O::InstanceOf, N(1), N(1)},
      {O::Add, B(true), N(1)},
      {O::Subtract, S("3"), N(1)},
      {O::Add, NUL, NUL},
      {O::Less, UNDEF, N(1)},
  };
  NodeBatch batch;
  for (const auto& c : binary) ask_binary(batch, c.op, c.l, c.r);

  struct UnaryCase {
    UnaryOperator op;
    PrimitiveValue v;
    // Whether a result is expected. The table carries this itself because folds() covers binary
    // operators only.
    bool folds;
  };
  // Minus is expected to fold numbers only, and Not every kind listed. Plus, BitwiseNot, TypeOf
  // and Void are expected to give no result even for a number. Negating 0 must give -0, a
  // difference that == would hide but Object.is shows.
  const std::vector<UnaryCase> unary = {
      {UnaryOperator::Minus, N(0), true},    {UnaryOperator::Minus, N(NaN), true},
      {UnaryOperator::Minus, N(-0.0), true}, {UnaryOperator::Minus, N(INF), true},
      {UnaryOperator::Not, S(""), true},     {UnaryOperator::Not, N(NaN), true},
      {UnaryOperator::Not, S("0"), true},    {UnaryOperator::Not, N(-0.0), true},
      {UnaryOperator::Not, NUL, true},       {UnaryOperator::Not, UNDEF, true},
      {UnaryOperator::Not, B(false), true},  {UnaryOperator::Not, S(" "), true},
      {UnaryOperator::Minus, S("1"), false}, {UnaryOperator::Minus, B(true), false},
      {UnaryOperator::Minus, NUL, false},    {UnaryOperator::Plus, N(1), false},
      {UnaryOperator::Plus, S("1"), false},  {UnaryOperator::BitwiseNot, N(1), false},
      {UnaryOperator::TypeOf, N(1), false},  {UnaryOperator::Void, N(1), false},
  };
  for (const auto& c : unary) {
    auto what = fmt::format("{} {}", hir::display(c.op), describe_value(c.v));
    auto ours = vf::fold_unary(c.op, c.v);
    ASSERT_EQ(ours.has_value(), c.folds) << what;
    // Minus is sent as "neg" because "-" is a key of the script's binary table and would be
    // evaluated as a subtraction. Every other folding row is sent as "not", so a further unary
    // operator that folds needs a name here and in the script.
    if (ours) batch.ask(c.op == UnaryOperator::Minus ? "neg" : "not", {c.v}, *ours, what);
  }

  // StringToNumber and the 32-bit conversions.
  const std::vector<std::string> strings = {"0x10",
                                            "0b101",
                                            "0o17",
                                            "-0x10",
                                            "0x+10",
                                            "0x",
                                            "0X1f",
                                            "0B",
                                            "0o8",
                                            "0b2",
                                            "+0x1",
                                            "0x1 ",
                                            " 0b11\t",
                                            "Infinity",
                                            "-Infinity",
                                            "+Infinity",
                                            "infinity",
                                            "inf",
                                            "NaN",
                                            "-inf",
                                            "INFINITY",
                                            "Infinityx",
                                            utf8(0x85) + "1",
                                            utf8(0xFEFF) + "1",
                                            utf8(0x3000) + "7" + utf8(0x2028),
                                            utf8(0x180E) + "1",
                                            "",
                                            " ",
                                            " \n",
                                            "1px",
                                            "1e",
                                            "1e+",
                                            "1e-7",
                                            ".5",
                                            "5.",
                                            ".",
                                            "-.",
                                            "+.5e1",
                                            "1_000",
                                            "00012",
                                            "-0",
                                            "+0",
                                            "1E400",
                                            "-1e400",
                                            "1e-400",
                                            "4.9e-324",
                                            "2.4703282292062328e-324",
                                            "9007199254740993",
                                            "1.",
                                            "1..2",
                                            "0x" + std::string(300, 'f'),
                                            "0b" + std::string(60, '1'),
                                            "0x20000000000001",
                                            "0x20000000000003",
                                            "0b1" + std::string(52, '0') + "1",
                                            "0b1" + std::string(52, '0') + "11",
                                            "0b1" + std::string(53, '0') + "1",
                                            "0x1" + std::string(255, '0'),
                                            "0x1" + std::string(256, '0'),
                                            "0o7777777777777777777777",
                                            "12abc",
                                            "\v9\f"};
  // string_to_number returns a plain double, NaN for text that is no number, so every string is
  // asked about. Long literals test rounding to even: 0x20000000000001 is 2^53 + 1 and becomes
  // 9007199254740992, while 0x20000000000003 becomes 9007199254740996. A 1 with 255 hex zeros is
  // 2^1020 and finite; with 256 it is 2^1024 and becomes Infinity. A sign before a radix prefix
  // gives NaN, as does U+0085, which JavaScript does not trim, unlike U+FEFF.
  for (const auto& s : strings) {
    batch.ask("num", {S(s)}, N(vf::string_to_number(s)), "Number(" + describe_value(S(s)) + ")");
  }
  // Values around the edges of the 32-bit, 53-bit and 64-bit ranges. 2147483648 is -2147483648 as
  // a signed result and unchanged as an unsigned one; 4294967296 is 0 for both. -0.9 must give 0
  // and not -0.
  const double ints[] = {0,
                         -0.0,
                         NaN,
                         INF,
                         -INF,
                         1.5,
                         -1.5,
                         2147483647,
                         2147483648.0,
                         -2147483649.0,
                         4294967295.0,
                         4294967296.0,
                         9007199254740992.0,
                         9223372036854775808.0,
                         -9223372036854775808.0,
                         18446744073709555712.0,
                         1e21,
                         -1e21,
                         1.7976931348623157e308,
                         5e-324,
                         -0.9};
  for (double d : ints) {
    batch.ask("i32", {N(d)}, N(vf::to_int32(d)), "ToInt32(" + describe_value(N(d)) + ")");
    batch.ask("u32", {N(d)}, N(vf::to_uint32(d)), "ToUint32(" + describe_value(N(d)) + ")");
  }
  // This double is 2^64 + 4096, the next one after 2^64, so it fits no 64-bit integer. Modulo 2^32
  // only the 4096 is left.
  EXPECT_EQ(vf::to_int32(18446744073709555712.0), 4096);

  // Template text, length and truthiness.
  const std::vector<PrimitiveValue> texts = {N(1e21),  N(0.1 + 0.2), N(-0.0),   N(NaN), N(-INF),
                                             N(1e-7),  N(1e-6),      N(123e18), S("x"), B(true),
                                             B(false), NUL,          N(2e-7),   S(""),  N(1.5e300)};
  for (const auto& v : texts) {
    auto text = vf::template_text(v);
    // The text is dereferenced on the next line, so a missing one has to end the test here.
    // undefined gives no text and is therefore checked separately below instead of being listed in
    // texts.
    ASSERT_TRUE(text.has_value()) << describe_value(v);
    batch.ask("tpl", {v}, S(*text), "`${" + describe_value(v) + "}`");
  }
  // Number text switches to exponent form at 1e21 and below 1e-6, which is why texts holds 123e18,
  // 1e-6 and 1e-7 as well.
  EXPECT_EQ(vf::template_text(N(1e21)), "1e+21");
  EXPECT_EQ(vf::template_text(N(0.1 + 0.2)), "0.30000000000000004");
  EXPECT_FALSE(vf::template_text(UNDEF).has_value());
  for (const auto& s : {std::string("abc"), std::string(""), utf8(0x1F600), utf8(0xE9) + utf8(0x10FFFF) + "z",
                        utf8(0xFFFF), utf8(0x10000)}) {
    // Lengths are counted in UTF-16 units, not in bytes or code points: U+FFFF counts 1, U+10000
    // counts 2, and the string of U+00E9, U+10FFFF and "z" counts 1 + 2 + 1 = 4.
    batch.ask("len", {S(s)}, N(static_cast<double>(vf::utf16_length(s))), describe_value(S(s)) + ".length");
  }
  // Only the empty string is falsy among strings, so "0" and " " must be truthy, and so must
  // -1e-300, which is tiny but not zero.
  for (const auto& v : {N(0), N(-0.0), N(NaN), S(""), S("0"), S(" "), NUL, UNDEF, B(false), B(true), N(-1e-300)}) {
    batch.ask("truthy", {v}, B(vf::is_truthy(v)), "!!" + describe_value(v));
  }
  batch.run();
}

// Doubles that matter for the operators, and random ones.
std::vector<double> sample_doubles(std::mt19937_64& rng) {
  std::vector<double> out = {0,
                             -0.0,
                             NaN,
                             INF,
                             -INF,
                             1,
                             -1,
                             2,
                             0.5,
                             -0.5,
                             3,
                             7,
                             31,
                             32,
                             33,
                             2147483648.0,
                             -2147483648.0,
                             4294967296.0,
                             9007199254740992.0,
                             9007199254740993.0,
                             18446744073709555712.0,
                             1e21,
                             -1e21,
                             1e-7,
                             5e-324,
                             1.7976931348623157e308,
                             0.1,
                             10};
  std::uniform_int_distribution<int> small(-40, 40);
  std::uniform_real_distribution<double> unit(-1, 1);
  for (int i = 0; i < 300; ++i) {
    // The four forms take turns, 75 values each: small integers, fractions scaled by powers of two
    // from -80 to 80, raw bit patterns, and large integers.
    switch (i % 4) {
      case 0:
        out.push_back(small(rng));
        break;
      case 1:
        out.push_back(std::ldexp(unit(rng), small(rng) * 2));
        break;
      case 2:
        // Any 64 bits form a double, so this reaches very large and very small exponents and can
        // also yield NaN, infinities and subnormals.
        out.push_back(std::bit_cast<double>(rng()));
        break;
      default:
        // Scaling by 2^20 up to 2^79 before truncating gives whole numbers on both sides of 2^32,
        // 2^53 and 2^64, where the 32-bit conversions wrap.
        out.push_back(std::trunc(std::ldexp(unit(rng), 20 + static_cast<int>(rng() % 60))));
        break;
    }
  }
  return out;
}

// Strings built from the pieces StringToNumber cares about.
std::string random_numeric_string(std::mt19937_64& rng) {
  // The last three entries before the closing brace, except U+FEFF, are characters JavaScript does
  // not trim: U+0085, U+180E and U+200B. A string that gets one of them is not a number, which
  // catches trimming that goes too far.
  static const char32_t WHITE[] = {0x9,    0xA,    0xB,    0xC,    0xD,    0x20,   0xA0,   0x1680, 0x2000, 0x2005,
                                   0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF, 0x85,   0x180E, 0x200B};
  // Gives an index from 0 to n - 1. n must not be zero, since it is the divisor.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  auto white = [&] {
    std::string s;
    for (std::size_t i = pick(3); i > 0; --i) s += utf8(WHITE[pick(std::size(WHITE))]);
    return s;
  };
  auto digits = [&](std::string_view alphabet, std::size_t max) {
    std::string s;
    // The count runs from 0 to max - 1, so a body may have no digits at all, such as a bare "0x"
    // or a lone ".".
    for (std::size_t i = pick(max); i > 0; --i) s += alphabet[pick(alphabet.size())];
    return s;
  };
  std::string body;
  switch (pick(6)) {
    case 0:
      // Three times in four there are at most 15 digits, otherwise up to 89. Fifteen hex digits
      // can already need 60 bits, more than the 53 a double keeps, so rounding is tested in both.
      body = std::string(pick(2) ? "0x" : "0X") + digits("0123456789abcdefABCDEF", pick(4) ? 16 : 90);
      break;
    case 1:
      body = std::string(pick(2) ? "0b" : "0B") + digits("01", pick(4) ? 70 : 300);
      break;
    case 2:
      body = std::string(pick(2) ? "0o" : "0O") + digits("01234567", 30);
      break;
    case 3:
      // Only the exact spelling "Infinity" is an infinite number; "infinity" and "NaN" both have
      // to come out as NaN.
      body = pick(2) ? "Infinity" : (pick(2) ? "infinity" : "NaN");
      break;
    default:
      body = digits("0123456789", pick(5) ? 6 : 40);
      if (pick(2)) body += "." + digits("0123456789", 8);
      if (pick(3) == 0)
        body += std::string(pick(2) ? "e" : "E") + (pick(2) ? "" : pick(2) ? "+" : "-") + digits("0123456789", 4);
      break;
  }
  // A sign is valid before decimal digits and Infinity but not before a radix prefix, so the same
  // step produces both good and bad strings.
  if (pick(4) == 0) body.insert(0, pick(2) ? "-" : "+");
  // Puts one stray character before an existing one. The empty check keeps pick from dividing by
  // zero. The result may still be a number, as when "12" becomes "1.2"; Node's answer decides.
  if (pick(12) == 0 && !body.empty()) body.insert(pick(body.size()), std::string(1, "x+-.e _"[pick(7)]));
  return white() + body + white();
}

TEST(ValueFolding, RandomSweepAgreesWithNode) {
  // The fixed seed makes a failing pair come up again when the same build is rerun. Adding or
  // removing a draw changes everything drawn after it.
  std::mt19937_64 rng(35109);
  const std::vector<double> doubles = sample_doubles(rng);
  std::vector<std::string> strings;
  for (int i = 0; i < 3000; ++i) strings.push_back(random_numeric_string(rng));
  std::vector<PrimitiveValue> pool = {NUL, UNDEF, B(true), B(false)};
  for (double d : doubles) pool.push_back(N(d));
  // Only the first 200 strings join the operand pool, so that they do not crowd out the numbers;
  // all 3000 are used in the loop over strings further down.
  for (std::size_t i = 0; i < 200; ++i) pool.push_back(S(strings[i]));
  pool.push_back(S(""));
  pool.push_back(S("a"));

  NodeBatch batch;
  for (BinaryOperator op : ALL_BINARY) {
    for (int i = 0; i < 1500; ++i) {
      const auto& l = pool[rng() % pool.size()];
      // Half of the pairs are two numbers, so that every arithmetic operator gets many.
      const auto& r = i % 2 ? pool[rng() % pool.size()] : N(doubles[rng() % doubles.size()]);
      // Each conditional mixes a pool element with a fresh value and so yields a temporary copy,
      // which the const reference keeps alive until the iteration ends.
      const auto& left = i % 2 ? l : N(doubles[rng() % doubles.size()]);
      ask_binary(batch, op, left, r, true);
    }
  }
  for (const auto& s : strings) {
    batch.ask("num", {S(s)}, N(vf::string_to_number(s)), "Number(" + describe_value(S(s)) + ")");
    // Comparing a string with its own numeric value brings up the case where the two are equal,
    // which random pairs would seldom hit. For strings that convert to NaN the answer is false.
    // The next question puts the number on the left, so both operand orders are covered.
    ask_binary(batch, BinaryOperator::LooseEqual, S(s), N(vf::string_to_number(s)));
    ask_binary(batch, BinaryOperator::LooseEqual, N(doubles[rng() % doubles.size()]), S(s));
  }
  // approximated() is counted inside run(), so the limit below must be checked afterwards. The
  // batch holds at least 27000 questions: 4 x 1500 for the equality operators, 16 x 750 number
  // pairs for the other folding operators and 3 x 3000 for the strings. The limit is thus 27 or
  // more.
  batch.run();
  // Only the last bit of a few powers may differ.
  EXPECT_LE(batch.approximated(), batch.size() / 1000) << batch.approximated() << " of " << batch.size();
}

}  // namespace value_folding_test_file
