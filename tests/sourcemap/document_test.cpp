/*
 * Checks the exact JSON text written for source map documents, including key order, null handling
 * and escaping, along with the text form of debug ids. The last test builds a map from tokens and
 * converts it with to_document before writing. Comparing whole strings means that a reordered or
 * extra key fails a test.
 */
#include <gtest/gtest.h>

#include "sourcemap/sourcemap.h"

namespace {

using sourcemap::DebugId;
using sourcemap::DocumentSection;
using sourcemap::JsonText;
using sourcemap::ScopeMapping;
using sourcemap::SourceMapDocument;
using sourcemap::to_json;

TEST(Document, AbsentVersionAndSourcesAreNullOtherKeysAreLeftOut) {
  EXPECT_EQ(to_json(SourceMapDocument{}), R"({"version":null,"sources":null})");
  SourceMapDocument doc;
  doc.version = 3;
  // An empty list that is present differs from an absent one: it is written as [] and not as null.
  doc.sources.emplace();
  doc.x_krova_module_paths.emplace();
  EXPECT_EQ(to_json(doc), R"({"version":3,"sources":[],"x_krova_module_paths":[]})");
}

TEST(Document, EveryKeyInOrder) {
  SourceMapDocument doc;
  doc.version = 3;
  doc.file = JsonText::string("out.js");
  doc.sources = {{"a.js"}, std::nullopt};
  doc.source_root = "/root/";
  doc.sources_content = {{"let a;"}, std::nullopt};
  // A default section still writes its offset, with null for url and map.
  doc.sections.emplace().emplace_back();
  // JsonText::string makes a quoted string, while a JsonText built directly from text is written
  // as it stands, so a name can be an object.
  doc.names = {JsonText::string("x"), JsonText{"{\"k\":1}"}};
  doc.scopes = "S";
  doc.range_mappings = "C";
  doc.mappings = "AAAA";
  doc.ignore_list = {0, 1};
  doc.x_zoruz_offsets = {{5}, std::nullopt, {0}};
  doc.x_krova_module_paths = {{"/m.js"}};
  doc.x_zoruz_sources = {std::nullopt, std::vector<ScopeMapping>{{{"a", "b"}, "AAAA"}}};
  DebugId id;
  for (int i = 0; i < 16; ++i) id.bytes[i] = static_cast<std::uint8_t>(i);
  doc.debug_id = id;
  // The appendix is written in hexadecimal, 26 as 1a. It is set after debug_id took its copy, so
  // only debugId shows it.
  id.appendix = 26;
  doc.debug_id_camel = id;
  EXPECT_EQ(
      to_json(doc),
      R"({"version":3,"file":"out.js","sources":["a.js",null],"sourceRoot":"/root/",)"
      R"("sourcesContent":["let a;",null],"sections":[{"offset":{"line":0,"column":0},"url":null,"map":null}],)"
      R"("names":["x",{"k":1}],"scopes":"S","rangeMappings":"C","mappings":"AAAA","ignoreList":[0,1],)"
      R"("x_zoruz_offsets":[5,null,0],"x_krova_module_paths":["/m.js"],)"
      R"("x_zoruz_sources":[null,[{"names":["a","b"],"mappings":"AAAA"}]],)"
      R"("debug_id":"00010203-0405-0607-0809-0a0b0c0d0e0f","debugId":"00010203-0405-0607-0809-0a0b0c0d0e0f-1a"})");
}

TEST(Document, SectionsNest) {
  SourceMapDocument inner;
  inner.version = 3;
  inner.sources.emplace();
  inner.mappings = "";
  SourceMapDocument outer;
  outer.version = 3;
  auto& section = outer.sections.emplace().emplace_back();
  section.line = 4;
  section.column = 2;
  section.url = "u";
  section.map = std::make_unique<SourceMapDocument>(inner);
  // The nested map is held by a unique_ptr, so copying the outer document has to clone it.
  SourceMapDocument copy = outer;  // sections copy deeply
  EXPECT_EQ(
      to_json(copy),
      R"({"version":3,"sources":null,"sections":[{"offset":{"line":4,"column":2},"url":"u","map":{"version":3,"sources":[],"mappings":""}}]})");
}

TEST(Document, StringsAreEscapedMinimally) {
  SourceMapDocument doc;
  doc.version = 3;
  // The length 9 counts bytes, with é taking two. Quotes, backslashes and control characters below
  // 0x20 are escaped; the slash, the UTF-8 bytes and 0x7f go out unchanged.
  doc.sources = {{std::string("\t\"\x01/\xc3\xa9\\\n\x7f", 9)}};
  EXPECT_EQ(to_json(doc), "{\"version\":3,\"sources\":[\"\\t\\\"\\u0001/\xc3\xa9\\\\\\n\x7f\"]}");
}

TEST(DebugIdText, Forms) {
  DebugId id;
  id.bytes = {0x00, 0x00, 0x12, 0xab, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  // This kind prints only the first four bytes, in upper case, so the nines do not appear.
  id.kind = 1;
  EXPECT_EQ(id.text(), "000012AB");
  id.appendix = 1;
  EXPECT_EQ(id.text(), "000012AB-1");
  for (std::string text :
       {"000012AB-1", "00010203-0405-0607-0809-0a0b0c0d0e0f", "00010203-0405-0607-0809-0a0b0c0d0e0f-1a"}) {
    auto parsed = DebugId::parse(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->text(), text);
  }
  // Parsing also accepts the 32 digits without dashes, and text() puts the dashes in, so this form
  // does not round-trip.
  EXPECT_EQ(DebugId::parse("000102030405060708090a0b0c0d0e0f")->text(), "00010203-0405-0607-0809-0a0b0c0d0e0f");
  for (std::string_view bad : {"", "xyz", "0001-", "00010203-0405-0607-0809-0a0b0c0d0e0g"})
    EXPECT_FALSE(DebugId::parse(bad)) << bad;
}

TEST(BuiltMap, BecomesADocument) {
  sourcemap::SourceMap map;
  map.sources = {"a.js", "b.js"};
  map.sources_content = {std::nullopt, "let b;"};
  map.ignore_list = {3, 1};
  // The two tokens are identical, so the mappings hold a single "AAAA". The ignore list comes out
  // sorted, and an empty names list is still written.
  map.tokens = {{0, 0, 0, 0, 0, sourcemap::no_index, false}, {0, 0, 0, 0, 0, sourcemap::no_index, false}};
  EXPECT_EQ(
      to_json(sourcemap::to_document(map)),
      R"({"version":3,"sources":["a.js","b.js"],"sourcesContent":[null,"let b;"],"names":[],"mappings":"AAAA","ignoreList":[1,3]})");
  // Once emptied, sourcesContent and ignoreList lose their keys altogether.
  map.sources_content.clear();
  map.ignore_list.clear();
  map.file = "out.js";
  map.names = {"n"};
  // Moving the second token to column 3 makes it distinct, so it is kept as "GAAA". Its range
  // mark, one step from index 0, is written as "C".
  map.tokens[1].generated_column = 3;
  map.tokens[1].is_range = true;
  EXPECT_EQ(
      to_json(sourcemap::to_document(map)),
      R"({"version":3,"file":"out.js","sources":["a.js","b.js"],"names":["n"],"rangeMappings":"C","mappings":"AAAA,GAAA"})");
}

}  // namespace
