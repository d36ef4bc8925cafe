// The build's resolver set-up: presets, node_modules roots, tsconfig.json aliases, the overlay
// and the entry, on fixture projects made in temporary directories.
#include "solvane/graph/resolver_setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/files.h"
#include "support/paths.h"

namespace {

using solvane_graph::BuildOptions;
using solvane_graph::Platform;
using solvane_graph::builder::resolve_entry;
using solvane_graph::builder::setup_resolver;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The root is canonicalised because the tests compare paths as plain strings; a symlinked
// temporary directory would otherwise give one file two spellings. It is initialised from temp, so
// temp must stay declared above it.
struct Project {
  support::files::TempDir temp = *support::files::TempDir::create("solvane-setup-test");
  std::string root = support::paths::canonicalize_or_keep(temp.path());
  std::string path(std::string_view rel) const { return support::paths::join(root, rel); }
  // An ASSERT in a helper returns from the helper only, so the calling test goes on after a failed
  // write.
  void file(std::string_view rel, std::string_view text = "") {
    std::string p = path(rel);
    support::files::create_dir_all(*support::paths::parent(p));
    ASSERT_TRUE(support::files::write_atomic(p, text));
  }
  void dir(std::string_view rel) { ASSERT_TRUE(support::files::create_dir_all(path(rel))); }
  // Builds paths and creates nothing: the project directory or its index.js may be absent, which
  // several set-up tests rely on.
  BuildOptions options(std::string_view app, Platform platform = Platform::Web) const {
    BuildOptions o;
    o.project_root = path(app);
    o.entry = path(std::string(app) + "/index.js");
    o.platform = platform;
    return o;
  }
};

TEST(SetupResolver, NodeModulesRootsWithPnpmAndBunLayouts) {
  Project p;
  p.dir("w/app/node_modules");
  p.dir("w/node_modules/.pnpm/node_modules");
  p.dir("w/node_modules/.bun/node_modules");
  p.dir("w/app/node_modules/.bun");  // no node_modules inside: not a root
  auto r = setup_resolver(p.options("w/app"));
  const auto& roots = r.config().node_modules_paths;
  // Roots run from the project directory upwards, and within one directory the .pnpm and .bun
  // stores come before the plain node_modules. The count is a lower bound because directories
  // above the temporary one belong to the host and may hold node_modules too; the loop below only
  // demands that such extra roots lie outside the fixture.
  ASSERT_GE(roots.size(), 4u);
  EXPECT_EQ(roots[0], p.path("w/app/node_modules"));
  EXPECT_EQ(roots[1], p.path("w/node_modules/.pnpm/node_modules"));
  EXPECT_EQ(roots[2], p.path("w/node_modules/.bun/node_modules"));
  EXPECT_EQ(roots[3], p.path("w/node_modules"));
  for (std::size_t i = 4; i < roots.size(); ++i) EXPECT_FALSE(roots[i].starts_with(p.root)) << roots[i];
  EXPECT_EQ(r.root(), p.path("w/app"));
}

TEST(SetupResolver, PresetServerFlagAndOverlay) {
  Project p;
  auto o = p.options("app", Platform::Ios);
  o.server = true;
  // The overlay treats its two lists differently: node_modules_paths go after the roots found on
  // disk, while source_exts replaces the preset's list whole.
  o.resolver_overlay.node_modules_paths = {"/extra"};
  o.resolver_overlay.source_exts = std::vector<std::string>{"js"};
  auto r = setup_resolver(o);
  EXPECT_TRUE(r.config().prefer_native);
  EXPECT_TRUE(r.config().server_build);
  EXPECT_EQ(r.config().source_exts, (std::vector<std::string>{"js"}));
  ASSERT_FALSE(r.config().node_modules_paths.empty());
  EXPECT_EQ(r.config().node_modules_paths.back(), "/extra");
  auto web = setup_resolver(p.options("app"));
  EXPECT_FALSE(web.config().prefer_native);
  EXPECT_EQ(web.config().conditions.front(), "browser");
}

TEST(SetupResolver, TsconfigPathsExactAndPrefixAliases) {
  Project p;
  // Of an array only the first target counts, so "ignored" leaves no trace. The last five keys
  // yield no alias and don't spoil the others: a target outside an array, an empty array, a star
  // inside the key, a starred key with a starless target, and a number as target.
  p.file("p/tsconfig.json", R"({"compilerOptions": {"baseUrl": ".", "paths": {
        "@/*": ["src/*"],
        "utils": ["src/utils"],
        "shared/utils": ["src/shared/utils", "ignored"],
        "@lib/*": ["lib/../shared/*"],
        "str": "src/str",
        "none": [],
        "mid*dle": ["x*"],
        "half/*": ["nostar"],
        "nums": [3]
    }}})");
  p.file("p/src/components/Button.tsx");
  p.file("p/src/utils/index.ts");
  p.file("p/src/shared/utils.ts");
  p.file("p/shared/thing.js");
  p.file("p/src/app.js");
  auto r = setup_resolver(p.options("p"));
  EXPECT_EQ(r.config().prefix_aliases, (Pairs{{"@/", p.path("p/src/")}, {"@lib/", p.path("p/shared/")}}));
  EXPECT_EQ(r.config().aliases, (Pairs{{"zoruz-native", "zoruz-native-web"}}));  // the preset's pair first
  EXPECT_EQ(r.config().exact_aliases,
            (Pairs{{"utils", p.path("p/./src/utils")}, {"shared/utils", p.path("p/./src/shared/utils")}}));

  auto resolve = [&](std::string_view spec) -> std::string {
    auto got = r.resolve({p.path("p/src/app.js"), spec, 0});
    if (!got) return got.error().display();
    return std::get<solvane_resolver::Resolution::File>(got->kind).path;
  };
  EXPECT_EQ(resolve("@/components/Button"), p.path("p/src/components/Button.tsx"));
  EXPECT_EQ(resolve("@lib/thing"), p.path("p/shared/thing.js"));
  EXPECT_EQ(resolve("utils"), p.path("p/src/utils/index.ts"));
  EXPECT_EQ(resolve("shared/utils"), p.path("p/src/shared/utils.ts"));  // a key holding "/" applies
  // An exact alias must match the whole specifier, so "utils/other" goes on to the ordinary
  // package lookup and fails there.
  EXPECT_NE(resolve("utils/other").find("package not found in any node_modules"), std::string::npos);
}

