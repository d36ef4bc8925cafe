/*
 * Checks the stages that turn a context request into a module: the virtual id, the filter test on
 * a relative path, the directory walk, and the rendered CommonJS text. Each stage is tested alone,
 * so the file lists given to the renderer are written by hand and need not exist on disk. Only the
 * walk touches real files, in a temporary directory, and the last test runs the rendered text in
 * node to show that it behaves as well as reads right.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "solvane/graph/context_template.h"
#include "solvane/graph/context_walk.h"
#include "solvane/graph/model.h"
#include "support/digest.h"
#include "support/json_text.h"
#include "testlib/testlib.h"

namespace solvane_graph {
namespace {

using context_walk::compile_filter;
using context_walk::file_matches_context;
using context_walk::relative_path;

TEST(Context, VirtualIds) {
  // The directory stays readable in the id without its trailing slash, and only the mode,
  // recursion, filter and flags are hashed.
  EXPECT_EQ(virtual_context("/a/dir/", ContextParams{}), "/a/dir?ctx=" + support::Sha1::hex("sync recursive /.*/"));
  EXPECT_EQ(virtual_context("/a/dir", ContextParams{}), virtual_context("/a/dir/", ContextParams{}));
  // The last field turns recursion off, which drops the word "recursive" from the hashed text:
  // "lazy /\.js$/i".
  ContextParams p{"lazy", "\\.js$", "i", false};
  EXPECT_EQ(virtual_context("/d", p), "/d?ctx=" + support::Sha1::hex("lazy /\\.js$/i"));
  EXPECT_NE(virtual_context("/d", p), virtual_context("/d", ContextParams{"lazy", "\\.js$", "", false}));
}

TEST(Context, RelativePaths) {
  EXPECT_EQ(relative_path("/a/b", "/a/b/c/d.js"), "c/d.js");
  EXPECT_EQ(relative_path("/a/b", "/a/c.js"), "../c.js");
  EXPECT_EQ(relative_path("/a/b", "/a/b"), "");
  // Empty segments don't count, so "//a//b/x" is compared as a, b, x and leaves just "x".
  EXPECT_EQ(relative_path("/a/b/", "//a//b/x"), "x");
}

TEST(Context, Filters) {
  auto any = compile_filter(".*", "");
  ASSERT_TRUE(any);
  EXPECT_TRUE(file_matches_context("/d", "/d/x/y.js", true, *any));
  // The relative path "x/y.js" still holds a slash, so a context without recursion refuses it.
  EXPECT_FALSE(file_matches_context("/d", "/d/x/y.js", false, *any));
  EXPECT_FALSE(file_matches_context("/d", "/d", true, *any));
  // Both the directory itself and a path outside it are refused even though ".*" would match any
  // text.
  EXPECT_FALSE(file_matches_context("/d", "/e/y.js", true, *any));

  // The filter sees the path with "./" in front: "./y.js" satisfies this pattern, while a pattern
  // wanting a letter first fails on the dot.
  auto anchored = compile_filter("^\\./", "");
  EXPECT_TRUE(file_matches_context("/d", "/d/y.js", true, *anchored));
  auto letter_first = compile_filter("^[a-z]", "");
  EXPECT_FALSE(file_matches_context("/d", "/d/y.js", true, *letter_first));

  auto caseless = compile_filter("\\.JS$", "gi");
  EXPECT_TRUE(file_matches_context("/d", "/d/y.js", true, *caseless));
  auto unicode_only = compile_filter("\\.JS$", "u");
  EXPECT_FALSE(file_matches_context("/d", "/d/y.js", true, *unicode_only));
  // A pattern that doesn't parse gives an empty result, which callers have to test before
  // dereferencing.
  EXPECT_FALSE(compile_filter("(", ""));

  // A catastrophic pattern hits the step limit and counts as no match.
  auto slow = compile_filter("^(a+)+$", "");
  ASSERT_TRUE(slow);
  EXPECT_FALSE(file_matches_context("/d", "/d/" + std::string(40, 'a') + "b", true, *slow));
}

// The filter must be a valid pattern, because the compiled result is dereferenced unchecked.
std::vector<std::string> walk(const std::string& dir, bool recursive, std::string_view filter = ".*") {
  auto regex = compile_filter(filter, "");
  // The state holds a pointer to the regex, so the regex has to outlive the walk.
  context_walk::WalkState state{dir, recursive, &*regex, {}};
  context_walk::walk_dir(dir, recursive, state);
  // Directory listing order is unspecified; sorting makes the exact comparisons below stable.
  std::sort(state.files.begin(), state.files.end());
  return state.files;
}

TEST(Context, WalkSkipsLinksAndHonoursRecursion) {
  testlib::TempDir tmp;
  std::string d = tmp.mkdir("ctx");
  tmp.write("ctx/a.js", "");
  tmp.write("ctx/sub/b.js", "");
  tmp.write("outside.js", "");
  // Both links lead to files the filter accepts, so following them would add link.js and
  // linkdir/b.js to the results.
  ASSERT_EQ(symlink((d + "/a.js").c_str(), (d + "/link.js").c_str()), 0);
  ASSERT_EQ(symlink((d + "/sub").c_str(), (d + "/linkdir").c_str()), 0);
  EXPECT_EQ(walk(d, true), (std::vector<std::string>{d + "/a.js", d + "/sub/b.js"}));
  EXPECT_EQ(walk(d, false), (std::vector<std::string>{d + "/a.js"}));
  // A missing directory gives an empty list, not an error.
  EXPECT_TRUE(walk(d + "/missing", true).empty());
  EXPECT_TRUE(walk(d, true, "\\.ts$").empty());
}

