// The live-reload side of the shared state: the reload channel, the option sets of bundle
// requests and the hot update.
#include <algorithm>
#include <functional>

#include <boost/asio/post.hpp>

#include "solvane/expo/expo.h"
#include "solvane/server/handlers.h"
#include "solvane/server/hot.h"
#include "solvane/server/state.h"

namespace solvane_server::state {

bool same_request_values(const BuildOptions& a, const BuildOptions& b) {
  return a.platform == b.platform && a.dev == b.dev && a.minify == b.minify && a.zoruz_refresh == b.zoruz_refresh;
}

namespace {

void add_set(std::vector<query::BundleQuery>& sets, const query::BundleQuery& values) {
  if (std::find(sets.begin(), sets.end(), values) == sets.end()) sets.push_back(values);
}

using Importers = std::vector<std::vector<std::uint32_t>>;

// The message that brings a client holding `baseline`'s modules to `next`, given their delta.
// With `same_layout`, `next` has `baseline`'s modules, ids and dependencies (an in-place patch).
hmr::HmrMessage hot_message(const BuildState& baseline, const BuildState& next,
                            solvane_graph::incremental::BuildDelta delta, bool same_layout,
                            const std::function<const Importers&()>& importers_of_next) {
  using hmr::HmrMessage;
  // Other values, or options that change generated code beyond the modules a delta names.
  if (!same_request_values(baseline.options, next.options) || !same_generated_code(baseline.options, next.options))
    return HmrMessage{hmr::Reload{}};
  // The client's dependency maps hold ids. A module that kept its key but not its id (an import
  // added or dropped before it in the graph's order) is defined afresh under its new id, as an
  // added module is, and runs when next required; a module whose dependencies now have other
  // ids, or resolve elsewhere (a file created or removed beside it, a manifest edited), is sent
  // as modified with its new dependency map. A patched state has neither.
  std::vector<solvane_graph::ModuleId> shifted;
  if (!same_layout) {
    std::vector<solvane_graph::ModuleId> moved_imports;
    auto dependency_ids = [](const solvane_graph::Graph& graph, const solvane_graph::GraphModule& module) {
      std::vector<std::optional<std::uint32_t>> ids;
      ids.reserve(module.dependencies.size());
      for (const auto& dependency : module.dependencies) ids.push_back(graph.id_of(dependency));
      return ids;
    };
    std::uint32_t index = 0;
    for (const auto& [key, module] : next.graph.modules) {
      const auto old = baseline.graph.id_of(key);
      if (old && *old != index)
        shifted.push_back(key);
      else if (old) {
        const auto& before = baseline.graph.modules.nth(*old)->second;
        if (before.dependencies != module.dependencies ||
            dependency_ids(baseline.graph, before) != dependency_ids(next.graph, module))
          moved_imports.push_back(key);
      }
      ++index;
    }
    auto merge = [](std::vector<solvane_graph::ModuleId>& into, std::vector<solvane_graph::ModuleId> more) {
      into.insert(into.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
      std::sort(into.begin(), into.end());
      into.erase(std::unique(into.begin(), into.end()), into.end());
    };
    if (!moved_imports.empty()) merge(delta.modified, std::move(moved_imports));
    if (!shifted.empty()) {
      std::sort(shifted.begin(), shifted.end());
      std::erase_if(delta.modified, [&](const solvane_graph::ModuleId& key) {
        return std::binary_search(shifted.begin(), shifted.end(), key);
      });
      merge(delta.added, shifted);
    }
  }
  hmr::Update update;
  for (const auto& path : delta.removed)
    if (auto id = baseline.graph.id_of(path)) update.deleted.push_back(*id);
  if (!delta.added.empty() || !delta.modified.empty()) {
    const Importers& importers = importers_of_next();
    // Added modules only define themselves; the modified ones carry the accept walk.
    auto entries = [&](const std::vector<solvane_graph::ModuleId>& paths, std::vector<hmr::HmrModule>& out,
                       bool added) {
      for (const auto& path : paths) {
        auto id = next.graph.id_of(path);
        if (!id) continue;
        const auto& module = next.graph.modules.find(path)->second;
        out.push_back(hmr::HmrModule{*id,
                                     added ? hmr::write_added_module(next.graph, *id, module)
                                           : hmr::write_hot_module(next.graph, *id, module, importers),
                                     path, ""});
      }
    };
    entries(delta.added, update.added, true);
    entries(delta.modified, update.modified, false);
  }
  return HmrMessage{std::move(update)};
}

}  // namespace

std::shared_ptr<AppState> AppState::attach_reload(std::shared_ptr<AppState> state, watcher::ReloadSender sender,
                                                  std::shared_ptr<watcher::ChangeNotes> notes,
                                                  boost::asio::any_io_executor checks) {
  auto fresh = std::make_shared<AppState>(Private{}, state->project_root_, state->entry_, state->platform_,
                                          state->cache_dir_, state->builder_);
  fresh->reload_ = std::move(sender);
  fresh->notes_ = std::move(notes);
  if (fresh->notes_) {
    // Elsewhere than on the watcher's thread: the events that follow the first one, which
    // move the end of the quiet period, must not wait for the check.
    fresh->notes_->set_first_change_hook([weak = std::weak_ptr<AppState>(fresh), checks] {
      auto check = [weak] {
        if (auto state = weak.lock()) state->check_before_update();
      };
      if (checks)
        boost::asio::post(checks, check);
      else
        check();
    });
  }
  return fresh;
}

void AppState::check_before_update() {
  if (!notes_) return;
  {
    std::lock_guard lock(hub_mutex_);
    if (!hub_ || hub_->connections() == 0) return;
  }
  // A build running now ends with a state of its own; the update then checks for itself.
  std::unique_lock lock(graph_mutex_, std::try_to_lock);
  if (!lock.owns_lock() || !slot_) return;
  const std::uint64_t takes = notes_->takes();
  const std::shared_ptr<const BuildState>& held = slot_->state;
  // A file the watcher does not cover that changes after this check waits for the next
  // stamp-checked build (any bundle request): its stored stamp stays the old one.
  if (builder_.patch && solvane_graph::incremental::others_unchanged(*held, notes_->coverage()))
    others_checked_ = OthersChecked{held, takes};
  else
    others_checked_.reset();
  (void)importers_for(held);
}

const Importers& AppState::importers_for(const std::shared_ptr<const BuildState>& state) {
  if (importers_state_.lock() != state) {
    importers_ = hmr::importers_of(state->graph);
    importers_state_ = state;
  }
  return importers_;
}

void AppState::note_bundle_request(const query::BundleQuery& query) {
  // Only a bundle loaded for hot use is a client of /hot: a curl of the bundle, a map or a
  // hot=false load must not turn the next save into a reload of every client.
  if (!query.hot) return;
  query::BundleQuery values;
  values.dev = query.dev;
  values.minify = query.minify;
  values.hot = query.hot;
  values.platform = query.platform.value_or(platform_);
  std::lock_guard lock(requests_mutex_);
  // The bundle goes to a client that is connected already (a reload that kept its socket) or
  // to one that connects next.
  add_set(pending_, values);
  for (auto& [token, sets] : held_) add_set(sets, values);
  last_request_ = values;
}

std::uint64_t AppState::note_hot_open() {
  std::lock_guard lock(requests_mutex_);
  const std::uint64_t token = next_token_++;
  held_.emplace(token, std::exchange(pending_, {}));
  return token;
}

void AppState::note_hot_close(std::uint64_t token) {
  std::lock_guard lock(requests_mutex_);
  held_.erase(token);
}

std::vector<query::BundleQuery> AppState::live_request_sets() {
  std::lock_guard lock(requests_mutex_);
  std::vector<query::BundleQuery> live = pending_;
  for (const auto& [token, sets] : held_)
    for (const auto& values : sets) add_set(live, values);
  return live;
}

hmr::HmrMessage AppState::hmr_update(std::shared_ptr<const void>* retired) {
  std::lock_guard lock(graph_mutex_);
  if (!slot_) return hmr::HmrMessage{hmr::Reload{}};
  query::BundleQuery last;
  {
    const std::vector<query::BundleQuery> live = live_request_sets();
    if (live.size() > 1) {
      // Clients on more than one platform or mode may listen: an update built for one of
      // them would hand the others code of another build. Each reloads, and the next hot
      // build becomes the baseline.
      hot_baseline_.reset();
      return hmr::HmrMessage{hmr::Reload{}};
    }
    std::lock_guard requests(requests_mutex_);
    if (!live.empty())
      last = live.front();
    else if (last_request_)
      last = *last_request_;
    else
      return hmr::HmrMessage{hmr::Reload{}};
  }
  const BuildOptions options = handlers::build_request(*this, last, false);
  // The update follows a reload signal, sent once the watcher had noted every change that led
  // to it: the files it covers need no stat. (A bundle request may come before the watcher has
  // seen a save, so its builds check every stamp.)
  watcher::ChangeNotes::Taken taken;
  const std::uint64_t takes = notes_ ? notes_->takes() : 0;
  if (notes_) taken = notes_->take(&slot_->state->graph);
  if (taken.hint && others_checked_ && others_checked_->takes == takes && others_checked_->state.lock() == slot_->state)
    taken.hint->others_checked = true;
  others_checked_.reset();
  const bool cold = taken.cold;
  // The stored state's issues, for the terminal: a lending build may move them out of it.
  const std::vector<solvane_graph::BuildIssue> issues_before = slot_->state->graph.issues;
  const bool options_changed = !same_generated_code(slot_->state->options, options);
  // With no request still holding the stored state, its records move into the new one.
  const bool lend = slot_->state.use_count() == (hot_baseline_ == slot_->state ? 2 : 1);
  if (!cold && !options_changed && lend && taken.hint && builder_.patch) {
    // Stored states are made as non-const objects (see `store`), and no reader holds this one.
    auto& held = const_cast<BuildState&>(*slot_->state);
    if (auto modified = builder_.patch(held, options, *taken.hint)) {
      print_issue_changes(issues_before, held.graph.issues);
      // The graph kept its modules, ids and dependencies: the update is the changed
      // modules, unless a bundle request moved the stored state past the baseline.
      const std::shared_ptr<const BuildState> baseline = hot_baseline_ ? hot_baseline_ : slot_->state;
      if (!modified->empty()) ++slot_->revision;
      solvane_graph::incremental::BuildDelta delta;
      if (baseline == slot_->state)
        delta.modified = std::move(*modified);
      else
        delta = slot_->state->delta_from(*baseline);
      if (retired != nullptr && baseline != slot_->state) *retired = baseline;
      hot_baseline_ = slot_->state;
      const std::shared_ptr<const BuildState>& patched = slot_->state;
      return hot_message(*baseline, *patched, std::move(delta), baseline == patched,
                         [&]() -> const Importers& { return importers_for(patched); });
    }
  }
  auto built = cold                            ? builder_.cold(options)
               : taken.hint && builder_.hinted ? builder_.hinted(*slot_->state, options, *taken.hint, lend)
                                               : builder_.incremental(*slot_->state, options);
  if (!built && !cold) built = builder_.cold(options);
  if (!built) {
    // The notes taken are lost with the build: the next one starts from nothing.
    if (notes_) notes_->note_structure();
    return hmr::HmrMessage{hmr::Reload{}};
  }
  print_issue_changes(issues_before, built->graph.issues);
  std::shared_ptr<const BuildState> stored = store(std::move(*built));
  std::uint64_t revision = slot_->revision;
  solvane_graph::incremental::BuildDelta delta = stored->delta_from(*slot_->state);
  if (!delta.empty() || options_changed) ++revision;
  const std::shared_ptr<const BuildState> baseline = hot_baseline_ ? hot_baseline_ : slot_->state;
  if (baseline != slot_->state) delta = stored->delta_from(*baseline);
  if (retired != nullptr)
    *retired = std::make_shared<const std::pair<std::shared_ptr<const BuildState>, std::shared_ptr<const BuildState>>>(
        slot_->state, baseline);
  slot_ = Slot{stored, revision};
  hot_baseline_ = stored;
  return hot_message(*baseline, *stored, std::move(delta), false,
                     [&]() -> const Importers& { return importers_for(stored); });
}

void AppState::refresh_app_config() const {
  if (notes_ && notes_->take_app_config()) solvane_expo::forget_expo_config(project_root_);
}

AppState::RequestMarks AppState::read_request_marks() const {
  RequestMarks marks;
  if (!notes_) return marks;
  // Settled is asked first: every event queued before it is in the count read after it.
  marks.settled = notes_->settled();
  marks.changes = notes_->changes();
  marks.at = std::chrono::steady_clock::now();
  return marks;
}

std::optional<BuildOptions> AppState::kept_request_options(const query::BundleQuery& values, bool source_maps) const {
  if (!notes_) return std::nullopt;
  const RequestMarks now = read_request_marks();
  if (!now.settled) return std::nullopt;
  std::lock_guard lock(options_mutex_);
  for (const KeptOptions& kept : kept_options_) {
    if (kept.values != values || kept.source_maps != source_maps) continue;
    if (kept.marks.changes != now.changes || now.at - kept.marks.at >= std::chrono::seconds(1)) return std::nullopt;
    return kept.options;
  }
  return std::nullopt;
}

void AppState::keep_request_options(const query::BundleQuery& values, bool source_maps, const RequestMarks& marks,
                                    const BuildOptions& options) const {
  if (!notes_ || !marks.settled) return;
  std::lock_guard lock(options_mutex_);
  for (KeptOptions& kept : kept_options_) {
    if (kept.values != values || kept.source_maps != source_maps) continue;
    kept.marks = marks;
    kept.options = options;
    return;
  }
  // A few value sets at most are in use; past that, the oldest go.
  if (kept_options_.size() >= 8) kept_options_.erase(kept_options_.begin());
  kept_options_.push_back(KeptOptions{values, source_maps, marks, options});
}

hot::HotHub& AppState::hot_hub() {
  std::lock_guard lock(hub_mutex_);
  if (!hub_) hub_ = std::make_shared<hot::HotHub>();
  return *hub_;
}

}  // namespace solvane_server::state
