// HIR locations are four-byte handles into the current compilation's table of locations: they
// read like optional locations, compare by the locations they hold, and each thread and each
// compilation scope has a table of its own.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "zoruz_compiler/hir/loc.h"

namespace loc_test_file {

namespace hir = zoruz_compiler_hir;
using hir::SourceLocation;

namespace {

SourceLocation at(std::uint32_t line, std::uint32_t column) {
  return SourceLocation{{line, column, line * 100 + column}, {line, column + 1, std::nullopt}};
}

TEST(HirLoc, TableKeepsEveryEntryInPlaceWhileItGrows) {
  hir::LocationTable table;
  // Past the growing chunks and into several chunks of the largest size.
  constexpr std::uint32_t count = 400'000;
  const std::uint32_t first = table.add(at(1, 0));
  const SourceLocation* first_entry = &table.at(first);
  std::vector<std::uint32_t> indices;
  for (std::uint32_t i = 0; i < count; ++i) indices.push_back(table.add(at(i + 2, i % 7)));
  EXPECT_EQ(table.size(), count + 1);
  EXPECT_EQ(first_entry, &table.at(first));
  EXPECT_EQ(*first_entry, at(1, 0));
  for (std::uint32_t i = 0; i < count; ++i) ASSERT_EQ(table.at(indices[i]), at(i + 2, i % 7)) << i;
}

TEST(HirLoc, TableReusesARecentEntryHoldingTheSameLocation) {
  hir::LocationTable table;
  const auto a = table.add(at(1, 0));
  EXPECT_EQ(table.add(at(1, 0)), a);
  const auto b = table.add(at(2, 0));
  EXPECT_EQ(table.add(at(1, 0)), a);
  EXPECT_NE(b, a);
  EXPECT_EQ(table.size(), 2u);
  // A location made again a few entries after its first use, as lowering does for a reference
  // it resolves: every repeat reuses its entry, and the entries read back as made.
  std::vector<std::uint32_t> first;
  for (std::uint32_t i = 0; i < 3000; ++i) {
    first.push_back(table.add(at(i + 10, 1)));
    if (i >= 3) {
      ASSERT_EQ(table.add(at(i + 7, 1)), first[i - 3]) << i;
    }
  }
  EXPECT_EQ(table.size(), 3002u);
  for (std::uint32_t i = 0; i < 3000; ++i) ASSERT_EQ(table.at(first[i]), at(i + 10, 1)) << i;
  // Locations that differ only in one part or in an absent index never share an entry.
  const SourceLocation base = at(40, 2);
  SourceLocation no_index = base;
  no_index.start.index = std::nullopt;
  SourceLocation other_end = base;
  other_end.end.column += 1;
  const auto x = table.add(base);
  const auto y = table.add(no_index);
  const auto z = table.add(other_end);
  EXPECT_EQ(table.add(base), x);
  EXPECT_NE(x, y);
  EXPECT_NE(x, z);
  EXPECT_EQ(table.at(y), no_index);
  EXPECT_EQ(table.at(z), other_end);
}

TEST(HirLoc, HandlesReadAndCompareLikeOptionalLocations) {
  const hir::LocationScope scope;
  const hir::Loc absent;
  const hir::Loc a = at(3, 4);
  const hir::Loc b = at(5, 6);
  // Once other locations have pushed it out of reach, the same location gets a second entry:
  // handles compare by location, not by entry.
  hir::Loc a_again;
  for (std::uint32_t i = 0; i < 100'000 && !a_again; ++i) {
    hir::current_location_table().add(at(1000 + i, 0));
    const auto entries_before = hir::current_location_table().size();
    const hir::Loc probe = at(3, 4);
    if (hir::current_location_table().size() > entries_before) a_again = probe;
  }
  ASSERT_TRUE(a_again.has_value());
  const hir::Loc from_optional = std::optional<SourceLocation>(at(5, 6));
  static_assert(sizeof(hir::Loc) == 4);

  EXPECT_FALSE(absent.has_value());
  EXPECT_EQ(absent, std::nullopt);
  EXPECT_EQ(absent, hir::Loc(std::nullopt));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->start.line, 3u);
  EXPECT_EQ(*a, at(3, 4));
  EXPECT_EQ(a.value_or(at(9, 9)), at(3, 4));
  EXPECT_EQ(absent.value_or(at(9, 9)), at(9, 9));
  EXPECT_EQ(std::optional<SourceLocation>(a), std::optional<SourceLocation>(at(3, 4)));
  EXPECT_EQ(std::optional<SourceLocation>(absent), std::nullopt);

  EXPECT_EQ(a, a_again);
  EXPECT_EQ(b, from_optional);
  EXPECT_NE(a, b);
  EXPECT_NE(a, absent);
  EXPECT_NE(absent, b);

  // Comparing with a location or an optional one makes no entry.
  const auto size = hir::current_location_table().size();
  EXPECT_EQ(a, at(3, 4));
  EXPECT_NE(a, at(3, 5));
  EXPECT_EQ(a, std::optional<SourceLocation>(at(3, 4)));
  EXPECT_EQ(absent, std::optional<SourceLocation>());
  EXPECT_NE(absent, at(3, 4));
  EXPECT_EQ(hir::current_location_table().size(), size);

  hir::Loc changed = a;
  changed = at(7, 8);  // a new entry; `a` keeps its location
  EXPECT_EQ(*a, at(3, 4));
  EXPECT_EQ(*changed, at(7, 8));
  changed.reset();
  EXPECT_FALSE(changed);
}

TEST(HirLoc, ScopesOwnTheirTablesAndNestedScopesShareTheOuterOne) {
  hir::LocationTable& thread_table = hir::current_location_table();
  const hir::Loc outside = at(1, 1);
  {
    const hir::LocationScope outer;
    hir::LocationTable& table = hir::current_location_table();
    EXPECT_NE(&table, &thread_table);
    EXPECT_EQ(table.size(), 0u);
    const hir::Loc first = at(2, 2);
    {
      const hir::LocationScope inner;
      EXPECT_EQ(&hir::current_location_table(), &table);
      [[maybe_unused]] const hir::Loc second = at(3, 3);
      EXPECT_EQ(table.size(), 2u);
    }
    EXPECT_EQ(&hir::current_location_table(), &table);
    EXPECT_EQ(*first, at(2, 2));
  }
  EXPECT_EQ(&hir::current_location_table(), &thread_table);
  EXPECT_EQ(*outside, at(1, 1));
}

TEST(HirLoc, EachThreadCompilesWithItsOwnTable) {
  const hir::LocationScope scope;
  const hir::Loc here = at(1, 2);
  std::vector<SourceLocation> seen(4);
  std::vector<std::thread> threads;
  for (std::uint32_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([&seen, t] {
      const hir::LocationScope own;
      hir::Loc loc;
      for (std::uint32_t i = 0; i < 1000; ++i) loc = at(t * 1000 + i + 10, t);
      seen[t] = *loc;
    });
  for (auto& thread : threads) thread.join();
  for (std::uint32_t t = 0; t < seen.size(); ++t) EXPECT_EQ(seen[t], at(t * 1000 + 999 + 10, t));
  EXPECT_EQ(*here, at(1, 2));
  EXPECT_EQ(hir::current_location_table().size(), 1u);
}

}  // namespace

}  // namespace loc_test_file
