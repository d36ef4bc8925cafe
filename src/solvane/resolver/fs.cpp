#include "solvane/resolver/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <boost/unordered/unordered_flat_map.hpp>

#include "support/digest.h"

namespace solvane_resolver::fs {
namespace {

struct Examined {
  std::string path;
  bool valid = false;
  bool exists = false;
  mode_t link_mode = 0;  // lstat
  mode_t mode = 0;       // stat (links followed); 0 when the target is missing
};

thread_local Examined last;

const Examined& examine(std::string_view path) {
  if (last.valid && last.path == path) return last;
  last.valid = false;
  last.exists = false;
  last.link_mode = last.mode = 0;
  char buf[PATH_MAX];
  // stat() needs a NUL-terminated path; an embedded NUL or an overlong path names no file.
  if (!path.empty() && path.size() < sizeof buf && !std::memchr(path.data(), '\0', path.size())) {
    std::memcpy(buf, path.data(), path.size());
    buf[path.size()] = '\0';
    struct stat st;
    if (::lstat(buf, &st) == 0) {
      last.exists = true;
      last.link_mode = st.st_mode;
      if (!S_ISLNK(st.st_mode))
        last.mode = st.st_mode;
      else if (::stat(buf, &st) == 0)
        last.mode = st.st_mode;
    }
  }
  last.path.assign(path);
  last.valid = true;
  return last;
}

}  // namespace

// What a listing says of one name: examine it, it is missing, or its type (DT_REG, DT_DIR).
constexpr int kExamine = -1;
constexpr int kMissing = 0;

// Named, not anonymous: `Listings::Table` (declared in the header) holds these.
namespace listing {

struct Hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return support::content_hash(s); }
};

struct Listing {
  bool faithful = false;          // names may be answered from `types`
  bool read = false;              // `types` is what the directory held (not a directory that is missing)
  std::unique_ptr<char[]> names;  // the names, one block; `types` views them
  boost::unordered_flat_map<std::string_view, unsigned char, Hash> types;  // name -> d_type
};

}  // namespace listing

using listing::Hash;
using listing::Listing;

namespace {
std::atomic<std::uint64_t> generations{0};
}  // namespace

// A directory asked about one name only so far: that name examined, and what it was.
struct FirstName {
  std::string name;
  int answer = 0;  // as `listed` answers
};

struct Listings::Table {
  const std::uint64_t generation = ++generations;
  std::shared_mutex lock;
  boost::unordered_flat_map<std::string, std::shared_ptr<const Listing>, Hash, std::equal_to<>> dirs;
  // Directories not listed yet; most are only ever asked about one name, which costs one lstat()
  // instead of a listing. The second name asked about lists the directory.
  boost::unordered_flat_map<std::string, FirstName, Hash, std::equal_to<>> first_names;
};

namespace {

thread_local Listings* active = nullptr;

// The listing the calling thread used last: consecutive probes mostly ask about names of one
// directory (a stem with each extension), which then costs a comparison instead of a lookup.
// Listings are never replaced in a table, so the memo stays true while its table lives; it is
// matched by table and by the table's generation (a table at a reused address differs).
struct LastListing {
  const Listings::Table* table = nullptr;
  std::uint64_t generation = 0;
  std::string dir;
  std::shared_ptr<const Listing> listing;
};
thread_local LastListing last_listing;

bool same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// File systems whose directory entries match names byte for byte (case-sensitive), unless a
// directory carries the case-folding flag. Anything else is examined name by name.
bool exact_names(int fd) {
  struct statfs fsinfo;
  if (::fstatfs(fd, &fsinfo) != 0) return false;
  switch (static_cast<unsigned long>(fsinfo.f_type)) {
    case 0xEF53:      // ext2/3/4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0x794C7630:  // overlayfs
    case 0xF2F52010:  // f2fs
    case 0x2FC12FC1:  // zfs
      break;
    default:
      return false;
  }
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0) return false;
  return true;
}

// The record getdents64 fills (glibc 2.36 declares no type for it).
struct Dirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

