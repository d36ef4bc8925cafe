// Times our resolver over the pairs of specifiers.js: cold passes (a fresh resolver each, caches
// empty) and a warm pass (the same resolver again). Prints "cold_ns warm_ns count resolved".
// With "dump <file>" instead of a round count, writes every answer of a cold and a warm pass to
// the file (one line per pair), so that two builds can be compared byte for byte.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "solvane/resolver/resolver.h"

namespace {

// One answer as a line: the kind and its paths, or the error's text.
std::string describe(const solvane_resolver::ResolveResult& result) {
  using solvane_resolver::Resolution;
  if (!result) return "error " + result.error().display();
  struct V {
    std::string operator()(const Resolution::File& f) const { return "file " + f.path; }
    std::string operator()(const Resolution::Empty&) const { return "empty"; }
    std::string operator()(const Resolution::Polyfill& p) const { return "polyfill " + p.name; }
    std::string operator()(const Resolution::External& e) const { return "external " + e.name; }
    std::string operator()(const Resolution::Asset& a) const {
      std::string text = "asset " + a.asset.path + " " + a.asset.name + " " + a.asset.type;
      for (std::size_t i = 0; i < a.asset.files.size(); ++i)
        text += " " + a.asset.files[i] + "@" + std::to_string(a.asset.scales[i]);
      return text;
    }
  };
  return std::visit(V{}, result->kind);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: bench_resolve <corpus dir> <pairs.tsv> [rounds | dump <file>]\n";
    return 2;
  }
  const std::string corpus = argv[1];
  const bool dump = argc > 4 && std::string_view(argv[3]) == "dump";
  const int rounds = argc > 3 && !dump ? std::stoi(argv[3]) : 5;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::ifstream in(argv[2]);
  for (std::string line; std::getline(in, line);) {
    auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    pairs.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  if (dump) {
    // The web preset on web, then the native preset on ios and android.
    std::ofstream out(argv[4], std::ios::binary);
    for (std::uint8_t platform : {0, 1, 2}) {
      solvane_resolver::Resolver r(corpus, platform == 0 ? solvane_resolver::ResolverConfig::expo_web()
                                                         : solvane_resolver::ResolverConfig::expo_native());
      for (const char* pass : {"cold", "warm"}) {
        for (const auto& [origin, spec] : pairs) {
          out << pass << ' ' << int(platform) << '\t' << origin << '\t' << spec << '\t'
              << describe(r.resolve({origin, spec, platform})) << '\n';
        }
      }
    }
    return out ? 0 : 1;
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
