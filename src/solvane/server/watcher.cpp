/*
 * Turns inotify events into debounced reload signals and keeps the notes from which a rebuild
 * decides how much to redo. watch_changes places the watches, starts a thread that reads events
 * and spawns a coroutine that waits for quiet. The thread filters events by path, writes the
 * result into ChangeNotes and then pushes to ChangeQueue; the coroutine drains the queue and sends
 * on the channel, which wakes the receivers. Notes, queue and channel have a mutex of their own,
 * released before their callbacks run. Shutdown follows the same direction: the thread is joined,
 * then the queue closes, which ends the coroutine and drops its sender.
 */
#include "solvane/server/watcher.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/fd.h"
#include "support/paths.h"
#include "support/unicode.h"

namespace solvane_server::watcher {

// ---- reload channel

struct ReloadChannel::Receiver::Core {
  // Guarded by the channel's mutex, as are the two fields below. send() stops counting at the
  // capacity and sets `lagged` instead.
  std::size_t pending = 0;
  bool lagged = false;
  // Set only while nothing is pending, no lag is untold and the channel is open, so a stored
  // waiter means the receiver is fully caught up.
  std::move_only_function<void(Received)> waiter;
};

// A moved-from receiver has null pointers and removes nothing; its core now belongs to the new
// owner.
ReloadChannel::Receiver::~Receiver() {
  if (channel_ && core_) channel_->remove(core_.get());
}

// The check and the storing of the waiter share one lock, so a send() from another thread cannot
// fall between them and leave the receiver asleep. The slot holds one waiter: a receiver supports
// one outstanding wait at a time.
void ReloadChannel::Receiver::wait(std::move_only_function<void(Received)> resume) {
  std::unique_lock lock(channel_->mutex_);
  if (auto ready = try_receive_locked()) {
    // Released first, so a callback that comes back to the channel does not deadlock on the mutex.
    lock.unlock();
    resume(*ready);
    return;
  }
  core_->waiter = std::move(resume);
}

// The caller holds the channel's mutex. The order matters: a lag is told before the held signals,
// and the end after them. With a capacity of 16 and 17 sends nobody took, the results are one
// `lagged`, sixteen `signal`, then nothing, or `closed` if the channel has ended.
std::optional<Received> ReloadChannel::Receiver::try_receive_locked() {
  if (core_->lagged) {
    core_->lagged = false;
    return Received::lagged;
  }
  if (core_->pending > 0) {
    --core_->pending;
    return Received::signal;
  }
  if (channel_->closed_) return Received::closed;
  return std::nullopt;
}

std::optional<Received> ReloadChannel::Receiver::try_receive() {
  std::lock_guard lock(channel_->mutex_);
  return try_receive_locked();
}

// The channel must be owned by a shared_ptr. It keeps the core and not the receiver, while the
// receiver keeps the channel alive, so there is no ownership cycle. Subscribing to a closed
// channel works and yields `closed` at once.
ReloadChannel::Receiver ReloadChannel::subscribe() {
  Receiver receiver;
  receiver.core_ = std::make_shared<Receiver::Core>();
  receiver.channel_ = shared_from_this();
  std::lock_guard lock(mutex_);
  receivers_.push_back(receiver.core_);
  return receiver;
}

// Callbacks are collected under the lock and run after it, because one of them may subscribe,
// receive or drop a receiver, which needs the same mutex.
bool ReloadChannel::send() {
  std::vector<std::pair<std::move_only_function<void(Received)>, Received>> wake;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || receivers_.empty()) return false;
    for (auto& core : receivers_) {
      if (core->pending >= capacity_)
        core->lagged = true;
      else
        ++core->pending;
      // A waiting receiver had nothing pending, so the count goes 0, 1 and back to 0 here: the
      // signal is handed over directly and must not be delivered a second time from the count.
      if (core->waiter) {
        Received what = Received::signal;
        if (core->lagged) {
          core->lagged = false;
          what = Received::lagged;
        } else {
          --core->pending;
        }
        wake.emplace_back(std::exchange(core->waiter, nullptr), what);
      }
    }
  }
  for (auto& [resume, what] : wake) resume(what);
  return true;
}

// A receiver that still holds signals has no waiter, so it is not woken here; it drains them first
// and then sees `closed_`. Closing again finds no waiters and changes nothing.
void ReloadChannel::close() {
  std::vector<std::move_only_function<void(Received)>> wake;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& core : receivers_)
      if (core->waiter) wake.push_back(std::exchange(core->waiter, nullptr));
  }
  for (auto& resume : wake) resume(Received::closed);
}

