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

namespace {

using namespace ecma;

std::string lower(std::string_view text) {
  hygiene::HygieneScope hs;
  transforms::HelperScope helpers;
  auto ast = parse_program(text);
  EXPECT_TRUE(ast.has_value()) << text;
  if (!ast) return {};
  Mark unresolved = Mark::fresh(), top = Mark::fresh();
  hygiene::resolve(ast->program, {unresolved, top, false});
  transforms::async_to_generator(ast->program, ast->arena, hygiene::context_of(unresolved));
  transforms::inject_helpers(ast->program, ast->arena, unresolved);
  hygiene::apply_hygiene(ast->program, ast->arena);
  transforms::fix_parens(ast->program, ast->arena);
  return print_program(ast->program);
}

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
  EXPECT_EQ(out.find("async "), std::string::npos) << out;
  EXPECT_EQ(out.find("await"), std::string::npos) << out;
  EXPECT_EQ(out.find("function _async_to_generator"), out.rfind("function _async_to_generator")) << out;
  EXPECT_TRUE(parse_program(out).has_value()) << out;
  EXPECT_EQ(testlib::run_node(out), testlib::run_node(source)) << out;
}

TEST(AsyncToGenerator, SuperAndForAwaitStayNative) {
  std::string out = lower(
      "class A { async m() { return 1; } } class B extends A { async m() { return (await super.m()) + 1; } }"
      "async function f(it) { for await (const x of it) {} }");
  EXPECT_NE(out.find("await super.m()"), std::string::npos) << out;
  EXPECT_EQ(out.find("async m() {\n        return 1"), std::string::npos) << out;
  EXPECT_NE(out.find("async function f"), std::string::npos) << out;
}

}  // namespace

namespace {

TEST(AsyncGeneratorFlag, SetForEverySpellingOfAnAsyncGenerator) {
  struct Case {
    const char* text;
    bool expected;
  };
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
    ASSERT_TRUE(ast.has_value()) << c.text;
    EXPECT_EQ(ast->has_async_generator, c.expected) << c.text;
  }
}

}  // namespace
