#include "solvane/graph/incremental.h"

#include <algorithm>

#include "solvane/graph/builder.h"
#include "support/paths.h"

namespace solvane_graph::incremental {
namespace {

bool same_optional_path(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || support::paths::equal(*a, *b);
}

// The same entries, in any order.
bool same_env(const support::OrderedMap<std::string, std::string>& previous,
              const support::OrderedMap<std::string, std::string>& next) {
    if (previous.size() != next.size()) return false;
    for (const auto& [key, value] : previous) {
        auto it = next.find(key);
        if (it == next.end() || it->second != value) return false;
    }
    return true;
}

// A build through builder::build_parallel_with that also records each versioned module's
// version and issues.
std::expected<BuildState, BuildError> build_state(const BuildOptions& options, const builder::FileStep& file_step) {
    BuildState state;
    builder::MergeObserver observe = [&state](const ModuleId& id, const ProcessedModule& processed) {
        if (!processed.version) return;
        state.versions.insert_or_assign(id, *processed.version);
        if (processed.stamp) state.stamps.insert_or_assign(id, *processed.stamp);
        if (!processed.issues.empty()) state.module_issues.insert_or_assign(id, processed.issues);
    };
    auto graph = builder::build_parallel_with(options, file_step, observe);
    if (!graph) return std::unexpected(std::move(graph.error()));
    state.graph = std::move(*graph);
    state.options = options;
    return state;
}

bool same_dependencies(const GraphModule& a, const GraphModule& b) { return a.dependencies == b.dependencies; }

}  // namespace

bool options_allow_reuse(const BuildOptions& previous, const BuildOptions& next) {
    using support::paths::equal;
    return equal(previous.project_root, next.project_root) && equal(previous.server_root, next.server_root) &&
           equal(previous.entry, next.entry) && previous.platform == next.platform && previous.dev == next.dev &&
           same_env(previous.build_env, next.build_env) && previous.source_map == next.source_map &&
           previous.minify == next.minify && previous.zoruz_refresh == next.zoruz_refresh &&
           same_optional_path(previous.cache_dir, next.cache_dir) && previous.plugins == next.plugins &&
           previous.resolver_overlay == next.resolver_overlay && previous.force_babel == next.force_babel &&
           previous.worklets == next.worklets && previous.zoruz_compiler == next.zoruz_compiler &&
           previous.server == next.server;
}

std::expected<BuildState, BuildError> BuildState::cold(const BuildOptions& options) {
    return build_state(options, builder::FileStep());
}

std::expected<BuildState, BuildError> build_incremental(const BuildState& previous, const BuildOptions& options) {
    if (!options_allow_reuse(previous.options, options)) return BuildState::cold(options);
    builder::FileStep step = [&previous](const solvane_resolver::Resolver& resolver, const BuildOptions& opts,
                                         const ModuleId& id) {
        return builder::process_module_incremental(resolver, opts, id, previous);
    };
    return build_state(options, step);
}

std::expected<BuildState, BuildError> build_incremental_or_cold(const BuildState& previous,
                                                                const BuildOptions& options) {
    if (!options_allow_reuse(previous.options, options)) return BuildState::cold(options);
    auto built = build_incremental(previous, options);
    if (built) return built;
    return BuildState::cold(options);
}

BuildDelta BuildState::delta_from(const BuildState& previous) const {
    BuildDelta delta;
    for (const auto& [key, module] : graph.modules) {
        auto old = previous.graph.modules.find(key);
        if (old == previous.graph.modules.end()) {
            delta.added.push_back(key);
            continue;
        }
        auto new_version = versions.find(key);
        auto old_version = previous.versions.find(key);
        bool modified;
        if (new_version != versions.end() && old_version != previous.versions.end())
            modified = new_version->second != old_version->second;
        else
            modified = module.code != old->second.code || !same_dependencies(module, old->second);
        if (modified) delta.modified.push_back(key);
    }
    for (const auto& [key, module] : previous.graph.modules)
        if (graph.modules.find(key) == graph.modules.end()) delta.removed.push_back(key);
    // std::string's ordering is byte-wise (char_traits<char> compares as unsigned char).
    std::sort(delta.added.begin(), delta.added.end());
    std::sort(delta.modified.begin(), delta.modified.end());
    std::sort(delta.removed.begin(), delta.removed.end());
    return delta;
}

}  // namespace solvane_graph::incremental
