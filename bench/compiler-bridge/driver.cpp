// Two modes, single-threaded.
// Default: throughput of the compiler bridge's conversions on the given files: for each file, the
// forward conversion into the compiler AST (source nodes kept), the scope information and the
// conversion back, timed apart from the parse. Files ending in ".flow" are Flow, the rest
// TypeScript with JSX. Prints one JSON line: bytes, the median seconds of the runs for the
// conversions, and for parse plus conversions.
// `--compile`: the Razoz Edavadur against the module transform on the given components (.jsx,
// .tsx), in CPU time of this thread: the module transform of a development web bundle with the
// compiler off; the compiler alone on the module already parsed (the bridge's transform_program
// as the module transform calls it: conversion, compilation, conversion back); and the module
// transform with the compiler on. One JSON line per tool with the median seconds of the runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "../common/module_input.h"
#include "../common/read_input.h"
#include "ecma/parse/parse.h"
#include "solvane/graph/transform/transform.h"
#include "support/stack.h"
#include "zoruz_compiler/bridge/bridge.h"
#include "zoruz_compiler/bridge/convert_ast.h"
#include "zoruz_compiler/bridge/convert_ast_reverse.h"
#include "zoruz_compiler/bridge/convert_scope.h"
#include "zoruz_compiler/entrypoint/program.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Times {
  double convert = 0;
  double total = 0;
};

Times run_once(const std::vector<std::string>& names, const std::vector<std::string>& texts, std::size_t& sink) {
  Times t;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto start = Clock::now();
    ecma::ParseOptions options;
    options.syntax = names[i].ends_with(".flow") ? ecma::Syntax::FlowJsx : ecma::Syntax::Tsx;
    options.goal = ecma::Goal::Module;
    ecma::Comments comments;
    auto ast = ecma::parse_program(texts[i], options, &comments);
    if (!ast) {
      std::fprintf(stderr, "parse error in %s: %s\n", names[i].c_str(), ast.error().display().c_str());
      std::exit(1);
    }
    const auto parsed = Clock::now();
    const auto& module = *ast->program.get<ecma::Module>();
    auto converted = zoruz_compiler_bridge::convert_ast::convert_module(module, texts[i], comments, true);
    const auto scopes = zoruz_compiler_bridge::convert_scope::build_scope_info(module);
    zoruz_compiler_bridge::convert_ast_reverse::ReverseInput input;
    input.source_nodes = &*converted.source_nodes;
    input.await_using_spans = &converted.await_using_spans;
    auto back = zoruz_compiler_bridge::convert_ast_reverse::convert_program(converted.file.program, input);
    if (!back) {
      std::fprintf(stderr, "%s does not convert back: %s\n", names[i].c_str(), back.error().c_str());
      std::exit(1);
    }
    sink += scopes.bindings.size() + back->ast.program.get<ecma::Module>()->body.size();
    const auto done = Clock::now();
    t.convert += std::chrono::duration<double>(done - parsed).count();
    t.total += std::chrono::duration<double>(done - start).count();
  }
  return t;
}

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs[xs.size() / 2];
}

// The seconds of one run of each tool over all files, and what the compiler did in it.
struct CompileTimes {
  double transform = 0;
  double compiler = 0;
  double transform_compiler = 0;
  std::size_t compiled = 0;     // files the compiler gave a new module
  std::size_t diagnostics = 0;  // the compiler's diagnostics over all files
};

CompileTimes compile_once(const std::vector<std::string>& names, const std::vector<std::string>& texts,
                          std::size_t& sink) {
  CompileTimes t;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    solvane_graph::transform::TransformInput input = dev_module_input(names[i], texts[i], "web");
    double start = cpu_seconds();
    auto off = solvane_graph::transform::transform(input);
    t.transform += cpu_seconds() - start;
    input.zoruz_compiler = true;
    start = cpu_seconds();
    auto on = solvane_graph::transform::transform(input);
    t.transform_compiler += cpu_seconds() - start;
    if (!off || !on) {
      std::fprintf(stderr, "%s does not transform: %s\n", names[i].c_str(), (off ? on : off).error().message.c_str());
      std::exit(1);
    }
    sink += off->code.size() + on->code.size();

    // The module transform's parse, then its compiler step.
    ecma::ParseOptions options;
    options.syntax = input.typescript ? ecma::Syntax::Tsx : ecma::Syntax::EsJsx;
    ecma::Comments comments;
    auto ast = ecma::parse_program(texts[i], options, &comments);
    if (!ast) {
      std::fprintf(stderr, "parse error in %s: %s\n", names[i].c_str(), ast.error().display().c_str());
      std::exit(1);
    }
    zoruz_compiler_bridge::PluginOptions plugin = zoruz_compiler_bridge::default_plugin_options();
    plugin.filename = names[i];
    plugin.panic_threshold = "none";
    plugin.zoruz_refresh = input.zoruz_refresh;
    plugin.caller_fixes_parens = true;
    start = cpu_seconds();
    auto compiled = zoruz_compiler_bridge::transform_program(ast->program, texts[i], comments, std::move(plugin),
                                                             zoruz_compiler::entrypoint::program::compile_program);
    t.compiler += cpu_seconds() - start;
    t.compiled += compiled.program.has_value();
    t.diagnostics += compiled.diagnostics.size();
  }
  return t;
}

int compile_mode(int runs, const std::vector<std::string>& names, const std::vector<std::string>& texts,
                 std::size_t bytes) {
  std::size_t sink = 0;
  std::vector<double> transform, compiler, transform_compiler;
  CompileTimes last;
  for (int r = 0; r < runs; ++r) {
    last = compile_once(names, texts, sink);
    transform.push_back(last.transform);
    compiler.push_back(last.compiler);
    transform_compiler.push_back(last.transform_compiler);
  }
  const auto row = [&](const char* tool, const std::vector<double>& seconds) {
    std::printf(
        "{\"tool\":\"%s\",\"files\":%zu,\"bytes\":%zu,\"seconds\":%.6f,\"compiled\":%zu,"
        "\"diagnostics\":%zu,\"sink\":%zu}\n",
        tool, names.size(), bytes, median(seconds), last.compiled, last.diagnostics, sink);
  };
  row("transform", transform);
  row("compiler", compiler);
  row("transform+compiler", transform_compiler);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool compile = false;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (flag == "--compile")
      compile = true;
    else
      break;
  }
  std::vector<std::string> names, texts;
  std::size_t bytes = 0;
  for (; i < argc; ++i) {
    names.emplace_back(argv[i]);
    texts.push_back(read_input(argv[i]));
    bytes += texts.back().size();
  }
  if (compile) {
    // On a build worker's large stack, as in a bundle: on the main thread's the bridge would
    // move each compilation to a thread of its own, whose time this thread's clock misses.
    int status = 1;
    support::on_fresh_stack([&] { status = compile_mode(runs, names, texts, bytes); });
    return status;
  }
  std::size_t sink = 0;
  std::vector<double> convert, total;
  for (int r = 0; r < runs; ++r) {
    const Times t = run_once(names, texts, sink);
    convert.push_back(t.convert);
    total.push_back(t.total);
  }
  std::sort(convert.begin(), convert.end());
  std::sort(total.begin(), total.end());
  std::printf("{\"tool\":\"bridge\",\"bytes\":%zu,\"convert\":%.6f,\"total\":%.6f,\"sink\":%zu}\n", bytes,
              convert[convert.size() / 2], total[total.size() / 2], sink);
  return 0;
}
