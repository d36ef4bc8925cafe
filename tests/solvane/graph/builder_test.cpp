/*
 * Builds module graphs from small projects written to a scratch directory and checks the modules,
 * their order, their code and the reported issues. Most tests run the parallel builder and hold
 * its graph against the sequential builder's, which serves as the reference. The cache tests build
 * once to fill a cache directory, then alter the stored packs or the sources and build again, so
 * that the second graph tells whether a module came from the cache or was made anew. The last test
 * calls the syntax, slot and stub helpers directly, without a build.
 */
#include "solvane/graph/builder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "solvane/graph/cache.h"
#include "support/files.h"
#include "support/json_canonical.h"
#include "testlib/testlib.h"

namespace solvane_graph::builder {
namespace {

// Both roots are the scratch directory and the entry is an absolute path in it, so the expected id
// of a file module is that directory followed by the file's relative path.
BuildOptions options_for(const testlib::TempDir& dir, std::string entry = "index.js") {
  BuildOptions options;
  options.project_root = dir.path();
  options.server_root = dir.path();
  options.entry = dir / entry;
  return options;
}

// Keeps the order in which the graph iterates its modules. Tests compare this list with the order
// of discovery, so sorting it here would make them fail or hide a wrong order.
std::vector<std::string> keys(const Graph& g) {
  std::vector<std::string> out;
  for (const auto& [key, module] : g.modules) out.push_back(key);
  return out;
}

// Comparing the keys as lists also compares their order. That check is an EXPECT and does not stop
// the function, so the ASSERT in the loop is what keeps a missing module from being read through
// the end iterator. A failing ASSERT leaves this function but not the test that called it.
void expect_same_graph(const Graph& a, const Graph& b) {
  EXPECT_EQ(keys(a), keys(b));
  EXPECT_EQ(a.issues, b.issues);
  EXPECT_EQ(a.entry, b.entry);
  for (const auto& [key, module] : a.modules) {
    auto it = b.modules.find(key);
    ASSERT_NE(it, b.modules.end()) << key;
    EXPECT_EQ(module, it->second) << key;
  }
}

// index.js names a and b, which come next in that order. a.js then names b, already known, and c;
// b.js names c, already known, and d. The ids therefore run index, a, b, c, d.
TEST(Builder, BreadthFirstIdsInBothBuilders) {
  testlib::TempDir dir;
  dir.write("index.js", "require('./a'); require('./b');");
  dir.write("a.js", "require('./b'); require('./c'); require('./c.js');");
  dir.write("b.js", "require('./c'); require('./d');");
  dir.write("c.js", "module.exports = 1;");
  dir.write("d.js", "module.exports = 2;");
  BuildOptions options = options_for(dir);
  auto parallel = build_parallel(options);
  auto sequential = build_sequential(options);
  ASSERT_TRUE(parallel) << parallel.error().display();
  ASSERT_TRUE(sequential);
  const std::string root = dir.path();
  EXPECT_EQ(keys(*parallel), (std::vector<std::string>{root + "/index.js", root + "/a.js", root + "/b.js",
                                                       root + "/c.js", root + "/d.js"}));
  expect_same_graph(*parallel, *sequential);
  const GraphModule& a = parallel->modules.at(root + "/a.js");
  // Two specifiers for one file: two slots with the same id, scheduled once.
  EXPECT_EQ(a.dependencies, (std::vector<std::string>{root + "/b.js", root + "/c.js", root + "/c.js"}));
  // The index into _dependencyMap is the position in `dependencies`, so slots 1 and 2 both lead to
  // c.js while each call keeps the specifier it was written with.
  EXPECT_EQ(a.code,
            "_$$_REQUIRE(_dependencyMap[0], \"./b\");\n_$$_REQUIRE(_dependencyMap[1], \"./c\");\n"
            "_$$_REQUIRE(_dependencyMap[2], \"./c.js\");\n");
  EXPECT_EQ(parallel->entry, root + "/index.js");
  EXPECT_TRUE(parallel->issues.empty());
}

// A tangle of shared dependencies, cycles, duplicate slots, unresolved specifiers and
// require.context modules named from several places: the parallel build, whatever order its
// modules finish in, gives the sequential build's graph.
TEST(Builder, ParallelBuildOfATangleIsTheSequentialOne) {
  testlib::TempDir dir;
  constexpr int count = 300;
  // The seed is fixed, so every run writes the same tangle and a failure can be repeated.
  std::uint32_t seed = 12345;
  auto next = [&](std::uint32_t bound) {
    // Unsigned arithmetic wraps at 32 bits by definition, which this generator relies on. The
    // lowest bits of such a sequence repeat after few steps, so the shift by 8 drops them before
    // the remainder is taken.
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % bound;
  };
  // Three ways into the tangle, so that it is not left to a single module's dependencies whether
  // most of it is reached.
  dir.write("index.js", "require('./m0'); require('./m1'); require('./m2');");
  for (int i = 0; i < count; ++i) {
    std::string code;
    const std::uint32_t deps = next(5);
    // The target may be any of the 300 modules, including this one or one already named, which
    // gives the cycles and repeated slots. `deps` is from 0 to 4.
    for (std::uint32_t d = 0; d < deps; ++d) code += "require('./m" + std::to_string(next(count)) + "');\n";
    // Nine modules qualify (0, 37, 74 and so on up to 296), but i % 3 gives just three names, so
    // several importers can name the same missing module.
    if (i % 37 == 0) code += "require('./missing" + std::to_string(i % 3) + "');\n";
    // The arguments are the same in each of these modules, so they all mean one context module.
    if (i % 53 == 0) code += "require.context('./ctx', false, /\\.js$/);\n";
    // Uneven work, so that modules of one level finish out of order.
    if (i % 7 == 0) code += "var pad = [" + std::string(20000, '1') + "];\n";
    dir.write("m" + std::to_string(i) + ".js", code);
  }
  // Leads from the context back into the tangle, so a module can also be found by way of a
  // context's files.
  dir.write("ctx/a.js", "require('../m5');");
  dir.write("ctx/b.js", "module.exports = 2;");
  BuildOptions options = options_for(dir);
  auto sequential = build_sequential(options);
  ASSERT_TRUE(sequential) << sequential.error().display();
  // Guards the test itself: after a change to the generator, a graph that hardly leaves index.js
  // would make the comparison worthless.
  EXPECT_GT(sequential->modules.size(), 200u);
  // Holds for any seed, as index.js requires m0, and 0 % 37 is 0, so m0 names ./missing0.
  EXPECT_FALSE(sequential->issues.empty());
  // Several rounds, because the order in which threads finish can differ from one build to the
  // next.
  for (int round = 0; round < 3; ++round) {
    auto parallel = build_parallel(options);
    ASSERT_TRUE(parallel) << parallel.error().display();
    expect_same_graph(*parallel, *sequential);
  }
}

TEST(Builder, DegradedModulesAreReportedWithTheirTexts) {
  testlib::TempDir dir;
  dir.write("index.js",
            "require('./missing'); require('./broken'); require('./data.json'); require('./bad.json'); "
            "require('./latin1.js');");
  dir.write("broken.js", "/* @@syntax-error */ const = ;");
  // The byte order mark and the blanks around the value must not reach the generated module, which
  // is checked below as "module.exports = [1,2];".
  dir.write("data.json", "\xEF\xBB\xBF  [1,2]\n");
  dir.write("bad.json", "{ nope");
  // The text before the byte, "var s = '", is nine characters at offsets 0 to 8, so the invalid
  // byte is at offset 9. The byte E9 announces a longer sequence, and a quote cannot continue it.
  dir.write("latin1.js", "var s = '\xE9';");
  BuildOptions options = options_for(dir);
  auto graph = build_parallel(options);
  ASSERT_TRUE(graph);
  const std::string root = dir.path();
  // The id begins with a NUL, at which a plain C string would end, so the length is given: one NUL
  // and the eleven characters of "unresolved:" make 12.
  const std::string unresolved = std::string("\0unresolved:", 12) + "./missing";
  EXPECT_EQ(keys(*graph), (std::vector<std::string>{root + "/index.js", unresolved, root + "/broken.js",
                                                    root + "/data.json", root + "/bad.json", root + "/latin1.js"}));
  // Five dependencies but four issues, since data.json is sound. They come in the order of the
  // requires in index.js.
  ASSERT_EQ(graph->issues.size(), 4u);
  // An unresolved dependency is charged to the module that imports it and carries the specifier.
  // The faults below lie in a file's contents, so their path is the file itself.
  EXPECT_EQ(graph->issues[0],
            (BuildIssue{root + "/index.js", "unresolved dependency `./missing` imported from " + root + "/index.js",
                        "./missing", std::nullopt}));
  EXPECT_EQ(graph->issues[1].path, root + "/broken.js");
  EXPECT_FALSE(graph->issues[1].specifier);
  EXPECT_NE(graph->issues[1].message.find("parse error"), std::string::npos);
  EXPECT_EQ(graph->issues[2].path, root + "/bad.json");
  EXPECT_TRUE(graph->issues[2].message.starts_with("invalid JSON in " + root + "/bad.json: "))
      << graph->issues[2].message;
  EXPECT_EQ(graph->issues[3].path, root + "/latin1.js");
  EXPECT_EQ(graph->issues[3].message, root + "/latin1.js is not valid UTF-8 (invalid byte at offset 9)");
  EXPECT_EQ(graph->modules.at(root + "/data.json").code, "module.exports = [1,2];");
  // Each degraded module throws, naming itself and its fault, when it is required.
  for (const char* degraded : {"/broken.js", "/bad.json", "/latin1.js"}) {
    const std::string& code = graph->modules.at(root + degraded).code;
    EXPECT_TRUE(code.starts_with("throw new Error(\"module " + root + degraded + " failed to build: ")) << code;
  }
  // A missing dependency still gets a module of its own, so the build succeeds and the error
  // appears when that module is run.
  EXPECT_EQ(graph->modules.at(unresolved).code,
            "throw new Error(\"unresolved dependency `./missing`: the build could not resolve it\");\n");
  auto sequential = build_sequential(options);
  ASSERT_TRUE(sequential);
  expect_same_graph(*graph, *sequential);
}

// A file refused by the blockList is reported as blocked, with the setting that refused it.
TEST(Builder, BlockedDependencySaysWhy) {
  testlib::TempDir dir;
  dir.write("index.js", "require('./blocked');");
  dir.write("blocked.js", "module.exports = 1;");
  BuildOptions options = options_for(dir);
  // The pattern matches the name with its extension, though the specifier has none, so it is
  // applied to the file found and not to the text of the require.
  options.resolver_overlay.block_list = {"blocked\\.js$"};
  auto graph = build_parallel(options);
  ASSERT_TRUE(graph) << graph.error().display();
  ASSERT_EQ(graph->issues.size(), 1u);
  // blocked.js does exist, so without the reason after the colon the message would send the reader
  // looking for a missing file.
  EXPECT_EQ(graph->issues[0].message, "unresolved dependency `./blocked` imported from " + dir.path() +
                                          "/index.js: blocked by krova.config blockList "
                                          "(resolver.blockList in krova.config.js)");
}

TEST(Builder, ReadFailureEndsTheBuild) {
  testlib::TempDir dir;
  dir.write("index.js", "require('./a');");
  dir.write("a.js", "x");
  // A dangling link resolves by name but cannot be read.
  ASSERT_EQ(unlink((dir / "a.js").c_str()), 0);
  ASSERT_EQ(symlink((dir / "gone").c_str(), (dir / "a.js").c_str()), 0);
  BuildOptions options = options_for(dir);
  // The link is made the entry itself, so index.js plays no part in this build.
  options.entry = dir / "a.js";
  auto graph = build_parallel(options);
  // Unlike a syntax error or bad JSON, a file that cannot be read produces no throwing module:
  // both builders return an error and no graph.
  ASSERT_FALSE(graph);
  EXPECT_FALSE(graph.error().display().empty());
  EXPECT_FALSE(build_sequential(options));
}

TEST(Builder, ContextModulesAndDynamicImports) {
  testlib::TempDir dir;
  // Gives five slots: three contexts, later and both. './both' is named by an import and by a
  // require, but it is one specifier and takes one slot.
  dir.write("index.js",
            "const sync = require.context('./pages', false, /\\.js$/);\n"
            "const lazy = require.context('./pages', true, /\\.js$/, 'lazy');\n"
            "require.context('./nothing');\n"
            "import('./later'); import('./both'); require('./both');\n");
  dir.write("pages/a.js", "module.exports = 'a';");
  // The quote in the name has to be escaped wherever the path is written into a string of the
  // generated code.
  dir.write("pages/q\"uote.js", "module.exports = 'q';");
  dir.write("pages/deep/b.js", "module.exports = 'b';");
  dir.write("later.js", "module.exports = 'later';");
  dir.write("both.js", "module.exports = 'both';");
  BuildOptions options = options_for(dir);
  auto graph = build_parallel(options);
  ASSERT_TRUE(graph) << graph.error().display();
  const std::string root = dir.path();
  const GraphModule& entry = graph->modules.at(root + "/index.js");
  ASSERT_EQ(entry.dependencies.size(), 5u);
  // The id of a context module is made from the directory and the parameters of the call. The two
  // contexts on ./pages therefore have different ids, as their mode and recursion differ.
  EXPECT_EQ(entry.dependencies[0], virtual_context(root + "/pages", ContextParams{"sync", "\\.js$", "", false}));
  // A module also required statically is no asynchronous dependency: it must be there at once.
  EXPECT_EQ(entry.async_dependencies, (std::vector<std::string>{root + "/later.js"}));

  const GraphModule& sync = graph->modules.at(entry.dependencies[0]);
  // Without recursion deep/b.js is left out. The files are in order of path, so the slots do not
  // depend on the order in which the directory happens to be listed.
  EXPECT_EQ(sync.dependencies, (std::vector<std::string>{root + "/pages/a.js", root + "/pages/q\"uote.js"}));
  EXPECT_TRUE(sync.async_dependencies.empty());
  const GraphModule& lazy = graph->modules.at(entry.dependencies[1]);
  EXPECT_EQ(lazy.dependencies,
            (std::vector<std::string>{root + "/pages/a.js", root + "/pages/deep/b.js", root + "/pages/q\"uote.js"}));
  // In lazy mode every file stays a dependency and is also asynchronous, whereas the sync context
  // above has no asynchronous ones.
  EXPECT_EQ(lazy.async_dependencies, lazy.dependencies);
  // Slot 1 is deep/b.js, which comes between a.js and the quoted name.
  EXPECT_NE(lazy.code.find("Promise.resolve().then(() => _$$_REQUIRE(_dependencyMap[1], "), std::string::npos);
  // Every matched file is a module of the graph.
  for (const auto& file : lazy.dependencies) EXPECT_TRUE(graph->modules.contains(file)) << file;
  // ./nothing does not exist, yet the context becomes a module and, as the next check shows, no
  // issue is reported. The size pins the generated text: a change that alters its length has to be
  // repeated here.
  EXPECT_EQ(graph->modules.at(entry.dependencies[2]).code.size(), 438u);
  EXPECT_TRUE(graph->issues.empty());
  auto sequential = build_sequential(options);
  ASSERT_TRUE(sequential);
  expect_same_graph(*graph, *sequential);
}

TEST(Builder, TransformCacheServesTheSecondBuild) {
  testlib::TempDir dir;
  dir.write("index.js", "require('./a');");
  dir.write("a.js", "module.exports = 1;");
  BuildOptions options = options_for(dir);
  options.cache_dir = dir / ".cache";
  auto first = build_parallel(options);
  ASSERT_TRUE(first);
  // Mark every stored entry: a second build that reads the cache shows the mark.
  int entries = 0, packs = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(*options.cache_dir)) {
    if (!e.is_regular_file() || e.path().extension() != ".pack") continue;
    ++packs;
    auto pack = cache::decode_pack(testlib::read_file(e.path()));
    ASSERT_TRUE(pack) << e.path();
    for (auto& [key, bytes] : *pack) {
      auto entry = cache::decode_entry(bytes);
      ASSERT_TRUE(entry) << e.path() << " " << key;
      // Just a.js holds this text. The replacement is as long as the 19 characters it covers and
      // changes the exported value from 1 to 7, which no source file contains.
      if (auto at = entry->code.find("module.exports = 1;"); at != std::string::npos) {
        entry->code.replace(at, 19, "module.exports = 7;");
        // `bytes` refers into the decoded pack, so assigning to it is what puts the altered entry
        // into the pack written back below.
        bytes = cache::encode_entry(*entry);
        ++entries;
      }
    }
    testlib::write_file(e.path(), cache::encode_pack(*pack));
  }
  ASSERT_EQ(packs, 1);  // one build, one pack
  // Without this count a search that matched nothing would leave the cache unmarked, and the
  // failure further down would wrongly point at the cache.
  ASSERT_EQ(entries, 1);
  auto second = build_parallel(options);
  ASSERT_TRUE(second);
  const std::string root = dir.path();
  // The source still says 1, so a 7 can only have come from the altered entry.
  EXPECT_NE(second->modules.at(root + "/a.js").code.find("module.exports = 7;"), std::string::npos)
      << second->modules.at(root + "/a.js").code;
  EXPECT_EQ(keys(*first), keys(*second));
}

// A build with the cache remembers the files it transforms whose stamps have settled; the next
// build takes a file that still has the remembered stamp from the cache without reading it, and
// reads a file whose stamp has not settled or has changed.
TEST(Builder, SettledFilesAreTakenByTheirStampsFromTheCache) {
  testlib::TempDir dir;
  dir.write("index.js", "require('./a'); module.exports = 'index';");
  dir.write("a.js", "module.exports = 'read';");
  BuildOptions options = options_for(dir);
  options.cache_dir = dir / "cache";
  const std::string a = dir / "a.js";
  // A memo for a.js as it is now, leading to an entry that only the memo leads to.
  auto remember_a = [&] {
    transform::TransformInput in;
    in.filename = a;
    in.project_root = options.project_root;
    in.platform = "web";
    in.env = &options.build_env;
    const auto stamp = support::files::file_stamp(a);
    ASSERT_TRUE(stamp);
    // The variable has the same name as the namespace. A name before `::` is looked up only among
    // namespaces and types, so `cache::CacheEntry` below still means the namespace.
    const cache::TransformCache cache(*options.cache_dir);
    const std::string key(40, 'f');
    // The stored code differs from any text a.js ever has, so seeing it in a graph proves that the
    // memo was followed.
    cache.put(key, cache::CacheEntry{.code = "module.exports = 'remembered';"});
    cache.put_memo(cache::TransformCache::memo_key(in, false, "none", *stamp), cache::SourceMemo{key, 7});
  };
  // Each call is a whole build with the current options. A failed one returns an empty string, in
  // which none of the searches below finds its text.
  auto code_of_a = [&] {
    auto graph = build_parallel(options);
    EXPECT_TRUE(graph) << graph.error().display();
    return graph ? graph->modules.at(a).code : std::string();
  };
  // Packs hold memos and cached modules side by side, and a value counts when it decodes as a
  // memo. An unreadable pack is reported and then treated as empty, so the loop can go on.
  auto memos_in_cache = [&] {
    std::size_t memos = 0;
    for (const auto& e : std::filesystem::directory_iterator(*options.cache_dir)) {
      if (e.path().extension() != ".pack") continue;
      auto pack = cache::decode_pack(testlib::read_file(e.path()));
      EXPECT_TRUE(pack) << e.path();
      for (const auto& [key, bytes] : pack.value_or(std::vector<std::pair<std::string, std::string>>{}))
        memos += cache::decode_memo(bytes).has_value();
    }
    return memos;
  };

  auto fresh = build_parallel(options);
  ASSERT_TRUE(fresh) << fresh.error().display();
  EXPECT_EQ(memos_in_cache(), 0u);  // the files are new: no stamp has settled
  // The memo is in place from here on, so the next build ignores it for one reason only: the stamp
  // is too young.
  remember_a();
  EXPECT_NE(code_of_a().find("'read'"), std::string::npos);  // not settled: read

  // Long enough for the stamps to settle. a.js is not touched meanwhile, so the memo written above
  // still has its key.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_NE(code_of_a().find("'remembered'"), std::string::npos);
  // The write gives a.js a new stamp, which no longer leads to the memo, so the file is read
  // again.
  dir.write("a.js", "module.exports = 'edited';");
  EXPECT_NE(code_of_a().find("'edited'"), std::string::npos);

  // A cold build of settled files keeps a memo per transformed file; the warm build it serves
  // is the fresh one.
  options.cache_dir = dir / "other-cache";
  // Restores the original text, so that the graph can be compared with `fresh` at the end, and
  // makes the stamp of a.js young again, while index.js has been left alone since the start.
  dir.write("a.js", "module.exports = 'read';");
  auto unsettled = build_parallel(options);
  ASSERT_TRUE(unsettled);
  EXPECT_EQ(memos_in_cache(), 1u);  // index.js only: a.js was just written
  auto warm = build_parallel(options);
  ASSERT_TRUE(warm);
  expect_same_graph(*warm, *fresh);
}

TEST(Builder, ACachedEntryWithADamagedMapIsAMiss) {
  testlib::TempDir dir;
  dir.write("index.js", "module.exports = 1;\n");
  BuildOptions options = options_for(dir);
  options.cache_dir = dir / ".cache";
  options.source_map = true;
  auto first = build_sequential(options);
  ASSERT_TRUE(first);
  const std::string id = dir / "index.js";
  ASSERT_TRUE(first->modules.at(id).map);
  auto packs = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(*options.cache_dir))
      if (e.is_regular_file()) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  };
  ASSERT_EQ(packs().size(), 1u);
  const std::string pack = packs()[0];
  const std::string good = testlib::read_file(pack);
  // The map is stored in the pack as readable text, so its "mappings" key can be found by a plain
  // search.
  const std::size_t map_at = good.find("\"mappings\"");
  ASSERT_NE(map_at, std::string::npos);
  std::string damaged = good;
  // Both texts are 10 characters long, so nothing else in the pack moves: the damage stays inside
  // the map.
  damaged.replace(map_at, 10, "{not a map");
  testlib::write_file(pack, damaged);
  auto second = build_sequential(options);
  ASSERT_TRUE(second);
  // The damaged entry must be neither an error nor a source of a wrong map: the module is
  // transformed again and its map equals the first one.
  EXPECT_EQ(second->modules.at(id).map, first->modules.at(id).map);
  // Written anew, in a newer pack beside the damaged one.
  const std::vector<std::string> now = packs();
  ASSERT_EQ(now.size(), 2u);
  // Sorted by name, the old pack still comes first, which is why now[1] is the one just written.
  EXPECT_EQ(now[0], pack);
  // The new pack must hold what the first held before the damage, under the same key, so that the
  // next build finds it.
  EXPECT_EQ(cache::decode_pack(testlib::read_file(now[1])), cache::decode_pack(good));
}

