// The abstract state of the aliasing inference: the lattice of kinds, the join of values and of
// whole states, what `kind` records for undefined identifiers, the placeholder of `assign`,
// freezing, phis, effect keys and the environment's value-id counter.
#include <gtest/gtest.h>

#include "aliasing_fixture.h"

namespace inference_state_test_file {

namespace {

using namespace aliasing_fixture;
namespace ae = zoruz_compiler_hir::aliasing;
using hir::IdentifierId;
using hir::ValueKind;
using hir::ValueReason;
using K = ValueKind;

al::AbstractValue value(K kind, std::initializer_list<ValueReason> reasons) {
  return al::AbstractValue{kind, al::ReasonSet(reasons)};
}

TEST(AliasingState, KindJoinTable) {
  // Row by row, the upper triangle of the lattice; the join is symmetric.
  const K kinds[] = {K::Mutable, K::Frozen, K::Primitive, K::MaybeFrozen, K::Global, K::Context};
  const K table[6][6] = {
      {K::Mutable, K::MaybeFrozen, K::Mutable, K::MaybeFrozen, K::Mutable, K::Context},
      {K::MaybeFrozen, K::Frozen, K::Frozen, K::MaybeFrozen, K::Frozen, K::MaybeFrozen},
      {K::Mutable, K::Frozen, K::Primitive, K::MaybeFrozen, K::Global, K::Context},
      {K::MaybeFrozen, K::MaybeFrozen, K::MaybeFrozen, K::MaybeFrozen, K::MaybeFrozen, K::MaybeFrozen},
      {K::Mutable, K::Frozen, K::Global, K::MaybeFrozen, K::Global, K::Context},
      {K::Context, K::MaybeFrozen, K::Context, K::MaybeFrozen, K::Context, K::Context},
  };
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b < 6; ++b)
      EXPECT_EQ(al::merge_value_kinds(kinds[a], kinds[b]), table[a][b])
          << al::variant_name(kinds[a]) << " with " << al::variant_name(kinds[b]);
  // Associative, so that the join of a set made of others is the join of theirs.
  for (K a : kinds)
    for (K b : kinds)
      for (K c : kinds)
        EXPECT_EQ(al::merge_value_kinds(al::merge_value_kinds(a, b), c),
                  al::merge_value_kinds(a, al::merge_value_kinds(b, c)))
            << al::variant_name(a) << ", " << al::variant_name(b) << ", " << al::variant_name(c);
}

TEST(AliasingState, ValueJoins) {
  struct Row {
    al::AbstractValue a, b, joined;
  };
  const std::vector<Row> rows = {
      {value(K::Mutable, {ValueReason::Other}), value(K::Frozen, {ValueReason::ReactiveFunctionArgument}),
       value(K::MaybeFrozen, {ValueReason::Other, ValueReason::ReactiveFunctionArgument})},
      {value(K::Frozen, {ValueReason::JsxCaptured, ValueReason::Other}), value(K::Frozen, {ValueReason::Other}),
       value(K::Frozen, {ValueReason::JsxCaptured, ValueReason::Other})},
      {value(K::Frozen, {ValueReason::Other}), value(K::Frozen, {ValueReason::HookReturn, ValueReason::Other}),
       value(K::Frozen, {ValueReason::Other, ValueReason::HookReturn})},
      {value(K::Primitive, {ValueReason::Other}), value(K::Global, {ValueReason::Global}),
       value(K::Global, {ValueReason::Other, ValueReason::Global})},
  };
  for (const auto& row : rows) {
    const auto joined = al::merge_abstract_values(row.a, row.b);
    EXPECT_EQ(joined.kind, row.joined.kind);
    EXPECT_EQ(joined.reason.items(), row.joined.reason.items());
  }
}

TEST(AliasingState, MergeOfStates) {
  al::InferenceState state;
  state.initialize(1, value(K::Mutable, {ValueReason::Other}));
  state.define(IdentifierId(10), 1);
  // An identical copy adds nothing.
  EXPECT_FALSE(state.merge(state).has_value());
  // One more reason on the same kind is a change.
  al::InferenceState more = state;
  more.values[1] = value(K::Mutable, {ValueReason::Other, ValueReason::StoreLocal});
  auto merged = state.merge(more);
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(merged->values.at(1).reason.items(), (std::vector{ValueReason::Other, ValueReason::StoreLocal}));
  // A new value and a grown value set.
  al::InferenceState other = state;
  other.initialize(2, value(K::Frozen, {ValueReason::Other}));
  other.variables[IdentifierId(10)].insert(2);
  other.define(IdentifierId(11), 2);
  merged = state.merge(other);
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(merged->variables.at(IdentifierId(10)).items(), (std::vector<al::ValueId>{1, 2}));
  EXPECT_EQ(merged->variables.at(IdentifierId(11)).items(), (std::vector<al::ValueId>{2}));
  EXPECT_EQ(merged->kind(IdentifierId(10)).kind, K::MaybeFrozen);
  // A smaller state adds nothing to a larger one, and a join clears the recorded read.
  EXPECT_FALSE(merged->merge(state).has_value());
  al::InferenceState read = state;
  read.uninitialized_access = al::UninitializedAccess{IdentifierId(99), std::nullopt};
  read.initialize(3, value(K::Primitive, {ValueReason::Other}));
  auto cleared = state.merge(read);
  ASSERT_TRUE(cleared.has_value());
  EXPECT_FALSE(cleared->uninitialized_access.has_value());
}

// Sets share their lists between copies: a write to one copy leaves the others as they were, on
// either side of the size from which a set is indexed.
TEST(AliasingState, ValueSetCopiesAreIndependent) {
  for (const std::size_t size : {std::size_t(2), std::size_t(16), std::size_t(17), std::size_t(40)}) {
    SCOPED_TRACE(size);
    al::ValueSet original;
    std::vector<al::ValueId> ids;
    for (std::size_t i = 0; i < size; ++i) {
      const al::ValueId id = static_cast<al::ValueId>(1000 - 7 * i);
      ids.push_back(id);
      EXPECT_TRUE(original.insert(id));
    }
    EXPECT_FALSE(original.insert(ids.front()));
    al::ValueSet copy = original;
    EXPECT_EQ(copy, original);
    EXPECT_TRUE(copy.insert(5));
    EXPECT_FALSE(copy.insert(5));
    EXPECT_EQ(original.items(), ids);
    EXPECT_FALSE(original.contains(5));
    EXPECT_TRUE(copy.contains(5));
    for (al::ValueId id : ids) EXPECT_TRUE(original.contains(id) && copy.contains(id)) << id;
    EXPECT_TRUE(copy.starts_with(original));
    EXPECT_FALSE(original.starts_with(copy));
    EXPECT_FALSE(original == copy);
    // The copy, moved away and assigned back, keeps its own ids.
    al::ValueSet moved = std::move(copy);
    original = moved;
    EXPECT_TRUE(original.contains(5));
    EXPECT_EQ(original.size(), size + 1);
  }
  // A prefix in another order is no prefix.
  al::ValueSet a, b;
  for (al::ValueId id : {1u, 2u, 3u}) a.insert(id);
  for (al::ValueId id : {2u, 1u}) b.insert(id);
  EXPECT_FALSE(a.starts_with(b));
  EXPECT_TRUE(a.starts_with(al::ValueSet{}));
}

// Copies that grow share the run of ids they were copied from: a view one longer where the run
// ends or goes on with the same id, a copy of its own where another view took the run on. Every
// view keeps exactly its ids, indexed or not, however the others grow and whichever is dropped
// first.
TEST(AliasingState, ValueSetViewsOfOneRun) {
  for (const std::size_t size : {std::size_t(2), std::size_t(16), std::size_t(17), std::size_t(40)}) {
    SCOPED_TRACE(size);
    std::vector<al::ValueId> ids;
    for (std::size_t i = 0; i < size; ++i) ids.push_back(static_cast<al::ValueId>(500 + 3 * i));
    auto base = std::make_unique<al::ValueSet>();
    for (al::ValueId id : ids) base->insert(id);
    al::ValueSet a = *base;
    al::ValueSet b = *base;
    al::ValueSet c = *base;
    EXPECT_TRUE(a.insert(7));
    EXPECT_TRUE(b.insert(7));  // the run goes on with 7 already
    EXPECT_TRUE(c.insert(8));  // it does not go on with 8
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a.starts_with(*base) && b.starts_with(a) && a.starts_with(b) && c.starts_with(*base));
    EXPECT_FALSE(base->extends(a) || c.extends(a) || a.extends(c));
    EXPECT_FALSE(base->contains(7) || base->contains(8) || a.contains(8) || c.contains(7));
    EXPECT_TRUE(a.contains(7) && b.contains(7) && c.contains(8));
    EXPECT_EQ(base->items(), ids);
    // A chain of copies, each one id longer, kept while the run outgrows its storage.
    std::vector<al::ValueSet> chain{a};
    std::vector<std::vector<al::ValueId>> expected{ids};
    expected.front().push_back(7);
    for (al::ValueId id = 1000; id < 1100; ++id) {
      chain.push_back(chain.back());
      EXPECT_TRUE(chain.back().insert(id));
      expected.push_back(expected.back());
      expected.back().push_back(id);
    }
    base.reset();
    a = al::ValueSet();
    for (std::size_t i = 0; i < chain.size(); i += 7) {
      EXPECT_EQ(chain[i].items(), expected[i]) << i;
      EXPECT_EQ(chain[i].size(), expected[i].size());
      EXPECT_FALSE(chain[i].contains(static_cast<al::ValueId>(1000 + i))) << i;
      if (i > 0) {
        EXPECT_TRUE(chain[i].contains(static_cast<al::ValueId>(1000 + i - 1))) << i;
      }
      EXPECT_TRUE(chain.back().starts_with(chain[i]));
    }
    EXPECT_EQ(b.items(), expected.front());
    std::vector<al::ValueId> with_eight = ids;
    with_eight.push_back(8);
    EXPECT_EQ(c.items(), with_eight);
    // A view that grows past another view's end, where the run goes on otherwise, is its own.
    al::ValueSet d = chain[3];
    EXPECT_TRUE(d.insert(9));
    EXPECT_FALSE(d.contains(1003));
    EXPECT_EQ(chain[4].items(), expected[4]);
  }
}

