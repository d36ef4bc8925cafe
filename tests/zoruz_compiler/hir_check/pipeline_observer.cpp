// Linked into the driver's tests: after every lowering the pipeline runs, the HIR check runs on
// the lowered function and each problem fails the running test.
#include <gtest/gtest.h>

#include "hir_check.h"
#include "zoruz_compiler/entrypoint/pipeline.h"

namespace {

namespace pipeline = zoruz_compiler::entrypoint::pipeline;

class HirCheckObserver : public ::testing::Environment {
 public:
  void SetUp() override {
    pipeline::set_step_observer([](const pipeline::StepView& view) {
      if (view.step != "HIR" || view.hir == nullptr) return;
      for (const auto& problem : hir_check::check_hir(view.env, *view.hir)) ADD_FAILURE() << "HIR check: " << problem;
    });
  }
  void TearDown() override { pipeline::set_step_observer({}); }
};

[[maybe_unused]] ::testing::Environment* const installed =
    ::testing::AddGlobalTestEnvironment(new HirCheckObserver);

}  // namespace
