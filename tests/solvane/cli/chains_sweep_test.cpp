// `solvane bundle` of chains far past any depth limit: 100,000 links and 20,000 `else if` arms,
// plain, minified and with source maps, each run in Node against its sources.
#include <gtest/gtest.h>

#include "chains.h"

namespace chains_sweep_test_file {

TEST(BundleChainsSweep, HundredThousandLinksAndTwentyThousandArms) {
  cli_test::check_long_chains(100000, 20000, {{}, {"--source-map"}, {"--minify"}, {"--minify", "--source-map"}});
}

}  // namespace chains_sweep_test_file
