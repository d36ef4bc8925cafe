#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/chunked_vector.h"
#include "support/flat_ordered_set.h"
#include "support/inline_ordered_set.h"
#include "support/paged_table.h"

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

// Appends go to the last chunk's end while it has room, counted apart from the chunks: every way
// of coming by a table (moved into, moved from, cleared, copied, assigned) must leave that count
// true, or elements would land past a chunk's capacity (moving it) or at the wrong index.
TEST(ChunkedVector, GoesOnGrowingInPlaceWhateverMadeIt) {
  auto filled = [](int count) {
    Small v;
    for (int i = 0; i < count; ++i) v.push_back(std::to_string(i));
    return v;
  };
  struct Case {
    const char* name;
    int before;  // the elements the table holds when the appends start
    Small (*make)(Small& source);  // from a source of 13 elements
  };
  const Case cases[] = {
      {"moved into", 13, [](Small& s) { return Small(std::move(s)); }},
      {"moved from", 0,
       [](Small& s) {
         Small taken(std::move(s));
         return std::move(s);
       }},
      {"move-assigned", 13,
       [](Small& s) {
         Small target;
         target.push_back("x");
         target = std::move(s);
         return target;
       }},
      {"cleared", 0,
       [](Small& s) {
         s.clear();
         return std::move(s);
       }},
      {"copied", 13, [](Small& s) { return Small(s); }},
      {"copy-assigned", 13,
       [](Small& s) {
         Small target;
         target = s;
         return target;
       }},
  };
  for (const Case& c : cases) {
    Small source = filled(13);
    Small v = c.make(source);
    ASSERT_EQ(v.size(), static_cast<std::size_t>(c.before)) << c.name;
    std::vector<const std::string*> addresses;
    for (int i = c.before; i < 150; ++i) {
      v.push_back(std::to_string(i));
      addresses.push_back(&v.back());
    }
    for (int i = 0; i < 150; ++i) ASSERT_EQ(v[i], std::to_string(i)) << c.name << " " << i;
    for (int i = c.before; i < 150; ++i) ASSERT_EQ(&v[i], addresses[i - c.before]) << c.name << " " << i;
    EXPECT_LT(v.capacity(), v.size() + 32) << c.name;
  }
}

