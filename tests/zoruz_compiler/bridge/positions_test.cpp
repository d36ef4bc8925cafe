/*
 * Checks how the parser's one-based byte positions become line, column and UTF-16 index, and the
 * node bases and comments built on that. A ConvertContext is made from the source first and then
 * asked for positions; as it remembers the last line, shared contexts are compared with fresh
 * ones. Comments follow another rule than nodes: their offsets are zero-based and their locations
 * count bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse_helper.h"
#include "zoruz_compiler/bridge/positions.h"

namespace positions_test_file {

namespace {

using namespace zoruz_compiler_bridge::convert_ast;
using zoruz_compiler_ast::Position;

TEST(Positions, PositionOf) {
  struct Case {
    const char* source;
    // One-based byte position: in "abc", 3 is the byte at offset 2 and gives column 2, index 2. 0
    // is treated like 1, and 4 is the end of the text.
    std::uint32_t p;
    Position expected;
  };
  const Case cases[] = {
      {"", 0, {1, 0, 0}},
      {"", 1, {1, 0, 0}},
      {"", 99, {1, 0, 0}},
      {"abc", 0, {1, 0, 0}},
      {"abc", 1, {1, 0, 0}},
      {"abc", 3, {1, 2, 2}},
      {"abc", 4, {1, 3, 3}},
      {"abc", 40, {1, 3, 3}},    // clamped to the end
      {"a\r\nb", 2, {1, 1, 1}},  // the CR belongs to line 1
      {"a\r\nb", 4, {2, 0, 3}},
      {"a\rb", 3, {2, 0, 2}},               // a lone CR ends a line, as in Babel
      {"\xC3\xA9x", 3, {1, 1, 1}},          // after "é" (two bytes)
      {"\xC3\xA9x", 2, {1, 0, 0}},          // inside "é": its first code unit
      {"\xF0\x9F\x98\x80x", 5, {1, 2, 2}},  // after an emoji: two code units
      {"\xE2\x80\xA8x", 4, {2, 0, 1}},      // so do U+2028 and U+2029
      {"\xE2\x80\xA9x", 4, {2, 0, 1}},
      {"\xE2\x80\xAAx", 4, {1, 1, 1}},  // U+202A does not
      {"a\n\xF0\x9F\x98\x80\ny", 8, {3, 0, 5}},
      {"a\n", 3, {2, 0, 2}},
      {"ab\ncd\n\nef", 6, {2, 2, 5}},  // ASCII with line feeds only: lines found without a unit table
      {"ab\ncd\n\nef", 7, {3, 0, 6}},
      {"ab\ncd\n\nef", 8, {4, 0, 7}},
      {"ab\ncd\n\nef", 10, {4, 2, 9}},
  };
  for (const Case& c : cases) {
    const ConvertContext context = make_convert_context(c.source, false);
    EXPECT_EQ(position_of(context, c.p), c.expected) << c.source << " @" << c.p;
  }
}

// One context answers positions asked in any order (it remembers the line of the last one) as a
// fresh context answers each.
TEST(Positions, PositionOfInAnyOrder) {
  const std::string source = "ab\n\ncd\xC3\xA9\r\n\xF0\x9F\x98\x80x\ry\n";
  const auto size = static_cast<std::uint32_t>(source.size());
  std::vector<std::uint32_t> forward;
  for (std::uint32_t p = 0; p <= size + 2; ++p) forward.push_back(p);
  std::vector<std::uint32_t> backward(forward.rbegin(), forward.rend());
  std::vector<std::uint32_t> strided;
  // Steps of five modulo the 21 positions give 0, 5, 10, 15, 20, 4 and so on, each once, because 5
  // and 21 share no factor. A source of another length may need another stride.
  for (std::uint32_t i = 0; i < forward.size(); ++i) strided.push_back((i * 5) % forward.size());
  for (const auto* order : {&forward, &backward, &strided}) {
    const ConvertContext context = make_convert_context(source, false);
    for (const std::uint32_t p : *order)
      EXPECT_EQ(position_of(context, p), position_of(make_convert_context(source, false), p)) << "@" << p;
  }
}

TEST(Positions, BaseNodeOnlyForRealPositions) {
  const ConvertContext context = make_convert_context("let x = 1;\nx", false);
  auto base = base_node(context, ecma::Span{12, 13});
  EXPECT_EQ(base.start, 12u);
  EXPECT_EQ(base.end, 13u);
  EXPECT_EQ(base.node_id, 12u);
  ASSERT_TRUE(base.loc);
  EXPECT_EQ(base.loc->start, (Position{2, 0, 11}));
  EXPECT_EQ(base.loc->end, (Position{2, 1, 12}));
  EXPECT_FALSE(base.node_type || base.rare->range || base.rare->extra || base.rare->leading_comments);

  // The start alone decides: zero, first_reserved_pos and the largest value give an empty base,
  // even with a plausible end as in {0, 5}.
  for (ecma::Span none : {ecma::Span{0, 0}, ecma::Span{0, 5}, ecma::Span{ecma::first_reserved_pos, 0},
                          ecma::Span{0xFFFFFFFFu, 0xFFFFFFFFu}}) {
    auto empty = base_node(context, none);
    EXPECT_FALSE(empty.start || empty.end || empty.node_id || empty.loc) << none.lo;
  }
}

// Writing a node's base in place gives what a fresh base_node gives, whatever order the spans
// come in, on one line or across lines, past the end, and over a base that held a location and
// rare fields before.
TEST(Positions, AssignBaseNodeMatchesBaseNode) {
  // The first source is ASCII with line feeds only; the second has a two-byte character and a
  // CRLF, so bytes and UTF-16 units differ.
  for (const std::string& source : {std::string("ab cd\nef\n\ngh ij kl\nm"), std::string("ab\xC3\xA9 cd\r\nef\ngh")}) {
    const auto size = static_cast<std::uint32_t>(source.size());
    std::vector<ecma::Span> spans;
    // Starts run past the end of the text, whose one-based position is size + 1. The ends tried
    // with each include zero, one equal to the start and a reserved one.
    for (std::uint32_t lo = 0; lo <= size + 2; ++lo)
      for (std::uint32_t hi : {0u, lo, lo + 1, lo + 3, lo + 9, size + 1, size + 5, ecma::first_reserved_pos})
        spans.push_back(ecma::Span{lo, hi});
    std::vector<ecma::Span> reversed(spans.rbegin(), spans.rend());
    for (const auto* order : {&spans, &reversed}) {
      const ConvertContext context = make_convert_context(source, false);
      // Lives across all spans of one order, so each assignment must overwrite or clear what the
      // previous one left, besides the type and range set below.
      zoruz_compiler_ast::BaseNode reused;
      for (const ecma::Span span : *order) {
        const auto expected = base_node(make_convert_context(source, false), span);
        zoruz_compiler_ast::BaseNode into;
        assign_base_node(into, context, span);
        EXPECT_EQ(into, expected) << span.lo << ".." << span.hi;
        reused.node_type = "Identifier";
        reused.rare.edit().range = zoruz_compiler_ast::Range{1, 2};
        assign_base_node(reused, context, span);
        EXPECT_EQ(reused, expected) << span.lo << ".." << span.hi << " over an old base";
      }
    }
  }
}

struct CommentCase {
  const char* source;
  // Values come without the comment marks and the blanks around them. Offsets are zero-based bytes
  // with an exclusive end: "// note" behind 16 bytes runs from 16 to 23.
  std::vector<std::tuple<bool, std::string, std::uint32_t, std::uint32_t>> expected;  // block, value, start, end
};

TEST(Positions, CommentsFromTheParser) {
  const CommentCase cases[] = {
      {"const s = \"//\"; // note", {{false, "note", 16, 23}}},
      {"x = a / b", {}},
      {"const p = <p>a//b</p>;", {}},
      {"const t = <Text>Don't</Text>; // $FlowFixMe[zoruz-rule]", {{false, "$FlowFixMe[zoruz-rule]", 30, 55}}},
      {"const r = /'/; // keep", {{false, "keep", 15, 22}}},
      {"/* a */ x;", {{true, "a", 0, 7}}},
      {"a; /* one */ b; // two\n/* three */\nc;",
       {{true, "one", 3, 12}, {false, "two", 16, 22}, {true, "three", 23, 34}}},
      {"let s = `${a /* in */}`;", {{true, "in", 13, 21}}},
  };
  for (const CommentCase& c : cases) {
    auto parsed = bridge_test::parse_module(c.source);
    const ConvertContext context = make_convert_context(c.source, false);
    auto comments = file_comments(context, parsed.comments);
    // Has to stop the test on a different count, as the loop indexes the expected list by the
    // comment's number.
    ASSERT_EQ(comments.size(), c.expected.size()) << c.source;
    for (std::size_t i = 0; i < comments.size(); ++i) {
      const auto& [block, value, start, end] = c.expected[i];
      EXPECT_EQ(comments[i].index() == 0, block) << c.source;
      const auto& data = block ? std::get<0>(comments[i]) : std::get<1>(comments[i]);
      EXPECT_EQ(data.value, value) << c.source;
      EXPECT_EQ(data.start, start) << c.source;
      EXPECT_EQ(data.end, end) << c.source;
    }
  }
}

TEST(Positions, CommentLocationsCountBytes) {
  // The comment starts after six bytes: two for the accented letter, then the semicolon, the line
  // feed and two spaces. In UTF-16 units that would be 5, so the expected index 6 shows that bytes
  // are counted.
  const std::string source = "\xC3\xA9;\n  // x";
  auto parsed = bridge_test::parse_module(source);
  auto comments = file_comments(make_convert_context(source, false), parsed.comments);
  ASSERT_EQ(comments.size(), 1u);
  const auto& data = std::get<1>(comments[0]);
  EXPECT_EQ(data.start, 6u);
  ASSERT_TRUE(data.loc);
  EXPECT_EQ(data.loc->start, (Position{2, 2, 6}));
  EXPECT_EQ(data.loc->end, (Position{2, 6, 10}));
}

}  // namespace

}  // namespace positions_test_file
