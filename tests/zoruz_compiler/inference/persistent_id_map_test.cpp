// The abstract states' map: copies are independent, a merge visits only what differs and takes
// the other map's subtrees where the result equals them, and keys across the whole 32-bit range
// (placeholder ids carry bit 31) are kept apart. Nodes found equal by one merge are skipped when
// two states that grew from them meet again, with the same result as comparing.
#include <gtest/gtest.h>

#include <string>

#include "zoruz_compiler/inference/aliasing/persistent_id_map.h"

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

// A write in place is only for a path the map holds alone: once a copy's root is its own (after
// a write elsewhere), the nodes below are still shared, and a write through them copies them.
TEST(PersistentIdMap, WritesBelowAnOwnRootCopySharedNodes) {
  Map a;
  for (std::uint32_t k : {3u, 17u, 300u, 70000u}) a.set(k, "a");
  Map b = a;
  b.set(0x00ABCDEFu, "far");  // b's root and that path are b's own now
  for (std::uint32_t k : {3u, 17u, 300u, 70000u}) b.set(k, "b");
  b.set(18, "b");  // a new key in a leaf both maps held
  for (std::uint32_t k : {3u, 17u, 300u, 70000u}) {
    EXPECT_EQ(a.at(k), "a") << k;
    EXPECT_EQ(b.at(k), "b") << k;
  }
  EXPECT_FALSE(a.contains(18));
  EXPECT_FALSE(a.contains(0x00ABCDEFu));
  // The original writes in place again once the copy no longer shares its path.
  a.set(17, "a2");
  EXPECT_EQ(a.at(17), "a2");
  EXPECT_EQ(b.at(17), "b");
}

