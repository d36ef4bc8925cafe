/*
 * Divides a module graph between a main bundle and dynamic-import chunks by repeated breadth-first
 * walks. Ids are numbered first, then the eager walk from the entry collects the main bundle and
 * the first import targets, and each target is walked in turn, which may append more targets.
 * Modules claimed by two chunks are promoted to the main bundle afterwards, so chunk contents are
 * final only once the promotion has run. `eager_set` ties the steps together: membership in it
 * wins over a chunk's claim.
 */
#include "solvane/graph/split.h"

#include <algorithm>
#include <unordered_map>

namespace solvane_graph::split {
namespace {

const GraphModule* find_module(const Graph& graph, std::string_view key) {
  auto it = graph.modules.find(ModuleId(key));
  return it == graph.modules.end() ? nullptr : &it->second;
}

bool is_async_of(const GraphModule& module, const ModuleId& dep) {
  return std::find(module.async_dependencies.begin(), module.async_dependencies.end(), dep) !=
         module.async_dependencies.end();
}

}  // namespace

void enqueue_static_dependencies(const Graph& graph, std::string_view key, std::unordered_set<ModuleId>& assigned,
                                 std::vector<ModuleId>& out, std::deque<ModuleId>& queue) {
  const GraphModule* module = find_module(graph, key);
  if (module == nullptr) return;
  for (const ModuleId& dep : module->dependencies) {
    if (is_async_of(*module, dep)) continue;
    // The insertion doubles as the visited test, so an import cycle ends and a key enters `out`
    // and `queue` at most once.
    if (assigned.insert(dep).second) {
      out.push_back(dep);
      queue.push_back(dep);
    }
  }
}

SharedIds SharedIds::build(const Graph& graph) {
  SharedIds shared;
  if (!graph.entry) return shared;
  std::uint32_t next = 0;
  std::deque<ModuleId> queue;
  shared.ids.emplace(*graph.entry, next++);
  queue.push_back(*graph.entry);
  while (!queue.empty()) {
    ModuleId key = std::move(queue.front());
    queue.pop_front();
    const GraphModule* module = find_module(graph, key);
    if (module == nullptr) continue;
    auto visit = [&](const ModuleId& dep) {
      // The counter moves only for a new key, so ids are dense. An entry A with static B, C and
      // async C, D gives A 0, B 1, C 2, D 3.
      if (shared.ids.emplace(dep, next).second) {
        ++next;
        queue.push_back(dep);
      }
    };
    for (const ModuleId& dep : module->dependencies) visit(dep);
    for (const ModuleId& dep : module->async_dependencies) visit(dep);
  }
  return shared;
}

SplitPlan SplitPlan::compute(const Graph& graph) {
  SplitPlan plan;
  plan.shared_ids = SharedIds::build(graph);
  if (!graph.entry) return plan;

  std::vector<ModuleId> targets;
  std::unordered_set<ModuleId> seen_targets;
  auto add_targets = [&](std::string_view key) {
    const GraphModule* module = find_module(graph, key);
    if (module == nullptr) return;
    for (const ModuleId& dep : module->async_dependencies)
      if (seen_targets.insert(dep).second) targets.push_back(dep);
  };

  // The eager walk.
  std::unordered_set<ModuleId> eager_set{*graph.entry};
  plan.eager.push_back(*graph.entry);
  std::deque<ModuleId> queue{*graph.entry};
  while (!queue.empty()) {
    ModuleId key = std::move(queue.front());
    queue.pop_front();
    enqueue_static_dependencies(graph, key, eager_set, plan.eager, queue);
    add_targets(key);
  }

  // The chunk walks: every module outside the main bundle is owned by the first target that
  // reaches it; a second target reaching it marks it shared (and is not expanded through it,
  // since the shared module's own static dependencies follow it into the main bundle).
  constexpr std::size_t shared_owner = SIZE_MAX;
  std::unordered_map<ModuleId, std::size_t> owner;
  std::vector<std::vector<ModuleId>> reached;
  std::vector<ModuleId> shared_order;
  // Returns true only on the first claim, the signal for the caller to expand the key. If chunk 0
  // owns X and chunk 1 reaches it, X becomes shared and is listed once; chunk 2 then changes
  // nothing, and neither does a cycle back to a key the same chunk owns.
  auto claim = [&](const ModuleId& key, std::size_t chunk) -> bool {
    if (eager_set.contains(key)) return false;
    auto [it, inserted] = owner.try_emplace(key, chunk);
    if (inserted) {
      reached[chunk].push_back(key);
      return true;
    }
    if (it->second != chunk && it->second != shared_owner) {
      it->second = shared_owner;
      shared_order.push_back(key);
    }
    return false;
  };
  for (std::size_t i = 0; i < targets.size(); ++i) {
    reached.emplace_back();
    // `add_targets` below may grow `targets` during this loop and reallocate it, hence the index,
    // the size read on every turn and a copy instead of a reference.
    ModuleId target = targets[i];
    std::deque<ModuleId> chunk_queue;
    if (claim(target, i)) chunk_queue.push_back(target);
    while (!chunk_queue.empty()) {
      ModuleId key = std::move(chunk_queue.front());
      chunk_queue.pop_front();
      const GraphModule* module = find_module(graph, key);
      if (module == nullptr) continue;
      for (const ModuleId& dep : module->dependencies) {
        if (is_async_of(*module, dep)) continue;
        if (claim(dep, i)) chunk_queue.push_back(dep);
      }
      add_targets(key);
    }
  }

  // Shared modules and their static dependencies join the main bundle.
  std::deque<ModuleId> shared_queue;
  for (const ModuleId& key : shared_order) {
    if (eager_set.insert(key).second) {
      plan.eager.push_back(key);
      shared_queue.push_back(key);
    }
  }
  while (!shared_queue.empty()) {
    ModuleId key = std::move(shared_queue.front());
    shared_queue.pop_front();
    enqueue_static_dependencies(graph, key, eager_set, plan.eager, shared_queue);
  }

  for (std::size_t i = 0; i < targets.size(); ++i) {
    SplitChunk chunk;
    chunk.target = targets[i];
    chunk.index = i;
    // `reached` still lists keys that were promoted later, so they are filtered here. A chunk
    // whose target is itself in the main bundle stays with what is left, even nothing, which keeps
    // `index` equal to the position in `targets`.
    for (ModuleId& key : reached[i])
      if (!eager_set.contains(key)) chunk.modules.push_back(std::move(key));
    plan.chunks.push_back(std::move(chunk));
  }
  return plan;
}

}  // namespace solvane_graph::split
