#pragma once
// The on-disk config cache under `.krova-cache`: a JSON object holding a fingerprint of the
// watched project files and one cached output text. A hit needs a byte-equal fingerprint.
// Every failure is silent: a miss, or a store that does not happen.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace solvane_expo::detail {

struct CacheInstance {
  std::array<std::string_view, 5> watched;  // files in the project root, in fingerprint order
  std::string_view file;                    // cache file name inside `.krova-cache`
  std::string_view member;                  // name of the output member
  std::string_view temp_stem;               // temporary name: {stem}{pid}-{counter}.tmp
};

inline constexpr CacheInstance probe_cache{
    {"krova.config.js", "krova.config.cjs", "krova.config.json", "krova.config.ts", "package.json"},
    "krova-config-check.json",
    "probe",
    ".krova-config-check-"};

inline constexpr CacheInstance expo_config_cache{
    {"app.config.ts", "app.config.js", "app.config.json", "app.json", "package.json"},
    "expo-config.json",
    "json",
    ".expo-config-"};

// False only when SOLVANE_CONFIG_CACHE reads as off.
bool config_cache_enabled();

// One line per watched file, "{name}:{mtime ns}:{size}" or "{name}:absent", joined by "\n".
std::string fingerprint(std::string_view project_root, const CacheInstance& instance);

// The stored fingerprint and output of a readable cache file, none otherwise.
struct CacheEntry {
  std::string fingerprint;
  std::string output;
};
std::optional<CacheEntry> cache_read(std::string_view project_root, const CacheInstance& instance);

std::optional<std::string> cache_lookup(std::string_view project_root, const CacheInstance& instance,
                                        std::string_view fingerprint);

void cache_store(std::string_view project_root, const CacheInstance& instance, std::string_view fingerprint,
                 std::string_view output);

}  // namespace solvane_expo::detail