std::size_t ReloadChannel::receivers() const {
  std::lock_guard lock(mutex_);
  return receivers_.size();
}

void ReloadChannel::remove(const Receiver::Core* core) {
  std::lock_guard lock(mutex_);
  std::erase_if(receivers_, [core](const auto& held) { return held.get() == core; });
}

// The count raised here is lowered by the handle's destructor, and the step from 1 to 0 closes the
// channel. A null channel gives a sender without a handle, whose send() returns false.
ReloadSender ReloadSender::open(std::shared_ptr<ReloadChannel> channel) {
  ReloadSender sender;
  if (!channel) return sender;
  channel->open_handles.fetch_add(1);
  sender.handle_ = std::make_shared<Handle>();
  sender.handle_->channel = std::move(channel);
  return sender;
}

// Needs a sender that holds a channel; a default-constructed one has none to subscribe to.
ReloadChannel::Receiver ReloadSender::subscribe() const { return channel()->subscribe(); }

// ---- change notes and queue

bool ChangeNotes::settled() const {
  // Negative before watch_changes publishes the descriptor and again once the watch is being torn
  // down: the answer is then "unknown".
  const int fd = source_.load();
  if (fd < 0) return false;
  // Waiting bytes first: a batch taken off the source after this read is marked busy before.
  int waiting = 0;
  if (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting != 0) return false;
  // Reading this flag before the byte count would go wrong: it could read false, the thread could
  // then empty the source, and a count of zero would report a batch as noted that is still being
  // handled.
  return !busy_.load();
}

// The single flag makes the next take cold whatever the files are, so their list is dropped. The
// changed paths stay, since the hint is built from them separately.
void ChangeNotes::note_structure() {
  changes_.fetch_add(1);
  std::lock_guard lock(mutex_);
  structure_ = true;
  files_.clear();
}

void ChangeNotes::note_file(std::string path) {
  // Counted even when the path itself is not kept, so changes() still tells a reader that
  // something happened.
  changes_.fetch_add(1);
  std::lock_guard lock(mutex_);
  if (structure_) return;
  // Enough to decide: past this many, a build from nothing is cheaper than the lookups.
  if (files_.size() >= 4096) {
    structure_ = true;
    files_.clear();
    return;
  }
  files_.push_back(std::move(path));
}

// Past this many changed paths the hint is dropped: the build checks every file's stamp instead.
constexpr std::size_t changed_limit = 4096;

// Kept apart from the build notes: take() leaves this flag set, and only take_app_config() clears
// it.
void ChangeNotes::note_app_config() {
  std::lock_guard lock(mutex_);
  app_config_ = true;
}

bool ChangeNotes::take_app_config() {
  std::lock_guard lock(mutex_);
  return std::exchange(app_config_, false);
}

// The set holds distinct paths, so repeated writes to one file use one entry. Once 4096 are held,
// the next note overflows, even for a path already present.
bool ChangeNotes::note_change(std::string_view path) {
  changes_.fetch_add(1);
  std::lock_guard lock(mutex_);
  // Overflow empties the set, so without this test the next path would look like the first change
  // again and run the hook a second time before a take.
  if (changed_overflow_) return false;
  if (changed_.size() >= changed_limit) {
    changed_overflow_ = true;
    changed_.clear();
    return false;
  }
  const bool first = changed_.empty();
  changed_.emplace(path);
  return first;
}

std::uint64_t ChangeNotes::takes() const {
  std::lock_guard lock(mutex_);
  return takes_;
}

void ChangeNotes::set_first_change_hook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  first_change_hook_ = std::move(hook);
}

// Runs a copy outside the lock: the hook may call back into the notes, whose mutex is not
// recursive, and may be replaced by another thread meanwhile.
void ChangeNotes::run_first_change_hook() const {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = first_change_hook_;
  }
  if (hook) hook();
}

std::function<bool(std::string_view)> ChangeNotes::coverage() const {
  std::lock_guard lock(mutex_);
  return coverage_locked();
}

