/*
 * Checks the JSON writer against Node's JSON.stringify and fixed tables, and the reader against
 * exact error reports, decoded values and a second route to the same document. Seeded generators
 * build strings, numbers and nested values, which go to a single Node run as lines of text while
 * the writer's results are kept in the same order for comparison. Strings start as UTF-16 code
 * units because that form can hold lone surrogates; to_wtf8 turns them into the bytes the writer
 * takes. Hex keeps line breaks and odd bytes out of the line protocol.
 */
#include "support/json.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/digest.h"
#include "support/unicode.h"
#include "testlib/testlib.h"

namespace {

namespace json = support::json;

// A random JavaScript string as UTF-16 code units, biased towards the characters that need
// care: controls, quotes, backslashes, non-ASCII, astral characters and lone surrogates.
std::vector<std::uint16_t> random_units(std::mt19937_64& rng) {
  std::vector<std::uint16_t> units;
  // Mostly short strings, and some long enough to span several 16-byte blocks.
  int length = static_cast<int>(rng() % 4 == 0 ? rng() % 90 : rng() % 12);
  for (int i = 0; i < length; ++i) {
    // Each class is equally likely per step. A step may add two units (the pair case), so the
    // result can be longer than length.
    switch (rng() % 9) {
      case 0:
        units.push_back(static_cast<std::uint16_t>(rng() % 0x20));
        break;
      case 1:
        // The literal holds four units before its terminator: quote, backslash, slash and DEL. The
        // remainder by 4 never reaches the terminator.
        units.push_back(u"\"\\/\x7f"[rng() % 4]);
        break;
      case 2:
        units.push_back(static_cast<std::uint16_t>(0x20 + rng() % 0x60));
        break;
      case 3:
        units.push_back(static_cast<std::uint16_t>(0x80 + rng() % 0x780));
        break;
      case 4:
        // Ends at 0xD7FF, the last unit below the surrogates; the next case covers the surrogates
        // themselves.
        units.push_back(static_cast<std::uint16_t>(0x800 + rng() % (0xD800 - 0x800)));
        break;
      case 5:
        // Either half can come up, so two neighbouring draws may still form a valid pair by
        // chance. to_wtf8 then combines them, as UTF-16 requires.
        units.push_back(static_cast<std::uint16_t>(0xD800 + rng() % 0x800));
        break;  // lone
      case 6: {
        units.push_back(static_cast<std::uint16_t>(0xD800 + rng() % 0x400));
        units.push_back(static_cast<std::uint16_t>(0xDC00 + rng() % 0x400));
        break;
      }
      case 7:
        units.push_back(static_cast<std::uint16_t>(0xE000 + rng() % 0x2000));
        break;
      default:
        units.push_back(u"\u2028\u2029\ufeff\u00e9"[rng() % 4]);
        break;
    }
  }
  return units;
}

// The WTF-8 form of UTF-16 code units: pairs combine, lone surrogates keep their 3-byte form.
std::string to_wtf8(const std::vector<std::uint16_t>& units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    // The bound is tested before units[i + 1] is read, so a high surrogate at the very end stays
    // lone. For D83D DE00 the sum is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      // The low half has been used up; without this step it would be written again as a lone
      // surrogate.
      ++i;
    }
    support::unicode::append_utf8(out, c);
  }
  return out;
}

