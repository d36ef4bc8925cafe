// Async-to-generator: lowered async functions give the same event order under Node.js as the
// source, and the helper is emitted once.

#include <gtest/gtest.h>

#include <string>

#include "ecma/hygiene/hygiene.h"
#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"
#include "ecma/transforms/async_to_generator.h"
#include "ecma/transforms/fixer.h"
#include "ecma/transforms/helpers.h"
#include "testlib/testlib.h"

namespace async_to_generator_test_file {

namespace {

using namespace ecma;

// Runs the whole lowering pipeline on one program and returns the printed result. The order of the
// passes matters: the transform and the helper pass take the same unresolved mark that resolve was
// given, helpers are injected after the transform that needs them, and apply_hygiene follows both
// so that it also sees the added code.
std::string lower(std::string_view text) {
  hygiene::HygieneScope hs;
  transforms::HelperScope helpers;
  auto ast = parse_program(text);
  EXPECT_TRUE(ast.has_value()) << text;
  // EXPECT_TRUE records a failure but does not leave the function, so this return keeps an empty
  // result from being dereferenced below. The caller then gets an empty string.
  if (!ast) return {};
  Mark unresolved = Mark::fresh(), top = Mark::fresh();
  hygiene::resolve(ast->program, {unresolved, top, false});
  transforms::async_to_generator(ast->program, ast->arena, hygiene::context_of(unresolved));
  transforms::inject_helpers(ast->program, ast->arena, unresolved);
  hygiene::apply_hygiene(ast->program, ast->arena);
  transforms::fix_parens(ast->program, ast->arena);
  return print_program(ast->program).code;
}

// Every step pushes to one log, so a single missing or extra microtask turn shows up as a changed
// line. In order(), the three chained then callbacks act as a clock: natively the relative order
// is then 1, after 1, then 2, after 2, then 3. The values are checked as well: b(1) awaits a(1),
// which is 1 + 2 = 3, and returns 6; c() gives 7 + 1 = 8; m(4) gives 3 + 4 = 7.
const char* const source = R"(
var log = [];
function tick(n) { return new Promise(function (r) { setTimeout(function () { r(n); }, 0); }); }
async function a(x, y = 2) { log.push("a start " + arguments.length); var v = await x; log.push("a got " + v); return v + y; }
const b = async (p) => { log.push("b start"); const r = await a(p); log.push("b got " + r); return r * 2; };
const c = async () => (await tick(7)) + (await 1);
class K { constructor() { this.k = 3; } async m(q) { await null; return this.k + q; } }
const o = { async n() { try { await Promise.reject(new Error("boom")); } catch (e) { return e.message; } } };
async function thrower() { await 0; throw new Error("late"); }
async function nested() { const inner = async () => { await 0; return this === undefined ? "strict-undefined" : typeof this; }; return await inner(); }
async function order() {
  const p = Promise.resolve().then(() => log.push("then 1")).then(() => log.push("then 2")).then(() => log.push("then 3"));
  log.push("before");
  await undefined;
  log.push("after 1");
  await Promise.resolve();
  log.push("after 2");
  await p;
}
log.push("sync 1");
const done = Promise.all([b(1), c(), new K().m(4), o.n(), thrower().catch(e => e.message), nested.call(undefined), order()]);
log.push("sync 2");
done.then(vs => { log.push(JSON.stringify(vs)); console.log(log.join("\n")); });
)";

TEST(AsyncToGenerator, SameEventOrderAsTheSource) {
  std::string out = lower(source);
  // The trailing space matters, since the helper's own name contains "async" followed by an
  // underscore.
  EXPECT_EQ(out.find("async "), std::string::npos) << out;
  EXPECT_EQ(out.find("await"), std::string::npos) << out;
  // Equal first and last positions mean at most one match; two npos results are equal too.
  EXPECT_EQ(out.find("function _async_to_generator"), out.rfind("function _async_to_generator")) << out;
  EXPECT_TRUE(parse_program(out).has_value()) << out;
  // Both texts run in Node.js, so the expectation is whatever the native run prints and no log has
  // to be kept by hand.
  EXPECT_EQ(testlib::run_node(out), testlib::run_node(source)) << out;
}

// Lowering moves a body into another function, where super and new.target would not be valid or
// would mean something else. The input therefore mixes bodies that use them, which must stay
// async, with A.m and f, which do not use them and must be lowered.
TEST(AsyncToGenerator, SuperAndNewTargetStayNative) {
  std::string out = lower(
      "class A { async m() { return 1; } } class B extends A { async m() { return (await super.m()) + 1; } }"
      "class G extends A { async *g() { yield super.m(); } }"
      "function F() { return (async () => new.target)(); }"
      "async function f(it) { for await (const x of it) {} }");
  EXPECT_NE(out.find("await super.m()"), std::string::npos) << out;
  EXPECT_NE(out.find("async*g()"), std::string::npos) << out;
  EXPECT_NE(out.find("new.target"), std::string::npos) << out;
  EXPECT_NE(out.find("async ()"), std::string::npos) << out;
  // The pattern includes the printed line break and eight spaces of indentation, so it has to
  // follow the printer's layout. The "return 1" part singles out A.m from B.m, which stays native.
  EXPECT_EQ(out.find("async m() {\n        return 1"), std::string::npos) << out;
  EXPECT_EQ(out.find("async function f"), std::string::npos) << out;
  EXPECT_EQ(out.find("for await"), std::string::npos) << out;
}

// drive() awaits each next, return or throw call in turn and logs its result, so each list of
// steps is a script for one generator. For gen(5), four next calls reach "i2" inside inner();
// throwing "t5" there is caught and yields "inner recovered", and the next call runs inner's
// finally and ends gen with "ret". gen(6) instead gets five requests before any is awaited, which
// tests queueing. In the labelled loop, x === 2 skips to the next pair, giving "1,3,4 4".
const char* const generator_source = R"(
var log = [];
function tick(v) { return new Promise(function (r) { setTimeout(function () { r(v); }, 0); }); }
async function* gen(n) {
  try {
    log.push("start " + n);
    const x = yield 1;
    log.push("got " + x);
    const t = await tick("t");
    log.push("awaited " + t);
    yield tick("promised");
    const d = yield* inner();
    log.push("delegated " + d);
    return tick("ret");
  } finally {
    log.push("finally " + n);
  }
}
async function* inner() {
  try {
    const r = yield "i1";
    log.push("inner got " + r);
    yield "i2";
    return "inner done";
  } catch (e) {
    log.push("inner caught " + e);
    yield "inner recovered";
  } finally {
    log.push("inner finally");
  }
}
async function* cleanup() { try { yield 1; } finally { await tick(0); log.push("cleaned"); } }
async function drive(it, steps) {
  for (const [k, v] of steps) {
    try { const r = await it[k](v); log.push(k + " -> " + JSON.stringify(r)); }
    catch (e) { log.push(k + " threw " + e); }
  }
}
async function sum(iterable) { const s = []; for await (const v of iterable) s.push(v); return s.join(","); }
const closing = {
  [Symbol.asyncIterator]() {
    let i = 0;
    return {
      next() { log.push("next " + i); return Promise.resolve({ value: i++, done: i > 5 }); },
      return() { log.push("return called"); return Promise.resolve({ done: true }); },
    };
  },
};
async function main() {
  const n = ["next"];
  await drive(gen(1), [n, ["next", "a"], n, n, ["next", "b"], n, n, n]);
  await drive(gen(2), [n, ["return", "early"], n]);
  await drive(gen(3), [n, ["throw", "boom"], n]);
  await drive(gen(4), [n, n, n, n, ["return", "r4"], n]);
  await drive(gen(5), [n, n, n, n, ["throw", "t5"], n, n]);
  const g = gen(6);
  const queued = [g.next(), g.next("q"), g.next(), g.return("z"), g.next()];
  for (const p of queued) log.push("queued " + JSON.stringify(await p));
  await drive(gen(7), [["return", tick("x")], n]);
  await drive(gen(8), [["throw", "y"], n]);
  await drive(cleanup(), [n, ["return", "done"], n]);
  log.push(await sum([1, Promise.resolve(2), tick(3)]));
  log.push(await sum(inner()));
  log.push(await (async () => { const out = []; for await (const v of closing) { out.push(v); if (out.length === 2) break; } return out.join(","); })());
  log.push(await (async () => { try { for await (const v of closing) throw new Error("body " + v); } catch (e) { return e.message; } })());
  log.push(await (async function () {
    const out = []; let x;
    outer: for await (const [a, b] of [[1, 2], [3, 4]]) {
      for await (x of [a, b]) { if (x === 2) continue outer; out.push(x); }
    }
    return out.join(",") + " " + x;
  })());
  async function* mapped(src) { for await (const v of src) yield v * 10; }
  log.push(await sum(mapped([1, tick(2)])));
  log.push(await (async () => { try { for await (const v of [Promise.reject(new Error("rej"))]) log.push(v); } catch (e) { return e.message; } })());
  const o = { k: 2, async *m(a) { yield this.k * a; yield arguments.length; } };
  log.push(await sum(o.m(3, 4)));
  class C { static async *[Symbol.asyncIterator]() { yield "static"; } }
  log.push(await sum(C));
  async function* rejectedYield() { try { yield Promise.reject("ry"); } catch (e) { yield "caught " + e; } }
  log.push(await sum(rejectedYield()));
  async function* early() { try { for await (const v of [1, 2, 3]) { if (v === 2) return "stopped"; yield v; } } finally { log.push("early finally"); } }
  await drive(early(), [n, n, n]);
  const it = gen(9);
  log.push(it[Symbol.asyncIterator]() === it, typeof it.next);
}
main().then(function () { console.log(log.join("\n")); }, function (e) { console.log("fail " + e); });
)";