std::function<bool(std::string_view)> ChangeNotes::coverage_locked() const {
  // Without a filter or a directory set no file can be vouched for, so the result is an empty
  // function that callers must test before calling. Otherwise the function owns its filter and
  // shares a const set, so it needs no lock and keeps describing the same snapshot after
  // set_directories() publishes another.
  if (!passes_ || !directories_) return {};
  // A file has every change noted when its directory is watched and its name passes the
  // filter.
  return [directories = directories_, passes = passes_](std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return false;
    // The parent of "/a.js" is "/" and not the empty string; "/p/src/a.js" gives "/p/src".
    const std::string_view dir = slash == 0 ? std::string_view("/") : path.substr(0, slash);
    return directories->contains(dir) && passes(path);
  };
}

void ChangeNotes::set_filter(std::function<bool(std::string_view)> passes) {
  std::lock_guard lock(mutex_);
  passes_ = std::move(passes);
}

void ChangeNotes::set_directories(DirectorySet directories) {
  // Built before the lock is taken and replaced as a whole, never edited in place, since coverage
  // functions already handed out may be reading the old set.
  auto published = std::make_shared<const DirectorySet>(std::move(directories));
  std::lock_guard lock(mutex_);
  directories_ = std::move(published);
}

// Reading and clearing happen under one lock, so a change noted at the same moment belongs either
// to this build or to the next one and is not lost between them.
ChangeNotes::Taken ChangeNotes::take(const solvane_graph::Graph* stored) {
  std::lock_guard lock(mutex_);
  Taken taken;
  taken.cold = structure_;
  if (!taken.cold) {
    for (const std::string& file : files_) {
      // A noted file the stored graph already holds does not force a cold build; an unknown one
      // may change where an import resolves. With no stored graph, any noted file makes the build
      // cold.
      if (stored == nullptr || !stored->modules.contains(file)) {
        taken.cold = true;
        break;
      }
    }
  }
  if (!changed_overflow_ && passes_ && directories_) {
    // The directories are those watched when the notes were taken.
    solvane_graph::incremental::ChangeHint hint;
    hint.covered = coverage_locked();
    hint.changed = std::move(changed_);
    taken.hint = std::move(hint);
  }
  ++takes_;
  structure_ = false;
  files_.clear();
  // The set may have been moved into the hint; clearing gives it a known empty state, which
  // note_change() relies on to recognise the first change.
  changed_.clear();
  changed_overflow_ = false;
  return taken;
}

// The count keeps a signal that arrives while nobody waits. The waiter is taken out under the
// lock, so one wait is resumed once, and is called after it. Signals after close() are dropped.
void ChangeQueue::push() {
  std::move_only_function<void()> resume;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    ++waiting_;
    last_ = Clock::now();
    resume = std::exchange(waiter_, nullptr);
  }
  if (resume) resume();
}

void ChangeQueue::close() {
  std::move_only_function<void()> resume;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    resume = std::exchange(waiter_, nullptr);
  }
  if (resume) resume();
}

bool ChangeQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// Like the channel's wait, it tests and stores under one lock so that no push is missed. There is
// room for a single waiter, here the debounce task.
void ChangeQueue::wait(std::move_only_function<void()> resume) {
  std::unique_lock lock(mutex_);
  if (waiting_ > 0 || closed_) {
    lock.unlock();
    resume();
    return;
  }
  waiter_ = std::move(resume);
}

// The time is not reset, so it means something only when the number is above zero.
std::pair<std::size_t, ChangeQueue::Clock::time_point> ChangeQueue::take() {
  std::lock_guard lock(mutex_);
  return {std::exchange(waiting_, 0), last_};
}

// ---- filter and callback

namespace {

constexpr std::string_view skipped_names[] = {".git", "node_modules", ".krova-cache", ".expo"};
// Lower case only: path_passes() folds the extension before it searches here.
constexpr std::string_view watched_exts[] = {"js",   "ts",  "jsx", "tsx",  "mjs", "cjs", "css",  "png",   "jpg",
                                             "jpeg", "gif", "svg", "webp", "ttf", "otf", "woff", "woff2", "json"};

bool skipped_name(std::string_view name) {
  return std::find(std::begin(skipped_names), std::end(skipped_names), name) != std::end(skipped_names);
}

// `path` is `dir` or lies below it (whole components).
bool below(std::string_view path, std::string_view dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  if (!path.starts_with(dir)) return false;
  // The character after the prefix keeps siblings apart: "/a/bc" starts with "/a/b" but has 'c'
  // there, so it is not below it. "/" needs its own test because it already ends in the separator.
  return path.size() == dir.size() || path[dir.size()] == '/' || dir == "/";
}

// The Expo app config files, which the build reads through the config tool, in the project root.
bool is_app_config(std::string_view root, std::string_view path) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  if (!path.starts_with(root) || path.size() <= root.size() + 1 || path[root.size()] != '/') return false;
  // Everything after the root is compared, so with root "/p" the path "/p/app.json" matches and
  // "/p/sub/app.json" does not.
  const std::string_view name = path.substr(root.size() + 1);
  return name == "app.json" || name == "app.config.json" || name == "app.config.js" || name == "app.config.ts";
}

