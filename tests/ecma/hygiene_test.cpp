// Marks and contexts, the scope resolver, the hygiene renamer and helper injection. Behaviour is
// checked by running printed output in Node.js.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ecma/hygiene/atoms.h"
#include "ecma/hygiene/hygiene.h"
#include "ecma/hygiene/name_table.h"
#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"
#include "ecma/transforms/fixer.h"
#include "ecma/transforms/helpers.h"
#include "support/json_text.h"
#include "testlib/testlib.h"

namespace hygiene_test_file {

namespace {

using namespace ecma;
using hygiene::context_of;

// A parse failure is recorded without stopping the test, and the caller gets an empty Ast instead
// of reading a missing value.
Ast parse_ok(std::string_view text, Syntax syntax = Syntax::Es, Goal goal = Goal::Auto) {
  ParseOptions o;
  o.syntax = syntax;
  o.goal = goal;
  auto r = parse_program(text, o);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display()) << "\n" << text;
  return r ? std::move(*r) : Ast{};
}

// Every identifier with its context, in walk order.
struct Idents : Visit {
  std::vector<std::pair<std::string, SyntaxContext>> all;
  void visit_ident(const Ident& n) override { all.emplace_back(std::string(n.sym.view()), n.ctxt); }
  // Results keep walk order, so a test can pick an occurrence by its index: of("x")[0] is the
  // first x visited.
  std::vector<SyntaxContext> of(std::string_view name) const {
    std::vector<SyntaxContext> out;
    for (auto& [n, c] : all)
      if (n == name) out.push_back(c);
    return out;
  }
};

Idents idents_of(const Program& p) {
  Idents v;
  v.visit_program(p);
  return v;
}

// Contexts compare by the marks applied to them: the same mark on the empty context gives an equal
// value each time, and a different mark gives a different one.
TEST(Marks, FreshMarksAndInternedContexts) {
  hygiene::HygieneScope scope;
  Mark a = Mark::fresh();
  Mark b = Mark::fresh();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent(), Mark::root());
  EXPECT_EQ(SyntaxContext::empty().apply_mark(a), SyntaxContext::empty().apply_mark(a));
  EXPECT_NE(SyntaxContext::empty().apply_mark(a), SyntaxContext::empty().apply_mark(b));
  // ab holds two marks, a applied first and b last. outer() reads the last one and remove_mark()
  // peels it off, which leaves the context with a alone.
  SyntaxContext ab = context_of(a).apply_mark(b);
  EXPECT_EQ(ab.outer(), b);
  EXPECT_EQ(ab.remove_mark(), context_of(a));
  EXPECT_TRUE(SyntaxContext::empty().is_empty());
}

// Mark numbers mean something only inside the HygieneScope that made them. The inner scope hands
// out the same number as the outer one did, so a mark or context must not be carried from one
// scope to another.
TEST(Marks, ScopeRestoresThePreviousTable) {
  hygiene::HygieneScope outer;
  Mark a = Mark::fresh();
  SyntaxContext ca = context_of(a);
  {
    hygiene::HygieneScope inner;
    Mark x = Mark::fresh();
    // A fresh table starts over.
    EXPECT_EQ(x, a);
    (void)context_of(Mark::fresh()).apply_mark(x);
  }
  // The inner scope also made contexts of its own, so ca decodes to a here only if the outer table
  // came back intact. The next fresh mark must then continue after a, not repeat it.
  EXPECT_EQ(ca.outer(), a);
  Mark b = Mark::fresh();
  EXPECT_NE(a, b);
  EXPECT_EQ(context_of(a), ca);
}

