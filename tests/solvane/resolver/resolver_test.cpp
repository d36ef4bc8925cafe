// Resolution against fixture trees made in temporary directories.
#include "solvane/resolver/resolver.h"

#include <gtest/gtest.h>

#include <span>
#include <thread>

#include "fixture_tree.h"
#include "solvane/resolver/paths.h"
#include "support/json.h"
#include "testlib/testlib.h"

namespace {

using resolver_test::describe;
using resolver_test::resolve_in;
using resolver_test::Tree;
using solvane_resolver::ResolverConfig;
using solvane_resolver::ResolverOverlay;

// Platform numbers as a request carries them. The probe tests below tie 0 to ".web", 1 to ".ios"
// and 2 to ".android" file names.
constexpr std::uint8_t kWeb = 0, kIos = 1, kAndroid = 2;

// All variants of one source extension are tried before the next extension: the platform's file,
// then ".native" when preferred, then the plain one. So src/a.ts beats src/a.ios.js for "./a", and
// Button.ts beats Button.ios.tsx. The origin x.js is never created: its directory is what the
// look-up starts from.
TEST(ProbeOrder, ExtensionMajorWithPlatformAndNativeCandidates) {
  Tree t;
  t.file("src/b.js");
  t.file("src/a.ios.js");
  t.file("src/a.ts");
  t.file("c.native.js");
  t.file("c.js");
  t.file("d.native.js");
  t.file("d.js");
  t.file("d.web.js");
  t.file("Button.ios.tsx");
  t.file("Button.ts");
  t.file("e.android.js");
  t.file("e.ios.js");
  t.file("e.js");
  const auto native = ResolverConfig::expo_native();
  const auto web = ResolverConfig::expo_web();
  // Kept in a named string because a row below stores its c_str(), which must stay valid until the
  // loop has run.
  const std::string absolute_c = t.path("c");
  struct Case {
    const ResolverConfig* config;
    const char* origin;
    const char* spec;
    std::uint8_t platform;
    const char* want;
  } cases[] = {
      {&native, "src/b.js", "./a", kIos, "file ~/src/a.ts"},  // ts is tried before js
      {&native, "x.js", "./c", kIos, "file ~/c.native.js"},
      {&native, "x.js", "./c", kAndroid, "file ~/c.native.js"},
      {&web, "x.js", "./c", kWeb, "file ~/c.js"},
      {&web, "x.js", "./d", kWeb, "file ~/d.web.js"},
      {&native, "x.js", "./Button", kIos, "file ~/Button.ts"},
      {&native, "x.js", "./e", kAndroid, "file ~/e.android.js"},
      {&native, "x.js", "./e", kIos, "file ~/e.ios.js"},
      {&native, "x.js", "./e.js", kIos, "file ~/e.js"},  // an existing file wins as written
      {&native, "src/b.js", "../../../../../../../../../../../c", kIos,
       "error unable to resolve `../../../../../../../../../../../c` from `~/src/b.js`: no file matched any source "
       "extension"},
      {&native, "src/deep/b.js", "../../c", kIos, "file ~/c.native.js"},
      {&native, "x.js", absolute_c.c_str(), kIos, "file ~/c.native.js"},
  };
  // src/deep is never created, so "../../c" from src/deep/b.js succeeds only because ".." is
  // worked out on the text and not by walking the disk. The row with the long run of ".." climbs
  // past the file system's root, and its error still quotes the specifier as it was written.
  for (const auto& c : cases)
    EXPECT_EQ(resolve_in(t, *c.config, c.origin, c.spec, c.platform), c.want) << c.origin << " " << c.spec;

  // Without prefer_native the native candidate is never tried.
  auto plain = native;
  plain.prefer_native = false;
  EXPECT_EQ(resolve_in(t, plain, "x.js", "./c", kIos), "file ~/c.js");
}

// Joining works on text alone and touches no file, so it can be checked with made-up directories,
// first against fixed answers and then against Node. The last lines check the path keys, which
// follow a milder rule, and one resolution through a real tree.
TEST(ProbeOrder, RelativeSpecifiersAreNormalisedLexically) {
  using solvane_resolver::paths::normalize_joined;
  EXPECT_EQ(normalize_joined("/p/src", "../../../x"), "/x");  // surplus ".." at the root dropped
  // The "." parts vanish and ".." takes away b, leaving a/c below /p/src.
  EXPECT_EQ(normalize_joined("/p/src", "./a/./b/../c"), "/p/src/a/c");
  // Doubled and trailing slashes in the directory count for nothing, so ".." removes src and not
  // an empty part.
  EXPECT_EQ(normalize_joined("/p//src/", "../x"), "/p/x");
  // An empty directory must give a relative name; a leading "/" here would point at the file
  // system's root.
  EXPECT_EQ(normalize_joined("", "./x"), "x");
  // Absolute directories, normal or not, against Node's path.posix.resolve.
  {
    // "/..a/b" and "/a/..." hold names that merely begin with dots. They must stay ordinary names,
    // while "/p/../src" becomes /src.
    const char* dirs[] = {"/", "/p", "/p/src", "/p//src/", "/p/./src", "/p/../src", "/p/.hidden/x", "/..a/b", "/a/..."};
    // The last entry is absolute, so it replaces the directory altogether and gives /y for each
    // one. "x/" loses its trailing slash, as it does in Node.
    const char* rels[] = {"./x", "../x", "../../../../x", "./a/./b/../c", "x/",  ".",        "..",
                          "./",  "a//b", "...",           "./.x",         "..x", "/abs/../y"};
    // The request is a JSON array of [directory, relative] pairs, so one Node process answers the
    // whole table. A size above 1 means that something already follows the opening bracket and a
    // comma is due.
    std::string request = "[";
    for (const char* d : dirs) {
      for (const char* r : rels) {
        if (request.size() > 1) request += ',';
        request += "[";
        support::json::write_json_string(request, d);
        request += ",";
        support::json::write_json_string(request, r);
        request += "]";
      }
    }
    request += "]";
    // With "-e" there is no script path among the arguments, so the request is process.argv[1];
    // the script files run further down find theirs at argv[2].
    const auto node = testlib::run(
        {"node", "-e",
         "const p=require('path').posix;process.stdout.write(JSON.stringify(JSON.parse(process.argv[1]).map(([d,r])=>p."
         "resolve(d,r))))",
         request});
    ASSERT_TRUE(node.ok()) << node.err;
    auto answers = support::json::parse(node.out);
    ASSERT_TRUE(answers && answers->is_array());
    // The answers come back as one flat list, so these loops must nest in the same order as those
    // that wrote the request. The bound is asserted before each read, since a short answer would
    // otherwise be read past its end.
    std::size_t i = 0;
    for (const char* d : dirs) {
      for (const char* r : rels) {
        ASSERT_LT(i, answers->as_array().size());
        EXPECT_EQ(normalize_joined(d, r), support::json::view(answers->as_array()[i++].as_string())) << d << " " << r;
      }
    }
  }
  using solvane_resolver::paths::component_key;
  using solvane_resolver::paths::is_component_key;
  // These are already in key form and must come back unchanged. Unlike normalize_joined, the key
  // keeps ".." and a leading "./": "/a/.." may lead elsewhere than "/" when a is a symbolic link.
  for (const char* p : {"/a/b", "/", "a", "./a", "/a/.b", "/a/..", ""}) {
    EXPECT_TRUE(is_component_key(p)) << p;
    EXPECT_EQ(component_key(p), p);
  }
  // The doubled slash, the inner "." and the trailing slash go, leaving the three names a, b and
  // c.
  EXPECT_EQ(component_key("/a//b/./c/"), "/a/b/c");
  EXPECT_EQ(component_key("/a/."), "/a");
  EXPECT_EQ(component_key("a//"), "a");
  EXPECT_FALSE(is_component_key("/a/./b"));
  Tree t;
  t.file("x.js");
  t.file("a/b.js");
  EXPECT_EQ(resolve_in(t, ResolverConfig::expo_web(), "a/b.js", "../x", kWeb), "file ~/x.js");
}

// A directory request looks for the main entry of its package.json, or else for an index file, and
// both are probed with extensions and platforms like any other path. "lib/start" in pkgdir
// therefore finds lib/start.js, and plat gives index.ios.js on one platform and index.js on the
// other.
TEST(DirectoryIndex, IndexFilesAndMissingEntries) {
  Tree t;
  t.file("dir/index.tsx");
  t.file("plat/index.ios.js");
  t.file("plat/index.js");
  t.dir("bare");
  t.file("pkgdir/package.json", R"({"main": "lib/start"})");
  t.file("pkgdir/lib/start.js");
  const auto native = ResolverConfig::expo_native();
  EXPECT_EQ(resolve_in(t, native, "x.js", "./dir", kIos), "file ~/dir/index.tsx");
  // With the trailing slash the request still ends at the same index file.
  EXPECT_EQ(resolve_in(t, native, "x.js", "./dir/", kIos), "file ~/dir/index.tsx");
  EXPECT_EQ(resolve_in(t, native, "x.js", "./plat", kIos), "file ~/plat/index.ios.js");
  EXPECT_EQ(resolve_in(t, native, "x.js", "./plat", kAndroid), "file ~/plat/index.js");
  EXPECT_EQ(resolve_in(t, native, "x.js", "./pkgdir", kIos), "file ~/pkgdir/lib/start.js");
  // A directory that exists but has no entry file gives a different error from a name that does
  // not exist at all, which is the next case.
  EXPECT_EQ(resolve_in(t, native, "x.js", "./bare", kIos),
            "error unable to resolve `./bare` from `~/x.js`: package main entry not found on disk");
  EXPECT_EQ(resolve_in(t, native, "x.js", "./nothing", kIos),
            "error unable to resolve `./nothing` from `~/x.js`: no file matched any source extension");
}

// Conditions are taken in the order the manifest writes them, and the first one that applies and
// gives a target decides. For "p/x" on web, "browser" applies and its inner "import" leads to
// x.browser.mjs; on native "browser" is passed over and "zoruz-native" gives x.native.js. "p/dir"
// shows that a target may be a directory, which then goes through the index look-up.
TEST(Exports, NestedConditionsFollowDocumentOrder) {
  Tree t;
  // The order of the keys in this text is part of the test. Moving "default" ahead of another
  // condition would change the expected answers.
  t.file("node_modules/p/package.json", R"({"name": "p", "exports": {
        ".": {"import": "./a.mjs", "require": "./a.cjs", "default": "./a.js"},
        "./x": {"browser": {"import": "./x.browser.mjs", "default": "./x.browser.js"},
                "zoruz-native": {"default": "./x.native.js"}, "default": "./x.js"},
        "./y": {"zoruz-native": null, "default": "./y.js"},
        "./missing": "./not-there.js",
        "./internal/*": null,
        "./dir": "./folder"
    }, "main": "./a.js"})");
  // Files that must not be chosen are made as well, so a wrong choice shows up as a different path
  // and not as an error. Only not-there.js is left out, which makes "./missing" a target without a
  // file while missing.js can still be found by its plain path.
  for (const char* f : {"a.mjs", "a.cjs", "a.js", "x.browser.mjs", "x.browser.js", "x.native.js", "x.js", "y.js",
                        "internal/secret.js", "folder/index.js", "missing.js"})
    t.file(std::string("node_modules/p/") + f);
  // The manifest has no "main", and a.mjs is on disk, so an answer of a.js means that "import" was
  // skipped and "default" taken for this package, although the same shape gives a.mjs for package
  // p.
  t.file(
      "node_modules/@babel/runtime/package.json",
      R"({"name": "@babel/runtime", "exports": {".": {"import": "./a.mjs", "require": "./a.cjs", "default": "./a.js"}}})");
  t.file("node_modules/@babel/runtime/a.mjs");
  t.file("node_modules/@babel/runtime/a.js");
  const auto web = ResolverConfig::expo_web(), native = ResolverConfig::expo_native();
  struct Case {
    const ResolverConfig* config;
    std::uint8_t platform;
    const char* spec;
    const char* want;
  } cases[] = {
      {&web, kWeb, "p", "file ~/node_modules/p/a.mjs"},
      {&native, kIos, "p", "file ~/node_modules/p/a.mjs"},
      {&web, kWeb, "@babel/runtime", "file ~/node_modules/@babel/runtime/a.js"},  // cjs-only: no "import"
      {&native, kIos, "@babel/runtime", "file ~/node_modules/@babel/runtime/a.js"},
      {&web, kWeb, "p/x", "file ~/node_modules/p/x.browser.mjs"},
      {&native, kIos, "p/x", "file ~/node_modules/p/x.native.js"},
      {&native, kIos, "p/y", "file ~/node_modules/p/y.js"},                           // a null condition passes on
      {&web, kWeb, "p/internal/secret", "file ~/node_modules/p/internal/secret.js"},  // null: plain path
      {&web, kWeb, "p/missing", "file ~/node_modules/p/missing.js"},                  // target absent: plain path
      {&web, kWeb, "p/dir", "file ~/node_modules/p/folder/index.js"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_in(t, *c.config, "app.js", c.spec, c.platform), c.want) << c.spec;
}

