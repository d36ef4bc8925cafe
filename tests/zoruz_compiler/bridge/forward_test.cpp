#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json/serialize.hpp>

#include "ecma/parse/parse.h"
#include "forward_oracle_helper.h"
#include "parse_helper.h"
#include "testlib/testlib.h"
#include "zoruz_compiler/ast/json.h"
#include "zoruz_compiler/bridge/convert_ast.h"

namespace forward_test_file {

namespace {

using zoruz_compiler_bridge::convert_ast::convert_module;
namespace zc = zoruz_compiler_ast;

// Small sources, each showing a few forward rows (ASCII except where positions are the point).
const char* const fixtures[] = {
    R"("use client";
import Zoruz, { useState as useLocal, "x-y" as xy, type T } from "zoruz";
import * as ns from "lib";
import type { Props } from "./types";
import data from "./a.json" with { type: "json" };
import more from "./b.json" with { "type": "json", "a-b": "c" };
export { default as again } from "./c.json" with { "type": "json" };
export * from "./d.json" with { 'a b': "c", type: "json" };
"use strict";
export { xy as "z-w", ns };
export * from "m";
export * as all from "m2";
export type { Props as P };
export default function () { return null; }
)",
    R"(export function App({ title, items = [], ...rest }: Props, ref?: Ref) {
  "use memo";
  const [count, setCount] = useState<number>(0);
  let n: number = 1, r: Ref, q: Zoruz.Ref, s: string | null;
  const onPress = async () => { await setCount(count + 1); };
  const f = function* gen(a = 1) { yield* a; yield; };
  const g = <T,>(x: T): T => x;
  return <ns.View title={title} {...rest} data-x="1" svg:rect><Item key={xy} onPress={onPress}>{items.length}</Item>{/* note */}text &amp; more<></></ns.View>;
}
)",
    R"(let a, b, c, o;
({ a, b: [c = a], ...o } = source());
[a, , ...b] = c;
a ??= b; a **= 2; a ||= c;
a++; --b;
x?.y.z; x?.[k]?.(1); (x?.y).z; f?.();
new Foo; new Bar(1, ...c);
`a${b}c${d}` ; tag`x${y}`;
0x10 + 1_000 + 1e3 + 10n + 0x10n;
/re/gi.test(s);
a = b ? c : d, e;
(a, b);
typeof a; void 0; delete o.p; !a; ~a; -a; +a;
a in o; a instanceof B; a >>> 2; a ** b;
x = y as Foo; z = w satisfies Bar; v = u!; k = j as const; m = f<string>;
[(a)] = xs; [x as T] = y; [x!] = y;
)",
    R"(function f(value) {
  switch (value) {
    case 1: { "not a directive"; let a = value; return a; }
    default: var b = () => ({ value });
  }
  try { throw b; } catch { } finally { b = null; }
  try { } catch ({ message, code: [first] }) { return message + first; }
  label: for (;;) { continue label; }
  for (const x of y) {}
  for (let i = 0; i < 1; i++) {}
  for (k in o) break;
  while (a) a--;
  do { a++; } while (a < 3);
  debugger;
  if (a) b(); else if (c) d(); else {}
  ;
}
const obj = {
  a, "b": 1, 2: 3, [k]: 4, ...rest,
  get size() { return 1; },
  set size(n) { },
  method(p, { q } = p) { return p + q; },
  async *gen() {},
};
class Base { static count = 0; }
class Derived extends Base { constructor() { super(); super.x(); this.#p; } #p = 1; }
const Named = class Inner extends Base { who() {} };
async function af() { for await (const x of y) {} await using r = f(); using s = g(); }
function meta() { return new.target; }
const im = import.meta.url;
const dyn = import("./x");
)",
    R"(declare function decl(x: number): void;
function over(a: string): void;
function over(a: any) { return a; }
export function over2(): void;
export function over2() {}
declare var dv: number;
declare let dl: string;
abstract class Abs<T> {}
declare class Dc {}
interface I extends J { a: number }
interface K {}
type N = number;
type P = { a: number };
enum E { A, B }
const enum CE { A }
declare module "m" {}
namespace NS { export const x = 1; }
declare global { }
let d!: number;
export default interface DI {}
)",
    R"(import x = require("y");