// Names of every length up to 40, and for each a twin differing in one byte (first, middle or
// last): the table gives equal texts one number wherever their bytes live, keeps twins apart,
// and starts over after clear, across several growths of its slots.
TEST(Atoms, EqualTextsShareANumberAcrossGrowthAndClear) {
  std::vector<std::string> names{""};
  for (std::size_t len = 1; len <= 40; ++len)
    for (int k = 0; k < 60; ++k) {
      std::string s(len, 'a');
      // Letters depend on position, k and length. For length 3, k = 0 gives "dkr" and k = 1 gives
      // "qxe". Since k * 13 modulo 26 depends only on whether k is odd, texts repeat within a
      // length, so an index into names is not the expected number.
      for (std::size_t i = 0; i < len; ++i) s[i] = static_cast<char>('a' + (i * 7 + k * 13 + len) % 26);
      names.push_back(s);
      std::string twin = s;
      // k modulo 3 picks the first, middle or last byte, so k = 0 turns "dkr" into "zkr". A byte
      // that is already z becomes y, which keeps the twin different from its source.
      char& c = twin[(k % 3 == 0) ? 0 : (k % 3 == 1) ? len / 2 : len - 1];
      c = c == 'z' ? 'y' : 'z';
      names.push_back(twin);
    }
  for (int round = 0; round < 2; ++round) {
    hygiene::AtomTable table;
    // The second round fills and clears the table before the same checks run, so a slot or number
    // surviving clear() would upset the order of first appearance.
    if (round == 1) {
      for (const auto& n : names) table.intern(n);
      table.clear();
      EXPECT_EQ(table.size(), 0u);
      EXPECT_EQ(table.find(names[1]), hygiene::AtomTable::none);
    }
    std::vector<std::string> copies = names;  // the same texts at other addresses
    std::vector<std::uint32_t> first;
    std::map<std::string, std::uint32_t> seen;  // numbers go in order of first appearance
    for (const auto& n : names) {
      const std::uint32_t a = table.intern(n);
      // seen.size() is read before the insertion, so a new text expects the next number: the empty
      // string gets 0 and the following text 1. For a repeated text try_emplace keeps the old
      // entry, and intern must return that number again.
      const auto [it, fresh] = seen.try_emplace(n, static_cast<std::uint32_t>(seen.size()));
      EXPECT_EQ(a, it->second) << n << (fresh ? " (new)" : "");
      first.push_back(a);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(table.intern(copies[i]), first[i]) << names[i];
      EXPECT_EQ(table.find(copies[i]), first[i]) << names[i];
      EXPECT_EQ(table.name(first[i]), names[i]);
    }
    EXPECT_EQ(table.size(), seen.size());
    // The generated names hold only lowercase letters, so the hyphens guarantee that this text was
    // never interned.
    EXPECT_EQ(table.find("not-a-name-here"), hygiene::AtomTable::none);
  }
}

// (scope, name) keys: a name in several scopes, twins differing in one byte and equal texts at
// other addresses, across several growths; a key keeps the first value inserted for it.
TEST(Atoms, ScopedNamesKeyOnScopeAndTextAcrossGrowth) {
  std::vector<std::string> names;
  for (std::size_t len = 0; len <= 24; ++len)
    for (int k = 0; k < 40; ++k) {
      std::string s(len, 'a');
      for (std::size_t i = 0; i < len; ++i) s[i] = static_cast<char>('a' + (i * 5 + k * 11 + len) % 26);
      names.push_back(s);
      if (len > 0) {
        // Flipping the lowest bit always changes the byte and moves it by one: b becomes c, and a
        // becomes a backquote. The unchanged text was pushed first, so both twins are in names.
        s[(k % 3 == 0) ? 0 : (k % 3 == 1) ? len / 2 : len - 1] ^= 1;
        names.push_back(s);
      }
    }
  const std::vector<std::string> copies = names;
  hygiene::ScopedNameTable table;
  std::map<std::pair<std::uint32_t, std::string>, std::uint32_t> expected;
  std::uint32_t next = 0;
  // 0x10000 has sixteen zero low bits, so a key that kept only the low half of the scope would
  // confuse it with scope 0.
  for (std::uint32_t scope : {0u, 1u, 7u, 0x10000u})
    for (const auto& n : names) {
      const auto [it, fresh] = expected.try_emplace({scope, n}, next);
      // Names repeat within a scope. A repeat offers the current next, but insert must answer with
      // the value stored first, and next moves on only for a new key, just as in the expected map.
      EXPECT_EQ(table.insert(scope, n, next), it->second) << scope << " " << n;
      if (fresh) ++next;
    }
  for (const auto& [key, value] : expected) {
    EXPECT_EQ(table.find(key.first, key.second), value) << key.first << " " << key.second;
    // There are fewer than 8000 insertions in the loop above, so 0xABCD, which is 43981, equals no
    // stored value. Getting the old value back shows that a second insert does not overwrite.
    EXPECT_EQ(table.insert(key.first, key.second, 0xABCDu), value);
  }
  for (const auto& n : copies) {
    // Nothing was inserted under scope 2, so even a text known in four other scopes has to miss
    // here.
    EXPECT_EQ(table.find(2, n), hygiene::ScopedNameTable::absent) << n;
    EXPECT_EQ(table.find(7, n), (expected.at({7u, n})));
  }
}

