// The transform entry and the pipeline's own passes: errors and code frames, the Babel route,
// the shebang line, top-level await, environment inlining, import.meta, factory parameters,
// loop closures, async generators, Flow class fields and the per-module source map.
#include "solvane/graph/transform/transform.h"

#include <pthread.h>

#include <algorithm>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "babel/babel_test_support.h"
#include "ecma/hygiene/hygiene.h"
#include "ecma/parse/parse.h"
#include "solvane/graph/diagnostics/diagnostic.h"
#include "solvane/graph/scanner.h"
#include "solvane/graph/srcmap.h"
#include "solvane/graph/transform/passes.h"
#include "solvane/graph/transform/pipeline.h"
#include "support/json.h"
#include "support/json_canonical.h"
#include "support/regex.h"
#include "testlib/testlib.h"
#include "transform_harness.h"
#include "zoruz_compiler/entrypoint/pipeline.h"

namespace solvane_graph::transform {
namespace {

using diagnostics::Diagnostic;
using transform_harness::Flags;
using transform_harness::run_transform;

TEST(CodeFrame, Table) {
  // `frame` is empty when no frame may be rendered, which is different from a frame with an empty
  // text.
  struct Case {
    const char* name;
    std::string source;
    std::size_t line, column;
    std::optional<std::string> frame;
  };
  // One hundred lines, `l1` to `l100`, so that the numbers in the frame grow from two digits to
  // three.
  std::string hundred;
  for (int i = 1; i <= 100; ++i) hundred += "l" + std::to_string(i) + "\n";
  const Case cases[] = {
      {"line 1 shows only itself", "abc\ndef\n", 1, 2, " 1 | abc\n   |   ^\n"},
      {"line 2 shows lines 1 and 2", "one\ntwo", 2, 8, " 1 | one\n 2 | two\n   |         ^\n"},
      {"three lines before the caret", "a\nb\nc\nd\n", 4, 0, " 2 | b\n 3 | c\n 4 | d\n   | ^\n"},
      {"line 100 widens the gutter", hundred, 100, 1, " 98 | l98\n 99 | l99\n100 | l100\n    |  ^\n"},
      {"a tab is one column", "\tx = ;\n", 1, 5, " 1 | \tx = ;\n   |      ^\n"},
      {"column beyond the line", "ab\n", 1, 6, " 1 | ab\n   |       ^\n"},
      {"CRLF lines lose their CR, a lone CR stays", "a\r\nb\rc\r\n", 2, 0, " 1 | a\n 2 | b\rc\n   | ^\n"},
      {"last line without a line feed", "a\nlast", 2, 4, " 1 | a\n 2 | last\n   |     ^\n"},
      {"the line after a final line feed", "a\nb\n", 3, 0, std::nullopt},
      {"beyond the text", "a", 9, 0, std::nullopt},
      {"line 0", "a", 0, 0, std::nullopt},
      {"empty text", "", 1, 0, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Diagnostic::render_frame(c.source, c.line, c.column), c.frame) << c.name;
}

// Positions in messages count columns from 1, while frames count from 0: the `@` is reported as
// 3:5 and its caret stands four columns in.
TEST(TransformEntry, ParseErrorsAndFrames) {
  // The fifth character of line 3.
  auto error = run_transform("let a = 1;\nlet b = 2;\nlet @ = 3;\n", {}, "/app/bad.js");
  ASSERT_FALSE(error);
  EXPECT_TRUE(error.error().message.starts_with("parse error at /app/bad.js:3:5: ")) << error.error().message;
  EXPECT_EQ(error.error().frame, " 1 | let a = 1;\n 2 | let b = 2;\n 3 | let @ = 3;\n   |     ^\n");
  // A formatted error is its message alone, padded to the given width; the frame is not part of
  // it.
  EXPECT_EQ(fmt::format("[{:>5}]", TransformError{"ab", "frame"}), "[   ab]");

  // After the final line feed: the next line, column 1, no frame.
  auto eof = run_transform("let a = (1,\n", {}, "/app/eof.js");
  ASSERT_FALSE(eof);
  EXPECT_TRUE(eof.error().message.starts_with("parse error at /app/eof.js:2:1: ")) << eof.error().message;
  EXPECT_EQ(eof.error().frame, std::nullopt);

  // Decorators are not enabled on the built-in route.
  auto decorated = run_transform("@dec class A {}\n", {.typescript = true}, "/app/d.ts");
  // The position is that of the `@` itself, before the class is read.
  ASSERT_FALSE(decorated);
  EXPECT_TRUE(decorated.error().message.starts_with("parse error at /app/d.ts:1:1: ")) << decorated.error().message;

  // Flow wins over TypeScript: `?string` is Flow-only syntax.
  Flags both{.typescript = true, .flow = true};
  // With both flags set this parses only if Flow is chosen, since a leading `?` is no TypeScript
  // type.
  auto flow = run_transform("var x: ?string = null;\nlog(x);\n", both);
  EXPECT_TRUE(flow) << flow.error().message;
}

// Covers both forms, the expression and the loop, and checks that the same syntax inside functions
// is left alone.
TEST(TransformEntry, TopLevelAwaitIsAClearError) {
  auto tla = run_transform("const v = 1;\nexport const x = await Promise.resolve(v);\n", {}, "/app/tla.js");
  ASSERT_FALSE(tla);
  // `export const x = ` takes 17 characters, so the `await` is at column 18.
  EXPECT_EQ(tla.error().message,
            "top-level await is not supported at /app/tla.js:2:18: a module runs as a synchronous factory function");
  // For the loop, the reported position is that of `for`, not of the `await` after it.
  auto loop = run_transform("for await (const x of []) {}\n", {}, "/app/loop.js");
  ASSERT_FALSE(loop);
  EXPECT_TRUE(loop.error().message.starts_with("top-level await is not supported at /app/loop.js:1:1"))
      << loop.error().message;
  // Inside functions it is ordinary code.
  auto nested = run_transform(
      "export async function f() { await 1; for await (const x of []) {} }\n"
      "export const g = async () => await 2;\nclass A { async m() { await 3; } }\n");
  // An async function, a `for await` inside it, an async arrow and an async method must all pass.
  EXPECT_TRUE(nested) << nested.error().message;
}

// `#!` is only legal at the very start of a script or module, not in a function body, so the
// output could not be compiled as a factory with it. Turning the two characters into `//` keeps
// the line, and with it the line count.
TEST(TransformEntry, ShebangBecomesALineComment) {
  auto built_in = run_transform("#!/usr/bin/env node\nlog(1);\n", {.source_map = true});
  ASSERT_TRUE(built_in) << built_in.error().message;
  EXPECT_TRUE(built_in->code.starts_with("///usr/bin/env node\n")) << built_in->code;
  // Running the code shows that the rest of the module survives behind the comment.
  auto ran = transform_harness::run_factories({{"shebang", built_in->code}});
  EXPECT_EQ(ran["shebang"].error, std::nullopt);
  EXPECT_EQ(ran["shebang"].log, "[1]");
}

// Runs body on a thread with a stack of `size` bytes.
void on_stack_of(std::size_t size, const std::function<void()>& body) {
  // A thread's stack size can only be chosen through its attributes before it starts, which is why
  // the body does not simply run on the test's own thread.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer that `pthread_create` takes,
  // so `body` has to travel through the `void*` argument.
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // The cast only gets the address through `void*`; the thread turns it back into a pointer to
  // const. On failure the assertion leaves this helper alone, not the calling test.
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
  // Waiting here keeps `body`, and the locals it captured by reference, alive until the thread is
  // done with them.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// On a small stack the walks of a long chain move to fresh stacks part way down; the names in
// the chain (an import, a shadowed binding, a helper) come out as on a stack of any size.
TEST(TransformEntry, LongChainsOnASmallStackKeepTheirNames) {
  // deepest in the chain, an async arrow that the lowering turns into a helper call
  std::string chain = "(async () => x).length + x";
  // Adds 29999 terms: 15000 times `a` at odd steps and 14999 times `x` at even ones.
  for (int i = 1; i < 30000; ++i) chain += i % 2 ? " + a" : " + x";
  const std::string source =
      "import { a } from 'dep';\nconst x = 1;\nexport let total;\n"
      "{\n  const x = 2;\n  total = " +
      chain + ";\n}\nlog(total + x);\n";
  for (bool minify : {false, true}) {
    SCOPED_TRACE(minify);
    // Filled on the other thread and read after the join. The optional lets the result be
    // constructed there in place.
    std::optional<std::expected<TransformOutput, TransformError>> small;
    // Only the transform runs on the 4 MiB stack; Node is started from the test's own thread.
    on_stack_of(std::size_t{4} << 20, [&] { small.emplace(run_transform(source, {.minify = minify})); });
    ASSERT_TRUE(*small) << (*small).error().message;
    auto ran = transform_harness::run_factories({{"chain", (*small)->code}});
    EXPECT_EQ(ran["chain"].error, std::nullopt);
    // The arrow's `length` is 0 and the inner `x` is 2, so the chain starts at 2; 15000 times 1
    // and 14999 times 2 bring `total` to 45000. The outer `x` adds 1. Mixing up the two `x`
    // bindings would change the sum.
    EXPECT_EQ(ran["chain"].log, "[45001]");
  }
}

// The export getters stand before the module's code but name bindings declared further on: no
// comment of the source may be pulled into them. Each comment is printed once, right before the
// code it led, and every JSX call keeps its one pure annotation.
TEST(TransformEntry, CommentsStayWithTheirCodeBesideExportGetters) {
  // `pure_calls` is the number of JSX elements in the source: the second case has `<Text/>`,
  // `<View>` and another `<Text/>`, which makes 3.
  struct Case {
    const char* source;
    transform_harness::Flags flags;
    std::vector<std::pair<const char*, const char*>> comment_then;  // a comment and the code after it
    std::size_t pure_calls;
  };
  const Case cases[] = {
      {"/** doc a */\nconst a = 1;\n// about b\nfunction b() { return a; }\nexport { a, b };\n",
       {},
       {{"/** doc a */", "const a = 1"}, {"// about b", "function b()"}},
       0},
      {"// header\n/** Row doc */\nexport function Row0() {\n  return <Text/>;\n}\n/** List doc */\n"
       "export default function List0() {\n  return <View><Text/></View>;\n}\n",
       {.jsx = true, .typescript = true, .zoruz_refresh = true},
       {{"// header", "/** Row doc */"},
        {"/** Row doc */", "function Row0()"},
        {"/** List doc */", "function List0()"}},
       3},
      {"import { x } from './x';\n/** re-exported */\nexport { x };\n// own\nexport const y = x + 1;\n"
       "export * from './z';\nexport { w as v } from './w';\n",
       {.typescript = true},
       {{"// own", "const y"}},
       0},
  };
  for (const Case& c : cases) {
    // The extension follows the flags, so that JSX sources carry a `.tsx` name.
    auto out = run_transform(c.source, c.flags, c.flags.jsx ? "/app/m.tsx" : "/app/m.ts");
    ASSERT_TRUE(out) << out.error().message;
    const std::string& code = out->code;
    for (const auto& [comment, then] : c.comment_then) {
      const std::size_t at = code.find(comment);
      ASSERT_NE(at, std::string::npos) << comment << "\n" << code;
      // Searching again from one character further on shows that the comment was not printed
      // twice.
      EXPECT_EQ(code.find(comment, at + 1), std::string::npos) << comment << "\n" << code;
      // Skips just spaces and line feeds, so anything else between the comment and its code, such
      // as a getter, makes the comparison below fail.
      const std::size_t next = code.find_first_not_of(" \n", at + std::string_view(comment).size());
      EXPECT_EQ(code.compare(next, std::string_view(then).size(), then), 0) << comment << "\n" << code;
    }
    constexpr std::string_view pure_call = "/*#__PURE__*/ (0, _zoruzJsxDevRuntime.jsxDEV)(";
    std::size_t pure = 0;
    // Visits each pure mark in the output and requires a `jsxDEV` call right behind it; a mark
    // that drifted to other code fails even if the total is right.
    for (std::size_t at = code.find("/*#__PURE__*/"); at != std::string::npos;
         at = code.find("/*#__PURE__*/", at + 1)) {
      ++pure;
      EXPECT_EQ(code.compare(at, pure_call.size(), pure_call), 0) << code.substr(at, 60);
    }
    EXPECT_EQ(pure, c.pure_calls) << code;
  }
}

// A compiled component's elements keep the source positions of their `<` in the development
// runtime's calls, as in the uncompiled module (lines after non-ASCII text included).
TEST(TransformEntry, CompiledJsxKeepsItsSourcePositions) {
  // The escapes are resolved by C++, so the transform sees the real characters. They take more
  // bytes than columns and stand before the elements whose positions are checked.
  const std::string source =
      "const s = '\u00e9\U0001F600';\n"
      "export function App({ n }) {\n"
      "  const t = '\u00e9' + n; return <View title={s}>\u00e9 <Text>{t}</Text></View>;\n"
      "}\n";
  // Transforms the source with the compiler on or off and returns the sorted positions. The
  // printed code goes out through `code` for the later checks and failure messages.
  auto positions = [&](bool compiler, std::string& code) {
    TransformInput input;
    input.filename = "/app/App.js";
    input.source = source;
    input.project_root = "/app";
    input.platform = "ios";
    input.jsx = true;
    input.zoruz_compiler = compiler;
    auto out = transform(input);
    EXPECT_TRUE(out) << out.error().message;
    // The fatal assertions need a function returning void, so the lambda records the failure and
    // returns an empty list instead.
    if (!out) return std::vector<std::string>{};
    code = out->code;
    // "line:column" of every source argument.
    auto number_after = [&](std::string_view key, std::size_t& at) {
      // Moves `at` forward past the digits it returns, so that the caller's next search starts
      // behind them. Given `lineNumber: 3` it returns `3`; when the key does not occur again, `at`
      // becomes `npos` and ends the loop.
      at = code.find(key, at);
      if (at == std::string::npos) return std::string();
      at = code.find_first_of("0123456789", at);
      const std::size_t end = code.find_first_not_of("0123456789", at);
      std::string digits = code.substr(at, end - at);
      at = end;
      return digits;
    };
    std::vector<std::string> found;
    for (std::size_t at = 0;;) {
      std::string line = number_after("lineNumber", at);
      if (at == std::string::npos) break;
      std::string column = number_after("columnNumber", at);
      if (at == std::string::npos) break;
      found.push_back(line + ":" + column);
    }
    // The compiled component may create its elements in another order, and only the set of
    // positions has to agree.
    std::sort(found.begin(), found.end());
    return found;
  };
  std::string plain_code, compiled_code;
  const auto plain = positions(false, plain_code);
  const auto compiled = positions(true, compiled_code);
  // Two elements, `View` and `Text`. Without this check, two empty lists would compare as equal.
  ASSERT_EQ(plain.size(), 2u) << plain_code;
  // Shows that the compiler really rewrote the component; otherwise the comparison would be
  // between two uncompiled outputs.
  EXPECT_NE(compiled_code.find("_zoruzCompilerRuntime.c)("), std::string::npos) << compiled_code;
  EXPECT_EQ(compiled, plain) << compiled_code;
  EXPECT_EQ(compiled_code.find("void 0, this"), std::string::npos) << compiled_code;
  // The calls' pure marks stay on the calls.
  auto pure_calls = [](const std::string& code) {
    // Counts the mark and the call as one string, so a mark that was separated from its call is
    // not counted.
    constexpr std::string_view call = "/*#__PURE__*/ (0, _zoruzJsxDevRuntime.jsxDEV)(";
    std::size_t n = 0;
    for (auto at = code.find(call); at != std::string::npos; at = code.find(call, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(pure_calls(compiled_code), pure_calls(plain_code)) << compiled_code;
}

// The compiler lets go of the module's tree while it runs; a module it leaves unchanged is made
// again from the source, with the steps before the compiler (worklets, Flow class fields) and
// the comments, and prints exactly as with the compiler off.
TEST(TransformEntry, ModuleTheCompilerLeavesIsParsedAgainWhole) {
  // The two switches turn on the steps that run before the compiler and have to be repeated when
  // the module is parsed again.
  struct Case {
    const char* name;
    const char* source;
    bool worklet = false;
    bool flow = false;
  };
  // A hook called conditionally: the component fails to compile.
  const Case cases[] = {
      {"failing component",
       "// leading\nimport { useState } from 'zoruz';\n"
       "export function App(p) { if (p.a) { useState(0); } return <i>{p.b /* kept */}</i>; }\n"},
      {"worklet beside it",
       "import { useState } from 'zoruz';\nfunction spin(a) { 'worklet'; return a * speed; }\n"
       "export function App(p) { if (p.a) { useState(0); } return <i onClick={spin}>{p.b}</i>; }\n",
       true},
      {"Flow class fields",
       "// @flow\nimport { useState } from 'zoruz';\nclass K { x: number; y = 1; }\n"
       "export function App(p: { a: boolean }) { if (p.a) { useState(0); } return <i>{new K().y}</i>; }\n",
       false, true},
  };
  for (const Case& c : cases) {
    // Identical input apart from `zoruz_compiler`, so a difference between the outputs can only
    // come from that switch.
    auto run = [&](bool compiler) {
      TransformInput input;
      input.filename = "/app/App.js";
      input.source = c.source;
      input.project_root = "/app";
      input.platform = "ios";
      input.jsx = true;
      input.worklet = c.worklet;
      input.flow = c.flow;
      input.zoruz_compiler = compiler;
      auto out = transform(input);
      EXPECT_TRUE(out) << c.name << ": " << out.error().message;
      // A failed transform has already been recorded; the empty string keeps the test going to the
      // next checks.
      return out ? out->code : std::string();
    };
    const std::string off = run(false);
    const std::string on = run(true);
    // Whole-text equality covers comments, worklet output and class fields together.
    EXPECT_EQ(on, off) << c.name;
    // Confirms that the component was indeed left uncompiled and that no unused runtime import
    // remains.
    EXPECT_EQ(on.find("_zoruzCompilerRuntime"), std::string::npos) << c.name << "\n" << on;
  }
}

// The Babel route, with a fake worker: a syntax error comes back in the worker's wording, and a
// shebang line in its code becomes a line comment too.
TEST(TransformEntry, BabelRoute) {
  // The fake worker is a shell loop that answers each request line with one JSON line. A request
  // containing `let = ;` gets the error, others get code that starts with a shebang line.
  babel_test::FakeNode fake(R"SH(while read -r line; do case "$line" in
  *'let = ;'*) printf '%s\n' '{"error":"Unexpected token (1:4)"}' ;;
  *) printf '%s\n' '{"code":"#!/usr/bin/env node\nx;"}' ;;
esac; done)SH");
  testlib::TempDir project;
  TransformInput input;
  input.filename = "/app/broken.ts";
  input.source = "let = ;";
  input.project_root = project.path();
  input.platform = "android";
  input.babel = true;
  input.typescript = true;
  auto out = transform(input);
  ASSERT_FALSE(out);
  // The transform puts its own prefix with the file name before the worker's text and leaves the
  // position in that text as it is.
  EXPECT_EQ(out.error().message, "babel transform of /app/broken.ts: Unexpected token (1:4)");
  // No frame is rendered on this route, although the message contains a position.
  EXPECT_EQ(out.error().frame, std::nullopt);

  // The same input is used again with a new name and source; the root, platform and flags carry
  // over.
  input.filename = "/app/cli.ts";
  input.source = "#!/usr/bin/env node\nx;";
  auto babel = transform(input);
  ASSERT_TRUE(babel) << babel.error().message;
  EXPECT_EQ(babel->code, "///usr/bin/env node\nx;");
}

// The per-module map, decoded by the npm `source-map` package: one source (the file name as
// given), its content as read, no names, positions in UTF-16 columns, and nothing for the
// inlined helpers.
TEST(TransformEntry, SourceMapDecodesWithSourceMap) {
  const std::string source = "import d from 'dep';\nconst answer = 42;\nlog('\u00fcn\u00ef\U0001F600', answer, d);\n";
  auto out = run_transform(source, {.source_map = true}, "src/m\u00e4p.js");
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_TRUE(out->map);
  // Without the flag there must be no map at all, rather than an empty one.
  EXPECT_FALSE(run_transform(source, {}, "src/m.js")->map);
  testlib::TempDir dir;
  std::string input = "{\"code\":" + support::json::to_json_string(out->code) +
                      ",\"map\":" + support::json::to_json_string(*out->map) + "}";
  std::string file = dir.write("in.json", input);
  // `find` returns the position of the nth occurrence in the printed code, counting from 0, and
  // `at` asks the map where that came from. A position without a mapping has a null source, for
  // which `indexOf` gives -1.
  std::string result = testlib::run_node(R"JS(
const { SourceMapConsumer } = require('source-map');
const { code, map } = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
const find = (needle, nth) => {
  const lines = code.split('\n');
  for (let i = 0; i < lines.length; i++)
    for (let col = lines[i].indexOf(needle); col >= 0; col = lines[i].indexOf(needle, col + 1))
      if (nth-- === 0) return { line: i + 1, column: col };
};
(async () => {
  const raw = JSON.parse(map);
  const c = await new SourceMapConsumer(raw);
  const at = (needle, nth) => { const p = c.originalPositionFor(find(needle, nth)); return [c.sources.indexOf(p.source), p.line, p.column]; };
  process.stdout.write(JSON.stringify({ keys: Object.keys(raw), sources: raw.sources, count: c.sources.length, content: c.sourceContentFor(c.sources[0]),
    names: raw.names, num: at('42', 0), answer: at('answer', 1), log: at('log', 0),
    helper: at('function _interop_require_default', 0), helperBody: at('__esModule', 0) }));
})();
)JS",
                                         {file});
  const std::string content = support::json::to_json_string(source);
  EXPECT_EQ(result,
            "{\"keys\":[\"version\",\"sources\",\"sourcesContent\",\"names\",\"mappings\"],"
            "\"sources\":[\"src/m\u00e4p.js\"],\"count\":1,\"content\":" +
                content +
                ",\"names\":[],\"num\":[0,2,15],\"answer\":[0,3,13],\"log\":[0,3,0],"
                "\"helper\":[-1,null,null],\"helperBody\":[-1,null,null]}");
}

// Parses and walks with the detector.
bool loop_closure(std::string_view source) {
  auto ast = ecma::parse_program(source);
  EXPECT_TRUE(ast) << source;
  if (!ast) return false;
  LoopClosureDetector detector;
  visit_items(std::as_const(ast->program), detector);
  // Back at zero after the walk: each loop that was entered was also left, including loops nested
  // in functions.
  EXPECT_EQ(detector.loop_depth, 0u);
  return detector.found;
}

// Only `for` loops count, whether plain, `in` or `of`, and a closure in the loop's head counts
// like one in its body. A closure in a `while` or `do` loop matters only if a `for` surrounds it.
// Methods, getters and function declarations count as closures, but a class with nothing except a
// constructor does not.
TEST(LoopClosures, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"const fs = []; for (let i = 0; i < 3; i++) fs.push(() => i);", true},
      {"for (const k in {}) { function f() {} }", true},
      {"for (const v of []) { o = { m() {} }; }", true},
      {"for (const v of [1].map((x) => x)) {}", true},
      {"for (let f = () => 1; ; ) break;", true},
      {"while (x) { g(() => 1); }", false},
      {"do { g(function () {}); } while (x);", false},
      {"for (;;) { while (x) { g(() => 1); } }", true},
      {"for (;;) { new (class { constructor() {} })(); }", false},
      {"for (;;) { new (class { constructor() {} m() {} })(); }", true},
      {"for (;;) { o = { get x() { return 1; } }; }", true},
      {"function f() { for (;;) { g(() => 1); } }", true},
      {"function f() { for (;;) { g(x); } }", false},
      {"function a() {} const b = () => 1; class C { m() {} }", false},
      {"import x from 'y'; export function f() { for (;;) g(() => x); }", true},
  };
  for (const auto& [source, found] : cases) EXPECT_EQ(loop_closure(source), found) << source;
}

// The async-generator text test against the regular expression it stands for, run by PCRE2
// (Unicode white space): each case alone, after other text (an "async" that is no generator, and
// "y"s and "sy"s that are no "async"), twice in a row, and before a cut-short "async".
TEST(SourceWords, AsyncGeneratorTextTestAgreesWithItsPattern) {
  // The pattern is the reference: either `async function *`, or `async *` followed by a letter,
  // `_`, `$` or `[`. Names starting with `#`, a quote or a digit do not match the second form.
  auto pattern = support::Regex::compile(R"(async\s+function\s*\*|async\s*\*\s*[A-Za-z_$\[])");
  ASSERT_TRUE(pattern.has_value());
  // The later entries look close to white space but are not matched as such by the pattern, and
  // the empty string covers words that touch.
  const std::vector<std::string> spaces = {" ", "\t", "\n", "\v", "\f", "\r", "\u00a0", "\u1680", "\u2000", "\u200a",
                                           "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", "\u0085", "\u180e",
                                           // not white space here
                                           "\u200b", "\u200c", "\ufeff", "\u00a1", "\u2030", "\u1681", "x", ""};
  std::vector<std::string> cases = {"async function* f() {}",
                                    "async function *f",
                                    "async  function\t*",
                                    "asyncfunction*",
                                    "async function",
                                    "async function f*",
                                    "async *m() {}",
                                    "async*[k]() {}",
                                    "async *$m",
                                    "async * _m",
                                    "async *#m() {}",
                                    "async *'s'() {}",
                                    "async *1() {}",
                                    "async *",
                                    "async",
                                    "asyn function*",
                                    "async\nfunction\n*",
                                    "async functio*",
                                    "async async function*",
                                    "asyncasync*x"};
  // Puts each spacing into each gap of both forms, and in the last line doubled, so that a run of
  // several multi-byte spaces is skipped as well.
  for (const std::string& s : spaces) {
    cases.push_back("async" + s + "function*");
    cases.push_back("async function" + s + "*");
    cases.push_back("async" + s + "*m");
    cases.push_back("async*" + s + "m");
    cases.push_back("async" + s + s + "*" + s + s + "[k]");
  }
  for (const std::string& c : cases)
    for (const std::string& source : {c, "x = 1; // async\n" + c, "async y; yy sy asy ay ssy; " + c, c + " " + c,
                                      c + " asy", c + "y", c + " asyn"}) {
      // The words have to come from the same text as the one tested, since the second call builds
      // on what the scan found.
      const SourceWords words = scan_source_words(source);
      EXPECT_EQ(source_mentions_async_generator(source, words), pattern->is_match(source)) << source;
    }
}

// The one-scan word test against plain searches: each word at every offset up to 40 bytes in,
// at the very end, among runs of "a", overlapping the others and cut short.
TEST(SourceWords, AgreeWithPlainSearches) {
  // `xmetasync` holds `meta` and `async` sharing one `a`, so a scan that jumps past a hit would
  // lose the second word.
  std::vector<std::string> sources = {"",
                                      "a",
                                      "met",
                                      "meta",
                                      "asyn",
                                      "async",
                                      "await",
                                      "awai",
                                      "ameta",
                                      "asyncawaitmeta",
                                      "xmetasync",
                                      "aaaaawaitaaaa",
                                      "as ync me ta aw ait"};
  // `met a` is a near miss that must not be reported. Offsets 0 to 39 move each word across the
  // boundaries of any block size up to 40 bytes that a scan may use.
  for (const char* word : {"async", "await", "meta", "met a"})
    for (std::size_t at = 0; at < 40; ++at) {
      sources.push_back(std::string(at, 'b') + word);
      // Padding with `a` gives false starts, since `async` and `await` begin with that letter.
      sources.push_back(std::string(at, 'a') + word + "aaaa");
      sources.push_back(std::string(at, 'x') + word + std::string(20, 'y'));
    }
  for (const std::string& source : sources) {
    const std::string_view text(source);
    const SourceWords words = scan_source_words(text);
    EXPECT_EQ(words.async, text.find("async") != std::string_view::npos) << source;
    EXPECT_EQ(words.await, text.find("await") != std::string_view::npos) << source;
    EXPECT_EQ(words.meta, text.find("meta") != std::string_view::npos) << source;
    if (words.async) {
      // `first_async` is compared only when the word occurs; no value is required of it otherwise.
      EXPECT_EQ(words.first_async, text.find("async")) << source;
    }
  }
}

// Renaming goes by exact name and by syntax context: `Module` and `globals` merely resemble
// parameters, and `global` carries the unresolved context, so it is no binding of the module.
TEST(FactoryParams, PlanningAndNames) {
  ecma::hygiene::HygieneScope scope;
  ecma::Arena arena;
  const ecma::Mark unresolved_mark = ecma::Mark::fresh();
  const ecma::SyntaxContext unresolved = ecma::hygiene::context_of(unresolved_mark);
  const ecma::SyntaxContext top = ecma::hygiene::context_of(ecma::Mark::fresh());
  std::vector<TopLevelBinding> bindings = {{"module", top}, {"exports", top}, {"_exports", top},     {"__exports", top},
                                           {"Module", top}, {"globals", top}, {"global", unresolved}};
  FactoryParamRenamer renamer = plan_factory_param_renames(bindings, unresolved, arena);
  // Only `module` and `exports` clash, out of seven bindings.
  ASSERT_EQ(renamer.renames.size(), 2u);
  EXPECT_EQ((renamer.renames[{"module", top.id}]), "_module");
  // Underscores are added until the name is free: `_exports` and `__exports` are both bound
  // already, so the third attempt is taken.
  EXPECT_EQ((renamer.renames[{"exports", top.id}]), "___exports");
}

// The dependencies printed rewritten are those the text rewrite of the plain printing gives:
// the same code, slots, uses and (shifted) source map.
TEST(PrintedDependencies, MatchTheTextRewriteOfThePlainPrinting) {
  // The two switches are off unless a case needs them, so most sources are parsed as plain
  // JavaScript.
  struct Case {
    const char* name;
    const char* source;
    bool jsx = false;
    bool typescript = false;
  };
  const Case cases[] = {
      {"imports",
       "import a from './a'; import {b} from \"./b\"; import * as c from './c'; export {d} from './d';\n"
       "console.log(a, b, c);"},
      {"requires", "const x = require('./x'), y = require(\"./y\");\nmodule.exports = require('./x').z + y;"},
      {"separators", "const s = '\u2028\u2029\t\x01</script>\\\"'; /* \u2028 \x7f */\nrequire('./a');"},
      {"non-ascii",
       "const \u00e9 = require('./\u00e9\u00e8'); const s = '\U0001F600'; f(require('./\U0001F600'), \u00e9);"},
      {"escapes", "require('./it\\'s'); require(\"./q\\\"\"); require('./\\u0041');"},
      {"templates", "const t = `${require('./a')} and ${`${require('./b')}`}`;"},
      {"comments", "x = /* keep */ require('./a'); y = require(/* no */ './b'); z = require('./c' /* no */);"},
      {"not calls", "a.require('./a'); new require('./b'); require(`./c`); require('./d', 1); require(e);"},
      {"shadowed", "function f(require) { return require('./local'); }\nrequire('./free');"},
      {"context",
       "const c = require.context('./dir', true, /\\.js$/, 'lazy'); const d = require.context('../up');\n"
       "const e = require.context('./dir', false); require.context(dir);"},
      {"dynamic",
       "export async function load() { return [await import('./lazy'), await import('./lazy')]; }\n"
       "import('./other').then(f); import s from './lazy';"},
      {"nested",
       "foo(require('./a'), bar(require('./b')), require('./a'))[require('./c')];\n"
       "if (x) { require('./d'); } else { require('./a'); }"},
      {"jsx",
       "import {View} from 'ui';\nexport const A = () => <View a={require('./img.png')}>{require('./t').t}</View>;",
       true},
      {"typescript", "import type {T} from './t'; import {u} from './u';\nconst v: T = require('./v') as T; u(v);",
       false, true},
  };
  // Each source runs four times, minified or not and with or without a map, because both change
  // how the output is produced. The trace names the failing combination.
  for (const Case& c : cases) {
    for (bool minify : {false, true}) {
      for (bool map : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (minify ? " minified" : "") + (map ? " with map" : ""));
        TransformInput input;
        input.filename = "/app/src/m.js";
        input.source = c.source;
        input.project_root = "/app";
        input.platform = "ios";
        input.jsx = c.jsx;
        input.typescript = c.typescript;
        input.source_map = map;
        input.minify = minify;
        auto plain = transform(input);
        // Same input, but with the dependencies rewritten during printing instead of afterwards in
        // the text.
        auto printed = transform(input, true);
        // Reports the error of whichever run failed, the plain one first.
        ASSERT_TRUE(plain && printed) << (plain ? printed.error().message : plain.error().message);
        // A plain run must not return dependencies, so their presence tells the two modes apart.
        EXPECT_FALSE(plain->dependencies);
        ASSERT_TRUE(printed->dependencies);
        // The directory is the parent of the input's file name, as in the sweep over the corpus.
        scanner::RewriteOutput text = scanner::rewrite_and_collect_with_origin(plain->code, "/app/src", true);
        EXPECT_EQ(printed->code, text.code);
        EXPECT_EQ(printed->dependencies->dependencies, text.dependencies);
        EXPECT_EQ(printed->dependencies->uses, text.uses);
        // A map is present exactly when it was asked for, in the rewritten printing too.
        ASSERT_EQ(printed->map.has_value(), map);
        if (map) {
          // The plain map is shifted by the edits of the text rewrite; the map printed directly
          // has to match it character for character.
          EXPECT_EQ(*printed->map, srcmap::adjust_for_rewrites(*plain->map, plain->code, text.edits));
          // Said to be compact, and so it is.
          EXPECT_TRUE(printed->map_canonical);
          EXPECT_TRUE(support::json::is_canonical(*printed->map));
        }
      }
    }
  }
}

}  // namespace
}  // namespace solvane_graph::transform
