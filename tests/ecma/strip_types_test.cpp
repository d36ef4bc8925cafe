// Type stripping: stripped TypeScript behaves like typescript.transpileModule's output, stripped
// Flow like flow-remove-types' output, both run as ES modules in one Node process; which imports
// stay is observed through stub modules that record being loaded.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ecma/hygiene/hygiene.h"
#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"
#include "ecma/transforms/fixer.h"
#include "ecma/transforms/strip_types.h"
#include "support/json_text.h"
#include "testlib/testlib.h"

namespace strip_types_test_file {

namespace {

using namespace ecma;

// Result of one strip run. When ok is true, code holds the printed JavaScript and error is empty;
// when ok is false, code is empty and error holds the parser's message. strip() fills it by
// position, so the order of the fields matters.
struct Stripped {
  bool ok = false;
  std::string code;
  std::string error;
};

// `resolve_types`: the resolver gives type-level names contexts too (the module pipeline has it
// resolve values alone: types are gone before any pass after stripping reads a context).
Stripped strip(std::string_view text, Syntax syntax, std::vector<std::string> pragma_roots = {}, int extra_marks = 0,
               bool resolve_types = true) {
  // The scope opens before the first Mark is made and lasts until the function returns, so
  // marking, resolving, renaming and printing all happen inside it.
  hygiene::HygieneScope scope;
  // Uses up mark numbers before the two real marks are made. A caller can strip the same text with
  // 0 and with 7 extra marks and expect the same output, which shows that no mark number reaches
  // the printed code.
  for (int i = 0; i < extra_marks; ++i) (void)Mark::fresh();
  ParseOptions po;
  po.syntax = syntax;
  po.goal = Goal::Module;
  auto ast = parse_program(text, po);
  // This is the one failing return. The result of strip_types below is not looked at, so an error
  // reported by a test that calls strip() comes from the parser.
  if (!ast) return {false, {}, ast.error().display()};
  Mark unresolved = Mark::fresh(), top = Mark::fresh();
  const bool flow = syntax_is_flow(syntax);
  // Filled by resolve and read by strip_types through o.ambient_reads. It holds pointers to Ident
  // nodes, not copies, so both calls must work on the same tree with no pass in between that
  // replaces nodes.
  std::vector<const Ident*> ambient_reads;
  // The third field asks for type-level names to be resolved too. It is off for Flow whatever the
  // caller passes, and on for TypeScript unless the caller turns it off.
  hygiene::resolve(ast->program, {unresolved, top, !flow && resolve_types, nullptr, nullptr, &ambient_reads});
  transforms::StripTypesOptions o{unresolved, top, flow, std::move(pragma_roots)};
  o.ambient_reads = &ambient_reads;
  transforms::strip_types(ast->program, ast->arena, o);
  // Hygiene must follow stripping, because lowering enums and namespaces produces code whose names
  // still have to be told apart by their marks. After this step the printed spelling alone has to
  // carry the bindings.
  hygiene::apply_hygiene(ast->program, ast->arena);
  // Taking away a wrapper such as `x as T` can leave an expression in a place where its precedence
  // needs parentheses. This runs on the final tree, just before printing, so that the text parses
  // back to the same structure.
  transforms::fix_parens(ast->program, ast->arena);
  return {true, print_program(ast->program).code, {}};
}

// Plain JavaScript (no TypeScript, no Flow) that our parser takes as a module.
bool parses_as_plain_js(const std::string& code, bool jsx) {
  ParseOptions po;
  // TSX input keeps its JSX after stripping, so the check has to allow JSX there. It allows
  // neither types nor Flow syntax in either case, so a leftover annotation makes the parse fail.
  po.syntax = jsx ? Syntax::EsJsx : Syntax::Es;
  // The fixtures use import and export, which parse only under the module goal.
  po.goal = Goal::Module;
  return parse_program(code, po).has_value();
}

// Node side: writes each fixture twice into its own directory (the peer's output and ours), with
// stub modules a.mjs ... e.mjs that log being loaded and export a fixed set of names, imports
// both as ES modules and prints one line per fixture and side: the loads and `out`. In "tsx"
// mode JSX becomes calls of the fixture's own `h`: TypeScript lowers it in our output too (as a
// JavaScript file, whose imports it keeps).
const char* const harness = R"JS(
const fs = require('fs'), path = require('path'), util = require('util');
const { pathToFileURL } = require('url');
const [mode, dir, input] = process.argv.slice(2);
const fixtures = JSON.parse(fs.readFileSync(input, 'utf8'));
const ts = (src, fileName, jsx) => require('typescript').transpileModule(src, { fileName, compilerOptions: {
  target: 'ES2022', module: 'ESNext', useDefineForClassFields: true, verbatimModuleSyntax: false,
  isolatedModules: true, allowJs: true, ...(jsx ? { jsx: 2, jsxFactory: 'h' } : {}) } }).outputText;
const peer = mode === 'ts' ? (src) => ts(src, 'm.ts', false)
  : mode === 'tsx' ? (src) => ts(src, 'm.tsx', true)
  : (src) => require('flow-remove-types')(src, { all: true }).toString();
const lower = mode === 'tsx' ? (code) => ts(code, 'm.jsx', true) : (code) => code;
const stub = (name) => `globalThis.__loads.push(${JSON.stringify(name)});
export default 'default:${name}';
export const A = 'A:${name}', B = 'B:${name}', C = 'C:${name}', X = 'X:${name}', Y = 'Y:${name}';
export function f(v) { return 'f:${name}:' + v; }
export class K { constructor(v) { this.v = v; } }
`;
(async () => {
  const lines = [];
  for (let i = 0; i < fixtures.length; i++) {
    for (const [side, code] of [['peer', peer(fixtures[i].source)], ['ours', lower(fixtures[i].ours)]]) {
      const d = path.join(dir, `${i}-${side}`);
      fs.mkdirSync(d, { recursive: true });
      for (const s of ['a', 'b', 'c', 'd', 'e']) fs.writeFileSync(path.join(d, s + '.mjs'), stub(s));
      fs.writeFileSync(path.join(d, 'main.mjs'), code);
      globalThis.__loads = [];
      let seen;
      try {
        const ns = await import(pathToFileURL(path.join(d, 'main.mjs')).href);
        seen = util.inspect({ loads: globalThis.__loads, out: ns.out }, { depth: 6, breakLength: Infinity });
      } catch (e) {
        seen = 'threw: ' + String(e && e.message);
      }
      lines.push(`${i} ${side} ${seen}`);
    }
  }
  console.log(lines.join('\n'));
})();
)JS";

// One program to strip and run. A fixture given to compare_with_peer may import only from
// './a.mjs' to './e.mjs', and what it puts in its export `out` is what gets compared, together
// with the list of loaded stubs. In "tsx" mode it must also define `h`.
struct Fixture {
  const char* name;
  const char* source;
};

// Runs the fixtures' peer output and our output side by side; a fixture that differs is a failure.
void compare_with_peer(const char* mode, const std::vector<Fixture>& fixtures, Syntax syntax,
                       bool resolve_types = true) {
  // Holds both the input file and the `run` directory where Node writes the modules, so it has to
  // stay in scope until run_node returns.
  testlib::TempDir tmp;
  // The JSON array is built by hand, one object per fixture. The order is that of the fixtures
  // vector, and the harness numbers its output lines by this position.
  std::string input = "[";
  std::vector<std::string> ours;
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    Stripped s = strip(fixtures[i].source, syntax, {}, 0, resolve_types);
    // ASSERT leaves the function, so one fixture that does not parse ends the comparison before
    // Node is started. The two EXPECT checks below it report and let the loop go on.
    ASSERT_TRUE(s.ok) << fixtures[i].name << ": " << s.error;
    EXPECT_TRUE(parses_as_plain_js(s.code, syntax_has_jsx(syntax))) << fixtures[i].name << ":\n" << s.code;
    // Strips the same source again with seven marks used up first. If the text differs, some name
    // or order in the output was taken from a mark's number.
    EXPECT_EQ(s.code, strip(fixtures[i].source, syntax, {}, 7, resolve_types).code) << "output depends on mark numbers";
    ours.push_back(s.code);
    if (i) input += ",";
    // Both texts contain quotes, newlines and backquotes, so they go through the JSON writer
    // instead of being pasted between quotes.
    input += "{\"source\":" + support::json::to_json_string(fixtures[i].source) +
             ",\"ours\":" + support::json::to_json_string(s.code) + "}";
  }
  input += "]";
  const std::string in_path = tmp.write("fixtures.json", input);
  // The three arguments come in the order the harness unpacks them: mode, directory, input file.
  // The mode string picks the peer tool and must fit the syntax passed to strip().
  const std::string out = testlib::run_node(harness, {mode, tmp / "run", in_path});
  std::vector<std::string> lines;
  std::size_t pos = 0;
  // Splits the output into lines. For "ab\ncd" it takes "ab" at 0, moves to 3, finds no further
  // newline, takes "cd" up to the end and stops at 6. A final newline adds no empty line, so the
  // count below stays exact.
  while (pos < out.size()) {
    std::size_t nl = out.find('\n', pos);
    if (nl == std::string::npos) nl = out.size();
    lines.push_back(out.substr(pos, nl - pos));
    pos = nl + 1;
  }
  // Each fixture gives two lines, peer first, so fixture i is at 2*i and 2*i+1. A fixture that
  // prints to the console itself, or throws a message with a newline in it, would shift the lines;
  // this check stops before any of them is indexed.
  ASSERT_EQ(lines.size(), fixtures.size() * 2) << out;
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    // The prefix is the index, the side and a space, as the harness writes it. Checking it before
    // cutting it off proves that the line belongs to this fixture and side, so a result is never
    // compared with that of another fixture.
    const std::string prefix_peer = std::to_string(i) + " peer ", prefix_ours = std::to_string(i) + " ours ";
    ASSERT_TRUE(lines[2 * i].starts_with(prefix_peer)) << lines[2 * i];
    ASSERT_TRUE(lines[2 * i + 1].starts_with(prefix_ours)) << lines[2 * i + 1];
    const std::string peer = lines[2 * i].substr(prefix_peer.size());
    const std::string mine = lines[2 * i + 1].substr(prefix_ours.size());
    EXPECT_EQ(mine, peer) << fixtures[i].name << "\n--- source:\n" << fixtures[i].source << "\n--- ours:\n" << ours[i];
    // Two sides that throw the same message would compare as equal, so the peer has to run
    // through. The test is a plain search for the word, which means no fixture may have "threw" in
    // its own output.
    EXPECT_EQ(peer.find("threw"), std::string::npos) << fixtures[i].name << ": the peer's output throws";
  }
}