bool is_manifest(std::string_view name) {
  return name == "package.json" || name == "tsconfig.json" || name == "jsconfig.json";
}

// "/a/b/" gives "b", and "/" gives an empty name.
std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Runs on the watcher's thread and also inside coverage functions held by other code, so it reads
// nothing but its arguments. A path must clear the cache directories, then the skipped names, then
// the extension test.
bool path_passes(const CallbackState& state, std::string_view path) {
  for (const std::string& dir : state.cache_dirs)
    if (below(path, dir)) return false;
  // Only the components below the project root are tested: a project may itself lie below a
  // directory of a skipped name.
  std::string_view rest = path;
  if (below(path, state.root)) {
    std::string_view root = state.root;
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    rest = path.substr(std::min(path.size(), root.size()));
  }
  std::size_t start = 0;
  // `start` ends one past the size, which stops the loop. For "/src/.git/x" the components are
  // empty, "src" and ".git", and the last of these rejects the path.
  while (start <= rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view component = rest.substr(start, end - start);
    if (!component.empty() && support::unicode::is_valid_utf8(component) && skipped_name(component)) return false;
    start = end + 1;
  }
  const std::string_view name = last_component(path);
  if (name.empty() || name == "/" || name == "." || name == "..") return true;
  const std::size_t dot = name.rfind('.');
  // Names without an extension pass, dotfiles such as ".env" included. This lets a directory such
  // as "src" through, whose creation or removal must reach the notes.
  if (dot == std::string_view::npos || dot == 0) return true;
  const std::string_view ext = name.substr(dot + 1);
  if (!support::unicode::is_valid_utf8(ext)) return true;
  if (ext.empty()) return false;
  // Folds ASCII letters only: "Logo.PNG" is looked up as "png" and passes, while "notes.md" does
  // not.
  std::string lower(ext);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::find(std::begin(watched_exts), std::end(watched_exts), lower) != std::end(watched_exts);
}

void on_fs_event(const CallbackState& state, const std::variant<FsEvent, FsError>& event) {
  if (const auto* error = std::get_if<FsError>(&event)) {
    (void)support::write_all(2, fmt::format("solvane: file watcher event error \u2014 {}\n", error->text));
    return;
  }
  const FsEvent& fs = std::get<FsEvent>(event);
  if (fs.kind == EventKind::overflow) {
    // Events were lost: anything may have changed, files may have been created.
    if (state.notes) state.notes->note_structure();
    if (state.queue) state.queue->push();
    return;
  }
  // The notes come before the signal: the build that the signal starts must find them.
  bool signalled = false;
  bool first = false;
  const bool moved = fs.kind == EventKind::created || fs.kind == EventKind::removed || fs.kind == EventKind::renamed;
  for (const std::string& path : fs.paths) {
    if (!path_passes(state, path)) continue;
    signalled = true;
    // Without notes, one passing path is enough to decide the signal.
    if (!state.notes) break;
    // The call stands left of `||` on purpose: the other way round, a true `first` would skip it
    // and the remaining paths of the event would go unnoted.
    first = state.notes->note_change(path) || first;
    if (is_app_config(state.root, path)) state.notes->note_app_config();
    // A modified package.json counts as structure, a created "a.ts" is noted as a file, and a
    // modified "a.ts" leaves only the note_change() entry above.
    if ((fs.directory && moved) || is_manifest(last_component(path)))
      state.notes->note_structure();
    else if (moved && !fs.directory)
      state.notes->note_file(path);
  }
  if (signalled && state.queue) state.queue->push();
  // After the push, so that the quiet period already runs while the hook works.
  if (first) state.notes->run_first_change_hook();
}

