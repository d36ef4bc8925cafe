#pragma once
// The split-bundle plan: the modules of the main bundle, one chunk per dynamic-import target, and
// the module ids that the main bundle and every chunk share.
#include <cstdint>
#include <optional>
#include <string_view>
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
};

struct SplitChunk {
    ModuleId target;                // the dynamically imported module the chunk is for
    std::vector<ModuleId> modules;  // keys whose registrations the chunk holds, in reach order
    std::uint64_t index = 0;        // position in the plan's chunk list

    bool operator==(const SplitChunk&) const = default;
};

struct SplitPlan {
    std::vector<ModuleId> eager;    // the main bundle's modules, the entry first
    std::vector<SplitChunk> chunks;
    SharedIds shared_ids;

    bool operator==(const SplitPlan&) const = default;
};

}  // namespace solvane_graph::split
