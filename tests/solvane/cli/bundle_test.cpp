// `solvane bundle` end to end from the command line: every output form, its files and messages,
// the degraded-module report and the option checks. The projects here use the Babel fixture's
// own Babel, which also carries modules when the built-in transform cannot.
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "cli_fixture.h"

namespace {

namespace fs = std::filesystem;
using cli_test::Project;
using cli_test::solvane;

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

constexpr std::string_view kLegacy = R"(exports.greet = function (name) {
  return 'hello ' + name;
};
)";

constexpr std::string_view kExpected = "hello babel total=575\n";

class BundleCommand : public ::testing::Test {
protected:
    void SetUp() override {
        if (!cli_test::babel_fixture_installed()) {
            GTEST_SKIP() << "run scripts/setup: tests/fixtures/babel-flow-app has no node_modules";
        }
        project_.emplace(true);
        project_->write("src/index.ts", kIndex);
        project_->write("src/ledger.js", kLedger);
        project_->write("src/legacy.js", kLegacy);
    }

    const Project& project() const { return *project_; }
    // Runs solvane in the scratch directory (the cwd), with the project as its root.
    testlib::CommandResult bundle(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
        args.insert(args.begin(), {"bundle", "--project-root", project().root()});
        return solvane(args, out_.path(), std::move(env));
    }
    std::string node(const std::string& file) { return cli_test::run_bundle(file, out_.path()); }

    std::optional<Project> project_;
    testlib::TempDir out_;
};

