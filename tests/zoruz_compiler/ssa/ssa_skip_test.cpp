// Reads far from their definitions skip the stretches of blocks where their variable has no
// answer: each source goes through the SSA steps once with every phi built and once with the
// skips, and after the removal of redundant phis the two agree exactly (every identifier's
// number, every phi and operand, the number of identifiers taken), as they do after instruction
// kinds. The sources put between definition and read the joins of ifs, ternaries, switches,
// logical chains, loops, try blocks, labelled breaks and early returns, with a nested function
// reading across them, a second read of the same variable further on, and a real join below
// the skipped stretches; for the sources marked so, the skips are seen to happen.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ssa_harness.h"

namespace ssa_skip_test_file {

namespace {

struct Row {
  std::string source;
  bool skips;  // the step's own result leaves phis out
};

// The texts joined.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) out.append(part);
  return out;
}

// Statements whose second read reaches halfway back, across the ternaries and ifs between.
std::string halfway_reads(int n) {
  std::string out = "function f(p) { const v0 = p.a;\n";
  for (int i = 1; i < n; ++i) {
    const std::string v = cat({"v", std::to_string(i)}), a = cat({"v", std::to_string(i - 1)});
    const std::string b = cat({"v", std::to_string(i / 2)}), k = std::to_string(i);
    switch (i % 4) {
      case 0:
        out += cat({"const ", v, " = ", a, " > ", b, " ? ", a, " : ", b, ";\n"});
        break;
      case 1:
        out += cat({"let ", v, " = ", a, "; if (", v, " > ", k, ") { ", v, " = ", b, "; }\n"});
        break;
      case 2:
        out += cat({"const ", v, " = ", a, " ?? ", b, ";\n"});
        break;
      default:
        out += cat({"const ", v, " = g(", a, ");\n"});
        break;
    }
  }
  return out + cat({"return v", std::to_string(n - 1), "; }"});
}

TEST(SsaSkip, SameResultAsEveryPhi) {
  const std::string ifs = "if (b) { b(); } else { c(); } if (c) { c(); } else { d(); } ";
  const std::vector<Row> rows = {
      {"function f(a, b, c, d) { let x = a; " + ifs + "if (d) { d(); } return x; }", true},
      {"function f(a, b, c, d, e) { let x = a; if (b) { x = 1; } if (c) { if (d) { d(); } else { e(); } } "
       "else { if (e) { e(); } else { d(); } } " +
           ifs + "return x; }",
       true},
      {"function f(a, b, c, d) { let x = a; " + ifs + "const y = x; " + ifs + ifs + "return x + y; }", true},
      {"function f(a, b, c, n) { let x = a; let i = 0; while (i < n) { i = i + 1; } " + ifs +
           "const g = () => x + i; return g; }",
       true},
      {"function f(a, b, c, d) { let x = a; const t = b ? c : d; const u = c && d; const w = d ?? b; " + ifs +
           "return x + t + u + w; }",
       true},
      {"function f(a, b, c, d) { let x = a; switch (b) { case 1: c(); break; case 2: d(); default: b(); } " + ifs +
           "return x; }",
       true},
      {"function f(a, b, c, d) { let x = a; " + ifs + "if (d) { return 1; } " + ifs + "return x; }", true},
      {"function f(a, b, c, d) { let x = a; " + ifs + "for (let i = 0; i < b; i++) { if (i) { x = i; } } " + ifs +
           "return x; }",
       true},
      {"function f(a, b, c, d) { let x = a; " + ifs + "try { c(); } catch (e) { d(e); } " + ifs + "return x; }", false},
      {"function f(a, b, c, d) { let x = a; " + ifs + "label: { if (b) { break label; } c(); } " + ifs + "return x; }",
       false},
      {"function f(a, b, c, d) { let x = a; " + ifs + "if (b) { x = 2; } else { " + ifs + "} " + ifs + "return x; }",
       true},
      {"function f(a, b, c, d) { let x = a; " + ifs + "const g = () => { " + ifs + "return x; }; " + ifs +
           "return g; }",
       true},
      {"function f(a, b, c, d) { " + ifs + "while (b) { if (c) { d(); } else { c(); } " + ifs + "b = x; var x = a; } " +
           "return b; }",
       false},
      {halfway_reads(120), true},
  };
  std::vector<std::string> sources;
  for (const auto& row : rows) sources.push_back(row.source);
  const auto inputs =
      lowering_test::load_inputs(std::string(SOLVANE_BUILD_DIR) + "/generated/zoruz_compiler/ast/schema.json", sources);
  ASSERT_EQ(inputs.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].source);
    ASSERT_EQ(inputs[i].error, "");
    const auto every = ssa_test::run_steps(lowering_test::lower_input(inputs[i]), true);
    const auto skipped = ssa_test::run_steps(lowering_test::lower_input(inputs[i]), false);
    EXPECT_EQ(skipped.error, every.error);
    EXPECT_EQ(skipped.phi, every.phi);
    EXPECT_EQ(skipped.kinds, every.kinds);
    EXPECT_EQ(skipped.identifiers, every.identifiers);
    EXPECT_TRUE(every.problems.empty()) << ::testing::PrintToString(every.problems);
    EXPECT_TRUE(skipped.problems.empty()) << ::testing::PrintToString(skipped.problems);
    if (rows[i].skips) {
      EXPECT_NE(skipped.ssa, every.ssa);
    }
  }
}

}  // namespace

}  // namespace ssa_skip_test_file
