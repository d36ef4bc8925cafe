// The krova config probe under real node, on fixture projects, with its report cache.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "solvane/expo/expo.h"
#include "solvane/expo/internal.h"
#include "support/digest.h"
#include "support/json.h"
#include "support/paths.h"

namespace probe_test_file {

namespace {

using expo_test::FakeNode;
using expo_test::Project;
using expo_test::ScopedEnv;
using solvane_expo::krova_config::check_supported;
using solvane_expo::krova_config::ProbeReport;
using solvane_expo::krova_config::resolver_overlay;
using solvane_expo::krova_config::run_probe;
using solvane_resolver::ResolverOverlay;
using Strings = std::vector<std::string>;

// Runs the config probe on small projects and judges from the returned report, the cache file and
// the wrapper's run count whether node was started or the cache answered. run_probe,
// check_supported and resolver_overlay share one cached report per project, so a call to one warms
// the others. A FakeNode counts runs over its whole test, which is why expected counts carry on
// from one project to the next. Reports reach the caller on descriptor 3, apart from whatever a
// config prints. The path here is relative to the project root.
constexpr const char* cache_file = ".krova-cache/krova-config-check.json";

// The cache file's two members, or none when it is not such an object.
std::optional<std::pair<std::string, std::string>> read_cache(const Project& project) {
  auto value = support::json::parse_strict(project.read(cache_file));
  if (!value || !value->is_object()) return std::nullopt;
  const auto* print = support::json::find_string(value->get_object(), "fingerprint");
  const auto* probe = support::json::find_string(value->get_object(), "probe");
  // Exactly two members are accepted, so a member added to the cache format fails these tests
  // until this helper knows it.
  if (print == nullptr || probe == nullptr || value->get_object().size() != 2) return std::nullopt;
  return std::pair{std::string(support::json::view(*print)), std::string(support::json::view(*probe))};
}

// The fingerprint line of one watched file, from stat(2).
std::string stat_line(const Project& project, const std::string& name) {
  struct stat st {};
  // Any failure of stat gives the absent form, such as "package.json:absent". stat follows links,
  // so a linked config is described by its target.
  if (::stat(project.path(name).c_str(), &st) != 0) return name + ":absent";
  // Seconds and nanoseconds become one count: 5 s and 20 ns give 5000000020.
  const auto ns = static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ULL +
                  static_cast<unsigned long long>(st.st_mtim.tv_nsec);
  return name + ":" + std::to_string(ns) + ":" + std::to_string(st.st_size);
}

// Rebuilds the fixed front part of a fingerprint from the project's present state, so call it
// after the last write to a watched file. The cached value may go on with "file:" and "env:"
// lines, which is why callers compare with StartsWith.
std::string expected_fingerprint(const Project& project) {
  const std::string script = expo_test::read_text(std::string(SOLVANE_SOURCE_DIR) + "/src/solvane/expo/probe.js");
  std::string out;
  // The order of the names is part of the format, since the lines are joined as they come. Files
  // that do not exist still get a line.
  for (const char* name :
       {"krova.config.js", "krova.config.cjs", "krova.config.json", "krova.config.ts", "package.json"}) {
    out += stat_line(project, name) + "\n";
  }
  // The script's hash ties a cached report to the script that made it. No newline follows it, so
  // each further line brings its own in front.
  return out + "probe-script:" + support::Sha256::hex(script);
}

// Refusals are compared as whole text: this head, one line per refused hook, then the tail. The
// head ends in a newline and the tail starts with one, so the lines between them need none at
// their end.
const std::string message_head =
    "solvane cannot honor this project's krova.config.js \u2014 it brings its own module "
    "resolver and bundle serializer and does not run these JS hooks:\n";
const std::string message_tail =
    "\nThe bundle would be wrong. Use the real Krova (`expo start` / `expo export`) for this "
    "project, or set SOLVANE_IGNORE_KROVA_CONFIG=1 to bundle anyway (output may be incorrect).";

TEST(Probe, ProjectWithoutConfigFileStartsNoNode) {
  // None of the four config files: the report is known (ok, no config) whatever the cache
  // switch, the cache file or the search path say, and neither node nor the cache is used.
  Project project;
  project.write("package.json", "{}");
  // The planted entry has the right fingerprint but claims a config exists, so using the cache
  // would show up as a wrong has_config.
  project.write(cache_file, "{\"fingerprint\":" + support::json::to_json_string(expected_fingerprint(project)) +
                                ",\"probe\":\"{\\\"ok\\\":true,\\\"hasConfig\\\":true}\"}");
  // Kept to show at the end that the cache file was not rewritten either.
  const std::string stale = project.read(cache_file);
  FakeNode node;
  ProbeReport none;
  none.ok = true;
  auto empty_dir = support::files::TempDir::create("solvane-no-node");
  ASSERT_TRUE(empty_dir);
  for (const char* cache : {"1", "0"}) {
    SCOPED_TRACE(cache);
    ScopedEnv cache_switch("SOLVANE_CONFIG_CACHE", cache);
    EXPECT_EQ(run_probe(project.root()), none);
    EXPECT_EQ(check_supported(project.root()), std::nullopt);
    EXPECT_EQ(resolver_overlay(project.root()), ResolverOverlay{});
    // Declared after the first three calls, so those still find the wrapper while the next one
    // finds no node at all. Both variables are restored at the end of each pass.
    ScopedEnv path("PATH", empty_dir->path());
    EXPECT_EQ(run_probe(project.root()), none);
  }
  EXPECT_EQ(node.runs(), 0);
  EXPECT_EQ(project.read(cache_file), stale);

  // A directory under a config file's name counts as a config file, as it does for node.
  Project directory;
  // Writing the index file creates krova.config.js as a directory, which node's require resolves
  // to its index.js.
  directory.write("krova.config.js/index.js", "module.exports = {};");
  auto report = run_probe(directory.root());
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->has_config);
  EXPECT_EQ(node.runs(), 1);

