#pragma once
// Which property paths are known to be non-null on entry to each block, so that the scope
// dependency pass can hoist a read of a.b.c to the start of a scope only where reading it cannot
// throw; and which nested function expressions are assumed to be called, since only their loads
// count as evidence. Paths are interned in a table, so a path is a small integer and a block's
// set is an ordered set of integers.
#include <cstddef>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/hir.h"
#include "zoruz_compiler/hir/reactive_scope.h"

namespace zoruz_compiler_inference {

using zoruz_compiler_diagnostics::CompilerResult;

// An index into `PathTable::nodes`; a higher id was created later.
using PathNodeId = std::size_t;

struct PropertyKeyHash {
  std::size_t operator()(const zoruz_compiler_hir::PropertyLiteral& property) const {
    return zoruz_compiler_hir::property_hash(property);
  }
};
// Strings by their text, numbers by their bit pattern: 0 and -0 are different keys.
struct PropertyKeyEqual {
  bool operator()(const zoruz_compiler_hir::PropertyLiteral& a, const zoruz_compiler_hir::PropertyLiteral& b) const {
    return zoruz_compiler_hir::same_property(a, b);
  }
};
using PathChildren =
    std::unordered_map<zoruz_compiler_hir::PropertyLiteral, PathNodeId, PropertyKeyHash, PropertyKeyEqual>;

// One interned path. A child's `path` is its parent's plus one entry; every node carries its
// root's identifier, reactive flag and location.
struct PathNode {
  std::optional<PathNodeId> parent{};
  zoruz_compiler_hir::ReactiveScopeDependency path{};
  // Present exactly for root nodes.
  std::optional<zoruz_compiler_hir::IdentifierId> root{};
  // The "." steps and the "?." steps from this node.
  PathChildren children{};
  PathChildren optional_children{};
  // Some step of the path is optional.
  bool crosses_optional = false;
};

// Interned paths of one pass run; nested analyses share it and it only grows.
struct PathTable {
  std::vector<PathNode> nodes{};
  std::unordered_map<zoruz_compiler_hir::IdentifierId, PathNodeId> roots{};
};

// Paths in ascending id order.
using PathNodeSet = std::set<PathNodeId>;
// The paths known non-null on entry to each block.
using BlockNonNullSets = std::unordered_map<zoruz_compiler_hir::BlockId, PathNodeSet>;

// The path each temporary holds (the pass's load temporaries).
using TemporaryPaths = std::unordered_map<zoruz_compiler_hir::IdentifierId, zoruz_compiler_hir::ReactiveScopeDependency>;
// Per block, a path whose object is non-null throughout the block (from optional chains).
using BlockObjectPaths = std::unordered_map<zoruz_compiler_hir::BlockId, zoruz_compiler_hir::ReactiveScopeDependency>;
using IdentifierIdSet = std::unordered_set<zoruz_compiler_hir::IdentifierId>;
using FunctionIdSet = std::unordered_set<zoruz_compiler_hir::FunctionId>;
// The invoked functions of a search from an empty table, by function: kept for one pass, so that
// the collection's searches of nested functions do not search their nested functions again.
using InvokedFunctionsCache = std::unordered_map<const zoruz_compiler_hir::HirFunction*, FunctionIdSet>;

// The inputs of one collection. The referenced tables must outlive the call.
struct NonNullContext {
  const TemporaryPaths& temporaries;
  // Parameters of a component or hook that are not spreads; empty for nested analyses.
  const IdentifierIdSet& immutable_params;
  const BlockObjectPaths& optional_objects;
  const FunctionIdSet& invoked_functions;
  // Absent at the top level; for a nested function, its captured context identifiers that are
  // immutable at the function expression.
  std::optional<IdentifierIdSet> captured_immutables{};
  // Shared by the searches of invoked functions of one pass; none searches afresh each time.
  InvokedFunctionsCache* invoked_cache = nullptr;
};

// The root path of an identifier; the flag and location of an existing root are kept.
PathNodeId intern_root_path(PathTable& table, zoruz_compiler_hir::IdentifierId identifier, bool reactive,
                            std::optional<zoruz_compiler_hir::SourceLocation> loc);
// The path one step below `parent`, which must be a node of `table`.
PathNodeId intern_child_path(PathTable& table, PathNodeId parent, const zoruz_compiler_hir::DependencyPathEntry& entry);
PathNodeId intern_dependency_path(PathTable& table, const zoruz_compiler_hir::ReactiveScopeDependency& dependency);

// Whether the identifier can no longer change at `at`. With a captured set, membership alone
// decides. An identifier id outside the arena is an internal error.
CompilerResult<bool> is_immutable_at(zoruz_compiler_hir::IdentifierId identifier,
                                     zoruz_compiler_hir::EvaluationOrder at,
                                     const zoruz_compiler_hir::environment::Environment& env,
                                     const IdentifierIdSet& immutable_params,
                                     const std::optional<IdentifierIdSet>& captured_immutables);

// The paths each block itself proves non-null (before propagation), invoked nested functions
// included. Ids outside their arenas and functions nested deeper than the nesting limit are
// internal errors.
CompilerResult<BlockNonNullSets> collect_block_non_null_paths(const zoruz_compiler_hir::HirFunction& fn,
                                                              const zoruz_compiler_hir::environment::Environment& env,
                                                              const NonNullContext& context, PathTable& table);

// The sets after propagating forwards and backwards over the block graph until they settle, or
// after 100 rounds. The input is left unchanged.
BlockNonNullSets propagate_non_null_paths(const zoruz_compiler_hir::HirFunction& fn, const BlockNonNullSets& sets,
                                          PathTable& table);

// A function value held by an identifier, and the functions that its own body invokes.
struct FunctionTemporary {
  zoruz_compiler_hir::FunctionId function{};
  FunctionIdSet may_invoke{};
};
using FunctionTemporaries = std::unordered_map<zoruz_compiler_hir::IdentifierId, FunctionTemporary>;

// The function expressions of `fn` (and of its nested functions) assumed to be called: called
// directly, passed to a hook, given to JSX, returned, or invoked by such a function. `temporaries`
// starts empty and is extended by the whole recursion. Ids outside their arenas and functions
// nested deeper than the nesting limit are internal errors. With a cache and an empty table, a
// function searched before gives its stored result, and the search stores its own result and
// those of the nested searches that read no entry of the functions around them (such a search
// finds what a search of that function from an empty table finds); the table is then left as it
// was when the result comes from the cache.
CompilerResult<FunctionIdSet> find_invoked_functions(const zoruz_compiler_hir::HirFunction& fn,
                                                     const zoruz_compiler_hir::environment::Environment& env,
                                                     FunctionTemporaries& temporaries,
                                                     InvokedFunctionsCache* cache = nullptr);

}  // namespace zoruz_compiler_inference
