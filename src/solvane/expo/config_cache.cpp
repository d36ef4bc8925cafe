/*
 * Keeps one tool output per CacheInstance as a small JSON file in the project's cache directory
 * and hands it back while the watched files look unchanged. A caller takes the fingerprint first,
 * looks up with it, and on a miss runs its tool and stores the output under that same fingerprint.
 * A watched file whose time or size changes while the tool runs therefore makes the next lookup
 * miss. The probe stores extra fingerprint lines, so it calls cache_read and does its own
 * comparison.
 */
#include "solvane/expo/config_cache.h"

#include <unistd.h>

#include "support/env.h"
#include "support/files.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/unicode.h"

namespace solvane_expo::detail {

namespace json = support::json;
namespace paths = support::paths;

namespace {

std::string cache_dir(std::string_view project_root) { return paths::join(project_root, ".krova-cache"); }

}  // namespace

// An empty optional also differs from false, so the cache stays on unless the variable reads as an
// explicit false.
bool config_cache_enabled() { return support::env::bool_env("SOLVANE_CONFIG_CACHE") != std::optional<bool>(false); }

std::string fingerprint(std::string_view project_root, const CacheInstance& instance) {
  std::string out;
  for (std::size_t i = 0; i < instance.watched.size(); ++i) {
    // The separator goes between lines and not after the last, so code that appends its own lines
    // must begin with a line feed.
    if (i > 0) out += '\n';
    const std::string_view name = instance.watched[i];
    out += name;
    if (auto meta = paths::metadata(paths::join(project_root, name))) {
      out += ':';
      out += std::to_string(meta->mtime_ns);
      out += ':';
      out += std::to_string(meta->size);
    } else {
      // Absence is recorded too, so creating or deleting a watched file changes the fingerprint.
      out += ":absent";
    }
  }
  return out;
}

std::optional<CacheEntry> cache_read(std::string_view project_root, const CacheInstance& instance) {
  auto text = support::files::read_file(paths::join(cache_dir(project_root), instance.file));
  if (!text || !support::unicode::is_valid_utf8(*text)) return std::nullopt;
  auto value = json::parse_strict(*text);
  if (!value || !value->is_object()) return std::nullopt;
  const auto* stored = json::find_string(value->get_object(), "fingerprint");
  const auto* output = json::find_string(value->get_object(), instance.member);
  // Both members must be present as strings; a file with only one of them counts as a miss.
  if (stored == nullptr || output == nullptr) return std::nullopt;
  // The callers take text; an escaped lone surrogate would decode to bytes that are not.
  if (!support::unicode::is_valid_utf8(json::view(*output))) return std::nullopt;
  return CacheEntry{std::string(json::view(*stored)), std::string(json::view(*output))};
}

std::optional<std::string> cache_lookup(std::string_view project_root, const CacheInstance& instance,
                                        std::string_view fingerprint) {
  auto entry = cache_read(project_root, instance);
  if (!entry || entry->fingerprint != fingerprint) return std::nullopt;
  return std::move(entry->output);
}

void cache_store(std::string_view project_root, const CacheInstance& instance, std::string_view fingerprint,
                 std::string_view output) {
  const std::string dir = cache_dir(project_root);
  if (!support::files::create_dir_all(dir)) return;
  std::string text = "{\"fingerprint\":";
  json::write_json_string(text, fingerprint);
  text += ",\"";
  // The member name is written unescaped, so an instance's `member` must need no JSON escaping.
  text += instance.member;
  text += "\":";
  json::write_json_string(text, output);
  text += '}';
  // pid and a process-wide counter: concurrent stores, in this process or another, never
  // share a temporary file.
  std::string temp = paths::join(dir, instance.temp_stem);
  temp += std::to_string(::getpid());
  temp += '-';
  temp += std::to_string(support::files::next_temp_counter());
  temp += ".tmp";
  (void)support::files::write_atomic_via(paths::join(dir, instance.file), temp, text);
}

}  // namespace solvane_expo::detail
