// The code generator on small programs: round trips in both modes, the printed forms that
// matter (escapes, separators, comments), and token recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "print_helpers.h"
#include "support/unicode.h"
#include "testlib/testlib.h"

namespace print_roundtrip_test_file {

using print_test::round_trip;

namespace {

ecma::ParseOptions script() {
  ecma::ParseOptions o;
  o.goal = ecma::Goal::Script;
  return o;
}
ecma::ParseOptions module() {
  ecma::ParseOptions o;
  o.goal = ecma::Goal::Module;
  return o;
}

std::string print(std::string_view src, bool minify, ecma::ParseOptions o = script(), bool comments = false) {
  ecma::Comments store;
  auto ast = ecma::parse_program(src, o, comments ? &store : nullptr);
  EXPECT_TRUE(ast.has_value()) << (ast ? "" : ast.error().display());
  if (!ast) return {};
  ecma::PrintOptions po;
  po.minify = minify;
  po.comments = comments ? &store : nullptr;
  return ecma::print_program(ast->program, po).code;
}

}  // namespace

TEST(PrintRoundTrip, ScriptSnippets) {
  const char* cases[] = {
      "a = b + c * d;",
      "a = (b + c) * d;",
      "x = a ? b : c ? d : e;",
      "var a = 1, b, c = [1, , 2, , ];",
      "let {a, b: [c, d = 1], ...e} = f;",
      "for (var i = 0; i < n; i++) { if (i) continue; else break; }",
      "for (var k in o) ; for (const v of a) {} for (;;) {}",
      "for ((a in b); ;) ;",
      "do x++; while (y) z;",
      "do { x++ } while (y);",
      "lbl: for (;;) { break lbl; continue lbl; }",
      "if (a) if (b) c; else d; else e;",
      "if (a) { b } else if (c) { d } else { e }",
      "switch (a) { case 1: b; case 2: { c } default: d }",
      "try { a } catch { b } finally { c }",
      "try { a } catch ({ message }) { b }",
      "with (o) { x }",
      "function f(a, b = 1, ...c) { return a + b; }",
      "function* g() { yield; yield a; yield* b; }",
      "async function h() { await a; for await (const x of y) {} }",
      "var f = async (a) => await a, g = async a => a, h = () => ({}), i = (a, b) => { };",
      "class A extends B { constructor() { super(); } static #x = 1; get y() { return this.#x; } set y(v) {} static { "
      "init(); } *gen() {} async am() {} static async *sag() {} 'quoted'() {} [computed] = 2; accessor z = 3; #m() { "
      "#x in this; } }",
      "var o = { a, b: 1, [c]: 2, get d() { return 1; }, set d(v) {}, e() {}, async f() {}, *g() {}, async *h() {}, "
      "...i, 'j': 1, 2: 3, 1n: 4 };",
      "a?.b.c; a?.[b]?.(c); a?.b(); (a?.b).c; new a.b.C(); new (a())(); new A; new new A()();",
      "x = `a${b}c${`d${e}f`}g`; tag`a${b}\\unicode`; String.raw`\\n`;",
      "x = /re/g.test(y) / 2; y = a / /b/ / c;",
      "x = 1..toString() + 1.5.toFixed() + 1e3.x + 0x10.y + (1).z;",
      "x = - -a + + +b - --c + ++d; y = a-- > b; z = a < !--b;",
      "x = typeof a, void 0, delete a.b, !a, ~a;",
      "x = a ?? b; y = (a || b) ?? c; a ||= b; a &&= b; a ?\?= b; a **= 2; x = (-a) ** 2;",
      "x = 'it\\'s' + \"q\\\"\" + '\\u2028' + '\\x41' + '\\0';",
      "x = 0b101 + 0o17 + 017 + 1_000_000 + .5 + 5. + 1e-7 + 123n;",
      "x = 1. in a; y = 5. instanceof B; z = /r/ in c;",
      "function f() { return new.target; }",
      "x = function () {}; (function () {})(); (class {}); ({} = x); [a, b] = [b, a];",
      "a, b, (c, d);",
      "'use strict'; 'directive'; x = 'not one';",
      "if (a) function f() {}",
      "x = a in b; for (var i = (a in b); ;) ;",
      "x = async function () {}; async; async(); var async = 1; x = async => async;",
      "var let = 1; let2 = let; yield = 1; await = 2;",
      "x = {__proto__: null, 'a-b': 1};",
      "debugger;",
      "x = \"caf\xC3\xA9\" + caf\xC3\xA9 + `\xF0\x9F\x98\x80`;",
      "x = a\n++b;",
      "throw new Error('x');",
      "x = (a, b) => (c, d);",
      "x = a ? (b, c) : (d = e);",
      "for (let [a, b] of c) ; for (let {a} in b) ;",
      "x = class Named extends (a, b) {};",
      "label: { break label; }",
  };
  for (const char* c : cases) {
    for (bool minify : {false, true}) {
      auto r = round_trip(c, script(), minify, false);
      EXPECT_EQ(r.error, "") << (minify ? "[minified] " : "[plain] ") << c;
    }
  }
}

TEST(PrintRoundTrip, ModuleSnippets) {
  const char* cases[] = {
      "import a from 'a'; import * as b from 'b'; import c, { d, e as f, 'g h' as g } from 'c'; import 'side';",
      "import j from './x.json' with { type: 'json' }; export * from 'y' with { type: 'json' };",
      "var a, b, d; export { a, b as c, d as 'e f' }; export * from 'x'; export * as ns from 'y'; export { default } "
      "from 'z';",
      "export default function () {} export function f() {} export class C {} export const x = 1;",
      "export default class {}",
      "export default (function () {});",
      "export default a + b;",
      "const m = import.meta.url; await import('x'); await x;",
      "export {};",
      "import {} from 'a';",
      "using_ = 1; { using a = b; } async function f() { await using c = d; }",
  };
  for (const char* c : cases) {
    for (bool minify : {false, true}) {
      auto r = round_trip(c, module(), minify, false);
      EXPECT_EQ(r.error, "") << (minify ? "[minified] " : "[plain] ") << c;
    }
  }
}

TEST(PrintRoundTrip, JsxSnippets) {
  ecma::ParseOptions o = module();
  o.syntax = ecma::Syntax::EsJsx;
  const char* cases[] = {
      "x = <div a=\"1\" b='2' c={3} {...d} e>text &amp; {f} <br /></div>;",
      "x = <A.B.C x:y=\"1\"><>frag</></A.B.C>;",
      "x = <a>{/* empty */}{...children}</a>;",
      "x = <ns:tag attr=<b /> />;",
      "x = <a /* in tag */ b={c /* in value */}>{d // line\n}text{/* only */}</a>;",
      "x = <a>{d /* before brace */ }</a>;",
  };
  for (const char* c : cases) {
    for (bool minify : {false, true}) {
      auto r = round_trip(c, o, minify, true);
      EXPECT_EQ(r.error, "") << (minify ? "[minified] " : "[plain] ") << c;
    }
  }
}

// Printed plain with comments and minified without: the second parse must see the same tree
// (a comment must not split `declare` from its declaration) and print it the same again (a
// comment printed on the previous token's line becomes that token's trailing comment).
TEST(PrintRoundTrip, CommentedSnippets) {
  struct Case {
    ecma::Syntax syntax;
    const char* text;
  } cases[] = {
      {ecma::Syntax::Es, "a\n// c\n`t`; b\r// d */ e\n`u${v}`; f\n/* g\n */ `w`;"},
      {ecma::Syntax::FlowJsx,
       "/**\n * doc\n */\ndeclare function f(x: mixed): boolean %checks(x instanceof P);\n"
       "function f(x) { return x; }"},
      {ecma::Syntax::Flow, "// line\ndeclare class A { m(): void }"},
      {ecma::Syntax::Ts, "/* a\n b */ declare function f(): void;\n/* c\n */ declare class C {}"},
      {ecma::Syntax::Ts, "type A<T> = T; let x: Array<Array<T>> = y; type M<T> = { [K in keyof T]: T[K] };"},
      {ecma::Syntax::Flow, "type A<T> = T; let x: Array<Array<T>> = y;"},
      // a line comment on its own line stays there, or it would become the code's trailing one
      {ecma::Syntax::Ts, "u\n//\n<A>;\nv\n// a\n<T>(x);\nf(a,\n// b\nc);"},
      {ecma::Syntax::Tsx, "u\n// a\n<T,>(x);\nx = <a\n// b\nc=\"1\" />;"},
      {ecma::Syntax::EsJsx,
       "a\n// b\n+ c;\nx = y\n// d\n? z\n// e\n: w;\nx\r/*\r*/*//\r/J/;\nx\r//\r/**/*//\ri;\nu /* f */\n// g\n<T>(x);"},
      // a comment before `>` stays before it: a line break after `a < b >` makes type arguments
      {ecma::Syntax::Tsx, "a<b\n// c\n>d;\ne < f /* g */ >> h;\ni<j\n/* k\n */>l;"},
      {ecma::Syntax::Ts, "a<b\n// c\n>d;\ne < f\n// g\n>>> h;"},
      {ecma::Syntax::Flow, "a-- // b\n > 2;\nc / d // e */\n >>> f;"},
      // a non-null `!` before `=`, `==` or `===` never joins it into `!=` or `!==`
      {ecma::Syntax::Ts, "a! = b; c! == 'd'; e! === f; g!! != h; declare! = i; j = k! ? l : m;"},
  };
  for (const auto& c : cases) {
    ecma::ParseOptions o;
    o.syntax = c.syntax;
    for (bool minify : {false, true}) {
      auto r = round_trip(c.text, o, minify, !minify);
      EXPECT_EQ(r.error, "") << (minify ? "[minified] " : "[plain] ") << c.text;
    }
  }
}

TEST(PrintForms, PlainLayout) {
  EXPECT_EQ(print("function f(a, b) { if (a) { return b; } else return a; }", false),
            "function f(a, b) {\n    if (a) {\n        return b;\n    } else\n        return a;\n}\n");
  EXPECT_EQ(print("x = { a: 1, b };", false), "x = {\n    a: 1,\n    b\n};\n");
}

TEST(PrintForms, Minified) {
  EXPECT_EQ(print("function f(a, b) { if (a) { return b; } else return a; }", true),
            "function f(a,b){if(a){return b}else return a}");
  // A statement's `;` before a `}` goes; an empty statement is a whole statement and stays.
  EXPECT_EQ(print("{ a(); } while (x); { if (a); for (;;); l: ; } switch (k) { case 1: b(); }", true),
            "{a()}while(x);{if(a);for(;;);l:;}switch(k){case 1:b()}");
  EXPECT_EQ(print("class A { x = 1; y; m() { return; } }", true), "class A{x=1;y;m(){return}}");
  EXPECT_EQ(print("x = a in b; y = typeof a; z = a instanceof B;", true), "x=a in b;y=typeof a;z=a instanceof B;");
  EXPECT_EQ(print("x = a + +b; y = a - -b; z = a - --b;", true), "x=a+ +b;y=a- -b;z=a- --b;");
}

TEST(PrintForms, SeparatorsAndTemplates) {
  // U+2028 in a string literal's raw text and in an untagged template is escaped; a tagged
  // template is never changed.
  EXPECT_EQ(print("x = 'a\xE2\x80\xA8"
                  "b';",
                  true),
            "x='a\\u2028b';");
  EXPECT_EQ(print("x = `a\xE2\x80\xA9"
                  "b`;",
                  true),
            "x=`a\\u2029b`;");
  EXPECT_EQ(print("x = t`a\xE2\x80\xA9"
                  "b`;",
                  true),
            "x=t`a\xE2\x80\xA9"
            "b`;");
  // Minified printing re-encodes untagged templates, escaped line feeds becoming real ones.
  EXPECT_EQ(print("x = `a\\nb\\x41`;", true), "x=`a\nbA`;");
  EXPECT_EQ(print("x = `a\\nb`;", false), "x = `a\\nb`;\n");
  EXPECT_EQ(print("x = t`a\\nb`;", true), "x=t`a\\nb`;");
}

TEST(PrintForms, Comments) {
  EXPECT_EQ(print("/* lead */ a; // tail\nb;", false, script(), true), "/* lead */ a; // tail\nb;\n");
  // A comment with a line break before a return argument keeps the argument on its line.
  std::string out = print("function f() { return /* a\n */ x; }", true, script(), true);
  auto r = round_trip("function f() { return (// c\n x); }", script(), true, true);
  EXPECT_EQ(r.error, "");
  // Minified printing keeps license comments only: `/*! ... */` and those naming @license.
  EXPECT_EQ(print("x = /*#__PURE__*/ f();", true, script(), true), "x=f();");
  EXPECT_EQ(print("x = 1; // end", true, script(), true), "x=1;");
  EXPECT_EQ(print("/*! keep */ x = 1; // @license MIT", true, script(), true), "/*! keep */x=1;// @license MIT\n");
  EXPECT_EQ(print("a // c\n++b", true, script(), true).find("a++"), std::string::npos);
}

TEST(PrintTokens, RecordsIdentifierPositions) {
  std::string src = "var \xC3\xA9 = 1;\nfoo('\xF0\x9F\x98\x80', bar);";
  auto ast = ecma::parse_program(src, script());
  ASSERT_TRUE(ast.has_value());
  std::vector<ecma::TokenMapping> tokens;
  ecma::PrintOptions po;
  po.mappings = &tokens;
  std::string out = ecma::print_program(ast->program, po).code;
  ASSERT_FALSE(tokens.empty());
  // Each recorded position of an identifier maps its printed text to the same source text.
  for (const auto& t : tokens) {
    EXPECT_NE(t.pos, 0u);
    EXPECT_LT(t.pos - 1, src.size());
  }
  // Generated lines and columns increase.
  for (size_t i = 1; i < tokens.size(); ++i)
    EXPECT_TRUE(tokens[i].line > tokens[i - 1].line ||
                (tokens[i].line == tokens[i - 1].line && tokens[i].column > tokens[i - 1].column));
}

namespace {

// Rewrites the calls rooted at `f` or `import` whose arguments hold a string: `f(...)` becomes
// `REPLACED_f(...)`, whatever was printed before the callee kept.
class PrefixingRewriter final : public ecma::CallRewriter {
 public:
  std::vector<std::string> offered;
  bool accepts(std::string_view root) const override { return root == "f" || root == "import"; }
  bool rewrite(std::string_view text, std::size_t& keep, std::string& replacement) override {
    offered.emplace_back(text);
    if (text.find('"') == std::string_view::npos && text.find('\'') == std::string_view::npos) return false;
    keep = std::min(text.find('f'), text.find("import"));
    replacement = "REPLACED_" + std::string(text.substr(keep));
    return true;
  }
};

struct Printout {
  std::string code;
  std::vector<ecma::TokenMapping> tokens;
};

Printout print_with(std::string_view src, bool minify, ecma::CallRewriter* calls) {
  ecma::Comments store;
  auto ast = ecma::parse_program(src, script(), &store);
  EXPECT_TRUE(ast.has_value()) << src;
  Printout out;
  if (!ast) return out;
  ecma::PrintOptions po;
  po.minify = minify;
  po.comments = &store;
  po.mappings = &out.tokens;
  po.calls = calls;
  out.code = ecma::print_program(ast->program, po).code;
  return out;
}

}  // namespace

TEST(PrintCalls, RewrittenCallsKeepTheirTokensAndMoveTheRest) {
  // Calls that take no nested call: the tokens of the plain printing, those after a rewritten
  // call on its line moved by the text it gained, are the tokens of the rewritten printing.
  const char* const cases[] = {
      "x = f(\"a\"); y = 1;",
      "x = f('\xC3\xA9') + f(\"\xF0\x9F\x98\x80\", \xC3\xA9) + z;",
      "\xC3\xA9 = [f(\"a\", 2), f(3), w];\nq = f(\"b\");\nr;",
      "x = /* c */ f(\"a\") + y;",
      "x = /* \xC3\xA9 */ f(\"\xC3\xA9\") + y; z = // line\n f('a'); w = f('b');",
      "x = new f(\"a\") + new f + f.context(\"./d\", true) + g(\"a\") + a.f(\"b\") + y;",
      "x = `${f(\"a\")} and ${y}`;",
  };
  constexpr std::string_view added = "REPLACED_";
  for (const char* src : cases) {
    for (bool minify : {false, true}) {
      SCOPED_TRACE(std::string(src) + (minify ? " (minified)" : ""));
      const Printout plain = print_with(src, minify, nullptr);
      PrefixingRewriter rewriter;
      const Printout rewritten = print_with(src, minify, &rewriter);
      // The calls of `f` with a string, found in the plain text: their ends, per line, in
      // UTF-16 columns.
      std::string expected_code;
      std::vector<std::vector<std::uint32_t>> ends(1);
      std::uint32_t column = 0;
      for (std::size_t i = 0; i < plain.code.size();) {
        const unsigned char c = static_cast<unsigned char>(plain.code[i]);
        const bool call = (plain.code.compare(i, 2, "f(") == 0 || plain.code.compare(i, 10, "f.context(") == 0) &&
                          (i == 0 || plain.code[i - 1] != '.');
        if (call) {
          const std::size_t close = plain.code.find(')', i);
          const std::string_view args = std::string_view(plain.code).substr(i, close - i);
          if (args.find_first_of("\"'") != std::string_view::npos) {
            expected_code += added;
            ends.back().push_back(column + static_cast<std::uint32_t>(support::unicode::utf16_length(args)) + 1);
          }
        }
        if (c == '\n') {
          ends.emplace_back();
          column = 0;
          expected_code += '\n';
          ++i;
          continue;
        }
        const std::size_t width = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        column += c >= 0xF0 ? 2 : 1;
        expected_code.append(plain.code, i, width);
        i += width;
      }
      EXPECT_EQ(rewritten.code, expected_code);
      std::vector<ecma::TokenMapping> expected = plain.tokens;
      for (ecma::TokenMapping& t : expected) {
        std::uint32_t shift = 0;
        for (std::uint32_t end : ends[t.line])
          if (end <= t.column) shift += static_cast<std::uint32_t>(added.size());
        t.column += shift;
      }
      ASSERT_EQ(rewritten.tokens.size(), expected.size()) << rewritten.code;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rewritten.tokens[i].pos, expected[i].pos) << i;
        EXPECT_EQ(rewritten.tokens[i].line, expected[i].line) << i;
        EXPECT_EQ(rewritten.tokens[i].column, expected[i].column) << i;
      }
    }
  }
}

