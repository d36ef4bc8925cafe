// Lowering time against component size: a generated component of N units and one of 4N units
// (each unit a few statements with optional chains, logical and conditional values, calls and
// JSX), each lowered RUNS times; prints the median times and their ratio (about 4 when lowering
// is linear in the size of the function). Then one small component lowered in a module with 4N
// and with 16N other functions (a ratio near 1 when lowering does not scan the whole module).
//
//   bench_lower [N] [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lowering_harness.h"
#include "zoruz_compiler/lowering/build_hir.h"

namespace {

std::string component(int units) {
  std::string body = "const state = useState(0);\nconst s = state[0];\nconst setS = state[1];\n";
  std::string children;
  for (int i = 0; i < units; ++i) {
    body += fmt::format(
        "const v{0} = props.items?.[{0}]?.name ?? 'none';\n"
        "let c{0} = props.a && props.b ? v{0} : s + {0};\n"
        "if (c{0}) {{ c{0} = format(c{0}, props.x.y, v{0}); }} else {{ c{0} = props.f?.(v{0}); }}\n"
        "const e{0} = <div key=\"{0}\" title={{v{0}}} onClick={{setS}}>{{c{0}}} text <Row v={{props.r?.()}} "
        "/></div>;\n",
        i);
    children += fmt::format("{{e{}}}", i);
  }
  return "import { useState } from 'zoruz';\nimport { Row, format } from './ui';\nfunction Component(props) {\n" +
         body + "return <>" + children + "</>;\n}\n";
}

// A small component followed by `others` more functions in the same module: lowering the first
// should not depend on how much else the module holds.
std::string module_with(int others) {
  std::string out = component(4);
  for (int i = 0; i < others; ++i)
    out += fmt::format(
        "export function Other{0}(p) {{ let n = p.n; const f = () => n; n = n + {0}; return <b>{{f()}}</b>; }}\n", i);
  return out;
}

double median_ms(const lowering_test::Input& input, int runs) {
  namespace ast = zoruz_compiler_ast;
  const auto& fn = *ast::node_if<ast::FunctionDeclaration>(&std::get<ast::KnownStatement>(*input.function));
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    auto env =
        zoruz_compiler_hir::environment::Environment::with_config(zoruz_compiler_hir::environment::EnvironmentConfig{});
    const auto start = std::chrono::steady_clock::now();
    auto lowered = zoruz_compiler_lowering::build_hir::lower(&fn, input.scopes, env);
    const auto end = std::chrono::steady_clock::now();
    if (!lowered || !env.errors.details.empty()) {
      std::fprintf(stderr, "lowering failed or recorded errors\n");
      std::exit(1);
    }
    times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 250;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  const auto inputs =
      lowering_test::load_inputs(std::string(SOLVANE_BUILD_DIR) + "/generated/zoruz_compiler/ast/schema.json",
                                 {component(n), component(4 * n), module_with(4 * n), module_with(16 * n)});
  for (const auto& input : inputs) {
    if (!input.function) {
      std::fprintf(stderr, "input error: %s\n", input.error.c_str());
      return 1;
    }
  }
  const double small = median_ms(inputs[0], runs);
  const double large = median_ms(inputs[1], runs);
  std::printf("lower n=%d: %.2f ms, 4n=%d: %.2f ms, ratio %.2f\n", n, small, 4 * n, large, large / small);
  // The same small component in a module of 4n and of 16n other functions.
  const double few = median_ms(inputs[2], runs);
  const double many = median_ms(inputs[3], runs);
  std::printf("one component beside %d functions: %.3f ms, beside %d: %.3f ms, ratio %.2f\n", 4 * n, few, 16 * n, many,
              many / few);
  return 0;
}
