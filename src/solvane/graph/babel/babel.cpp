/*
 * Transforms modules with Babel by exchanging single lines of JSON with long-lived node processes.
 * A transform encodes its request, takes a worker from a pool keyed by NODE_PATH, writes the line,
 * and reads one line back from the reply pipe before a shared deadline. A worker returns to the
 * pool only after a reply that parses; otherwise it is destroyed, which kills its process. Warm-up
 * sends a tiny module through several workers at once so that later transforms find them started.
 */
#include "solvane/graph/babel/babel.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/env.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/unicode.h"

namespace solvane_graph::babel {

using transform::TransformError;
using transform::TransformOutput;

namespace {

using Clock = std::chrono::steady_clock;

// How long a reply is waited for before it is said what is waited for.
constexpr std::chrono::milliseconds wait_notice_after = std::chrono::seconds(5);

std::string limit_text(std::chrono::milliseconds limit) {
  return fmt::format("babel worker did not answer within {}ms", limit.count());
}

// Writes all of `bytes` to a non-blocking descriptor, waiting for room until the deadline.
std::expected<void, support::Error> write_until(int fd, std::string_view bytes, support::Deadline deadline,
                                                std::chrono::milliseconds limit) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      // A pipe may take only part of the bytes, so the loop goes on with the rest.
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written == 0) return std::unexpected(support::Error("failed to write whole buffer"));
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return std::unexpected(support::Error::from_errno(errno));
    }
    for (;;) {
      // Rounding up matters near the end: 0.4 ms left becomes a 1 ms poll, where rounding down
      // would give 0 and report a timeout too early.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        support::Error error(limit_text(limit));
        return std::unexpected(std::move(error));
      }
      pollfd pfd{fd, POLLOUT, 0};
      // The cap keeps the value within poll's int argument. When 60 seconds pass without room,
      // poll returns 0 and the loop computes the time left again.
      int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return std::unexpected(support::Error::from_errno(errno));
      if (ready > 0) break;  // room, or an error the next write reports
    }
  }
  return {};
}

TransformError babel_error(std::string_view filename, std::string_view text) {
  return TransformError{fmt::format("babel transform of {}: {}", filename, text), std::nullopt};
}

// The optional-string members of a reply: a string, null (absent), or anything else (an error).
bool take_text(const support::json::Object& object, std::string_view key, std::optional<std::string>& out) {
  // A missing member and a null one are treated alike: `out` is left as it was.
  const support::json::Value* value = support::json::find(object, key);
  if (value == nullptr || value->is_null()) return true;
  if (!value->is_string()) return false;
  out = std::string(support::json::view(value->get_string()));
  return true;
}

}  // namespace

// --- workers -------------------------------------------------------------------------------

// The longest reply line taken from a worker: far beyond the code and map of any real module.
constexpr std::size_t max_reply = std::size_t{1} << 30;

// The reader is built from child_, not from the moved-from parameter, so child_ must be declared
// before reader_ in the class.
BabelWorker::BabelWorker(support::process::Child child)
    : child_(std::move(child)), reader_(child_.reply_pipe().get(), 8192, max_reply) {}

BabelWorker& BabelWorker::operator=(BabelWorker&& other) noexcept {
  // Without this check a self-assignment would kill the worker it is meant to keep.
  if (this != &other) {
    // The process held so far must be ended before its handle is overwritten.
    on_drop();
    child_ = std::move(other.child_);
    reader_ = std::move(other.reader_);
  }
  return *this;
}

BabelWorker::~BabelWorker() { on_drop(); }

void BabelWorker::on_drop() {
  // This makes ownership of a BabelWorker equal to ownership of its process: dropping the object
  // at any point ends the process and collects its exit status.
  if (child_.running()) child_.kill_and_reap();
}

