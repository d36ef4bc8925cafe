// The whole test262-parser-tests suite (Release build, label long).
#include <gtest/gtest.h>

#include "test262_suite.h"

namespace ecma_test {
namespace {

std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += s + "\n";
  return out;
}

TEST(Test262Sweep, PassFilesParseAndMatchTheirTwins) {
  SuiteResult r = run_pass(SOLVANE_CORPUS_DIR, 1);
  EXPECT_GT(r.files, 1900u);
  EXPECT_TRUE(r.problems.empty()) << join(r.problems);
}

TEST(Test262Sweep, FailFilesAreRejected) {
  SuiteResult r = run_rejects(SOLVANE_CORPUS_DIR, "fail", 1);
  EXPECT_GE(double(r.files - r.accepted.size()), 0.95 * double(r.files)) << join(r.accepted);
  EXPECT_TRUE(r.problems.empty()) << join(r.problems);
}

TEST(Test262Sweep, EarlyErrorFilesAreRejected) {
  SuiteResult r = run_rejects(SOLVANE_CORPUS_DIR, "early", 1);
  EXPECT_GE(double(r.files - r.accepted.size()), 0.90 * double(r.files)) << join(r.accepted);
  EXPECT_TRUE(r.problems.empty()) << join(r.problems);
}

}  // namespace
}  // namespace ecma_test