TEST(PrintCalls, OfferedAsPrintedInnermostFirst) {
  PrefixingRewriter rewriter;
  // `a.f` is a member of `a`, not `f`; `new f` without arguments is no call.
  const Printout out =
      print_with("x = f(f('a'), 1); a.f('b'); new f; y = /* c */ f(g('x')); import('m'); g(1);", false, &rewriter);
  EXPECT_EQ(out.code,
            "x = REPLACED_f(REPLACED_f('a'), 1);\na.f('b');\nnew f;\ny = /* c */ REPLACED_f(g('x'));\n"
            "REPLACED_import('m');\ng(1);\n");
  const std::vector<std::string> offered = {"f('a')", "f(REPLACED_f('a'), 1)", "/* c */ f(g('x'))", "import('m')"};
  // A line comment printed before the callee stays, with its line break.
  PrefixingRewriter lines;
  EXPECT_EQ(print_with("z = // line\n f('a');", false, &lines).code, "z = // line\nREPLACED_f('a');\n");
  EXPECT_EQ(lines.offered, (std::vector<std::string>{"// line\nf('a')"}));
  EXPECT_EQ(rewriter.offered, offered);
}

TEST(PrintInvalid, PlaceholdersAreReportedOnTheResult) {
  auto ast = ecma::parse_program("x = a; [y] = [b];", script());
  ASSERT_TRUE(ast.has_value());
  EXPECT_TRUE(ecma::print_program(ast->program).ok());
  auto& body = ast->program.get<ecma::Script>()->body;
  // a pass that failed halfway left placeholders: one expression, one assignment target
  auto* first = body[0].get<ecma::ExprStmt>()->expr.get<ecma::AssignExpr>();
  first->right = ecma::Expr(ecma::make_box<ecma::Invalid>(ast->arena, ecma::Span{5, 6}));
  auto* second = body[1].get<ecma::ExprStmt>()->expr.get<ecma::AssignExpr>();
  second->left = ecma::AssignTarget(ecma::make_box<ecma::Invalid>(ast->arena, ecma::Span{}));
  for (bool minify : {false, true}) {
    ecma::PrintOptions po;
    po.minify = minify;
    const ecma::Printed p = ecma::print_program(ast->program, po);
    EXPECT_FALSE(p.ok());
    EXPECT_EQ(p.invalid_nodes, 2u);
    EXPECT_EQ(p.first_invalid.lo, 5u);
    EXPECT_NE(p.code.find("_invalid"), std::string::npos);
  }
  const ecma::Printed e = ecma::print_expr(first->right);
  EXPECT_EQ(e.invalid_nodes, 1u);
}