// Mixes ranges that stress different parts of number formatting: raw bit patterns, integers of all
// sizes, short decimals, powers of two and of ten, and chosen edge values.
double random_double(std::mt19937_64& rng) {
  switch (rng() % 8) {
    case 0: {
      double d = std::bit_cast<double>(rng());
      // NaN and the infinities are replaced here because the list of specials already supplies
      // them.
      return std::isfinite(d) ? d : 1.5;
    }
    case 1:
      // The shift by 0 to 63 bits spreads the integers over all magnitudes, and being a signed
      // shift it keeps the sign.
      return static_cast<double>(static_cast<std::int64_t>(rng()) >> (rng() % 64));
    case 2:
      return std::pow(10.0, static_cast<int>(rng() % 60) - 30) * static_cast<double>(rng() % 1000);
    case 3:
      return static_cast<double>(rng() % 100000) / std::pow(10.0, static_cast<int>(rng() % 12));
    case 4:
      return std::ldexp(static_cast<double>(rng() % (1u << 20)), static_cast<int>(rng() % 200) - 100);
    case 5: {
      // Several of these lie on either side of the points where JavaScript changes notation: 1e-6
      // and 1e20 are written out in full, 1e-7 and 1e21 with an exponent. The largest double, the
      // smallest subnormal and the values that JSON writes as null are here too.
      const double specials[] = {0.0,
                                 -0.0,
                                 1e-7,
                                 1e-6,
                                 0.000001,
                                 1e21,
                                 1e20,
                                 123456789012345680000.0,
                                 5e-324,
                                 1.7976931348623157e308,
                                 0.1,
                                 -1e-7,
                                 2.5e-7,
                                 1e+21 * 1.5,
                                 9007199254740993.0,
                                 4294967296.0,
                                 NAN,
                                 INFINITY,
                                 -INFINITY};
      return specials[rng() % std::size(specials)];
    }
    case 6:
      // Shifting by 12 leaves 52 random mantissa bits under the exponent of 1.0, so the value lies
      // above -2 and at most at -1. Such full mantissas mostly need 16 or 17 digits.
      return -std::bit_cast<double>((rng() >> 12) | 0x3ff0000000000000ULL);
    default:
      return static_cast<double>(rng() % 1000) * 1e15;
  }
}