std::expected<BabelWorker, support::Error> BabelWorker::start(const WorkerKey& key) {
  support::process::Command command;
  command.program = "node";
  command.args = {"-e", std::string(worker_script)};
  // Without a key NODE_PATH is not set here. It is fixed for the life of the process, which is why
  // the pool keeps workers apart by key.
  if (key) command.env.emplace_back("NODE_PATH", *key);
  command.stdin_mode = support::process::Stdio::piped;
  // Replies come on a pipe of their own (descriptor 3): what a plugin, or a process it
  // starts, writes to standard output goes to the null device and cannot garble a reply.
  command.stdout_mode = support::process::Stdio::null;
  command.stderr_mode = support::process::Stdio::null;
  command.reply_pipe = true;
  // Ending a worker ends whatever it started.
  command.own_process_group = true;
  auto child = support::process::spawn(command);
  if (!child) return std::unexpected(std::move(child.error()));
  // Our end of the request pipe is non-blocking, so that a worker that stops reading cannot
  // hold a write past the exchange limit.
  int fd = child->stdin_pipe().get();
  // The present flags are read first so that setting O_NONBLOCK does not clear the others.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    return std::unexpected(support::Error::from_errno(errno));
  }
  return BabelWorker(std::move(*child));
}

// The line must already end in a newline, and a worker may have only one request under way. After
// an error the worker must not be used again, because a late reply could be taken for the answer
// to the next request.
std::expected<std::string, support::Error> exchange_line(BabelWorker& worker, std::string_view line,
                                                         std::chrono::milliseconds limit, std::string_view module) {
  const auto start = Clock::now();
  // One deadline covers both writing and reading, so a slow write leaves less time for the reply.
  support::Deadline deadline = start + limit;
  if (auto written = write_until(worker.child_.stdin_pipe().get(), line, deadline, limit); !written) {
    return std::unexpected(std::move(written.error()));
  }
  const support::Deadline notice_at = start + wait_notice_after;
  // The notice needs a module name and a limit longer than the notice delay. With a limit of 3 s
  // the read simply waits until the deadline.
  const bool notice = !module.empty() && notice_at < deadline;
  // With a notice the wait is split in two: first until the notice is due, then until the original
  // deadline. The total limit is not extended.
  auto reply = worker.reader_.read_line(notice ? notice_at : deadline);
  if (notice && !reply && reply.error().os_code() == ETIMEDOUT) {
    (void)support::write_all(2, fmt::format("solvane: waiting for the Babel worker ({}) \u2026\n", module));
    reply = worker.reader_.read_line(deadline);
    if (!reply && reply.error().os_code() == ETIMEDOUT) {
      (void)support::write_all(2, fmt::format("solvane: the Babel worker ({}) did not answer within {} s and "
                                              "was ended\n",
                                              module, std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    }
  }
  if (!reply) {
    if (reply.error().os_code() == ETIMEDOUT) return std::unexpected(support::Error(limit_text(limit)));
    return std::unexpected(std::move(reply.error()));
  }
  // An empty result is taken as the end of the stream, that is, a worker that exited or closed its
  // reply pipe.
  if (reply->empty()) return std::unexpected(support::Error("babel worker closed its output"));
  if (!support::unicode::is_valid_utf8(*reply)) {
    return std::unexpected(support::Error("stream did not contain valid UTF-8"));
  }
  return std::move(*reply);
}

// --- the registry --------------------------------------------------------------------------

struct WorkerPool::Idle {
  // Held only while the map is read or changed, never while a process is started or a reply
  // awaited.
  mutable std::mutex mutex;
  // Only idle workers are listed. One that is checked out belongs to its caller, and unless it is
  // checked in again it ends with the caller's object.
  std::unordered_map<WorkerKey, std::vector<BabelWorker>> workers;
};

WorkerPool::WorkerPool(PoolSettings settings) : settings_(settings), idle_(std::make_unique<Idle>()) {
  // A write to a worker that has exited must fail with EPIPE, not end the process.
  static std::once_flag sigpipe;
  // Signal handling is shared by the whole process, so it is set once however many pools are made.
  std::call_once(sigpipe, support::process::ignore_sigpipe);
}

WorkerPool::~WorkerPool() = default;

std::expected<BabelWorker, support::Error> WorkerPool::checkout_worker(const WorkerKey& key) {
  {
    std::lock_guard lock(idle_->mutex);
    auto found = idle_->workers.find(key);
    if (found != idle_->workers.end() && !found->second.empty()) {
      // The worker is moved out before pop_back, which destroys the element. The most recently
      // returned worker is taken first.
      BabelWorker worker = std::move(found->second.back());
      found->second.pop_back();
      return worker;
    }
  }
  // The new process is started after the lock is released, so a slow start does not hold up other
  // threads using the pool.
  return BabelWorker::start(key);
}

// The key must be the one the worker was started with, or a later module would be resolved against
// another project's NODE_PATH. Hand back only workers whose last reply was read in full and
// parsed.
void WorkerPool::checkin_worker(const WorkerKey& key, BabelWorker worker) {
  std::lock_guard lock(idle_->mutex);
  idle_->workers[key].push_back(std::move(worker));
}

std::size_t WorkerPool::idle_count(const WorkerKey& key) const {
  std::lock_guard lock(idle_->mutex);
  // Uses find rather than operator[], so asking about an unknown key does not add an empty entry.
  auto found = idle_->workers.find(key);
  return found == idle_->workers.end() ? 0 : found->second.size();
}

WorkerPool& worker_pools() {
  // The pool is never destroyed, so threads still running at exit cannot reach a dead object. Its
  // destructor therefore does not end the idle workers either.
  static WorkerPool* const pool = new WorkerPool();
  return *pool;
}

// --- requests and replies ------------------------------------------------------------------

std::string absolutize(std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  auto cwd = support::paths::current_dir();
  if (!cwd) return std::string(path);
  // The request encoder refuses text that is not UTF-8, so a current directory with other bytes in
  // its name is converted here.
  return support::unicode::to_utf8_lossy(support::paths::join(*cwd, path));
}

WorkerKey node_path_for(std::string_view project_root) {
  std::string joined;
  bool any = false;
  auto add = [&](const std::string& dir) {
    if (any) joined.push_back(':');
    joined += dir;
    any = true;
    // NODE_PATH is split at colons, so a directory with a colon in its name cannot be expressed in
    // it. One such directory makes the function give up the whole list.
    return dir.find(':') == std::string::npos;
  };
  bool clean = true;
  support::paths::Ancestors ancestors(project_root);
  while (auto dir = ancestors.next()) {
    std::string modules = support::paths::join(*dir, "node_modules");
    if (!support::paths::is_dir(modules)) continue;
    std::string store = support::paths::join(modules, ".pnpm/node_modules");
    // The store is added before the node_modules directory that holds it, so Node searches it
    // first. If the walk yields /w/app and then /w, each with a plain node_modules, the result is
    // "/w/app/node_modules:/w/node_modules".
    if (support::paths::is_dir(store)) clean = add(store) && clean;
    clean = add(modules) && clean;
  }
  if (!any || !clean) return std::nullopt;
  return joined;
}

std::expected<std::string, support::Error> write_babel_request(const BabelRequest& request) {
  struct Field {
    std::string_view key;
    std::string_view text;
  };
  const Field texts[] = {{"source", request.source},
                         {"filename", request.filename},
                         {"projectRoot", request.project_root},
                         {"platform", request.platform}};
  // Only a reservation: a fixed part for keys and flags, plus an eighth of each text for escapes,
  // so 8000 bytes of source count as 9000. Too low a guess costs a reallocation, nothing more.
  std::size_t size = 96;
  for (const Field& field : texts) {
    if (!support::unicode::is_valid_utf8(field.text)) {
      return std::unexpected(support::Error(fmt::format("{} is not valid UTF-8", field.key)));
    }
    size += field.text.size() + field.text.size() / 8;
  }
  std::string out;
  out.reserve(size);
  char separator = '{';
  for (const Field& field : texts) {
    // The first field is preceded by the opening brace and the later ones by a comma. The flags
    // below begin with a comma of their own and the last one closes the object.
    out.push_back(separator);
    support::json::write_json_string(out, field.key);
    out.push_back(':');
    support::json::write_json_string(out, field.text);
    separator = ',';
  }
  out += request.source_maps ? ",\"sourceMaps\":true" : ",\"sourceMaps\":false";
  out += request.zoruz_compiler ? ",\"zoruzCompiler\":true}" : ",\"zoruzCompiler\":false}";
  return out;
}

std::expected<BabelResponse, std::string> parse_response(std::string_view line) {
  // The reply may still carry its line ending, which is trimmed before the strict parse.
  auto value = support::json::parse_strict(support::unicode::trim_end(line));
  if (!value) return std::unexpected(value.error().to_string());
  if (!value->is_object()) return std::unexpected(std::string("the reply is not an object"));
  const support::json::Object& object = value->get_object();
  BabelResponse response;
  // Other members are ignored. A reply with neither code nor error passes here and is refused
  // later by interpret.
  if (!take_text(object, "code", response.code) || !take_text(object, "error", response.error) ||
      !take_text(object, "map", response.map)) {
    return std::unexpected(std::string("a reply member is neither a string nor null"));
  }
  return response;
}

namespace {

std::expected<TransformOutput, TransformError> interpret(BabelResponse response, std::string_view filename) {
  // An error takes precedence, even if the reply also carries code.
  if (response.error) return std::unexpected(babel_error(filename, *response.error));
  if (!response.code) return std::unexpected(babel_error(filename, "helper returned no code"));
  return TransformOutput{std::move(*response.code), std::move(response.map), std::nullopt, false};
}

TransformError unparseable(std::string_view filename, std::string_view line) {
  return babel_error(filename, fmt::format("unparseable worker response: {}", support::unicode::trim_end(line)));
}

}  // namespace

std::expected<TransformOutput, TransformError> read_response(std::string_view line, std::string_view filename) {
  auto response = parse_response(line);
  if (!response) return std::unexpected(unparseable(filename, line));
  return interpret(std::move(*response), filename);
}

// --- transforms ----------------------------------------------------------------------------

std::expected<TransformOutput, TransformError> transform_with_babel(WorkerPool& pool, std::string_view source,
                                                                    std::string_view filename,
                                                                    std::string_view project_root,
                                                                    std::string_view platform, bool source_maps,
                                                                    bool zoruz_compiler) {
  // The worker gets absolute paths, while error messages keep the file name as the caller gave it.
  std::string absolute_file = absolutize(filename);
  std::string absolute_root = absolutize(project_root);
  auto encoded =
      write_babel_request(BabelRequest{source, absolute_file, absolute_root, platform, source_maps, zoruz_compiler});
  if (!encoded) {
    return std::unexpected(
        babel_error(filename, fmt::format("failed to encode request: {}", encoded.error().to_string())));
  }
  std::string line = std::move(*encoded);
  // The newline marks the end of the request. JSON escapes line breaks inside strings, so the
  // source cannot split the line.
  line.push_back('\n');

  std::optional<Clock::time_point> started;
  if (support::env::flag("SOLVANE_BABEL_TRACE")) started = Clock::now();

  WorkerKey key = node_path_for(absolute_root);
  std::string last;
  // A pooled worker may have died while idle, so a failed exchange is tried once more with another
  // worker. Timeouts are retried as well, so a module can take up to about twice the exchange
  // limit. A failed spawn ends the loop at once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto worker = pool.checkout_worker(key);
    if (!worker) {
      last = fmt::format("failed to spawn node: {}", worker.error().to_string());
      break;
    }
    auto reply = exchange_line(*worker, line, pool.settings().exchange_limit, filename);
    if (!reply) {
      last = fmt::format("worker I/O: {}", reply.error().to_string());
      continue;  // the failed worker is dropped (killed) here
    }
    // A reply that cannot be parsed means the worker's output is out of step with its
    // requests: it is dropped rather than handed the next module.
    auto response = parse_response(*reply);
    if (response) {
      // The worker goes back before the reply is interpreted: an error reported for this module,
      // such as a syntax error, says nothing against the process.
      pool.checkin_worker(key, std::move(*worker));
    } else {
      // Moving it into this inner scope kills the process here, before the trace and the return.
      BabelWorker dropped = std::move(*worker);
    }
    if (started) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *started);
      std::string trace = fmt::format("BABEL_XFORM {}ms {}\n", ms.count(), filename);
      std::fwrite(trace.data(), 1, trace.size(), stderr);
    }
    // Unlike an I/O failure, an unparseable reply is not retried.
    if (!response) return std::unexpected(unparseable(filename, *reply));
    return interpret(std::move(*response), filename);
  }
  return std::unexpected(babel_error(filename, last));
}

