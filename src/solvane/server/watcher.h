#pragma once
// File-system activity under the project turned into reload signals: an inotify watch of every
// directory below the root, a path filter on the watcher's thread, a change queue to a debounce
// task that sends one signal after 150 ms of quiet, and the reload channel (a broadcast of bare
// signals with room for 16). Also the notes a rebuild reads to tell whether a change may have
// moved a resolution (a file or directory created, removed or renamed, a manifest edited).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>

#include "solvane/graph/incremental.h"
#include "solvane/graph/model.h"
#include "support/error.h"

namespace solvane_server::watcher {

// What one wait on a reload receiver gives.
enum class Received : std::uint8_t { signal, lagged, closed };

// A broadcast channel of bare signals. Each receiver holds its own count of signals not yet
// taken; one that falls more than `capacity` behind is told it lagged, then goes on with the
// `capacity` signals still held for it.
class ReloadChannel : public std::enable_shared_from_this<ReloadChannel> {
 public:
  explicit ReloadChannel(std::size_t capacity = 16) : capacity_(capacity) {}

  class Receiver {
   public:
    Receiver() = default;
    ~Receiver();
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // Completes with the next signal, a lag, or the channel's end, on the handler's executor.
    template <typename Token>
    auto async_receive(Token&& token) {
      return boost::asio::async_initiate<Token, void(Received)>(
          [this](auto handler) {
            auto resume = [h = std::move(handler)](Received what) mutable {
              auto executor = boost::asio::get_associated_executor(h);
              boost::asio::post(executor, [h = std::move(h), what]() mutable { std::move(h)(what); });
            };
            wait(std::move(resume));
          },
          token);
    }
    // The next event if one is ready, without waiting.
    std::optional<Received> try_receive();

   private:
    friend class ReloadChannel;
    struct Core;
    void wait(std::move_only_function<void(Received)> resume);
    std::optional<Received> try_receive_locked();
    std::shared_ptr<Core> core_;
    std::shared_ptr<ReloadChannel> channel_;
  };

  // A new receiver that sees only the signals sent from now on.
  Receiver subscribe();
  // One signal to every receiver; false when nobody is subscribed (the signal is discarded).
  bool send();
  // Ends the channel: every receiver is told so once its held signals are taken.
  void close();
  std::size_t receivers() const;

  // Sending handles open on the channel (see ReloadSender).
  std::atomic<std::size_t> open_handles{0};

 private:
  void remove(const Receiver::Core* core);
  std::size_t capacity_;
  mutable std::mutex mutex_;
  bool closed_ = false;
  std::vector<std::shared_ptr<Receiver::Core>> receivers_;
};

// The sending end of the reload channel. Copies share one handle; the channel closes when the
// last copy of every handle is gone.
class ReloadSender {
 public:
  ReloadSender() = default;
  static ReloadSender open(std::shared_ptr<ReloadChannel> channel);
  // A second handle on the same channel.
  ReloadSender clone() const { return open(channel()); }
  bool send() const { return handle_ && handle_->channel->send(); }
  ReloadChannel::Receiver subscribe() const;
  std::shared_ptr<ReloadChannel> channel() const { return handle_ ? handle_->channel : nullptr; }

 private:
  struct Handle {
    std::shared_ptr<ReloadChannel> channel;
    ~Handle() {
      // The channel closes when no handle on it remains.
      if (channel && channel->open_handles.fetch_sub(1) == 1) channel->close();
    }
  };
  std::shared_ptr<Handle> handle_;
  friend class ReloadChannel;
};

// Directory paths, looked up by string_view.
struct PathHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
};
using DirectorySet = std::unordered_set<std::string, PathHash, std::equal_to<>>;

// Changes since the last server build: those that may move a resolution without touching an
// importer's bytes, and every path that passed the filter. Written by the watcher's thread, taken
// under the graph lock by the next build.
class ChangeNotes {
 public:
  // A directory created, removed or renamed, a package.json, tsconfig.json or jsconfig.json
  // changed, or events lost to a queue overflow.
  void note_structure();
  // A file with a watched extension created, removed or renamed.
  void note_file(std::string path);
  // The app config (app.json, app.config.*) changed: builds must read it again. Taking the
  // note clears it; the build notes are not affected.
  void note_app_config();
  bool take_app_config();
  // A path whose change passed the filter, whatever the change. True for the first one since
  // the notes were last taken.
  bool note_change(std::string_view path);
  // The filter and the directories now watched: together they tell which files have every
  // change noted. Published by the watcher after each change of its watches.
  void set_filter(std::function<bool(std::string_view)> passes);
  void set_directories(DirectorySet directories);

  struct Taken {
    // The next build must start from nothing: something structural, or a noted file that the
    // stored graph does not hold as a module.
    bool cold = false;
    // The changed paths, with the files the watcher covers; none when too many were noted or
    // nothing is watched.
    std::optional<solvane_graph::incremental::ChangeHint> hint;
  };
  // Takes and clears the notes.
  Taken take(const solvane_graph::Graph* stored);
  // How many times the notes were taken.
  std::uint64_t takes() const;
  // The files the next take's hint will report as covered; empty before the watcher published
  // its watches.
  std::function<bool(std::string_view)> coverage() const;

