#include "solvane/graph/cache.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "support/digest.h"
#include "support/files.h"
#include "support/json.h"
#include "support/paths.h"

namespace solvane_graph::cache {
namespace {

// Appends label, ":", the length (u64 little-endian) and ":" of a field to a key's preimage.
void feed_field_head(std::string& preimage, std::string_view label, std::uint64_t size) {
  char length[10];
  length[0] = ':';
  for (int i = 0; i < 8; ++i) length[1 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  length[9] = ':';
  preimage += label;
  preimage.append(length, sizeof length);
}

// Appends the field's head, the value and "\n".
void feed_field(std::string& preimage, std::string_view label, std::string_view value) {
  feed_field_head(preimage, label, value.size());
  preimage += value;
  preimage += '\n';
}

void feed_u64(std::string& preimage, std::string_view label, std::uint64_t value) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  feed_field(preimage, label, std::string_view(bytes, 8));
}

void feed_bool(std::string& preimage, std::string_view label, bool value) {
  const char byte = value ? '\x01' : '\x00';
  feed_field(preimage, label, std::string_view(&byte, 1));
}

// The project's Babel configuration: every babel.config.* and .babelrc* file of the project
// root (by name, with its content version) and the `babel` member of its package.json.
void feed_babel_config(std::string& preimage, std::string_view project_root) {
  std::vector<std::string> names;
  if (auto listing = support::paths::list_dir(project_root)) {
    for (std::string& name : *listing)
      if (name.starts_with("babel.config.") || name.starts_with(".babelrc")) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  feed_u64(preimage, "babel_config_count", names.size());
  for (const std::string& name : names) {
    feed_field(preimage, "babel_config_file", name);
    auto bytes = support::files::read_file(support::paths::join(project_root, name));
    feed_u64(preimage, "babel_config_version", bytes ? support::content_hash(*bytes) : 0);
    feed_bool(preimage, "babel_config_read", bytes.has_value());
  }
  std::string package_babel;
  if (auto bytes = support::files::read_file(support::paths::join(project_root, "package.json"))) {
    if (auto value = support::json::parse(*bytes); value && value->is_object()) {
      if (const support::json::Value* babel = support::json::find(value->as_object(), "babel"))
        package_babel = support::json::to_compact(*babel);
    }
  }
  feed_field(preimage, "babel_package_json", package_babel);
}

// An entry's bytes: the magic, the format, the checksum (content hash) of the body, then the
// body: every text as its length (u64) and bytes, every count and number as a u32, every flag as
// a byte, all little-endian. A reader takes only bytes of this format whose checksum matches and
// whose body it reads to the last byte, so a cut, damaged or older entry is a miss.
constexpr std::string_view entry_magic = "SVCE";
constexpr std::uint32_t entry_format = 2;
constexpr std::size_t entry_header = 4 + 4 + 8;

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

void put_u64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

void put_text(std::string& out, std::string_view text) {
  put_u64(out, text.size());
  out += text;
}

// A reader of an entry's body that fails for good at the first field that runs past the end.
class EntryReader {
 public:
  explicit EntryReader(std::string_view bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  bool at_end() const { return ok_ && at_ == bytes_.size(); }

  std::uint64_t fixed(int width) {
    if (!ok_ || bytes_.size() - at_ < static_cast<std::size_t>(width)) return fail();
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) value |= std::uint64_t(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
    at_ += width;
    return value;
  }
  std::uint32_t u32() { return static_cast<std::uint32_t>(fixed(4)); }
  bool flag() {
    const std::uint64_t value = fixed(1);
    if (value > 1) fail();
    return value == 1;
  }
  std::string text() {
    const std::uint64_t size = fixed(8);
    if (!ok_ || bytes_.size() - at_ < size) {
      fail();
      return {};
    }
    std::string out(bytes_.substr(at_, size));
    at_ += size;
    return out;
  }
  // A count of items that each take at least `least` bytes: more than the bytes left can hold
  // is damage, and is not allowed to reserve memory.
  std::uint32_t count(std::size_t least) {
    const std::uint32_t n = u32();
    if (ok_ && n > (bytes_.size() - at_) / least) fail();
    return ok_ ? n : 0;
  }

 private:
  std::uint64_t fail() {
    ok_ = false;
    return 0;
  }
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace

std::string encode_entry(const CacheEntry& entry) {
  std::size_t size = entry_header + 32 + entry.code.size() + (entry.map ? entry.map->size() : 0);
  for (const scanner::ScannedDependency& dep : entry.dependencies) size += 16 + dep.specifier.size();
  std::string out;
  out.reserve(size);
  out += entry_magic;
  put_u32(out, entry_format);
  put_u64(out, 0);  // the checksum, filled in below
  put_text(out, entry.code);
  out += entry.map ? '\x01' : '\x00';
  if (entry.map) put_text(out, *entry.map);
  out += entry.map_canonical ? '\x01' : '\x00';
  put_u32(out, static_cast<std::uint32_t>(entry.dependencies.size()));
  for (const scanner::ScannedDependency& dep : entry.dependencies) {
    put_text(out, dep.specifier);
    out += dep.context ? '\x01' : '\x00';
    if (!dep.context) continue;
    put_text(out, dep.context->directory);
    put_text(out, dep.context->params.mode);
    put_text(out, dep.context->params.filter);
    put_text(out, dep.context->params.flags);
    out += dep.context->params.recursive ? '\x01' : '\x00';
  }
  put_u32(out, static_cast<std::uint32_t>(entry.uses.size()));
  for (std::uint32_t use : entry.uses) put_u32(out, use);
  put_u32(out, static_cast<std::uint32_t>(entry.async_specifiers.size()));
  for (const auto& [specifier, calls] : entry.async_specifiers) {
    put_text(out, specifier);
    put_u32(out, calls);
  }
  const std::uint64_t checksum = support::content_hash(std::string_view(out).substr(entry_header));
  for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<char>((checksum >> (8 * i)) & 0xff);
  return out;
}

std::optional<CacheEntry> decode_entry(std::string_view bytes) {
  if (bytes.size() < entry_header || !bytes.starts_with(entry_magic)) return std::nullopt;
  EntryReader header(bytes.substr(entry_magic.size(), entry_header - entry_magic.size()));
  if (header.u32() != entry_format) return std::nullopt;
  const std::string_view body = bytes.substr(entry_header);
  if (header.fixed(8) != support::content_hash(body)) return std::nullopt;
  EntryReader in(body);
  CacheEntry entry;
  entry.code = in.text();
  if (in.flag()) entry.map = in.text();
  entry.map_canonical = in.flag();
  const std::uint32_t dependencies = in.count(9);
  entry.dependencies.reserve(dependencies);
  for (std::uint32_t i = 0; i < dependencies && in.ok(); ++i) {
    scanner::ScannedDependency& dep = entry.dependencies.emplace_back();
    dep.specifier = in.text();
    if (!in.flag()) continue;
    ContextRequest& context = dep.context.emplace();
    context.directory = in.text();
    context.params.mode = in.text();
    context.params.filter = in.text();
    context.params.flags = in.text();
    context.params.recursive = in.flag();
  }
  const std::uint32_t uses = in.count(4);
  entry.uses.reserve(uses);
  for (std::uint32_t i = 0; i < uses; ++i) entry.uses.push_back(in.u32());
  const std::uint32_t async = in.count(12);
  entry.async_specifiers.reserve(async);
  for (std::uint32_t i = 0; i < async && in.ok(); ++i) {
    std::string specifier = in.text();
    entry.async_specifiers.emplace_back(std::move(specifier), in.u32());
  }
  if (!in.at_end()) return std::nullopt;
  return entry;
}

std::string entry_path(std::string_view dir, std::string_view key) {
  std::string shard = support::paths::join(dir, key.substr(0, 2));
  return support::paths::join(shard, std::string(key) + ".bin");
}

const std::string& executable_identity() {
  static const std::string identity = [] {
    auto path = support::paths::executable_path();
    if (!path) return std::string("exe-unknown");
    auto meta = support::paths::metadata(*path, true);
    if (!meta) return std::string("exe-unknown");
    return std::to_string(meta->mtime_ns) + "-" + std::to_string(meta->size);
  }();
  return identity;
}

std::string TransformCache::cache_key(const transform::TransformInput& input) {
  // The fields are laid out in one reused buffer and hashed in three calls, the source being
  // hashed where it is (feeding SHA-1 field by field cost a dozen library calls a field).
  support::Sha1 sha;
  thread_local std::string preimage;
  preimage.clear();
  feed_field(preimage, "version", "v2");
  feed_field(preimage, "solvane_version", "0.0.0");
  feed_field(preimage, "build", executable_identity());
  feed_field(preimage, "filename", input.filename);
  feed_field_head(preimage, "source", input.source.size());
  sha.update(preimage);
  sha.update(input.source);
  preimage.assign(1, '\n');
  feed_bool(preimage, "jsx", input.jsx);
  feed_bool(preimage, "typescript", input.typescript);
  feed_bool(preimage, "flow", input.flow);
  feed_bool(preimage, "worklet", input.worklet);
  feed_bool(preimage, "source_map", input.source_map);
  feed_bool(preimage, "minify", input.minify);
  feed_bool(preimage, "zoruz_refresh", input.zoruz_refresh);
  feed_bool(preimage, "zoruz_compiler", input.zoruz_compiler);
  feed_field(preimage, "transformer", input.babel ? "babel" : "builtin");
  feed_field(preimage, "project_root", input.project_root);
  feed_field(preimage, "platform", input.platform);
  feed_u64(preimage, "plugins_count", input.plugins.size());
  for (const std::string& plugin : input.plugins) feed_field(preimage, "plugin", plugin);
  std::vector<std::pair<std::string_view, std::string_view>> env;
  if (input.env != nullptr) {
    env.reserve(input.env->size());
    for (const auto& [name, value] : *input.env) env.emplace_back(name, value);
  }
  std::sort(env.begin(), env.end());
  feed_u64(preimage, "env_count", env.size());
  for (const auto& [name, value] : env) {
    feed_field(preimage, "env_key", name);
    feed_field(preimage, "env_val", value);
  }
  if (input.babel) feed_babel_config(preimage, input.project_root);
  sha.update(preimage);
  if (preimage.capacity() > (64u << 10)) std::string().swap(preimage);  // room grown for outsized fields goes back
  return sha.finish_hex();
}

namespace {

// The shard directory of a key, opened without following a symbolic link: a link planted in
// place of a shard of a shared cache must not redirect reads or writes.
support::UniqueFd open_shard(const std::string& shard) {
  int fd;
  do {
    fd = ::open(shard.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return support::UniqueFd(fd);
}

// The cache directories' descriptors, opened once per process and directory: a warm build then
// opens each entry with one call, "{shard}/{key}.bin" beneath the directory with no link
// followed, instead of opening its shard first. A directory that was removed since (a server
// outliving a cleared cache) is opened again on the first miss that finds it gone.
class CacheDirs {
 public:
  // A descriptor of the directory (owned here), or -1 when it cannot be opened now.
  int get(const std::string& dir, int stale = -1) {
    std::lock_guard guard(lock_);
    auto it = fds_.find(dir);
    if (it != fds_.end() && it->second.get() != stale) return it->second.get();
    int raw;
    do {
      raw = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return -1;
    if (it != fds_.end()) {
      retired_.push_back(std::move(it->second));  // another thread may still be using it
      it->second = support::UniqueFd(raw);
    } else {
      fds_.emplace(dir, support::UniqueFd(raw));
    }
    return raw;
  }

 private:
  std::mutex lock_;
  std::map<std::string, support::UniqueFd> fds_;
  std::vector<support::UniqueFd> retired_;
};

CacheDirs& cache_dirs() {
  static CacheDirs* const dirs = new CacheDirs();
  return *dirs;
}

// Whether openat2 is there (kernels before 5.6 lack it, a seccomp filter may refuse it).
std::atomic<bool> have_openat2{true};

// Opens a path such as "{shard}/{key}.bin" beneath the directory, following no link on the way (a
// planted shard link must not redirect reads or writes). -1 with errno set on failure; ENOSYS when
// openat2 is missing.
int open_beneath(int dir, const std::string& relative, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  how.mode = (flags & O_CREAT) != 0 ? 0666 : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long raw;
  do {
    raw = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
  } while (raw < 0 && errno == EINTR);
  return static_cast<int>(raw);
}

// The entry opened the way it was before openat2: the shard without following a link, then
// the file in it.
support::UniqueFd open_entry_in_shard(const std::string& dir, std::string_view key) {
  support::UniqueFd shard = open_shard(support::paths::join(dir, key.substr(0, 2)));
  if (!shard) return {};
  const std::string name = std::string(key) + ".bin";
  int raw;
  do {
    raw = ::openat(shard.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  return support::UniqueFd(raw);
}

support::UniqueFd open_entry(const std::string& dir, std::string_view key) {
  if (!have_openat2.load(std::memory_order_relaxed)) return open_entry_in_shard(dir, key);
  std::string relative;
  relative.reserve(key.size() + 8);
  relative += key.substr(0, 2);
  relative += '/';
  relative += key;
  relative += ".bin";
  int fd = cache_dirs().get(dir);
  if (fd < 0) return {};
  // A miss in a directory that is gone since is not told apart here: the put after the miss
  // finds it gone and opens the one at the path now.
  int raw = open_beneath(fd, relative, O_RDONLY);
  if (raw < 0 && (errno == ENOSYS || errno == EPERM)) {
    have_openat2.store(false, std::memory_order_relaxed);
    return open_entry_in_shard(dir, key);
  }
  return support::UniqueFd(raw);
}

enum class PutOutcome { done, gone, unsupported };

// Writes the entry beneath the cache directory's descriptor, following no link and never into a
// file someone placed there. A missing entry is made in place with one call (and its shard when
// that is missing too): a reader that meets it half written reads a cut entry, which is a miss. An
// entry that is there already (damaged, or another process's) is replaced whole through a
// temporary file and a rename. `gone` when the directory was removed since it was opened.
PutOutcome put_beneath(int dir, std::string_view key, std::string_view bytes) {
  const std::string shard(key.substr(0, 2));
  const std::string name = shard + "/" + std::string(key) + ".bin";
  constexpr int create = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
  int raw = open_beneath(dir, name, create);
  if (raw < 0 && errno == ENOENT) {
    if (::mkdirat(dir, shard.c_str(), 0777) != 0 && errno != EEXIST)
      return errno == ENOENT ? PutOutcome::gone : PutOutcome::done;
    raw = open_beneath(dir, name, create);
  }
  std::string temp;
  if (raw < 0 && errno == EEXIST) {
    temp = shard + "/." + std::string(key) + "." + std::to_string(::getpid()) + "." +
           std::to_string(support::files::next_temp_counter()) + ".tmp";
    raw = open_beneath(dir, temp, create);
  }
  if (raw < 0) return errno == ENOSYS || errno == EPERM ? PutOutcome::unsupported : PutOutcome::done;
  support::UniqueFd fd(raw);
  // Every failure from here on removes the file this call made (a full disk must not fill the
  // shard with temporary files, nor leave a cut entry to be read again).
  const std::string& written = temp.empty() ? name : temp;
  if (!support::write_all(fd.get(), bytes) || ::close(fd.release()) != 0 ||
      (!temp.empty() && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0)) {
    fd.reset();
    ::unlinkat(dir, written.c_str(), 0);
  }
  return PutOutcome::done;
}

// The whole entry, read into the thread's buffer: reads go on until one stops short of the room
// it was given, which for a regular file is its end. An entry read while it is written, or cut
// short, does not decode (a miss), so the entry's size is never asked for: a lookup is an open,
// one read and a close.
std::optional<std::string_view> read_entry(int fd) {
  thread_local std::string buffer;
  constexpr std::size_t first_room = 64 * 1024, kept_room = 1024 * 1024;
  if (buffer.size() > kept_room) std::string().swap(buffer);  // room grown for an outsized entry goes back
  if (buffer.empty()) buffer.resize(first_room);
  std::size_t size = 0;
  while (true) {
    if (size == buffer.size()) buffer.resize(buffer.size() * 2);
    const std::size_t room = buffer.size() - size;
    const ssize_t n = ::read(fd, buffer.data() + size, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    size += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < room) return std::string_view(buffer.data(), size);
  }
}

}  // namespace

std::optional<CacheEntry> TransformCache::get(std::string_view key) const {
  support::UniqueFd fd = open_entry(dir_, key);
  if (!fd) return std::nullopt;
  auto bytes = read_entry(fd.get());
  if (!bytes) return std::nullopt;
  return decode_entry(*bytes);
}

void TransformCache::put(std::string_view key, const CacheEntry& entry) const {
  const std::string bytes = encode_entry(entry);
  if (have_openat2.load(std::memory_order_relaxed)) {
    int dir = cache_dirs().get(dir_);
    if (dir < 0 && support::files::create_dir_all(dir_)) dir = cache_dirs().get(dir_);
    PutOutcome outcome = dir < 0 ? PutOutcome::gone : put_beneath(dir, key, bytes);
    if (outcome == PutOutcome::gone) {
      // Removed since it was opened: the directory at the path now, made when missing.
      if (!support::files::create_dir_all(dir_)) return;
      dir = cache_dirs().get(dir_, dir);
      if (dir < 0) return;
      outcome = put_beneath(dir, key, bytes);
    }
    if (outcome != PutOutcome::unsupported) return;
    have_openat2.store(false, std::memory_order_relaxed);
  }
  const std::string shard_path = support::paths::join(dir_, key.substr(0, 2));
  const std::string name = std::string(key) + ".bin";
  const std::string temp = "." + std::string(key) + "." + std::to_string(::getpid()) + "." +
                           std::to_string(support::files::next_temp_counter()) + ".tmp";
  // The shard directory is made only when it is missing, which spares a mkdir and a stat on
  // every later entry of the shard.
  support::UniqueFd shard = open_shard(shard_path);
  if (!shard && errno == ENOENT) {
    if (!support::files::create_dir_all(shard_path)) return;
    shard = open_shard(shard_path);
  }
  if (!shard) return;
  // A new file only (never a link or a file someone placed there).
  int raw;
  do {
    raw = ::openat(shard.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return;
  support::UniqueFd fd(raw);
  // Every failure from here on removes the temporary file (a full disk must not fill the
  // shard with them).
  if (!support::write_all(fd.get(), bytes) || ::close(fd.release()) != 0 ||
      ::renameat(shard.get(), temp.c_str(), shard.get(), name.c_str()) != 0) {
    fd.reset();
    ::unlinkat(shard.get(), temp.c_str(), 0);
  }
}

}  // namespace solvane_graph::cache