// Takes the length from the view, so zero bytes inside the text are encoded like the others.
std::string to_hex(std::string_view text) {
  return support::encode_hex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

json::Value random_value(std::mt19937_64& rng, int depth) {
  // Beyond depth 3 only the scalar picks 0 to 4 remain, which ends the recursion: containers occur
  // at depths 0 to 3, four levels at most.
  int pick = static_cast<int>(rng() % (depth > 3 ? 5 : 8));
  switch (pick) {
    case 0:
      return nullptr;
    case 1:
      return rng() % 2 == 0;
    case 2:
      return static_cast<std::int64_t>(rng() % 2000) - 1000;
    case 3:
      return random_double(rng);
    case 4:
      return json::String(to_wtf8(random_units(rng)));
    case 5:
    case 6: {
      json::Array a;
      int n = static_cast<int>(rng() % 4);
      for (int i = 0; i < n; ++i) a.push_back(random_value(rng, depth + 1));
      return a;
    }
    default: {
      json::Object o;
      int n = static_cast<int>(rng() % 4);
      // Equal random keys, such as two empty ones, overwrite each other, so the object may end up
      // with fewer than n members.
      for (int i = 0; i < n; ++i) o[to_wtf8(random_units(rng))] = random_value(rng, depth + 1);
      return o;
    }
  }
}

// One Node process checks every string, number and document: each input line is answered by
// one line holding the hex of JSON.stringify's output (and of the pretty form for documents).
TEST(JsonWriter, MatchesJsonStringifyInOneNodeProcess) {
  // The fixed seed makes each run of a build draw the same inputs, so a failure can be repeated.
  std::mt19937_64 rng(20261215);
  // input and expected_ours grow in step: each input line has one expected answer at the same
  // index, strings first, then numbers, then documents. A new kind of line must add to both.
  std::string input;
  std::vector<std::string> expected_ours;
  for (int i = 0; i < 3000; ++i) {
    auto units = random_units(rng);
    std::string line = "s";
    // Gives "s 61,d800" for two units and a bare "s" for the empty string. The script's filter
    // drops empty lines only, so the bare "s" still gets its answer.
    for (std::size_t k = 0; k < units.size(); ++k) line += fmt::format("{}{:x}", k ? "," : " ", units[k]);
    input += line + "\n";
    const std::string text = to_wtf8(units);
    const std::string literal = json::to_json_string(text);
    // Written in one pass into a string with room for every byte escaped: the same literal.
    std::string roomy;
    roomy.reserve(6 * text.size() + 300);
    json::write_json_string(roomy, text);
    EXPECT_EQ(roomy, literal) << line;
    expected_ours.push_back(to_hex(literal));
  }
  for (int i = 0; i < 3000; ++i) {
    double d = random_double(rng);
    // Sends the bits rather than a decimal, so no other number formatting or parsing can blur the
    // comparison. The 16 padded digits are read back by a DataView whose setter and getter both
    // default to big-endian.
    input += fmt::format("n {:016x}\n", std::bit_cast<std::uint64_t>(d));
    std::string ours;
    json::write_number(ours, d);
    expected_ours.push_back(to_hex(ours));
  }
  for (int i = 0; i < 400; ++i) {
    json::Value v = random_value(rng, 0);
    std::string compact = json::to_compact(v);
    // Node receives the writer's own compact text, so this also proves that the text parses.
    // Parsing and writing it again must give the same bytes, and the pretty form must equal an
    // indent of 2.
    input += "j " + to_hex(compact) + "\n";
    expected_ours.push_back(to_hex(compact) + " " + to_hex(json::to_pretty(v)));
  }
  const char* script = R"JS(
const lines = require('fs').readFileSync(0, 'utf8').split('\n').filter(Boolean);
const hex = s => Buffer.from(s, 'utf8').toString('hex');
const out = [];
for (const line of lines) {
  const kind = line[0], rest = line.slice(2);
  if (kind === 's') {
    const units = rest ? rest.split(',').map(h => parseInt(h, 16)) : [];
    out.push(hex(JSON.stringify(String.fromCharCode(...units))));
  } else if (kind === 'n') {
    const dv = new DataView(new ArrayBuffer(8));
    dv.setBigUint64(0, BigInt('0x' + rest));
    out.push(hex(JSON.stringify(dv.getFloat64(0))));
  } else {
    const v = JSON.parse(Buffer.from(rest, 'hex').toString('utf8'));
    out.push(hex(JSON.stringify(v)) + ' ' + hex(JSON.stringify(v, null, 2)));
  }
}
process.stdout.write(out.join('\n') + '\n');
)JS";
  testlib::RunOptions options;
  options.input = input;
  std::string output = testlib::run_node(script, {}, options);
  std::vector<std::string> node_lines;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t nl = output.find('\n', start);
    // Without this a last line lacking its line break would set start to npos + 1, which wraps to
    // 0, and the loop would begin again without end.
    if (nl == std::string::npos) nl = output.size();
    node_lines.push_back(output.substr(start, nl - start));
    start = nl + 1;
  }
  // Fatal because the loop below uses one index for both lists; 3000 + 3000 + 400 = 6400 answers
  // are expected.
  ASSERT_EQ(node_lines.size(), expected_ours.size());
  int failures = 0;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < node_lines.size() && failures < 10; ++i) {
    std::size_t line_end = input.find('\n', line_start);
    std::string in_line = input.substr(line_start, line_end - line_start);
    // Advanced before the comparison, for matching lines too, so that the input line printed on a
    // failure is the one for index i.
    line_start = line_end + 1;
    if (node_lines[i] != expected_ours[i]) {
      ++failures;
      ADD_FAILURE() << "input " << in_line << "\nnode: " << node_lines[i] << "\nours: " << expected_ours[i];
    }
  }
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string_view text;
    const char* expected;
  };
  // The row that starts with a zero byte gives its length, 7, because a view made from a plain
  // literal would end at that byte and be empty.
  const Case cases[] = {
      {"", R"("")"},
      {"a\tb\"c\x01", R"("a\tb\"c\u0001")"},
      {"/\x7f\xc3\xa9", "\"/\x7f\xc3\xa9\""},
      {std::string_view("\0\x1f\b\f\n\r\\", 7), R"("\u0000\u001f\b\f\n\r\\")"},
      {"\xed\xa0\x80", R"("\ud800")"},               // lone high surrogate (WTF-8)
      {"x\xed\xbf\xbfy", R"("x\udfffy")"},           // lone low surrogate
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // astral character stays raw
      {"\xff\xfe", "\"\xff\xfe\""},                  // bytes that are not UTF-8 are copied
      {"\xed\x9f\xbf", "\"\xed\x9f\xbf\""},          // U+D7FF is an ordinary character
  };
  for (const auto& c : cases) EXPECT_EQ(json::to_json_string(c.text), c.expected) << c.expected;
  // The same escapes at every offset of the blocks the writer scans (16 and 32 bytes), and two
  // of them in a row; the measured size is the written size.
  for (const auto& c : cases) {
    // The expected literal without its outer quotes, so that it can be placed between other text.
    // For the empty case the length is 2 - 2 = 0.
    const std::string_view inner(c.expected + 1, std::strlen(c.expected) - 2);
    for (std::size_t pad = 0; pad < 100; ++pad) {
      // The padding of 0 to 99 bytes moves the escapes across the block borders, and the final "z"
      // makes sure that plain text after an escape is still written.
      const std::string text = std::string(pad, 'a') + std::string(c.text) + std::string(c.text) + "z";
      const std::string expected = "\"" + std::string(pad, 'a') + std::string(inner) + std::string(inner) + "z\"";
      EXPECT_EQ(json::to_json_string(text), expected) << c.expected << " after " << pad;
      EXPECT_EQ(json::json_string_size(text), expected.size()) << c.expected << " after " << pad;
      // After text already in a string with room for all of it (written in one pass) or
      // for the text and a few escapes only (what does not fit is written after).
      for (const std::size_t room : {expected.size() + 300, expected.size() + 64, text.size() + 34}) {
        std::string out = "[";
        // The extra byte is for the "[" already in out. Its survival in the result shows that the
        // writer appends and does not overwrite.
        out.reserve(1 + room);
        json::write_json_string(out, text);
        EXPECT_EQ(out, "[" + expected) << c.expected << " after " << pad << ", room " << room;
      }
    }
  }
  // Escapes only, in room for the text unescaped: the room runs out part of the way, at every
  // offset of an escape.
  for (std::size_t n = 30; n < 140; ++n) {
    std::string text, expected = "[\"";
    for (std::size_t i = 0; i < n; ++i) {
      // Cycles through the cases from index 1, leaving out the empty one. The lone low surrogate
      // has an "x" in front, so it never directly follows the lone high one and the two cannot
      // form a pair.
      const auto& c = cases[1 + i % (std::size(cases) - 1)];
      text += c.text;
      expected += std::string_view(c.expected + 1, std::strlen(c.expected) - 2);
    }
    expected += '"';
    std::string out = "[";
    out.reserve(1 + text.size() + 34);
    json::write_json_string(out, text);
    EXPECT_EQ(out, expected) << n;
  }
}

