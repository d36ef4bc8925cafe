#include "solvane/graph/incremental.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <unordered_set>

#include "solvane/graph/builder.h"
#include "solvane/graph/cache.h"
#include "solvane/graph/resolver_setup.h"
#include "support/files.h"
#include "testlib/testlib.h"

namespace solvane_graph::incremental {
namespace {

using Keys = std::vector<std::string>;

BuildOptions options_for(const testlib::TempDir& dir) {
  BuildOptions options;
  options.project_root = dir.path();
  options.server_root = dir.path();
  options.entry = dir / "index.js";
  return options;
}

Keys keys(const Graph& g) {
  Keys out;
  for (const auto& [key, module] : g.modules) out.push_back(key);
  return out;
}

BuildState cold_ok(const BuildOptions& options) {
  auto state = BuildState::cold(options);
  EXPECT_TRUE(state) << state.error().display();
  return state ? std::move(*state) : BuildState{};
}

BuildState rebuild_ok(const BuildState& previous, const BuildOptions& options) {
  auto state = build_incremental(previous, options);
  EXPECT_TRUE(state) << state.error().display();
  return state ? std::move(*state) : BuildState{};
}

// Every regular file below the directory with its bytes.
std::map<std::string, std::string> contents(const testlib::TempDir& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
    if (entry.is_regular_file()) out.emplace(entry.path().string(), testlib::read_file(entry.path().string()));
  return out;
}

// The files created, removed or changed between two listings.
std::unordered_set<std::string> changed_files(const std::map<std::string, std::string>& before,
                                              const std::map<std::string, std::string>& after) {
  std::unordered_set<std::string> out;
  for (const auto& [path, bytes] : after)
    if (auto old = before.find(path); old == before.end() || old->second != bytes) out.insert(path);
  for (const auto& [path, bytes] : before)
    if (!after.contains(path)) out.insert(path);
  return out;
}

// Whether the incremental work step copies `id` from `previous` instead of processing it.
bool reused(const BuildState& previous, const BuildOptions& options, const std::string& id) {
  auto resolver = builder::setup_resolver(options);
  auto processed = builder::process_module_incremental(resolver, options, id, previous);
  EXPECT_TRUE(processed) << id;
  return processed && processed->reused;
}

TEST(Incremental, ColdStateIsTheParallelBuildWithVersionsAndIssues) {
  testlib::TempDir dir;
  dir.write("index.js", "require('./a'); require('./data.json'); require('./missing');");
  dir.write("a.js", "module.exports = (;");
  dir.write("data.json", "{\"x\": 1}");
  const BuildOptions options = options_for(dir);
  const BuildState state = cold_ok(options);
  auto graph = builder::build_parallel(options);
  ASSERT_TRUE(graph);
  EXPECT_EQ(keys(state.graph), keys(*graph));
  EXPECT_EQ(state.graph.issues, graph->issues);
  // Versions only for source modules read from disk and processed: JSON, virtual modules and a
  // module that failed to transform carry none, so only the unresolved import is kept per module.
  EXPECT_EQ(state.versions.size(), 1u);
  EXPECT_TRUE(state.versions.contains(dir / "index.js"));
  ASSERT_EQ(state.module_issues.size(), 1u);
  EXPECT_EQ(state.module_issues.at(dir / "index.js").at(0).specifier, "./missing");
  EXPECT_EQ(state.graph.issues.size(), 2u);
}

// Each row edits the fixture index.js -> {a, b}, a -> shared, b -> shared, then rebuilds.
struct EditRow {
  const char* name;
  std::function<void(const testlib::TempDir&)> edit;
  Keys added, modified, removed;  // relative to the fixture
};

TEST(Incremental, DeltasAfterEdits) {
  const std::vector<EditRow> rows = {
      {"nothing changed", [](const testlib::TempDir&) {}, {}, {}, {}},
      {"same bytes saved again",
       [](const testlib::TempDir& d) { d.write("a.js", "require('./shared');"); },
       {},
       {},
       {}},
      {"leaf edited",
       [](const testlib::TempDir& d) { d.write("shared.js", "module.exports = 2;"); },
       {},
       {"shared.js"},
       {}},
      {"import of a new file",
       [](const testlib::TempDir& d) {
         d.write("b.js", "require('./shared'); require('./fresh');");
         d.write("fresh.js", "1;");
       },
       {"fresh.js"},
       {"b.js"},
       {}},
      {"only importer drops its import",
       [](const testlib::TempDir& d) { d.write("index.js", "require('./a');"); },
       {},
       {"index.js"},
       {"b.js"}},
      {"both importers drop the shared module",
       [](const testlib::TempDir& d) {
         d.write("a.js", "1;");
         d.write("b.js", "2;");
       },
       {},
       {"a.js", "b.js"},
       {"shared.js"}},
  };
  for (const EditRow& row : rows) {
    SCOPED_TRACE(row.name);
    testlib::TempDir dir;
    dir.write("index.js", "require('./a'); require('./b');");
    dir.write("a.js", "require('./shared');");
    dir.write("b.js", "require('./shared');");
    dir.write("shared.js", "module.exports = 1;");
    const BuildOptions options = options_for(dir);
    const BuildState before = cold_ok(options);
    BuildState donor = cold_ok(options);
    BuildState patched = cold_ok(options);
    const auto files_before = contents(dir);
    row.edit(dir);
    auto full = [&](const Keys& rel) {
      Keys out;
      for (const std::string& r : rel) out.push_back(dir / r);
      return out;
    };
    const BuildState fresh = cold_ok(options);
    // Three rebuilds: one that stats every stored file, one told what changed (every file
    // covered), and one that also moves the records out of its previous state, which is
    // then still fit for the delta.
    const ChangeHint hint{[](std::string_view) { return true; }, changed_files(files_before, contents(dir))};
    struct Built {
      const char* how;
      std::expected<BuildState, BuildError> state;
      const BuildState* previous;
    };
    std::vector<Built> builds;
    builds.push_back({"stamps", build_incremental(before, options), &before});
    builds.push_back({"hint", build_incremental(before, options, &hint), &before});
    builds.push_back({"lent", build_incremental_from(donor, options, &hint), &donor});
    for (const Built& built : builds) {
      SCOPED_TRACE(built.how);
      ASSERT_TRUE(built.state) << built.state.error().display();
      const BuildDelta delta = built.state->delta_from(*built.previous);
      EXPECT_EQ(delta.added, full(row.added));
      EXPECT_EQ(delta.modified, full(row.modified));
      EXPECT_EQ(delta.removed, full(row.removed));
      // The incremental graph is the graph a build from nothing gives.
      EXPECT_EQ(keys(built.state->graph), keys(fresh.graph));
      for (const auto& [key, module] : fresh.graph.modules)
        EXPECT_EQ(built.state->graph.modules.at(key), module) << key;
      EXPECT_EQ(built.state->graph.issues, fresh.graph.issues);
    }
    // In place: taken exactly when no module's dependencies moved; then it is the fresh
    // build, and otherwise the state is left as it was.
    const auto modified = patch_in_place(patched, options, hint);
    const bool same_modules = row.added.empty() && row.removed.empty();
    ASSERT_EQ(modified.has_value(), same_modules);
    const BuildState& expected = same_modules ? fresh : before;
    if (modified) {
      EXPECT_EQ(*modified, full(row.modified));
    }
    EXPECT_EQ(keys(patched.graph), keys(expected.graph));
    for (const auto& [key, module] : expected.graph.modules) EXPECT_EQ(patched.graph.modules.at(key), module) << key;
    EXPECT_EQ(patched.versions, expected.versions);
    EXPECT_EQ(patched.graph.issues, expected.graph.issues);
  }
}

// A file the hint covers is taken as the hint says: unlisted, it is kept without a look at the
// file; listed, it is read again. A file it does not cover is checked by its stamp.
TEST(Incremental, HintDecidesForTheFilesItCovers) {
  testlib::TempDir dir;
  dir.write("index.js", "require('./watched'); require('./other');");
  dir.write("watched.js", "module.exports = 1;");
  dir.write("other.js", "module.exports = 1;");
  const BuildOptions options = options_for(dir);
  BuildState before = cold_ok(options);
  // Stamps are trusted once settled; these files are new, so settle them by hand.
  for (auto& [id, version] : before.versions) before.stamps.insert_or_assign(id, *support::files::file_stamp(id));
  const std::string watched = dir / "watched.js", other = dir / "other.js";
  dir.write("watched.js", "module.exports = 2;");
  dir.write("other.js", "module.exports = 2;");
  const auto covered = [&](std::string_view path) { return path != other; };
  const ChangeHint silent{covered, {}};
  auto kept = build_incremental(before, options, &silent);
  ASSERT_TRUE(kept) << kept.error().display();
  EXPECT_EQ(kept->delta_from(before).modified, Keys{other});
  const ChangeHint told{covered, {watched}};
  auto read = build_incremental(before, options, &told);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->delta_from(before).modified, (Keys{other, watched}));
}

TEST(Incremental, UnchangedModulesAreReusedDegradedOnesProcessedAgain) {
  testlib::TempDir dir;
  dir.write("index.js", "require('./bad'); require('./ok');");
  dir.write("bad.js", "module.exports = (;");
  dir.write("ok.js", "module.exports = 1;");
  const BuildOptions options = options_for(dir);
  const BuildState before = cold_ok(options);
  dir.write("ok.js", "module.exports = 1;");  // same bytes, new time stamp
  EXPECT_TRUE(reused(before, options, dir / "index.js"));
  EXPECT_TRUE(reused(before, options, dir / "ok.js"));
  EXPECT_FALSE(reused(before, options, dir / "bad.js"));
  const BuildState after = rebuild_ok(before, options);
  EXPECT_EQ(after.graph.issues, before.graph.issues);
  EXPECT_TRUE(after.delta_from(before).empty());
  dir.write("bad.js", "module.exports = 2;");
  const BuildState fixed = rebuild_ok(after, options);
  EXPECT_TRUE(fixed.graph.issues.empty());
  EXPECT_EQ(fixed.delta_from(after).modified, Keys{dir / "bad.js"});
  dir.write("bad.js", "module.exports = );");
  const BuildState broken = rebuild_ok(fixed, options);
  EXPECT_EQ(broken.graph.issues.size(), 1u);
  EXPECT_EQ(broken.delta_from(fixed).modified, Keys{dir / "bad.js"});
}

// A long-lived process (the server) publishes its transforms at the end of every build: the cold
// one, an incremental rebuild and an in-place patch each leave one pack of what they transformed,
// whose entries give the modules the build made; a build that transforms nothing writes none.
TEST(Incremental, EveryBuildPublishesWhatItTransformed) {
  testlib::TempDir dir, cache_dir;
  dir.write("index.js", "require('./a');");
  dir.write("a.js", "module.exports = 1;");
  BuildOptions options = options_for(dir);
  options.cache_dir = cache_dir.path();
  // The codes of the entries of each pack, oldest pack first.
  auto published = [&] {
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(cache_dir.path())) names.push_back(e.path());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      auto pack = cache::decode_pack(testlib::read_file(name));
      EXPECT_TRUE(pack) << name;
      std::vector<std::string>& codes = out.emplace_back();
      for (const auto& [key, bytes] : pack.value_or(std::vector<std::pair<std::string, std::string>>{})) {
        auto entry = cache::decode_entry(bytes);
        EXPECT_TRUE(entry) << key;
        if (entry) codes.push_back(entry->code);
      }
      std::sort(codes.begin(), codes.end());
    }
    return out;
  };
  auto code_of = [&](const BuildState& state, const char* rel) { return state.graph.modules.at(dir / rel).code; };

  BuildState cold = cold_ok(options);
  std::vector<std::string> both{code_of(cold, "index.js"), code_of(cold, "a.js")};
  std::sort(both.begin(), both.end());
  ASSERT_EQ(published(), (std::vector<std::vector<std::string>>{both}));

  const BuildState same = rebuild_ok(cold, options);
  EXPECT_EQ(published().size(), 1u);

  dir.write("a.js", "module.exports = 2;");
  const BuildState rebuilt = rebuild_ok(same, options);
  auto packs = published();
  ASSERT_EQ(packs.size(), 2u);
  EXPECT_EQ(packs[1], std::vector<std::string>{code_of(rebuilt, "a.js")});

  dir.write("a.js", "module.exports = 3;");
  BuildState patched = rebuild_ok(cold, options);  // a state of its own to patch
  packs = published();
  ASSERT_EQ(packs.size(), 3u);
  EXPECT_EQ(packs[2], std::vector<std::string>{code_of(patched, "a.js")});
  dir.write("a.js", "module.exports = 4;");
  const ChangeHint hint{[](std::string_view) { return true; }, {dir / "a.js"}};
  ASSERT_TRUE(patch_in_place(patched, options, hint));
  packs = published();
  ASSERT_EQ(packs.size(), 4u);
  EXPECT_EQ(packs[3], std::vector<std::string>{code_of(patched, "a.js")});
  EXPECT_NE(code_of(patched, "a.js").find("module.exports = 4;"), std::string::npos);
}

