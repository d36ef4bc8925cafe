// The Babel round trip over the corpus: every program-body statement through read_statement and
// write_statement, every expression statement's expression through read_expression_from_value
// and write_expression, compared strictly with the projection of Babel's JSON; then
// write(read(w)) == w. Prints counts per kind and every refusal with its message. The only
// refusals allowed are the AST's own gaps: `await using` and `export default interface`.
#include <gtest/gtest.h>

#include <iostream>

#include "babel_oracle.h"
#include "testlib/testlib.h"

namespace babel_roundtrip_sweep_test_file {

// One in this many corpus files runs in CI; scripts/sweep-full runs them all.
constexpr std::size_t kSample = 16;

std::vector<std::string> corpus_files() {
  const std::string m = testlib::corpus_dir() + "/node_modules/";
  std::vector<std::string> files = ast_test::list_files(m + "lodash-es", {".js"});
  files.push_back(m + "three/build/three.module.js");
  files.push_back(m + "d3/dist/d3.js");
  for (const auto& group :
       {ast_test::list_files(m + "rxjs/dist/esm", {".js"}), ast_test::list_files(m + "rxjs/src", {".ts"}),
        ast_test::list_files(m + "typescript/lib", {".d.ts"}), ast_test::list_files(m + "graphql", {".js.flow"})})
    files.insert(files.end(), group.begin(), group.end());
  files.push_back(m + "immutable/dist/immutable.js.flow");
  files.push_back(ast_test::script_path("fixtures/jsx_forms.jsx"));
  return files;
}

bool is_known_gap(const std::string& example) {
  return example.find("unknown variant `await using`") != std::string::npos ||
         example.find("(ExportDefaultDeclaration of TSInterfaceDeclaration)") != std::string::npos;
}

TEST(BabelRoundTripSweep, Corpus) {
  const auto files = testlib::sample_files("Babel round trip", corpus_files(), kSample).files;
  for (auto mode : {ast_test::ParseMode::Plain, ast_test::ParseMode::Parenthesized}) {
    ast_test::RoundTripReport report;
    ast_test::round_trip(ast_test::schema_dump_path(), files, mode, report);
    std::cout << (mode == ast_test::ParseMode::Plain ? "plain" : "createParenthesizedExpressions") << ":\n"
              << report.summary() << std::flush;
    EXPECT_EQ(report.files, files.size());
    EXPECT_TRUE(report.file_errors.empty());
    EXPECT_EQ(report.mismatch_count, 0u);
    for (const auto& example : report.refusal_examples) EXPECT_TRUE(is_known_gap(example)) << example;
  }
}

}  // namespace babel_roundtrip_sweep_test_file
