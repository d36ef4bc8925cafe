// A few corpus files through the corpus sweep, so the sanitizer build lowers real components.
#include <gtest/gtest.h>

#include <iostream>

#include "lowering_sweep.h"
#include "testlib/testlib.h"

namespace lowering_sweep_sample_test_file {

namespace {

std::vector<std::string> sample_files() {
  const std::string m = testlib::corpus_dir() + "/node_modules/";
  return {m + "@kobalte/core/dist/dialog/index.jsx", m + "@kobalte/core/dist/badge/index.jsx",
                                       m + "lodash-es/debounce.js", m + "lodash-es/_baseClone.js",
                                       testlib::source_dir() + "/tests/e2e/fixtures/app/index.tsx"};
}

TEST(LoweringSweepSample, Components) {
  const auto files = sample_files();
  lowering_test::SweepReport report;
  lowering_test::sweep_files(std::string(SOLVANE_BUILD_DIR) + "/generated/zoruz_compiler/ast/schema.json", files, report);
  std::cout << report.summary() << std::flush;
  EXPECT_EQ(report.files, files.size());
  EXPECT_TRUE(report.file_errors.empty());
  EXPECT_GT(report.functions, 20u);
  EXPECT_TRUE(report.unlisted.empty());
  EXPECT_TRUE(report.problems.empty());
}

TEST(LoweringSweepSample, ComponentsThroughTheBridge) {
  const auto files = sample_files();
  lowering_test::SweepReport report;
  lowering_test::sweep_files_with_bridge(files, report);
  std::cout << report.summary() << std::flush;
  EXPECT_EQ(report.files, files.size());
  EXPECT_TRUE(report.file_errors.empty());
  EXPECT_GT(report.functions, 20u);
  EXPECT_TRUE(report.unlisted.empty());
  EXPECT_TRUE(report.problems.empty());
}

}  // namespace

}  // namespace lowering_sweep_sample_test_file
