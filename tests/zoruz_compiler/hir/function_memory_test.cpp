// Containers with the function allocator take the memory of the compilation open when they are
// made (the heap outside one), keep it when moved, and take the current memory when copied.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "zoruz_compiler/hir/function_memory.h"

namespace function_memory_test_file {
namespace {

namespace hir = zoruz_compiler_hir;

TEST(FunctionMemory, ContainersTakeTheMemoryOfTheScopeOpenWhenMade) {
  hir::FunctionVector<int> outside;
  EXPECT_EQ(outside.get_allocator().resource(), nullptr);
  {
    const hir::FunctionMemoryScope scope;
    EXPECT_EQ(hir::function_memory(), &scope.resource());
    hir::FunctionVector<int> list;
    hir::FunctionHashMap<int, std::string> table;
    for (int i = 0; i < 5000; ++i) {
      list.push_back(i);
      table.emplace(i, std::to_string(i));
    }
    EXPECT_EQ(list.get_allocator().resource(), &scope.resource());
    EXPECT_GT(scope.resource().bytes_held(), 5000 * sizeof(int));
    {
      // A nested compilation has memory of its own while it is open.
      const hir::FunctionMemoryScope inner;
      EXPECT_EQ(hir::function_memory(), &inner.resource());
      hir::FunctionHashSet<int> set{1, 2, 3};
      EXPECT_EQ(set.get_allocator().resource(), &inner.resource());
    }
    EXPECT_EQ(hir::function_memory(), &scope.resource());

    // A move keeps the memory; a copy takes the memory current at the copy; assigning across
    // memories copies the elements into the target's own.
    hir::FunctionVector<int> moved = std::move(list);
    EXPECT_EQ(moved.get_allocator().resource(), &scope.resource());
    EXPECT_EQ(moved.size(), 5000u);
    outside = moved;
    EXPECT_EQ(outside.get_allocator().resource(), nullptr);
    outside = std::move(moved);
    EXPECT_EQ(outside.get_allocator().resource(), nullptr);
    EXPECT_EQ(outside.size(), 5000u);
    EXPECT_EQ(table.at(4321), "4321");
  }
  EXPECT_EQ(hir::function_memory(), nullptr);
  // What was assigned into the outside container outlives the scope.
  EXPECT_EQ(outside.back(), 4999);
}

}  // namespace
}  // namespace function_memory_test_file
