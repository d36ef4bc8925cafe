#pragma once
// The development server's build state between builds: the last graph with what a rebuild needs
// to reuse unchanged modules, and the delta that tells which modules two builds disagree on.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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

// What a file watcher tells a rebuild: the files it reported changed since the previous build
// began, and which files it reports at all. A covered file that is not listed is unchanged.
struct ChangeHint {
  std::function<bool(std::string_view)> covered;
  std::unordered_set<std::string> changed;
  // The state patched was found to satisfy others_unchanged while these changes came in, with
  // the same coverage: patch_in_place need not check it again.
  bool others_checked = false;
};

// True when a state built with `previous` may lend its modules to a build with `next`: every
// option but the module policy (which the compared switches decide) is equal.
bool options_allow_reuse(const BuildOptions& previous, const BuildOptions& next);

// A rebuild that reuses every module of `previous` whose file bytes are unchanged (and that has
// no require.context or unresolved dependency); a cold build when the options differ. A stored
// module whose file has its settled stamp, or that `hint` covers and does not list, is taken over
// unprocessed; only the others are read and, when their bytes changed, processed.
std::expected<BuildState, BuildError> build_incremental(const BuildState& previous, const BuildOptions& options,
                                                        const ChangeHint* hint = nullptr);

// build_incremental from a state that nothing else reads: the code and maps of the modules taken
// over move into the new state instead of being copied. When the build succeeds, `previous` is
// left fit only for delta_from and for its keys, ids and dependencies (every module it lent is
// versioned, so delta_from never compares their code).
std::expected<BuildState, BuildError> build_incremental_from(BuildState& previous, const BuildOptions& options,
                                                             const ChangeHint* hint = nullptr);

// Whether every module of `state` is one a rebuild would take over unprocessed unless its file
// changed where `covered` sees it: its dependencies follow from its bytes, it has a version, and
// `covered` reports its file or the file still has its settled stamp. One `stat` per file that
// `covered` does not report.
bool others_unchanged(const BuildState& state, const std::function<bool(std::string_view)>& covered);

// At most this many listed files take the in-place path of patch_in_place.
inline constexpr std::size_t patch_limit = 16;

// A rebuild in place of `state` (which nothing else reads) when `hint` lists at most patch_limit
// of its modules: only those are read and processed, and every other module must be known
// unchanged (others_unchanged, unless the hint says it was checked). The listed modules'
// records replace the stored ones only when each keeps its dependencies and raises no issue, as
// before, so the graph and its order stay those of a full rebuild. Returns the modules whose
// version changed (sorted byte-wise), or none, leaving `state` untouched, on any doubt: the caller
// then takes the ordinary rebuild.
std::optional<std::vector<ModuleId>> patch_in_place(BuildState& state, const BuildOptions& options,
                                                    const ChangeHint& hint);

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
                                                                      const BuildOptions& options, const ModuleId& id,
                                                                      const incremental::BuildState& previous);

// Whether a stored record's dependencies follow from its bytes alone: none is a require.context
// listing or a specifier that did not resolve (either may come out otherwise in a rebuild).
bool dependencies_follow_bytes(const GraphModule& record);

}  // namespace solvane_graph::builder
