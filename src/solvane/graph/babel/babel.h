#pragma once
// The Babel route: modules handed whole to the project's own Babel, run by long-lived Node.js
// workers. One request and one reply cross the worker's pipes per module, each a single line of
// compact JSON. Idle workers wait in a registry keyed by the NODE_PATH they were started with.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "solvane/graph/transform/transform_error.h"
#include "solvane/graph/transform/transform_output.h"
#include "support/error.h"
#include "support/fd.h"
#include "support/process.h"

namespace solvane_graph::babel {

// The script every worker runs (`node -e`), embedded from worker.js.
extern const std::string_view worker_script;

// One request. Written with all six keys, in this order: source, filename, projectRoot,
// platform, sourceMaps, zoruzCompiler.
struct BabelRequest {
  std::string_view source;
  std::string_view filename;      // absolute
  std::string_view project_root;  // absolute
  std::string_view platform;      // "ios", "android" or "web"
  bool source_maps = false;
  bool zoruz_compiler = false;  // the caller flag supportsZoruzCompiler
};

// One reply: each key optional (a JSON null counts as absent).
struct BabelResponse {
  std::optional<std::string> code;
  std::optional<std::string> error;
  std::optional<std::string> map;  // a source-map JSON document, as text
};

// The registry key: the NODE_PATH the workers run with, none for workers started without one.
using WorkerKey = std::optional<std::string>;

// One running worker process, owned by the registry while idle or by the one caller that
// checked it out. Destroying it kills the process (SIGKILL), reaps it and closes its pipes.
class BabelWorker {
 public:
  // Starts `node -e worker_script` with stdin and stdout piped and stderr discarded; NODE_PATH
  // is set to the key when it has a value.
  static std::expected<BabelWorker, support::Error> start(const WorkerKey& key);

  BabelWorker(BabelWorker&&) noexcept = default;
  BabelWorker& operator=(BabelWorker&&) noexcept;
  ~BabelWorker();

  pid_t pid() const { return child_.pid(); }

 private:
  explicit BabelWorker(support::process::Child child);
  void on_drop();

  friend std::expected<std::string, support::Error> exchange_line(BabelWorker&, std::string_view,
                                                                  std::chrono::milliseconds, std::string_view);

  support::process::Child child_;
  support::LineReader reader_;  // over the child's reply pipe; bytes past one reply stay for the next
};

struct PoolSettings {
  // The longest one exchange (request written, reply read) may take. A worker that neither
  // replies nor exits by then is killed and the exchange fails. Generous, so that a slow Babel
  // run on a large file is not cut short.
  std::chrono::milliseconds exchange_limit = std::chrono::minutes(10);
};

// A registry of idle workers: one lock over a map from key to the idle workers of that key.
// The lock is held only to pop or push one worker. Destroying a pool kills its idle workers.
class WorkerPool {
 public:
  explicit WorkerPool(PoolSettings settings = {});
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  const PoolSettings& settings() const { return settings_; }

  // The most recently checked-in idle worker of the key, or a newly started one.
  std::expected<BabelWorker, support::Error> checkout_worker(const WorkerKey& key);
  void checkin_worker(const WorkerKey& key, BabelWorker worker);
  std::size_t idle_count(const WorkerKey& key) const;

 private:
  struct Idle;
  PoolSettings settings_;
  std::unique_ptr<Idle> idle_;
};

// The process-wide registry, created on first use and never torn down: at exit the workers see
// their input close and end by themselves.
WorkerPool& worker_pools();

// `path` when it begins with "/", else joined to the current directory (kept as given when that
// cannot be read), as UTF-8 with invalid sequences replaced.
std::string absolutize(std::string_view path);

// The node_modules directories of the root and of every directory above it (a pnpm store's
// .pnpm/node_modules first within one level), joined by ":"; none when there are none or when
// one of them holds a ":".
WorkerKey node_path_for(std::string_view project_root);

// The request as one line of compact JSON (without the line feed). Fails when a text is not
// valid UTF-8.
std::expected<std::string, support::Error> write_babel_request(const BabelRequest& request);

// Writes one request line and reads one reply line (line feed included). Fails when the worker
// closed its output ("babel worker closed its output"), when the reply is not UTF-8, on any
// pipe error, and when the whole exchange takes longer than `limit`. With `module`, a wait for the
// reply past a few seconds is said once on standard error, and so is its end at the limit.
std::expected<std::string, support::Error> exchange_line(BabelWorker& worker, std::string_view line,
                                                         std::chrono::milliseconds limit, std::string_view module = {});

// Parses a reply (trailing white space removed); a key given twice, a value that is neither a
// string nor null, or text after the object make it unparseable.
std::expected<BabelResponse, std::string> parse_response(std::string_view line);

// The reply as the transform's result: its code and map, or the error it carries.
std::expected<transform::TransformOutput, transform::TransformError> read_response(std::string_view line,
                                                                                   std::string_view filename);

// Transforms one module on a worker of the root's key. An exchange that fails kills its worker
// and is tried once more on another; a reply that cannot be parsed kills its worker too.
std::expected<transform::TransformOutput, transform::TransformError> transform_with_babel(
    WorkerPool& pool, std::string_view source, std::string_view filename, std::string_view project_root,
    std::string_view platform, bool source_maps, bool zoruz_compiler);
// The same on the process-wide registry.
std::expected<transform::TransformOutput, transform::TransformError> transform_with_babel(
    std::string_view source, std::string_view filename, std::string_view project_root, std::string_view platform,
    bool source_maps, bool zoruz_compiler);

// One warm-up: sends the warm-up request and gives the worker back only when it answered with
// code; otherwise the worker is dropped (killed) and the result is none.
std::optional<BabelWorker> run_warmup_round(BabelWorker worker, std::string request_line, std::string filename,
                                            std::chrono::milliseconds limit);

// Takes up to `count` workers of the root's key (idle ones first, new ones for the rest,
// stopping at the first that cannot start), warms them in parallel and checks in those that
// answered. Returns how many were checked in; never fails.
std::size_t prewarm_babel_pool(WorkerPool& pool, std::string_view project_root, std::string_view platform,
                               std::size_t count);
std::size_t prewarm_babel_pool(std::string_view project_root, std::string_view platform, std::size_t count);

}  // namespace solvane_graph::babel
