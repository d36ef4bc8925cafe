/*
 * Builds the module resolver of one build and turns the configured entry into a module id. The
 * setup fills one `ResolverConfig` in steps: the platform preset, the `node_modules` directories,
 * the `tsconfig.json` aliases and last the overlay, which therefore sees the results of the
 * earlier steps. Resolving the entry needs a resolver made from the same options, because both
 * work from the same project root. Input that cannot be read or used adds nothing to the config,
 * and an entry that resolves to no file comes back unchanged.
 */
#include "solvane/graph/resolver_setup.h"

#include "support/files.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/unicode.h"

namespace solvane_graph::builder {
namespace {

using solvane_resolver::ResolverConfig;
namespace paths = support::paths;

// For one ancestor the nested store directories are listed before the `node_modules` that holds
// them: `/a/node_modules/.pnpm/node_modules`, then `/a/node_modules`. They are looked for only
// where the outer directory exists.
std::vector<std::string> node_modules_roots(std::string_view root) {
  std::vector<std::string> out;
  paths::Ancestors walk(root);
  while (auto dir = walk.next()) {
    std::string nm = paths::join(*dir, "node_modules");
    if (!paths::is_dir(nm)) continue;
    for (std::string_view inner : {".pnpm/node_modules", ".bun/node_modules"}) {
      std::string p = paths::join(nm, inner);
      if (paths::is_dir(p)) out.push_back(std::move(p));
    }
    // `nm` may be moved only here, since the joins in the loop above still read it.
    out.push_back(std::move(nm));
  }
  return out;
}

void add_tsconfig_aliases(std::string_view root, ResolverConfig& config) {
  auto text = support::files::read_file(paths::join(root, "tsconfig.json"));
  // A missing file, invalid UTF-8 or JSON that does not parse to an object leaves the config
  // without aliases and is not an error.
  if (!text || !support::unicode::is_valid_utf8(*text)) return;
  auto doc = support::json::parse(*text);
  if (!doc || !doc->is_object()) return;
  const auto* options = support::json::find_object(doc->get_object(), "compilerOptions");
  std::string base;
  // Alias targets are relative to `baseUrl`, or to the root when that option or the whole
  // `compilerOptions` object is absent.
  if (const auto* url = options ? support::json::find_string(*options, "baseUrl") : nullptr)
    base = paths::join(root, support::json::view(*url));
  else
    base = paths::join(root, ".");
  const auto* entries = options ? support::json::find_object(*options, "paths") : nullptr;
  if (!entries) return;
  for (const auto& kv : *entries) {
    if (!kv.value().is_array()) continue;
    const auto& targets = kv.value().get_array();
    // Only the first target of a pattern is used; later ones in the array are not read.
    if (targets.empty() || !targets[0].is_string()) continue;
    std::string_view key(kv.key().data(), kv.key().size());
    std::string_view target = support::json::view(targets[0].get_string());
    const bool key_star = key.find('*') != std::string_view::npos;
    const bool target_star = target.find('*') != std::string_view::npos;
    if (!key_star && !target_star) {
      config.exact_aliases.emplace_back(std::string(key), paths::join(base, target));
    } else if (key.ends_with('*') && !target.empty() && target.ends_with('*')) {
      std::string dir = paths::join(base, target.substr(0, target.size() - 1));
      config.prefix_aliases.emplace_back(std::string(key.substr(0, key.size() - 1)), normalize_alias_dir(dir));
    }
  }
}

}  // namespace

// Works on components alone and does not touch the disk: `/a/./b/../c` grows to `/a/b`, shrinks to
// `/a/` and ends as `/a/c/`.
std::string normalize_alias_dir(std::string_view path) {
  std::string out;
  paths::Components components(path);
  while (auto c = components.next()) {
    switch (c->kind) {
      case paths::ComponentKind::root:
        out = "/";
        break;
      case paths::ComponentKind::cur_dir:
        break;
      case paths::ComponentKind::parent_dir: {
        // Remove the last name; the "/" before it stays.
        std::string_view v = out;
        while (v.size() > 1 && v.back() == '/') v.remove_suffix(1);
        // There is no name to remove at the root or in an empty path, so `/..` stays `/` and a
        // leading `..` is dropped.
        if (v == "/" || v.empty()) break;
        auto slash = v.rfind('/');
        out.resize(slash == std::string_view::npos ? 0 : slash + 1);
        break;
      }
      case paths::ComponentKind::normal:
        if (!out.empty() && out.back() != '/') out.push_back('/');
        out.append(c->text);
        break;
    }
  }
  if (out.empty() || out.back() != '/') out.push_back('/');
  return out;
}

solvane_resolver::Resolver setup_resolver(const BuildOptions& options) {
  ResolverConfig config =
      options.platform == Platform::Web ? ResolverConfig::expo_web() : ResolverConfig::expo_native();
  config.server_build = options.server;
  // The directory walk and `tsconfig.json` use the canonical root, while the resolver itself
  // receives the root as given in the options.
  const std::string root = paths::canonicalize_or_keep(options.project_root);
  config.node_modules_paths = node_modules_roots(root);
  add_tsconfig_aliases(root, config);
  config.apply_overlay(options.resolver_overlay);
  return solvane_resolver::Resolver(options.project_root, std::move(config));
}

ModuleId resolve_entry(const solvane_resolver::Resolver& resolver, const BuildOptions& options) {
  const std::string& entry = options.entry;
  if (paths::is_file(entry)) return entry;

  // The entry relative to the root (component-wise), or the entry itself outside it.
  std::string specifier = entry;
  {
    paths::Components e(entry), r(options.project_root);
    bool under = true;
    std::optional<paths::Component> ec = e.next();
    // Comparing whole components keeps `/app` from matching `/application/x`. When the root runs
    // out, `ec` holds the entry's first component below it, so `/app/src/index` under `/app`
    // becomes `src/index`.
    for (auto rc = r.next(); rc; rc = r.next(), ec = e.next()) {
      if (!ec || *ec != *rc) {
        under = false;
        break;
      }
    }
    if (under) {
      specifier.clear();
      for (; ec; ec = e.next()) {
        if (!specifier.empty()) specifier.push_back('/');
        specifier.append(ec->text);
      }
    }
  }
  // An origin inside the root, so that the root is the origin's directory.
  const std::string origin = paths::join(options.project_root, "package.json");
  const auto platform = static_cast<std::uint8_t>(options.platform);
  auto as_file = [](const solvane_resolver::ResolveResult& r) -> std::optional<std::string> {
    if (!r) return std::nullopt;
    if (auto* f = std::get_if<solvane_resolver::Resolution::File>(&r->kind)) return f->path;
    return std::nullopt;
  };
  // As a path first (extensionless files, directories with an index or package.json) ...
  const std::string joined = paths::is_absolute(specifier) ? specifier : "./" + specifier;
  auto by_path = resolver.resolve({origin, joined, platform});
  if (auto f = as_file(by_path)) return *f;
  // ... then as a package specifier such as "some-router/entry".
  if (!by_path) {
    // Tried only when the path lookup failed outright. A path that resolved to something other
    // than a file skips this step and gives the entry unchanged.
    if (auto f = as_file(resolver.resolve({origin, specifier, platform}))) return *f;
  }
  return entry;
}

}  // namespace solvane_graph::builder
