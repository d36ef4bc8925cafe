// `solvane bundle` on projects without Babel: every module goes through the built-in transform.
// Skipped while this build has no built-in transform.
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "cli_fixture.h"

namespace {

namespace fs = std::filesystem;
using cli_test::Project;
using cli_test::solvane;

// Commands run against out_, so relative output paths such as `dist/web` land there and not in the
// project. GoogleTest builds a new fixture object for each test, so no test can pass on a bundle
// that another one left behind.
class Builtin : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so the tests need no check of their
  // own.
  void SetUp() override {
    if (!cli_test::builtin_transform_available()) GTEST_SKIP() << "the built-in transform is not in this build";
  }
  // Takes args by value because it puts the subcommand and the project root in front of them; the
  // caller's vector stays as it was. Entries are then named relative to the project, outputs
  // relative to out_.
  testlib::CommandResult bundle(const Project& project, std::vector<std::string> args) {
    args.insert(args.begin(), {"bundle", "--project-root", project.root()});
    return solvane(args, out_.path());
  }
  std::string node(const std::string& file) { return cli_test::run_bundle(file, out_.path()); }
  testlib::TempDir out_;
};

TEST_F(Builtin, SplitMainLoadsItsChunk) {
  Project project;
  project.write("lazy.ts", "export const word: string = 'lazy';\n");
  // A module: only modules get import() turned into a require the graph can follow.
  project.write("index.ts",
                "export {};\n"
                "console.log('main');\n"
                "import('./lazy').then((m) => console.log(m.word));\n");
  auto run = bundle(project, {"--entry", "index.ts", "--split", "--output-dir", "dist/web"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // canonical resolves symbolic links, as the path in the message is expected to be resolved, and
  // it throws when the directory is missing. It therefore has to come after the exit code check.
  const std::string dir = fs::canonical(out_ / "dist/web").string();
  // An exact match on stderr also rules out any warning beside the summary line.
  EXPECT_EQ(run.err, "solvane: wrote split bundle to " + dir + " (main.js + 1 chunk)\n");
  // The promise callback runs after the synchronous code, so `main` comes first, and `lazy`
  // appears only if main.js finds its chunk at run time.
  EXPECT_EQ(node(dir + "/main.js"), "main\nlazy\n");
}

TEST_F(Builtin, HermesCompilesLoweredAsyncGenerators) {
  const std::string hermesc = testlib::corpus_dir() + "/node_modules/hermes-compiler/hermesc/linux64-bin/hermesc";
  if (!fs::exists(hermesc)) GTEST_SKIP() << "hermes-compiler is not installed in tests/corpus";
  Project project;
  project.write("index.ts",
                "async function* count(n: number) { for (let i = 0; i < n; i++) yield i; }\n"
                "(async () => { for await (const i of count(3)) console.log(i); })();\n");
  // hermesc gets the bundle as input, so syntax that it cannot compile makes this build fail, not
  // a later run.
  auto run = bundle(project, {"--entry", "index.ts", "--hermes", "--output", "app.hbc", "--hermesc", hermesc});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Only the first eight bytes are compared, which leaves the rest free to change with the
  // compiler. On a shorter file substr returns what there is, so the comparison fails without an
  // exception.
  EXPECT_EQ(testlib::read_file(out_ / "app.hbc").substr(0, 8), std::string("\xc6\x1f\xbc\x03\xc1\x03\x19\x1f", 8));
  // The same text runs under Node.js.
  run = bundle(project, {"--entry", "index.ts", "--output", "app.js"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(node(out_ / "app.js"), "0\n1\n2\n");
}

TEST_F(Builtin, ExampleAppRendersItsChecklist) {
  const std::string app = testlib::source_dir() + "/examples/app";
  if (!fs::exists(app + "/node_modules/date-fns")) GTEST_SKIP() << "run scripts/setup: examples/app is not installed";
  // Calls solvane directly because bundle() would insert the root of a temporary Project, while
  // this app is built in place from the source tree.
  auto run = solvane(
      {"bundle", "--project-root", app, "--entry", "index.tsx", "--platform", "web", "--output", out_ / "app.js"},
      out_.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The image's URL depends on the asset route; its size comes from the file.
  const std::string html = std::regex_replace(node(out_ / "app.js"), std::regex("src=\"[^\"]*logo\\.png\""), "src");
  // One of the three tasks carries the `done` class, which matches `2 of 3 open`. The size 24 by
  // 16 stays in the expected text, while the regex has reduced the image's src attribute to a bare
  // name.
  EXPECT_EQ(html,
            "<main><img src width=\"24\" height=\"16\" alt=\"\"></img>"
            "<h1>Release checklist</h1><p>2 of 3 open</p><ul>"
            "<li class=\"task done\">Write the changelog <time>Jan 5</time></li>"
            "<li class=\"task\">Tag the release <time>Jan 9</time></li>"
            "<li class=\"task\">Announce it <time>Jan 12</time></li></ul></main>\n");
  auto minified = solvane({"bundle", "--project-root", app, "--entry", "index.tsx", "--minify", "--dev", "false",
                           "--output", out_ / "app.min.js"},
                          out_.path());
  ASSERT_EQ(minified.exit_code, 0) << minified.err;
  // Both outputs are compared as printed, without the regex, so the production build must also
  // give the image the same URL as the development build.
  EXPECT_EQ(node(out_ / "app.min.js"), node(out_ / "app.js"));
}

// Small projects whose bundles once built without complaint and failed at run time (or ran by
// luck): each is bundled with its options and run in Node.js.
TEST_F(Builtin, BundlesRunAsBuilt) {
  // The cases below fill this by position, so the order of the fields matters. Trailing fields may
  // be left out, and `{}` skips run_error when a later field is needed.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // the entry is the first
    std::vector<std::string> args;
    // Compared exactly even when the run is meant to fail, which pins how far the program got: an
    // unresolved require after a log still prints `first`, while a broken static import prints
    // nothing.
    std::string out;                 // what the bundle prints
    std::string run_error = {};      // when set, the run fails with this on stderr
    std::string build_err_has = {};  // a text the build's stderr holds
    std::string run_file = "out.js";
  };
  // In the deep JSON case, 600 nested arrays give n = 600: the innermost empty array still counts,
  // and its element 0 is undefined, which ends the loop. 1e400 overflows a double and must read as
  // Infinity, as JSON.parse gives.
  const std::vector<Case> cases = {
      {"a script's dynamic import",
       {{"index.js", "console.log('main');\nimport('./other').then((m) => console.log(m.word));\n"},
        {"other.js", "exports.word = 'other';\n"}},
       {"--output", "out.js"},
       "main\nother\n"},
      {"a script's dynamic import, split",
       {{"index.js", "console.log('main');\nimport('./other').then((m) => console.log(m.word));\n"},
        {"other.js", "exports.word = 'other';\n"}},
       {"--split", "--output-dir", "split"},
       "main\nother\n",
       {},
       "(main.js + 1 chunk)",
       "split/main.js"},
      {"a module imported statically and dynamically stays in the main bundle",
       {{"index.ts",
         "import { word } from './m';\nconsole.log('main', word);\n"
         "import('./m').then((m) => console.log('lazy', m.word));\n"},
        {"m.ts", "export const word: string = 'm';\n"}},
       {"--split", "--output-dir", "split"},
       "main m\nlazy m\n",
       {},
       "(main.js + 0 chunks)",
       "split/main.js"},
      {"refresh registration in a production build",
       {{"index.jsx", "export function App() { return <p>hi</p>; }\nconsole.log(App().type);\n"},
        {"node_modules/zoruz/package.json", "{\"name\":\"zoruz\"}"},
        {"node_modules/zoruz/jsx-dev-runtime.js", "exports.jsxDEV = (type) => ({ type });\n"}},
       {"--zoruz-refresh", "--dev", "false", "--output", "out.js"},
       "p\n"},
      {"JSON as JSON.parse reads it: deep, and numbers beyond the double range",
       {{"index.js",
         "let n = 0;\nfor (let x = require('./deep.json'); Array.isArray(x); x = x[0]) n++;\n"
         "console.log(n, require('./big.json').v);\n"},
        {"deep.json", std::string(600, '[') + std::string(600, ']')},
        {"big.json", "{\"v\": 1e400}\n"}},
       {"--output", "out.js"},
       "600 Infinity\n"},
      {"a broken module throws where it is imported",
       {{"index.js", "import { total } from './math';\nconsole.log('total is', total);\n"},
        {"math.js", "export const total = (;\n"}},
       {"--output", "out.js"},
       "",
       "math.js failed to build: ",
       "[parse error]"},
      {"a broken module throws in production too",
       {{"index.js", "import { total } from './math';\nconsole.log('total is', total);\n"},
        {"math.js", "export const total = (;\n"}},
       {"--dev", "false", "--minify", "--output", "out.js"},
       "",
       "math.js failed to build: "},
      {"an unresolved import throws where it is imported",
       {{"index.js", "console.log('first');\nconst { total } = require('./nowhere');\nconsole.log(total);\n"}},
       {"--output", "out.js"},
       "first\n",
       "unresolved dependency `./nowhere`",
       "[unresolved dependency]"},
  };
  // Each case gets its own project, but out_ is shared, so a later case overwrites `out.js` or
  // `split/main.js` from an earlier one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project project;
    for (const auto& [file, text] : c.files) project.write(file, text);
    std::vector<std::string> args{"--entry", c.files.front().first};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto built = bundle(project, args);
    // This holds for the cases with a parse error or an unresolved import too: the build succeeds,
    // and the error is thrown when the bundle runs. A failed assertion here ends the whole test,
    // so the remaining cases are not tried.
    ASSERT_EQ(built.exit_code, 0) << built.err;
    // Searching for an empty text succeeds at position 0, so cases that leave build_err_has out
    // pass this check.
    EXPECT_NE(built.err.find(c.build_err_has), std::string::npos) << built.err;
    testlib::RunOptions options;
    options.cwd = out_.path();
    // Run directly and not through node(), which returns just a string, because the exit code and
    // stderr are needed as well.
    auto run = testlib::run({testlib::node_exe(), out_ / c.run_file}, options);
    EXPECT_EQ(run.out, c.out) << run.err;
    if (c.run_error.empty()) {
      EXPECT_EQ(run.exit_code, 0) << run.err;
    } else {
      EXPECT_NE(run.exit_code, 0);
      EXPECT_NE(run.err.find(c.run_error), std::string::npos) << run.err;
    }
  }
}

// A tagged template keeps U+2028 and U+2029 raw (String.raw must see them), and the engine
// counts each as a line break: so must the module's map and the bundle's sections, or every
// later frame maps a line off.
TEST_F(Builtin, SourceMapCountsRawSeparatorsAsLines) {
  Project project;
  project.write("index.ts",
                "import { fail } from './thrower';\n"
                "const raw: string = String.raw`a\u2028b\u2029c`;\n"
                "console.log(raw.length);\nfail();\n");
  project.write("thrower.ts",
                "const s = String.raw`x\u2028y`;\n"
                "export function fail(): never {\n"
                "  throw new Error(s);\n"
                "}\n");
  for (std::string_view minify : {"", "--minify"}) {
    SCOPED_TRACE(minify);
    std::vector<std::string> args{"--entry", "index.ts", "--source-map", "--output", "index.js"};
    // The flag is added only when set, since an empty string would reach the command as an
    // argument of its own. emplace_back is needed because a string_view does not convert to
    // std::string implicitly.
    if (!minify.empty()) args.emplace_back(minify);
    auto run = bundle(project, args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string mapped = testlib::run_node(R"(
const fs = require('fs');
const { SourceMapConsumer } = require('source-map');
const [bundle, mapFile] = process.argv.slice(2);
let stack = '';
const log = console.log;
console.log = () => {};
try { require(bundle); } catch (e) { stack = e.stack; }
console.log = log;
const map = JSON.parse(fs.readFileSync(mapFile, 'utf8'));
const frame = stack.split('\n').find((l) => l.includes(bundle));
const [, line, column] = /:(\d+):(\d+)\)?$/.exec(frame);
SourceMapConsumer.with(map, null, (consumer) => {
  const pos = consumer.originalPositionFor({ line: Number(line), column: Number(column) - 1 });
  process.stdout.write(`${pos.source.split('/').pop()}:${pos.line}`);
});
)",
                                                 {out_ / "index.js", out_ / "index.js.map"});
    // The same position is expected with and without --minify, although the generated lines and
    // columns differ.
    EXPECT_EQ(mapped, "thrower.ts:3");
  }
}

// The shared end-to-end app with its stub packages and the corpus packages linked in.
void fill_e2e_app(const Project& project) {
  const std::string fixtures = testlib::source_dir() + "/tests/e2e/fixtures";
  // The app is copied, so links are added to the temporary project and not to the source tree.
  // Without an overwrite option the copy throws if a file already exists, so this must run on a
  // project that does not hold the app yet.
  fs::copy(fixtures + "/app", project.root(), fs::copy_options::recursive);
  for (const char* name : {"zoruz", "zoruz-native", "zoruz-native-web"}) {
    project.link_package(name, fixtures + "/packages/" + name);
  }
  // Linked apart from the loop above because its directory name differs from its package name.
  project.link_package("@zoruz-native/assets-registry", fixtures + "/packages/assets-registry");
  for (const char* name : {"lodash-es", "date-fns", "rxjs", "three", "zod", "d3"}) {
    project.link_package(name, testlib::corpus_dir() + "/node_modules/" + name);
  }
}

TEST_F(Builtin, E2eAppPrintsWhatEsbuildsBundlePrints) {
  Project project;
  fill_e2e_app(project);
  auto run = bundle(project, {"--entry", "esbuild-entry.tsx", "--output", "ours.js"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  testlib::RunOptions options;
  options.cwd = project.root();
  // Runs in the project root, where the relative entry and the linked packages resolve, and writes
  // to out_ by full path. The define and the JSX flags put the peer in development mode with the
  // same runtime package, so that both bundles should print the same.
  auto peer = testlib::run(
      {testlib::corpus_dir() + "/node_modules/.bin/esbuild", "esbuild-entry.tsx", "--bundle", "--jsx=automatic",
       "--jsx-dev", "--jsx-import-source=zoruz", "--define:process.env.NODE_ENV=\"development\"",
       "--outfile=" + (out_ / "theirs.js"), "--log-level=error"},
      options);
  ASSERT_EQ(peer.exit_code, 0) << peer.err;
  const std::string ours = node(out_ / "ours.js");
  EXPECT_EQ(ours, node(out_ / "theirs.js"));
  // Two empty outputs would also be equal, so this shows that the app ran and took its development
  // branch.
  EXPECT_NE(ours.find("development"), std::string::npos);
}

TEST_F(Builtin, E2eAppRunsOnIos) {
  Project project;
  fill_e2e_app(project);
  // No peer bundle is built for this platform, so the output is checked for markers and not
  // against a full text.
  auto run = bundle(project, {"--entry", "index.tsx", "--platform", "ios", "--output", "ios.js"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string out = node(out_ / "ios.js");
  EXPECT_EQ(out.find("failed:"), std::string::npos) << out;
  // Needed beside the check above, which a bundle that printed nothing would pass.
  EXPECT_NE(out.find("import(): "), std::string::npos) << out;
}

}  // namespace