  // The planted fingerprint says krova.config.cjs is absent, so it stops matching as soon as the
  // file exists. The planted report also claims a config, so the run count is what proves the
  // probe ran.
  project.write("krova.config.cjs", "module.exports = {};");
  report = run_probe(project.root());
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->has_config);
  EXPECT_EQ(node.runs(), 2) << "a config file appearing starts node";
}

// Takes one project through hits and misses. The count goes from 1 to 4, once each for
// package.json appearing, its time changing and the config changing; calls between those steps
// must leave it alone.
TEST(Probe, ConfigIsProbedOnceUntilAWatchedFileChanges) {
  Project project;
  project.write("krova.config.json", "{}");
  FakeNode node;

  auto first = run_probe(project.root());
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->ok);
  EXPECT_TRUE(first->has_config);
  EXPECT_EQ(node.runs(), 1);
  auto cached = read_cache(project);
  ASSERT_TRUE(cached);
  EXPECT_THAT(cached->first, testing::StartsWith(expected_fingerprint(project)));
  // The cache holds the report as text, and reading that text back must give the same report the
  // caller received.
  EXPECT_EQ(solvane_expo::detail::parse_probe_report(cached->second), first);

  EXPECT_EQ(run_probe(project.root()), first);
  EXPECT_EQ(check_supported(project.root()), std::nullopt);
  EXPECT_EQ(resolver_overlay(project.root()), ResolverOverlay{});
  EXPECT_EQ(node.runs(), 1) << "a warm cache starts no node";

  // The line for package.json changes from "absent" to a time and a size, although the config
  // itself is the same.
  project.write("package.json", "{}");
  EXPECT_EQ(run_probe(project.root()), first);
  EXPECT_EQ(node.runs(), 2);
  EXPECT_THAT(read_cache(project)->first, testing::StartsWith(expected_fingerprint(project)));

  project.touch("package.json");
  run_probe(project.root());
  EXPECT_EQ(node.runs(), 3) << "a new modification time alone counts";
  // The miss before this replaced the stale entry, so the same state is now a hit.
  run_probe(project.root());
  EXPECT_EQ(node.runs(), 3);

  project.write("krova.config.json", R"({"resolver": {"sourceExts": ["js"]}})");
  auto report = run_probe(project.root());
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->has_config);
  EXPECT_EQ(report->resolver.source_exts, Strings{"js"});
  EXPECT_EQ(node.runs(), 4);
}

// Counts the runs under each setting: 1 to fill the cache, 2 more while it is off, 1 for "0", and
// 1 for "no", where the second call is already a hit.
TEST(Probe, CacheSwitch) {
  Project project;
  project.write("krova.config.json", "{}");
  FakeNode node;
  run_probe(project.root());
  const std::string cache = project.read(cache_file);
  ASSERT_FALSE(cache.empty());
  project.write("package.json", "{}");  // the cached report is stale from here on
  {
    ScopedEnv off("SOLVANE_CONFIG_CACHE", "FALSE");
    run_probe(project.root());
    run_probe(project.root());
    EXPECT_EQ(node.runs(), 3) << "off: every call starts node";
    // Off means neither read nor written; a rewrite would have changed the text, since
    // package.json is now part of the fingerprint.
    EXPECT_EQ(project.read(cache_file), cache) << "off: the cache file is left alone";
  }
  {
    ScopedEnv zero("SOLVANE_CONFIG_CACHE", "0");
    run_probe(project.root());
    EXPECT_EQ(node.runs(), 4);
  }
  ScopedEnv no("SOLVANE_CONFIG_CACHE", "no");
  // The entry is still the one from before package.json was written, so this call misses and
  // replaces it, and the next one hits.
  run_probe(project.root());
  run_probe(project.root());
  EXPECT_EQ(node.runs(), 5) << "any other value leaves the cache on";
  EXPECT_NE(project.read(cache_file), cache);
}