const std::vector<Fixture> ts_fixtures = {
    {"annotations and wrappers",
     R"(function f<T>(this: Window, a: T, b?: number, ...r: string[]): T { return a; }
const g = <T,>(x: T): T => x;
let v = (f as any)(1) satisfies number, w = g!(2)!, z = <number>(3 as const);
let obj = { m(): void {}, get p(): number { return 1; }, set p(x: number) {} };
let [p, q]: [number, string] = [1, 'a'];
let { r = 5 }: { r?: number } = {};
let fn = f<string>;
let definite!: number; definite = 4;
(v as any) = 7; (obj.m as any) = null;
export const out = [f(1), g('x'), v, w, z, typeof obj.m, p, q, r, fn('s'), definite];)"},
    {"types, interfaces, declarations and overloads",
     R"(interface I { a: number } type T = I | string;
declare const ambient: number; declare function df(): void; declare class DC {} declare enum DE { A }
declare namespace DN { const x: number; } declare module 'm' { export const y: number; } declare global { var G: number; }
namespace OnlyTypes { export interface J {} export type U = number; }
function over(a: string): string; function over(a: number): number; function over(a: any) { return a; }
export type { I }; export { type T };
abstract class Base { abstract m(): void; n(): number; n(x?: number) { return 1; } [k: string]: any; }
export const out = [over(3), typeof (globalThis as any).OnlyTypes, new (class extends Base { m() {} })().n()];)"},
    {"enums with folding and reverse mappings",
     R"(enum E { A, B = A << 2, C = 'c', D = B + 1, F = ~D, G = 'x' + C, H = `t${A}`, I = 2 ** 3, J = -1, K }
enum S { X = 'x', Y = `y` }
function side() { return 40; }
enum M { P = side(), Q = P + 2, R = E.D * 2, T = S.X + 'z' }
enum E { L = 100, N }
const enum CE { One = 1, Two = One * 2 }
export enum Ex { U = 3 }
export const out = [E, S, M, CE.Two, CE, Ex, E[E.B]];)"},
    {"enum names shadowing and string keys",
     R"(const A = 'outer';
enum E { A = 1, B = A, 'x-y' = 3, C = E.A + 1 }
function inner() { enum Local { Q = 5 } return Local; }
export const out = [E, A, inner()];)"},
    {"namespaces: exports, nesting and merging",
     R"(namespace N {
  export const a = 1, { b, c: [d] } = { b: 2, c: [3] };
  export let e: number; e = a + b; e++;
  const hidden = 10;
  export function f() { return a + hidden; }
  export class K { v = a; }
  export namespace Inner.Deep { export const g = a * 2; }
  export enum En { X = 7 }
  [e] = [e + 1];
  ({ e } = { e: e + 1 });
}
namespace N { export const h = a + 100; export import alias = N.Inner.Deep; }
export namespace Exported { export const i = N.f(); }
function Merged() { return 'fn'; }
namespace Merged { export const extra = 1; }
export const out = [N, N.f(), new N.K().v, N.Inner.Deep.g, Exported, Merged(), Merged.extra];)"},
    {"parameter properties and class fields",
     R"(class Base { constructor(public tag: string) {} }
class A extends Base {
  declare d: number;
  plain: number;
  init = 5;
  static s: string = 'st';
  #priv?: number = 1;
  readonly ro = 2;
  constructor(public x: number, private readonly y = 2, protected z?: string) {
    super('base');
    this.init += x;
  }
  getPriv() { return this.#priv; }
}
class B { seen = (this as any).x; constructor(public x: number) {} }
const a = new A(1);
export const out = [Object.keys(a), a.x, (a as any).y, a.init, A.s, a.getPriv(), 'd' in a, new B(3).seen, 'plain' in a];)"},
    {"import elision",
     R"(import Def, { A, B, type C } from './a.mjs';
import * as NsB from './b.mjs';
import { X } from './c.mjs';
import type { Y } from './d.mjs';
import './e.mjs';
let typed: A = B as typeof X;
type Q = typeof NsB;
function shadow(Def: number) { return Def; }
export const out = [typed, shadow(1)];)"},
    {"imports used as values, by export and by import equals",
     R"(import { A, f } from './a.mjs';
import { B } from './b.mjs';
import Cd from './c.mjs';
import * as D from './d.mjs';
import { X } from './e.mjs';
import alias = D.K;
import unused = X.something;
export { B };
export default Cd;
export const out = [A, f('v'), new alias(3).v];)"},
    {"imports used only in lowered enums and namespaces, local exports and exported aliases",
     R"(import { A } from './a.mjs';
import { B } from './b.mjs';
import { C } from './c.mjs';
import * as D from './d.mjs';
import { X } from './e.mjs';
enum En { P = A.length, Q = P + 1 }
export enum Ee { V = X.length }
namespace N { export const v = B; export enum Z { R = B.length } }
export { C };
export import K = D.K;
for (let i = 0; i < 2; i++) { enum L { S = i } }
export const out = [En, N.v, N.Z, new K(2).v, Ee];)"},
    {"merged namespaces: each declaration's exports are in scope in all of them",
     R"(import { X } from './a.mjs';
import { f, K } from './b.mjs';
import { Y } from './c.mjs';
import { C } from './d.mjs';
namespace M { export const early = () => [X, f(), typeof K, Y, typeof C]; }
namespace M {
  export const X = 'M.X';
  export function f() { return 'M.f'; }
  export class K {}
  export let Y = 'M.Y';
  export enum En { P = 3 }
  export namespace Sub { export const q = 4; }
  export import I = Sub.q;
  export declare const C: string;
  export declare function parseInt(s: string): number;
  export const same = [I, Sub.q, parseInt('7')];
}
namespace M {
  export const late = [[X, f(), typeof K, Y], [En.P, Sub.q, I, typeof C, typeof parseInt]];
  const o = { X, Y };
  export const { d = X } = {} as { d?: string };
  function own(f: number) { return f; }
  const shadowed = () => { let X = 'let'; return X; };
  export const more = [o, d, own(5), shadowed()];
  Y = 'set';
}
export const out = [M.early(), M.late, M.more, M.same, M.Y, Y];)"},
    {"merged nested namespaces, and declarations that do not merge",
     R"(import { X } from './a.mjs';
import { A } from './b.mjs';
import { B } from './c.mjs';
namespace P.Q { export const X = 'PQ.X'; }
namespace P.Q { export const y = X; }
namespace P { export namespace Q { export const z = X; } }
namespace P {
  export const w = Q.y;
  namespace Local { export const A = 'Local.A'; }
  namespace Local { export const a = A; }
  export const l = Local;
}
namespace P { namespace Local { export const b = A; } export const l2 = Local; }
function g() { namespace R { export const c = B; } return R; }
namespace R { export const B = 'R.B'; }
namespace R { const B = 'shadow'; export const d = B; }
export namespace T { export const a = 'T.a'; }
export namespace T { export const b = a; }
export const out = [P, g(), R, T];)"},
    {"merged enums: members of each declaration are in scope in the later ones",
     R"(import { A, f } from './a.mjs';
import { B } from './b.mjs';
import { X } from './c.mjs';
enum E { A = 1 }
enum E { B = A, C = E.A + 1, D = B + 1 }
enum F { X = f('x') }
enum F { Y = X, Z = A }
namespace N { export enum G { A = 5 } }
namespace N { export enum G { B = A } export const g = G; }
export const out = [E, F, N.g];)"},
    {"only type uses everywhere",
     R"(import { A } from './a.mjs';
import { K } from './b.mjs';
class C implements A { m(x: K): A { return x as any; } }
interface I extends K {}
let v: Array<A> = [];
export const out = [typeof C, v.length];)"},
    // Ambient declarations are erased: their names read the values that bind them outside.
    {"ambient declarations in a namespace hide no outer value",
     R"(function g() { return 'g'; }
const c = 'c', k = 'k'; class K {} let e = 'e', f = 'f'; function N() { return 'N'; }
namespace M {
  declare function g(): string; export declare function g2(): string;
  declare const c: string; declare let k: string; declare class K {} declare enum e { A }
  declare const enum f { B } declare namespace N { const z: number }
  export const v = [[g(), c, k], [typeof K, e, f, N()]];
}
namespace Kept { const enum e { A } export const v = [typeof e, f]; }
export const out = [...M.v, Kept.v];)"},
    {"ambient declarations in functions and blocks hide no outer value",
     R"(function g() { return 'g'; } let x = 'x';
function h() { declare function g(): string; declare var x: string; return [g(), x]; }
const arrow = () => { declare class x {} return x; };
let inBlock; { declare const g: number; inBlock = g(); }
export const out = [h(), arrow(), inBlock];)"},
    // An import named like an ambient declaration is not used where the declaration's scope
    // reads the name: TypeScript takes those reads for the declaration's, and drops an import no
    // other code reads (its output then reads a global, so these reads are never run).
    {"ambient declarations in a namespace hide an import",
     R"(import { f, C } from './a.mjs';
import { X, Y } from './b.mjs';
import { K } from './c.mjs';
import { A } from './d.mjs';
import { B } from './e.mjs';
import * as D from './d.mjs';
import Al = D.K;
namespace N {
  declare function f(): void; declare const X: any; declare class K {} declare enum A { P }
  export declare function C(): void; declare let Y: any; declare const Al: any;
  export const run = () => [f(), X, new K(), A.P, B.q, { X }, C(), Y, Al];
  namespace Inner { export const run = () => [f(), X]; }
  declare namespace B { const q: number }
}
export const out = [typeof N.run];)"},
    {"ambient declarations in a namespace leave other reads of an import",
     R"(import { f } from './a.mjs';
import { X } from './b.mjs';
import { K } from './c.mjs';
import { A } from './d.mjs';
import { B } from './e.mjs';
namespace N { declare function f(): void; export const run = () => f(); }
namespace M { declare const X: any; declare let B: any; }
namespace M { export const x = X; }
namespace P { { declare function K(): void; } export const k = K; }
namespace Q { declare namespace A { type T = number } export const a = A; }
export const out = [f('v'), M.x, P.k.name, Q.a, B];)"},
    {"ambient declarations in blocks and functions hide an import",
     R"(import { f } from './a.mjs';
import { X } from './b.mjs';
import { K } from './c.mjs';
import { A } from './d.mjs';
import { B } from './e.mjs';
{ declare function f(): void; var g1 = () => f(); }
function h() { declare const X: any; return () => X; }
const arrow = () => { { declare var K: any; } return K; };
{ { declare const A: any; } var g2 = () => A; }
try {} catch { declare enum B { P } var g3 = () => B.P; }
export const out = [typeof g1, typeof h, typeof arrow, g2(), typeof g3];)"},
    {"ambient declarations at the top level hide an import everywhere",
     R"(import { f } from './a.mjs';
import { X } from './b.mjs';
import { K } from './c.mjs';
import { A } from './d.mjs';
import { B } from './e.mjs';
declare function f(): void; declare const X: any; declare class K {} declare enum A { P }
function g() { return [f(), X, new K(), A.P]; }
export const out = [typeof f, typeof X, typeof K, typeof A, typeof g, B];)"},
};

