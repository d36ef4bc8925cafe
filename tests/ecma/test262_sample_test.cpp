// A sample of the test262-parser-tests suite for the sanitizer build; the sweep runs it all.
#include <gtest/gtest.h>

#include "test262_suite.h"

namespace ecma_test {
namespace {

TEST(Test262Sample, PassFilesParseAndMatchTheirTwins) {
  SuiteResult r = run_pass(SOLVANE_CORPUS_DIR, 13);
  for (const auto& p : r.problems) ADD_FAILURE() << p;
}

TEST(Test262Sample, FailAndEarlyFilesAreRejected) {
  for (const char* dir : {"fail", "early"}) {
    SuiteResult r = run_rejects(SOLVANE_CORPUS_DIR, dir, 7);
    for (const auto& p : r.problems) ADD_FAILURE() << p;
  }
}

}  // namespace
}  // namespace ecma_test
