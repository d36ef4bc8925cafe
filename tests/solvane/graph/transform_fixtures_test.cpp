// The pipeline's behaviour as a table of executable fixtures: each source is transformed and
// run as a module-factory body in one Node.js process, and what it logs is compared with what
// the table says, or with the source itself run by Node (as a script, or as an ES module), or
// with a peer's CommonJS output of the same source run the same way (typescript for TypeScript
// and ES modules; oxc-transform for JSX and refresh registration).
#include <gtest/gtest.h>

#include "transform_harness.h"

namespace {

using transform_harness::Flags;

// One row of the table: a source, how to build it, and what its run is compared with. A named peer
// takes precedence, then expected_log, and with neither the source itself is run by Node. Some
// rows are written by position and others with designated initializers, so the order of the fields
// matters: a field put in the middle would shift the values of the positional rows, and designated
// ones must follow the order of declaration.
struct Fixture {
  // Doubles as the key under which the results from Node are looked up, so names must be unique:
  // two rows with the same name would read the same outcome.
  const char* name;
  // Goes to the transform as it stands, and also to the other side of the comparison when that is
  // a peer or Node itself.
  std::string source;
  // A row names just the switches it needs, and the rest keep the defaults of Flags. The language
  // is chosen here and not by a file extension, because all rows are transformed under the same
  // .js file name.
  Flags flags;
  // Values the transform may write into the code, as opposed to runtime_env, which the code finds
  // when it runs. Rows give X the value "build" here while it is "runtime" there, so the log shows
  // which one was used: process.env.X logs "build", but process.env[k] with a variable key logs
  // "runtime". With no entries, process.env.X stays in the code and logs "runtime".
  std::vector<std::pair<std::string, std::string>> env = {};  // the build environment
  // An array with one element per log call: a single argument stands bare and several form an
  // inner array, so log('ran') gives ["ran"] and a call with 1 and "own" gives [[1,"own"]]. The
  // values undefined and NaN appear as the texts "undefined" and "NaN". Refresh rows also find the
  // registration calls in the same array, in the order they happened. When a peer is named this
  // field is not read.
  std::string expected_log = {};  // JSON; empty: the source itself (or the peer's output) under Node
  // Pieces of text that must occur somewhere in the output, in any order. They cover what a log
  // can't show: an async function that was lowered could log the same as a native one, so that row
  // also asks for "async function f".
  std::vector<std::string> code_has = {};
  // The search covers the whole output, string literals and comments included, so an entry must be
  // narrow enough not to hit text that may rightly stay. The space in "enum " keeps it from
  // matching "enumerable", for example.
  std::vector<std::string> code_lacks = {};
  // The process.env of the running factory, as JSON. The default has X and Y but no Z, which is
  // why the row that reads process.env.Z expects "undefined" for it.
  std::string runtime_env = R"({"X":"runtime","Y":"runtime-y"})";
  // The table uses "ts", "jsx" and "refresh". Naming a peer makes the test compare exports as well
  // as the log, so such a row needs no expected values of its own.
  std::string peer = {};   // the peer whose output is the oracle (transform_harness::Factory)
  // Needed when the source has import or export statements, which are syntax errors in a script.
  // It has no effect once a peer or an expected log is given, because the source is then not
  // queued for Node.
  bool as_module = false;  // with no peer and no log: the source run as an ES module
  // Pieces of text that must occur exactly once. The row that uses it has a source which already
  // starts with 'use strict', so a conversion that added its own directive without looking would
  // be caught here, while code_has would accept both copies.
  std::vector<std::string> code_once = {};
  // Compared in addition to the log, whichever way the log was checked. A function is written as
  // its kind and name, as in "function read", so that it can stand in JSON.
  std::string expected_exports = {};  // JSON of module.exports (keys sorted), when given
};

// Many rows are built so that a wrong transform changes the log. Closures in a for loop that
// shared one variable would log 3 3 3 instead of 0 1 2. In the row on written places,
// process.env.X++ turns "runtime" into "NaN", and the last log gives "paren+" through read('X')
// but "build" for the plain read, since only the plain read is inlined. Rows on clashing names log
// the module's own binding next to an imported value or a JSX result, so both must survive the
// renaming.
std::vector<Fixture> fixtures() {
  return {
      // Scripts: no "use strict", no CommonJS conversion, nothing registered.
      {"script stays sloppy",
       "log(typeof this, (function () { return this === undefined; })());",
       {},
       {},
       "",
       {},
       {"use strict"}},
      {"a script's import() becomes a require",
       "import('dep').then((m) => log(m.a, m.default));",
       {},
       {},
       R"([[1,{"a":1,"default":"dep-default"}]])",
       {"require('dep')"},
       {"import(", "use strict"}},
      // Block scoping only when a closure sits in a `for` loop.
      {"for loop closures see 0 1 2",
       "const fs = [];\nfor (let i = 0; i < 3; i++) fs.push(() => i);\nlog(fs.map((f) => f()));",
       {},
       {},
       "",
       {},
       {"let ", "const "}},
      {"while loop keeps let and const",
       "let i = 0; const fs = [];\nwhile (i < 3) { let j = i; fs.push(() => j); i++; }\nlog(fs.map((f) => f()));",
       {},
       {},
       "",
       {"let ", "const "}},
      {"for-of closures each keep their value",
       "const fs = [];\nfor (const v of ['a', 'b']) { const w = v + '!'; fs.push(() => w); }\nlog(fs.map((f) => f()));",
       {},
       {},
       "",
       {},
       {"const "}},
      // Async: native unless the module holds an async generator.
      {"plain async stays native",
       "async function f() { log('in'); await null; log('after'); }\nf().then(() => log('done')); log('sync');",
       {},
       {},
       "",
       {"async function f"}},
      {"async generator in a comment lowers every async function",
       "// async function* never() {}\nasync function f() { log('in'); await null; log('after'); }\n"
       "f().then(() => log('done')); log('sync');",
       {},
       {},
       "",
       {"_async_to_generator"},
       {"async function f"}},
      {"async generator method the text test misses",
       "class A { async *#m() { yield 1; } run() { return this.#m(); } }\n"
       "async function f() { await null; log('after'); }\nf(); log('sync');",
       {},
       {},
       R"(["sync","after"])",
       {"_async_to_generator"},
       {"async function f"}},
      // Environment inlining.
      {"env reads are inlined, brackets with literals too",
       "var k = 'X';\nlog(process.env.X, process.env['X'], process.env.Z, process.env[k], process.env.X === 'build');",
       {},
       {{"X", "build"}},
       R"([["build","build","undefined","runtime",true]])"},
      {"empty env leaves process.env alone", "log(process.env.X);", {}, {}, R"(["runtime"])", {"process.env.X"}},
      {"written places are never replaced",
       "function read(k) { return process.env[k]; }\n"
       "process.env.X++; log(read('X'));\n--process.env.Y; log(read('Y'));\n"
       "process.env.X = 'set'; log(read('X'));\n"
       "({ a: process.env.X } = { a: 'destructured' }); log(read('X'));\n"
       "[process.env.Y] = ['array']; log(read('Y'));\n"
       "for (process.env.X in { key: 1 }); log(read('X'));\n"
       "for (process.env.Y of ['of']); log(read('Y'));\n"
       "(process.env.X) = 'paren'; log(read('X'));\nprocess.env.X += '+'; log(read('X'), process.env.X);",
       {},
       {{"X", "build"}, {"Y", "build-y"}},
       R"(["NaN","NaN","set","destructured","array","key","of","paren",["paren+","build"]])"},
      {"nested env key and escaped values",
       "log(process.env[process.env.K], process.env.Q, process.env.EXPO_PUBLIC_A + '!', process.env.Z?.length);",
       {},
       {{"K", "Q"}, {"Q", "a\"b\\c\nd"}, {"EXPO_PUBLIC_A", "pub"}},
       R"([["a\"b\\c\nd","a\"b\\c\nd","pub!","undefined"]])"},
      {"destructured env stays a runtime read",
       "const { X } = process.env; log(X);",
       {},
       {{"X", "build"}},
       R"(["runtime"])"},
      // import.meta.
      {"import.meta reads the registry",
       "globalThis.__ExpoImportMetaRegistry = { url: 'file:///m', env: { A: 1 } };\n"
       "const k = 'A';\nlog(import.meta.url, typeof import.meta, import.meta.env[k], ((x = import.meta) => x.url)());\n"
       "function f() { return new.target === undefined; } log(f());",
       {},
       {},
       R"([["file:///m","object",1,"file:///m"],true])",
       {"globalThis.__ExpoImportMetaRegistry"}},
      // Factory parameters.
      {"top-level names of the factory parameters are renamed",
       "var module = { a: 1 };\nfunction exports() { return module.a; }\nvar _module = 2;\n"
       "var o = { module };\nvar { global } = { global: 'g' };\n"
       "log(module.a, exports(), _module, o.module.a, global, typeof arguments);",
       {},
       {},
       R"([[1,1,2,1,"g","object"]])"},
      {"free factory parameters keep their names",
       "log(typeof module, typeof exports, typeof _$$_REQUIRE, global === globalThis);",
       {},
       {},
       R"([["object","object","function",true]])"},
      // A shebang line.
      {"shebang line", "#!/usr/bin/env node\nlog('ran');", {}, {}, R"(["ran"])", {"///usr/bin/env node"}},
      // TypeScript: enums, const enums, namespaces, parameter properties, declared fields and
      // import elision (an elided import of a missing package would throw when required).
      {.name = "typescript module",
       .source =
           "import { a, Unused } from 'dep';\nimport type { T } from 'missing-a';\nimport { Gone } from 'missing-b';\n"
           "enum Color { Red, Green = 4, Blue }\nconst enum K { A = 1, B = A * 2 }\n"
           "namespace NS { export const v: number = 2; export function f(x: number) { return x * v; } }\n"
           "namespace NS { export const w = v + 1; }\n"
           "class P { constructor(public x: number, private y = 3) {} sum(): number { return this.x + this.y; } }\n"
           "class F { declare d: string; field = 1; static s?: number; }\n"
           "let t: T | Gone | undefined = <any>undefined;\n"
           "log(Color.Red, Color[4], Color.Blue, K.B, NS.f(a), NS.w, new P(2).sum(), Object.keys(new F()),\n"
           "    'd' in new F(), a as number, t!, (a satisfies number) + 1);\n"
           "export const out = Color.Green;\nexport type Alias = string;\nexport { Color };",
       .flags = {.typescript = true},
       .code_lacks = {"missing-", "enum ", "namespace "},
       .peer = "ts"},
      {.name = "typescript module with refresh gets none",
       .source =
           "export function App(): null { return null; }\nexport const Comp = (): number => 1;\nlog(App(), Comp());",
       .flags = {.typescript = true, .zoruz_refresh = true},
       .code_lacks = {"$Refresh"},
       .peer = "ts"},
      // TSX: types and JSX together.
      {.name = "tsx module",
       .source = "import { useState } from 'zoruz';\ntype Props = { label: string };\n"
                 "function Button({ label }: Props) { return <b title={label}>{label}!</b>; }\n"
                 "const el = <div key=\"k\" {...{ id: 1 }}>\n  <Button label=\"x\" />\n"
                 "  {[1, 2].map((n: number) => <i key={n}>{n as number}</i>)}\n  <>frag</>\n</div>;\n"
                 "log(el, typeof useState);\nexport default Button;",
       .flags = {.jsx = true, .typescript = true},
       .peer = "jsx"},
      {.name = "tsx module with refresh",
       .source = "import { useState } from 'zoruz';\n"
                 "export default function App(): JSX.Element { const [n] = useState<number>(0); return <p>{n}</p>; }\n"
                 "export const Other = (): JSX.Element => <App />;\nfunction helper(): number { return 1; }\n"
                 "log(App().type, Other().type, helper());",
       .flags = {.jsx = true, .typescript = true, .zoruz_refresh = true},
       .peer = "refresh"},
      // The classic runtime's pragma root is a use of its import, however the import is written.
      {"tsx classic pragma keeps a default import",
       "/** @jsxRuntime classic */\nimport Zoruz from 'zoruz';\nconst e = <b>x</b>;\nlog(e.type, e.children);",
       {.jsx = true, .typescript = true},
       {},
       R"([["b",["x"]]])"},
      {"tsx classic pragma keeps a namespace import",
       "/** @jsxRuntime classic */\nimport * as Zoruz from 'zoruz';\nconst e = <><i /></>;\nlog(e.type, "
       "e.children[0].type);",
       {.jsx = true, .typescript = true},
       {},
       R"([["Fragment","i"]])"},
      {"tsx classic pragma keeps an import-equals require",
       "/** @jsxRuntime classic */\nimport Zoruz = require('zoruz');\nconst e = <b>x</b>;\nlog(e.type, e.children);",
       {.jsx = true, .typescript = true},
       {},
       R"([["b",["x"]]])"},
      // JSX: the automatic dev runtime, whatever the build (minified here), keys after a spread
      // through createElement, fragments and source positions.
      {.name = "jsx automatic dev runtime",
       .source = "import * as Z from 'zoruz';\nconst Frag = () => <><span>a</span>{'b'}</>;\n"
                 "function Card(props) { return <section {...props} key=\"late\" />; }\n"
                 "log(Frag(), <Card x={1} />, Card({ y: 2 }), <div\n  a=\"1\" b={2} c>\n    text {3}</div>, typeof Z);",
       .flags = {.jsx = true},
       // Pure annotations stand before the calls they mark, never inside the inlined helpers.
       .code_has = {"/*#__PURE__*/ (0, _zoruzJsxDevRuntime.jsxDEV)(_zoruzJsxDevRuntime.Fragment",
                    "/*#__PURE__*/ (0, _zoruz.createElement)"},
       .code_lacks = {"/*#__PURE__*/ function", "/*#__PURE__*/ obj"},
       .peer = "jsx"},
      {.name = "jsx in a minified build",
       .source = "const x = 'v';\nlog(<div a=\"1\">{x}</div>, <p key={x} />);",
       .flags = {.jsx = true, .minify = true},
       .code_has = {"jsxDEV"},
       .peer = "jsx"},
      // Zoruz Refresh: components, wrappers and hook signatures as the refresh runtime sees them.
      {.name = "jsx module with refresh",
       .source = "import { useState, memo } from 'zoruz';\n"
                 "function useCounter() { const [n] = useState(0); return n; }\n"
                 "export default function App() { const n = useCounter(); return <p>{n}</p>; }\n"
                 "const Memo = memo(() => <i />);\nexport const Arrow = () => { useState(1); return <Memo />; };\n"
                 "const lower = () => <b />;\nlog(App().type, Arrow().type, lower().type);",
       .flags = {.jsx = true, .zoruz_refresh = true},
       .peer = "refresh"},
      {.name = "script with refresh gets none",
       .source = "function App() { return <p />; }\nlog(App().type);",
       .flags = {.jsx = true, .zoruz_refresh = true},
       .expected_log = R"(["p"])",
       .code_lacks = {"$Refresh", "use strict"}},
      // CommonJS: interop, live bindings, export *, dynamic import, top-level this.
      {.name = "commonjs module",
       .source = "import def, { a } from 'dep';\nimport * as ns from 'dep';\nexport * from 'dep';\n"
                 "export let counter = 0;\nexport function bump() { counter++; }\nexport default class K {}\n"
                 "export { a as renamed };\nbump();\n"
                 "log(def === ns.default, a, ns.a, typeof this, counter, (function () { return this; })());\n"
                 "import('dep').then((m) => log('dynamic', m.a, m.default === def));",
       .flags = {},
       .code_has = {"require('dep')", "_interop_require_wildcard", "_export_star"},
       .peer = "ts"},
      {.name = "module directive once and factory names renamed",
       .source = "'use strict';\nexport const x = 1;\nconst exports = { own: true };\nconst module = 'm';\n"
                 "export function read() { return [exports.own, module, x]; }\nlog(read());",
       .flags = {},
       .as_module = true,
       .code_once = {"use strict"},
       .expected_exports = R"({"read":"function read","x":1})"},
      // Names the conversion and its helpers declare or read meet the module's own: the
      // module's bindings (at the top level or nested) are renamed, in plain and TypeScript
      // modules alike.
      {.name = "module binding named like a converted import's variable",
       .source = "import def, { a } from 'dep';\nconst _dep = 'own';\nlog(def, a, _dep);",
       .flags = {},
       .expected_log = R"([[{"a":1,"default":"dep-default"},1,"own"]])"},
      {.name = "nested binding named like a converted import's variable",
       .source = "import { a } from 'dep';\nfunction g() { const _dep = 2; return a + _dep; }\nlog(g());",
       .flags = {},
       .expected_log = R"([3])"},
      {.name = "typescript nested binding named like a converted import's variable",
       .source =
           "import { a } from 'dep';\nfunction g(): number { const _dep: number = 2; return a + _dep; }\nlog(g());",
       .flags = {.typescript = true},
       .expected_log = R"([3])"},
      {.name = "module binding named like a helper",
       .source = "import def from 'dep';\nconst _interop_require_default = 5;\nlog(def, _interop_require_default);",
       .flags = {},
       .expected_log = R"([[{"a":1,"default":"dep-default"},5]])"},
      {.name = "module binding named like a global the exports read",
       .source = "export const x = 1;\nconst Object = { own: true };\nlog(Object.own, x);",
       .flags = {},
       .expected_log = R"([[true,1]])"},
      {.name = "module binding named like a global a helper reads",
       .source = "import * as ns from 'dep';\nconst WeakMap = 'own';\nlog(ns.a, WeakMap);",
       .flags = {},
       .expected_log = R"([[1,"own"]])"},
      {.name = "module binding named like the global import.meta reads",
       .source = "export const x = 1;\nconst globalThis = { __ExpoImportMetaRegistry: 'own' };\n"
                 "log(typeof import.meta, globalThis.__ExpoImportMetaRegistry);",
       .flags = {},
       .expected_log = R"([["object","own"]])"},
      {.name = "free name named like a converted import's variable",
       .source = "import { a } from 'dep';\nglobalThis._dep = 'global';\nlog(a, _dep);",
       .flags = {},
       .expected_log = R"([[1,"global"]])"},
      // Names the JSX conversion and refresh registration declare or read meet the module's
      // own: the module's bindings are renamed, so the added code keeps its meaning.
      {.name = "module binding named like the JSX file-name variable",
       .source = "export const _jsxFileName = 'own';\nlog(_jsxFileName, (<b />).type);",
       .flags = {.jsx = true},
       .expected_log = R"([["own","b"]])"},
      {.name = "nested binding named like the JSX file-name variable",
       .source = "export function f() { const e = <b />; const _jsxFileName = 'own'; return [e.type, _jsxFileName]; }\n"
                 "log(f());",
       .flags = {.jsx = true},
       .expected_log = R"([["b","own"]])"},
      {.name = "script bindings named like the JSX runtime variable and require",
       .source = "var _jsxDevRuntime = 'own';\nvar require = (n) => 'own ' + n;\n"
                 "log(_jsxDevRuntime, require('x'), (<b />).type);",
       .flags = {.jsx = true},
       .expected_log = R"([["own","own x","b"]])"},
      {.name = "classic pragma root shadowed in a nested scope",
       .source = "/** @jsxRuntime classic */\nconst Zoruz = { createElement: (type) => ({ type }) };\n"
                 "export function f() { const Zoruz = null; return [<b>x</b>, Zoruz]; }\nlog(f()[0].type, f()[1]);",
       .flags = {.jsx = true},
       .expected_log = R"([["b",null]])"},
      {.name = "module binding named like a refresh registration variable",
       .source = "export function App() { return <p />; }\nconst _c = 'own';\nlog(_c, App().type);",
       .flags = {.jsx = true, .zoruz_refresh = true},
       .expected_log = R"([["own","p"],["$RefreshReg$","App"]])"},
      {.name = "nested binding named like a refresh signature variable",
       .source = "import { useState } from 'zoruz';\n"
                 "export function App() { const [n] = useState(1); const _s = 'own'; return <p>{n}{_s}</p>; }\n"
                 "log(App().props.children);",
       .flags = {.jsx = true, .typescript = true, .zoruz_refresh = true},
       .expected_log = R"([["$RefreshSig$",false],[1,"own"],["$RefreshReg$","App"]])"},
      {.name = "module bindings named like the refresh globals",
       .source = "import { useState } from 'zoruz';\nexport function App() { useState(0); return <p />; }\n"
                 "const $RefreshReg$ = 'own';\nfunction $RefreshSig$() { return 'own sig'; }\n"
                 "log($RefreshReg$, $RefreshSig$(), App().type);",
       .flags = {.jsx = true, .zoruz_refresh = true},
       .expected_log = R"([["$RefreshSig$",false],["own","own sig","p"],["$RefreshReg$","App"]])"},
      // Minified output behaves the same.
      {"minified",
       "var total = 0;\nfor (var i = 0; i < 4; i++) total += i;\nlog(total, 'a' + 'b');",
       {.minify = true},
       {},
       R"([[6,"ab"]])"},
  };
}

