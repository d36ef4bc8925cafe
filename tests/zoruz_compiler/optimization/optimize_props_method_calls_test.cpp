// Props method calls: the dump after the pass, through the compile harness, equals the reviewed
// golden in goldens/optimize_props_method_calls/. A method call on the props parameter becomes a
// call of the loaded property with the same arguments; calls on an unknown object, an array or a
// hook's result, and a call on props inside a nested function, stay method calls.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "compile_harness.h"

namespace optimize_props_method_calls_test_file {

namespace {

TEST(OptimizePropsMethodCalls, DumpsEqualGoldens) {
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"props_method_call", "function C(props) { const x = props.a; props.onClick(x); return <div />; }"},
      {"other_receivers",
       "function C(props) { const o = g(); o.m(1); const a = [1]; a.push(2); const s = useState(0); s.at(0); "
       "return <div />; }"},
      {"nested_function_left_alone",
       "function C(props) { const f = () => props.onClick(1); return <div onClick={f} />; }"},
  };
  std::vector<compiler_test::GoldenRow> goldens;
  for (const auto& [name, source] : rows) goldens.push_back({name, source, "OptimizePropsMethodCalls"});
  compiler_test::expect_golden_dumps("optimization/goldens/optimize_props_method_calls", goldens);
}

}  // namespace

}  // namespace optimize_props_method_calls_test_file
