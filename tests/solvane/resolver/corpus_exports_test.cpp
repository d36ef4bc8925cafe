// Differential test on the packages installed in tests/corpus: with the web preset every
// `exports` subpath (pattern subpaths enumerated from the files each package has) must resolve
// to the target resolve.exports picks with the preset's conditions, and, for packages whose maps
// name neither "node" nor "require"/"import", to the file Node itself resolves. Both oracles run
// in one Node process (exports_oracle.js).
//
// Intended differences, counted and allowed:
// - fallback: a target that is missing on disk (or a directory without an index) falls back to
//   the main fields and the plain path instead of failing;
// - passes-on: where resolve.exports gives nothing (a matched condition whose value yields
//   nothing, a null target, a "*" matching the empty text) we go on to the next condition key;
// - precedence: among several matching patterns a later key replaces the best only when its
//   prefix is longer than the whole best key (resolve.exports takes the longest key);
// - cjs-only: for @babel/runtime the "import" condition is not used;
// - node-rejects: targets Node refuses (its own errors) are not compared with Node.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <map>

#include "solvane/resolver/package.h"
#include "solvane/resolver/resolver.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/process.h"

namespace {

using solvane_resolver::ResolverConfig;
using support::json::view;

std::string str(const boost::json::object& o, std::string_view key) {
  const auto* s = support::json::find_string(o, key);
  return s ? std::string(view(*s)) : std::string();
}
std::optional<std::string> opt(const boost::json::object& o, std::string_view key) {
  const auto* s = support::json::find_string(o, key);
  return s ? std::optional(std::string(view(*s))) : std::nullopt;
}

std::size_t matching_patterns(const boost::json::value& exports, std::string_view subpath) {
  if (!exports.is_object()) return 0;
  std::size_t n = 0;
  for (const auto& kv : exports.get_object()) {
    std::string_view key(kv.key().data(), kv.key().size());
    auto star = key.find('*');
    if (star == std::string_view::npos) continue;
    auto prefix = key.substr(0, star), suffix = key.substr(star + 1);
    if (subpath.size() >= prefix.size() + suffix.size() && subpath.starts_with(prefix) && subpath.ends_with(suffix))
      ++n;
  }
  return n;
}

TEST(CorpusExports, AgreesWithResolveExportsAndNode) {
  const std::string corpus = SOLVANE_CORPUS_DIR;
  if (!support::paths::is_dir(corpus + "/node_modules/resolve.exports")) GTEST_SKIP() << "corpus not installed";
  support::process::Command cmd;
  cmd.program = "node";
  cmd.args = {"--conditions=browser", std::string(SOLVANE_SOURCE_DIR) + "/tests/solvane/resolver/exports_oracle.js",
              corpus};
  cmd.stdout_mode = support::process::Stdio::piped;
  cmd.stderr_mode = support::process::Stdio::piped;
  auto out = support::process::run(cmd);
  ASSERT_TRUE(out) << out.error().to_string();
  ASSERT_TRUE(out->status.success()) << out->stderr_text;

  const auto config = ResolverConfig::expo_web();
  solvane_resolver::Resolver resolver(corpus, config);
  const std::string origin = corpus + "/index.js";
  std::vector<std::string> cjs_conditions;
  for (const auto& c : config.conditions)
    if (c != "import") cjs_conditions.push_back(c);

  std::map<std::string, int> counts;
  std::size_t lines = 0, node_compared = 0;
  std::string_view text = out->stdout_text;
  for (std::size_t pos = 0; pos < text.size();) {
    auto nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (line.empty()) continue;
    ++lines;
    auto parsed = support::json::parse(line);
    ASSERT_TRUE(parsed && parsed->is_object()) << line;
    const auto& o = parsed->get_object();
    const std::string name = str(o, "name"), dir = str(o, "dir"), subpath = str(o, "subpath"),
                      specifier = str(o, "specifier");
    auto pkg = resolver.read_package_json(dir);
    ASSERT_TRUE(pkg && *pkg) << dir;
    ASSERT_TRUE((*pkg)->exports) << dir;
    auto exports_value = support::json::parse((*pkg)->exports->text());
    ASSERT_TRUE(exports_value) << dir;
    const auto& exports = *exports_value;
    const bool cjs_only = name == "@babel/runtime";
    if (cjs_only && opt(o, "web") != opt(o, "web_cjs")) ++counts["cjs-only"];
    const auto expected = opt(o, cjs_only ? "web_cjs" : "web");

    auto m = (*pkg)->exports->map().match(subpath, cjs_only ? cjs_conditions : config.conditions);
    std::optional<std::string> ours;
    if (m) ours = solvane_resolver::exports::substitute_pattern(m->target, m->matched);

    if (ours != expected) {
      if (!expected && ours) {
        ++counts["passes-on"];
      } else if (ours && expected && matching_patterns(exports, subpath) > 1) {
        ++counts["precedence"];
      } else {
        ADD_FAILURE() << specifier << ": ours " << ours.value_or("(none)") << ", resolve.exports "
                      << expected.value_or("(none)");
        continue;
      }
    }

    auto got = resolver.resolve({origin, specifier, 0});
    std::optional<std::string> file;
    if (got) {
      if (auto* f = std::get_if<solvane_resolver::Resolution::File>(&got->kind)) file = f->path;
    }
    bool fell_back = true;
    if (ours) {
      std::string target = support::paths::join(dir, solvane_resolver::strip_dot_slash(*ours));
      if (support::paths::is_file(target)) {
        fell_back = false;
        EXPECT_EQ(file.value_or(got ? "(not a file)" : got.error().display()),
                  support::paths::canonicalize_or_keep(target))
            << specifier;
      }
    }
    if (fell_back) ++counts["fallback"];

    if (auto node = opt(o, "node")) {
      if (!fell_back) {
        ++node_compared;
        EXPECT_EQ(file.value_or("(none)"), *node) << specifier << " (Node)";
      }
    } else if (o.contains("node_error")) {
      ++counts["node-rejects"];
    }
  }
  EXPECT_GT(lines, 1000u);
  EXPECT_GT(node_compared, 20u);
  std::string summary;
  for (const auto& [k, v] : counts) summary += k + "=" + std::to_string(v) + " ";
  std::cout << "subpaths " << lines << ", compared with Node " << node_compared << ", intended differences: " << summary
            << "\n";
}

}  // namespace