TEST(Exports, SubpathPatternsAndMainFallback) {
  Tree t;
  t.file("node_modules/q/package.json", R"({"exports": {
        ".": "./dist/index.js",
        "./*": "./lib/*.js",
        "./feature/*": "./feat/*/*.js",
        "./a*": "./never/*.js"
    }, "main": "main.js"})");
  t.file("node_modules/q/main.js");
  t.file("node_modules/q/lib/x/y.js");
  t.file("node_modules/q/lib/ab.js");
  t.file("node_modules/q/feat/a/a.js");
  t.file("node_modules/q/never/b.js");
  const auto web = ResolverConfig::expo_web();
  EXPECT_EQ(resolve_in(t, web, "app.js", "q", kWeb), "file ~/node_modules/q/main.js");  // dist missing
  EXPECT_EQ(resolve_in(t, web, "app.js", "q/x/y", kWeb), "file ~/node_modules/q/lib/x/y.js");
  EXPECT_EQ(resolve_in(t, web, "app.js", "q/feature/a", kWeb), "file ~/node_modules/q/feat/a/a.js");
  EXPECT_EQ(resolve_in(t, web, "app.js", "q/ab", kWeb), "file ~/node_modules/q/lib/ab.js");  // ./* stays best
}

// A "#" specifier is looked up in the "imports" of the nearest package.json above the origin. Its
// target may be another package, a directory, a pattern or a set of conditions. The three failures
// have texts of their own: key not matched, target not on disk, and no "imports" field.
TEST(Imports, HashSpecifiers) {
  Tree t;
  t.file("package.json", R"({"name": "app", "imports": {
        "#utils": "lodash",
        "#dir": "./src/utils",
        "#internal/*": "./src/internal/*.js",
        "#plat": {"browser": "./src/web.js", "default": "./src/plat"},
        "#gone": "./src/gone.js"
    }})");
  t.file("src/a.js");
  t.file("src/utils/index.ts");
  t.file("src/internal/x.js");
  t.file("src/web.js");
  t.file("src/plat.ios.js");
  t.file("node_modules/lodash/package.json", R"({"main": "lodash.js"})");
  t.file("node_modules/lodash/lodash.js");
  // This nearer manifest ends the upward walk for lib/x.js. Its lack of "imports" is an error, and
  // the root's "#utils" is not borrowed.
  t.file("lib/package.json", R"({"name": "lib"})");
  t.file("lib/x.js");
  const auto web = ResolverConfig::expo_web(), native = ResolverConfig::expo_native();
  EXPECT_EQ(resolve_in(t, web, "src/a.js", "#utils", kWeb), "file ~/node_modules/lodash/lodash.js");
  EXPECT_EQ(resolve_in(t, web, "src/a.js", "#dir", kWeb), "file ~/src/utils/index.ts");
  EXPECT_EQ(resolve_in(t, web, "src/a.js", "#internal/x", kWeb), "file ~/src/internal/x.js");
  EXPECT_EQ(resolve_in(t, web, "src/a.js", "#plat", kWeb), "file ~/src/web.js");
  // On native "browser" does not apply, so the target is "./src/plat", which has no extension. It
  // is probed like a relative path and finds plat.ios.js.
  EXPECT_EQ(resolve_in(t, native, "src/a.js", "#plat", kIos), "file ~/src/plat.ios.js");
  EXPECT_EQ(resolve_in(t, web, "src/a.js", "#nope", kWeb),
            "error unable to resolve `#nope` from `~/src/a.js`: subpath import not matched by `imports`");
  EXPECT_EQ(resolve_in(t, web, "src/a.js", "#gone", kWeb),
            "error unable to resolve `#gone` from `~/src/a.js`: subpath import target not found on disk");
  EXPECT_EQ(resolve_in(t, web, "lib/x.js", "#utils", kWeb),
            "error unable to resolve `#utils` from `~/lib/x.js`: enclosing package has no `imports` field");
  // The origin "/" lies above the tree, so the tree's own package.json does not enclose it. The
  // tree serves only to describe the result, and "/" is too short to be shortened to "~".
  solvane_resolver::Resolver r("/", web);
  EXPECT_EQ(describe(t, r.resolve({"/", "#utils", kWeb})),
            "error unable to resolve `#utils` from `/`: no enclosing package.json for subpath import");
}

