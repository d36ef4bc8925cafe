#pragma once
// The memory of one function's compilation: a `FunctionMemoryScope` at the start of each
// function's compilation installs a fresh `support::BumpResource` as the thread's current one,
// and releases it, with everything still in it, when the scope ends. Containers whose allocator
// is a `FunctionAllocator` take their memory from the resource current when they are made (the
// heap outside any scope: tests that build HIR by hand), so a pass's tables and lists cost a
// pointer bump and sit together, and nothing of them is freed piece by piece at the end.
//
// Nothing made with a `FunctionAllocator` may outlive its function's compilation: what leaves the
// compiler (the generated code, diagnostics, names merged into the program) uses plain
// containers. A scope opened while another is open (an outlined function compiled while its
// parent is) installs its own resource and puts the outer one back when it ends.
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "support/bump_resource.h"

namespace zoruz_compiler_hir {

namespace function_memory_detail {
extern constinit thread_local support::BumpResource* current;
}  // namespace function_memory_detail

// The resource of the function being compiled on this thread; null (the heap) outside any scope.
inline support::BumpResource* function_memory() { return function_memory_detail::current; }

class FunctionMemoryScope {
 public:
  FunctionMemoryScope();
  ~FunctionMemoryScope();
  FunctionMemoryScope(const FunctionMemoryScope&) = delete;
  FunctionMemoryScope& operator=(const FunctionMemoryScope&) = delete;

  const support::BumpResource& resource() const { return resource_; }

 private:
  support::BumpResource resource_;
  support::BumpResource* outer_;
};

// An allocator that takes the current function's memory (or the heap) when it is made, and keeps
// it. A copy of a container takes the memory current at the copy; a moved or swapped container
// keeps its own; a container assigned from one of another memory copies the elements into its
// own.
template <class T>
class FunctionAllocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::false_type;
  using propagate_on_container_move_assignment = std::false_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  FunctionAllocator() noexcept : resource_(function_memory()) {}
  explicit FunctionAllocator(support::BumpResource* resource) noexcept : resource_(resource) {}
  template <class U>
  FunctionAllocator(const FunctionAllocator<U>& other) noexcept  // NOLINT: rebinding is implicit
      : resource_(other.resource()) {}

  T* allocate(std::size_t n) {
    if (resource_) [[likely]]
      return static_cast<T*>(resource_->allocate_block(n * sizeof(T), alignof(T)));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (resource_) [[likely]]
      return resource_->deallocate_block(p, n * sizeof(T), alignof(T));
    std::allocator<T>().deallocate(p, n);
  }
  FunctionAllocator select_on_container_copy_construction() const { return FunctionAllocator(); }
  // Null for the heap.
  support::BumpResource* resource() const noexcept { return resource_; }

  template <class U>
  friend bool operator==(const FunctionAllocator& a, const FunctionAllocator<U>& b) noexcept {
    return a.resource() == b.resource();
  }

 private:
  support::BumpResource* resource_;
};

// The containers passes keep for one function.
template <class T>
using FunctionVector = std::vector<T, FunctionAllocator<T>>;
template <class Key, class Hash = std::hash<Key>, class Equal = std::equal_to<Key>>
using FunctionHashSet = std::unordered_set<Key, Hash, Equal, FunctionAllocator<Key>>;
template <class Key, class Value, class Hash = std::hash<Key>, class Equal = std::equal_to<Key>>
using FunctionHashMap = std::unordered_map<Key, Value, Hash, Equal, FunctionAllocator<std::pair<const Key, Value>>>;

}  // namespace zoruz_compiler_hir