// Uses the default resolve_types = true, so type parameters and type declarations get contexts of
// their own, as values do.
TEST(StripTypes, TypeScriptBehavesLikeTranspileModule) { compare_with_peer("ts", ts_fixtures, Syntax::Ts); }

// With values resolved alone, as the module pipeline has it: a type parameter or a type declared
// in an inner scope does not hide a value of its name, whose import then stays.
TEST(StripTypes, TypeScriptBehavesLikeTranspileModuleWithValuesResolvedAlone) {
  // A copy, because the fixtures appended below belong to this mode alone; the shared list must
  // stay as it is for the test above.
  std::vector<Fixture> fixtures = ts_fixtures;
  // Here the names in value positions are the imports, although a type of the same name is nearer.
  // g(1) gives ['A:a', 1], h() gives ['B:b', 'C:c'] and k('w') gives 'f:a:w', so all three stubs
  // must be loaded.
  fixtures.push_back({"types named like imported values",
                      R"(import { A, f } from './a.mjs';
import { B } from './b.mjs';
import { C } from './c.mjs';
function g<A>(x: A) { return [A, x]; }
function h() { type B = number; interface C { c: B } return [B, C]; }
const k = <f,>(v: f) => f(v);
export const out = [g(1), h(), k('w')];)"});
  // Namespaces of types (and unexported import aliases) alone are erased: their names read the
  // outer value. Ambient declarations count as code: such a namespace is emitted, empty.
  fixtures.push_back({"namespaces of types alone named like outer values",
                      R"(import { Imp } from './a.mjs';
const N = 'N'; let M = 'M'; const D = 'D'; const Al = 'Al', Amb = 'Amb';
function f() { namespace N { export type T = number; } const v: N.T = 2; return [N, v]; }
namespace Outer {
  namespace M { export interface I {} declare const x: number; namespace Deeper { export type U = string; } }
  namespace D.E.F { export type V = number; }
  namespace Imp { ; }
  namespace Al { import x = N; }
  namespace Amb { declare function q(): void; }
  export const z = [M, D, Imp, Al, Amb];
}
namespace Kept { namespace N { export type T = number; export const n = 'inner'; } export const k = N.n; }
export const out = [f(), Outer.z, Kept.k];)"});
  // The final false reaches both strip() calls made for each fixture, so the check on mark numbers
  // also runs with values resolved alone.
  compare_with_peer("ts", fixtures, Syntax::Ts, false);
}

// Stripped and searched as text only. The fixture defines `jsx` and not the `h` that the harness
// lowers tags to, so it could not run there. C is used only as a type, which makes './c.mjs' the
// import that has to go.
const std::vector<Fixture> tsx_fixtures = {
    {"JSX tag names keep their imports",
     R"(import { A, B } from './a.mjs';
import * as NS from './b.mjs';
import { C } from './c.mjs';
const jsx = (t: any, p: any) => ({ t: typeof t, p });
const e1 = <A x={1 as number} />;
const e2 = <NS.K />;
let t: C;
export const out = [typeof e1, typeof e2];)"},
};

// Tags naming members of a namespace, of its own declaration and of a merged one, read the
// member; host elements and bound names stay.
TEST(StripTypes, TsxBehavesLikeTranspileModule) {
  // The fixture's `h` returns a string tag unchanged and a function tag by its name, which tells
  // members from imports. The imported X is the string 'X:a', while the member M.X is a function
  // that shows up as 'X'. A lower-case tag stays the string 'div' even though M has a member of
  // that name, and the tag in `bound` shows up as 'Local'.
  compare_with_peer("tsx",
                    {{"tags naming namespace members",
                      R"(import { X, K } from './a.mjs';
import { C } from './b.mjs';
const h = (t: any, p: any, ...c: any[]) => [typeof t === 'string' ? t : t.name, p, c];
namespace M {
  export function X() { return null; }
  export const K = { Inner: function Inner() {} };
  export const C = function C() {};
  export const div = 'not a tag';
  export const own = [<X />, <K.Inner />, <div />, <C />];
}
namespace M {
  export const merged = [<X a={1}><K.Inner /></X>, <C />, <div />];
  export const bound = (() => { const C = function Local() {}; return <C />; })();
}
export const out = [M.own, M.merged, M.bound];)"}},
                    Syntax::Tsx);
}

// Our printed JSX cannot run in Node; the tags are observed through the loads alone, so the
// element expressions are dropped from both sides by keeping them unused in `out`.
TEST(StripTypes, TsxKeepsImportsUsedAsTagNames) {
  Stripped s = strip(tsx_fixtures[0].source, Syntax::Tsx);
  ASSERT_TRUE(s.ok) << s.error;
  EXPECT_TRUE(parses_as_plain_js(s.code, true)) << s.code;
  // The exact text with A alone between the braces also shows that B, imported beside it and never
  // read, was dropped from the same statement.
  EXPECT_NE(s.code.find("import { A } from"), std::string::npos) << s.code;
  // NS is read only as the object of the tag `<NS.K />`, so this covers member tags, where the
  // import is the leftmost name of the tag.
  EXPECT_NE(s.code.find("import * as NS from"), std::string::npos) << s.code;
  // The absence is checked with both kinds of quotes. A search for one kind alone would pass for
  // the wrong reason if the printer used the other.
  EXPECT_EQ(s.code.find("'./c.mjs'"), std::string::npos) << s.code;
  EXPECT_EQ(s.code.find("\"./c.mjs\""), std::string::npos) << s.code;
}

TEST(StripTypes, ClassicPragmaRootCountsAsUsed) {
  const char* src = "import Zoruz from 'zoruz'; import Other from 'other'; const e = <div />;";
  Stripped kept = strip(src, Syntax::Tsx, {"Zoruz"});
  ASSERT_TRUE(kept.ok) << kept.error;
  EXPECT_NE(kept.code.find("import Zoruz from"), std::string::npos) << kept.code;
  EXPECT_EQ(kept.code.find("Other"), std::string::npos) << kept.code;
  Stripped dropped = strip(src, Syntax::Tsx);
  EXPECT_EQ(dropped.code.find("Zoruz"), std::string::npos) << dropped.code;
}

// Namespaces nested as deep as the parser allows: lowered without overflowing the stack, each
// body read once for whether it leaves code.
TEST(StripTypes, DeeplyNestedNamespaces) {
  // Builds two towers of this depth. The T tower ends in a type and must vanish as a whole, which
  // can only be decided from its innermost body; the M tower ends in a value, so each level of it
  // must be emitted.
  constexpr int depth = 8000;
  std::string src;
  for (int i = 0; i < depth; ++i) src += "namespace T" + std::to_string(i) + " { ";
  src += "export type U = number;" + std::string(depth * 2, ' ');
  for (int i = 0; i < depth; ++i) src += "} ";
  for (int i = 0; i < depth; ++i) src += "namespace M" + std::to_string(i) + " { ";
  src += "export const c = 1;";
  for (int i = 0; i < depth; ++i) src += "} ";
  Stripped s = strip(src, Syntax::Ts);
  ASSERT_TRUE(s.ok) << s.error;
  // T0 is the outermost level, so if its name is gone the tower inside it is gone too. The
  // messages here leave out the code, which is thousands of levels deep.
  EXPECT_EQ(s.code.find("T0"), std::string::npos);
  // The exported constant becomes a property of the innermost namespace object, so the expected
  // text is "M7999.c = 1".
  EXPECT_NE(s.code.find("M" + std::to_string(depth - 1) + ".c = 1"), std::string::npos);
}

// Exported namespaces nested as deep: the innermost body reads its own members, one of a body
// further out and one of another declaration of the outermost namespace, each through its object.
TEST(StripTypes, DeeplyNestedExportedNamespacesReadMembersThroughTheirObjects) {
  constexpr int depth = 8000;
  // A separate, earlier declaration of N0. Its member `top` is in scope in the later one only
  // because the two declarations merge.
  std::string src = "namespace N0 { export const top = 1; }\n";
  // Each level below N0 is exported, which makes it a member of the level around it.
  for (int i = 0; i < depth; ++i) src += (i ? "export namespace N" : "namespace N") + std::to_string(i) + " { ";
  src += "export const x = 1; export const y = x + one + top; ";
  // Closes the bodies from the inside out, with i running from 7999 down to 0. At i == 1 the
  // levels from N2 inward are already closed, so `one` lands in the body of N1, after the nested
  // namespace that reads it. With a depth of 3 the tail is "} export const one = 1; } } ".
  for (int i = depth; i-- > 0;) src += (i == 1 ? "export const one = 1; } " : "} ");
  Stripped s = strip(src, Syntax::Ts);
  ASSERT_TRUE(s.ok) << s.error;
  const std::string inner = "N" + std::to_string(depth - 1);
  // Each name is written through the object of the namespace that declares it: x through N7999,
  // one through N1, top through N0. The program is only searched as text, not run, so it does not
  // matter that `one` is assigned after it is read.
  EXPECT_NE(s.code.find(inner + ".y = " + inner + ".x + N1.one + N0.top;"), std::string::npos);
  EXPECT_NE(s.code.find("N1.one = 1;"), std::string::npos);
}

// Checked as text, because the harness runs its fixtures as ES modules and this form prints
// require and module.exports. `fs` stays since the export assignment reads it; `unused` is read by
// nothing, so its require call goes as well.
TEST(StripTypes, ImportEqualsAndExportAssignmentBecomeCommonJs) {
  Stripped s = strip("import fs = require('fs'); import unused = require('u'); export = fs.x;", Syntax::Ts);
  ASSERT_TRUE(s.ok) << s.error;
  EXPECT_NE(s.code.find("const fs = require("), std::string::npos) << s.code;
  EXPECT_EQ(s.code.find("unused"), std::string::npos) << s.code;
  EXPECT_NE(s.code.find("module.exports = fs.x"), std::string::npos) << s.code;
}

// The loop-closure scan that type stripping runs in its own walk finds what a scan of its own
// over the stripped program finds, lowered enums and namespaces and dropped members included.
TEST(StripTypes, LoopClosureScanAgreesWithAScanOfTheStrippedProgram) {
  // Each source is parsed on its own as a module. They mix code that stripping removes, such as
  // overload signatures, abstract members and function types, with code that it rewrites, such as
  // enums and namespaces inside loops. In `g(x as () => void, <T,>(y: T) => y)` the function type
  // must not count as a function, while the arrow remains one.
  const char* const cases[] = {
      "for (let i = 0; i < 3; i++) { enum E { A = i } g(E.A); }",
      "for (const k in o) { enum E { A = 1 } }",
      "for (;;) { abstract class A { abstract m(): void; x: number; } }",
      "for (;;) { class A { m(): void; constructor() {} } }",
      "for (;;) { g(x as () => void, <T,>(y: T) => y); }",
      "namespace N { export async function* gen() {} }",
      "for (const v of []) { g({ get p(): number { return 1; } }); }",
      "declare function f(): void; function over(a: string): void; function over(a: any) {}",
      "import { A } from './a'; export { A }; export import K = A.K; for (;;) { namespace Q {} }",
      "export enum Top { A } for (;;) g(Top.A);",
      "class C { async *m(): AsyncGenerator<number> {} }",
  };
  for (const char* source : cases) {
    hygiene::HygieneScope scope;
    ParseOptions po;
    po.syntax = Syntax::Ts;
    po.goal = Goal::Module;
    auto ast = parse_program(source, po);
    ASSERT_TRUE(ast) << source;
    Mark unresolved = Mark::fresh(), top = Mark::fresh();
    hygiene::resolve(ast->program, {unresolved, top, true});
    // strip_types writes to this scan through the pointer set below, so it has to outlive that
    // call.
    transforms::LoopClosureScan fused;
    transforms::StripTypesOptions o{unresolved, top, false, {}};
    o.closure_scan = &fused;
    // Must come before the second scan, which walks the tree that this call has changed in place.
    // Hygiene and fix_parens are left out, since the trees are compared by what the scans find and
    // nothing is printed.
    ASSERT_TRUE(transforms::strip_types(ast->program, ast->arena, o)) << source;
    transforms::LoopClosureScan alone;
    alone.visit_program(ast->program);
    EXPECT_EQ(fused.found, alone.found) << source;
    EXPECT_EQ(fused.async_generator, alone.async_generator) << source;
    // The depth goes up on entering a loop and has to be back at zero after the walk; a leftover
    // would make code after the loop look as if it were inside one.
    EXPECT_EQ(alone.loop_depth, 0u) << source;
  }
}

// In the second fixture the peer drops './a.mjs' and './b.mjs', whose imports are type-only as a
// whole, and keeps the other three. './c.mjs' is needed for Y, while B and Def stay although
// nothing reads them, since Flow stripping does not look at use.
const std::vector<Fixture> flow_fixtures = {
    {"annotations, casts and declarations",
     R"(// @flow
type T = { a: number };
opaque type O: string = string;
interface I { m(): void }
declare var dv: number;
declare function df(x: number): string;
declare class DC {}
declare module 'm' { declare module.exports: number; }
function f<X>(x: X, y?: ?number = 2): X { return x; }
const g = (a: number): number => a * 2;
const c = ((f(3): any): number);
class K<V> extends Object implements I { m(): void {} static s: number = 4; v: V; }
export type { T };
export opaque type P = number;
export interface J {}
export const out = [f(1), g(2), c, K.s, typeof K];)"},
    {"value imports stay, type imports go",
     R"(// @flow
import type { A } from './a.mjs';
import typeof TB from './b.mjs';
import { type C, typeof X, Y } from './c.mjs';
import { B } from './d.mjs';
import Def from './e.mjs';
export const out = [Y];)"},
};

// In this mode the harness leaves our output as it is, so what Node runs is exactly the text that
// strip() printed.
TEST(StripTypes, FlowBehavesLikeFlowRemoveTypes) { compare_with_peer("flow", flow_fixtures, Syntax::Flow); }

// V and Unused are both unread and both must stay, where the TypeScript rules would drop them.
// Only the specifier marked `type` leaves its list, so the second import is printed with V alone.
TEST(StripTypes, FlowValueImportsAreNeverElided) {
  Stripped s = strip("import Unused from './x'; import { type T, V } from './y'; let a: T = 1;", Syntax::Flow);
  ASSERT_TRUE(s.ok) << s.error;
  EXPECT_NE(s.code.find("import Unused from"), std::string::npos) << s.code;
  EXPECT_NE(s.code.find("import { V } from"), std::string::npos) << s.code;
}

// flow-remove-types leaves `import {} from` behind (the module still loads); like Babel's Flow
// stripping we drop an import whose specifiers were all type-only.
TEST(StripTypes, FlowImportOfOnlyTypeSpecifiersIsDropped) {
  // Tested here and not in flow_fixtures, since the list of loads would differ from the peer's by
  // design. The bare import of './c' has no specifiers to begin with and must not be taken for one
  // that stripping has emptied.
  Stripped s =
      strip("import { type A, type B } from './a'; import { typeof C } from './b'; import './c';", Syntax::Flow);
  ASSERT_TRUE(s.ok) << s.error;
  EXPECT_EQ(s.code.find("./a"), std::string::npos) << s.code;
  EXPECT_EQ(s.code.find("./b"), std::string::npos) << s.code;
  EXPECT_NE(s.code.find("./c"), std::string::npos) << s.code;
}

TEST(StripTypes, FlowEnumsAreRefused) {
  // The refusal comes from the parser, since strip() reports no other errors. An enum has run-time
  // behaviour, so it cannot simply be erased like a type, and the message has to say that the form
  // is unsupported.
  Stripped s = strip("enum Status { Active, Off }", Syntax::Flow);
  EXPECT_FALSE(s.ok);
  EXPECT_NE(s.error.find("Flow enums are not supported"), std::string::npos) << s.error;
}

}  // namespace

}  // namespace strip_types_test_file
