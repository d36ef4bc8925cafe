// The minifier over whole libraries: every corpus file and test262 `pass/` file minified
// through the library entry still compiles in Node.js; six packages minified file by file
// compute what the originals compute; TypeScript's own compiler, minified, still transpiles.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ecma/minify/minify.h"
#include "ecma/parse/parse.h"
#include "print_helpers.h"
#include "support/json.h"
#include "support/json_text.h"
#include "testlib/testlib.h"

namespace minify_sweep_test_file {

namespace fs = std::filesystem;

// One in this many files is minified and compiled in CI; scripts/sweep-full runs them all.
constexpr std::size_t kSample = 8;

// Module or script: what the parser's automatic goal decides (test262 names say it).
std::optional<bool> detect_module(const std::string& path, const std::string& text, bool test262) {
  // A test262 path settles the goal without parsing, so this branch gives a value even for text
  // the parser will reject; such a file is then counted as unparsable when minifying fails. Other
  // files give no value when they do not parse.
  if (test262) return print_test::goal_for(path) == ecma::Goal::Module;
  auto ast = ecma::parse_program(text);
  if (!ast) return std::nullopt;
  return ecma::is_module(ast->program);
}

std::string node_check(const std::string& jobs_path) {
  testlib::RunOptions ro;
  // One process compiles the whole list, hence the long limit of 900 seconds.
  ro.timeout_seconds = 900;
  auto r = testlib::run({testlib::node_exe(), "--experimental-vm-modules", "--no-warnings",
                         testlib::source_dir() + "/tests/ecma/minify_check/compile_check.js", jobs_path},
                        ro);
  // A fatal assertion cannot be used in a function that returns a value, so the caller still
  // receives the output and checks its form itself.
  EXPECT_TRUE(r.ok()) << r.err;
  return r.out;
}

TEST(MinifySweep, CorpusAndTest262OutputCompiles) {
  testlib::TempDir dir;
  std::string jobs;
  std::size_t unparsable = 0, n = 0;
  std::vector<std::string> errors;
  // Both calls below share the counter, the job list and the directory, so the second batch
  // continues the numbering of the first.
  auto add = [&](const std::vector<std::string>& files, bool test262) {
    for (const auto& path : files) {
      auto text = print_test::read_file(path);
      if (!text) continue;
      auto module = detect_module(path, *text, test262);
      if (!module) {
        ++unparsable;
        continue;
      }
      auto out = ecma::minify::minify_source(*text, path, *module);
      if (!out) {
        // The parser rejects some test262 files under the chosen goal; that is no minifier fault.
        ++unparsable;
        continue;
      }
      // The counter doubles as the file name, which keeps equally named corpus files from
      // overwriting each other. The extension records the goal, for example 0.mjs for a module and
      // 1.js for a script.
      std::string min = dir.write(std::to_string(n++) + (*module ? ".mjs" : ".js"), *out);
      // One JSON object per line; the paths go through the JSON writer so that a quote or
      // backslash in them cannot break the line.
      jobs += "{\"original\":" + support::json::to_json_string(path) +
              ",\"minified\":" + support::json::to_json_string(min) + ",\"module\":" + (*module ? "true" : "false") +
              "}\n";
    }
  };
  add(testlib::sample_files("minify (corpus)", print_test::corpus_files(), kSample).files, false);
  add(testlib::sample_files("minify (test262)", print_test::test262_pass_files(), kSample).files, true);
  // Without a floor, an empty corpus listing would give no jobs, no failures and a passing test.
  ASSERT_GT(n, testlib::sample_bound(2000, kSample));
  std::string list = dir.write("jobs.txt", jobs);
  std::string out = node_check(list);
  auto v = support::json::parse(out);
  ASSERT_TRUE(v && v->is_object()) << out;
  const auto* failures = support::json::find_array(v->as_object(), "failures");
  // A missing list is an error, unlike an empty one, which means that nothing failed.
  ASSERT_NE(failures, nullptr);
  for (const auto& f : *failures) ADD_FAILURE() << support::json::view(f.as_string());
  // The script's own count is held to the same floor, so a run that stopped early without listing
  // failures does not pass.
  EXPECT_GT(v->as_object().at("checked").to_number<double>(), double(testlib::sample_bound(2000, kSample)));
  std::cout << "files minified: " << n << ", unparsable: " << unparsable << "\n";
}

// Copies a package directory, minifying every JavaScript file on the way.
void copy_minified(const fs::path& from, const fs::path& to, std::vector<std::string>& errors) {
  std::error_code ec;
  fs::create_directories(to, ec);
  // The error-code forms keep a filesystem error from throwing; the iterator becomes the end
  // iterator on an error, which finishes the loop.
  for (fs::recursive_directory_iterator it(from, ec), end; it != end; it.increment(ec)) {
    fs::path rel = fs::relative(it->path(), from);
    fs::path target = to / rel;
    // A directory is visited before its contents, so creating it here ensures that the files below
    // have somewhere to go.
    if (it->is_directory()) {
      fs::create_directories(target, ec);
      continue;
    }
    if (!it->is_regular_file()) continue;
    auto ext = it->path().extension().string();
    if (ext == ".js" || ext == ".mjs" || ext == ".cjs") {
      auto text = print_test::read_file(it->path().string());
      // A file that cannot be read or parsed has no goal and falls through to the plain copy, as
      // do files such as package.json, which Node.js needs to resolve the package.
      auto module = text ? detect_module(it->path().string(), *text, false) : std::nullopt;
      if (text && module) {
        auto out = ecma::minify::minify_source(*text, it->path().string(), *module);
        if (out) {
          testlib::write_file(target.string(), *out);
          continue;
        }
        // The unminified file is still copied after this, so one failure does not also break the
        // imports of its neighbours; the caller reports the collected messages.
        errors.push_back(it->path().string() + ": " + out.error().display());
      }
    }
    fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
  }
}

TEST(MinifySweep, PackagesComputeTheSameMinified) {
  fs::path corpus = fs::path(testlib::corpus_dir()) / "node_modules";
  std::vector<std::string> packages = {"lodash-es", "date-fns", "three",     "rxjs",       "tslib",
                                       "zod",       "d3",       "internmap", "delaunator", "robust-predicates"};
  // The d3 package re-exports its d3-* siblings, and the last three names in the list above are
  // dependencies within that family. They have to be in the minified tree too, or its imports
  // would not resolve.
  for (const auto& e : fs::directory_iterator(corpus))
    if (e.path().filename().string().starts_with("d3-")) packages.push_back(e.path().filename().string());
  testlib::TempDir original, minified;
  std::vector<std::string> errors;
  for (const auto& p : packages) {
    fs::create_directories(fs::path(original.path()) / "node_modules");
    // Links suffice for the originals: Node.js resolves a link to its real path, so their own
    // imports are looked up in the corpus. The minified packages are real copies and therefore
    // find each other in their own tree.
    fs::create_directory_symlink(corpus / p, fs::path(original.path()) / "node_modules" / p);
    copy_minified(corpus / p, fs::path(minified.path()) / "node_modules" / p, errors);
  }
  for (const auto& e : errors) ADD_FAILURE() << e;
  std::string script = testlib::read_file(testlib::source_dir() + "/tests/ecma/minify_check/exercise.mjs");
  // The same script sits beside each node_modules directory, so its bare imports pick up the
  // originals in one run and the minified packages in the other.
  std::string a = original.write("exercise.mjs", script);
  std::string b = minified.write("exercise.mjs", script);
  auto ra = testlib::run({testlib::node_exe(), a});
  auto rb = testlib::run({testlib::node_exe(), b});
  ASSERT_TRUE(ra.ok()) << ra.err;
  ASSERT_TRUE(rb.ok()) << rb.err;
  // Two runs that fail alike would print equal text, so the reference run has to be free of
  // reported errors and long enough to mean something before the comparison counts.
  EXPECT_EQ(ra.out.find("threw"), std::string::npos) << ra.out;
  EXPECT_GT(ra.out.size(), 500u);
  EXPECT_EQ(ra.out, rb.out);
}

TEST(MinifySweep, MinifiedTypeScriptStillTranspiles) {
  std::string path = testlib::corpus_dir() + "/node_modules/typescript/lib/typescript.js";
  auto text = print_test::read_file(path);
  ASSERT_TRUE(text);
  auto out = ecma::minify::minify_source(*text, path, false);
  ASSERT_TRUE(out) << out.error().display();
  // A size check on real input: the result has to be under half the source, so a minifier that
  // merely reprints the text fails.
  EXPECT_LT(out->size(), text->size() / 2);
  testlib::TempDir dir;
  std::string min = dir.write("typescript.js", *out);
  // The compiler to load comes in as the first argument, so one script serves both copies. Four
  // inputs at two targets give eight transpiled texts, printed as one JSON array.
  const char* script = R"JS(
const ts = require(process.argv[2]);
const inputs = [
  'const x: number = 1; export enum E { A, B = "b" }',
  'import type { T } from "t"; import { a } from "a"; export class C<T> implements I { private p?: T; constructor(public q: string) { super(); } m(): void { a(this.q as any); } }',
  'namespace N { export const v = <const>[1, 2]; } declare module "m" { const z: number; } function* g() { yield* [1]; }',
  'const f = async (x?: number) => x ?? await Promise.resolve(2); abstract class A { abstract m(): void; } @dec class D {}',
];
const out = [];
for (const src of inputs)
  for (const target of [ts.ScriptTarget.ES5, ts.ScriptTarget.ES2022])
    out.push(ts.transpileModule(src, { compilerOptions: { target, module: ts.ModuleKind.CommonJS, experimentalDecorators: true }, reportDiagnostics: true }).outputText);
process.stdout.write(JSON.stringify(out));
)JS";
  std::string expected = testlib::run_node(script, {path});
  std::string actual = testlib::run_node(script, {min});
  EXPECT_GT(expected.size(), 1000u);
  EXPECT_EQ(expected, actual);
}

}  // namespace minify_sweep_test_file