// A main field holding a string names the entry; one holding an object is a map from files of the
// package to their replacements. The map is consulted for relative requests made inside the
// package, for subpaths asked from outside and for the entry itself.
TEST(MainFields, FallbackOrderAndReplacementMaps) {
  Tree t;
  // "./lib/node.js" is in both maps with different replacements, so the answer tells which map has
  // priority. A value of false means an empty module, while true leaves the file as it is.
  t.file("node_modules/m/package.json", R"({"main": "./lib/main.js", "browser": {
        "./lib/node.js": "./lib/browser.js", "./lib/debug.js": false, "./lib/odd.js": true, "fs": false
    }, "zoruz-native": {"./lib/node.js": "./lib/native.js"}})");
  for (const char* f : {"main.js", "node.js", "browser.js", "native.js", "debug.js", "odd.js", "x.js"})
    t.file(std::string("node_modules/m/lib/") + f);
  // All three fields are strings and all three files exist, so the order of the configured fields
  // alone decides which one is the entry.
  t.file("node_modules/n/package.json",
         R"({"zoruz-native": "native-main.js", "browser": "browser-main.js", "main": "main.js"})");
  t.file("node_modules/n/native-main.js");
  t.file("node_modules/n/browser-main.js");
  t.file("node_modules/n/main.js");
  t.file("node_modules/o/package.json",
         R"({"main": "./lib/node.js", "browser": {"./lib/node.js": "./lib/browser.js"}})");
  t.file("node_modules/o/lib/node.js");
  t.file("node_modules/o/lib/browser.js");
  // gone.js is never created. The expected "empty" therefore needs the map to be asked before the
  // entry is given up as missing.
  t.file("node_modules/e/package.json", R"({"main": "gone.js", "browser": {"./gone.js": false}})");
  // A manifest that is valid JSON but not an object is no error: it counts as having no fields,
  // and index.js is used.
  t.file("node_modules/arr/package.json", R"([1, 2])");
  t.file("node_modules/arr/index.js");
  const auto web = ResolverConfig::expo_web();
  const std::string m = "node_modules/m/lib/x.js";
  EXPECT_EQ(resolve_in(t, web, m, "./node", kWeb), "file ~/node_modules/m/lib/native.js");  // zoruz-native map wins
  EXPECT_EQ(resolve_in(t, web, m, "./debug", kWeb), "empty");
  // The map matches with or without the extension in the request, since "./debug" above gives the
  // same result for the key "./lib/debug.js".
  EXPECT_EQ(resolve_in(t, web, m, "./debug.js", kWeb), "empty");
  EXPECT_EQ(resolve_in(t, web, m, "./odd", kWeb), "file ~/node_modules/m/lib/odd.js");  // true is not a redirect
  EXPECT_EQ(resolve_in(t, web, m, "fs", kWeb), "empty");  // a built-in on web; module-level keys are never read
  EXPECT_EQ(resolve_in(t, web, "a.js", "m", kWeb), "file ~/node_modules/m/lib/main.js");
  EXPECT_EQ(resolve_in(t, web, "a.js", "m/lib/node", kWeb), "file ~/node_modules/m/lib/native.js");
  EXPECT_EQ(resolve_in(t, web, "a.js", "n", kWeb), "file ~/node_modules/n/native-main.js");
  // The entry "./lib/node.js" is itself a key of the "browser" map, so the package name leads to
  // browser.js.
  EXPECT_EQ(resolve_in(t, web, "a.js", "o", kWeb), "file ~/node_modules/o/lib/browser.js");
  EXPECT_EQ(resolve_in(t, web, "a.js", "e", kWeb), "empty");
  EXPECT_EQ(resolve_in(t, web, "a.js", "arr", kWeb), "file ~/node_modules/arr/index.js");

  auto main_only = web;
  // The list governs the maps as well as the entry names. With "main" alone, neither
  // "zoruz-native" nor "browser" is used, so lib/node.js is no longer replaced.
  main_only.main_fields = {"main"};
  EXPECT_EQ(resolve_in(t, main_only, "a.js", "n", kWeb), "file ~/node_modules/n/main.js");
  EXPECT_EQ(resolve_in(t, main_only, m, "./node", kWeb), "file ~/node_modules/m/lib/node.js");
}

// A scoped package name takes two parts, so "@scope/pkg/sub/file" is the package "@scope/pkg" and
// the subpath "sub/file". The walk visits the node_modules of each directory from the origin
// upward and stops at the first that holds the package.
TEST(Packages, ScopedAndWalkUpward) {
  Tree t;
  t.file("node_modules/@scope/pkg/package.json", R"({"main": "main.js"})");
  t.file("node_modules/@scope/pkg/main.js");
  t.file("node_modules/@scope/pkg/sub/file.js");
  t.file("node_modules/top/index.js");
  // A second copy of top, nearer to a/b/c/d.js. From there the walk meets a/b/node_modules first;
  // from a/x.js it starts above b and reaches the copy at the root.
  t.file("a/b/node_modules/top/index.js");
  const auto web = ResolverConfig::expo_web();
  EXPECT_EQ(resolve_in(t, web, "a/b/c/d.js", "@scope/pkg", kWeb), "file ~/node_modules/@scope/pkg/main.js");
  EXPECT_EQ(resolve_in(t, web, "a/b/c/d.js", "@scope/pkg/sub/file", kWeb),
            "file ~/node_modules/@scope/pkg/sub/file.js");
  EXPECT_EQ(resolve_in(t, web, "a/b/c/d.js", "top", kWeb), "file ~/a/b/node_modules/top/index.js");
  EXPECT_EQ(resolve_in(t, web, "a/x.js", "top", kWeb), "file ~/node_modules/top/index.js");
  EXPECT_EQ(resolve_in(t, web, "a/x.js", "@scope/other", kWeb),
            "error unable to resolve `@scope/other` from `~/a/x.js`: package not found in any node_modules");
}