TEST(AsyncToGenerator, AsyncGeneratorsAndForAwaitKeepTheirEventOrder) {
  std::string out = lower(generator_source);
  for (const char* native : {"async function", "async*", "async (", "for await"})
    EXPECT_EQ(out.find(native), std::string::npos) << native;
  // The space is needed here: the log text "awaited " and the helper name _await_async_generator
  // both contain "await" without a space after it.
  EXPECT_EQ(out.find("await "), std::string::npos) << out;
  for (const char* helper : {"function _wrap_async_generator", "function _await_async_generator",
                             "function _async_generator_delegate", "function _async_iterator"})
    EXPECT_EQ(out.find(helper), out.rfind(helper)) << helper;
  // The loop above also accepts a helper that is absent, so this line requires that at least this
  // one was emitted.
  EXPECT_NE(out.find("function _async_iterator"), std::string::npos) << out;
  std::string native = testlib::run_node(generator_source);
  // main() prints a line starting with "fail" when it rejects. Without this check, a script that
  // broke in the same way on both sides would still compare equal. Passing 0 to rfind limits the
  // match to the start of the output.
  EXPECT_EQ(native.rfind("fail", 0), std::string::npos) << native;
  EXPECT_EQ(testlib::run_node(out), native) << out;
}

}  // namespace

