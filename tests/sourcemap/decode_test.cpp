/*
 * Decodes source map JSON and looks up generated positions in the result. Decoding yields one of
 * three kinds, a regular map, an index map of sections or a Hermes map, and lookup takes the
 * decoded value or an index map directly. The lookup tests use short hand-written mappings, so the
 * expected positions can be worked out from the deltas. Lines and columns count from zero
 * throughout.
 */
#include <gtest/gtest.h>

#include "sourcemap/sourcemap.h"

namespace {

using sourcemap::OriginalPosition;

// Renders a lookup result as source:line:column with the name after a space, so one string
// comparison covers every field. "none" means no mapping was found, while "?" means one was found
// that has no source.
std::string at(const std::optional<OriginalPosition>& p) {
  if (!p) return "none";
  return (p->source ? *p->source : "?") + ":" + std::to_string(p->line) + ":" + std::to_string(p->column) +
         (p->name ? " " + *p->name : "");
}

// The keys decide the kind: sections makes an index map, x_zoruz_sources a Hermes map, and a map
// with neither is a regular one.
TEST(Decode, TellsTheThreeKinds) {
  auto regular = sourcemap::decode(R"({"version":3,"sources":["a.js"],"names":[],"mappings":"AAAA"})");
  ASSERT_TRUE(regular);
  EXPECT_TRUE(std::holds_alternative<sourcemap::SourceMap>(regular->value));
  auto index = sourcemap::decode(
      R"({"version":3,"sections":[{"offset":{"line":0,"column":0},"map":{"version":3,"sources":[],"mappings":""}}]})");
  ASSERT_TRUE(index);
  EXPECT_TRUE(std::holds_alternative<sourcemap::IndexMap>(index->value));
  auto hermes = sourcemap::decode(
      R"({"version":3,"sources":["a.js"],"mappings":"","x_zoruz_sources":[null,[{"names":["f"],"mappings":"AAA"}]]})");
  ASSERT_TRUE(hermes);
  const auto& h = std::get<sourcemap::HermesMap>(hermes->value);
  // The map has one source but two entries here. The list keeps its own length, and its null stays
  // as an empty entry so that positions do not shift.
  ASSERT_EQ(h.zoruz_sources.size(), 2u);
  EXPECT_FALSE(h.zoruz_sources[0]);
  EXPECT_EQ((*h.zoruz_sources[1])[0].names, std::vector<std::string>{"f"});
}

TEST(Decode, ReportsFaults) {
  // This is a valid regular map, so the error is about the kind of map and not about its syntax.
  auto plain = sourcemap::decode_index_map(R"({"version":3,"sources":[],"mappings":""})");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().display(), "encountered incompatible sourcemap format");
  for (std::string_view bad : {"", "[]", "{\"mappings\":5}", "{\"mappings\":\"A!\"}", "{\"sources\":[1]}",
                               "{\"sections\":[{\"map\":null}]}", "{\"version\":3} x"}) {
    EXPECT_FALSE(sourcemap::decode(bad)) << bad;
  }
}

TEST(Decode, ReadsFields) {
  auto decoded = sourcemap::decode(
      R"({"version":3,"file":"f.js","sourceRoot":"src","sources":["a.js",null],"sourcesContent":["x",null],)"
      R"("names":["n",7],"mappings":"AAAAA,EAAE","ignoreList":[1],"debugId":"000012AB","rangeMappings":"C"})");
  ASSERT_TRUE(decoded) << decoded.error().display();
  const auto& map = std::get<sourcemap::SourceMap>(decoded->value);
  EXPECT_EQ(map.file, "f.js");
  // Entries that are not strings, the null source and the name 7, become empty strings instead of
  // being dropped, because mappings refer to sources and names by index.
  EXPECT_EQ(map.sources, (std::vector<std::string>{"a.js", ""}));
  EXPECT_EQ(map.names, (std::vector<std::string>{"n", ""}));
  EXPECT_EQ(map.ignore_list, std::vector<std::uint32_t>{1});
  ASSERT_TRUE(map.debug_id);
  EXPECT_EQ(map.debug_id->text(), "000012AB");
  ASSERT_EQ(map.tokens.size(), 2u);
  EXPECT_FALSE(map.tokens[0].is_range);
  // The range text "C" is a step of 1 from index 0, so it marks the second token of the line.
  EXPECT_TRUE(map.tokens[1].is_range);
}

