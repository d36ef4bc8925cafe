// Every JavaScript and TypeScript file of a set of corpus packages goes through the transform
// with source maps; all outputs must compile as module-factory bodies in one Node.js process.
// The refusals the built-in route is expected to make are listed below.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "solvane/graph/builder.h"
#include "solvane/graph/scanner.h"
#include "solvane/graph/srcmap.h"
#include "solvane/graph/transform/transform.h"
#include "support/json.h"
#include "support/json_canonical.h"
#include "support/paths.h"
#include "testlib/testlib.h"

namespace transform_sweep_test_file {

namespace fs = std::filesystem;
namespace tf = solvane_graph::transform;

// One in this many corpus files runs in CI; scripts/sweep-full runs them all.
constexpr std::size_t kSample = 4;

// Paths below the corpus's `node_modules`. Both tests skip an entry that is not there, so the
// minimum file count is what notices a corpus that is mostly missing.
const char* const kPackages[] = {"effect/src", "zod/src", "rxjs/src", "immer/src", "three/src",
                                 "lodash-es",  "graphql", "vue/dist", "uuid/dist"};

// Chooses by file name alone.
bool wanted(const fs::path& p) {
  const std::string name = p.filename().string();
  // Has to come before the extension loop: `index.d.ts` also ends in `.ts` and would be accepted
  // there, though declaration files hold no code to run.
  if (name.ends_with(".d.ts") || name.ends_with(".d.mts") || name.ends_with(".d.cts")) return false;
  for (const char* ext : {".js", ".mjs", ".cjs", ".jsx", ".ts", ".mts", ".cts", ".tsx"})
    if (name.ends_with(ext)) return true;
  return false;
}

// Refusals the built-in route makes by design; module processing sends these to Babel.
bool expected_refusal(const std::string& message) {
  // Matches on the wording of the error message, so rewording a refusal in the transform turns it
  // into an unexpected failure here.
  return message.find("decorator") != std::string::npos ||  // proposal syntax is not enabled
         message.find("enum") != std::string::npos;         // Flow enums
}

// Transforms the sampled files first, collecting the outputs into one JSON file, and then lets a
// single Node process compile them all. Files that are refused on purpose are reported but do not
// fail the test.
TEST(TransformSweep, CorpusCompilesAsFactoryBodies) {
  const std::string root = testlib::corpus_dir() + "/node_modules/";
  // `effect` stands for the whole corpus: without it the test is skipped rather than failed.
  if (!fs::exists(root + "effect")) GTEST_SKIP() << "run scripts/setup: the corpus is not installed";
  std::vector<std::string> files;
  for (const char* pkg : kPackages) {
    if (!fs::exists(root + pkg)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root + pkg))
      if (e.is_regular_file() && wanted(e.path())) files.push_back(e.path().string());
  }
  // Directory iteration has no specified order; sorting gives the sampling the same input order on
  // each run.
  std::sort(files.begin(), files.end());
  // Checked before sampling, so the limit applies to the whole corpus and not to the part that
  // runs.
  ASSERT_GT(files.size(), 1000u);
  files = testlib::sample_files("transform sweep", std::move(files), kSample).files;

  testlib::TempDir dir;
  std::string json = "[";
  std::vector<std::string> refused, failed;
  std::size_t transformed = 0;
  for (const std::string& path : files) {
    const std::string source = testlib::read_file(path);
    // Syntax flags come from the builder's own detection, so a wrong guess there shows up here as
    // a parse failure.
    auto flags = solvane_graph::builder::detect_syntax(path, source);
    tf::TransformInput input;
    input.filename = path;
    input.source = source;
    input.project_root = root;
    input.platform = "ios";
    input.jsx = flags.jsx;
    input.typescript = flags.typescript;
    input.flow = flags.flow;
    input.source_map = true;
    auto out = tf::transform(input);
    if (!out) {
      (expected_refusal(out.error().message) ? refused : failed).push_back(out.error().message);
      continue;
    }
    // The post-increment both counts and separates: the first output sees 0 and gets no comma,
    // later ones do. Refused files have already left the loop, so they leave no stray comma.
    if (transformed++) json += ",";
    json += "{\"name\":";
    support::json::write_json_string(json, path);
    json += ",\"code\":";
    support::json::write_json_string(json, out->code);
    json += ",\"map\":";
    // The map is embedded as a string holding JSON, which the script parses a second time. A
    // missing map becomes `null` and is reported as `bad map`.
    json += out->map ? support::json::to_json_string(*out->map) : "null";
    json += "}";
  }
  json += "]";
  // The message is only evaluated when the check fails, so `failed.front()` is not called on an
  // empty vector.
  EXPECT_TRUE(failed.empty()) << failed.size() << " unexpected failures, first: " << failed.front();
  for (const auto& m : refused) std::fprintf(stderr, "refused (expected): %s\n", m.c_str());