TEST(Context, EmptyContextIs438Bytes) {
  EXPECT_EQ(context_template::empty_context_text().size(), 438u);
  // With no files the mode isn't checked: even "weird" yields the empty text.
  for (const char* mode : {"sync", "eager", "lazy", "lazy-once", "weird"}) {
    auto text = context_template::render(mode, "/d", {});
    ASSERT_TRUE(text) << mode;
    EXPECT_EQ(*text, context_template::empty_context_text());
  }
}

TEST(Context, RenderedModules) {
  // Deliberately unsorted. Entries come out in byte order of the file paths, not of the printed
  // keys: ".hidden" precedes "B.js", and "a.js" precedes "a/x.js" because '.' sorts before '/'. A
  // relative path that already starts with a dot gets no "./" prefix.
  std::vector<std::string> files = {"/d/b.js", "/d/a/x.js", "/d/a.js", "/d/B.js", "/d/.hidden/h.js"};
  auto text = context_template::render("sync", "/d", files);
  ASSERT_TRUE(text);
  const std::string expected =
      "// All of the requested modules are loaded behind enumerable getters.\n"
      "const map = Object.defineProperties({}, {\n"
      "  \".hidden/h.js\": { enumerable: true, get() { return require(\"/d/.hidden/h.js\"); } },\n"
      "  \"./B.js\": { enumerable: true, get() { return require(\"/d/B.js\"); } },\n"
      "  \"./a.js\": { enumerable: true, get() { return require(\"/d/a.js\"); } },\n"
      "  \"./a/x.js\": { enumerable: true, get() { return require(\"/d/a/x.js\"); } },\n"
      "  \"./b.js\": { enumerable: true, get() { return require(\"/d/b.js\"); } },\n"
      "});\n"
      "\n"
      "function krovaContext(request) {\n"
      "    return map[request];\n"
      "}\n"
      "\n"
      "// Return the keys that can be resolved.\n"
      "krovaContext.keys = function krovaContextKeys() {\n"
      "  return Object.keys(map);\n"
      "};\n"
      "\n"
      "// Return the module identifier for a user request.\n"
      "krovaContext.resolve = function krovaContextResolve(request) {\n"
      "  throw new Error('Unimplemented Krova module context functionality');\n"
      "}\n"
      "\n"
      "module.exports = krovaContext;";
  EXPECT_EQ(*text, expected);

  auto lazy = context_template::render("lazy", "/d", std::vector<std::string>{"/d/a.js"});
  EXPECT_NE(lazy->find("get() { return Promise.resolve().then(() => require(\"/d/a.js\")); }"), std::string::npos);
  auto eager = context_template::render("eager", "/d", std::vector<std::string>{"/d/a.js"});
  // The map lookup sits inside then(), so an error it throws becomes a rejected promise.
  EXPECT_NE(eager->find("    // Here Promise.resolve().then() is used instead of new Promise() to prevent\n"
                        "  // uncaught exception popping up in devtools\n"
                        "  return Promise.resolve().then(() => map[request]);\n}"),
            std::string::npos);
  // One file is enough to make an unsupported mode an error.
  auto bad = context_template::render("weak", "/d", std::vector<std::string>{"/d/a.js"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Krova context mode \"weak\" is unimplemented");
}

TEST(Context, RenderedModuleRunsInNode) {
  // The text is a CommonJS module; node runs it with a stub require.
  std::vector<std::string> files = {"/d/a.js", "/d/q\"uote.js"};
  std::string text = *context_template::render("sync", "/d", files);
  std::string empty(context_template::empty_context_text());
  // JSON encoding turns each module text into a JavaScript string literal, keeping its quotes and
  // newlines intact. The empty module gets null for require, so it has to throw its own error
  // without calling it.
  std::string script =
      "const run = (src, req) => { const m = { exports: {} }; new Function('require', 'module', src)(req, m); "
      "return m.exports; };\n"
      "const ctx = run(" +
      support::json::to_json_string(text) +
      ", p => 'mod:' + p);\n"
      "console.log(JSON.stringify(ctx.keys()), ctx('./q\"uote.js'));\n"
      "const e = run(" +
      support::json::to_json_string(empty) +
      ", null);\n"
      "try { e('./x'); } catch (err) { console.log(err.code, JSON.stringify(e.keys())); }\n";
  // The quote in the file name must survive in both the key and the require path; it's escaped in
  // the keys only because they are printed through JSON.stringify.
  EXPECT_EQ(testlib::run_node(script), "[\"./a.js\",\"./q\\\"uote.js\"] mod:/d/q\"uote.js\nMODULE_NOT_FOUND []\n");
}

}  // namespace
}  // namespace solvane_graph
