// Bundles run under Node.js, and the composed map read by the npm source-map consumers.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "graphs.h"
#include "node_run.h"
#include "solvane/serializer/serializer.h"
#include "sourcemap/sourcemap.h"
#include "support/files.h"

namespace node_test_file {

namespace {

using namespace serializer_test;
using solvane_serializer::SerializeOptions;

// Returns the full path, ready to hand to Node. A failed write is recorded as a test failure but
// does not stop the test.
std::string write(const support::files::TempDir& dir, const std::string& name, std::string_view text) {
  std::string path = dir.file(name);
  EXPECT_TRUE(support::files::write_atomic(path, text));
  return path;
}

// The entry goes through the three import helpers. b.js has no __esModule mark, so importing all
// of it must give its exports object as `default`, while c.js has the mark and yields its own
// default export. /nowhere.js is listed but not in the graph, so requiring slot 2 must throw, and
// the entry prints the message it catches.
solvane_graph::Graph app_graph() {
  return make_graph({
      {"/app/index.js",
       "var b = _$$_REQUIRE(_dependencyMap[0]);\n"
       "var c = _$$_IMPORT_DEFAULT(_dependencyMap[1]);\n"
       "var all = _$$_IMPORT_ALL(_dependencyMap[0]);\n"
       "console.log(JSON.stringify({b: b.value, c: c, all: all.default === b, id: module.id, dev: __DEV__,"
       " env: process.env.NODE_ENV, missing: (function () { try { _$$_REQUIRE(_dependencyMap[2]); } catch (e) { return "
       "e.message; } })()}));",
       {"/app/b.js", "/app/c.js", "/nowhere.js"}},
      {"/app/b.js", "exports.value = 'b';"},
      {"/app/c.js", "Object.defineProperty(exports, '__esModule', {value: true});\nexports.default = 'c default';\n"},
  });
}

TEST(NodeRun, BundleFromHandWrittenFactories) {
  auto dir = support::files::TempDir::create("solvane-serializer-test");
  ASSERT_TRUE(dir);
  // One flag drives both values the bundle prints: __DEV__ and the NODE_ENV text.
  for (bool dev : {false, true}) {
    SerializeOptions options;
    options.dev = dev;
    auto path = write(*dir, "bundle.js", solvane_serializer::serialize(app_graph(), options));
    auto result = run_node({path});
    // Stops here on failure and shows stderr, as the output comparison would say little about a
    // crash.
    ASSERT_EQ(result.status, 0) << result.err;
    std::string expected = std::string(R"({"b":"b","c":"c default","all":true,"id":0,"dev":)") +
                           (dev ? "true" : "false") + R"(,"env":")" + (dev ? "development" : "production") +
                           R"(","missing":"Cannot find module"})" + "\n";
    EXPECT_EQ(result.out, expected);
  }
}

// Nothing requires early.js, so it can run only because it is listed to run before main. The entry
// prints the global that early.js sets, which proves the order as well.
TEST(NodeRun, RunBeforeMainAndServerShim) {
  auto graph = make_graph({
      {"/app/index.js", "console.log('main', global.early, $$require_external('node:path').sep);"},
      {"/app/early.js", "global.early = 'set early';"},
  });
  SerializeOptions options;
  // Needed for the entry's call to $$require_external, which here loads Node's own path module.
  // Its separator is the "/" in the expected line.
  options.server = true;
  // Ids are positions in the graph, counted from 0 in list order, so 1 is early.js.
  options.run_before_main = {1};
  auto dir = support::files::TempDir::create("solvane-serializer-test");
  ASSERT_TRUE(dir);
  auto result = run_node({write(*dir, "server.js", solvane_serializer::serialize(graph, options))});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "main set early /\n");
}

TEST(NodeRun, FailingModuleReachesNodeAsAnError) {
  auto graph = make_graph({{"/app/index.js", "throw new Error('factory failed');"}});
  auto dir = support::files::TempDir::create("solvane-serializer-test");
  ASSERT_TRUE(dir);
  auto result = run_node({write(*dir, "bad.js", solvane_serializer::serialize(graph, {}))});
  // Node ends with a nonzero status on an uncaught exception, so the module's error must pass
  // through the bundle's runtime without being swallowed.
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.err.find("factory failed"), std::string::npos) << result.err;
}

