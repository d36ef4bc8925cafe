// Lowered control flow against hand-checked texts: block ids in the order each statement and
// expression takes them, operands in their lowering order, the finished graph in reverse
// postorder with dense ids and predecessors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lowering_harness.h"

namespace {

using lowering_test::load_inputs;
using lowering_test::lower_input;

struct Golden {
  const char* name;
  const char* source;
  const char* expected;
};

const std::vector<Golden>& goldens() {
  static const std::vector<Golden> cases = {
#include "lowering_goldens.inc"
  };
  return cases;
}

TEST(LoweringGolden, MatchesHandCheckedText) {
  std::vector<std::string> sources;
  for (const auto& g : goldens()) sources.emplace_back(g.source);
  const auto inputs = load_inputs(std::string(SOLVANE_BUILD_DIR) + "/generated/zoruz_compiler/ast/schema.json", sources);
  ASSERT_EQ(inputs.size(), goldens().size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(goldens()[i].name);
    const auto lowered = lower_input(inputs[i]);
    if (std::getenv("LOWERING_GOLDEN_PRINT") != nullptr) {
      std::string literal;
      for (char c : lowered.text) {
        if (c == '\n') {
          literal += "\\n\"\n    \"";
        } else {
          if (c == '"' || c == '\\') literal += '\\';
          literal += c;
        }
      }
      std::printf("{\"%s\", \"%s\",\n    \"%s\"},\n", goldens()[i].name, goldens()[i].source, literal.c_str());
    }
    EXPECT_EQ(lowered.text, goldens()[i].expected) << "source: " << goldens()[i].source;
    EXPECT_TRUE(lowered.problems.empty()) << ::testing::PrintToString(lowered.problems);
  }
}

}  // namespace
