/*
 * Turns the state of an earlier build into the next one, reusing the modules whose files did not
 * change. options_allow_reuse is the gate: when it refuses, a rebuild goes cold and a patch is
 * declined. rebuild then asks kept_modules which stored modules are known unchanged and gives the
 * builder two callbacks, one that lends those and one that processes the rest against the previous
 * state; build_state gathers versions, stamps and issues as results merge. patch_in_place skips
 * the graph walk and overwrites a few records in `state`, checking all results before the first
 * write.
 */
#include "solvane/graph/incremental.h"

#include <algorithm>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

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
  // Keys are unique, so equal sizes plus a match for each key of `previous` leave no room for
  // extra keys in `next`.
  if (previous.size() != next.size()) return false;
  for (const auto& [key, value] : previous) {
    auto it = next.find(key);
    if (it == next.end() || it->second != value) return false;
  }
  return true;
}

// A build through builder::build_parallel_with (or, with `kept`, builder::build_reusing) that
// also records each versioned module's version and issues.
std::expected<BuildState, BuildError> build_state(const BuildOptions& options, const builder::FileStep& file_step,
                                                  const builder::KeptStep* kept = nullptr,
                                                  const BuildState* previous = nullptr) {
  BuildState state;
  if (previous != nullptr) {
    state.versions.reserve(previous->versions.size());
    state.stamps.reserve(previous->stamps.size());
  }
  builder::MergeObserver observe = [&state](const ModuleId& id, const ProcessedModule& processed) {
    if (!processed.version) return;
    state.versions.insert_or_assign(id, *processed.version);
    if (processed.stamp) state.stamps.insert_or_assign(id, *processed.stamp);
    if (!processed.issues.empty()) state.module_issues.insert_or_assign(id, processed.issues);
  };
  auto graph = kept != nullptr ? builder::build_reusing(options, *kept, file_step, observe,
                                                        previous != nullptr ? previous->graph.modules.size() : 0)
                               : builder::build_parallel_with(options, file_step, observe);
  if (!graph) return std::unexpected(std::move(graph.error()));
  state.graph = std::move(*graph);
  state.options = options;
  return state;
}

bool same_dependencies(const GraphModule& a, const GraphModule& b) { return a.dependencies == b.dependencies; }

// A stored module that a rebuild takes over as it is, with what its state recorded for it.
struct Kept {
  bool keep = false;
  std::uint64_t version = 0;
  // Both pointers lead into the previous state's maps, so those must stay unchanged while the
  // rebuild uses them; null means that nothing was recorded.
  const support::files::FileStamp* stamp = nullptr;
  const std::vector<BuildIssue>* issues = nullptr;
};

// Per stored module, in graph order: whether its file is known unchanged, from the watcher's
// hint where it covers the file, else from a settled stamp that still matches (one stat, on the
// pool in stretches of modules rather than a task each).
std::vector<Kept> kept_modules(const BuildState& previous, const ChangeHint* hint) {
  const auto& records = previous.graph.modules.values_container();
  // Sized up front: each index is written by the one task whose range holds it, so no lock is
  // needed. An entry left at its default is not kept.
  std::vector<Kept> kept(records.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, records.size(), 64), [&](const tbb::blocked_range<std::size_t>&
                                                                                    range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      const auto& [id, record] = records[i];
      auto version = previous.versions.find(id);
      if (version == previous.versions.end() || !builder::dependencies_follow_bytes(record)) continue;
      auto stored = previous.stamps.find(id);
      const support::files::FileStamp* stamp = stored == previous.stamps.end() ? nullptr : &stored->second;
      // The watcher's word outranks the stamp both ways: a listed file is refused even if its
      // stamp would match, and a covered, unlisted one is kept without a stat or even a stamp.
      if (hint != nullptr && hint->covered && hint->covered(id)) {
        if (hint->changed.contains(id)) continue;
      } else {
        if (stamp == nullptr) continue;
        auto now = support::files::file_stamp(id);
        if (!now || *now != *stamp) continue;
      }
      auto issues = previous.module_issues.find(id);
      kept[i] = Kept{true, version->second, stamp, issues == previous.module_issues.end() ? nullptr : &issues->second};
    }
  });
  return kept;
}

}  // namespace