// An iterator walks a chunk by pointer and looks up the next chunk only at its edge: from every
// start, each way of stepping must land on the element of the index it reports, across the
// growing chunks, the equal-sized ones after them, and a table whose last chunk is part full.
TEST(ChunkedVector, IteratorsLandOnTheirIndexFromAnyStartAndStep) {
  for (const int count : {0, 1, 4, 5, 60, 61, 150}) {
    Small v;
    for (int i = 0; i < count; ++i) v.push_back(std::to_string(i));
    const Small& read = v;
    for (int start = 0; start <= count; ++start) {
      int i = start;
      for (auto it = v.begin() + start; it != v.end(); ++it, ++i) ASSERT_EQ(&*it, &v[i]) << count << " " << start;
      ASSERT_EQ(i, count);
      Small::const_iterator back = read.begin() + start;
      for (int j = start; j > 0; --j) {
        --back;
        ASSERT_EQ(&*back, &v[j - 1]) << count << " " << start;
      }
      if (start < count) {
        Small::const_iterator from_mutable = v.begin() + start;
        ASSERT_EQ(&*from_mutable, &v[start]);
        auto after = from_mutable++;
        ASSERT_EQ(&*after, &v[start]);
        if (start + 1 < count) {
          ASSERT_EQ(&*from_mutable, &v[start + 1]);
        }
        ASSERT_EQ(&(v.begin() + 0)[start], &v[start]);
      }
    }
  }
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

// Against a plain vector as the model, for sizes that stay inline, spill to the heap, and grow an
// index: first insertions in order, repeats refused, ordered erase (the index must follow the
// shifted positions), clear-and-refill in place, and copies, moves and assignments between sizes.
TEST(InlineOrderedSet, MatchesAVectorModelInlineOnTheHeapAndIndexed) {
  using Set = support::InlineOrderedSet<std::uint32_t>;
  auto listed = [](const Set& set) { return std::vector<std::uint32_t>(set.begin(), set.end()); };
  for (const std::uint32_t count : {1u, 4u, 5u, 8u, 9u, 17u, 300u}) {
    Set set;
    std::vector<std::uint32_t> model;
    for (std::uint32_t i = 0; i < 3 * count; ++i) {
      const std::uint32_t value = (i * 7919u) % count * 1024u;  // each three times; ids share low bits
      const bool fresh = std::find(model.begin(), model.end(), value) == model.end();
      ASSERT_EQ(set.insert(value).second, fresh) << count << " " << i;
      if (fresh) model.push_back(value);
    }
    ASSERT_EQ(listed(set), model) << count;
    EXPECT_FALSE(set.contains(count * 1024u + 1));
    EXPECT_EQ(std::vector<std::uint32_t>(set.rbegin(), set.rend()),
              std::vector<std::uint32_t>(model.rbegin(), model.rend()));

    // Ordered erase from the front, the middle and the back; every survivor still found.
    for (const std::size_t at : {std::size_t{0}, model.size() / 2, model.size() - 1}) {
      if (model.empty()) break;
      const std::uint32_t gone = model[std::min(at, model.size() - 1)];
      EXPECT_EQ(set.erase(gone), 1u);
      EXPECT_EQ(set.erase(gone), 0u);
      model.erase(std::find(model.begin(), model.end(), gone));
      ASSERT_EQ(listed(set), model) << count;
      for (const std::uint32_t kept : model) ASSERT_TRUE(set.contains(kept)) << count << " " << kept;
      EXPECT_FALSE(set.contains(gone));
    }

    const Set copy = set;
    EXPECT_EQ(copy, set);
    Set small{7u};
    small = set;  // grows past what it held
    EXPECT_EQ(small, set);
    Set big = set;
    big.insert(1u);
    big = Set{2u, 3u};  // shrinks into what it holds
    EXPECT_EQ(listed(big), (std::vector<std::uint32_t>{2u, 3u}));
    EXPECT_TRUE(big.contains(3u));
    EXPECT_FALSE(big.contains(1u));
    Set moved = std::move(small);
    EXPECT_EQ(moved, set);
    EXPECT_TRUE(small.empty());  // NOLINT(bugprone-use-after-move): a moved-from set is empty
    small.insert(5u);
    EXPECT_EQ(listed(small), (std::vector<std::uint32_t>{5u}));

    // Cleared sets refill in a new order from empty.
    set.clear();
    EXPECT_TRUE(set.empty());
    for (const std::uint32_t kept : model) EXPECT_FALSE(set.contains(kept));
    std::vector<std::uint32_t> refill(model.rbegin(), model.rend());
    for (const std::uint32_t value : refill) EXPECT_TRUE(set.insert(value).second);
    EXPECT_EQ(listed(set), refill);
    EXPECT_EQ(copy.size(), model.size());
  }
}

// Indices far apart (as ids taken with long gaps are) read back what was written, every other
// slot reads blank, slots stay in place while others are made, and copies own their slots.
TEST(PagedTable, SparseIndicesReadBackWithBlankSlotsBetween) {
  support::PagedTable<std::string, 2> table("blank");
  const std::vector<std::size_t> written = {0, 3, 4, 1000, 1001, 250000};
  for (const std::size_t index : written) table.slot(index) = "v" + std::to_string(index);
  const std::string* first = table.find(0);
  table.slot(500000) = "last";
  EXPECT_EQ(table.find(0), first);  // never moved
  EXPECT_EQ(table.size(), 500001u);
  for (const std::size_t index : written) {
    ASSERT_NE(table.find(index), nullptr) << index;
    EXPECT_EQ(*table.find(index), "v" + std::to_string(index));
  }
  ASSERT_NE(table.find(1), nullptr);  // on a page in use: blank
  EXPECT_EQ(*table.find(1), "blank");
  EXPECT_EQ(table.find(2000), nullptr);  // on no page
  EXPECT_EQ(table.find(10'000'000), nullptr);

  auto copy = table;
  copy.slot(3) = "changed";
  EXPECT_EQ(*table.find(3), "v3");
  EXPECT_EQ(*copy.find(1000), "v1000");
  table.clear();
  EXPECT_EQ(table.find(0), nullptr);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.slot(5), "blank");  // blank again after a clear
  EXPECT_EQ(*copy.find(250000), "v250000");
}

// A table made without a blank fills new pages with value-initialised slots, one made with a
// blank with that blank; copies, assignments and moves keep which, for the pages they make later.
TEST(PagedTable, NewPagesHoldTheBlankTheTableWasMadeWith) {
  support::PagedTable<std::uint32_t, 2> plain;
  support::PagedTable<std::uint32_t, 2> given(7u);
  plain.slot(9) = 1;
  given.slot(9) = 1;
  EXPECT_EQ(*plain.find(8), 0u);
  EXPECT_EQ(*given.find(8), 7u);
  support::PagedTable<std::uint32_t, 2> assigned;
  assigned = given;
  EXPECT_EQ(assigned.slot(100), 7u);
  auto copied = given;
  EXPECT_EQ(copied.slot(300), 7u);
  auto moved = std::move(copied);
  EXPECT_EQ(moved.slot(400), 7u);
  given = plain;
  EXPECT_EQ(given.slot(200), 0u);
  EXPECT_EQ(*given.find(9), 1u);
}

}  // namespace
