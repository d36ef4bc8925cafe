// `solvane bundle` end to end from the command line: every output form, its files and messages,
// the degraded-module report and the option checks. The projects here use the Babel fixture's
// own Babel, which also carries modules when the built-in transform cannot.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "chains.h"
#include "cli_fixture.h"

namespace {

namespace fs = std::filesystem;
using cli_test::Project;
using cli_test::solvane;

// Runs the solvane executable as a child process and judges it from outside: exit status or ending
// signal, the text on standard output and standard error, the files left on disk, and what Node
// prints when it runs the result. The first group of tests shares a fixture that lays out a small
// project mixing TypeScript, Flow and CommonJS, with a separate scratch directory as the working
// directory. The later groups make projects of their own for bad input, interrupted writes,
// outside tools and special module contents. Messages are compared as literal text, so rewording
// one in the program means changing it here. The tests that send signals depend on order: set up a
// way to see progress, start the process, wait for that sign, signal, then reap.
constexpr std::string_view kIndex = R"(import { total } from './ledger';
const legacy = require('./legacy');

interface Line {
  label: string;
  cents: number;
}

const lines: Line[] = [
  { label: 'tea', cents: 250 },
  { label: 'cake', cents: 325 },
];

console.log(`${legacy.greet('babel')} total=${total(lines.map((line: Line) => line.cents))}`);
)";

constexpr std::string_view kLedger = R"(// @flow
export function total(values: Array<number>): number {
  let sum: number = 0;
  for (const value of values) sum += value;
  return sum;
}
)";

// Plain CommonJS, loaded by `require` from a module that also uses `import`. It doubles as a
// forbidden output target: the transform cache test points --output at this file and then compares
// it with this text.
constexpr std::string_view kLegacy = R"(exports.greet = function (name) {
  return 'hello ' + name;
};
)";

// 250 + 325 = 575 cents, and greet('babel') gives "hello babel"; the newline is console.log's. Any
// route that keeps the program's meaning must print this, so tests compare it instead of the
// bundle text.
constexpr std::string_view kExpected = "hello babel total=575\n";

// Fixture for tests that need the Babel project. Sources live in project_ and the command runs in
// out_, so a path resolved against the wrong one of the two shows up as a missing or misplaced
// file.
class BundleCommand : public ::testing::Test {
 protected:
  // A skip here also keeps the test body from running, so project_ stays empty without being
  // dereferenced by project() or bundle().
  void SetUp() override {
    if (!cli_test::babel_fixture_installed()) {
      GTEST_SKIP() << "run scripts/setup: tests/fixtures/babel-flow-app has no node_modules";
    }
    // Made only after the check above, since a Project asked for with `true` relies on the
    // installed Babel fixture.
    project_.emplace(true);
    project_->write("src/index.ts", kIndex);
    project_->write("src/ledger.js", kLedger);
    project_->write("src/legacy.js", kLegacy);
  }

  // Valid only once SetUp has filled project_. The const applies to the object, not to the
  // directory behind it: tests still write files through this reference.
  const Project& project() const { return *project_; }
  // Runs solvane in the scratch directory (the cwd), with the project as its root.
  testlib::CommandResult bundle(std::vector<std::string> args,
                                std::vector<std::pair<std::string, std::string>> env = {}) {
    // The subcommand and root go in front of the caller's options: {"--entry", "src/index.ts"}
    // becomes `bundle --project-root <root> --entry src/index.ts`. A relative --entry is then
    // found under the root, while a relative --output or --cache-dir lands in out_.
    args.insert(args.begin(), {"bundle", "--project-root", project().root()});
    return solvane(args, out_.path(), std::move(env));
  }
  // Runs the file with the scratch directory as its working directory and hands back what it
  // printed, ready to compare with kExpected.
  std::string node(const std::string& file) { return cli_test::run_bundle(file, out_.path()); }

  // Optional because it can only be built after SetUp has seen that the fixture is installed.
  std::optional<Project> project_;
  // Starts empty and holds nothing but what the commands write, which lets a test assert that a
  // refused run left no file at all.
  testlib::TempDir out_;
};

