// The text after each SSA step against hand-checked texts: new versions and their numbering,
// phis with their operands in predecessor order (a loop's back-edge operand among them), redundant
// phis removed and their uses renamed, and instruction kinds after reassignment. Every step leaves
// a graph the HIR check accepts, and two runs give the same text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ssa_harness.h"

namespace ssa_golden_test_file {

namespace {

struct Golden {
  const char* name;
  const char* source;
  const char* step;  // "SSA", "EliminateRedundantPhi" or "RewriteInstructionKindsBasedOnReassignment"
  const char* expected;
};

const std::vector<Golden>& goldens() {
  static const std::vector<Golden> cases = {
#include "ssa_goldens.inc"
  };
  return cases;
}

const std::string& text_of(const ssa_test::Staged& staged, std::string_view step) {
  if (step == "SSA") return staged.ssa;
  if (step == "EliminateRedundantPhi") return staged.phi;
  return staged.kinds;
}

std::vector<lowering_test::Input> load() {
  std::vector<std::string> sources;
  for (const auto& g : goldens()) sources.emplace_back(g.source);
  return lowering_test::load_inputs(std::string(SOLVANE_BUILD_DIR) + "/generated/zoruz_compiler/ast/schema.json",
                                    sources);
}

std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c == '\n' ? std::string("\\n\"\n    \"") : std::string(1, c);
  }
  return out;
}

TEST(SsaGolden, MatchesHandCheckedText) {
  const auto inputs = load();
  ASSERT_EQ(inputs.size(), goldens().size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto& g = goldens()[i];
    SCOPED_TRACE(g.name);
    const auto staged = ssa_test::run_steps(inputs[i]);
    ASSERT_EQ(staged.error, "") << g.source;
    const auto& text = text_of(staged, g.step);
    if (std::getenv("SSA_GOLDEN_PRINT") != nullptr) {
      std::printf("{\"%s\", \"%s\", \"%s\",\n    \"%s\"},\n", g.name, escape(g.source).c_str(), g.step,
                  escape(text).c_str());
    }
    EXPECT_EQ(text, g.expected) << "source: " << g.source;
    EXPECT_TRUE(staged.problems.empty()) << ::testing::PrintToString(staged.problems);
  }
}

TEST(SsaGolden, TwoRunsGiveTheSameText) {
  const auto inputs = load();
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(goldens()[i].name);
    const auto first = ssa_test::run_steps(inputs[i]);
    const auto second = ssa_test::run_steps(inputs[i]);
    EXPECT_EQ(first.ssa, second.ssa);
    EXPECT_EQ(first.phi, second.phi);
    EXPECT_EQ(first.kinds, second.kinds);
  }
}

}  // namespace

}  // namespace ssa_golden_test_file