export = x;
)",
    R"(export as namespace N;
export const q = 1;
)",
    R"(export function Entities({ v }) {
  return <a title="&amp; &lt;b&gt; &#123;&#x7D; &quot;q&quot; &nbsp;&hellip;&Alpha; &unknown; &#xZZ; &#; & x &#38;amp;" alt='&apos;s' v="a&#10;b">{"&amp;"}&#123;&amp;&lt;tag&gt; &#x1F600;&#128512;&euro;
    &notanentity; &amp &#x; a &#38;amp; &copy;{v}&#X41; &AMP; &#0065;</a>;
}
)",
    // Attribute strings and text over line breaks: LF, CRLF, a lone CR and U+2028, with references.
    "export function Lines({ v }) {\n  return <a title=\"one\ntwo &amp;\r\nthree\rfour &#10;\" alt='x\r\n  "
    "y\xE2\x80\xA8z'>\r\n"
    "    text &lt;\r\n    more\r{v}\n  </a>;\n}\n",
    R"(export function rest(first, ...args: string[]) {
  const f = (...more: number[]) => more;
  const g = async (a, ...[b, c]: T[]) => b;
  return [new Map<string, number>(), new Set<T>, new (Map<string, T>)(), f(...args)];
}
)",
    R"(// a comment
const s = "\u00e9\u{1F600}";
const e = "é😀"; const after = 1;
/* block */ const t = `é${s}`;
)",
};

std::vector<bridge_test::OracleSource> fixture_sources() {
  std::vector<bridge_test::OracleSource> out;
  for (std::size_t i = 0; i < std::size(fixtures); ++i)
    out.push_back({"fixture " + std::to_string(i), fixtures[i], false});
  return out;
}

TEST(ForwardConversion, MatchesBabelOnFixtures) {
  for (const auto& result : bridge_test::compare_with_babel(fixture_sources())) {
    std::string shown;
    for (const auto& p : result.problems) shown += "\n  " + p;
    EXPECT_TRUE(result.problems.empty()) << result.name << ":" << shown;
  }
}

// A few corpus files, so that the sanitizer build runs real sources too (the sweep has them all).
std::vector<bridge_test::OracleSource> corpus_sample() {
  const std::string modules = testlib::corpus_dir() + "/node_modules/";
  std::vector<bridge_test::OracleSource> out;
  auto take = [&](std::vector<bridge_test::OracleSource> all, std::size_t n) {
    for (std::size_t i = 0; i < all.size() && i < n; ++i) out.push_back(std::move(all[i]));
  };
  take(bridge_test::corpus_sources(modules + "@solidjs/router/dist", ".jsx", false), 2);
  take(bridge_test::corpus_sources(modules + "graphql/language", ".js.flow", true), 2);
  take(bridge_test::corpus_sources(testlib::source_dir() + "/tests/e2e/fixtures/app/src", ".tsx", false), 2);
  return out;
}

TEST(ForwardConversion, MatchesBabelOnACorpusSample) {
  const auto sample = corpus_sample();
  ASSERT_GE(sample.size(), 4u);
  for (const auto& result : bridge_test::compare_with_babel(sample)) {
    std::string shown;
    for (const auto& p : result.problems) shown += "\n  " + p;
    EXPECT_TRUE(result.problems.empty()) << result.name << ":" << shown;
  }
  for (const auto& result : bridge_test::compare_round_trip(sample)) {
    std::string shown;
    for (const auto& p : result.problems) shown += "\n  " + p;
    EXPECT_TRUE(result.problems.empty()) << result.name << ":" << shown;
  }
}

TEST(ForwardConversion, BabelGeneratorPrintsTheSameProgram) {
  for (const auto& result : bridge_test::compare_through_generator(fixture_sources())) {
    std::string shown;
    for (const auto& p : result.problems) shown += "\n  " + p;
    EXPECT_TRUE(result.problems.empty()) << result.name << ":" << shown;
  }
}

