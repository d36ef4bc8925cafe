// A few corpus files through the corpus sweep, so the sanitizer build lowers real components.
#include <gtest/gtest.h>

#include "lowering_sweep.h"
#include "testlib/testlib.h"

namespace lowering_sweep_sample_test_file {

namespace {

// The first four paths lie under the corpus's node_modules; the last is a TypeScript component
// from the source tree.
std::vector<std::string> sample_files() {
  const std::string m = testlib::corpus_dir() + "/node_modules/";
  return {m + "@kobalte/core/dist/dialog/index.jsx", m + "@kobalte/core/dist/badge/index.jsx",
          m + "lodash-es/debounce.js", m + "lodash-es/_baseClone.js",
          testlib::source_dir() + "/tests/e2e/fixtures/app/index.tsx"};
}

TEST(LoweringSweepSample, Components) {
  const auto files = sample_files();
  lowering_test::SweepReport report;
  lowering_test::sweep_files(std::string(SOLVANE_BUILD_DIR) + "/generated/zoruz_compiler/ast/schema.json", files,
                             report);
  // Passing files.size() makes an unreadable entry fail the test instead of quietly shrinking the
  // sweep. The 20 is an exclusive lower bound.
  lowering_test::expect_clean(report, files.size(), 20u);
}

TEST(LoweringSweepSample, ComponentsThroughTheBridge) {
  const auto files = sample_files();
  lowering_test::SweepReport report;
  // No schema path is needed here, because the bridge route parses each file itself.
  lowering_test::sweep_files_with_bridge(files, report);
  lowering_test::expect_clean(report, files.size(), 20u);
}

}  // namespace

}  // namespace lowering_sweep_sample_test_file