// With --output the command is silent on both streams, so the exact empty comparisons catch a
// stray notice as well as a bundle that leaks to standard output.
TEST_F(BundleCommand, BabelRouteStripsTypeScriptAndFlowAndRunsCommonJs) {
  auto run = bundle({"--entry", "src/index.ts", "--transformer", "babel", "--output", "app.js"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(node(out_ / "app.js"), kExpected);
}

// The run without --output gives the reference text, and the file written later must match it byte
// for byte. Between them the same command is run without its parent directory, so the one thing
// that changes between failure and success is create_directory.
TEST_F(BundleCommand, PlainGoesToStdoutOrToARelativeOutputUnderTheCwd) {
  auto to_stdout = bundle({"--entry", "src/index.ts"});
  ASSERT_EQ(to_stdout.exit_code, 0) << to_stdout.err;
  EXPECT_EQ(to_stdout.err, "");
  auto to_file = bundle({"--entry", "src/index.ts", "--output", "out/app.js"}, {});
  // The parent directory is not made for a plain output.
  EXPECT_EQ(to_file.exit_code, 1);
  EXPECT_NE(to_file.err.find("Error: write out/app.js\n\nCaused by:\n    No such file or directory"), std::string::npos)
      << to_file.err;
  fs::create_directory(out_ / "out");
  to_file = bundle({"--entry", "src/index.ts", "--output", "out/app.js"});
  ASSERT_EQ(to_file.exit_code, 0) << to_file.err;
  EXPECT_EQ(testlib::read_file(out_ / "out/app.js"), to_stdout.out);
  // The working directory and the project root differ here, so this shows that the relative output
  // was taken from the first and not from the second.
  EXPECT_FALSE(fs::exists(project().path("out")));
  EXPECT_EQ(node(out_ / "out/app.js"), kExpected);
}

// Comparing whole texts means that neither module order nor anything else in the bundle may depend
// on which transform finishes first. Both exit codes are asserted before that, because two failed
// runs with empty output would also compare equal.
TEST_F(BundleCommand, SequentialAndParallelBuildsGiveTheSameBundle) {
  auto parallel = bundle({"--entry", "src/index.ts"});
  auto sequential = bundle({"--entry", "src/index.ts"}, {{"SOLVANE_SEQUENTIAL", ""}});
  ASSERT_EQ(parallel.exit_code, 0) << parallel.err;
  ASSERT_EQ(sequential.exit_code, 0) << sequential.err;
  EXPECT_EQ(parallel.out, sequential.out);
}

// The order of the runs matters. The uncached one comes first and supplies the reference text; the
// cold one fills the directory and the warm one reads it. Both must reproduce the reference, so
// neither storing nor loading a transform may change the bundle.
TEST_F(BundleCommand, TransformCacheOnlyWhereCacheDirSays) {
  auto uncached = bundle({"--entry", "src/index.ts"});
  ASSERT_EQ(uncached.exit_code, 0) << uncached.err;
  // Checked before any run has been given --cache-dir, so a directory found here could only come
  // from a default location inside the project.
  EXPECT_FALSE(fs::exists(project().path(".krova-cache/solvane-transform")));
  auto cold = bundle({"--entry", "src/index.ts", "--cache-dir", "cache"});
  ASSERT_EQ(cold.exit_code, 0) << cold.err;
  ASSERT_TRUE(fs::is_directory(out_ / "cache"));
  EXPECT_FALSE(fs::is_empty(out_ / "cache"));
  auto warm = bundle({"--entry", "src/index.ts", "--cache-dir", "cache"});
  ASSERT_EQ(warm.exit_code, 0) << warm.err;
  EXPECT_EQ(warm.out, uncached.out);
  EXPECT_EQ(cold.out, uncached.out);
}

// The transforms of a build are in the cache when the command ends, whether its output was
// written or not: a later build finds every one of them.
TEST_F(BundleCommand, TransformsAreCachedWhetherOrNotTheOutputIsWritten) {
  // The exit code expected of the first build, next to the output path that brings it about. The
  // cache expectation is the same for each case and therefore is not part of the row.
  struct Case {
    const char* name;
    std::string output;
    int exit_code;
  };
  // The second path fails because `missing` does not exist under the working directory. The third
  // is refused because it names a source module of the same build. The transforms have succeeded
  // in both, so they must be kept.
  const Case cases[] = {
      {"written", "app.js", 0},
      {"output directory missing", "missing/app.js", 1},
      {"output is a module", project().path("src/legacy.js"), 1},
  };
  // Counts the .pack files, adding each comparison as 0 or 1. The is_directory test makes a cache
  // that was never created count as 0, where directory_iterator would throw.
  auto packs = [](const fs::path& dir) {
    std::size_t n = 0;
    if (fs::is_directory(dir))
      for (const auto& file : fs::directory_iterator(dir)) n += file.path().extension() == ".pack";
    return n;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `&c - cases` is the index of the row, giving cache-0, cache-1 and cache-2; it works only
    // because the loop takes c by reference. With a directory for each case the pack count starts
    // from zero, so a pack from an earlier row cannot stand in for a missing one.
    const fs::path cache = out_ / (std::string("cache-") + std::to_string(&c - cases));
    auto first = bundle({"--entry", "src/index.ts", "--cache-dir", cache.string(), "--output", c.output});
    EXPECT_EQ(first.exit_code, c.exit_code) << first.err;
    EXPECT_EQ(packs(cache), 1u);
    // A warm build adds nothing: every transform was found.
    auto warm = bundle({"--entry", "src/index.ts", "--cache-dir", cache.string()});
    // This build writes to standard output, so it succeeds even in the rows whose --output had to
    // fail.
    ASSERT_EQ(warm.exit_code, 0) << warm.err;
    // Still one pack after the second build. A transform lost by the first build would have been
    // made again here and stored in a new one.
    EXPECT_EQ(packs(cache), 1u);
    // In the refused row this is the file named as output, so it must still hold its source text.
    EXPECT_EQ(testlib::read_file(project().path("src/legacy.js")), kLegacy);
  }
}

// A module only Babel can read (Flow types without the pragma) is cached under the Babel key, so
// an edit of the Babel configuration is seen by the next cached build.
TEST_F(BundleCommand, BabelRetryEntriesFollowTheBabelConfig) {
  // The annotations come without `@flow`, in a .js file. The label is printed through a string
  // literal so that a Babel plugin can change it later without any edit to this source.
  project().write("src/untagged.js", "const label = (x: string): string => x;\nconsole.log(label('before'));\n");
  auto first = bundle({"--entry", "src/untagged.js", "--cache-dir", "cache", "--output", "first.js"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(node(out_ / "first.js"), "before\n");
  const std::string config = testlib::read_file(project().path("babel.config.js"));
  // Puts an inline plugin at the head of the plugin list that rewrites the literal 'before' to
  // 'after'. The module and the cache directory stay the same between the two builds, so the
  // configuration is the only reason for the second to differ: printing "before" again would mean
  // a stale entry was used.
  const std::string edited = std::regex_replace(config, std::regex("plugins: \\["),
                                                "plugins: [() => ({ visitor: { StringLiteral(p) { if (p.node.value === "
                                                "'before') p.node.value = 'after'; } } }), ");
  // If the configuration no longer contained `plugins: [`, the replacement would do nothing and
  // the second build would rightly repeat the first. This stops the test at the cause.
  ASSERT_NE(edited, config);
  // Removing the name first makes the write create a new file. If the name is a link into the
  // shared fixture, writing through it would change the configuration for other tests too.
  fs::remove(project().path("babel.config.js"));
  project().write("babel.config.js", edited);
  auto second = bundle({"--entry", "src/untagged.js", "--cache-dir", "cache", "--output", "second.js"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(node(out_ / "second.js"), "after\n");
}

// Without the option a bundle is a development one. The option takes its value after an equals
// sign, as here, or as a separate argument, as in the Hermes test that passes `--dev false`.
TEST_F(BundleCommand, ProductionBundleSaysSo) {
  auto dev = bundle({"--entry", "src/index.ts"});
  auto prod = bundle({"--entry", "src/index.ts", "--dev=false"});
  ASSERT_EQ(prod.exit_code, 0) << prod.err;
  EXPECT_NE(dev.out.find("__DEV__=true"), std::string::npos);
  EXPECT_NE(prod.out.find("__DEV__=false"), std::string::npos);
}

TEST_F(BundleCommand, WholeTextReachesASlowPipe) {
  // Far more than a pipe holds, read only after a pause.
  project().write("src/legacy.js", std::string(kLegacy) + "exports.pad = '" + std::string(300000, 'x') + "';\n");
  // The same build written to a file is the reference. Both runs happen after legacy.js was
  // enlarged, so the two texts have to be identical.
  auto whole = bundle({"--entry", "src/index.ts", "--output", "whole.js"});
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  // A shell is needed to build the pipe. The program path arrives as `$0` and its arguments as
  // `$@`, so no path has to be quoted into the script text.
  testlib::RunOptions options;
  options.cwd = out_.path();
  options.env = {{"SOLVANE_CONFIG_CACHE", "0"}};
  auto piped = testlib::run({"sh", "-c", "\"$0\" \"$@\" | { sleep 1; cat > piped.js; }", SOLVANE_EXE, "bundle",
                             "--project-root", project().root(), "--entry", "src/index.ts"},
                            options);
  // A shell pipeline reports the status of its last command, here the group that ends in cat. The
  // proof that solvane wrote everything is the comparison of the texts below.
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  const std::string text = testlib::read_file(out_ / "piped.js");
  // Makes sure the padding really is in the bundle. A shorter text could fit into the pipe at once
  // and would never make the writer wait for its reader.
  EXPECT_GT(text.size(), 300000u);
  EXPECT_EQ(text, testlib::read_file(out_ / "whole.js"));
}

TEST_F(BundleCommand, ClosedStdoutIsAWriteError) {
  auto run = cli_test::solvane_to_closed_pipe({"bundle", "--project-root", project().root(), "--entry", "src/index.ts"},
                                              out_.path());
  // A signal of 0 shows that SIGPIPE did not end the process. The write itself has to fail, which
  // is what allows a proper message and exit code 1.
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.err.starts_with("Error: write stdout\n\nCaused by:\n    Broken pipe")) << run.err;
}

TEST_F(BundleCommand, SourceMapMapsAThrownErrorBackToItsLine) {
  project().write("src/thrower.ts",
                  "type Reason = string;\n"
                  "export function fail(reason: Reason): never {\n"
                  "  const text: string = 'failed: ' + reason;\n"
                  "  throw new Error(text);\n"
                  "}\n");
  project().write("src/main.ts", "import { fail } from './thrower';\nfail('now');\n");
  auto run = bundle({"--entry", "src/main.ts", "--source-map", "--output", "index.js"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string text = testlib::read_file(out_ / "index.js");
  // The comment names the map by file name alone, as the two files lie side by side, and it must
  // be the last line of the bundle.
  EXPECT_TRUE(text.ends_with("\n//# sourceMappingURL=index.js.map\n")) << text.substr(text.size() - 80);
  ASSERT_TRUE(fs::exists(out_ / "index.js.map"));
  // The script loads the bundle, catches the error and takes the first stack frame that names the
  // bundle file. Node counts columns from 1 and the source-map library from 0, hence the `- 1`;
  // both count lines from 1, so the line goes in unchanged.
  const std::string mapped = testlib::run_node(R"(
const fs = require('fs');
const { SourceMapConsumer } = require('source-map');
const [bundle, mapFile] = process.argv.slice(2);
let stack = '';
try { require(bundle); } catch (e) { stack = e.stack; }
const map = JSON.parse(fs.readFileSync(mapFile, 'utf8'));
const frame = stack.split('\n').find((l) => l.includes(bundle));
const [, line, column] = /:(\d+):(\d+)\)?$/.exec(frame);
SourceMapConsumer.with(map, null, (consumer) => {
  const pos = consumer.originalPositionFor({ line: Number(line), column: Number(column) - 1 });
  process.stdout.write(`${map.file} ${pos.source.split('/').pop()}:${pos.line}`);
});
)",
                                               {out_ / "index.js", out_ / "index.js.map"});
  EXPECT_EQ(mapped, "index.js thrower.ts:4");
}

TEST_F(BundleCommand, HermesWritesBytecodeOnly) {
  const std::string hermesc = testlib::corpus_dir() + "/node_modules/hermes-compiler/hermesc/linux64-bin/hermesc";
  // The compiler is a Linux binary from the test corpus, which may not be installed; the two tests
  // after this one do without it.
  if (!fs::exists(hermesc)) GTEST_SKIP() << "hermes-compiler is not installed in tests/corpus";
  auto run =
      bundle({"--entry", "src/index.ts", "--hermes", "--source-map", "--output", "app.hbc", "--hermesc", hermesc});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string bytes = testlib::read_file(out_ / "app.hbc");
  EXPECT_EQ(bytes.substr(0, 8), std::string("\xc6\x1f\xbc\x03\xc1\x03\x19\x1f", 8));
  // --source-map is accepted next to --hermes as long as --output is given, but no map file may
  // remain beside the bytecode.
  EXPECT_FALSE(fs::exists(out_ / "app.hbc.map"));
  EXPECT_EQ(fs::directory_iterator(out_.path())->path().filename(), "app.hbc");

  // Found under the project's node_modules when not given.
  project().link_package("hermes-compiler", testlib::corpus_dir() + "/node_modules/hermes-compiler");
  // No --hermesc this time, so the compiler has to be found through the package just linked. Only
  // the first eight bytes are compared, because this is a production build and the rest may differ
  // from the earlier file.
  run = bundle({"--entry", "src/index.ts", "--hermes", "--dev", "false", "--output", "found.hbc"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(testlib::read_file(out_ / "found.hbc").substr(0, 8), bytes.substr(0, 8));

  // The compiler named on the command line is the one used: the linked package is still in place,
  // yet a wrong path fails instead of falling back to it. Nothing may be left under the output
  // name.
  run = bundle({"--entry", "src/index.ts", "--hermes", "--output", "x.hbc", "--hermesc", "/nonexistent/hermesc"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.err.starts_with("Error: hermesc compilation failed\n\nCaused by:")) << run.err;
  EXPECT_FALSE(fs::exists(out_ / "x.hbc"));
}

TEST_F(BundleCommand, HermesOptimisesExactlyTheProductionBundle) {
  // A stand-in compiler that records its arguments and writes the output it is asked for.
  const std::string log = out_ / "hermesc.log";
  // Each run appends its arguments as one line to the log. The loop then shifts through them and,
  // on reaching `-out`, writes "hbc" to the path that follows; it stops with one argument left, so
  // `$2` exists whenever it is used.
  const std::string fake = project().write(
      "fake-hermesc", "#!/bin/sh\necho \"$@\" >> '" + log +
                          "'\n"
                          "while [ $# -gt 1 ]; do [ \"$1\" = -out ] && echo hbc > \"$2\"; shift; done\n");
  fs::permissions(fake, fs::perms::owner_all);
  // The development build must come first, because the checks below tell the two runs apart only
  // by their order in the log.
  ASSERT_EQ(bundle({"--entry", "src/index.ts", "--hermes", "--output", "dev.hbc", "--hermesc", fake}).exit_code, 0);
  ASSERT_EQ(bundle({"--entry", "src/index.ts", "--hermes", "--output", "prod.hbc", "--hermesc", fake, "--dev=false"})
                .exit_code,
            0);
  const std::string runs = testlib::read_file(log);
  // The first newline ends the line of the development run, and whatever follows belongs to the
  // production run.
  const std::size_t split = runs.find('\n');
  ASSERT_NE(split, std::string::npos) << runs;
  // The spaces around `-O` make it match as an argument of its own, so neither `-out` nor a longer
  // option that begins with `-O` counts.
  EXPECT_EQ(runs.substr(0, split).find(" -O "), std::string::npos) << runs;
  EXPECT_NE(runs.substr(split).find(" -O "), std::string::npos) << runs;
  EXPECT_EQ(testlib::read_file(out_ / "prod.hbc"), "hbc\n");
}

// The fixture project has no hermes-compiler linked into it here, so both the option and the
// search under node_modules come up empty. The message is compared whole because it tells the user
// which option to pass.
TEST_F(BundleCommand, HermesWithoutACompilerAsksForOne) {
  auto run = bundle({"--entry", "src/index.ts", "--hermes", "--output", "app.hbc"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "Error: could not locate hermesc; pass --hermesc <path>\n");
}

// One builtin is reached by `import` and the other by `require`, so both forms have to be left to
// Node instead of being resolved as project modules.
TEST_F(BundleCommand, ServerBuildRunsUnderNodeWithItsBuiltins) {
  project().write("src/server.ts",
                  "import * as path from 'path';\nconst os = require('os');\n"
                  "console.log(path.basename('/a/b.txt') + ' ' + typeof os.platform);\n");
  auto run = bundle({"--entry", "src/server.ts", "--server", "--output", "server.js"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(testlib::read_file(out_ / "server.js").find("$$require_external"), std::string::npos);
  EXPECT_EQ(node(out_ / "server.js"), "b.txt function\n");
}

// Minified text may change freely from one release to the next, so only its behaviour is fixed
// here.
TEST_F(BundleCommand, MinifiedBundleRunsTheSame) {
  auto run = bundle({"--entry", "src/index.ts", "--minify", "--output", "min.js"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(node(out_ / "min.js"), kExpected);
}

// Parameter defaults read the names around their function, not the body's declarations, once
// the module's locals are renamed.
TEST_F(BundleCommand, MinifiedDefaultsReadTheNamesAroundTheirFunction) {
  // In g the default reads the outer h, so it returns 1 and not the inner function. In wrap the
  // default closure sees 'outer' while the body sees 'inner'. In arrow c is the outer 1 and the
  // body's h is 2, which makes 3. Renaming that merged any of these pairs would change the printed
  // line.
  project().write("src/defaults.js",
                  "var h = 1;\n"
                  "function g(a = h) { function h() {} return a; }\n"
                  "function wrap() { var x = 'outer'; function k(b = () => x) { var x = 'inner'; return [b(), "
                  "x].join(); } return k(); }\n"
                  "const arrow = (c = h) => { var h = 2; return c + h; };\n"
                  "console.log(g(), wrap(), arrow());\n");
  // The plain bundle is built and run as well, so a failure shows whether the minifier or an
  // earlier step is to blame.
  auto run = bundle({"--entry", "src/defaults.js", "--output", "plain.js"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  run = bundle({"--entry", "src/defaults.js", "--minify", "--output", "min.js"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(node(out_ / "plain.js"), "1 outer,inner 3\n");
  EXPECT_EQ(node(out_ / "min.js"), "1 outer,inner 3\n") << testlib::read_file(out_ / "min.js");
}

// A Babel configuration without the CommonJS plugin leaves `import()` calls in its output: they
// are dependencies all the same, in the plain and the split bundle.
TEST_F(BundleCommand, ImportCallsLeftByBabelAreFollowed) {
  // With only the TypeScript preset, Babel leaves the `import()` in its output. The bundler
  // therefore has to find the dependency in the transformed code.
  project().write("babel.config.js", "module.exports = { presets: ['@babel/preset-typescript'] };\n");
  project().write("src/lazy.js",
                  "console.log('main');\nimport('./legacy').then((m) => console.log(m.greet('lazy')));\n");
  auto run = bundle({"--entry", "src/lazy.js", "--transformer", "babel", "--output", "lazy.js"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // 'main' comes first because the callback of `import()` runs only after the module's own
  // statements have finished, even when the target is already in the same file.
  EXPECT_EQ(node(out_ / "lazy.js"), "main\nhello lazy\n");
  run = bundle({"--entry", "src/lazy.js", "--transformer", "babel", "--split", "--output-dir", "split"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The lazily imported module gets a chunk of its own. The singular "1 chunk" is part of the
  // text; zero is written "0 chunks" in a later test.
  EXPECT_NE(run.err.find("(main.js + 1 chunk)"), std::string::npos) << run.err;
  EXPECT_EQ(node(out_ / "split/main.js"), "main\nhello lazy\n");
}

TEST_F(BundleCommand, DegradedModulesAreReportedAndTheBuildSucceeds) {
  // The file has a missing dependency and a syntax error, but only the syntax error is reported.
  // With the unresolved './nowhere' of entry.ts that makes 2 issues, not 3: the imports of a
  // module that cannot be parsed add none of their own.
  project().write("src/broken.ts", "import './legacy';\nrequire('./missing');\nexport const = ;\n");
  project().write("src/entry.ts", "import './broken';\nrequire('./nowhere');\nconsole.log('ran');\n");
  auto run = bundle({"--entry", "src/entry.ts", "--output", "degraded.js"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(run.err.starts_with("solvane: build completed with 2 issues (modules degraded):\n")) << run.err;
  EXPECT_NE(run.err.find("  - [unresolved dependency] " + project().path("src/entry.ts") + "\n"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("  - [parse error] " + project().path("src/broken.ts") + "\n      "), std::string::npos)
      << run.err;
  // Degraded modules do not stop the bundle from being written, and the exit code stays 0.
  EXPECT_TRUE(fs::exists(out_ / "degraded.js"));

  // The report comes after the whole build and before the option check.
  run = bundle({"--entry", "src/entry.ts", "--split"});
  // The option error decides the exit code now, although the same degraded build on its own ended
  // with 0.
  EXPECT_EQ(run.exit_code, 1);
  const std::size_t report = run.err.find("solvane: build completed with 2 issues");
  const std::size_t error = run.err.find("Error: --split requires --output-dir\n");
  ASSERT_NE(report, std::string::npos) << run.err;
  ASSERT_NE(error, std::string::npos) << run.err;
  EXPECT_LT(report, error);
}

// The project builds without issues, so standard error holds the option error and nothing else,
// and the whole text can be compared.
TEST_F(BundleCommand, OptionCombinationsAreCheckedAfterTheBuild) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The rows also fix which complaint wins when several apply. `--split --hermes --output o` lacks
  // an output directory too, but the forbidden combination is named first; `--source-map --hermes`
  // without an output is answered for --source-map and not for --hermes.
  const std::vector<Case> cases = {
      {{"--split", "--source-map", "--output-dir", "d"}, "--split cannot be combined with --source-map or --hermes"},
      {{"--split", "--hermes", "--output", "o"}, "--split cannot be combined with --source-map or --hermes"},
      {{"--split", "--output", "o"}, "--split requires --output-dir"},
      {{"--source-map"}, "--source-map requires --output"},
      {{"--source-map", "--hermes"}, "--source-map requires --output"},
      {{"--hermes", "--output-dir", "d"}, "--hermes requires --output (the .hbc path)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--entry", "src/index.ts"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto run = bundle(args);
    SCOPED_TRACE(c.error);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "Error: " + c.error + "\n");
    EXPECT_EQ(run.out, "");
  }
  // Checked once after the loop, as the working directory is shared by the rows: none of the
  // refused runs may have written a file or made the directory `d`.
  EXPECT_TRUE(fs::is_empty(out_.path()));
}

TEST_F(BundleCommand, SplitWithoutADynamicImportHasNoChunk) {
  // Neither `flat` nor `flat/web` exists beforehand. A split build makes its output directory with
  // the parents, while a plain output expects its parent to be there.
  auto run = bundle({"--entry", "src/index.ts", "--split", "--output-dir", "flat/web"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The message shows the resolved path, so the expectation goes through canonical as well; the
  // scratch directory may itself be reached through a link. The call needs the directory to exist,
  // hence its place after the run.
  EXPECT_EQ(run.err,
            "solvane: wrote split bundle to " + fs::canonical(out_ / "flat/web").string() + " (main.js + 0 chunks)\n");
  EXPECT_EQ(node(out_ / "flat/web/main.js"), kExpected);
}

// The project takes its defaults from a stub of the Expo config package and then sets one option
// that solvane cannot reproduce. The command runs in the project directory without --project-root,
// so the working directory serves as the root.
TEST(BundleConfig, RefusedKrovaConfigStopsBundleButNotServe) {
  Project project;
  fs::create_directories(project.path("node_modules"));
  fs::copy(testlib::source_dir() + "/tests/fixtures/expo-default-config-stub", project.path("node_modules/expo"),
           fs::copy_options::recursive);
  project.write("krova.config.js",
                "const { getDefaultConfig } = require('expo/krova-config');\n"
                "const config = getDefaultConfig(__dirname);\n"
                "config.serializer.customSerializer = async () => '';\n"
                "module.exports = config;\n");
  project.write("index.js", "console.log(1);\n");
  auto run = solvane({"bundle", "--entry", "index.js"}, project.root());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.err.starts_with("Error: solvane cannot honor this project's krova.config.js")) << run.err;
  // The refusal lists the offending setting by its path in the configuration, so that the user can
  // find it.
  EXPECT_NE(run.err.find("  - serializer.customSerializer (custom bundle output)"), std::string::npos);
  EXPECT_EQ(run.out, "");

  // serve warns first, then goes on (here to its platform check).
  run = solvane({"serve", "--platform", "macos"}, project.root());
  // The unknown platform is there to make serve end by itself with an error, after the warning has
  // been printed.
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.err.starts_with("\n\u26A0\uFE0F  solvane: solvane cannot honor")) << run.err;
  // The end of the warning and the platform error are matched as one string, which proves their
  // order as well as their presence.
  EXPECT_NE(run.err.find("incorrect).\n\nError: unknown platform: macos\n"), std::string::npos) << run.err;

  // The switch lets bundle go on.
  run = solvane({"bundle", "--entry", "index.js"}, project.root(), {{"SOLVANE_IGNORE_KROVA_CONFIG", "1"}});
  EXPECT_EQ(run.err.find("cannot honor"), std::string::npos) << run.err;
}

}  // namespace

namespace {

// Runs solvane under bash with a limit on the size of any file it writes (in KiB), SIGXFSZ
// ignored, so that a write past the limit fails with EFBIG as on a full disk.
testlib::CommandResult solvane_with_file_limit(int kib, const std::vector<std::string>& args, const std::string& cwd) {
  // The empty trap makes bash ignore SIGXFSZ, and an ignored signal stays ignored across exec. The
  // exec also puts solvane in the place of the shell, so the exit code and signal in the result
  // are its own. A limit of 64 allows files of 65,536 bytes.
  std::vector<std::string> argv{"/bin/bash", "-c",
                                "ulimit -f " + std::to_string(kib) + "; trap '' XFSZ; exec \"$0\" \"$@\"", SOLVANE_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  testlib::RunOptions options;
  options.cwd = cwd;
  options.env.emplace_back("SOLVANE_CONFIG_CACHE", "0");
  return testlib::run(argv, options);
}

// No run here may write anything. One project serves all the rows, so a file damaged by an early
// row would still be noticed by the comparisons after the loop.
TEST(BundleInput, BadEntriesRootsAndOutputsAreRefusedByName) {
  Project project;
  // The entry requires a file called app.js.map, which makes that name a module of the build. This
  // is how the source map row gets a map path that collides while the bundle path itself is free.
  const std::string entry = project.write("index.js",
                                          "require('./dep');\nrequire('./app.js.map');\nrequire('./"
                                          "data.json');\nrequire('./style.css');\nconsole.log('ran');\n");
  const std::string dep = project.write("dep.js", "module.exports = 1;\n");
  // A second name of a module read for the build, and a module that is never read (a style sheet).
  const std::string data = project.write("data.json", "[1]\n");
  const std::string style = project.write("style.css", "a {}\n");
  // A hard link has no target to resolve: both names are equal owners of one file. Comparing
  // resolved paths would miss it, so the refusal has to rest on the identity of the file.
  ASSERT_EQ(::link(data.c_str(), project.path("data-link.js").c_str()), 0);
  // Opening a FIFO for reading blocks until a writer appears, so the entry's type must be checked
  // before it is read or the run would hang.
  ASSERT_EQ(::mkfifo(project.path("pipe.js").c_str(), 0600), 0);
  // A link from inside the project back to its root, so that same/dep.js is dep.js under another
  // path.
  fs::create_directory_symlink(project.root(), project.path("same"));
  const std::string out_dir = project.root();
  // The error is a part of the expected standard error, not the whole of it.
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string error;
  };
  // In the bytecode row the compiler is /bin/false, so the run would fail in any case; the
  // expected text shows that the output path is refused before the compiler gets its turn. The
  // dependency rows expect the path as the user typed it, followed by the module's own path.
  const std::vector<Row> rows = {
      {"missing entry",
       {"--entry", "missing.js"},
       "Caused by:\n    entry " + project.path("missing.js") + ": No such file or directory (os error 2)\n"},
      {"device entry", {"--entry", "/dev/zero"}, "Caused by:\n    entry /dev/zero is not a regular file\n"},
      {"FIFO entry", {"--entry", "pipe.js"}, "entry " + project.path("pipe.js") + " is not a regular file\n"},
      {"directory entry without an index", {"--entry", "/"}, "entry / is not a regular file\n"},
      {"missing project root",
       {"--entry", "index.js", "--project-root", project.path("nowhere")},
       "Error: project root " + project.path("nowhere") +
           "\n\nCaused by:\n    No such file or directory (os error 2)\n"},
      {"project root that is a file",
       {"--entry", "index.js", "--project-root", entry},
       "Error: project root " + entry + " is not a directory\n"},
      {"output is the entry",
       {"--entry", "index.js", "--output", entry},
       "Error: refusing to write " + entry + ": it is the module " + entry + " of this build; nothing was written\n"},
      {"output is a dependency through a link",
       {"--entry", "index.js", "--output", project.path("same/dep.js")},
       "refusing to write " + project.path("same/dep.js") + ": it is the module " + dep},
      {"source map over a module",
       {"--entry", "index.js", "--source-map", "--output", project.path("app.js")},
       "refusing to write " + project.path("app.js.map")},
      {"split main.js is a module",
       {"--entry", "main.js", "--split", "--output-dir", out_dir},
       "refusing to write " + project.path("main.js")},
      {"bytecode over a module",
       {"--entry", "index.js", "--hermes", "--hermesc", "/bin/false", "--output", dep},
       "refusing to write " + dep},
      {"output is a hard link to a module",
       {"--entry", "index.js", "--output", project.path("data-link.js")},
       "refusing to write " + project.path("data-link.js") + ": it is the module " + data},
      {"output is a module the build did not read",
       {"--entry", "index.js", "--output", style},
       "refusing to write " + style + ": it is the module " + style},
  };
  // These two must exist before the loop. main.js is the entry of the split row and also the name
  // of the main file a split build writes, and app.js.map is required by index.js.
  project.write("main.js", "console.log('main');\n");
  project.write("app.js.map", "module.exports = 2;\n");
  const std::string before_entry = testlib::read_file(entry);
  const std::string before_dep = testlib::read_file(dep);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args{"bundle", "--project-root", project.root()};
    // A row that brings its own root puts it in third place, and resize(1) then keeps only
    // "bundle" so that the option is not given twice. The size test comes first because some rows
    // have just two arguments.
    if (row.args.size() > 2 && row.args[2] == "--project-root") args.resize(1);
    args.insert(args.end(), row.args.begin(), row.args.end());
    auto run = solvane(args, project.root());
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find(row.error), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(testlib::read_file(entry), before_entry);
  EXPECT_EQ(testlib::read_file(dep), before_dep);
  EXPECT_EQ(testlib::read_file(data), "[1]\n");
  EXPECT_EQ(testlib::read_file(style), "a {}\n");
  EXPECT_EQ(testlib::read_file(project.path("main.js")), "console.log('main');\n");
  EXPECT_EQ(testlib::read_file(project.path("app.js.map")), "module.exports = 2;\n");
  // In the source map row only the map collides with a module, yet app.js must not appear either:
  // the outputs are checked together before the first one is written.
  EXPECT_FALSE(fs::exists(project.path("app.js")));
}

// A config that cannot be loaded is left aside as before (the bundle is built, exit 0), but
// standard error says so once, with the first lines of its error.
TEST(BundleInput, AConfigThatCannotBeLoadedIsNamedWithItsError) {
  struct Row {
    const char* name;
    const char* config;
    const char* error_line;  // a line of the config's error that the note shows
  };
  // The four ways to fail reach the user differently. A rejected promise shows that an exported
  // promise is awaited, and a config that exits leaves no exception at all, so its line is made
  // from the exit status.
  const Row rows[] = {
      {"throws", "throw new Error('no settings today');\n", "Error: no settings today"},
      {"rejects", "module.exports = Promise.reject(new RangeError('late settings'));\n", "RangeError: late settings"},
      {"exits", "process.exit(3);\n", "krova.config ended the process (exit status 3)"},
      {"does not parse", "module.exports = {;\n", "SyntaxError: Unexpected token ';'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Project project;
    project.write("index.js", "console.log('ran');\n");
    project.write("krova.config.js", row.config);
    auto run = solvane({"bundle", "--entry", "index.js"}, project.root());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("console.log('ran')"), std::string::npos);
    constexpr std::string_view kNote = "solvane: the project's krova config could not be loaded (";
    // The search is repeated from one character further on, which finds a second copy of the note
    // if there is one.
    const std::size_t at = run.err.find(kNote);
    ASSERT_NE(at, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(kNote, at + 1), std::string::npos) << run.err;  // once
    EXPECT_NE(run.err.find("going on with the default resolver settings\n"), std::string::npos) << run.err;
    // The newline and four spaces tie the match to the start of an indented line, so the error is
    // shown as a line of its own below the note.
    EXPECT_NE(run.err.find("\n    " + std::string(row.error_line)), std::string::npos) << run.err;
  }
}

// A cache directory that cannot be made is said once, and the bundle is built without it.
TEST(BundleInput, AnUnusableCacheDirIsSaidOnce) {
  Project project;
  project.write("index.js", "console.log('ran');\n");
  const std::string file = project.write("plain-file", "x");
  fs::create_symlink(project.path("nowhere/at/all"), project.path("dangling"));
  fs::create_symlink(project.path("loop-b"), project.path("loop-a"));
  fs::create_symlink(project.path("loop-a"), project.path("loop-b"));
  // Each path fails to become a directory for its own reason: it is a file, it lies under a file,
  // it is a link to a place that does not exist, it is a link in a circle, or it lies in /proc,
  // where no directory can be made.
  const std::string cache_dirs[] = {file, file + "/sub", project.path("dangling"), project.path("loop-a"),
                                    "/proc/self/solvane-cache"};
  for (const std::string& dir : cache_dirs) {
    SCOPED_TRACE(dir);
    auto run = solvane({"bundle", "--entry", "index.js", "--cache-dir", dir}, project.root());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string note = "solvane: the cache directory " + dir + " cannot be used (";
    const std::size_t at = run.err.find(note);
    ASSERT_NE(at, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(note, at + 1), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("); building without the transform cache\n"), std::string::npos) << run.err;
  }
  // A read-only parent (not for root, who writes anywhere).
  if (::geteuid() != 0) {
    // Read and execute without write: the directory can be entered and listed, but `cache` cannot
    // be created in it. Root passes over such permissions, which is why the block is left out for
    // it.
    fs::create_directory(project.path("locked"));
    fs::permissions(project.path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    auto run = solvane({"bundle", "--entry", "index.js", "--cache-dir", project.path("locked/cache")}, project.root());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("solvane: the cache directory " + project.path("locked/cache") + " cannot be used ("),
              std::string::npos)
        << run.err;
    fs::permissions(project.path("locked"), fs::perms::owner_all);
  }
  // A usable one says nothing.
  auto run = solvane({"bundle", "--entry", "index.js", "--cache-dir", project.path("cache")}, project.root());
  // The counterpart of the loop above: with a directory that can be made, the note must be absent.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err.find("cache directory"), std::string::npos) << run.err;
}

// An invalid package.json is named with its JSON error in the issue; one that begins with a
// byte-order mark or nests deeply resolves, as under Node.
TEST(BundleInput, ManifestsAreReadAsNodeReadsThem) {
  Project project;
  // The comma before the closing brace makes this invalid JSON. x.js exists next to it, so a
  // resolver that guessed past the bad manifest could still find a file; the test expects the
  // import to stay unresolved.
  project.write("node_modules/broken/package.json", "{\"main\": \"x.js\",}");
  project.write("node_modules/broken/x.js", "module.exports = 'broken';\n");
  // The three bytes are the UTF-8 byte-order mark. A strict JSON parser rejects it, so it has to
  // be removed before parsing.
  project.write("node_modules/bom/package.json", "\xEF\xBB\xBF{\"main\": \"./x.js\"}");
  project.write("node_modules/bom/x.js", "module.exports = 'bom';\n");
  const std::string deep = std::string(3000, '[') + std::string(3000, ']');
  // `main` stands after the 3,000 nested arrays, so it is found only by a parser that gets through
  // the whole nesting. The entry file is named x.js, not index.js, so that a lost `main` cannot go
  // unnoticed.
  project.write("node_modules/deep/package.json", "{\"nest\": " + deep + ", \"main\": \"./x.js\"}");
  project.write("node_modules/deep/x.js", "module.exports = 'deep';\n");
  // The same text as index.js under a second name, to be run by Node directly from the sources.
  project.write("check.js", "console.log(require('bom'), require('deep'));\n");
  project.write("index.js", "console.log(require('bom'), require('deep'));\n");
  auto run = solvane({"bundle", "--entry", "index.js", "--output", project.path("out.js")}, project.root());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(cli_test::run_bundle(project.path("out.js"), project.root()), "bom deep\n");
  // Node gives the same for the sources themselves.
  EXPECT_EQ(cli_test::run_bundle(project.path("check.js"), project.root()), "bom deep\n");

  project.write("index.js", "require('broken');\n");
  run = solvane({"bundle", "--entry", "index.js"}, project.root());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The column is counted from 1: the comma is character 16 of `{"main": "x.js",}` and the brace
  // where the parser gives up is character 17.
  EXPECT_NE(run.err.find("unresolved dependency `broken` imported from " + project.path("index.js") +
                         ": invalid package.json at `" + project.path("node_modules/broken/package.json") +
                         "`: trailing comma at line 1 column 17"),
            std::string::npos)
      << run.err;
}

// Waits (through inotify on `dir`, set up before the run started) until a file whose name
// starts with `prefix` is created there; false when none came within the bound.
bool wait_for_created(int inotify_fd, std::string_view prefix) {
  // A steady clock keeps the bound right even if the system time is changed during the wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  // The buffer is read as inotify_event structures, so it must have their alignment. One read can
  // return several events.
  alignas(inotify_event) char buffer[8192];
  while (std::chrono::steady_clock::now() < until) {
    pollfd wait{inotify_fd, POLLIN, 0};
    // The wait is cut into slices of a second so that the deadline is looked at even when nothing
    // happens. A timeout and an interrupted poll both simply go round again.
    if (::poll(&wait, 1, 1000) <= 0) continue;
    const ssize_t n = ::read(inotify_fd, buffer, sizeof buffer);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && std::string_view(event->name).starts_with(prefix)) return true;
      // Events have no fixed size: the header is followed by `len` bytes of padded name. If the
      // read failed, n is negative and the loop is not entered.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return false;
}

// Returns the names instead of a count, so a failed comparison prints which files were left.
std::vector<std::string> temporaries_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(dir)) {
    const std::string name = item.path().filename().string();
    if (name.ends_with(".tmp")) names.push_back(name);
  }
  return names;
}

// SIGINT and SIGTERM in the middle of an output write remove its temporary file; what SIGKILL
// leaves is removed by the next write of the same output.
TEST(BundleOutput, AnInterruptedWriteLeavesNoTemporaryFileBehind) {
  Project project;
  project.write("index.js", "console.log(require('./big').length);\n");
  // 32 MiB of text makes the write last long enough for the signal to arrive while it is still
  // going on.
  project.write("big.js", "module.exports = '" + std::string(std::size_t{32} << 20, 'x') + "';\n");
  testlib::TempDir out;
  const std::vector<std::string> args{"bundle",   "--project-root", project.root(), "--entry",
                                      "index.js", "--output",       out / "app.js", "--source-map"};
  // SIGKILL has to be last. The file it leaves behind is what the run after the loop must clean
  // up, and it would spoil the empty check of a later round.
  for (int signal : {SIGINT, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    // The watch is in place before the process starts; set up afterwards, it could miss the
    // creation of the file and wait in vain. A new one is made for each round so that old events
    // are not read again.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, out.path().c_str(), IN_CREATE), 0);
    const pid_t pid = cli_test::start_solvane(args, out.path());
    const bool writing = wait_for_created(watch, ".app.js.");
    ::kill(pid, signal);
    int status = 0;
    // The child is reaped before `writing` is asserted, because a failed assertion leaves the test
    // at once and would leave a process nobody waits for.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(watch);
    ASSERT_TRUE(writing);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;  // ended in the write, not after it
    // The process must be seen to die of the signal itself and not to exit with some code after
    // cleaning up, so that a calling shell can tell it was interrupted.
    EXPECT_EQ(WTERMSIG(status), signal);
    if (signal != SIGKILL) {
      EXPECT_EQ(temporaries_in(out.path()), std::vector<std::string>{});
    }
  }
  // The next run removes what the killed one left, and writes the outputs.
  auto run = cli_test::solvane(args, out.path());
  // The same arguments as the killed run, since the leftover is tied to the name of the output.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(temporaries_in(out.path()), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(out / "app.js.map"));
}

// Past `ulimit -f` the write fails with its error instead of ending the process by SIGXFSZ.
TEST(BundleOutput, AWritePastTheFileSizeLimitFailsWithItsError) {
  Project project;
  project.write("index.js", "console.log(require('./late').pad.length);\n");
  project.write("late.js", "export const pad = '" + std::string(200000, 'x') + "';\n");
  testlib::TempDir out;
  // Unlike solvane_with_file_limit, the shell does not ignore SIGXFSZ here. Its default action
  // would end the process, so a signal of 0 below shows that solvane deals with it on its own. The
  // bundle has over 200,000 bytes against a limit of 65,536.
  std::vector<std::string> argv{"/bin/bash",    "-c",          "ulimit -f 64; exec \"$0\" \"$@\"",
                                SOLVANE_EXE,    "bundle",      "--project-root",
                                project.root(), "--entry",     "index.js",
                                "--output",     out / "app.js"};
  testlib::RunOptions options;
  options.cwd = out.path();
  options.env.emplace_back("SOLVANE_CONFIG_CACHE", "0");
  auto run = testlib::run(argv, options);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("Error: write " + (out / "app.js")), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
  EXPECT_EQ(temporaries_in(out.path()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(out / "app.js"));
}

// Whether the process is gone (a zombie counts: it runs nothing and holds nothing).
bool process_gone(pid_t pid) {
  // Signal 0 sends nothing and only asks whether the process exists.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  const std::string stat = testlib::read_file("/proc/" + std::to_string(pid) + "/stat");
  // The line reads `pid (name) state ...`, and the name may itself contain spaces and brackets, so
  // the last `)` is the one to go by. In `123 (node) Z 1` it is at index 9 and the state at 11.
  // Text without a bracket, as from an entry that has vanished, counts as gone.
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// A Babel plugin that starts a child and then spins: when solvane ends by SIGTERM or SIGKILL in
// the middle of its transform, the worker and the worker's child end with it.
TEST(BundleFaults, WorkersAndWhatTheyStartEndWithUs) {
  if (!cli_test::babel_fixture_installed()) GTEST_SKIP() << "run scripts/setup: the Babel fixture is not installed";
  Project project(true);
  project.write("index.js", "console.log('never');\n");
  project.write(
      "babel.config.js",
      "module.exports = function (api) {\n"
      "  api.cache(true);\n"
      "  return { plugins: [require.resolve('./spin-plugin.js'), '@babel/plugin-transform-modules-commonjs'] };\n"
      "};\n");
  // The two process ids are written to a temporary name and then renamed, so the waiting test
  // never reads half a line. The busy loop keeps the worker from handling events, so it cannot end
  // itself by noticing a closed pipe. Both the loop and the child stop after two minutes even if
  // nothing ends them.
  project.write("spin-plugin.js",
                "const { spawn } = require('child_process');\n"
                "const fs = require('fs');\n"
                "module.exports = function () {\n"
                "  return { visitor: { Program() {\n"
                "    const child = spawn('sleep', ['120'], { stdio: 'ignore' });\n"
                "    fs.writeFileSync(__dirname + '/pids.tmp', process.pid + ' ' + child.pid);\n"
                "    fs.renameSync(__dirname + '/pids.tmp', __dirname + '/pids');\n"
                "    const until = Date.now() + 120000;\n"
                "    while (Date.now() < until) {}\n"
                "  } } };\n"
                "};\n");
  for (int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    // Removes the ids of the previous round; otherwise the wait below would end at once and the
    // test would look at processes that are already gone.
    fs::remove(project.path("pids"));
    const pid_t pid =
        cli_test::start_solvane({"bundle", "--entry", "index.js", "--transformer", "babel"}, project.root());
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!fs::exists(project.path("pids")) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(pid, signal);
    int status = 0;
    // Reaped before the next assertion can leave the test, so that the child does not stay behind
    // as a zombie.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(fs::exists(project.path("pids")));
    std::istringstream text(testlib::read_file(project.path("pids")));
    pid_t worker = 0, grandchild = 0;
    text >> worker >> grandchild;
    ASSERT_GT(worker, 0);
    ASSERT_GT(grandchild, 0);
    // The workers end just after solvane does and not at the same instant, so they get up to a
    // second. That is far below their own limit of two minutes, so they cannot pass by running
    // out.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while ((!process_gone(worker) || !process_gone(grandchild)) && std::chrono::steady_clock::now() < bound)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // These are expectations and not assertions, so the two kills below still run and remove
    // whatever has survived.
    EXPECT_TRUE(process_gone(worker)) << worker;
    EXPECT_TRUE(process_gone(grandchild)) << grandchild;
    ::kill(worker, SIGKILL);
    ::kill(grandchild, SIGKILL);
  }
}

// Past five seconds of waiting on the Expo tool, the config probe or a Babel worker, standard
// error says once what is waited for (each tool here takes a little longer than that).
TEST(BundleFaults, LongWaitsOnOutsideToolsAreSaid) {
  if (!cli_test::babel_fixture_installed()) GTEST_SKIP() << "run scripts/setup: the Babel fixture is not installed";
  Project project(true);
  project.write("index.js", "console.log('ran');\n");
  // Six seconds blocked, not spinning: the other tests running beside this one keep the core.
  const std::string block = "Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 6000);\n";
  // Atomics.wait sleeps because the cell holds the expected 0 and nobody wakes it, so it returns
  // after 6,000 ms. That is past the five seconds after which a notice is due, without making the
  // test much longer.
  project.write("krova.config.js", block + "module.exports = {};\n");
  // The project's node_modules/.bin links to the shared fixture's: a directory of its own here.
  fs::remove(project.path("node_modules/.bin"));
  project.write("node_modules/.bin/expo", "#!/bin/sh\nsleep 6\necho '{}'\n");
  fs::permissions(project.path("node_modules/.bin/expo"), fs::perms::owner_all);
  project.write(
      "babel.config.js",
      "module.exports = function (api) {\n"
      "  api.cache(true);\n"
      "  return { plugins: [require.resolve('./slow-plugin.js'), '@babel/plugin-transform-modules-commonjs'] };\n"
      "};\n");
  // The visitor blocks once for each module it is given. index.js has no imports, so there is a
  // single wait and a single notice for the worker.
  project.write("slow-plugin.js",
                "module.exports = function () {\n  return { visitor: { Program() {\n" + block + "  } } };\n};\n");
  // With the config caches on, as a project has them, each tool runs once.
  testlib::RunOptions options;
  options.cwd = project.root();
  options.env.emplace_back("SOLVANE_CONFIG_CACHE", "1");
  auto run = testlib::run({SOLVANE_EXE, "bundle", "--entry", "index.js", "--transformer", "babel"}, options);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  for (const std::string& notice :
       {std::string("solvane: waiting for the Expo config tool (npx expo config) \u2026\n"),
        std::string("solvane: waiting for the krova config probe (krova.config.js) \u2026\n"),
        "solvane: waiting for the Babel worker (" + project.path("index.js") + ") \u2026\n"}) {
    // Each notice is searched for twice: the first search must find it and the second, starting
    // one character later, must not.
    const std::size_t at = run.err.find(notice);
    EXPECT_NE(at, std::string::npos) << notice << run.err;
    EXPECT_EQ(run.err.find(notice, at + 1), std::string::npos) << notice << run.err;
  }
}

TEST(BundleOutput, AFailedWriteKeepsThePreviousFilesAndFails) {
  Project project;
  project.write("index.js", "console.log(require('./late').pad.length);\n");
  project.write("late.js", "export const pad = '" + std::string(200000, 'x') + "';\n");
  testlib::TempDir out;
  const std::string old_text = "previous good output\n";
  // The three ways of writing: one file, a bundle with its map, and a directory of files. A
  // failure must keep all the previous files of a form, not just the one whose write failed.
  const std::vector<std::vector<std::string>> forms = {
      {"--output", out / "app.js"},
      {"--output", out / "app.js", "--source-map"},
      {"--split", "--output-dir", out.path()},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.back());
    // The same five files are put down for each form, including names that the form does not
    // write. The later check can then ask the same thing of the whole directory.
    for (const char* name : {"app.js", "app.js.map", "main.js", "chunk.1.js", "chunk.0.js"})
      testlib::write_file(out / name, old_text);
    std::vector<std::string> args{"bundle", "--project-root", project.root(), "--entry", "index.js"};
    args.insert(args.end(), form.begin(), form.end());
    auto run = solvane_with_file_limit(64, args, out.path());
    EXPECT_EQ(run.exit_code, 1) << run.err;
    // Only the directory is given, because the file that fails first has a different name from one
    // form to the next.
    EXPECT_NE(run.err.find("Error: write " + out.path() + "/"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    std::size_t files = 0;
    for (const auto& item : fs::directory_iterator(out.path())) {
      ++files;
      EXPECT_EQ(testlib::read_file(item.path()), old_text) << item.path();
    }
    EXPECT_EQ(files, 5u);  // no temporary file left behind
    // Without the limit the same run succeeds.
    EXPECT_EQ(solvane(args, out.path()).exit_code, 0);
    // Shows that the run would indeed have replaced the old text, so that its survival above was
    // due to the failed write.
    EXPECT_NE(testlib::read_file(out / (form[0] == "--split" ? "main.js" : "app.js")), old_text);
    // The successful run has left new files behind, so the directory is emptied for the next form.
    // It is made again under the same path because `out` still refers to it.
    fs::remove_all(out.path());
    fs::create_directory(out.path());
  }
  // An output that is a link is written where the link points.
  testlib::TempDir elsewhere;
  testlib::write_file(elsewhere / "real.js", old_text);
  fs::create_symlink(elsewhere / "real.js", out / "link.js");
  auto linked = solvane(
      {"bundle", "--project-root", project.root(), "--entry", "index.js", "--output", out / "link.js"}, out.path());
  ASSERT_EQ(linked.exit_code, 0) << linked.err;
  // Putting a finished file in place by rename would replace the link itself. The link must
  // remain, and the bundle must be found in real.js.
  EXPECT_TRUE(fs::is_symlink(out / "link.js"));
  EXPECT_EQ(cli_test::run_bundle(elsewhere / "real.js", out.path()), "200000\n");
}

TEST(BundleJson, ProtoKeysStayOwnPropertiesAsUnderNode) {
  Project project;
  // In a JavaScript object literal the key `__proto__` sets the prototype, while JSON makes it an
  // ordinary property. Copying this text into the bundle as an object would therefore lose the key
  // and make `polluted` readable through the prototype.
  project.write("a.json", R"({"__proto__": {"polluted": true}, "a": 1})");
  project.write("b.json", R"({ "\u005f_proto__" : [1, 2] })");
  // The key is nested here, and the string also appears as a plain value, which needs no special
  // treatment. The next file has only such lookalikes: the string as a value, and a key without
  // the final underscores.
  project.write("c.json", R"({"x": {"__proto__": null, "y": "__proto__"}})");
  project.write("d.json", R"({"k": "__proto__", "__proto": 1})");
  project.write("index.js",
                R"(const show = (v) => JSON.stringify([Object.keys(v), Object.getPrototypeOf(v) === Object.prototype,
  Object.prototype.hasOwnProperty.call(v, '__proto__') ? v['__proto__'] : 'none', v.polluted === undefined]);
console.log(show(require('./a.json')));
console.log(show(require('./b.json')));
console.log(show(require('./c.json').x));
console.log(show(require('./d.json')));
)");
  testlib::TempDir out;
  auto run = solvane({"bundle", "--project-root", project.root(), "--entry", "index.js", "--output", out / "app.js"},
                     out.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Node's own require of the same files is the oracle.
  const std::string expected = cli_test::run_bundle(project.path("index.js"), project.root());
  // Pins the expected output for a.json, so that the comparison below cannot succeed on two empty
  // texts: the keys are `__proto__` and `a`, the prototype is still Object.prototype, and
  // `polluted` is not inherited.
  EXPECT_NE(expected.find(R"([["__proto__","a"],true,{"polluted":true},true])"), std::string::npos) << expected;
  EXPECT_EQ(cli_test::run_bundle(out / "app.js", out.path()), expected);
}

// Left-leaning chains and `else if` chains past the old depth limits (8,000 links, 1,000 arms);
// the long sweep runs them at 100,000 and 20,000.
TEST(BundleChains, LongChainsAndElseIfChainsBundleAndRunAsTheirSources) {
  // Both chains are built with default options and again with --minify and --source-map, which do
  // further work on the same deep code.
  cli_test::check_long_chains(9000, 1100, {{}, {"--minify", "--source-map"}});
}

// hermesc leads a process group of its own: what it leaves running ends with it.
TEST(BundleHermes, WhatHermescStartsEndsWithIt) {
  Project project;
  project.write("index.js", "console.log('ran');\n");
  // The script starts a process in the background, notes its id and then does the compiler's work.
  // The background process gives up its output streams, so it cannot hold solvane's pipes open and
  // make the run wait for it.
  const std::string fake =
      project.write("fake-hermesc", "#!/bin/sh\nsleep 1000 >/dev/null 2>&1 &\necho $! > '" + project.path("left") +
                                        "'\n"
                                        "while [ $# -gt 1 ]; do [ \"$1\" = -out ] && echo hbc > \"$2\"; shift; done\n");
  fs::permissions(fake, fs::perms::owner_all);
  testlib::TempDir out;
  auto run = solvane({"bundle", "--project-root", project.root(), "--entry", "index.js", "--hermes", "--output",
                      out / "app.hbc", "--hermesc", fake},
                     out.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(testlib::read_file(out / "app.hbc"), "hbc\n");
  const std::string left = testlib::read_file(project.path("left"));
  ASSERT_FALSE(left.empty());
  const pid_t pid = std::stoi(left);
  // A zombie counts as gone, as does a missing /proc entry, which reads as an empty string here.
  auto gone = [pid] {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t paren = stat.rfind(')');
    return stat.empty() || (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z');
  };
  // Up to 500 rounds of 10 ms, about five seconds, against the 1,000 seconds the process would
  // sleep if left alone.
  for (int i = 0; i < 500 && !gone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(gone()) << "process " << pid << " still runs";
  // Keeps a failed test from leaving the long sleep behind.
  if (!gone()) ::kill(pid, SIGKILL);
}

// Asked for, the compiler compiles the components quietly: the bundle asks the compiler runtime
// for memo caches and runs as the uncompiled one does.
TEST(BundleCompiler, AskingForTheCompilerCompilesComponentsQuietly) {
  if (!cli_test::builtin_transform_available()) GTEST_SKIP() << "the built-in transform is not part of this build";
  Project project;
  project.write("index.js",
                "import A from './a';\nimport B from './b';\nconsole.log(JSON.stringify([A({ n: 1 }), B()]));\n");
  project.write("a.js", "export default function A({ n }) { return <div>{n + 1}</div>; }\n");
  project.write("b.js", "export default function B() { return <span>b</span>; }\n");
  project.write("node_modules/zoruz/package.json", R"({"name": "zoruz"})");
  // Just enough of a runtime for the bundle to run: an element is a plain object that shows its
  // type and children.
  project.write("node_modules/zoruz/jsx-dev-runtime.js",
                "exports.jsxDEV = (type, props) => ({ type, children: props.children });\n");
  // Counts its calls in a global, which the test prints afterwards. Filling the cache with the
  // sentinel marks each slot as not yet computed, so compiled components work out their values on
  // the first call.
  project.write("node_modules/zoruz/compiler-runtime.js",
                "exports.c = (n) => { globalThis.caches = (globalThis.caches || 0) + 1;\n"
                "  return new Array(n).fill(Symbol.for('zoruz.memo_cache_sentinel')); };\n");
  // Both values are run on the same project, so the switch is the only difference between the two
  // bundles.
  for (const char* value : {"1", "0"}) {
    SCOPED_TRACE(value);
    testlib::TempDir out;
    auto run = solvane({"bundle", "--project-root", project.root(), "--entry", "index.js", "--output", out / "app.js"},
                       out.path(), {{"SOLVANE_ZORUZ_COMPILER", value}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const bool compiled = std::string(value) == "1";
    EXPECT_EQ(testlib::read_file(out / "app.js").find("compiler-runtime") != std::string::npos, compiled);
    // With `-e` there is no script path, so the bundle is argv[1]. The number of memo caches is
    // printed after the bundle's own line, as 0 when none was asked for.
    auto ran =
        testlib::run({"node", "-e", "require(process.argv[1]); console.log(globalThis.caches || 0)", out / "app.js"});
    ASSERT_TRUE(ran.ok()) << ran.err;
    // A gets n = 1 and shows 2, and B shows "b", compiled or not. Only the last line differs: two
    // components make two caches when compiled and none otherwise.
    EXPECT_EQ(ran.out, std::string("[{\"type\":\"div\",\"children\":2},{\"type\":\"span\",\"children\":\"b\"}]\n") +
                           (compiled ? "2" : "0") + "\n");
  }
}

}  // namespace

// Worklets in a bundle, run as the UI runtime runs them (rebuilt from their code text and
// closure in a fresh node:vm context): a declaration used before its place, closures that hold
// later declarations, and JSX in a worklet's code, converted like the module's own.
TEST(BundleWorklets, DeclarationsKeepTheirHoistingAndCodeIsPlainJavaScript) {
  Project project;
  project.write("node_modules/zoruz-native-worklets/package.json", R"({"name": "zoruz-native-worklets"})");
  project.write("node_modules/zoruz/package.json", R"({"name": "zoruz"})");
  project.write("node_modules/zoruz/index.js", "module.exports = {};\n");
  project.write("node_modules/zoruz/jsx-dev-runtime.js", "exports.jsxDEV = (type, props) => ({ type, props });\n");
  // twice(4) is scale(4) * 3 = 8 * 3 = 24, early() is scale(1) = 2 and scale(5) is 10. The
  // functions are used above their declarations and `early` holds one that is declared later, so
  // turning declarations into plain assignments in place would break the first line.
  project.write("index.js", R"(const k = 3;
const early = () => { 'worklet'; return scale(1); };
console.log(onUI(twice)(4), onUI(early)(), scale(5));
console.log(JSON.stringify(onUI(view)('hi')));
function twice(x) { 'worklet'; return scale(x) * k; }
function scale(x) { 'worklet'; return x * 2; }
function view(t) { 'worklet'; return <b title={t}>{t}</b>; }
)");
  // onUI rebuilds a worklet from its code text in a new context, so it cannot reach the module's
  // variables except through the closure. The rebuilt function is stored before its closure is
  // filled, which lets worklets that refer to each other or to themselves end the recursion. The
  // context's own jsxDEV adds `ui: true`, showing on which side the JSX ran.
  project.write("ui.js", R"(const vm = require('vm');
globalThis.onUI = function onUI(fn, built = new Map()) {
  if (typeof fn !== 'function' || !('__workletHash' in fn)) return fn;
  if (built.has(fn)) return built.get(fn);
  const context = vm.createContext({ require: () => ({ jsxDEV: (type, props) => ({ type, props, ui: true }) }) });
  const code = vm.runInContext('(' + fn.__initData.code + ')', context);
  const closure = {};
  const rebuilt = (...args) => code.apply({ __closure: closure }, args);
  built.set(fn, rebuilt);
  for (const [key, value] of Object.entries(fn.__closure)) closure[key] = onUI(value, built);
  return rebuilt;
};
require(process.argv[2]);
)");
  testlib::TempDir out;
  // The code text of a worklet is a string inside the bundle, so renaming and production mode must
  // keep it in step with the names in its closure. The three forms have to print the same result.
  for (const std::vector<std::string>& form : {std::vector<std::string>{}, {"--minify"}, {"--dev", "false"}}) {
    std::vector<std::string> args = {"bundle",   "--project-root", project.root(), "--entry",
                                     "index.js", "--output",       out / "app.js"};
    args.insert(args.end(), form.begin(), form.end());
    auto run = solvane(args, out.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    testlib::RunOptions options;
    options.cwd = out.path();
    auto ran = testlib::run({"node", project.path("ui.js"), out / "app.js"}, options);
    // The `ui` mark in the second line proves that the element came from the code rebuilt in the
    // context and not from a call of the module's own function.
    EXPECT_EQ(ran.out, "24 2 10\n{\"type\":\"b\",\"props\":{\"title\":\"hi\",\"children\":\"hi\"},\"ui\":true}\n")
        << ran.err;
  }
}
