// The Babel route against a real Babel: the fixture project under tests/fixtures/babel-app has
// its own @babel/core, TypeScript preset, decorators plugin and CommonJS plugin.
#include <regex>

#include <gtest/gtest.h>

#include "babel_test_support.h"
#include "solvane/graph/babel/babel.h"
#include "support/json.h"
#include "support/paths.h"

namespace babel = solvane_graph::babel;
using babel_test::kFixture;

namespace {

// gtest builds a new fixture object for each test, so the pool below starts empty every time and
// an idle count speaks of workers started by that test alone. A test that needs the pool to end
// earlier makes its own.
class BabelReal : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so a checkout without the npm
  // packages reports skipped tests instead of failures.
  void SetUp() override {
    if (!support::paths::is_dir(kFixture + "/node_modules/@babel/core")) {
      GTEST_SKIP() << "run scripts/setup: the fixture's npm packages are not installed";
    }
  }

  // The order of the arguments differs from transform_with_babel: here `maps` comes before
  // `platform` and the root comes last, so that the rarely changed values can be left to their
  // defaults. Mind this when moving a call from one to the other, as a string and a bool are
  // easily swapped.
  auto transform(std::string_view source, std::string_view file, bool maps = false, std::string_view platform = "ios",
                 bool zoruz = false, const std::string& root = kFixture) {
    return babel::transform_with_babel(pool, source, file, root, platform, maps, zoruz);
  }

  // These fixtures must have no node_modules above them, or Babel could be found there.
  static bool has_node_modules_above(const testlib::TempDir& dir) {
    // The same function supplies the key under which the pool counts idle workers; here it matters
    // only whether it finds anything. The tests write their own packages into a directory below
    // `dir`, so those do not affect the answer.
    return babel::node_path_for(dir.path()).has_value();
  }

  // Lives until the fixture is destroyed, after the test body, so workers given back to it are
  // still there when the body counts them.
  babel::WorkerPool pool{babel::PoolSettings{std::chrono::seconds(60)}};
};

// The source needs three things lowered before Node can run it: the type annotations with the
// `this` parameter, the parameter property `private readonly name`, and the decorator. Running the
// result checks what they do, which a comparison of text would not.
TEST_F(BabelReal, DecoratedTypeScriptClassRunsInNode) {
  const char* source = R"(
function logged<T extends (this: Greeter, ...args: any[]) => string>(value: T, context: ClassMethodDecoratorContext): T {
  return function (this: Greeter, ...args: any[]): string {
    return `${String(context.name)}:` + value.apply(this, args);
  } as T;
}
export class Greeter {
  constructor(private readonly name: string) {}
  @logged greet(punct: string): string { return `hello ${this.name}${punct}`; }
}
)";
  auto out = transform(source, kFixture + "/src/greeter.ts");
  ASSERT_TRUE(out) << out.error().message;
  // `maps` defaults to false, and then no map may come back.
  EXPECT_EQ(out->map, std::nullopt);
  EXPECT_EQ(out->code.find("@logged"), std::string::npos);
  testlib::TempDir scratch;
  std::string file = scratch.write("greeter.js", out->code);
  // The decorator puts the method's name and a colon before the result: greet('!') on a Greeter
  // named 'ts' gives "hello ts!", and the wrapper makes it "greet:hello ts!". A missing prefix
  // means the decorator was dropped, and "undefined" in the text means the parameter property was
  // not assigned.
  EXPECT_EQ(testlib::run_node("const { Greeter } = require(process.argv[2]);"
                              "process.stdout.write(new Greeter('ts').greet('!'));",
                              {file}),
            "greet:hello ts!");
}