// The two marks travel with the tree because tests compare identifiers against context_of(top) and
// context_of(unresolved). They are usable only while the HygieneScope they were made in is open.
struct Resolved {
  Ast ast;
  Mark unresolved, top;
};

// The caller opens the HygieneScope first, since the marks are made here. Braced initializers run
// left to right, so parsing comes first, then the unresolved mark, then the top one, and mark
// numbers come out in a fixed order.
Resolved resolve_text(std::string_view text, Syntax syntax = Syntax::Es, bool typescript = false) {
  Resolved r{parse_ok(text, syntax), Mark::fresh(), Mark::fresh()};
  hygiene::resolve(r.ast.program, {r.unresolved, r.top, typescript});
  return r;
}

TEST(Resolver, BindingsAndReferencesShareAContext) {
  hygiene::HygieneScope scope;
  auto r = resolve_text(
      "let x = 1; function f(x) { return x + y; } x; "
      "try {} catch (e) { e; } for (let i = 0; i < 1; i++) { i; } lbl: for (;;) break lbl;");
  auto ids = idents_of(r.ast.program);
  auto x = ids.of("x");
  ASSERT_EQ(x.size(), 4u);
  SyntaxContext top = context_of(r.top), unres = context_of(r.unresolved);
  EXPECT_EQ(x[0], top);   // let x
  EXPECT_NE(x[1], top);   // param x
  EXPECT_EQ(x[2], x[1]);  // x in f
  EXPECT_EQ(x[3], top);   // x after f
  // Nothing declares y, so its single occurrence carries the unresolved mark.
  EXPECT_EQ(ids.of("y"), std::vector{unres});
  EXPECT_EQ(ids.of("f"), std::vector{top});  // a script's top-level binding is not free
  auto e = ids.of("e");
  EXPECT_EQ(e[0], e[1]);
  EXPECT_NE(e[0], unres);
  // The loop's head, test, update and body all name one binding, which belongs to the loop and not
  // to the script's top level.
  auto i = ids.of("i");
  for (auto c : i) EXPECT_EQ(c, i[0]);
  EXPECT_NE(i[0], top);
  // Labels live apart from variables, so the resolver leaves their context empty.
  for (auto c : ids.of("lbl")) EXPECT_TRUE(c.is_empty());
}

// Both g() and the first v come before their declarations, so the resolver must collect hoisted
// names of a scope before it settles references in it.
TEST(Resolver, HoistingFunctionsAndVars) {
  hygiene::HygieneScope scope;
  auto r = resolve_text("g(); v; function h() { if (1) { var v = 1; } return v; } function g() {} var v;");
  auto ids = idents_of(r.ast.program);
  SyntaxContext top = context_of(r.top);
  auto g = ids.of("g");
  EXPECT_EQ(g[0], top);
  EXPECT_EQ(g[1], top);
  // In walk order: the bare v at the top, the var inside h's block, the v that h returns, and the
  // last top-level var.
  auto v = ids.of("v");
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0], top);
  EXPECT_EQ(v[1], v[2]);  // the block's var belongs to h
  EXPECT_NE(v[1], top);
  EXPECT_EQ(v[3], top);
}