TEST(RoundTrip, FixturesComeBackAsTheyWere) {
  for (const auto& result : bridge_test::compare_round_trip(fixture_sources())) {
    std::string shown;
    for (const auto& p : result.problems) shown += "\n  " + p;
    EXPECT_TRUE(result.problems.empty()) << result.name << ":" << shown;
  }
}

}  // namespace

namespace {

const zc::Statement& nth(const zoruz_compiler_bridge::convert_ast::ConvertedModule& m, std::size_t i) {
  return m.file.program.body.at(i);
}

template <class T>
const T* as(const zc::Statement& s) {
  const auto* known = std::get_if<zc::KnownStatement>(&s);
  return known ? zc::node_if<T>(known) : nullptr;
}

// Flow's exported opaque types have no bundler form on the way back without their kept copy:
// they come back as nothing (types are stripped after the bridge), never as a nameless
// declaration.
TEST(RoundTrip, FlowOpaqueTypeExportsComeBackAsNothing) {
  const std::vector<bridge_test::OracleSource> sources = {
      {"opaque types",
       "// @flow\nexport opaque type T = string;\nexport opaque type U: string = string;\n"
       "export const v = 'v';\nexport function F() { return <b>{v}</b>; }\n",
       true},
  };
  for (const auto& result : bridge_test::compare_round_trip(sources)) {
    std::string shown;
    for (const auto& p : result.problems) shown += "\n  " + p;
    EXPECT_TRUE(result.problems.empty()) << result.name << ":" << shown;
  }
}

TEST(ForwardConversion, UsingKeepsItsKindAndNotesAwait) {
  auto parsed = bridge_test::parse_module(
      "async function f() { using a = g(); await using b = h(); for (await using c of xs) {} }");
  const auto converted = convert_module(parsed.module(), "", parsed.comments, false);
  const auto* fn = as<zc::FunctionDeclaration>(nth(converted, 0));
  ASSERT_TRUE(fn);
  const auto* a = as<zc::VariableDeclaration>(fn->body.body.at(0));
  const auto* b = as<zc::VariableDeclaration>(fn->body.body.at(1));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->kind, zc::VariableDeclarationKind::Using);
  EXPECT_EQ(b->kind, zc::VariableDeclarationKind::Using);
  // The two `await using` declarations, the loop head's included.
  ASSERT_EQ(converted.await_using_spans.size(), 2u);
  EXPECT_EQ(converted.await_using_spans.begin()->first, *b->base.start);
}

TEST(ForwardConversion, LoneSurrogatesAreReported) {
  struct Case {
    const char* source;
    bool replaced;
  };
  const Case cases[] = {
      {R"(const SEP = "\uD800";)", true},
      {R"(const t = `a\uDC00`;)", true},
      {R"(const pair = "\uD83D\uDE00", e = "é";)", false},
      {R"(const x = <a b="c">d</a>;)", false},
  };
  for (const Case& c : cases) {
    auto parsed = bridge_test::parse_module(c.source);
    EXPECT_EQ(convert_module(parsed.module(), c.source, parsed.comments, false).replaced_lone_surrogate, c.replaced)
        << c.source;
  }
}

TEST(ForwardConversion, ItemsWithoutACompilerFormAreKept) {
  const std::string source =
      "import x = require(\"y\");\nexport = x;\nexport as namespace N;\nexport default interface I {}\n";
  auto parsed = bridge_test::parse_module(source);
  const auto converted = convert_module(parsed.module(), source, parsed.comments, true);
  ASSERT_EQ(converted.file.program.body.size(), 4u);
  ASSERT_TRUE(converted.source_nodes);
  for (std::size_t i = 0; i < 4; ++i) {
    const auto* empty = as<zc::EmptyStatement>(nth(converted, i));
    ASSERT_TRUE(empty) << i;
    EXPECT_TRUE(converted.source_nodes->find<ecma::ModuleItem>({*empty->base.start, *empty->base.end})) << i;
  }
  // Without the keep flag nothing is stored, and there is no table.
  EXPECT_FALSE(convert_module(parsed.module(), source, parsed.comments, false).source_nodes);
}