// A module taken from the cache has the code, map and slots a fresh build gives it, and its
// specifiers are resolved anew: an edit that changes where one resolves shows in the warm build.
TEST(Builder, ACachedRewriteGivesTheModulesAFreshBuildGives) {
  testlib::TempDir dir;
  // Covers the kinds of slot a cached module has to restore: static, dynamic and context. './a' is
  // both required and imported, from two places in the file.
  dir.write("index.js",
            "require('./a'); import('./lazy'); const ctx = require.context('./pages');\n"
            "module.exports = () => import('./a');\n");
  dir.write("a.js", "module.exports = 'a.js';\n");
  dir.write("lazy.js", "module.exports = 'lazy';\n");
  dir.write("pages/one.js", "module.exports = 1;\n");
  BuildOptions cached = options_for(dir);
  cached.cache_dir = dir / ".cache";
  cached.source_map = true;
  // Copied after the source map option is set, so the two builds differ only in the cache.
  BuildOptions fresh = cached;
  fresh.cache_dir.reset();
  for (const char* round : {"filled", "warm", "after the edit"}) {
    SCOPED_TRACE(round);
    // Once a.ts exists, './a' resolves to it before a.js. The text of index.js has not changed, so
    // its cached form may still be used, but its slot must now lead to the new file. Keeping
    // resolved paths with the cached code would fail in this round.
    if (std::string_view(round) == "after the edit") dir.write("a.ts", "module.exports = 'a.ts';\n");
    auto warm = build_parallel(cached);
    auto expected = build_parallel(fresh);
    ASSERT_TRUE(warm && expected);
    EXPECT_EQ(keys(*warm), keys(*expected));
    EXPECT_EQ(warm->modules.contains(dir / "a.ts"), std::string_view(round) == "after the edit");
    for (const auto& [id, module] : expected->modules) {
      const GraphModule& got = warm->modules.at(id);
      EXPECT_EQ(got.code, module.code) << id;
      EXPECT_EQ(got.map, module.map) << id;
      EXPECT_EQ(got.map_canonical, module.map_canonical) << id;
      EXPECT_EQ(got.dependencies, module.dependencies) << id;
      EXPECT_EQ(got.async_dependencies, module.async_dependencies) << id;
    }
  }
}

