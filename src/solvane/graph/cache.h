#pragma once
// The on-disk transform cache: one small JSON file per SHA-1 key, spread over 256 shard
// directories, written through an exclusive temporary file and a rename.
#include <optional>
#include <string>
#include <string_view>

#include "solvane/graph/transform/transform.h"
#include "support/digest.h"

namespace solvane_graph::cache {

class TransformCache {
public:
    explicit TransformCache(std::string dir) : dir_(std::move(dir)) {}

    // The key of a transform input: 40 lowercase hex digits over every input that can change the
    // output, the running executable's identity included. For the Babel route the content
    // versions of the project's Babel configuration take part too.
    static std::string cache_key(const transform::TransformInput& input);
    // The cached output, or none for a missing, unreadable or undecodable entry.
    std::optional<transform::TransformOutput> get(std::string_view key) const;
    // Stores the output under the key; failures leave no new entry and are not reported.
    void put(std::string_view key, const transform::TransformOutput& output) const;

    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
};

// "{dir}/{key[0..2]}/{key}.json".
std::string entry_path(std::string_view dir, std::string_view key);
// Appends label, ":", the value's length (u64 little-endian), ":", the value, "\n".
void feed_field(support::Sha1& sha, std::string_view label, std::string_view value);
// "{mtime ns}-{size}" of the running executable, or "exe-unknown"; computed once per process.
const std::string& executable_identity();

}  // namespace solvane_graph::cache
