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
  // Small ids, ids that make the flags grow, and ids past the flag range.
  const std::vector<std::uint32_t> pool = {0,          1, 2, 63, 64, 65, 1000, (1u << 24) - 1, 1u << 24, (1u << 24) + 1,
                                           0xFFFFFFFFu};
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

TEST(IdFlags, InitializerListAndRepeats) {
  const hir::IdentifierFlags flags{hir::IdentifierId(3), hir::IdentifierId(3), hir::IdentifierId(1u << 30)};
  EXPECT_TRUE(flags.contains(hir::IdentifierId(3)));
  EXPECT_TRUE(flags.contains(hir::IdentifierId(1u << 30)));
  EXPECT_FALSE(flags.contains(hir::IdentifierId(4)));
  EXPECT_FALSE(flags.empty());
}

}  // namespace identifier_flags_test_file