// The kind of a set that grew since it was last joined takes in the new ids; the set it was
// copied from keeps its own kind.
TEST(AliasingState, KindOfAGrownCopy) {
  al::InferenceState state;
  state.initialize(1, value(K::Mutable, {ValueReason::Other}));
  state.initialize(2, value(K::Primitive, {ValueReason::StoreLocal}));
  state.initialize(3, value(K::Frozen, {ValueReason::JsxCaptured}));
  state.define(IdentifierId(1), 1);
  state.variables[IdentifierId(1)].insert(2);
  EXPECT_EQ(state.kind(IdentifierId(1)), value(K::Mutable, {ValueReason::Other, ValueReason::StoreLocal}));
  state.assign(IdentifierId(2), IdentifierId(1));
  state.variables[IdentifierId(2)].insert(3);
  EXPECT_EQ(state.kind(IdentifierId(2)),
            value(K::MaybeFrozen, {ValueReason::Other, ValueReason::StoreLocal, ValueReason::JsxCaptured}));
  EXPECT_EQ(state.kind(IdentifierId(1)), value(K::Mutable, {ValueReason::Other, ValueReason::StoreLocal}));
}

// A phi visited again from its last union gives the union made afresh, visit after visit: its
// back edge's set grown by a copy (a view of the same run) or made again with the same first ids,
// by ids the union holds already, not a prefix any more, an earlier operand changed, and an
// operand without a set.
TEST(AliasingState, PhiFromItsLastUnion) {
  using Ids = std::vector<al::ValueId>;
  struct Visit {
    std::optional<Ids> entry;  // none: undefined
    Ids back;                  // grown from the last visit's set when it starts with it
    bool made_again = false;   // made afresh rather than copied and grown
  };
  const std::vector<std::vector<Visit>> rows = {
      {{Ids{1}, {2}}, {Ids{1}, {2, 3}}, {Ids{1}, {2, 3, 4}}, {Ids{1}, {2, 3, 4}}, {Ids{1}, {2, 3, 4, 5}}},
      {{Ids{1}, {2, 3}}, {Ids{1}, {2, 3, 1}}, {Ids{1}, {2, 3, 1, 6}, true}, {Ids{1}, {2, 3, 1, 6, 7}, true}},
      {{Ids{1, 2}, {3}}, {Ids{1, 2}, {3, 2, 1}}, {Ids{1, 2, 4}, {3, 2, 1, 5}}, {Ids{1, 2, 4}, {3, 1}}},
      {{std::nullopt, {2, 3}}, {Ids{1}, {2, 3, 4}}, {std::nullopt, {2, 3, 4, 5}}, {Ids{}, {2, 3, 4, 5, 1}}},
      {{Ids{9}, {}}, {Ids{9}, {8}}, {Ids{9}, {8, 9}}, {Ids{9}, {8, 9, 7}}},
  };
  std::vector<al::ValueId> many;
  for (al::ValueId id = 100; id < 140; ++id) many.push_back(id);
  for (std::size_t r = 0; r <= rows.size(); ++r) {
    SCOPED_TRACE(r);
    // The last row: a long chain, indexed, grown an id a visit.
    std::vector<Visit> visits;
    if (r < rows.size()) {
      visits = rows[r];
    } else {
      for (std::size_t n = 1; n <= many.size(); ++n)
        visits.push_back({Ids{many[n / 2]}, Ids(many.begin(), many.begin() + static_cast<std::ptrdiff_t>(n))});
    }
    al::PersistentIdMap<al::ValueId, al::AbstractValue> values;
    for (al::ValueId id = 1; id < 200; ++id)
      values.set(id, value(id % 3 ? K::Mutable : K::Frozen, {id % 2 ? ValueReason::Other : ValueReason::State}));
    hir::Phi phi;
    phi.place = hir::Place{IdentifierId(1)};
    phi.operands.insert({hir::BlockId(0), hir::Place{IdentifierId(10)}});
    phi.operands.insert({hir::BlockId(1), hir::Place{IdentifierId(11)}});
    al::PhiUnion last;
    al::ValueSet back;
    for (std::size_t v = 0; v < visits.size(); ++v) {
      SCOPED_TRACE(v);
      const Visit& visit = visits[v];
      al::InferenceState state;
      state.values = values;
      if (visit.entry) {
        al::ValueSet entry;
        for (al::ValueId id : *visit.entry) entry.insert(id);
        state.variables.set(IdentifierId(10), entry);
      }
      const al::ValueIds had = back.items();
      const bool grows = !visit.made_again && had.size() <= visit.back.size() &&
                         std::equal(had.begin(), had.end(), visit.back.begin());
      if (!grows) back = al::ValueSet();
      for (al::ValueId id : visit.back) back.insert(id);
      state.variables.set(IdentifierId(11), back);
      al::InferenceState afresh = state;
      afresh.infer_phi(phi);
      state.infer_phi(phi, &last);
      ASSERT_EQ(state.is_defined(IdentifierId(1)), afresh.is_defined(IdentifierId(1)));
      if (!afresh.is_defined(IdentifierId(1))) continue;
      EXPECT_EQ(state.values_of(IdentifierId(1)), afresh.values_of(IdentifierId(1)));
      EXPECT_EQ(state.kind(IdentifierId(1)), afresh.kind(IdentifierId(1)));
      for (al::ValueId id : afresh.values_of(IdentifierId(1)))
        EXPECT_TRUE(state.variables.at(IdentifierId(1)).contains(id)) << id;
      EXPECT_FALSE(state.variables.at(IdentifierId(1)).contains(199));
    }
  }
}

