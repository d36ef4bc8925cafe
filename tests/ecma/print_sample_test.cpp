// A sample of the long sweeps, small enough for the sanitizer build.
#include <gtest/gtest.h>

#include "print_helpers.h"

namespace print_sample_test_file {

// Round-trips sampled test262 and corpus files through the shared print helpers, passing 40 and
// 400 where the long sweeps pass 1.
TEST(PrintSample, Test262PassFilesRoundTrip) {
  auto s = print_test::sweep_round_trip(print_test::test262_pass_files(), 40, true);
  EXPECT_GT(s.files, 10u);
  // The message is built only when the check fails, so front() is not reached on an empty list.
  EXPECT_TRUE(s.failures.empty()) << s.failures.front();
}

TEST(PrintSample, CorpusRoundTripAndMappings) {
  auto files = print_test::corpus_files();
  auto s = print_test::sweep_round_trip(files, 400, false, 300000);
  EXPECT_GT(s.files, 5u);
  EXPECT_TRUE(s.failures.empty()) << s.failures.front();
  std::string summary = print_test::check_maps(files, 400, 300000);
  EXPECT_NE(summary.find("\"unmapped\":0,"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"mismatched\":0,"), std::string::npos) << summary;
}

}  // namespace print_sample_test_file
