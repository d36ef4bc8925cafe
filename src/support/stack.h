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
// The address below which this thread's stack counts as low; the highest address until first
// asked for, so that the first test on a thread takes the slow path, which finds it. Constant
// initialised: a read needs no call to a thread-local initialiser.
extern thread_local constinit std::uintptr_t stack_limit __attribute__((tls_model("initial-exec")));
// The test past the fast one: finds the limit on a thread's first test.
bool stack_low_slow(std::uintptr_t sp);

// The stack pointer, read without making the caller set up a frame pointer.
inline std::uintptr_t stack_pointer() {
#if defined(__x86_64__) || defined(__aarch64__)
  std::uintptr_t sp;
#if defined(__x86_64__)
  asm("mov %%rsp, %0" : "=r"(sp));
#else
  asm("mov %0, sp" : "=r"(sp));
#endif
  return sp;
#else
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
#endif
}
}  // namespace detail

// Less than a safety margin of the current thread's stack is left.
inline bool stack_low() {
  const std::uintptr_t sp = detail::stack_pointer();
  if (sp >= detail::stack_limit) [[likely]]
    return false;
  return detail::stack_low_slow(sp);
}

// The fast half of stack_low(): false means the stack is not low; true means it may be (or this
// thread has not tested yet), and on_low_stack then tells.
inline bool stack_maybe_low() { return detail::stack_pointer() < detail::stack_limit; }

// Runs body to its end on a new thread with a large stack (on this thread when none can be made).
// The fresh thread first takes over the carried thread-local state of this one.
void on_fresh_stack(const std::function<void()>& body);

// After stack_maybe_low(): runs body on a fresh stack when this one is low, else here. Out of
// line and taking the body by value (a lambda of a few references travels in registers), so that
// the walker's own path sets up no frame for it and its calls stay tail calls.
template <class F>
[[gnu::noinline, gnu::cold]] void on_low_stack(F body) {
  if (stack_low())
    on_fresh_stack(std::function<void()>(body));
  else
    body();
}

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
