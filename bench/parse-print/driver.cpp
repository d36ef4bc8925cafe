// Parse+print throughput of the ecma library on the given files, single-threaded: one JSON line
// per (file, maps) with the median time of the runs, like peers.js. With source maps the run
// includes recording the tokens, the mappings text and a JSON map with sourcesContent, written
// the way the module transform writes a module's map (straight from the recorded tokens).
// `--memory FILE` instead parses and prints FILE once with a map and reports peak memory (a .ts
// FILE as TypeScript).
// `--ts` parses the files as TypeScript (.d.ts files as declarations); the types are printed.
// `--dump-dir DIR` (first) writes each file's output with a map to DIR/N.js and DIR/N.map (N is
// the file's index), to check that a speed change leaves the output byte-identical.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../common/read_input.h"
#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"
#include "support/json_text.h"

namespace {

// One parse and print; returns the output size so the work is not optimised away. With `dump`
// set, writes the code and the map to dump.js and dump.map.
size_t run_once(const ecma::SourceFile& file, bool maps, bool ts, const std::string& dump = {}) {
  ecma::Comments comments;
  ecma::ParseOptions opts;
  if (ts) {
    opts.syntax = ecma::Syntax::Ts;
    opts.dts = file.name().ends_with(".d.ts");
  }
  auto ast = ecma::parse_program(file, opts, &comments);
  if (!ast) {
    std::fprintf(stderr, "parse error in %s: %s\n", file.name().c_str(), ast.error().display().c_str());
    std::exit(1);
  }
  ecma::PrintOptions po;
  po.comments = &comments;
  std::vector<ecma::TokenMapping> tokens;
  if (maps) po.mappings = &tokens;
  std::string code = ecma::print_program(ast->program, po).code;
  if (!maps) return code.size();
  std::string json;
  json.reserve(file.text().size() + file.text().size() / 16 + tokens.size() * 8 + 256);
  json += "{\"version\":3,\"sources\":[";
  support::json::write_json_string(json, file.name());
  json += "],\"sourcesContent\":[";
  support::json::write_json_string(json, file.text());
  json += "],\"names\":[],\"mappings\":\"";
  ecma::append_source_map_mappings(json, tokens, file);
  json += "\"}";
  if (!dump.empty()) {
    std::ofstream(dump + ".js", std::ios::binary) << code;
    std::ofstream(dump + ".map", std::ios::binary) << json;
  }
  return code.size() + json.size();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  int i = 1;
  if (i + 1 < argc && std::string(argv[i]) == "--memory") {
    std::string text = read_input(argv[i + 1]);
    ecma::SourceFile file(argv[i + 1], text, 1);
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    run_once(file, true, file.name().ends_with(".ts"));
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    double mb = static_cast<double>(text.size()) / 1e6;
    std::printf(
        "{\"file\":\"%s\",\"bytes\":%zu,\"peak_rss_kb\":%ld,\"rss_before_kb\":%ld,\"peak_mb_per_source_mb\":%.1f}\n",
        argv[i + 1], text.size(), after.ru_maxrss, before.ru_maxrss,
        static_cast<double>(after.ru_maxrss - before.ru_maxrss) / 1024.0 / mb);
    return 0;
  }
  std::string dump_dir;
  if (i + 1 < argc && std::string(argv[i]) == "--dump-dir") {
    dump_dir = argv[i + 1];
    i += 2;
  }
  if (i + 1 < argc && std::string(argv[i]) == "--runs") {
    runs = std::atoi(argv[i + 1]);
    i += 2;
  }
  bool ts = false;
  if (i < argc && std::string(argv[i]) == "--ts") {
    ts = true;
    ++i;
  }
  for (const int first = i; i < argc; ++i) {
    std::string text = read_input(argv[i]);
    ecma::SourceFile file(argv[i], text, 1);
    for (bool maps : {false, true}) {
      const std::string dump = maps && !dump_dir.empty() ? dump_dir + "/" + std::to_string(i - first) : "";
      size_t sink = run_once(file, maps, ts, dump);  // warm-up
      std::vector<double> times;
      for (int r = 0; r < runs; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        sink += run_once(file, maps, ts);
        auto t1 = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double>(t1 - t0).count());
      }
      std::sort(times.begin(), times.end());
      std::printf("{\"tool\":\"solvane\",\"file\":\"%s\",\"maps\":%s,\"bytes\":%zu,\"seconds\":%.6f,\"out\":%zu}\n",
                  argv[i], maps ? "true" : "false", text.size(), times[times.size() / 2], sink);
      std::fflush(stdout);
    }
  }
  return 0;
}