// The map is checked with @jridgewell/trace-mapping: the generated position of a marker maps
// back to its line and column in the source.
TEST_F(BabelReal, SourceMapWhenAsked) {
  std::string source = "type N = number;\n\nexport function f(n: N): string {\n  return 'needle' + n;\n}\n";
  auto out = transform(source, kFixture + "/src/mapped.ts", true);
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_TRUE(out->map);
  testlib::TempDir scratch;
  std::string code = scratch.write("code.js", out->code);
  std::string map = scratch.write("code.js.map", *out->map);
  // Both quote styles are tried because the generator may print the literal with either. The text
  // before the marker is split at newlines: the number of pieces is the line counted from 1, and
  // the length of the last piece is the column counted from 0, which is how originalPositionFor
  // counts.
  std::string where = testlib::run_node(
      "const fs = require('fs');"
      "const { TraceMap, originalPositionFor } = require('@jridgewell/trace-mapping');"
      "const code = fs.readFileSync(process.argv[2], 'utf8');"
      "const at = code.indexOf(\"'needle'\") >= 0 ? code.indexOf(\"'needle'\") : code.indexOf('\"needle\"');"
      "const before = code.slice(0, at).split('\\n');"
      "const pos = originalPositionFor(new TraceMap(fs.readFileSync(process.argv[3], 'utf8')),"
      "  { line: before.length, column: before[before.length - 1].length });"
      "process.stdout.write(`${pos.source.endsWith('mapped.ts')} ${pos.line}:${pos.column}`);",
      {code, map});
  EXPECT_EQ(where, "true 4:9");
}

// One row of the caller test: the arguments of a transform and the text the transformed module
// must export.
struct CallerCase {
  std::string file;
  std::string platform;
  bool zoruz;
  std::string expected;  // the fields as the recording plugin prints them
};

TEST_F(BabelReal, CallerFieldsAsAPluginSeesThem) {
  // isNodeModule is true for a path under node_modules and also for a file outside the project
  // root. The last row guards the second rule: "babel-app-sibling" begins with the text of the
  // root but is not inside that directory, so a bare prefix comparison would get it wrong. An
  // empty platform must reach the plugin as undefined.
  const CallerCase cases[] = {
      {kFixture + "/src/app.js", "ios", true,
       R"({"isNodeModule":false,"platform":"ios","supportsZoruzCompiler":true,"name":"solvane",)"
       R"("bundler":"krova","supportsStaticESM":false})"},
      {kFixture + "/node_modules/some-lib/index.js", "android", false,
       R"({"isNodeModule":true,"platform":"android","supportsZoruzCompiler":false,"name":"solvane",)"
       R"("bundler":"krova","supportsStaticESM":false})"},
      {"/tmp/elsewhere/outside.js", "", false,
       R"({"isNodeModule":true,"platform":"<undefined>","supportsZoruzCompiler":false,"name":"solvane",)"
       R"("bundler":"krova","supportsStaticESM":false})"},
      {kFixture + "-sibling/src/x.js", "web", false,
       R"({"isNodeModule":true,"platform":"web","supportsZoruzCompiler":false,"name":"solvane",)"
       R"("bundler":"krova","supportsStaticESM":false})"},
  };
  testlib::TempDir scratch;
  for (const CallerCase& c : cases) {
    SCOPED_TRACE(c.file);
    // The source travels as text, so the paths in the table matter only as names. The plugin puts
    // the recorded fields in place of `__CALLER__`, and the module exports them.
    auto out = transform("module.exports = __CALLER__;\n", c.file, false, c.platform, c.zoruz);
    ASSERT_TRUE(out) << out.error().message;
    std::string file = scratch.write("caller.js", out->code);
    EXPECT_EQ(testlib::run_node("process.stdout.write(require(process.argv[2]))", {file}), c.expected);
  }
}

// Request and reply both far larger than a pipe's buffer and the worker's read buffer.
TEST_F(BabelReal, LargeModuleCrossesThePipesWhole) {
  // Each line has 93 characters besides the digits of its number, so the 1500 lines make 144,390
  // bytes, beyond the 64 KiB a Linux pipe holds by default. One side must therefore read while the
  // other is still writing.
  std::string source;
  for (int i = 0; i < 1500; ++i) {
    source += "export const value" + std::to_string(i) + ": string = '" + std::string(60, 'a' + i % 26) + "';\n";
  }
  auto out = transform(source, kFixture + "/src/large.ts", true);
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_TRUE(out->map);
  EXPECT_GT(out->code.size(), source.size());
  testlib::TempDir scratch;
  std::string file = scratch.write("large.js", out->code);
  // The count shows that no export was lost, and the last value shows that the end of the text
  // arrived: 1499 % 26 is 17, so it is sixty times 'r'.
  EXPECT_EQ(testlib::run_node("const m = require(process.argv[2]);"
                              "process.stdout.write(Object.keys(m).length + ' ' + m.value1499);",
                              {file}),
            "1500 " + std::string(60, 'a' + 1499 % 26));
}