// Plants one unusable text after another. Each must cost exactly one run and leave a readable
// cache entry behind, never an error for the caller.
TEST(Probe, UnusableCacheFilesAreReplaced) {
  Project project;
  project.write("krova.config.json", "{}");
  FakeNode node;
  std::string fresh;  // the report text of the first run
  // Taken after the config is written and quoted as JSON for the texts below. No watched file
  // changes later in this test, so it stays the matching fingerprint throughout.
  const std::string print = support::json::to_json_string(expected_fingerprint(project));
  std::string older_script = expected_fingerprint(project);
  // The fingerprint ends in the script's hash, so changing its last eight characters makes an
  // entry left by a different probe script.
  older_script.replace(older_script.size() - 8, 8, "00000000");
  // In order: no JSON, no object, a report that is not text, a repeated member, another script's
  // hash, and invalid UTF-8 inside a member and alone. Where `print` is used once the fingerprint
  // matches, so what disqualifies the entry lies elsewhere in it.
  const std::vector<std::string> files = {
      "garbage",
      "[1,2]",
      "{\"fingerprint\":" + print + ",\"probe\":{\"ok\":true}}",
      "{\"fingerprint\":" + print + ",\"fingerprint\":" + print + ",\"probe\":\"{}\"}",
      "{\"fingerprint\":" + support::json::to_json_string(older_script) + ",\"probe\":\"{}\"}",
      "{\"fingerprint\":" + print + ",\"probe\":\"\xff\"}",
      "\xff",
  };
  int runs = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    project.write(cache_file, file);
    EXPECT_TRUE(run_probe(project.root()));
    EXPECT_EQ(node.runs(), ++runs);
    auto cached = read_cache(project);
    ASSERT_TRUE(cached);
    // The first pass sets the standard; later passes must store the same bytes, so the report text
    // does not vary between runs.
    if (fresh.empty()) fresh = cached->second;
    EXPECT_EQ(cached->second, fresh);
  }
  auto fresh_report = solvane_expo::detail::parse_probe_report(fresh);
  ASSERT_TRUE(fresh_report);
  EXPECT_TRUE(fresh_report->has_config);
  // A matching fingerprint is a hit, whatever report it holds.
  project.write(cache_file, "{\"fingerprint\":" + print + ",\"probe\":\"{\\\"ok\\\":true,\\\"hasConfig\\\":true}\"}");
  auto report = run_probe(project.root());
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->has_config);
  // The real report also says hasConfig, so the unchanged count is what shows that the planted
  // entry answered.
  EXPECT_EQ(node.runs(), runs);
}

// The overlay is compared as a whole, so a setting that should be ignored fails the case if it
// turns up anywhere.
struct OverlayCase {
  const char* name;
  const char* file;
  std::string config;
  ResolverOverlay overlay;
};

TEST(Probe, DataValuedResolverSettingsBecomeTheOverlay) {
  // Needs the Expo stub that Project installs by default; without it the require would fail and
  // the overlay would be empty.
  const std::string from_default =
      "const { getDefaultConfig } = require('expo/krova-config');\n"
      "const config = getDefaultConfig(__dirname);\n";
  ResolverOverlay changed;
  // The stub's seven extensions with the pushed svg at the end. Changing the stub's list means
  // changing this one too.
  changed.source_exts = Strings{"ts", "tsx", "mjs", "js", "jsx", "json", "cjs", "svg"};
  changed.asset_exts = Strings{"png", "ttf"};
  changed.main_fields = Strings{"browser", "main"};
  changed.node_modules_paths = {"../../shared/node_modules", "vendor"};
  // The entry `n: 4` is missing because its value is not a string. The last key is é written as
  // its two UTF-8 bytes.
  changed.extra_node_modules = {{"a", "/x/a"}, {"b", "/x/b"}, {"\xc3\xa9", "/x/e"}};
  // Regexps arrive as their source text without flags, so /\.test\.js$/i becomes \.test\.js$, and
  // the plain string between the two regexps is dropped.
  changed.block_list = {"foo\\/.*", "\\.test\\.js$"};
  ResolverOverlay blacklist;
  // The older key with a single regexp, not a list, ends up in the same place as a list of one.
  blacklist.block_list = {"legacy\\/"};
  blacklist.extra_node_modules = {};

  // The first case shows that values equal to the Expo default are left out, though the stub does
  // set extensions. In the second, platforms and watchFolders are changed too and have no place in
  // the overlay.
  const std::vector<OverlayCase> cases = {
      {"default kept, functions and all", "krova.config.js", from_default + "module.exports = config;\n", {}},
      {"data settings changed", "krova.config.js",
       from_default + "config.resolver.sourceExts.push('svg');\n"
                      "config.resolver.assetExts = ['png', 'ttf'];\n"
                      "config.resolver.resolverMainFields = ['browser', 'main'];\n"
                      "config.resolver.nodeModulesPaths = ['../../shared/node_modules', 'vendor'];\n"
                      "config.resolver.extraNodeModules = { b: '/x/b', 'é': '/x/e', a: '/x/a', n: 4 };\n"
                      "config.resolver.blockList = [/foo\\/.*/, 'not a regexp', /\\.test\\.js$/i];\n"
                      "config.resolver.platforms = ['ios'];\n"
                      "config.watchFolders = ['/elsewhere'];\n"
                      "module.exports = config;\n",
       changed},
      {"blacklistRE as one regexp", "krova.config.cjs",
       "module.exports = { resolver: { blacklistRE: /legacy\\//, extraNodeModules: {} } };\n", blacklist},
      {"falsy and empty values", "krova.config.js",
       "module.exports = { resolver: { sourceExts: [], assetExts: 0, blockList: [],\n"
       "  nodeModulesPaths: [] } };\n",
       [] {
         ResolverOverlay o;
         // An empty sourceExts is a setting of its own and arrives as an empty list, while
         // `assetExts: 0` in the same config counts as not set.
         o.source_exts = Strings{};
         return o;
       }()},
  };
  FakeNode node;
  for (const OverlayCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new project per case, so no cached report carries over from the one before.
    Project project;
    project.write(c.file, c.config);
    EXPECT_EQ(resolver_overlay(project.root()), c.overlay);
    EXPECT_EQ(check_supported(project.root()), std::nullopt);
  }
}

// `lines` is the part between message_head and message_tail; where there are two hooks a newline
// separates them and none follows the last.
struct SeamCase {
  std::string config;
  std::string lines;
};

