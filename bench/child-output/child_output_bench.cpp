// A helper program (the krova config probe's road) that writes without end to standard error:
// the time to drain 1×, 2×, 4× and 8× the base amount and this process's peak memory after
// each run. The time grows with the amount; the peak memory stays flat, as only a bounded tail
// of standard error is kept.
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSOLVANE_BENCH=ON
//   cmake --build build/release --target child_output_bench && build/release/bench/child-output/child_output_bench
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "solvane/expo/tool.h"

int main(int argc, char** argv) {
  const long base_mb = argc > 1 ? std::stol(argv[1]) : 256;
  std::printf("%10s %10s %14s\n", "stderr MB", "seconds", "peak RSS MB");
  for (long factor : {1, 2, 4, 8}) {
    const long mb = base_mb * factor;
    const std::string script = "head -c " + std::to_string(mb) + "M /dev/zero >&2; printf '{\"ok\":true}' >&3";
    const auto start = std::chrono::steady_clock::now();
    auto run = solvane_expo::detail::run_tool("sh", {"-c", script}, "/tmp", std::chrono::minutes(10), true);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%10ld %10.2f %14.1f%s\n", mb, seconds, static_cast<double>(usage.ru_maxrss) / 1024.0,
                run.output ? "" : "  (no report)");
  }
  return 0;
}