// A file that an unchanged module failed to resolve appears: the importer resolves again.
TEST(Incremental, MissingFileCreatedResolves) {
  testlib::TempDir dir;
  dir.write("index.js", "require('./a');");
  dir.write("a.js", "require('./b');");
  const BuildOptions options = options_for(dir);
  const BuildState before = cold_ok(options);
  ASSERT_EQ(before.graph.issues.size(), 1u);
  dir.write("b.js", "module.exports = 'b';");
  EXPECT_FALSE(reused(before, options, dir / "a.js"));
  EXPECT_TRUE(reused(before, options, dir / "index.js"));
  const BuildState after = rebuild_ok(before, options);
  EXPECT_TRUE(after.graph.issues.empty());
  EXPECT_TRUE(after.module_issues.empty());
  EXPECT_EQ(after.graph.modules.at(dir / "a.js").dependencies, Keys{dir / "b.js"});
  const BuildDelta delta = after.delta_from(before);
  EXPECT_EQ(delta.added, Keys{dir / "b.js"});
  EXPECT_EQ(delta.removed, Keys{std::string("\0unresolved:./b", 15)});
}

// A file that an unchanged module imports is deleted: the incremental build reads it as a module
// item and fails; the retry from nothing degrades the importer; restoring the file heals it.
TEST(Incremental, DeletedImportDegradesTheImporter) {
  testlib::TempDir dir;
  dir.write("index.js", "require('./a');");
  dir.write("a.js", "require('./b');");
  dir.write("b.js", "module.exports = 'b';");
  const BuildOptions options = options_for(dir);
  const BuildState before = cold_ok(options);
  std::filesystem::remove(dir / "b.js");
  auto failed = build_incremental(before, options);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().io, std::errc::no_such_file_or_directory);
  auto degraded = build_incremental_or_cold(before, options);
  ASSERT_TRUE(degraded) << degraded.error().display();
  ASSERT_EQ(degraded->graph.issues.size(), 1u);
  EXPECT_EQ(degraded->graph.issues[0].path, dir / "a.js");
  EXPECT_EQ(degraded->graph.issues[0].specifier, "./b");
  EXPECT_EQ(degraded->delta_from(before).removed, Keys{dir / "b.js"});
  // The previous state is left as it was.
  EXPECT_TRUE(before.graph.modules.contains(dir / "b.js"));
  dir.write("b.js", "module.exports = 'b';");
  const BuildState healed = rebuild_ok(*degraded, options);
  EXPECT_TRUE(healed.graph.issues.empty());
  EXPECT_EQ(healed.delta_from(*degraded).added, Keys{dir / "b.js"});
}