TEST(Probe, EachUnsupportedSeamIsRefused) {
  // The last config names its serializer hook before its resolver hook, yet the resolver line is
  // expected first: the order of the message is fixed and does not follow the config.
  const std::vector<SeamCase> cases = {
      {"module.exports = { resolver: { resolveRequest: (ctx, name) => ctx.resolveRequest(ctx, name) } };",
       "  - resolver.resolveRequest (custom module resolution)"},
      {"module.exports = { serializer: { customSerializer: async () => '' } };",
       "  - serializer.customSerializer (custom bundle output)"},
      {"module.exports = { serializer: { createModuleIdFactory: () => (p) => p.length } };",
       "  - serializer.createModuleIdFactory (custom module ids)"},
      {"module.exports = { serializer: { getModulesRunBeforeMainModule: () => ['./first'] } };",
       "  - serializer.getModulesRunBeforeMainModule"},
      {"module.exports = { serializer: { getPolyfills: () => ['./polyfill'] } };",
       "  - serializer.getPolyfills (custom polyfills)"},
      {"module.exports = { server: { enhanceMiddleware: (m) => m } };",
       "  - server.enhanceMiddleware (custom dev-server middleware)"},
      {"module.exports = { serializer: { getPolyfills() { return []; } },\n"
       "  resolver: { resolveRequest() { return null; } } };",
       "  - resolver.resolveRequest (custom module resolution)\n"
       "  - serializer.getPolyfills (custom polyfills)"},
  };
  FakeNode node;
  for (const SeamCase& c : cases) {
    SCOPED_TRACE(c.config);
    Project project;
    project.write("krova.config.js", c.config);
    EXPECT_EQ(check_supported(project.root()), message_head + c.lines + message_tail);
    // Hooks are functions, not data, so a refused config with nothing else in it adds no resolver
    // settings.
    EXPECT_EQ(resolver_overlay(project.root()), ResolverOverlay{});
  }

  Project transformer_only;
  transformer_only.write("krova.config.js",
                         "module.exports = { transformer: { getTransformOptions: async () => ({}) },\n"
                         "  resolver: { resolveRequest: null, sourceExts: ['js'] } };");
  // A transformer hook is no reason to refuse, and a resolveRequest of null counts as not given.
  EXPECT_EQ(check_supported(transformer_only.root()), std::nullopt);

  // Switched off: no probe for the check, but the overlay still comes from the probe.
  Project ignored;
  // Reuses the config with two refused hooks, so passing the check below can come only from the
  // switch. The added line gives the overlay something to find.
  ignored.write("krova.config.js", cases.back().config + "\nmodule.exports.resolver.sourceExts = ['js'];");
  const int runs = node.runs();
  ScopedEnv skip("SOLVANE_IGNORE_KROVA_CONFIG", "TRUE");
  EXPECT_EQ(check_supported(ignored.root()), std::nullopt);
  // Taken against the count before the switch was set: the check returns without starting node,
  // and the overlay call after it has no cached report to use.
  EXPECT_EQ(node.runs(), runs);
  EXPECT_EQ(resolver_overlay(ignored.root()).source_exts, Strings{"js"});
}

TEST(Probe, ConfigThatThrowsGivesACachedFailedReport) {
  Project project;
  FakeNode node;
  project.write("krova.config.js",
                "const { getDefaultConfig } = require('expo/krova-config');\n"
                "throw new Error('broken config');\n");
  auto report = run_probe(project.root());
  ASSERT_TRUE(report);
  // A failed report differs from no report: node ran and answered, so the answer can be cached.
  EXPECT_FALSE(report->ok);
  // A config that fails to load neither blocks the project nor supplies settings; it goes on as if
  // it had none.
  EXPECT_EQ(check_supported(project.root()), std::nullopt);
  EXPECT_EQ(resolver_overlay(project.root()), ResolverOverlay{});
  // Three calls and one run, so a broken config is not loaded again until something it depends on
  // changes.
  EXPECT_EQ(node.runs(), 1);
  EXPECT_THAT(read_cache(project)->second, testing::HasSubstr("require krova.config: broken config"));

  Project not_an_object;
  // The function itself is fine, but it resolves to a number, which cannot be a config.
  not_an_object.write("krova.config.js", "module.exports = async () => 42;");
  report = run_probe(not_an_object.root());
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->ok);
}

TEST(Probe, OutputWhileTheConfigLoadsDoesNotCorruptTheReport) {
  Project project;
  FakeNode node;
  // Prints through console and straight to stdout, before and after an await, so output arrives
  // both while the module loads and while its promise is pending.
  project.write("krova.config.js",
                "console.log('loading config');\n"
                "console.info({ some: 'object' });\n"
                "console.table([1, 2]);\n"
                "process.stdout.write('raw text\\n');\n"
                "const { getDefaultConfig } = require('expo/krova-config');\n"
                "module.exports = async () => {\n"
                "  await new Promise((done) => setTimeout(done, 10));\n"
                "  console.log('still loading');\n"
                "  const config = getDefaultConfig(__dirname);\n"
                "  config.resolver.sourceExts = ['js', 'svg'];\n"
                "  config.serializer.getPolyfills = () => ['./mine'];\n"
                "  return config;\n"
                "};\n");
  // Checks data and a hook from the same report, since noise that damaged it would lose both.
  EXPECT_EQ(resolver_overlay(project.root()).source_exts, (Strings{"js", "svg"}));
  EXPECT_EQ(check_supported(project.root()),
            message_head + "  - serializer.getPolyfills (custom polyfills)" + message_tail);
}

