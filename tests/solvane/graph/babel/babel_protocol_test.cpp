// The Babel line protocol on the server side: request text, reply reading, worker keys, paths
// and the transform error's display.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "babel_test_support.h"
#include "solvane/graph/babel/babel.h"
#include "solvane/graph/transform/transform_error.h"
#include "support/paths.h"

namespace babel = solvane_graph::babel;
using solvane_graph::transform::TransformError;

namespace {

// The whole text is compared, so key order, the absence of spaces and the lack of a trailing
// newline are all fixed here.
TEST(BabelRequestText, KeysInOrderCompact) {
  auto text = babel::write_babel_request({"a;", "/p/a.js", "/p", "ios", true, false});
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_EQ(*text, R"({"source":"a;","filename":"/p/a.js","projectRoot":"/p","platform":"ios",)"
                   R"("sourceMaps":true,"zoruzCompiler":false})");
}

// Node's JSON.parse is the oracle: the worker must get the source back byte for byte.
TEST(BabelRequestText, AwkwardSourceIsOneLineAndRoundTripsThroughNode) {
  // Mixes quotes, CR LF, a tab, control characters, DEL, two-byte and four-byte UTF-8 and a
  // template literal, so each kind of escaping is exercised in one request.
  std::string source = "const s = \"q\\\"\";\r\n\t// \x01\x1f\x7f \b\f caf\xc3\xa9 \xf0\x9f\x98\x80\nx`${1}`\n";
  auto text = babel::write_babel_request({source, "/p/\"odd\\name\".js", "/p", "web", false, true});
  ASSERT_TRUE(text);
  // A request is one line, so a raw newline inside it would end it early.
  EXPECT_EQ(text->find('\n'), std::string::npos);
  // JSON requires escapes only below U+0020, so 0x01 and 0x1f are escaped while DEL (0x7f) passes
  // through raw.
  EXPECT_NE(text->find("\\u0001\\u001f\x7f"), std::string::npos) << *text;
  testlib::TempDir scratch;
  std::string file = scratch.write("request.json", *text);
  // The script prints the other fields and the key order as one JSON line, then the source
  // unencoded, so the comparison sees the decoded bytes themselves.
  std::string echoed = testlib::run_node(
      "const r = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));"
      "process.stdout.write(JSON.stringify([r.filename, r.projectRoot, r.platform, r.sourceMaps,"
      " r.zoruzCompiler, Object.keys(r)]) + '\\n' + r.source);",
      {file});
  EXPECT_EQ(echoed, R"(["/p/\"odd\\name\".js","/p","web",false,true,)"
                    R"(["source","filename","projectRoot","platform","sourceMaps","zoruzCompiler"]])"
                    "\n" +
                        source);
}

// The byte 0xFF can't occur in UTF-8. The error names the offending field, here the filename,
// since the source is valid.
TEST(BabelRequestText, InvalidUtf8IsAnEncodingError) {
  auto text = babel::write_babel_request({"ok", "/p/\xff.js", "/p", "ios", false, false});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().to_string(), "filename is not valid UTF-8");
}

struct ReplyCase {
  const char* line;
  std::optional<std::string> code;  // expected code, none when an error is expected
  // Compared only on success; empty stands for a map that is null or absent in the reply.
  std::optional<std::string> map;
  const char* error;  // expected message when `code` is none
};

