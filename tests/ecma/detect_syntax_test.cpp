#include "ecma/detect_syntax.h"

#include <gtest/gtest.h>

#include <string>

namespace detect_syntax_test_file {

namespace {

using ecma::SyntaxFlags;

TEST(DetectSyntax, ExtensionTable) {
  struct Case {
    const char* path;
    SyntaxFlags flags;
  };
  // Values are positional: jsx, typescript, flow. So ts, {false, true, false}, is TypeScript
  // without JSX, while plain JavaScript gets jsx on.
  const SyntaxFlags none{}, ts{false, true, false}, tsx{true, true, false}, js{true, false, false};
  const Case cases[] = {
      {"a/b.ts", ts}, {"b.cts", ts},     {"b.mts", ts},   {"types.d.ts", ts},  {"b.tsx", tsx},     {"b.js", js},
      {"b.jsx", js},  {"b.mjs", js},     {"b.cjs", js},   {"b.json", none},    {"b.TS", none},     {"b", none},
      {".ts", none},  {"dir/.js", none}, {"..", none},    {"a/..", none},      {"a.ts/", none},    {"/", none},
      {"", none},     {"..ts", ts},      {"a.b/c", none}, {"a.js.flow", none}, {"x/y.z.tsx", tsx},
  };
  for (const Case& c : cases) {
    SyntaxFlags with_pragma = c.flags;
    with_pragma.flow = c.flags.jsx && !c.flags.typescript;  // only the JavaScript extensions
    EXPECT_EQ(ecma::detect_syntax(c.path, "// @flow"), with_pragma) << c.path;
  }
  for (const Case& c : cases) EXPECT_EQ(ecma::detect_syntax(c.path, "plain"), c.flags) << c.path;
}

TEST(DetectSyntax, FlowPragmaOnlyInFirst1024Bytes) {
  // 1019 spaces plus the five bytes of "@flow" make exactly 1024; one more space puts the final
  // "w" at byte 1025.
  const std::string pad(1019, ' ');
  EXPECT_TRUE(ecma::detect_syntax("m.js", pad + "@flow").flow);    // ends at byte 1024
  EXPECT_FALSE(ecma::detect_syntax("m.js", pad + " @flow").flow);  // one byte too far
  EXPECT_FALSE(ecma::detect_syntax("m.js", pad + "@flo").flow);
  EXPECT_TRUE(ecma::detect_syntax("m.js", "/* @flow strict */").flow);
  EXPECT_TRUE(ecma::detect_syntax("m.js", "x = '@flowy'").flow);  // a plain byte search
  EXPECT_FALSE(ecma::detect_syntax("m.ts", "// @flow").flow);     // TypeScript never Flow
  EXPECT_FALSE(ecma::detect_syntax("m.js", "").flow);
}

}  // namespace

}  // namespace detect_syntax_test_file
