// CommonJS conversion: fixture sets of modules run by Node.js as ES modules and, converted,
// through a tiny `require` in one Node process give the same values; plus the shape the
// dependency scanner and the pipeline rely on (one "use strict", literal `require("...")`).

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ecma/hygiene/hygiene.h"
#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"
#include "ecma/transforms/commonjs.h"
#include "ecma/transforms/fixer.h"
#include "ecma/transforms/helpers.h"
#include "testlib/testlib.h"

namespace commonjs_test_file {

namespace {

using namespace ecma;

// Converts one module to CommonJS text. The goal is set to Module so that import and export parse,
// and the syntax also decides the last resolve option, which is true for TypeScript. Helpers are
// injected after common_js, which needs them, and before apply_hygiene, so that their names are
// settled together with the module's own, such as a local called _lib.
std::string to_cjs(std::string_view text, Syntax syntax = Syntax::Es) {
  hygiene::HygieneScope hs;
  transforms::HelperScope helpers;
  ParseOptions opts;
  opts.syntax = syntax;
  opts.goal = Goal::Module;
  auto ast = parse_program(text, opts);
  EXPECT_TRUE(ast.has_value()) << text << "\n" << (ast ? "" : ast.error().display());
  // The failed expectation above does not stop the function, so this avoids reading a missing tree
  // and hands back empty text.
  if (!ast) return {};
  Mark unresolved = Mark::fresh(), top = Mark::fresh();
  hygiene::resolve(ast->program, {unresolved, top, syntax_is_ts(syntax)});
  transforms::common_js(ast->program, ast->arena, {unresolved, top});
  transforms::inject_helpers(ast->program, ast->arena, unresolved);
  hygiene::apply_hygiene(ast->program, ast->arena);
  transforms::fix_parens(ast->program, ast->arena);
  return print_program(ast->program).code;
}

// A fixture: file name to source. "main.js" runs first; files ending in ".cjs" are CommonJS
// already and are used as they are on both sides.
using Fixture = std::map<std::string, std::string>;

const std::map<std::string, Fixture>& fixtures() {
  // Each fixture pins a rule that conversion can easily lose. In "defaults", export default x
  // takes the value 1 at that moment while the named export stays live and reads 2. In "order",
  // imports run before the body although a statement precedes them, so the log is two, three, one,
  // main body, 1. In "circular", b.js calls fa() before the body of a.js has run, so function
  // exports must be in place before the first require.
  static const std::map<std::string, Fixture> all = {
      {"live_bindings",
       {{"counter.js",
         "export let count = 0;\n"
         "export function inc() { count++; }\n"
         "export var v = 1, { w, z: [zz] } = { w: 'w', z: ['zz'] };\n"
         "v = 2;\n"},
        {"main.js",
         "import { count, inc, v, w, zz } from './counter.js';\n"
         "import * as c from './counter.js';\n"
         "log.push(count); inc(); log.push(count, c.count);\n"
         "inc(); log.push(count, v, w, zz, Object.keys(c).sort().join());\n"}}},
      {"imports",
       {{"lib.js",
         "export default function greet(n) { return 'hi ' + n; }\n"
         "export const x = 1;\n"
         "export class K { get v() { return 7; } }\n"
         "export function who() { return this === undefined ? 'no this' : 'this'; }\n"
         "export const tag = (s) => s.raw.join('|');\n"},
        {"plain.cjs", "module.exports = function () { return 5; }; module.exports.extra = 3;\n"},
        {"main.js",
         "import greet, { x as y, K, who, tag } from './lib.js';\n"
         "import * as lib from './lib.js';\n"
         "import five, * as plainNs from './plain.cjs';\n"
         "import { who as who2 } from './lib.js';\n"
         "const _lib = 'mine', _plain = 'mine too';\n"
         "function shadow(greet) { const y = 10; return greet + y; }\n"
         "const obj = { y, greet };\n"
         "log.push(greet('a'), y, new K().v, lib.default === greet, typeof lib.K, who(), who2(), tag`a${1}b`);\n"
         "log.push(five(), plainNs.default.extra, _lib, _plain, shadow(1), obj.y, obj.greet('o'), who?.());\n"
         "try { y = 2; log.push('written'); } catch (e) { log.push(e.constructor.name, y); }\n"
         "try { y++; log.push('written'); } catch (e) { log.push(e.constructor.name, y); }\n"}}},
      {"reexports",
       {{"a.js", "export const a = 1;\nexport default 'A';\nexport function f() { return 'f'; }\n"},
        {"b.js",
         "export { a as aa, default as ad, f } from './a.js';\n"
         "export * from './c.js';\n"
         "export * as ns from './a.js';\n"
         "export const own = 'b-own';\n"
         "import { a } from './a.js';\n"
         "export { a as again };\n"},
        {"c.js", "export const c = 3;\nexport const own = 'c-own';\nexport default 'C';\n"},
        {"main.js",
         "import * as b from './b.js';\n"
         "import { aa, ad, f, c, own, ns, again } from './b.js';\n"
         "log.push(aa, ad, f(), c, own, ns.a, ns.default, again, Object.keys(b).sort().join(), 'default' in b);\n"}}},
      {"circular",
       {{"a.js",
         "import { b, useA } from './b.js';\n"
         "export function fa() { return 'fa'; }\n"
         "export let late = 1;\n"
         "log.push('a body', b);\n"
         "late = 2;\n"
         "export function readB() { return useA(); }\n"},
        {"b.js",
         "import { fa, late } from './a.js';\n"
         "log.push('b body', fa());\n"
         "export const b = 'B';\n"
         "export function useA() { return late; }\n"},
        {"main.js", "import { readB } from './a.js';\nimport './b.js';\nlog.push(readB());\n"}}},
      {"defaults",
       {{"expr.js", "let x = 1;\nexport default x;\nexport { x as live };\nx = 2;\n"},
        {"fn.js", "export default function () { return 'anon'; }\n"},
        {"cls.js", "export default class { m() { return 'anon class'; } }\n"},
        {"named.js", "export default function named() { return named.count = (named.count || 0) + 1; }\n"},
        {"main.js",
         "import d, { live } from './expr.js';\n"
         "import fn from './fn.js';\n"
         "import Cls from './cls.js';\n"
         "import named from './named.js';\n"
         "named();\n"
         "log.push(d, live, fn(), new Cls().m(), named());\n"}}},
      {"dynamic_import",
       {{"lazy.js", "export const v = 42;\nexport default 'L';\n"},
        {"main.js",
         "const name = './lazy.js';\n"
         "globalThis.wait = import('./lazy.js')\n"
         "  .then((m) => { log.push(m.v, m.default, Object.keys(m).sort().join()); })\n"
         "  .then(() => import(name))\n"
         "  .then((m) => log.push('by name', m.v));\n"
         "log.push('sync');\n"
         "export {};\n"}}},
      {"strict_and_this",
       {{"main.js",
         "'use strict';\n"
         "const arrow = () => typeof this;\n"
         "log.push(typeof this, arrow(), (function () { return typeof this; })());\n"
         "try { undeclared = 1; log.push('sloppy'); } catch (e) { log.push(e.constructor.name); }\n"
         "class A { f = typeof this; }\n"
         "log.push(new A().f);\n"
         "export const z = 1;\n"}}},
      {"order",
       {{"one.js", "log.push('one');\nexport const one = 1;\n"},
        {"two.js", "log.push('two');\n"},
        {"three.js", "log.push('three');\nexport const three = 3;\n"},
        {"main.js",
         "log.push('main body');\n"
         "import './two.js';\n"
         "export * from './three.js';\n"
         "import { one } from './one.js';\n"
         "log.push(one);\n"}}},
  };
  return all;
}

// Runs every fixture twice in one Node process each: as ES modules, and converted through a
// small `require`. Prints one JSON object: fixture name to its log.
const char* const esm_runner = R"(
const path = require("path"), url = require("url");
(async () => {
  const out = {};
  for (const name of process.argv.slice(2, -1)) {
    globalThis.log = [];
    globalThis.wait = undefined;
    await import(url.pathToFileURL(path.join(process.argv[process.argv.length - 1], name, "main.js")));
    if (globalThis.wait) await globalThis.wait;
    out[name] = globalThis.log;
  }
  console.log(JSON.stringify(out));
})().catch((e) => { console.log("failed: " + e.stack); });
)";

// Gives each fixture a fresh module cache. A module enters the cache before its code runs, so a
// cycle gets the partly filled exports instead of recursing forever. The code is called with an
// undefined this, which strict code sees unchanged, as at the top level of an ES module. The wait
// promise is awaited before the next fixture replaces globalThis.log, or late pushes would land in
// the wrong log. Only a leading "./" is stripped from specifiers; an unknown name throws.
const char* const cjs_runner = R"(
const fs = require("fs"), vm = require("vm");
(async () => {
  const all = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
  const out = {};
  for (const name of Object.keys(all)) {
    const files = all[name], cache = {};
    const req = (spec) => {
      const file = spec.replace(/^\.\//, "");
      if (!(file in files)) throw new Error("no module " + spec);
      if (cache[file]) return cache[file].exports;
      const module = { exports: {} };
      cache[file] = module;
      vm.compileFunction(files[file], ["exports", "require", "module"], { filename: name + "/" + file })
        .call(undefined, module.exports, req, module);
      return module.exports;
    };
    globalThis.log = [];
    globalThis.wait = undefined;
    req("./main.js");
    if (globalThis.wait) await globalThis.wait;
    out[name] = globalThis.log;
  }
  console.log(JSON.stringify(out));
})().catch((e) => { console.log("failed: " + e.stack); });
)";

std::string json_string(std::string_view s) {
  std::string out = "\"";
  // Reading bytes as unsigned keeps those from 0x80 up out of the control range below; as signed
  // values they would be negative and compare less than 0x20.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Writes the fixtures twice: as real files for Node's own module loader, and converted into one
// JSON object for cjs_runner. Both runners print a JSON object of logs, and the texts are compared
// directly. That works because the names reach both in the map's sorted order.
TEST(CommonJs, ModulesBehaveAsUnderNodeEsm) {
  testlib::TempDir dir;
  std::vector<std::string> args;
  std::string converted = "{";
  std::string listing;
  for (const auto& [name, files] : fixtures()) {
    args.push_back(name);
    // This package type makes Node load the .js files beside it as ES modules, while .cjs files
    // remain CommonJS.
    dir.write(name + "/package.json", "{\"type\": \"module\"}\n");
    // The string starts as a single brace, so a longer one already holds a fixture and needs a
    // comma.
    if (converted.size() > 1) converted += ",";
    converted += json_string(name) + ":{";
    bool first = true;
    for (const auto& [file, text] : files) {
      dir.write(name + "/" + file, text);
      std::string code = file.ends_with(".cjs") ? text : to_cjs(text);
      // The listing is only for the failure message, where it shows the converted code of each
      // module.
      listing += "// " + name + "/" + file + "\n" + code + "\n";
      converted += (first ? "" : ",") + json_string(file) + ":" + json_string(code);
      first = false;
    }
    converted += "}";
  }
  converted += "}";
  std::string converted_path = dir.write("converted.json", converted);
  // The directory has to be the last argument: esm_runner takes its final argument as the root and
  // everything before it as fixture names.
  args.push_back(dir.path());
  std::string expected = testlib::run_node(esm_runner, args);
  std::string actual = testlib::run_node(cjs_runner, {converted_path});
  // Both runners print "failed: " on an exception, so a broken native run stops the test here and
  // is never used as the expected value.
  ASSERT_EQ(expected.rfind("failed", 0), std::string::npos) << expected;
  // The runner really ran the fixtures: the cycle's evaluation order and its late value.
  ASSERT_NE(expected.find("\"circular\":[\"b body\",\"fa\",\"a body\",\"B\",2]"), std::string::npos) << expected;
  EXPECT_EQ(actual, expected) << listing;
}

// Checks the text of the output rather than its behaviour. Each import form has its own specifier,
// and the quote styles are mixed on purpose, so that a specifier printed with other quotes is
// noticed.
TEST(CommonJs, ShapeTheBundlerReadsFrom) {
  std::string out = to_cjs(
      "import a from 'dep-a';\n"
      "import { b } from \"./dep-b\";\n"
      "import * as c from './dep-c';\n"
      "export * from './dep-d';\n"
      "export default a + b + c;\n"
      "const lazy = () => import('./lazy');\n");
  // One directive, first; the specifiers keep their own literals.
  EXPECT_EQ(out.rfind("\"use strict\";\n", 0), 0u) << out;
  // The first directive opens with a quote at index 0 and its words start at index 1, so a search
  // from index 2 passes over it and finds only a second one.
  EXPECT_EQ(out.find("use strict", 2), std::string::npos) << out;
  for (const char* call :
       {"require('dep-a')", "require(\"./dep-b\")", "require('./dep-c')", "require('./dep-d')", "require('./lazy')"})
    EXPECT_NE(out.find(call), std::string::npos) << call << "\n" << out;
  for (const char* helper :
       {"function _interop_require_default", "function _interop_require_wildcard", "function _export_star"}) {
    auto at = out.find(helper);
    // If the helper is missing, this expectation fails but the loop goes on. npos + 1 then wraps
    // to 0, and the next search simply scans the whole text and finds nothing.
    EXPECT_NE(at, std::string::npos) << helper << "\n" << out;
    EXPECT_EQ(out.find(helper, at + 1), std::string::npos) << helper << "\n" << out;
  }
  EXPECT_NE(out.find("Object.defineProperty(exports, \"__esModule\""), std::string::npos) << out;
  EXPECT_EQ(out.find("import "), std::string::npos) << out;
  // The trailing space lets the exports object through while still catching an export declaration.
  EXPECT_EQ(out.find("export "), std::string::npos) << out;
  // Parsing with the Script goal is a further check, since import and export declarations are not
  // allowed in a script.
  EXPECT_TRUE(parse_program(out, ParseOptions{Syntax::Es, Goal::Script}).has_value()) << out;

  // A directive already there is kept, not repeated; a module of imports only gets no
  // __esModule marker.
  std::string strict = to_cjs("'use strict';\nimport 'x';\n");
  // Equal first and last positions show that the directive was not added a second time.
  EXPECT_EQ(strict.find("use strict"), strict.rfind("use strict")) << strict;
  EXPECT_EQ(strict.find("__esModule"), std::string::npos) << strict;
  // An import without bindings must still load its module, so it becomes a bare call statement.
  EXPECT_NE(strict.find("require('x');"), std::string::npos) << strict;
}

// TypeScript's own module forms: `import x = require()` in place, `export =` as
// module.exports, `export import`, and `export as namespace` dropped.
TEST(CommonJs, TypeScriptRequireAndExportAssignment) {
  // The expected log is written out by hand, because these forms are not ES module syntax and have
  // no native run to compare with. a.cjs exports v = 21, so m1 as a whole is 21 * 2 = 42, m2
  // passes on b with v = 21, and w is 21 + 1 = 22.
  std::string m1 = to_cjs("import a = require('./a.cjs');\nexport = a.v * 2;\nexport as namespace M1;\n", Syntax::Ts);
  std::string m2 = to_cjs("export import b = require('./a.cjs');\nexport const w = b.v + 1;\n", Syntax::Ts);
  // Builds by hand the same nesting cjs_runner expects: fixture name, then file name, then code.
  // main.js and a.cjs are already CommonJS and go in without conversion.
  std::string files = "{\"ts\":{\"a.cjs\":" + json_string("module.exports = { v: 21 };") +
                      ",\"m1.js\":" + json_string(m1) + ",\"m2.js\":" + json_string(m2) + ",\"main.js\":" +
                      json_string("const m2 = require('./m2.js'); log.push(require('./m1.js'), m2.b.v, m2.w);") + "}}";
  testlib::TempDir dir;
  std::string got = testlib::run_node(cjs_runner, {dir.write("converted.json", files)});
  EXPECT_EQ(got, "{\"ts\":[42,21,22]}\n") << m1 << "\n" << m2;
  EXPECT_NE(m1.find("require('./a.cjs')"), std::string::npos) << m1;
}

// Sets up the passes itself, because to_cjs parses with the Module goal. For a script, common_js
// must leave the tree as it is, so that no directive, exports code or changed top-level this
// appears.
TEST(CommonJs, ScriptsAreLeftAlone) {
  hygiene::HygieneScope hs;
  transforms::HelperScope helpers;
  ParseOptions opts;
  opts.goal = Goal::Script;
  auto ast = parse_program("var a = this; function f() { return a; }", opts);
  ASSERT_TRUE(ast.has_value());
  Mark unresolved = Mark::fresh(), top = Mark::fresh();
  hygiene::resolve(ast->program, {unresolved, top, false});
  // Printed after resolve, so that any difference from the second print can come only from
  // common_js.
  std::string before = print_program(ast->program).code;
  transforms::common_js(ast->program, ast->arena, {unresolved, top});
  EXPECT_EQ(print_program(ast->program).code, before);
}

}  // namespace

}  // namespace commonjs_test_file
