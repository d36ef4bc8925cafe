// Times our resolver over the pairs of specifiers.js: cold passes (a fresh resolver each, caches
// empty) and a warm pass (the same resolver again). Prints "cold_ns warm_ns count resolved".
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "solvane/resolver/resolver.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: bench_resolve <corpus dir> <pairs.tsv> [rounds]\n";
    return 2;
  }
  const std::string corpus = argv[1];
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 5;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::ifstream in(argv[2]);
  for (std::string line; std::getline(in, line);) {
    auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    pairs.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  using clock = std::chrono::steady_clock;
  auto pass = [&](const solvane_resolver::Resolver& r, std::size_t& ok) {
    auto t0 = clock::now();
    for (const auto& [origin, spec] : pairs) {
      if (r.resolve({origin, spec, 0})) ++ok;
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - t0).count();
  };
  long long best_cold = -1, best_warm = -1;
  std::size_t resolved = 0;
  for (int i = 0; i < rounds; ++i) {
    solvane_resolver::Resolver r(corpus, solvane_resolver::ResolverConfig::expo_web());
    std::size_t ok = 0, ok_warm = 0;
    long long cold = pass(r, ok);
    long long warm = pass(r, ok_warm);
    if (best_cold < 0 || cold < best_cold) best_cold = cold;
    if (best_warm < 0 || warm < best_warm) best_warm = warm;
    resolved = ok;
  }
  std::printf("%lld %lld %zu %zu\n", best_cold, best_warm, pairs.size(), resolved);
  return 0;
}