  std::string input = dir.write("outputs.json", json);
  // `vm.compileFunction` parses each body without calling it, so no corpus code runs and no
  // imports need to resolve. A map must name exactly one source, the path given as `filename`, and
  // carry its content. The list of problems is cut to 20 for readable output, while `badCount`
  // keeps the full number.
  std::string result = testlib::run_node(R"JS(
const vm = require('vm');
const PARAMS = ['global', '_$$_REQUIRE', '_$$_IMPORT_DEFAULT', '_$$_IMPORT_ALL', 'module', 'exports', '_dependencyMap'];
const outputs = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
const bad = [];
for (const o of outputs) {
  try { vm.compileFunction(o.code, PARAMS, { filename: o.name }); }
  catch (e) { bad.push(o.name + ': ' + e.message); continue; }
  const map = o.map && JSON.parse(o.map);
  if (!map || map.sources.length !== 1 || map.sources[0] !== o.name || typeof map.sourcesContent[0] !== 'string')
    bad.push(o.name + ': bad map');
}
process.stdout.write(JSON.stringify({ compiled: outputs.length, bad: bad.slice(0, 20), badCount: bad.length }));
)JS",
                                         {input}, testlib::RunOptions{"", std::nullopt, {}, 600});
  auto parsed = support::json::parse(result);
  ASSERT_TRUE(parsed && parsed->is_object()) << result;
  EXPECT_EQ(parsed->as_object().at("badCount").as_int64(), 0) << result;
  // Compares the number of outputs Node read with the number written, so an output lost on the way
  // cannot pass as success.
  EXPECT_EQ(parsed->as_object().at("compiled").as_int64(), static_cast<std::int64_t>(transformed));
}

// The dependencies printed rewritten, plain and minified, against the text rewrite of the plain
// printing (with its shifted source map), file by file.
TEST(TransformSweep, PrintedDependenciesMatchTheTextRewrite) {
  // File selection is the same as in the sweep above, down to the sort before sampling.
  const std::string root = testlib::corpus_dir() + "/node_modules/";
  if (!fs::exists(root + "effect")) GTEST_SKIP() << "run scripts/setup: the corpus is not installed";
  std::vector<std::string> files;
  for (const char* pkg : kPackages) {
    if (!fs::exists(root + pkg)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root + pkg))
      if (e.is_regular_file() && wanted(e.path())) files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 1000u);
  files = testlib::sample_files("printed dependencies", std::move(files), kSample).files;
  std::size_t compared = 0, with_dependencies = 0;
  for (const std::string& path : files) {
    const std::string source = testlib::read_file(path);
    auto flags = solvane_graph::builder::detect_syntax(path, source);
    // Each file is compared twice, since minified printing puts the rewritten calls at other
    // offsets.
    for (bool minify : {false, true}) {
      tf::TransformInput input;
      input.filename = path;
      input.source = source;
      input.project_root = root;
      input.platform = "ios";
      input.jsx = flags.jsx;
      input.typescript = flags.typescript;
      input.flow = flags.flow;
      input.source_map = true;
      input.minify = minify;
      auto plain = tf::transform(input);
      // Refusals and failures are judged by the other test; here there is simply nothing to
      // compare.
      if (!plain) continue;
      // With `true` as second argument the transform prints the dependencies already rewritten and
      // returns them. Once the plain run has succeeded, this one has to succeed too.
      auto printed = tf::transform(input, true);
      ASSERT_TRUE(printed && printed->dependencies) << path;
      // The reference result: the scanner rewrites the plain output as text, and its `edits` are
      // used below to shift the plain map.
      auto text =
          solvane_graph::scanner::rewrite_and_collect_with_origin(plain->code, support::paths::parent(path), true);
      ++compared;
      if (!text.dependencies.empty()) ++with_dependencies;
      EXPECT_EQ(printed->code, text.code) << path << (minify ? " (minified)" : "");
      EXPECT_EQ(printed->dependencies->dependencies, text.dependencies) << path;
      EXPECT_EQ(printed->dependencies->uses, text.uses) << path;
      ASSERT_TRUE(plain->map && printed->map) << path;
      EXPECT_TRUE(printed->map_canonical && support::json::is_canonical(*printed->map)) << path;
      // Both sides must agree as whole strings, so a single mapping that is off by one column
      // fails.
      EXPECT_TRUE(*printed->map == solvane_graph::srcmap::adjust_for_rewrites(*plain->map, plain->code, text.edits))
          << path << (minify ? " (minified)" : "");
    }
  }
  // Guards against a comparison of files that import nothing. With 400 comparisons, at least 101
  // must have had dependencies.
  EXPECT_GT(with_dependencies, compared / 4);
}

}  // namespace transform_sweep_test_file