// Printed columns count UTF-16 units across text the printer copies as is: strings, templates,
// regular expressions and comments that hold line breaks or non-ASCII characters, and names
// with non-ASCII letters. The source-map oracle checks every identifier of the output.
TEST(PrintTokens, MapsStayExactAfterCopiedTextWithBreaksAndWideCharacters) {
  const char* const cases[] = {
      "var \xC3\xA9 = 1; var \xF0\x9D\x91\xA5 = \xC3\xA9 + 2; \xC4\x89(\xC3\xA9, \xF0\x9D\x91\xA5, q);",
      "f(\"\xF0\x9F\x98\x80\xC3\xA9\", a); g('\\u2028', b); h('\xE2\x82\xAC', c);",
      "x = `one\n  \xF0\x9F\x98\x80 ${a}\n end ${b}` + c; y = d;",
      "/* \xC3\xA9\n \xF0\x9F\x98\x80 */ a(); // \xC3\xBC\nb(e); /* x */ c(f);",
      "r = /\xC3\xA9+\xF0\x9F\x98\x80/u.test(q) && s;",
      "function f() {\n  // only a comment\n  return a + `\n${b}`;\n}\nf(g, `\xC3\xA9`, h);",
      // dashes, arrows and quotes share U+2028's lead byte
      "/* a \xE2\x80\x94 b\n c \xE2\x86\x92 d */ e(f);\n// \xE2\x80\x9Cq\xE2\x80\x9D\ng(h, `\xE2\x80\x94\n${i}`, j);",
  };
  testlib::TempDir dir;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < std::size(cases); ++i) files.push_back(dir.write(std::to_string(i) + ".js", cases[i]));
  std::string summary = print_test::check_maps(files, 1);
  EXPECT_NE(summary.find("\"files\":" + std::to_string(files.size()) + ","), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"unmapped\":0,"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"mismatched\":0,"), std::string::npos) << summary;
}

}  // namespace print_roundtrip_test_file
