#pragma once
// Units of memoisation: values computed together, the instruction span that computes them, the
// inputs they depend on and the values they produce. Scopes live in the environment's scope arena.
#include <cstddef>
#include <optional>
#include <vector>

#include "support/ordered_map.h"
#include "zoruz_compiler/hir/arena.h"
#include "zoruz_compiler/hir/types.h"

namespace zoruz_compiler_hir {

struct ReactiveScopeDependency {
  IdentifierId identifier{};
  bool reactive = false;
  std::vector<DependencyPathEntry> path{};
  Loc loc{};
  friend bool operator==(const ReactiveScopeDependency&, const ReactiveScopeDependency&) = default;
};

// Property names as dependency paths compare them: strings by their bytes, numbers by their 64-bit
// pattern (0 and -0 differ), and a string never equals a number. The defaulted `==` of
// `PropertyLiteral` compares numbers by value instead.
bool same_property(const PropertyLiteral& a, const PropertyLiteral& b);
std::size_t property_hash(const PropertyLiteral& property);
// Hash and equality of property literals for unordered containers keyed by them.
struct PropertyHash {
  std::size_t operator()(const PropertyLiteral& property) const { return property_hash(property); }
};
struct SameProperty {
  bool operator()(const PropertyLiteral& a, const PropertyLiteral& b) const { return same_property(a, b); }
};

// Whether two dependencies name the same input: roots with one DeclarationId (so SSA versions of
// one variable agree), paths of equal length with equal properties and equal `optional` flags at
// each step. `reactive` and every location are ignored, unlike the defaulted `==`. A root id
// outside the arena stands for itself: it equals only the same id and no identifier of the arena.
bool same_dependency(const Arena<Identifier, IdentifierId>& identifiers, const ReactiveScopeDependency& a,
                     const ReactiveScopeDependency& b);

// The functor pair for hashed sets and maps keyed by dependency, e.g.
// std::unordered_set<ReactiveScopeDependency, DependencyHash, SameDependency>(0, {&ids}, {&ids}).
// Dependencies that are the same dependency hash alike. The arena must outlive the container.
struct SameDependency {
  const Arena<Identifier, IdentifierId>* identifiers = nullptr;
  bool operator()(const ReactiveScopeDependency& a, const ReactiveScopeDependency& b) const {
    return same_dependency(*identifiers, a, b);
  }
};
struct DependencyHash {
  const Arena<Identifier, IdentifierId>* identifiers = nullptr;
  std::size_t operator()(const ReactiveScopeDependency& dependency) const;
};

struct ReactiveScopeDeclaration {
  IdentifierId identifier{};
  ScopeId scope{};
  friend bool operator==(const ReactiveScopeDeclaration&, const ReactiveScopeDeclaration&) = default;
};

struct ReactiveScopeEarlyReturn {
  IdentifierId value{};
  Loc loc{};
  BlockId label{};
  friend bool operator==(const ReactiveScopeEarlyReturn&, const ReactiveScopeEarlyReturn&) = default;
};

struct ReactiveScope {
  ScopeId id{};
  MutableRange range{};
  std::vector<ReactiveScopeDependency> dependencies{};
  // Keyed by the declared identifier, in insertion order. `declarations.insert` keeps an entry
  // already there unchanged; `set_declaration` is the form that overwrites it. Held in a vector:
  // a scope declares a few values, and the usual ordered map's deque allocated its map and a
  // 512-byte chunk for every scope, even one that declares nothing.
  support::SmallOrderedMap<IdentifierId, ReactiveScopeDeclaration> declarations{};
  std::vector<IdentifierId> reassignments{};
  std::optional<ReactiveScopeEarlyReturn> early_return_value{};
  std::vector<ScopeId> merged{};
  Loc loc{};
  // Writes the declaration of `identifier`: an existing entry is overwritten where it stands,
  // keeping its position; a new one goes last.
  void set_declaration(IdentifierId identifier, const ReactiveScopeDeclaration& declaration) {
    declarations.insert_or_assign(identifier, declaration);
  }
  friend bool operator==(const ReactiveScope&, const ReactiveScope&) = default;
};

}  // namespace zoruz_compiler_hir
