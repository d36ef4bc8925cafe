// Growth of the compiler with the size of its input, one shape at a time: each shape's module is
// parsed as the bundler parses it and compiled through the bridge with the compiler on, at n and
// at 4n, each run in a fresh process of its own (this program again), the two sizes alternating
// over a few runs. Prints the best and the median time and the peak memory of each size (the
// child's own, from the kernel), their ratios, and last the worst time ratio of all shapes.
// A ratio near 4 is linear, 5 allows n log n.
//
//   bench_compiler_growth [RUNS [SHAPE...]]   the table (RUNS runs of each size, default 3);
//                                             named shapes only when given
//   bench_compiler_growth list                the shapes, with their n and pass
//   bench_compiler_growth print SHAPE N       the compiled module of SHAPE at size N, then one
//                                             line per compiler event (for comparing outputs)
//   bench_compiler_growth source SHAPE N      the input module
//   bench_compiler_growth run SHAPE N         one compilation (what the table's children do):
//                                             prints its seconds and the number of functions
//                                             that did not compile
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"
#include "shapes.h"
#include "zoruz_compiler/bridge/bridge.h"
#include "zoruz_compiler/entrypoint/program.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<growth::Shape> all_shapes() {
  std::vector<growth::Shape> shapes;
  growth::add_shapes_a(shapes);
  growth::add_shapes_b(shapes);
  return shapes;
}

const growth::Shape* find_shape(const std::vector<growth::Shape>& shapes, std::string_view name) {
  for (const auto& shape : shapes)
    if (shape.name == name) return &shape;
  std::fprintf(stderr, "no shape named '%.*s' (see 'list')\n", static_cast<int>(name.size()), name.data());
  return nullptr;
}

struct Compiled {
  double seconds = 0;
  int failed = 0;  // functions that ended in an error instead of compiling
  std::string printed;
  std::vector<std::string> events;
};

// Parses and compiles the module as the bundler does with the compiler on.
Compiled compile_module(const std::string& source, bool print) {
  Compiled out;
  const auto start = Clock::now();
  ecma::ParseOptions options;
  options.syntax = ecma::Syntax::EsJsx;
  options.goal = ecma::Goal::Module;
  ecma::Comments comments;
  auto parsed = ecma::parse_program(source, options, &comments);
  if (!parsed) {
    std::fprintf(stderr, "parse error: %s\n", parsed.error().display().c_str());
    std::exit(1);
  }
  auto plugin = zoruz_compiler_bridge::default_plugin_options();
  plugin.filename = "bench.jsx";
  plugin.panic_threshold = "none";
  const zoruz_compiler_bridge::CompileStep step = zoruz_compiler::entrypoint::program::compile_program;
  auto result = zoruz_compiler_bridge::transform_program(parsed->program, source, comments, std::move(plugin), step);
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (const auto& event : result.events) {
    if (const auto* error = std::get_if<zoruz_compiler_bridge::CompileErrorInFunctionEvent>(&event)) {
      ++out.failed;
      if (print) out.events.push_back("error in function: " + error->detail.reason);
    } else if (const auto* other = std::get_if<zoruz_compiler_bridge::CompileErrorEvent>(&event)) {
      ++out.failed;
      if (print) out.events.push_back("error: " + other->detail.reason);
    } else if (const auto* success = std::get_if<zoruz_compiler_bridge::CompileSuccessEvent>(&event)) {
      if (print)
        out.events.push_back(fmt::format("compiled {}: {} slots, {} blocks, {} values, pruned {} blocks, {} values",
                                         success->fn_name.value_or("<anonymous>"), success->memo_slots,
                                         success->memo_blocks, success->memo_values, success->pruned_memo_blocks,
                                         success->pruned_memo_values));
    } else if (std::holds_alternative<zoruz_compiler_bridge::UnexpectedErrorEvent>(event) ||
               std::holds_alternative<zoruz_compiler_bridge::PipelineErrorEvent>(event)) {
      ++out.failed;
      if (print) out.events.push_back(fmt::format("event {}", zoruz_compiler_bridge::event_tag(event)));
    }
  }
  if (print) out.printed = result.program ? ecma::print_program(result.program->program).code : source;
  return out;
}

struct Sample {
  double seconds = -1;
  long peak_kb = 0;
  int failed = 0;
};

