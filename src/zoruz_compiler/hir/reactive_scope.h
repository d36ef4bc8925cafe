#pragma once
// Units of memoisation: values computed together, the instruction span that computes them, the
// inputs they depend on and the values they produce. Scopes live in the environment's scope arena.
#include <optional>
#include <vector>

#include "support/ordered_map.h"
#include "zoruz_compiler/hir/types.h"

namespace zoruz_compiler_hir {

struct ReactiveScopeDependency {
  IdentifierId identifier{};
  bool reactive = false;
  std::vector<DependencyPathEntry> path{};
  std::optional<SourceLocation> loc{};
  friend bool operator==(const ReactiveScopeDependency&, const ReactiveScopeDependency&) = default;
};

struct ReactiveScopeDeclaration {
  IdentifierId identifier{};
  ScopeId scope{};
  friend bool operator==(const ReactiveScopeDeclaration&, const ReactiveScopeDeclaration&) = default;
};

struct ReactiveScopeEarlyReturn {
  IdentifierId value{};
  std::optional<SourceLocation> loc{};
  BlockId label{};
  friend bool operator==(const ReactiveScopeEarlyReturn&, const ReactiveScopeEarlyReturn&) = default;
};

struct ReactiveScope {
  ScopeId id{};
  MutableRange range{};
  std::vector<ReactiveScopeDependency> dependencies{};
  // Keyed by the declared identifier, in insertion order. `declarations.insert` keeps an entry
  // already there unchanged; `set_declaration` is the form that overwrites it.
  support::OrderedMap<IdentifierId, ReactiveScopeDeclaration> declarations{};
  std::vector<IdentifierId> reassignments{};
  std::optional<ReactiveScopeEarlyReturn> early_return_value{};
  std::vector<ScopeId> merged{};
  std::optional<SourceLocation> loc{};
  // Writes the declaration of `identifier`: an existing entry is overwritten where it stands,
  // keeping its position; a new one goes last.
  void set_declaration(IdentifierId identifier, const ReactiveScopeDeclaration& declaration) {
    declarations.insert_or_assign(identifier, declaration);
  }
  friend bool operator==(const ReactiveScope&, const ReactiveScope&) = default;
};

}  // namespace zoruz_compiler_hir