// The parameters are taken by value so that the coroutine frame owns them: the queue outlives the
// watcher, and this sender keeps the channel open until the task returns.
boost::asio::awaitable<void> debounce_changes(std::shared_ptr<ChangeQueue> queue, ReloadSender sender) {
  namespace asio = boost::asio;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    co_await queue->async_wait(asio::use_awaitable);
    auto [count, last] = queue->take();
    // Closing also completes the wait, so this is tested before the signals are used; those still
    // waiting at the end are dropped.
    if (queue->closed()) co_return;
    if (count == 0) continue;
    // Every signal moves the deadline; one already waiting at the deadline wins over it.
    auto deadline = last + quiet_period;
    for (;;) {
      // New signals do not cancel the timer; they are counted when it fires. For signals at 0, 100
      // and 180 ms it fires at 150 (latest 100), at 250 (latest 180) and at 330, where nothing is
      // waiting and one reload goes out. A close during the quiet period is likewise noticed when
      // the timer fires.
      timer.expires_at(deadline);
      boost::system::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (queue->closed()) co_return;
      auto [more, latest] = queue->take();
      if (more == 0) break;
      deadline = latest + quiet_period;
    }
    (void)sender.send();
  }
}

// ---- inotify

struct WatcherHandle::Inner {
  CallbackState state;
  support::UniqueFd inotify;
  // An eventfd that the handle's destructor writes to, waking the poll in run().
  support::UniqueFd stop;
  // Used without a lock: watch_changes() fills it before the thread starts, and afterwards only
  // that thread touches it.
  std::unordered_map<int, std::string> directories;  // watch descriptor -> directory path
  bool told_unwatched = false;                       // a directory below the root could not be watched
  std::thread thread;

  // Symbolic links are not followed, so a link back up the tree cannot make the walk endless.
  // IN_ONLYDIR makes the call fail if a path has turned into something other than a directory
  // since it was listed.
  static constexpr std::uint32_t mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                        IN_MOVED_TO | IN_ATTRIB | IN_DONT_FOLLOW | IN_ONLYDIR | IN_EXCL_UNLINK;

  bool skipped_dir(const std::string& path) const {
    // The root is exempt, so a project whose own directory bears a skipped name is still watched.
    if (skipped_name(last_component(path)) && below(path, state.root) && path != state.root) return true;
    for (const std::string& dir : state.cache_dirs)
      if (below(path, dir)) return true;
    return false;
  }