// Goes over the table twice. The first pass transforms each row, checks the text of the output and
// queues what Node has to run; the queues are then run together, and the second pass compares the
// outcomes. The text checks of a row are therefore reported even if its code later fails to run.
TEST(TransformFixtures, Table) {
  // Must stay in place and unchanged until the end, because the second loop works out a row's
  // index from its address.
  const std::vector<Fixture> table = fixtures();
  // Gets one entry per row in table order, whatever the row is compared with, so that the same
  // index fits both this and the table.
  std::vector<transform_harness::Factory> factories;
  // Name and source of the rows that have neither a peer nor an expected log, split by how Node
  // must load them.
  std::vector<std::pair<std::string, std::string>> scripts, modules;
  // Created at full size before the loop, so the maps are not moved while pointers to them are
  // handed out; growing the vector row by row could relocate the earlier ones.
  std::vector<support::OrderedMap<std::string, std::string>> envs(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Fixture& f = table[i];
    // A row without env leaves its map empty, and the transform still gets a pointer to it, so the
    // case of no build environment is tested as an empty map and not as a null pointer.
    for (const auto& [k, v] : f.env) envs[i].insert_or_assign(k, v);
    auto out = transform_harness::run_transform(f.source, f.flags, "/app/fixture.js", &envs[i]);
    // Has to be an ASSERT, as the next line dereferences the result. It ends the whole test, so
    // when one row fails to transform, no row is run under Node.
    ASSERT_TRUE(out) << f.name << ": " << out.error().message;
    // Refers into out, which is gone after this iteration; the second loop therefore takes the
    // code from factories.
    const std::string& code = out->code;
    // These are EXPECT checks, so one run reports all missing pieces of a row and goes on to the
    // next row.
    for (const auto& s : f.code_has)
      EXPECT_NE(code.find(s), std::string::npos) << f.name << " lacks " << s << ":\n" << code;
    for (const auto& s : f.code_lacks)
      EXPECT_EQ(code.find(s), std::string::npos) << f.name << " has " << s << ":\n" << code;
    for (const auto& s : f.code_once) {
      const auto first = code.find(s);
      // The order of the two conditions matters: if nothing was found, first + 1 would wrap around
      // to 0, and the second search is skipped in that case. Starting one character after the
      // first hit also finds a second one that overlaps it.
      EXPECT_TRUE(first != std::string::npos && code.find(s, first + 1) == std::string::npos)
          << f.name << " lacks " << s << " or has it twice:\n"
          << code;
    }
    // The untransformed source travels along with the code because a peer has to compile it for
    // itself.
    factories.push_back({f.name, code, f.runtime_env, f.peer, f.source});
    // Queues the source just when Node's own run of it is the standard of comparison. The second
    // loop picks the expected value by the same two conditions, so a change here must be matched
    // there, or a row would look up a result that was not produced.
    if (f.expected_log.empty() && f.peer.empty()) (f.as_module ? modules : scripts).emplace_back(f.name, f.source);
  }
  // Node is started after all rows are transformed, so the factories can share one process instead
  // of paying for a start per row.
  auto ran = transform_harness::run_factories(factories);
  auto expected = transform_harness::run_sources(scripts, false);
  // Once merged, a result is found by the row's name alone, without asking whether it ran as a
  // script or as a module.
  expected.merge(transform_harness::run_sources(modules, true));
  for (const Fixture& f : table) {
    const auto& outcome = ran[f.name];
    // The distance of f from the start of the table is the row's index. This works because the
    // loop variable is a reference; a copy would have an unrelated address.
    const std::string& code = factories[&f - table.data()].code;
    // Checked ahead of the log, so that a factory that failed is reported with its error and its
    // code, and not just as a log that differs.
    EXPECT_EQ(outcome.error, std::nullopt) << f.name << "\n" << code;
    if (!f.peer.empty()) {
      // Reported apart from the row's own error, to tell a failure on the peer's side from one in
      // the transformed code.
      EXPECT_EQ(outcome.peer_error, std::nullopt) << f.name;
      EXPECT_EQ(outcome.log, outcome.peer_log) << f.name << "\n" << code;
      // Equal logs don't prove equal modules. The TypeScript row exports a type alias beside real
      // values, and a wrong export of that alias would show up here but not in what the module
      // logs.
      EXPECT_EQ(outcome.exports, outcome.peer_exports) << f.name << "\n" << code;
    } else {
      // The peer is empty in this branch, so an empty expected_log means that the source was
      // queued in the first loop and its log is in expected. Empty text thus selects a comparison
      // and does not mean that nothing was logged.
      const std::string want = f.expected_log.empty() ? expected[f.name] : f.expected_log;
      EXPECT_EQ(outcome.log, want) << f.name << "\n" << code;
    }
    // Stands outside both branches so that it applies to a row however its log was compared. A row
    // that has neither a peer nor this field gets no check of its exports.
    if (!f.expected_exports.empty()) {
      EXPECT_EQ(outcome.exports, f.expected_exports) << f.name;
    }
  }
}

}  // namespace
