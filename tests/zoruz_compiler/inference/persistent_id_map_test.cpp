// The abstract states' map: copies are independent, a merge visits only what differs and takes
// the other map's subtrees where the result equals them, and keys across the whole 32-bit range
// (placeholder ids carry bit 31) are kept apart.
#include <gtest/gtest.h>

#include <string>

#include "zoruz_compiler/inference/persistent_id_map.h"

namespace persistent_id_map_test_file {

namespace {

using Map = zoruz_compiler_inference::aliasing::PersistentIdMap<std::uint32_t, std::string>;

TEST(PersistentIdMap, CopiesAreIndependent) {
  Map a;
  for (std::uint32_t k : {0u, 1u, 17u, 4095u, 70000u, 0x80000007u, 0xffffffffu}) a.set(k, std::to_string(k));
  Map b = a;
  b[17] = "changed";
  b.set(5, "new");
  EXPECT_EQ(a.at(17), "17");
  EXPECT_EQ(b.at(17), "changed");
  EXPECT_FALSE(a.contains(5));
  EXPECT_EQ(b.at(0x80000007u), "2147483655");
  EXPECT_EQ(a.at(0xffffffffu), "4294967295");
  EXPECT_FALSE(a.contains(7));  // 0x80000007 is not 7
  a.try_emplace(1, "kept?");
  EXPECT_EQ(a.at(1), "1");
}

TEST(PersistentIdMap, MergeVisitsOnlyDifferences) {
  Map base;
  for (std::uint32_t k = 0; k < 5000; ++k) base.set(k, "v");
  Map grown = base;
  grown.set(6000, "w");
  grown[3] = "x";
  Map mine = base;
  int visits = 0;
  auto join = [&](std::uint32_t, const std::string* m, const std::string& theirs) {
    ++visits;
    return Map::Merged{theirs, m == nullptr || *m != theirs};
  };
  EXPECT_TRUE(mine.merge_from(grown, join));
  EXPECT_LE(visits, 40);  // the two changed paths, not the 5,000 shared entries
  EXPECT_EQ(mine.at(6000), "w");
  EXPECT_EQ(mine.at(3), "x");
  // The result took the other map's subtrees, so a second merge with it visits nothing.
  visits = 0;
  EXPECT_FALSE(mine.merge_from(grown, join));
  EXPECT_EQ(visits, 0);
  // Nothing new: no change reported.
  Map copy = base;
  EXPECT_FALSE(copy.merge_from(base, join));
}

// The last level holds 16 values: a merge into a leaf that has an entry the other lacks keeps it,
// and a merge into an empty map takes the other whole.
TEST(PersistentIdMap, MergeKeepsEntriesOnlyHere) {
  auto join = [](std::uint32_t, const std::string* m, const std::string& theirs) {
    return Map::Merged{m == nullptr ? theirs : *m + "+" + theirs, true};
  };
  Map other;
  other.set(1, "b");
  other.set(2, "c");
  Map mine;
  mine.set(0, "a");
  mine.set(1, "x");
  EXPECT_TRUE(mine.merge_from(other, join));
  EXPECT_EQ(mine.at(0), "a");
  EXPECT_EQ(mine.at(1), "x+b");
  EXPECT_EQ(mine.at(2), "c");
  EXPECT_FALSE(other.contains(0));
  Map empty;
  EXPECT_TRUE(empty.merge_from(other, join));
  EXPECT_EQ(empty.at(2), "c");
  EXPECT_FALSE(empty.contains(0));
}

}  // namespace

}  // namespace persistent_id_map_test_file
