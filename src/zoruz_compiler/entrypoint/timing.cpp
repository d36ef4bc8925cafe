/*
 * Times passes one after another: the running measurement is held apart and joins the finished
 * list only when it is stopped.
 */
#include "zoruz_compiler/entrypoint/timing.h"

namespace zoruz_compiler {

std::chrono::nanoseconds monotonic_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

void TimingData::start(std::string_view name) {
  if (!enabled_) return;
  stop();
  current_ = Running{std::string(name), clock_()};
}

void TimingData::stop() {
  if (!enabled_ || !current_) {
    current_.reset();
    return;
  }
  auto now = clock_();
  // A clock that goes back gives no time rather than a negative one.
  std::uint64_t elapsed = now > current_->started ? static_cast<std::uint64_t>((now - current_->started).count()) : 0;
  // 1,500,000,000 ns is kept as 1 s and 500,000,000 ns. A name measured twice gets two entries.
  entries_.emplace_back(std::move(current_->name),
                        Duration{elapsed / 1'000'000'000u, static_cast<std::uint32_t>(elapsed % 1'000'000'000u)});
  current_.reset();
}

std::vector<TimingEntry> TimingData::into_entries() && {
  stop();
  std::vector<TimingEntry> out;
  out.reserve(entries_.size());
  for (auto& [name, duration] : entries_) {
    // 1 s and 500,000,000 ns become 1,500,000 µs; a remainder below one microsecond is dropped.
    out.push_back({std::move(name), duration.seconds * 1'000'000u + duration.nanoseconds / 1'000u});
  }
  entries_.clear();
  return out;
}

}  // namespace zoruz_compiler
