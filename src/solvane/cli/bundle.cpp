// The bundle command: project configuration, the graph build, the degraded-module report, the
// output-form checks, then the plain, source-map, split or Hermes output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "solvane/cli/cli.h"
#include "solvane/expo/expo.h"
#include "solvane/graph/builder.h"
#include "solvane/graph/cache.h"
#include "solvane/graph/split.h"
#include "solvane/graph/workspace.h"
#include "solvane/serializer/serializer.h"
#include "solvane/server/query.h"
#include "support/fd.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/unicode.h"

namespace solvane_cli {

namespace {

using support::Error;

// Writes all of `bytes`, waiting when the descriptor is non-blocking and momentarily full (a
// slow reader on a pipe shared with a non-blocking parent).
std::expected<void, Error> write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd wait{fd, POLLOUT, 0};
        if (::poll(&wait, 1, -1) < 0 && errno != EINTR) return std::unexpected(Error::from_errno(errno));
        continue;
      }
      return std::unexpected(Error::from_errno(errno));
    }
    if (n == 0) return std::unexpected(Error("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes the file through a temporary file in its directory and a rename, so that a failed or
// interrupted write leaves the previous file as it was; errors read "write {path}" around the
// I/O error.
std::expected<void, Error> write_file(const std::string& path, std::span<const std::string_view> pieces) {
  // An output that is a symbolic link is written where the link points, as a plain write
  // would, instead of replacing the link.
  std::string target = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  support::files::remove_stale_temporaries(target);
  if (auto written = support::files::write_atomic(target, pieces); !written) {
    return std::unexpected(std::move(written.error()).context(fmt::format("write {}", path)));
  }
  return {};
}

std::expected<void, Error> write_file(const std::string& path, std::string_view bytes) {
  return write_file(path, std::span(&bytes, 1));
}

// Refuses, before anything is written, an output path that is the same file as a module of the
// graph (same device and inode; a symbolic link to a module counts), which the write would
// replace with the bundle. A module read from a file is known by the identity of the file it
// was read from; only the others (assets, files that carry no script) are looked up.
std::expected<void, Error> refuse_overwriting_modules(const solvane_graph::Graph& graph,
                                                      std::span<const std::string> outputs) {
  auto look_up = [](const std::string& path) -> std::optional<solvane_graph::FileIdentity> {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return solvane_graph::FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  };
  std::vector<std::pair<const std::string*, solvane_graph::FileIdentity>> existing;
  for (const std::string& output : outputs)
    if (auto identity = look_up(output)) existing.emplace_back(&output, *identity);
  if (existing.empty()) return {};
  for (const auto& [id, module] : graph.modules) {
    if (id.empty() || id.front() != '/') continue;
    const auto file = module.file ? module.file : look_up(id);
    if (!file) continue;
    for (const auto& [output, identity] : existing) {
      if (identity == *file) {
        return std::unexpected(Error(
            fmt::format("refusing to write {}: it is the module {} of this build; nothing was written", *output, id)));
      }
    }
  }
  return {};
}

// The last component of a path when it is a name; for a path without one the whole text, which
// cannot be written anyway.
std::string last_component(std::string_view path) {
  if (auto name = support::paths::file_name(path)) return std::string(*name);
  return std::string(path);
}

std::expected<void, Error> write_split(const solvane_graph::Graph& graph, const std::string& dir,
                                       const solvane_serializer::SerializeOptions& serialize_options) {
  if (auto made = support::files::create_dir_all(dir); !made) {
    return std::unexpected(std::move(made.error()).context(fmt::format("create output dir {}", dir)));
  }
  std::string canonical;
  {
    char* real = ::realpath(dir.c_str(), nullptr);
    if (real == nullptr) return std::unexpected(Error::from_errno(errno, fmt::format("canonicalize {}", dir)));
    canonical = real;
    std::free(real);
  }
  if (!support::unicode::is_valid_utf8(canonical)) {
    return std::unexpected(Error(fmt::format("output dir {} is not utf-8", debug_path(canonical))));
  }
  const auto plan = solvane_graph::split::SplitPlan::compute(graph);
  const auto output = solvane_serializer::split::serialize_split(graph, plan, canonical, serialize_options);
  std::vector<std::string> files{support::paths::join(canonical, "main.js")};
  for (const auto& chunk : output.chunks) files.push_back(support::paths::join(canonical, chunk.file_name));
  if (auto refused = refuse_overwriting_modules(graph, files); !refused) return refused;
  if (auto written = write_file(support::paths::join(canonical, "main.js"), output.main); !written) {
    return written;
  }
  for (const auto& chunk : output.chunks) {
    if (auto written = write_file(support::paths::join(canonical, chunk.file_name), chunk.code); !written) {
      return written;
    }
  }
  const std::size_t count = output.chunks.size();
  (void)support::write_all(2, fmt::format("solvane: wrote split bundle to {} (main.js + {} chunk{})\n", canonical,
                                          count, count == 1 ? "" : "s"));
  return {};
}

// Whether the transform cache can live in `dir`: the directory made when missing, then a file
// created and removed in it. Caching that is off for want of a directory would otherwise go
// unsaid: without one the bundle is built without the cache; a directory that only cannot take
// new entries is still read.
bool cache_dir_usable(const std::string& dir) {
  if (auto made = support::files::create_dir_all(dir); !made) {
    (void)support::write_all(2, fmt::format("solvane: the cache directory {} cannot be used ({}); building "
                                            "without the transform cache\n",
                                            dir, made.error().to_string()));
    return false;
  }
  const std::string trial = support::paths::join(dir, fmt::format(".solvane-trial.{}", ::getpid()));
  if (auto created = support::files::create_exclusive(trial); !created) {
    (void)support::write_all(2, fmt::format("solvane: the cache directory {} cannot take new entries ({}); "
                                            "transforms are not cached\n",
                                            dir, created.error().to_string()));
  } else {
    ::unlink(trial.c_str());
  }
  return true;
}

}  // namespace

std::string format_degraded_report(std::span<const solvane_graph::BuildIssue> issues) {
  if (issues.empty()) return {};
  std::string out = fmt::format("solvane: build completed with {} {} (modules degraded):\n", issues.size(),
                                issues.size() == 1 ? "issue" : "issues");
  for (const auto& issue : issues) out += solvane_graph::format_issue(issue, "  - ");
  return out;
}

std::expected<void, Error> run_bundle(const Bundle& options, std::string project_root, solvane_graph::Platform platform,
                                      std::string entry) {
  // An interrupted output write leaves no temporary file, and a write past the file-size
  // limit fails with its error (EFBIG) instead of ending the process.
  support::files::remove_temporaries_on_signals();
  ::signal(SIGXFSZ, SIG_IGN);
  const bool worklets = solvane_expo::worklets_enabled(project_root);
  const bool zoruz_compiler = solvane_expo::zoruz_compiler_enabled(project_root);

  solvane_graph::BuildOptions build;
  build.build_env =
      solvane_expo::expo_build_env(project_root, solvane_server::query::platform_name(platform), options.dev);
  build.server_root = solvane_graph::workspace::krova_server_root(project_root);
  build.resolver_overlay = solvane_expo::krova_config::resolver_overlay(project_root);
  build.policy = std::make_shared<const solvane_expo::policy::ExpoPolicy>(worklets, zoruz_compiler);
  build.project_root = std::move(project_root);
  build.entry = std::move(entry);
  if (options.cache_dir && cache_dir_usable(*options.cache_dir)) build.cache_dir = options.cache_dir;
  build.dev = options.dev;
  build.source_map = options.source_map;
  build.minify = options.minify;
  build.zoruz_refresh = options.zoruz_refresh;
  build.force_babel = options.transformer == Transformer::babel;
  build.worklets = worklets;
  build.zoruz_compiler = zoruz_compiler;
  build.server = options.server;
  build.platform = platform;
  build.publish_cache = false;
  build.process_ends_after = true;

  auto built = std::getenv("SOLVANE_SEQUENTIAL") != nullptr ? solvane_graph::builder::build_sequential(build)
                                                            : solvane_graph::builder::build_parallel(build);
  // The transform cache's new entries are published, whichever way the build ended, on a thread
  // of their own while the output is made and written; the command waits for it before it ends.
  // A build that put nothing (a warm one) starts no thread, whose start (its stack's and heap's
  // first pages) the serial end of the command would otherwise pay for.
  std::jthread publisher;
  if (build.cache_dir && solvane_graph::cache::TransformCache(*build.cache_dir).has_unpublished()) {
    auto publish = [dir = *build.cache_dir] { solvane_graph::cache::TransformCache(dir).publish(true); };
    try {
      publisher = std::jthread(publish);
    } catch (const std::system_error&) {
      publish();  // no thread to be had: published here instead
    }
  }
  if (!built) return std::unexpected(Error(built.error().display()).context("graph build failed"));
    // The graph is left to the end of the process, which comes right after the output is
    // written: freeing thousands of module records one allocation at a time takes longer than
    // writing the bundle. A build under the leak checker frees it as usual.
#if defined(__SANITIZE_ADDRESS__)
  const solvane_graph::Graph& graph = *built;
#else
  const solvane_graph::Graph& graph = *new solvane_graph::Graph(std::move(*built));
#endif

  if (!graph.issues.empty()) (void)support::write_all(2, format_degraded_report(graph.issues));

  solvane_serializer::SerializeOptions serialize_options;
  serialize_options.run_before_main = graph.run_before_main_ids();
  serialize_options.dev = options.dev;
  serialize_options.server = options.server;

  if (options.split) {
    if (options.source_map || options.hermes) {
      return std::unexpected(Error("--split cannot be combined with --source-map or --hermes"));
    }
    if (!options.output_dir) return std::unexpected(Error("--split requires --output-dir"));
    return write_split(graph, *options.output_dir, serialize_options);
  }
  if (options.source_map && !options.output) return std::unexpected(Error("--source-map requires --output"));
  if (options.hermes) {
    if (!options.output) return std::unexpected(Error("--hermes requires --output (the .hbc path)"));
    std::string hermesc;
    if (options.hermesc) {
      hermesc = *options.hermesc;
    } else if (auto found = solvane_serializer::hermes::find_hermesc(build.project_root)) {
      hermesc = std::move(*found);
    } else {
      return std::unexpected(Error("could not locate hermesc; pass --hermesc <path>"));
    }
    if (auto refused = refuse_overwriting_modules(graph, std::span(&*options.output, 1)); !refused) return refused;
    const std::string text = solvane_serializer::serialize(graph, serialize_options);
    if (auto compiled = solvane_serializer::hermes::compile_to_hbc(hermesc, text, *options.output, !options.dev);
        !compiled) {
      return std::unexpected(std::move(compiled.error()).context("hermesc compilation failed"));
    }
    return {};
  }
  if (options.source_map) {
    const std::string& output = *options.output;
    const std::string map_path = output + ".map";
    const std::string both[] = {output, map_path};
    if (auto refused = refuse_overwriting_modules(graph, both); !refused) return refused;
    auto result = solvane_serializer::serialize_with_source_map(graph, serialize_options, last_component(output));
    result.bundle += fmt::format("\n//# sourceMappingURL={}\n", last_component(map_path));
    if (auto written = write_file(output, result.bundle); !written) return written;
    return write_file(map_path, result.map);
  }
  if (!options.output) {
    const std::string text = solvane_serializer::serialize(graph, serialize_options);
    if (auto written = write_whole(1, text); !written) {
      return std::unexpected(std::move(written.error()).context("write stdout"));
    }
    return {};
  }
  if (auto refused = refuse_overwriting_modules(graph, std::span(&*options.output, 1)); !refused) return refused;
  // Written straight from the module codes: a bundle-sized buffer would be fresh memory, whose
  // first touch costs more than the copy into it.
  const solvane_serializer::BundlePieces pieces(graph, serialize_options);
  return write_file(*options.output, pieces.pieces());
}

}  // namespace solvane_cli
