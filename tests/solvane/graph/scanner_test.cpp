/*
 * Pins down the scanner that finds module calls in JavaScript text and swaps them for numbered
 * lookups. The rewriter returns the new code, the distinct dependencies in slot order and the
 * edits made; a slot number in the code is an index into that dependency list. A second entry
 * point collects dynamic import targets without rewriting anything, and the last tests cover the
 * small readers for literals and paths. Many cases turn on one decision, whether a quote or slash
 * opens a literal, because a wrong answer hides or invents calls further on.
 */
#include "solvane/graph/scanner.h"

#include <gtest/gtest.h>

#include "support/digest.h"

namespace solvane_graph::scanner {
namespace {

std::vector<std::string> specifiers(const RewriteOutput& out) {
  std::vector<std::string> s;
  for (const auto& d : out.dependencies) s.push_back(d.specifier);
  return s;
}

struct RewriteCase {
  const char* name;
  std::string_view code;
  std::string_view expected;
  std::vector<std::string> deps;
};

TEST(Scanner, RewritesOnlyFreeRequireCallsWithOneStringLiteral) {
  // A call is rewritten when require stands free, takes one quoted literal and has only whitespace
  // between its parts; a comment, a template, a second argument or a concatenation leaves it as
  // written. Slots go by decoded value, so './it\'s' and "./it's" share slot 0. A quoted string
  // ends at a line feed at the latest, which keeps a stray apostrophe from swallowing the lines
  // after it, while an unclosed block comment runs to the end of the input.
  const RewriteCase cases[] = {
      {"empty", "", "", {}},
      {"empty literal", "require('')", "_$$_REQUIRE(_dependencyMap[0], \"\")", {""}},
      {"dedup",
       "require('./a');require(\"./a\");require('./b')",
       "_$$_REQUIRE(_dependencyMap[0], \"./a\");_$$_REQUIRE(_dependencyMap[0], \"./a\");"
       "_$$_REQUIRE(_dependencyMap[1], \"./b\")",
       {"./a", "./b"}},
      {"spaces", "require ( 'x' )", "_$$_REQUIRE(_dependencyMap[0], \"x\")", {"x"}},
      {"line breaks", "require\n\t(\n'x')", "_$$_REQUIRE(_dependencyMap[0], \"x\")", {"x"}},
      {"word without a call", "const required = require; f(require)", "const required = require; f(require)", {}},
      {"call after the bare word",
       "typeof require; require('x')",
       "typeof require; _$$_REQUIRE(_dependencyMap[0], \"x\")",
       {"x"}},
      // The key is the literal's value (as Node resolves it), written back as a JSON string.
      {"escapes decoded, JSON escaped",
       R"(require('a\'b\x27c\u{22}d\\'))",
       R"(_$$_REQUIRE(_dependencyMap[0], "a'b'c\"d\\"))",
       {R"(a'b'c"d\)"}},
      {"one module under two spellings",
       R"(require('./it\'s');require("./it's"))",
       R"(_$$_REQUIRE(_dependencyMap[0], "./it's");_$$_REQUIRE(_dependencyMap[0], "./it's"))",
       {"./it's"}},
      {"non-ASCII", "require('./ü.js')", "_$$_REQUIRE(_dependencyMap[0], \"./ü.js\")", {"./ü.js"}},
      {"in string", "'require(\"x\")'", "'require(\"x\")'", {}},
      {"in template text", "`require('x')`", "`require('x')`", {}},
      {"in line comment", "// require('x')\n", "// require('x')\n", {}},
      {"in block comment", "/* require('x') */", "/* require('x') */", {}},
      {"identifier before", "xrequire('x')", "xrequire('x')", {}},
      {"identifier after", "requirex('x')", "requirex('x')", {}},
      {"last bytes", "a;require", "a;require", {}},
      {"identifier argument", "require(x)", "require(x)", {}},
      {"template argument", "require(`x`)", "require(`x`)", {}},
      {"concatenation", "require('a' + b)", "require('a' + b)", {}},
      {"second argument", "require('a', b)", "require('a', b)", {}},
      {"comment before literal", "require(/*c*/'a')", "require(/*c*/'a')", {}},
      // Only a free call counts: member calls are someone else's require.
      {"member call", "obj.require('x')", "obj.require('x')", {}},
      {"optional member call", "obj?.require('x')", "obj?.require('x')", {}},
      {"private member call",
       "class A { #require(s) {} f() { return this.#require('x'); } }",
       "class A { #require(s) {} f() { return this.#require('x'); } }",
       {}},
      {"member across space", "obj . require('x')", "obj . require('x')", {}},
      {"spread is free", "[...require('x')]", "[..._$$_REQUIRE(_dependencyMap[0], \"x\")]", {"x"}},
      // Regular-expression literals are skipped where one can start.
      {"regex with quote", "var r = /'/; require('x')", "var r = /'/; _$$_REQUIRE(_dependencyMap[0], \"x\")", {"x"}},
      {"regex with double quote in class",
       "f(/[\"]/g, require('x'))",
       "f(/[\"]/g, _$$_REQUIRE(_dependencyMap[0], \"x\"))",
       {"x"}},
      {"regex after return",
       "return /\"/.test(s) && require('x')",
       "return /\"/.test(s) && _$$_REQUIRE(_dependencyMap[0], \"x\")",
       {"x"}},
      {"division after identifier",
       "a = b / 2; c = d / 'x'; require('y')",
       "a = b / 2; c = d / 'x'; _$$_REQUIRE(_dependencyMap[0], \"y\")",
       {"y"}},
      {"division after a keyword-named property",
       "x = y.in / 2 + require('./c') / 3",
       "x = y.in / 2 + _$$_REQUIRE(_dependencyMap[0], \"./c\") / 3",
       {"./c"}},
      {"division after paren",
       "a = (b) / 2 / require('y')",
       "a = (b) / 2 / _$$_REQUIRE(_dependencyMap[0], \"y\")",
       {"y"}},
      // Template substitutions are code.
      {"template substitution",
       "`a${require('x')}b${ {k: require('y')}.k }c`",
       "`a${_$$_REQUIRE(_dependencyMap[0], \"x\")}b${ {k: _$$_REQUIRE(_dependencyMap[1], \"y\")}.k }c`",
       {"x", "y"}},
      {"nested template",
       "`${`${require('x')}`}` + require('y')",
       "`${`${_$$_REQUIRE(_dependencyMap[0], \"x\")}`}` + _$$_REQUIRE(_dependencyMap[1], \"y\")",
       {"x", "y"}},
      {"apostrophe ends at line feed",
       "x = a ' b\nrequire('x')",
       "x = a ' b\n_$$_REQUIRE(_dependencyMap[0], \"x\")",
       {"x"}},
      {"open comment at end",
       "require('a'); /* require('b')",
       "_$$_REQUIRE(_dependencyMap[0], \"a\"); /* require('b')",
       {"a"}},
      {"context without origin", "require.context('./d')", "require.context('./d')", {}},
  };
  for (const RewriteCase& c : cases) {
    // Without an origin require.context has no directory to start from and stays as written, as
    // the last row shows.
    RewriteOutput out = rewrite_and_collect_with_origin(c.code, std::nullopt);
    EXPECT_EQ(out.code, c.expected) << c.name;
    EXPECT_EQ(specifiers(out), c.deps) << c.name;
  }
}

// `import("x")` calls left in the code share the slots of plain requires when asked for.
TEST(Scanner, RewritesImportCallsWhenAsked) {
  // The first two calls name one module and share slot 0. The other three stay: a member call, an
  // argument that isn't a literal and a call with a second argument.
  std::string_view code = "import('./a'); require('./a'); x.import('./b'); import(name); import('./c', {})";
  RewriteOutput out = rewrite_and_collect_with_origin(code, "/app", true);
  EXPECT_EQ(out.code,
            "Promise.resolve().then(function () { return _$$_REQUIRE(_dependencyMap[0], \"./a\"), "
            "_$$_IMPORT_ALL(_dependencyMap[0]); }); _$$_REQUIRE(_dependencyMap[0], \"./a\"); x.import('./b'); "
            "import(name); import('./c', {})");
  ASSERT_EQ(out.dependencies.size(), 1u);
  // One count per dependency: here the import and the require both use slot 0.
  EXPECT_EQ(out.uses, (std::vector<std::uint32_t>{2}));
  ASSERT_EQ(out.edits.size(), 2u);
  // The replaced import('./a') is 13 characters long from offset 0. The find lands on the closing
  // brace of the replacement, and the 2 takes in that brace and the parenthesis; the semicolon
  // after them comes from the input and is not part of the edit.
  EXPECT_EQ(out.edits[0], (TextEdit{0, 13, out.code.find("}); ") + 2}));
  EXPECT_EQ(rewrite_and_collect_with_origin(code, "/app").dependencies.size(), 1u);
  // Import calls are left alone unless the third argument asks for them.
  EXPECT_EQ(rewrite_and_collect_with_origin("import('./a')", "/app").code, "import('./a')");
}

TEST(Scanner, EditsDescribeEachReplacement) {
  std::string_view code = "a(require('./a'));b(require(\"./a\"), require('./b'))";
  RewriteOutput out = rewrite_and_collect_with_origin(code, std::nullopt);
  ASSERT_EQ(out.edits.size(), 3u);
  ASSERT_EQ(out.dependencies.size(), 2u);
  // Applying the edits to the input gives the output.
  std::string rebuilt;
  std::size_t in = 0, out_pos = 0;
  // Walks both texts at once: in is the position after the last replaced call in the input,
  // out_pos its counterpart in the output. The first edit starts at 2 and swaps 14 characters for
  // 37, moving in to 16 and out_pos to 39. Edits must come in rising order without overlap, as the
  // text between two of them is copied from the end of one to the start of the next.
  for (const TextEdit& e : out.edits) {
    rebuilt.append(code.substr(in, e.start - in));
    out_pos += e.start - in;
    rebuilt.append(out.code.substr(out_pos, e.replacement_len));
    out_pos += e.replacement_len;
    in = e.start + e.replaced_len;
    EXPECT_EQ(code.substr(e.start, 7), "require");
    EXPECT_EQ(code[e.start + e.replaced_len - 1], ')');
  }
  rebuilt.append(code.substr(in));
  EXPECT_EQ(rebuilt, out.code);
}

TEST(Scanner, RecognisesContextCalls) {
  std::string_view code = "const c = require . context ( './dir' , false , /\\.js$/i , \"lazy\" , );";
  RewriteOutput out = rewrite_and_collect_with_origin(code, "/app/src");
  ASSERT_EQ(out.dependencies.size(), 1u);
  const ScannedDependency& dep = out.dependencies[0];
  ASSERT_TRUE(dep.context.has_value());
  EXPECT_EQ(dep.context->directory, "/app/src/dir");
  EXPECT_FALSE(dep.context->params.recursive);
  EXPECT_EQ(dep.context->params.filter, "\\.js$");
  EXPECT_EQ(dep.context->params.flags, "i");
  EXPECT_EQ(dep.context->params.mode, "lazy");
  EXPECT_EQ(dep.specifier, "/app/src/dir?ctx=" + support::Sha1::hex("lazy /\\.js$/i"));
  EXPECT_EQ(out.code, "const c = _$$_REQUIRE(_dependencyMap[0], \"" + dep.specifier + "\");");

  // Defaults, and a trailing slash gives the same id.
  RewriteOutput plain =
      rewrite_and_collect_with_origin("require.context('../lib');require.context('../lib/')", "/app/src");
  // Both spellings normalise to /app/lib and give one key, so two calls are edited but one
  // dependency remains.
  ASSERT_EQ(plain.dependencies.size(), 1u);
  EXPECT_EQ(plain.edits.size(), 2u);
  EXPECT_EQ(plain.dependencies[0].specifier, "/app/lib?ctx=" + support::Sha1::hex("sync recursive /.*/"));
  EXPECT_EQ(plain.dependencies[0].context->params, ContextParams{});

  // A string where the recursive flag belongs is no context call (nor a plain one).
  std::string_view bad = "require.context('./d', 'yes')";
  RewriteOutput unchanged = rewrite_and_collect_with_origin(bad, "/app");
  EXPECT_EQ(unchanged.code, bad);
  EXPECT_TRUE(unchanged.dependencies.empty());

  // The minifier's `!0`/`!1` for the recursive flag; `!10` is no boolean.
  for (auto [text, recursive] : {std::pair{"require.context('./d',!1,/\\.js$/)", false},
                                 std::pair{"require.context('./d',!0,/\\.js$/,'lazy')", true}}) {
    RewriteOutput min = rewrite_and_collect_with_origin(text, "/app");
    ASSERT_EQ(min.dependencies.size(), 1u) << text;
    ASSERT_TRUE(min.dependencies[0].context.has_value());
    EXPECT_EQ(min.dependencies[0].context->params.recursive, recursive);
    EXPECT_EQ(min.dependencies[0].context->params.filter, "\\.js$");
  }
  EXPECT_TRUE(rewrite_and_collect_with_origin("require.context('./d',!10)", "/app").dependencies.empty());

  // Plain and context keys share the slot numbering.
  RewriteOutput mixed = rewrite_and_collect_with_origin("require('x');require.context('.', true)", "/a");
  ASSERT_EQ(mixed.dependencies.size(), 2u);
  EXPECT_EQ(mixed.dependencies[0].specifier, "x");
  EXPECT_TRUE(mixed.dependencies[1].context.has_value());
}

// After these words a `/` starts a regular expression (here one holding a quote); after any
// other word it divides, and the quote then opens a string that hides the call.
TEST(Scanner, WordsBeforeARegularExpression) {
  for (std::string_view word : {"return", "typeof", "instanceof", "in", "of", "new", "delete", "void", "throw", "case",
                                "do", "else", "yield", "await", "extends"}) {
    // Read as a regular expression, /'/ takes in the quote and the call is seen. Read as a
    // division, the quote opens a string that runs up to the one in require(', so the word require
    // lies inside it.
    const std::string code = std::string(word) + " /'/; require('x')";
    EXPECT_EQ(rewrite_and_collect_with_origin(code, std::nullopt).dependencies.size(), 1u) << word;
  }
  // Near misses of the keywords, with a letter more or less or another case: the whole word has to
  // match exactly.
  for (std::string_view word : {"returns", "i", "off", "doe", "x", "Await", "elsewhere", "news"}) {
    const std::string code = std::string(word) + " /'/; require('x')";
    EXPECT_TRUE(rewrite_and_collect_with_origin(code, std::nullopt).dependencies.empty()) << word;
  }
}

TEST(Scanner, CollectsDistinctDynamicImportSpecifiers) {
  struct Case {
    std::string_view source;
    std::vector<std::string> expected;
  };
  // Results come in order of first appearance, each once. The input may hold JSX: the apostrophe
  // in Don't opens a string that ends at the line feed, so the import on the next line is still
  // found.
  const Case cases[] = {
      {"import ( './a' ); import('./b'); import(\"./a\")", {"./a", "./b"}},
      {"import('./a', { with: {} })", {}},
      {"import x from './s'; import.meta.url; import(name)", {}},
      {"import x from './s';\nexport const p = import\n(\n'./late')", {"./late"}},
      {"import { a } from './a'; export { a };", {}},
      {"const r = /'/; import('./after-regex')", {"./after-regex"}},
      {"<p>Don't stop</p>\nconst L = lazy(() => import('./page'))", {"./page"}},
      {"`${import('./in-template')}`", {"./in-template"}},
      {"loader.import('./member')", {}},
      {"// import('./comment')\n'import(\"./string\")'", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(collect_async_specifiers(c.source), c.expected) << c.source;
}

TEST(Scanner, DecodesStringLiteralBodies) {
  // In the octal row \400 would exceed 255, so the escape stops after two digits: \40 is a space
  // and the 0 stays as text. That value starts with a NUL, so its length of 6 is given by hand.
  // Some literals are split after a hex escape because a following A or b would be read as one
  // more hex digit.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", "plain"},
      {R"(\b\f\n\r\t\v)", "\b\f\n\r\t\v"},
      {R"(\'\"\\\/\a)", "'\"\\/a"},
      {R"(\x41\u0042\u{43}\u{1F600})", "ABC\xF0\x9F\x98\x80"},
      {R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80"},  // a surrogate pair
      {R"(\uD83D.)", "\xED\xA0\xBD."},          // a lone surrogate, as WTF-8
      {"a\\\nb\\\r\nc\\\rd", "abcd"},           // line continuations
      {"a\\\xE2\x80\xA8"
       "b",
       "ab"},  // U+2028 continues the line too
      {R"(\0\7\101\400\8)", std::string_view("\0\x07"
                                             "A\x20"
                                             "08",
                                             6)},  // legacy octal
      {R"(\xZZ)", R"(\xZZ)"},                      // malformed: left as written
      {"\xC3\xBC\\\xC3\xBC", "\xC3\xBC\xC3\xBC"},  // an escaped non-ASCII character is itself
  };
  for (const auto& [body, value] : cases) EXPECT_EQ(decode_string_literal(body), value) << body;
}

TEST(Scanner, Readers) {
  // The offset points at the opening quote, and the body comes back undecoded, backslash included;
  // decode_string_literal is the separate step for that.
  EXPECT_EQ(parse_string_literal("x'a\\'b'", 1)->first, "a\\'b");
  EXPECT_FALSE(parse_string_literal("'open", 0));
  EXPECT_FALSE(parse_string_literal("`t`", 0));
  // The second value is the offset just past the word. The reader accepts the start of "falsey",
  // so a caller has to check what follows.
  EXPECT_EQ(parse_bool_literal("falsey", 0)->second, 5u);
  // A slash in a character class or after a backslash doesn't end the body. The flags stop at the
  // semicolon.
  auto regex = parse_regex_literal("/a[/]\\/b/gi;", 0);
  ASSERT_TRUE(regex);
  EXPECT_EQ(regex->first.body, "a[/]\\/b");
  EXPECT_EQ(regex->first.flags, "gi");
  EXPECT_FALSE(parse_regex_literal("/a\n/", 0));
  // An absolute second path replaces the base. A ".." with nothing left to remove is dropped, so
  // "../../z" from the root gives /z, while a relative base can shrink to the empty string.
  EXPECT_EQ(join_normalized("/a/b", "../c/./d"), "/a/c/d");
  EXPECT_EQ(join_normalized("/a", "/x/../y/"), "/y");
  EXPECT_EQ(join_normalized("/", "../../z"), "/z");
  EXPECT_EQ(join_normalized("a/b", "../.."), "");
}

}  // namespace
}  // namespace solvane_graph::scanner
