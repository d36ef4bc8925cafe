// Minifier throughput of the ecma library entry (parse, resolve, minify, fix, print) on the
// given files, single-threaded: one JSON line per file with the median time of the runs and
// the output written to OUT_DIR/<file name> for the size and "still works" checks.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../common/read_input.h"
#include "ecma/minify/minify.h"
#include "ecma/parse/parse.h"
#include "support/json_text.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_minify RUNS OUT_DIR FILE...\n");
    return 2;
  }
  int runs = std::max(1, std::atoi(argv[1]));
  std::string out_dir = argv[2];
  for (int i = 3; i < argc; ++i) {
    std::string path = argv[i];
    std::string text = read_input(path);
    auto probe = ecma::parse_program(text);
    if (!probe) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), probe.error().display().c_str());
      return 1;
    }
    bool module = ecma::is_module(probe->program);
    std::vector<double> times;
    std::string code;
    for (int r = 0; r < runs + 1; ++r) {  // the first run warms up
      auto t0 = std::chrono::steady_clock::now();
      auto out = ecma::minify::minify_source(text, path, module);
      auto t1 = std::chrono::steady_clock::now();
      if (!out) {
        std::fprintf(stderr, "%s\n", out.error().display().c_str());
        return 1;
      }
      if (r > 0) times.push_back(std::chrono::duration<double>(t1 - t0).count());
      code = std::move(*out);
    }
    std::sort(times.begin(), times.end());
    std::string name = path.substr(path.find_last_of('/') + 1);
    std::string target = out_dir + "/solvane." + name;
    std::ofstream(target, std::ios::binary) << code;
    std::string line = "{\"tool\":\"solvane\",\"file\":";
    support::json::write_json_string(line, path);
    line += ",\"bytes\":" + std::to_string(text.size()) + ",\"seconds\":";
    support::json::write_number(line, times[times.size() / 2]);
    line += ",\"output\":";
    support::json::write_json_string(line, target);
    line += "}";
    std::puts(line.c_str());
  }
  return 0;
}