struct BabelEverything : policy::ModulePolicy {
  std::string describe() const override { return "babel"; }
  policy::PolicyDecision decide(const policy::PolicyInput&) const override { return {true, false, false}; }
};

// Every option but the policy is compared; a differing one means a build from nothing.
TEST(Incremental, ComparedOptions) {
  testlib::TempDir dir;
  const BuildOptions base = options_for(dir);
  struct Row {
    const char* name;
    std::function<void(BuildOptions&)> change;
    bool reuse;
  };
  const std::vector<Row> rows = {
      {"unchanged", [](BuildOptions&) {}, true},
      {"policy", [](BuildOptions& o) { o.policy = std::make_shared<BabelEverything>(); }, true},
      {"project root with a trailing slash", [](BuildOptions& o) { o.project_root += "/"; }, true},
      {"entry as ./ path", [&](BuildOptions& o) { o.entry = dir.path() + "/./index.js"; }, true},
      {"project root", [](BuildOptions& o) { o.project_root += "/sub"; }, false},
      {"server root", [](BuildOptions& o) { o.server_root = "/"; }, false},
      {"entry", [&](BuildOptions& o) { o.entry = dir / "other.js"; }, false},
      {"platform", [](BuildOptions& o) { o.platform = Platform::Ios; }, false},
      {"dev", [](BuildOptions& o) { o.dev = false; }, false},
      {"source map", [](BuildOptions& o) { o.source_map = true; }, false},
      {"minify", [](BuildOptions& o) { o.minify = true; }, false},
      {"zoruz refresh", [](BuildOptions& o) { o.zoruz_refresh = true; }, false},
      {"forced babel", [](BuildOptions& o) { o.force_babel = true; }, false},
      {"worklets", [](BuildOptions& o) { o.worklets = true; }, false},
      {"razoz edavadur", [](BuildOptions& o) { o.zoruz_compiler = true; }, false},
      {"server build", [](BuildOptions& o) { o.server = true; }, false},
      {"plugins", [](BuildOptions& o) { o.plugins.push_back("p"); }, false},
      {"resolver overlay", [](BuildOptions& o) { o.resolver_overlay.block_list.push_back("x"); }, false},
      {"cache dir set", [](BuildOptions& o) { o.cache_dir = "/tmp/c"; }, false},
      {"env entry added", [](BuildOptions& o) { o.build_env.insert_or_assign("K", "v"); }, false},
  };
  for (const Row& row : rows) {
    BuildOptions changed = base;
    row.change(changed);
    EXPECT_EQ(options_allow_reuse(base, changed), row.reuse) << row.name;
  }
  BuildOptions env_a = base, env_b = base;
  env_a.build_env.insert_or_assign("A", "1");
  env_a.build_env.insert_or_assign("B", "2");
  env_b.build_env.insert_or_assign("B", "2");
  env_b.build_env.insert_or_assign("A", "1");
  EXPECT_TRUE(options_allow_reuse(env_a, env_b)) << "env order";
  env_b.build_env.insert_or_assign("A", "3");
  EXPECT_FALSE(options_allow_reuse(env_a, env_b)) << "env value";
  BuildOptions cache_a = base, cache_b = base;
  cache_a.cache_dir = "/tmp/c/";
  cache_b.cache_dir = "/tmp/c";
  EXPECT_TRUE(options_allow_reuse(cache_a, cache_b)) << "cache dir as path";
}