// Paths are compared by support::paths::equal, build_env without regard to order, plugins in
// order. Besides the policy, publish_cache and process_ends_after are left out: they govern how
// cache entries are published and memory is freed, not what a module turns into.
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

namespace {

// The rebuild behind build_incremental and build_incremental_from; `donor`, when given, is
// `previous` itself, whose taken-over code and maps move into the new state once it is built.
std::expected<BuildState, BuildError> rebuild(const BuildState& previous, BuildState* donor,
                                              const BuildOptions& options, const ChangeHint* hint) {
  if (!options_allow_reuse(previous.options, options)) return BuildState::cold(options);
  const std::vector<Kept> kept = kept_modules(previous, hint);
  std::vector<std::size_t> taken;
  builder::KeptStep take = [&](const ModuleId& id) -> std::optional<ProcessedModule> {
    auto held = previous.graph.modules.find(id);
    if (held == previous.graph.modules.end()) return std::nullopt;
    // kept_modules numbered its entries in the graph's order, so the position in the map is the
    // index into `kept`.
    const auto index = static_cast<std::size_t>(held - previous.graph.modules.begin());
    const Kept& entry = kept[index];
    if (!entry.keep) return std::nullopt;
    ProcessedModule result;
    result.version = entry.version;
    if (entry.stamp != nullptr) result.stamp = *entry.stamp;
    const GraphModule& record = held->second;
    if (donor != nullptr) {
      // The bulk of the record moves over after the build; the walk needs only the rest.
      result.module.path = record.path;
      result.module.dependencies = record.dependencies;
      result.module.async_dependencies = record.async_dependencies;
      result.module.file = record.file;
      taken.push_back(index);
    } else {
      result.module = record;
    }
    if (entry.issues != nullptr) result.issues = *entry.issues;
    result.reused = true;
    return result;
  };
  // Serves the modules that `take` did not lend. A file that was touched but still has its
  // recorded version is copied from `previous` here, so `previous` must stay whole for as long as
  // the build runs.
  builder::FileStep step = [&previous](const solvane_resolver::Resolver& resolver, const BuildOptions& opts,
                                       const ModuleId& id) {
    return builder::process_module_incremental(resolver, opts, id, previous);
  };
  auto built = build_state(options, step, &take, &previous);
  // Nothing has been moved yet when the build fails, so the donor is still complete and can serve
  // another attempt.
  if (!built || donor == nullptr) return built;
  auto& records = donor->graph.modules;
  for (const std::size_t index : taken) {
    auto from = records.begin() + static_cast<std::ptrdiff_t>(index);
    auto to = built->graph.modules.find(from->first);
    if (to == built->graph.modules.end()) continue;
    to.value().code = std::move(from.value().code);
    to.value().map = std::move(from.value().map);
    // The flag describes the map just moved; the lent record went in with the default false.
    to.value().map_canonical = from.value().map_canonical;
  }
  return built;
}

}  // namespace

std::expected<BuildState, BuildError> build_incremental(const BuildState& previous, const BuildOptions& options,
                                                        const ChangeHint* hint) {
  return rebuild(previous, nullptr, options, hint);
}

std::expected<BuildState, BuildError> build_incremental_from(BuildState& previous, const BuildOptions& options,
                                                             const ChangeHint* hint) {
  return rebuild(previous, &previous, options, hint);
}

