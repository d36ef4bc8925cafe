// The parse result's values, the shared steps of the driver and the texts it prints, in process.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "solvane/cli/cli.h"
#include "support/error.h"
#include "testlib/testlib.h"

namespace {

using solvane_cli::Bundle;
using solvane_cli::Cli;
using solvane_cli::ParseExit;
using solvane_cli::Serve;

// Puts a program path in front, since try_parse takes the whole argument list with the program's
// name first. The list is taken by value, so the caller's copy stays as it was.
std::variant<Cli, ParseExit> parse(std::vector<std::string_view> args) {
  args.insert(args.begin(), "/usr/bin/solvane");
  return Cli::try_parse(args);
}

// Gives the subcommand's options as a T, the type the caller expects. A ParseExit is recorded with
// its text as a non-fatal failure and T{} comes back, because gtest's ASSERT macros cannot be used
// in a function that returns a value. If a different subcommand was parsed, std::get throws and
// the test fails.
template <typename T>
T parsed(std::vector<std::string_view> args) {
  auto result = parse(std::move(args));
  if (auto* exit = std::get_if<ParseExit>(&result)) {
    ADD_FAILURE() << exit->text;
    return T{};
  }
  return std::get<T>(std::get<Cli>(result).command);
}

TEST(Parse, DefaultsAndGivenValuesReachTheirFields) {
  Serve serve = parsed<Serve>({"serve"});
  EXPECT_EQ(serve, Serve{});
  // The comparison with Serve{} only shows that parsing changes nothing, so the default values
  // themselves are pinned here.
  EXPECT_EQ(serve.entry, "index.js");
  EXPECT_EQ(serve.platform, "web");
  EXPECT_EQ(serve.port, 8081);
  EXPECT_FALSE(serve.project_root || serve.cache_dir || serve.no_cache);

  // 0 and 65535 are the two ends of the port range.
  EXPECT_EQ(parsed<Serve>({"serve", "--port", "0"}).port, 0);
  EXPECT_EQ(parsed<Serve>({"serve", "--port=65535", "--no-cache", "--cache-dir", "c"}),
            (Serve{"index.js", "web", std::nullopt, 65535, "c", true}));

  Bundle bundle = parsed<Bundle>({"bundle", "--entry", "src/a.ts"});
  EXPECT_EQ(bundle.entry, "src/a.ts");
  EXPECT_TRUE(bundle.dev);
  EXPECT_EQ(bundle.transformer, solvane_cli::Transformer::builtin);

  // The value may follow a space or an equals sign, and the order of the options does not matter.
  for (auto args : {std::vector<std::string_view>{"bundle", "--entry", "a", "--dev", "false"},
                    std::vector<std::string_view>{"bundle", "--dev=false", "--entry=a"}}) {
    EXPECT_FALSE(parsed<Bundle>(args).dev);
  }
  // Gives every option but --dev, whose default is the first `true` in the expected value. The
  // strings all differ, so two of them landing in each other's fields would show.
  Bundle all = parsed<Bundle>({"bundle",
                               "--entry",
                               "e",
                               "--platform",
                               "ios",
                               "--project-root",
                               "r",
                               "--output",
                               "o",
                               "--source-map",
                               "--minify",
                               "--transformer",
                               "babel",
                               "--zoruz-refresh",
                               "--hermes",
                               "--hermesc",
                               "h",
                               "--cache-dir",
                               "c",
                               "--split",
                               "--output-dir",
                               "d",
                               "--server"});
  EXPECT_EQ(all, (Bundle{"e", "ios", "r", true, "o", true, true, solvane_cli::Transformer::babel, true, true, "h", "c",
                         true, "d", true}));
  // A value may begin with "=" or be "-" itself.
  EXPECT_EQ(parsed<Bundle>({"bundle", "--entry==x"}).entry, "=x");
  EXPECT_EQ(parsed<Bundle>({"bundle", "--entry", "-"}).entry, "-");
}

TEST(Parse, AValueThatLooksLikeAnOptionIsNotTaken) {
  // --minify is read as an option, which leaves --entry without a value instead of making
  // "--minify" the entry.
  auto result = parse({"bundle", "--entry", "--minify"});
  ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
  EXPECT_NE(std::get<ParseExit>(result).text.find("a value is required for '--entry <ENTRY>'"), std::string::npos);
}

TEST(Parse, UsageNamesTheProgramAsInvoked) {
  // Calls try_parse directly because parse() would add its own program path. The missing --entry
  // brings up the usage text, which shows only the last part of "./bin/sv".
  auto result = Cli::try_parse(std::vector<std::string_view>{"./bin/sv", "bundle"});
  ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
  EXPECT_NE(std::get<ParseExit>(result).text.find("Usage: sv bundle [OPTIONS] --entry <ENTRY>"), std::string::npos);
}

TEST(Similarity, IsJaroAndFindsTheCaseSlip) {
  EXPECT_DOUBLE_EQ(solvane_cli::similarity("babel", "babel"), 1.0);
  // Four of five letters match in order: (4/5 + 4/5 + 1) / 3 is about 0.867. Case counts, so
  // "FALSE" and "false" share no letter and give 0.
  EXPECT_GT(solvane_cli::similarity("Babel", "babel"), 0.8);
  EXPECT_DOUBLE_EQ(solvane_cli::similarity("FALSE", "false"), 0.0);
  // All six letters match and T and H are swapped, one transposition: (1 + 1 + 5/6) / 3 = 0.944.
  EXPECT_NEAR(solvane_cli::similarity("MARTHA", "MARHTA"), 0.944, 0.001);
  // D, I, O and N match, while the two X's stand too far apart to count: (4/5 + 4/8 + 1) / 3 =
  // 0.767.
  EXPECT_NEAR(solvane_cli::similarity("DIXON", "DICKSONX"), 0.767, 0.001);
  EXPECT_DOUBLE_EQ(solvane_cli::similarity("", "x"), 0.0);
}

TEST(Driver, PlatformIsExactAndLowerCase) {
  EXPECT_EQ(solvane_cli::parse_platform("web"), solvane_graph::Platform::Web);
  EXPECT_EQ(solvane_cli::parse_platform("ios"), solvane_graph::Platform::Ios);
  EXPECT_EQ(solvane_cli::parse_platform("android"), solvane_graph::Platform::Android);
  // Neither case nor surrounding spaces are forgiven, and the error repeats the name exactly as
  // given.
  for (std::string_view bad : {"Web", "web ", " ios", "macos", ""}) {
    auto platform = solvane_cli::parse_platform(bad);
    ASSERT_FALSE(platform) << bad;
    EXPECT_EQ(support::format_error_report(platform.error()), "unknown platform: " + std::string(bad));
  }
}

TEST(Driver, EntryJoinsTheRootUnlessAbsolute) {
  EXPECT_EQ(solvane_cli::entry_path("/p", "/abs/x.js"), "/abs/x.js");
  EXPECT_EQ(solvane_cli::entry_path("/p", "src/x.js"), "/p/src/x.js");
  // The join is textual: "./" is kept and a relative root stays relative.
  EXPECT_EQ(solvane_cli::entry_path("/p", "./x.js"), "/p/./x.js");
  EXPECT_EQ(solvane_cli::entry_path("rel/root", "x.js"), "rel/root/x.js");
}

TEST(Driver, ProjectRootIsCanonicalOrAsTyped) {
  testlib::TempDir dir;
  // The link points back at its own directory, so the typed path and the canonical one are sure to
  // differ.
  std::filesystem::create_directory_symlink(dir.path(), dir / "link");
  const std::string canonical = std::filesystem::canonical(dir.path()).string();
  EXPECT_EQ(solvane_cli::resolve_project_root(dir / "link"), canonical);
  EXPECT_EQ(solvane_cli::resolve_project_root(std::string("does/not/exist")), "does/not/exist");

  // The working directory belongs to the whole process, so it is put back before the temporary
  // directory goes away. The checks between are EXPECTs, so a mismatch does not skip that step.
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir / "link");
  EXPECT_EQ(solvane_cli::resolve_project_root(std::nullopt), canonical);
  EXPECT_EQ(solvane_cli::resolve_project_root(std::string(".")), canonical);
  std::filesystem::current_path(old);
}