TEST(Probe, AsyncAndWrappedConfigs) {
  // Five ways to hand over the same settings: an async function, a function whose promise wraps
  // them in `default`, a bare promise, a `default` export and plain JSON. The probe has to unwrap
  // each down to the same object.
  const std::vector<std::pair<const char*, std::string>> configs = {
      {"krova.config.js", "module.exports = async () => ({ resolver: { sourceExts: ['js'] } });"},
      {"krova.config.js", "module.exports = () => Promise.resolve({ default: { resolver: { sourceExts: ['js'] } } });"},
      {"krova.config.js", "module.exports = Promise.resolve({ resolver: { sourceExts: ['js'] } });"},
      {"krova.config.cjs", "exports.default = { resolver: { sourceExts: ['js'] } };"},
      {"krova.config.json", R"({"resolver": {"sourceExts": ["js"]}})"},
  };
  FakeNode node;
  for (const auto& [file, config] : configs) {
    SCOPED_TRACE(config);
    Project project;
    project.write(file, config);
    auto report = run_probe(project.root());
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->ok && report->has_config);
    EXPECT_EQ(report->resolver.source_exts, Strings{"js"});
  }
  // Node cannot load TypeScript: a failed report, cached like any other.
  Project typescript;
  typescript.write("krova.config.ts", "const config: object = {};\nexport default config;\n");
  auto report = run_probe(typescript.root());
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->ok);
}

TEST(Probe, ReportReaderIsStrict) {
  using solvane_expo::detail::parse_probe_report;
  // Text paired with whether it can be read. Members whose value does not matter here may have odd
  // types, such as a reason of 7, and null is fine for sourceExts and extraNodeModules but not for
  // ok, resolver or unsupported. Repeated members at each depth, wrong types and text before or
  // after the object make the whole report unreadable.
  const std::vector<std::pair<std::string, bool>> texts = {
      {R"({"ok":true})", true},
      {" \t\r\n{\"ok\":true,\"hasConfig\":true}\n", true},
      {R"({"ok":true,"hasConfig":true,"reason":7,"watchFolders":{"a":[1]},"resolver":{"platforms":5}})", true},
      {R"({"ok":true,"hasConfig":true,"resolver":{"sourceExts":null,"extraNodeModules":null}})", true},
      {R"({"ok":true,"ok":true})", false},
      {R"({"ok":true,"unsupported":{"getPolyfills":true,"getPolyfills":false}})", false},
      {R"({"ok":"true"})", false},
      {R"({"ok":null})", false},
      {R"({"ok":1})", false},
      {R"({"ok":true,"unsupported":null})", false},
      {R"({"ok":true,"resolver":null})", false},
      {R"({"ok":true,"resolver":[]})", false},
      {R"({"ok":true,"unsupported":{"enhanceMiddleware":"false"}})", false},
      {R"({"ok":true,"resolver":{"sourceExts":["js",1]}})", false},
      {R"({"ok":true,"resolver":{"blockList":"a"}})", false},
      {R"({"ok":true,"resolver":{"extraNodeModules":{"a":"x","a":"y"}}})", false},
      {R"({"ok":true,"resolver":{"extraNodeModules":{"a":1}}})", false},
      {R"({"ok":true} {"ok":true})", false},
      {"loading\n{\"ok\":true}", false},
      {"", false},
      {"[]", false},
  };
  for (const auto& [text, readable] : texts) {
    EXPECT_EQ(parse_probe_report(text).has_value(), readable) << text;
  }
  // "b" and "B" are different keys, so this is not the repeated member refused above. hasConfig is
  // left out and must then read as false.
  auto report = parse_probe_report(
      R"({"ok":true,"resolver":{"extraNodeModules":{"b":"2","B":"3","a":"1"}},"unsupported":{"customSerializer":true}})");
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->has_config);
  EXPECT_TRUE(report->unsupported.custom_serializer);
  EXPECT_FALSE(report->unsupported.resolve_request);
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(report->resolver.extra_node_modules, (Map{{"B", "3"}, {"a", "1"}, {"b", "2"}}));
}

TEST(Probe, WhatNodePrintsDecides) {
  // A node that writes a prepared text to the report descriptor: exit status, UTF-8, and only
  // a readable report is cached.
  Project project;
  project.write("krova.config.json", "{}");
  // Ignores the script it is given and replays two files instead: `out` goes to descriptor 3 and
  // `status` becomes the exit status. Neither is a watched file, so rewriting them leaves the
  // fingerprint as it is. The echo shows that stdout is not taken for the report.
  FakeNode node("echo stdout noise; cat '" + project.path("out") + "' >&3\nexit $(cat '" + project.path("status") +
                "')\n");
  project.write("status", "0");

  project.write("out", "noise{\"ok\":true}");
  EXPECT_EQ(run_probe(project.root()), std::nullopt);
  EXPECT_EQ(run_probe(project.root()), std::nullopt);
  EXPECT_EQ(node.runs(), 2) << "an unreadable report is not cached";
  EXPECT_FALSE(project.exists(cache_file));

  // Changes the fingerprint, so nothing remembered for the earlier state could answer the calls
  // that follow.
  project.write("package.json", "{}");
  project.write("out", R"({"ok":true,"hasConfig":true})");
  // The report is readable now, so the exit status alone turns it down.
  project.write("status", "3");
  EXPECT_EQ(run_probe(project.root()), std::nullopt);
  project.write("status", "0");
  // The byte 0xff is not valid UTF-8. It sits in a member whose type is not even checked, and the
  // report is still refused as a whole.
  project.write("out", "{\"ok\":true,\"reason\":\"\xff\"}");
  EXPECT_EQ(run_probe(project.root()), std::nullopt);
  EXPECT_EQ(node.runs(), 4);
  EXPECT_FALSE(project.exists(cache_file)) << "failed runs are not cached";

  project.write("out", R"({"ok":true,"hasConfig":true})");
  EXPECT_TRUE(run_probe(project.root()));
  // The cache stores what node wrote, byte for byte, not a rewritten form of it.
  EXPECT_EQ(read_cache(project)->second, R"({"ok":true,"hasConfig":true})");
  EXPECT_TRUE(run_probe(project.root()));
  // Four failed runs and one good one; the call just before this was answered from the cache.
  EXPECT_EQ(node.runs(), 5);
}

