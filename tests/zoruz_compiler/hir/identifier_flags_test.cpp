// Flag sets of identifier and declaration ids against std::unordered_set: the same answers for
// every insert, erase, look-up and emptiness check, for ids in the flag range (growing it) and
// past it (held apart).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_set>
#include <vector>

#include "zoruz_compiler/hir/identifier_flags.h"

namespace identifier_flags_test_file {

namespace hir = zoruz_compiler_hir;

template <class Id>
void matches_a_hash_set(std::uint32_t seed) {
  std::mt19937 random(seed);
  // Small ids, ids that make the flags grow (upwards or downwards, whichever comes first), and
  // ids past the flag range.
  const std::vector<std::uint32_t> pool = {0,        1,      2,      63,     64,     65,
                                           1000,     4095,   4096,   100000, 100063, (1u << 24) - 1,
                                           1u << 24, (1u << 24) + 1, 0xFFFFFFFFu};
  hir::IdFlags<Id> flags;
  std::unordered_set<Id> oracle;
  for (int step = 0; step < 2000; ++step) {
    const Id id(pool[random() % pool.size()]);
    switch (random() % 3) {
      case 0:
        EXPECT_EQ(flags.insert(id), oracle.insert(id).second) << "insert " << id.value << " at step " << step;
        break;
      case 1:
        flags.erase(id);
        oracle.erase(id);
        break;
      default:
        break;
    }
    for (const std::uint32_t value : pool)
      ASSERT_EQ(flags.contains(Id(value)), oracle.contains(Id(value))) << value << " at step " << step;
    ASSERT_EQ(flags.empty(), oracle.empty()) << "at step " << step;
  }
}

TEST(IdFlags, MatchesAHashSet) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    matches_a_hash_set<hir::IdentifierId>(seed);
    matches_a_hash_set<hir::DeclarationId>(seed);
  }
}

// The flags cover only the span of the ids inserted: a set that starts at a high id and then
// takes lower ones (a later function's ids, then an earlier one's) keeps every flag it had.
TEST(IdFlags, SpanGrowsDownwards) {
  hir::IdFlags<hir::BlockId> flags;
  const std::vector<std::uint32_t> inserted = {70000, 70001, 69999, 64, 63, 130000, 0};
  for (const std::uint32_t value : inserted) EXPECT_TRUE(flags.insert(hir::BlockId(value))) << value;
  for (const std::uint32_t value : inserted) {
    EXPECT_TRUE(flags.contains(hir::BlockId(value))) << value;
    EXPECT_FALSE(flags.insert(hir::BlockId(value))) << value;
  }
  for (const std::uint32_t value : {1u, 62u, 65u, 69998u, 70002u, 129999u, 130001u, 1u << 20})
    EXPECT_FALSE(flags.contains(hir::BlockId(value))) << value;
  flags.erase(hir::BlockId(70000));
  EXPECT_FALSE(flags.contains(hir::BlockId(70000)));
  EXPECT_TRUE(flags.contains(hir::BlockId(70001)));
  for (const std::uint32_t value : inserted) flags.erase(hir::BlockId(value));
  EXPECT_TRUE(flags.empty());
}

TEST(IdFlags, InitializerListAndRepeats) {
  const hir::IdentifierFlags flags{hir::IdentifierId(3), hir::IdentifierId(3), hir::IdentifierId(1u << 30)};
  EXPECT_TRUE(flags.contains(hir::IdentifierId(3)));
  EXPECT_TRUE(flags.contains(hir::IdentifierId(1u << 30)));
  EXPECT_FALSE(flags.contains(hir::IdentifierId(4)));
  EXPECT_FALSE(flags.empty());
}

}  // namespace identifier_flags_test_file
