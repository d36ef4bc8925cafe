#pragma once
// The development server's shared state: the fixed inputs of every build, the one stored build
// state with its revision (behind the graph lock) and the cache of finished bundles.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "solvane/graph/incremental.h"
#include "solvane/graph/model.h"
#include "solvane/server/gate.h"
#include "solvane/server/hmr.h"
#include "solvane/server/query.h"
#include "solvane/server/watcher.h"
#include "support/ordered_map.h"

namespace solvane_server::hot {
class HotHub;
}

namespace solvane_server::state {

using solvane_graph::BuildError;
using solvane_graph::BuildOptions;
using solvane_graph::incremental::BuildState;

// The graph builds the state runs; tests inject their own.
struct GraphBuilder {
  std::function<std::expected<BuildState, BuildError>(const BuildOptions&)> cold;
  std::function<std::expected<BuildState, BuildError>(const BuildState&, const BuildOptions&)> incremental;
  // An incremental build told by the watcher which files changed; `incremental` when empty.
  // With `lend`, the state holds the only handles on `previous`, which it made non-const: the
  // build may move the records it takes over out of it.
  std::function<std::expected<BuildState, BuildError>(const BuildState&, const BuildOptions&,
                                                      const solvane_graph::incremental::ChangeHint&, bool lend)>
      hinted = {};
  // A rebuild in place of a state the server alone holds, for an update whose hint lists a few
  // files: the modules whose version changed, or none (state untouched) when the ordinary
  // rebuild must run. Never tried when empty.
  std::function<std::optional<std::vector<solvane_graph::ModuleId>>(BuildState&, const BuildOptions&,
                                                                    const solvane_graph::incremental::ChangeHint&)>
      patch = {};

  // BuildState::cold and build_incremental, with and without the hint.
  static GraphBuilder standard();
};

// A finished build as the state keeps it: a non-const object behind a const handle, so that the
// state may lend a state it alone holds to the next build (see GraphBuilder::hinted).
inline std::shared_ptr<const BuildState> store(BuildState built) {
  return std::make_shared<BuildState>(std::move(built));
}

struct BundleCacheEntry {
  std::uint64_t revision = 0;
  std::shared_ptr<const std::string> body;
  // The Content-Type the body was first answered with.
  std::string_view content_type;
};

struct VersionedGraph {
  // The new graph, or null when the caller's known revision is still current. Shared with the
  // stored state, which is never changed once stored.
  std::shared_ptr<const solvane_graph::Graph> graph;
  std::uint64_t revision = 0;
};

inline constexpr std::size_t bundle_cache_limit = 16;

// What the terminal is told when the stored build's degraded modules change: each issue of
// `after` that `before` did not have, in the bundle command's form, and one line for each module
// with issues in `before` and none in `after`. Empty when nothing changed.
std::string issue_report(const std::vector<solvane_graph::BuildIssue>& before,
                         const std::vector<solvane_graph::BuildIssue>& after);
// Whether two builds answer the same values of a hot client: platform, dev, minify, Zoruz Refresh.
bool same_request_values(const BuildOptions& a, const BuildOptions& b);
// Whether builds of the same sources with these options generate the same code: every option
// the rebuild compares but the source-map switch (a map request builds what its bundle request
// built, with maps).
bool same_generated_code(const BuildOptions& a, const BuildOptions& b);
// The report on standard error, when it is not empty.
void print_issue_changes(const std::vector<solvane_graph::BuildIssue>& before,
                         const std::vector<solvane_graph::BuildIssue>& after);

class AppState {
  struct Private {};

 public:
  AppState(Private, std::string project_root, std::string entry, solvane_graph::Platform platform,
           std::optional<std::string> cache_dir, GraphBuilder builder);

  // A new state without a transform-cache directory.
  static std::shared_ptr<AppState> create(std::string project_root, std::string entry, solvane_graph::Platform platform,
                                          GraphBuilder builder = GraphBuilder::standard());
  // Sets the directory in place when `state` is the only handle, else makes a fresh state
  // (empty slot and cache) with the directory; the given handle is released.
  static std::shared_ptr<AppState> with_cache_dir(std::shared_ptr<AppState> state, std::optional<std::string> dir);

