// The option table of `bundle` and `serve` and the parser that reads arguments against it,
// with its generated help and its error reports.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <span>

#include <fmt/format.h>

#include "solvane/cli/cli.h"
#include "support/fd.h"
#include "support/unicode.h"

namespace solvane_cli {

namespace {

// Printed by --version and used as the program name when argv[0] gives none; usage lines otherwise
// show the name the program was started under.
constexpr std::string_view kName = "solvane";
constexpr std::string_view kVersion = "0.0.0";
constexpr std::string_view kAbout =
    "A proof-of-concept implementation of the krova core: bundler and dev server for Zoruz Native "
    "and Expo apps";
constexpr std::string_view kHelpSubcommandAbout = "Print this message or the help of the given subcommand(s)";
// Closes each report that Parser::error builds, after the optional tip and usage.
constexpr std::string_view kMoreInfo = "For more information, try '--help'.\n";

// Decides how an argument is read and checked. A flag takes no value; boolean and transformer
// accept a closed set of words; port is range-checked; both path kinds refuse an empty string;
// text is accepted as it is. In the tables below, an optional_path has no default, so it stays
// unset when it is not given.
enum class ValueKind : std::uint8_t { path, optional_path, text, boolean, flag, transformer, port };

// One row of an option table. The row's position matters as much as its name: parse_command stores
// the value under the same index, and make_bundle or make_serve reads it back by that number.
struct OptionSpec {
  std::string_view name;  // the long name, without "--"
  ValueKind kind;
  std::string_view help;
  // Filled in by parse_command without passing through check_value, so the text written in the
  // table must itself be valid for the kind. It is also shown in the help.
  std::optional<std::string_view> default_value = std::nullopt;
  // A required option that is absent is reported as missing before its default is looked at, so
  // setting both would leave the default without effect on parsing.
  bool required = false;
};

struct CommandSpec {
  std::string_view name;
  std::string_view about;
  std::span<const OptionSpec> options;
};

// is_true compares with the word "true", and flags are stored with these same two words, so
// booleans and flags are read back alike.
constexpr std::array<std::string_view, 2> kBooleanValues = {"true", "false"};
// make_bundle maps "babel" to its own transformer and every other word to builtin, so a name added
// here also needs a case there.
constexpr std::array<std::string_view, 2> kTransformerValues = {"builtin", "babel"};

constexpr std::string_view kEntryHelp = "Entry module path (absolute or relative to --project-root)";
constexpr std::string_view kRootHelp = "Project root (defaults to current directory)";

// Field order of `Bundle`; the index of each entry is used by `make_bundle`.
constexpr std::array<OptionSpec, 15> kBundleOptions = {{
    {"entry", ValueKind::path, kEntryHelp, std::nullopt, true},
    {"platform", ValueKind::text, "Target platform", "web"},
    {"project-root", ValueKind::optional_path, kRootHelp},
    {"dev", ValueKind::boolean, "Emit a development bundle (default true)", "true"},
    {"output", ValueKind::optional_path, "Where to write the bundle. Omit for stdout"},
    {"source-map", ValueKind::flag,
     "Emit a V3 source map. Requires --output; writes `<output>.map` and appends a "
     "`//# sourceMappingURL=` comment to the bundle"},
    {"minify", ValueKind::flag, "Minify each module (compress + mangle via the ecma minifier)"},
    {"transformer", ValueKind::transformer,
     "Transformer for each module: `builtin` (default, fast) or `babel` (opt-in escape hatch — "
     "shells out to the project's own Babel via Node for plugins with no built-in equivalent, "
     "e.g. nativewind / reanimated / zoruz-native-worklets; slower but full fidelity)",
     "builtin"},
    {"zoruz-refresh", ValueKind::flag,
     "Emit Zoruz Fast Refresh registration boilerplate (`$RefreshReg$`/`$RefreshSig$`) on "
     "JSX/TSX component modules. For dev HMR; the runtime application of updates is the "
     "client's job"},
    {"hermes", ValueKind::flag,
     "Compile the bundle to Hermes bytecode (`.hbc`) via `hermesc`. Requires --output. Implies "
     "the JS bundle is written as bytecode"},
    {"hermesc", ValueKind::optional_path,
     "Explicit path to the `hermesc` binary (else auto-located under the project's node_modules)"},
    {"cache-dir", ValueKind::optional_path,
     "Directory for the persistent content-addressed transform cache. When set, per-module "
     "transform results are reused across builds"},
    {"split", ValueKind::flag,
     "Emit a SPLIT bundle (lazy bundles / bundle splitting): a `main.js` plus one "
     "`chunk.<n>.js` per dynamic `import()` target, written to `--output-dir`. The main bundle "
     "carries the eager graph plus an async-require shim; each chunk holds its lazy subgraph's "
     "`__d(...)` registrations only. This is an additive, opt-in path served by "
     "`solvane_serializer::serialize_split`; the default non-split serializer and the module "
     "ids are unaffected"},
    {"output-dir", ValueKind::optional_path,
     "Output directory for `--split` (main.js + chunk.<n>.js are written here). The chunk paths "
     "are baked into the shim as absolute paths, so this directory must exist (or be creatable) "
     "at build time"},
    {"server", ValueKind::flag,
     "Build for a SERVER environment (SSR / API routes / zoruz-server): Node built-ins and "
     "configured custom externals are externalized to `\\0node:` modules that `require()` the "
     "real module at runtime, and the bundle gets the `$$require_external` runtime shim so it "
     "runs under Node. Off by default (client build, byte-identical to before)"},
}};

// Field order of `Serve`.
constexpr std::array<OptionSpec, 6> kServeOptions = {{
    {"entry", ValueKind::path, kEntryHelp, "index.js"},
    {"platform", ValueKind::text, "Default platform when a request omits `?platform=`", "web"},
    {"project-root", ValueKind::optional_path, kRootHelp},
    {"port", ValueKind::port, "Port to bind on 127.0.0.1 (Krova's default is 8081)", "8081"},
    {"cache-dir", ValueKind::optional_path,
     "Directory for the persistent content-addressed transform cache. Defaults to "
     "`<project-root>/.krova-cache/solvane-transform`, so a restarted dev server reuses every "
     "unchanged module's transform (including the expensive Babel-routed ones) instead of "
     "re-running a full cold build"},
    {"no-cache", ValueKind::flag, "Disable the persistent transform cache (every restart cold-builds)"},
}};

// The names here drive dispatch and help, but two more places depend on them: the lists of names
// used for tips, and the end of parse_command, which builds a Serve for any command not named
// "bundle".
constexpr std::array<CommandSpec, 2> kCommands = {{
    {"bundle", "Build a JS bundle from an entry module", kBundleOptions},
    {"serve", "Start the dev server (Krova/Expo HTTP contract: /index.bundle, …)", kServeOptions},
}};

// An empty span means the kind has no closed set. Callers use that to leave the list out of help
// and error texts, and check_value uses it to move on to the other checks.
std::span<const std::string_view> possible_values(ValueKind kind) {
  switch (kind) {
    case ValueKind::boolean:
      return kBooleanValues;
    case ValueKind::transformer:
      return kTransformerValues;
    default:
      return {};
  }
}

// Turns an option name into its placeholder: "project-root" becomes "PROJECT_ROOT". The cast to
// unsigned char is needed because toupper is undefined for negative char values.
std::string value_name(const OptionSpec& option) {
  std::string out(option.name);
  for (char& c : out) c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// "--name <NAME>", or "--name" for a flag.
std::string display(const OptionSpec& option) {
  if (option.kind == ValueKind::flag) return fmt::format("--{}", option.name);
  return fmt::format("--{} <{}>", option.name, value_name(option));
}

std::string join_values(std::span<const std::string_view> values) {
  std::string out;
  for (std::string_view v : values) {
    if (!out.empty()) out += ", ";
    out += v;
  }
  return out;
}

// The closest candidate by similarity, when one is close enough to be worth a tip.
std::optional<std::string_view> similar(std::string_view typed, std::span<const std::string_view> candidates) {
  std::optional<std::string_view> best;
  // A candidate must score strictly above 0.7, and the bar then rises to the best score so far, so
  // on a tie the earlier candidate in the list wins.
  double best_score = 0.7;
  for (std::string_view candidate : candidates) {
    double score = similarity(typed, candidate);
    if (score > best_score) {
      best_score = score;
      best = candidate;
    }
  }
  return best;
}

class Parser {
 public:
  // Takes the program name from the last path component of argv[0]: "/opt/bin/tool" gives "tool".
  // With no arguments, or a path ending in a slash, the component is empty and the fixed name
  // stays. The parser keeps a view of the arguments, so they must outlive it.
  explicit Parser(std::span<const std::string_view> args) : args_(args) {
    bin_ = kName;
    if (!args.empty()) {
      std::string_view path = args.front();
      std::size_t slash = path.rfind('/');
      std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
      if (!base.empty()) bin_ = base;
    }
  }

  std::variant<Cli, ParseExit> run();

 private:
  std::string top_usage() const { return fmt::format("{} <COMMAND>", bin_); }
  std::string command_usage(const CommandSpec& command) const {
    std::string out = fmt::format("{} {} [OPTIONS]", bin_, command.name);
    for (const OptionSpec& option : command.options) {
      // Optional ones are covered by [OPTIONS]. For bundle the line ends in "--entry <ENTRY>";
      // serve has no required option and ends at [OPTIONS].
      if (option.required) out += " " + display(option);
    }
    return out;
  }

  std::string top_help() const;
  std::string command_help(const CommandSpec& command) const;

  // An error report: "error: {message}", an optional tip, an optional usage line, the hint.
  static ParseExit error(std::string_view message, const std::optional<std::string>& tip = std::nullopt,
                         const std::optional<std::string>& usage = std::nullopt) {
    std::string text = fmt::format("error: {}\n", message);
    if (tip) text += fmt::format("\n  tip: {}\n", *tip);
    if (usage) text += fmt::format("\nUsage: {}\n", *usage);
    text += "\n";
    text += kMoreInfo;
    // The report goes to standard error, and status 2 marks a usage error, apart from the 0 of
    // requested help.
    return ParseExit{std::move(text), false, 2};
  }

  std::variant<Cli, ParseExit> parse_command(const CommandSpec& command, std::size_t start);
  // Checks a value against its option's kind: a closed set of values or a port number.
  static std::optional<ParseExit> check_value(const OptionSpec& option, std::string_view value);
  std::variant<Cli, ParseExit> help_subcommand(std::size_t start) const;

  std::span<const std::string_view> args_;
  std::string bin_;
};

std::string Parser::top_help() const {
  std::string out = fmt::format("{}\n\nUsage: {}\n\nCommands:\n", kAbout, top_usage());
  // Starts at the length of "help", whose row is added by hand below because it is not in
  // kCommands. With "bundle" the column grows to 6.
  std::size_t width = 4;
  for (const CommandSpec& command : kCommands) width = std::max(width, command.name.size());
  for (const CommandSpec& command : kCommands) {
    out += fmt::format("  {:<{}}  {}\n", command.name, width, command.about);
  }
  out += fmt::format("  {:<{}}  {}\n", "help", width, kHelpSubcommandAbout);
  out += "\nOptions:\n  -h, --help     Print help\n  -V, --version  Print version\n";
  return out;
}

std::string Parser::command_help(const CommandSpec& command) const {
  std::string out = fmt::format("{}\n\nUsage: {}\n\nOptions:\n", command.about, command_usage(command));
  std::size_t width = 6;  // "--help"
  // Measured on the full displayed form, placeholder included, so that the descriptions line up
  // after the longest option.
  for (const OptionSpec& option : command.options) width = std::max(width, display(option).size());
  for (const OptionSpec& option : command.options) {
    std::string text(option.help);
    if (option.default_value) text += fmt::format(" [default: {}]", *option.default_value);
    auto values = possible_values(option.kind);
    if (!values.empty()) text += fmt::format(" [possible values: {}]", join_values(values));
    // The six leading spaces are as wide as the "  -h, " that begins the last row, which keeps the
    // long names in one column. The inner braces take the width from the next argument.
    out += fmt::format("      {:<{}}  {}\n", display(option), width, text);
  }
  out += fmt::format("  -h, {:<{}}  Print help\n", "--help", width);
  return out;
}

// Handles what comes before the command name, then hands the rest to parse_command or
// help_subcommand. Apart from a first "--", each argument the loop meets ends it with a result, so
// the first decisive argument wins over later ones.
std::variant<Cli, ParseExit> Parser::run() {
  for (std::size_t i = 1; i < args_.size(); ++i) {
    // Done for the whole list before anything else, so a bad byte in a later argument is reported
    // even when an earlier one asks for help. The program name at index 0 is not checked.
    if (!support::unicode::is_valid_utf8(args_[i])) {
      return error("invalid UTF-8 was detected in one or more arguments");
    }
  }
  // A call without arguments shows the same text as a help request, but on standard error and with
  // status 2, so a script sees it as a failure.
  if (args_.size() <= 1) return ParseExit{top_help(), false, 2};

  static constexpr std::array<std::string_view, 3> kSubcommandNames = {"bundle", "serve", "help"};
  static constexpr std::array<std::string_view, 2> kTopLongs = {"help", "version"};
  const ParseExit help{top_help(), true, 0};
  const ParseExit version{fmt::format("{} {}\n", kName, kVersion), true, 0};

  bool after_dashes = false;
  for (std::size_t i = 1; i < args_.size(); ++i) {
    std::string_view arg = args_[i];
    // After "--" the next argument is taken as a command name even if it starts with a dash. The
    // state is not passed on: parse_command starts afresh, so in "-- bundle --minify" the flag is
    // still read as an option.
    if (!after_dashes && arg == "--") {
      after_dashes = true;
      continue;
    }
    if (!after_dashes && arg.starts_with("--")) {
      std::string_view name = arg.substr(2);
      std::optional<std::string_view> value;
      // Splitting before the name is compared lets "--version=1" be reported as a surplus value
      // instead of an unknown argument.
      if (auto eq = name.find('='); eq != std::string_view::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      if (name == "help" || name == "version") {
        if (value) {
          return error(fmt::format("unexpected value '{}' for '--{}' found; no more were expected", *value, name),
                       std::nullopt, top_usage());
        }
        return name == "help" ? help : version;
      }
      std::optional<std::string> tip;
      if (auto close = similar(name, kTopLongs)) tip = fmt::format("a similar argument exists: '--{}'", *close);
      return error(fmt::format("unexpected argument '--{}' found", name), tip, top_usage());
    }
    // The size test lets a lone "-" through, to be reported below as an unrecognized subcommand.
    if (!after_dashes && arg.size() > 1 && arg.front() == '-') {
      // Each path in the body returns, so the first letter alone decides: "-hV" prints the help.
      for (char letter : arg.substr(1)) {
        if (letter == 'h') return help;
        if (letter == 'V') return version;
        return error(fmt::format("unexpected argument '-{}' found", letter), std::nullopt, top_usage());
      }
    }
    // Tested apart from the loop below because "help" has no entry in kCommands and takes a
    // command name instead of options.
    if (arg == "help") return help_subcommand(i + 1);
    for (const CommandSpec& command : kCommands) {
      if (arg == command.name) return parse_command(command, i + 1);
    }
    std::optional<std::string> tip;
    if (auto close = similar(arg, kSubcommandNames)) tip = fmt::format("a similar subcommand exists: '{}'", *close);
    return error(fmt::format("unrecognized subcommand '{}'", arg), tip, top_usage());
  }
  // Only "--" was given: the subcommand is still missing.
  return ParseExit{top_help(), false, 2};
}

// Reads the words after "help", with start the index of the first of them. Without one it prints
// the general help; with one known command, that command's help. Successful answers go to standard
// output with status 0.
std::variant<Cli, ParseExit> Parser::help_subcommand(std::size_t start) const {
  if (start >= args_.size()) return ParseExit{top_help(), true, 0};
  std::string_view name = args_[start];
  const CommandSpec* found = nullptr;
  for (const CommandSpec& command : kCommands) {
    if (name == command.name) found = &command;
  }
  if (name == "help" && start + 1 == args_.size()) return ParseExit{top_help(), true, 0};
  if (found == nullptr) {
    static constexpr std::array<std::string_view, 3> kNames = {"bundle", "serve", "help"};
    std::optional<std::string> tip;
    if (auto close = similar(name, kNames)) tip = fmt::format("a similar subcommand exists: '{}'", *close);
    return error(fmt::format("unrecognized subcommand '{}'", name), tip, top_usage());
  }
  // The commands have no subcommands of their own, so in "help bundle x" the word "x" is the one
  // reported, with the usage of bundle.
  if (start + 1 < args_.size()) {
    return error(fmt::format("unrecognized subcommand '{}'", args_[start + 1]), std::nullopt, command_usage(*found));
  }
  return ParseExit{command_help(*found), true, 0};
}

// Returns nothing when the value is acceptable and the finished error report otherwise. It
// converts nothing; the later readers of the text, such as to_port, rely on this check having
// passed.
std::optional<ParseExit> Parser::check_value(const OptionSpec& option, std::string_view value) {
  // An empty path (often an unset shell variable) would silently mean the current directory.
  if ((option.kind == ValueKind::path || option.kind == ValueKind::optional_path) && value.empty()) {
    return error(fmt::format("invalid value '' for '{}': a path must not be empty", display(option)));
  }
  auto values = possible_values(option.kind);
  if (!values.empty()) {
    // The match is exact and case-sensitive. "True" is refused, but its score against "true" is
    // (3/4 + 3/4 + 1) / 3, about 0.83, so the report carries a tip.
    if (std::find(values.begin(), values.end(), value) != values.end()) return std::nullopt;
    std::string message = fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]", value, display(option),
                                      join_values(values));
    std::optional<std::string> tip;
    if (auto close = similar(value, values)) tip = fmt::format("a similar value exists: '{}'", *close);
    return error(message, tip);
  }
  if (option.kind == ValueKind::port) {
    // Read as a signed 64-bit decimal first (a leading "+" or "-" is allowed), then check
    // the range, so "-1" and "65536" both name the range.
    std::string_view digits = value;
    bool negative = false;
    // The sign is taken off so that the digit test sees digits alone, and because from_chars does
    // not accept a leading "+". A lone sign leaves nothing and is reported as an invalid digit.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    std::string reason;
    if (value.empty()) {
      reason = "cannot parse integer from empty string";
    } else if (digits.empty() ||
               !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      reason = "invalid digit found in string";
    } else {
      std::int64_t number = 0;
      // The minus is put back so that the range message shows the number as typed: "-1" gives "-1
      // is not in 0..=65535".
      std::string text = negative ? "-" + std::string(digits) : std::string(digits);
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
      // Reached when the number does not fit even 64 bits, as with twenty nines; there is then no
      // value to quote, so the message names the direction instead.
      if (ec == std::errc::result_out_of_range) {
        reason = negative ? "number too small to fit in target type" : "number too large to fit in target type";
      } else if (ec != std::errc() || end != text.data() + text.size()) {
        reason = "invalid digit found in string";
      } else if (number < 0 || number > 65535) {
        reason = fmt::format("{} is not in 0..=65535", number);
      } else {
        return std::nullopt;
      }
    }
    return error(fmt::format("invalid value '{}' for '{}': {}", value, display(option), reason));
  }
  return std::nullopt;
}

// "-" followed by decimal digits only.
bool negative_number(std::string_view arg) {
  // The size test matters: for a lone "-" the digit test would run over an empty range and
  // succeed.
  return arg.size() > 1 && arg.front() == '-' &&
         std::all_of(arg.begin() + 1, arg.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An unset value counts as false.
bool is_true(const std::optional<std::string>& value) { return value && *value == "true"; }

// Expects text that check_value accepted, so the conversion result is not examined. The "+" is
// dropped first because from_chars would stop at it and leave the port at 0.
std::uint16_t to_port(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint16_t port = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), port);
  return port;
}

// Reads the slots by their position in kBundleOptions, so inserting or moving a row there means
// renumbering here; the compiler will not notice a mismatch. Slots 0, 1 and 7 are dereferenced
// without a test, which holds because entry is required and the other two have defaults. The
// strings are moved out, so v is spent afterwards.
Bundle make_bundle(std::vector<std::optional<std::string>>& v) {
  Bundle out;
  out.entry = std::move(*v[0]);
  out.platform = std::move(*v[1]);
  // Moved as an optional: an option that was not given stays unset here, distinct from any text.
  out.project_root = std::move(v[2]);
  out.dev = is_true(v[3]);
  out.output = std::move(v[4]);
  out.source_map = is_true(v[5]);
  out.minify = is_true(v[6]);
  out.transformer = *v[7] == "babel" ? Transformer::babel : Transformer::builtin;
  out.zoruz_refresh = is_true(v[8]);
  out.hermes = is_true(v[9]);
  out.hermesc = std::move(v[10]);
  out.cache_dir = std::move(v[11]);
  out.split = is_true(v[12]);
  out.output_dir = std::move(v[13]);
  out.server = is_true(v[14]);
  return out;
}

// Follows the row order of kServeOptions in the same way as make_bundle. Slots 0, 1 and 3 can be
// dereferenced because their rows carry defaults.
Serve make_serve(std::vector<std::optional<std::string>>& v) {
  Serve out;
  out.entry = std::move(*v[0]);
  out.platform = std::move(*v[1]);
  out.project_root = std::move(v[2]);
  out.port = to_port(*v[3]);
  out.cache_dir = std::move(v[4]);
  out.no_cache = is_true(v[5]);
  return out;
}

// Works in two passes: the arguments fill one slot per option, then the empty slots get their
// defaults or are reported as missing. The first bad argument ends the parse, so missing options
// are reported once everything given has been accepted.
std::variant<Cli, ParseExit> Parser::parse_command(const CommandSpec& command, std::size_t start) {
  const std::size_t count = command.options.size();
  // An empty slot means the option has not been seen, which both the duplicate test and the
  // filling of defaults depend on.
  std::vector<std::optional<std::string>> values(count);
  std::vector<std::string_view> names;
  names.reserve(count);
  // Kept in table order, so a position found in names is also the index into command.options and
  // values.
  for (const OptionSpec& option : command.options) names.push_back(option.name);
  const std::string usage = command_usage(command);

  bool after_dashes = false;
  for (std::size_t i = start; i < args_.size(); ++i) {
    std::string_view arg = args_[i];
    // A trailing "--" is harmless, but anything after it is refused, since these commands take no
    // positional arguments.
    if (!after_dashes && arg == "--") {
      after_dashes = true;
      continue;
    }
    if (after_dashes || !arg.starts_with("-") || arg == "-") {
      return error(fmt::format("unexpected argument '{}' found", arg), std::nullopt, usage);
    }
    if (!arg.starts_with("--")) {
      // The second character exists: the argument starts with a dash and the lone "-" was turned
      // away above.
      char letter = arg[1];
      if (letter == 'h') return ParseExit{command_help(command), true, 0};
      return error(fmt::format("unexpected argument '-{}' found", letter), std::nullopt, usage);
    }
    std::string_view name = arg.substr(2);
    std::optional<std::string_view> inline_value;
    // Only the first "=" splits, so "--output=a=b" names output and gives it the value "a=b".
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      inline_value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // Help wins at once, even while a required option is still missing, but an error in an earlier
    // argument has already returned.
    if (name == "help" && !inline_value) return ParseExit{command_help(command), true, 0};
    auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) {
      std::optional<std::string> tip;
      if (auto close = similar(name, names)) tip = fmt::format("a similar argument exists: '--{}'", *close);
      return error(fmt::format("unexpected argument '--{}' found", name), tip, usage);
    }
    const std::size_t index = static_cast<std::size_t>(found - names.begin());
    const OptionSpec& option = command.options[index];
    // Comes before the value is read, so a second use is refused whatever it carries, and for
    // flags as well.
    if (values[index]) {
      return error(fmt::format("the argument '{}' cannot be used multiple times", display(option)), std::nullopt,
                   usage);
    }
    if (option.kind == ValueKind::flag) {
      // A flag is switched on by its presence; "--minify=true" is an error, unlike the boolean
      // option in "--dev=true".
      if (inline_value) {
        return error(
            fmt::format("unexpected value '{}' for '{}' found; no more were expected", *inline_value, display(option)),
            std::nullopt, usage);
      }
      values[index] = "true";
      continue;
    }
    std::string_view value;
    // The inline form takes any text, including a leading dash. The separate form refuses a
    // following argument that starts with a dash, other than "-" itself, so "--entry --minify"
    // reports a missing value for entry instead of using "--minify" as a path.
    if (inline_value) {
      value = *inline_value;
    } else if (i + 1 < args_.size() && (!args_[i + 1].starts_with("-") || args_[i + 1] == "-" ||
                                        (option.kind == ValueKind::port && negative_number(args_[i + 1])))) {
      // A port's value may be a negative number: it is then out of range, not missing.
      value = args_[++i];
    } else {
      std::string message = fmt::format("a value is required for '{}' but none was supplied", display(option));
      auto choices = possible_values(option.kind);
      if (!choices.empty()) message += fmt::format("\n  [possible values: {}]", join_values(choices));
      return error(message);
    }
    // Checked before it is stored, so a filled slot holds text valid for its kind, as the make
    // functions expect.
    if (auto failed = check_value(option, value)) return std::move(*failed);
    values[index] = std::string(value);
  }

