// Cost of an unchanged incremental build: one build from nothing of the app below `root`
// (transform cache in `cache`), then `runs` rebuilds with no file changed, each followed by its
// delta. Also times, on their own, the reads and hashes of every versioned module (one thread,
// and on the data-parallel pool; a rebuild stats a settled file instead) and the copy of the
// graph, to say where a rebuild's time goes.
// Wall times; prints one line per measurement.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <tbb/parallel_for.h>

#include "solvane/graph/incremental.h"
#include "support/digest.h"
#include "support/files.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(const char* name, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  const double p50 = times[times.size() / 2];
  const double p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  std::printf("%-28s p50 %8.2f ms  p99 %8.2f ms  (%zu runs)\n", name, p50, p99, times.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <app root> <entry> <cache dir> [runs]\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  const int runs = argc > 4 ? std::atoi(argv[4]) : 30;
  solvane_graph::BuildOptions options;
  options.project_root = root;
  options.server_root = root;
  options.entry = root + "/" + argv[2];
  options.cache_dir = argv[3];

  auto start = Clock::now();
  auto cold = solvane_graph::incremental::BuildState::cold(options);
  if (!cold) {
    std::fprintf(stderr, "cold build failed: %s\n", cold.error().display().c_str());
    return 1;
  }
  std::printf("cold build: %.1f ms, %zu modules, %zu versioned, %zu issues\n", ms_since(start),
              cold->graph.modules.size(), cold->versions.size(), cold->graph.issues.size());

  std::vector<double> rebuild, delta, read_one, read_pool, copy;
  solvane_graph::incremental::BuildState previous = std::move(*cold);
  std::vector<std::string> paths;
  for (const auto& [path, version] : previous.versions) paths.push_back(path);
  for (int i = 0; i < runs; ++i) {
    start = Clock::now();
    auto next = solvane_graph::incremental::build_incremental(previous, options);
    rebuild.push_back(ms_since(start));
    if (!next) return 1;
    start = Clock::now();
    auto d = next->delta_from(previous);
    delta.push_back(ms_since(start));
    if (!d.empty()) {
      std::fprintf(stderr, "an unchanged rebuild gave a non-empty delta\n");
      return 1;
    }
    previous = std::move(*next);

    start = Clock::now();
    std::uint64_t sum = 0;
    for (const std::string& path : paths) sum += support::content_hash(*support::files::read_file(path));
    read_one.push_back(ms_since(start));
    start = Clock::now();
    std::vector<std::uint64_t> hashes(paths.size());
    tbb::parallel_for(std::size_t(0), paths.size(),
                      [&](std::size_t k) { hashes[k] = support::content_hash(*support::files::read_file(paths[k])); });
    read_pool.push_back(ms_since(start));
    start = Clock::now();
    solvane_graph::Graph graph = previous.graph;
    copy.push_back(ms_since(start));
    if (sum == 1 || graph.modules.empty()) std::printf("-");
  }
  report("unchanged rebuild", rebuild);
  report("delta", delta);
  report("read+hash, one thread", read_one);
  report("read+hash, pool", read_pool);
  report("graph copy", copy);
  return 0;
}
