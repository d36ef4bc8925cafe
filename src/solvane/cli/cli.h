#pragma once
// The solvane command line: the parse result of `bundle` and `serve`, the command driver and the
// pieces of it that tests reach directly.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "solvane/graph/model.h"
#include "support/error.h"

namespace solvane_cli {

enum class Transformer : std::uint8_t { builtin, babel };

struct Bundle {
  std::string entry;
  std::string platform = "web";
  std::optional<std::string> project_root;
  bool dev = true;
  std::optional<std::string> output;
  bool source_map = false;
  bool minify = false;
  Transformer transformer = Transformer::builtin;
  bool zoruz_refresh = false;
  bool hermes = false;
  std::optional<std::string> hermesc;
  std::optional<std::string> cache_dir;
  bool split = false;
  std::optional<std::string> output_dir;
  bool server = false;

  bool operator==(const Bundle&) const = default;
};

struct Serve {
  std::string entry = "index.js";
  std::string platform = "web";
  std::optional<std::string> project_root;
  std::uint16_t port = 8081;
  std::optional<std::string> cache_dir;
  bool no_cache = false;

  bool operator==(const Serve&) const = default;
};

using Commands = std::variant<Bundle, Serve>;

// What the parse ends with instead of a value: help or version (stdout, status 0) or a usage
// error report (stderr, status 2). `text` is complete, with its final line feed.
struct ParseExit {
  std::string text;
  bool to_stdout = false;
  int status = 2;
};

struct Cli {
  Commands command;

  // Parses the arguments (the first is the program's path). Help, version and usage errors
  // print their text and end the process.
  static Cli parse(std::span<const std::string_view> args);
  // The same without ending the process.
  static std::variant<Cli, ParseExit> try_parse(std::span<const std::string_view> args);
};

// The command driver: parse, project root, krova config check, platform, entry, then the command.
std::expected<void, support::Error> main(std::span<const std::string_view> args);

// The given root unchanged, else the current directory; canonicalised when that succeeds.
std::expected<std::string, support::Error> resolve_project_root(const std::optional<std::string>& project_root);

// An I/O error as an error-chain value of its own (no context added), with a backtrace when one
// can be captured.
support::Error capture_error_backtrace(support::Error io_error);

// `web` 0, `ios` 1, `android` 2, exactly; else "unknown platform: {}".
std::expected<solvane_graph::Platform, support::Error> parse_platform(std::string_view text);

// An entry beginning with "/" unchanged, else joined to the root.
std::string entry_path(std::string_view project_root, std::string_view entry);

// The bundle command, entered with the resolved root, platform and entry path.
std::expected<void, support::Error> run_bundle(const Bundle& options, std::string project_root,
                                               solvane_graph::Platform platform, std::string entry);

// The degraded-module report written to stderr after a build with issues ("" without issues).
std::string format_degraded_report(std::span<const solvane_graph::BuildIssue> issues);

// Rust-style debug text of a path: in double quotes, with quotes, backslashes, control
// characters and bytes that are not UTF-8 escaped.
std::string debug_path(std::string_view path);

// How alike two texts are, from 0 (nothing shared) to 1 (equal): the Jaro similarity.
double similarity(std::string_view a, std::string_view b);

}  // namespace solvane_cli