std::shared_ptr<const Listing> read_listing(const std::string& dir) {
  auto listing = std::make_shared<Listing>();
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // No such directory: no name below it exists either.
    listing->faithful = errno == ENOENT || errno == ENOTDIR;
    return listing;
  }
  // Names of a directory that cannot be searched do not stat, whatever the listing says.
  if (!exact_names(fd) || ::faccessat(fd, ".", X_OK, 0) != 0) {
    ::close(fd);
    return listing;
  }
  // The entries straight from getdents64 (no DIR stream to set up), gathered as "type name NUL"
  // and then kept in one block, so that a listing costs two allocations however many names.
  alignas(8) static thread_local char buffer[32768];
  static thread_local std::string gathered;
  gathered.clear();
  std::size_t count = 0;
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n < 0) {
      ::close(fd);
      return listing;
    }
    if (n == 0) break;
    for (long at = 0; at < n; ++count) {
      const auto* entry = reinterpret_cast<const Dirent64*>(buffer + at);
      gathered.push_back(static_cast<char>(entry->d_type));
      gathered.append(entry->d_name, std::strlen(entry->d_name) + 1);
      at += entry->d_reclen;
    }
  }
  ::close(fd);
  listing->names = std::make_unique_for_overwrite<char[]>(gathered.size());
  std::memcpy(listing->names.get(), gathered.data(), gathered.size());
  listing->types.reserve(count);
  for (const char *p = listing->names.get(), *end = p + gathered.size(); p < end;) {
    const auto type = static_cast<unsigned char>(*p++);
    const std::size_t length = std::strlen(p);
    listing->types.emplace(std::string_view(p, length), type);
    p += length + 1;
  }
  listing->faithful = listing->read = true;
  return listing;
}

// The listing of a directory that does not exist: no name below it exists.
const std::shared_ptr<const Listing>& absent_directory() {
  static const std::shared_ptr<const Listing> absent = [] {
    auto listing = std::make_shared<Listing>();
    listing->faithful = true;
    return listing;
  }();
  return absent;
}

// Whether what is known of the parent of `dir` (with the table's lock held) says that `dir` is
// missing or no directory, so that nothing below it needs examining.
bool parent_says_absent(const Listings::Table& table, std::string_view dir) {
  const std::size_t slash = dir.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == dir.size()) return false;
  const std::string_view name = dir.substr(slash + 1);
  if (name == "." || name == "..") return false;
  const std::string_view parent = slash == 0 ? std::string_view("/") : dir.substr(0, slash);
  if (auto it = table.dirs.find(parent); it != table.dirs.end()) {
    const Listing& listing = *it->second;
    if (!listing.faithful) return false;
    auto entry = listing.types.find(name);
    return entry == listing.types.end() || entry->second == DT_REG;
  }
  if (auto at = table.first_names.find(parent); at != table.first_names.end() && at->second.name == name)
    return at->second.answer == kMissing || at->second.answer == DT_REG;
  return false;
}

int listed_in_table(std::string_view path) {
  const void* last_slash = path.empty() ? nullptr : ::memrchr(path.data(), '/', path.size());
  if (last_slash == nullptr) return kExamine;
  const std::size_t slash = static_cast<std::size_t>(static_cast<const char*>(last_slash) - path.data());
  const std::string_view name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) return kExamine;
  const std::string_view dir = slash == 0 ? std::string_view("/") : path.substr(0, slash);
  Listings::Table& table = active->table();
  LastListing& memo = last_listing;
  // The memo's directory was checked for an embedded NUL when it was kept.
  if (memo.table != &table || memo.generation != table.generation || !same(memo.dir, dir)) {
    if (std::memchr(dir.data(), '\0', dir.size()) != nullptr) return kExamine;
    std::shared_ptr<const Listing> found;
    bool first = true;
    {
      std::shared_lock lock(table.lock);
      if (auto it = table.dirs.find(dir); it != table.dirs.end()) {
        found = it->second;
      } else if (auto at = table.first_names.find(dir); at != table.first_names.end()) {
        if (at->second.name == name) return at->second.answer;
        first = false;
      } else if (parent_says_absent(table, dir)) {
        found = absent_directory();
      }
    }
    if (found == absent_directory()) {
      std::unique_lock lock(table.lock);
      found = table.dirs.try_emplace(std::string(dir), std::move(found)).first->second;
    } else if (!found && first) {
      // The name itself, as a listing would tell it: a link or an unusual entry is examined again
      // at each question, as a listing's link is.
      const Examined& e = examine(path);
      const int answer = !e.exists              ? kMissing
                         : S_ISREG(e.link_mode) ? DT_REG
                         : S_ISDIR(e.link_mode) ? DT_DIR
                                                : kExamine;
      std::unique_lock lock(table.lock);
      if (!table.dirs.contains(dir)) {
        auto [at, fresh] = table.first_names.try_emplace(std::string(dir), FirstName{std::string(name), answer});
        if (fresh || at->second.name == name) return answer;
      }
    }
    if (!found) {
      // Read outside the lock; a listing another thread stored meanwhile is kept.
      std::string key(dir);
      auto fresh = read_listing(key);
      std::unique_lock lock(table.lock);
      found = table.dirs.try_emplace(std::move(key), std::move(fresh)).first->second;
    }
    memo.table = &table;
    memo.generation = table.generation;
    memo.dir.assign(dir);
    memo.listing = std::move(found);
  }
  const Listing* listing = memo.listing.get();
  if (!listing->faithful) return kExamine;
  auto it = listing->types.find(name);
  if (it == listing->types.end()) return kMissing;
  if (it->second == DT_REG || it->second == DT_DIR) return it->second;
  return kExamine;  // links and unknown types
}

