// The command driver: what `bundle` and `serve` share before they part (project root, the
// krova config check, platform, entry path).
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "solvane/cli/cli.h"
#include "solvane/expo/expo.h"
#include "solvane/graph/builder.h"
#include "solvane/server/server.h"
#include "support/fd.h"
#include "support/paths.h"
#include "support/unicode.h"

namespace solvane_cli {

// Turns the parsed command line into checked inputs for one of two commands. The driver settles
// the project root first, because the krova check reads it and a relative entry is joined to it;
// platform and entry path follow, and a failing step returns its error before the next one runs.
// Bundle then goes to `run_bundle`, while serve builds its application state here, hands it to the
// server and reports the address through a callback. Failures travel back as `support::Error`
// values, with `debug_path` making unprintable paths readable in them.
support::Error capture_error_backtrace(support::Error io_error) {
  if (auto trace = support::capture_backtrace()) io_error.set_backtrace(std::move(*trace));
  return io_error;
}

std::expected<std::string, support::Error> resolve_project_root(const std::optional<std::string>& project_root) {
  std::string root;
  if (project_root) {
    root = *project_root;
  } else {
    auto cwd = support::paths::current_dir();
    if (!cwd) return std::unexpected(std::move(cwd.error()).context("cwd"));
    // Only a root taken from the current directory is checked here; one given by the user goes on
    // as it is.
    if (!support::unicode::is_valid_utf8(*cwd)) {
      return std::unexpected(support::Error(fmt::format("cwd {} is not utf-8", debug_path(*cwd))));
    }
    root = std::move(*cwd);
  }
  // A path that cannot be canonicalised is kept, so a missing root is not an error yet: `main`
  // reports it when it reads the metadata.
  return support::paths::canonicalize_or_keep(root);
}

std::expected<solvane_graph::Platform, support::Error> parse_platform(std::string_view text) {
  if (text == "web") return solvane_graph::Platform::Web;
  if (text == "ios") return solvane_graph::Platform::Ios;
  if (text == "android") return solvane_graph::Platform::Android;
  return std::unexpected(support::Error(fmt::format("unknown platform: {}", text)));
}

std::string entry_path(std::string_view project_root, std::string_view entry) {
  // With root `/app`, `index.js` becomes `/app/index.js`, while `/src/a.js` stays as it is. The
  // emptiness test must come first, since `front()` on an empty view is undefined.
  if (!entry.empty() && entry.front() == '/') return std::string(entry);
  return support::paths::join(project_root, entry);
}

std::string debug_path(std::string_view path) {
  std::string out = "\"";
  // The loop has no step of its own: each branch advances `i` by what it consumed, one byte for an
  // invalid sequence or the decoded length otherwise.
  for (std::size_t i = 0; i < path.size();) {
    auto decoded = support::unicode::decode(path, i);
    if (!decoded.valid) {
      // Skipping a single byte lets decoding resume at the very next one, so valid text after a
      // stray byte survives: `a`, 0xFF, `b` gives `"a\xFFb"`.
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(path[i]));
      ++i;
      continue;
    }
    char32_t c = decoded.code_point;
    switch (c) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          // Copies the original bytes, so a multi-byte character stays readable.
          out.append(path.substr(i, decoded.length));
        }
    }
    i += decoded.length;
  }
  out += '"';
  return out;
}

