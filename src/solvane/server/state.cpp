#include "solvane/server/state.h"

#include <unordered_set>

#include "solvane/graph/workspace.h"
#include "support/fd.h"

namespace solvane_server::state {

std::string issue_report(const std::vector<solvane_graph::BuildIssue>& before,
                         const std::vector<solvane_graph::BuildIssue>& after) {
  if (before.empty() && after.empty()) return {};
  auto key = [](const solvane_graph::BuildIssue& issue) {
    std::string text = issue.path;
    text.push_back('\0');
    if (issue.specifier) text += *issue.specifier;
    text.push_back('\0');
    text += issue.message;
    return text;
  };
  std::unordered_set<std::string> had;
  for (const auto& issue : before) had.insert(key(issue));
  std::unordered_set<std::string_view> still;
  std::string out;
  for (const auto& issue : after) {
    still.insert(issue.path);
    if (!had.contains(key(issue))) out += solvane_graph::format_issue(issue, "solvane: ");
  }
  std::unordered_set<std::string_view> mended;
  for (const auto& issue : before) {
    if (still.contains(issue.path) || !mended.insert(issue.path).second) continue;
    out += "solvane: [mended] " + issue.path + "\n";
  }
  return out;
}

bool same_generated_code(const BuildOptions& a, const BuildOptions& b) {
  if (a.source_map == b.source_map) return solvane_graph::incremental::options_allow_reuse(a, b);
  BuildOptions with_maps = b;
  with_maps.source_map = a.source_map;
  return solvane_graph::incremental::options_allow_reuse(a, with_maps);
}

void print_issue_changes(const std::vector<solvane_graph::BuildIssue>& before,
                         const std::vector<solvane_graph::BuildIssue>& after) {
  const std::string report = issue_report(before, after);
  // The terminal note is advisory: a failed write changes nothing.
  if (!report.empty()) (void)support::write_all(2, report);
}

GraphBuilder GraphBuilder::standard() {
  return GraphBuilder{
      [](const BuildOptions& options) { return BuildState::cold(options); },
      [](const BuildState& previous, const BuildOptions& options) {
        return solvane_graph::incremental::build_incremental(previous, options);
      },
      [](const BuildState& previous, const BuildOptions& options, const solvane_graph::incremental::ChangeHint& hint,
         bool lend) {
        if (!lend) return solvane_graph::incremental::build_incremental(previous, options, &hint);
        // Stored states are made as non-const objects (see `store`): lending one is sound.
        return solvane_graph::incremental::build_incremental_from(const_cast<BuildState&>(previous), options, &hint);
      },
      [](BuildState& state, const BuildOptions& options, const solvane_graph::incremental::ChangeHint& hint) {
        return solvane_graph::incremental::patch_in_place(state, options, hint);
      },
  };
}

AppState::AppState(Private, std::string project_root, std::string entry, solvane_graph::Platform platform,
                   std::optional<std::string> cache_dir, GraphBuilder builder)
    : project_root_(std::move(project_root)),
      server_root_(solvane_graph::workspace::krova_server_root(project_root_)),
      entry_(std::move(entry)),
      cache_dir_(std::move(cache_dir)),
      platform_(platform),
      builder_(std::move(builder)) {}

std::shared_ptr<AppState> AppState::create(std::string project_root, std::string entry,
                                           solvane_graph::Platform platform, GraphBuilder builder) {
  return std::make_shared<AppState>(Private{}, std::move(project_root), std::move(entry), platform, std::nullopt,
                                    std::move(builder));
}

std::shared_ptr<AppState> AppState::with_cache_dir(std::shared_ptr<AppState> state, std::optional<std::string> dir) {
  if (state.use_count() == 1) {
    state->cache_dir_ = std::move(dir);
    return state;
  }
  return std::make_shared<AppState>(Private{}, state->project_root_, state->entry_, state->platform_, std::move(dir),
                                    state->builder_);
}

std::expected<VersionedGraph, BuildError> AppState::build_graph_versioned(const BuildOptions& options,
                                                                          std::optional<std::uint64_t> known_revision,
                                                                          bool hot_load) {
  std::lock_guard lock(graph_mutex_);
  if (auto current = answer_current(options, known_revision, hot_load)) return std::move(*current);
  auto keep_hot_baseline = [&](const std::shared_ptr<const BuildState>& state) {
    note_hot_baseline(state, options, hot_load);
  };
  // The time of the check: a file the watcher does not cover is checked again a second later.
  const auto now = std::chrono::steady_clock::now();
  // Read before the build looks at any file: a change noted later moves the count.
  const bool settled = notes_ && notes_->settled();
  const std::uint64_t changes = notes_ ? notes_->changes() : 0;
  std::expected<BuildState, BuildError> built = std::unexpected(BuildError{});
  std::uint64_t revision = 1;
  if (!slot_) {
    if (notes_) (void)notes_->take_cold(nullptr);
    built = builder_.cold(options);
    if (!built) return std::unexpected(std::move(built.error()));
  } else {
    // A file created, removed or renamed, or a manifest edited, may move a resolution that an
    // unchanged importer keeps: such changes rebuild from nothing.
    const bool cold = notes_ && notes_->take_cold(&slot_->state->graph);
    built = cold ? builder_.cold(options) : builder_.incremental(*slot_->state, options);
    // A reused module may import a file that is gone: a cold build degrades the importer
    // where the incremental one fails.
    if (!built && !cold) built = builder_.cold(options);
    if (!built) {
      // The notes taken are lost with the build: the next one starts from nothing.
      if (notes_) notes_->note_structure();
      return std::unexpected(std::move(built.error()));
    }
    // An option that changes generated code and no source (the build environment after a
    // directory appeared, the resolver overlay, a compiler switch) moves it too.
    revision = slot_->revision;
    if (!built->delta_from(*slot_->state).empty() || !same_generated_code(slot_->state->options, options)) ++revision;
  }
  static const std::vector<solvane_graph::BuildIssue> none;
  print_issue_changes(slot_ ? slot_->state->graph.issues : none, built->graph.issues);
  std::shared_ptr<const BuildState> stored = store(std::move(*built));
  VersionedGraph result;
  result.revision = revision;
  if (!known_revision || *known_revision != revision) {
    result.graph = std::shared_ptr<const solvane_graph::Graph>(stored, &stored->graph);
  }
  keep_hot_baseline(stored);
  if (settled)
    full_check_ = FullCheck{stored, changes, now};
  else
    full_check_.reset();
  slot_ = Slot{std::move(stored), revision};
  return result;
}

void AppState::note_hot_baseline(const std::shared_ptr<const BuildState>& state, const BuildOptions& options,
                                 bool hot_load) {
  // Only a bundle loaded for hot use is what a hot client holds: a plain bundle or a map
  // must not become what the next update is computed against.
  if (hot_load && (!hot_baseline_ || !same_request_values(hot_baseline_->options, options))) hot_baseline_ = state;
}

std::optional<VersionedGraph> AppState::answer_current(const BuildOptions& options,
                                                       std::optional<std::uint64_t> known_revision, bool hot_load) {
  // Nothing noted by the watcher since a build checked every stamp, and nothing on its way:
  // the stored state is current for every file the watcher covers. (Settled is asked first:
  // every event queued before it is in the count read after it.)
  constexpr auto uncovered_recheck = std::chrono::seconds(1);
  const auto now = std::chrono::steady_clock::now();
  if (!(slot_ && notes_ && full_check_ && full_check_->state.lock() == slot_->state &&
        now - full_check_->at < uncovered_recheck && notes_->settled() && notes_->changes() == full_check_->changes &&
        solvane_graph::incremental::options_allow_reuse(slot_->state->options, options)))
    return std::nullopt;
  VersionedGraph result;
  result.revision = slot_->revision;
  if (!known_revision || *known_revision != result.revision)
    result.graph = std::shared_ptr<const solvane_graph::Graph>(slot_->state, &slot_->state->graph);
  note_hot_baseline(slot_->state, options, hot_load);
  return result;
}

std::optional<VersionedGraph> AppState::try_current(const BuildOptions& options,
                                                    std::optional<std::uint64_t> known_revision, bool hot_load) {
  std::unique_lock lock(graph_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return answer_current(options, known_revision, hot_load);
}

std::optional<std::uint64_t> AppState::revision() const {
  std::lock_guard lock(graph_mutex_);
  if (!slot_) return std::nullopt;
  return slot_->revision;
}

std::optional<BundleCacheEntry> AppState::bundle_cache_get(std::string_view key) const {
  std::lock_guard lock(cache_mutex_);
  auto it = cache_.find(std::string(key));
  if (it == cache_.end()) return std::nullopt;
  return it->second;
}

void AppState::bundle_cache_put(std::string_view key, BundleCacheEntry entry) {
  std::string owned(key);
  std::lock_guard lock(cache_mutex_);
  if (cache_.size() >= bundle_cache_limit && cache_.find(owned) == cache_.end()) cache_.clear();
  cache_.insert_or_assign(std::move(owned), std::move(entry));
}

std::size_t AppState::bundle_cache_size() const {
  std::lock_guard lock(cache_mutex_);
  return cache_.size();
}

}  // namespace solvane_server::state