TEST_F(BundleCommand, BabelRouteStripsTypeScriptAndFlowAndRunsCommonJs) {
    auto run = bundle({"--entry", "src/index.ts", "--transformer", "babel", "--output", "app.js"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(node(out_ / "app.js"), kExpected);
}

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
    EXPECT_FALSE(fs::exists(project().path("out")));
    EXPECT_EQ(node(out_ / "out/app.js"), kExpected);
}

TEST_F(BundleCommand, SequentialAndParallelBuildsGiveTheSameBundle) {
    auto parallel = bundle({"--entry", "src/index.ts"});
    auto sequential = bundle({"--entry", "src/index.ts"}, {{"SOLVANE_SEQUENTIAL", ""}});
    ASSERT_EQ(parallel.exit_code, 0) << parallel.err;
    ASSERT_EQ(sequential.exit_code, 0) << sequential.err;
    EXPECT_EQ(parallel.out, sequential.out);
}

TEST_F(BundleCommand, TransformCacheOnlyWhereCacheDirSays) {
    auto uncached = bundle({"--entry", "src/index.ts"});
    ASSERT_EQ(uncached.exit_code, 0) << uncached.err;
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

// A module only Babel can read (Flow types without the pragma) is cached under the Babel key, so
// an edit of the Babel configuration is seen by the next cached build.
TEST_F(BundleCommand, BabelRetryEntriesFollowTheBabelConfig) {
    project().write("src/untagged.js", "const label = (x: string): string => x;\nconsole.log(label('before'));\n");
    auto first = bundle({"--entry", "src/untagged.js", "--cache-dir", "cache", "--output", "first.js"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(node(out_ / "first.js"), "before\n");
    const std::string config = testlib::read_file(project().path("babel.config.js"));
    const std::string edited = std::regex_replace(
        config, std::regex("plugins: \\["),
        "plugins: [() => ({ visitor: { StringLiteral(p) { if (p.node.value === 'before') p.node.value = 'after'; } } }), ");
    ASSERT_NE(edited, config);
    fs::remove(project().path("babel.config.js"));
    project().write("babel.config.js", edited);
    auto second = bundle({"--entry", "src/untagged.js", "--cache-dir", "cache", "--output", "second.js"});
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(node(out_ / "second.js"), "after\n");
}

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
    auto whole = bundle({"--entry", "src/index.ts", "--output", "whole.js"});
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    testlib::RunOptions options;
    options.cwd = out_.path();
    options.env = {{"SOLVANE_CONFIG_CACHE", "0"}};
    auto piped = testlib::run({"sh", "-c", "\"$0\" \"$@\" | { sleep 1; cat > piped.js; }", SOLVANE_EXE, "bundle",
                               "--project-root", project().root(), "--entry", "src/index.ts"},
                              options);
    EXPECT_EQ(piped.exit_code, 0) << piped.err;
    const std::string text = testlib::read_file(out_ / "piped.js");
    EXPECT_GT(text.size(), 300000u);
    EXPECT_EQ(text, testlib::read_file(out_ / "whole.js"));
}

TEST_F(BundleCommand, ClosedStdoutIsAWriteError) {
    auto run = cli_test::solvane_to_closed_pipe({"bundle", "--project-root", project().root(), "--entry", "src/index.ts"},
                                                out_.path());
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.starts_with("Error: write stdout\n\nCaused by:\n    Broken pipe")) << run.err;
}

TEST_F(BundleCommand, SourceMapMapsAThrownErrorBackToItsLine) {
    project().write("src/thrower.ts", "type Reason = string;\n"
                                      "export function fail(reason: Reason): never {\n"
                                      "  const text: string = 'failed: ' + reason;\n"
                                      "  throw new Error(text);\n"
                                      "}\n");
    project().write("src/main.ts", "import { fail } from './thrower';\nfail('now');\n");
    auto run = bundle({"--entry", "src/main.ts", "--source-map", "--output", "index.js"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string text = testlib::read_file(out_ / "index.js");
    EXPECT_TRUE(text.ends_with("\n//# sourceMappingURL=index.js.map\n")) << text.substr(text.size() - 80);
    ASSERT_TRUE(fs::exists(out_ / "index.js.map"));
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
    if (!fs::exists(hermesc)) GTEST_SKIP() << "hermes-compiler is not installed in tests/corpus";
    auto run = bundle({"--entry", "src/index.ts", "--hermes", "--source-map", "--output", "app.hbc", "--hermesc", hermesc});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string bytes = testlib::read_file(out_ / "app.hbc");
    EXPECT_EQ(bytes.substr(0, 8), std::string("\xc6\x1f\xbc\x03\xc1\x03\x19\x1f", 8));
    EXPECT_FALSE(fs::exists(out_ / "app.hbc.map"));
    EXPECT_EQ(fs::directory_iterator(out_.path())->path().filename(), "app.hbc");

    // Found under the project's node_modules when not given.
    project().link_package("hermes-compiler", testlib::corpus_dir() + "/node_modules/hermes-compiler");
    run = bundle({"--entry", "src/index.ts", "--hermes", "--dev", "false", "--output", "found.hbc"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(testlib::read_file(out_ / "found.hbc").substr(0, 8), bytes.substr(0, 8));

    run = bundle({"--entry", "src/index.ts", "--hermes", "--output", "x.hbc", "--hermesc", "/nonexistent/hermesc"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.starts_with("Error: hermesc compilation failed\n\nCaused by:")) << run.err;
    EXPECT_FALSE(fs::exists(out_ / "x.hbc"));
}

TEST_F(BundleCommand, HermesOptimisesExactlyTheProductionBundle) {
    // A stand-in compiler that records its arguments and writes the output it is asked for.
    const std::string log = out_ / "hermesc.log";
    const std::string fake = project().write("fake-hermesc", "#!/bin/sh\necho \"$@\" >> '" + log + "'\n"
                                             "while [ $# -gt 1 ]; do [ \"$1\" = -out ] && echo hbc > \"$2\"; shift; done\n");
    fs::permissions(fake, fs::perms::owner_all);
    ASSERT_EQ(bundle({"--entry", "src/index.ts", "--hermes", "--output", "dev.hbc", "--hermesc", fake}).exit_code, 0);
    ASSERT_EQ(bundle({"--entry", "src/index.ts", "--hermes", "--output", "prod.hbc", "--hermesc", fake, "--dev=false"})
                  .exit_code,
              0);
    const std::string runs = testlib::read_file(log);
    const std::size_t split = runs.find('\n');
    ASSERT_NE(split, std::string::npos) << runs;
    EXPECT_EQ(runs.substr(0, split).find(" -O "), std::string::npos) << runs;
    EXPECT_NE(runs.substr(split).find(" -O "), std::string::npos) << runs;
    EXPECT_EQ(testlib::read_file(out_ / "prod.hbc"), "hbc\n");
}

TEST_F(BundleCommand, HermesWithoutACompilerAsksForOne) {
    auto run = bundle({"--entry", "src/index.ts", "--hermes", "--output", "app.hbc"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "Error: could not locate hermesc; pass --hermesc <path>\n");
}

TEST_F(BundleCommand, ServerBuildRunsUnderNodeWithItsBuiltins) {
    project().write("src/server.ts", "import * as path from 'path';\nconst os = require('os');\n"
                                     "console.log(path.basename('/a/b.txt') + ' ' + typeof os.platform);\n");
    auto run = bundle({"--entry", "src/server.ts", "--server", "--output", "server.js"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(testlib::read_file(out_ / "server.js").find("$$require_external"), std::string::npos);
    EXPECT_EQ(node(out_ / "server.js"), "b.txt function\n");
}

TEST_F(BundleCommand, MinifiedBundleRunsTheSame) {
    auto run = bundle({"--entry", "src/index.ts", "--minify", "--output", "min.js"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(node(out_ / "min.js"), kExpected);
}

// A Babel configuration without the CommonJS plugin leaves `import()` calls in its output: they
// are dependencies all the same, in the plain and the split bundle.
TEST_F(BundleCommand, ImportCallsLeftByBabelAreFollowed) {
    project().write("babel.config.js", "module.exports = { presets: ['@babel/preset-typescript'] };\n");
    project().write("src/lazy.js", "console.log('main');\nimport('./legacy').then((m) => console.log(m.greet('lazy')));\n");
    auto run = bundle({"--entry", "src/lazy.js", "--transformer", "babel", "--output", "lazy.js"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(node(out_ / "lazy.js"), "main\nhello lazy\n");
    run = bundle({"--entry", "src/lazy.js", "--transformer", "babel", "--split", "--output-dir", "split"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("(main.js + 1 chunk)"), std::string::npos) << run.err;
    EXPECT_EQ(node(out_ / "split/main.js"), "main\nhello lazy\n");
}

TEST_F(BundleCommand, DegradedModulesAreReportedAndTheBuildSucceeds) {
    project().write("src/broken.ts", "import './legacy';\nrequire('./missing');\nexport const = ;\n");
    project().write("src/entry.ts", "import './broken';\nrequire('./nowhere');\nconsole.log('ran');\n");
    auto run = bundle({"--entry", "src/entry.ts", "--output", "degraded.js"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(run.err.starts_with("solvane: build completed with 2 issues (modules degraded):\n")) << run.err;
    EXPECT_NE(run.err.find("  - [unresolved dependency] " + project().path("src/entry.ts") + "\n"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("  - [parse error] " + project().path("src/broken.ts") + "\n      "), std::string::npos)
        << run.err;
    EXPECT_TRUE(fs::exists(out_ / "degraded.js"));

    // The report comes after the whole build and before the option check.
    run = bundle({"--entry", "src/entry.ts", "--split"});
    EXPECT_EQ(run.exit_code, 1);
    const std::size_t report = run.err.find("solvane: build completed with 2 issues");
    const std::size_t error = run.err.find("Error: --split requires --output-dir\n");
    ASSERT_NE(report, std::string::npos) << run.err;
    ASSERT_NE(error, std::string::npos) << run.err;
    EXPECT_LT(report, error);
}

TEST_F(BundleCommand, OptionCombinationsAreCheckedAfterTheBuild) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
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
    EXPECT_TRUE(fs::is_empty(out_.path()));
}

TEST_F(BundleCommand, SplitWithoutADynamicImportHasNoChunk) {
    auto run = bundle({"--entry", "src/index.ts", "--split", "--output-dir", "flat/web"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "solvane: wrote split bundle to " + fs::canonical(out_ / "flat/web").string() +
                           " (main.js + 0 chunks)\n");
    EXPECT_EQ(node(out_ / "flat/web/main.js"), kExpected);
}

TEST(BundleConfig, RefusedKrovaConfigStopsBundleButNotServe) {
    Project project;
    fs::create_directories(project.path("node_modules"));
    fs::copy(testlib::source_dir() + "/tests/fixtures/expo-default-config-stub", project.path("node_modules/expo"),
             fs::copy_options::recursive);
    project.write("krova.config.js", "const { getDefaultConfig } = require('expo/krova-config');\n"
                                     "const config = getDefaultConfig(__dirname);\n"
                                     "config.serializer.customSerializer = async () => '';\n"
                                     "module.exports = config;\n");
    project.write("index.js", "console.log(1);\n");
    auto run = solvane({"bundle", "--entry", "index.js"}, project.root());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.starts_with("Error: solvane cannot honor this project's krova.config.js")) << run.err;
    EXPECT_NE(run.err.find("  - serializer.customSerializer (custom bundle output)"), std::string::npos);
    EXPECT_EQ(run.out, "");

    // serve warns first, then goes on (here to its platform check).
    run = solvane({"serve", "--platform", "macos"}, project.root());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.starts_with("\n\u26A0\uFE0F  solvane: solvane cannot honor")) << run.err;
    EXPECT_NE(run.err.find("incorrect).\n\nError: unknown platform: macos\n"), std::string::npos) << run.err;

    // The switch lets bundle go on.
    run = solvane({"bundle", "--entry", "index.js"}, project.root(), {{"SOLVANE_IGNORE_KROVA_CONFIG", "1"}});
    EXPECT_EQ(run.err.find("cannot honor"), std::string::npos) << run.err;
}

}  // namespace
