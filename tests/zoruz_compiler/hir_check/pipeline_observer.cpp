// Linked into every compiler test executable and sweep: after every step the pipeline runs, the
// checks that step must keep true run on the function (see zoruz_compiler/hir/verify.h), and each problem fails
// the running test.
#include <gtest/gtest.h>

#include "zoruz_compiler/entrypoint/pipeline.h"
#include "zoruz_compiler/hir/verify.h"

// Named by the library's link options, so that every executable linking the library keeps this
// object (and its test environment) even when nothing else refers to it.
extern "C" void solvane_hir_check_observer_anchor() {}

namespace pipeline_observer_file {

namespace pipeline = zoruz_compiler::entrypoint::pipeline;

class HirCheckObserver : public ::testing::Environment {
 public:
  void SetUp() override {
    pipeline::set_step_observer([](const pipeline::StepView& view) {
      if (view.hir == nullptr) return;
      for (const auto& problem : zoruz_compiler_hir::verify::check_after_step(view.step, view.env, *view.hir)) {
        ADD_FAILURE() << "HIR check after " << view.step << ": " << problem;
      }
    });
  }
  void TearDown() override { pipeline::set_step_observer({}); }
};

[[maybe_unused]] ::testing::Environment* const installed = ::testing::AddGlobalTestEnvironment(new HirCheckObserver);

}  // namespace pipeline_observer_file
