// A sample of the Babel round trip (the whole corpus runs in the long sweep): our fixtures and a
// few corpus files, parsed by Babel as they are and with parenthesized expressions, read into
// the AST, written back and compared with the projection of Babel's JSON.
#include <gtest/gtest.h>

#include "babel_oracle.h"
#include "testlib/testlib.h"

namespace {

TEST(BabelRoundTrip, Sample) {
  const std::string fixtures = ast_test::script_path("fixtures/");
  const std::string modules = testlib::corpus_dir() + "/node_modules/";
  const std::vector<std::string> files = {
      fixtures + "jsx_forms.jsx",
      fixtures + "forms.js",
      fixtures + "forms.ts",
      fixtures + "forms.js.flow",
      modules + "lodash-es/debounce.js",
      modules + "rxjs/src/internal/operators/mergeInternals.ts",
      modules + "typescript/lib/lib.es2015.symbol.wellknown.d.ts",
      modules + "graphql/language/ast.js.flow",
  };
  for (auto mode : {ast_test::ParseMode::Plain, ast_test::ParseMode::Parenthesized}) {
    ast_test::RoundTripReport report;
    ast_test::round_trip(ast_test::schema_dump_path(), files, mode, report);
    SCOPED_TRACE(report.summary());
    EXPECT_EQ(report.files, files.size());
    EXPECT_TRUE(report.file_errors.empty());
    EXPECT_EQ(report.mismatch_count, 0u);
    EXPECT_TRUE(report.refusals.empty());
    EXPECT_GT(report.statements["ExpressionStatement"], 10u);
  }
}

}  // namespace

namespace {

// The AST's own gaps: `export default interface` and `await using` are refused with a message
// that names them; a plain `using` reads and writes back.
TEST(BabelRoundTrip, KnownGapsAreRefused) {
  ast_test::RoundTripReport report;
  ast_test::round_trip(ast_test::schema_dump_path(), {ast_test::script_path("fixtures/gaps.ts")},
                       ast_test::ParseMode::Plain, report);
  SCOPED_TRACE(report.summary());
  EXPECT_EQ(report.mismatch_count, 0u);
  ASSERT_EQ(report.refusal_examples.size(), 2u);
  EXPECT_NE(report.refusal_examples[0].find(
                "#0 (ExportDefaultDeclaration of TSInterfaceDeclaration): data did not match any variant of "
                "untagged enum ExportDefaultDecl"),
            std::string::npos);
  EXPECT_NE(report.refusal_examples[1].find("#1 (FunctionDeclaration): "), std::string::npos);
  EXPECT_NE(report.refusal_examples[1].find("await using"), std::string::npos);
  EXPECT_EQ(report.statements["BlockStatement"], 1u);
}

}  // namespace
