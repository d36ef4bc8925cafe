/*
 * Checks that a source map keeps pointing at the right places after the require calls in its code
 * are rewritten to text of another length. The tests build a small map as JSON, take real edits
 * from the scanner, pass the map, the code from before the rewrite and the edits to
 * adjust_for_rewrites, then decode the result and compare generated positions. One test also asks
 * the npm consumer whether a moved token still leads back to its old position.
 */
#include "solvane/graph/srcmap.h"

#include <gtest/gtest.h>

#include "sourcemap/sourcemap.h"
#include "support/json_text.h"
#include "testlib/testlib.h"

namespace solvane_graph::srcmap {
namespace {

using sourcemap::Token;

std::string make_map(const std::vector<Token>& tokens, std::optional<std::string> root = std::nullopt) {
  sourcemap::SourceMap map;
  map.sources = {"a.js"};
  map.sources_content = {std::string("src")};
  map.names = {"n"};
  map.tokens = tokens;
  sourcemap::SourceMapDocument doc = sourcemap::to_document(map);
  doc.source_root = root;
  return sourcemap::to_json(doc);
}

Token tok(std::uint32_t line, std::uint32_t col, std::uint32_t orig_col) {
  return Token{line, col, 0, line, orig_col, sourcemap::no_index, false};
}

// Keeps the token order, so a comparison also catches reordered tokens. std::get throws if the
// JSON decodes to anything but a plain map, which fails the test.
std::vector<std::pair<std::uint32_t, std::uint32_t>> positions(const std::string& json) {
  auto decoded = sourcemap::decode(json);
  EXPECT_TRUE(decoded);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (const Token& t : std::get<sourcemap::SourceMap>(decoded->value).tokens)
    out.emplace_back(t.generated_line, t.generated_column);
  return out;
}

TEST(SrcmapAdjust, UnchangedCases) {
  EXPECT_EQ(adjust_for_rewrites("not json", "x", {}), "not json");
  // Spans all 12 bytes of require('x'), so the two cases below come back unchanged because of the
  // map text, not for want of an edit.
  scanner::TextEdit edit{0, 12, 32};
  EXPECT_EQ(adjust_for_rewrites("not json", "require('x')", std::vector{edit}), "not json");
  const std::string index = "{\"version\":3,\"sections\":[]}";
  EXPECT_EQ(adjust_for_rewrites(index, "require('x')", std::vector{edit}), index);
}

TEST(SrcmapAdjust, ShiftsLaterTokensOnTheEditsLine) {
  // Line 0: "ü = require('x'); b(require('y')); c" ; line 1 untouched.
  std::string code = "ü = require('x'); b(require('y')); c\nd = 1;";
  auto out = scanner::rewrite_and_collect_with_origin(code, std::nullopt);
  ASSERT_EQ(out.edits.size(), 2u);
  const std::int64_t d0 = out.edits[0].replacement_len - out.edits[0].replaced_len;
  // The first call covers columns 4 to 16 and the second 20 to 32; in bytes each is one higher. A
  // token at a call's start is not moved by that call, one at its end is: 16 and 20 move by d0, 32
  // by d0 + d1.
  const std::int64_t d1 = out.edits[1].replacement_len - out.edits[1].replaced_len;
  // UTF-16 columns: "ü" is one unit but two bytes.
  const std::uint32_t first_end = 16, second_start = 20, second_end = 32;
  std::vector<Token> tokens = {tok(0, 0, 0),           tok(0, 4, 4),   tok(0, first_end, 16), tok(0, second_start, 20),
                               tok(0, second_end, 32), tok(0, 35, 35), tok(1, 0, 0)};
  std::string adjusted = adjust_for_rewrites(make_map(tokens), code, out.edits);
  auto pos = positions(adjusted);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
      {0, 0},
      {0, 4},
      {0, static_cast<std::uint32_t>(first_end + d0)},
      {0, static_cast<std::uint32_t>(second_start + d0)},
      {0, static_cast<std::uint32_t>(second_end + d0 + d1)},
      {0, static_cast<std::uint32_t>(35 + d0 + d1)},
      {1, 0}};
  EXPECT_EQ(pos, expected);

  // The shifted map points the rewritten code's tokens at what they pointed at before
  // (checked with the npm source-map consumer).
  std::string script =
      "const { SourceMapConsumer } = require('source-map');\n"
      "const map = " +
      adjusted +
      ";\n"
      "const code = " +
      support::json::to_json_string(out.code) +
      ";\n"
      "SourceMapConsumer.with(map, null, c => {\n"
      "  const col = code.split('\\n')[0].indexOf('; c') + 2;\n"
      "  const p = c.originalPositionFor({ line: 1, column: col });\n"
      "  console.log(p.source, p.line, p.column);\n"
      "});\n";
  EXPECT_EQ(testlib::run_node(script), "a.js 1 35\n");
}

TEST(SrcmapAdjust, MultiLineCallAnchorsWhereItEnds) {
  std::string code = "a(require(\n'x'\n), z)\nq";
  auto out = scanner::rewrite_and_collect_with_origin(code, std::nullopt);
  ASSERT_EQ(out.edits.size(), 1u);
  const std::int64_t d = out.edits[0].replacement_len - out.edits[0].replaced_len;
  std::vector<Token> tokens = {tok(0, 2, 2), tok(2, 0, 0), tok(2, 1, 1), tok(2, 3, 3), tok(3, 0, 0)};
  auto pos = positions(adjust_for_rewrites(make_map(tokens), code, out.edits));
  std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
      {0, 2},
      {2, 0},
      {2, static_cast<std::uint32_t>(std::max<std::int64_t>(1 + d, 0))},
      {2, static_cast<std::uint32_t>(3 + d)},
      {3, 0}};
  EXPECT_EQ(pos, expected);
}

TEST(SrcmapAdjust, SourceRootIsJoinedIntoNames) {
  std::string code = "require('x')";
  auto out = scanner::rewrite_and_collect_with_origin(code, std::nullopt);
  // The root must end up in the source name and the field must go, or a consumer would join /root
  // a second time.
  std::string adjusted = adjust_for_rewrites(make_map({tok(0, 0, 0)}, "/root"), code, out.edits);
  EXPECT_NE(adjusted.find("\"sources\":[\"/root/a.js\"]"), std::string::npos) << adjusted;
  EXPECT_EQ(adjusted.find("sourceRoot"), std::string::npos);
}

}  // namespace
}  // namespace solvane_graph::srcmap
