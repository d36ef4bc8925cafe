// Growth of the compiler road with the size of its input: each generated module is parsed as the
// bundler parses it and compiled through the bridge (conversion, scopes, compile_program),
// at N and at 4N (the best of five runs each, the sizes alternating, each in a fresh process),
// printing both times and their ratio (about 4 when the cost is linear).
// The inputs: N components in one module, one component holding N nested functions, N arrows
// nested in each other, N statements whose reads reach halfway back to the start, N components
// with blocks, N small components; then N generated unique names of one base, and
// lowering every function of a given file (as the bridge's lowering sweep does).
//
//   bench_lower_growth [N] [FILE]
//   bench_lower_growth parse|compile FILE   one module, parsed only or also compiled (for
//                                           measuring the compiler road's memory from outside)
//   bench_lower_growth steps FILE           compiles, printing the live heap after each step of
//                                           each function of at least 1 MB of heap
//                                           (or 50 ms), with the seconds the step took
//   bench_lower_growth statements N         prints a component of N statements (the input of
//                                           bench/lower-memory)
//   bench_lower_growth far-reads N          the same with reads halfway back to the start
//   bench_lower_growth nested-arrows N      prints a component of N arrows nested in each other
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ecma/parse/parse.h"
#include "support/files.h"
#include "zoruz_compiler/ast/visitor.h"
#include "zoruz_compiler/bridge/bridge.h"
#include "zoruz_compiler/bridge/convert_ast.h"
#include "zoruz_compiler/bridge/convert_scope.h"
#include "zoruz_compiler/entrypoint/imports.h"
#include "zoruz_compiler/entrypoint/pipeline.h"
#include "zoruz_compiler/entrypoint/program.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/lowering/build_hir.h"

namespace {

namespace ast = zoruz_compiler_ast;
namespace vis = zoruz_compiler_ast::visitor;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string components(int n) {
  std::string out = "import { useState } from 'zoruz';\n";
  for (int i = 0; i < n; ++i)
    out += fmt::format(
        "export function C{0}(props) {{ const [v, setV] = useState(props.a); const w = v + {0};\n"
        "  return <div title={{props.t}} onClick={{() => setV(w)}}>{{w}}</div>; }}\n",
        i);
  return out;
}

std::string nested_functions(int n) {
  std::string out = "export function App(props) {\n";
  for (int i = 0; i < n; ++i)
    out += fmt::format("  function f{0}(x) {{ const y = x + {0}; return y * props.k; }}\n", i);
  out += "  return <div>{f0(props.a)}</div>;\n}\n";
  return out;
}

// One component holding n arrows nested in each other around a JSX tree.
std::string nested_arrows(int n) {
  std::string out = "export function App(props) { const f = ";
  for (int i = 0; i < n; ++i) out += "() => ";
  return out + "<div><span value={props.a} /></div>; return <i onClick={f} />; }\n";
}

std::string blocks(int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += fmt::format(
        "export function B{0}(p) {{ if (p.a) {{ const x = p.b + {0}; return <b>{{x}}</b>; }} {{ let y = p.c; y += 1; "
        "}} "
        "return null; }}\n",
        i);
  return out;
}

// One component whose body holds n ordinary statements: const declarations with arithmetic on
// earlier ones, calls, member reads, an if now and then, and a JSX return.
std::string statements(int n, bool far = false) {
  std::string out =
      "import { useState } from 'zoruz';\n\nexport function Big(props) {\n  const [count, setCount] = useState(0);\n  "
      "const v0 = props.a + count;\n";
  for (int i = 1; i < n; ++i) {
    const int a = i - 1;
    // Reads stay near their definitions: a read across k joins makes k phis before redundant-phi
    // elimination, so far reads would measure that instead of the size of the function.
    // With `far`, the second read is halfway back to the start instead (the SSA construction's
    // far reads).
    const int b = far ? i / 2 : i < 8 ? 0 : i - 8;
    switch (i % 8) {
      case 0:
        out += fmt::format("  const v{0} = v{1} + v{2} * {0};\n", i, a, b);
        break;
      case 1:
        out += fmt::format("  const v{0} = Math.max(v{1}, v{2}) - 1;\n", i, a, b);
        break;
      case 2:
        out += fmt::format("  const v{0} = props.items.length + v{1};\n", i, a);
        break;
      case 3:
        out += fmt::format("  const v{0} = format(v{1}, props.label);\n", i, a);
        break;
      case 4:
        out += fmt::format("  const v{0} = (v{1} - v{2}) / 2;\n", i, a, b);
        break;
      case 5:
        out += fmt::format("  const v{0} = props.style.width * v{1};\n", i, a);
        break;
      case 6:
        if (i % 64 == 6)
          out += fmt::format("  let v{0} = v{1};\n  if (v{0} > {0}) {{\n    v{0} = v{2} + 1;\n  }}\n", i, a, b);
        else
          out += fmt::format("  const v{0} = v{1} > v{2} ? v{1} : v{2};\n", i, a, b);
        break;
      default:
        out += fmt::format("  const v{0} = `${{v{1}}}px`;\n  log(v{0});\n", i, a);
        break;
    }
  }
  out += fmt::format("  return <div title={{props.title}} onClick={{() => setCount(count + 1)}}>{{v{0}}}</div>;\n}}\n",
                     n - 1);
  return out;
}

std::string small_components(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += fmt::format("export function S{0}() {{ return <i>{0}</i>; }}\n", i);
  return out;
}

// Parses and compiles the module as the bundler does with the compiler on; returns the seconds.
// `events` (when given) receives the tag of each event the compilation logged.
double compile_module(const std::string& source, bool compile = true, std::vector<std::uint32_t>* events = nullptr) {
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
  if (!compile) return seconds_since(start);
  auto plugin = zoruz_compiler_bridge::default_plugin_options();
  plugin.filename = "bench.jsx";
  plugin.panic_threshold = "none";
  const zoruz_compiler_bridge::CompileStep step = zoruz_compiler::entrypoint::program::compile_program;
  // As the bundler does: the tree is let go once converted and parsed again if needed.
  const zoruz_compiler_bridge::SourceTree tree{[&] {
                                                 parsed->arena.free_blocks();
                                                 *parsed = ecma::Ast{};
                                               },
                                               [&]() -> const ecma::Module* {
                                                 comments = ecma::Comments{};
                                                 auto again = ecma::parse_program(source, options, &comments);
                                                 if (!again) return nullptr;
                                                 *parsed = std::move(*again);
                                                 return parsed->program.get<ecma::Module>();
                                               }};
  auto result =
      zoruz_compiler_bridge::transform_program(parsed->program, source, comments, std::move(plugin), step, tree);
  const double seconds = seconds_since(start);
  if (events != nullptr) {
    for (const auto& event : result.events) {
      events->push_back(zoruz_compiler_bridge::event_tag(event));
      if (const auto* error = std::get_if<zoruz_compiler_bridge::CompileErrorInFunctionEvent>(&event))
        std::fprintf(stderr, "error in function: %s\n", error->detail.reason.c_str());
    }
  }
  return seconds;
}

double unique_names(int n) {
  auto env = zoruz_compiler_hir::environment::Environment::with_config({});
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) static_cast<void>(env.generate_globally_unique_identifier_name("temp"));
  return seconds_since(start);
}

