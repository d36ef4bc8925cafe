// Lowered control flow against hand-checked texts: block ids in the order each statement and
// expression takes them, operands in their lowering order, the finished graph in reverse
// postorder with dense ids and predecessors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lowering_harness.h"

namespace lowering_golden_test_file {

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
#include "lowering_expression_goldens.inc"
#include "lowering_goldens.inc"
  };
  return cases;
}

TEST(LoweringGolden, MatchesHandCheckedText) {
  std::vector<std::string> sources;
  for (const auto& g : goldens()) sources.emplace_back(g.source);
  const auto inputs =
      load_inputs(std::string(SOLVANE_BUILD_DIR) + "/generated/zoruz_compiler/ast/schema.json", sources);
  ASSERT_EQ(inputs.size(), goldens().size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(goldens()[i].name);
    const auto lowered = lower_input(inputs[i]);
    if (std::getenv("LOWERING_GOLDEN_PRINT") != nullptr) {
      auto escape = [](std::string_view text) {
        std::string out;
        for (char c : text) {
          if (c == '"' || c == '\\') out += '\\';
          out += c == '\n' ? std::string("\\n\"\n    \"") : std::string(1, c);
        }
        return out;
      };
      std::printf("{\"%s\", \"%s\",\n    \"%s\"},\n", goldens()[i].name, escape(goldens()[i].source).c_str(),
                  escape(lowered.text).c_str());
    }
    EXPECT_EQ(lowered.text, goldens()[i].expected) << "source: " << goldens()[i].source;
    EXPECT_TRUE(lowered.problems.empty()) << ::testing::PrintToString(lowered.problems);
  }
}

}  // namespace

}  // namespace lowering_golden_test_file
