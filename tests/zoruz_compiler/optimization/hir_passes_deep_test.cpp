// Nested functions in depth through the passes of this directory that walk nested functions
// (inlining of immediately invoked functions, JSX outlining, name hints, function outlining), on a
// build-driver worker's stack: arrows nested in each other around a tree of JSX, and immediately
// invoked arrows nested in each other. Each compile ends in generated code or a diagnostic;
// nothing crashes.
#include <gtest/gtest.h>

#include <string>

#include "compile_harness.h"
#include "deep_inputs.h"
#include "worker_stack.h"

namespace hir_passes_deep_test_file {

namespace {

using deep_inputs::repeat;

TEST(HirPassesDeep, NestedArrowsThroughEveryPass) {
  auto options = compiler_test::default_options();
  options.environment.enable_jsx_outlining = true;
  options.environment.enable_name_anonymous_functions = true;
  // The debug dumps print each nested function inside the one around it: quadratic in the depth.
  options.debug_logging = false;
  ast_test::on_worker_stack([&] {
    for (int depth : {200, 1000}) {
      SCOPED_TRACE(depth);
      const std::string arrows =
          "function useF(a) { const f = " + repeat("() => ", depth) + "<div><span value={a} /></div>; return f; }";
      const std::string iifes =
          "function useG(a) { const x = " + repeat("(() => ", depth) + "a" + repeat(")()", depth) + "; return x; }";
      for (const auto& source : {arrows, iifes}) {
        const auto compiled = compiler_test::compile(source, options);
        ASSERT_EQ(compiled.parse_error, "");
        for (const auto& error : compiled.errors()) EXPECT_EQ(error.find("Invariant"), std::string::npos) << error;
      }
    }
  });
}

}  // namespace

}  // namespace hir_passes_deep_test_file