// Anything a plugin writes to standard output goes to standard error; each module on the one
// worker gets its own code.
TEST_F(BabelReal, PluginThatPrintsThenTwoModulesOnOneWorker) {
  // The noise comes in the first module, so that anything it left in the reply pipe would be taken
  // for the start of a later reply.
  auto first = transform("__NOISY__;\nexport const which = 'first';\n", kFixture + "/src/first.js");
  ASSERT_TRUE(first) << first.error().message;
  auto second = transform("export const which = 'second';\n", kFixture + "/src/second.js");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_NE(first->code.find("first"), std::string::npos) << first->code;
  EXPECT_EQ(first->code.find("from "), std::string::npos) << first->code;
  EXPECT_NE(second->code.find("second"), std::string::npos) << second->code;
  // A reply left over from the first request would show up here, as the second module's code.
  EXPECT_EQ(second->code.find("first"), std::string::npos) << second->code;
  // One idle worker after two transforms means the second took the worker the first had given
  // back.
  EXPECT_EQ(pool.idle_count(babel::node_path_for(kFixture)), 1u);
}

TEST_F(BabelReal, BabelErrorIsReportedAndTheWorkerStays) {
  // The file name is relative here, and the message must repeat it as it was given.
  auto out = transform("export const = ;\n", "src/broken.ts");
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().message.starts_with("babel transform of src/broken.ts: ")) << out.error().message;
  EXPECT_NE(out.error().message.find("Unexpected token"), std::string::npos) << out.error().message;
  // A syntax error is an answer like any other: the exchange was completed, so the worker goes
  // back to the pool. The next transform then uses it, and the count stays at one.
  EXPECT_EQ(pool.idle_count(babel::node_path_for(kFixture)), 1u);
  auto again = transform("export const ok = 1;\n", "src/ok.ts");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(pool.idle_count(babel::node_path_for(kFixture)), 1u);
}

// With @babel/core only beside an anchor package, and no configuration file, the transform uses
// the fallback preset found from the project (here a small stand-in for babel-preset-expo).
TEST_F(BabelReal, BabelFoundThroughAnAnchorPackage) {
  testlib::TempDir scratch;
  if (has_node_modules_above(scratch)) GTEST_SKIP() << "a node_modules above " << scratch.path();
  std::string root = scratch / "proj";
  scratch.write("proj/node_modules/babel-preset-expo/package.json",
                R"({"name":"babel-preset-expo","version":"0.0.0","main":"index.js"})");
  // The preset changes the literal 'plain' to 'via anchor', so finding the new text in the output
  // proves that this preset ran.
  scratch.write("proj/node_modules/babel-preset-expo/index.js",
                "module.exports = () => ({ plugins: [() => ({ visitor: { StringLiteral(p) {"
                " if (p.node.value === 'plain') p.node.value = 'via anchor'; } } })] });\n");
  std::string link_dir = root + "/node_modules/babel-preset-expo/node_modules/@babel";
  // The file is written just to create the @babel directory, which must exist before the link can
  // be made in it.
  scratch.write("proj/node_modules/babel-preset-expo/node_modules/@babel/.keep", "");
  // Node resolves a link to its real path by default, so the linked core finds its own
  // dependencies in the fixture's node_modules, and none need to be copied here.
  ASSERT_EQ(::symlink((kFixture + "/node_modules/@babel/core").c_str(), (link_dir + "/core").c_str()), 0);
  // NODE_PATH in the developer's environment could lead to another @babel/core. It has to be unset
  // before the transform starts a worker, which inherits the environment.
  babel_test::ScopedEnv no_node_path("NODE_PATH", std::nullopt);

  auto out = transform("const s = 'plain';\n", root + "/index.js", false, "ios", false, root);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_NE(out->code.find("via anchor"), std::string::npos) << out->code;
}