// Defaults resolve outside the body; a body var named like a parameter is that parameter.
TEST(Resolver, ParameterDefaultsResolveOutsideTheBody) {
  hygiene::HygieneScope scope;
  auto r = resolve_text(
      "var h, x; function g(a = h, b = () => x) { function h() {} var x, a; return [a, b, h, x]; } "
      "const k = (c = x) => { var x; return c + x; }; function s(d) { var d; return d; }");
  auto ids = idents_of(r.ast.program);
  SyntaxContext top = context_of(r.top);
  auto h = ids.of("h");
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(h[1], top);  // the default
  EXPECT_NE(h[2], top);  // the body's function
  EXPECT_EQ(h[3], h[2]);
  // Index 0 is the outer var; 1 to 3 are in g and 4 to 6 in k. In each function the default reads
  // the outer x, although the body declares its own.
  auto x = ids.of("x");
  ASSERT_EQ(x.size(), 7u);
  EXPECT_EQ(x[1], top);  // read by the closure in g's default
  EXPECT_NE(x[2], top);
  EXPECT_EQ(x[3], x[2]);
  EXPECT_EQ(x[4], top);  // k's default
  EXPECT_NE(x[5], top);
  EXPECT_EQ(x[6], x[5]);
  auto a = ids.of("a");
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[1], a[0]);  // `var a` in the body is the parameter
  EXPECT_EQ(a[2], a[0]);
  auto d = ids.of("d");
  for (auto c : d) EXPECT_EQ(c, d[0]);
}

TEST(Resolver, ModulesImportsExportsAndJsxTags) {
  hygiene::HygieneScope scope;
  auto r = resolve_text(
      "import D, { a as b, c } from 'm'; export { b as e }; export { z } from 'n'; "
      "const C = () => <div><C/><b.x/></div>; c;",
      Syntax::EsJsx);
  auto ids = idents_of(r.ast.program);
  SyntaxContext top = context_of(r.top), unres = context_of(r.unresolved);
  // The imported local name, the export's source name and the object of <b.x/> are all references
  // to one binding. The lowercase b is no plain tag here because it is the object of a member
  // name.
  for (auto c : ids.of("b")) EXPECT_EQ(c, top);
  for (auto c : ids.of("C")) EXPECT_EQ(c, top);
  for (auto c : ids.of("c")) EXPECT_EQ(c, top);
  EXPECT_EQ(ids.of("D"), std::vector{top});
  // A plain lowercase tag such as div matches no binding and gets the unresolved context.
  for (auto c : ids.of("div")) EXPECT_EQ(c, unres);
  // The imported and re-exported names are not references.
  for (auto c : ids.of("a")) EXPECT_TRUE(c.is_empty());
  for (auto c : ids.of("z")) EXPECT_TRUE(c.is_empty());
}

TEST(Resolver, TypeNamesOnlyInTypeScriptMode) {
  ParseOptions probe;
  probe.syntax = Syntax::Ts;
  if (!parse_program(std::string_view("type T = number;"), probe)) GTEST_SKIP() << "TypeScript parsing not available";
  // The same source is resolved both ways. With the option off, the type names T and U keep an
  // empty context.
  for (bool ts : {false, true}) {
    hygiene::HygieneScope scope;
    auto r =
        resolve_text("type T = number; function f<U>(a: T, b: U): U { return b; } let v: Missing;", Syntax::Ts, ts);
    auto ids = idents_of(r.ast.program);
    auto t = ids.of("T");
    auto u = ids.of("U");
    if (ts) {
      EXPECT_EQ(t[0], context_of(r.top));
      EXPECT_EQ(t[1], t[0]);
      for (auto c : u) EXPECT_EQ(c, u[0]);
      EXPECT_EQ(ids.of("Missing"), std::vector{context_of(r.unresolved)});
    } else {
      for (auto c : t) EXPECT_TRUE(c.is_empty());
      for (auto c : u) EXPECT_TRUE(c.is_empty());
    }
    // b is a parameter, a value and not a type, so it resolves in both modes.
    auto b = ids.of("b");
    EXPECT_EQ(b[0], b[1]);
  }
}

// Turns every let/const into var: the scope change block scoping makes, without its renaming.
struct LetToVar : VisitMut {
  void visit_mut_var_decl(VarDecl& n) override {
    n.kind = VarDeclKind::Var;
    // The walk goes on into the initializers, where function bodies can hold further let and const
    // declarations.
    VisitMut::visit_mut_var_decl(n);
  }
};

