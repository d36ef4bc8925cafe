// PropagateScopeDependenciesHIR: gives every reactive scope its dependencies (the values read
// inside it that were produced before it, each named by the longest property path that is safe to
// read where the scope begins), its declarations and its reassignments. Only scope records in the
// environment change; blocks, instructions and terminals stay as they are.
#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zoruz_compiler/hir/function_memory.h"
#include "zoruz_compiler/hir/identifier_flags.h"
#include "zoruz_compiler/inference/inference.h"
#include "zoruz_compiler/inference/scope_dependencies/non_null_paths.h"
#include "zoruz_compiler/inference/scope_dependencies/scope_dependencies.h"

namespace zoruz_compiler_inference {

namespace hir = zoruz_compiler_hir;
namespace diag = zoruz_compiler_diagnostics;

namespace {

// The paths of `known` that bear on the minimal dependencies of the reads `raw`, in ascending id
// order. Per root read: the root itself, every path under a "?." first step (they decide whether
// the root counts as non-null), and every path whose first step is the first step of one of the
// reads. Any other path of the root only shows that the root is known, which one of them shows as
// well as all. So a scope costs what its reads and their paths are worth, not every path known
// where it begins (a long function enters each scope with most of the paths before it).
zoruz_compiler_hir::FunctionVector<PathNodeId> bearing_paths(const PathTable& table, const PathNodeSet& known,
                                      const std::vector<const hir::ReactiveScopeDependency*>& raw) {
  zoruz_compiler_hir::FunctionVector<PathNodeId> out;
  zoruz_compiler_hir::FunctionVector<PathNodeId> stack;
  // Collects the members of `known` under `start`; with `first_only`, stops at the first.
  auto walk = [&](PathNodeId start, bool first_only) {
    stack.assign(1, start);
    while (!stack.empty()) {
      const PathNodeId node = stack.back();
      stack.pop_back();
      if (known.contains(node)) {
        out.push_back(node);
        if (first_only) return true;
      }
      for (const auto& [property, child] : table.nodes[node].children) stack.push_back(child);
      for (const auto& [property, child] : table.nodes[node].optional_children) stack.push_back(child);
    }
    return false;
  };
  // Per read: its root's node and the plain child of the root named by its first step (none
  // without a step, or when no such path is interned); sorted, so each root's reads are together.
  constexpr PathNodeId no_step = std::numeric_limits<PathNodeId>::max();
  zoruz_compiler_hir::FunctionVector<std::pair<PathNodeId, PathNodeId>> reads;
  reads.reserve(raw.size());
  for (const hir::ReactiveScopeDependency* dependency : raw) {
    auto root = table.roots.find(dependency->identifier);
    if (root == table.roots.end()) continue;
    PathNodeId step = no_step;
    if (!dependency->path.empty()) {
      const PathChildren& children = table.nodes[root->second].children;
      if (auto child = children.find(dependency->path.front().property); child != children.end())
        step = child->second;
    }
    reads.emplace_back(root->second, step);
  }
  std::ranges::sort(reads);
  reads.erase(std::unique(reads.begin(), reads.end()), reads.end());
  for (std::size_t group = 0; group < reads.size();) {
    const PathNodeId root = reads[group].first;
    std::size_t end = group;
    while (end < reads.size() && reads[end].first == root) ++end;
    const PathNode& node = table.nodes[root];
    const std::size_t before = out.size();
    if (known.contains(root)) out.push_back(root);
    for (const auto& [property, child] : node.optional_children) walk(child, false);
    for (std::size_t k = group; k < end && reads[k].second != no_step; ++k) walk(reads[k].second, false);
    if (out.size() == before) {
      auto read = [&](PathNodeId child) {
        return std::binary_search(reads.begin() + static_cast<std::ptrdiff_t>(group),
                                  reads.begin() + static_cast<std::ptrdiff_t>(end), std::pair{root, child});
      };
      for (const auto& [property, child] : node.children) {
        if (!read(child) && walk(child, true)) break;
      }
    }
    group = end;
  }
  std::ranges::sort(out);
  return out;
}

// The minimal dependencies of reads that are all of plain variables: each variable once, as its
// first read has it (no step needs a non-null object, and no path contains another).
std::vector<hir::ReactiveScopeDependency> variable_dependencies(
    const std::vector<const hir::ReactiveScopeDependency*>& raw) {
  std::vector<hir::ReactiveScopeDependency> out;
  constexpr std::size_t scanned = 16;
  if (raw.size() <= scanned) {
    for (const hir::ReactiveScopeDependency* read : raw)
      if (std::ranges::none_of(out, [&](const auto& kept) { return kept.identifier == read->identifier; }))
        out.push_back(*read);
    return out;
  }
  zoruz_compiler_hir::FunctionHashSet<hir::IdentifierId> seen(raw.size());
  for (const hir::ReactiveScopeDependency* read : raw)
    if (seen.insert(read->identifier).second) out.push_back(*read);
  return out;
}

}  // namespace

CompilerResult<void> propagate_scope_dependencies_hir(HirFunction& fn, Environment& env) {
  // The pass's tables live in memory of its own, given back when it returns.
  const zoruz_compiler_hir::FunctionMemoryScope memory;
  auto blocks = scope_blocks(fn);
  if (!blocks) return std::unexpected(std::move(blocks.error()));
  auto escaping = find_escaping_loads(fn, env, *blocks);
  if (!escaping) return std::unexpected(std::move(escaping.error()));
  LoadTemporaries load_temporaries;
  if (auto r = collect_load_temporaries(fn, env, *escaping, load_temporaries); !r) return r;
  auto chains = collect_optional_chains(fn, env);
  if (!chains) return std::unexpected(std::move(chains.error()));
  FunctionTemporaries function_temporaries;
  InvokedFunctionsCache invoked_cache;
  auto invoked = find_invoked_functions(fn, env, function_temporaries, &invoked_cache);
  if (!invoked) return std::unexpected(std::move(invoked.error()));

  IdentifierIdSet immutable_params;
  if (fn.fn_type != hir::ZoruzFunctionType::Other) {
    for (const auto& param : fn.params) {
      if (const auto* place = std::get_if<hir::Place>(&param)) immutable_params.insert(place->identifier);
    }
  }

  // The non-null paths on entry to each scope's first block, as sets of path ids: a scope's list
  // of paths is made only when its dependencies are worked out, and only of the paths whose root
  // it reads (a long function has many scopes, each entered with most of the paths before it).
  PathTable table;
  BlockSetList own_sets;
  {
    const NonNullContext context{load_temporaries, immutable_params, chains->optional_objects,
                                 *invoked,         std::nullopt,     &invoked_cache};
    auto sets = collect_block_non_null_sets(fn, env, context, table);
    if (!sets) return std::unexpected(std::move(sets.error()));
    own_sets = std::move(*sets);
  }

  LoadTemporaries merged_temporaries = std::move(load_temporaries);
  for (const auto& [id, load] : chains->optional_loads) merged_temporaries.insert_or_assign(id, load);

  auto collected = collect_scope_dependencies(fn, env, merged_temporaries, chains->consumed_in_optional, *blocks);
  if (!collected) return std::unexpected(std::move(collected.error()));

  // Only the paths of roots that some scope reads are ever looked at, so the sets are cut down
  // to them before they are propagated: a root's paths are kept or dropped together, and
  // propagation treats every id alike and settles a path by the paths of its own root alone, so
  // the paths kept come out as they would from the whole sets. In a long function the whole sets
  // hold most of the paths before each block (temporaries of globals and the like).
  {
    hir::IdentifierFlags read_roots;
    for (const auto& [scope_id, raw] : collected->by_scope)
      for (const hir::ReactiveScopeDependency* dependency : raw) read_roots.insert(dependency->identifier);
    PathNodeSet read_paths;
    for (PathNodeId node = 0; node < table.nodes.size(); ++node)
      if (read_roots.contains(table.nodes[node].path.identifier)) read_paths.insert(node);
    for (auto& set : own_sets) set.intersect(read_paths);
  }
  const BlockSetList propagated = propagate_block_non_null_sets(fn, std::move(own_sets), table);
  zoruz_compiler_hir::FunctionHashMap<hir::ScopeId, const PathNodeSet*> nonnull_by_scope;
  if (!fn.body.blocks.empty() && !propagated.empty()) {
    for (const auto& [id, block] : fn.body.blocks) {
      const auto* scope = std::get_if<hir::terminals::Scope>(&block.terminal);
      if (scope == nullptr) continue;
      const PathNodeSet* entry = find_block_set(fn, propagated, scope->block);
      if (entry == nullptr) continue;
      nonnull_by_scope.insert_or_assign(scope->scope, entry);
    }
  }

  for (const auto& [scope_id, raw] : collected->by_scope) {
    if (raw.empty()) continue;
    auto non_null = nonnull_by_scope.find(scope_id);
    if (non_null == nonnull_by_scope.end()) {
      return diag::internal_failure("[PropagateScopeDependencies] Scope not found in tracked blocks");
    }
    auto scope = env.scopes.get(scope_id);
    if (!scope) return std::unexpected(std::move(scope.error()));
    auto& dependencies = (*scope)->dependencies;
    std::vector<hir::ReactiveScopeDependency> candidates;
    if (std::ranges::all_of(raw, [](const hir::ReactiveScopeDependency* read) { return read->path.empty(); })) {
      candidates = variable_dependencies(raw);
    } else {
      zoruz_compiler_hir::FunctionVector<const hir::ReactiveScopeDependency*> known_paths;
      for (PathNodeId node : bearing_paths(table, *non_null->second, raw))
        known_paths.push_back(&table.nodes[node].path);
      candidates = minimal_dependencies(known_paths, raw);
    }
    // A candidate the scope holds already (by `same_dependency`) is dropped: by a scan of the
    // few a scope usually has, through a hash set past that.
    constexpr std::size_t scanned = 8;
    if (dependencies.size() + candidates.size() <= scanned) {
      for (auto& candidate : candidates) {
        if (std::ranges::any_of(dependencies, [&](const hir::ReactiveScopeDependency& held) {
              return hir::same_dependency(env.identifiers, held, candidate);
            }))
          continue;
        dependencies.push_back(std::move(candidate));
      }
      continue;
    }
    zoruz_compiler_hir::FunctionHashSet<hir::ReactiveScopeDependency, hir::DependencyHash, hir::SameDependency> held(
        dependencies.size() + raw.size(), hir::DependencyHash{&env.identifiers}, hir::SameDependency{&env.identifiers});
    for (const auto& dependency : dependencies) held.insert(dependency);
    for (auto& candidate : candidates) {
      if (!held.insert(candidate).second) continue;
      dependencies.push_back(std::move(candidate));
    }
  }
  return {};
}

}  // namespace zoruz_compiler_inference