// A preset that writes to descriptor 1, starts a process that inherits the worker's streams and
// writes to its standard output and to descriptor 3, and leaves a process running: the reply is
// whole, and ending the worker ends what it started.
TEST_F(BabelReal, WhatAPluginAndItsChildrenPrintNeverReachesTheReply) {
  testlib::TempDir scratch;
  if (has_node_modules_above(scratch)) GTEST_SKIP() << "a node_modules above " << scratch.path();
  std::string root = scratch / "proj";
  const std::string pid_file = scratch / "sleeper";
  scratch.write("proj/node_modules/babel-preset-expo/package.json",
                R"({"name":"babel-preset-expo","version":"0.0.0","main":"index.js"})");
  // The statements before module.exports run while the preset is being loaded, that is, before the
  // worker can reply. execSync throws when its command fails, so `|| true` keeps the preset
  // loading where descriptor 3 is not open in the child. The sleeper would run for 1000 seconds if
  // nothing ended it. to_json_string turns the path into a quoted JavaScript string.
  scratch.write(
      "proj/node_modules/babel-preset-expo/index.js",
      "const fs = require('fs');\n"
      "const cp = require('child_process');\n"
      "fs.writeSync(1, 'garbage on descriptor 1\\n');\n"
      "cp.execSync('echo garbage from a child; echo more >&3 || true', { stdio: 'inherit', shell: '/bin/sh' });\n"
      "const sleeper = cp.spawn('sleep', ['1000'], { stdio: 'ignore' });\n"
      "fs.writeFileSync(" +
          support::json::to_json_string(pid_file) +
          ", String(sleeper.pid));\n"
          "module.exports = () => ({ plugins: [() => ({ visitor: { StringLiteral(p) {"
          " if (p.node.value === 'plain') p.node.value = 'clean'; } } })] });\n");
  std::string link_dir = root + "/node_modules/babel-preset-expo/node_modules/@babel";
  scratch.write("proj/node_modules/babel-preset-expo/node_modules/@babel/.keep", "");
  ASSERT_EQ(::symlink((kFixture + "/node_modules/@babel/core").c_str(), (link_dir + "/core").c_str()), 0);
  babel_test::ScopedEnv no_node_path("NODE_PATH", std::nullopt);
  {
    // A pool in a block of its own: it is destroyed at the closing brace, before the wait below.
    // The fixture's pool lives past the end of the test body, so its worker would still be running
    // then.
    babel::WorkerPool own{babel::PoolSettings{std::chrono::seconds(60)}};
    auto out = babel::transform_with_babel(own, "const s = 'plain';\n", root + "/index.js", root, "ios", false, false);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_NE(out->code.find("clean"), std::string::npos) << out->code;
    EXPECT_EQ(own.idle_count(babel::node_path_for(root)), 1u);
  }
  auto pid_text = support::files::read_file(pid_file);
  ASSERT_TRUE(pid_text);
  // An empty list means the sleeper ended within the ten seconds wait_all_gone allows by default.
  EXPECT_TRUE(babel_test::wait_all_gone({static_cast<pid_t>(std::stoi(*pid_text))}).empty());
}

TEST_F(BabelReal, MissingBabelCore) {
  testlib::TempDir scratch;
  if (has_node_modules_above(scratch)) GTEST_SKIP() << "a node_modules above " << scratch.path();
  std::string root = scratch / "bare";
  scratch.write("bare/index.js", "1;\n");
  babel_test::ScopedEnv no_node_path("NODE_PATH", std::nullopt);
  auto out = transform("1;\n", root + "/index.js", false, "ios", false, root);
  ASSERT_FALSE(out);
  // The root appears twice, first in the name of the file and then as the place the search started
  // from. The comparison stops at the module name because Node may add a list of requiring files
  // after it.
  std::string prefix = "babel transform of " + root +
                       "/index.js: solvane babel helper: cannot resolve "
                       "@babel/core from " +
                       root + ": Cannot find module '@babel/core'";
  EXPECT_TRUE(out.error().message.starts_with(prefix)) << out.error().message;
  // Not an exchange failure: the worker answered and stays.
  EXPECT_EQ(pool.idle_count(babel::node_path_for(root)), 1u);
}