// Runs `self run SHAPE N` in a child process and reads its seconds from a pipe and its peak
// resident set from the kernel.
Sample in_child(const char* self, const std::string& shape, int n) {
  Sample sample;
  int fds[2];
  if (pipe(fds) != 0) return sample;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    const std::string size = std::to_string(n);
    execl(self, self, "run", shape.c_str(), size.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  close(fds[0]);
  if (pid < 0) return sample;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return sample;
  if (std::sscanf(text.c_str(), "%lf %d", &sample.seconds, &sample.failed) != 2) sample.seconds = -1;
  sample.peak_kb = usage.ru_maxrss;
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

struct Sizes {
  double best = 0;
  double median = 0;
  long peak_kb = 0;  // the lowest peak of the runs
  int failed = 0;
};

Sizes summarise(const std::vector<Sample>& samples) {
  Sizes out;
  std::vector<double> times;
  out.peak_kb = samples.front().peak_kb;
  for (const auto& sample : samples) {
    times.push_back(sample.seconds);
    out.peak_kb = std::min(out.peak_kb, sample.peak_kb);
    out.failed = std::max(out.failed, sample.failed);
  }
  out.best = *std::min_element(times.begin(), times.end());
  out.median = median(times);
  return out;
}

int table(const char* self, int runs, const std::vector<growth::Shape>& shapes) {
  double worst = 0;
  std::string worst_name;
  std::printf("%-44s %6s %9s %9s %7s %9s %9s %7s %6s %6s\n", "shape", "n", "best", "median", "MB", "4n best", "median",
              "MB", "time", "memory");
  for (const auto& shape : shapes) {
    std::vector<Sample> small;
    std::vector<Sample> large;
    bool broken = false;
    for (int i = 0; i < runs && !broken; ++i) {
      small.push_back(in_child(self, shape.name, shape.n));
      large.push_back(in_child(self, shape.name, 4 * shape.n));
      broken = small.back().seconds < 0 || large.back().seconds < 0;
    }
    if (broken) {
      std::printf("%-44s %6d  did not finish\n", shape.name.c_str(), shape.n);
      std::fflush(stdout);
      continue;
    }
    const Sizes a = summarise(small);
    const Sizes b = summarise(large);
    const double ratio = b.best / std::max(a.best, 1e-6);
    const double memory = static_cast<double>(b.peak_kb) / static_cast<double>(std::max(a.peak_kb, 1L));
    std::printf(
        "%-44s %6d %8.3fs %8.3fs %7.1f %8.3fs %8.3fs %7.1f %6.2f %6.2f%s\n", shape.name.c_str(), shape.n, a.best,
        a.median, static_cast<double>(a.peak_kb) / 1024, b.best, b.median, static_cast<double>(b.peak_kb) / 1024, ratio,
        memory,
        a.failed + b.failed > 0 ? fmt::format("  ({} / {} functions not compiled)", a.failed, b.failed).c_str() : "");
    std::fflush(stdout);
    if (ratio > worst) {
      worst = ratio;
      worst_name = shape.name;
    }
  }
  std::printf("worst growth per 4x: %.2f (%s)\n", worst, worst_name.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto shapes = all_shapes();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "list") {
    for (const auto& shape : shapes) std::printf("%-44s n=%-6d %s\n", shape.name.c_str(), shape.n, shape.pass.c_str());
    return 0;
  }
  if (argc == 4 && (mode == "print" || mode == "source" || mode == "run")) {
    const auto* shape = find_shape(shapes, argv[2]);
    if (shape == nullptr) return 2;
    const int n = std::atoi(argv[3]);
    const std::string source = shape->source(n);
    if (mode == "source") {
      std::fputs(source.c_str(), stdout);
      return 0;
    }
    const Compiled compiled = compile_module(source, mode == "print");
    if (mode == "run") {
      std::printf("%.6f %d\n", compiled.seconds, compiled.failed);
      return 0;
    }
    std::fputs(compiled.printed.c_str(), stdout);
    for (const auto& event : compiled.events) std::printf("// %s\n", event.c_str());
    return 0;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (argc > 1 && std::atoi(argv[1]) <= 0) {
    std::fprintf(stderr, "usage: %s [RUNS [SHAPE...]] | list | print|source|run SHAPE N\n", argv[0]);
    return 2;
  }
  std::vector<growth::Shape> chosen;
  for (int i = 2; i < argc; ++i) {
    const auto* shape = find_shape(shapes, argv[i]);
    if (shape == nullptr) return 2;
    chosen.push_back(*shape);
  }
  return table("/proc/self/exe", runs, chosen.empty() ? shapes : chosen);
}
