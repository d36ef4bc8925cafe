// The minifier, run through the library entry: minified programs log what the originals log
// (Node.js is the oracle), bindings that share a name but not a context stay apart, free names
// are never renamed, and the output keeps the shapes the bundler's scanner reads.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "ecma/hygiene/hygiene.h"
#include "ecma/minify/minify.h"
#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"
#include "ecma/transforms/fixer.h"
#include "minify_helpers.h"
#include "testlib/testlib.h"

namespace minify_test_file {

namespace {

using ecma::minify::minify_source;

// A parse failure is recorded as a non-fatal failure and gives an empty text, so a loop over many
// cases goes on with the next one. Callers that check sizes or search the text can rely on the
// failure having been reported already.
std::string minified(std::string_view src, bool module = false) {
  auto r = minify_source(src, "input.js", module);
  if (!r) {
    ADD_FAILURE() << r.error().display();
    return {};
  }
  return *r;
}

// The name appears only in failure messages; the source is both minified and run as the reference.
struct Case {
  const char* name;
  const char* source;
};

// Programs whose logs must survive minification unchanged.
const Case behaviour_cases[] = {
    {"locals and closures",
     "function outer(alpha, beta) { var gamma = alpha + beta; function inner(delta) { return gamma * delta + alpha; }"
     " return inner(beta); } log(outer(2, 3), outer(4, 5));"},
    {"shadowing and free names",
     "var top = 1; function f(top2) { var x = top; { let top = 5; x += top; } return x + top2; } log(f(10), typeof "
     "undefinedThing, top);"},
    {"shorthand properties and patterns",
     "function f(value, other) { const o = { value, other }; const { value: v2, other: o2 } = o; const { value: "
     "again = 3 } = {}; return [o, v2, o2, again]; } log(f(1, 2));"},
    {"arguments and eval stay meaningful",
     "function f(a, b) { return arguments.length + a; } function g(code) { var local = 7; return eval(code); } "
     "log(f(1), g('local * 2'));"},
    {"with keeps names",
     "function f(o) { var key = 'outer'; with (o) { return key; } } log(f({ key: 'inner' }), f({}));"},
    {"constant conditions",
     "function f(x) { if (true) { x++; } else { x--; } if (false) x = 100; while (false) { x = 1; } return 1 ? x : 0; }"
     " log(f(1));"},
    {"folding stays exact",
     "log(1 + 2, '1' + 2, 0.1 + 0.2, 2 ** 53 + 1, 1 / 0, -0 * 1, 10 % 3, 'ab'.length, typeof 1, !0, !1, 5 >>> 1, -1 "
     ">>> 0, 1 << 31, void 0, 'a' < 'b', null == undefined, NaN === NaN);"},
    {"if to expressions",
     "function f(a, b) { if (a) b(); if (a) b(1); else b(2); if (!a) { return 1; } return 2; } var s = []; f(0, x => "
     "s.push(x)); f(1, x => s.push(x)); log(s, f(0, () => 0), f(1, () => 0));"},
    {"unused locals with and without side effects",
     "var n = 0; function f() { var unused = 1; var used = n++; function dead() { return 1; } var side = (n++, 2); "
     "return used; } log(f(), n);"},
    {"unreachable code and hoisting",
     "function f() { return g(); function g() { return h; } var h = 1; } function k() { return typeof later; var later "
     "= 1; } log(f(), k());"},
    {"getters are not folded away",
     "var hits = 0; var o = { get p() { hits++; return 1; } }; function f() { o.p; o['p']; return hits; } log(f());"},
    {"tdz errors keep happening",
     "function f() { try { x; let x = 1; return 'no'; } catch (e) { return e.constructor.name; } } log(f());"},
    {"typeof undeclared", "function f() { return typeof nowhere === 'undefined'; } log(f(), typeof nowhere);"},
    {"sequences and var merging",
     "function f(a) { var x = 1; var y = 2; a.push(x); a.push(y); var z = x + y; a.push(z); return a; } log(f([]));"},
    {"member access shortening",
     "var o = { 'a': 1, 'b-c': 2, 'class': 3, '1': 4 }; log(o['a'], o['b-c'], o['class'], o['1'], o[1]);"},
    {"computed keys and assigned members",
     "var E = {}; E[E['A'] = 0] = 'A'; E[E['1'] = 1] = 'B'; var p = { q: 1 }; var o = { ['a']: 1, [2]: E, "
     "['__proto__']: p, get ['g']() { return this.a; }, ['m']() { return 3; } }; class C { ['constructor']() { "
     "return 4; } } var x = {}; x['k'] = 5; ({ ['k']: x.r } = x); "
     "log(JSON.stringify(E), Object.keys(o), o[2] === E, Object.getPrototypeOf(o) === p, o.g, o.m(), "
     "new C().constructor === C, x.r);"},
    {"number and string literals",
     "log(1000000, 0.5, 1e-7, 0x10, 1_000, 123456789012, .000001, 'it\\'s', \"say \\\"hi\\\"\", '\\u0041', "
     "'\\n');"},
    {"labels, loops, switch",
     "function f(n) { var out = []; outer: for (var i = 0; i < n; i++) { for (var j = 0; j < n; j++) { if (j > i) "
     "continue outer; if (i == 3) break outer; out.push(i * 10 + j); } } switch (n) { case 1: out.push('one'); "
     "case 2: out.push('two'); break; default: out.push('other'); } return out; } log(f(5), f(1));"},
    {"classes and methods",
     "class Base { constructor(v) { this.v = v; } get double() { return this.v * 2; } static make(v) { return new "
     "Base(v); } } class Derived extends Base { constructor(v) { super(v + 1); } } var d = new Derived(1); "
     "log(d.double, Base.make(3).v, d instanceof Base);"},
    {"generators and async functions",
     "function* g(n) { for (let i = 0; i < n; i++) yield i; } var out = [...g(3)]; async function a(x) { return x; } "
     "a(1).then(v => log(v, out)); log(out);"},
    {"catch parameter and block functions",
     "function f() { try { throw new Error('m'); } catch (err) { var msg = err.message; } { function inner() { return "
     "2; } } return msg + inner(); } log(f());"},
    {"many locals get distinct names",
     "function f() { var a0=0,a1=1,a2=2,a3=3,a4=4,a5=5,a6=6,a7=7,a8=8,a9=9,b0=10,b1=11,b2=12,b3=13,b4=14,b5=15,b6=16,"
     "b7=17,b8=18,b9=19,c0=20,c1=21,c2=22,c3=23,c4=24,c5=25,c6=26,c7=27,c8=28,c9=29,d0=30,d1=31,d2=32,d3=33,d4=34,"
     "d5=35,d6=36,d7=37,d8=38,d9=39,e0=40,e1=41,e2=42,e3=43,e4=44,e5=45,e6=46,e7=47,e8=48,e9=49,f0=50,f1=51,f2=52,"
     "f3=53,f4=54,f5=55,f6=56,f7=57; return [a0,a1,a2,a3,a4,a5,a6,a7,a8,a9,b0,b1,b2,b3,b4,b5,b6,b7,b8,b9,c0,c1,c2,"
     "c3,c4,c5,c6,c7,c8,c9,d0,d1,d2,d3,d4,d5,d6,d7,d8,d9,e0,e1,e2,e3,e4,e5,e6,e7,e8,e9,f0,f1,f2,f3,f4,f5,f6,f7]; } "
     "log(f());"},
    {"free names used inside are not shadowed",
     "var log2 = log; function f() { var first = 1, second = 2, third = 3; return [first, second, third, typeof a, "
     "typeof b, typeof c]; } var a = 'A'; log2(f(), a);"},
    {"function names", "var f = function named(n) { return n ? named(n - 1) + 1 : 0; }; log(f(3));"},
    {"bitwise results compared with zero",
     "function f(a) { var r = []; if ((a & 4) !== 0) r.push('four'); r.push((a | 0) === 0, 0 != (a >> 1), ~a == 0, "
     "(a & 1) === 0 ? 'even' : 'odd'); return r; } log(f(5), f(4), f(0), f(-1));"},
    {"statements that start with the name let",
     "var let = [10, 20], a = 1; (let[a]); (let[a] = 5); (let[0]++); log(let);"},
    {"in operators inside a for head",
     "var c = { b: 1 }; for (var a = ('b' in c), d = 1; d < 2; ++d) log(a, d); for (var e = [('x' in c)], f = 0; f < "
     "1; "
     "++f) log(e); for (a = ('b' in c) ? 1 : 2, d = 0; d < 1; d++) log(a); var g = (x) => ('b' in x); for (var h = "
     "g(c); !h;) ; log(h);"},
    {"else after a branch that always leaves",
     "function f(a) { if (a === 1) { return 'one'; } else if (a === 2) { throw new Error('two'); } else if (a === 3) "
     "return; else { var v = a * 2; } return v; } function g(a) { for (var i = 0; i < 3; i++) { if (i === a) { "
     "continue; } else { log('g', i); } if (i > a) break; else log('h', i); } } function h(a) { if (a) return 1; else "
     "{ let a = 5; return a; } } var out = []; for (var x = 0; x < 4; x++) { try { out.push(f(x)); } catch (e) { "
     "out.push(e.message); } } g(1); log(out, h(0), h(1));"},
    {"returns at the end of a function body",
     "var seen = []; function f(a, b) { seen.push('start'); if (a) { seen.push('a'); return; } seen.push('b'); "
     "seen.push(b); } function g(a) { if (a) { if (a > 1) { seen.push('big'); return; } seen.push('small'); } } "
     "const k = (a) => { if (a) return; seen.push('k'); }; function m(a) { if (a) { seen.push('m'); return; } var "
     "later = 2; seen.push(later); } f(1, 2); f(0, 3); g(1); g(2); k(0); k(1); m(0); m(1); log(seen, f(0), k(1));"},
    {"loops and switch endings",
     "function f(n) { var out = []; var i = 0; while (i < n) { i++; if (i === 2) continue; out.push(i); } switch (n) "
     "{ case 1: out.push('one'); break; case 3: out.push('three'); default: out.push('d'); break; } lbl: while (1) "
     "{ switch (n) { case 3: break lbl; default: out.push('x'); break; } break; } return out; } log(f(1), f(3), "
     "f(4));"},
    {"bindings read once move into their use",
     "var o = { v: 2, m() { return this === o; } }; function f(a) { const b = a.v; const c = b * 3, d = c + 1; return "
     "d; } function g() { const m = o.m; return m(); } function h() { const order = []; const x = (order.push('x'), "
     "1); const y = (order.push('y'), 2); return [order.push('z') && x, y, order]; } function k(a) { let t = a.v; if "
     "(t) return 'yes'; return 'no'; } function n() { const s = 'str'; s.length; return typeof s; } function q() { "
     "const fn = function () {}; const cl = class {}; return [typeof fn, fn.name.length > 0, cl.name.length > "
     "0]; } function p(a) { const s = (a.v, a), t = s.v; return t; } function w() { const e = new Error('x'); "
     "throw e; } var tries = []; try { w(); } "
     "catch (e) { tries.push(e.message); } log(f(o), g(), h(), k(o), k({}), n(), q(), p(o), tries);"},
    {"boolean branches and bitwise not",
     "function f(a, b) { var r = [a ? true : b, a ? false : b, a ? b : false, a ? b : true, a ? true : false, a ? "
     "false "
     ": true, ~5, 7 & ~2, ~~a, 469892092 & ~67108864]; if (a ? true : b) r.push('t'); return r; } log(f(0, 'x'), "
     "f(1, 'y'), f('', 0), f({}, null), f(NaN, undefined), f(-7.5, 2));"},
    {"functions read once are written where they are read",
     "function api(n) { var seen = []; for (var i = 0; i < 2; i++) seen.push(inLoop); "
     "function inLoop() {} var o = { run, twice: times(2) }; function run() { return n + 1; } function times(k) { "
     "return k * n; } function later() { return 'l'; } seen.push(seen[0] === seen[1], pick(later)); function pick(f) "
     "{ return f(); } return [o.run(), o.twice, seen.slice(2), redeclared(), strictBlock()]; } function "
     "redeclared() { var k = 5; function k() {} return k; } function strictBlock() { 'use strict'; { function b() { "
     "return 'b'; } var r = [b]; } return "
     "r[0](); } function returned() { return inner; function inner() { return 'i'; } } log(api(3), returned()());"},
    // The second unused-binding round: what the first dropped frees more, while the functions
    // nothing changed in still read what is around them (also through `eval`).
    {"a second round drops what the first freed and keeps what unchanged functions read",
     "function w(a) { function helper() { return used(); } function used() { return a; } const keep = 'k'; let "
     "twice = 2; return [() => keep + twice, function () { return keep + a + twice; }]; } var r = w(2); log(r[0](), "
     "r[1]());"},
    {"a second round keeps what eval in an unchanged function reads",
     "function w(a) { var seen = 'kept'; if (a) { let unused = 1; } return function () { return eval('seen'); }; } "
     "log(w(4)());"},
    {"inner names shadow outer ones they do not use",
     "var outerA = 1, outerB = 2; function f(x) { function g(y) { return y + outerA; } function h(z) { return z * 2; }"
     " return g(x) + h(x) + outerB; } log(f(3), outerA, outerB);"},
};

// The table above is also used by the size test and by the test that compares the library entry
// with the separate stages. A new row therefore has to do more than log the same: its minified
// text must be strictly shorter than the source, and both routes must give the same text.
TEST(Minify, MinifiedProgramsLogWhatTheOriginalsLog) {
  std::vector<minify_test::RunPair> pairs;
  // Pairs are added in table order, and the results come back in that order, so index `i` means
  // the same case in both vectors.
  for (const Case& c : behaviour_cases) pairs.push_back({c.name, c.source, minified(c.source)});
  auto diffs = minify_test::compare_runs(pairs);
  // Fatal, because the loop below indexes `diffs` by the positions of `pairs`.
  ASSERT_EQ(diffs.size(), pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i)
    EXPECT_EQ(diffs[i], "") << pairs[i].name << "\n--- minified:\n" << pairs[i].minified;
}

// Parameters with defaults see the names around the function, never the body's declarations;
// a body `var` named like a parameter starts with the parameter's value. Locals are wrapped in
// functions so that the mangler renames them.
const Case parameter_scope_cases[] = {
    {"default reads the outer name beside a body function",
     "var h = 1; function g(a = h) { function h() {} return a; } log(g(), typeof g(undefined));"},
    {"default reads an outer local beside a body function",
     "function wrap() { var h = 1; function g(a = h) { function h() {} return [a, typeof h]; } return g(); } "
     "log(wrap());"},
    {"body var shadows a name a default reads",
     "function wrap() { var x = 'outer'; function g(a = x) { var x = 'inner'; return [a, x]; } return [g(), "
     "g('given')]; } log(wrap());"},
    {"arrow defaults",
     "function wrap() { var y = 5; const f = (a = y, { b } = { b: y * 2 }) => { var y = 6; return [a, b, y]; }; "
     "return f(); } log(wrap());"},
    {"closure in a default reads the outer binding",
     "function wrap() { var x = 1; function g(a = () => x) { var x = 2; return [a(), x]; } return g(); } "
     "log(wrap());"},
    {"body var named like a parameter keeps its value",
     "function wrap() { function g(a, read = () => a) { var a; var before = a; a = 2; return [before, a, read()]; } "
     "function k(a = 1) { var a; return a; } function m(a = 1) { { function a() {} } return typeof a; } return "
     "[g(3), k(), m()]; } log(wrap());"},
    {"computed keys in parameter patterns",
     "function wrap() { var k = 'p'; function g({ [k]: v } = { p: 'x', q: 'y' }) { var k = 'q'; return [v, k]; } "
     "return g(); } log(wrap());"},
    {"constructors, setters and methods",
     "function wrap() { var d = 'D'; class C { constructor(a = d) { var d = 'in'; this.a = [a, d]; } set s(v = d) "
     "{ var d; this.v = [v, d]; } m(a = d) { let d = 'let'; return [a, d]; } } var c = new C(); c.s = undefined; "
     "return [c.a, c.v, c.m()]; } log(wrap());"},
    {"body lexicals beside parameters the body never reads",
     "function wrap() { function g(unread = 1, { other } = {}) { let local = 2; const more = 3; class K {} return "
     "[local, more, typeof K]; } return g(); } log(wrap());"},
    {"defaults inside defaults",
     "function wrap() { var q = 1; function g(a = (b = q) => { var q = 2; return b + q; }) { var q = 10; return "
     "a() + q; } return g(); } log(wrap());"},
};

// In the row where a body `var` shadows a name that a default reads, `g()` has to give ['outer',
// 'inner']: the default reads the `x` around the function, the body its own. Giving both the same
// new name after binding them wrongly would lose that. In the nested row the inner default takes 1
// for `b`, its body adds its own 2, and the outer body adds 10, which makes 13.
TEST(Minify, ParameterDefaultsDoNotSeeTheBody) {
  std::vector<minify_test::RunPair> pairs;
  // Wrapping matters for what is tested: it makes the outer names locals of a function, so the
  // default and the body declaration each get a new name, and a default resolved to the wrong
  // binding would be renamed along with it.
  for (const Case& c : parameter_scope_cases) pairs.push_back({c.name, c.source, minified(c.source)});
  auto diffs = minify_test::compare_runs(pairs);
  ASSERT_EQ(diffs.size(), pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i)
    EXPECT_EQ(diffs[i], "") << pairs[i].name << "\n--- minified:\n" << pairs[i].minified;
}

// `const`s nothing writes become `let`s; a write of any of a declaration's names (which throws)
// keeps it, and so does a direct `eval`, a `with` or the top level of a script.
TEST(Minify, UnwrittenConstantsBecomeLets) {
  struct Row {
    const char* name;
    const char* source;
    // True where no `const` may be left in the output, false where at least one has to stay.
    bool relaxed;
  };
  // The rows read their constants more than once on purpose: a binding read a single time may be
  // moved into its use, which would leave no declaration to look at. In the "assigned" row the
  // write throws, so TypeError is logged and then 1 twice. Were the declaration relaxed to `let`,
  // the write would succeed, nothing would be caught and 2 would be logged twice.
  const Row rows[] = {
      {"read only", "function f(o) { const a = o.x, b = o.y; log(a, b, a + b); } f({ x: 1, y: 2 });", true},
      {"patterns and loop heads",
       "function f(o) { const { x, y: [z, ...rest] } = o; for (const k of [x, z]) log(k, k); for (const k in o) log(k, "
       "k); log(x, z, rest, x, z, rest); } f({ x: 1, y: [2, 3, 4] });",
       true},
      {"a name of the same text in another binding",
       "function f(o) { const a = o.x; log(a, a); function g(a) { a = 2; return a; } log(g(1), g(3)); } f({ x: 5 });",
       true},
      {"assigned", "function f(o) { const a = o.x; try { a = 2; } catch (e) { log(e.name); } log(a, a); } f({ x: 1 });",
       false},
      {"updated", "function f(o) { const a = o.x; try { a++; } catch (e) { log(e.name); } log(a, a); } f({ x: 1 });",
       false},
      {"in parentheses",
       "function f(o) { const a = o.x; try { (a) += 1; } catch (e) { log(e.name); } log(a, a); } f({ x: 1 });", false},
      {"destructured into",
       "function f(o) { const a = o.x, b = o.y; try { [a] = [3]; } catch (e) { log(e.name); } log(a, b, a, b); } f({ "
       "x: "
       "1, y: 2 });",
       false},
      {"object pattern shorthand",
       "function f(o) { const a = o.x; try { ({ a } = { a: 3 }); } catch (e) { log(e.name); } log(a, a); } f({ x: 1 "
       "});",
       false},
      {"a loop head",
       "function f(o) { const a = o.x; try { for (a of [3]); } catch (e) { log(e.name); } log(a, a); } f({ x: 1 });",
       false},
      {"a direct eval", "function f(o, code) { const a = o.x; log(eval(code), a, a); } f({ x: 1 }, 'typeof a');",
       false},
      {"a with", "function f(o) { const a = o.x; with (o) { log(x); } log(a, a); } f({ x: 1 });", false},
      {"the top level of a script", "const top = Math.random() < 2; log(top, top);", false},
  };
  std::vector<minify_test::RunPair> pairs;
  for (const Row& row : rows) {
    const std::string out = minified(row.source);
    pairs.push_back({row.name, row.source, out});
    // This is a plain text search, so a row's source must not contain the word in a string or a
    // property name, where minifying would leave it standing.
    EXPECT_EQ(out.find("const") == std::string::npos, row.relaxed) << row.name << ": " << out;
    // The absence of `const` would also hold if the declaration had been dropped, so a relaxed row
    // must show a `let` in its place.
    if (row.relaxed) {
      EXPECT_NE(out.find("let"), std::string::npos) << row.name << ": " << out;
    }
  }
  // The text checks show which keyword was chosen; running the pairs shows that the choice kept
  // the errors and values of the source.
  const auto diffs = minify_test::compare_runs(pairs);
  ASSERT_EQ(diffs.size(), pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i)
    EXPECT_EQ(diffs[i], "") << pairs[i].name << "\n--- minified:\n" << pairs[i].minified;
}

// The compressor's rewrites, each with its whole expected output and run in Node.js beside the
// original: what a rewrite may do, and the neighbouring cases where it must not (a read a call
// could change, an order a getter could tell, a parameter in its temporal dead zone).
TEST(Minify, RewritesGiveTheirExpectedOutput) {
  // A row needs a source that logs something which depends on the rewrite, since the same row is
  // checked twice: as text against `expected` and by running it. The expected text includes the
  // mangled names, so a change in how names are handed out shows up here even when no rewrite
  // changed.
  struct Row {
    const char* name;
    const char* source;
    // The complete output, compared character by character, with no trailing newline.
    const char* expected;
  };
  // In the row about a member read that a call may change, `o.f()` replaces `o.q` with a doubling
  // function and returns 3, so the result is 6. Written as `o.q(o.f())`, the old `q` would be
  // fetched first and give 3, so `t` stays. In the out-of-order row `f` sets `s` before `g`
  // returns it, giving 'f1'; called the other way round, `g` would return undefined and the sum
  // would be NaN.
  const Row rows[] = {
      // Tail `if`s returning fold into one returned conditional, function declarations after them
      // staying where they are.
      {"a run of tail ifs returning",
       "function w(a, b) { if (a === 1) return 'one'; if (b) return 'b'; return 'none'; } log(w(1), w(0, 1), w(0, "
       "0));",
       "function n(n,r){return n===1?\"one\":r?\"b\":\"none\"}log(n(1),n(0,1),n(0,0));"},
      {"tail ifs before function declarations",
       "function w(o) { let t = o.f(); if (g(1, t)) return 'yes'; if (g(0, t)) return 'some'; return 'no'; function "
       "g(x, y) { return x < y; } } log(w({ f() { return 3; } }), w({ f() { return 0; } }));",
       "function r(r){let n=r.f();return e(1,n)?\"yes\":e(0,n)?\"some\":\"no\";function e(r,n){return "
       "r<n}}log(r({f(){return 3}}),r({f(){return 0}}));"},
      {"tail continues in a loop body fold",
       "function w(xs) { var out = []; for (const x of xs) { if (x < 0) continue; out.push(x); if (x > 5) { "
       "out.push(\"big\"); continue; } for (var i = 0; i < x; i++) out.push(i); } return out; } log(w([1, -2, 7, 3]));",
       "function n(n){var o=[];for(let r of n)if(!(r<0))if(o.push(r),r>5)o.push(\"big\");else for(var "
       "u=0;u<r;u++)o.push(u);return o}log(n([1,-2,7,3]));"},
      {"a tail return before statements and a var",
       "function w(a, s) { if (a) { s.push(1); return; } for (var i = 0; i < 2; i++) s.push(i); if (!a) s.push(\"x\"); "
       "} var s = []; w(0, s); w(1, s); log(s);",
       "function r(r,u){if(r)u.push(1);else{for(var f=0;f<2;f++)u.push(f);r||u.push(\"x\")}}var "
       "u=[];r(0,u),r(1,u),log(u);"},
      {"a do-while body continuing",
       "function w(a) { let i = 0; do { i++; if (i % 2) continue; a.push(i); } while (i < 5); return a; } log(w([]));",
       "function n(n){let e=0;do e++,e%2||n.push(e);while(e<5);return n}log(n([]));"},
      {"not around a let a function declared above reads",
       "function w(a, s) { if (a) { s.push(g()); return; } let x = 1; s.push(g()); function g() { try { return x; } "
       "catch (e) { return e.name; } } } var s = []; w(1, s); w(0, s); log(s);",
       "function t(t,n){if(t){n.push(u());return}let r=1;n.push(u());function u(){try{return r}catch(t){return "
       "t.name}}}var n=[];t(1,n),t(0,n),log(n);"},
      // A sequence evaluated first leads the expression, but not through `typeof` or `delete`.
      {"sequences lead conditionals and operators",
       "function w(o) { o.n++; if (o.n > 1) o.a = 1; else o.b = 2; o.m++; return o.m + o.n; } function v(o) { var t; "
       "o.k++; return typeof (o.k, t); } log(w({ n: 1, m: 0 }), v({ k: 0 }));",
       "function n(n){return n.n++,n.n>1?n.a=1:n.b=2,n.m++,n.m+n.n}function e(n){var e;return "
       "n.k++,typeof(n.k,e)}log(n({n:1,m:0}),e({k:0}));"},
      // An inequality with two branches becomes an equality with them swapped.
      {"inequalities with two branches",
       "function w(a, b) { return a !== b ? 'x' : 'y'; } function v(a, s) { if (a != null) { s.push(1); } else { "
       "s.push(2); } return s; } log(w(1, 2), w(1, 1), v(null, []), v(0, []));",
       "function n(n,u){return n===u?\"y\":\"x\"}function u(n,u){return "
       "n==null?u.push(2):u.push(1),u}log(n(1,2),n(1,1),u(null,[]),u(0,[]));"},
      // A function declared in a body and called once there is called where it is read.
      {"a function called once", "function w(a) { return g(a) + 1; function g(x) { return x * 2; } } log(w(2));",
       "function n(n){return function(n){return n*2}(n)+1}log(n(2));"},
      // Unwritten `const`s become `let`s before the rounds, so they merge with the `let`s around.
      {"consts merge with lets",
       "function w(o) { const a = o.x; let b = o.y; const c = o.z; log(a, a, b, b, c, c); } w({ x: 1, y: 2, z: 3 });",
       "function t(t){let n=t.x,o=t.y,c=t.z;log(n,n,o,o,c,c)}t({x:1,y:2,z:3});"},
      // A binding read once moves to its read past inert reads: an unwritten parameter, a function
      // declared at the top of its body and never written, constants.
      {"a var into a call past an inert callee",
       "function w(a) { var t = a.f(); return g(t, a.n).concat(g(0, 0)); function g(x, y) { return [x, y]; } } log(w({ "
       "n: 1, f() { this.n = 2; return 3; } }));",
       "function n(n){return t(n.f(),n.n).concat(t(0,0));function t(n,t){return[n,t]}}log(n({n:1,f(){return "
       "this.n=2,3}}));"},
      {"declarators read in their order",
       "function w(o) { const a = o.x; let b = o.y; return [a, b]; } function v(o) { let a = o.x, b = o.y; return { "
       "p: a, q: b }; } log(w({ x: 1, y: 2 }), v({ x: 3, y: 4 }));",
       "function t(t){return[t.x,t.y]}function n(t){return{p:t.x,q:t.y}}log(t({x:1,y:2}),n({x:3,y:4}));"},
      {"into an assigned value past the target's object",
       "function w(o) { let t = o.f(); o.p = t; return o.p; } log(w({ f() { return 3; } }));",
       "function t(t){return t.p=t.f(),t.p}log(t({f(){return 3}}));"},
      {"past a const read after its declaration",
       "function w(o) { const L = o.l; if (o.c) { let t = o.f(); return L(t); } return 0; } log(w({ l: (v) => v + 1, "
       "c: 1, f() { return 2; } }));",
       "function t(t){let n=t.l;return t.c?n(t.f()):0}log(t({l:t=>t+1,c:1,f(){return 2}}));"},
      {"not past a const read above its declaration",
       "function w(o) { let g = () => { let t = o.f(); return L(t); }; const L = o.l; return g(); } log(w({ l: (v) => "
       "v + 1, f() { return 2; } }));",
       "function t(t){let n=()=>{let n=t.f();return r(n)},r=t.l;return n()}log(t({l:t=>t+1,f(){return 2}}));"},
      {"not past a let among a switch's cases",
       "function w(o, k) { var s = []; switch (k) { case 0: let L = o.l; case 1: let t = s.push('f'); try { return "
       "L(t); } catch (e) { return [e.name, s]; } } } log(w({ l: (v) => v }, 1), w({ l: (v) => v }, 0));",
       "function t(t,e){var r=[];switch(e){case 0:let e=t.l;case 1:let l=r.push(\"f\");try{return "
       "e(l)}catch(t){return[t.name,r]}}}log(t({l:t=>t},1),t({l:t=>t},0));"},
      {"not past a const read in a class",
       "function w(o) { const L = o.l; class C { m() { let t = o.f(); return L(t); } } return new C().m(); } log(w({ "
       "l: (v) => v + 1, f() { return 2; } }));",
       "function n(n){let t=n.l;class r{m(){let r=n.f();return t(r)}}return new r().m()}log(n({l:n=>n+1,f(){return "
       "2}}));"},
      {"not out of order",
       "function w(o) { let a = o.f(), b = o.g(); return b + a; } log(w({ f() { this.s = 'f'; return 1; }, g() { "
       "return this.s; } }));",
       "function t(t){let r=t.f();return t.g()+r}log(t({f(){return this.s=\"f\",1},g(){return this.s}}));"},
      {"not past a member read a call may change",
       "function w(o) { let t = o.f(); return o.q(t); } log(w({ f() { this.q = (v) => v * 2; return 3; }, q: (v) => v "
       "}));",
       "function t(t){let n=t.f();return t.q(n)}log(t({f(){return this.q=t=>t*2,3},q:t=>t}));"},
      {"not past a function something writes",
       "function w() { let t = set(); return F(t); function F(v) { return 'F' + v; } function set() { F = (v) => 'G' "
       "+ v; return 1; } } log(w());",
       "function t(){let t=function(){return n=t=>\"G\"+t,1}();return n(t);function n(t){return\"F\"+t}}log(t());"},
      {"not past a parameter something writes",
       "function w(a) { let t = f(); return a(t); function f() { a = (v) => 'new' + v; return 1; } } log(w((v) => "
       "'old' + v));",
       "function n(n){let t=function(){return n=n=>\"new\"+n,1}();return n(t)}log(n(n=>\"old\"+n));"},
      {"not past a parameter of a function reading arguments",
       "function w(a) { let t = f(a); return a(t, arguments.length); function f(x) { return 1; } } log(w((v) => 'a' + "
       "v));",
       "function n(n){let t=e(n);return n(t,arguments.length);function e(n){return 1}}log(n(n=>\"a\"+n));"},
      {"not past a parameter in its temporal dead zone",
       "function w(a = (() => { let t = g(); return c(t); })(), c) { return a; } var s = []; function g() { "
       "s.push('g'); return 1; } try { w(); } catch (e) { s.push(e.name); } log(s);",
       "function t(t=(()=>{let t=r();return n(t)})(),n){return t}var n=[];function r(){return n.push(\"g\"),1}try{t()}"
       "catch(t){n.push(t.name)}log(n);"},
      {"not into the right of a logical operator",
       "function w(o) { let t = o.f(); return o.g && t; } log(w({ f() { this.g = 1; return 3; } }), w({ f() { return "
       "4; }, g: 0 }));",
       "function t(t){let r=t.f();return t.g&&r}log(t({f(){return this.g=1,3}}),t({f(){return 4},g:0}));"},
      {"not as a plain callee",
       "function w(o) { let t = o.m; return t(); } log(w({ m() { return this === undefined; } }));",
       "function n(n){let e=n.m;return e()}log(n({m(){return this===void 0}}));"},
      // A function the first fold leaves as it is, changed by the unused-binding walk (itself, a
      // function inside it, or moved to where it is read), is folded again.
      {"folded again once an unused binding goes",
       "function w(a) { a.x(); let u = 0; a.y(); } w({ x() { log(1); }, y() { log(2); } });",
       "function o(o){o.x(),o.y()}o({x(){log(1)},y(){log(2)}});"},
      {"folded again inside a function expression",
       "function w(a) { return function () { a.x(); let u = 0; a.y(); }; } w({ x() { log(1); }, y() { log(2); } })();",
       "function n(n){return function(){n.x(),n.y()}}n({x(){log(1)},y(){log(2)}})();"},
      {"folded again inside an arrow",
       "const w = (a) => { a.x(); let u = 0; a.y(); }; w({ x() { log(1); }, y() { log(2); } });",
       "const o=o=>{o.x(),o.y()};o({x(){log(1)},y(){log(2)}});"},
      {"folded again inside an arrow inside a function",
       "function w(a) { return () => { if (a) { let u = 0; return 1; } let v = 0; return 2; }; } log(w(0)(), w(1)());",
       "function t(t){return()=>t?1:2}log(t(0)(),t(1)());"},
      {"folded again once moved to its call",
       "function w(a) { function g() { a.x(); let u = 0; a.y(); } return g(); } w({ x() { log(1); }, y() { log(2); } "
       "});",
       "function n(n){return function(){n.x(),n.y()}()}n({x(){log(1)},y(){log(2)}});"},
      // Whole numbers: their digits, or their trailing zeros as an exponent where that is shorter.
      {"whole numbers",
       "log(0, 10, 100, 1000, 12000, 1200000, 0x1000, 1e5, 9007199254740990, 9007199254740992, "
       "9007199254740993000, 1e21, 123456789012000, 2.5e3, 0.0);",
       "log(0,10,100,1e3,12e3,12e5,4096,1e5,9007199254740990,9007199254740992,9007199254740993e3,1e21,123456789012e3,"
       "2500,0);"},
  };
  // The runs are gathered for one Node.js process after the loop, instead of starting a process
  // per row.
  std::vector<minify_test::RunPair> pairs;
  for (const Row& row : rows) {
    // Number spelling follows length: 1000 becomes 1e3, three characters for four, while 100 stays
    // because 1e2 is no shorter. 12000 becomes 12e3, and 0x1000 becomes 4096.
    std::string out = minified(row.source);
    // Non-fatal, so a change that touches several rewrites reports the differing rows together,
    // and the output still goes on to be run.
    EXPECT_EQ(out, row.expected) << row.name;
    // What runs is the actual output, not the expected text. A mismatch above therefore comes with
    // the answer to whether the new text still behaves like the source or is wrong.
    pairs.push_back({row.name, row.source, out});
  }
  // Running catches an expected text that was recorded wrongly. In the "not into the right of a
  // logical operator" row, for instance, `f` sets `g` to 1 and returns 3, so the source gives 3;
  // with the call moved behind `o.g &&`, `g` would still be unset and `f` would not be called.
  const auto diffs = minify_test::compare_runs(pairs);
  ASSERT_EQ(diffs.size(), pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i)
    EXPECT_EQ(diffs[i], "") << pairs[i].name << "\n--- minified:\n" << pairs[i].minified;
}

TEST(Minify, OutputIsSmaller) {
  for (const Case& c : behaviour_cases) {
    // The comparison is strict and in bytes, so a behaviour row already written in its shortest
    // form would fail here.
    std::string out = minified(c.source);
    EXPECT_LT(out.size(), std::string_view(c.source).size()) << c.name << ": " << out;
  }
}

// A function declared in a body and read once there, as a value or called, is written in its
// place; read in a loop or in another scope, it stays declared.
TEST(Minify, FunctionsReadOnceMoveToTheirUse) {
  // The shorthand `{ g }` has to be written out as `g:function...`, because the key is a property
  // name that must survive while the binding disappears. The search text starts after the
  // function's name, so it does not depend on what the mangler calls `f`.
  std::string once = minified("function f() { return { g }; function g() { return 1; } } log(f());");
  EXPECT_NE(once.find("(){return{g:function(){return 1}}}"), std::string::npos) << once;
  // After `return` a function expression can be called directly, without parentheses around it,
  // which is the form expected here.
  std::string called = minified("function f() { return g(); function g() { return 1; } } log(f());");
  EXPECT_NE(called.find("(){return function(){return 1}()}"), std::string::npos) << called;
  // Written in place, the function would be created anew on each pass of the loop or each call of
  // the arrow, so two reads could yield different objects where the source has one. These texts
  // are not run, so the undeclared `use` does no harm.
  for (const char* kept : {"function f(a) { while (a--) use(g); function g() {} } f(2);",
                           "function f() { return () => g(); function g() { return 1; } } log(f()());"}) {
    std::string out = minified(kept);
    // The pattern asks for a name and an empty parameter list, then either an empty body or
    // `return 1`. A function expression without a name does not match, and neither does the outer
    // `f`, which has a parameter in the first source and another body in the second.
    EXPECT_TRUE(std::regex_search(out, std::regex("function \\w+\\(\\)\\{(return 1)?\\}"))) << out;
  }
}

// A helper's binding beside a user's binding of the same name (their contexts differ), as the
// pipeline leaves them: without a hygiene pass the minifier must keep them apart.
TEST(Minify, BindingsSharingANameButNotAContextStayApart) {
  // The source uses two different names so that it can run as the reference. Its log is 'helper
  // user', 'helper' and 'user'; if the two bindings were merged once they share a name, the string
  // would replace the function and calling it would throw a TypeError.
  const char* src =
      "function _x() { return 'helper'; } var _x2 = 'user'; function use() { return _x() + ' ' + _x2; } "
      "log(use(), _x(), _x2);";
  // The hygiene scope is opened before the parse and before the first fresh mark, and it lasts
  // until the output has been printed.
  ecma::hygiene::HygieneScope scope;
  ecma::Comments comments;
  ecma::ParseOptions po;
  // The goal is fixed, so the parser does not decide between script and module from the text.
  po.goal = ecma::Goal::Script;
  auto ast = ecma::parse_program(src, po, &comments);
  ASSERT_TRUE(ast) << ast.error().display();
  ecma::minify::MinifyOptions mo;
  // Two separate marks, one for names without a binding and one for those declared at the top
  // level. The resolver and the minifier must be given the same pair, because the minifier uses
  // them to tell which names it may not rename.
  mo.unresolved_mark = ecma::Mark::fresh();
  mo.top_level_mark = ecma::Mark::fresh();
  mo.comments = &comments;
  // Resolving comes before the retagging: it assigns contexts by name, and the two bindings still
  // have different names at this point.
  ecma::hygiene::resolve(ast->program, {mo.unresolved_mark, mo.top_level_mark, false});
  // The user binding `_x2` becomes `_x` under its own (fresh) context.
  struct Retag : ecma::VisitMut {
    // Created once per visitor, so the declaration of `_x2` and its reads in `use` and in the last
    // call end up with the same context. A fresh mark per identifier would cut the reads off from
    // their declaration.
    ecma::SyntaxContext ctxt = ecma::hygiene::context_of(ecma::Mark::fresh());
    void visit_mut_ident(ecma::Ident& id) override {
      if (id.sym.view() == "_x2") {
        // Name and context change together; with the name alone changed, the two bindings would
        // differ in nothing but the context they had before.
        id.sym = ecma::Atom("_x");
        id.ctxt = ctxt;
      }
    }
  } retag;
  retag.visit_mut_program(ast->program);
  // From here on two bindings are spelled `_x`, and nothing renames them between the retagging and
  // this call, so the mangler has to go by name and context together.
  ecma::minify::minify(ast->program, ast->arena, mo);
  // Parentheses are added after minifying, because the rewrites build expressions whose nesting
  // the printed text would otherwise not express, such as a sequence used as an operand.
  ecma::transforms::fix_parens(ast->program, ast->arena, &comments);
  ecma::PrintOptions print;
  print.minify = true;
  std::string out = ecma::print_program(ast->program, print).code;
  // The output is compared with the untouched source text, not with a print of the retagged tree,
  // which would hold two bindings with the same spelling.
  auto diffs = minify_test::compare_runs({{"contexts", src, out}});
  ASSERT_EQ(diffs.size(), 1u);
  EXPECT_EQ(diffs[0], "") << out;
}

// The library entry spells literals in the fixer's walk, after the mangler; the bundler runs
// the minifier and then the fixer. Both give the same text, and it logs what the source logs.
TEST(Minify, EntryAndMinifierThenFixerAgree) {
  // The rows concentrate on places where a shorter literal changes what surrounds it: a number or
  // boolean used as a member object, `undefined` or `Infinity` as an operand, a quoted key turned
  // into a plain one. In the "constants written and not" row `c` becomes 2, then 1, then 3, and
  // the failing `(h)++` leaves `h` at 4, so the function returns [1, {}, 3, 2, 3, 4].
  const Case spellings[] = {
      {"booleans and numbers as member objects",
       "var t = true, o = { a: 1 }; log(true.toString(), false['valueOf'](), (1).toFixed(2), 1.5.toFixed(1),"
       " (1e21).toString(), (0x10).toString(), t, o['a'], o[\"1\"] === undefined);"},
      {"member chains with computed string keys",
       "var o = { a: { b: { c: true } }, 'x-y': 2 }; log(o['a']['b']['c'], o['x-y'], o.a['b'].c, !o['a']['b']['c']);"},
      {"member chains with computed string keys as assignment targets",
       "var o = { a: { b: {} } }, E = {}; o['a']['b']['c'] = 1; o['a']['b']['1'] = 3; E[E['A'] = 0] = 'A';"
       " o['a']['b']['d'] = 0; o['a']['b']['d']++; log(o['a']['b'], E);"},
      {"undefined and Infinity where precedence matters",
       "function f(x) { return x === undefined ? -Infinity : Infinity.toString() + x; }"
       " log(f(), f(1), typeof undefined, [undefined, Infinity ** 2], (void 0) === undefined);"},
      {"quoted keys, directives and defineProperty shapes",
       "'use strict'; var o = { 'a': 1, '2': 3, ['b']: true, [4]: false, '__proto__': null };"
       " Object.defineProperty(o, 'e', { enumerable: true, get: function () { return 5; } });"
       " log(Object.keys(o), o.e, o[2], o['b']);"},
      {"constants written and not",
       "function f() { const a = 1, b = {}; let c; const d = 2; [c] = [d]; for (const e of [a]) c = e; const g = 3;"
       " ({ k: c } = { k: g }); const h = 4; try { (h)++; } catch (x) { log(x instanceof TypeError); }"
       " for (const i in b) log(i); return [a, b, c, d, g, h]; } log(f());"},
      {"a direct eval keeps constants",
       "function f(s) { const a = 1; { const b = 2; return eval(s); } } log(f('a + b'));"},
      {"arrows, sequences and statement starts",
       "var f = () => ({ a: true }); var g = (x) => (x, false); log(f().a, g(1), [true, 1] + '', `${false}${1.0}`);"},
  };
  // Pointers into the two tables, which outlive the loop; the cases themselves are not copied.
  std::vector<const Case*> cases;
  for (const Case& c : spellings) cases.push_back(&c);
  for (const Case& c : behaviour_cases) cases.push_back(&c);
  std::vector<minify_test::RunPair> pairs;
  for (const Case* c : cases) {
    // A new scope per case, so the marks and contexts of one program are not carried into the
    // next.
    ecma::hygiene::HygieneScope scope;
    // The registry is handed to the minifier through the options as well as owning the file being
    // parsed, so it is declared before the tree and stays alive until the text has been printed.
    ecma::SourceRegistry sources;
    const ecma::SourceFile& file = sources.add_file("input.js", c->source);
    ecma::Comments comments;
    ecma::ParseOptions po;
    po.goal = ecma::Goal::Script;
    auto ast = ecma::parse_program(file, po, &comments);
    ASSERT_TRUE(ast) << c->name << ": " << ast.error().display();
    // These settings have to match what the library entry uses; a setting that is added there and
    // missed here shows up as a difference in text, not as a wrong log.
    ecma::minify::MinifyOptions mo;
    mo.unresolved_mark = ecma::Mark::fresh();
    mo.top_level_mark = ecma::Mark::fresh();
    mo.comments = &comments;
    mo.sources = &sources;
    // The marks have to be the ones already stored in the options, so those are filled in first.
    ecma::hygiene::resolve(ast->program, {mo.unresolved_mark, mo.top_level_mark, false});
    ecma::minify::minify(ast->program, ast->arena, mo);
    // This is the order the bundler uses: the fixer runs as a pass of its own once the minifier
    // has finished with the tree.
    ecma::transforms::fix_parens(ast->program, ast->arena, &comments);
    ecma::PrintOptions print;
    print.minify = true;
    // The comments are passed to the printer too, since the library entry keeps license comments
    // in its output.
    print.comments = &comments;
    std::string separate = ecma::print_program(ast->program, print).code;
    std::string entry = minified(c->source);
    EXPECT_EQ(entry, separate) << c->name;
    // Running one text is enough: when the comparison above holds, the entry's output and the
    // separately built one are the same program.
    pairs.push_back({c->name, c->source, entry});
  }
  auto diffs = minify_test::compare_runs(pairs);
  ASSERT_EQ(diffs.size(), pairs.size());
  for (std::size_t i = 0; i < diffs.size(); ++i) EXPECT_EQ(diffs[i], "") << pairs[i].name << ": " << pairs[i].minified;
}

// Locals take the shortest names even beside many top-level bindings: only the outer names a
// scope refers to are off limits to it.
TEST(Minify, LocalsGetShortNamesBesideManyTopLevelBindings) {
  // There are 54 one-character names, counting both letter cases, `$` and `_`, and the program
  // declares 120 variables. If the names of the whole top level were off limits inside `twice`, no
  // single character would be left for its parameter.
  std::string src;
  // Each variable is logged right after its declaration, so it counts as used and keeps needing a
  // name.
  for (int i = 0; i < 120; ++i)
    src += "var top" + std::to_string(i) + " = " + std::to_string(i) + "; log(top" + std::to_string(i) + ");";
  src += "function twice(longParameterName) { return longParameterName * 2; } log(twice(4));";
  std::string out = minified(src, true);
  // `(p){return p*2`: a one-character parameter.
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\(([A-Za-z$_])\)\{return \1\*2)"))) << out;
}

TEST(Minify, FreeNamesAndFactoryParametersAreNeverRenamed) {
  // `require`, `module`, `exports`, `globalThis` and `_dependencyMap` are not declared in this
  // text, so they belong to whatever surrounds it, and renaming one would leave it pointing at
  // nothing. `helper` and `value` are declared here and may change, which is why the list below
  // leaves them out.
  std::string out = minified(
      "var helper = require('./dep'); module.exports = function (value) { return globalThis.x + helper(value) + "
      "_dependencyMap[0] + exports.y; };");
  // The source writes './dep' in single quotes; the search uses double quotes because that is how
  // the printer writes the string.
  for (const char* name : {"require(\"./dep\")", "module.exports", "globalThis.x", "_dependencyMap[0]", "exports.y"})
    EXPECT_NE(out.find(name), std::string::npos) << name << " in " << out;
}

// `unused` is not read, so its declaration may go, but the call that fills it has an effect and
// must stay. The call under `if (a)` may move into an expression such as `a && ...`.
TEST(Minify, RequireCallsStayScannable) {
  // The result of a require is unused, or the call sits in an expression the compressor may
  // rewrite: `require` stays the plain callee of a plain string argument.
  std::string out = minified(
      "require('side-effect'); var a = require('a'); function f() { var unused = require('b'); return 1; } if (a) { "
      "require(\"c\"); } log(f());");
  // The whole call is searched for, from the name to the closing parenthesis. A renamed callee, a
  // shared string variable or an extra argument would each make the search fail.
  for (const char* call : {"require(\"side-effect\")", "require(\"a\")", "require(\"b\")", "require(\"c\")"})
    EXPECT_NE(out.find(call), std::string::npos) << call << " in " << out;
}

TEST(Minify, KeepsLicenseCommentsOnly) {
  // Two forms count as a license: a comment that opens with an exclamation mark and one that
  // contains @license. The others cover a block comment, a line comment and one between statements
  // on the same line.
  std::string out =
      minified("/*! keep me */\n/* drop me */\n// drop me too\n/** @license MIT */\nvar x = 1; /* inner */ log(x);");
  EXPECT_NE(out.find("keep me"), std::string::npos) << out;
  EXPECT_NE(out.find("@license MIT"), std::string::npos) << out;
  // This one search covers both dropped comments, since "drop me too" contains the same words.
  EXPECT_EQ(out.find("drop me"), std::string::npos) << out;
  EXPECT_EQ(out.find("inner"), std::string::npos) << out;
}

TEST(Minify, ModulesKeepTheirExportNames) {
  // The module imports one name under an alias and one directly, and exports one binding under two
  // names. Its locals may be renamed, but the names other modules use to import and export may
  // not.
  std::string out = minified(
      "import { readFile as rf, join } from 'lib'; export function exported(a) { return rf(a) + join(a); } const "
      "local = 1; export { local, local as other }; export default function () { return local; }",
      true);
  ecma::ParseOptions po;
  po.goal = ecma::Goal::Module;
  // Searching the text cannot show that the rewritten import and export lists are valid syntax, so
  // the output is parsed again as a module.
  auto again = ecma::parse_program(out, po);
  ASSERT_TRUE(again) << again.error().display() << "\n" << out;
  // Finding "as local" shows both halves at once: the binding has a new name inside, and the
  // specifier maps it back to the exported one. `join` likewise has to survive as the imported
  // name when its local binding is renamed.
  for (const char* text : {"exported", "as local", "as other", "readFile", "join"})
    EXPECT_NE(out.find(text), std::string::npos) << text << " in " << out;
}

// Node.js reads a CommonJS module's named exports off its text: `exports.a = ...` and
// `Object.defineProperty(exports, "a", { enumerable: true, get: function () { return m.a; } })`.
// Minified, both shapes must still be found.
TEST(Minify, CommonJsNamedExportsStayDetectable) {
  const char* src =
      "\"use strict\";\nObject.defineProperty(exports, \"__esModule\", { value: true });\nexports.direct = "
      "exports.viaGetter = void 0;\nvar inner = { viaGetter: function () { return 'g'; } };\n"
      "Object.defineProperty(exports, \"viaGetter\", { enumerable: true, get: function () { return "
      "inner.viaGetter; } });\nexports.direct = function () { return 'd'; };\n";
  // The .cjs extension makes Node.js treat both files as CommonJS whatever package settings apply
  // to the directory.
  testlib::TempDir dir;
  std::string original = dir.write("original.cjs", src);
  std::string min = dir.write("minified.cjs", minified(src));
  // A dynamic import is needed here: its namespace lists the exports found by scanning the text,
  // while `require` would return the finished object and hide a shape the scanner missed. The keys
  // are sorted, so the order of detection does not matter.
  const char* script =
      "(async () => { const m = await import(require('url').pathToFileURL(process.argv[2]).href);"
      " process.stdout.write(JSON.stringify([Object.keys(m).sort(), typeof m.viaGetter, typeof m.direct])); })();";
  std::string expected = testlib::run_node(script, {original});
  // Checks the reference first. If the scanner found no getter in the source either, both runs
  // could agree without showing anything.
  EXPECT_NE(expected.find("viaGetter"), std::string::npos) << expected;
  EXPECT_EQ(testlib::run_node(script, {min}), expected) << testlib::read_file(min);
}

TEST(Minify, ParseErrorsAreErrors) {
  // The declaration has no name, so parsing fails, and the failure has to come back as an error
  // value instead of a text or an exception.
  auto r = minify_source("var = ;", "bad.js", false);
  ASSERT_FALSE(r);
  // The message names the file it was given, so a caller that minifies many files can tell which
  // one failed.
  EXPECT_NE(r.error().display().find("bad.js"), std::string::npos);
}

}  // namespace

}  // namespace minify_test_file