// A write of the value already there changes nothing, so the copies stay one version; wherever
// the path turns shared (at the root, or below a root the copy owns) the write looks below first.
TEST(PersistentIdMap, EqualWritesKeepSharedPaths) {
  struct Case {
    const char* name;
    bool own_root;  // the copy has written elsewhere first
  };
  for (const Case& c : {Case{"wholly shared", false}, Case{"shared below an own root", true}}) {
    Map a;
    for (std::uint32_t k : {3u, 17u, 300u, 70000u}) a.set(k, "a");
    Map b = a;
    if (c.own_root) b.set(0x00ABCDEFu, "far");
    const void* before = b.version().get();
    for (std::uint32_t k : {3u, 17u, 300u, 70000u}) b.set(k, "a");
    EXPECT_EQ(b.version().get(), before) << c.name;
    if (!c.own_root) {
      EXPECT_EQ(b.version(), a.version()) << c.name;
    }
    // A different value still copies the path, and the original keeps its own.
    b.set(300, "b");
    EXPECT_EQ(a.at(300), "a") << c.name;
    EXPECT_EQ(b.at(300), "b") << c.name;
    EXPECT_EQ(b.at(70000), "a") << c.name;
  }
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

// Values that count their comparisons.
int compared = 0;
struct Counted {
  std::string text;
  friend bool operator==(const Counted& a, const Counted& b) {
    ++compared;
    return a.text == b.text;
  }
};
using CountedMap = zoruz_compiler_inference::aliasing::PersistentIdMap<std::uint32_t, Counted>;

// Two rounds of a fixpoint build equal states apart; the blocks after write the same in both.
TEST(PersistentIdMap, EqualNodesAreComparedOnce) {
  using zoruz_compiler_inference::aliasing::EqualNodes;
  auto build = [] {
    CountedMap m;
    for (std::uint32_t k = 0; k < 5000; ++k) m.set(k, Counted{"v" + std::to_string(k % 7)});
    return m;
  };
  auto join = [](std::uint32_t, const Counted* mine, const Counted& theirs) {
    return CountedMap::Merged{Counted{mine == nullptr ? theirs.text : mine->text + "|" + theirs.text}, true};
  };
  auto same = [](const CountedMap& a, const CountedMap& b) {
    for (std::uint32_t k = 0; k < 10000; ++k) {
      const Counted* x = a.find(k);
      const Counted* y = b.find(k);
      if ((x == nullptr) != (y == nullptr) || (x != nullptr && x->text != y->text)) return false;
    }
    return true;
  };
  const CountedMap round1 = build();
  const CountedMap round2 = build();
  EqualNodes equal;
  CountedMap first = round1;
  compared = 0;
  EXPECT_FALSE(first.merge_from(round2, join, &equal));
  EXPECT_GE(compared, 5000);  // apart: every value compared
  EXPECT_GT(equal.size(), 0u);
  // The next block writes the same in both rounds: only the written path is compared.
  CountedMap next1 = round1, next2 = round2;
  next1.set(9000, Counted{"w"});
  next2.set(9000, Counted{"w"});
  CountedMap remembered = next1, compared_all = next1;
  compared = 0;
  EXPECT_FALSE(remembered.merge_from(next2, join, &equal));
  EXPECT_LE(compared, 40);
  EXPECT_FALSE(compared_all.merge_from(next2, join));
  EXPECT_TRUE(same(remembered, compared_all));
  // A write in one round is still seen, and remembered nodes are not changed by writes.
  CountedMap changed1 = round1;
  changed1.set(3, Counted{"x"});
  changed1.set(7000, Counted{"y"});
  CountedMap into = round2, into_all = round2;
  EXPECT_TRUE(into.merge_from(changed1, join, &equal));
  EXPECT_TRUE(into_all.merge_from(changed1, join));
  EXPECT_TRUE(same(into, into_all));
  EXPECT_EQ(into.at(3).text, "v3|x");
  EXPECT_EQ(round1.at(3).text, "v3");
}

// A node that records its deletion and may hold another.
struct Probe : zoruz_compiler_inference::aliasing::TrieNode {
  explicit Probe(bool* gone) : gone(gone) {}
  ~Probe() override { *gone = true; }
  bool* gone;
  zoruz_compiler_inference::aliasing::NodeRef child;
};

// The trie's counted references: a node goes with its last holder, a copy of a node is held once,
// and a reference may be assigned a node held by the node it releases.
TEST(NodeRef, CountsHoldersAndDeletesWithTheLast) {
  using zoruz_compiler_inference::aliasing::make_node;
  using zoruz_compiler_inference::aliasing::NodeRef;
  bool parent_gone = false, child_gone = false, copy_gone = false;
  NodeRef parent = make_node<Probe>(&parent_gone);
  static_cast<Probe*>(parent.get())->child = make_node<Probe>(&child_gone);
  {
    NodeRef other = parent;
    EXPECT_EQ(parent.use_count(), 2u);
    bool stack_gone = false;
    Probe copied = *static_cast<Probe*>(parent.get());
    copied.gone = &copy_gone;
    NodeRef copy = make_node<Probe>(copied);
    copied.gone = &stack_gone;
    EXPECT_EQ(copy.use_count(), 1u);
    EXPECT_EQ(parent.use_count(), 2u);
    EXPECT_EQ(static_cast<Probe*>(parent.get())->child.use_count(), 3u);  // the two copies' and the node's
  }
  EXPECT_TRUE(copy_gone);
  EXPECT_FALSE(parent_gone);
  parent = std::move(static_cast<Probe*>(parent.get())->child);
  EXPECT_TRUE(parent_gone);
  EXPECT_FALSE(child_gone);
  EXPECT_EQ(parent.use_count(), 1u);
  parent = nullptr;
  EXPECT_TRUE(child_gone);
  // The same by copy: the node's own reference is read before the node goes.
  bool holder_gone = false, held_gone = false;
  NodeRef holder = make_node<Probe>(&holder_gone);
  static_cast<Probe*>(holder.get())->child = make_node<Probe>(&held_gone);
  holder = static_cast<const Probe*>(holder.get())->child;
  EXPECT_TRUE(holder_gone);
  EXPECT_FALSE(held_gone);
  EXPECT_EQ(holder.use_count(), 1u);
}

}  // namespace

}  // namespace persistent_id_map_test_file
