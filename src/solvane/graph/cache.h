#pragma once
// The on-disk transform cache: one small binary file per SHA-1 key, spread over 256 shard
// directories, written through an exclusive temporary file and a rename.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "solvane/graph/scanner.h"
#include "solvane/graph/transform/transform.h"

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

class TransformCache {
 public:
  explicit TransformCache(std::string dir) : dir_(std::move(dir)) {}

  // The key of a transform input: 40 lowercase hex digits over every input that can change the
  // output, the running executable's identity included. For the Babel route the content
  // versions of the project's Babel configuration take part too.
  static std::string cache_key(const transform::TransformInput& input);
  // The cached entry, or none for a missing, unreadable or damaged entry and for one written in
  // another format.
  std::optional<CacheEntry> get(std::string_view key) const;
  // Stores the entry under the key; failures leave no new entry and are not reported.
  void put(std::string_view key, const CacheEntry& entry) const;

  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// "{dir}/{key[0..2]}/{key}.bin".
std::string entry_path(std::string_view dir, std::string_view key);
// The bytes `put` writes for an entry, and their reading back (none for any other bytes).
std::string encode_entry(const CacheEntry& entry);
std::optional<CacheEntry> decode_entry(std::string_view bytes);
// "{mtime ns}-{size}" of the running executable, or "exe-unknown"; computed once per process.
const std::string& executable_identity();

}  // namespace solvane_graph::cache