  // Watches `top` and every directory below it; the files met are appended to `files`. Only
  // the watch of the root may fail the call (it does not exist or cannot be read); a directory
  // below it that cannot be watched is said on standard error, the first time.
  std::expected<void, support::Error> add_tree(const std::string& top, std::vector<std::string>* files) {
    std::vector<std::string> stack{top};
    bool first = true;
    while (!stack.empty()) {
      std::string dir = std::move(stack.back());
      stack.pop_back();
      // The watch comes before the listing: an entry made between the two then appears in the
      // events, the listing or both. Listing first would leave a gap in which it appears in
      // neither.
      const int wd = ::inotify_add_watch(inotify.get(), dir.c_str(), mask);
      if (wd < 0) {
        // Saved at once, because building the message may overwrite errno.
        const int error = errno;
        auto failed = support::Error::from_errno(error, "cannot watch " + dir);
        if (first && top == state.root) return std::unexpected(std::move(failed));
        // A directory removed meanwhile needs no watch. The others are said once: past
        // the watch limit every further directory fails the same way.
        if (error != ENOENT && error != ENOTDIR && !told_unwatched) {
          told_unwatched = true;
          (void)support::write_all(2,
                                   fmt::format("solvane: {}; its changes send no live reload (further directories that "
                                               "cannot be watched are not named)\n",
                                               failed.to_string()));
        }
        continue;
      }
      first = false;
      // inotify returns the existing descriptor for a directory already watched, so scanning again
      // after an overflow refreshes the entry instead of adding another.
      directories.insert_or_assign(wd, dir);
      DIR* listing = ::opendir(dir.c_str());
      if (listing == nullptr) continue;
      while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir == "/" ? "/" + std::string(name) : dir + "/" + std::string(name);
        unsigned char type = entry->d_type;
        // Some file systems do not report the type in the listing. Whatever is neither a directory
        // nor a regular file is treated like a link: reported, but not descended into.
        if (type == DT_UNKNOWN) {
          struct stat st;
          if (::lstat(path.c_str(), &st) != 0) continue;
          type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_DIR) {
          if (!skipped_dir(path)) stack.push_back(std::move(path));
        } else if (files != nullptr) {
          files->push_back(std::move(path));
        }
      }
      ::closedir(listing);
    }
    return {};
  }

  // The watched directories, for the notes: a file in one of them has every change reported.
  // Published after the events of a change in the watches, so that a build never trusts a new
  // directory before its creation was noted.
  void publish_directories() {
    if (!state.notes) return;
    DirectorySet watched;
    watched.reserve(directories.size());
    for (const auto& [wd, dir] : directories) watched.insert(dir);
    state.notes->set_directories(std::move(watched));
  }

  // A watch follows the directory itself and not its name, so after a move the stored paths would
  // be wrong. If the target lies in a watched directory, the IN_MOVED_TO event there adds the tree
  // again under its new path.
  void forget_tree(const std::string& top) {
    for (auto it = directories.begin(); it != directories.end();) {
      if (below(it->second, top)) {
        ::inotify_rm_watch(inotify.get(), it->first);
        it = directories.erase(it);
      } else {
        ++it;
      }
    }
  }

  void handle(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      // Directories created meanwhile were missed too.
      (void)add_tree(state.root, nullptr);
      on_fs_event(state, FsEvent{EventKind::overflow, false, {}});
      publish_directories();
      return;
    }
    if (event.mask & IN_IGNORED) {
      // After forget_tree() the entry is already gone, so nothing is erased and the directories
      // are not published twice. When the system drops the watch of a deleted directory, the entry
      // is still here.
      if (directories.erase(event.wd) != 0) publish_directories();
      return;
    }
    if (event.len == 0) return;  // events of a watched directory itself: its parent reports them
    auto dir = directories.find(event.wd);
    // Events already queued for a watch that forget_tree() dropped still arrive, and have no valid
    // path any more.
    if (dir == directories.end()) return;
    const std::string path = dir->second == "/" ? "/" + std::string(event.name) : dir->second + "/" + event.name;
    const bool directory = event.mask & IN_ISDIR;
    // Stays for writes, closes after writing and attribute changes. The two halves of a rename
    // arrive as separate events, each reporting its own path as renamed.
    EventKind kind = EventKind::modified;
    if (event.mask & IN_CREATE)
      kind = EventKind::created;
    else if (event.mask & IN_DELETE)
      kind = EventKind::removed;
    else if (event.mask & (IN_MOVED_FROM | IN_MOVED_TO))
      kind = EventKind::renamed;
    if (directory && (event.mask & IN_MOVED_FROM)) {
      forget_tree(path);
      publish_directories();
    }
    const bool added = directory && (event.mask & (IN_CREATE | IN_MOVED_TO)) && !skipped_dir(path);
    if (added) {
      // Files made before the new directory's watch took hold are reported from the scan.
      std::vector<std::string> files;
      (void)add_tree(path, &files);
      // A file may be reported here and again by its own event. That is harmless: the changed
      // paths are a set, and the quiet period merges the signals.
      if (!files.empty()) on_fs_event(state, FsEvent{EventKind::created, false, std::move(files)});
    }
    on_fs_event(state, FsEvent{kind, directory, {path}});
    if (added) publish_directories();
  }

  void run() {
    // The events are read in place through a cast, so the buffer needs their alignment.
    alignas(inotify_event) std::array<char, 64 * 1024> buffer;
    std::array<pollfd, 2> fds{pollfd{inotify.get(), POLLIN, 0}, pollfd{stop.get(), POLLIN, 0}};
    for (;;) {
      const int ready = ::poll(fds.data(), fds.size(), -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        on_fs_event(state, FsError{support::Error::from_errno(errno).message()});
        return;
      }
      // Tested before the events, so a stop wins and events still unread are left behind.
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      // Marked before the read, so that a build asking whether everything is noted never
      // sees an empty source while a batch is between the source and the notes.
      state.notes->begin_batch();
      const ssize_t n = ::read(inotify.get(), buffer.data(), buffer.size());
      if (n < 0) {
        // Every way out of a started batch must clear the mark, or settled() would keep answering
        // false.
        state.notes->end_batch();
        if (errno == EINTR || errno == EAGAIN) continue;
        on_fs_event(state, FsError{support::Error::from_errno(errno).message()});
        return;
      }
      for (ssize_t offset = 0; offset < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
        handle(*event);
        // Events vary in length: a 16-byte header plus `len` bytes of padded name, so a `len` of
        // 16 advances by 32.
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
      state.notes->end_batch();
    }
  }
};