TEST(Probe, WithoutNodeThereIsNoReportAndNothingIsCached) {
  Project project;
  // Has a hook that would be refused if it were seen, so an absent refusal shows that without node
  // the check lets the project through.
  project.write("krova.config.js", "module.exports = { serializer: { getPolyfills: () => [] } };");
  auto empty_dir = support::files::TempDir::create("solvane-no-node");
  ASSERT_TRUE(empty_dir);
  ScopedEnv path("PATH", empty_dir->path());
  EXPECT_EQ(run_probe(project.root()), std::nullopt);
  EXPECT_EQ(check_supported(project.root()), std::nullopt);
  EXPECT_EQ(resolver_overlay(project.root()), ResolverOverlay{});
  EXPECT_FALSE(project.exists(cache_file));
}

TEST(Probe, HungConfigEndsAbsentAtTheTimeLimit) {
  Project project;
  // The interval keeps node's event loop alive and the promise never settles, so the process would
  // not end by itself.
  project.write("krova.config.js", "setInterval(() => {}, 1000);\nmodule.exports = new Promise(() => {});\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(solvane_expo::detail::run_probe(project.root(), std::chrono::seconds(2)), std::nullopt);
  // Far above the 2 s limit, so a busy machine does not fail the test while a missing limit still
  // does.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  // The time-out is remembered under the same fingerprint: the next run answers at once with a
  // failed report that says why, until the config changes.
  ASSERT_TRUE(project.exists(cache_file));
  auto remembered = solvane_expo::detail::run_probe(project.root(), std::chrono::seconds(2));
  ASSERT_TRUE(remembered);
  EXPECT_FALSE(remembered->ok);
  EXPECT_NE(remembered->reason.find("did not finish within 2 s on an earlier run"), std::string::npos)
      << remembered->reason;
  project.write("krova.config.js", "module.exports = {};\n");
  // The edit changes the config's fingerprint line, so the remembered time-out no longer applies.
  // The longer limit keeps a slow start of node from counting as another one.
  auto edited = solvane_expo::detail::run_probe(project.root(), std::chrono::seconds(60));
  ASSERT_TRUE(edited);
  EXPECT_TRUE(edited->ok);

  // A promise that can never settle leaves node nothing to wait for: a failed report.
  Project settled;
  // Without the interval node runs out of work and exits, so this ends without waiting for a time
  // limit.
  settled.write("krova.config.js", "module.exports = new Promise(() => {});\n");
  auto report = run_probe(settled.root());
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->ok);
}

