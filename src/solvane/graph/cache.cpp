#include "solvane/graph/cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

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

// The inputs of a transform that come from the project rather than the file: its root, the
// platform, the plugins and the environment (sorted by name).
void feed_project_inputs(std::string& preimage, const transform::TransformInput& input) {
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
  std::string_view raw(std::size_t size) {
    if (!ok_ || bytes_.size() - at_ < size) {
      fail();
      return {};
    }
    const std::string_view out = bytes_.substr(at_, size);
    at_ += size;
    return out;
  }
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

// A memo's bytes: the magic, the format and the checksum of the body as for an entry, then the
// body: the entry's key as a text and the content version (u64).
constexpr std::string_view memo_magic = "SVCM";
constexpr std::uint32_t memo_format = 1;

std::string encode_memo(const SourceMemo& memo) {
  std::string out;
  out += memo_magic;
  put_u32(out, memo_format);
  put_u64(out, 0);  // the checksum, filled in below
  put_text(out, memo.key);
  put_u64(out, memo.version);
  const std::uint64_t checksum = support::content_hash(std::string_view(out).substr(entry_header));
  for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<char>((checksum >> (8 * i)) & 0xff);
  return out;
}

std::optional<SourceMemo> decode_memo(std::string_view bytes) {
  if (bytes.size() < entry_header || !bytes.starts_with(memo_magic)) return std::nullopt;
  EntryReader header(bytes.substr(memo_magic.size(), entry_header - memo_magic.size()));
  if (header.u32() != memo_format) return std::nullopt;
  const std::string_view body = bytes.substr(entry_header);
  if (header.fixed(8) != support::content_hash(body)) return std::nullopt;
  EntryReader in(body);
  SourceMemo memo;
  memo.key = in.text();
  memo.version = in.fixed(8);
  if (!in.at_end()) return std::nullopt;
  return memo;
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

namespace {

// feed_project_inputs, its bytes kept per thread while the inputs stay the same: a build asks
// for them once a file, and laying them out sorts the build's environment every time.
void feed_project_inputs_kept(std::string& preimage, const transform::TransformInput& input) {
  struct Kept {
    ProjectInputs inputs;
    std::string bytes;
  };
  thread_local std::optional<Kept> kept;
  if (!kept || !kept->inputs.same_as(input)) {
    kept.emplace(Kept{ProjectInputs(input), {}});
    feed_project_inputs(kept->bytes, input);
  }
  preimage += kept->bytes;
}

}  // namespace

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
  feed_project_inputs_kept(preimage, input);
  if (input.babel) feed_babel_config(preimage, input.project_root);
  sha.update(preimage);
  if (preimage.capacity() > (64u << 10)) std::string().swap(preimage);  // room grown for outsized fields goes back
  return sha.finish_hex();
}

// A memo key's preimage: the inputs the build's files share first, then the file's name and stamp.
ProjectInputs::ProjectInputs(const transform::TransformInput& input)
    : project_root(input.project_root), platform(input.platform), plugins(input.plugins.begin(), input.plugins.end()) {
  if (input.env != nullptr)
    for (const auto& [name, value] : *input.env) env.emplace_back(name, value);
}

bool ProjectInputs::same_as(const transform::TransformInput& input) const {
  if (input.project_root != project_root || input.platform != platform ||
      !std::equal(input.plugins.begin(), input.plugins.end(), plugins.begin(), plugins.end()))
    return false;
  const std::size_t entries = input.env != nullptr ? input.env->size() : 0;
  if (entries != env.size()) return false;
  if (entries == 0) return true;
  auto held = env.begin();
  for (const auto& [name, value] : *input.env) {
    if (name != held->first || value != held->second) return false;
    ++held;
  }
  return true;
}

MemoKeys::MemoKeys(const transform::TransformInput& input, bool force_babel, std::string_view policy)
    : source_map_(input.source_map),
      minify_(input.minify),
      zoruz_refresh_(input.zoruz_refresh),
      force_babel_(force_babel),
      policy_(policy),
      project_(input) {
  std::string preimage;
  feed_field(preimage, "memo_version", "v2");
  feed_field(preimage, "build", executable_identity());
  feed_bool(preimage, "source_map", input.source_map);
  feed_bool(preimage, "minify", input.minify);
  feed_bool(preimage, "zoruz_refresh", input.zoruz_refresh);
  feed_bool(preimage, "force_babel", force_babel);
  feed_field(preimage, "policy", policy);
  feed_project_inputs(preimage, input);
  shared_.update(preimage);
}

bool MemoKeys::serves(const transform::TransformInput& input, bool force_babel, std::string_view policy) const {
  return input.source_map == source_map_ && input.minify == minify_ && input.zoruz_refresh == zoruz_refresh_ &&
         force_babel == force_babel_ && policy == policy_ && project_.same_as(input);
}

std::string MemoKeys::key(std::string_view filename, const support::files::FileStamp& stamp) const {
  support::Sha1 sha(shared_);
  std::string rest;
  rest.reserve(192);
  feed_field(rest, "filename", filename);
  feed_u64(rest, "device", stamp.device);
  feed_u64(rest, "inode", stamp.inode);
  feed_u64(rest, "size", stamp.size);
  feed_u64(rest, "mtime", stamp.mtime_ns);
  feed_u64(rest, "ctime", stamp.ctime_ns);
  sha.update(rest);
  std::string key = "m";
  support::append_hex(key, sha.finish());
  return key;
}

std::string TransformCache::memo_key(const transform::TransformInput& input, bool force_babel, std::string_view policy,
                                     const support::files::FileStamp& stamp) {
  return MemoKeys(input, force_babel, policy).key(input.filename, stamp);
}

namespace {

// A pack's bytes: the header (the magic, the format, then the index's offset, size and checksum
// (content hash), all little-endian), the entries as `encode_entry` makes them, then the index:
// the count (u32), then per entry its key (u32 size and bytes), offset and size (u64 each). A
// reader takes a pack only when its index ends the file exactly, matches its checksum and names
// only bytes between the header and the index: a cut, damaged or foreign pack is a miss for all
// its entries. Each entry keeps its own checksum, so a damaged entry in a sound pack is a miss.
constexpr std::string_view pack_magic = "SVCP";
constexpr std::uint32_t pack_format = 1;
constexpr std::size_t pack_header = 4 + 4 + 8 + 8 + 8;

// One entry of a pack's index; the key views the index's bytes, which its reader keeps.
struct IndexEntry {
  std::string_view key;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

struct IndexPlace {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t checksum = 0;
};

// Where the header says the index is, when that is where the index of a file of `file_size`
// bytes can be.
std::optional<IndexPlace> read_pack_header(std::string_view header, std::uint64_t file_size) {
  if (header.size() < pack_header || !header.starts_with(pack_magic)) return std::nullopt;
  EntryReader in(header.substr(pack_magic.size(), pack_header - pack_magic.size()));
  if (in.u32() != pack_format) return std::nullopt;
  IndexPlace place;
  place.offset = in.fixed(8);
  place.size = in.fixed(8);
  place.checksum = in.fixed(8);
  if (!in.ok() || place.offset < pack_header || place.offset > file_size || file_size - place.offset != place.size)
    return std::nullopt;
  return place;
}

std::optional<std::vector<IndexEntry>> read_pack_index(std::string_view index, const IndexPlace& place) {
  if (support::content_hash(index) != place.checksum) return std::nullopt;
  EntryReader in(index);
  const std::uint32_t count = in.count(4 + 16);
  std::vector<IndexEntry> entries;
  entries.reserve(count);
  for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
    const std::uint32_t key_size = in.count(1);
    IndexEntry& entry = entries.emplace_back();
    if (!in.ok()) break;
    entry.key = in.raw(key_size);
    entry.offset = in.fixed(8);
    entry.size = in.fixed(8);
    if (entry.offset < pack_header || entry.offset > place.offset || place.offset - entry.offset < entry.size)
      return std::nullopt;
  }
  if (!in.at_end()) return std::nullopt;
  return entries;
}

std::string pack_header_bytes(std::uint64_t index_offset, std::string_view index) {
  std::string out;
  out.reserve(pack_header);
  out += pack_magic;
  put_u32(out, pack_format);
  put_u64(out, index_offset);
  put_u64(out, index.size());
  put_u64(out, support::content_hash(index));
  return out;
}

void put_index_entry(std::string& index, std::string_view key, std::uint64_t offset, std::uint64_t size) {
  put_u32(index, static_cast<std::uint32_t>(key.size()));
  index += key;
  put_u64(index, offset);
  put_u64(index, size);
}

// The fields of a pack name of this format, or none for any other name.
struct PackName {
  std::uint64_t stamp = 0;
  std::uint32_t generation = 0;
};

std::optional<PackName> parse_pack_name(std::string_view name) {
  constexpr std::size_t widths[] = {20, 4, 10, 10};
  constexpr std::string_view suffix = ".pack";
  if (name.size() != 20 + 4 + 10 + 10 + 3 + suffix.size() || !name.ends_with(suffix)) return std::nullopt;
  std::uint64_t fields[4] = {};
  std::size_t at = 0;
  for (int f = 0; f < 4; ++f) {
    if (f > 0 && name[at++] != '-') return std::nullopt;
    for (std::size_t i = 0; i < widths[f]; ++i, ++at) {
      if (name[at] < '0' || name[at] > '9') return std::nullopt;
      fields[f] = fields[f] * 10 + static_cast<std::uint64_t>(name[at] - '0');
    }
  }
  return PackName{fields[0], static_cast<std::uint32_t>(fields[1])};
}

// Keys looked up as views, with no copy.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

// Reads exactly `size` bytes at `offset` into `out`.
bool read_at(int fd, std::uint64_t offset, std::size_t size, char* out) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A run of memos larger than this is read memo by memo.
constexpr std::uint64_t memo_run_limit = 32u << 20;

// One readable pack, kept open: a pack merged away by another process meanwhile stays readable
// through its descriptor.
struct Pack {
  Pack() = default;
  Pack(const Pack&) = delete;
  Pack& operator=(const Pack&) = delete;
  ~Pack() {
    if (mapped != nullptr) ::munmap(const_cast<char*>(mapped), mapped_size);
  }

  std::string name;
  support::files::FileStamp stamp{};
  support::UniqueFd fd;
  // The whole file mapped for reading, when it could be: a warm build takes an entry per
  // module, and a view of the mapping serves each (and the index) without a read call or a
  // copy. Packs are never written in place (a new one is renamed into place, an old one
  // unlinked), so the mapping stays as it was read. None: the index and entries are read with
  // pread.
  const char* mapped = nullptr;
  std::size_t mapped_size = 0;
  std::unique_ptr<char[]> index_bytes;  // the index as read (when not mapped), which the keys view
  std::vector<IndexEntry> index;
  boost::unordered_flat_map<std::string_view, std::size_t, KeyHash>
      by_key{};  // into `index`; the last of a repeated key
  // Where the pack's memos lie when they are one run of bytes with nothing else between them
  // (a pack's keys are laid out in order, and memo keys sort after every transform key): a warm
  // build takes a memo per module, and one read of the run then serves them all.
  std::uint64_t memo_run_offset = 0, memo_run_size = 0;
  mutable std::once_flag memo_run_once;
  mutable std::unique_ptr<char[]> memo_run;  // read at the first memo asked for; none if that failed

  const IndexEntry* find(std::string_view key) const {
    auto it = by_key.find(key);
    return it == by_key.end() ? nullptr : &index[it->second];
  }

  // Finds the run of the memos' bytes, when there is one.
  void place_memo_run() {
    std::uint64_t first = UINT64_MAX, end = 0, total = 0;
    for (const IndexEntry& entry : index) {
      if (!entry.key.starts_with('m')) continue;
      first = std::min(first, entry.offset);
      end = std::max(end, entry.offset + entry.size);
      total += entry.size;
    }
    // Only a run that holds nothing but memos is read whole (its bytes are the file's either way).
    if (total == 0 || end - first > total || end - first > memo_run_limit) return;
    memo_run_offset = first;
    memo_run_size = end - first;
  }

  // The bytes of the memo at `offset`, from the run read once; none when there is no run.
  std::optional<std::string_view> memo_bytes(std::uint64_t offset, std::uint64_t size) const {
    if (memo_run_size == 0 || offset < memo_run_offset || offset - memo_run_offset > memo_run_size ||
        memo_run_size - (offset - memo_run_offset) < size)
      return std::nullopt;
    std::call_once(memo_run_once, [this] {
      auto bytes = std::make_unique_for_overwrite<char[]>(memo_run_size);
      if (read_at(fd.get(), memo_run_offset, memo_run_size, bytes.get())) memo_run = std::move(bytes);
    });
    if (!memo_run) return std::nullopt;
    return std::string_view(memo_run.get() + (offset - memo_run_offset), size);
  }
};

support::files::FileStamp stamp_of(const struct stat& st) {
  return support::files::FileStamp{
      static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
      static_cast<std::uint64_t>(st.st_size),
      static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000u + static_cast<std::uint64_t>(st.st_mtim.tv_nsec),
      static_cast<std::uint64_t>(st.st_ctim.tv_sec) * 1000000000u + static_cast<std::uint64_t>(st.st_ctim.tv_nsec)};
}

enum class PackOpen { read, gone, unreadable };

// Opens the pack `name` beneath the directory (never through a link, only a regular file) and
// reads its index.
PackOpen open_pack(int dir, const std::string& name, std::shared_ptr<Pack>& out) {
  int raw;
  do {
    raw = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return errno == ENOENT ? PackOpen::gone : PackOpen::unreadable;
  support::UniqueFd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return PackOpen::unreadable;
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  if (file_size < pack_header) return PackOpen::unreadable;
  auto pack = std::make_shared<Pack>();
  if (void* at = ::mmap(nullptr, file_size, PROT_READ, MAP_SHARED, fd.get(), 0); at != MAP_FAILED) {
    pack->mapped = static_cast<const char*>(at);
    pack->mapped_size = file_size;
  }
  // The header and the index: views of the mapping, else read.
  char header[pack_header];
  if (pack->mapped == nullptr && !read_at(fd.get(), 0, pack_header, header)) return PackOpen::unreadable;
  auto place =
      read_pack_header(std::string_view(pack->mapped != nullptr ? pack->mapped : header, pack_header), file_size);
  if (!place) return PackOpen::unreadable;
  std::string_view index_bytes;
  if (pack->mapped != nullptr) {
    index_bytes = std::string_view(pack->mapped + place->offset, place->size);
  } else {
    pack->index_bytes = std::make_unique_for_overwrite<char[]>(place->size);
    if (!read_at(fd.get(), place->offset, place->size, pack->index_bytes.get())) return PackOpen::unreadable;
    index_bytes = std::string_view(pack->index_bytes.get(), place->size);
  }
  auto entries = read_pack_index(index_bytes, *place);
  if (!entries) return PackOpen::unreadable;
  pack->name = name;
  pack->stamp = stamp_of(st);
  pack->fd = std::move(fd);
  pack->index = std::move(*entries);
  pack->by_key.reserve(pack->index.size());
  for (std::size_t i = 0; i < pack->index.size(); ++i) pack->by_key.insert_or_assign(pack->index[i].key, i);
  pack->place_memo_run();
  out = std::move(pack);
  return PackOpen::read;
}

// The pack names of the directory, in the order they were made.
std::vector<std::string> list_packs(int dir) {
  std::vector<std::string> names;
  const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    ::close(copy);
    return names;
  }
  while (const dirent* entry = ::readdir(listing))
    if (parse_pack_name(entry->d_name)) names.emplace_back(entry->d_name);
  ::closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

support::UniqueFd open_dir(const std::string& dir) {
  int raw;
  do {
    raw = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  return support::UniqueFd(raw);
}

// Writes a new temporary file of the directory (never one someone placed there, never through a
// link) with `fill`, then renames it to `name`. On any failure the temporary file is removed.
bool write_pack(int dir, const std::string& name, const std::function<bool(int)>& fill) {
  // ".pack.{pid}.{counter}.tmp", the form whose leftovers of dead writers are removed after a publish.
  const std::string temp =
      ".pack." + std::to_string(::getpid()) + "." + std::to_string(support::files::next_temp_counter()) + ".tmp";
  int raw;
  do {
    raw = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return false;
  support::UniqueFd fd(raw);
  if (!fill(fd.get()) || ::close(fd.release()) != 0 || ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    fd.reset();
    ::unlinkat(dir, temp.c_str(), 0);
    return false;
  }
  return true;
}

// Where an entry is: its pack (kept alive by the view) and its bytes there.
struct Location {
  const Pack* pack = nullptr;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The packs of a directory as read at one moment, newest first: a key is looked up in each in
// turn (a directory holds few packs), so a new view costs the reading of its new packs alone.
struct View {
  std::vector<std::shared_ptr<const Pack>> packs;

  std::optional<Location> find(std::string_view key) const {
    for (const auto& pack : packs)
      if (const IndexEntry* entry = pack->find(key)) return Location{pack.get(), entry->offset, entry->size};
    return std::nullopt;
  }
};

using Pending = std::unordered_map<std::string, std::string, KeyHash, std::equal_to<>>;

// Merges the newest packs of the directory when it holds more than `pack_limit` readable ones.
// A run of newest packs is merged whose oldest is no larger than the rest together (so a large
// old pack is rewritten only once the newer ones have grown as large, and each byte is copied
// a logarithmic number of times). The merged pack is named after the newest one it takes in,
// one generation later, so it sorts after every pack it replaces and before every newer one; it
// is renamed into place before the packs it replaces are removed, so a reader that lists the
// directory meanwhile finds every entry in one or the other. A pack that cannot be read is left
// alone and takes no part.
void compact(int dir) {
  const std::vector<std::string> names = list_packs(dir);
  if (names.size() <= pack_limit) return;
  std::vector<std::shared_ptr<Pack>> packs;
  for (const std::string& name : names) {
    std::shared_ptr<Pack> pack;
    if (open_pack(dir, name, pack) == PackOpen::read) packs.push_back(std::move(pack));
  }
  if (packs.size() <= pack_limit) return;
  std::uint64_t newer = 0;
  std::size_t first = packs.size();
  std::vector<std::uint64_t> after(packs.size());
  for (std::size_t i = packs.size(); i-- > 0;) {
    after[i] = newer;
    newer += packs[i]->stamp.size;
  }
  for (std::size_t i = 0; i < packs.size(); ++i) {
    if (packs[i]->stamp.size <= after[i]) {
      first = i;
      break;
    }
  }
  if (packs.size() - first < 2) return;
  const std::span<const std::shared_ptr<Pack>> merged(packs.begin() + static_cast<std::ptrdiff_t>(first), packs.end());
  std::unordered_map<std::string_view, Location> newest;
  for (const auto& pack : merged)
    for (const IndexEntry& entry : pack->index) newest[entry.key] = Location{pack.get(), entry.offset, entry.size};
  std::vector<std::pair<std::string_view, Location>> order(newest.begin(), newest.end());
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string index;
  put_u32(index, static_cast<std::uint32_t>(order.size()));
  std::uint64_t offset = pack_header;
  for (const auto& [key, at] : order) {
    put_index_entry(index, key, offset, at.size);
    offset += at.size;
  }
  const std::string header = pack_header_bytes(offset, index);
  // The entries are copied through a buffer of bounded size: a merged pack may be far larger.
  auto fill = [&](int fd) {
    constexpr std::size_t room = 1 << 20;
    std::string buffer;
    buffer.reserve(room);
    buffer += header;
    for (const auto& [key, at] : order) {
      if (buffer.size() + at.size > room && !buffer.empty()) {
        if (!support::write_all(fd, buffer)) return false;
        buffer.clear();
      }
      const std::size_t start = buffer.size();
      buffer.resize(start + at.size);
      if (!read_at(at.pack->fd.get(), at.offset, at.size, buffer.data() + start)) return false;
    }
    buffer += index;
    return support::write_all(fd, buffer).has_value();
  };
  const auto last = parse_pack_name(merged.back()->name);
  const std::string name = pack_name(last->stamp, std::min<std::uint32_t>(last->generation + 1, 9999),
                                     static_cast<std::uint64_t>(::getpid()), support::files::next_temp_counter());
  if (!write_pack(dir, name, fill)) return;
  for (const auto& pack : merged) ::unlinkat(dir, pack->name.c_str(), 0);
}

// The cache of one directory in this process: the entries put since the last publish, those
// being published, and the view of the directory's packs, read again after every publish.
class Store {
 public:
  explicit Store(std::string dir) : dir_(std::move(dir)) {}
  const std::string& dir() const { return dir_; }

  // The encoded entry put in this process, or the view to look the key up in.
  std::shared_ptr<const View> lookup(std::string_view key, std::string& put_here) {
    std::lock_guard guard(lock_);
    if (auto it = pending_.find(key); it != pending_.end()) {
      put_here = it->second;
      return nullptr;
    }
    if (publishing_) {
      if (auto it = publishing_->find(key); it != publishing_->end()) {
        put_here = it->second;
        return nullptr;
      }
    }
    if (!view_) view_ = read_view();
    return view_;
  }

  // Whether the view holds a pack; the directory is read first when no view is held.
  bool any_packs() {
    std::lock_guard guard(lock_);
    if (!view_) view_ = read_view();
    return !view_->packs.empty();
  }

  void put(std::string_view key, std::string bytes) {
    std::lock_guard guard(lock_);
    pending_.insert_or_assign(std::string(key), std::move(bytes));
  }

  bool has_unpublished() {
    std::lock_guard guard(lock_);
    return !pending_.empty() || publishing_ != nullptr;
  }

  void publish(bool process_ends_after) {
    std::lock_guard serial(publish_lock_);
    std::shared_ptr<const Pending> taken;
    {
      std::lock_guard guard(lock_);
      if (!pending_.empty()) publishing_ = std::make_shared<const Pending>(std::exchange(pending_, {}));
      taken = publishing_;
    }
    if (taken) write(*taken);
#if !defined(__SANITIZE_ADDRESS__)
    // One reference more, never dropped: thousands of entries are not freed one by one.
    if (taken && process_ends_after) (void)new std::shared_ptr<const Pending>(taken);
#else
    (void)process_ends_after;
#endif
    std::lock_guard guard(lock_);
    publishing_.reset();
    if (view_) keep_ = std::move(view_);  // read again at the next lookup; the packs still open are reused
  }

 private:
  void write(const Pending& entries) {
    support::UniqueFd dir = open_dir(dir_);
    if (!dir && errno == ENOENT && support::files::create_dir_all(dir_)) dir = open_dir(dir_);
    if (!dir) return;
    // Sorted by key, each key's first eight bytes compared as one number before the whole keys
    // (which then seldom need reading), and the index laid out in one allocation.
    struct Ordered {
      std::uint64_t head;
      const std::pair<const std::string, std::string>* entry;
    };
    std::vector<Ordered> order;
    order.reserve(entries.size());
    std::size_t index_size = 4;
    for (const auto& entry : entries) {
      std::uint64_t head = 0;
      for (std::size_t i = 0; i < 8; ++i)
        head = (head << 8) | (i < entry.first.size() ? static_cast<unsigned char>(entry.first[i]) : 0u);
      order.push_back(Ordered{head, &entry});
      index_size += 4 + entry.first.size() + 16;
    }
    std::sort(order.begin(), order.end(), [](const Ordered& a, const Ordered& b) {
      return a.head != b.head ? a.head < b.head : a.entry->first < b.entry->first;
    });
    std::string index;
    index.reserve(index_size);
    put_u32(index, static_cast<std::uint32_t>(order.size()));
    std::vector<std::string_view> pieces;
    pieces.reserve(order.size() + 2);
    pieces.emplace_back();  // the header, made once the index is
    std::uint64_t offset = pack_header;
    for (const Ordered& ordered : order) {
      const auto* entry = ordered.entry;
      put_index_entry(index, entry->first, offset, entry->second.size());
      pieces.emplace_back(entry->second);
      offset += entry->second.size();
    }
    const std::string header = pack_header_bytes(offset, index);
    pieces.front() = header;
    pieces.emplace_back(index);
    const std::string name = pack_name(support::files::now_ns(), 0, static_cast<std::uint64_t>(::getpid()),
                                       support::files::next_temp_counter());
    auto fill = [&](int fd) { return support::write_all(fd, std::span<const std::string_view>(pieces)).has_value(); };
    if (!write_pack(dir.get(), name, fill)) return;
    support::files::remove_stale_temporaries(support::paths::join(dir_, "pack"));
    compact(dir.get());
  }

  // The packs of the directory now: those of the last view that are unchanged are kept open, the
  // rest read. A directory that is missing has none.
  std::shared_ptr<const View> read_view() {
    auto view = std::make_shared<View>();
    std::unordered_map<std::string_view, const std::shared_ptr<const Pack>*> open;
    if (keep_)
      for (const auto& pack : keep_->packs) open.emplace(pack->name, &pack);
    support::UniqueFd dir = open_dir(dir_);
    if (dir) {
      for (const std::string& name : list_packs(dir.get())) {
        if (auto it = open.find(name); it != open.end()) {
          struct stat st {};
          if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
              stamp_of(st) == (*it->second)->stamp) {
            view->packs.push_back(*it->second);
            continue;
          }
        }
        std::shared_ptr<Pack> pack;
        if (open_pack(dir.get(), name, pack) == PackOpen::read) view->packs.push_back(std::move(pack));
      }
    }
    keep_.reset();
    std::reverse(view->packs.begin(), view->packs.end());
    return view;
  }

  const std::string dir_;
  std::mutex lock_;                            // guards what follows but publish_lock_
  Pending pending_;                            // put since the last publish
  std::shared_ptr<const Pending> publishing_;  // being written by `publish`
  std::shared_ptr<const View> view_;           // none until the next lookup reads the directory
  std::shared_ptr<const View> keep_;           // the last view, whose packs the next one reuses
  std::mutex publish_lock_;                    // one publish at a time
};

// The stores of this process by directory, kept to its end. A thread asks for one directory
// build after build: the last store it had is taken without a lookup.
Store& store_of(const std::string& dir) {
  thread_local Store* last = nullptr;
  if (last != nullptr && last->dir() == dir) return *last;
  static std::mutex lock;
  static auto* const stores = new std::unordered_map<std::string, std::unique_ptr<Store>>();
  std::lock_guard guard(lock);
  auto& store = (*stores)[dir];
  if (!store) store = std::make_unique<Store>(dir);
  last = store.get();
  return *store;
}

// The entry's bytes: a view of its pack's mapping, else read into the thread's buffer (a memo's
// from its pack's run of memos).
std::optional<std::string_view> read_entry(const Location& at, bool memo) {
  // The index names only bytes inside the file, which the mapping holds whole.
  if (at.pack->mapped != nullptr) return std::string_view(at.pack->mapped + at.offset, at.size);
  if (memo)
    if (auto bytes = at.pack->memo_bytes(at.offset, at.size)) return bytes;
  thread_local std::string buffer;
  constexpr std::size_t kept_room = 1024 * 1024;
  if (buffer.size() > kept_room && at.size <= kept_room)
    std::string().swap(buffer);  // room grown for an outsized entry goes back
  if (buffer.size() < at.size) buffer.resize(std::max<std::size_t>(at.size, 64 * 1024));
  if (!read_at(at.pack->fd.get(), at.offset, at.size, buffer.data())) return std::nullopt;
  return std::string_view(buffer.data(), at.size);
}

}  // namespace

std::string pack_name(std::uint64_t stamp, std::uint32_t generation, std::uint64_t writer, std::uint64_t counter) {
  return fmt::format("{:020}-{:04}-{:010}-{:010}.pack", stamp, generation % 10000, writer % 10000000000u,
                     counter % 10000000000u);
}

std::string encode_pack(std::span<const std::pair<std::string, std::string>> entries) {
  std::string body, index;
  put_u32(index, static_cast<std::uint32_t>(entries.size()));
  for (const auto& [key, bytes] : entries) {
    put_index_entry(index, key, pack_header + body.size(), bytes.size());
    body += bytes;
  }
  return pack_header_bytes(pack_header + body.size(), index) + body + index;
}

std::optional<std::vector<std::pair<std::string, std::string>>> decode_pack(std::string_view bytes) {
  auto place = read_pack_header(bytes, bytes.size());
  if (!place) return std::nullopt;
  auto index = read_pack_index(bytes.substr(place->offset), *place);
  if (!index) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(index->size());
  for (IndexEntry& entry : *index)
    out.emplace_back(std::string(entry.key), std::string(bytes.substr(entry.offset, entry.size)));
  return out;
}

namespace {

// The bytes kept under `key`, decoded by `decode`; none when there are none or they do not decode.
template <typename Decode>
auto get_decoded(const std::string& dir, std::string_view key, bool memo, Decode decode) -> decltype(decode(key)) {
  std::string put_here;
  std::shared_ptr<const View> view = store_of(dir).lookup(key, put_here);
  if (!view) return decode(put_here);
  const std::optional<Location> at = view->find(key);
  if (!at) return std::nullopt;
  auto bytes = read_entry(*at, memo);
  if (!bytes) return std::nullopt;
  return decode(*bytes);
}

}  // namespace

std::optional<CacheEntry> TransformCache::get(std::string_view key) const {
  return get_decoded(dir_, key, false, decode_entry);
}

void TransformCache::put(std::string_view key, const CacheEntry& entry) const {
  store_of(dir_).put(key, encode_entry(entry));
}

bool TransformCache::holds_packs() const { return store_of(dir_).any_packs(); }

std::optional<SourceMemo> TransformCache::get_memo(std::string_view key) const {
  return get_decoded(dir_, key, true, decode_memo);
}

void TransformCache::put_memo(std::string_view key, const SourceMemo& memo) const {
  store_of(dir_).put(key, encode_memo(memo));
}

void TransformCache::publish(bool process_ends_after) const { store_of(dir_).publish(process_ends_after); }

bool TransformCache::has_unpublished() const { return store_of(dir_).has_unpublished(); }

}  // namespace solvane_graph::cache