// The last path of the calling thread that the listings said is a file or a directory: a
// resolution asks about the candidate it finds several times (is it a directory, a file, a link).
// Forgotten at the start of every resolution, with the examined path, and matched by table and
// generation as the last listing is.
struct LastFound {
  const Listings::Table* table = nullptr;
  std::uint64_t generation = 0;
  std::string path;
  int answer = 0;
};
thread_local LastFound last_found;

int listed(std::string_view path) {
  if (active == nullptr) return kExamine;
  LastFound& found = last_found;
  const Listings::Table& table = active->table();
  if (found.table == &table && found.generation == table.generation && same(found.path, path)) return found.answer;
  const int answer = listed_in_table(path);
  if (answer == DT_REG || answer == DT_DIR) {
    found.table = &table;
    found.generation = table.generation;
    found.path.assign(path);
    found.answer = answer;
  }
  return answer;
}

}  // namespace

bool known_missing(std::string_view path) {
  if (active == nullptr) return false;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return false;
  const std::string_view name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || path.find('\0') != std::string_view::npos) return false;
  const std::string_view dir = path.substr(0, slash);
  Listings::Table& table = active->table();
  const LastListing& memo = last_listing;
  std::shared_ptr<const Listing> listing;
  if (memo.table == &table && memo.generation == table.generation && same(memo.dir, dir)) {
    listing = memo.listing;
  } else {
    std::shared_lock lock(table.lock);
    if (auto it = table.dirs.find(dir); it != table.dirs.end()) listing = it->second;
  }
  return listing && listing->read && !listing->types.contains(name);
}

struct Directories::Table {
  const std::size_t most = [] {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::size_t(0);
    if (limit.rlim_cur == RLIM_INFINITY) return Directories::kept;
    return std::min(Directories::kept, static_cast<std::size_t>(limit.rlim_cur / 8));
  }();
  std::shared_mutex lock;
  boost::unordered_flat_map<std::string, int, Hash, std::equal_to<>> handles;  // -1: none
  ~Table() {
    for (const auto& [dir, fd] : handles)
      if (fd >= 0) ::close(fd);
  }
};

Directories::Directories() : table_(std::make_unique<Table>()) {}
Directories::~Directories() = default;

int Directories::handle(std::string_view dir) const {
  if (dir.empty() || dir.front() != '/' || dir.size() >= PATH_MAX || dir.find('\0') != std::string_view::npos)
    return -1;
  Table& table = *table_;
  {
    std::shared_lock lock(table.lock);
    if (auto it = table.handles.find(dir); it != table.handles.end()) return it->second;
    if (table.handles.size() >= table.most) return -1;
  }
  std::string key(dir);
  int fd;
  do {
    fd = ::open(key.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  std::unique_lock lock(table.lock);
  if (table.handles.size() >= table.most) {
    if (fd >= 0) ::close(fd);
    auto it = table.handles.find(dir);
    return it == table.handles.end() ? -1 : it->second;
  }
  auto [it, fresh] = table.handles.try_emplace(std::move(key), fd);
  if (!fresh && fd >= 0) ::close(fd);  // another thread opened it meanwhile
  return it->second;
}

Listings::Listings() : table_(std::make_unique<Table>()) {}
Listings::~Listings() = default;

UseListings::UseListings(Listings* listings) : previous_(active) { active = listings; }
UseListings::~UseListings() { active = previous_; }

bool is_regular_file(std::string_view path) {
  switch (listed(path)) {
    case kMissing:
      return false;
    case DT_REG:
      return true;
    case DT_DIR:
      return false;
    default:
      return S_ISREG(examine(path).mode);
  }
}

bool is_directory(std::string_view path) {
  switch (listed(path)) {
    case kMissing:
      return false;
    case DT_REG:
      return false;
    case DT_DIR:
      return true;
    default:
      return S_ISDIR(examine(path).mode);
  }
}

bool is_symlink_or_missing(std::string_view path) {
  switch (listed(path)) {
    case kMissing:
      return true;
    case DT_REG:
    case DT_DIR:
      return false;
    default: {
      const Examined& e = examine(path);
      return !e.exists || S_ISLNK(e.link_mode);
    }
  }
}

void forget() {
  last.valid = false;
  last_found.table = nullptr;
}

}  // namespace solvane_resolver::fs
