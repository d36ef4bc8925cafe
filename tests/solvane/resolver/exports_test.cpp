// exports/imports matching, presets, overlays and specifier splitting: pure functions.
#include <gtest/gtest.h>

#include "solvane/resolver/package.h"
#include "solvane/resolver/resolver.h"
#include "support/json.h"

namespace {

using solvane_resolver::ResolverConfig;
namespace exports = solvane_resolver::exports;

std::string match(std::string_view json, std::string_view subpath, std::vector<std::string> conditions) {
  auto value = support::json::parse(json);
  EXPECT_TRUE(value) << json;
  auto m = exports::match_subpath(*value, subpath, conditions);
  // The map read straight from the text (spaces, escapes and repeated keys as written) agrees
  // with the value the reader built.
  exports::Map map(json);
  auto direct = map.match(subpath, conditions);
  EXPECT_EQ(m.has_value(), direct.has_value()) << json << " " << subpath;
  // The fields can be compared only when both sides found something; a one-sided result has
  // already failed the check above.
  if (m && direct) {
    EXPECT_EQ(m->target, direct->target) << json << " " << subpath;
    EXPECT_EQ(m->matched, direct->matched) << json << " " << subpath;
  }
  if (!m) return "none";
  return m->matched ? m->target + " *=" + *m->matched : m->target;
}

TEST(MatchSubpath, Table) {
  const std::vector<std::string> web = {"browser", "import", "default"};
  // Without "import", the same map falls through to its "default" entry: ./a.js instead of
  // ./a.mjs.
  const std::vector<std::string> cjs = {"browser", "default"};
  struct Case {
    const char* json;
    const char* subpath;
    // Points at one of the two lists above, which outlive the table.
    const std::vector<std::string>* conditions;
    const char* want;
  } cases[] = {
      {R"("./i.js")", ".", &web, "./i.js"},
      {R"("./i.js")", "./x", &web, "none"},
      {R"(["./a.js", "./b.js"])", ".", &web, "./a.js"},
      {R"([{"node": "./n.js"}, "./b.js"])", ".", &web, "./b.js"},
      {R"({"import": "./a.mjs", "require": "./a.cjs", "default": "./a.js"})", ".", &web, "./a.mjs"},
      {R"({"import": "./a.mjs", "require": "./a.cjs", "default": "./a.js"})", ".", &cjs, "./a.js"},
      {R"({"default": "./d.js", "browser": "./b.js"})", ".", &web, "./d.js"},  // document order decides
      {R"({"import": "./a.mjs"})", "./x", &web, "none"},                       // sugar applies to "." only
      {R"({})", ".", &web, "none"},
      {R"({".": {"browser": {"import": "./bi.mjs", "default": "./bd.js"}, "default": "./d.js"}})", ".", &web,
       "./bi.mjs"},
      {R"({".": {"zoruz-native": null, "default": "./x.js"}})", ".", &web, "./x.js"},
      {R"({"./x": null, "./*": "./lib/*.js"})", "./x", &web, "./lib/*.js *=x"},  // exact key yields nothing
      {R"({"./*": "./lib/*.js"})", "./x/y", &web, "./lib/*.js *=x/y"},
      {R"({"./*": "./lib/*/*.js"})", "./x", &web, "./lib/*/*.js *=x"},
      {R"({"./*": "./all/*.js", "./feature/*": "./f/*.js"})", "./feature/a", &web, "./f/*.js *=a"},
      {R"({"./*": "./all/*.js", "./a*": "./a/*.js"})", "./ab", &web, "./all/*.js *=ab"},
      {R"({"./*.js": "./lib/*.js"})", "./x.js", &web, "./lib/*.js *=x"},
      {R"({"./*.js": "./lib/*.js"})", "./.js", &web, "./lib/*.js *="},
      {R"({"./p/*": null, "./*": "./lib/*.js"})", "./p/x", &web, "none"},  // the best pattern decides
      {R"({"#a": "./a.js", "#b/*": {"browser": "./b/*.js"}})", "#b/x", &web, "./b/*.js *=x"},
      {R"( { "./a" : "./1.js" , "./*" : "./2/*.js" , "./a" : null } )", "./a", &web, "./2/*.js *=a"},    // last value
      {R"({"./*": "./1/*.js", "./b*": "./2/*.js", "./*": "./3/*.js"})", "./bx", &web, "./3/*.js *=bx"},  // first place
      {R"({"./\u0061": "./1.js", "./\u002a": "./2/*.js"})", "./a", &web, "./1.js"},
      {R"({"./\u002a": "./2/*.js", "./b\"*": "./3/*.js"})", "./b\"x", &web, "./3/*.js *=x"},
      {R"({"./a": {"default": ["./{[\"]}", "./y.js"]}, "./b": "./b.js"})", "./b", &web, "./b.js"},
      {R"({"import": "./i.mjs", "./x": "./x.js"})", ".", &web, "none"},  // one "." key: not conditions
      {R"(null)", ".", &web, "none"},
      {R"(3)", ".", &web, "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(match(c.json, c.subpath, *c.conditions), c.want) << c.json << " " << c.subpath;
}

// Each of the 400 levels holds a single "default" key, so the target is reached only by descending
// through all of them. Both the parsed value and the map read from text have to cope with that
// depth, since match() runs the two.
TEST(MatchSubpath, DeeplyNestedConditionsDoNotRecurse) {
  std::string json;
  for (int i = 0; i < 400; ++i) json += "{\"default\":";
  json += "\"./deep.js\"";
  for (int i = 0; i < 400; ++i) json += "}";
  // The list passed here names only "browser", yet the "default" keys still apply: "default" need
  // not be listed to match.
  EXPECT_EQ(match(json, ".", {"browser"}), "./deep.js");
}

TEST(SubstitutePattern, EveryStar) {
  EXPECT_EQ(exports::substitute_pattern("./lib/*/*.js", std::string("x")), "./lib/x/x.js");
  EXPECT_EQ(exports::substitute_pattern("./lib/*.js", std::nullopt), "./lib/*.js");
  EXPECT_EQ(solvane_resolver::strip_dot_slash("./a"), "a");
  // Only the two-character prefix "./" is removed, so a lone "." survives.
  EXPECT_EQ(solvane_resolver::strip_dot_slash("."), ".");
  EXPECT_EQ(solvane_resolver::strip_dot_slash("a/b"), "a/b");
}

// A scoped name takes two segments, but first_segment stops at the first "/" either way:
// "@scope/pkg/a/b" gives name "@scope/pkg" and first segment "@scope". The rest comes back as
// "./a/b", or "." when nothing is left, which is the form the keys of an exports map use. A scope
// without a package and the empty text are still split, not rejected.
TEST(SplitPackageSpecifier, Examples) {
  struct Case {
    const char* spec;
    const char* name;
    const char* first;
    const char* sub;
  } cases[] = {
      {"lodash", "lodash", "lodash", "."},
      {"lodash/fp/map", "lodash", "lodash", "./fp/map"},
      {"@scope", "@scope", "@scope", "."},
      {"@scope/pkg", "@scope/pkg", "@scope", "."},
      {"@scope/pkg/a/b", "@scope/pkg", "@scope", "./a/b"},
      {"", "", "", "."},
  };
  for (const auto& c : cases) {
    auto s = solvane_resolver::split_package_specifier(c.spec);
    EXPECT_EQ(s.name, c.name) << c.spec;
    EXPECT_EQ(s.first_segment, c.first) << c.spec;
    EXPECT_EQ(s.subpath, c.sub) << c.spec;
  }
}

// The names come from both ends of the alphabet and from between. A subpath counts only if it is
// listed itself, so "fs/promises" is found and "fs/x" is not. The lookup expects bare names:
// "node:fs" is not a match.
TEST(Builtins, SortedTableLookups) {
  EXPECT_TRUE(solvane_resolver::is_node_builtin("assert"));
  EXPECT_TRUE(solvane_resolver::is_node_builtin("zlib"));
  EXPECT_TRUE(solvane_resolver::is_node_builtin("fs/promises"));
  EXPECT_TRUE(solvane_resolver::is_node_builtin("diagnostics_channel"));
  EXPECT_FALSE(solvane_resolver::is_node_builtin("fs/x"));
  EXPECT_FALSE(solvane_resolver::is_node_builtin("node:fs"));
}

TEST(Presets, DifferInExactlyFourFields) {
  auto n = ResolverConfig::expo_native(), w = ResolverConfig::expo_web();
  EXPECT_EQ(n.source_exts, (std::vector<std::string>{"ts", "tsx", "js", "jsx", "json"}));
  EXPECT_EQ(w.source_exts, (std::vector<std::string>{"mjs", "ts", "tsx", "js", "jsx", "json", "wasm"}));
  // Vector equality also fixes the order here, although matching follows the order of keys in the
  // exports map, not the order of this list.
  EXPECT_EQ(n.conditions, (std::vector<std::string>{"zoruz-native", "import", "default"}));
  EXPECT_EQ(w.conditions, (std::vector<std::string>{"browser", "import", "default"}));
  EXPECT_TRUE(n.aliases.empty());
  EXPECT_EQ(w.aliases, (std::vector<std::pair<std::string, std::string>>{{"zoruz-native", "zoruz-native-web"}}));
  EXPECT_TRUE(n.prefer_native);
  EXPECT_FALSE(w.prefer_native);
  // Everything else agrees.
  w.source_exts = n.source_exts;
  w.conditions = n.conditions;
  w.aliases = n.aliases;
  w.prefer_native = n.prefer_native;
  EXPECT_EQ(w.main_fields, n.main_fields);
  // The lists were just found equal, so this holds for the web preset too; the same goes for the
  // count of asset_exts below.
  EXPECT_EQ(n.main_fields.front(), "zoruz-native");
  EXPECT_EQ(w.asset_exts, n.asset_exts);
  EXPECT_EQ(n.asset_exts.size(), 28u);
  EXPECT_EQ(w.asset_scales, (std::vector<double>{1.0, 1.5, 2.0, 3.0, 4.0}));
  EXPECT_EQ(w.asset_url_prefix, "/assets");
  EXPECT_EQ(w.server_externals, n.server_externals);
  EXPECT_EQ(w.singleton_packages.size(), 8u);
  // The corpus test in this directory drops "import" from the conditions for this package.
  EXPECT_EQ(w.cjs_only_packages, (std::vector<std::string>{"@babel/runtime"}));
  EXPECT_TRUE(w.canonicalize_paths && n.canonicalize_paths);
  EXPECT_FALSE(w.server_build || n.server_build);
}

// Two kinds of field are covered: extensions and main fields are replaced when the overlay sets
// them, while node_modules_paths is appended to what is already there.
TEST(ApplyOverlay, ReplacesAndAppends) {
  auto base = ResolverConfig::expo_native();
  auto c = base;
  // An overlay with nothing set must leave the preset as it was; base is kept as the untouched
  // copy to compare with.
  c.apply_overlay({});
  EXPECT_EQ(c.source_exts, base.source_exts);
  EXPECT_EQ(c.asset_exts, base.asset_exts);
  EXPECT_EQ(c.main_fields, base.main_fields);
  EXPECT_TRUE(c.node_modules_paths.empty() && c.extra_node_modules.empty() && c.block_list.empty());

  solvane_resolver::ResolverOverlay o;
  // Set but empty is not the same as unset: it clears the list, where the empty overlay above kept
  // it.
  o.source_exts = std::vector<std::string>{};
  o.asset_exts = std::vector<std::string>{"png"};
  o.main_fields = std::vector<std::string>{"main"};
  o.node_modules_paths = {"/a"};
  o.extra_node_modules = {{"x", "/y"}};
  // Filled before the overlay is applied, so that the result shows the order: the existing "/x"
  // first, then the overlay's "/a".
  c.node_modules_paths = {"/x"};
  c.apply_overlay(o);
  EXPECT_TRUE(c.source_exts.empty());
  EXPECT_EQ(c.asset_exts, (std::vector<std::string>{"png"}));
  EXPECT_EQ(c.main_fields, (std::vector<std::string>{"main"}));
  EXPECT_EQ(c.node_modules_paths, (std::vector<std::string>{"/x", "/a"}));
  EXPECT_EQ(c.extra_node_modules, (std::vector<std::pair<std::string, std::string>>{{"x", "/y"}}));
}

}  // namespace