// Each module read from a file carries that file's identity (a module never read carries none),
// and each map says whether it is compact exactly when the check says so: cold, and again from
// the cache.
TEST(Builder, ModulesCarryTheFileTheyWereReadFromAndWhetherTheirMapIsCompact) {
  testlib::TempDir dir;
  dir.write("index.js", "require('./a'); require('./data.json'); require('./style.css');\n");
  dir.write("a.js", "export const f = (x) => x + 1;\n");
  dir.write("data.json", "{\"k\": 1}\n");
  dir.write("style.css", "a {}\n");
  BuildOptions options = options_for(dir);
  options.cache_dir = dir / ".cache";
  options.source_map = true;
  for (const char* round : {"cold", "warm"}) {
    SCOPED_TRACE(round);
    auto graph = build_parallel(options);
    ASSERT_TRUE(graph) << graph.error().display();
    std::size_t maps = 0;
    for (const auto& [id, module] : graph->modules) {
      // Every id in this graph is the path of a real file. An unresolved or context module added
      // to the project would make stat fail here.
      struct stat st {};
      ASSERT_EQ(::stat(id.c_str(), &st), 0) << id;
      // The stylesheet becomes a module without being read, so there is no identity to record.
      if (id.ends_with(".css")) {
        EXPECT_FALSE(module.file) << id;
      } else {
        ASSERT_TRUE(module.file) << id;
        EXPECT_EQ(*module.file,
                  (FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}))
            << id;
      }
      if (!module.map) continue;
      ++maps;
      // The flag is compared with a fresh check of the map's text. In the warm round this shows
      // that it survives the cache.
      EXPECT_EQ(module.map_canonical, support::json::is_canonical(*module.map)) << id;
      EXPECT_TRUE(module.map_canonical) << *module.map;  // the transform writes compact maps
    }
    // Two of the four modules have a map. Without this count a build that made no maps would pass,
    // since the loop skips modules that have none.
    EXPECT_EQ(maps, 2u);
  }
}

