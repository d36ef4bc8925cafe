// Single-threaded throughput of the module transform (built-in route, source maps on) over the
// files given: one JSON line per syntax group with the median time of the runs, like peers.js.
// Time is the thread's CPU time, so that other load on the machine does not count.
// `--dump-dir DIR` writes each file's output of the first run to DIR/N.js and DIR/N.map (N is the
// file's index), to check that a speed change leaves the output byte-identical.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../common/module_input.h"
#include "../common/read_input.h"
#include "solvane/graph/transform/transform.h"

namespace {

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::string dump_dir;
  int i = 1;
  for (; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--runs")
      runs = std::atoi(argv[i + 1]);
    else if (flag == "--dump-dir")
      dump_dir = argv[i + 1];
    else
      break;
  }
  struct File {
    std::string path, text, group;
  };
  std::vector<File> files;
  for (; i < argc; ++i) files.push_back({argv[i], read_input(argv[i]), syntax_group(argv[i])});
  std::map<std::string, std::vector<double>> seconds;
  std::map<std::string, std::size_t> bytes;
  std::size_t failures = 0, sink = 0;
  for (int run = 0; run < runs; ++run) {
    std::map<std::string, double> total;
    for (std::size_t n = 0; n < files.size(); ++n) {
      const File& f = files[n];
      const solvane_graph::transform::TransformInput input = dev_module_input(f.path, f.text, "ios");
      const double start = cpu_seconds();
      auto out = solvane_graph::transform::transform(input);
      const double end = cpu_seconds();
      if (!out) {
        if (run == 0) {
          ++failures;
          std::fprintf(stderr, "solvane failed: %s\n", out.error().message.c_str());
        }
        continue;
      }
      if (run == 0 && !dump_dir.empty()) {
        const std::string base = dump_dir + "/" + std::to_string(n);
        std::ofstream(base + ".js", std::ios::binary) << out->code;
        if (out->map) std::ofstream(base + ".map", std::ios::binary) << *out->map;
      }
      sink += out->code.size() + (out->map ? out->map->size() : 0);
      total[f.group] += end - start;
      if (run == 0) bytes[f.group] += f.text.size();
    }
    for (const auto& [group, secs] : total) seconds[group].push_back(secs);
  }
  for (auto& [group, list] : seconds) {
    std::sort(list.begin(), list.end());
    std::printf("{\"tool\":\"solvane\",\"group\":\"%s\",\"bytes\":%zu,\"seconds\":%.6f}\n", group.c_str(), bytes[group],
                list[list.size() / 2]);
  }
  std::fprintf(stderr, "solvane: %zu failures, %zu output bytes\n", failures, sink / std::max(runs, 1));
  return 0;
}
