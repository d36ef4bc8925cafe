#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "solvane/graph/asset_module.h"
#include "solvane/graph/builder.h"
#include "solvane/graph/cache.h"
#include "solvane/graph/context_template.h"
#include "solvane/graph/context_walk.h"
#include "solvane/graph/incremental.h"
#include "solvane/graph/srcmap.h"
#include "solvane/graph/transform/transform.h"
#include "support/digest.h"
#include "support/env.h"
#include "support/files.h"
#include "support/json.h"
#include "support/json_canonical.h"
#include "support/paths.h"
#include "support/unicode.h"

namespace solvane_graph::builder {
namespace {

constexpr std::string_view registry_specifier = "@zoruz-native/assets-registry/registry";

ProcessedModule empty_module(const ModuleId& id) {
  ProcessedModule result;
  result.module.path = id;
  return result;
}

ProcessedModule generated_module(const ModuleId& id, std::string code) {
  ProcessedModule result;
  result.module.path = id;
  result.module.code = std::move(code);
  return result;
}

// A module that failed to build throws when it is required, so that the app stops where the
// fault is rather than running on with an empty module.
ProcessedModule degraded_module(const ModuleId& id, std::string message, std::optional<std::string> frame = {}) {
  ProcessedModule result = generated_module(id, throwing_module_code("module " + id + " failed to build: " + message));
  result.issues.push_back(BuildIssue{id, std::move(message), std::nullopt, std::move(frame)});
  return result;
}

// A failed read of a module's file, naming the file.
BuildError io_error(const ModuleId& id, const support::Error& error) {
  const int code = error.os_code();
  if (code != 0)
    return BuildError{std::error_code(code, std::system_category()),
                      "read " + id + ": " + support::Error::from_errno(code).message()};
  return BuildError{std::make_error_code(std::errc::io_error), "read " + id + ": " + error.to_string()};
}

std::string not_utf8_message(const ModuleId& id, std::string_view bytes) {
  const std::size_t offset = support::unicode::first_invalid_utf8(bytes).value_or(0);
  return id + " is not valid UTF-8 (invalid byte at offset " + std::to_string(offset) + ")";
}

// The text after the last "." of the last component, for names that have one (not ".." and not
// a name whose only "." is its first character).
std::optional<std::string_view> extension_of(std::string_view path) {
  auto name = support::paths::file_name(path);
  if (!name) return std::nullopt;
  std::size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

bool is_css_module(std::string_view path) {
  auto ext = extension_of(path);
  if (!ext || (*ext != "css" && *ext != "scss" && *ext != "sass" && *ext != "less")) return false;
  std::string_view name = *support::paths::file_name(path);
  std::string_view stem = name.substr(0, name.size() - ext->size() - 1);
  return stem.size() > 6 && stem.ends_with(".module");
}

bool carries_no_script(std::string_view ext) {
  static constexpr std::string_view exts[] = {"png",  "jpg",  "gif",  "svg",  "bmp",  "ttf",  "otf",  "eot",
                                              "mp3",  "mp4",  "wav",  "ogg",  "m4a",  "css",  "jpeg", "webp",
                                              "woff", "wasm", "scss", "sass", "less", "woff2"};
  for (std::string_view e : exts)
    if (e == ext) return true;
  return false;
}

std::string_view platform_text(Platform platform) {
  switch (platform) {
    case Platform::Ios:
      return "ios";
    case Platform::Android:
      return "android";
    case Platform::Web:
      break;
  }
  return "web";
}

// Whether a key of the (valid) JSON text reads "__proto__", escapes decoded: as an object
// literal key it would set the prototype instead of making an own property.
bool has_proto_key(std::string_view text) {
  std::string decoded;
  for (std::size_t i = text.find('"'); i != std::string_view::npos; i = text.find('"', i)) {
    decoded.clear();
    auto end = support::json::read_string_literal(text, i, decoded);
    if (!end) return true;  // not expected in checked JSON; the careful form costs nothing then
    std::size_t next = *end;
    while (next < text.size() && (text[next] == ' ' || text[next] == '\t' || text[next] == '\n' || text[next] == '\r'))
      ++next;
    if (next < text.size() && text[next] == ':' && decoded == "__proto__") return true;
    i = *end;
  }
  return false;
}

// The module text of a JSON file: the JSON itself as an expression, or, when a key would set a
// prototype, the text read through JSON.parse so that the key stays an own property.
std::string json_module_code(std::string_view text) {
  if (!has_proto_key(text)) return "module.exports = " + std::string(text) + ";";
  std::string code = "module.exports = JSON.parse(";
  support::json::write_json_string(code, text);
  code += ");";
  return code;
}

std::optional<std::string_view> directory_of(std::string_view path) { return support::paths::parent(path); }

// The module's dynamic imports, less those it also loads statically: a slot with more rewritten
// calls than the source has `import()` calls of its specifier is also a static `require` (an
// `import` declaration, a `require` call), and its module must be there when this one runs.
std::vector<ModuleId> async_only_dependencies(std::span<const std::pair<std::string, std::uint32_t>> dynamic,
                                              std::span<const scanner::ScannedDependency> slots,
                                              std::span<const std::uint32_t> uses, std::span<const ModuleId> resolved) {
  std::unordered_map<std::string_view, std::uint32_t> dynamic_calls;
  std::vector<std::string> specifiers;
  for (const auto& [specifier, count] : dynamic) {
    dynamic_calls.emplace(specifier, count);
    specifiers.push_back(specifier);
  }
  std::unordered_set<std::string_view> static_ids;
  for (std::size_t i = 0; i < slots.size() && i < uses.size() && i < resolved.size(); ++i) {
    auto it = dynamic_calls.find(slots[i].specifier);
    if (uses[i] > (it == dynamic_calls.end() ? 0 : it->second)) static_ids.insert(resolved[i]);
  }
  std::vector<ModuleId> out = map_dependency_slots(specifiers, slots, resolved);
  std::erase_if(out, [&](const ModuleId& id) { return static_ids.contains(id); });
  return out;
}

}  // namespace

std::string throwing_module_code(std::string_view message) {
  std::string code = "throw new Error(";
  support::json::write_json_string(code, message);
  code += ");\n";
  return code;
}

SyntaxFlags detect_syntax(std::string_view path, std::string_view source) {
  auto ext = extension_of(path);
  if (!ext) return {};
  if (*ext == "ts" || *ext == "cts" || *ext == "mts") return {false, true, false};
  if (*ext == "tsx") return {true, true, false};
  if (*ext == "js" || *ext == "jsx" || *ext == "mjs" || *ext == "cjs") {
    std::string_view head = support::unicode::truncate_at_boundary(source, 1024);
    return {true, false, head.find("@flow") != std::string_view::npos};
  }
  return {};
}

ModuleId resolve_dependency(const solvane_resolver::Resolver& resolver, std::uint8_t platform, std::string_view origin,
                            const scanner::ScannedDependency& dependency, std::vector<BuildIssue>& issues) {
  using solvane_resolver::Resolution;
  auto answer = resolver.resolve(solvane_resolver::ResolveRequest{origin, dependency.specifier, platform});
  if (!answer) {
    std::string message = "unresolved dependency `" + dependency.specifier + "` imported from " + std::string(origin);
    // A file the project's blockList refused was found: say so, and by which setting.
    if (const auto* refused = std::get_if<solvane_resolver::error::ResolveError::Unresolved>(&answer.error().kind);
        refused && refused->reason.starts_with("blocked by"))
      message += ": " + refused->reason + " (resolver.blockList in krova.config.js)";
    // A manifest that cannot be read is named with its error, which no file probe explains.
    if (std::holds_alternative<solvane_resolver::error::ResolveError::InvalidPackageJson>(answer.error().kind))
      message += ": " + answer.error().display();
    issues.push_back(BuildIssue{std::string(origin), std::move(message), dependency.specifier, std::nullopt});
    return std::string("\0unresolved:", 12) + dependency.specifier;
  }
  return std::visit(
      [&](const auto& kind) -> ModuleId {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, Resolution::File>) return kind.path;
        if constexpr (std::is_same_v<Kind, Resolution::Asset>) return kind.asset.path;
        if constexpr (std::is_same_v<Kind, Resolution::Empty>) return std::string("\0empty:", 7) + dependency.specifier;
        if constexpr (std::is_same_v<Kind, Resolution::Polyfill>) return std::string("\0polyfill:", 10) + kind.name;
        if constexpr (std::is_same_v<Kind, Resolution::External>) return std::string("\0node:", 6) + kind.name;
      },
      answer->kind);
}

ProcessedModule make_external_stub(const ModuleId& id, std::string_view name) {
  std::string code = "module.exports = $$require_external(";
  support::json::write_json_string(code, name);
  code += ");\n";
  return generated_module(id, std::move(code));
}

ProcessedModule build_context_module(const ModuleId& id, const ContextRequest& request) {
  const ContextParams& params = request.params;
  auto filter = context_walk::compile_filter(params.filter, params.flags);
  if (!filter) {
    if (support::env::flag("SOLVANE_VERBOSE"))
      std::fprintf(stderr, "solvane: bad require.context filter /%s/%s: %s\n", params.filter.c_str(),
                   params.flags.c_str(), filter.error().to_string().c_str());
    return empty_module(id);
  }
  context_walk::WalkState state{request.directory, params.recursive, &*filter, {}};
  context_walk::walk_dir(request.directory, params.recursive, state);
  auto text = context_template::render(params.mode, request.directory, state.files);
  if (!text) return degraded_module(id, text.error());
  scanner::RewriteOutput rewritten = scanner::rewrite_and_collect_with_origin(*text, request.directory);

  ProcessedModule result = generated_module(id, std::move(rewritten.code));
  // The slots are the matched files in sorted order (each getter names one file); the ids come
  // from the walk itself, since the template holds them JSON-escaped.
  std::vector<std::string> files = std::move(state.files);
  std::sort(files.begin(), files.end());
  if (files.size() == rewritten.dependencies.size()) {
    result.module.dependencies = std::move(files);
  } else {
    for (auto& dep : rewritten.dependencies) result.module.dependencies.push_back(std::move(dep.specifier));
  }
  // The lazy modes load each file through its slot when asked: they are async dependencies.
  if (params.mode == "lazy" || params.mode == "lazy-once")
    result.module.async_dependencies = result.module.dependencies;
  return result;
}

namespace {

// A source file read for processing, with its content version and, when the file's last change
// was already settled (see settled_stamp), its stamp.
struct ReadSource {
  std::string bytes;
  std::uint64_t version = 0;
  std::optional<support::files::FileStamp> stamp;
  FileIdentity file;
};

FileIdentity identity_of(const support::files::FileStamp& stamp) { return {stamp.device, stamp.inode}; }

// A file whose status changed this recently may change again within the same tick of the
// file-time clock, leaving the stamp as it was; such a file is read again by the next build.
constexpr std::uint64_t settle_ns = 2'000'000'000;

std::optional<support::files::FileStamp> settled_stamp(const support::files::FileStamp& stamp) {
  if (stamp.ctime_ns == 0 || stamp.ctime_ns + settle_ns >= support::files::now_ns()) return std::nullopt;
  return stamp;
}

// The modules that need no transform: a finished module for assets, style-sheet stubs, JSON and
// files that carry no script; none for a source file, which is read next.
std::expected<std::optional<ProcessedModule>, BuildError> classify_module(const solvane_resolver::Resolver& resolver,
                                                                          const BuildOptions& options,
                                                                          const ModuleId& id) {
  const auto platform = static_cast<std::uint8_t>(options.platform);
  const std::optional<std::string_view> dir = directory_of(id);

  // An asset: its registration module, whose one dependency (the registry) is resolved here.
  if (auto asset = resolver.asset_resolution(id)) {
    std::string text = asset_module::generate(*asset, platform, options.server_root, resolver.config().asset_url_prefix,
                                              registry_specifier);
    scanner::RewriteOutput rewritten = scanner::rewrite_and_collect_with_origin(text, dir);
    ProcessedModule result = generated_module(id, std::move(rewritten.code));
    for (const auto& dep : rewritten.dependencies)
      result.module.dependencies.push_back(resolve_dependency(resolver, platform, id, dep, result.issues));
    return result;
  }
  // A style sheet on a native platform: an empty stub.
  if (options.platform != Platform::Web && is_css_module(id))
    return generated_module(id, "module.exports={ unstable_styles: {} };");

  const std::optional<std::string_view> ext = extension_of(id);
  // JSON: checked, so that a broken file degrades instead of breaking the bundle.
  if (ext && *ext == "json") {
    support::files::FileStamp stamp;
    auto bytes = support::files::read_file(id, stamp);
    if (!bytes) return std::unexpected(io_error(id, bytes.error()));
    ProcessedModule result = [&] {
      if (!support::unicode::is_valid_utf8(*bytes)) return degraded_module(id, not_utf8_message(id, *bytes));
      std::string_view text = *bytes;
      while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
      text = support::unicode::trim(text);
      if (auto error = support::json::check_syntax(text))
        return degraded_module(id, "invalid JSON in " + id + ": " + error->to_string());
      return generated_module(id, json_module_code(text));
    }();
    result.module.file = identity_of(stamp);
    return result;
  }
  // A file that carries no script: an empty module.
  if (ext && carries_no_script(*ext)) return empty_module(id);
  return std::nullopt;
}

// Reads a source file: its bytes, their content version and the file's stamp.
std::expected<ReadSource, BuildError> read_source(const solvane_resolver::Resolver& resolver, const ModuleId& id) {
  support::files::FileStamp stamp;
  const auto [dir, name] = resolver.file_in_directory(id);
  auto bytes = support::files::read_file_at(dir, name, stamp);
  if (!bytes) return std::unexpected(io_error(id, bytes.error()));
  const std::uint64_t version = support::content_hash(*bytes);
  return ReadSource{std::move(*bytes), version, settled_stamp(stamp), identity_of(stamp)};
}

// What the cache keeps of a transform's output: the dynamic-import specifiers, the code with its
// dependencies rewritten, and the source map to match. The in-process route printed them so; the
// Babel route's text is rewritten here and its map shifted.
cache::CacheEntry rewrite_output(transform::TransformOutput& output, std::string_view source,
                                 std::optional<std::string_view> dir) {
  cache::CacheEntry entry;
  entry.async_specifiers = scanner::count_async_specifiers(source);
  if (output.dependencies) {
    entry.code = std::move(output.code);
    entry.map = std::move(output.map);
    entry.dependencies = std::move(output.dependencies->dependencies);
    entry.uses = std::move(output.dependencies->uses);
  } else {
    scanner::RewriteOutput rewritten = scanner::rewrite_and_collect_with_origin(output.code, dir, true);
    if (output.map) entry.map = srcmap::adjust_for_rewrites(*output.map, output.code, rewritten.edits);
    entry.code = std::move(rewritten.code);
    entry.dependencies = std::move(rewritten.dependencies);
    entry.uses = std::move(rewritten.uses);
  }
  // Checked here, on the worker, so that the bundle map need not check it on its one thread.
  if (entry.map) entry.map_canonical = output.map_canonical || support::json::is_canonical(*entry.map);
  return entry;
}

// The transform input of a module as far as it follows from the build's options alone.
transform::TransformInput options_input(const BuildOptions& options, const ModuleId& id) {
  transform::TransformInput input;
  input.filename = id;
  input.project_root = options.project_root;
  input.platform = platform_text(options.platform);
  input.plugins = options.plugins;
  input.env = &options.build_env;
  input.source_map = options.source_map;
  input.minify = options.minify;
  // Refresh registration serves hot updates, which only a development bundle's runtime applies
  // (and only its runtime defines `$RefreshReg$`): a production module gets none.
  input.zoruz_refresh = options.zoruz_refresh && options.dev;
  return input;
}

// The policy's fingerprint as a memo key takes it; none when the policy cannot tell one.
std::optional<std::string> memo_policy(const BuildOptions& options) {
  if (!options.policy) return std::string("none");
  return options.policy->fingerprint();
}

// The memo key of `id` with `stamp` in a build of `options`. The inputs a build's files share are
// hashed once per thread and reused while they stay the same (comparing them costs far less).
std::string memo_key_of(const BuildOptions& options, std::string_view policy, const ModuleId& id,
                        const support::files::FileStamp& stamp) {
  thread_local std::optional<cache::MemoKeys> keys;
  const transform::TransformInput input = options_input(options, id);
  if (!keys || !keys->serves(input, options.force_babel, policy)) keys.emplace(input, options.force_babel, policy);
  return keys->key(id, stamp);
}

// The module a transform's cache entry makes: its code and map, its dependencies resolved.
ProcessedModule module_from_entry(const solvane_resolver::Resolver& resolver, const BuildOptions& options,
                                  const ModuleId& id, cache::CacheEntry& entry, std::uint64_t version,
                                  std::optional<support::files::FileStamp> stamp) {
  const auto platform = static_cast<std::uint8_t>(options.platform);
  ProcessedModule result;
  result.version = version;
  result.stamp = stamp;
  result.module.path = id;
  result.module.code = std::move(entry.code);
  result.module.map = std::move(entry.map);
  result.module.map_canonical = entry.map_canonical;

  // Resolve the dependencies, then mark those that only dynamic imports reach.
  result.module.dependencies.reserve(entry.dependencies.size());
  for (const scanner::ScannedDependency& dep : entry.dependencies) {
    if (dep.context) {
      result.module.dependencies.push_back(dep.specifier);
      result.context_modules.emplace_back(dep.specifier, *dep.context);
    } else {
      result.module.dependencies.push_back(resolve_dependency(resolver, platform, id, dep, result.issues));
    }
  }
  if (!entry.async_specifiers.empty())
    result.module.async_dependencies =
        async_only_dependencies(entry.async_specifiers, entry.dependencies, entry.uses, result.module.dependencies);
  return result;
}

// The steps after reading: decode, transform (through the cache), rewrite and resolve.
ProcessedModule transform_source(const solvane_resolver::Resolver& resolver, const BuildOptions& options,
                                 const ModuleId& id, const ReadSource& read, bool remember) {
  const std::optional<std::string_view> dir = directory_of(id);
  const std::uint64_t version = read.version;
  // Decode: a file that is not UTF-8 degrades.
  if (!support::unicode::is_valid_utf8(read.bytes)) return degraded_module(id, not_utf8_message(id, read.bytes));
  const std::string& source = read.bytes;

  // The syntax the file's name and text ask for, the module policy's decision, the transform input.
  const SyntaxFlags syntax = detect_syntax(id, source);
  policy::PolicyDecision decision;
  if (options.policy)
    decision =
        options.policy->decide(policy::PolicyInput{source, id, options.project_root, syntax.jsx, options.force_babel});
  transform::TransformInput input = options_input(options, id);
  input.source = source;
  input.jsx = syntax.jsx;
  input.typescript = syntax.typescript;
  input.flow = syntax.flow;
  input.worklet = decision.workletize;
  input.babel = decision.babel;
  input.zoruz_compiler = decision.zoruz_compiler;

  // Cache lookup.
  std::optional<cache::TransformCache> cache;
  std::string key;
  std::optional<cache::CacheEntry> entry;
  if (options.cache_dir) {
    cache.emplace(*options.cache_dir);
    key = cache::TransformCache::cache_key(input);
    entry = cache->get(key);
  }
  // Transform, with one retry through Babel. The retry's output depends on the Babel
  // configuration, which the built-in key does not cover: it is kept under the Babel key.
  // Whether the entry is kept under the key of the input as decided (not the Babel retry's key,
  // which also follows the Babel configuration): only then may a memo stand for the decision.
  bool decided_key = !input.babel;
  bool transformed_here = false;
  if (!entry) {
    auto transformed = transform::transform(input, true);
    if (!transformed && !input.babel) {
      transform::TransformInput retry = input;
      retry.babel = true;
      decided_key = false;
      if (cache) {
        key = cache::TransformCache::cache_key(retry);
        entry = cache->get(key);
      }
      if (!entry)
        if (auto second = transform::transform(retry, true)) transformed = std::move(second);
    }
    if (!entry && !transformed) {
      const transform::TransformError& error = transformed.error();
      if (support::env::flag("SOLVANE_VERBOSE"))
        std::fprintf(stderr, "solvane: skip (transform) %s \u2014 %s\n", id.c_str(), error.message.c_str());
      return degraded_module(id, error.message, error.frame);
    }
    if (!entry) {
      entry = rewrite_output(*transformed, source, dir);
      // The output is not needed past its rewrite: its room goes back before the entry is
      // encoded for the cache.
      std::string().swap(transformed->code);
      transformed->map.reset();
      if (cache) cache->put(key, *entry);
      transformed_here = true;
    }
  }

  // A file transformed here whose stamp had settled when it was read is remembered with its
  // transform, so that the next build that finds the stamp takes the entry without reading the
  // file. Only beside a new entry: a build that transforms nothing adds nothing to the cache.
  if (remember && transformed_here && cache && decided_key && read.stamp) {
    if (const auto policy = memo_policy(options)) {
      const std::string memo = memo_key_of(options, *policy, id, *read.stamp);
      cache->put_memo(memo, cache::SourceMemo{key, version});
    }
  }
  return module_from_entry(resolver, options, id, *entry, version, read.stamp);
}

// A source file found with the settled stamp a memo was kept under: the module its cached entry
// makes, without reading the file. None without a memo or entry, and for a file whose stamp has
// not settled (it may change again without a new stamp).
std::optional<ProcessedModule> remembered_module(const solvane_resolver::Resolver& resolver,
                                                 const BuildOptions& options, const ModuleId& id) {
  if (!options.cache_dir) return std::nullopt;
  const auto policy = memo_policy(options);
  if (!policy) return std::nullopt;
  // A build from an empty cache (memos are published with their entries) stats nothing here.
  const cache::TransformCache cache(*options.cache_dir);
  if (!cache.holds_packs()) return std::nullopt;
  const auto [dir, name] = resolver.file_in_directory(id);
  const auto stamp = support::files::file_stamp_at(dir, name);
  if (!stamp || !settled_stamp(*stamp)) return std::nullopt;
  const auto memo = cache.get_memo(memo_key_of(options, *policy, id, *stamp));
  if (!memo) return std::nullopt;
  auto entry = cache.get(memo->key);
  if (!entry) return std::nullopt;
  ProcessedModule result = module_from_entry(resolver, options, id, *entry, memo->version, *stamp);
  result.module.file = identity_of(*stamp);
  return result;
}

// transform_source's module, with the file it was read from; `remember` keeps a memo of the file
// beside a new transform.
ProcessedModule process_source(const solvane_resolver::Resolver& resolver, const BuildOptions& options,
                               const ModuleId& id, const ReadSource& read, bool remember) {
  ProcessedModule result = transform_source(resolver, options, id, read, remember);
  result.module.file = read.file;
  return result;
}

// Whether the record `previous` holds for `id` stands for a file now read with `version`: the
// same bytes, and no dependency that a rebuild could answer differently from the bytes alone (a
// require.context listing, or a specifier that did not resolve and may now).
const GraphModule* reusable_record(const incremental::BuildState& previous, const ModuleId& id, std::uint64_t version) {
  auto stored = previous.versions.find(id);
  if (stored == previous.versions.end() || stored->second != version) return nullptr;
  auto held = previous.graph.modules.find(id);
  if (held == previous.graph.modules.end()) return nullptr;
  return dependencies_follow_bytes(held->second) ? &held->second : nullptr;
}

}  // namespace

bool dependencies_follow_bytes(const GraphModule& record) {
  constexpr std::string_view unresolved("\0unresolved:", 12);
  for (const ModuleId& dep : record.dependencies)
    if (dep.find("?ctx=") != std::string::npos || dep.starts_with(unresolved)) return false;
  return true;
}

std::expected<ProcessedModule, BuildError> process_module(const solvane_resolver::Resolver& resolver,
                                                          const BuildOptions& options, const ModuleId& id) {
  auto done = classify_module(resolver, options, id);
  if (!done) return std::unexpected(std::move(done.error()));
  if (*done) return std::move(**done);
  if (auto remembered = remembered_module(resolver, options, id)) return std::move(*remembered);
  auto source = read_source(resolver, id);
  if (!source) return std::unexpected(std::move(source.error()));
  return process_source(resolver, options, id, *source, true);
}

namespace {

ProcessedModule reuse(const incremental::BuildState& previous, const ModuleId& id, const GraphModule& record,
                      std::uint64_t version, std::optional<support::files::FileStamp> stamp, FileIdentity file) {
  ProcessedModule result;
  result.version = version;
  result.stamp = stamp;
  result.module = record;
  result.module.file = file;  // the file as it is now, which may have been replaced by the same bytes
  if (auto issues = previous.module_issues.find(id); issues != previous.module_issues.end())
    result.issues = issues->second;
  result.reused = true;
  return result;
}

}  // namespace

std::expected<ProcessedModule, BuildError> process_module_incremental(const solvane_resolver::Resolver& resolver,
                                                                      const BuildOptions& options, const ModuleId& id,
                                                                      const incremental::BuildState& previous) {
  auto done = classify_module(resolver, options, id);
  if (!done) return std::unexpected(std::move(done.error()));
  if (*done) return std::move(**done);
  // A settled stamp that still matches stands for the bytes read last time: one stat instead of
  // an open, reads and a close (most of a rebuild's time when one file of thousands changed).
  if (auto stored = previous.stamps.find(id); stored != previous.stamps.end()) {
    auto now = support::files::file_stamp(id);
    auto version = previous.versions.find(id);
    if (now && *now == stored->second && version != previous.versions.end()) {
      if (const GraphModule* record = reusable_record(previous, id, version->second))
        return reuse(previous, id, *record, version->second, stored->second, identity_of(*now));
    }
  }
  auto source = read_source(resolver, id);
  if (!source) return std::unexpected(std::move(source.error()));
  const GraphModule* record = reusable_record(previous, id, source->version);
  // Memos are not kept here: a rebuild finds its files by their stamps in its own state.
  if (record == nullptr) return process_source(resolver, options, id, *source, false);
  return reuse(previous, id, *record, source->version, source->stamp, source->file);
}

}  // namespace solvane_graph::builder
