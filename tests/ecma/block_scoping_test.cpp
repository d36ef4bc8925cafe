// ES2015 block scoping: the lowered program, printed, runs in Node.js like the source.

#include <gtest/gtest.h>

#include <string>

#include "ecma/hygiene/hygiene.h"
#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"
#include "ecma/transforms/block_scoping.h"
#include "ecma/transforms/fixer.h"
#include "testlib/testlib.h"

namespace block_scoping_test_file {

namespace {

using namespace ecma;

std::string lower(std::string_view text, int extra_marks = 0) {
  hygiene::HygieneScope scope;
  for (int i = 0; i < extra_marks; ++i) (void)Mark::fresh();
  auto ast = parse_program(text);
  EXPECT_TRUE(ast.has_value()) << text;
  if (!ast) return {};
  Mark unresolved = Mark::fresh(), top = Mark::fresh();
  hygiene::resolve(ast->program, {unresolved, top, false});
  transforms::block_scoping(ast->program, ast->arena, unresolved);
  hygiene::apply_hygiene(ast->program, ast->arena);
  transforms::fix_parens(ast->program, ast->arena);
  return print_program(ast->program).code;
}

// Each fixture logs through `log`; all run in one Node process, source and output side by side.
const char* const fixtures[] = {
    // closures in a counting loop see 0, 1, 2
    R"(const fns = []; for (let i = 0; i < 3; i++) fns.push(() => i); log(fns.map(f => f()));)",
    // body bindings, for-of and for-in heads, destructuring heads
    R"(const fns = []; for (const [k, v] of [[1, 'a'], [2, 'b']]) { let w = v + k; fns.push(() => k + v + w); } log(fns.map(f => f()));)",
    R"(const fns = []; for (const k in { a: 1, b: 2 }) fns.push(function () { return k; }); log(fns.map(f => f()));)",
    // break, continue and return inside a moved body
    R"(function f() { const fns = []; for (let i = 0; i < 10; i++) { if (i === 1) continue; if (i === 4) break; fns.push(() => i); } return fns.map(g => g()); } log(f());)",
    R"(function f() { for (let i = 0; i < 10; i++) { const g = () => i; if (i === 2) return g() * 10; } return -1; } log(f());)",
    R"(function f() { const out = []; outer: for (let i = 0; i < 3; i++) { for (let j = 0; j < 3; j++) { out.push(() => i + ':' + j); if (j === 1) continue outer; } } return out.map(g => g()); } log(f());)",
    R"(const out = []; for (let i = 0; i < 3; i++) { switch (i) { case 1: break; default: out.push(() => i); } } log(out.map(g => g()));)",
    // a while loop's body binding
    R"(const fns = []; let n = 0; while (n < 3) { let m = n * 2; fns.push(() => m); n++; } log(fns.map(f => f()));)",
    // per-iteration `let x;` starts undefined
    R"(const seen = []; for (let i = 0; i < 3; i++) { let x; seen.push(x); x = i; } log(seen);)",
    // this and arguments inside a moved body
    R"(const o = { v: 5, m() { const fns = []; for (let i = 0; i < 2; i++) fns.push(() => this.v + i + arguments[0]); return fns.map(f => f()); } }; log(o.m(100));)",
    // shadowing across blocks becomes distinct names
    R"(let a = 1; { let a = 2; { let a = 3; log(a); } log(a); } log(a); const fns = []; for (let a = 10; a < 12; a++) fns.push(() => a); log(fns.map(f => f()), a);)",
    // loops that cannot move keep their bindings and still behave
    R"(const fns = []; for (let i = 0; i < 3; i++) { fns.push(() => i); i++; } log(fns.map(f => f()));)",
    R"(function* g() { for (let i = 0; i < 2; i++) yield () => i; } log([...g()].map(f => f()));)",
    R"(const fns = []; for (let i = 0; i < 2; i++) { var total = i; fns.push(() => i); } log(fns.map(f => f()), total);)",
    // nested loops with closures on both levels
    R"(const fns = []; for (let i = 0; i < 2; i++) for (let j = 0; j < 2; j++) fns.push(() => [i, j]); log(fns.map(f => f()));)",
    // class and function declarations in a moved body
    R"(const fns = []; for (let i = 0; i < 2; i++) { class C { get v() { return i; } } function h() { return new C().v; } fns.push(h); } log(fns.map(f => f()));)",
};

std::string harness(const std::vector<std::string>& bodies) {
  std::string js = "const results = [];\n";
  for (const auto& b : bodies) {
    js += "{ const out = []; const log = (...a) => out.push(JSON.stringify(a));\n";
    js += "  (function () {\n" + b + "\n  })();\n  results.push(out.join(' | ')); }\n";
  }
  js += "console.log(results.join('\\n'));\n";
  return js;
}

TEST(BlockScoping, LoweredLoopsBehaveLikeTheSource) {
  std::vector<std::string> src, out;
  for (const char* f : fixtures) {
    src.emplace_back(f);
    std::string lowered = lower(f);
    EXPECT_TRUE(parse_program(lowered).has_value()) << lowered;
    EXPECT_EQ(lowered, lower(f, 5)) << "output depends on mark numbers";
    out.push_back(lowered);
  }
  std::string expected = testlib::run_node(harness(src));
  std::string actual = testlib::run_node(harness(out));
  EXPECT_EQ(actual, expected);
  if (actual != expected)
    for (std::size_t i = 0; i < out.size(); ++i) ADD_FAILURE() << src[i] << "\n=>\n" << out[i];
}

TEST(BlockScoping, LetAndConstBecomeVar) {
  std::string out = lower("let a = 1; const b = 2; { let c; } for (let i = 0; i < 1; i++) {} for (const k of []) {}");
  EXPECT_EQ(out.find("let "), std::string::npos) << out;
  EXPECT_EQ(out.find("const "), std::string::npos) << out;
  EXPECT_NE(out.find("var c = void 0"), std::string::npos) << out;
  // The counting loop without closures is not moved into a function.
  EXPECT_EQ(out.find("=>"), std::string::npos) << out;
}

}  // namespace

namespace {
TEST(BlockScoping, MovesCapturingLoopBodiesIntoFunctions) {
  std::string out =
      lower("function f() { const fns = []; for (let i = 0; i < 3; i++) { if (i) break; fns.push(() => i); } }");
  // The body runs in an arrow called with the iteration's binding.
  EXPECT_NE(out.find("(i => {"), std::string::npos) << out;
  EXPECT_NE(out.find("})(i)"), std::string::npos) << out;
  EXPECT_NE(out.find("return 1"), std::string::npos) << out;
}
}  // namespace

}  // namespace block_scoping_test_file
