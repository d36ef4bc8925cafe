#pragma once
// How long each pass of a module's compilation takes. Measurements never nest: starting one
// closes the one running. A disabled instance records nothing.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zoruz_compiler {

// One finished measurement as the compile result reports it.
struct TimingEntry {
  std::string name;
  std::uint64_t duration_us = 0;
  friend bool operator==(const TimingEntry&, const TimingEntry&) = default;
};

// Reads a monotonic instant; tests put their own clock in.
using TimingClock = std::function<std::chrono::nanoseconds()>;

// The system's monotonic clock.
std::chrono::nanoseconds monotonic_now();

class TimingData {
 public:
  explicit TimingData(bool enabled, TimingClock clock = monotonic_now) : enabled_(enabled), clock_(std::move(clock)) {}

  bool enabled() const { return enabled_; }
  // Closes the running measurement, then starts one under `name`.
  void start(std::string_view name);
  // Records the running measurement, if any.
  void stop();
  // Stops, then hands out every measurement in the order recorded.
  std::vector<TimingEntry> into_entries() &&;

 private:
  struct Duration {
    std::uint64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
  };
  struct Running {
    std::string name;
    std::chrono::nanoseconds started;
  };

  std::vector<std::pair<std::string, Duration>> entries_;
  std::optional<Running> current_;
  bool enabled_;
  TimingClock clock_;
};

}  // namespace zoruz_compiler
