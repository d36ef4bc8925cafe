#pragma once
// package.json as the resolver keeps it, and the matching of `exports` and `imports` values.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <array>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "solvane/resolver/fs.h"
#include "solvane/resolver/resolver.h"
#include "support/digest.h"

namespace solvane_resolver {
namespace detail {

// FxHash over words: paths are long and hashed often; the tables mix the result further.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return support::content_hash(s); }
};

}  // namespace detail

namespace exports {

struct Match {
  std::string target;
  std::optional<std::string> matched;  // the text a `*` pattern matched
};

// A match as views into the value it was found in.
struct MatchView {
  std::string_view target;
  std::optional<std::string_view> matched;
};

// An exports/imports value ready for look-ups, made from its text (checked JSON, which must
// outlive the map) in one pass over the top-level members: exact keys in a table by key, the
// keys with a `*` kept in document order (the precedence rule depends on that order), and each
// member's value read at its first look-up. A key given twice keeps its first place and takes
// its last value, as JSON.parse does. Safe for concurrent use.
class Map {
 public:
  explicit Map(std::string_view text);
  Map(const Map&) = delete;
  Map& operator=(const Map&) = delete;
  // `subpath` ("." or "./x", or a "#" specifier for `imports`): exact keys first, then `*`
  // patterns (a later key wins only when its prefix is longer than the whole current best key).
  // The views are into the map.
  std::optional<MatchView> match(std::string_view subpath, const std::vector<std::string>& conditions) const;

 private:
  struct Member {
    std::string_view key;
    std::string_view value;  // its text
  };
  struct Slot {
    std::once_flag once;
    boost::json::value value;
  };
  // The value of member `i`, or of the whole text for `members_.size()`.
  const boost::json::value& value_of(std::size_t i) const;

  std::string_view text_;
  bool object_ = false;
  bool whole_ = false;  // a string, an array, or an object without "." keys: the target of "." alone
  std::vector<Member> members_;
  boost::unordered_flat_map<std::string_view, std::uint32_t, detail::StringHash, std::equal_to<>> exact_;
  std::vector<std::uint32_t> patterns_;                     // members whose key has a `*`
  std::vector<std::unique_ptr<std::string>> decoded_keys_;  // keys written with escapes
  std::unique_ptr<Slot[]> slots_;
};

}  // namespace exports

// A package's "exports" or "imports" value, kept as the text the manifest's read checked and
// made a map at its first look-up: most packages are never resolved through it, and some maps
// are large (hundreds of kilobytes). Safe for concurrent use.
class PackageMap {
 public:
  explicit PackageMap(std::string text) : text_(std::move(text)) {}
  PackageMap(const PackageMap&) = delete;
  PackageMap& operator=(const PackageMap&) = delete;

  const std::string& text() const { return text_; }
  const exports::Map& map() const {
    std::call_once(once_, [this] { map_.emplace(text_); });
    return *map_;
  }

 private:
  std::string text_;
  mutable std::once_flag once_;
  mutable std::optional<exports::Map> map_;
};

struct PackageJson {
  std::string dir;  // the package directory
  // The document, of a top-level object only the members resolution reads ("name" and the
  // main fields); objects keep document order.
  boost::json::value json;
  // "exports" and "imports" of a top-level object, when present.
  std::unique_ptr<const PackageMap> exports, imports;
  // The replacement maps: the non-empty object values of the main fields, by the fields'
  // priority (into `json`).
  std::vector<const boost::json::object*> replacement_maps;
};

// The answer of a package's replacement maps for one path.
struct Resolver::Redirect {
  enum class Kind { None, Empty, Replace } kind = Kind::None;
  std::string path;  // for Replace
};

namespace detail {

// The keys carry their hash, computed once per resolution: the table rehashes as it grows. The
// directory (component key of the origin's directory) and the specifier are kept in one block,
// so that a key costs one allocation and moves as a pointer when the table grows.
class ResolutionKey {
 public:
  ResolutionKey(std::string_view dir, std::string_view specifier, std::uint8_t platform, std::size_t hash)
      : text_(std::make_unique_for_overwrite<char[]>(dir.size() + specifier.size())),
        dir_size_(static_cast<std::uint32_t>(dir.size())),
        specifier_size_(static_cast<std::uint32_t>(specifier.size())),
        platform_(platform),
        hash_(hash) {
    if (!dir.empty()) std::memcpy(text_.get(), dir.data(), dir.size());
    if (!specifier.empty()) std::memcpy(text_.get() + dir.size(), specifier.data(), specifier.size());
  }

  std::string_view dir() const { return {text_.get(), dir_size_}; }
  std::string_view specifier() const { return {text_.get() + dir_size_, specifier_size_}; }
  std::uint8_t platform() const { return platform_; }
  std::size_t hash() const { return hash_; }

