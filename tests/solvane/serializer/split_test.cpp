/*
 * Checks the exact text of bundles that are split into a main part and chunks. A test builds a
 * graph and a hand-written plan that says which modules are eager, which go into chunks and which
 * shared id each has, then compares the serialized text. The tests go from the parts to the whole:
 * the chunk loader, a single module, then full output with its run statements. Shared ids come
 * from the plan and not from graph positions, and several tests make the two differ so that mixing
 * them up shows.
 */
#include <gtest/gtest.h>

#include "graphs.h"
#include "solvane/serializer/serializer.h"

namespace split_test_file {

namespace {

using namespace serializer_test;
using solvane_graph::split::SplitChunk;
using solvane_graph::split::SplitPlan;
using solvane_serializer::SerializeOptions;
using solvane_serializer::split::ChunkOutput;

// Opening line of each module definition. The expected texts add the code, then the closing line
// with the shared id and the dependency ids.
constexpr std::string_view head =
    "__d(function (global, _$$_REQUIRE, _$$_IMPORT_DEFAULT, _$$_IMPORT_ALL, module, exports, _dependencyMap) {\n";

// Builds a plan without going through the real planner. Ids may be left out for some modules,
// which the tests use for dependencies that must come out as null.
SplitPlan plan_of(std::vector<std::string> eager, std::vector<SplitChunk> chunks,
                  std::vector<std::pair<std::string, std::uint32_t>> ids) {
  SplitPlan plan;
  plan.eager = std::move(eager);
  plan.chunks = std::move(chunks);
  for (auto& [key, id] : ids) plan.shared_ids.ids.insert_or_assign(key, id);
  return plan;
}

TEST(ChunkLoader, Text) {
  // The last number is the module id, which becomes the key in the path table; the one before it
  // is the chunk's number.
  std::vector<ChunkOutput> chunks = {{"chunk.0.js", "", 0, 7}, {"chunk.1.js", "", 1, 9}};
  const std::string tail =
      "  };\n"
      "  global.__solvaneRequireChunk = function(moduleId) {\n"
      "    var p = __chunkPaths[moduleId];\n"
      "    if (p) { require(p); }\n"
      "    return __r(moduleId);\n"
      "  };\n"
      "  global.__solvaneLoadChunk = function(moduleId) {\n"
      "    try {\n"
      "      return Promise.resolve(__solvaneRequireChunk(moduleId));\n"
      "    } catch (e) { return Promise.reject(e); }\n"
      "  };\n"
      "})();";
  const std::string start = "(function(){\n  var __chunkPaths = {\n";
  EXPECT_EQ(solvane_serializer::split::render_chunk_loader(chunks, "out"),
            start + "    7: \"out/chunk.0.js\",\n    9: \"out/chunk.1.js\"\n" + tail);
  // A slash at the end of the directory must not be doubled, so the text is the same as for "out".
  EXPECT_EQ(solvane_serializer::split::render_chunk_loader(chunks, "out/"),
            start + "    7: \"out/chunk.0.js\",\n    9: \"out/chunk.1.js\"\n" + tail);
  // An empty directory gives bare file names without a leading slash.
  EXPECT_EQ(solvane_serializer::split::render_chunk_loader(chunks, ""),
            start + "    7: \"chunk.0.js\",\n    9: \"chunk.1.js\"\n" + tail);
  // With no chunks the table is empty, but both global functions are still defined.
  EXPECT_EQ(solvane_serializer::split::render_chunk_loader({}, "out"), start + tail);
}

// Only a dependency that is also an async one has its calls turned into chunk loads. Slot 2 is
// async and slot 12 is not, so the index must be matched whole. The call with a second argument is
// rewritten too and keeps that argument.
TEST(SplitModule, SharedIdsAndAsyncSlots) {
  std::string code =
      "_$$_REQUIRE(_dependencyMap[2]); _$$_REQUIRE(_dependencyMap[12]); _$$_REQUIRE(_dependencyMap[2], 'x');";
  std::vector<std::string> deps;
  // Thirteen dependencies, so that a two-digit slot, 12, exists.
  for (int i = 0; i < 13; ++i) deps.push_back("/d" + std::to_string(i) + ".js");
  auto graph = make_graph({{"/m.js", code, deps, {}, {"/d2.js", "/not-a-slot.js"}}});
  // Only two of the thirteen dependencies get an id, so the other eleven must appear as null and
  // keep their places: the code finds them by index.
  auto plan = plan_of({"/m.js"}, {}, {{"/m.js", 5}, {"/d2.js", 40}, {"/d12.js", 41}});
  std::string out;
  // The final true adds the module's path as last argument of the definition; the call with false
  // further down leaves it out.
  solvane_serializer::split::write_split_module(out, plan.shared_ids, graph.modules.begin()->second, true);
  EXPECT_EQ(out, std::string(head) +
                     "__solvaneRequireChunk(_dependencyMap[2]); _$$_REQUIRE(_dependencyMap[12]); "
                     "__solvaneRequireChunk(_dependencyMap[2], 'x');\n"
                     "},5,[null,null,40,null,null,null,null,null,null,null,null,null,41],\"/m.js\");");
  // Without a slot for the target nothing changes, and a module without a shared id gets 0.
  auto plain = make_graph({{"/n.js", "_$$_REQUIRE(_dependencyMap[0]);", {"/d0.js"}, {}, {"/elsewhere.js"}}});
  out.clear();
  solvane_serializer::split::write_split_module(out, plan.shared_ids, plain.modules.begin()->second, false);
  EXPECT_EQ(out, std::string(head) + "_$$_REQUIRE(_dependencyMap[0]);\n},0,[null]);");
}

// /gone.js is in both the eager list and the chunk but not in the graph, so it must be skipped in
// both places without leaving a trace.
TEST(SplitBundle, MainAndChunks) {
  auto graph = make_graph({
      {"/entry.js", "E", {"/lazy.js"}, {}, {"/lazy.js"}},
      {"/lazy.js", "L", {"/shared.js"}},
      {"/shared.js", "S"},
  });
  auto plan = plan_of({"/entry.js", "/gone.js"}, {{"/lazy.js", {"/lazy.js", "/gone.js", "/shared.js"}, 0}},
                      {{"/entry.js", 0}, {"/lazy.js", 1}, {"/shared.js", 2}});
  SerializeOptions options;
  // A one-letter runtime keeps the expected text short and makes its place between prelude and
  // chunk loader easy to see.
  options.runtime_override = "R";
  options.server = true;
  auto output = solvane_serializer::split::serialize_split(graph, plan, "/abs/out", options);
  ASSERT_EQ(output.chunks.size(), 1u);
  EXPECT_EQ(output.chunks[0].file_name, "chunk.0.js");
  // The chunk's id is the shared id of its root module, /lazy.js, while its number is its place
  // among the chunks.
  EXPECT_EQ(output.chunks[0].id, 1u);
  EXPECT_EQ(output.chunks[0].number, 0u);
  EXPECT_EQ(output.chunks[0].code, std::string(head) + "L\n},1,[2]);\n" + std::string(head) + "S\n},2,[]);\n");
  // The order matters when the bundle runs: prelude, runtime, chunk loader, eager modules, and
  // last the run statement, which needs all of them defined.
  std::string expected = solvane_serializer::prelude::render(options) + "\nR\n" +
                         solvane_serializer::split::render_chunk_loader(output.chunks, "/abs/out") + "\n" +
                         std::string(head) + "E\n},0,[1]);\n__r(0);\n";
  EXPECT_EQ(output.main, expected);
  // The server option is set, yet split output must not contain the external-require shim.
  EXPECT_EQ(output.main.find("$$require_external"), std::string::npos);
}

TEST(SplitBundle, EmptyMainAndMissingRunStatements) {
  auto graph = make_graph({{"/entry.js", "E"}});
  // The plan has a chunk but nothing eager. Then both parts stay empty: the planned chunk is not
  // written either.
  auto output = solvane_serializer::split::serialize_split(
      graph, plan_of({}, {{"/entry.js", {"/entry.js"}, 0}}, {{"/entry.js", 0}}), "out", {});
  EXPECT_EQ(output.main, "");
  EXPECT_TRUE(output.chunks.empty());
  // No run statement: the text keeps the line break after the last module.
  output = solvane_serializer::split::serialize_split(graph, plan_of({"/entry.js"}, {}, {}), "out", {});
  EXPECT_TRUE(output.main.ends_with("E\n},0,[]);\n")) << output.main;
}

TEST(SplitBundle, RunBeforeMainIdsAreMappedToSharedIds) {
  // Graph positions and shared ids differ: position 1 is the core initialiser with shared id 2.
  auto graph = make_graph({
      {"/entry.js", "E", {"/other.js"}},
      {"/node_modules/zoruz-native/Libraries/Core/InitializeCore.js", "I"},
      {"/other.js", "O"},
  });
  auto plan =
      plan_of({"/entry.js", "/other.js", "/node_modules/zoruz-native/Libraries/Core/InitializeCore.js"}, {},
              {{"/entry.js", 0}, {"/other.js", 1}, {"/node_modules/zoruz-native/Libraries/Core/InitializeCore.js", 2}});
  SerializeOptions options;
  // These are positions in the graph, where the initialiser is 1. The serializer has to translate
  // each into the plan's shared id.
  options.run_before_main = graph.run_before_main_ids();
  ASSERT_EQ(options.run_before_main, std::vector<std::uint32_t>{1});
  options.run_before_main.push_back(77);  // no module at that position: left out
  auto output = solvane_serializer::split::serialize_split(graph, plan, "", options);
  // Position 1 becomes __r(2), which must come before the entry's __r(0). Using the position
  // unchanged would give __r(1) and run /other.js instead.
  EXPECT_TRUE(output.main.ends_with("I\n},2,[]);\n__r(2);\n__r(0);\n")) << output.main.substr(output.main.size() - 80);
}

}  // namespace

}  // namespace split_test_file