// A process that no longer runs (gone, or a zombie), waited for up to a generous bound.
bool ends_soon(pid_t pid) {
  auto ended = [pid] {
    std::string text = expo_test::read_text("/proc/" + std::to_string(pid) + "/stat");
    // In /proc the state letter follows the process name, which stands in parentheses and may
    // itself contain spaces or parentheses, hence the search from the end. In "123 (node) Z 1" the
    // last parenthesis is at 9 and the state at 11.
    const std::size_t paren = text.rfind(')');
    return text.empty() || (paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z');
  };
  // Up to 1000 waits of 10 ms, about ten seconds; the state is checked once more afterwards, so an
  // end during the last wait still counts.
  for (int i = 0; i < 1000 && !ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return ended();
}

// Waits for a file the config writes (its pid), up to a generous bound.
pid_t pid_from(const Project& project, const char* name) {
  for (int i = 0; i < 3000 && !project.exists(name); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The file exists from the moment it is opened, so this leaves the writer time to put the number
  // in.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // -1 tells the caller that the file never came, about 30 seconds after the wait began.
  return project.exists(name) ? std::stoi(project.read(name)) : -1;
}

TEST(Probe, WritesOfTheConfigAndItsChildrenCannotReachTheReport) {
  Project project;
  // Writes to descriptor 1 directly and lets a child that inherits its descriptors try 3, the
  // report's own. The `|| true` is needed because 3 may be closed there, and a failing command
  // would make execSync throw.
  project.write(
      "krova.config.js",
      "const fs = require('fs');\n"
      "const { execSync } = require('child_process');\n"
      "fs.writeSync(1, 'raw descriptor write\\n');\n"
      "execSync('echo child on stdout; echo child on 3 >&3 || true', { stdio: 'inherit', shell: '/bin/sh' });\n"
      "module.exports = { serializer: { customSerializer: () => '' } };\n");
  EXPECT_EQ(check_supported(project.root()),
            message_head + "  - serializer.customSerializer (custom bundle output)" + message_tail);
  auto cached = read_cache(project);
  ASSERT_TRUE(cached);
  // The entry has to open with the report itself, so nothing the config or its child wrote got in
  // front of it.
  EXPECT_TRUE(cached->second.starts_with(R"({"ok":true,"hasConfig":true,)")) << cached->second;
}

TEST(Probe, AHelperTheConfigLoadsIsFingerprinted) {
  Project project;
  FakeNode node;
  project.write("config/exts.js", "module.exports = ['js'];\n");
  // The extensions come from the helper, so its edits change the result while krova.config.js and
  // the other fixed files stay untouched.
  project.write("krova.config.js", "module.exports = { resolver: { sourceExts: require('./config/exts') } };\n");
  EXPECT_EQ(resolver_overlay(project.root()).source_exts, Strings{"js"});
  EXPECT_EQ(resolver_overlay(project.root()).source_exts, Strings{"js"});
  EXPECT_EQ(node.runs(), 1);
  auto cached = read_cache(project);
  ASSERT_TRUE(cached);
  // Files the config loads are listed by full path after the fixed part, each on a line of its
  // own.
  EXPECT_THAT(cached->first, testing::HasSubstr("\nfile:" + project.path("config/exts.js") + ":"));
  EXPECT_THAT(cached->first, testing::Not(testing::HasSubstr("node_modules")));

  project.write("config/exts.js", "module.exports = ['js', 'svg'];\n");
  EXPECT_EQ(resolver_overlay(project.root()).source_exts, (Strings{"js", "svg"}));
  EXPECT_EQ(node.runs(), 2);
  // The content is the same, so the new modification time alone causes this run, as it does for
  // the fixed files.
  project.touch("config/exts.js");
  EXPECT_EQ(resolver_overlay(project.root()).source_exts, (Strings{"js", "svg"}));
  EXPECT_EQ(node.runs(), 3);
  // A helper that went away counts as a change too.
  std::filesystem::remove(project.path("config/exts.js"));
  // The require now throws, which gives a failed report and with it an empty overlay.
  EXPECT_EQ(resolver_overlay(project.root()), ResolverOverlay{});
  EXPECT_EQ(node.runs(), 4);
}

TEST(Probe, TheEnvironmentVariablesTheConfigReadsAreFingerprinted) {
  Project project;
  FakeNode node;
  project.write("krova.config.js",
                "const exts = process.env.SOLVANE_TEST_PROBE_EXTS;\n"
                "module.exports = { resolver: { sourceExts: exts ? exts.split(',') : ['js'] } };\n");
  ::setenv("SOLVANE_TEST_PROBE_EXTS", "js,svg", 1);
  // The value is set before the first probe, and the config splits it at the comma. The second
  // call must find it unchanged and use the cache.
  EXPECT_EQ(resolver_overlay(project.root()).source_exts, (Strings{"js", "svg"}));
  EXPECT_EQ(resolver_overlay(project.root()).source_exts, (Strings{"js", "svg"}));
  EXPECT_EQ(node.runs(), 1);
  auto cached = read_cache(project);
  ASSERT_TRUE(cached);
  // The name comes with its value in quotes, so a different value gives a different fingerprint.
  EXPECT_THAT(cached->first, testing::HasSubstr("\nenv:SOLVANE_TEST_PROBE_EXTS=\"js,svg\""));
  ::setenv("SOLVANE_TEST_PROBE_EXTS", "js,md", 1);
  EXPECT_EQ(resolver_overlay(project.root()).source_exts, (Strings{"js", "md"}));
  EXPECT_EQ(node.runs(), 2);
  ::unsetenv("SOLVANE_TEST_PROBE_EXTS");
  // Removing the variable is a change as well, and the config falls back to its own list.
  EXPECT_EQ(resolver_overlay(project.root()).source_exts, Strings{"js"});
  EXPECT_EQ(node.runs(), 3);
  // That the variable was absent is remembered too; otherwise a config reading an unset variable
  // would be probed on each call.
  EXPECT_EQ(resolver_overlay(project.root()).source_exts, Strings{"js"});
  EXPECT_EQ(node.runs(), 3);
}

TEST(Probe, AProbeThatNeverFinishesIsWaitedForOnceAndEndedWithItsGroup) {
  Project project;
  FakeNode node;
  // Spins without returning to the event loop, so the process cannot end itself, and leaves a
  // sleeping child behind. Both process ids are written before the loop so the test can look for
  // them later.
  project.write("krova.config.js",
                "const fs = require('fs');\n"
                "const child = require('child_process').spawn('sleep', ['1000'], { stdio: 'ignore' });\n"
                "fs.writeFileSync(__dirname + '/grandchild', String(child.pid));\n"
                "fs.writeFileSync(__dirname + '/pid', String(process.pid));\n"
                "for (;;) {}\n");
  // Covers both calls, so the exact comparison below also proves that the notice is printed for
  // the first one only.
  testing::internal::CaptureStderr();
  EXPECT_EQ(solvane_expo::detail::run_probe(project.root(), std::chrono::seconds(3)), std::nullopt);
  // The second call answers from the remembered time-out.
  auto second = solvane_expo::detail::run_probe(project.root(), std::chrono::seconds(3));
  EXPECT_TRUE(second && !second->ok);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "solvane: the krova.config probe did not finish within 3 s and was ended; going on as if the project "
            "had no krova config (no refusal check, default resolver settings)\n");
  EXPECT_EQ(node.runs(), 1) << "the second call does not wait again";
  EXPECT_TRUE(project.exists(cache_file));
  EXPECT_TRUE(ends_soon(pid_from(project, "pid")));
  // Ending node alone would leave this sleep running for 1000 seconds, so the whole group has to
  // go.
  EXPECT_TRUE(ends_soon(pid_from(project, "grandchild")));
}

TEST(Probe, TheProbeEndsWhenWeAreKilled) {
  Project project;
  project.write("krova.config.js",
                "require('fs').writeFileSync(__dirname + '/pid', String(process.pid));\nfor (;;) {}\n");
  // A killed waiter cannot remove its script's directory: it goes with this test's own.
  auto tmp = support::files::TempDir::create("solvane-tmpdir");
  ASSERT_TRUE(tmp);
  // Set before the fork so that the waiter inherits it and puts its script there.
  ScopedEnv tmpdir("TMPDIR", tmp->path());
  pid_t waiter = fork();
  ASSERT_GE(waiter, 0);
  if (waiter == 0) {
    (void)run_probe(project.root());
    // Leaves without running destructors or the rest of the test program; the copy of `project`
    // here would otherwise delete the directory the parent still uses.
    _exit(0);
  }
  // Waits until the config is running before the kill, so that there is a probe left to end.
  const pid_t probe = pid_from(project, "pid");
  ::kill(waiter, SIGKILL);
  ::waitpid(waiter, nullptr, 0);
  // Checked after the waiter has been killed and collected, so a failure here leaves no waiter
  // behind.
  ASSERT_GT(probe, 0);
  // SIGKILL cannot be caught, so the waiter had no chance to stop the probe itself.
  EXPECT_TRUE(ends_soon(probe));
}

TEST(Probe, EachCallWritesItsScriptIntoAPrivateDirectory) {
  Project project;
  project.write("krova.config.json", "{}");
  // Records the script's directory and that directory's mode, then runs the probe.
  FakeNode node("d=$(dirname \"$1\")\necho \"$d $(stat -c %a \"$d\")\" >> '" + project.path("scripts") + "'\nexec '" +
                FakeNode::real_node() + "' \"$@\"\n");
  auto tmp = support::files::TempDir::create("solvane-tmpdir");
  ASSERT_TRUE(tmp);
  ScopedEnv tmpdir("TMPDIR", tmp->path());
  // With the cache on, the second call would start no node and log nothing.
  ScopedEnv off("SOLVANE_CONFIG_CACHE", "0");
  EXPECT_TRUE(run_probe(project.root()));
  EXPECT_TRUE(run_probe(project.root()));
  const std::string log = project.read("scripts");
  const auto first = log.substr(0, log.find('\n'));
  // The second line starts after the first and its newline. For "A 700\nB 700\n" the first has 5
  // characters, so this starts at 6 and ends before the newline at 11, again 5 characters.
  const auto second = log.substr(first.size() + 1, log.find('\n', first.size() + 1) - first.size() - 1);
  EXPECT_THAT(first, testing::StartsWith(tmp->path() + "/"));
  // Mode 700 keeps the directory to its owner while node reads the script from it.
  EXPECT_THAT(first, testing::EndsWith(" 700"));
  EXPECT_THAT(second, testing::EndsWith(" 700"));
  EXPECT_NE(first, second);
  EXPECT_EQ(support::paths::list_dir(tmp->path()).value(), std::vector<std::string>{})
      << "the script's directory goes when the probe is done";
}

TEST(Probe, ConcurrentColdCallsInOneProcessAllGetTheReport) {
  Project project;
  project.write("krova.config.js", "module.exports = { resolver: { sourceExts: ['js'], resolveRequest() {} } };");
  // The run count is left unchecked, as callers that start together may each find the cache empty
  // and start node.
  FakeNode node;
  constexpr int callers = 4;
  // Raised from several threads. Results are gathered here and checked after the joins, which also
  // keep `project` alive until the last caller is done.
  std::atomic<int> good = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i) {
    threads.emplace_back([&] {
      auto report = run_probe(project.root());
      if (report && report->has_config && report->unsupported.resolve_request) ++good;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good, callers);
  auto cached = read_cache(project);
  ASSERT_TRUE(cached);
  // Whichever caller wrote last, the entry must be one whole report and not a mix of several.
  EXPECT_TRUE(solvane_expo::detail::parse_probe_report(cached->second));
  const auto names = support::paths::list_dir(project.path(".krova-cache"));
  ASSERT_TRUE(names);
  // Writers that lose the race have to clean up as well, so the directory may hold nothing besides
  // the cache file.
  for (const std::string& name : *names) {
    EXPECT_EQ(name, "krova-config-check.json") << "no temporary file is left behind";
  }
}

}  // namespace

namespace {

TEST(Probe, RelativeProjectRoot) {
  Project project;
  project.write("krova.config.js", "module.exports = { resolver: { sourceExts: ['js'] } };");
  project.write_expo_tool(R"({"expo":{}})");
  // Taken from the current directory, so the path holds only as long as that directory does not
  // change.
  const std::string relative = std::filesystem::relative(project.root(), std::filesystem::current_path()).string();
  // An absolute path here would let the test pass without trying what it is for.
  ASSERT_FALSE(support::paths::is_absolute(relative));
  auto report = run_probe(relative);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->has_config);
  EXPECT_EQ(report->resolver.source_exts, Strings{"js"});
  // The cache has to land in the project itself, even though its root was given relative to the
  // caller's directory.
  EXPECT_TRUE(project.exists(cache_file));
  // Reading the Expo config runs the project's own tool, which must be found from the same
  // relative root.
  EXPECT_EQ(solvane_expo::read_expo_config(relative), R"({"expo":{}})");
}

}  // namespace

}  // namespace probe_test_file
