/*
 * Drives the pass timer with a clock set by hand, so that durations are exact. Starting a pass
 * closes the one before it, and taking the entries closes the last. Durations are kept in whole
 * microseconds.
 */
#include "zoruz_compiler/entrypoint/timing.h"

#include <gtest/gtest.h>

#include <memory>

namespace zoruz_compiler {
namespace {

// A clock that reads whatever the test last set.
struct TestClock {
  // Shared with each clock handed out, so `set` also reaches a clock that the timer already holds.
  std::shared_ptr<std::chrono::nanoseconds> now = std::make_shared<std::chrono::nanoseconds>(0);
  TimingClock clock() const {
    return [now = now] { return *now; };
  }
  void set(std::int64_t ns) const { *now = std::chrono::nanoseconds(ns); }
};

TEST(Timing, ConsecutivePasses) {
  TestClock clock;
  TimingData timing(true, clock.clock());
  clock.set(1'000);
  timing.start("a");
  clock.set(5'000);
  timing.start("b");
  // Pass `b` ran for 12,999 - 5,000 = 7,999 ns, which is recorded as 7.
  clock.set(12'999);
  EXPECT_EQ(std::move(timing).into_entries(), (std::vector<TimingEntry>{{"a", 4}, {"b", 7}}));
}

TEST(Timing, StopRules) {
  TestClock clock;
  TimingData timing(true, clock.clock());
  timing.stop();
  timing.start("lower");
  clock.set(1'999'999'999);
  timing.stop();
  clock.set(3'000'000'000);
  // The pass is already closed, so this second stop adds no entry and does not stretch the first.
  timing.stop();
  timing.start("lower");
  clock.set(2'000'000'000);  // a clock that went back gives zero
  EXPECT_EQ(std::move(timing).into_entries(), (std::vector<TimingEntry>{{"lower", 1'999'999}, {"lower", 0}}));
}

TEST(Timing, MicrosecondsDropTheRemainder) {
  TestClock clock;
  TimingData timing(true, clock.clock());
  timing.start("PruneMaybeThrows");
  clock.set(1'000'999'999);  // 1 s and 999,999 ns
  EXPECT_EQ(std::move(timing).into_entries(), (std::vector<TimingEntry>{{"PruneMaybeThrows", 1'000'999}}));
}

TEST(Timing, DisabledRecordsNothing) {
  TestClock clock;
  TimingData timing(false, clock.clock());
  timing.start("a");
  clock.set(10'000);
  timing.stop();
  timing.start("b");
  EXPECT_TRUE(std::move(timing).into_entries().empty());
}

}  // namespace
}  // namespace zoruz_compiler
