// The whole command-line surface against the built binary: which stream a run writes to, its
// exit status and the key text of each report.
#include <gtest/gtest.h>

#include "cli_fixture.h"

namespace {

// The stream that must carry a row's report. The test requires the other one to be empty, so a row
// pins both streams.
enum class Stream { out, err };

// One run of the binary. In this table status 0 goes with help and version, 1 with options that
// parsed before the run was refused, and 2 with a refused command line or no arguments at all.
// Entries are filled in by position, so a new member belongs at the end or every row has to
// change.
struct Row {
  const char* name;
  // One element is one argument as the program receives it: {"--port=-1"} is a single argument and
  // {"--port", "-1"} is two. The table holds both forms because they take different ways through
  // the parser to the same message.
  std::vector<std::string> args;
  Stream stream;
  int status;
  // Plain substrings, matched in no particular order. A text that ends in "\n" also fixes where
  // the line ends: "web \n" passes only if the trailing space of the platform reaches the message.
  std::vector<std::string> texts;  // each must appear in the stream
};

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// A new row with status 2 and at least one argument must also satisfy the first-line and last-line
// checks in the test below, without listing those texts itself.
const std::vector<Row>& rows() {
  // Neighbouring rows mark the two sides of a rule. After --port, the argument -1 is taken as the
  // value and fails the range check, while --entry counts as the next option and leaves --port
  // without a value. Port 65536 is refused by the parser, but 65535 gets through and the run stops
  // at the platform instead. The bundle rows with status 1 name an a.js that nobody creates, so
  // the platform must be refused before the entry file is missed.
  static const std::vector<Row> table = {
      {"no arguments: top-level help on stderr",
       {},
       Stream::err,
       2,
       {"Usage: solvane <COMMAND>", "bundle  Build a JS bundle from an entry module", "serve", "help"}},
      {"--help", {"--help"}, Stream::out, 0, {"Usage: solvane <COMMAND>", "-V, --version  Print version"}},
      {"-h", {"-h"}, Stream::out, 0, {"Usage: solvane <COMMAND>"}},
      {"help", {"help"}, Stream::out, 0, {"Usage: solvane <COMMAND>", "Print this message or the help"}},
      {"help bundle", {"help", "bundle"}, Stream::out, 0, {"Usage: solvane bundle [OPTIONS] --entry <ENTRY>"}},
      {"bundle --help",
       {"bundle", "--help"},
       Stream::out,
       0,
       {"Build a JS bundle from an entry module", "Usage: solvane bundle [OPTIONS] --entry <ENTRY>", "--entry <ENTRY>",
        "Target platform [default: web]", "--dev <DEV>",
        "(default true) [default: true] [possible values: true, false]",
        "[default: builtin] [possible values: builtin, babel]", "--output-dir <OUTPUT_DIR>", "`\\0node:`", "-h, --help",
        "Print help"}},
      {"serve -h",
       {"serve", "-h"},
       Stream::out,
       0,
       {"Usage: solvane serve [OPTIONS]", "--port <PORT>", "[default: 8081]", "[default: index.js]", "--no-cache"}},
      {"--version", {"--version"}, Stream::out, 0, {"solvane 0.0.0\n"}},
      {"-V", {"-V"}, Stream::out, 0, {"solvane 0.0.0\n"}},
      {"--version after a subcommand",
       {"bundle", "--entry", "a.js", "--version"},
       Stream::err,
       2,
       {"error: unexpected argument '--version' found", "Usage: solvane bundle"}},
      {"unknown subcommand",
       {"frobnicate"},
       Stream::err,
       2,
       {"error: unrecognized subcommand 'frobnicate'", "Usage: solvane <COMMAND>"}},
      {"mistyped subcommand",
       {"bundel"},
       Stream::err,
       2,
       {"unrecognized subcommand 'bundel'", "tip: a similar subcommand exists: 'bundle'"}},
      {"help of an unknown subcommand", {"help", "nope"}, Stream::err, 2, {"unrecognized subcommand 'nope'"}},
      {"unknown option",
       {"bundle", "--entry", "a.js", "--frob"},
       Stream::err,
       2,
       {"error: unexpected argument '--frob' found", "Usage: solvane bundle [OPTIONS] --entry <ENTRY>"}},
      {"mistyped option",
       {"bundle", "--entri", "a.js"},
       Stream::err,
       2,
       {"unexpected argument '--entri' found", "tip: a similar argument exists: '--entry'"}},
      {"short letter", {"bundle", "--entry", "a.js", "-e"}, Stream::err, 2, {"unexpected argument '-e' found"}},
      {"bare word", {"bundle", "--entry", "a.js", "extra"}, Stream::err, 2, {"unexpected argument 'extra' found"}},
      {"bundle without --entry",
       {"bundle"},
       Stream::err,
       2,
       {"error: the following required arguments were not provided:", "--entry <ENTRY>", "Usage: solvane bundle"}},
      {"repeated option",
       {"bundle", "--entry", "a.js", "--entry", "b.js"},
       Stream::err,
       2,
       {"error: the argument '--entry <ENTRY>' cannot be used multiple times", "Usage:"}},
      {"repeated flag",
       {"bundle", "--entry", "a.js", "--minify", "--minify"},
       Stream::err,
       2,
       {"the argument '--minify' cannot be used multiple times"}},
      {"option without its value",
       {"bundle", "--entry"},
       Stream::err,
       2,
       {"error: a value is required for '--entry <ENTRY>' but none was supplied"}},
      {"--dev last, without a value",
       {"bundle", "--entry", "a.js", "--dev"},
       Stream::err,
       2,
       {"a value is required for '--dev <DEV>' but none was supplied", "[possible values: true, false]"}},
      {"flag given a value",
       {"bundle", "--entry", "a.js", "--minify=yes"},
       Stream::err,
       2,
       {"error: unexpected value 'yes' for '--minify' found; no more were expected", "Usage:"}},
      {"--dev FALSE",
       {"bundle", "--entry", "a.js", "--dev", "FALSE"},
       Stream::err,
       2,
       {"error: invalid value 'FALSE' for '--dev <DEV>'", "[possible values: true, false]"}},
      {"--transformer Babel",
       {"bundle", "--entry", "a.js", "--transformer", "Babel"},
       Stream::err,
       2,
       {"error: invalid value 'Babel' for '--transformer <TRANSFORMER>'", "[possible values: builtin, babel]",
        "tip: a similar value exists: 'babel'"}},
      {"port 65536",
       {"serve", "--port", "65536"},
       Stream::err,
       2,
       {"error: invalid value '65536' for '--port <PORT>': 65536 is not in 0..=65535"}},
      {"negative port",
       {"serve", "--port=-1"},
       Stream::err,
       2,
       {"invalid value '-1' for '--port <PORT>': -1 is not in 0..=65535"}},
      {"negative port as the next argument",
       {"serve", "--port", "-1"},
       Stream::err,
       2,
       {"invalid value '-1' for '--port <PORT>': -1 is not in 0..=65535"}},
      {"an option after --port is no value",
       {"serve", "--port", "--entry", "a.js"},
       Stream::err,
       2,
       {"a value is required for '--port <PORT>' but none was supplied"}},
      {"port with a letter",
       {"serve", "--port", "80a"},
       Stream::err,
       2,
       {"invalid value '80a' for '--port <PORT>': invalid digit found in string"}},
      {"empty --cache-dir",
       {"bundle", "--entry", "a.js", "--cache-dir", ""},
       Stream::err,
       2,
       {"error: invalid value '' for '--cache-dir <CACHE_DIR>': a path must not be empty"}},
      {"empty --entry",
       {"bundle", "--entry="},
       Stream::err,
       2,
       {"invalid value '' for '--entry <ENTRY>': a path must not be empty"}},
      {"empty --output",
       {"bundle", "--entry", "a.js", "--output", ""},
       Stream::err,
       2,
       {"invalid value '' for '--output <OUTPUT>'"}},
      {"empty --project-root",
       {"bundle", "--entry", "a.js", "--project-root="},
       Stream::err,
       2,
       {"invalid value '' for '--project-root <PROJECT_ROOT>'"}},
      {"empty --output-dir",
       {"bundle", "--entry", "a.js", "--output-dir", ""},
       Stream::err,
       2,
       {"invalid value '' for '--output-dir <OUTPUT_DIR>'"}},
      {"empty --hermesc",
       {"bundle", "--entry", "a.js", "--hermesc", ""},
       Stream::err,
       2,
       {"invalid value '' for '--hermesc <HERMESC>'"}},
      {"empty serve --cache-dir",
       {"serve", "--cache-dir="},
       Stream::err,
       2,
       {"invalid value '' for '--cache-dir <CACHE_DIR>'"}},
      {"argument that is not UTF-8",
       {"bundle", "--entry", "\xff.js"},
       Stream::err,
       2,
       {"error: invalid UTF-8 was detected in one or more arguments"}},
      // Past the parse: these reach the driver, which refuses the platform.
      {"--dev=false parses",
       {"bundle", "--entry", "a.js", "--dev=false", "--platform", "Web"},
       Stream::err,
       1,
       {"Error: unknown platform: Web\n"}},
      {"--dev false parses",
       {"bundle", "--entry", "a.js", "--dev", "false", "--platform=macos"},
       Stream::err,
       1,
       {"Error: unknown platform: macos\n"}},
      {"platform with a trailing space",
       {"bundle", "--entry", "a.js", "--platform", "web "},
       Stream::err,
       1,
       {"Error: unknown platform: web \n"}},
      {"--split with --source-map parses",
       {"bundle", "--entry", "a.js", "--split", "--source-map", "--platform", "x"},
       Stream::err,
       1,
       {"Error: unknown platform: x"}},
      {"port 0 and 65535 parse",
       {"serve", "--port", "65535", "--platform", "Ios"},
       Stream::err,
       1,
       {"Error: unknown platform: Ios"}},
      // serve runs until killed; a bad platform ends it after the options parsed.
      {"serve --port 0 parses",
       {"serve", "--port", "0", "--platform", "mac"},
       Stream::err,
       1,
       {"Error: unknown platform: mac"}},
      {"serve without its project root",
       {"serve", "--port", "0", "--project-root", "/nonexistent-solvane-root"},
       Stream::err,
       1,
       {"Error: project root /nonexistent-solvane-root"}},
  };
  return table;
}

// Uses EXPECT throughout, so a failing row is reported and the remaining rows still run.
TEST(CommandLine, EveryRowGivesItsStreamStatusAndText) {
  // One directory, empty at the start, serves as the working directory of every run. Relative
  // names such as a.js therefore never resolve to files of the source tree, but a file left by one
  // row would be seen by the next.
  testlib::TempDir cwd;
  for (const Row& row : rows()) {
    // Adds the row name to each failure in this pass of the loop; without it, the reported line
    // would be the same for every row.
    SCOPED_TRACE(row.name);
    auto result = cli_test::solvane(row.args, cwd.path());
    EXPECT_EQ(result.exit_code, row.status);
    // Both names refer to strings inside result, which lives until the end of this pass.
    const std::string& shown = row.stream == Stream::out ? result.out : result.err;
    const std::string& other = row.stream == Stream::out ? result.err : result.out;
    // Compared with the empty string rather than searched, so even a stray warning on the wrong
    // stream fails the row.
    EXPECT_EQ(other, "");
    for (const std::string& text : row.texts)
      EXPECT_NE(shown.find(text), std::string::npos) << text << "\nin:\n" << shown;
    // A refused command line has a fixed frame, checked here once instead of in every row. Rows
    // with status 1 are left out because their message starts with "Error: " and comes from after
    // the parse. The run without arguments is left out because it prints help.
    if (row.status == 2 && row.args.size() > 0) {
      EXPECT_TRUE(shown.starts_with("error: ")) << shown;
      // The hint has to be the very last thing printed, after any usage line or tip, and end in
      // exactly one newline.
      EXPECT_TRUE(shown.ends_with("\nFor more information, try '--help'.\n")) << shown;
    }
    // The run without arguments shares status 2 with the errors but must read as plain help, so
    // the word that opens an error may not occur anywhere in it.
    if (row.status == 2 && row.args.empty()) {
      EXPECT_EQ(shown.find("error:"), std::string::npos);
    }
  }
}

// The table only looks for fragments; here whole outputs are compared, so two ways of asking for
// the same help cannot drift apart by a single byte.
TEST(CommandLine, HelpOnStdoutMatchesTheHelpShownForNoArguments) {
  testlib::TempDir cwd;
  auto none = cli_test::solvane({}, cwd.path());
  auto help = cli_test::solvane({"--help"}, cwd.path());
  // Different streams on purpose: without arguments the help goes to stderr, with --help to
  // stdout. The differing exit statuses, 2 and 0, are checked by the table.
  EXPECT_EQ(none.err, help.out);
  EXPECT_EQ(cli_test::solvane({"bundle", "-h"}, cwd.path()).out, cli_test::solvane({"help", "bundle"}, cwd.path()).out);
}

}  // namespace
