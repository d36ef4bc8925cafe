#include <gtest/gtest.h>

#include <vector>

#include "zoruz_compiler/hir/ids.h"
#include "zoruz_compiler/inference/scope_formation/disjoint_set.h"

namespace disjoint_set_test {

using zoruz_compiler_hir::IdentifierId;
using zoruz_compiler_inference::DisjointSet;

std::vector<IdentifierId> ids(std::vector<std::uint32_t> values) {
  std::vector<IdentifierId> out;
  for (auto v : values) out.push_back(IdentifierId(v));
  return out;
}

TEST(DisjointSet, UnionPutsEverySetUnderTheFirstItemsRoot) {
  DisjointSet<IdentifierId> set;
  set.union_all(ids({5}));  // a single item still enters
  set.union_all(ids({3, 4}));
  set.union_all(ids({1, 2}));
  set.union_all(ids({4, 2, 5}));
  EXPECT_EQ(set.members(), ids({5, 3, 4, 1, 2}));  // order of first entry
  for (auto x : {1u, 2u, 3u, 4u, 5u}) EXPECT_EQ(set.find(IdentifierId(x)), IdentifierId(3));
  EXPECT_EQ(set.canonical(IdentifierId(9)), IdentifierId(9));
  EXPECT_FALSE(set.contains(IdentifierId(9)));  // canonical never inserts
  EXPECT_EQ(set.find(IdentifierId(9)), IdentifierId(9));
  EXPECT_TRUE(set.contains(IdentifierId(9)));
}

TEST(DisjointSet, LongChainsNeedNoRecursion) {
  DisjointSet<IdentifierId> set;
  constexpr std::uint32_t n = 200000;
  // Each union hangs the previous root under a new one, building one chain n long.
  for (std::uint32_t i = 1; i < n; ++i) set.union_all(ids({i, i - 1}));
  // canonical walks a member's chain as find does, and adds no member.
  EXPECT_EQ(set.canonical(IdentifierId(n / 3)), IdentifierId(n - 1));
  EXPECT_EQ(set.size(), n);
  EXPECT_EQ(set.find(IdentifierId(0)), IdentifierId(n - 1));
  EXPECT_EQ(set.find(IdentifierId(n / 2)), IdentifierId(n - 1));
}

}  // namespace disjoint_set_test
