#pragma once
// The on-disk transform cache: pack files in one directory, each holding the entries of one build
// with an index at its end. A build collects its new entries in memory and publishes them at its
// end as one pack, written to an exclusive temporary file and renamed into place; warm builds
// read the index of every pack once and take each entry with one positioned read.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "solvane/graph/scanner.h"
#include "solvane/graph/transform/transform.h"
#include "support/digest.h"
#include "support/files.h"

namespace solvane_graph::cache {

// What a module's processing makes of its transform output before anything is resolved: the code
// with its dependency calls rewritten, the map shifted to match, and the rewrite's slots. All of it
// follows from the key's inputs alone, so a warm build takes it as it is, without scanning the code
// or decoding the map again.
struct CacheEntry {
  std::string code{};
  std::optional<std::string> map{};
  bool map_canonical = false;                                             // the map is in compact form
  std::vector<scanner::ScannedDependency> dependencies{};                 // index = slot
  std::vector<std::uint32_t> uses{};                                      // per slot: the calls rewritten to it
  std::vector<std::pair<std::string, std::uint32_t>> async_specifiers{};  // the source's import() calls

  bool operator==(const CacheEntry&) const = default;
};

// What a build remembers of a source file whose last change had settled when it was read: the
// key its transform is cached under and the content version of its bytes. A later build that
// finds the file with the same stamp takes the entry without reading the file.
struct SourceMemo {
  std::string key{};
  std::uint64_t version = 0;

  bool operator==(const SourceMemo&) const = default;
};

// The memo keys of one build's files: the inputs that every file of the build shares are hashed
// once, so that a key costs the hashing of one file's name and stamp. Each key equals
// TransformCache::memo_key of the same input, file name and stamp.
// A copy of the inputs of a transform that come from the project rather than the file (its root,
// the platform, the plugins, the environment), to tell whether another input has the same ones.
struct ProjectInputs {
  explicit ProjectInputs(const transform::TransformInput& input);
  bool same_as(const transform::TransformInput& input) const;

  std::string project_root, platform;
  std::vector<std::string> plugins;
  std::vector<std::pair<std::string, std::string>> env;  // in the map's order
};

class MemoKeys {
 public:
  MemoKeys(const transform::TransformInput& input, bool force_babel, std::string_view policy);
  // Whether the keys are those of `input`, `force_babel` and `policy`: every input but the file's
  // name and its source (and what follows from the source) the same.
  bool serves(const transform::TransformInput& input, bool force_babel, std::string_view policy) const;
  std::string key(std::string_view filename, const support::files::FileStamp& stamp) const;

 private:
  bool source_map_, minify_, zoruz_refresh_, force_babel_;
  std::string policy_;
  ProjectInputs project_;
  support::Sha1 shared_;  // the shared inputs hashed
};

class TransformCache {
 public:
  explicit TransformCache(std::string dir) : dir_(std::move(dir)) {}

  // The key of a transform input: 40 lowercase hex digits over every input that can change the
  // output, the running executable's identity included. For the Babel route the content
  // versions of the project's Babel configuration take part too.
  static std::string cache_key(const transform::TransformInput& input);
  // The key of a memo: over the file's stamp and every input of `cache_key` that is not the
  // source or follows from it (the syntax flags and the policy's decision, which the policy's
  // fingerprint `policy` and `force_babel` stand for), the running executable's identity included.
  // Memo keys start with "m", so they never equal a transform key.
  static std::string memo_key(const transform::TransformInput& input, bool force_babel, std::string_view policy,
                              const support::files::FileStamp& stamp);
  // The cached entry, or none for a missing, unreadable or damaged entry and for one written in
  // another format.
  std::optional<CacheEntry> get(std::string_view key) const;
  // Keeps the entry under the key for this process at once and for others from the next
  // `publish` on.
  void put(std::string_view key, const CacheEntry& entry) const;
  // Whether the directory held a readable pack when it was last read (as lookups see it); entries
  // put in this process and not yet published do not count.
  bool holds_packs() const;
  // The memo under a memo key, or none as for `get`; and its keeping, as for `put`.
  std::optional<SourceMemo> get_memo(std::string_view key) const;
  void put_memo(std::string_view key, const SourceMemo& memo) const;
  // The end of a build: the entries put since the last publish (by any TransformCache of the
  // directory in this process) become one pack, old packs are merged when there are more than
  // `pack_limit`, and the next lookup reads the directory's packs anew (a directory cleared or
  // filled by another process meanwhile is seen then). Failures leave no new pack, drop the
  // entries and are not reported. `process_ends_after`: the process ends right after, so the
  // published entries are left to its end instead of being freed (freed as usual under the leak
  // checker).
  void publish(bool process_ends_after = false) const;
  // Whether `publish` has anything to do: entries or memos put since the last publish.
  bool has_unpublished() const;

  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// More readable packs than this in a directory are merged at the next publish.
inline constexpr std::size_t pack_limit = 8;

// A pack's file name: "{stamp}-{generation}-{writer}-{counter}.pack", each a fixed number of
// decimal digits (20, 4, 10, 10), so that the names sort in the order the packs were made; a
// later pack's entry wins over an earlier one's. Other names in the directory are not packs.
std::string pack_name(std::uint64_t stamp, std::uint32_t generation, std::uint64_t writer, std::uint64_t counter);
// A pack's bytes for entries given as key and encoded entry: the header (magic, format, the
// index's offset, size and checksum), the entries one after another, then the index (per key:
// its offset and size). A later duplicate key wins.
std::string encode_pack(std::span<const std::pair<std::string, std::string>> entries);
// The key and encoded entry of every entry of a pack's bytes in index order, or none when the
// header, the index or its checksum is not this format's (the whole pack a miss).
std::optional<std::vector<std::pair<std::string, std::string>>> decode_pack(std::string_view bytes);
// The bytes `put` writes for an entry, and their reading back (none for any other bytes).
std::string encode_entry(const CacheEntry& entry);
std::optional<CacheEntry> decode_entry(std::string_view bytes);
// The bytes `put_memo` writes for a memo, and their reading back (none for any other bytes).
std::string encode_memo(const SourceMemo& memo);
std::optional<SourceMemo> decode_memo(std::string_view bytes);
// "{mtime ns}-{size}" of the running executable, or "exe-unknown"; computed once per process.
const std::string& executable_identity();

}  // namespace solvane_graph::cache
