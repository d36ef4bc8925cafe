// Dependency identity against the records' field-by-field `==`: the two disagree on SSA versions,
// on 0 against -0 and on locations; the hash functor sides with `same_dependency` throughout.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "zoruz_compiler/hir/reactive_scope.h"

namespace scope_dependency_test_file {

namespace hir = zoruz_compiler_hir;

namespace {

using Identifiers = hir::Arena<hir::Identifier, hir::IdentifierId>;

// Identifiers 0 and 1 are two SSA versions of one variable (declaration 0); identifier 2 is
// another variable whose DeclarationId is 5; ids from 3 on are not in the arena.
Identifiers identifiers() {
  Identifiers ids("identifier");
  // The first element alone spells out std::pair; the list's element type is deduced from it and
  // the other two braces convert to it. The records are pushed in id order 0, 1, 2.
  for (auto [id, declaration] : {std::pair{0u, 0u}, {1u, 0u}, {2u, 5u}}) {
    hir::Identifier identifier;
    identifier.id = hir::IdentifierId(id);
    identifier.declaration_id = hir::DeclarationId(declaration);
    ids.push(identifier);
  }
  return ids;
}

// Start and end share the line and differ in column, 0 and 4, so two results of this helper can
// differ in nothing but the line number.
hir::SourceLocation at(std::uint32_t line) { return {{line, 0, std::nullopt}, {line, 4, std::nullopt}}; }

hir::DependencyPathEntry step(hir::PropertyLiteral property, bool optional = false,
                              std::optional<hir::SourceLocation> loc = std::nullopt) {
  return {std::move(property), optional, loc};
}
hir::PropertyLiteral name(const char* text) { return {std::string(text)}; }
// The parameter is a double so that -0.0 keeps its sign bit; an integer -0 would arrive as plain
// 0.
hir::PropertyLiteral number(double value) { return {value}; }

// The argument order is not the field order: the record takes the reactive flag before the path,
// while callers here mostly need a path and leave the flag at false.
hir::ReactiveScopeDependency dep(std::uint32_t root, std::vector<hir::DependencyPathEntry> path = {},
                                 bool reactive = false, std::optional<hir::SourceLocation> loc = std::nullopt) {
  return {hir::IdentifierId(root), reactive, std::move(path), loc};
}

// Two separate verdicts are needed because neither relation implies the other: the table holds a
// row with (false, true) and one with (true, false).
struct Row {
  const char* what;
  hir::ReactiveScopeDependency a;
  hir::ReactiveScopeDependency b;
  bool defaulted_equal;
  bool same;
};

TEST(ScopeDependency, SameDependencyAgainstDefaultedEqualityAndHash) {
  const Identifiers ids = identifiers();
  // The first row's roots 0 and 1 both resolve to declaration 0, so they are the same although
  // their ids differ. Root 7 has no arena entry, yet it must still match itself. Root 5 has none
  // either, and must not be taken for identifier 2 merely because that one's declaration number is
  // 5.
  const std::vector<Row> rows = {
      {"SSA versions of one variable, a.b", dep(0, {step(name("b"))}), dep(1, {step(name("b"))}), false, true},
      {"0 against -0", dep(0, {step(number(0.0))}), dep(0, {step(number(-0.0))}), true, false},
      {"locations of the read", dep(0, {}, false, at(1)), dep(0, {}, false, at(2)), false, true},
      {"locations of a step", dep(0, {step(name("b"), false, at(1))}), dep(0, {step(name("b"), false, at(3))}), false,
       true},
      {"reactive flags", dep(0, {step(name("b"))}, true), dep(0, {step(name("b"))}, false), false, true},
      {"a.b against a?.b", dep(0, {step(name("b"))}), dep(0, {step(name("b"), true)}), false, false},
      {"\"0\" against 0", dep(0, {step(name("0"))}), dep(0, {step(number(0.0))}), false, false},
      {"a against a.b", dep(0), dep(0, {step(name("b"))}), false, false},
      {"a.b against a.c", dep(0, {step(name("b"))}), dep(0, {step(name("c"))}), false, false},
      {"two variables", dep(0, {step(name("b"))}), dep(2, {step(name("b"))}), false, false},
      {"one record", dep(1, {step(name("b")), step(number(1.5), true)}),
       dep(1, {step(name("b")), step(number(1.5), true)}), true, true},
      {"root outside the arena, itself", dep(7, {step(name("b"))}), dep(7, {step(name("b"))}), true, true},
      {"root outside the arena against declaration 5", dep(5), dep(2), false, false},
  };
  const hir::SameDependency same{&ids};
  const hir::DependencyHash hash{&ids};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.a == row.b, row.defaulted_equal);
    // Both argument orders are tried, since a hash set may compare two keys either way round and
    // needs a symmetric answer.
    EXPECT_EQ(hir::same_dependency(ids, row.a, row.b), row.same);
    EXPECT_EQ(hir::same_dependency(ids, row.b, row.a), row.same);
    EXPECT_EQ(same(row.a, row.b), row.same);
    // Equal keys must hash alike for the set to find them. Rows that are not the same are left
    // out, because a collision between different keys is allowed.
    if (row.same) {
      EXPECT_EQ(hash(row.a), hash(row.b));
    }
    // The functors carry a pointer to the arena, so they are passed in as objects, and ids has to
    // outlive the set. The 0 is just a minimum bucket count.
    std::unordered_set<hir::ReactiveScopeDependency, hir::DependencyHash, hir::SameDependency> set(0, hash, same);
    set.insert(row.a);
    set.insert(row.b);
    EXPECT_EQ(set.size(), row.same ? 1u : 2u);
  }
}

TEST(ScopeDependency, PropertiesByBitPattern) {
  struct PropertyRow {
    hir::PropertyLiteral a;
    hir::PropertyLiteral b;
    bool same;
  };
  const std::vector<PropertyRow> rows = {
      {number(0.0), number(-0.0), false}, {number(0.0), number(0.0), true}, {name("0"), number(0.0), false},
      {name("a"), name("a"), true},       {name("a"), name("b"), false},    {number(2.0), number(2.0), true},
  };
  for (const PropertyRow& row : rows) {
    SCOPED_TRACE(hir::display(row.a) + " / " + hir::display(row.b));
    EXPECT_EQ(hir::same_property(row.a, row.b), row.same);
    // As with whole dependencies, a hash is compared for equal properties alone; 0.0 and -0.0 may
    // hash either way.
    if (row.same) {
      EXPECT_EQ(hir::property_hash(row.a), hir::property_hash(row.b));
    }
  }
}

}  // namespace

}  // namespace scope_dependency_test_file