TEST(ForwardConversion, BodilessFunctionsDeclareATypeOnly) {
  auto parsed = bridge_test::parse_module(
      "declare function d(x: number): void;\nfunction o(a: string): void;\nfunction o(a) {}\n");
  const auto converted = convert_module(parsed.module(), "", parsed.comments, false);
  const auto* d = as<zc::TSDeclareFunction>(nth(converted, 0));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->declare, std::optional<bool>(true));
  ASSERT_EQ(d->params.size(), 1u);
  EXPECT_EQ(d->params[0]->at("name"), "x");
  const auto* o = as<zc::TSDeclareFunction>(nth(converted, 1));
  ASSERT_TRUE(o);
  EXPECT_FALSE(o->declare);
  EXPECT_TRUE(as<zc::FunctionDeclaration>(nth(converted, 2)));
}

TEST(ForwardConversion, FlowTypeofImportsStayTypeofImports) {
  ecma::ParseOptions options;
  options.syntax = ecma::Syntax::Flow;
  options.goal = ecma::Goal::Module;
  const std::string source = "import typeof T from \"m\";\nimport { typeof U, V } from \"n\";\n";
  ecma::Comments comments;
  auto ast = ecma::parse_program(source, options, &comments);
  ASSERT_TRUE(ast);
  const auto converted = convert_module(*ast->program.get<ecma::Module>(), source, comments, false);
  const auto* whole = as<zc::ImportDeclaration>(nth(converted, 0));
  const auto* named = as<zc::ImportDeclaration>(nth(converted, 1));
  ASSERT_TRUE(whole && named);
  EXPECT_EQ(whole->import_kind, zc::ImportKind::TypeOf);
  EXPECT_EQ(named->import_kind, zc::ImportKind::Value);
  EXPECT_EQ(std::get<zc::ImportSpecifierData>(named->specifiers.at(0)).import_kind, zc::ImportKind::TypeOf);
  EXPECT_EQ(std::get<zc::ImportSpecifierData>(named->specifiers.at(1)).import_kind, zc::ImportKind::Value);
}

TEST(ForwardConversion, ReducedTypesAndKeptCopies) {
  const std::string source = "let a: number; let r: Ref; let q: Zoruz.Ref; let g: Ref<T>; let s: string; x as Foo;";
  auto parsed = bridge_test::parse_module(source);
  const auto converted = convert_module(parsed.module(), source, parsed.comments, true);
  auto annotation = [&](std::size_t i) {
    const auto* decl = as<zc::VariableDeclaration>(nth(converted, i));
    return std::get<zc::Identifier>(decl->declarations.at(0).id).rare->type_annotation->get();
  };
  // Keys in their order: type, the inner type, start, end.
  const boost::json::value number = annotation(0);
  std::vector<std::string> keys;
  for (const auto& kv : number.as_object()) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "typeAnnotation", "start", "end"}));
  EXPECT_EQ(number.at("typeAnnotation").at("type"), "TSNumberKeyword");
  EXPECT_EQ(annotation(1).at("typeAnnotation").at("typeName").at("name"), "Ref");
  for (std::size_t i : {2u, 3u, 4u}) EXPECT_EQ(annotation(i).at("typeAnnotation").at("type"), "TSAnyKeyword") << i;
  // Every annotation and the asserted type are kept for the way back.
  const auto* as_stmt = as<zc::ExpressionStatement>(nth(converted, 5));
  const auto& as_expr = std::get<zc::TSAsExpression>(*as_stmt->expression);
  const auto& type = as_expr.type_annotation.get();
  EXPECT_TRUE(converted.source_nodes->find<ecma::TsType>(
      {static_cast<std::uint32_t>(type.at("start").to_number<std::uint64_t>()),
       static_cast<std::uint32_t>(type.at("end").to_number<std::uint64_t>())}));
  EXPECT_EQ(converted.source_nodes->size(), 6u);
}

}  // namespace

}  // namespace forward_test_file