  const std::string& project_root() const { return project_root_; }
  const std::string& server_root() const { return server_root_; }
  const std::string& entry() const { return entry_; }
  const std::optional<std::string>& cache_dir() const { return cache_dir_; }
  solvane_graph::Platform default_platform() const { return platform_; }

  // Under the graph lock: a cold build when nothing is stored, else an incremental one (retried
  // once from cold when it fails; only the cold build's error is returned); the revision moves
  // when the delta against the stored state is not empty. The graph is null when
  // `known_revision` equals the new revision. Blocks for the whole build.
  // `hot_load`: the build answers a bundle loaded for hot use, what hot updates start from.
  std::expected<VersionedGraph, BuildError> build_graph_versioned(const BuildOptions& options,
                                                                  std::optional<std::uint64_t> known_revision,
                                                                  bool hot_load = false);
  // The answer of build_graph_versioned when it needs no build (the stored state is current
  // by the watcher's word) and the graph lock is free; none otherwise, and it never waits. A
  // request on the network thread tries it before it queues a build on the blocking pool.
  std::optional<VersionedGraph> try_current(const BuildOptions& options, std::optional<std::uint64_t> known_revision,
                                            bool hot_load = false);
  // The stored revision, none before the first successful build.
  std::optional<std::uint64_t> revision() const;

  std::optional<BundleCacheEntry> bundle_cache_get(std::string_view key) const;
  // At the limit, a new key empties the whole cache first; a present key is replaced.
  void bundle_cache_put(std::string_view key, BundleCacheEntry entry);
  std::size_t bundle_cache_size() const;

  // Queue in front of the blocking pool for jobs that take the graph lock, so that waiting
  // builds hold no pool thread.
  AsyncGate& build_gate() { return build_gate_; }

  // Live reload. A fresh state made with the watcher's reload sender and change notes (copies
  // of the inputs, empty slot and cache); the given handle is released.
  // `checks` runs check_before_update off the watcher's thread (inline when it is empty).
  static std::shared_ptr<AppState> attach_reload(std::shared_ptr<AppState> state, watcher::ReloadSender sender,
                                                 std::shared_ptr<watcher::ChangeNotes> notes = nullptr,
                                                 boost::asio::any_io_executor checks = {});
  // When the watcher saw the app config change: drops the memoised config, so that the next
  // build request reads the new one. Called before every build request is made.
  void refresh_app_config() const;
  // The options a build request with these values and source-map switch made last, while the
  // watcher has noted nothing since they were made (it was settled then) and they are less
  // than a second old (files it does not cover, such as node_modules, may have changed).
  // Absent without a watcher. `keep_request_options` stores what `read_request_marks` saw
  // before the options were made.
  struct RequestMarks {
    bool settled = false;
    std::uint64_t changes = 0;
    std::chrono::steady_clock::time_point at;
  };
  std::optional<BuildOptions> kept_request_options(const query::BundleQuery& values, bool source_maps) const;
  RequestMarks read_request_marks() const;
  void keep_request_options(const query::BundleQuery& values, bool source_maps, const RequestMarks& marks,
                            const BuildOptions& options) const;
  // A receiver of the reload signals sent from now on.
  watcher::ReloadChannel::Receiver subscribe_reload() const { return reload_.subscribe(); }
  // Records the platform, dev, minify and Zoruz Refresh values of a bundle request for hot use
  // (`hot=true`; others are not noted): hot updates are built with them, and while more than one
  // set may be held by a connected client they order a reload.
  void note_bundle_request(const query::BundleQuery& query);
  // A /hot connection opened: it may hold any bundle served since the last one opened, and any
  // served while it is open. The token is handed back when it closes.
  std::uint64_t note_hot_open();
  void note_hot_close(std::uint64_t token);
  // The distinct value sets that a connected client (or one yet to connect) may hold.
  std::vector<query::BundleQuery> live_request_sets();
  // Under the graph lock: a rebuild with the last bundle request's values and its message
  // against the hot baseline (the state the last update or reload left). Never fails. With
  // `retired`, the states it replaced are handed over there (freeing one takes a while).
  hmr::HmrMessage hmr_update(std::shared_ptr<const void>* retired = nullptr);
  // The one computer and fan-out of hot updates for every /hot connection.
  hot::HotHub& hot_hub();
  // Run when the watcher notes the first change after an update: while a /hot client listens
  // and no build holds the graph lock, checks the stored state the way an in-place patch
  // needs (every module not covered by the watcher still has its settled stamp) and readies the
  // importers the update writes, so that the update itself does neither.
  void check_before_update();

