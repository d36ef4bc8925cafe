/*
 * Holds the AST conversion against a large body of real sources in three ways: against Babel's
 * tree, through a round trip, and through Babel's generator. Each test collects the same sampled
 * list from sweep_sources, hands it to one comparison helper and reports every file with problems
 * as its own failure, up to a limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forward_oracle_helper.h"
#include "testlib/testlib.h"

namespace forward_sweep_test_file {

// One in this many corpus files runs in CI; scripts/sweep-full runs them all.
constexpr std::size_t kSample = 2;

// The real npm sources the forward conversion is held against, and the app fixture; `found`
// counts them all, the sample aside.
std::vector<bridge_test::OracleSource> sweep_sources(std::size_t& found) {
  const std::string modules = testlib::corpus_dir() + "/node_modules/";
  std::vector<bridge_test::OracleSource> out;
  auto add = [&](const std::string& dir, const char* suffix, bool flow) {
    for (auto& s : bridge_test::corpus_sources(dir, suffix, flow)) {
      // Counted before sampling, so the total does not depend on kSample.
      ++found;
      // The sample is chosen by full path, rebuilt here from the directory and the relative name.
      if (testlib::in_sample(dir + s.name, kSample)) out.push_back(std::move(s));
    }
  };
  add(modules + "@kobalte/core/dist", ".jsx", false);
  add(modules + "@solidjs/router/dist", ".jsx", false);
  add(modules + "graphql", ".js.flow", true);
  add(modules + "immutable", ".js.flow", true);
  const std::string app = testlib::source_dir() + "/tests/e2e/fixtures/app/src";
  // Suffixes match only at the end of a path, so ".ts" does not pick up ".tsx" files and no file
  // is added twice.
  for (const char* suffix : {".tsx", ".ts", ".jsx"}) add(app, suffix, false);
  testlib::print_sample("forward conversion", out.size(), found, kSample);
  return out;
}

TEST(ForwardConversionSweep, MatchesBabelOnTheCorpus) {
  std::size_t found = 0;
  const auto sources = sweep_sources(found);
  // Guards against a shrunken corpus, where the loop below would pass with little or nothing
  // compared.
  ASSERT_GT(found, 250u);
  std::size_t failed = 0;
  for (const auto& result : bridge_test::compare_with_babel(sources)) {
    if (result.problems.empty()) continue;
    std::string shown;
    for (const auto& p : result.problems) shown += "\n  " + p;
    ADD_FAILURE() << result.name << ":" << shown;
    // ADD_FAILURE does not end the test, so this caps the output at 30 failing files.
    if (++failed >= 30) break;
  }
}

}  // namespace forward_sweep_test_file

namespace forward_sweep_test_file {

TEST(RoundTripSweep, TheCorpusComesBackAsItWas) {
  std::size_t failed = 0, found_files = 0;
  // The count is required by the signature but goes unchecked here.
  for (const auto& result : bridge_test::compare_round_trip(sweep_sources(found_files))) {
    if (result.problems.empty()) continue;
    std::string shown;
    for (const auto& p : result.problems) shown += "\n  " + p;
    ADD_FAILURE() << result.name << ":" << shown;
    if (++failed >= 30) break;
  }
}

}  // namespace forward_sweep_test_file

namespace forward_sweep_test_file {

TEST(GeneratorSweep, BabelGeneratorPrintsTheSamePrograms) {
  std::size_t failed = 0, found_files = 0;
  for (const auto& result : bridge_test::compare_through_generator(sweep_sources(found_files))) {
    if (result.problems.empty()) continue;
    std::string shown;
    for (const auto& p : result.problems) shown += "\n  " + p;
    ADD_FAILURE() << result.name << ":" << shown;
    if (++failed >= 30) break;
  }
}

}  // namespace forward_sweep_test_file