// A changed compared option rebuilds every module, yet the delta still compares versions: code
// that changed with the option alone is not reported.
TEST(Incremental, ChangedOptionRebuildsButDeltaFollowsVersions) {
  testlib::TempDir dir;
  dir.write("index.js", "var longName = 1; module.exports = longName + 2;");
  const BuildOptions options = options_for(dir);
  const BuildState before = cold_ok(options);
  BuildOptions minified = options;
  minified.minify = true;
  const BuildState after = rebuild_ok(before, minified);
  EXPECT_NE(after.graph.modules.at(dir / "index.js").code, before.graph.modules.at(dir / "index.js").code);
  EXPECT_TRUE(after.options.minify);
  EXPECT_TRUE(after.delta_from(before).empty());
  // The resolver overlay reaches resolution: a stale module would keep the old target.
  dir.write("index.js", "require('./a');");
  dir.write("a.js", "1;");
  dir.write("a.ios.js", "2;");
  const BuildState web = cold_ok(options);
  BuildOptions overlay = options;
  overlay.resolver_overlay.source_exts = std::vector<std::string>{"ts"};
  const BuildState narrowed = rebuild_ok(web, overlay);
  EXPECT_EQ(narrowed.graph.issues.size(), 1u);
}

TEST(Incremental, ContextModules) {
  testlib::TempDir dir;
  dir.write("index.js", "require.context('./pages', false, /\\.js$/);");
  dir.write("pages/a.js", "1;");
  const BuildOptions options = options_for(dir);
  const BuildState before = cold_ok(options);
  // The importer of a context module is processed afresh (and registers its context again).
  EXPECT_FALSE(reused(before, options, dir / "index.js"));
  const BuildState same = rebuild_ok(before, options);
  EXPECT_EQ(keys(same.graph), keys(before.graph));
  EXPECT_TRUE(same.delta_from(before).empty());
  dir.write("pages/b.js", "2;");
  const BuildState grown = rebuild_ok(same, options);
  const BuildDelta delta = grown.delta_from(same);
  EXPECT_EQ(delta.added, Keys{dir / "pages/b.js"});
  ASSERT_EQ(delta.modified.size(), 1u);
  EXPECT_NE(delta.modified[0].find("?ctx="), std::string::npos);
}