// The order matters. Resolving first gives each let a context from its block scope; LetToVar then
// merges those scopes, and apply_hygiene renames bindings that now clash, telling them apart by
// context. Converting before resolving would make two nested x one binding. The extra marks only
// shift the numbers of the later ones.
std::string hygienic_output(std::string_view text, int extra_marks) {
  hygiene::HygieneScope scope;
  for (int i = 0; i < extra_marks; ++i) (void)Mark::fresh();
  auto r = resolve_text(text);
  LetToVar l;
  l.visit_mut_program(r.ast.program);
  hygiene::apply_hygiene(r.ast.program, r.ast.arena);
  return print_program(r.ast.program).code;
}

TEST(Hygiene, SeparatesBindingsThatNowShareAScopeAndRunsLikeTheSource) {
  // As vars, both x in f land in one scope, so one needs a new name, and the source already uses
  // x1. The block's out likewise meets the global out once it is a var.
  const std::string src = R"(
var out = [];
function f() {
    let x = 1;
    {
        let x = 2;
        let x1 = 3;
        out.push(x, x1);
    }
    const o = { x };
    const { x: y } = o;
    out.push(x, y, o.x);
}
f();
{ let out = 5; globalThis.inner = out; }
out.push(globalThis.inner);
console.log(JSON.stringify(out));
)";
  std::string a = hygienic_output(src, 0);
  std::string b = hygienic_output(src, 7);
  EXPECT_EQ(a, b) << "output depends on mark numbers";
  EXPECT_TRUE(parse_program(a).has_value()) << a;
  EXPECT_EQ(testlib::run_node(a), testlib::run_node(src));
  // Renaming happens only where needed: the outer x keeps its name.
  EXPECT_NE(a.find("var x = 1"), std::string::npos) << a;
}

// Scope shapes the renamer has to see through once let/const are vars: sibling and nested
// blocks, references after leaving deep scopes, pattern defaults and computed keys (references
// even inside a declaring pattern), catch parameters, named class expressions, shadowed free
// names, several bindings meeting in one scope, and enough names to outgrow the name table.
// Every case runs in one Node process, the source against our output.
TEST(Hygiene, ScopeShapesRunLikeTheSource) {
  // 700 block variables become top-level vars, and the 100 whose index divides by 7 meet a var of
  // the same name. The first push adds 0 + 350 + 699 = 1049 and the later one reads the negated
  // values, so the result is [1049,0,-350,-693]. A clash left in place would change these numbers.
  std::string many = "var r = [];\n{\n";
  for (int i = 0; i < 700; ++i) many += "  let n" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  many += "  r.push(n0 + n350 + n699);\n}\n";
  for (int i = 0; i < 700; i += 7) many += "var n" + std::to_string(i) + " = -" + std::to_string(i) + ";\n";
  many += "r.push(n0, n350, n693);\nresult = JSON.stringify(r);\n";
  // Each case assigns result without declaring it, which makes it a property of the context
  // object, where the script compares it. It is a free name, so the renamer must leave it alone.
  const std::vector<std::string> cases = {
      "var r = []; { let a = 1; r.push(a); } { let a = 2; { let a = 3; r.push(a); } r.push(a); }\n"
      "var a = 4; r.push(a); result = JSON.stringify(r);",
      "var r = [], x1 = 'taken';\n"
      "function g() { let x = 1; { let x = 2; { let x = 3; r.push(x); } r.push(x); } r.push(x, x1); }\n"
      "g(); result = JSON.stringify(r);",
      "var k = 'kk', b = 7;\n"
      "function f({ a = b, [k]: d = a } = {}, [c = a] = []) { let b = 1; return [a, b, c, d]; }\n"
      "let { p = b, [k]: q = p } = { kk: 5 };\n"
      "result = JSON.stringify([f(), f({ a: 2, kk: 3 }, [4]), p, q]);",
      "var r = [], e = 'outer';\n"
      "try { throw 1; } catch (e) { let e2 = e; { let e = 5; r.push(e, e2); } }\n"
      "r.push(e); var C = class K { m() { return typeof K; } }; { let K = 3; r.push(K, new C().m()); }\n"
      "result = JSON.stringify(r);",
      "function h() { { let Math = 1; var got = Math; } return [got, Math.max(1, 2)]; }\n"
      "function i(v) { { let v = 2; { const v = 3; var w = v; } var u = v; } return [v, u, w]; }\n"
      "result = JSON.stringify([h(), i(1)]);",
      many,
  };
  std::string script = "const vm = require('vm');\nconst cases = [\n";
  for (const std::string& src : cases) {
    std::string out = hygienic_output(src, 0);
    // This stops the test at once, because text that does not parse would throw inside the shared
    // script and hide the results of the other cases.
    ASSERT_TRUE(parse_program(out).has_value()) << out;
    // JSON strings are also JavaScript string literals, so sources with quotes and newlines can be
    // embedded as they are.
    script += "[" + support::json::to_json_string(src) + ", " + support::json::to_json_string(out) + "],\n";
  }
  script += R"(];
for (const [src, out] of cases) {
  const a = {}, b = {};
  vm.runInNewContext(src, a);
  vm.runInNewContext(out, b);
  if (a.result !== b.result) console.log(`source gave ${a.result}, output ${b.result}:\n${out}`);
}
console.log('done');
)";
  // A mismatch prints a line before "done" and an exception prevents "done", so this one
  // comparison catches both.
  EXPECT_EQ(testlib::run_node(script), "done\n");
}