// The three expected lines follow the load. "undefined" shows that lazy.js has not run when main
// starts, 42 is helper.twice(21) reached through the chunk, and the last line asks for the same
// chunk again by id.
TEST(NodeRun, SplitBundleLoadsItsChunkOnDynamicImport) {
  auto graph = make_graph({
      {"/app/index.js",
       "console.log('main start', typeof global.lazyRan);\n"
       "Promise.resolve().then(function () { return _$$_REQUIRE(_dependencyMap[0]); })\n"
       "  .then(function (lazy) { console.log('lazy says', lazy.value(), global.lazyRan); })\n"
       "  .then(function () { return __solvaneLoadChunk(2); })\n"
       "  .then(function (m) { console.log('loaded again', m.value()); });",
       {"/app/lazy.js"},
       {},
       {"/app/lazy.js"}},
      {"/app/lazy.js",
       "global.lazyRan = true;\nvar helper = _$$_REQUIRE(_dependencyMap[0]);\nexports.value = function () { return "
       "helper.twice(21); };",
       {"/app/helper.js"}},
      {"/app/helper.js", "exports.twice = function (x) { return 2 * x; };"},
  });
  // The entry alone is eager. lazy.js heads chunk 0, and helper.js travels with it because only
  // lazy.js needs it.
  solvane_graph::split::SplitPlan plan;
  plan.eager = {"/app/index.js"};
  plan.chunks = {{"/app/lazy.js", {"/app/lazy.js", "/app/helper.js"}, 0}};
  // Shared ids differ from graph positions on purpose.
  plan.shared_ids.ids = {{"/app/index.js", 0}, {"/app/lazy.js", 2}, {"/app/helper.js", 1}};
  auto dir = support::files::TempDir::create("solvane-serializer-test");
  ASSERT_TRUE(dir);
  for (bool dev : {false, true}) {
    SerializeOptions options;
    options.dev = dev;
    // The chunk directory is the temporary directory itself, so main.js looks for its chunks
    // there, and the file names in the output must be kept when writing them.
    auto output = solvane_serializer::split::serialize_split(graph, plan, dir->path(), options);
    write(*dir, "main.js", output.main);
    ASSERT_EQ(output.chunks.size(), 1u);
    write(*dir, output.chunks[0].file_name, output.chunks[0].code);
    // Run from "/", so the chunk is found only if its path does not depend on the working
    // directory.
    auto result = run_node({dir->file("main.js")}, "/");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "main start undefined\nlazy says 42 true\nloaded again 42\n");
  }
}

// A module of `lines` lines whose map sends generated line j to original line j + 3, with a named
// mapping at column 0 and an unnamed one at column 4.
solvane_graph::GraphModule mapped_module(int k, int lines) {
  solvane_graph::GraphModule module;
  module.path = "/app/m" + std::to_string(k) + ".js";
  sourcemap::SourceMap map;
  map.sources = {"/src/m" + std::to_string(k) + ".js"};
  for (int j = 0; j < lines; ++j) {
    std::string name = "m" + std::to_string(k) + "_l" + std::to_string(j);
    module.code += "var " + name + " = " + std::to_string(k * 100 + j) + ";\n";
    // One name is pushed for each line, so the name's index equals the line number, which the
    // first token below relies on.
    map.names.push_back(name);
    auto line = static_cast<std::uint32_t>(j);
    map.tokens.push_back({line, 0, 0, line + 3, 2, line, false});
    map.tokens.push_back({line, 4, 0, line + 3, 6, sourcemap::no_index, false});
  }
  module.map = sourcemap::to_json(sourcemap::to_document(map));
  return module;
}