WatcherHandle::WatcherHandle() = default;
WatcherHandle::WatcherHandle(std::unique_ptr<Inner> inner) : inner_(std::move(inner)) {}
WatcherHandle::WatcherHandle(WatcherHandle&&) noexcept = default;
// After the swap the previous watch runs on until `other` is destroyed.
WatcherHandle& WatcherHandle::operator=(WatcherHandle&& other) noexcept {
  std::swap(inner_, other.inner_);  // the old watch stops with `other`
  return *this;
}

// The order matters. The source is withdrawn before its descriptor closes, so settled() does not
// query a number that may have been reused. The thread is joined before Inner goes away, as it
// works through a raw pointer to it, and the queue closes once nothing pushes to it.
WatcherHandle::~WatcherHandle() {
  if (!inner_) return;
  if (inner_->state.notes) inner_->state.notes->set_source(-1);  // the descriptor closes below
  // An eventfd takes writes of exactly eight bytes.
  const std::uint64_t one = 1;
  (void)!::write(inner_->stop.get(), &one, sizeof one);
  if (inner_->thread.joinable()) inner_->thread.join();
  if (inner_->state.queue) inner_->state.queue->close();
}

std::expected<Started, support::Error> watch_changes(std::string root, std::optional<std::string> cache_dir,
                                                     boost::asio::any_io_executor executor) {
  auto channel = std::make_shared<ReloadChannel>(16);
  ReloadSender sender = ReloadSender::open(channel);
  auto inner = std::make_unique<WatcherHandle::Inner>();
  inner->state.queue = std::make_shared<ChangeQueue>();
  inner->state.notes = std::make_shared<ChangeNotes>();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // Stored in the same trimmed form that is passed to add_tree(), which recognises the root by
  // comparing the strings.
  inner->state.root = root;
  inner->state.cache_dirs.push_back(support::paths::join(root, ".krova-cache"));
  if (cache_dir) {
    std::string dir = *cache_dir;
    if (!support::paths::is_absolute(dir)) {
      if (auto cwd = support::paths::current_dir()) dir = support::paths::join(*cwd, dir);
    }
    // The resolved and the given spelling are both kept when they differ, since paths are compared
    // as text and events may carry either one, for instance when the cache is reached through a
    // link.
    inner->state.cache_dirs.push_back(support::paths::canonicalize_or_keep(dir));
    if (dir != inner->state.cache_dirs.back()) inner->state.cache_dirs.push_back(dir);
  }
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::unexpected(support::Error::from_errno(errno, "inotify_init1"));
  inner->inotify = support::UniqueFd(fd);
  const int stop = ::eventfd(0, EFD_CLOEXEC);
  if (stop < 0) return std::unexpected(support::Error::from_errno(errno, "eventfd"));
  inner->stop = support::UniqueFd(stop);
  // Done before the thread starts, so an unwatchable root is returned to the caller as an error.
  if (auto added = inner->add_tree(root, nullptr); !added) return std::unexpected(std::move(added.error()));
  // The filter is stored inside the notes, so it gets a state without them; holding the shared
  // pointer there would be a cycle that keeps the notes alive for good.
  CallbackState filter{inner->state.root, inner->state.cache_dirs, nullptr, nullptr};
  inner->state.notes->set_filter(
      [filter = std::move(filter)](std::string_view path) { return path_passes(filter, path); });
  inner->publish_directories();
  std::shared_ptr<ChangeQueue> queue = inner->state.queue;
  std::shared_ptr<ChangeNotes> notes = inner->state.notes;
  try {
    // Stays valid when `inner` is moved into the handle, since only the owning pointer moves.
    WatcherHandle::Inner* raw = inner.get();
    inner->thread = std::thread([raw] { raw->run(); });
  } catch (const std::system_error& e) {
    return std::unexpected(support::Error::from_errno(e.code().value(), "cannot start the watcher thread"));
  }
  // Spawned after the thread has started, so a failed start leaves no task behind. Signals pushed
  // before the task first waits are held in the queue's count.
  boost::asio::co_spawn(executor, debounce_changes(queue, sender.clone()), boost::asio::detached);
  notes->set_source(inner->inotify.get());
  return Started{WatcherHandle(std::move(inner)), std::move(sender), std::move(notes)};
}

}  // namespace solvane_server::watcher
