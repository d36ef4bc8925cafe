// One size of a growth sweep: generates the input for CASE at size N, runs the work once and
// prints one JSON line with the time and the process's peak resident memory. The sweep script
// runs each size in a process of its own, so that every peak is that size's own.
//   minify-statements  N consecutive expression statements `f(i);` through the minifier
//   parse-exports      a module of N `export const a<i> = <i>;` lines through the parser
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ecma/minify/minify.h"
#include "ecma/parse/parse.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_sweep minify-statements|parse-exports N\n");
    return 2;
  }
  const std::string kind = argv[1];
  const long n = std::atol(argv[2]);
  std::string text;
  for (long i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    text += kind == "parse-exports" ? "export const a" + k + " = " + k + ";\n" : "f(" + k + ");\n";
  }
  const auto t0 = std::chrono::steady_clock::now();
  bool ok = false;
  if (kind == "minify-statements") {
    ok = ecma::minify::minify_source(text, "sweep.js", false).has_value();
  } else if (kind == "parse-exports") {
    ecma::ParseOptions options;
    options.goal = ecma::Goal::Module;
    ok = ecma::parse_program(text, options).has_value();
  } else {
    std::fprintf(stderr, "unknown case %s\n", kind.c_str());
    return 2;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("{\"case\":\"%s\",\"n\":%ld,\"ok\":%s,\"seconds\":%.4f,\"peak_kb\":%ld}\n", kind.c_str(), n,
              ok ? "true" : "false", seconds, usage.ru_maxrss);
  return ok ? 0 : 1;
}