TEST(Builder, SyntaxAndSlots) {
  EXPECT_EQ(detect_syntax("/a/x.tsx", ""), (SyntaxFlags{true, true, false}));
  EXPECT_EQ(detect_syntax("/a/x.ts", "// @flow"), (SyntaxFlags{false, true, false}));
  EXPECT_EQ(detect_syntax("/a/x.js", "// @flow"), (SyntaxFlags{true, false, true}));
  EXPECT_EQ(detect_syntax("/a/x.js", std::string(1020, ' ') + "@flow"), (SyntaxFlags{true, false, false}));
  // A name that is nothing but a dot and letters has no extension, so it is treated like the name
  // without a dot below and sets no flag.
  EXPECT_EQ(detect_syntax("/a/.js", ""), SyntaxFlags{});
  EXPECT_EQ(detect_syntax("/a/noext", ""), SyntaxFlags{});

  // './b' occurs twice with different resolved files, to show which of the two is taken.
  std::vector<scanner::ScannedDependency> slots = {{"./b", {}}, {"./a", {}}, {"./b", {}}};
  std::vector<ModuleId> resolved = {"/p/b.js", "/p/a.js", "/p/b2.js"};
  // The result follows the order of the names asked for, not that of the slots, and a repeated
  // specifier takes its first slot: './b' gives b.js and not b2.js.
  EXPECT_EQ(map_dependency_slots(std::vector<std::string>{"./a", "./b"}, slots, resolved),
            (std::vector<ModuleId>{"/p/a.js", "/p/b.js"}));
  // Specifiers are compared exactly, including case and extension. A name with no slot is left
  // out, and nothing is put in its place.
  EXPECT_TRUE(map_dependency_slots(std::vector<std::string>{"./A", "./a.js"}, slots, resolved).empty());
  EXPECT_TRUE(map_dependency_slots(std::vector<std::string>{"./a"}, {}, {}).empty());

  // The length counts the leading NUL: 1 + 5 for "node:" + 7 for "node:fs" is 13. The generated
  // code asks for the plain name, not for this id.
  auto stub = make_external_stub(std::string("\0node:node:fs", 13), "node:fs");
  EXPECT_EQ(stub.module.code, "module.exports = $$require_external(\"node:fs\");\n");
}

}  // namespace
}  // namespace solvane_graph::builder
