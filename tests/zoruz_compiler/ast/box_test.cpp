// The owning holders' life cycle: every copy, move and assignment of a child or an optional child
// leaves each value owned once (the sanitizer build reports a leak or a double deletion), and a
// rare-fields cell is absent until written. The pooled cells go back to the pool, from a thread
// that ends too.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zoruz_compiler/ast/box.h"

namespace {

namespace za = zoruz_compiler_ast;

// Longer than a string's inline buffer: each copy is an allocation of its own.
const std::string long_a = "a value long enough to be kept outside the string itself";
const std::string long_b = "another value long enough to be kept outside the string";

TEST(OptBox, EachValueOwnedOnceThroughCopiesMovesAndAssignments) {
  za::Opt<std::string> a(long_a);
  za::Opt<std::string> copy = a;
  EXPECT_EQ(copy, a);
  EXPECT_NE(&*copy, &*a);
  za::Opt<std::string> moved = std::move(copy);
  EXPECT_FALSE(copy.has_value());
  EXPECT_EQ(*moved, long_a);

  za::Opt<std::string>& self = moved;
  moved = self;  // copy to itself
  EXPECT_EQ(*moved, long_a);
  moved = std::move(self);  // move to itself
  EXPECT_EQ(*moved, long_a);

  copy = moved;             // copy into an empty one
  copy = za::Opt<std::string>(long_b);  // move over a value
  EXPECT_EQ(*copy, long_b);
  copy = long_a;  // a value assigned into the held one
  EXPECT_EQ(copy, long_a);
  copy = std::nullopt;
  EXPECT_EQ(copy, std::nullopt);
  copy = long_b;  // a value into an empty one
  EXPECT_EQ(*copy, long_b);

  // An emplaced value made from the held one, which goes only after.
  copy.emplace(*copy + "!");
  EXPECT_EQ(*copy, long_b + "!");
  copy.reset();
  copy.reset();
  EXPECT_FALSE(copy);

  const std::optional<std::string> from(long_a);
  EXPECT_EQ(za::Opt<std::string>(from), long_a);
  EXPECT_EQ(za::Opt<std::string>(std::optional<std::string>(long_b)), long_b);
  EXPECT_EQ(za::Opt<std::string>(std::optional<std::string>()), std::nullopt);

  std::vector<za::Opt<std::string>> list(8, a);
  list.insert(list.begin(), za::Opt<std::string>());
  list.erase(list.begin() + 3);
  list.resize(20);
  EXPECT_EQ(list[1], a);
  EXPECT_FALSE(list.back());
}

// Counts its copies and moves: a box made from a result holds that very value.
struct Counted {
  std::string text;
  int copies = 0;
  int moves = 0;
  explicit Counted(std::string t) : text(std::move(t)) {}
  Counted(const Counted& o) : text(o.text), copies(o.copies + 1), moves(o.moves) {}
  Counted(Counted&& o) noexcept : text(std::move(o.text)), copies(o.copies), moves(o.moves + 1) {}
  Counted& operator=(const Counted&) = delete;
  Counted& operator=(Counted&&) = delete;
};

TEST(NodeBox, MadeOnceCopiedDeep) {
  const auto made = za::NodeBox<Counted>::of_result([] { return Counted(long_a); });
  EXPECT_EQ(made->text, long_a);
  EXPECT_EQ(made->copies + made->moves, 0);
  Counted value(long_b);
  const za::NodeBox<Counted> moved(std::move(value));
  EXPECT_EQ(moved->moves, 1);
  const za::NodeBox<Counted> copied(*moved);
  EXPECT_EQ(copied->copies, 1);
  za::NodeBox<Counted> deep = copied;
  EXPECT_NE(deep.get(), copied.get());
  EXPECT_EQ(deep->text, long_b);
  const za::NodeBox<Counted> taken = std::move(deep);
  EXPECT_FALSE(deep);
  EXPECT_EQ(taken->text, long_b);
}

struct Fields {
  za::Opt<std::string> name;
  std::optional<bool> flag;
  friend bool operator==(const Fields&, const Fields&) = default;
};

TEST(RareCellBox, AbsentUntilWrittenAndOwnedOnce) {
  za::RareCell<Fields> cell;
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_FALSE(cell->name);  // reads see every field absent
  cell.edit().name = long_a;
  ASSERT_NE(cell.get(), nullptr);
  EXPECT_EQ(*cell.get()->name, long_a);
  za::RareCell<Fields> copy = cell;
  EXPECT_EQ(copy, cell);
  EXPECT_NE(copy.get(), cell.get());
  za::RareCell<Fields> moved = std::move(copy);
  EXPECT_EQ(copy.get(), nullptr);
  EXPECT_EQ(moved, cell);
  moved.reset();
  EXPECT_EQ(moved.get(), nullptr);
  // No cell equals a cell whose fields are all absent.
  za::RareCell<Fields> written;
  written.edit();
  EXPECT_EQ(written, moved);
}

// One size class each, used by nothing else here: what a case frees is what it takes next.
template <std::size_t Bytes>
struct Sized {
  std::array<char, Bytes> bytes{};
};
static_assert(za::cells::pooled<Sized<744>> && za::cells::pooled<Sized<760>>);
static_assert(za::cells::class_of<Sized<744>> != za::cells::class_of<Sized<760>>);

TEST(Cells, FreedCellsComeBackAlsoWhenTheirThreadEnds) {
  // Freed on this thread: the next cell of the class is that one.
  const void* first = nullptr;
  {
    const za::NodeBox<Sized<728>> box = za::NodeBox<Sized<728>>::make();
    first = box.get();
  }
  EXPECT_EQ(za::NodeBox<Sized<728>>::make().get(), first);

  // Made and freed on a thread that then ends: a thread that runs out takes them over.
  const void* made_there = nullptr;
  std::thread([&] { made_there = za::NodeBox<Sized<744>>::make().get(); }).join();
  const void* taken_over = nullptr;
  std::thread([&] { taken_over = za::NodeBox<Sized<744>>::make().get(); }).join();
  EXPECT_EQ(taken_over, made_there);

  // Made here, freed on a thread that only frees: its list is handed over all the same.
  auto box = std::make_unique<za::NodeBox<Sized<760>>>(za::NodeBox<Sized<760>>::make());
  const void* freed_there = box->get();
  std::thread([&] { box.reset(); }).join();
  const void* after = nullptr;
  std::thread([&] { after = za::NodeBox<Sized<760>>::make().get(); }).join();
  EXPECT_EQ(after, freed_there);
}

struct alignas(32) OverAligned {
  int value = 7;
};

TEST(Cells, LargeAndOverAlignedValuesUseTheHeap) {
  static_assert(!za::cells::pooled<Sized<4096>> && !za::cells::pooled<OverAligned>);
  const za::NodeBox<Sized<4096>> large = za::NodeBox<Sized<4096>>::make();
  const za::NodeBox<Sized<4096>> copy = large;
  EXPECT_NE(copy.get(), large.get());
  za::Opt<OverAligned> aligned;
  aligned.emplace();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&*aligned) % 32, 0u);
  EXPECT_EQ(aligned->value, 7);
}

}  // namespace