struct CollectFunctions : vis::Visitor {
  std::vector<zoruz_compiler_lowering::build_hir::FunctionNode> functions;
  void enter_function_declaration(const ast::FunctionDeclaration& f, vis::ScopeStack) { functions.emplace_back(&f); }
  void enter_function_expression(const ast::FunctionExpression& f, vis::ScopeStack) { functions.emplace_back(&f); }
  void enter_arrow_function_expression(const ast::ArrowFunctionExpression& f, vis::ScopeStack) {
    functions.emplace_back(&f);
  }
};

// Lowers every function of the file on its own, as the bridge's lowering sweep does.
int lower_file(const std::string& path) {
  auto source = support::files::read_file(path);
  if (!source) {
    std::fprintf(stderr, "%s: unreadable\n", path.c_str());
    return 1;
  }
  const auto start = Clock::now();
  ecma::ParseOptions options;
  options.syntax = path.ends_with(".ts") ? ecma::Syntax::Ts : ecma::Syntax::EsJsx;
  options.goal = ecma::Goal::Module;
  ecma::Comments comments;
  auto parsed = ecma::parse_program(*source, options, &comments);
  const auto* module = parsed ? parsed->program.get<ecma::Module>() : nullptr;
  if (module == nullptr) {
    std::fprintf(stderr, "%s: does not parse as a module\n", path.c_str());
    return 1;
  }
  auto converted = zoruz_compiler_bridge::convert_ast::convert_module(*module, *source, comments, false);
  const auto scopes = zoruz_compiler_bridge::convert_scope::build_scope_info(*module);
  CollectFunctions collect;
  vis::AstWalker walker(scopes);
  for (const auto& statement : converted.file.program.body) {
    if (!walker.walk_statement(collect, statement)) break;
  }
  const double prepared = seconds_since(start);
  std::size_t lowered = 0;
  for (const auto& function : collect.functions) {
    auto env = zoruz_compiler_hir::environment::Environment::with_config({});
    if (zoruz_compiler_lowering::build_hir::lower(function, scopes, env)) ++lowered;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%s: %zu functions (%zu lowered): %.2f s (%.2f s parse, conversion and scopes), peak %ld MB\n",
              path.c_str(), collect.functions.size(), lowered, seconds_since(start), prepared, usage.ru_maxrss / 1024);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && (std::string(argv[1]) == "parse" || std::string(argv[1]) == "compile")) {
    auto source = support::files::read_file(argv[2]);
    if (!source) return 1;
    std::vector<std::uint32_t> events;
    const double seconds = compile_module(*source, std::string(argv[1]) == "compile", &events);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::string tags;
    for (const auto tag : events) tags += fmt::format(" {}", tag);
    std::printf("%s %s: %.2f s, peak %ld MB%s%s\n", argv[1], argv[2], seconds, usage.ru_maxrss / 1024,
                events.empty() ? "" : ", event tags", tags.c_str());
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "steps") {
    auto source = support::files::read_file(argv[2]);
    if (!source) return 1;
    auto live_mb = [] {
      const struct mallinfo2 info = mallinfo2();
      return static_cast<double>(info.uordblks + info.hblkhd) / 1e6;
    };
    // The resident set now and at its highest so far, from /proc.
    auto resident_mb = [](const char* key) {
      std::FILE* status = std::fopen("/proc/self/status", "r");
      if (status == nullptr) return 0.0;
      char line[256];
      long kb = 0;
      while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::string_view(line).starts_with(key)) kb = std::atol(line + std::strlen(key));
      std::fclose(status);
      return static_cast<double>(kb) / 1e3;
    };
    std::printf("%-40s %8s    %8s    %8s\n", "step", "live", "resident", "peak");
    std::printf("%-40s %8.1f MB\n", "parsed", (compile_module(*source, false), live_mb()));
    auto last = Clock::now();
    zoruz_compiler::entrypoint::pipeline::set_step_observer(
        [&](const zoruz_compiler::entrypoint::pipeline::StepView& view) {
          const double live = live_mb();
          const double seconds = seconds_since(last);
          if (live >= 1.0 || seconds >= 0.05)
            std::printf("%-40s %8.1f MB %8.1f MB %8.1f MB %8.3f s\n", std::string(view.step).c_str(), live,
                        resident_mb("VmRSS:"), resident_mb("VmHWM:"), seconds);
          last = Clock::now();
        });
    compile_module(*source);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "nested-arrows") {
    std::fputs(nested_arrows(std::atoi(argv[2])).c_str(), stdout);
    return 0;
  }
  if (argc == 3 && (std::string(argv[1]) == "statements" || std::string(argv[1]) == "far-reads")) {
    std::fputs(statements(std::atoi(argv[2]), std::string(argv[1]) == "far-reads").c_str(), stdout);
    return 0;
  }
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
  struct Row {
    const char* name;
    std::function<double(int)> run;
  };
  const std::vector<Row> rows{
      {"components in one module", [](int k) { return compile_module(components(k)); }},
      {"nested functions in one component", [](int k) { return compile_module(nested_functions(k)); }},
      // A quarter of N deep: from about 2,400 arrows on, lowering refuses the nesting, and a
      // function left uncompiled would make the larger size look cheap.
      {"arrows nested in each other (N/4)", [](int k) { return compile_module(nested_arrows(k / 4)); }},
      {"reads far from their definitions", [](int k) { return compile_module(statements(k, true)); }},
      {"components with blocks", [](int k) { return compile_module(blocks(k)); }},
      {"small components", [](int k) { return compile_module(small_components(k)); }},
      {"unique names of one base", unique_names},
  };
  // The best of five runs of each size, each in a child process of its own: the machine may be
  // shared, and the least disturbed run is the one that measures the code; a fresh process keeps
  // the heap left by earlier runs out of the figure.
  auto in_child = [](const Row& row, int k) {
    int fds[2];
    if (pipe(fds) != 0) return row.run(k);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const double seconds = row.run(k);
      const bool written = write(fds[1], &seconds, sizeof seconds) == static_cast<ssize_t>(sizeof seconds);
      _exit(written ? 0 : 1);
    }
    close(fds[1]);
    double seconds = -1;
    const bool read_all = pid > 0 && read(fds[0], &seconds, sizeof seconds) == static_cast<ssize_t>(sizeof seconds);
    close(fds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return read_all ? seconds : row.run(k);
  };
  // The two sizes alternate, so that a slower spell of a shared machine falls on both.
  for (const auto& row : rows) {
    double small = in_child(row, n);
    double large = in_child(row, 4 * n);
    for (int i = 1; i < 5; ++i) {
      small = std::min(small, in_child(row, n));
      large = std::min(large, in_child(row, 4 * n));
    }
    std::printf("%-36s n=%d: %8.3f s, 4n=%d: %8.3f s, ratio %.2f\n", row.name, n, small, 4 * n, large, large / small);
    std::fflush(stdout);
  }
  if (argc > 2) return lower_file(argv[2]);
  return 0;
}
