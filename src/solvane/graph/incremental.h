#pragma once
// The development server's build state between builds: the last graph with what a rebuild needs
// to reuse unchanged modules, and the delta that tells which modules two builds disagree on.
#include <cstdint>
#include <expected>
#include <string>
#include <unordered_map>
#include <vector>

#include "solvane/graph/model.h"
#include "solvane/resolver/resolver.h"

namespace solvane_graph::incremental {

// Module keys that two builds disagree on, each list sorted byte-wise.
struct BuildDelta {
    std::vector<ModuleId> added;
    std::vector<ModuleId> modified;
    std::vector<ModuleId> removed;

    bool empty() const { return added.empty() && modified.empty() && removed.empty(); }
    bool operator==(const BuildDelta&) const = default;
};

// One finished build; never changed once made (a rebuild makes a new state).
struct BuildState {
    Graph graph;
    BuildOptions options;
    // Content version per module read from disk.
    std::unordered_map<ModuleId, std::uint64_t> versions;
    // The issues a versioned module raised, for the modules that raised any.
    std::unordered_map<ModuleId, std::vector<BuildIssue>> module_issues;
    // The stamp of each versioned module's file whose last change had settled when it was read:
    // a rebuild that finds the same stamp takes the stored version without reading the file.
    std::unordered_map<ModuleId, support::files::FileStamp> stamps;

    // A build from nothing, with the same module order as builder::build_parallel.
    static std::expected<BuildState, BuildError> cold(const BuildOptions& options);

    // Called on the new state with the previous one.
    BuildDelta delta_from(const BuildState& previous) const;
};

// True when a state built with `previous` may lend its modules to a build with `next`: every
// option but the module policy (which the compared switches decide) is equal.
bool options_allow_reuse(const BuildOptions& previous, const BuildOptions& next);

// A rebuild that reuses every module of `previous` whose file bytes are unchanged (and that has
// no require.context or unresolved dependency); a cold build when the options differ.
std::expected<BuildState, BuildError> build_incremental(const BuildState& previous, const BuildOptions& options);

// build_incremental, and when it fails, once more as a cold build with the same options (a file
// that a reused module imports may be gone; a cold build degrades the importer instead). Only
// the cold build's error is returned.
std::expected<BuildState, BuildError> build_incremental_or_cold(const BuildState& previous,
                                                                const BuildOptions& options);

}  // namespace solvane_graph::incremental

namespace solvane_graph::builder {

// The work step for file modules in an incremental build: process_module, except that a module
// whose file still has the version `previous` recorded is copied from `previous` unprocessed.
std::expected<ProcessedModule, BuildError> process_module_incremental(const solvane_resolver::Resolver& resolver,
                                                                      const BuildOptions& options,
                                                                      const ModuleId& id,
                                                                      const incremental::BuildState& previous);

}  // namespace solvane_graph::builder
