// Function outlining: the dump after the pass, through the compile harness, equals the reviewed
// golden in goldens/outline_functions/ (the dump lists the outlined functions after the
// function). A handler that captures nothing becomes a load of a new global name; a function that
// reads a prop stays; of two nested functions that capture nothing the inner one goes first, then
// the outer one (whose copy loads the inner one's name); a named function
// expression and an object method stay; two functions with one name hint get two names. With the
// flag off the step does not run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "compile_harness.h"

namespace outline_functions_test_file {

namespace {

TEST(OutlineFunctions, DumpsEqualGoldens) {
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"handler", "function C() { const handler = () => console.log('x'); return <div onClick={handler} />; }"},
      {"captures_and_inner",
       "function C(props) { const a = () => props.x; const c = () => { const b = () => 1; return b; }; "
       "return <div a={a} c={c} />; }"},
      {"named_and_method",
       "function C() { const f = function named() { return 1; }; const o = { m() { return () => 2; } }; "
       "return <div f={f} o={o} />; }"},
  };
  std::vector<compiler_test::GoldenRow> goldens;
  for (const auto& [name, source] : rows) goldens.push_back({name, source, "OutlineFunctions"});
  compiler_test::expect_golden_dumps("optimization/goldens/outline_functions", goldens);

  auto naming = compiler_test::default_options();
  naming.environment.enable_name_anonymous_functions = true;
  compiler_test::expect_golden_dumps(
      "optimization/goldens/outline_functions",
      {{"same_name_hint", "function C() { useEffect(() => {}); useEffect(() => {}, []); return <div />; }",
        "OutlineFunctions"}},
      naming);
}

TEST(OutlineFunctions, NamesAndTheFlag) {
  const char* source = "function C() { const a = () => 1; const b = () => 2; return <div a={a} b={b} />; }";
  std::vector<std::string> names;
  compiler_test::observe(source, "OutlineFunctions", [&](const auto& view) {
    for (const auto& [outlined, type] : view.env.outlined_functions) {
      EXPECT_FALSE(type.has_value());
      names.push_back(outlined.id.value_or("-"));
    }
  });
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0], names[1]);

  auto off = compiler_test::default_options();
  off.environment.enable_function_outlining = false;
  const auto steps = compiler_test::compile(source, off).steps();
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "OutlineFunctions"), 0);
  EXPECT_NE(std::find(steps.begin(), steps.end(), "PruneUnusedLabelsHIR"), steps.end());
}

}  // namespace

}  // namespace outline_functions_test_file