TEST(JsonWriter, NumberText) {
  struct Case {
    double value;
    const char* text;
  };
  // The expected texts are JavaScript's: the shortest digits that read back as the same double,
  // and null for values JSON cannot hold. 9007199254740993 is 2^53 + 1, which no double
  // represents, so it is already 9007199254740992 before the writer sees it.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1e-7, "1e-7"},
      {0.000001, "0.000001"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {1.5e-7, "1.5e-7"},
      {123.456, "123.456"},
      {-2.5, "-2.5"},
      {NAN, "null"},
      {INFINITY, "null"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& c : cases) {
    std::string out;
    json::write_number(out, c.value);
    EXPECT_EQ(out, c.text);
  }
  // Unlike write_number, this conversion names the non-finite values, as String(x) does in
  // JavaScript.
  EXPECT_EQ(json::number_to_js_string(NAN), "NaN");
  EXPECT_EQ(json::number_to_js_string(-INFINITY), "-Infinity");
  std::string big;
  // The unsigned overload prints the exact digits of 2^64 - 1; going through a double would round
  // the value up to 2^64.
  json::write_number(big, std::uint64_t{18446744073709551615u});
  EXPECT_EQ(big, "18446744073709551615");
}

TEST(JsonWriter, PrettyForm) {
  auto v = json::parse(R"({"a":[],"b":{},"c":[1,{"d":null}],"e":"x"})");
  ASSERT_TRUE(v);
  // Empty containers stay on one line, each level indents by two spaces, and no line break follows
  // the last bracket.
  EXPECT_EQ(
      json::to_pretty(*v),
      "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    {\n      \"d\": null\n    }\n  ],\n  \"e\": \"x\"\n}");
  EXPECT_EQ(json::to_pretty(json::Value(json::Array())), "[]");
  EXPECT_EQ(json::to_pretty(json::Value(3.5)), "3.5");
}

TEST(JsonReader, Errors) {
  struct Case {
    const char* text;
    const char* report;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1,\n 2,]", "trailing comma at line 2 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[\"a\n\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"[01]", "expected `,` or `]` at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul1", "expected value at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{\"a\":", "EOF while parsing an object at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 1"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},  // a byte order mark is not white space
      {"\f1", "expected value at line 1 column 1"},
      {"\"\xff\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\r\n\r\n  ?", "expected value at line 3 column 3"},
  };
  for (const auto& c : cases) {
    auto r = json::parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.report) << c.text;
    // The syntax check reports the same, but reads numbers of any size (as JSON.parse does).
    auto checked = json::check_syntax(c.text);
    if (std::string_view(c.text) == "1e400") {
      EXPECT_FALSE(checked);
    } else {
      ASSERT_TRUE(checked) << c.text;
      EXPECT_EQ(checked->to_string(), c.report) << c.text;
    }
  }
  // Nor does it limit the depth.
  const std::string very_deep = std::string(100000, '[') + "{\"a\":-1e-400}" + std::string(100000, ']');
  EXPECT_FALSE(json::check_syntax(very_deep));
  // One bracket closes and 99,999 stay open, so the input ends inside a list.
  EXPECT_EQ(json::check_syntax(std::string(100000, '[') + "]")->message, "EOF while parsing a list");
  // No closing brackets: the depth error has to come before the end of input is noticed, or the
  // message would be about EOF.
  std::string deep(json::max_depth + 1, '[');
  auto r = json::parse(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
  // Exactly max_depth levels are still accepted, which pins the limit from the other side.
  std::string ok = std::string(json::max_depth, '[') + std::string(json::max_depth, ']');
  EXPECT_TRUE(json::parse(ok));
}

TEST(JsonReader, ValuesAndDuplicates) {
  auto lenient = json::parse(" \t\r\n{\"a\":1,\"b\":2,\"a\":{\"x\":true}} \n");
  ASSERT_TRUE(lenient);
  // As JSON.parse: the last value wins, the key keeps its first position.
  EXPECT_EQ(json::to_compact(*lenient), R"({"a":{"x":true},"b":2})");
  // The position is that of the second key, on the second line, not of the first one.
  auto strict = json::parse_strict("{\"a\":1,\n\"a\":2}");
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().to_string(), "duplicate key `a` at line 2 column 1");
  // Duplicates are judged per object: the same key in a nested object or in sibling objects is
  // fine.
  EXPECT_TRUE(json::parse_strict(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})"));

  // Integers that fit in 64 signed bits stay integers. -0 becomes a double, since an integer would
  // lose the sign, and 9223372036854775808 does too, being one above the largest int64.
  auto numbers = json::parse(R"([0,-0,12,-9223372036854775808,9223372036854775808,1.5e3,1E-2,0.5])");
  ASSERT_TRUE(numbers);
  const auto& a = numbers->get_array();
  EXPECT_TRUE(a[0].is_int64());
  EXPECT_TRUE(a[1].is_double());
  EXPECT_TRUE(std::signbit(a[1].get_double()));
  EXPECT_EQ(a[3].get_int64(), INT64_MIN);
  EXPECT_TRUE(a[4].is_double());
  EXPECT_EQ(a[5].get_double(), 1500.0);
  // Writing follows JavaScript, where all numbers are doubles: the int64 minimum, held exactly in
  // memory, comes out rounded as -9223372036854776000, and -0 as 0.
  EXPECT_EQ(json::to_compact(*numbers), "[0,0,12,-9223372036854776000,9223372036854776000,1500,0.01,0.5]");

  // Covers a proper pair, a lone high half, two halves in the wrong order, which must not combine,
  // and a high half followed by an escape that is no low half, which must still be decoded by
  // itself.
  auto strings = json::parse(R"(["\ud83d\ude00","\ud800","\udc00\ud800","\u00e9\/\b","\ud800\u0041"])");
  ASSERT_TRUE(strings);
  const auto& s = strings->get_array();
  EXPECT_EQ(json::view(s[0].get_string()), "\xf0\x9f\x98\x80");
  EXPECT_EQ(json::view(s[1].get_string()), "\xed\xa0\x80");
  EXPECT_EQ(json::view(s[2].get_string()), "\xed\xb0\x80\xed\xa0\x80");
  EXPECT_EQ(json::view(s[3].get_string()), "\xc3\xa9/\b");
  // The literal is split because a hex escape takes all hex digits that follow: "\x80A" would be
  // read as one escape.
  EXPECT_EQ(json::view(s[4].get_string()),
            "\xed\xa0\x80"
            "A");
  EXPECT_EQ(json::to_compact(*strings), R"(["😀","\ud800","\udc00\ud800","é/\b","\ud800A"])");
}