// The worker script on its own: an empty line gets no reply, invalid JSON gets an error reply
// and the next request is answered normally; sourceMaps must be exactly true.
TEST_F(BabelReal, WorkerScriptReadLoop) {
  // Started directly, without a pool, so that the test can send lines transform_with_babel would
  // not write.
  auto worker = babel::BabelWorker::start(babel::node_path_for(kFixture));
  ASSERT_TRUE(worker) << worker.error().to_string();
  // Two lines go out in one call and one reply is read. The empty line must be passed over, so the
  // reply has to be about "{not json".
  auto reply = babel::exchange_line(*worker, "\n{not json\n", std::chrono::seconds(60));
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_TRUE(reply->starts_with(R"({"error":"solvane babel helper: invalid request JSON: )")) << *reply;
  EXPECT_TRUE(reply->ends_with("\n"));

  // The request is written by hand to give sourceMaps the string "true", which a check for mere
  // truthiness would accept. It must stay on one line and end with a newline, since the worker
  // reads line by line.
  std::string request = R"({"source":"export const v = 1;","filename":")" + kFixture + R"(/src/v.js","projectRoot":")" +
                        kFixture +
                        R"(","platform":"ios","sourceMaps":"true","zoruzCompiler":false})"
                        "\n";
  reply = babel::exchange_line(*worker, request, std::chrono::seconds(60));
  ASSERT_TRUE(reply) << reply.error().to_string();
  auto response = babel::parse_response(*reply);
  ASSERT_TRUE(response) << response.error();
  ASSERT_TRUE(response->code);
  // The same process that refused the line before now gives proper CommonJS output.
  EXPECT_NE(response->code->find("exports.v = v"), std::string::npos) << *response->code;
  EXPECT_FALSE(response->map);
  EXPECT_FALSE(response->error);
}

TEST_F(BabelReal, TraceLineAfterEachSuccessfulExchange) {
  babel_test::ScopedEnv trace("SOLVANE_BABEL_TRACE", "");
  ::testing::internal::CaptureStderr();
  auto out = transform("export const t = 1;\n", "src/traced.js");
  // No @babel/core can be resolved from a directory that does not exist, so this transform fails
  // inside a worker that does answer.
  auto failed = transform("1;\n", "src/missing.js", false, "ios", false, "/nonexistent-solvane-root");
  // The captured text is fetched before the first ASSERT, because a failing ASSERT returns at once
  // and would leave standard error captured.
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_FALSE(failed);
  // The reply of the failed transform still came from a successful exchange.
  EXPECT_TRUE(std::regex_match(err, std::regex("BABEL_XFORM [0-9]+ms src/traced\\.js\n"
                                               "BABEL_XFORM [0-9]+ms src/missing\\.js\n")))
      << err;
}

TEST_F(BabelReal, PrewarmChecksInTheWorkersItWarmed) {
  babel::WorkerKey key = babel::node_path_for(kFixture);
  // The result counts the workers that passed the warm-up, and all of them must be back in the
  // pool when the call returns.
  EXPECT_EQ(babel::prewarm_babel_pool(pool, kFixture, "ios", 2), 2u);
  EXPECT_EQ(pool.idle_count(key), 2u);
  // Two idle workers are warmed again and two more started.
  EXPECT_EQ(babel::prewarm_babel_pool(pool, kFixture, "ios", 4), 4u);
  EXPECT_EQ(pool.idle_count(key), 4u);
  // The transform borrows a warmed worker and gives it back, so the count is still four. Had
  // prewarm used another key, a fifth worker would have started and the four would not be the ones
  // counted.
  auto out = transform("export const warmed = true;\n", kFixture + "/src/w.js");
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(pool.idle_count(key), 4u);
}

}  // namespace