// An error wins over code in the same reply, null counts as absent, and unknown keys are ignored.
// A repeated key, a wrong type or text after the object makes the whole line unparseable, and the
// message quotes that line without its line ending.
TEST(BabelReply, ReadResponseCases) {
  const ReplyCase cases[] = {
      {R"({"code":"c","error":"boom"})", {}, {}, "babel transform of a.js: boom"},
      {R"({})", {}, {}, "babel transform of a.js: helper returned no code"},
      {R"({"code":null,"error":null})", {}, {}, "babel transform of a.js: helper returned no code"},
      {R"({"code":"c","map":null})", "c", {}, nullptr},
      {R"({"code":"c","map":"{\"version\":3}","other":[1,{"x":2}]})", "c", R"({"version":3})", nullptr},
      {"{\"code\":\"c\"}  \r\n", "c", {}, nullptr},
      {"{\"error\":null,\"code\":\"line1\\nline2\"}\n", "line1\nline2", {}, nullptr},
      {R"({"code":"c","code":"d"})",
       {},
       {},
       R"(babel transform of a.js: unparseable worker response: {"code":"c","code":"d"})"},
      {R"({"code":1})", {}, {}, R"(babel transform of a.js: unparseable worker response: {"code":1})"},
      {R"({"code":"c","map":{}})",
       {},
       {},
       R"(babel transform of a.js: unparseable worker response: {"code":"c","map":{}})"},
      {"{\"code\":\"c\"} x\n", {}, {}, R"(babel transform of a.js: unparseable worker response: {"code":"c"} x)"},
      {"[\"code\"]", {}, {}, R"(babel transform of a.js: unparseable worker response: ["code"])"},
      {"garbage\n", {}, {}, "babel transform of a.js: unparseable worker response: garbage"},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.line);
    // Replies are passed in directly, so these cases need neither a worker nor Node.js.
    auto result = babel::read_response(c.line, "a.js");
    if (c.code) {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(result->code, *c.code);
      EXPECT_EQ(result->map, c.map);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, c.error);
      // None of these failures carries a code frame, not even the one Babel reported itself.
      EXPECT_FALSE(result.error().frame);
    }
  }
}

TEST(BabelWorkerKey, NodeModulesOfEveryLevelPnpmStoreFirst) {
  testlib::TempDir scratch;
  // The lookup climbs past the temporary directory, so a node_modules higher up would add entries
  // to the expected keys.
  if (babel::node_path_for(scratch.path())) GTEST_SKIP() << "a node_modules above " << scratch.path();
  // The .keep files exist only to create the directories; the lookup depends on which directories
  // are present.
  scratch.write("w/app/node_modules/.pnpm/node_modules/.keep", "");
  scratch.write("w/node_modules/.keep", "");
  scratch.write("w/app/src/.keep", "");
  std::string w = scratch / "w";
  // Nearest level first, and within a level the pnpm store comes before the plain node_modules.
  EXPECT_EQ(babel::node_path_for(w + "/app"),
            w + "/app/node_modules/.pnpm/node_modules:" + w + "/app/node_modules:" + w + "/node_modules");
  // src has no node_modules of its own, so it gets the same key as app.
  EXPECT_EQ(babel::node_path_for(w + "/app/src"),
            w + "/app/node_modules/.pnpm/node_modules:" + w + "/app/node_modules:" + w + "/node_modules");

  // A colon separates the entries of the key, so a directory with one in its name can't be listed.
  // Although this node_modules exists, the result is empty.
  scratch.write("a:b/app/node_modules/.keep", "");
  EXPECT_EQ(babel::node_path_for(scratch / "a:b/app"), std::nullopt);
}

// An absolute path comes back unchanged; a relative one is joined to the process's current
// directory.
TEST(BabelPaths, Absolutize) {
  EXPECT_EQ(babel::absolutize("/x/y.js"), "/x/y.js");
  auto cwd = support::paths::current_dir();
  ASSERT_TRUE(cwd);
  EXPECT_EQ(babel::absolutize("src/a.js"), support::paths::join(*cwd, "src/a.js"));
}

// The second member, a source excerpt with a caret, must not show up in either form of output.
TEST(TransformErrorDisplay, MessageOnlyWithPadding) {
  TransformError error{"bad input", std::string(" 1 | x\n   | ^\n")};
  EXPECT_EQ(error.display(), "bad input");
  EXPECT_EQ(fmt::format("{}", error), "bad input");
  // The format spec applies to the message as to a string: its 9 characters get three spaces on
  // the left for width 12, and one on the right for width 10.
  EXPECT_EQ(fmt::format("[{:>12}]", error), "[   bad input]");
  EXPECT_EQ(fmt::format("[{:<10}]", error), "[bad input ]");
}

}  // namespace
