#include "support/stack.h"

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace support {

namespace {

// Kept free below the checking frame: enough for the work a walker does between two checks
// (frames of sanitizer builds are several times larger than optimised ones).
constexpr std::size_t margin = std::size_t{1} << 20;
constexpr std::size_t fresh_size = std::size_t{256} << 20;

std::vector<CarriedState>& carried() {
  static std::vector<CarriedState> states;
  return states;
}

struct Hop {
  const std::function<void()>* body;
  std::vector<void*> state;  // carried() as read on the thread left
};

void* run_hop(void* arg) {
  auto* hop = static_cast<Hop*>(arg);
  for (std::size_t i = 0; i < hop->state.size(); ++i) carried()[i].write(hop->state[i]);
  (*hop->body)();
  return nullptr;
}

}  // namespace

namespace detail {

constinit thread_local std::uintptr_t stack_limit = UINTPTR_MAX;

namespace {

std::uintptr_t find_stack_limit() {
  std::uintptr_t limit = 1;  // an unknown stack never counts as low
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* lo = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &lo, &size) == 0)
      limit = reinterpret_cast<std::uintptr_t>(lo) + std::min(margin, size / 2);
    pthread_attr_destroy(&attr);
  }
  stack_limit = limit;
  return limit;
}

}  // namespace

bool stack_low_slow(std::uintptr_t sp) {
  std::uintptr_t limit = stack_limit;
  if (limit == UINTPTR_MAX) limit = find_stack_limit();
  return sp < limit;
}

}  // namespace detail

bool carry_to_fresh_stacks(CarriedState state) {
  carried().push_back(state);
  return true;
}

void on_fresh_stack(const std::function<void()>& body) {
  Hop hop{&body, {}};
  for (const CarriedState& c : carried()) hop.state.push_back(c.read());
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return body();
  pthread_t thread;
  const bool started =
      pthread_attr_setstacksize(&attr, fresh_size) == 0 && pthread_create(&thread, &attr, run_hop, &hop) == 0;
  pthread_attr_destroy(&attr);
  if (started)
    pthread_join(thread, nullptr);
  else
    body();
}

}  // namespace support