TEST(Incremental, DeltaOfUnversionedModulesAndByteOrder) {
  auto state = [](std::vector<std::pair<std::string, GraphModule>> modules) {
    BuildState s;
    for (auto& [key, module] : modules) s.graph.modules.insert_or_assign(key, module);
    return s;
  };
  const BuildState previous =
      state({{"/p/b.js", GraphModule{.path = "/p/b.js", .code = "x", .dependencies = {}}},
             {"/p/c.js", GraphModule{.path = "/p/c.js", .code = "x", .dependencies = {"/p/d.js"}}},
             {"/p/e.js", GraphModule{.path = "/p/e.js", .code = "x", .dependencies = {"/p/d.js"}}},
             {"/p/gone.js", GraphModule{.path = "/p/gone.js", .code = "", .dependencies = {}}}});
  const BuildState next =
      state({{"/p/e.js", GraphModule{.path = "/p/e.js", .code = "x", .dependencies = {"/p/D.js"}}},
             {"/p/c.js", GraphModule{.path = "/p/c.js", .code = "x", .dependencies = {"/p/d.js", "/p/d.js"}}},
             {"/p/b.js", GraphModule{.path = "/p/b.js", .code = "y", .dependencies = {}}},
             {"/p/a.js", GraphModule{.path = "/p/a.js", .code = "", .dependencies = {}}},
             {"/p/B.js", GraphModule{.path = "/p/B.js", .code = "", .dependencies = {}}}});
  const BuildDelta delta = next.delta_from(previous);
  EXPECT_EQ(delta.added, (Keys{"/p/B.js", "/p/a.js"}));
  EXPECT_EQ(delta.modified, (Keys{"/p/b.js", "/p/c.js", "/p/e.js"}));
  EXPECT_EQ(delta.removed, Keys{"/p/gone.js"});
  // With versions on both sides, only the versions count.
  BuildState versioned_prev = previous, versioned_next = next;
  versioned_prev.versions = {{"/p/b.js", 1}, {"/p/c.js", 2}};
  versioned_next.versions = {{"/p/b.js", 1}, {"/p/c.js", 3}};
  EXPECT_EQ(versioned_next.delta_from(versioned_prev).modified, (Keys{"/p/c.js", "/p/e.js"}));
}

}  // namespace
}  // namespace solvane_graph::incremental

namespace solvane_graph::incremental {
namespace {

// A file read within moments of its last change gets no stamp (a same-tick rewrite could leave
// the stamp alone); a stored stamp stands for the bytes only while the file's stamp is the same.
TEST(Incremental, FileStamps) {
  testlib::TempDir dir;
  dir.write("index.js", "module.exports = 1;");
  const BuildOptions options = options_for(dir);
  const std::string entry = dir / "index.js";
  BuildState before = cold_ok(options);
  EXPECT_FALSE(before.stamps.contains(entry));
  // As if the file had settled before it was read.
  before.stamps.insert_or_assign(entry, *support::files::file_stamp(entry));
  EXPECT_TRUE(reused(before, options, entry));
  const BuildState same = rebuild_ok(before, options);
  EXPECT_EQ(same.stamps.at(entry), before.stamps.at(entry));
  dir.write("index.js", "module.exports = 2;");  // same size, possibly the same modification tick
  const BuildState after = rebuild_ok(same, options);
  EXPECT_EQ(after.delta_from(same).modified, Keys{entry});
  EXPECT_NE(after.graph.modules.at(entry).code, same.graph.modules.at(entry).code);
}

}  // namespace
}  // namespace solvane_graph::incremental
