// Eight threads that create the process's first environments at once share one base.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "zoruz_compiler/hir/environment.h"

namespace zoruz_compiler_hir {
namespace {

TEST(BuiltinBase, ConcurrentFirstEnvironmentsSeeOneBase) {
  constexpr int THREADS = 8;
  std::vector<const object_shape::ShapeMap*> shape_bases(THREADS);
  std::vector<const globals::GlobalMap*> global_bases(THREADS);
  std::vector<std::string> push_ids(THREADS);
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&, i] {
      auto env = environment::Environment::with_config(environment::EnvironmentConfig{});
      shape_bases[i] = env.shapes.base;
      global_bases[i] = env.globals.base;
      const auto& push = env.shapes.get("BuiltInArray")->properties.at("push");
      push_ids[i] = **push.shape_id();
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < THREADS; ++i) {
    EXPECT_EQ(shape_bases[i], shape_bases[0]);
    EXPECT_EQ(global_bases[i], global_bases[0]);
    EXPECT_EQ(push_ids[i], "<generated_14>");
  }
  // Built once: one base's worth of generated ids.
  EXPECT_EQ(object_shape::GENERATED_SHAPE_ID_COUNTER.load(), 110u);
}

}  // namespace
}  // namespace zoruz_compiler_hir
