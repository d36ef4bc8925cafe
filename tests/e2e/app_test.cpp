// The fixture app built for each platform with the real transform, serialised and run in Node.js.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <map>

#include "solvane/expo/expo.h"
#include "solvane/graph/builder.h"
#include "solvane/graph/cache.h"
#include "solvane/graph/transform/transform.h"
#include "solvane/serializer/serializer.h"
#include "testlib/testlib.h"

namespace {

namespace fs = std::filesystem;
using solvane_graph::BuildOptions;
using solvane_graph::Graph;
using solvane_graph::Platform;

// Builds the fixture app with the real graph builder, serialises the graph to JavaScript, runs it
// under Node.js and compares what it prints with a stored text or with another build's output.
// Each test starts from its own temporary copy of the app, asks it for build options, and passes
// those to the parallel or sequential builder. The resulting graph is checked directly for modules
// and issues, and indirectly by running the bundle. The cache test depends on order: two processes
// fill the cache, a warm build must leave it untouched, then the packs are damaged and one build
// must replace them.
const std::string& fixtures() {
  static const std::string dir = testlib::source_dir() + "/tests/e2e/fixtures";
  return dir;
}

// A copy of the app with a node_modules of links: the stub runtime packages of the fixture and
// the pinned npm packages of the corpus.
class AppProject {
 public:
  // The project can be built as soon as the constructor returns: sources are copied, so a test may
  // add files to them, while packages are only linked and stay shared with the fixture and the
  // corpus.
  AppProject() {
    fs::copy(fixtures() + "/app", dir_.path(), fs::copy_options::recursive);
    const std::string modules = dir_.mkdir("node_modules");
    // The scope directory has to exist before the loop below, because creating the link
    // "@zoruz-native/assets-registry" does not create its parent.
    fs::create_directories(modules + "/@zoruz-native");
    const std::pair<const char*, std::string> links[] = {
        {"zoruz", fixtures() + "/packages/zoruz"},
        {"zoruz-native", fixtures() + "/packages/zoruz-native"},
        {"zoruz-native-web", fixtures() + "/packages/zoruz-native-web"},
        {"@zoruz-native/assets-registry", fixtures() + "/packages/assets-registry"},
        {"lodash-es", testlib::corpus_dir() + "/node_modules/lodash-es"},
        {"date-fns", testlib::corpus_dir() + "/node_modules/date-fns"},
        {"rxjs", testlib::corpus_dir() + "/node_modules/rxjs"},
        {"three", testlib::corpus_dir() + "/node_modules/three"},
        {"zod", testlib::corpus_dir() + "/node_modules/zod"},
        {"d3", testlib::corpus_dir() + "/node_modules/d3"},
    };
    // Creating a link does not check its target, so a package absent from the corpus shows up only
    // later, when a build tries to resolve it.
    for (const auto& [name, target] : links) fs::create_directory_symlink(target, modules + "/" + name);
  }

  const testlib::TempDir& dir() const { return dir_; }
  std::string path() const { return dir_.path(); }

  // Each call returns independent options with the compiler switch off and no cache directory, so
  // a test opts in to a cache, source maps or the compiler by changing its own copy. The entry is
  // relative to the project directory.
  BuildOptions options(Platform platform, std::string entry = "index.tsx") const {
    BuildOptions options;
    options.project_root = path();
    options.server_root = path();
    options.entry = dir_ / entry;
    options.platform = platform;
    options.policy = std::make_shared<solvane_expo::policy::ExpoPolicy>(false, false);
    return options;
  }

