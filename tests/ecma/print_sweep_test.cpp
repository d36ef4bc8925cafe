// Long sweeps of the code generator (Release build): round trips of every test262-parser-tests
// pass file and every corpus JavaScript file, and the identifier mappings of the corpus files.
#include <gtest/gtest.h>

#include "print_helpers.h"
#include "testlib/testlib.h"

namespace print_sweep_test_file {

// One in this many files runs in CI; scripts/sweep-full runs them all.
constexpr std::size_t kTest262Sample = 1;
constexpr std::size_t kCorpusSample = 16;

void expect_clean(const print_test::Sweep& s) {
  std::printf("files %zu, unparsable %zu, failures %zu\n", s.files, s.unparsable, s.failures.size());
  EXPECT_GT(s.files, 0u);
  EXPECT_TRUE(s.failures.empty()) << s.failures.size() << " failures, first: " << s.failures.front();
  for (size_t i = 0; i < s.failures.size() && i < 30; ++i)
    std::printf("FAIL %s\n", s.failures[i].substr(0, 600).c_str());
}

TEST(PrintSweep, Test262PassFilesRoundTrip) {
  const auto sample =
      testlib::sample_files("print round trip (test262)", print_test::test262_pass_files(), kTest262Sample);
  expect_clean(print_test::sweep_round_trip(sample.files, 1, true));
}

TEST(PrintSweep, CorpusRoundTrip) {
  const auto sample = testlib::sample_files("print round trip (corpus)", print_test::corpus_files(), kCorpusSample);
  expect_clean(print_test::sweep_round_trip(sample.files, 1, false));
}

TEST(PrintSweep, CorpusIdentifierMappings) {
  const auto sample = testlib::sample_files("identifier mappings", print_test::corpus_files(), kCorpusSample);
  std::string summary = print_test::check_maps(sample.files, 1);
  std::printf("%s\n", summary.c_str());
  EXPECT_NE(summary.find("\"unmapped\":0,"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"mismatched\":0,"), std::string::npos) << summary;
}

}  // namespace print_sweep_test_file