 private:
  std::string project_root_;
  std::string server_root_;
  std::string entry_;
  std::optional<std::string> cache_dir_;
  solvane_graph::Platform platform_;
  GraphBuilder builder_;

  struct Slot {
    std::shared_ptr<const BuildState> state;
    std::uint64_t revision = 0;
  };
  mutable std::mutex graph_mutex_;
  std::optional<Slot> slot_;

  mutable std::mutex cache_mutex_;
  support::OrderedMap<std::string, BundleCacheEntry> cache_;

  AsyncGate build_gate_;

  watcher::ReloadSender reload_ = watcher::ReloadSender::open(std::make_shared<watcher::ReloadChannel>(16));
  std::shared_ptr<watcher::ChangeNotes> notes_;
  // Under the graph lock: what the next hot update compares with; none until the first build
  // and after a reload for several request sets (the next build sets it).
  std::shared_ptr<const BuildState> hot_baseline_;
  // Under the graph lock: the stored state that check_before_update found fit for a patch, and
  // how many times the notes had been taken then (the finding holds until the next take).
  struct OthersChecked {
    std::weak_ptr<const BuildState> state;
    std::uint64_t takes = 0;
  };
  std::optional<OthersChecked> others_checked_;
  // Under the graph lock: the stored state a build checked every stamp of, with the watcher
  // settled when it began, and the watcher's change count and the time then. While the
  // watcher notes no change, a request with the same options is answered from it; files the
  // watcher does not cover (node_modules) are checked again once it is a second old.
  struct FullCheck {
    std::weak_ptr<const BuildState> state;
    std::uint64_t changes = 0;
    std::chrono::steady_clock::time_point at;
  };
  std::optional<FullCheck> full_check_;
  // Under the graph lock: the stored state's answer while full_check_ holds for `options`.
  std::optional<VersionedGraph> answer_current(const BuildOptions& options, std::optional<std::uint64_t> known_revision,
                                               bool hot_load);
  // Under the graph lock: a bundle loaded for hot use with other values makes `state` the baseline.
  void note_hot_baseline(const std::shared_ptr<const BuildState>& state, const BuildOptions& options, bool hot_load);
  // Under the graph lock: the importers of a state's graph, kept while the state lives (a
  // patch keeps its modules and their dependencies).
  const std::vector<std::vector<std::uint32_t>>& importers_for(const std::shared_ptr<const BuildState>& state);
  std::weak_ptr<const BuildState> importers_state_;
  std::vector<std::vector<std::uint32_t>> importers_;
  // The value sets of hot bundle requests: those served since the last /hot connection opened
  // (`pending_`) and, per open connection, those served since just before it opened. A set
  // is dropped when no open connection may hold it.
  std::mutex requests_mutex_;
  std::vector<query::BundleQuery> pending_;
  std::map<std::uint64_t, std::vector<query::BundleQuery>> held_;
  std::uint64_t next_token_ = 0;
  std::optional<query::BundleQuery> last_request_;
  std::mutex hub_mutex_;
  std::shared_ptr<hot::HotHub> hub_;
  // The options of recent build requests, by request values (platform set) and map switch.
  struct KeptOptions {
    query::BundleQuery values;
    bool source_maps = false;
    RequestMarks marks;
    BuildOptions options;
  };
  mutable std::mutex options_mutex_;
  mutable std::vector<KeptOptions> kept_options_;
};

}  // namespace solvane_server::state
