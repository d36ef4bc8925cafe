#pragma once
// Deep trees on bounded stacks. Walkers that recurse check `stack_low()` on the way down; when
// little of the current thread's stack is left, the rest of the walk continues on a fresh
// thread with a large stack (`on_fresh_stack`) while this one waits. Input depth then costs
// memory, never a stack overflow, whatever stack the caller runs on.

#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace support {

namespace detail {
// The address below which this thread's stack counts as low; 0 until first asked for.
extern thread_local std::uintptr_t stack_limit __attribute__((tls_model("initial-exec")));
std::uintptr_t find_stack_limit();
}  // namespace detail

// Less than a safety margin of the current thread's stack is left.
inline bool stack_low() {
  std::uintptr_t limit = detail::stack_limit;
  if (limit == 0) limit = detail::find_stack_limit();
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < limit;
}

// Runs body to its end on a new thread with a large stack (on this thread when none can be made).
// The fresh thread first takes over the carried thread-local state of this one.
void on_fresh_stack(const std::function<void()>& body);

// Thread-local state a walk must find unchanged when it moves to a fresh stack (the installed
// hygiene table, for one): `read` gives it on the thread left, `write` sets it on the fresh one.
struct CarriedState {
  void* (*read)();
  void (*write)(void*);
};
// Registers state to carry; called once, at static initialisation, by the code that owns it.
bool carry_to_fresh_stacks(CarriedState state);

// Calls f() here, or on a fresh stack when this one runs low, and gives back its result.
template <class F>
decltype(auto) deep_call(F&& f) {
  using R = std::invoke_result_t<F&>;
  if (!stack_low()) return std::forward<F>(f)();
  if constexpr (std::is_void_v<R>) {
    on_fresh_stack([&] { f(); });
  } else if constexpr (std::is_reference_v<R>) {
    std::remove_reference_t<R>* r = nullptr;
    on_fresh_stack([&] { r = &f(); });
    return static_cast<R>(*r);
  } else {
    std::optional<R> r;
    on_fresh_stack([&] { r.emplace(f()); });
    return R(std::move(*r));
  }
}

}  // namespace support