namespace {

// Checks the flag that the parser itself sets on its result, so no transform runs here.
TEST(AsyncGeneratorFlag, SetForEverySpellingOfAnAsyncGenerator) {
  struct Case {
    const char* text;
    bool expected;
  };
  // The true cases vary what stands between async, the star and the name: a comment, or a private,
  // computed, string or numeric key. The false cases have async and generator functions only
  // separately, or the spelling only inside a string and a comment, so a plain text search would
  // get them wrong.
  const Case cases[] = {
      {"async function* f() {}", true},
      {"async /* c */ function* f() {}", true},
      {"(async function* () {})", true},
      {"class A { async *#m() {} }", true},
      {"class A { static async *[Symbol.iterator]() {} }", true},
      {"({ async *'s'() {} })", true},
      {"({ async *1() {} })", true},
      {"async function f() {} function* g() {} const h = async () => {};", false},
      {"const s = 'async function* f() {}'; // async *m() {}", false},
  };
  for (const auto& c : cases) {
    auto ast = ecma::parse_program(c.text);
    // A case that does not parse ends the test, because the flag could not be read; a wrong flag
    // only fails its own case and the loop goes on.
    ASSERT_TRUE(ast.has_value()) << c.text;
    EXPECT_EQ(ast->has_async_generator, c.expected) << c.text;
  }
}

}  // namespace

}  // namespace async_to_generator_test_file
