#pragma once
// Pieces shared by the serializer's entry points.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "solvane/serializer/serializer.h"

namespace solvane_serializer::detail {

inline constexpr std::string_view head =
    "__d(function (global, _$$_REQUIRE, _$$_IMPORT_DEFAULT, _$$_IMPORT_ALL, module, exports, _dependencyMap) {\n";
inline constexpr std::string_view server_shim =
    "globalThis.$$require_external = function (id) { return require(id); };\n";

void append_u32(std::string& out, std::uint64_t value);

// Outputs at least this large copy their module texts with copy_bulk: they are far larger than a
// core's share of the cache, and their buffers are fresh memory.
inline constexpr std::size_t bulk_threshold = std::size_t(16) << 20;
// memcpy for the long texts of such an output. On x86-64 a text of 1 KiB or more is moved by the
// processor's string copy (rep movsb), which into fresh memory this large beat memcpy's vector
// loop (a 52 MB bundle of 5,000 modules: about a tenth less time to serialise); for a bundle that
// stays in the cache it did not, and such a bundle is copied as before.
void copy_bulk(char* to, const char* from, std::size_t size);

// Module key -> graph position for one serialisation: an open-addressing table of full hashes,
// so that a look-up compares key bytes only once (module keys share long path prefixes).
class IdIndex {
 public:
  explicit IdIndex(const Graph& graph);
  std::optional<std::uint32_t> find(std::string_view key) const;

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::size_t offset = 0;  // of the key's bytes in `keys_`
    std::uint32_t size = 0;
    std::uint32_t id = UINT32_MAX;  // UINT32_MAX: empty
  };
  std::vector<Slot> slots_;
  std::string keys_;  // every key, back to back: compact, so the final comparison stays in cache
  std::size_t mask_ = 0;
  unsigned shift_ = 60;
  // The first slot to probe: the top bits of the hash spread by a Fibonacci multiply (the
  // word hash's low bits are weak).
  std::size_t start(std::uint64_t hash) const {
    return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ULL) >> shift_);
  }
};

std::uint32_t count_lines(std::string_view text);
// A first reservation for a bundle of the graph: at least 64 KiB, else about the final size.
std::size_t estimate_size(const Graph& graph, std::size_t head_bytes);
// The prelude line and the runtime text, each ending with a line break.
void append_head_and_runtime(std::string& out, const SerializeOptions& options);
void append_run(std::string& out, std::uint32_t id);
// Run statements of a single-file bundle; returns whether any was written.
bool append_runs(std::string& out, const Graph& graph, const SerializeOptions& options);
// Appends one section of the bundle map for a module map text; nothing when the text is not
// one JSON value. `known_canonical`: the text is known to pass support::json::is_canonical,
// which is then not asked again.
// `bulk`: a module map copied as it is goes through copy_bulk.
void append_section(std::string& map, bool& first, std::uint32_t line, std::string_view module_map,
                    bool known_canonical = false, bool bulk = false);

}  // namespace solvane_serializer::detail