bool others_unchanged(const BuildState& state, const std::function<bool(std::string_view)>& covered) {
  if (!covered) return false;
  // One thread: the loop is lookups and the stats of the files the hint does not cover, shorter
  // than waking the pool (whose idle workers then spin on the server's cores).
  for (const auto& [id, record] : state.graph.modules) {
    // Asked of covered files too: a module with an unresolved or context dependency may come out
    // differently although its own bytes stay the same.
    if (!builder::dependencies_follow_bytes(record) || !state.versions.contains(id)) return false;
    if (covered(id)) continue;
    auto stored = state.stamps.find(id);
    if (stored == state.stamps.end()) return false;
    auto now = support::files::file_stamp(id);
    if (!now || *now != stored->second) return false;
  }
  return true;
}

std::optional<std::vector<ModuleId>> patch_in_place(BuildState& state, const BuildOptions& options,
                                                    const ChangeHint& hint) {
  // The limit counts all reported paths, in the graph or not: 17 of them are refused even if one
  // alone is a module.
  if (!hint.covered || hint.changed.size() > patch_limit || !options_allow_reuse(state.options, options))
    return std::nullopt;
  auto& modules = state.graph.modules;
  std::vector<ModuleId> listed;
  for (const std::string& path : hint.changed)
    if (modules.contains(path)) listed.push_back(path);
  std::sort(listed.begin(), listed.end());
  // Every module that is not listed must be what a rebuild would take over unprocessed.
  if (!hint.others_checked && !others_unchanged(state, hint.covered)) return std::nullopt;
  builder::FileStep step = [&state](const solvane_resolver::Resolver& resolver, const BuildOptions& opts,
                                    const ModuleId& id) {
    return builder::process_module_incremental(resolver, opts, id, state);
  };
  // results[i] belongs to listed[i]. The step reads `state` meanwhile, so nothing in it is written
  // until all results are in.
  auto results = builder::process_listed(options, listed, step);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const auto& result = results[i];
    const GraphModule& old = modules.find(listed[i])->second;
    // All results are checked before the first write, so one refusal leaves `state` as it was.
    // Changed dependencies could alter the graph's members or order, and issues, old or new, would
    // put graph.issues out of step with the records.
    if (!result || !result->version || !result->issues.empty() || !result->context_modules.empty() ||
        state.module_issues.contains(listed[i]) || result->module.dependencies != old.dependencies ||
        result->module.async_dependencies != old.async_dependencies)
      return std::nullopt;
  }
  std::vector<ModuleId> modified;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    ProcessedModule& result = *results[i];
    const ModuleId& id = listed[i];
    // The lookup is not tested: others_unchanged, run above or vouched for by others_checked, has
    // established that each module has a version.
    auto& version = state.versions.find(id)->second;
    if (version != *result.version) modified.push_back(id);
    version = *result.version;
    // Without a new settled stamp the old one goes, since it belongs to an earlier read of the
    // file.
    if (result.stamp)
      state.stamps.insert_or_assign(id, *result.stamp);
    else
      state.stamps.erase(id);
    // Replacing the value under its key keeps the module's insertion index, which is its numeric
    // id.
    modules.find(id).value() = std::move(result.module);
  }
  // Options outside the reuse check, such as the policy, may still differ.
  state.options = options;
  // An empty list means the patch was made and no version changed, as after a save without edits;
  // none means it was declined.
  return modified;
}

std::expected<BuildState, BuildError> build_incremental_or_cold(const BuildState& previous,
                                                                const BuildOptions& options) {
  // Tested here as well, because build_incremental would go cold by itself and a failure would
  // then run the same cold build twice.
  if (!options_allow_reuse(previous.options, options)) return BuildState::cold(options);
  auto built = build_incremental(previous, options);
  if (built) return built;
  return BuildState::cold(options);
}

// Two passes: the first sorts this graph's keys into added and modified, the second finds the keys
// gone from it. Going from modules a and b to b and c, with b's version changed, gives c added, b
// modified and a removed.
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
    // Two known versions settle it without looking at the code, which build_incremental_from may
    // have moved out of `previous`. Modules lacking a version on either side are compared by code
    // and dependencies.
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
