#include "sourcemap/mappings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>

namespace {

using sourcemap::no_index;
using sourcemap::Token;

Token tok(std::uint32_t gl, std::uint32_t gc, std::uint32_t src = no_index, std::uint32_t ol = 0, std::uint32_t oc = 0,
          std::uint32_t name = no_index) {
  return Token{gl, gc, src, ol, oc, name, false};
}

TEST(Mappings, EncodesKnownSegments) {
  struct Case {
    std::vector<Token> tokens;
    std::string expected;
  };
  const Case cases[] = {
      {{}, ""},
      {{tok(0, 0, 0, 0, 0)}, "AAAA"},
      {{tok(0, 0, 0, 0, 0), tok(1, 0, 0, 1, 0)}, "AAAA;AACA"},
      {{tok(0, 4)}, "I"},  // one field, no source
      {{tok(0, 0, 0, 0, 0, 0), tok(0, 5, 0, 0, 5, 1)}, "AAAAA,KAAKC"},
      {{tok(2, 0, 0, 0, 0)}, ";;AAAA"},
      {{tok(0, 16, 1, 10, 3)}, "gBCUG"},                        // 16 needs two digits
      {{tok(0, 0, 0, 5, 0), tok(1, 0, 0, 2, 0)}, "AAKA;AAHA"},  // negative delta
      // magnitudes 511 and 512 take two and three digits (checked with the npm source-map package)
      {{tok(0, 511, 0, 512, 0), tok(0, 1022, 0, 1, 512), tok(1, 0, 0, 0, 0)}, "+fAggBA,+fA/fggB;AADhgB"},
  };
  for (const auto& c : cases) EXPECT_EQ(sourcemap::encode_mappings(c.tokens), c.expected);
}

// The table paths of the short encoder (one digit below 16, two below 512) and its fallback
// write what the general encoder writes, across every boundary; the two-byte store stays within
// one byte past the value.
TEST(Mappings, ShortValueEncoderMatchesTheGeneralOne) {
  std::vector<std::int64_t> values;
  for (std::int64_t v = -70000; v <= 70000; ++v) values.push_back(v);
  for (std::int64_t v :
       {std::int64_t{INT32_MIN}, std::int64_t{INT32_MAX}, std::int64_t{UINT32_MAX}, -std::int64_t{UINT32_MAX}})
    values.push_back(v);
  for (std::int64_t v : values) {
    char general[16] = {}, fast[16];
    std::memset(fast, '#', sizeof fast);
    char* general_end = sourcemap::detail::put_vlq(general, v);
    char* fast_end = sourcemap::detail::put_short_vlq(fast, v);
    const std::string expected(general, general_end);
    ASSERT_EQ(std::string(fast, fast_end), expected) << v;
    for (char* q = fast_end + 1; q < fast + sizeof fast; ++q) ASSERT_EQ(*q, '#') << v;
  }
}

TEST(Mappings, DropsRepeatsAndSortsOutOfOrderTokens) {
  std::vector<Token> tokens = {tok(1, 2, 0, 3, 4), tok(0, 0, 0, 0, 0), tok(1, 2, 0, 3, 4)};
  EXPECT_EQ(sourcemap::encode_mappings(tokens), "AAAA;EAGI");
}

TEST(Mappings, RoundTripsRandomTokens) {
  std::mt19937 rng(7);
  std::vector<Token> tokens;
  std::uint32_t line = 0, column = 0;
  for (int i = 0; i < 5000; ++i) {
    // Now and then a long run of empty lines: the writer grows its output past its guess.
    if (rng() % 5 == 0) {
      line += rng() % 500 == 0 ? 20000 : 1 + rng() % 3;
      column = 0;
    }
    column += 1 + rng() % 200;
    Token t = tok(line, column);
    if (rng() % 7) {
      t.source = rng() % 4;
      t.original_line = rng() % 100000;
      t.original_column = rng() % 300;
      if (rng() % 2) t.name = rng() % 50;
    }
    tokens.push_back(t);
  }
  auto decoded = sourcemap::decode_mappings(sourcemap::encode_mappings(tokens));
  ASSERT_TRUE(decoded) << decoded.error().display();
  EXPECT_EQ(*decoded, tokens);
}

// Token by token, with a small guess of the count so that the writer grows, and repeats that
// it must drop: the same text as the whole-list encoder, after text already in the string.
TEST(Mappings, WriterMatchesTheListEncoder) {
  std::mt19937 rng(11);
  std::vector<Token> tokens;
  std::uint32_t line = 0, column = 0;
  for (int i = 0; i < 3000; ++i) {
    if (rng() % 6 == 0) {
      line += rng() % 100 == 0 ? 3000 : 1 + rng() % 2;
      column = 0;
    }
    if (rng() % 5) column += rng() % 300;
    Token t = tok(line, column);
    if (rng() % 9) {
      t.source = 0;
      t.original_line = rng() % 5000;
      t.original_column = rng() % 120;
    }
    tokens.push_back(t);
    if (rng() % 10 == 0) tokens.push_back(t);
  }
  for (std::size_t guess : {std::size_t{0}, std::size_t{10}, tokens.size()}) {
    std::string out = "prefix:";
    {
      sourcemap::MappingsWriter writer(out, guess);
      for (const Token& t : tokens) writer.add(t);
    }
    EXPECT_EQ(out, "prefix:" + sourcemap::encode_mappings(tokens)) << guess;
  }
}

TEST(Mappings, RejectsMalformedText) {
  for (std::string_view bad : {"AA", "AAA", "AAAAAA", "A!AA", "g", "AAAA,DAAA", "//////A"}) {
    auto decoded = sourcemap::decode_mappings(bad);
    EXPECT_FALSE(decoded) << bad;
  }
  // Empty segments and lines are fine.
  auto decoded = sourcemap::decode_mappings(";;,AAAA,;");
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 1u);
  EXPECT_EQ((*decoded)[0].generated_line, 2u);
}

TEST(Mappings, RangeMarksRoundTrip) {
  std::vector<Token> tokens = {tok(0, 0, 0, 0, 0), tok(0, 4, 0, 0, 4), tok(0, 9, 0, 0, 9), tok(2, 0, 0, 1, 0),
                               tok(2, 3, 0, 1, 3)};
  tokens[1].is_range = true;
  tokens[2].is_range = true;
  tokens[4].is_range = true;
  std::string ranges = sourcemap::encode_range_mappings(tokens);
  EXPECT_EQ(ranges, "CC;;C");
  auto decoded = sourcemap::decode_mappings(sourcemap::encode_mappings(tokens));
  ASSERT_TRUE(decoded);
  ASSERT_TRUE(sourcemap::apply_range_mappings(*decoded, ranges));
  EXPECT_EQ(*decoded, tokens);
  EXPECT_EQ(sourcemap::encode_range_mappings(std::vector<Token>{tok(0, 0)}), "");
  EXPECT_FALSE(sourcemap::apply_range_mappings(*decoded, "CCC"));
}

}  // namespace