TEST(Hygiene, ShorthandsAndExportsKeepTheirPropertyNames) {
  hygiene::HygieneScope scope;
  auto r = resolve_text("export const a = 1; { let a = 2; var o = { a }; var { a: q } = o; } export { o };");
  LetToVar l;
  l.visit_mut_program(r.ast.program);
  hygiene::apply_hygiene(r.ast.program, r.ast.arena);
  std::string out = print_program(r.ast.program).code;
  // The block's a becomes a1 because the exported a keeps its name. The shorthand { a } must then
  // be written as a: a1, or the object would get a property a1 and reading a from it would fail.
  EXPECT_NE(out.find("a: a1"), std::string::npos) << out;
  EXPECT_NE(out.find("export var a = 1"), std::string::npos) << out;
}

// Replaces placeholder identifiers ($default, $wildcard, $star, $async) by helper references,
// as a pass building calls would.
struct UseHelper : VisitMut {
  void visit_mut_ident(Ident& n) override {
    using transforms::Helper;
    std::string_view s = n.sym.view();
    // Requesting the identifier also registers the helper: the tests see helper_used turn true
    // after this walk. That is why inject_helpers runs later, when the requests are complete.
    if (s == "$default") n = transforms::helper_ident(Helper::InteropRequireDefault);
    if (s == "$wildcard") n = transforms::helper_ident(Helper::InteropRequireWildcard);
    if (s == "$star") n = transforms::helper_ident(Helper::ExportStar);
    if (s == "$async") n = transforms::helper_ident(Helper::AsyncToGenerator);
  }
};

// The user's function has the same name as the helper, so the two must be told apart by context.
// The second round makes three marks first, and its output must still match the first round's.
TEST(Helpers, InjectedOnceAndKeptApartFromUserBindings) {
  std::string outputs[2];
  for (int round = 0; round < 2; ++round) {
    hygiene::HygieneScope hs;
    transforms::HelperScope helpers;
    for (int i = 0; i < round * 3; ++i) (void)Mark::fresh();
    auto r = resolve_text(
        "'use strict';\n"
        "function _interop_require_default(v) { return 'user:' + v; }\n"
        "var out = [_interop_require_default(1)];\n"
        "out.push($default({ __esModule: true, default: 2 }).default, $default(3).default);\n"
        "console.log(JSON.stringify(out));\n");
    UseHelper u;
    u.visit_mut_program(r.ast.program);
    EXPECT_TRUE(transforms::helper_used(transforms::Helper::InteropRequireDefault));
    EXPECT_FALSE(transforms::helper_used(transforms::Helper::ExportStar));
    transforms::inject_helpers(r.ast.program, r.ast.arena, r.unresolved);
    hygiene::apply_hygiene(r.ast.program, r.ast.arena);
    outputs[round] = print_program(r.ast.program).code;
  }
  const std::string& out = outputs[0];
  EXPECT_EQ(outputs[0], outputs[1]);
  // A directive counts only at the start of a script, so injected helpers have to go after it.
  EXPECT_EQ(out.find("'use strict'"), 0u) << out;
  // The parameter name obj marks the injected function, as the user's takes v. Equal first and
  // last positions rule out a second copy, although the source asks for the helper twice.
  EXPECT_EQ(out.find("function _interop_require_default(obj)"), out.rfind("function _interop_require_default(obj)"));
  EXPECT_TRUE(parse_program(out).has_value()) << out;
  // The user's function gives "user:1". The helper returns the __esModule object as it is, so
  // default is 2, and wraps the plain 3 so that default is 3.
  EXPECT_EQ(testlib::run_node(out), "[\"user:1\",2,3]\n") << out;
}

