#pragma once
// Module resolution: maps a specifier written in a module, the module's path and a target
// platform to a source file, an asset with its scale variants, an empty module, a polyfill or an
// external module, the way Zoruz Native and Expo projects lay out node_modules.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "solvane/resolver/error.h"
#include "solvane/resolver/overlay.h"

namespace solvane_resolver {

// One compiled blockList pattern (a JavaScript RegExp source); copies share the compiled form.
struct BlockPattern {
  struct Compiled;
  std::string source;
  std::shared_ptr<const Compiled> compiled;

  // Unanchored search in `text`; a search that exceeds the match limit counts as no match.
  bool search(std::string_view text) const;
  // None when the engine rejects the source.
  static std::optional<BlockPattern> compile(std::string_view source);
};

struct ResolverConfig {
  std::vector<std::string> source_exts;  // without the dot, in probing order
  std::vector<std::string> main_fields;  // package.json fields naming the main entry, by priority
  std::vector<std::string> conditions;   // accepted exports/imports conditions ("default" always)
  std::vector<std::string> node_modules_paths;
  std::vector<std::pair<std::string, std::string>> aliases;         // (package name, replacement)
  std::vector<std::pair<std::string, std::string>> prefix_aliases;  // (prefix, replacement)
  // (specifier, replacement): tsconfig.json exact `paths` keys, matched against the whole
  // specifier (a key may itself hold "/"), tried after `aliases`.
  std::vector<std::pair<std::string, std::string>> exact_aliases;
  std::vector<std::string> asset_exts;
  std::vector<double> asset_scales;
  std::string asset_url_prefix;
  std::vector<std::string> server_externals;
  std::vector<std::string> singleton_packages;
  std::vector<std::string> cjs_only_packages;
  std::vector<BlockPattern> block_list;
  std::vector<std::pair<std::string, std::string>> extra_node_modules;  // (package name, directory)
  bool prefer_native = false;
  bool canonicalize_paths = true;
  bool server_build = false;

  static ResolverConfig expo_native();  // ios, android
  static ResolverConfig expo_web();     // web
  // Folds the project's customisations in: optional lists replace, the others are appended;
  // blockList sources that do not compile are dropped.
  void apply_overlay(const ResolverOverlay& overlay);
};

struct AssetResolution {
  std::string path;                // as requested, without a scale suffix; need not exist
  std::vector<std::string> files;  // existing variants, ascending scale
  std::vector<double> scales;      // scale of each entry of `files`
  std::string name;                // file name without its last extension
  std::string type;                // the extension, without the dot

  bool operator==(const AssetResolution&) const = default;
};

struct ResolveRequest {
  std::string_view origin;     // path of the importing file
  std::string_view specifier;  // as written in the source
  std::uint8_t platform = 0;   // 0 web, 1 ios, 2 android
};

struct Resolution {
  struct File {
    std::string path;
    bool operator==(const File&) const = default;
  };
  struct Empty {
    bool operator==(const Empty&) const = default;
  };
  struct Polyfill {
    std::string name;
    bool operator==(const Polyfill&) const = default;
  };
  struct External {
    std::string name;
    bool operator==(const External&) const = default;
  };
  struct Asset {
    AssetResolution asset;
    bool operator==(const Asset&) const = default;
  };
  std::variant<File, Empty, Polyfill, External, Asset> kind;

  bool operator==(const Resolution&) const = default;
};

using ResolveResult = std::expected<Resolution, error::ResolveError>;

struct PackageJson;

// One resolver serves one graph build; `resolve` may run on many threads at once. The resolution
// and package.json caches live as long as the resolver and are never invalidated.
class Resolver {
 public:
  Resolver(std::string root, ResolverConfig config);
  Resolver(Resolver&&) noexcept;
  Resolver& operator=(Resolver&&) noexcept;
  ~Resolver();

  const std::string& root() const { return root_; }
  const ResolverConfig& config() const { return config_; }

  ResolveResult resolve(const ResolveRequest& request) const;
  // The asset and its variants when `path` has an asset extension; real paths are not taken.
  std::optional<AssetResolution> asset_resolution(std::string_view path) const;

  // Where the file at the absolute path `path` is opened or examined from: the descriptor of its
  // directory (opened once for the resolver's lifetime) and its name there, or AT_FDCWD and the
  // path itself when the directory has no descriptor.
  std::pair<int, std::string_view> file_in_directory(std::string_view path) const;

  // The package.json in `dir`: none when there is none, an error when it cannot be read or parsed.
  std::expected<std::shared_ptr<const PackageJson>, error::ResolveError> read_package_json(std::string_view dir) const;

 private:
  struct Caches;
  struct Redirect;

  ResolveResult dispatch(const ResolveRequest& request) const;
  ResolveResult resolve_relative(const ResolveRequest& request) const;
  // The path a relative or absolute specifier names; none when the origin has no directory.
  static std::optional<std::string> relative_target(const ResolveRequest& request);
  ResolveResult resolve_relative_path(std::string_view candidate, const ResolveRequest& request) const;
  ResolveResult resolve_bare(const ResolveRequest& request) const;
  ResolveResult resolve_candidate(std::string_view path, const ResolveRequest& request) const;
  ResolveResult resolve_in_package(std::string_view dir, std::string_view subpath, const ResolveRequest& request) const;
  ResolveResult resolve_subpath_import(const ResolveRequest& request) const;
  std::expected<Redirect, error::ResolveError> browser_redirect(std::string_view path) const;
  // The package.json of the nearest directory at or above `start` that has one (null when none).
  std::expected<std::shared_ptr<const PackageJson>, error::ResolveError> nearest_package(std::string_view start) const;
  std::string real_path(std::string_view path) const;
  std::optional<std::string> real_directory(std::string_view dir) const;

  std::string root_;
  ResolverConfig config_;
  std::unique_ptr<Caches> caches_;
};

// `path` itself when it is a regular file, else the first existing "{name}.{platform}.{ext}",
// "{name}.native.{ext}" (not on web, only with `prefer_native`) or "{name}.{ext}", extension-major.
std::optional<std::string> probe_file(std::string_view path, std::uint8_t platform,
                                      const std::vector<std::string>& exts, bool prefer_native);
// `probe_file` on `dir`/index.
std::optional<std::string> probe_index(std::string_view dir, std::uint8_t platform,
                                       const std::vector<std::string>& exts, bool prefer_native);

struct PackageSpecifier {
  std::string_view name;           // "lodash", "@scope/pkg"
  std::string_view first_segment;  // the scope for scoped names, else the name
  std::string subpath;             // "." or "./rest"
};
PackageSpecifier split_package_specifier(std::string_view specifier);

// The text without a leading "./" (texts shorter than two bytes unchanged).
std::string_view strip_dot_slash(std::string_view text);

// Whether a package target (after its pattern is filled in) names a path inside the package
// directory: not absolute, and no ".." segment climbs above the directory (read lexically).
bool stays_inside_package(std::string_view target);

// The sorted Node.js built-in module names.
bool is_node_builtin(std::string_view name);

namespace asset {
// The existing variants of the asset at `path` (plain file and "@{scale}x" files), ascending
// scale; none when the name already carries a scale, has no extension or nothing exists.
std::optional<AssetResolution> resolve_asset(std::string_view path, const std::vector<double>& scales);
}  // namespace asset

}  // namespace solvane_resolver
