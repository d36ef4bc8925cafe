// The dump after "InferTypes" against reviewed goldens (goldens/InferTypes/<name>.txt, through the
// compile harness): the types of a component's props and ref parameters, an array pattern with a
// hole, a setter named set... with the state-setter flag on and off, current of a ref-like name
// against current of "Ref", and two primitive returns. The size of the dump of loops nested in
// each other grows with the number of loops, not with its square.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compile_harness.h"
#include "deep_inputs.h"

namespace infer_types_golden_test_file {

namespace {

TEST(InferTypesGolden, DumpsEqualGoldens) {
  const std::vector<compiler_test::GoldenRow> rows = {
      {"InferTypes/props_and_ref",
       "function C(props, ref) { const a = props.x; const b = ref.current; return <div>{a}{b}</div>; }", "InferTypes"},
      {"InferTypes/array_pattern_hole",
       "function C() { const arr = useState(0); const [, b] = arr; const [c, ...rest] = [1, 2, 3]; "
       "return <div>{b}{c}{rest}</div>; }",
       "InferTypes"},
      {"InferTypes/ref_current",
       "function C({fooRef, Ref}) { const a = fooRef.current; const b = Ref.current; return <div>{a}{b}</div>; }",
       "InferTypes"},
      {"InferTypes/two_primitive_returns", "function f(c) { if (c) { return 1; } return 'two'; }", "InferTypes"},
      {"InferTypes/set_count_flag_off",
       "function C() { const setCount = g(); const reset = g(); setCount(1); reset(); return <div />; }", "InferTypes"},
  };
  compiler_test::expect_golden_dumps("typeinference/goldens", rows);
}

TEST(InferTypesGolden, StateSetterFlagOn) {
  auto options = compiler_test::default_options();
  options.environment.enable_treat_set_identifiers_as_state_setters = true;
  compiler_test::expect_golden_dumps(
      "typeinference/goldens",
      {{"InferTypes/set_count_flag_on",
        "function C() { const setCount = g(); const reset = g(); setCount(1); reset(); return <div />; }",
        "InferTypes"}},
      options);
}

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
