/*
 * Reads package.json manifests and uses them to turn a package directory plus subpath, or a
 * subpath import, into a file on disk. Manifests are parsed once per directory and cached, with a
 * second cache that maps a directory to its nearest enclosing manifest; both are guarded by shared
 * locks that are not held during file access. Resolution tries `exports` first, then the main
 * entry or the plain subpath, and passes these last two through the replacement maps before
 * probing. Subpath imports start from the manifest nearest to the requesting origin, and may lead
 * back to bare-package resolution. Failed reads travel up as errors and are not cached.
 */
#include <algorithm>
#include <cerrno>
#include <mutex>

#include <boost/json.hpp>

#include "solvane/resolver/fs.h"
#include "solvane/resolver/package.h"
#include "solvane/resolver/paths.h"
#include "support/files.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/unicode.h"

namespace solvane_resolver {
namespace {

using support::json::view;

// Null covers both a missing package and a manifest whose top level is not an object. The result
// points into `pkg`, so the caller must keep its shared_ptr alive while using it.
const boost::json::object* as_object(const std::shared_ptr<const PackageJson>& pkg) {
  return pkg && pkg->json.is_object() ? &pkg->json.get_object() : nullptr;
}

// `probe_file` on the path, else `probe_index` when it is a directory.
std::optional<std::string> probe_file_or_index(std::string_view path, std::uint8_t platform,
                                               const ResolverConfig& config) {
  // The file probe goes first, so a file found for `path` wins over a directory of that name.
  if (auto f = probe_file(path, platform, config.source_exts, config.prefer_native)) return f;
  if (fs::is_directory(path)) return probe_index(path, platform, config.source_exts, config.prefer_native);
  return std::nullopt;
}

error::ResolveError io_error(const support::Error& e) {
  // A code of 0 would make an error_code that means success, so an error without an OS code is
  // reported as illegal_byte_sequence instead.
  int code = e.os_code();
  return error::ResolveError{error::ResolveError::Io{
      code ? std::error_code(code, std::system_category()) : std::make_error_code(std::errc::illegal_byte_sequence),
      e.to_string()}};
}

// A package target that would leave its package directory, refused as an invalid target.
error::ResolveError escaping_target(const ResolveRequest& request, std::string_view field, std::string_view target) {
  return error::unresolved(request, "invalid package target `" + std::string(target) + "` in `" + std::string(field) +
                                        "`: it leaves the package directory");
}

// The main entry of the package.json in `dir` stays inside its package, so that a nested
// package.json may name "../dist/x.js" of the same package. The package is the directory of an
// installed package (the part of `dir` after its last node_modules, with the scope); outside
// node_modules (a workspace package reached through its real path), the nearest directory
// above `dir` that has a package.json, else `dir` itself.
bool main_stays_inside(const Resolver& resolver, std::string_view dir, std::string_view main) {
  if (main.starts_with('/')) return false;
  // A main that stays below `dir` itself needs no search for the package root.
  if (stays_inside_package(main)) return true;
  // `rest` is `dir` relative to the package root. With rest "esm" and main "../dist/x.js" the
  // checked path is "esm/../dist/x.js", which ends in the package's own dist. An empty rest means
  // `dir` is the root, where main has already failed the check above.
  auto inside = [&](std::string_view rest) {
    return !rest.empty() && stays_inside_package(std::string(rest) + "/" + std::string(main));
  };
  if (auto at = dir.rfind("/node_modules/"); at != std::string_view::npos) {
    std::string_view rest = dir.substr(at + std::string_view("/node_modules/").size());
    std::size_t name_end = rest.find('/');
    // A scoped name spans two components. For "/app/node_modules/@s/p/esm" rest is "@s/p/esm": the
    // first slash is at 2, the search from 3 moves name_end to 4, and "esm" is left. With "@s/p"
    // there is no second slash, so `dir` is the package root and main is refused.
    if (rest.starts_with('@') && name_end != std::string_view::npos) name_end = rest.find('/', name_end + 1);
    return name_end != std::string_view::npos && inside(rest.substr(name_end + 1));
  }
  // Starts at the parent, because a manifest in `dir` is the nested one whose package is being
  // looked for. An unreadable manifest on the way up counts as a refusal; a directory without one
  // is passed over.
  for (auto up = support::paths::parent(dir); up; up = support::paths::parent(*up)) {
    auto read = resolver.read_package_json(*up);
    if (!read) return false;
    if (!*read) continue;
    std::string_view base = *up;
    // For base "/w/pkg" and dir "/w/pkg/esm" this leaves "/esm", whose slash is then dropped. For
    // base "/" no slash is left to drop.
    std::string_view rest = dir.substr(base.size());
    while (rest.starts_with('/')) rest.remove_prefix(1);
    return inside(rest);
  }
  return false;
}

}  // namespace

// Success with a null pointer means the directory has no package.json, and that answer is cached
// too. The cache key holds only the directory, while the parsed contents depend on
// `config_.main_fields`, so a cached manifest is only right for the main fields it was read with.
std::expected<std::shared_ptr<const PackageJson>, error::ResolveError> Resolver::read_package_json(
    std::string_view dir) const {
  // Backs `key` when `dir` is not in key form already; it must live as long as `key`, which is
  // used again for the store at the end.
  std::string owned_key;
  std::string_view key = dir;
  if (!paths::is_component_key(dir)) key = owned_key = paths::component_key(dir);
  {
    std::shared_lock lock(caches_->package_lock);
    if (auto it = caches_->packages.find(key); it != caches_->packages.end()) return it->second;
  }
  std::string file = support::paths::join(dir, "package.json");
  std::shared_ptr<const PackageJson> value;
  // Most directories have none; a listing at hand says so without an open().
  std::optional<std::expected<std::string, support::Error>> read;
  // `read` stays empty when a listing rules the file out, which then counts the same as ENOENT
  // below: `value` remains null.
  if (!fs::known_missing(file)) read = support::files::read_file(file);
  if (!read) {
  } else if (auto& text = *read; !text) {
    // Only ENOENT means "no manifest". Another failure, such as a permission error, ends the
    // resolution rather than letting the walk go on to a parent's manifest.
    if (text.error().os_code() != ENOENT) return std::unexpected(io_error(text.error()));
  } else {
    if (!support::unicode::is_valid_utf8(*text))
      return std::unexpected(error::ResolveError{error::ResolveError::Io{
          std::make_error_code(std::errc::illegal_byte_sequence), "stream did not contain valid UTF-8"}});
    // The whole manifest is checked, but only the members resolution reads are built: "name"
    // and the main fields; "exports" and "imports" are kept as text, read at their first
    // look-up (unless a main field names one).
    auto pkg = std::make_shared<PackageJson>();
    auto is_main_field = [&](std::string_view key) {
      return std::find(config_.main_fields.begin(), config_.main_fields.end(), key) != config_.main_fields.end();
    };
    auto left_as_text = [&](std::string_view key) {
      return (key == "exports" || key == "imports") && !is_main_field(key);
    };
    std::optional<std::pair<std::size_t, std::size_t>> exports_span, imports_span;
    auto parsed = support::json::parse_manifest(
        *text, [&](std::string_view key) { return key == "name" || is_main_field(key); },
        [&](std::string_view key, std::size_t begin, std::size_t end) {
          // The spans are byte offsets into `*text`, end exclusive, so the text must stay
          // unchanged until `member` has cut them out.
          if (left_as_text(key)) (key == "exports" ? exports_span : imports_span) = std::pair{begin, end};
        });
    if (!parsed)
      return std::unexpected(
          error::ResolveError{error::ResolveError::InvalidPackageJson{file, parsed.error().to_string()}});
    // Three cases: a recorded span is copied out as text; a member meant to stay text but without
    // a span is absent; one that is also a main field was built as a value, so it is written back
    // to text for PackageMap. This reads `parsed`, so both calls must come before `parsed` is
    // moved into `pkg->json`.
    auto member = [&](const std::optional<std::pair<std::size_t, std::size_t>>& span,
                      std::string_view key) -> std::unique_ptr<const PackageMap> {
      if (span) return std::make_unique<const PackageMap>(text->substr(span->first, span->second - span->first));
      if (left_as_text(key) || !parsed->is_object()) return nullptr;
      if (auto* v = support::json::find(parsed->get_object(), key))
        return std::make_unique<const PackageMap>(support::json::to_compact(*v));
      return nullptr;
    };
    pkg->exports = member(exports_span, "exports");
    pkg->imports = member(imports_span, "imports");
    pkg->dir = std::string(dir);
    pkg->json = std::move(*parsed);
    // Collected after the move, so that the pointers refer to objects owned by `pkg->json` and
    // live as long as the package. Their order follows `main_fields`, which gives browser_redirect
    // its precedence. Fields that are strings or empty objects add nothing.
    if (pkg->json.is_object()) {
      for (const auto& field : config_.main_fields) {
        if (auto* m = support::json::find_object(pkg->json.get_object(), field); m && !m->empty())
          pkg->replacement_maps.push_back(m);
      }
    }
    value = std::move(pkg);
  }
  // Two threads may have read the same directory at once; the later store replaces the earlier,
  // whose holders keep it alive through their shared_ptr.
  std::unique_lock lock(caches_->package_lock);
  caches_->packages.insert_or_assign(std::string(key), value);
  return value;
}

// Looks in `start` itself first, then upwards. Null means that no directory up to the root has a
// manifest.
std::expected<std::shared_ptr<const PackageJson>, error::ResolveError> Resolver::nearest_package(
    std::string_view start) const {
  {
    std::shared_lock lock(caches_->nearest_lock);
    if (auto it = caches_->nearest.find(start); it != caches_->nearest.end()) return it->second;
  }
  std::shared_ptr<const PackageJson> found;
  std::optional<std::string_view> dir = start;
  for (; dir; dir = support::paths::parent(*dir)) {
    auto read = read_package_json(*dir);
    if (!read) return read;
    if (*read) {
      found = std::move(*read);
      break;
    }
  }
  // Every directory of the walk has the same answer (a failed walk is not kept, like a failed read).
  std::unique_lock lock(caches_->nearest_lock);
  // With start "/a/b/c" and the manifest in "/a", the answer is stored for "/a/b/c", "/a/b" and
  // "/a". When nothing was found `dir` is empty and null is stored up to the root.
  for (std::optional<std::string_view> d = start; d; d = support::paths::parent(*d)) {
    caches_->nearest.try_emplace(std::string(*d), found);
    // Both are ancestors of `start` or `start` itself, so equal lengths mean the same directory.
    if (dir && d->size() == dir->size()) break;
  }
  return found;
}

// Looks `path` up in the replacement maps of its nearest package. A default Redirect means that no
// map applies and the caller goes on with `path`. The path need not exist, so a map can also
// redirect names that have no file.
std::expected<Resolver::Redirect, error::ResolveError> Resolver::browser_redirect(std::string_view path) const {
  std::optional<std::string_view> start = fs::is_directory(path) ? std::optional(path) : support::paths::parent(path);
  if (!start) return Redirect{};
  auto nearest = nearest_package(*start);
  if (!nearest) return std::unexpected(std::move(nearest.error()));
  std::shared_ptr<const PackageJson> pkg = std::move(*nearest);
  if (!pkg) return Redirect{};
  // Replacement maps: earlier fields win per key.
  const std::vector<const boost::json::object*>& maps = pkg->replacement_maps;
  if (maps.empty()) return Redirect{};
  auto rel = paths::relative_to(path, pkg->dir);
  if (!rel) return Redirect{};

  std::string keys[3];
  std::size_t nkeys = 0;
  // The spellings to try, the exact one first: "./lib/a.js" also tries "./lib/a", while "./lib/a"
  // also tries "./lib/a.js" and "./lib/a.json".
  keys[nkeys++] = "./" + *rel;
  const std::string& k = keys[0];
  if (k.ends_with(".js")) {
    keys[nkeys++] = k.substr(0, k.size() - 3);
  } else if (k.ends_with(".json")) {
    keys[nkeys++] = k.substr(0, k.size() - 5);
  } else {
    keys[nkeys++] = k + ".js";
    keys[nkeys++] = k + ".json";
  }
  // Keys are the outer loop, so the exact spelling in a later map beats an alternative spelling in
  // an earlier one.
  for (std::size_t i = 0; i < nkeys; ++i) {
    const boost::json::value* value = nullptr;
    for (auto* m : maps) {
      if (auto it = m->find(keys[i]); it != m->end()) {
        value = &it->value();
        break;
      }
    }
    if (!value) continue;
    // A replacement is taken relative to the package directory, not to the directory of the file
    // being replaced.
    if (value->is_string())
      return Redirect{Redirect::Kind::Replace,
                      support::paths::join(pkg->dir, strip_dot_slash(view(value->get_string())))};
    // `false` maps the file to an empty module. A value of another type has no effect, and the
    // next spelling is tried.
    if (value->is_bool() && !value->get_bool()) return Redirect{Redirect::Kind::Empty, {}};
  }
  return Redirect{};
}

// `subpath` is "." for the package itself. An `exports` map that has no match, or whose target is
// not on disk, does not end the search: the main entry or the plain subpath is tried next. A
// target that leaves the package does end it.
ResolveResult Resolver::resolve_in_package(std::string_view dir, std::string_view subpath,
                                           const ResolveRequest& request) const {
  auto read = read_package_json(dir);
  if (!read) return std::unexpected(std::move(read.error()));
  const boost::json::object* doc = as_object(*read);
  if (doc) {
    if (const PackageMap* map = (*read)->exports.get()) {
      const std::vector<std::string>* conditions = &config_.conditions;
      // Declared outside the name check because `conditions` may point to it until the match below
      // is done.
      std::vector<std::string> without_import;
      if (!config_.cjs_only_packages.empty()) {
        auto* name = support::json::find_string(*doc, "name");
        if (name && std::find(config_.cjs_only_packages.begin(), config_.cjs_only_packages.end(), view(*name)) !=
                        config_.cjs_only_packages.end()) {
          // Packages listed as CommonJS-only are matched without the "import" condition; the order
          // of the others is kept.
          for (const auto& c : config_.conditions)
            if (c != "import") without_import.push_back(c);
          conditions = &without_import;
        }
      }
      if (auto m = map->map().match(subpath, *conditions)) {
        std::string target = exports::substitute_pattern(m->target, m->matched);
        // Checked after substitution, since the matched part comes from the requested subpath and
        // can change where the target leads.
        if (!stays_inside_package(target)) return std::unexpected(escaping_target(request, "exports", target));
        std::string path = support::paths::join(dir, strip_dot_slash(target));
        if (auto f = probe_file_or_index(path, request.platform, config_))
          return Resolution{Resolution::File{std::move(*f)}};
      }
    }
  }

  if (subpath == ".") {
    std::string_view main = "index";
    if (doc) {
      // The first field holding a non-empty string wins. If "browser" is an object and "main" is
      // "./lib/a.js", the object is passed over here and serves only as a replacement map. Without
      // such a field, "index" is used.
      for (const auto& field : config_.main_fields) {
        if (auto* s = support::json::find_string(*doc, field); s && !s->empty()) {
          main = view(*s);
          break;
        }
      }
    }
    if (!main_stays_inside(*this, dir, main)) return std::unexpected(escaping_target(request, "main entry", main));
    std::string path = support::paths::join(dir, strip_dot_slash(main));
    // The replacement maps come before the disk probe, so a main entry that exists can still be
    // swapped or emptied.
    auto redirect = browser_redirect(path);
    if (!redirect) return std::unexpected(std::move(redirect.error()));
    if (redirect->kind == Redirect::Kind::Empty) return Resolution{Resolution::Empty{}};
    if (redirect->kind == Redirect::Kind::Replace) return resolve_candidate(redirect->path, request);
    if (auto f = probe_file_or_index(path, request.platform, config_))
      return Resolution{Resolution::File{std::move(*f)}};
    return std::unexpected(error::unresolved(request, "package main entry not found on disk"));
  }

  std::string path = support::paths::join(dir, strip_dot_slash(subpath));
  auto redirect = browser_redirect(path);
  if (!redirect) return std::unexpected(std::move(redirect.error()));
  if (redirect->kind == Redirect::Kind::Empty) return Resolution{Resolution::Empty{}};
  if (redirect->kind == Redirect::Kind::Replace) return resolve_candidate(redirect->path, request);
  return resolve_candidate(path, request);
}

// Matches the specifier against `imports` of the package that encloses the origin. Unlike
// `exports` above, a miss is final: there is no other place to look for such a specifier.
ResolveResult Resolver::resolve_subpath_import(const ResolveRequest& request) const {
  constexpr std::string_view no_package = "no enclosing package.json for subpath import";
  // The origin may be a directory or a file; for a file the search starts in its parent.
  std::optional<std::string_view> start =
      fs::is_directory(request.origin) ? std::optional(request.origin) : support::paths::parent(request.origin);
  if (!start) return std::unexpected(error::unresolved(request, no_package));
  auto nearest = nearest_package(*start);
  if (!nearest) return std::unexpected(std::move(nearest.error()));
  std::shared_ptr<const PackageJson> pkg = std::move(*nearest);
  if (!pkg) return std::unexpected(error::unresolved(request, no_package));
  const PackageMap* imports = as_object(pkg) ? pkg->imports.get() : nullptr;
  if (!imports) return std::unexpected(error::unresolved(request, "enclosing package has no `imports` field"));
  auto m = imports->map().match(request.specifier, config_.conditions);
  if (!m) return std::unexpected(error::unresolved(request, "subpath import not matched by `imports`"));
  std::string target = exports::substitute_pattern(m->target, m->matched);
  // A target starting with "." or "/" is a path inside the package; any other names a package and
  // is resolved as a bare specifier from the same origin.
  if (target.starts_with('.') || target.starts_with('/')) {
    if (!stays_inside_package(target)) return std::unexpected(escaping_target(request, "imports", target));
    std::string path = support::paths::join(pkg->dir, strip_dot_slash(target));
    if (auto f = probe_file_or_index(path, request.platform, config_))
      return Resolution{Resolution::File{std::move(*f)}};
    return std::unexpected(error::unresolved(request, "subpath import target not found on disk"));
  }
  return resolve_bare(ResolveRequest{request.origin, target, request.platform});
}

}  // namespace solvane_resolver
