/*
 * Turns a specifier and the file asking for it into a file, an asset, an external, an empty module
 * or a polyfill. A request first tries the answer kept for its directory, then, for a relative
 * specifier, the one kept for the path it names; after that the rules run, from aliases through
 * package directories to the probing of a candidate path. Only successes are kept, and only once
 * the block list and canonicalisation have been applied, so a hit needs neither. Thread-local
 * memos serve runs of requests from one directory, while the tables in `Caches` are shared between
 * threads.
 */
#include "solvane/resolver/resolver.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "solvane/resolver/fs.h"
#include "solvane/resolver/package.h"
#include "solvane/resolver/paths.h"
#include "support/digest.h"
#include "support/paths.h"

namespace solvane_resolver {
namespace {

// Kept in byte order because `is_node_builtin` does a binary search: a name out of place could be
// missed. The size must follow the number of names, since spare slots would be empty strings at
// the end and break that order.
constexpr std::array<std::string_view, 54> kNodeBuiltins = {"assert",
                                                            "assert/strict",
                                                            "async_hooks",
                                                            "buffer",
                                                            "child_process",
                                                            "cluster",
                                                            "console",
                                                            "constants",
                                                            "crypto",
                                                            "dgram",
                                                            "diagnostics_channel",
                                                            "dns",
                                                            "dns/promises",
                                                            "domain",
                                                            "events",
                                                            "fs",
                                                            "fs/promises",
                                                            "http",
                                                            "http2",
                                                            "https",
                                                            "inspector",
                                                            "inspector/promises",
                                                            "module",
                                                            "net",
                                                            "os",
                                                            "path",
                                                            "path/posix",
                                                            "path/win32",
                                                            "perf_hooks",
                                                            "process",
                                                            "punycode",
                                                            "querystring",
                                                            "readline",
                                                            "readline/promises",
                                                            "repl",
                                                            "sqlite",
                                                            "stream",
                                                            "stream/consumers",
                                                            "stream/promises",
                                                            "stream/web",
                                                            "string_decoder",
                                                            "timers",
                                                            "timers/promises",
                                                            "tls",
                                                            "trace_events",
                                                            "tty",
                                                            "url",
                                                            "util",
                                                            "util/types",
                                                            "v8",
                                                            "vm",
                                                            "wasi",
                                                            "worker_threads",
                                                            "zlib"};

// Indexed by a request's platform number, so the order is fixed: 0 is "web", and the numbers above
// it count as native in `probe_file`.
constexpr std::array<std::string_view, 3> kPlatformTokens = {"web", "ios", "android"};

// "." and ".." need cases of their own because the prefixes tested below include the slash. A name
// that merely starts with a dot, such as ".config" or "..x", is not relative and goes on to the
// package look-up.
bool is_relative_or_absolute(std::string_view s) {
  if (s.size() == 1) return s == "." || s == "/";
  if (s.size() == 2) return s == ".." || s == "./" || s.front() == '/';
  return s.starts_with("./") || s.starts_with("../") || s.starts_with('/');
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

Resolution file(std::string path) { return Resolution{Resolution::File{std::move(path)}}; }

// The directory of the last origin resolved on this thread, its cache key and the key's hash.
struct OriginKey {
  // False until the first fill, so that an empty directory is not taken for a match with the still
  // empty `dir`.
  bool valid = false;
  // As spelled in the request and compared in that form: a repeat skips both the making of the key
  // and its hashing.
  std::string dir;
  std::string key;
  std::size_t hash = 0;
};
// Depends on the directory's text alone, so every resolver on the thread can share it without a
// generation check.
thread_local OriginKey last_origin;

// The first number handed out is 1, so the 0 in a fresh `RealDirectory` matches no caches.
std::atomic<std::uint64_t> caches_generations{0};

// The real path of the directory asked about last on this thread: consecutive answers mostly lie
// in one directory. Real paths stay in a resolver's table for its lifetime, so the memo stays
// true while its caches live; it is matched by the caches and their generation.
struct RealDirectory {
  // Only compared, never followed: the caches it points to may be gone, and new ones may stand at
  // the same address, which is why `generation` is compared too.
  const void* caches = nullptr;
  std::uint64_t generation = 0;
  std::string dir;
  std::string real;
};
thread_local RealDirectory last_real_directory;

}  // namespace

// Increment and read are one atomic step, so two resolvers made at once on different threads still
// get different numbers.
std::uint64_t detail::next_caches_generation() { return ++caches_generations; }

// Expects the bare name: `resolve_bare` takes off "node:" first. A subpath counts only when it is
// listed itself, so "fs/promises" is found and "fs/other" is not.
bool is_node_builtin(std::string_view name) {
  return std::binary_search(kNodeBuiltins.begin(), kNodeBuiltins.end(), name);
}

// Takes off one "./" only: "././a" becomes "./a", and "./" becomes empty.
std::string_view strip_dot_slash(std::string_view text) {
  if (text.size() >= 2 && text.starts_with("./")) text.remove_prefix(2);
  return text;
}

// Counts how deep the path stands below the package directory, by text alone. "a/../b" goes 1, 0,
// 1 and stays inside; "a/../../b" meets its second ".." at depth 0 and is refused, even if later
// names would lead back in. An empty target stays inside.
bool stays_inside_package(std::string_view target) {
  if (target.starts_with('/')) return false;
  std::size_t depth = 0;
  while (!target.empty()) {
    const std::size_t slash = target.find('/');
    const std::string_view segment = target.substr(0, slash);
    target = slash == std::string_view::npos ? std::string_view() : target.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (depth == 0) return false;
      --depth;
    } else {
      ++depth;
    }
  }
  return true;
}

// "@s/p/x/y" gives the name "@s/p", the first segment "@s" and the subpath "./x/y"; "p" gives "p"
// for both names and the subpath ".".
PackageSpecifier split_package_specifier(std::string_view spec) {
  std::size_t end;
  if (spec.starts_with('@')) {
    auto first = spec.find('/');
    // A scoped name runs to the second slash, since the first one only ends the scope.
    end = first == std::string_view::npos ? std::string_view::npos : spec.find('/', first + 1);
  } else {
    end = spec.find('/');
  }
  PackageSpecifier out;
  out.name = end == std::string_view::npos ? spec : spec.substr(0, end);
  if (spec.starts_with('@')) {
    auto slash = spec.find('/');
    out.first_segment = slash == std::string_view::npos ? spec : spec.substr(0, slash);
    if (slash == std::string_view::npos || slash > out.name.size()) out.first_segment = out.name;
  } else {
    out.first_segment = out.name;
  }
  if (end == std::string_view::npos)
    out.subpath = ".";
  else
    out.subpath = fmt::format(".{}", spec.substr(end));
  // The subpath has the form of an `exports` key: the text cut off still starts with its slash, so
  // a "." in front is enough.
  return out;
}

// The path as given wins over anything with an extension added. After that the order of `exts`
// outranks the platform: for "b" on platform 1 with "ts" and "js" and `prefer_native`, the order
// is b.ios.ts, b.native.ts, b.ts, b.ios.js, b.native.js, b.js, so b.ts beats b.ios.js.
std::optional<std::string> probe_file(std::string_view path, std::uint8_t platform,
                                      const std::vector<std::string>& exts, bool prefer_native) {
  if (fs::is_regular_file(path)) return std::string(path);
  auto parent = support::paths::parent(path);
  auto name = support::paths::file_name(path);
  if (!parent || !name) return std::nullopt;
  std::string base = support::paths::join(*parent, *name);
  // A platform number beyond the table has no token and skips that candidate, but still counts as
  // native below.
  const std::string_view token = platform < kPlatformTokens.size() ? kPlatformTokens[platform] : "";
  const bool native = platform != 0 && prefer_native;
  std::string candidate;
  // One buffer serves all candidates; the extra room covers the longest token with its dots
  // (".android." is 9) and a usual extension.
  candidate.reserve(base.size() + 24);
  for (const auto& ext : exts) {
    if (!token.empty()) {
      candidate.assign(base).append(".").append(token).append(".").append(ext);
      if (fs::is_regular_file(candidate)) return candidate;
    }
    if (native) {
      candidate.assign(base).append(".native.").append(ext);
      if (fs::is_regular_file(candidate)) return candidate;
    }
    candidate.assign(base).append(".").append(ext);
    if (fs::is_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// Follows the same order as `probe_file`, so a file named just "index" is taken before "index.js".
std::optional<std::string> probe_index(std::string_view dir, std::uint8_t platform,
                                       const std::vector<std::string>& exts, bool prefer_native) {
  return probe_file(support::paths::join(dir, "index"), platform, exts, prefer_native);
}

namespace error {

// The visitor needs an overload for each kind of error: a kind added to the variant without one
// does not compile.
std::string ResolveError::display() const {
  struct V {
    std::string operator()(const Unresolved& u) const {
      return fmt::format("unable to resolve `{}` from `{}`: {}", u.specifier, u.origin, u.reason);
    }
    std::string operator()(const InvalidPackageJson& p) const {
      return fmt::format("invalid package.json at `{}`: {}", p.path, p.reason);
    }
    std::string operator()(const Io& io) const { return io.text; }
  };
  return std::visit(V{}, kind);
}

// Copies its texts, because the request may be the one `dispatch` builds around a local string.
// For an aliased import the error therefore names the rewritten specifier.
ResolveError unresolved(const ResolveRequest& request, std::string_view reason) {
  return ResolveError{
      ResolveError::Unresolved{std::string(request.specifier), std::string(request.origin), std::string(reason)}};
}

}  // namespace error

// The asset extensions go into a set without a leading dot, the form in which `resolve_candidate`
// and `asset_resolution` look them up.
Resolver::Resolver(std::string root, ResolverConfig config)
    : root_(std::move(root)), config_(std::move(config)), caches_(std::make_unique<Caches>()) {
  caches_->asset_exts.insert(config_.asset_exts.begin(), config_.asset_exts.end());
}
// Defaulted here, where `Caches` is a complete type, as destroying the pointer to it requires. A
// move keeps the caches at their address, so the thread memos stay true; the resolver moved from
// has none left and must not resolve.
Resolver::Resolver(Resolver&&) noexcept = default;
Resolver& Resolver::operator=(Resolver&&) noexcept = default;
Resolver::~Resolver() = default;

// The look-ups come first, then the rules, the block list, canonicalisation and the storing, in
// that order: whatever is stored is returned later without further checks.
ResolveResult Resolver::resolve(const ResolveRequest& request) const {
  fs::forget();
  fs::UseListings listed(&caches_->listings);
  std::optional<std::string_view> key_dir = support::paths::parent(request.origin);
  std::size_t key_hash = 0;
  if (key_dir) {
    // A module's requests come one after another: its directory's key and hash are kept.
    OriginKey& origin = last_origin;
    if (!origin.valid || !detail::ResolutionKeyEq::same(origin.dir, *key_dir)) {
      origin.dir.assign(*key_dir);
      // With the component key, "/a//b" and "/a/b" share their answers.
      origin.key = paths::is_component_key(*key_dir) ? origin.dir : paths::component_key(*key_dir);
      origin.hash = support::content_hash(origin.key);
      origin.valid = true;
    }
    // From here on `key_dir` is a view into the thread's memo and is used again when the answer is
    // stored, so nothing in between may refill `last_origin`.
    key_dir = origin.key;
    key_hash = detail::ResolutionKeyView::hash_of(origin.hash, request.specifier, request.platform);
    const Caches::AnswerShard& shard = Caches::shard(caches_->resolutions, key_hash);
    std::shared_lock lock(shard.lock);
    auto it = shard.answers.find(detail::ResolutionKeyView{*key_dir, request.specifier, request.platform, key_hash});
    // The answer is copied while the shard is still locked, since the return value is built before
    // `lock` is destroyed.
    if (it != shard.answers.end()) return *it->second;
  }

  // A relative specifier's answer depends only on the path it names and the platform: requests
  // from other directories naming the same path share it.
  std::optional<std::string> target;
  std::size_t target_hash = 0;
  if (is_relative_or_absolute(request.specifier)) target = relative_target(request);
  if (target) {
    // The path stands in the directory's place and the specifier is empty. "../b/x" from "/a/c"
    // and "./x" from "/a/b" both become "/a/b/x" and meet here.
    target_hash = detail::ResolutionKeyView::hash_of(support::content_hash(*target), {}, request.platform);
    const Caches::AnswerShard& shard = Caches::shard(caches_->targets, target_hash);
    std::shared_lock lock(shard.lock);
    auto it = shard.answers.find(detail::ResolutionKeyView{*target, {}, request.platform, target_hash});
    if (it != shard.answers.end()) {
      std::shared_ptr<const Resolution> found = it->second;
      // Released before the other table is locked, as the two locks are never held together;
      // `found` keeps the answer alive. Storing it under the directory's key lets the next such
      // request hit at the first look-up.
      lock.unlock();
      if (key_dir) {
        Caches::shard(caches_->resolutions, key_hash)
            .put({*key_dir, request.specifier, request.platform, key_hash}, found);
      }
      return *found;
    }
  }
  // May run twice, so the normalised target is reused rather than worked out again.
  auto run = [&] { return target ? resolve_relative_path(*target, request) : dispatch(request); };

  ResolveResult result = run();
  if (!result) {
    // Failures are never answered from memory: a file created since its directory was
    // listed is found, as it would be by a fresh resolver.
    fs::UseListings examined(nullptr);
    // Drops what the first run examined on this thread, which would otherwise answer the second
    // run too.
    fs::forget();
    result = run();
    if (!result) return result;
  }

  if (auto* f = std::get_if<Resolution::File>(&result->kind)) {
    // The patterns see the path as resolved, before links are followed. A blocked result returns
    // before the storing step, so it is worked out anew at each request.
    for (const auto& pattern : config_.block_list) {
      if (pattern.search(f->path))
        return std::unexpected(error::unresolved(request, "blocked by krova.config blockList"));
    }
  }
  if (config_.canonicalize_paths) {
    if (auto* f = std::get_if<Resolution::File>(&result->kind)) {
      f->path = real_path(f->path);
    } else if (auto* a = std::get_if<Resolution::Asset>(&result->kind)) {
      a->asset.path = real_path(a->asset.path);
      // The scale variants are separate files and may be links of their own, so each is made real,
      // not just the main path.
      for (auto& file : a->asset.files) file = real_path(file);
    }
  }
  if (key_dir || target) {
    // One shared copy serves both tables; the second `put` may take the pointer over because it
    // comes last.
    auto kept = std::make_shared<const Resolution>(*result);
    if (key_dir)
      Caches::shard(caches_->resolutions, key_hash)
          .put({*key_dir, request.specifier, request.platform, key_hash}, kept);
    if (target)
      Caches::shard(caches_->targets, target_hash).put({*target, {}, request.platform, target_hash}, std::move(kept));
  }
  return result;
}

// Gives a directory handle and a name for the `*at` system calls: "/a/b.js" becomes the handle of
// "/a" with "b.js". In the other cases it is AT_FDCWD with the whole path. The name is a view into
// `path`, and the handle belongs to the caches, so the caller must not close it.
std::pair<int, std::string_view> Resolver::file_in_directory(std::string_view path) const {
  const std::size_t slash = path.rfind('/');
  // For a file directly under "/" the directory part would be the empty string.
  if (slash == std::string_view::npos || slash == 0) return {AT_FDCWD, path};
  const std::string_view name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return {AT_FDCWD, path};
  const int dir = caches_->directories.handle(path.substr(0, slash));
  if (dir < 0) return {AT_FDCWD, path};
  return {dir, name};
}

std::string Resolver::real_path(std::string_view path) const {
  auto dir = support::paths::parent(path);
  auto name = support::paths::file_name(path);
  // A link at the file itself, or a path that does not end in a name: resolve it whole.
  if (!dir || !name || dir->empty() || fs::is_symlink_or_missing(path) || !support::paths::is_utf8(*name))
    return support::paths::canonicalize_or_keep(path);
  RealDirectory& memo = last_real_directory;
  if (memo.caches != caches_.get() || memo.generation != caches_->generation ||
      !detail::ResolutionKeyEq::same(memo.dir, *dir)) {
    auto real_dir = real_directory(*dir);
    // The memo is changed only after a success, so a failure here leaves the earlier entry whole
    // and true.
    if (!real_dir) return std::string(path);
    memo.caches = caches_.get();
    memo.generation = caches_->generation;
    memo.dir.assign(*dir);
    memo.real = std::move(*real_dir);
  }
  // The file itself is not a link at this point, so its own name is already the real one.
  return support::paths::join(memo.real, *name);
}

std::optional<std::string> Resolver::real_directory(std::string_view dir) const {
  // Returns a copy, because another thread's insert may move the table's entries once the lock is
  // released.
  auto lookup = [&](std::string_view d) -> std::optional<std::string> {
    std::shared_lock lock(caches_->real_dir_lock);
    if (auto it = caches_->real_dirs.find(d); it != caches_->real_dirs.end()) return it->second;
    return std::nullopt;
  };
  if (auto hit = lookup(dir)) return hit;
  // Depends on the working directory, so the answer is not put in the table.
  if (!support::paths::is_absolute(dir)) {
    auto c = support::paths::canonicalize(dir);
    return c ? std::optional(std::move(*c)) : std::nullopt;
  }
  // Walk up to the nearest directory whose real path is known, then come down again one
  // lstat() per directory; a link or an unusual component is resolved whole.
  std::vector<std::string_view> pending;
  std::optional<std::string> real;
  // Collects from the deepest directory upwards. Another thread may have added `dir` since the
  // first look-up; then nothing is pending and its real path is returned at once.
  for (std::optional<std::string_view> d = dir; d; d = support::paths::parent(*d)) {
    if (auto hit = lookup(*d)) {
      real = std::move(hit);
      break;
    }
    pending.push_back(*d);
  }
  // Runs from the top down, each step building on the one before. With "/a" known as "/x",
  // "/a/b/c" gives "/x/b" and then "/x/b/c"; if "/a/b" is a link to "/y", it gives "/y" and then
  // "/y/c".
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    std::string_view d = *it;
    auto name = support::paths::file_name(d);
    std::optional<std::string> next;
    // Without a known directory above, `real` is empty and the topmost one is resolved whole.
    if (real && name && support::paths::is_utf8(*name) && !fs::is_symlink_or_missing(d) && fs::is_directory(d)) {
      next = support::paths::join(*real, *name);
    } else {
      auto c = support::paths::canonicalize(d);
      // Gives up on the whole walk, but the directories above that were already stored stay valid.
      if (!c) return std::nullopt;
      next = std::move(*c);
    }
    {
      std::unique_lock lock(caches_->real_dir_lock);
      caches_->real_dirs.insert_or_assign(std::string(d), *next);
    }
    real = std::move(next);
  }
  return real;
}

// The first rule that matches decides: marked specifiers, "#" imports, paths, then prefix, package
// and exact aliases. Within each alias list the configured order counts.
ResolveResult Resolver::dispatch(const ResolveRequest& request) const {
  std::string_view spec = request.specifier;
  if (!spec.empty()) {
    if (spec.front() == '\0' && spec.size() > 5) {
      std::string_view rest = spec.substr(1);
      // The offset skips the NUL and "node:": "\0node:fs" yields "fs". The 10 below does the same
      // for "polyfill:".
      if (rest.starts_with("node:")) return Resolution{Resolution::External{std::string(spec.substr(6))}};
      if (spec.size() >= 10 && rest.starts_with("polyfill:"))
        return Resolution{Resolution::Polyfill{std::string(spec.substr(10))}};
    }
    if (spec.front() == '#') return resolve_subpath_import(request);
    if (is_relative_or_absolute(spec)) return resolve_relative(request);
  }

  std::optional<std::string> rewritten;
  for (const auto& [prefix, replacement] : config_.prefix_aliases) {
    if (spec.starts_with(prefix)) {
      rewritten = replacement + std::string(spec.substr(prefix.size()));
      break;
    }
  }
  if (!rewritten) {
    auto parts = split_package_specifier(spec);
    for (const auto& [name, replacement] : config_.aliases) {
      if (parts.name == name) {
        // Matches the whole package name and carries the subpath over without its dot: with "a"
        // aliased to "b", "a/x" becomes "b/x" and "a" becomes "b".
        rewritten = replacement + parts.subpath.substr(1);
        break;
      }
    }
  }
  if (!rewritten) {
    for (const auto& [name, replacement] : config_.exact_aliases) {
      if (spec == name) {
        rewritten = replacement;
        break;
      }
    }
  }
  if (!rewritten) return resolve_bare(request);
  // The rewritten specifier does not pass through `dispatch` again, so aliases that name each
  // other cannot loop here. A relative replacement is taken from the importing file's directory.
  ResolveRequest next{request.origin, *rewritten, request.platform};
  if (is_relative_or_absolute(*rewritten)) return resolve_relative(next);
  return resolve_bare(next);
}

// An absolute specifier is returned as written, without normalising, and needs no origin
// directory. Null means the origin has no parent; `resolve` then goes through `dispatch`, which
// reports it.
std::optional<std::string> Resolver::relative_target(const ResolveRequest& request) {
  if (request.specifier.starts_with('/')) return std::string(request.specifier);
  auto dir = support::paths::parent(request.origin);
  if (!dir) return std::nullopt;
  return paths::normalize_joined(*dir, request.specifier);
}

// `resolve` calls `resolve_relative_path` itself when it has a target, so this serves rewritten
// specifiers and the error for an origin without a directory.
ResolveResult Resolver::resolve_relative(const ResolveRequest& request) const {
  auto candidate = relative_target(request);
  if (!candidate) return std::unexpected(error::unresolved(request, "origin has no parent directory"));
  return resolve_relative_path(*candidate, request);
}

ResolveResult Resolver::resolve_relative_path(std::string_view candidate, const ResolveRequest& request) const {
  auto redirect = browser_redirect(candidate);
  if (!redirect) return std::unexpected(std::move(redirect.error()));
  switch (redirect->kind) {
    case Redirect::Kind::Empty:
      return Resolution{Resolution::Empty{}};
    case Redirect::Kind::Replace:
      // The replacement goes straight to the probing and is not looked up in the maps again at
      // this point.
      return resolve_candidate(redirect->path, request);
    case Redirect::Kind::None:
      break;
  }
  return resolve_candidate(candidate, request);
}

ResolveResult Resolver::resolve_candidate(std::string_view path, const ResolveRequest& request) const {
  if (auto name = support::paths::file_name(path)) {
    auto dot = name->rfind('.');
    // A dot in first place starts a hidden file's name, not an extension, so ".png" is no asset
    // while "a.b.png" is one by "png".
    if (dot != std::string_view::npos && dot != 0 && caches_->asset_exts.contains(name->substr(dot + 1))) {
      if (auto asset = asset::resolve_asset(path, config_.asset_scales))
        return Resolution{Resolution::Asset{std::move(*asset)}};
      // An asset extension settles the matter: a missing asset is not tried as a source file or a
      // directory.
      return std::unexpected(error::unresolved(request, "asset file has no on-disk scale variant"));
    }
  }
  if (auto found = probe_file(path, request.platform, config_.source_exts, config_.prefer_native))
    return file(std::move(*found));
  // Reached only after the file probes, so for "./x" a file x.js wins over a directory x.
  if (fs::is_directory(path)) return resolve_in_package(path, ".", request);
  return std::unexpected(error::unresolved(request, "no file matched any source extension"));
}

// The first package directory that exists decides: a failure inside it is returned, and
// directories further up are not tried.
ResolveResult Resolver::resolve_bare(const ResolveRequest& request) const {
  auto parts = split_package_specifier(request.specifier);
  for (const auto& [name, dir] : config_.extra_node_modules) {
    if (parts.name == name) return resolve_in_package(dir, parts.subpath, request);
  }
  if (config_.server_build &&
      (contains(config_.server_externals, request.specifier) || contains(config_.server_externals, parts.name)))
    return Resolution{Resolution::External{std::string(request.specifier)}};

  std::string candidate;
  // Looks in the configured paths before the nearest node_modules, so that importers in different
  // places get the same copy. A package not found there takes the usual walk.
  if (contains(config_.singleton_packages, parts.name)) {
    for (const auto& dir : config_.node_modules_paths) {
      candidate.assign(dir);
      support::paths::push(candidate, parts.name);
      if (fs::is_directory(candidate)) return resolve_in_package(candidate, parts.subpath, request);
    }
  }

  const bool scoped = parts.name.starts_with('@');
  for (auto dir = support::paths::parent(request.origin); dir; dir = support::paths::parent(*dir)) {
    candidate.assign(*dir);
    support::paths::push(candidate, "node_modules");
    const std::size_t nm = candidate.size();
    if (scoped) {
      support::paths::push(candidate, parts.first_segment);
      // Without the scope's directory no package of that scope can be here, so one check rules the
      // level out. The buffer is then cut back, because the full name brings the scope again:
      // otherwise "@s/p" would be looked for under "@s/@s/p".
      if (!fs::is_directory(candidate)) continue;
      candidate.resize(nm);
    }
    support::paths::push(candidate, parts.name);
    if (fs::is_directory(candidate)) return resolve_in_package(candidate, parts.subpath, request);
  }

  for (const auto& dir : config_.node_modules_paths) {
    candidate.assign(dir);
    support::paths::push(candidate, parts.name);
    if (fs::is_directory(candidate)) return resolve_in_package(candidate, parts.subpath, request);
  }

  // Builtins come last, so an installed package of the same name, such as "events", wins over
  // them.
  std::string_view builtin = request.specifier;
  if (builtin.size() > 4 && builtin.starts_with("node:")) builtin.remove_prefix(5);
  if (is_node_builtin(builtin)) {
    // "fs" and "node:fs" both come out as "node:fs".
    if (config_.server_build) return Resolution{Resolution::External{fmt::format("node:{}", builtin)}};
    // Platform 0 gets an empty module in place of a builtin; the others fall through to the error.
    if (request.platform == 0) return Resolution{Resolution::Empty{}};
  }
  return std::unexpected(error::unresolved(request, "package not found in any node_modules"));
}

// Null both for a path without an asset extension and for an asset with no file found. The
// extension test must stay the same as in `resolve_candidate`, or the two would disagree on what
// an asset is.
std::optional<AssetResolution> Resolver::asset_resolution(std::string_view path) const {
  // What the calling thread examined before (maybe for another resolver) is not an answer here.
  fs::forget();
  fs::UseListings listed(&caches_->listings);
  auto name = support::paths::file_name(path);
  if (!name) return std::nullopt;
  auto dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0 || !caches_->asset_exts.contains(name->substr(dot + 1)))
    return std::nullopt;
  return asset::resolve_asset(path, config_.asset_scales);
}

}  // namespace solvane_resolver
