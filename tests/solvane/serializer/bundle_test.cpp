/*
 * Checks, mostly byte for byte, the text the serializer makes from small hand-built module graphs,
 * and the sectioned source map that goes with it. A bundle is a one-line prelude, the runtime, an
 * optional server shim, the wrapped modules and then the run statements, and most expected strings
 * are put together in that order. The same bundle can be had as one string, as joined pieces, or
 * together with its map, and several tests require these to agree. Section offsets are zero-based
 * line numbers, so they depend on the line breaks in everything ahead of a module.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "graphs.h"
#include "solvane/serializer/serializer.h"
#include "support/json.h"
#include "support/json_canonical.h"

namespace bundle_test_file {

namespace {

using namespace serializer_test;
using solvane_serializer::SerializeOptions;

// Ends in a line break, so a module's code starts at column 0 of the line after its wrapper.
constexpr std::string_view head =
    "__d(function (global, _$$_REQUIRE, _$$_IMPORT_DEFAULT, _$$_IMPORT_ALL, module, exports, _dependencyMap) {\n";
// One line with one break: a server bundle moves every module down by exactly one line.
constexpr std::string_view shim = "globalThis.$$require_external = function (id) { return require(id); };\n";

// The bundle's pieces, put together.
std::string joined_pieces(const solvane_graph::Graph& graph, const SerializeOptions& options) {
  // Held in a named object, so the pieces' views stay valid through the loop below.
  const solvane_serializer::BundlePieces pieces(graph, options);
  std::string text;
  for (std::string_view piece : pieces.pieces()) text += piece;
  return text;
}

TEST(Prelude, DevAndProduction) {
  SerializeOptions options;
  EXPECT_EQ(solvane_serializer::prelude::render(options),
            "var __BUNDLE_START_TIME__=globalThis.nativePerformanceNow?nativePerformanceNow():Date.now(),__DEV__=false,"
            "process=globalThis.process||{},__KROVA_GLOBAL_PREFIX__='';"
            "process.env=process.env||{};process.env.NODE_ENV=process.env.NODE_ENV||\"production\";");
  // Development mode adds two variables to the same statement and changes the fallback for
  // NODE_ENV; the whole prelude stays on one line, which the offset sums further down rely on.
  options.dev = true;
  EXPECT_EQ(solvane_serializer::prelude::render(options),
            "var __BUNDLE_START_TIME__=globalThis.nativePerformanceNow?nativePerformanceNow():Date.now(),__DEV__=true,"
            "process=globalThis.process||{},__KROVA_GLOBAL_PREFIX__='',"
            R"(__requireCycleIgnorePatterns=[/(^|\/|\\)node_modules($|\/|\\)/],__unstable_forceFullRefreshPatterns=[];)"
            "process.env=process.env||{};process.env.NODE_ENV=process.env.NODE_ENV||\"development\";");
  // The prefix goes straight in front of names that already begin with two underscores, hence
  // three in a row: "p_" + "__requireCycleIgnorePatterns" gives "p___requireCycleIgnorePatterns".
  options.global_prefix = "p_";
  auto text = solvane_serializer::prelude::render(options);
  EXPECT_NE(text.find(",__KROVA_GLOBAL_PREFIX__='p_',p___requireCycleIgnorePatterns="), std::string::npos);
  EXPECT_NE(text.find(",p___unstable_forceFullRefreshPatterns=[];"), std::string::npos);
}

TEST(Bundle, EmptyGraphIsEmptyText) {
  solvane_graph::Graph graph;
  graph.entry = "/a.js";
  // Without modules even the prelude is left out, though the entry is set; the map is still a
  // complete object with an empty section list.
  EXPECT_EQ(solvane_serializer::serialize(graph, {}), "");
  EXPECT_TRUE(solvane_serializer::BundlePieces(graph, {}).pieces().empty());
  auto both = solvane_serializer::serialize_with_source_map(graph, {}, "index.bundle");
  EXPECT_EQ(both.bundle, "");
  EXPECT_EQ(both.map, R"({"version":3,"file":"index.bundle","sections":[]})");
}

TEST(Bundle, WholeTextWithOverride) {
  // Ids follow the order of the list, so a.js is 0 and b.js is 1. The dependencies of a.js then
  // become [1,null,0]: a known module, a path not in the graph, which keeps its place as null, and
  // the module itself.
  auto graph = make_graph({{"/app/a.js", "A();", {"/app/b.js", "/missing.js", "/app/a.js"}}, {"/app/b.js", "B();\n"}});
  SerializeOptions options;
  options.runtime_override = "RUNTIME";
  options.run_before_main = {1};
  // The wrapper adds its own break after the code whether or not the code ends in one, so "B();\n"
  // leaves an empty line before the closing. Module 1 runs ahead of the entry, module 0.
  std::string expected = solvane_serializer::prelude::render(options) + "\nRUNTIME\n" + std::string(head) +
                         "A();\n},0,[1,null,0]);\n" + std::string(head) + "B();\n\n},1,[]);\n__r(1);\n__r(0);\n";
  EXPECT_EQ(solvane_serializer::serialize(graph, options), expected);
  EXPECT_EQ(joined_pieces(graph, options), expected);
}

TEST(Bundle, ModuleNamesOnlyInDevelopmentAndEscaped) {
  // The path holds a tab, a quote, a backslash, a control byte and a two-byte UTF-8 letter. The
  // first four must come out escaped, the letter as its own bytes.
  auto graph = make_graph({{std::string("/a\t\"\\\x01\xc3\xa9.js"), ""}});
  std::string out;
  SerializeOptions options;
  solvane_serializer::write_module(out, graph, 0, graph.modules.begin()->second, options);
  // A module written alone ends without a line break, while module_tail below includes the one
  // that parts it from whatever follows.
  EXPECT_EQ(out, std::string(head) + "\n},0,[]);");
  out.clear();
  options.dev = true;
  solvane_serializer::write_module(out, graph, 0, graph.modules.begin()->second, options);
  EXPECT_EQ(out, std::string(head) + "\n},0,[],\"/a\\t\\\"\\\\\\u0001\xc3\xa9.js\");");
  EXPECT_EQ(solvane_serializer::module_tail(graph, 0, graph.modules.begin()->second, false), "\n},0,[]);\n");
}

TEST(Bundle, RunStatements) {
  struct Case {
    std::vector<std::uint32_t> before;
    std::optional<std::string> entry;
    std::optional<std::uint32_t> main;
    std::string ending;
  };
  // Ids to run first are written as given: 4 appears twice though the graph has only module 0. A
  // main id replaces the one found from the entry, so 9 is run and 0 is not. An entry outside the
  // graph adds no statement of its own, but the ids before it still run.
  const Case cases[] = {
      {{}, "/not/in/graph.js", {}, "},0,[]);"},  // no run statement: no final line break
      {{4, 4}, "/a.js", {}, "},0,[]);\n__r(4);\n__r(4);\n__r(0);\n"},
      {{}, "/a.js", 9, "},0,[]);\n__r(9);\n"},
      {{2}, "/not/in/graph.js", {}, "},0,[]);\n__r(2);\n"},
  };
  for (const auto& c : cases) {
    auto graph = make_graph({{"/a.js", "x"}}, c.entry);
    SerializeOptions options;
    // An empty override is still an override: it puts nothing in the runtime's place, whereas an
    // unset one brings in the built-in runtime.
    options.runtime_override = "";
    options.run_before_main = c.before;
    options.main_module_id = c.main;
    std::string text = solvane_serializer::serialize(graph, options);
    EXPECT_TRUE(text.ends_with(c.ending)) << text;
    auto with_map = solvane_serializer::serialize_with_source_map(graph, options, "f");
    EXPECT_EQ(with_map.bundle, text);
    EXPECT_EQ(joined_pieces(graph, options), text);
  }
}

// The modules run before the main one: the first core initialiser, winter runtime and krova
// runtime of the graph, in that order whatever their positions, each at most once.
TEST(Bundle, RunBeforeMainIdsInTheirOrder) {
  struct Case {
    std::vector<std::string> paths;
    std::vector<std::uint32_t> ids;
  };
  const std::string core = "/n/zoruz-native/Libraries/Core/InitializeCore.js";
  // Ids are positions in the path list. In the third case krova is 0, winter 1 and core 2, giving
  // {2,1,0}; the later winter file and the core path under /b are passed over as second matches.
  // In the last case a missing extension, a ".map" ending and a krova path without src do not
  // match, which leaves only id 3.
  const Case cases[] = {
      {{"/a.js"}, {}},
      {{"/a.js", "/n/@expo/krova-runtime/src/index.ts", "/n/expo/src/winter/index.ts", core}, {3, 2, 1}},
      {{"/n/krova-runtime/src/index.js", "/n/x/winter/index.js", core, "/n/y/winter/index.js", "/b" + core}, {2, 1, 0}},
      {{"/n/winter/index", core + ".map", "/n/krova-runtime/index.js", "/n/winter/index.js"}, {3}},
  };
  for (const auto& c : cases) {
    std::vector<ModuleSpec> specs;
    for (const auto& path : c.paths) specs.push_back({path, "x"});
    EXPECT_EQ(make_graph(specs).run_before_main_ids(), c.ids) << c.paths.size();
  }
}

TEST(Bundle, RuntimeTextAndShimPlacement) {
  auto graph = make_graph({{"/a.js", "x"}});
  SerializeOptions options;
  options.runtime_override = "";
  std::string prelude = solvane_serializer::prelude::render(options);
  // The prelude's break and the one closing the empty runtime stand side by side, hence two in a
  // row.
  EXPECT_TRUE(solvane_serializer::serialize(graph, options).starts_with(prelude + "\n\n" + std::string(head)));
  options.runtime_override = "R";
  EXPECT_TRUE(solvane_serializer::serialize(graph, options).starts_with(prelude + "\nR\n" + std::string(head)));
  options.server = true;
  EXPECT_TRUE(solvane_serializer::serialize(graph, options)
                  .starts_with(prelude + "\nR\n" + std::string(shim) + std::string(head)));
  // Back to the built-in runtime, with the server option still on.
  options.runtime_override.reset();
  std::string builtin = solvane_serializer::serialize(graph, options);
  EXPECT_EQ(count(builtin, shim), 1u);
  // Compares first occurrences, so it also requires that the runtime ahead of the shim does not
  // itself contain "__d(function".
  EXPECT_LT(builtin.find(shim), builtin.find("__d(function"));
  EXPECT_TRUE(solvane_serializer::builtin_runtime().ends_with("\n"));
  EXPECT_NE(builtin.find(solvane_serializer::builtin_runtime()), std::string::npos);
}

// The source is put in without escaping, so callers must pass only characters that JSON takes as
// they are. The result has no spaces and can be expected in the bundle's map unchanged.
std::string module_map(std::string_view source) {
  return std::string(R"({"version":3,"sources":[")") + std::string(source) + R"("],"names":[],"mappings":"AAAA;AACA"})";
}

TEST(BundleMap, SectionsAtCountedLines) {
  const std::string runtime = "line1\nline2\nline3\n";  // three line breaks
  auto graph = make_graph({
      {"/a.js", "a1\na2\n", {}, module_map("a.js")},   // two breaks: four lines with the empty last
      {"/b.js", "", {}, module_map("b.js")},           // empty code: head, empty line, closing
      {"/c.js", "c", {}, std::nullopt},                // no map: counted, no section
      {"/d.js", "d", {}, "{\"version\":3} trailing"},  // unreadable map: counted, no section
      {"/e.js", "e", {}, R"({"x_zoruz_offsets":[1],"version":3,"sources":[],"mappings":""})"},
  });
  for (bool server : {false, true}) {
    SerializeOptions options;
    options.runtime_override = runtime;
    options.server = server;
    options.dev = true;
    auto result = solvane_serializer::serialize_with_source_map(graph, options, "out.js");
    EXPECT_EQ(result.bundle, solvane_serializer::serialize(graph, options));
    const std::uint32_t first = 1 + 3 + (server ? 1 : 0) + 1;
    const std::uint32_t second = first + 2 + 3;
    const std::uint32_t fifth = second + 3 + 3 + 3;
    std::string expected = R"({"version":3,"file":"out.js","sections":[)";
    expected += R"({"offset":{"line":)" + std::to_string(first) + R"(,"column":0},"map":)" + module_map("a.js") + "},";
    expected += R"({"offset":{"line":)" + std::to_string(second) + R"(,"column":0},"map":)" + module_map("b.js") + "},";
    expected += R"({"offset":{"line":)" + std::to_string(fifth) +
                R"(,"column":0},"map":{"x_zoruz_offsets":[1],"version":3,"sources":[],"mappings":""}})";
    expected += "]}";
    EXPECT_EQ(result.map, expected);
    // Each offset is the line on which the module's code starts.
    std::vector<std::string_view> lines;
    std::string_view rest = result.bundle;
    // The step uses the break found by the condition, so each round drops one line and its break;
    // what remains after the last break is added below as the final line.
    for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1))
      lines.push_back(rest.substr(0, nl));
    lines.push_back(rest);
    EXPECT_EQ(lines[first], "a1");
    EXPECT_EQ(lines[second], "");
    EXPECT_EQ(lines[second + 1], "},1,[],\"/b.js\");");
    EXPECT_EQ(lines[fifth], "e");
  }
}

TEST(BundleMap, BuiltinRuntimeOffsetsMatchTheText) {
  auto graph = make_graph({{"/a.js", "first", {}, module_map("a.js")}});
  auto result = solvane_serializer::serialize_with_source_map(graph, {}, "index.bundle");
  auto map = boost::json::parse(result.map).as_object();
  auto line = map["sections"].as_array()[0].as_object()["offset"].as_object()["line"].as_int64();
  // Counts the breaks up to the first "first" in the bundle, so that word must not occur in the
  // prelude or the built-in runtime.
  std::size_t breaks = count(result.bundle.substr(0, result.bundle.find("first")), "\n");
  EXPECT_EQ(static_cast<std::size_t>(line), breaks);
}

// A bundle and a map of more than 16 MiB each are copied otherwise than small ones: the same
// text all the same, at every length around the copy's own limit (1 KiB) and at every alignment.
TEST(BundleMap, LargeBundleAndMapAreTheSameText) {
  std::vector<ModuleSpec> specs;
  // A fixed seed gives the same texts in every run, so a failure can be repeated.
  std::uint32_t seed = 7;
  auto text_of = [&](std::size_t size, std::string_view alphabet = "abc;\n{}x") {
    std::string text(size, ' ');
    for (char& c : text) {
      // Unsigned overflow wraps by definition. The top byte picks the letter because the low bits
      // of such a generator repeat after short cycles.
      seed = seed * 1664525u + 1013904223u;
      c = alphabet[(seed >> 24) % alphabet.size()];
    }
    return text;
  };
  // Only letters, since module_map does not escape; the code texts above also contain line breaks,
  // so that the offsets vary.
  auto map_of = [&](std::size_t size) { return module_map(text_of(size, "abcdefgh")); };
  for (std::size_t size : {0, 1, 63, 64, 65, 1023, 1024, 1025, 4095, 4097}) {
    const std::string path = "/small" + std::to_string(specs.size()) + ".js";
    specs.push_back({path, text_of(size), {}, map_of(size % 2000)});
  }
  for (int i = 0; i < 18; ++i) {
    const std::string path = "/large" + std::to_string(i) + ".js";
    // Eighteen texts of just over 1 MiB take both code and maps past 16 MiB. The growing extra
    // bytes, 13 and 7 per step, shift where each following text starts.
    specs.push_back({path, text_of((1 << 20) + 13 * i), {"/small1.js"}, map_of((1 << 20) + 7 * i)});
  }
  auto graph = make_graph(specs);
  for (auto it = graph.modules.begin(); it != graph.modules.end(); ++it)
    it.value().map_canonical = support::json::is_canonical(*it->second.map);
  SerializeOptions options;
  options.dev = true;
  // The pieces are views of the graph's own texts, never copied.
  const solvane_serializer::BundlePieces pieces(graph, options);
  std::string joined;
  std::string expected_map = R"({"version":3,"file":"big.js","sections":[)";
  std::size_t lines = 0;
  auto it = graph.modules.begin();
  for (std::size_t i = 0; i < pieces.pieces().size(); ++i) {
    // The code of each module is the second piece of its three, after the one before the modules.
    if (i % 3 == 2 && it != graph.modules.end()) {
      if (it != graph.modules.begin()) expected_map += ',';
      // The count holds the breaks of all earlier pieces but not yet of this one, which makes it
      // the line where this code starts; it must be raised only after this step.
      expected_map += R"({"offset":{"line":)" + std::to_string(lines) + R"(,"column":0},"map":)" + *it->second.map + "}";
      ++it;
    }
    joined += pieces.pieces()[i];
    lines += count(pieces.pieces()[i], "\n");
  }
  expected_map += "]}";
  // Stops the test if the input ever shrinks below the size that it is meant to cover.
  ASSERT_GT(joined.size(), std::size_t(16) << 20);
  // Compared inside EXPECT_TRUE so that a mismatch does not print many megabytes of text.
  EXPECT_TRUE(solvane_serializer::serialize(graph, options) == joined);
  auto both = solvane_serializer::serialize_with_source_map(graph, options, "big.js");
  EXPECT_TRUE(both.bundle == joined);
  EXPECT_TRUE(both.map == expected_map);
}

}  // namespace

namespace {

// Module maps are copied as they are when they read back unchanged, else read and written
// again: both roads must give the text that reading and writing gives.
TEST(BundleMap, EmbeddedMapsEqualTheirReadAndWrittenForm) {
  std::string deep(600, '[');
  deep += std::string(600, ']');
  std::string many = "{";
  for (int i = 0; i < 20; ++i)
    many += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\":" + std::to_string(i);
  many += "}";
  // Readable and unreadable texts are mixed on purpose and not marked: the expected result of each
  // is worked out below from support::json::parse.
  const std::vector<std::string> texts = {
      R"({"version":3,"sources":["a.js"],"names":[],"mappings":"AAAA"})",
      R"({ "version": 3 })",
      "{\"version\":3}\n",
      R"({"s":"a\/b"})",
      R"({"s":"\u00e9"})",
      R"({"s":"\u001F"})",
      R"({"s":"\u001f\u0000\b\t"})",
      R"({"s":"\u0008"})",
      R"({"s":"\ud83d\ude00"})",
      "{\"s\":\"\xf0\x9f\x98\x80 \x7f \xc3\xa9\"}",
      "{\"s\":\"\xed\xa0\x80\"}",
      "{\"s\":\"\xc0\xaf\"}",
      "{\"s\":\"\xff\"}",
      R"({"a":1,"a":2})",
      R"({"a":{"b":1},"b":{"b":2}})",
      R"({"n":-0})",
      R"({"n":-5,"m":0,"k":123456789012345678})",
      R"({"n":12345678901234567890})",
      R"({"n":1.5})",
      R"({"n":1e3})",
      R"({"n":01})",
      R"({"t":true,"f":false,"z":null,"e":{},"a":[],"x":[[1,[2]],{"y":[]}]})",
      R"({"version":3} x)",
      R"({"version":3)",
      R"({"version":tru})",
      "",
      "5",
      deep,
      many,
  };
  // Each byte that needs a look of its own, at every place of a long run of plain text (which
  // is passed over many bytes at a time), and at its very end.
  std::vector<std::string> texts_with_runs = texts;
  for (std::string_view special :
       {"\\n", "\\u001f", "\\u000a", "\x01", "\x7f", "\xc3\xa9", "\xff", "\xe2\x80\xa8", "\""}) {
    // Position 40 is included, which puts the special bytes after the last plain letter, right
    // before the closing quote.
    for (std::size_t at = 0; at <= 40; ++at) {
      std::string run(40, 'm');
      run.insert(at, special);
      texts_with_runs.push_back("{\"s\":\"" + run + "\"}");
      // The same run without its closing, so the text ends inside the string.
      texts_with_runs.push_back("{\"s\":\"" + run);
    }
  }
  for (const auto& text : texts_with_runs) {
    auto graph = make_graph({{"/a.js", "a", {}, text}});
    auto map = solvane_serializer::serialize_with_source_map(graph, {}, "f").map;
    // A module whose map the graph found compact as it made it: copied without a look.
    graph.modules.begin().value().map_canonical = support::json::is_canonical(text);
    EXPECT_EQ(solvane_serializer::serialize_with_source_map(graph, {}, "f").map, map) << text.substr(0, 80);
    auto parsed = support::json::parse(text);
    std::string expected = R"({"version":3,"file":"f","sections":[)";
    // A text that does not parse gets no section, so the expected list stays empty.
    if (parsed) {
      expected +=
          R"({"offset":{"line":)" +
          map.substr(map.find("\"line\":") + 7, map.find(',', map.find("\"line\":")) - map.find("\"line\":") - 7) +
          R"(,"column":0},"map":)" + support::json::to_compact(*parsed) + "}";
    }
    expected += "]}";
    EXPECT_EQ(map, expected) << text.substr(0, 80);
  }
}

}  // namespace

}  // namespace bundle_test_file
