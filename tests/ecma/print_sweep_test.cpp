// Long sweeps of the code generator (Release build): round trips of every test262-parser-tests
// pass file and every corpus JavaScript file, and the identifier mappings of the corpus files.
#include <gtest/gtest.h>

#include "print_helpers.h"

namespace {

void expect_clean(const print_test::Sweep& s) {
  std::printf("files %zu, unparsable %zu, failures %zu\n", s.files, s.unparsable, s.failures.size());
  EXPECT_GT(s.files, 0u);
  EXPECT_TRUE(s.failures.empty()) << s.failures.size() << " failures, first: " << s.failures.front();
  for (size_t i = 0; i < s.failures.size() && i < 30; ++i) std::printf("FAIL %s\n", s.failures[i].substr(0, 600).c_str());
}

}  // namespace

TEST(PrintSweep, Test262PassFilesRoundTrip) {
  expect_clean(print_test::sweep_round_trip(print_test::test262_pass_files(), 1, true));
}

TEST(PrintSweep, CorpusRoundTrip) { expect_clean(print_test::sweep_round_trip(print_test::corpus_files(), 1, false)); }

TEST(PrintSweep, CorpusIdentifierMappings) {
  std::string summary = print_test::check_maps(print_test::corpus_files(), 1);
  std::printf("%s\n", summary.c_str());
  EXPECT_NE(summary.find("\"unmapped\":0,"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"mismatched\":0,"), std::string::npos) << summary;
}