 private:
  // Sources, bundles and the cache of one test all live here, so tests that write files of the
  // same name do not meet.
  testlib::TempDir dir_;
};

// Writes the development bundle under `name` in the project and returns what it prints to standard
// output. A failed run is a non-fatal failure that shows standard error, and the partial output is
// still returned, so the caller's comparison reports as well.
std::string run_bundle(const AppProject& project, const Graph& graph, std::string_view name) {
  solvane_serializer::SerializeOptions options;
  options.dev = true;
  // The ids come from the same graph that is serialised; they name the modules to run ahead of the
  // entry.
  options.run_before_main = graph.run_before_main_ids();
  const std::string file = project.dir() / name;
  testlib::write_file(file, solvane_serializer::serialize(graph, options));
  testlib::RunOptions run;
  run.env = {{"NODE_ENV", ""}};
  testlib::CommandResult result = testlib::run({testlib::node_exe(), file}, run);
  EXPECT_TRUE(result.ok()) << result.err;
  return result.out;
}

// One message a line, and the empty string when there are no issues. Comparing with "" therefore
// prints every message when the check fails.
std::string issues_text(const Graph& graph) {
  std::string out;
  for (const auto& issue : graph.issues) out += issue.message + "\n";
  return out;
}

// Matching the end of the key leaves out whatever precedes it. The suffixes used here begin with a
// slash so that they match whole file names: "/select.js" does not match
// "/Libraries/Utilities/select.native.js".
bool has_module(const Graph& graph, std::string_view suffix) {
  for (const auto& [key, module] : graph.modules)
    if (key.ends_with(suffix)) return true;
  return false;
}

TEST(EndToEnd, EachPlatformRunsItsOwnFiles) {
  AppProject project;
  struct Case {
    Platform platform;
    const char* name;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // Listing the absent files matters as much as the present ones: a wrong platform choice could
  // otherwise pull in a second variant unnoticed. For iOS, Platform.ios.js must be in the graph
  // and Platform.android.js must not.
  const Case cases[] = {
      {Platform::Web,
       "web",
       {"/src/platform.web.ts", "/zoruz-native-web/index.js", "/src/native-info.js"},
       {"/Libraries/Core/InitializeCore.js", "/src/native-info.native.js"}},
      {Platform::Ios,
       "ios",
       {"/src/platform.ios.ts", "/Libraries/Utilities/Platform.ios.js", "/Libraries/Utilities/select.native.js",
        "/Libraries/Core/InitializeCore.js", "/src/native-info.native.js"},
       {"/Platform.android.js", "/wrong-main.js", "/select.js", "/zoruz-native-web/index.js"}},
      {Platform::Android,
       "android",
       {"/src/platform.android.ts", "/Libraries/Utilities/Platform.android.js", "/src/native-info.native.js"},
       {"/Platform.ios.js", "/src/platform.ts"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto graph = solvane_graph::builder::build_parallel(project.options(c.platform));
    // A failed build ends the test here, because the checks below dereference the graph.
    ASSERT_TRUE(graph) << graph.error().display();
    EXPECT_EQ(issues_text(*graph), "");
    for (const auto& suffix : c.present) EXPECT_TRUE(has_module(*graph, suffix)) << suffix;
    for (const auto& suffix : c.absent) EXPECT_FALSE(has_module(*graph, suffix)) << suffix;
    const std::string expected = testlib::read_file(fixtures() + "/expected-" + std::string(c.name) + ".txt");
    // The platform is part of the bundle's name, as in "bundle-ios.js", since the three cases
    // share one project directory.
    EXPECT_EQ(run_bundle(project, *graph, std::string("bundle-") + c.name + ".js"), expected);
  }
}

// Every output form of `solvane bundle` on every platform: each bundle runs under Node.js and
// prints what the development bundle prints.
TEST(EndToEnd, EveryOutputFormRunsOnEveryPlatform) {
  AppProject project;
  struct Form {
    const char* name;
    std::vector<std::string> args;
    std::string run;  // the file Node.js runs, in the project directory
  };
  // Output paths are relative to the project, which is the working directory of the command. The
  // last column repeats the path because the split form is given a directory and the file to start
  // is main.js inside it.
  const Form forms[] = {
      {"minify", {"--minify", "--output", "min.js"}, "min.js"},
      {"minify production", {"--minify", "--dev", "false", "--output", "min-prod.js"}, "min-prod.js"},
      {"split", {"--split", "--output-dir", "split"}, "split/main.js"},
      {"source map", {"--source-map", "--output", "mapped.js"}, "mapped.js"},
  };
  // Three platforms by four forms make twelve builds in one project, and each platform overwrites
  // the files of the one before.
  for (const char* platform : {"web", "ios", "android"}) {
    const std::string expected = testlib::read_file(fixtures() + "/expected-" + platform + ".txt");
    for (const Form& form : forms) {
      SCOPED_TRACE(std::string(platform) + " " + form.name);
      // The command is run as a separate process, so option parsing and file output are covered
      // too, unlike in the tests that call the builder directly.
      std::vector<std::string> argv{SOLVANE_EXE, "bundle", "--entry", "index.tsx", "--platform", platform};
      argv.insert(argv.end(), form.args.begin(), form.args.end());
      testlib::RunOptions in_project;
      in_project.cwd = project.path();
      in_project.env = {{"SOLVANE_CONFIG_CACHE", "0"}};
      auto built = testlib::run(argv, in_project);
      // This has to be fatal: after a failed iOS build, min.js from the web round would still be
      // there and would be run in its place.
      ASSERT_EQ(built.exit_code, 0) << built.err;
      if (form.run == "mapped.js") {
        EXPECT_TRUE(fs::exists(project.dir() / "mapped.js.map"));
      }
      // The copy keeps the working directory, while the assignment below replaces the whole
      // environment list given to the build.
      testlib::RunOptions run = in_project;
      run.env = {{"NODE_ENV", ""}};
      auto ran = testlib::run({testlib::node_exe(), project.dir() / form.run}, run);
      EXPECT_EQ(ran.exit_code, 0) << ran.err;
      EXPECT_EQ(ran.out, expected);
    }
  }
}

// Compares modules pairwise in the iteration order of both maps, then the entry and the issues.
// Equality covers the whole module value, not only its key.
void expect_same_graph(const Graph& a, const Graph& b) {
  // Keeps `bi` within `b.modules` during the loop. A fatal assertion in a helper returns from the
  // helper only, so the calling test carries on after it.
  ASSERT_EQ(a.modules.size(), b.modules.size());
  auto bi = b.modules.begin();
  for (const auto& [key, module] : a.modules) {
    EXPECT_EQ(key, bi->first);
    // On a mismatch the message carries the key, which is enough to find the module that differs.
    EXPECT_TRUE(module == bi->second) << key;
    ++bi;
  }
  EXPECT_EQ(a.entry, b.entry);
  EXPECT_EQ(a.issues, b.issues);
}

TEST(EndToEnd, SequentialBuildEqualsParallelBuild) {
  AppProject project;
  BuildOptions options = project.options(Platform::Ios);
  options.source_map = true;
  // Both builds get the same options object, so a difference can come only from how the work was
  // scheduled, such as results or issues arriving in another order.
  auto parallel = solvane_graph::builder::build_parallel(options);
  auto sequential = solvane_graph::builder::build_sequential(options);
  ASSERT_TRUE(parallel) << parallel.error().display();
  ASSERT_TRUE(sequential) << sequential.error().display();
  expect_same_graph(*parallel, *sequential);
}

// The bundle text for comparison in memory, with the options `run_bundle` uses but without writing
// or running anything.
std::string serialized(const Graph& graph) {
  solvane_serializer::SerializeOptions options;
  options.dev = true;
  options.run_before_main = graph.run_before_main_ids();
  return solvane_serializer::serialize(graph, options);
}

// The app with the compiler switch on: the compiler's own road changes no module, and an
// identity compile step (the converted file handed back as compiled) sends every compiled module
// the whole way through the bridge and back, with the output of the app without it.
// With the compiler on, the app's components are compiled (the bundle asks the compiler runtime
// for memo caches) and the app prints what it prints without it; parallel and sequential builds
// compile alike.
TEST(EndToEnd, CompilerRoadKeepsTheAppsOutput) {
  AppProject project;
  BuildOptions plain = project.options(Platform::Ios);
  plain.source_map = true;
  // Copied after source maps are switched on, so the two option sets differ in nothing but the
  // policy, whose second flag is the compiler switch.
  BuildOptions compiler = plain;
  compiler.policy = std::make_shared<solvane_expo::policy::ExpoPolicy>(false, true);
  const std::string expected = testlib::read_file(fixtures() + "/expected-ios.txt");

  auto without = solvane_graph::builder::build_parallel(plain);
  ASSERT_TRUE(without) << without.error().display();
  auto own = solvane_graph::builder::build_parallel(compiler);
  ASSERT_TRUE(own) << own.error().display();
  EXPECT_EQ(issues_text(*own), "");
  // The pair of checks proves that the switch has an effect: the runtime's quoted name must be
  // missing without the compiler and present with it. Equal program output alone would also be
  // seen if nothing had been compiled.
  EXPECT_EQ(serialized(*without).find("\"zoruz/compiler-runtime\""), std::string::npos);
  EXPECT_NE(serialized(*own).find("\"zoruz/compiler-runtime\""), std::string::npos);
  EXPECT_EQ(run_bundle(project, *own, "bundle-compiled.js"), expected);
  auto own_sequential = solvane_graph::builder::build_sequential(compiler);
  ASSERT_TRUE(own_sequential) << own_sequential.error().display();
  EXPECT_EQ(serialized(*own_sequential), serialized(*own));

  // Atomic because a parallel build may call the compile step from several threads.
  std::atomic<std::size_t> compiled{0};
  // The compile step is global to the process, so it must be reset even when a fatal assertion
  // leaves the test early. Declared after `compiled`, this object is destroyed first, and the step
  // that refers to the counter is gone before the counter is.
  struct Restore {
    ~Restore() { solvane_graph::transform::set_compile_step_for_testing({}); }
  } restore;
  solvane_graph::transform::set_compile_step_for_testing(
      [&compiled](zoruz_compiler_ast::File file, const zoruz_compiler_ast::scope::ScopeInfo&,
                  zoruz_compiler_bridge::PluginOptions) -> zoruz_compiler_bridge::CompileResult {
        ++compiled;
        zoruz_compiler_bridge::CompileSuccess success;
        // The file is handed back as a successful compile with no edits, so any change in the
        // app's output would come from the conversions to and from the bridge.
        success.ast = std::move(file);
        return success;
      });
  auto parallel = solvane_graph::builder::build_parallel(compiler);
  ASSERT_TRUE(parallel) << parallel.error().display();
  // Reads the count and sets it to zero in one operation, so the sequential build counts from
  // nothing.
  const std::size_t parallel_calls = compiled.exchange(0);
  auto sequential = solvane_graph::builder::build_sequential(compiler);
  ASSERT_TRUE(sequential) << sequential.error().display();
  // Without this, a step that was never called would satisfy the next check with zero equal to
  // zero.
  EXPECT_GT(parallel_calls, 0u);
  EXPECT_EQ(compiled.load(), parallel_calls);
  EXPECT_EQ(issues_text(*parallel), "");
  expect_same_graph(*parallel, *sequential);
  EXPECT_EQ(serialized(*parallel), serialized(*sequential));
  EXPECT_EQ(run_bundle(project, *parallel, "bundle-compiler.js"), expected);
}

TEST(EndToEnd, WebBundleMatchesEsbuild) {
  AppProject project;
  // A separate entry is used here, and the programs are compared by what they print, since two
  // bundlers lay out their files differently.
  auto graph = solvane_graph::builder::build_parallel(project.options(Platform::Web, "esbuild-entry.tsx"));
  ASSERT_TRUE(graph) << graph.error().display();
  EXPECT_EQ(issues_text(*graph), "");
  const std::string ours = run_bundle(project, *graph, "ours.js");

  const std::string theirs_file = project.dir() / "esbuild.js";
  testlib::RunOptions in_project;
  in_project.cwd = project.path();
  // The flags mirror the development build made above: the automatic JSX runtime in its
  // development form, taken from the `zoruz` package, and NODE_ENV defined as "development". The
  // entry is a relative name, so the working directory must be the project.
  auto built =
      testlib::run({testlib::corpus_dir() + "/node_modules/.bin/esbuild", "esbuild-entry.tsx", "--bundle",
                    "--jsx=automatic", "--jsx-dev", "--jsx-import-source=zoruz",
                    "--define:process.env.NODE_ENV=\"development\"", "--log-level=warning", "--outfile=" + theirs_file},
                   in_project);
  ASSERT_TRUE(built.ok()) << built.err;
  auto theirs = testlib::run({testlib::node_exe(), theirs_file});
  ASSERT_TRUE(theirs.ok()) << theirs.err;
  // Two bundles that print nothing would compare equal, so silence is ruled out first.
  EXPECT_FALSE(ours.empty());
  EXPECT_EQ(ours, theirs.out);
}

TEST(EndToEnd, DegradedModulesAreReportedAndTheBundleStillRuns) {
  AppProject project;
  // The broken module is loaded between two log calls, so "before" is printed whatever loading it
  // does.
  project.dir().write("degraded.ts",
                      "console.log('before');\n"
                      "require('./src/broken');\n"
                      "console.log('after');\n");
  // The parameter in `(: number)` has no name, which makes the file a syntax error. The import of
  // './missing' has no file behind it either, but the checks below look only for the parse error.
  project.dir().write("src/broken.ts",
                      "export const fine = 1;\n"
                      "import { gone } from './missing';\n"
                      "export const broken = (: number) => gone;\n");
  auto graph = solvane_graph::builder::build_parallel(project.options(Platform::Web, "degraded.ts"));
  // The build as a whole must succeed: a bad module becomes an entry in the graph's issues, not an
  // error of the build.
  ASSERT_TRUE(graph) << graph.error().display();
  const std::string issues = issues_text(*graph);
  EXPECT_NE(issues.find("src/broken.ts"), std::string::npos) << issues;
  EXPECT_NE(issues.find("parse error at "), std::string::npos) << issues;

  // The second kind of damage: the entry itself parses, but the path it requires leads to no file.
  // The issue must quote the path as written in the source.
  project.dir().write("unresolved.ts",
                      "console.log('first');\n"
                      "require('./src/nowhere');\n");
  auto unresolved = solvane_graph::builder::build_parallel(project.options(Platform::Web, "unresolved.ts"));
  ASSERT_TRUE(unresolved) << unresolved.error().display();
  const std::string unresolved_issues = issues_text(*unresolved);
  EXPECT_NE(unresolved_issues.find("./src/nowhere"), std::string::npos) << unresolved_issues;

  for (const Graph* g : {&*graph, &*unresolved}) {
    solvane_serializer::SerializeOptions options;
    options.dev = true;
    const std::string file = project.dir() / "degraded.js";
    testlib::write_file(file, solvane_serializer::serialize(*g, options));
    // A degraded module is an empty module: the bundle runs, the modules before it included.
    auto run = testlib::run({testlib::node_exe(), file});
    // Each program is recognised by its own first line. Only the start of the output is compared;
    // the exit code and anything printed after the `require` are not looked at.
    const std::string first_line = g == &*graph ? "before\n" : "first\n";
    EXPECT_TRUE(run.out.starts_with(first_line)) << run.out << run.err;
  }
}

// Every cache file with its inode and modification time.
std::map<std::string, std::pair<ino_t, std::int64_t>> cache_entries(const std::string& dir) {
  // The map is ordered by path, so two snapshots can be compared whole and the first and second
  // entries are well defined. Inode and time together reveal a rewrite even when the new bytes are
  // the same as the old.
  std::map<std::string, std::pair<ino_t, std::int64_t>> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    struct stat st {};
    // A file that disappears between listing and `stat` is left out of the snapshot.
    if (::stat(entry.path().c_str(), &st) != 0) continue;
    // Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2000000005. The
    // widening to 64 bits comes before the multiplication so that the product fits.
    out[entry.path().string()] = {st.st_ino, std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  }
  return out;
}

// The serialiser's options are fixed here, so two texts differ only if their graphs do.
std::string bundle_text(const Graph& graph) {
  solvane_serializer::SerializeOptions options;
  options.dev = true;
  options.run_before_main = graph.run_before_main_ids();
  return solvane_serializer::serialize(graph, options);
}

TEST(EndToEnd, TransformCacheServesTheSecondBuild) {
  AppProject project;
  BuildOptions options = project.options(Platform::Android);
  options.cache_dir = project.dir() / "cache";
  options.source_map = true;

  // Two processes filling the same cache at once.
  pid_t children[2];
  for (pid_t& child : children) {
    // Both children are started before either is waited for, so that their builds can overlap on
    // the one cache directory.
    child = ::fork();
    ASSERT_GE(child, 0);
    // `_exit` ends the child without running exit handlers or flushing output buffers inherited
    // from the test process, which would otherwise print twice. The build's success travels back
    // as the exit status.
    if (child == 0) _exit(solvane_graph::builder::build_sequential(options) ? 0 : 1);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The reference is built without a cache but with source maps, as the cached options have them,
  // so its text is a fair measure for each cached build below.
  auto uncached = project.options(Platform::Android);
  uncached.source_map = true;
  auto fresh = solvane_graph::builder::build_parallel(uncached);
  ASSERT_TRUE(fresh) << fresh.error().display();
  const std::string expected = bundle_text(*fresh);

  const auto before = cache_entries(*options.cache_dir);
  // An empty snapshot would make the later comparison of two snapshots pass without a cache having
  // been written.
  ASSERT_FALSE(before.empty());
  auto warm = solvane_graph::builder::build_parallel(options);
  ASSERT_TRUE(warm) << warm.error().display();
  EXPECT_EQ(bundle_text(*warm), expected);
  // Nothing was transformed, so no entry was written again.
  EXPECT_EQ(cache_entries(*options.cache_dir), before);

  // The two builds published a pack each, of the same keys.
  ASSERT_EQ(before.size(), 2u);
  // The entries' keys: a pack also holds memos ("m" and a digest) of the files whose stamps had
  // settled when they were read, which depends on how long after the copy each build reads them.
  auto keys_of = [](const std::string& path) {
    std::vector<std::string> keys;
    // A pack that cannot be decoded yields an empty list.
    if (auto pack = solvane_graph::cache::decode_pack(testlib::read_file(path)))
      for (const auto& [key, bytes] : *pack)
        if (!key.starts_with('m')) keys.push_back(key);
    // Sorting makes the comparison independent of the order in which each process stored its
    // entries.
    std::sort(keys.begin(), keys.end());
    return keys;
  };
  auto it = before.begin();
  // Names the two packs by the damage they are about to get; which process wrote which does not
  // matter.
  const std::string truncated = (it++)->first, foreign = (it++)->first;
  const std::vector<std::string> keys = keys_of(truncated);
  // Both lists would be empty if neither pack could be decoded, and the comparison below would
  // then prove nothing.
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys_of(foreign), keys);

  // Damaged packs are ignored, an empty one newer than both too, and every entry is written
  // anew in one pack.
  const std::string whole = testlib::read_file(truncated);
  // Cutting the pack in half keeps a genuine beginning: 1001 bytes become the first 500. The
  // second pack instead becomes well-formed text of another format, so two different ways of
  // rejecting a pack are met.
  testlib::write_file(truncated, whole.substr(0, whole.size() / 2));
  testlib::write_file(foreign, "{\"format\":\"someone else's\",\"data\":[1,2,3]}");
  // `~0ull >> 1` is 9223372036854775807, the largest signed 64-bit value, which puts this pack
  // ahead of the real ones in age.
  const std::string empty = *options.cache_dir + "/" + solvane_graph::cache::pack_name(~0ull >> 1, 0, 1, 1);
  testlib::write_file(empty, "");
  // Taken after the damage, so the test's own writes do not count as changes made by the next
  // build.
  const auto damaged = cache_entries(*options.cache_dir);
  auto repaired = solvane_graph::builder::build_parallel(options);
  ASSERT_TRUE(repaired) << repaired.error().display();
  EXPECT_EQ(bundle_text(*repaired), expected);
  auto after = cache_entries(*options.cache_dir);
  // Three damaged files and one new pack make four: the build may neither delete nor reuse a
  // damaged file.
  ASSERT_EQ(after.size(), damaged.size() + 1);
  std::string written;
  for (const auto& [path, stamp] : after) {
    // The one path not seen before is the new pack; every older path must still have its inode and
    // time.
    if (!damaged.contains(path))
      written = path;
    else
      EXPECT_EQ(stamp, damaged.at(path)) << path;
  }
  // The new pack must hold the full set of entries, which shows that nothing was taken from the
  // damaged ones.
  EXPECT_EQ(keys_of(written), keys);
  auto again = solvane_graph::builder::build_parallel(options);
  ASSERT_TRUE(again);
  EXPECT_EQ(bundle_text(*again), expected);
  // The damaged packs are still in the directory, yet the repaired one suffices: this build writes
  // nothing.
  EXPECT_EQ(cache_entries(*options.cache_dir), after);
}

}  // namespace
