#include "zoruz_compiler/hir/function_memory.h"

#include <cstdio>
#include "support/stack.h"

namespace zoruz_compiler_hir {

namespace function_memory_detail {
constinit thread_local support::BumpResource* current = nullptr;
}  // namespace function_memory_detail

namespace {
// A walk moved to a fresh stack goes on taking the memory of the function it compiles (the thread
// it left waits meanwhile, so the resource is never used by two threads at once).
[[maybe_unused]] const bool carried = support::carry_to_fresh_stacks(
    {[]() -> void* { return function_memory_detail::current; },
     [](void* resource) { function_memory_detail::current = static_cast<support::BumpResource*>(resource); }});
}  // namespace

FunctionMemoryScope::FunctionMemoryScope() : outer_(function_memory_detail::current) {
  function_memory_detail::current = &resource_;
}

FunctionMemoryScope::~FunctionMemoryScope() { function_memory_detail::current = outer_; }

}  // namespace zoruz_compiler_hir