// Each byte that needs a look of its own, at every place of a long run of plain text (which
// the reader passes over many bytes at a time) and at the run's very end.
TEST(JsonReader, StringsWithSpecialBytesAtEveryPlace) {
  struct Case {
    std::string_view raw;
    std::optional<std::string_view> decoded;  // none: not a JSON string
  };
  const Case cases[] = {
      {"\\n", "\n"},
      {"\\\"", "\""},
      {"\\u00e9", "\xc3\xa9"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xe2\x80\xa8", "\xe2\x80\xa8"},
      {"\x7f", "\x7f"},
      {"\x01", std::nullopt},
      {"\xff", std::nullopt},
      {"\"", std::nullopt},
  };
  const std::string run(40, 'm');
  for (const Case& c : cases) {
    // Includes at == run.size(), which puts the bytes right before the closing quote; 41 places in
    // all.
    for (std::size_t at = 0; at <= run.size(); ++at) {
      const std::string text = "\"" + run.substr(0, at) + std::string(c.raw) + run.substr(at) + "\"";
      auto value = json::parse(text);
      if (!c.decoded) {
        EXPECT_FALSE(value) << text;
        continue;
      }
      ASSERT_TRUE(value) << text;
      EXPECT_EQ(json::view(value->get_string()), run.substr(0, at) + std::string(*c.decoded) + run.substr(at)) << text;
      // Cut before its closing quote, the text is no string.
      EXPECT_FALSE(json::parse(std::string_view(text).substr(0, text.size() - 1))) << text;
    }
  }
}

// A manifest read with members left as text: the same errors as the whole read, the same value
// once the members' texts are read back in, and member filters that build only what they keep.
TEST(JsonReader, ManifestWithMembersLeftAsText) {
  const std::string deep = std::string(json::max_depth + 3, '[') + std::string(json::max_depth + 3, ']');
  const std::string texts[] = {
      R"({"name":"p","x":{"./a":"./a.js","./b/*":["./b/*.js"]},"main":"m.js"})",
      "\xef\xbb\xbf {\"x\" : [1, 2.5, null] , \"y\":true}",
      R"({"x":1,"y":2,"x":{"z":"\u00e9"},"\u0078":"last"})",  // repeated, the last one escaped
      R"({"x":{}, "y":[]})",
      R"([{"x":1}])",  // not an object: nothing is left out
      R"("x")",
      "{\"y\":" + deep + ",\"x\":" + deep + "}",  // too deep: read as JSON.parse would, pruned
      R"({"x":{"a":1e400}})",
      R"({"x":{"a":1,}})",
      R"({"x":[1 2]})",
      R"({"x":"\x"})",
      R"({"x":{"a":"\ud800"}, "y": -})",
      R"({"y":1,"x":)",
      R"({"x":1} x)",
      "{\"x\":\"\xff\"}",
  };
  for (const std::string& text : texts) {
    auto whole = json::parse_manifest(text);
    // A copy of its own for this call. The offsets reported below are applied to kept_text, not to
    // text.
    std::string kept_text = text;
    std::optional<std::pair<std::size_t, std::size_t>> span;
    auto kept = json::parse_manifest(
        kept_text, [](std::string_view key) { return key != "x"; },
        [&](std::string_view key, std::size_t begin, std::size_t end) {
          EXPECT_EQ(key, "x");
          // A later report replaces an earlier one, matching the rule that the last of several
          // equal keys wins.
          span = {begin, end};
        });
    ASSERT_EQ(whole.has_value(), kept.has_value()) << text;
    if (!whole) {
      EXPECT_EQ(whole.error().to_string(), kept.error().to_string()) << text;
      continue;
    }
    json::Value rebuilt = *kept;
    if (span) {
      // The bounds are half-open, so the length is end minus begin.
      auto member = json::parse(std::string_view(kept_text).substr(span->first, span->second - span->first));
      ASSERT_TRUE(member && rebuilt.is_object()) << text;
      rebuilt.get_object()["x"] = std::move(*member);
      // The member's place in the document matters to no reader of manifests; compare as sets.
      ASSERT_TRUE(whole->is_object()) << text;
      // Equal sizes together with the look-up of each key below rule out missing and additional
      // members alike.
      EXPECT_EQ(whole->get_object().size(), rebuilt.get_object().size()) << text;
      for (const auto& kv : whole->get_object()) {
        auto* other = rebuilt.get_object().if_contains(kv.key());
        ASSERT_TRUE(other) << text << " " << json::to_compact(rebuilt);
        EXPECT_EQ(json::to_compact(kv.value()), json::to_compact(*other)) << text;
      }
    } else {
      // Nothing was left out, so the order of members must agree as well and the texts are
      // compared whole.
      EXPECT_EQ(json::to_compact(*whole), json::to_compact(rebuilt)) << text;
    }
  }
}

TEST(JsonReader, LookUps) {
  auto v = json::parse(R"({"name":"x","deps":{"a":"1"},"files":["a"],"n":1})");
  ASSERT_TRUE(v);
  const auto& o = v->get_object();
  ASSERT_NE(json::find_string(o, "name"), nullptr);
  EXPECT_EQ(json::view(*json::find_string(o, "name")), "x");
  EXPECT_NE(json::find_object(o, "deps"), nullptr);
  EXPECT_NE(json::find_array(o, "files"), nullptr);
  // The typed look-ups return null for a member of another type just as for an absent one; "n" is
  // there but is a number.
  EXPECT_EQ(json::find_string(o, "n"), nullptr);
  EXPECT_EQ(json::find(o, "missing"), nullptr);
}

}  // namespace