TEST(Driver, DebugPathEscapesLikeItsPlatform) {
  EXPECT_EQ(solvane_cli::debug_path("/a b/c"), "\"/a b/c\"");
  EXPECT_EQ(solvane_cli::debug_path("/x\xff\"\\\n\x01y"), "\"/x\\xFF\\\"\\\\\\n\\u{1}y\"");
  EXPECT_EQ(solvane_cli::debug_path("/é"), "\"/é\"");
}

TEST(DegradedReport, CountsKindsAndMessageLines) {
  using solvane_graph::BuildIssue;
  EXPECT_EQ(solvane_cli::format_degraded_report({}), "");
  // An empty message adds no line below the path, and a single issue is counted in the singular.
  std::vector<BuildIssue> one{{"/p/a.js", "", std::nullopt, std::nullopt}};
  EXPECT_EQ(solvane_cli::format_degraded_report(one),
            "solvane: build completed with 1 issue (modules degraded):\n  - [parse error] /p/a.js\n");

  // The third field, when set, makes the issue an unresolved dependency instead of a parse error.
  // The fourth is printed after the message with the same six-space indent, keeping its own
  // leading spaces. CRLF ends a line like LF, and a final line break adds no empty line.
  std::vector<BuildIssue> three{
      {"/p/a.js", "line one\nline two", std::nullopt, std::nullopt},
      {"/p/b.js", "cannot find './c'", "./c", std::nullopt},
      {"/p/d.js", "line one\r\nline two\n", std::nullopt, " 1 | const = ;\n   |       ^\n"},
  };
  EXPECT_EQ(solvane_cli::format_degraded_report(three),
            "solvane: build completed with 3 issues (modules degraded):\n"
            "  - [parse error] /p/a.js\n"
            "      line one\n"
            "      line two\n"
            "  - [unresolved dependency] /p/b.js\n"
            "      cannot find './c'\n"
            "  - [parse error] /p/d.js\n"
            "      line one\n"
            "      line two\n"
            "       1 | const = ;\n"
            "         |       ^\n");
  // An empty line inside a message stays; a carriage return not before a line feed stays too.
  std::vector<BuildIssue> inner{{"/p/e.js", "a\n\nb\rc", std::nullopt, std::nullopt}};
  EXPECT_EQ(solvane_cli::format_degraded_report(inner),
            "solvane: build completed with 1 issue (modules degraded):\n  - [parse error] /p/e.js\n"
            "      a\n      \n      b\rc\n");
}

TEST(ErrorReport, ChainsPrintAsTheProgramShowsThem) {
  // The context added last is printed first. A single cause stands without a number; two or more
  // are numbered from 0, outermost first.
  support::Error one = support::Error("no such file").context("graph build failed");
  EXPECT_EQ(support::format_error_report(one), "graph build failed\n\nCaused by:\n    no such file");
  support::Error two = support::Error("denied").context("inner").context("graph build failed");
  EXPECT_EQ(support::format_error_report(two), "graph build failed\n\nCaused by:\n    0: inner\n    1: denied");
  // Capturing a backtrace must not add a cause, or the printed chain would grow.
  support::Error io = solvane_cli::capture_error_backtrace(support::Error::from_errno(2));
  EXPECT_EQ(io.cause_count(), 0u);
}

}  // namespace