 private:
  std::unique_ptr<char[]> text_;
  std::uint32_t dir_size_;
  std::uint32_t specifier_size_;
  std::uint8_t platform_;
  std::size_t hash_;
};
struct ResolutionKeyView {
  std::string_view dir;
  std::string_view specifier;
  std::uint8_t platform = 0;
  std::size_t hash = 0;

  // From the hash of the directory (`content_hash`), which requests from one module share.
  static std::size_t hash_of(std::size_t dir_hash, std::string_view specifier, std::uint8_t platform) {
    std::size_t h = dir_hash;
    h ^= support::content_hash(specifier) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h ^ (static_cast<std::size_t>(platform) * 0x100000001b3ULL);
  }
};
struct ResolutionKeyHash {
  using is_transparent = void;
  std::size_t operator()(const ResolutionKeyView& k) const noexcept { return k.hash; }
  std::size_t operator()(const ResolutionKey& k) const noexcept { return k.hash(); }
};
struct ResolutionKeyEq {
  using is_transparent = void;
  static ResolutionKeyView v(const ResolutionKey& k) { return {k.dir(), k.specifier(), k.platform(), k.hash()}; }
  static ResolutionKeyView v(const ResolutionKeyView& k) { return k; }
  static bool same(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
  }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    auto x = v(a), y = v(b);
    return x.hash == y.hash && x.platform == y.platform && same(x.dir, y.dir) && same(x.specifier, y.specifier);
  }
};

// A number no caches took before.
std::uint64_t next_caches_generation();

}  // namespace detail

// The caches, each behind its own reader-writer lock; the locks are never held together and
// never across file-system work.
struct Resolver::Caches {
  // Tells these caches from earlier ones at the same address, for the memos of the calling
  // thread that outlive a resolution.
  const std::uint64_t generation = detail::next_caches_generation();
  mutable std::shared_mutex package_lock;
  // directory component key -> package.json, null when the directory holds none
  boost::unordered_flat_map<std::string, std::shared_ptr<const PackageJson>, detail::StringHash, std::equal_to<>>
      packages;
  // (origin directory, specifier, platform) -> answer, and, for relative specifiers, (the path
  // named, "", platform) -> answer. The answers are shared, so that the tables' slots stay small
  // as they grow. Each table is split by the key's hash into shards with a lock each: a build's
  // workers add answers all along, and under one lock they kept waiting on each other.
  using Answers = boost::unordered_flat_map<detail::ResolutionKey, std::shared_ptr<const Resolution>,
                                            detail::ResolutionKeyHash, detail::ResolutionKeyEq>;
  struct alignas(64) AnswerShard {
    mutable std::shared_mutex lock;
    Answers answers;

    void put(detail::ResolutionKey key, std::shared_ptr<const Resolution> answer) {
      std::unique_lock write(lock);
      answers.insert_or_assign(std::move(key), std::move(answer));
    }
  };
  static constexpr int answer_shard_bits = 5;
  using AnswerShards = std::array<AnswerShard, std::size_t{1} << answer_shard_bits>;
  // The shard of a key with this hash.
  static AnswerShard& shard(AnswerShards& table, std::size_t hash) {
    return table[(hash * 0x9e3779b97f4a7c15ULL) >> (64 - answer_shard_bits)];
  }
  AnswerShards resolutions;
  AnswerShards targets;
  // Real paths of directories, so that canonicalising a resolved file costs one lstat() instead
  // of a readlink() per component. Same rules as the caches above: its own lock, never held
  // together with another, nothing invalidated.
  mutable std::shared_mutex real_dir_lock;
  boost::unordered_flat_map<std::string, std::string, detail::StringHash, std::equal_to<>> real_dirs;
  // Directory (as spelled) -> the package.json of it or of the nearest directory above with one.
  mutable std::shared_mutex nearest_lock;
  boost::unordered_flat_map<std::string, std::shared_ptr<const PackageJson>, detail::StringHash, std::equal_to<>>
      nearest;
  // Directory listings behind the probes of successful resolutions (a failure is confirmed
  // by examining the files themselves).
  fs::Listings listings;
  // The directories of the build's files, opened once each.
  fs::Directories directories;
  // The configuration's asset extensions, asked about for every path resolved.
  boost::unordered_flat_set<std::string, detail::StringHash, std::equal_to<>> asset_exts;
};

namespace exports {

// `Map(value).match(...)`, the answer copied out of the value.
std::optional<Match> match_subpath(const boost::json::value& value, std::string_view subpath,
                                   const std::vector<std::string>& conditions);
// The first target a value yields: strings as they are, arrays in order (an element whose
// target leaves the package passed over, as Node does), condition objects in document order
// ("default" and the listed conditions taken; a key yielding nothing moves on).
std::optional<std::string> resolve_target(const boost::json::value& value, const std::vector<std::string>& conditions);
// Every "*" of `target` replaced by `matched`.
std::string substitute_pattern(std::string_view target, std::optional<std::string_view> matched);

}  // namespace exports
}  // namespace solvane_resolver