TEST(Helpers, InteropHelpersBehaveLikeBabels) {
  hygiene::HygieneScope hs;
  transforms::HelperScope helpers;
  auto r = resolve_text(R"(
var cjs = { a: 1, default: 9 };
var esm = { __esModule: true, b: 2 };
var ns = $wildcard(cjs);
var to = {};
$star({ c: 3, default: 4 }, to);
var out = [$default(cjs).default === cjs, $default(esm) === esm,
           ns.a, ns.default === cjs, $wildcard(cjs) === ns, $wildcard(esm) === esm,
           Object.keys(to).join(), $wildcard(null).default];
var run = $async(function* (x) { var y = yield Promise.resolve(x); out.push(y + 1); return y * 2; });
run(5).then(function (v) { out.push(v); console.log(JSON.stringify(out)); });
)");
  UseHelper u;
  u.visit_mut_program(r.ast.program);
  transforms::inject_helpers(r.ast.program, r.ast.arena, r.unresolved);
  hygiene::apply_hygiene(r.ast.program, r.ast.arena);
  std::string out = print_program(r.ast.program).code;
  // The 1 is ns.a, "c" shows that the star export skips default, and null is the default of a
  // wildcard import of null. Then run(5) pushes 5 + 1 = 6 inside the generator and its result, 5 *
  // 2 = 10, after it.
  EXPECT_EQ(testlib::run_node(out), "[true,true,1,true,true,true,\"c\",null,6,10]\n") << out;
}

}  // namespace

namespace {

using namespace ecma;

// Strips every ParenExpr, as a transform building a tree from parts would leave it.
struct DropParens : VisitMut {
  // The loop peels nested parentheses such as ((x)) down to the inner expression before the walk
  // enters it, so no ParenExpr is left at this node.
  void visit_mut_expr(Expr& n) override {
    while (auto* p = n.get<ParenExpr>()) n = p->expr;
    VisitMut::visit_mut_expr(n);
  }
};

// Without ParenExpr nodes the grouping survives only in the tree's shape. a - (b - c) with 1, 2
// and 3 is 2, but printed bare it would read as 1 - 2 - 3 = -4, so fix_parens must put the
// parentheses back.
TEST(Fixer, RestoresTheParenthesesPrintingNeeds) {
  const std::string src = R"(
var out = [];
var a = 1, b = 2, c = 3, o = { p: 1 };
out.push((a, b), (a + b) * c, a - (b - c), (a || b) ?? c, a || (b ?? c), (-a) ** 2, (a ** b) ** c, a ** (b ** c));
out.push(typeof (a + b), !(a && b), (a ? b : c) ? 1 : 2, a ? (b, c) : 0);
out.push(((x) => x + 1)(1), (function () { return 5; })(), new (function () { this.v = 7; })().v);
out.push((a = 4, a), ({ p: 2 }).p, (() => ({ q: 3 }))().q, (1).toString(), (o.p = 9, o.p));
out.push(((a, b) => a - b)(5, 3), [...(a = [1, 2], a)].length, `${(a, b)}`);
({ p: a } = { p: 11 });
out.push(a);
(function () { out.push("iife"); })();
console.log(JSON.stringify(out));
)";
  auto ast = parse_program(src);
  ASSERT_TRUE(ast.has_value());
  DropParens d;
  d.visit_mut_program(ast->program);
  transforms::fix_parens(ast->program, ast->arena);
  std::string out = print_program(ast->program).code;
  ASSERT_TRUE(parse_program(out).has_value()) << out;
  EXPECT_EQ(testlib::run_node(out), testlib::run_node(src)) << out;
}

}  // namespace

}  // namespace hygiene_test_file
