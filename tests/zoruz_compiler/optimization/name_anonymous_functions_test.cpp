// Name hints of anonymous functions: the dump after the pass, through the compile harness, equals
// the reviewed golden in goldens/name_anonymous_functions/. The four examples for a component Foo
// (useEffect(), a variable, a JSX attribute, setTimeout() inside the effect), two functions given
// to one call, a custom hook and a callee without a name, a named function expression, and a
// function used nowhere; without a function name, or with the flag off, nothing is named.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "compile_harness.h"

namespace name_anonymous_functions_test_file {

namespace {

zoruz_compiler_bridge::PluginOptions naming_on() {
  auto options = compiler_test::default_options();
  options.environment.enable_name_anonymous_functions = true;
  return options;
}

TEST(NameAnonymousFunctions, DumpsEqualGoldens) {
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"four_examples",
       "function Foo() { useEffect(() => { setTimeout(() => {}); }); const handleClick = () => {}; "
       "return <Button onClick={() => {}} onPress={handleClick} />; }"},
      {"arguments_of_calls",
       "function Foo(props) { const a = props.run(1, () => {}, () => {}); const b = useMyHook(0, () => {}); "
       "const c = g()(() => {}); return <div>{a}{b}{c}</div>; }"},
      {"named_and_unused",
       "function Foo() { const x = function inner() { return () => {}; }; const list = [() => { const y = () => {}; "
       "return y; }]; return <div>{x}{list}</div>; }"},
  };
  std::vector<compiler_test::GoldenRow> goldens;
  for (const auto& [name, source] : rows) goldens.push_back({name, source, "NameAnonymousFunctions"});
  compiler_test::expect_golden_dumps("optimization/goldens/name_anonymous_functions", goldens, naming_on());
}

// The hints the pass gave, in block order of the compiled function's nested functions.
std::vector<std::string> hints_of(const char* source, zoruz_compiler_bridge::PluginOptions options) {
  std::vector<std::string> hints;
  compiler_test::observe(
      source, "PruneUnusedLabelsHIR",
      [&](const auto& view) {
        for (const auto& lowered : view.env.functions)
          if (lowered.name_hint) hints.push_back(*lowered.name_hint);
      },
      std::move(options));
  return hints;
}

TEST(NameAnonymousFunctions, TheFourExamples) {
  const auto hints = hints_of(
      "function Foo() { useEffect(() => { setTimeout(() => {}); }); const handleClick = () => {}; "
      "return <Button onClick={() => {}} onPress={handleClick} />; }",
      naming_on());
  EXPECT_EQ(hints, (std::vector<std::string>{"Foo[useEffect() > setTimeout()]", "Foo[useEffect()]", "Foo[handleClick]",
                                             "Foo[<Button>.onClick]"}));
  EXPECT_TRUE(hints_of("function Foo() { const handleClick = () => {}; return <div onClick={handleClick} />; }",
                       compiler_test::default_options())
                  .empty());
  EXPECT_TRUE(
      hints_of("export default function () { const handleClick = () => {}; return <div onClick={handleClick} />; }",
               naming_on())
          .empty());
}

}  // namespace

}  // namespace name_anonymous_functions_test_file