// The kind of an identifier with several values follows every change to those values and to its
// set, also when the set is shared with a copy of the state.
TEST(AliasingState, KindFollowsItsValues) {
  al::InferenceState state;
  state.initialize(1, value(K::Mutable, {ValueReason::Other}));
  state.initialize(2, value(K::Mutable, {ValueReason::StoreLocal}));
  state.initialize(3, value(K::Frozen, {ValueReason::JsxCaptured}));
  state.define(IdentifierId(10), 1);
  state.variables[IdentifierId(10)].insert(2);
  EXPECT_EQ(state.kind(IdentifierId(10)), value(K::Mutable, {ValueReason::Other, ValueReason::StoreLocal}));
  al::InferenceState copy = state;
  // A value changed in the copy: only the copy's kind changes.
  copy.values.set(2, value(K::Frozen, {ValueReason::HookReturn}));
  EXPECT_EQ(copy.kind(IdentifierId(10)), value(K::MaybeFrozen, {ValueReason::Other, ValueReason::HookReturn}));
  EXPECT_EQ(state.kind(IdentifierId(10)), value(K::Mutable, {ValueReason::Other, ValueReason::StoreLocal}));
  // A value changed in place, the state's map being its own once the copy is gone.
  copy = al::InferenceState{};
  state.values[1] = value(K::Primitive, {ValueReason::Other});
  EXPECT_EQ(state.kind(IdentifierId(10)), value(K::Mutable, {ValueReason::Other, ValueReason::StoreLocal}));
  state.values[2] = value(K::Primitive, {ValueReason::Global});
  EXPECT_EQ(state.kind(IdentifierId(10)), value(K::Primitive, {ValueReason::Other, ValueReason::Global}));
  // A set grown in a copy, and one grown in place.
  copy = state;
  copy.variables[IdentifierId(10)].insert(3);
  EXPECT_EQ(copy.kind(IdentifierId(10)).kind, K::Frozen);
  EXPECT_EQ(state.kind(IdentifierId(10)).kind, K::Primitive);
  copy = al::InferenceState{};
  state.variables[IdentifierId(10)].insert(3);
  EXPECT_EQ(state.kind(IdentifierId(10)),
            value(K::Frozen, {ValueReason::Other, ValueReason::Global, ValueReason::JsxCaptured}));
  // An identifier assigned from it reads the same kind, and a later freeze shows in both.
  state.assign(IdentifierId(11), IdentifierId(10));
  EXPECT_EQ(state.kind(IdentifierId(11)), state.kind(IdentifierId(10)));
  state.initialize(4, value(K::Mutable, {ValueReason::Other}));
  state.variables[IdentifierId(11)].insert(4);
  EXPECT_TRUE(state.freeze(IdentifierId(11), ValueReason::Effect));
  EXPECT_EQ(state.kind(IdentifierId(10)), value(K::Frozen, {ValueReason::Effect}));
  EXPECT_EQ(state.kind(IdentifierId(11)), value(K::Frozen, {ValueReason::Effect}));
}

