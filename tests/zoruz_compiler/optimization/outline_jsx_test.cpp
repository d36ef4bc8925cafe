// JSX outlining: "OutlineJsx" logs no dump, so each row is the function as the step observer sees
// it after the step, printed with debug_hir, followed by the outlined functions the environment
// then holds; it equals the reviewed golden in goldens/outline_jsx/. A callback's div with a span
// child taking v becomes one element of a generated component that destructures v; a component's
// own tree, a single element, a spread attribute and a locally defined tag stay; two className
// attributes become className and className1, three outside children t, t1 and t2 (the span's
// children come before the div's className, which then clashes with the counter at 3:
// className3); a key stays on the call site only; two trees in one callback give two components,
// the later one first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "compile_harness.h"
#include "testlib/testlib.h"
#include "zoruz_compiler/entrypoint/debug_print.h"

namespace outline_jsx_test_file {

namespace {

std::string outlined_view(const char* source, std::size_t& outlined) {
  auto options = compiler_test::default_options();
  options.environment.enable_jsx_outlining = true;
  std::string text;
  bool first = true;
  compiler_test::observe(
      source, "OutlineJsx",
      [&](const auto& view) {
        if (!first) return;
        first = false;
        // The dump lists the environment's outlined functions after the function.
        text = zoruz_compiler::debug_print::debug_hir(*view.hir, view.env);
        outlined = view.env.outlined_functions.size();
      },
      options);
  return text;
}

std::size_t expected_outlined(const std::string& name) {
  if (name == "two_trees") return 2;
  if (name == "component_body" || name == "single_element" || name == "local_tag" || name == "spread_attribute")
    return 0;
  return 1;
}

TEST(OutlineJsx, ViewsAfterTheStepEqualGoldens) {
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"callback_div_span", "function useFoo(v) { return () => <div><span value={v} /></div>; }"},
      {"component_body", "function C(props) { return <div><span value={props.v} /></div>; }"},
      {"single_element", "function useFoo(v) { return () => <div value={v} />; }"},
      {"class_names", "function useFoo(a, b) { return () => <div className={a}><span className={b} /></div>; }"},
      {"three_children", "function useFoo(a, b, c) { return () => <div><span>{a}{b}{c}</span></div>; }"},
      {"children_after_a_clash",
       "function useFoo(a, b, c) { return () => <div className={a}><span className={b}>{a}{b}{c}</span></div>; }"},
      {"key_attribute", "function useFoo(k, v) { return () => <div key={k}><span value={v} /></div>; }"},
      {"local_tag", "function useFoo(v) { const Local = () => null; return () => <Local><span value={v} /></Local>; }"},
      {"spread_attribute", "function useFoo(p) { return () => <div {...p}><span /></div>; }"},
      {"two_trees", "function useFoo(a) { return () => [<div><span value={a} /></div>, <p><b value={a} /></p>]; }"},
  };
  const bool write = std::getenv("WRITE_GOLDEN") != nullptr;
  for (const auto& [name, source] : rows) {
    SCOPED_TRACE(name);
    const std::string path =
        testlib::source_dir() + "/tests/zoruz_compiler/optimization/goldens/outline_jsx/" + name + ".txt";
    std::size_t outlined = 0;
    const std::string text = outlined_view(source, outlined);
    EXPECT_EQ(outlined, expected_outlined(name));
    ASSERT_FALSE(text.empty());
    if (write) testlib::write_file(path, text);
    EXPECT_EQ(text, testlib::read_file(path)) << source;
    std::size_t again = 0;
    EXPECT_EQ(outlined_view(source, again), text) << "a second compile differs";
  }
}

}  // namespace

}  // namespace outline_jsx_test_file