  // How many changes were noted since the start; it moves with every note.
  std::uint64_t changes() const { return changes_.load(); }
  // The watcher's event source, and the batches its thread reads from it: a batch read is
  // noted before the thread takes it off the source, and the batch's end after its notes.
  void set_source(int inotify_fd) { source_.store(inotify_fd); }
  void begin_batch() { busy_.store(true); }
  void end_batch() { busy_.store(false); }
  // True when every event the system had queued for the watcher when this was called has been
  // noted (none waiting, none being read); false when unknown.
  bool settled() const;

  // Run by the watcher's thread once it has queued the first change since the notes were last
  // taken: the server checks then, during the quiet period, what the update would otherwise
  // check after it.
  void set_first_change_hook(std::function<void()> hook);
  void run_first_change_hook() const;
  bool take_cold(const solvane_graph::Graph* stored) { return take(stored).cold; }

 private:
  std::function<bool(std::string_view)> coverage_locked() const;
  mutable std::mutex mutex_;
  std::uint64_t takes_ = 0;
  std::function<void()> first_change_hook_;
  bool structure_ = false;
  bool app_config_ = false;
  std::atomic<std::uint64_t> changes_{0};
  std::atomic<int> source_{-1};
  std::atomic<bool> busy_{false};
  std::vector<std::string> files_;
  std::unordered_set<std::string> changed_;
  bool changed_overflow_ = false;
  std::function<bool(std::string_view)> passes_;
  std::shared_ptr<const DirectorySet> directories_;
};

// The unbounded queue from the watcher's thread to the debounce task. Signals carry nothing;
// the queue remembers how many are waiting and when the last one came.
class ChangeQueue {
 public:
  using Clock = std::chrono::steady_clock;
  void push();
  // Marks the end: the debounce task ends when it next looks.
  void close();
  bool closed() const;
  // Completes once a signal is waiting or the queue has closed; takes the waiting signals.
  template <typename Token>
  auto async_wait(Token&& token) {
    return boost::asio::async_initiate<Token, void()>(
        [this](auto handler) {
          auto resume = [h = std::move(handler)]() mutable {
            auto executor = boost::asio::get_associated_executor(h);
            boost::asio::post(executor, std::move(h));
          };
          wait(std::move(resume));
        },
        token);
  }
  // Takes the waiting signals: their number and when the last one came.
  std::pair<std::size_t, Clock::time_point> take();

 private:
  void wait(std::move_only_function<void()> resume);
  mutable std::mutex mutex_;
  std::size_t waiting_ = 0;
  Clock::time_point last_{};
  bool closed_ = false;
  std::move_only_function<void()> waiter_;
};

inline constexpr std::chrono::milliseconds quiet_period{150};

// What the watcher's callback needs: the directories whose files never count (the project's
// ".krova-cache" and the transform-cache directory), the project root (only components below it
// are tested against the skipped names), the change queue and the notes.
struct CallbackState {
  std::string root;
  std::vector<std::string> cache_dirs;
  std::shared_ptr<ChangeQueue> queue;
  std::shared_ptr<ChangeNotes> notes;
};

enum class EventKind : std::uint8_t { created, removed, renamed, modified, overflow };

struct FsEvent {
  EventKind kind = EventKind::modified;
  bool directory = false;
  std::vector<std::string> paths;
};
struct FsError {
  std::string text;
};

// Whether a change of `path` may matter to a build.
bool path_passes(const CallbackState& state, std::string_view path);
// The watcher's callback: at most one signal per event (its first path that passes), and the
// notes of structural changes. An error is reported on standard error and forwarded nowhere.
void on_fs_event(const CallbackState& state, const std::variant<FsEvent, FsError>& event);

// Waits until changes have been quiet for the quiet period, then sends one signal; ends when the
// queue closes.
boost::asio::awaitable<void> debounce_changes(std::shared_ptr<ChangeQueue> queue, ReloadSender sender);

// Stops the watch when destroyed: the watcher's thread ends and the change queue closes.
class WatcherHandle {
 public:
  WatcherHandle();
  WatcherHandle(WatcherHandle&&) noexcept;
  WatcherHandle& operator=(WatcherHandle&&) noexcept;
  ~WatcherHandle();

  struct Inner;
  explicit WatcherHandle(std::unique_ptr<Inner> inner);

 private:
  std::unique_ptr<Inner> inner_;
};

struct Started {
  WatcherHandle handle;
  ReloadSender sender;
  std::shared_ptr<ChangeNotes> notes;
};

// Watches every directory below `root` (not descending into "node_modules", ".git", ".expo",
// ".krova-cache" or the transform-cache directory) and spawns the debounce task on `executor`.
std::expected<Started, support::Error> watch_changes(std::string root, std::optional<std::string> cache_dir,
                                                     boost::asio::any_io_executor executor);

}  // namespace solvane_server::watcher