std::expected<TransformOutput, TransformError> transform_with_babel(std::string_view source, std::string_view filename,
                                                                    std::string_view project_root,
                                                                    std::string_view platform, bool source_maps,
                                                                    bool zoruz_compiler) {
  return transform_with_babel(worker_pools(), source, filename, project_root, platform, source_maps, zoruz_compiler);
}

// --- warm-up -------------------------------------------------------------------------------

std::optional<BabelWorker> run_warmup_round(BabelWorker worker, std::string request_line, std::string filename,
                                            std::chrono::milliseconds limit) {
  auto reply = exchange_line(worker, request_line, limit);
  if (!reply) return std::nullopt;
  // A worker that answers with an error is given up too. Each early return destroys the by-value
  // worker and so ends its process.
  if (!read_response(*reply, filename)) return std::nullopt;
  return worker;
}

std::size_t prewarm_babel_pool(WorkerPool& pool, std::string_view project_root, std::string_view platform,
                               std::size_t count) {
  std::string root = absolutize(project_root);
  std::string filename = root + "/__solvane_prewarm__.js";
  auto encoded = write_babel_request(BabelRequest{"0;", filename, root, platform, false, false});
  if (!encoded) return 0;
  std::string line = std::move(*encoded);
  line.push_back('\n');

  WorkerKey key = node_path_for(root);
  // All workers are taken before the first round begins. Checking each one in before taking the
  // next would hand out the same worker again and warm only one.
  std::vector<BabelWorker> held;
  held.reserve(count);
  while (held.size() < count) {
    auto worker = pool.checkout_worker(key);
    // A failed spawn is no error here; the workers already held are still warmed.
    if (!worker) break;
    held.push_back(std::move(*worker));
  }

  // Sized once before any thread starts, because each thread keeps a reference to its own slot.
  // With one slot per thread no lock is needed.
  std::vector<std::optional<BabelWorker>> results(held.size());
  std::vector<std::thread> threads;
  // With the room reserved, adding a thread cannot fail on growing the vector after the thread has
  // started.
  threads.reserve(held.size());
  std::chrono::milliseconds limit = pool.settings().exchange_limit;
  for (std::size_t i = 0; i < held.size(); ++i) {
    auto round = [&slot = results[i], limit](BabelWorker worker, std::string request, std::string file) {
      // An exception leaving a thread's function would end the whole program, so it becomes an
      // empty slot instead.
      try {
        slot = run_warmup_round(std::move(worker), std::move(request), std::move(file), limit);
      } catch (...) {
        slot.reset();
      }
    };
    try {
      threads.emplace_back(round, std::move(held[i]), line, filename);
    } catch (const std::exception&) {
      // No thread: the worker went with the thread's arguments and is dropped.
    }
  }
  // The slots may be read only after their threads are done, and destroying a thread that was not
  // joined would terminate the process.
  for (std::thread& thread : threads) thread.join();

  std::size_t warmed = 0;
  for (std::optional<BabelWorker>& worker : results) {
    // A slot is empty if the round failed or its thread never started. If 4 are asked for, 3 start
    // and 1 of those times out, the result is 2.
    if (!worker) continue;
    pool.checkin_worker(key, std::move(*worker));
    ++warmed;
  }
  return warmed;
}

std::size_t prewarm_babel_pool(std::string_view project_root, std::string_view platform, std::size_t count) {
  return prewarm_babel_pool(worker_pools(), project_root, platform, count);
}

}  // namespace solvane_graph::babel