// Three readers get the same composed map: two npm libraries, run in Node by map_oracle.mjs, and
// the project's own lookup. The expected positions come from the bundle text, not from the
// serializer, so an offset error in the composed map cannot hide itself.
TEST(ComposedMap, OracleConsumersAndOurLookupAgree) {
  solvane_graph::Graph graph;
  // The counts add up to 22 lines, the number that both size checks below are based on. They vary
  // so that a wrong line offset in one section shifts the later ones visibly.
  std::vector<int> line_counts = {3, 1, 5, 2, 4, 1, 6};
  for (int k = 0; k < static_cast<int>(line_counts.size()); ++k) {
    auto module = mapped_module(k, line_counts[k]);
    graph.modules.insert_or_assign(module.path, module);
    // Puts a two-line module without a map between m2 and m3. It must add no mappings, yet its
    // lines must still count in the offsets of all modules after it.
    if (k == 2)
      graph.modules.insert_or_assign(
          "/app/unmapped.js",
          solvane_graph::GraphModule{
              .path = "/app/unmapped.js", .code = "x\ny", .dependencies = {}, .async_dependencies = {}, .map = {}});
  }
  graph.entry = "/app/m0.js";
  SerializeOptions options;
  options.dev = true;
  auto result = solvane_serializer::serialize_with_source_map(graph, options, "index.bundle");

  // Queries: for each module line, its start, a column between the mappings, and one after.
  std::vector<std::string> lines;
  // Running while pos <= size also takes the text after the last line break, even when it is
  // empty. There nl becomes size, so pos ends at size + 1 and the loop stops.
  for (std::size_t pos = 0, nl; pos <= result.bundle.size(); pos = nl + 1) {
    nl = result.bundle.find('\n', pos);
    if (nl == std::string::npos) nl = result.bundle.size();
    lines.push_back(result.bundle.substr(pos, nl - pos));
  }
  struct Expect {
    std::uint32_t line, column;
    std::string source;
    std::uint32_t original_line, original_column;
    std::string name;
  };
  std::vector<Expect> expects;
  for (std::uint32_t i = 0; i < lines.size(); ++i) {
    // Picks the lines that mapped_module wrote; all other bundle text is passed over.
    if (!lines[i].starts_with("var m")) continue;
    std::string name = lines[i].substr(4, lines[i].find(' ', 4) - 4);
    int k = std::stoi(name.substr(1, name.find('_') - 1));
    std::uint32_t j = static_cast<std::uint32_t>(std::stoi(name.substr(name.find("_l") + 2)));
    std::string source = "/src/m" + std::to_string(k) + ".js";
    // Mappings start at columns 0 and 4, and a lookup takes the nearest one at or before the
    // column. So 0 and 2 give original column 2, while 4 and 9 give original column 6 and no name.
    expects.push_back({i, 0, source, j + 3, 2, name});
    expects.push_back({i, 2, source, j + 3, 2, name});
    expects.push_back({i, 4, source, j + 3, 6, ""});
    expects.push_back({i, 9, source, j + 3, 6, ""});
  }
  // Four queries for each of the 22 lines. This also catches a runtime line that happens to start
  // with "var m".
  ASSERT_EQ(expects.size(), 4u * 22);
  // Builds a JSON array of [line, column] pairs. The text is longer than 1 once a pair is in it,
  // which is when a comma is needed.
  std::string queries = "[";
  for (const auto& e : expects)
    queries += (queries.size() > 1 ? ",[" : "[") + std::to_string(e.line) + "," + std::to_string(e.column) + "]";
  queries += "]";
  auto dir = support::files::TempDir::create("solvane-serializer-test");
  ASSERT_TRUE(dir);
  auto map_path = write(*dir, "index.map", result.map);
  auto queries_path = write(*dir, "queries.json", queries);
  auto run = run_node({js_dir() + "/map_oracle.mjs", corpus_node_modules(), map_path, queries_path});
  ASSERT_EQ(run.status, 0) << run.err;
  auto oracle = boost::json::parse(run.out).as_object();

  auto index = sourcemap::decode_index_map(result.map);
  ASSERT_TRUE(index) << index.error().display();
  auto ours = [&](std::uint32_t line, std::uint32_t column) { return sourcemap::lookup(*index, line, column); };
  // An ASSERT in a lambda leaves just the lambda, so one bad position is reported and the other
  // positions are still compared. A null name from the library must match a missing name here.
  auto same = [&](const boost::json::value& theirs, const std::optional<sourcemap::OriginalPosition>& mine,
                  const std::string& what) {
    ASSERT_TRUE(theirs.is_object()) << what;
    ASSERT_TRUE(mine.has_value()) << what;
    const auto& o = theirs.as_object();
    EXPECT_EQ(o.at("source").as_string(), mine->source.value_or("")) << what;
    EXPECT_EQ(o.at("line").as_int64(), mine->line) << what;
    EXPECT_EQ(o.at("column").as_int64(), mine->column) << what;
    if (o.at("name").is_null())
      EXPECT_FALSE(mine->name) << what;
    else
      EXPECT_EQ(o.at("name").as_string(), mine->name.value_or("")) << what;
  };

  const auto& answered = oracle.at("queries").as_array();
  // Answers are matched to queries by index, so the counts have to agree before the loop reads
  // them.
  ASSERT_EQ(answered.size(), expects.size());
  for (std::size_t i = 0; i < expects.size(); ++i) {
    const auto& e = expects[i];
    const auto& q = answered[i].as_object();
    std::string what = "query " + std::to_string(e.line) + ":" + std::to_string(e.column);
    // Both libraries are first held to the expected position, so a mistake shared by one of them
    // and our lookup would still show.
    for (const char* library : {"tm", "sm"}) {
      const auto& p = q.at(library);
      ASSERT_TRUE(p.is_object()) << what << " " << library;
      EXPECT_EQ(p.at("source").as_string(), e.source) << what << " " << library;
      EXPECT_EQ(p.at("line").as_int64(), e.original_line) << what << " " << library;
      EXPECT_EQ(p.at("column").as_int64(), e.original_column) << what << " " << library;
    }
    same(q.at("tm"), ours(e.line, e.column), what);
  }
  const auto& mappings = oracle.at("mappings").as_array();
  // Two mappings for each of the 22 lines; the unmapped module adds none.
  EXPECT_EQ(mappings.size(), 2u * 22);
  for (const auto& m : mappings) {
    const auto& o = m.as_object();
    auto line = static_cast<std::uint32_t>(o.at("line").as_int64());
    auto column = static_cast<std::uint32_t>(o.at("column").as_int64());
    std::string what = "mapping " + std::to_string(line) + ":" + std::to_string(column);
    // Here the positions come from the map itself, so every mapping it holds is looked up at its
    // exact start, with both libraries' results compared to ours.
    same(o.at("tm"), ours(line, column), what + " trace-mapping");
    same(o.at("sm"), ours(line, column), what + " source-map");
  }
}

}  // namespace

}  // namespace node_test_file