namespace {

// Why the graph build would refuse the server's entry, or none.
std::optional<std::string> entry_refusal(const std::string& project_root, const std::string& entry,
                                         solvane_graph::Platform platform) {
  solvane_graph::BuildOptions options;
  options.project_root = project_root;
  options.entry = entry;
  options.platform = platform;
  auto refused = solvane_graph::builder::check_build_entry(options);
  if (!refused) return std::nullopt;
  return refused->display();
}

std::expected<void, support::Error> run_serve(const Serve& options, std::string project_root,
                                              solvane_graph::Platform platform, std::string entry) {
  std::optional<std::string> cache_dir;
  if (!options.no_cache) {
    // `no_cache` wins over a given directory. The default path is built from `project_root`, so
    // this has to stay above the move of that string into the state.
    cache_dir =
        options.cache_dir ? *options.cache_dir : support::paths::join(project_root, ".krova-cache/solvane-transform");
  }
  auto state = solvane_server::state::AppState::create(std::move(project_root), std::move(entry), platform);
  state = solvane_server::state::AppState::with_cache_dir(std::move(state), std::move(cache_dir));
  // Binds to the IPv4 loopback address, so other machines cannot connect.
  const boost::asio::ip::tcp::endpoint address(boost::asio::ip::address_v4::loopback(), options.port);

  auto runtime = solvane_server::Runtime::create();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // The banner names the bound port and stands first: above the notes, and above a bind error.
  auto banner = [](std::uint16_t port) {
    (void)support::write_all(2, fmt::format("solvane dev server listening on http://127.0.0.1:{}\n", port));
  };
  // The server starts anyway (the entry may be created later), but a user should not have to
  // find out from a failing bundle request that the default entry is not the app's.
  const auto refused = entry_refusal(state->project_root(), state->entry(), platform);
  // Set by the callback below, and read after `serve` returns to tell whether the banner still has
  // to be printed.
  bool announced = false;
  auto served = solvane_server::serve(**runtime, address, std::move(state), [&](std::uint16_t port) {
    announced = true;
    banner(port);
    if (refused) {
      (void)support::write_all(2, fmt::format("solvane: {}; bundle requests fail until it exists (the entry is "
                                              "set with --entry, relative to the project root)\n",
                                              *refused));
    }
  });
  // Without a callback there is no bound port to name, so the requested one is shown before the
  // error is returned.
  if (!announced) banner(options.port);
  runtime->reset();
  if (!served) return std::unexpected(capture_error_backtrace(std::move(served.error())));
  return {};
}

}  // namespace

std::expected<void, support::Error> main(std::span<const std::string_view> args) {
  Cli cli = Cli::parse(args);
  const bool is_bundle = std::holds_alternative<Bundle>(cli.command);
  // Both calls yield the same tuple of references, which lets the conditional below choose between
  // two unrelated option types. The names bound from it refer into `cli`, not to copies.
  auto shared = [&](auto& options) { return std::tie(options.entry, options.platform, options.project_root); };
  auto [entry, platform_text, project_root_option] =
      is_bundle ? shared(std::get<Bundle>(cli.command)) : shared(std::get<Serve>(cli.command));

  auto project_root = resolve_project_root(project_root_option);
  if (!project_root) return std::unexpected(std::move(project_root.error()));
  if (auto meta = support::paths::metadata(*project_root); !meta) {
    // An error without a system code would read as errno 0, meaning success, so EIO stands in for
    // it.
    const int code = meta.error().os_code() != 0 ? meta.error().os_code() : EIO;
    return std::unexpected(support::Error::from_errno(code, fmt::format("project root {}", *project_root)));
  } else if (!meta->is_dir) {
    return std::unexpected(support::Error(fmt::format("project root {} is not a directory", *project_root)));
  }

  // A refusal ends a bundle at once, but serve prints it and carries on.
  if (auto refusal = solvane_expo::krova_config::check_supported(*project_root)) {
    if (is_bundle) return std::unexpected(support::Error(std::move(*refusal)));
    // The warning is advisory for the dev server: a failed write changes nothing.
    (void)support::write_all(2, fmt::format("\n\u26A0\uFE0F  solvane: {}\n\n", *refusal));
  }

  auto platform = parse_platform(platform_text);
  if (!platform) return std::unexpected(std::move(platform.error()));

  // Must precede the calls below, which move `project_root` away.
  std::string entry_file = entry_path(*project_root, entry);
  if (is_bundle) {
    return run_bundle(std::get<Bundle>(cli.command), std::move(*project_root), *platform, std::move(entry_file));
  }
  return run_serve(std::get<Serve>(cli.command), std::move(*project_root), *platform, std::move(entry_file));
}

}  // namespace solvane_cli