  // Collected over the whole table so that one report names every missing option, each on its own
  // line.
  std::string missing;
  for (std::size_t i = 0; i < count; ++i) {
    const OptionSpec& option = command.options[i];
    if (values[i]) continue;
    if (option.required) {
      missing += "\n  " + display(option);
    } else if (option.default_value) {
      values[i] = std::string(*option.default_value);
    } else if (option.kind == ValueKind::flag) {
      // Flags have no default in the tables and get theirs here. The remaining kinds without a
      // default stay empty, which marks them as not given.
      values[i] = "false";
    }
  }
  if (!missing.empty()) {
    return error(fmt::format("the following required arguments were not provided:{}", missing), std::nullopt, usage);
  }
  if (command.name == "bundle") return Cli{make_bundle(values)};
  return Cli{make_serve(values)};
}

}  // namespace

// The Jaro similarity of two strings, from 0 for nothing in common to 1 for equal. It counts bytes
// that match at nearby positions, then lowers the score for matches that appear in a different
// order. Case counts as a difference.
double similarity(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // Two bytes may pair when their positions differ by at most this much: 2 for a longer length of
  // 6, and 1 for 5. The test against zero keeps the unsigned subtraction from wrapping when both
  // strings have one byte.
  const std::size_t window = std::max(a.size(), b.size()) / 2 > 0 ? std::max(a.size(), b.size()) / 2 - 1 : 0;
  std::vector<bool> a_matched(a.size()), b_matched(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Compared first because i - window would wrap around near the start of the string.
    std::size_t lo = i > window ? i - window : 0;
    std::size_t hi = std::min(b.size(), i + window + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      // Skipping the bytes of b already taken pairs each one at most once, so a repeated letter in
      // a cannot count the same letter of b twice.
      if (!b_matched[j] && a[i] == b[j]) {
        a_matched[i] = b_matched[j] = true;
        ++matches;
        break;
      }
    }
  }
  // Also protects the division by the number of matches below.
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0;
  for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    // Walks the matched bytes of both strings side by side. Both have the same number of marks, so
    // the search in b finds one for each matched byte of a and stays within bounds.
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  const double m = static_cast<double>(matches);
  // The mean of three shares: matches in a, matches in b, and matches in order, where two
  // displaced bytes count as one swap. For "bundel" and "bundle" all 6 match and 2 are displaced,
  // giving (1 + 1 + 5/6) / 3, about 0.94, well above the bar for a tip.
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - static_cast<double>(transpositions) / 2.0) / m) /
         3.0;
}

// Neither prints nor exits: help, version and errors come back as a ParseExit for the caller to
// handle.
std::variant<Cli, ParseExit> Cli::try_parse(std::span<const std::string_view> args) { return Parser(args).run(); }

// Returns only when a command was parsed. Requested help and version output end the process here
// too, with status 0, so code after the call runs only with a usable command.
Cli Cli::parse(std::span<const std::string_view> args) {
  auto result = try_parse(args);
  if (auto* cli = std::get_if<Cli>(&result)) return std::move(*cli);
  const ParseExit& exit = std::get<ParseExit>(result);
  // A failed write of the report changes nothing: the status tells the caller.
  (void)support::write_all(exit.to_stdout ? 1 : 2, exit.text);
  std::exit(exit.status);
}

}  // namespace solvane_cli