// The join of sets keeps the first state's ids first, whether the second only added to them or not.
TEST(AliasingState, MergeOfGrownSets) {
  struct Row {
    std::vector<al::ValueId> mine, theirs, joined;
  };
  const std::vector<Row> rows = {
      {{1, 2}, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {{1, 2}, {2, 1, 3}, {1, 2, 3}},
      {{1, 2, 3}, {3, 4}, {1, 2, 3, 4}},
      {{1, 2, 3}, {1, 2}, {1, 2, 3}},
  };
  for (const auto& row : rows) {
    al::InferenceState mine, theirs;
    for (al::ValueId id : {1u, 2u, 3u, 4u}) {
      mine.initialize(id, value(K::Mutable, {ValueReason::Other}));
      theirs.initialize(id, value(K::Mutable, {ValueReason::Other}));
    }
    for (al::ValueId id : row.mine) mine.variables[IdentifierId(10)].insert(id);
    for (al::ValueId id : row.theirs) theirs.variables[IdentifierId(10)].insert(id);
    const auto merged = mine.merge(theirs);
    if (row.joined == row.mine) {
      EXPECT_FALSE(merged.has_value());
      continue;
    }
    ASSERT_TRUE(merged.has_value());
    EXPECT_EQ(merged->variables.at(IdentifierId(10)).items(), row.joined);
  }
}

TEST(AliasingState, KindOfUndefinedAndEmpty) {
  al::InferenceState state;
  state.variables[IdentifierId(5)];  // an empty value set
  const auto empty = state.kind(IdentifierId(5));
  EXPECT_EQ(empty, al::default_abstract_value());
  EXPECT_FALSE(state.uninitialized_access.has_value());
  const zoruz_compiler_diagnostics::SourceLocation loc{{3, 4, {}}, {3, 9, {}}};
  EXPECT_EQ(state.kind(IdentifierId(6), loc), al::default_abstract_value());
  EXPECT_EQ(state.kind(IdentifierId(7)), al::default_abstract_value());
  ASSERT_TRUE(state.uninitialized_access.has_value());
  EXPECT_EQ(state.uninitialized_access->identifier, IdentifierId(6));
  EXPECT_EQ(state.uninitialized_access->loc, loc);
}

TEST(AliasingState, AssignPlaceholder) {
  al::InferenceState state;
  state.assign(IdentifierId(1), IdentifierId(7));
  const al::ValueId placeholder = 7u | 0x80000000u;
  EXPECT_EQ(state.values_of(IdentifierId(1)), std::vector<al::ValueId>{placeholder});
  EXPECT_EQ(state.values.at(placeholder), al::default_abstract_value());
  EXPECT_FALSE(state.uninitialized_access.has_value());
  // A second assign from 7 reuses the placeholder and keeps its kind.
  state.values[placeholder] = value(K::Frozen, {ValueReason::Other});
  state.assign(IdentifierId(2), IdentifierId(7));
  EXPECT_EQ(state.values_of(IdentifierId(2)), std::vector<al::ValueId>{placeholder});
  EXPECT_EQ(state.values.at(placeholder).kind, K::Frozen);
  // From a defined identifier, both point to the same sites.
  state.assign(IdentifierId(3), IdentifierId(2));
  EXPECT_EQ(state.values_of(IdentifierId(3)), std::vector<al::ValueId>{placeholder});
}

TEST(AliasingState, FreezeAndPhi) {
  al::InferenceState state;
  state.initialize(1, value(K::Primitive, {ValueReason::Other}));
  state.define(IdentifierId(1), 1);
  EXPECT_FALSE(state.freeze(IdentifierId(1), ValueReason::JsxCaptured));
  EXPECT_EQ(state.values.at(1).kind, K::Primitive);
  EXPECT_FALSE(state.freeze(IdentifierId(9), ValueReason::JsxCaptured));
  // A maybe-frozen identifier: every one of its values freezes.
  state.initialize(2, value(K::Mutable, {ValueReason::Other}));
  state.initialize(3, value(K::Frozen, {ValueReason::Other}));
  state.define(IdentifierId(2), 2);
  state.variables[IdentifierId(2)].insert(3);
  EXPECT_EQ(state.kind(IdentifierId(2)).kind, K::MaybeFrozen);
  EXPECT_TRUE(state.freeze(IdentifierId(2), ValueReason::JsxCaptured));
  EXPECT_EQ(state.values.at(2), value(K::Frozen, {ValueReason::JsxCaptured}));
  EXPECT_EQ(state.values.at(3), value(K::Frozen, {ValueReason::JsxCaptured}));

  hir::Phi phi;
  phi.place = hir::Place{IdentifierId(20)};
  phi.operands.insert({hir::BlockId(1), hir::Place{IdentifierId(30)}});
  phi.operands.insert({hir::BlockId(2), hir::Place{IdentifierId(31)}});
  state.infer_phi(phi);
  EXPECT_FALSE(state.is_defined(IdentifierId(20)));
  state.define(IdentifierId(31), 3);
  state.define(IdentifierId(30), 2);
  state.infer_phi(phi);
  EXPECT_EQ(state.values_of(IdentifierId(20)), (std::vector<al::ValueId>{2, 3}));
}

// A phi's set is the union of its operands' in operand order, each adding the ids no operand
// before it holds; operands without a set or with an empty one add nothing.
TEST(AliasingState, PhiUnionInOperandOrder) {
  using Ids = std::vector<al::ValueId>;
  std::vector<al::ValueId> large;
  for (al::ValueId id = 100; id < 130; ++id) large.push_back(id);
  Ids large_then_one = large;
  large_then_one.push_back(7);
  struct Row {
    std::vector<std::optional<Ids>> operands;  // none: undefined
    Ids joined;                                // empty: the phi stays undefined
  };
  const std::vector<Row> rows = {
      {{Ids{1}, Ids{2, 3}}, {1, 2, 3}},
      {{Ids{3, 1}, Ids{1, 2, 3}}, {3, 1, 2}},
      {{Ids{1, 2, 3}, Ids{2}, Ids{3, 1}}, {1, 2, 3}},
      {{Ids{1}, Ids{4, 2}, Ids{2, 5, 4}}, {1, 4, 2, 5}},
      {{std::nullopt, Ids{}, Ids{6, 5}}, {6, 5}},
      {{Ids{}, std::nullopt}, {}},
      {{large, Ids{7}, large}, large_then_one},
      {{Ids{7}, large, Ids{115, 7, 8}},
       [&] {
         Ids ids{7};
         ids.insert(ids.end(), large.begin(), large.end());
         ids.push_back(8);
         return ids;
       }()},
  };
  for (std::size_t r = 0; r < rows.size(); ++r) {
    SCOPED_TRACE(r);
    al::InferenceState state;
    hir::Phi phi;
    phi.place = hir::Place{IdentifierId(1)};
    for (std::size_t i = 0; i < rows[r].operands.size(); ++i) {
      const IdentifierId operand(10 + static_cast<std::uint32_t>(i));
      phi.operands.insert({hir::BlockId(static_cast<std::uint32_t>(i)), hir::Place{operand}});
      if (!rows[r].operands[i]) continue;
      state.variables[operand];
      for (al::ValueId id : *rows[r].operands[i]) state.variables[operand].insert(id);
    }
    state.infer_phi(phi);
    EXPECT_EQ(state.is_defined(IdentifierId(1)), !rows[r].joined.empty());
    EXPECT_EQ(state.values_of(IdentifierId(1)), rows[r].joined);
    for (al::ValueId id : rows[r].joined) EXPECT_TRUE(state.variables.at(IdentifierId(1)).contains(id)) << id;
    EXPECT_FALSE(state.is_defined(IdentifierId(1)) && state.variables.at(IdentifierId(1)).contains(99));
    // The phi's set is its own: growing it leaves the operands as they were.
    if (!state.is_defined(IdentifierId(1))) continue;
    state.variables[IdentifierId(1)].insert(99);
    for (std::size_t i = 0; i < rows[r].operands.size(); ++i) {
      if (!rows[r].operands[i]) continue;
      EXPECT_EQ(state.values_of(IdentifierId(10 + static_cast<std::uint32_t>(i))), *rows[r].operands[i]);
    }
  }
}

// The kind of a phi is the join of its values in its set's order, whether the operands' joins were
// known before (and the phi's taken from them) or not; ids without a value add nothing.
TEST(AliasingState, PhiKindIsTheJoinOfItsValues) {
  using Ids = std::vector<al::ValueId>;
  const std::vector<al::AbstractValue> sites = {
      value(K::Mutable, {ValueReason::Other}),        value(K::Frozen, {ValueReason::JsxCaptured}),
      value(K::Primitive, {ValueReason::StoreLocal}), value(K::Global, {ValueReason::Global, ValueReason::Other}),
      value(K::Context, {ValueReason::Context}),      value(K::Frozen, {ValueReason::HookReturn, ValueReason::State}),
      value(K::Primitive, {ValueReason::Other}),
  };
  constexpr al::ValueId unvalued = 50;  // an id of no site
  const std::vector<std::vector<Ids>> rows = {
      {{1}, {2, 3}},
      {{2, 3}, {1}},
      {{3, 4}, {4, 3, 7}},
      {{6, 2}, {2, 6}},
      {{5}, {7, 3}, {6, 1}},
      {{unvalued}, {3, 7}},
      {{unvalued, 4}, {6}},
      {{2, unvalued}, {unvalued, 1}},
      {{unvalued}, {unvalued, 51}},
  };
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (const bool known : {false, true}) {
      SCOPED_TRACE(testing::Message() << "row " << r << (known ? ", operands joined first" : ""));
      al::InferenceState state;
      for (std::size_t i = 0; i < sites.size(); ++i) state.initialize(static_cast<al::ValueId>(i + 1), sites[i]);
      hir::Phi phi;
      phi.place = hir::Place{IdentifierId(1)};
      for (std::size_t i = 0; i < rows[r].size(); ++i) {
        const IdentifierId operand(10 + static_cast<std::uint32_t>(i));
        phi.operands.insert({hir::BlockId(static_cast<std::uint32_t>(i)), hir::Place{operand}});
        for (al::ValueId id : rows[r][i]) state.variables[operand].insert(id);
        if (known) state.kind(operand);
      }
      state.infer_phi(phi);
      std::optional<al::AbstractValue> expected;
      for (al::ValueId id : state.values_of(IdentifierId(1)))
        if (id <= sites.size())
          expected = expected ? al::merge_abstract_values(*expected, sites[id - 1]) : sites[id - 1];
      const al::AbstractValue kind = state.kind(IdentifierId(1));
      const al::AbstractValue want = expected.value_or(al::default_abstract_value());
      EXPECT_EQ(kind.kind, want.kind) << al::variant_name(kind.kind);
      EXPECT_EQ(kind.reason.items(), want.reason.items());
    }
}

TEST(AliasingState, InitializedSetAcrossItsIndex) {
  // Sizes on both sides of the scan limit: each id goes in once, and a repeat is refused
  // whether the set is scanned or indexed; a cleared set takes the same ids again.
  for (std::uint32_t size : {1u, 16u, 17u, 40u}) {
    al::InitializedSet set;
    for (int round = 0; round < 2; ++round) {
      for (std::uint32_t i = 1; i <= size; ++i) EXPECT_TRUE(set.insert(IdentifierId(i))) << size << " " << i;
      for (std::uint32_t i = 1; i <= size; ++i) {
        EXPECT_TRUE(set.contains(IdentifierId(i)));
        EXPECT_FALSE(set.insert(IdentifierId(i))) << size << " " << i;
      }
      EXPECT_FALSE(set.contains(IdentifierId(size + 1)));
      set.clear();
      EXPECT_FALSE(set.contains(IdentifierId(1)));
    }
  }
}

TEST(AliasingState, EffectKeys) {
  Fixture f;
  auto p = [](std::uint32_t id) { return hir::Place{IdentifierId(id)}; };
  struct Row {
    hir::AliasingEffect effect;
    std::string key;
  };
  zoruz_compiler_diagnostics::CompilerDiagnostic d;
  d.reason = "This value cannot be modified";
  d.description = "say \"no\"\n";
  zoruz_compiler_diagnostics::CompilerDiagnostic bare;
  bare.reason = "r";
  const std::vector<Row> rows = {
      {ae::Apply{p(3), p(4), false, {p(5), hir::SpreadPlace{p(6)}, hir::Hole{}}, p(7), std::nullopt, std::nullopt},
       "Apply:3:4:false:5,...6,:7"},
      {ae::Create{p(12), K::Mutable, ValueReason::Other}, "Create:12:Mutable:Other"},
      {ae::Freeze{p(2), ValueReason::JsxCaptured}, "Freeze:2:JsxCaptured"},
      {ae::Mutate{p(2), hir::MutationReason::AssignCurrentProperty}, "Mutate:2"},
      {ae::MutateTransitiveConditionally{p(2)}, "MutateTransitiveConditionally:2"},
      {ae::ImmutableCapture{p(1), p(2)}, "ImmutableCapture:1:2"},
      {ae::CreateFunction{{p(8), p(9)}, p(1), hir::FunctionId(4)}, "CreateFunction:1:4:8,9"},
      {ae::MutateFrozen{p(2), d}, "MutateFrozen:2:This value cannot be modified:Some(\"say \\\"no\\\"\\n\")"},
      {ae::MutateGlobal{p(2), bare}, "MutateGlobal:2:r:None"},
      {ae::Render{p(5)}, "Render:5"},
  };
  for (const auto& row : rows) EXPECT_EQ(al::hash_effect(row.effect), row.key);
}

// The tables key most effects by a fixed 12-byte key: two effects share it exactly when their
// text keys are equal.
TEST(AliasingState, FixedKeysAreEqualExactlyWhenTextKeysAre) {
  using K = hir::ValueKind;
  const auto p = [](std::uint32_t id) { return hir::Place{IdentifierId(id)}; };
  const std::vector<hir::AliasingEffect> effects = {
      ae::Freeze{p(2), ValueReason::JsxCaptured},
      ae::Freeze{p(2), ValueReason::Other},
      ae::Freeze{p(3), ValueReason::JsxCaptured},
      ae::Mutate{p(2), hir::MutationReason::AssignCurrentProperty},
      ae::Mutate{p(2)},
      ae::MutateConditionally{p(2)},
      ae::MutateTransitive{p(2)},
      ae::MutateTransitiveConditionally{p(2)},
      ae::Capture{p(1), p(2)},
      ae::Capture{p(2), p(1)},
      ae::Alias{p(1), p(2)},
      ae::MaybeAlias{p(1), p(2)},
      ae::Assign{p(1), p(2)},
      ae::CreateFrom{p(1), p(2)},
      ae::ImmutableCapture{p(1), p(2)},
      ae::ImmutableCapture{p(1), p(0x80000002u)},
      ae::Create{p(2), K::Mutable, ValueReason::Other},
      ae::Create{p(2), K::Frozen, ValueReason::Other},
      ae::Create{p(2), K::Mutable, ValueReason::State},
      ae::Render{p(2)},
      ae::Render{p(5)},
      ae::Impure{p(2), {}},
      ae::Impure{p(5), {}},
  };
  for (const auto& a : effects) {
    const auto key_a = al::fixed_effect_key(a);
    ASSERT_TRUE(key_a) << al::hash_effect(a);
    for (const auto& b : effects)
      EXPECT_EQ(key_a == al::fixed_effect_key(b), al::hash_effect(a) == al::hash_effect(b))
          << al::hash_effect(a) << " / " << al::hash_effect(b);
  }
  EXPECT_FALSE(al::fixed_effect_key(ae::CreateFunction{{p(8)}, p(1), hir::FunctionId(4)}));
  EXPECT_FALSE(al::fixed_effect_key(ae::MutateFrozen{p(2), {}}));
  EXPECT_FALSE(al::fixed_effect_key(ae::MutateGlobal{p(2), {}}));
  EXPECT_FALSE(al::fixed_effect_key(ae::Apply{p(1), p(2), false, {}, p(3)}));
  EXPECT_FALSE(al::fixed_effect_key(
      ae::CaptureRow{std::make_shared<const ae::CaptureGroup>(ae::CaptureGroup{{{p(1)}, {p(2)}}}), 0}));
}

// Calls and function creations are keyed by words: two share a key exactly when their text keys
// are equal, except that no arguments and a single hole differ. Interning keeps the first of a key
// (here its location) and gives each key one value id.
TEST(AliasingState, ListKeysAreEqualWhenTextKeysAre) {
  const auto p = [](std::uint32_t id) { return hir::Place{IdentifierId(id)}; };
  const std::vector<hir::AliasingEffect> effects = {
      ae::Apply{p(1), p(2), false, {}, p(3)},
      ae::Apply{p(1), p(2), true, {}, p(3)},
      ae::Apply{p(1), p(2), false, {p(5)}, p(3)},
      ae::Apply{p(1), p(2), false, {hir::SpreadPlace{p(5)}}, p(3)},
      ae::Apply{p(1), p(2), false, {p(5), hir::Hole{}}, p(3)},
      ae::Apply{p(1), p(2), false, {hir::Hole{}, p(5)}, p(3)},
      ae::Apply{p(1), p(2), false, {hir::Hole{}, hir::Hole{}}, p(3)},
      ae::Apply{p(1), p(2), false, {p(5), p(6)}, p(3)},
      ae::Apply{p(1), p(2), false, {p(56)}, p(3)},
      ae::Apply{p(2), p(1), false, {}, p(3)},
      ae::Apply{p(1), p(2), false, {}, p(4)},
      ae::CreateFunction{{}, p(1), std::nullopt},
      ae::CreateFunction{{}, p(1), hir::FunctionId(0)},
      ae::CreateFunction{{p(8)}, p(1), hir::FunctionId(4)},
      ae::CreateFunction{{p(8), p(9)}, p(1), hir::FunctionId(4)},
      ae::CreateFunction{{p(89)}, p(1), hir::FunctionId(4)},
      ae::CreateFunction{{p(8)}, p(2), hir::FunctionId(4)},
  };
  const auto words = [](const hir::AliasingEffect& effect) {
    std::vector<std::uint32_t> out;
    EXPECT_TRUE(al::list_effect_key(effect, out)) << al::hash_effect(effect);
    return out;
  };
  for (const auto& a : effects)
    for (const auto& b : effects)
      EXPECT_EQ(words(a) == words(b), al::hash_effect(a) == al::hash_effect(b))
          << al::hash_effect(a) << " / " << al::hash_effect(b);
  EXPECT_NE(words(ae::Apply{p(1), p(2), false, {}, p(3)}), words(ae::Apply{p(1), p(2), false, {hir::Hole{}}, p(3)}));
  std::vector<std::uint32_t> none;
  EXPECT_FALSE(al::list_effect_key(ae::Render{p(2)}, none));
  EXPECT_FALSE(al::list_effect_key(ae::MutateGlobal{p(2), {}}, none));
  EXPECT_TRUE(none.empty());

  Fixture f;
  al::InferenceContext context;
  const hir::Loc first_loc(zoruz_compiler_diagnostics::SourceLocation{{1, 0, {}}, {1, 4, {}}});
  const auto call = [&](std::uint32_t into, hir::Loc loc) {
    return ae::Apply{hir::Place{IdentifierId(1), hir::Effect::Unknown, false, loc}, p(2), false, {p(5)}, p(into)};
  };
  const hir::AliasingEffect& kept = al::intern_effect(context, call(3, first_loc));
  // Enough keys to grow the table several times: the first stays in place.
  for (std::uint32_t i = 10; i < 3000; ++i) al::intern_effect(context, call(i, {}));
  EXPECT_EQ(&al::intern_effect(context, call(3, {})), &kept);
  EXPECT_EQ(std::get<ae::Apply>(kept)->receiver.loc, first_loc);
  const auto creation = [&](std::uint32_t capture) {
    return hir::AliasingEffect(ae::CreateFunction{{p(capture)}, p(1), hir::FunctionId(4)});
  };
  const auto id_a = al::effect_value_id(context, *f.env, creation(8));
  const auto id_b = al::effect_value_id(context, *f.env, creation(9));
  ASSERT_TRUE(id_a && id_b);
  EXPECT_NE(*id_a, *id_b);
  EXPECT_EQ(al::effect_value_id(context, *f.env, creation(8)), id_a);
}

TEST(AliasingState, InterningKeepsTheFirstDiagnostic) {
  al::InferenceContext context;
  zoruz_compiler_diagnostics::CompilerDiagnostic first;
  first.reason = "r";
  first.details.push_back(zoruz_compiler_diagnostics::DiagnosticErrorDetail{std::nullopt, "first", {}});
  auto second = first;
  std::get<zoruz_compiler_diagnostics::DiagnosticErrorDetail>(second.details[0]).message = "second";
  al::intern_effect(context, ae::MutateFrozen{hir::Place{IdentifierId(1)}, first});
  auto kept = al::intern_effect(context, ae::MutateFrozen{hir::Place{IdentifierId(1)}, second});
  EXPECT_EQ(*std::get<ae::MutateFrozen>(kept).error, first);
}

// A fixed-key effect interned first keeps its places (here their locations) for every later
// effect of the same key, and stays where it is while the table grows.
TEST(AliasingState, InterningKeepsTheFirstPlacesInPlace) {
  Fixture f;
  al::InferenceContext context;
  const hir::Loc first_loc(zoruz_compiler_diagnostics::SourceLocation{{1, 0, {}}, {1, 4, {}}});
  const hir::Loc later_loc(zoruz_compiler_diagnostics::SourceLocation{{9, 0, {}}, {9, 4, {}}});
  const auto capture = [](hir::Loc loc) {
    return ae::Capture{hir::Place{IdentifierId(1), hir::Effect::Unknown, false, loc}, hir::Place{IdentifierId(2)}};
  };
  const hir::AliasingEffect& kept = al::intern_effect(context, capture(first_loc));
  for (std::uint32_t i = 3; i < 20000; ++i) al::intern_effect(context, ae::Render{hir::Place{IdentifierId(i)}});
  const hir::AliasingEffect& again = al::intern_effect(context, capture(later_loc));
  EXPECT_EQ(&again, &kept);
  EXPECT_EQ(std::get<ae::Capture>(again).from.loc, first_loc);
}

// A key expires once the visit has passed the last reference of any identifier in it; pinned
// identifiers and those never counted (inside or outside the counted range) never expire. Kinds of
// one place leave the key's second field unused: id 0 expiring does not expire them.
TEST(AliasingState, KeysExpireWithTheirIdentifiers) {
  using K = hir::ValueKind;
  const auto p = [](std::uint32_t id) { return hir::Place{IdentifierId(id)}; };
  al::KeyLifetimes lifetimes;
  lifetimes.cover(IdentifierId(0), IdentifierId(9));
  lifetimes.refer(IdentifierId(0), 1);
  lifetimes.refer(IdentifierId(5), 3);
  lifetimes.refer(IdentifierId(5), 7);
  lifetimes.refer(IdentifierId(6), 4);
  lifetimes.refer(IdentifierId(7), 2);
  lifetimes.pin(IdentifierId(7));
  lifetimes.refer(IdentifierId(9), 2);
  lifetimes.reach(5);
  lifetimes.reach(3);  // a later round starts lower: what expired stays expired
  const auto assign_site = [](std::uint32_t from, std::uint32_t into) {
    return al::FixedEffectKey{from, into, al::assign_copy_tag};
  };
  const std::vector<std::tuple<std::string, al::FixedEffectKey, bool>> rows = {
      {"last referred to later", *al::fixed_effect_key(ae::Freeze{p(5), ValueReason::JsxCaptured}), false},
      {"last referred to before", *al::fixed_effect_key(ae::Mutate{p(6)}), true},
      {"pinned", *al::fixed_effect_key(ae::Render{p(7)}), false},
      {"never counted, in range", *al::fixed_effect_key(ae::Render{p(8)}), false},
      {"never counted, beyond", *al::fixed_effect_key(ae::Render{p(100)}), false},
      {"one place beside an expired id 0", *al::fixed_effect_key(ae::Create{p(5), K::Mutable, ValueReason::Other}),
       false},
      {"expired first of two", *al::fixed_effect_key(ae::Capture{p(6), p(5)}), true},
      {"expired second of two", *al::fixed_effect_key(ae::CreateFrom{p(5), p(9)}), true},
      {"expired id 0 as second", *al::fixed_effect_key(ae::Alias{p(5), p(0)}), true},
      {"assignment site", assign_site(7, 6), true},
      {"assignment site, both live", assign_site(7, 5), false},
  };
  for (const auto& [name, key, expired] : rows) EXPECT_EQ(lifetimes.expired(key), expired) << name;
  // Nothing counted: nothing expires; nor do ids outside the counted range, on either side.
  al::KeyLifetimes none;
  none.reach(1000);
  EXPECT_FALSE(none.expired(*al::fixed_effect_key(ae::Capture{p(6), p(5)})));
  al::KeyLifetimes range;
  range.cover(IdentifierId(5), IdentifierId(6));
  for (std::uint32_t id : {4u, 5u, 6u, 7u}) range.refer(IdentifierId(id), 1);
  range.reach(2);
  EXPECT_FALSE(range.expired(IdentifierId(4)));
  EXPECT_TRUE(range.expired(IdentifierId(5)));
  EXPECT_TRUE(range.expired(IdentifierId(6)));
  EXPECT_FALSE(range.expired(IdentifierId(7)));
  // A wide range counted at its two ends (a nested function's lowering and SSA ids): only what was
  // referred to expires, wherever it lies.
  al::KeyLifetimes wide;
  wide.cover(IdentifierId(10), IdentifierId(200'010));
  wide.refer(IdentifierId(11), 1);
  wide.refer(IdentifierId(200'009), 2);
  wide.refer(IdentifierId(200'010), 9);
  wide.reach(5);
  EXPECT_TRUE(wide.expired(IdentifierId(11)));
  EXPECT_TRUE(wide.expired(IdentifierId(200'009)));
  EXPECT_FALSE(wide.expired(IdentifierId(200'010)));
  EXPECT_FALSE(wide.expired(IdentifierId(100'000)));
  EXPECT_FALSE(wide.expired(IdentifierId(200'011)));
}

// The boxed kinds copy their fields: a copy changed leaves the original as it was, and equality
// compares the fields.
TEST(AliasingState, BoxedEffectsCopyTheirFields) {
  auto p = [](std::uint32_t id) { return hir::Place{IdentifierId(id)}; };
  const ae::Apply call{p(1), p(2), true, {p(3)}, p(4)};
  ae::Apply copy = call;
  EXPECT_EQ(copy, call);
  copy->args.emplace_back(hir::Hole{});
  EXPECT_NE(copy, call);
  EXPECT_EQ(call->args.size(), 1u);
  const ae::CreateFunction creation{{p(5)}, p(6), hir::FunctionId(7)};
  hir::AliasingEffect effect = creation;
  std::get<ae::CreateFunction>(effect)->captures.clear();
  EXPECT_EQ(creation->captures.size(), 1u);
  EXPECT_EQ(al::hash_effect(creation), "CreateFunction:6:7:5");
}

TEST(AliasingState, ValueIdsComeFromTheEnvironmentAndStopBeforeBit31) {
  Fixture f;
  al::InferenceContext context;
  const auto create = [](std::uint32_t id) {
    return hir::AliasingEffect(ae::Create{hir::Place{IdentifierId(id)}, hir::ValueKind::Mutable, ValueReason::Other});
  };
  auto a = al::effect_value_id(context, *f.env, create(1));
  auto b = al::effect_value_id(context, *f.env, create(2));
  auto again = al::effect_value_id(context, *f.env, create(1));
  ASSERT_TRUE(a && b && again);
  EXPECT_EQ(*a, 1u);
  EXPECT_EQ(*b, 2u);
  EXPECT_EQ(*again, 1u);
  Fixture other;  // another function's environment counts from 1 again
  EXPECT_EQ(*al::next_value_id(*other.env), 1u);

  f.env->next_value_id = 0x7fffffffu;
  auto last = al::next_value_id(*f.env);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, 0x7fffffffu);
  auto collided = al::next_value_id(*f.env);
  ASSERT_FALSE(collided);
  EXPECT_EQ(collided.error().category, zoruz_compiler_diagnostics::ErrorCategory::Invariant);
  EXPECT_EQ(f.env->next_value_id, 0x80000000u);  // no wrap: every later request fails too
  EXPECT_FALSE(al::next_value_id(*f.env));
}

}  // namespace

}  // namespace inference_state_test_file
