#pragma once
// The split-bundle plan: the modules of the main bundle, one chunk per dynamic-import target, and
// the module ids that the main bundle and every chunk share.
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "solvane/graph/model.h"
#include "support/ordered_map.h"

namespace solvane_graph::split {

// Module key -> id shared by every file of a split bundle; the entry has id 0.
struct SharedIds {
  support::OrderedMap<ModuleId, std::uint32_t> ids;

  std::optional<std::uint32_t> get(std::string_view key) const {
    auto it = ids.find(ModuleId(key));
    if (it == ids.end()) return std::nullopt;
    return it->second;
  }
  bool operator==(const SharedIds&) const = default;

  // Numbers the keys breadth-first from the entry over all dependency edges (static, then
  // async); keys without a module get an id but are not followed.
  static SharedIds build(const Graph& graph);
};

struct SplitChunk {
  ModuleId target;                // the dynamically imported module the chunk is for
  std::vector<ModuleId> modules;  // keys whose registrations the chunk holds, in reach order
  std::uint64_t index = 0;        // position in the plan's chunk list

  bool operator==(const SplitChunk&) const = default;
};

struct SplitPlan {
  std::vector<ModuleId> eager;  // the main bundle's modules, the entry first
  std::vector<SplitChunk> chunks;
  SharedIds shared_ids;

  bool operator==(const SplitPlan&) const = default;

  // The main bundle is everything reachable from the entry without crossing a dynamic import,
  // plus every module that more than one chunk reaches statically (with its static
  // dependencies), so that every plain require in a file targets a module of the main bundle
  // or of that file. Each remaining module goes to the one chunk that reaches it.
  static SplitPlan compute(const Graph& graph);
};

// For each static dependency of `key` (one not also among its async dependencies), in slot
// order: adds it to `assigned`, and when it is new there, to `out` and the back of `queue`.
void enqueue_static_dependencies(const Graph& graph, std::string_view key, std::unordered_set<ModuleId>& assigned,
                                 std::vector<ModuleId>& out, std::deque<ModuleId>& queue);

}  // namespace solvane_graph::split
