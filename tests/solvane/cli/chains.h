#pragma once
// Long left-leaning chains (`+`, `||`, member) and an `else if` chain, bundled and run in Node.
#include <string>
#include <vector>

namespace cli_test {

// Builds a project whose modules hold chains of `terms` links and an `else if` chain of `arms`
// arms, bundles it once per entry of `variants` (extra command-line arguments) and checks that
// every bundle prints what Node prints for the sources. With --source-map, every module has
// mappings.
void check_long_chains(int terms, int arms, const std::vector<std::vector<std::string>>& variants);

}  // namespace cli_test
