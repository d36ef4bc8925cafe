// The whole test262-parser-tests suite (Release build, label long).
#include <gtest/gtest.h>

#include "test262_suite.h"
#include "testlib/testlib.h"

namespace ecma_test {
namespace test262_sweep_test_file {

// One in this many suite files runs in CI; scripts/sweep-full runs them all.
constexpr std::size_t kSample = 1;

std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += s + "\n";
  return out;
}

TEST(Test262Sweep, PassFilesParseAndMatchTheirTwins) {
  SuiteResult r = run_pass(SOLVANE_CORPUS_DIR, 1, kSample);
  EXPECT_GT(r.files, testlib::sample_bound(1900, kSample));
  EXPECT_TRUE(r.problems.empty()) << join(r.problems);
}

TEST(Test262Sweep, FailFilesAreRejected) {
  SuiteResult r = run_rejects(SOLVANE_CORPUS_DIR, "fail", 1, kSample);
  EXPECT_GE(double(r.files - r.accepted.size()), 0.95 * double(r.files)) << join(r.accepted);
  EXPECT_TRUE(r.problems.empty()) << join(r.problems);
}

TEST(Test262Sweep, EarlyErrorFilesAreRejected) {
  SuiteResult r = run_rejects(SOLVANE_CORPUS_DIR, "early", 1, kSample);
  EXPECT_GE(double(r.files - r.accepted.size()), 0.90 * double(r.files)) << join(r.accepted);
  EXPECT_TRUE(r.problems.empty()) << join(r.problems);
}

}  // namespace test262_sweep_test_file
}  // namespace ecma_test
