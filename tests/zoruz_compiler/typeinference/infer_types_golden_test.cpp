// The size of the "InferTypes" dump of loops nested in each other grows with the number of loops,
// not with its square.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compile_harness.h"
#include "deep_inputs.h"

namespace infer_types_golden_test_file {

namespace {

struct TypeLines {
  std::size_t bytes = 0;    // of the lines that print a type
  std::size_t longest = 0;  // the longest of them
};

TypeLines type_lines(const std::string& text) {
  TypeLines out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = std::min(text.find('\n', start), text.size());
    if (text.find("type: ", start) < end) {
      out.bytes += end - start;
      out.longest = std::max(out.longest, end - start);
    }
    start = end + 1;
  }
  return out;
}

// A variable reassigned inside 50 nested loops has one header phi per loop; its versions' types
// are joins of the same few types at every depth, so doubling the loops about doubles the text of
// the types in the dump, and no type grows.
TEST(InferTypesGolden, NestedLoopDumpGrowsLinearly) {
  const auto half = type_lines(compiler_test::compile(deep_inputs::nested_loops_source(25)).dump("InferTypes"));
  const auto full = type_lines(compiler_test::compile(deep_inputs::nested_loops_source(50)).dump("InferTypes"));
  ASSERT_GT(half.bytes, 0u);
  const double ratio = static_cast<double>(full.bytes) / static_cast<double>(half.bytes);
  EXPECT_LT(ratio, 2.2) << half.bytes << " bytes of types at 25 loops, " << full.bytes << " at 50";
  EXPECT_EQ(full.longest, half.longest);
}

}  // namespace

}  // namespace infer_types_golden_test_file