TEST(SetupResolver, TsconfigBaseUrlAndMalformedFiles) {
  Project p;
  p.file("a/tsconfig.json", R"({"compilerOptions": {"baseUrl": "./src", "paths": {"~/*": ["*"], "x": ["x"]}}})");
  p.file("b/tsconfig.json", "{\"compilerOptions\": {\"paths\": {\"~/*\": [\"src/*\"],}}}");  // trailing comma
  p.file("c/tsconfig.json", "// comment\n{\"compilerOptions\": {\"paths\": {\"~/*\": [\"src/*\"]}}}");
  p.file("d/tsconfig.json", "[1]");
  auto a = setup_resolver(p.options("a"));
  EXPECT_EQ(a.config().prefix_aliases, (Pairs{{"~/", p.path("a/src/")}}));
  EXPECT_EQ(a.config().exact_aliases, (Pairs{{"x", p.path("a/./src/x")}}));
  // A tsconfig.json that is not strict JSON, holds an array at the top or doesn't exist costs the
  // project its aliases but does not stop the set-up.
  for (const char* dir : {"b", "c", "d", "missing"}) {
    auto r = setup_resolver(p.options(dir));
    EXPECT_TRUE(r.config().prefix_aliases.empty()) << dir;
    EXPECT_TRUE(r.config().exact_aliases.empty()) << dir;
  }
}

// The result ends in a slash even when the input ended in "..", so the rest of a specifier can be
// appended as it stands: p/src/ plus components/Button. A ".." at the root is dropped.
TEST(SetupResolver, AliasDirectoryNormaliser) {
  using solvane_graph::builder::normalize_alias_dir;
  EXPECT_EQ(normalize_alias_dir("/p/./src/"), "/p/src/");
  EXPECT_EQ(normalize_alias_dir("/p/lib/../shared/"), "/p/shared/");
  EXPECT_EQ(normalize_alias_dir("/p/lib/.."), "/p/");
  EXPECT_EQ(normalize_alias_dir("/../x"), "/x/");
  EXPECT_EQ(normalize_alias_dir("/p/./"), "/p/");
}

TEST(ResolveEntry, ExistingExtensionlessAndPackageEntries) {
  Project p;
  p.file("app/index.js");
  p.file("app/src/App.tsx");
  p.file("app/main/index.ios.js");
  p.file("app/node_modules/some-router/entry.js");
  p.file("app/node_modules/some-router/package.json", R"({"name": "some-router"})");
  auto o = p.options("app");
  auto r = setup_resolver(o);
  // The resolver is set up again for each call because its configuration depends on the platform.
  auto entry = [&](std::string e, Platform platform = Platform::Web) {
    auto opts = o;
    opts.entry = std::move(e);
    opts.platform = platform;
    auto rr = setup_resolver(opts);
    return resolve_entry(rr, opts);
  };
  EXPECT_EQ(entry(p.path("app/index.js")), p.path("app/index.js"));
  EXPECT_EQ(entry(p.path("app/index")), p.path("app/index.js"));
  EXPECT_EQ(entry(p.path("app/src/App")), p.path("app/src/App.tsx"));
  EXPECT_EQ(entry(p.path("app/main"), Platform::Ios), p.path("app/main/index.ios.js"));
  // No file sits at this path, so the part below the project root is looked up as a package
  // specifier. An entry that nothing matches comes back unchanged, as the next line shows.
  EXPECT_EQ(entry(p.path("app/some-router/entry")), p.path("app/node_modules/some-router/entry.js"));
  EXPECT_EQ(entry(p.path("app/missing.js")), p.path("app/missing.js"));
  EXPECT_EQ(entry(p.path("app/")), p.path("app/index.js"));
}

}  // namespace