// In pnpm's layout a package lives in a store directory beside its own dependencies, and
// node_modules holds a link to it. The result must be the real path, because the path of one
// answer is the origin of the next request.
TEST(Packages, SymlinkedPnpmLayoutGivesRealPaths) {
  Tree t;
  const std::string store = "node_modules/.pnpm/foo@1.0.0/node_modules/";
  t.file(store + "foo/package.json", R"({"main": "lib/index.js"})");
  t.file(store + "foo/lib/index.js");
  // bar sits next to foo in the store and has no link in the top node_modules, so it can be
  // reached only from foo's real location.
  t.file(store + "bar/index.js");
  t.link("node_modules/foo", t.path(store + "foo"));
  t.file("app/icon.png");
  t.link("app/linked.png", t.path("app/icon.png"));
  const auto web = ResolverConfig::expo_web();
  EXPECT_EQ(resolve_in(t, web, "src/a.js", "foo", kWeb), "file ~/" + store + "foo/lib/index.js");
  // foo's own dependency is found from foo's real location.
  EXPECT_EQ(resolve_in(t, web, store + "foo/lib/index.js", "bar", kWeb), "file ~/" + store + "bar/index.js");
  // Through the link a dependency of foo is not visible: the walk goes up from the link.
  EXPECT_EQ(
      resolve_in(t, web, "node_modules/foo/lib/index.js", "bar", kWeb),
      "error unable to resolve `bar` from `~/node_modules/foo/lib/index.js`: package not found in any node_modules");
  auto keep = web;
  // Without canonicalising, the answer keeps the link's spelling, and bar would then be out of
  // reach from it, as in the case above.
  keep.canonicalize_paths = false;
  EXPECT_EQ(resolve_in(t, keep, "src/a.js", "foo", kWeb), "file ~/node_modules/foo/lib/index.js");
  // Assets follow links too: the base path and the listed variant both carry the name of the
  // link's target, icon.png, and not linked.png.
  EXPECT_EQ(resolve_in(t, web, "app/x.js", "./linked.png", kWeb), "asset ~/app/icon.png [~/app/icon.png@1]");
}