TEST(Lookup, GreatestMappingNotAfterThePosition) {
  // Line 0: columns 0, 4, 4 (two at 4), 10. Line 2: column 5.
  auto decoded = sourcemap::decode(R"({"version":3,"sources":["a.js","b.js"],"names":["first","second"],)"
                                   R"("mappings":"AAAAA,IAAEC,ACAAD,MAAA;;KACA"})");
  ASSERT_TRUE(decoded) << decoded.error().display();
  struct Case {
    std::uint32_t line, column;
    std::string expected;
  };
  const Case cases[] = {
      {0, 0, "a.js:0:0 first"},  {0, 3, "a.js:0:0 first"},
      {0, 4, "a.js:0:2 second"},                      // the first of the two at column 4
      {0, 5, "b.js:0:2 first"},                       // the last of the two before column 5
      {0, 99, "b.js:0:2"},       {1, 0, "b.js:0:2"},  // an earlier line's mapping
      {2, 4, "b.js:0:2"},        {2, 5, "b.js:1:2"},
      {9, 9, "b.js:1:2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(at(sourcemap::lookup(*decoded, c.line, c.column)), c.expected) << c.line << ":" << c.column;
  // The only mapping starts at column 5 and there is no earlier one to fall back on.
  auto late = sourcemap::decode(R"({"version":3,"sources":["a.js"],"mappings":"KAAA"})");
  EXPECT_EQ(at(sourcemap::lookup(*late, 0, 4)), "none");
}

// The tokens lie at columns 0, 2 and 7, and "E" marks the third as a range. Only a range token
// adds the distance from its start, so column 3 still gives original column 2. The source root is
// joined to the source with a slash.
TEST(Lookup, SourceRootRangeOffsetsAndSourcelessMappings) {
  auto decoded = sourcemap::decode(
      R"({"version":3,"sourceRoot":"/r","sources":["a.js"],"mappings":"A,EAAE,KAAK","rangeMappings":"E"})");
  ASSERT_TRUE(decoded) << decoded.error().display();
  EXPECT_EQ(at(sourcemap::lookup(*decoded, 0, 0)), "?:0:0");  // a one-field mapping has no source
  EXPECT_EQ(at(sourcemap::lookup(*decoded, 0, 3)), "/r/a.js:0:2");
  EXPECT_EQ(at(sourcemap::lookup(*decoded, 0, 10)), "/r/a.js:0:10");  // range: 7 + (10 - 7)
  EXPECT_EQ(at(sourcemap::lookup(*decoded, 1, 0)), "/r/a.js:0:7");    // earlier line: offset never negative
}

TEST(Lookup, IndexMapSections) {
  auto index = sourcemap::decode_index_map(
      R"({"version":3,"sections":[)"
      R"({"offset":{"line":1,"column":4},"map":{"version":3,"sources":["one.js"],"mappings":"AAAA;AACA"}},)"
      R"({"offset":{"line":3,"column":0},"map":null},)"
      R"({"offset":{"line":5,"column":0},"map":{"version":3,"sources":["two.js"],"mappings":"AAAA"}},)"
      R"({"offset":{"line":5,"column":0},"map":{"version":3,"sources":["three.js"],"mappings":"AAAA"}},)"
      R"({"offset":{"line":7,"column":2},"map":{"version":3,"sections":[{"offset":{"line":1,"column":0},"map":{"version":3,"sources":["deep.js"],"mappings":"AAAA"}}]}})"
      R"(]})");
  ASSERT_TRUE(index) << index.error().display();
  struct Case {
    std::uint32_t line, column;
    std::string expected;
  };
  // A section's column offset is subtracted on its first line only: (1,4) becomes (0,0), but (2,0)
  // becomes (1,0). The section without a map hides the one before it instead of falling through.
  // For the nested map, (8,0) becomes (1,0) and meets the inner section, while (7,3) becomes
  // (0,1), which lies before it.
  const Case cases[] = {
      {0, 9, "none"},                                // before every section
      {1, 3, "none"},                                // before the first section's column
      {1, 4, "one.js:0:0"},   {2, 0, "one.js:1:0"},  // column kept on later lines of the section
      {3, 0, "none"},                                // a section without a map
      {5, 0, "two.js:0:0"},                          // the first of two at the position
      {6, 1, "three.js:0:0"},                        // the last of two before it
      {8, 0, "deep.js:0:0"},                         // nested index map, relative line 1
      {7, 3, "none"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(at(sourcemap::lookup(*index, c.line, c.column)), c.expected) << c.line << ":" << c.column;
}

}  // namespace
