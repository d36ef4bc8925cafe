// Every function of the corpus lowered alone: the JSX component packages, lodash-es and the e2e
// app, from Babel's projection and from the bridge. Each lowers and passes the HIR check, or ends
// with one of lowering's own reasons. Prints the count per reason.
#include <gtest/gtest.h>

#include "babel_oracle.h"
#include "lowering_sweep.h"
#include "testlib/testlib.h"

namespace lowering_sweep_test_file {

// One in this many corpus files runs in CI; scripts/sweep-full runs them all.
constexpr std::size_t kSample = 4;

std::vector<std::string> corpus_files() {
  const std::string m = testlib::corpus_dir() + "/node_modules/";
  std::vector<std::string> files;
  for (const auto& group :
       {ast_test::list_files(m + "@kobalte/core/dist", {".jsx"}), ast_test::list_files(m + "@corvu", {".jsx"}),
        ast_test::list_files(m + "@solidjs", {".jsx"}), ast_test::list_files(m + "lodash-es", {".js"}),
        ast_test::list_files(testlib::source_dir() + "/tests/e2e/fixtures/app", {".js", ".jsx", ".ts", ".tsx"})})
    files.insert(files.end(), group.begin(), group.end());
  return files;
}

TEST(LoweringSweep, Corpus) {
  const auto sample = testlib::sample_files("lowering sweep", corpus_files(), kSample);
  lowering_test::SweepReport report;
  lowering_test::sweep_files(std::string(SOLVANE_BUILD_DIR) + "/generated/zoruz_compiler/ast/schema.json", sample.files,
                             report);
  lowering_test::expect_clean(report, sample.files.size(), sample.scaled(3000));
}

// The same files converted by the bridge, with the bridge's scope table.
TEST(LoweringSweep, CorpusThroughTheBridge) {
  const auto sample = testlib::sample_files("lowering sweep (bridge)", corpus_files(), kSample);
  lowering_test::SweepReport report;
  lowering_test::sweep_files_with_bridge(sample.files, report);
  lowering_test::expect_clean(report, sample.files.size(), sample.scaled(3000));
}

}  // namespace lowering_sweep_test_file