// A built-in module becomes an empty module on web and an external with the "node:" prefix in a
// server build; a plain native build looks for a package and fails. Names must match whole, so
// "fs/promises" is built in and "fs/x" is not. Server builds also keep "zoruz-dom/server" and
// "debug/src/node" external, without the prefix.
TEST(Builtins, WebServerAndNative) {
  Tree t;
  t.file("node_modules/events/index.js");
  const auto web = ResolverConfig::expo_web(), native = ResolverConfig::expo_native();
  auto server = native;
  // Only this flag differs from native, so the different answers for "fs" on the same platform
  // come from it.
  server.server_build = true;
  struct Case {
    const ResolverConfig* config;
    std::uint8_t platform;
    const char* spec;
    const char* want;
  } cases[] = {
      {&web, kWeb, "fs", "empty"},
      {&web, kWeb, "node:fs", "empty"},
      {&web, kWeb, "fs/promises", "empty"},
      {&web, kWeb, "fs/x", "error unable to resolve `fs/x` from `~/a.js`: package not found in any node_modules"},
      {&native, kIos, "fs", "error unable to resolve `fs` from `~/a.js`: package not found in any node_modules"},
      {&server, kIos, "fs", "external node:fs"},
      {&server, kIos, "node:fs", "external node:fs"},
      {&server, kIos, "path/posix", "external node:path/posix"},
      {&server, kIos, "zoruz-dom/server", "external zoruz-dom/server"},
      {&server, kIos, "debug/src/node", "external debug/src/node"},
      {&native, kIos, "events", "file ~/node_modules/events/index.js"},  // a package wins over a built-in
      {&server, kIos, "events", "file ~/node_modules/events/index.js"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_in(t, *c.config, "a.js", c.spec, c.platform), c.want) << c.spec;
}

// A leading NUL marks a specifier with a special prefix. "\0node:fs" is external even on web,
// where "node:fs" without the NUL gives an empty module. An unknown prefix is not special and goes
// on to the package look-up.
TEST(Virtual, NulLedSpecifiers) {
  Tree t;
  const auto web = ResolverConfig::expo_web();
  using namespace std::string_literals;
  // The s suffix is needed: it keeps the literal's full length, whereas a plain literal converted
  // to a string_view would end at the leading NUL and be empty.
  EXPECT_EQ(resolve_in(t, web, "a.js", "\0node:fs"s, kWeb), "external fs");
  // Nothing after the prefix is accepted and gives an external with an empty name, hence the
  // trailing space in the expected text.
  EXPECT_EQ(resolve_in(t, web, "a.js", "\0node:"s, kWeb), "external ");
  EXPECT_EQ(resolve_in(t, web, "a.js", "\0polyfill:x"s, kWeb), "polyfill x");
  EXPECT_TRUE(resolve_in(t, web, "a.js", "\0other:x"s, kWeb).ends_with("package not found in any node_modules"));
}

// extra_node_modules ties a package name to one directory, and node_modules_paths adds directories
// that hold packages. Both are merged into the configuration through the overlay before any
// resolver is made from it.
TEST(Overlay, ExtraNodeModulesAndNodeModulesPaths) {
  Tree t;
  t.file("shared/lib/package.json", R"({"main": "main.js"})");
  t.file("shared/lib/main.js");
  t.file("shared/lib/sub.js");
  t.file("elsewhere/zoruz/index.js");
  t.file("node_modules/zoruz/index.js");
  t.file("elsewhere/other/index.js");
  auto config = ResolverConfig::expo_native();
  ResolverOverlay overlay;
  // The directory's last part is "lib" and the package is "shared", so the mapped name is what
  // counts. "shared/sub" is looked up below the mapped directory and gives shared/lib/sub.js.
  overlay.extra_node_modules = {{"shared", t.path("shared/lib")}};
  overlay.node_modules_paths = {t.path("elsewhere")};
  config.apply_overlay(overlay);
  EXPECT_EQ(resolve_in(t, config, "a/b.js", "shared", kIos), "file ~/shared/lib/main.js");
  EXPECT_EQ(resolve_in(t, config, "a/b.js", "shared/sub", kIos), "file ~/shared/lib/sub.js");
  // A singleton package is taken from node_modules_paths before the hierarchical walk; other
  // packages only after it.
  EXPECT_EQ(resolve_in(t, config, "a/b.js", "zoruz", kIos), "file ~/elsewhere/zoruz/index.js");
  // No node_modules in the tree holds other, so the walk finds nothing and the added directory
  // answers.
  EXPECT_EQ(resolve_in(t, config, "a/b.js", "other", kIos), "file ~/elsewhere/other/index.js");
}

// Block patterns are searched for in the path of the resolved file. They refuse foo/index.js but
// let logo.png of the same package through, because assets are exempt.
TEST(BlockList, RefusesSourceFilesOnly) {
  Tree t;
  t.file("node_modules/foo/index.js");
  t.file("node_modules/foo/logo.png");
  t.file("node_modules/bar/index.js");
  auto config = ResolverConfig::expo_web();
  ResolverOverlay overlay;
  // "(" is not a valid regular expression. It is dropped while the overlay is applied, and the two
  // valid patterns keep their order, so the list ends with 2 entries.
  overlay.block_list = {"node_modules\\/foo", "(", "\\.snap$"};
  config.apply_overlay(overlay);
  // An assertion and not an expectation, since the next two lines index the list and need both
  // entries.
  ASSERT_EQ(config.block_list.size(), 2u);
  EXPECT_EQ(config.block_list[0].source, "node_modules\\/foo");
  EXPECT_EQ(config.block_list[1].source, "\\.snap$");
  EXPECT_EQ(resolve_in(t, config, "a.js", "foo", kWeb),
            "error unable to resolve `foo` from `~/a.js`: blocked by krova.config blockList");
  EXPECT_EQ(resolve_in(t, config, "a.js", "foo/logo.png", kWeb),
            "asset ~/node_modules/foo/logo.png [~/node_modules/foo/logo.png@1]");
  EXPECT_EQ(resolve_in(t, config, "a.js", "bar", kWeb), "file ~/node_modules/bar/index.js");
}

// The web preset rewrites the package name "zoruz-native" to "zoruz-native-web", for the bare name
// and for its subpaths alike. A prefix alias instead replaces the beginning of the specifier,
// whatever package it seems to name.
TEST(Aliases, PrefixThenPackageNameThenExact) {
  Tree t;
  t.file("node_modules/zoruz-native-web/index.js");
  t.file("node_modules/zoruz-native-web/Libraries/Image.js");
  t.file("src/components/Button.js");
  const auto web = ResolverConfig::expo_web();
  EXPECT_EQ(resolve_in(t, web, "a.js", "zoruz-native", kWeb), "file ~/node_modules/zoruz-native-web/index.js");
  EXPECT_EQ(resolve_in(t, web, "a.js", "zoruz-native/Libraries/Image", kWeb),
            "file ~/node_modules/zoruz-native-web/Libraries/Image.js");
  auto config = web;
  // "@/components/Button" becomes the absolute path of src/components/Button and is then probed
  // for extensions. Both the prefix and its replacement end in a slash, so the rest joins on
  // without one of its own.
  config.prefix_aliases = {{"@/", t.path("src/")}};
  EXPECT_EQ(resolve_in(t, config, "a.js", "@/components/Button", kWeb), "file ~/src/components/Button.js");
  // Errors after an alias name the aliased specifier.
  Tree empty;
  EXPECT_EQ(resolve_in(empty, web, "a.js", "zoruz-native", kWeb),
            "error unable to resolve `zoruz-native-web` from `~/a.js`: package not found in any node_modules");
}

TEST(Assets, ScaleVariants) {
  Tree t;
  t.file("a/icon@2x.png");
  t.file("a/icon@3x.png");
  t.file("b/icon.png");
  t.file("b/icon@1x.png");
  t.file("b/icon@1.5x.png");
  t.file("c/a.b.png");
  t.file("c/a.b@2x.png");
  t.file("c/.png");
  // A platform suffix does not count for assets: "./c/icon.png" fails although this file is there.
  t.file("c/icon.ios.png");
  // Asset extensions are compared with their case, so this one is treated as an ordinary file that
  // exists as written.
  t.file("c/logo.PNG");
  // "@home" is not a scale and stays part of the name, so the file is its own variant at scale 1.
  t.file("c/logo@home.png");
  const auto web = ResolverConfig::expo_web();
  struct Case {
    const char* spec;
    const char* want;
  } cases[] = {
      {"./a/icon.png", "asset ~/a/icon.png [~/a/icon@2x.png@2 ~/a/icon@3x.png@3]"},
      {"./b/icon.png", "asset ~/b/icon.png [~/b/icon.png@1 ~/b/icon@1.5x.png@1.5]"},
      {"./a/icon@2x.png",
       "error unable to resolve `./a/icon@2x.png` from `~/x.js`: asset file has no on-disk scale variant"},
      {"./c/a.b.png", "asset ~/c/a.b.png [~/c/a.b.png@1 ~/c/a.b@2x.png@2]"},
      {"./c/icon.png", "error unable to resolve `./c/icon.png` from `~/x.js`: asset file has no on-disk scale variant"},
      {"./c/logo.PNG", "file ~/c/logo.PNG"},
      {"./c/logo@home.png", "asset ~/c/logo@home.png [~/c/logo@home.png@1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_in(t, web, "x.js", c.spec, kWeb), c.want) << c.spec;

  // Called without a resolver, resolve_asset needs just the path and the scales to look for. The
  // name and type come from the base path, without the scale or the dot.
  auto a = solvane_resolver::asset::resolve_asset(t.path("a/icon.png"), web.asset_scales);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "icon");
  EXPECT_EQ(a->type, "png");
  // The file exists, but nothing stands before its extension, so there is no asset name to give.
  EXPECT_FALSE(solvane_resolver::asset::resolve_asset(t.path("c/.png"), web.asset_scales));
  EXPECT_FALSE(solvane_resolver::asset::resolve_asset(t.path("c/a@1.5x.png"), web.asset_scales));
  solvane_resolver::Resolver r(t.root(), web);
  // asset_resolution takes a path and no origin. It answers for b/icon.png, and the upper-case
  // extension is turned away here as well.
  EXPECT_TRUE(r.asset_resolution(t.path("b/icon.png")));
  EXPECT_FALSE(r.asset_resolution(t.path("c/logo.PNG")));
}

// One resolver serves the whole test, so an error or a manifest kept from an earlier request would
// show in a later one.
TEST(PackageJson, InvalidFilesAreReportedAndNotCached) {
  Tree t;
  // The comma before the closing brace makes this invalid JSON.
  t.file("node_modules/bad/package.json", "{\"main\": \"x.js\",}");
  t.file("node_modules/bad/x.js");
  // Creating a file below it turns package.json into a directory, which exists but cannot be read
  // as a file.
  t.file("node_modules/dirjson/package.json/keep");
  // The single byte 0xE9 followed by "." is not valid UTF-8. This is reported as an Io error, like
  // an unreadable file, and not as invalid JSON.
  t.file("node_modules/latin/package.json", "{\"main\": \"\xe9.js\"}");
  const auto web = ResolverConfig::expo_web();
  solvane_resolver::Resolver r(t.root(), web);
  const std::string origin = t.path("a.js");
  auto first = r.resolve({origin, "bad", kWeb});
  ASSERT_FALSE(first);
  const std::string text = describe(t, first);
  EXPECT_TRUE(text.starts_with("error invalid package.json at `~/node_modules/bad/package.json`: ")) << text;
  // The parser's position must be kept in the message; the column is left open so that its exact
  // way of counting is not fixed here.
  EXPECT_NE(text.find(" at line 1 column "), std::string::npos) << text;
  EXPECT_EQ(describe(t, r.resolve({origin, "bad", kWeb})), text);  // read again, same answer
  t.file("node_modules/bad/package.json", R"({"main": "x.js"})");
  EXPECT_EQ(describe(t, r.resolve({origin, "bad", kWeb})), "file ~/node_modules/bad/x.js");  // fixed: read afresh

  auto dir = r.resolve({origin, "dirjson", kWeb});
  ASSERT_FALSE(dir);
  EXPECT_TRUE(std::holds_alternative<solvane_resolver::error::ResolveError::Io>(dir.error().kind));
  auto latin = r.resolve({origin, "latin", kWeb});
  ASSERT_FALSE(latin);
  EXPECT_TRUE(std::holds_alternative<solvane_resolver::error::ResolveError::Io>(latin.error().kind));
}

// The steps build on one another within one resolver: a failure, the same request succeeding once
// the file exists, then the success still being given after the file is gone.
TEST(Cache, SuccessesAreKeptPerDirectoryFailuresRetried) {
  Tree t;
  t.file("src/a.js");
  t.file("src/b.js");
  const auto web = ResolverConfig::expo_web();
  solvane_resolver::Resolver r(t.root(), web);
  EXPECT_EQ(describe(t, r.resolve({t.path("src/a.js"), "./c", kWeb})),
            "error unable to resolve `./c` from `~/src/a.js`: no file matched any source extension");
  t.file("src/c.js");
  EXPECT_EQ(describe(t, r.resolve({t.path("src/a.js"), "./c", kWeb})), "file ~/src/c.js");
  // With the file removed, a right answer below can come only from what the resolver kept. The
  // origin there is another file of the same directory, so the directory, not the file, is what
  // the answer is kept under.
  std::remove(t.path("src/c.js").c_str());
  // Same directory (spelled with a doubled separator and a "." component): cached.
  EXPECT_EQ(describe(t, r.resolve({t.path("src//./b.js"), "./c", kWeb})), "file ~/src/c.js");
  // The platform is part of what an answer is kept under. This request has no answer yet, looks at
  // the disk and finds the file gone.
  EXPECT_EQ(describe(t, r.resolve({t.path("src/b.js"), "./c", kIos})),
            "error unable to resolve `./c` from `~/src/b.js`: no file matched any source extension");
}

// "./lib/b" from src and "../lib/b" from src/x both name src/lib/b, so one answer can serve both.
// An error quotes the origin and specifier of its own request, so it must not be passed from one
// to the other.
TEST(Cache, RequestsNamingOnePathShareItsAnswerNotTheirErrors) {
  Tree t;
  t.file("src/a.js");
  t.file("src/x/a.js");
  t.file("src/lib/b.js");
  t.file("src/lib/b.ios.js");
  solvane_resolver::Resolver r(t.root(), ResolverConfig::expo_native());
  struct Row {
    const char* origin;
    const char* specifier;
    std::uint8_t platform;
    const char* want;
  };
  // The order matters, because all rows go through one resolver. Each path is asked from both
  // origins in turn, and the change from kAndroid to kIos in between must switch from b.js to
  // b.ios.js.
  const Row rows[] = {
      {"src/a.js", "./lib/b", kAndroid, "file ~/src/lib/b.js"},
      {"src/x/a.js", "../lib/b", kAndroid, "file ~/src/lib/b.js"},
      {"src/x/a.js", "../lib/b", kIos, "file ~/src/lib/b.ios.js"},
      {"src/a.js", "./lib/b", kIos, "file ~/src/lib/b.ios.js"},
      {"src/a.js", "./lib/c", kIos,
       "error unable to resolve `./lib/c` from `~/src/a.js`: no file matched any source extension"},
      {"src/x/a.js", "../lib/c", kIos,
       "error unable to resolve `../lib/c` from `~/src/x/a.js`: no file matched any source extension"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(describe(t, r.resolve({t.path(row.origin), row.specifier, row.platform})), row.want)
        << row.origin << " " << row.specifier;
  // The absolute spelling of the path is the same request.
  EXPECT_EQ(describe(t, r.resolve({t.path("src/x/a.js"), t.path("src/lib/b"), kAndroid})), "file ~/src/lib/b.js");
}

// Eight threads ask one resolver the same questions from shifted origins, so that looking up,
// storing and reading answers overlap. The tree is finished before the threads start and does not
// change while they run.
TEST(Cache, ConcurrentResolutionAgrees) {
  Tree t;
  for (int i = 0; i < 20; ++i) {
    t.file("node_modules/p" + std::to_string(i) + "/package.json",
           R"({"exports": {".": {"browser": "./b.js", "default": "./d.js"}}})");
    t.file("node_modules/p" + std::to_string(i) + "/b.js");
    t.file("src/m" + std::to_string(i) + ".js");
  }
  solvane_resolver::Resolver r(t.root(), ResolverConfig::expo_web());
  std::vector<std::thread> threads;
  // One counter for each thread. A thread writes only its own element, so no lock is needed.
  std::vector<int> failures(8, 0);
  for (int k = 0; k < 8; ++k) {
    // k is copied because the loop changes it while threads run. The rest is held by reference,
    // which is sound since the threads are joined before the tree, resolver and counters go out of
    // scope.
    threads.emplace_back([&, k] {
      for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 20; ++i) {
          // At the same i, thread 0 asks from m0.js and thread 3 from m3.js, so one package is
          // requested from several files at once. The remainder keeps the number within the 20
          // files made.
          auto got = r.resolve({t.path("src/m" + std::to_string((i + k) % 20) + ".js"), "p" + std::to_string(i), kWeb});
          auto want = t.path("node_modules/p" + std::to_string(i) + "/b.js");
          if (!got || std::get<solvane_resolver::Resolution::File>(got->kind).path != want) ++failures[k];
          // Relative requests: the same file named from two directories, answers kept per origin
          // and per path named.
          const std::string sibling = "m" + std::to_string((i + 1) % 20);
          // The sibling number wraps round, so i = 19 asks for m0. Here the name is relative to
          // src; the next request climbs from a package directory by two levels to the root and
          // down into src, naming the same file.
          auto near = r.resolve({t.path("src/m" + std::to_string(i) + ".js"), "./" + sibling, kWeb});
          auto far = r.resolve({t.path("node_modules/p" + std::to_string(k) + "/b.js"), "../../src/" + sibling, kWeb});
          for (const auto* answer : {&near, &far}) {
            // The result is checked first, since a failed one holds no kind to read.
            if (!*answer || std::get<solvane_resolver::Resolution::File>((*answer)->kind).path !=
                                t.path("src/" + sibling + ".js"))
              ++failures[k];
          }
        }
      }
    });
  }
  // The counters may be read only after all threads have ended.
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

// A relative specifier needs the origin's directory, and "/" has none. This must be an error that
// names the cause, not a look-up of "/x".
TEST(Errors, OriginWithoutParent) {
  solvane_resolver::Resolver r("/", ResolverConfig::expo_web());
  auto got = r.resolve({"/", "./x", kWeb});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(), "unable to resolve `./x` from `/`: origin has no parent directory");
}

// Node resolves every row from its origin with a require made there (all rows in one process)
// and prints, per row, the resolved path or "error " and the error code.
constexpr std::string_view kNodeResolve = R"(const { createRequire } = require('module');
const rows = JSON.parse(process.argv[2]);
const out = rows.map(([origin, spec]) => {
  try { return createRequire(origin).resolve(spec); } catch (e) { return 'error ' + (e.code || e.message); }
});
process.stdout.write(JSON.stringify(out));
)";

// A target from a manifest may not lead out of its package. Each row gives our answer and how Node
// treats the same request, since the two differ in places: Node follows a main entry that escapes,
// and refuses some spellings that stay inside.
TEST(PackageTargets, TargetsLeavingThePackageAreRefusedAsNodeRefusesThem) {
  Tree t;
  const std::string outside = t.file("outside.js");
  // With an outside.js both here and at the root, the escaping targets lead to files that exist. A
  // refusal then cannot be mistaken for a missing file.
  t.file("node_modules/outside.js");
  t.file("app.js");
  auto pkg = [&](std::string_view name, std::string_view json) {
    t.file("node_modules/" + std::string(name) + "/package.json", json);
    t.file("node_modules/" + std::string(name) + "/lib/x.js");
  };
  pkg("e1", R"({"exports": {"./x": "../outside.js"}})");
  pkg("e2", R"({"exports": {"./x": "./lib/../../outside.js"}})");
  // The raw string is closed and reopened to insert the absolute path. It is not escaped, so the
  // temporary path must hold no quote or backslash.
  pkg("e3", R"({"exports": {".": ")" + outside + R"("}})");
  // The escape comes from the request and not from the manifest. "e4/../../outside" fills the star
  // to give lib/../../outside.js, which is node_modules/outside.js; one more ".." reaches the file
  // at the root.
  pkg("e4", R"({"exports": {"./*": "./lib/*.js"}})");
  pkg("e5", R"({"exports": {".": {"default": "./../outside.js"}}})");
  pkg("m1", R"({"main": "../../outside.js"})");
  pkg("m2", R"({"main": ")" + outside + R"("})");
  pkg("host", R"({"imports": {"#up": "../outside.js", "#deep/*": "./lib/*.js", "#abs": ")" + outside +
                  R"(", "#ok": "./lib/x.js"}})");
  t.file("node_modules/host/index.js");
  pkg("n1", R"({"exports": {"./x": "./lib/x.js"}})");
  pkg("n2", R"({"exports": {"./x": "lib/x.js"}})");
  pkg("n3", R"({"exports": {"./x": "./lib/../lib/x.js"}})");
  pkg("n5", R"({"main": "./lib/x.js"})");
  pkg("n6", R"({"main": "lib/x"})");
  pkg("n7", R"({"name": "n7"})");
  // The nested entry leaves sub but not n7. It is allowed, so the limit is the directory of the
  // package and not that of the manifest that names the entry.
  t.file("node_modules/n7/sub/package.json", R"({"main": "../lib/x.js"})");
  // A workspace package reached through its real path, with a nested package.json.
  t.file("packages/w/package.json", R"({"name": "w"})");
  t.file("packages/w/lib/x.js");
  t.file("packages/w/sub/package.json", R"({"main": "../lib/x.js"})");
  // Three steps up from packages/w/far pass w and packages and reach the root, so this entry does
  // leave the package.
  t.file("packages/w/far/package.json", R"({"main": "../../../outside.js"})");
  // A relative link target counts from the link's own directory, node_modules.
  t.link("node_modules/w", "../packages/w");

  enum class Node { refuses, resolves, follows };  // follows: Node takes the escaping main entry
  struct Row {
    const char* origin;
    const char* spec;
    const char* ours;  // "file ~/..." or a text of our error
    Node node;
  };
  constexpr const char* kLeaves = "it leaves the package directory";
  const Row rows[] = {
      {"app.js", "e1/x", kLeaves, Node::refuses},
      {"app.js", "e2/x", kLeaves, Node::refuses},
      {"app.js", "e3", kLeaves, Node::refuses},
      {"app.js", "e4/../../outside", kLeaves, Node::refuses},
      {"app.js", "e4/../../../outside", kLeaves, Node::refuses},
      {"app.js", "e5", kLeaves, Node::refuses},
      {"app.js", "m1", kLeaves, Node::follows},
      {"app.js", "m2", kLeaves, Node::follows},
      {"node_modules/host/index.js", "#up", kLeaves, Node::refuses},
      {"node_modules/host/index.js", "#deep/../../outside", kLeaves, Node::refuses},
      {"node_modules/host/index.js", "#abs", kLeaves, Node::refuses},
      // Targets that stay inside resolve as before; Node refuses the ones without "./" and
      // those with a ".." segment, which the resolver accepts.
      {"node_modules/host/index.js", "#ok", "file ~/node_modules/host/lib/x.js", Node::resolves},
      {"node_modules/host/index.js", "#deep/x", "file ~/node_modules/host/lib/x.js", Node::resolves},
      {"app.js", "e4/x", "file ~/node_modules/e4/lib/x.js", Node::resolves},
      {"app.js", "n1/x", "file ~/node_modules/n1/lib/x.js", Node::resolves},
      {"app.js", "n2/x", "file ~/node_modules/n2/lib/x.js", Node::refuses},
      {"app.js", "n3/x", "file ~/node_modules/n3/lib/x.js", Node::refuses},
      {"app.js", "n5", "file ~/node_modules/n5/lib/x.js", Node::resolves},
      {"app.js", "n6", "file ~/node_modules/n6/lib/x.js", Node::resolves},
      {"app.js", "n7/sub", "file ~/node_modules/n7/lib/x.js", Node::resolves},
      {"app.js", "w/sub", "file ~/packages/w/lib/x.js", Node::resolves},
      {"app.js", "w/far", kLeaves, Node::follows},
  };
  std::string request = "[";
  for (const Row& row : rows) {
    if (request.size() > 1) request += ',';
    request += '[';
    support::json::write_json_string(request, t.path(row.origin));
    request += ',';
    support::json::write_json_string(request, row.spec);
    request += ']';
  }
  request += ']';
  auto answers = support::json::parse(testlib::run_node(kNodeResolve, {request}));
  ASSERT_TRUE(answers && answers->is_array());
  // The sizes must agree before the loop, which pairs row i with answer i.
  ASSERT_EQ(answers->as_array().size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(std::string(row.origin) + " " + row.spec);
    const std::string ours = resolve_in(t, ResolverConfig::expo_web(), row.origin, row.spec, kWeb);
    const std::string node(support::json::view(answers->as_array()[i].as_string()));
    if (std::string_view(row.ours).starts_with("file ")) {
      EXPECT_EQ(ours, row.ours);
    } else {
      EXPECT_TRUE(ours.starts_with("error ") && ours.find(row.ours) != std::string::npos) << ours;
    }
    switch (row.node) {
      case Node::refuses:
        EXPECT_TRUE(node.starts_with("error ")) << node;
        break;
      case Node::resolves:
        // The first 7 characters, "file ~/", are cut off and the real root is put in front,
        // because Node prints whole paths.
        EXPECT_EQ(node, t.path(std::string(row.ours).substr(7)));
        break;
      case Node::follows:
        // The entries Node follows all lead to the outside.js at the tree's root, not to the one
        // in node_modules.
        EXPECT_EQ(node, outside);
        break;
    }
  }
}

// Node's import resolver with the browser condition takes the web preset's conditions (it adds
// "node", which no row uses): arrays pass over targets that leave the package, a taken condition
// whose target leaves it is refused, a condition that is not taken ("require" here) is not read.
constexpr std::string_view kNodeImportResolve = R"(import { fileURLToPath } from 'node:url';
const out = JSON.parse(process.argv[2]).map((spec) => {
  try { return fileURLToPath(import.meta.resolve(spec)); } catch (e) { return 'error ' + (e.code || e.message); }
});
process.stdout.write(JSON.stringify(out));
)";

// A specifier and what we answer for it: "file ~/..." or a text of our error.
struct NodeRow {
  const char* spec;
  const char* ours;
};

// Resolves every row with the web preset from app.js and with Node's import resolver (`script`,
// run with the browser condition): a file both name the same; where we give an error, Node gives
// one too (`node_error` when it is given).
void expect_as_node_resolves(const Tree& t, const std::string& script, std::span<const NodeRow> rows,
                             std::string_view node_error = {}) {
  // The specifiers go without origins, because import.meta.resolve starts from the script's own
  // place. The script must therefore lie in the tree's root, next to the app.js used for our side.
  std::string request = "[";
  for (const NodeRow& row : rows) {
    if (request.size() > 1) request += ',';
    support::json::write_json_string(request, row.spec);
  }
  request += ']';
  // The condition is an option of Node itself and must stand before the script; the request is
  // then process.argv[2].
  const auto node_run = testlib::run({"node", "--conditions=browser", script, request});
  // The script catches the error of each specifier and returns it as text, so a failed run means
  // that the script itself did not work.
  ASSERT_TRUE(node_run.ok()) << node_run.err;
  auto answers = support::json::parse(node_run.out);
  ASSERT_TRUE(answers && answers->is_array());
  ASSERT_EQ(answers->as_array().size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const NodeRow& row = rows[i];
    SCOPED_TRACE(row.spec);
    const std::string ours = resolve_in(t, ResolverConfig::expo_web(), "app.js", row.spec, kWeb);
    const std::string node(support::json::view(answers->as_array()[i].as_string()));
    if (std::string_view(row.ours).starts_with("file ")) {
      EXPECT_EQ(ours, row.ours);
      EXPECT_EQ(node, t.path(std::string(row.ours).substr(7)));
    } else {
      EXPECT_TRUE(ours.starts_with("error ") && ours.find(row.ours) != std::string::npos) << ours;
      // The exact code is compared only when the caller gives one; otherwise rows may fail with
      // different codes.
      if (node_error.empty())
        EXPECT_TRUE(node.starts_with("error ")) << node;
      else
        EXPECT_EQ(node, node_error);
    }
  }
}

// In an array, a target that leaves the package is skipped and the next one tried, and the request
// is refused when none is left. Outside an array there is no such second chance.
TEST(PackageTargets, FallbacksAndConditionsAreTakenAsNodesImportResolverTakesThem) {
  Tree t;
  t.file("outside.js");
  t.file("app.js");
  const std::string script = t.file("resolve.mjs", kNodeImportResolve);
  auto pkg = [&](std::string_view name, std::string_view json) {
    t.file("node_modules/" + std::string(name) + "/package.json", json);
    // Both files exist in each package, so x or y in the answer tells which target was used.
    t.file("node_modules/" + std::string(name) + "/lib/x.js");
    t.file("node_modules/" + std::string(name) + "/lib/y.js");
  };
  pkg("a1", R"({"exports": {".": ["../outside.js", "./lib/x.js"]}})");
  pkg("a2", R"({"exports": {".": ["../outside.js", "./../outside.js"]}})");
  pkg("a3", R"({"exports": {".": [{"browser": "../outside.js"}, {"default": "./lib/y.js"}]}})");
  pkg("a4", R"({"exports": {"./*": ["../*.js", "./lib/*.js"]}})");
  // The inner array runs out of targets, and the outer one then goes on to its second entry.
  pkg("a5", R"({"exports": {".": [{"browser": ["../outside.js"]}, "./lib/y.js"]}})");
  // "browser" applies, so its escaping target ends the search with an error. The harmless
  // "default" after it is not reached.
  pkg("c1", R"({"exports": {".": {"browser": "../outside.js", "default": "./lib/x.js"}}})");
  // "require" does not apply to an import, so its escaping target is passed over unread and
  // "default" is used.
  pkg("c2", R"({"exports": {".": {"require": "../outside.js", "default": "./lib/x.js"}}})");
  pkg("c3", R"({"exports": {".": {"import": ["../outside.js", "./lib/y.js"], "default": "./lib/x.js"}}})");
  constexpr const char* kLeaves = "it leaves the package directory";
  const NodeRow rows[] = {
      {"a1", "file ~/node_modules/a1/lib/x.js"}, {"a2", kLeaves},
      {"a3", "file ~/node_modules/a3/lib/y.js"}, {"a4/x", "file ~/node_modules/a4/lib/x.js"},
      {"a5", "file ~/node_modules/a5/lib/y.js"}, {"c1", kLeaves},
      {"c2", "file ~/node_modules/c2/lib/x.js"}, {"c3", "file ~/node_modules/c3/lib/y.js"},
  };
  expect_as_node_resolves(t, script, rows, "error ERR_INVALID_PACKAGE_TARGET");
}

}  // namespace

// "exports" and "imports" are read at their first look-up, whatever the manifest's spelling: a
// repeated key (the last counts), an escaped key, a byte-order mark, a null map.
TEST(PackageTargets, MapsAreReadAsNodeReadsTheManifest) {
  Tree t;
  t.file("app.js");
  t.file("lib/x.js");
  t.file("lib/y.js");
  t.file("package.json",
         "\xEF\xBB\xBF{\"imports\": {\"#x\": \"./lib/x.js\"}, \"name\": \"app\", \"\\u0069mports\": "
         "{\"#y\": \"./lib/y.js\", \"#p/*\": {\"browser\": \"./lib/*.js\"}}}");
  const std::string script = t.file("resolve.mjs", kNodeImportResolve);
  auto pkg = [&](std::string_view name, std::string_view json) {
    t.file("node_modules/" + std::string(name) + "/package.json", json);
    t.file("node_modules/" + std::string(name) + "/lib/x.js");
    t.file("node_modules/" + std::string(name) + "/lib/y.js");
  };
  // The repeated key changes kind, from a string to an object. Nothing of the first may remain, so
  // the answer is y.js.
  pkg("e1", R"({"exports": "./lib/x.js", "name": "e1", "exports": {".": "./lib/y.js"}})");
  pkg("e2", R"({"\u0065xports": {"./sub": "./lib/x.js"}})");
  // An exact key wins over a pattern even when it comes later: "e3/x" gives y.js through "./x",
  // while "e3/y" gets there through the star.
  pkg("e3", "\xEF\xBB\xBF{\"exports\": {\"./*\": {\"browser\": \"./lib/*.js\"}, \"./x\": \"./lib/y.js\"}}");
  // A null "exports" counts as none, so "main" gives the entry.
  pkg("e4", R"({"main": "lib/x.js", "exports": null})");
  const NodeRow rows[] = {
      {"e1", "file ~/node_modules/e1/lib/y.js"},
      {"e2/sub", "file ~/node_modules/e2/lib/x.js"},
      {"e3/x", "file ~/node_modules/e3/lib/y.js"},
      {"e3/y", "file ~/node_modules/e3/lib/y.js"},
      {"e4", "file ~/node_modules/e4/lib/x.js"},
      {"#y", "file ~/lib/y.js"},
      {"#p/x", "file ~/lib/x.js"},
      {"#x", "subpath import not matched by `imports`"},
  };
  expect_as_node_resolves(t, script, rows);

  // A main field may be named "exports": it is read as a field too.
  auto config = ResolverConfig::expo_web();
  config.main_fields = {"exports", "main"};
  // The same manifest gives two answers. With "exports" listed as a main field, its missing file
  // is an error and "main" is not tried. With the preset's fields it is an ordinary exports map
  // whose target is absent, and the entry falls back to lib/x.js.
  pkg("e5", R"({"exports": "./lib/missing.js", "main": "lib/x.js"})");
  EXPECT_EQ(resolve_in(t, config, "app.js", "e5", kWeb),
            "error unable to resolve `e5` from `~/app.js`: package main entry not found on disk");
  EXPECT_EQ(resolve_in(t, ResolverConfig::expo_web(), "app.js", "e5", kWeb), "file ~/node_modules/e5/lib/x.js");
}
