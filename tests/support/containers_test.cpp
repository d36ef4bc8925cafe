#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/chunked_vector.h"
#include "support/flat_ordered_set.h"

namespace {

// Small chunks (4 elements, doubling to 32) so that a few hundred elements cross every kind of
// chunk edge.
using Small = support::ChunkedVector<std::string, 2, 5>;

TEST(ChunkedVector, ElementsStayInPlaceAndReadBackAcrossChunks) {
  Small v;
  std::vector<const std::string*> addresses;
  for (int i = 0; i < 300; ++i) {
    v.push_back(std::to_string(i));
    addresses.push_back(&v.back());
  }
  ASSERT_EQ(v.size(), 300u);
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(v[i], std::to_string(i)) << i;
    ASSERT_EQ(&v[i], addresses[i]) << i;
  }
  // Spare room is at most one largest chunk.
  EXPECT_GE(v.capacity(), v.size());
  EXPECT_LT(v.capacity(), v.size() + 32);
  // Iteration runs in index order, as a random-access range.
  EXPECT_EQ(v.end() - v.begin(), 300);
  EXPECT_EQ(*(v.begin() + 299), "299");
  EXPECT_TRUE(std::equal(v.begin(), v.end(), addresses.begin(),
                         [](const std::string& s, const std::string* p) { return &s == p; }));
  EXPECT_THROW(static_cast<void>(v.at(300)), std::out_of_range);
}

TEST(ChunkedVector, CopiesCompareEqualAndGoOnGrowing) {
  Small v;
  for (int i = 0; i < 37; ++i) v.emplace_back(std::to_string(i));
  Small copy = v;
  EXPECT_EQ(copy, v);
  copy.push_back("more");
  EXPECT_FALSE(copy == v);
  EXPECT_EQ(copy.size(), 38u);
  EXPECT_EQ(copy[36], "36");
  EXPECT_EQ(copy[37], "more");
  Small moved = std::move(copy);
  EXPECT_EQ(moved.size(), 38u);
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from table is empty
  moved.clear();
  EXPECT_EQ(moved.capacity(), 0u);
}

// The set keeps first insertions in order and refuses repeats, both while it searches in place
// and once it has grown an index.
TEST(FlatOrderedSet, KeepsInsertionOrderBeforeAndAfterItGrowsAnIndex) {
  for (const int count : {3, 16, 17, 200}) {
    support::FlatOrderedSet<int> set;
    std::vector<int> order;
    std::set<int> seen;
    for (int i = 0; i < 3 * count; ++i) {
      const int value = (i * 7919) % count;  // each value three times, in a scrambled order
      const bool fresh = seen.insert(value).second;
      ASSERT_EQ(set.insert(value), fresh) << count << " " << i;
      if (fresh) order.push_back(value);
    }
    EXPECT_EQ(std::vector<int>(set.begin(), set.end()), order) << count;
    EXPECT_TRUE(set.contains(order.back()));
    EXPECT_FALSE(set.contains(count));
    const auto copy = set;
    EXPECT_EQ(copy, set);
    EXPECT_EQ(copy[0], order[0]);
  }
}

}  // namespace
