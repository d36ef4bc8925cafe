// The dump after each SSA step against reviewed goldens (goldens/<step>/<name>.txt, through the
// compile harness): new versions and their numbering, phis with their operands in predecessor
// order (a loop's back-edge operand among them), redundant phis removed and their uses renamed
// (two phis in one block, a nested function's uses), context variables left unversioned, and
// instruction kinds after reassignment (of values the clean-ups before it cannot fold away).
// Every step leaves a graph the HIR check accepts (the harness runs it), and two compiles give
// the same dump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compile_harness.h"

namespace ssa_golden_test_file {

namespace {

struct Row {
  const char* name;
  const char* step;
  const char* source;
};

TEST(SsaGolden, DumpsEqualGoldens) {
  const std::vector<Row> rows = {
      {"straight_line", "SSA", "function f(a) { let x = a; x = x + 1; return x; }"},
      {"if_join", "SSA", "function f(a) { let x = 1; if (a) { x = 2; } return x; }"},
      {"loop_back_edge", "SSA", "function f(n) { let i = 0; while (i < n) { i = i + 1; } return i; }"},
      {"loop_read_only", "SSA", "function f(n, a) { let x = a; while (n) { n = x; } return x; }"},
      {"loop_read_only", "EliminateRedundantPhi", "function f(n, a) { let x = a; while (n) { n = x; } return x; }"},
      {"two_phis_one_block", "SSA",
       "function f(a, b, c) { let x = a; let y = b; while (c) { y = y + 1; } return x + y; }"},
      {"two_phis_one_block", "EliminateRedundantPhi",
       "function f(a, b, c) { let x = a; let y = b; while (c) { y = y + 1; } return x + y; }"},
      {"same_version_both_ways", "SSA", "function f(a, b) { let x = a; if (b) { b(); } else { a(); } return x; }"},
      {"same_version_both_ways", "EliminateRedundantPhi",
       "function f(a, b) { let x = a; if (b) { b(); } else { a(); } return x; }"},
      {"nested_function", "SSA", "function f(a) { let x = a; if (a) { x = 1; } const g = (y) => x + y; return g; }"},
      {"nested_function", "EliminateRedundantPhi",
       "function f(a) { let x = a; if (a) { x = 1; } const g = (y) => x + y; return g; }"},
      {"spread_param", "SSA", "function f(a, ...rest) { return rest; }"},
      {"context_variable", "SSA", "function f() { let x = 0; const g = () => { x = 1; }; g(); return x; }"},
      {"kinds", "RewriteInstructionKindsBasedOnReassignment",
       "function f(a, b) { const x = a; let u = a; let y = a; y = b; let z; z = b; a = b; let w = a; w++; "
       "const [p, q] = a; let m, n; [m, n] = a; let [r] = a; r = b; return x + u + y + z + w + p + q + m + n + r; }"},
  };
  std::vector<compiler_test::GoldenRow> goldens;
  for (const auto& row : rows) goldens.push_back({std::string(row.step) + "/" + row.name, row.source, row.step});
  compiler_test::expect_golden_dumps("ssa/goldens", goldens);
}

}  // namespace

}  // namespace ssa_golden_test_file
