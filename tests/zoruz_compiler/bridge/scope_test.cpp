/*
 * Checks the scope table built from a parsed module in two ways. Small fixtures are compared with
 * Babel's answers, obtained by running the oracle script in Node, and must agree in both
 * directions. The other tests look up single identifiers by their text in the source and assert
 * binding ids, kinds, scopes and import records directly. Table keys are 1-based positions while
 * the tests work with 0-based offsets, so the helpers convert between them. The last test first
 * strips positions from the tree, then builds the table from what remains.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "parse_helper.h"
#include "testlib/testlib.h"
#include "zoruz_compiler/bridge/convert_scope.h"

namespace scope_test_file {

namespace {

using namespace zoruz_compiler_ast::scope;
using zoruz_compiler_bridge::convert_scope::build_scope_info;

// Gives the spelling that Babel's rows use. Class declarations need another name, which the caller
// settles before it gets here.
std::string kind_name(BindingKind kind) {
  switch (kind) {
    case BindingKind::Var:
      return "var";
    case BindingKind::Let:
      return "let";
    case BindingKind::Const:
      return "const";
    case BindingKind::Param:
      return "param";
    case BindingKind::Module:
      return "module";
    case BindingKind::Hoisted:
      return "hoisted";
    case BindingKind::Local:
      return "local";
  }
  // Reached only by a value outside the enumerators; "?" then appears in the failure text.
  return "?";
}

using Row = std::tuple<std::uint32_t, std::uint32_t, std::string>;  // 0-based starts and kind

// Turns the table into rows comparable with Babel's. Declared names are rows too, pointing at
// themselves: in `let a = 1;` the name a has key 5 and declaration start 5, which gives the row 4,
// 4, "let".
std::set<Row> our_rows(const ScopeInfo& info) {
  std::set<Row> rows;
  for (const auto& [start, id] : info.reference_to_binding) {
    const BindingData& binding = info.bindings[id.value];
    // Babel names class declarations "let"; here they are "local" bindings.
    std::string kind = binding.declaration_type == "ClassDeclaration" ? "let" : kind_name(binding.kind);
    // Both positions are 1-based, so each loses one to match Babel's offsets. The declaration
    // start is dereferenced unchecked, so each binding reached here must have one.
    rows.emplace(start - 1, *binding.declaration_start - 1, kind);
  }
  return rows;
}

// Formats rows for failure messages, for example " 4->4:let" for a name at its own declaration. An
// empty set gives an empty string.
std::string shown(const std::set<Row>& rows) {
  std::string out;
  for (const auto& [a, b, k] : rows) out += " " + std::to_string(a) + "->" + std::to_string(b) + ":" + k;
  return out;
}

// ASCII sources, so that byte offsets and Babel's UTF-16 offsets agree.
const char* const oracle_fixtures[] = {
    R"(import Zoruz, { useState as useLocal, "x-y" as xy } from "zoruz";
import * as ns from "lib";
export function App({ title, items = [] }) {
  const [count, setCount] = useLocal(0);
  const onPress = () => setCount(count + 1);
  return <ns.View title={title}><Item key={xy} onPress={onPress}>{items.length}</Item></ns.View>;
}
function Item(props) { return <Zoruz.Fragment>{props.children}</Zoruz.Fragment>; }
)",
    R"(let a = 1;
function outer(b, c = b, ...rest) {
  use(d);
  let d = a + b;
  {
    const a = 2;
    use(a, d);
  }
  return function inner(e) { return inner(e + a + rest.length); };
}
use(outer);
)",
    R"(const list = [1, 2, 3];
let x, total = 0;
for (let i = 0; i < list.length; i++) { total += list[i]; }
for (const v of list) total += v;
for (var k in list) { total -= k; }
for (x of list) total++;
loop: for (;;) { break loop; }
label: { var label2 = x; }
export { total as sum, x };
export { y as z } from "other";
)",
    R"(function f(value) {
  switch (value) {
    case 1: { let a = value; return a; }
    default: var b = () => value;
  }
  try { throw b; } catch ({ message, code: [first] }) { return message + first; }
  finally { b = null; }
}
const obj = {
  get size() { return obj.n; },
  set size(n) { obj.n = n; },
  method(p, { q } = p) { return p + q; },
  [f(1)]: f,
};
class Base { static count = 0; }
class Derived extends Base {
  constructor(init) { super(); this.v = init; }
  static { Derived.made = Base.count; }
  read(y) { return y + Derived.made; }
}
const Named = class Inner { who() { return Inner; } };
export default function Page() { return Named; }
)",
    R"(let a, b, c;
({ a, b: [c = a] } = source());
[a, ...b] = c;
a++;
--b;
const fn = function self(n) { return n ? self(n - 1) : a; };
const { m: { n: deep } = {}, ...others } = c;
use(deep, others, { a, fn });
)",
    // A parameter's default sees the parameters and the outer scopes, never the body's names.
    R"(import { uv } from "./uv";
function helper() {}
export const checker = ([coord = uv()], { key = helper } = {}) => { const uv = coord; return [uv, key]; };
function g(a = uv(), b = () => helper(a)) { let uv = 1; function helper() {} return uv + b(); }
const o = { set v(x = uv) { const uv = x; } };
)",
    // Defaults inside a default: each open parameter list on the way out passes over its body's names.
    R"(import { uv } from "./uv";
function helper() {}
function outer(a = function inner(b = () => uv + helper + a, c = b) { const helper = 2; return [b, c, helper]; }) {
  const uv = 3; function helper() {} return [a, uv, helper()];
}
const arrow = (p = (q = p, r = () => q + uv) => r) => { const q = 1; return [p, q]; };
)",
};

// Sends all fixtures to Node in one run and compares the answers by index, so a new fixture needs
// only an entry in the array above.
TEST(ScopeInfo, MatchesBabelTraverse) {
  boost::json::array input;
  for (const char* source : oracle_fixtures) input.emplace_back(source);
  const std::string script = testlib::read_file(testlib::source_dir() + "/tests/zoruz_compiler/bridge/scope_oracle.js");
  testlib::RunOptions options;
  options.input = boost::json::serialize(input);
  const boost::json::value babel = boost::json::parse(testlib::run_node(script, {}, options));
  ASSERT_TRUE(babel.is_array());
  // Fatal, because the loop reads one answer for each fixture.
  ASSERT_EQ(babel.as_array().size(), std::size(oracle_fixtures));
  for (std::size_t i = 0; i < std::size(oracle_fixtures); ++i) {
    std::set<Row> expected;
    for (const auto& row : babel.as_array()[i].as_array()) {
      const auto& r = row.as_array();
      expected.emplace(static_cast<std::uint32_t>(r[0].to_number<std::uint64_t>()),
                       static_cast<std::uint32_t>(r[1].to_number<std::uint64_t>()), std::string(r[2].as_string()));
    }
    auto parsed = bridge_test::parse_module(oracle_fixtures[i]);
    const std::set<Row> ours = our_rows(build_scope_info(parsed.module()));
    std::set<Row> missing, extra;
    // Both directions are computed: a name wrongly left unresolved lands in missing, one wrongly
    // resolved in extra. A wrong target or kind puts a row in each.
    std::set_difference(expected.begin(), expected.end(), ours.begin(), ours.end(),
                        std::inserter(missing, missing.end()));
    std::set_difference(ours.begin(), ours.end(), expected.begin(), expected.end(), std::inserter(extra, extra.end()));
    // Not fatal, so one run reports each fixture that differs.
    EXPECT_TRUE(missing.empty() && extra.empty())
        << "fixture " << i << "\nonly Babel:" << shown(missing) << "\nonly ours:" << shown(extra);
  }
}

}  // namespace

namespace {

// The binding an identifier at `offset` (0-based) resolves to, or none.
const BindingData* at(const ScopeInfo& info, std::uint32_t offset) {
  // The table's first position is 1, so offset 0 is looked up as key 1.
  return info.resolve_reference_for_node(offset + 1);
}

// Gives the id instead of the pointer, so a test can tell apart two bindings of the same name, and
// an unresolved name compares unequal to an id instead of being dereferenced.
std::optional<BindingId> id_at(const ScopeInfo& info, std::uint32_t offset) {
  const BindingData* binding = at(info, offset);
  return binding ? std::optional<BindingId>(binding->id) : std::nullopt;
}

// Finds the occurrence numbered nth, counting from 0; the needle must occur at least nth + 1
// times. Extra letters in a needle pick the right spot: in "var v = 1; use(v)", "v =" finds the
// declaration and "v)" the use.
std::uint32_t offset_of(const std::string& source, const std::string& needle, std::size_t nth = 0) {
  std::size_t pos = source.find(needle);
  while (nth-- > 0) pos = source.find(needle, pos + 1);
  return static_cast<std::uint32_t>(pos);
}

TEST(ScopeInfo, EmptyModuleHasOnlyTheProgramScope) {
  auto parsed = bridge_test::parse_module("");
  const ScopeInfo info = build_scope_info(parsed.module());
  // Fatal, since the next lines read scope 0. That scope exists even without any statement, and it
  // is the root, so it has no parent.
  ASSERT_EQ(info.scopes.size(), 1u);
  EXPECT_EQ(info.scopes[0].kind, ScopeKind::Program);
  EXPECT_FALSE(info.scopes[0].parent);
  EXPECT_TRUE(info.bindings.empty());
  EXPECT_TRUE(info.reference_to_binding.empty());
}

// Each block parses its own source, so scope and binding ids start again from 0 in each.
TEST(ScopeInfo, EdgeCases) {
  {
    // A function at the module's own start takes that key; its parameter still resolves.
    const std::string s = "function f(a) { { return a; } }";
    auto parsed = bridge_test::parse_module(s);
    const ScopeInfo info = build_scope_info(parsed.module());
    // The program is scope 0 and f is scope 1, and both start at position 1. The lookup must give
    // the inner one, 1.
    EXPECT_EQ(info.resolve_scope_for_node(1), std::optional<AstScopeId>(AstScopeId{1}));
    // The second "a" is the one after return, at offset 25, inside the nested block; resolving it
    // means walking out from scope 2 to scope 1.
    const BindingData* a = at(info, offset_of(s, "a", 1));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->kind, BindingKind::Param);
    // The function's own braces add no scope: only the inner pair does, as scope 2 directly under
    // the function.
    EXPECT_EQ(info.scopes[2].kind, ScopeKind::Block);
    EXPECT_EQ(info.scopes[2].parent, std::optional<AstScopeId>(AstScopeId{1}));
  }
  {
    // Two vars of one name: two bindings; every use names the second, also one before it.
    const std::string s = "function g() { use(v); var v = 1; var v = 2; use(v); }";
    auto parsed = bridge_test::parse_module(s);
    const ScopeInfo info = build_scope_info(parsed.module());
    // Ids follow the order of declaration: g is 0, the first v is 1 and the second v is 2.
    ASSERT_EQ(info.bindings.size(), 3u);
    EXPECT_EQ(id_at(info, offset_of(s, "v)")), BindingId{2});
    // The declared name itself still points to its own binding, although a use of v resolves to
    // the later one.
    EXPECT_EQ(id_at(info, offset_of(s, "v = 1")), BindingId{1});
    EXPECT_EQ(id_at(info, offset_of(s, "v = 2")), BindingId{2});
    EXPECT_EQ(id_at(info, offset_of(s, "v)", 1)), BindingId{2});
  }
  {
    // A repeated function declaration makes no second binding; after a var it reuses it.
    const std::string s = "function o() { function h() {} function h() {} var w; function w() {} }";
    auto parsed = bridge_test::parse_module(s);
    const ScopeInfo info = build_scope_info(parsed.module());
    // o is 0, the single h is 1 and w is 2.
    ASSERT_EQ(info.bindings.size(), 3u);
    EXPECT_EQ(id_at(info, offset_of(s, "h()", 1)), BindingId{1});
    EXPECT_EQ(id_at(info, offset_of(s, "w()")), BindingId{2});
    // The function declaration that reuses w's binding leaves its kind as it was.
    EXPECT_EQ(info.bindings[2].kind, BindingKind::Var);
  }
  {
    // let in a for head belongs to the loop, var to the function; labels resolve to nothing.
    const std::string s = "function k() { x: for (let i = 0; ; ) { var j = i; break x; } } let x;";
    auto parsed = bridge_test::parse_module(s);
    const ScopeInfo info = build_scope_info(parsed.module());
    const BindingData* i = at(info, offset_of(s, "i ="));
    const BindingData* j = at(info, offset_of(s, "j ="));
    // Checked before the scopes are read through these pointers.
    ASSERT_TRUE(i && j);
    EXPECT_EQ(info.scopes[i->scope.value].kind, ScopeKind::For);
    EXPECT_EQ(info.scopes[j->scope.value].kind, ScopeKind::Function);
    EXPECT_FALSE(at(info, offset_of(s, "x:")));
    // The module declares an x as well, so a label mistaken for a reference would resolve to it
    // and fail here.
    EXPECT_FALSE(at(info, offset_of(s, "x;")));
    EXPECT_TRUE(at(info, offset_of(s, "x;", 1)));
  }
  {
    // Globals resolve to nothing; member properties and object keys are no references.
    const std::string s = "const p = 1; window.p = { p: p };";
    auto parsed = bridge_test::parse_module(s);
    const ScopeInfo info = build_scope_info(parsed.module());
    EXPECT_FALSE(at(info, offset_of(s, "window")));
    // Occurrences of "p" count from 0: the declaration, the member property, the object key and
    // the value. Only the value, number 3, is a use of the constant.
    EXPECT_FALSE(at(info, offset_of(s, "p", 1)));
    EXPECT_FALSE(at(info, offset_of(s, "p", 2)));
    EXPECT_TRUE(at(info, offset_of(s, "p", 3)));
  }
}

// Only the local side of an export without a source is a reference. Both a and b exist in the
// module, so a public or re-exported name taken for a reference would find a binding and fail.
TEST(ScopeInfo, ExportedNamesAreNotReferences) {
  const std::string s = "const a = 1, b = 2; export { a as b }; export { b as c } from 'm'; export { a };";
  auto parsed = bridge_test::parse_module(s);
  const ScopeInfo info = build_scope_info(parsed.module());
  ASSERT_TRUE(at(info, offset_of(s, "a as")));
  EXPECT_EQ(at(info, offset_of(s, "a as"))->name, "a");
  EXPECT_FALSE(at(info, offset_of(s, "b }")));   // the public name
  EXPECT_FALSE(at(info, offset_of(s, "b as")));  // a re-export's names
  EXPECT_FALSE(at(info, offset_of(s, "c }")));
  ASSERT_TRUE(at(info, offset_of(s, "a }")));
  EXPECT_EQ(at(info, offset_of(s, "a }"))->name, "a");
}

TEST(ScopeInfo, ImportRecords) {
  const std::string s = "import D, { n as local, 'str name' as s } from 'mod'; import * as all from 'mod';";
  auto parsed = bridge_test::parse_module(s);
  const ScopeInfo info = build_scope_info(parsed.module());
  // Fatal, as the loop below indexes four bindings; they stand in source order: D, local, s, all.
  ASSERT_EQ(info.bindings.size(), 4u);
  // Default and namespace imports carry no imported name. A name written as a string is kept
  // without its quotes.
  const ImportBindingData expected[] = {
      {"mod", std::nullopt, ImportBindingKind::Default},
      {"mod", "n", ImportBindingKind::Named},
      {"mod", "str name", ImportBindingKind::Named},
      {"mod", std::nullopt, ImportBindingKind::Namespace},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(info.bindings[i].kind, BindingKind::Module);
    // Imports belong to the program scope, which has id 0.
    EXPECT_EQ(info.bindings[i].scope, AstScopeId{0});
    EXPECT_EQ(info.bindings[i].import, expected[i]) << i;
  }
  // The binding holds the local name, while its import record holds "n", the name in the other
  // module.
  EXPECT_EQ(info.bindings[1].name, "local");
}

// Identifiers named "gen" lose their positions, as generated code has none.
class DropPositions : public ecma::VisitMut {
 public:
  void visit_mut_ident(ecma::Ident& n) override {
    if (n.sym.view() == "gen") n.span = ecma::Span{};
  }
  void visit_mut_function(ecma::Function& n) override {
    // Uses the first reserved position instead of an empty span, so the test covers a second way
    // of having no real position.
    n.span = ecma::Span{ecma::first_reserved_pos, ecma::first_reserved_pos};
    // Continues into the function; without this call the identifiers inside it would keep their
    // positions.
    VisitMut::visit_mut_function(n);
  }
};

// The name gen belongs to two bindings here, Comp's parameter and the module's constant. If
// identifiers without a position were stored, uses of both would share one key and overwrite each
// other.
TEST(ScopeInfo, NothingIsKeyedByANonPosition) {
  const std::string s = "function Comp(gen) { const x = gen; return () => x + gen; } const gen = 1; use(gen);";
  auto parsed = bridge_test::parse_module(s);
  DropPositions drop;
  // Must run before the table is built, because the table is read from the changed tree.
  drop.visit_mut_program(parsed.ast.program);
  const ScopeInfo info = build_scope_info(parsed.module());
  EXPECT_FALSE(info.reference_to_binding.contains(0));
  EXPECT_FALSE(info.node_to_scope.contains(0));
  // Real positions lie below the reserved ones, so this rules out the position given to functions
  // above.
  for (const auto& [key, id] : info.reference_to_binding) EXPECT_LT(key, ecma::first_reserved_pos);
  for (const auto& [key, id] : info.node_to_scope) EXPECT_LT(key, ecma::first_reserved_pos);
  // The function without a position keeps its scope: the names inside still resolve within it.
  const BindingData* x = at(info, offset_of(s, "x +"));
  ASSERT_TRUE(x);
  EXPECT_EQ(info.scopes[x->scope.value].kind, ScopeKind::Function);
  // The declaration start is 1-based like the keys, hence the added one.
  EXPECT_EQ(x->declaration_start, offset_of(s, "x =") + 1);
}

}  // namespace

}  // namespace scope_test_file
