/*
 * Checks how a hermesc executable is found from a directory, and how bundles are compiled to
 * bytecode with it, to a file or to memory. The search tests build node_modules trees in a
 * temporary directory and compare the path found with the one just written. The compile tests use
 * the real compiler from the corpus for valid output, and a shell script in its place for failures
 * and command lines. That script appends its arguments to a file in the test's directory, so a
 * test that runs it more than once sees all runs in one list.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "graphs.h"
#include "solvane/serializer/serializer.h"
#include "support/paths.h"
#include "testlib/testlib.h"

namespace hermes_test_file {

namespace {

using namespace serializer_test;
namespace hermes = solvane_serializer::hermes;

constexpr std::string_view host_bin = "linux64-bin";
// What hermesc writes first: its bytecode file magic.
constexpr std::string_view magic = "\xc6\x1f\xbc\x03\xc1\x03\x19\x1f";

// Writes a dummy hermesc below the given node_modules directory and returns its path, which the
// search is then expected to return unchanged. The content is not runnable, as the search tests
// never start it.
std::string place(const testlib::TempDir& dir, const std::string& modules, std::string_view host = host_bin) {
  return dir.write(modules + "/hermes-compiler/hermesc/" + std::string(host) + "/hermesc", "binary");
}

// Each step adds one more candidate to the same tree and searches again, so the order of the steps
// matters: a new file must win over those already there, or be ignored.
TEST(FindHermesc, NearestDirectoryPlainBeforePnpmHostBuildOnly) {
  testlib::TempDir dir;
  std::string app = dir.mkdir("ws/packages/app/src");
  EXPECT_EQ(hermes::find_hermesc(app), std::nullopt);

  // Only a macOS build in the workspace: nothing on this host.
  place(dir, "ws/node_modules", "osx-bin");
  EXPECT_EQ(hermes::find_hermesc(app), std::nullopt);

  // A .pnpm layout in the workspace root: only "hermes-compiler@..." entries are probed.
  place(dir, "ws/node_modules/.pnpm/hermes-compilerx@1.0.0/node_modules");
  dir.mkdir("ws/node_modules/.pnpm/other@2.0.0/node_modules");
  EXPECT_EQ(hermes::find_hermesc(app), std::nullopt);
  std::string pnpm = place(dir, "ws/node_modules/.pnpm/hermes-compiler@0.12.0/node_modules");
  EXPECT_EQ(hermes::find_hermesc(app), pnpm);

  // The plain path of the same directory wins over .pnpm.
  std::string plain = place(dir, "ws/node_modules");
  EXPECT_EQ(hermes::find_hermesc(app), plain);

  // A nearer directory wins over the workspace root.
  std::string near = place(dir, "ws/packages/app/node_modules/.pnpm/hermes-compiler@1.0.0/node_modules");
  EXPECT_EQ(hermes::find_hermesc(app), near);
  // The starting directory's own node_modules counts too, not just those of its parents.
  EXPECT_EQ(hermes::find_hermesc(dir / "ws/packages/app"), near);
}

std::string real_hermesc() {
  return testlib::corpus_dir() + "/node_modules/hermes-compiler/hermesc/linux64-bin/hermesc";
}

// Sorted, so that comparisons do not depend on the order in which the directory is read.
std::vector<std::string> listing(const std::string& dir) {
  auto names = support::paths::list_dir(dir);
  EXPECT_TRUE(names);
  // EXPECT_TRUE records a failed read but does not stop, so the null case needs a fallback before
  // the value is used.
  std::vector<std::string> sorted = names ? *names : std::vector<std::string>{};
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

TEST(Hermesc, CompilesBundlesWithAndWithoutOptimisation) {
  ASSERT_TRUE(support::paths::is_file(real_hermesc())) << real_hermesc();
  EXPECT_EQ(hermes::find_hermesc(testlib::corpus_dir()), real_hermesc());
  auto graph = make_graph({{"/app/index.js", "var x = _$$_REQUIRE(_dependencyMap[0]); print(x.v);", {"/app/x.js"}},
                           {"/app/x.js", "exports.v = 42;"}});
  // The last argument of both compile calls asks for optimisation, so the dev bundle is compiled
  // without it and the production bundle with it.
  for (bool dev : {true, false}) {
    solvane_serializer::SerializeOptions options;
    options.dev = dev;
    std::string bundle = solvane_serializer::serialize(graph, options);
    // A fresh directory for each round, so that the listing below can hold nothing but this
    // round's output.
    testlib::TempDir out;
    std::string path = out / "main.hbc";
    auto compiled = hermes::compile_to_hbc(real_hermesc(), bundle, path, !dev);
    ASSERT_TRUE(compiled) << compiled.error().to_string();
    std::string bytes = testlib::read_file(path);
    EXPECT_TRUE(bytes.starts_with(magic));
    EXPECT_EQ(listing(out.path()), std::vector<std::string>{"main.hbc"});  // no input file left beside it
    // The same bundle again, this time with the bytecode returned instead of left at a path.
    auto in_memory = hermes::compile_to_hbc_bytes(real_hermesc(), bundle, !dev);
    ASSERT_TRUE(in_memory) << in_memory.error().to_string();
    EXPECT_TRUE(in_memory->starts_with(magic));
    EXPECT_GT(in_memory->size(), 1000u);
  }
}

// A stand-in compiler: records its arguments, writes some output, then ends as `ending` says.
std::string fake_hermesc(const testlib::TempDir& dir, const std::string& ending) {
  // The loop drops arguments until -out comes first, which makes $2 the output path. Output is
  // written before `ending` runs, so even a failing run leaves a partial file that the caller has
  // to clear away.
  std::string script =
      "#!/bin/sh\n"
      "printf '%s\\n' \"$@\" >> '" +
      (dir / "args") +
      "'\n"
      "while [ \"$1\" != -out ]; do shift; done\n"
      "printf partial > \"$2\"\n" +
      ending + "\n";
  std::string path = dir.write("bin/hermesc", script);
  // The script is started as a program, so it needs the execute bit.
  chmod(path.c_str(), 0755);
  return path;
}

// Gives one entry for each line of the record. As the script appends, a second run's arguments
// follow the first's: with five each, the second run starts at index 5.
std::vector<std::string> recorded_args(const testlib::TempDir& dir) {
  std::vector<std::string> lines;
  std::string text = testlib::read_file(dir / "args");
  for (std::size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
    lines.push_back(text.substr(pos, nl - pos));
  return lines;
}

TEST(Hermesc, FailuresGiveTheirMessagesAndLeaveNoFileBehind) {
  testlib::TempDir dir;
  std::string output = dir / "out/main.hbc";
  dir.mkdir("out");

  // The script exits with 2 after writing its partial output, so this covers a compiler that ran
  // and reported failure.
  auto failed = hermes::compile_to_hbc(fake_hermesc(dir, "exit 2"), "bundle", output, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "hermesc failed with status exit status: 2");
  EXPECT_EQ(failed.error().cause_count(), 0u);
  auto args = recorded_args(dir);
  // Without optimisation there are five arguments: three flags, the output path and the input
  // path.
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ((std::vector<std::string>{args[0], args[1], args[2]}),
            (std::vector<std::string>{"-emit-binary", "-w", "-out"}));
  // hermesc read and wrote inside a private directory that is gone now, and the output path
  // was never touched.
  EXPECT_TRUE(args[3].ends_with("/main.hbc"));
  EXPECT_EQ(args[4], args[3] + ".hermes-input.js");
  EXPECT_NE(support::paths::parent(args[3]).value_or(""), dir / "out");
  EXPECT_FALSE(support::paths::exists(args[3]));
  EXPECT_FALSE(support::paths::exists(std::string(*support::paths::parent(args[3]))));
  EXPECT_TRUE(listing(dir / "out").empty());

  // The shell kills itself with signal 9, so there is no exit code and the message must name the
  // signal instead.
  auto bytes = hermes::compile_to_hbc_bytes(fake_hermesc(dir, "kill -9 $$"), "bundle", true);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message(), "hermesc failed with status signal: 9");
  args = recorded_args(dir);
  // The five arguments of the first run plus six of this one, as optimisation adds -O. This run
  // starts at index 5, which puts -O at 6 and the output path at 9.
  ASSERT_EQ(args.size(), 11u);
  EXPECT_EQ(args[6], "-O");
  EXPECT_FALSE(support::paths::exists(args[9]));

  // A program that cannot be started gives another message than one that fails, and the error
  // keeps one underlying cause, where the failed run above has none.
  auto missing = hermes::compile_to_hbc(dir / "no/such/hermesc", "bundle", output, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "spawn hermesc at " + (dir / "no/such/hermesc"));
  EXPECT_EQ(missing.error().cause_count(), 1u);
  EXPECT_TRUE(listing(dir / "out").empty());
}

TEST(Hermesc, InMemoryCompilationsCountTheirNames) {
  testlib::TempDir dir;
  std::string compiler = fake_hermesc(dir, "exit 0");
  ASSERT_TRUE(hermes::compile_to_hbc_bytes(compiler, "a", false));
  auto second = hermes::compile_to_hbc_bytes(compiler, "b", false);
  ASSERT_TRUE(second);
  // The script's own output comes back, which shows that the bytes are read from the file it
  // wrote.
  EXPECT_EQ(*second, "partial");
  auto args = recorded_args(dir);
  ASSERT_EQ(args.size(), 10u);
  // Takes the counter from a name such as solvane-hbc-<pid>-7.hbc: the text after the last dash is
  // "7.hbc", and stoul stops at the dot, giving 7.
  auto number = [](const std::string& path) {
    std::string name(*support::paths::file_name(path));
    EXPECT_TRUE(name.starts_with("solvane-hbc-" + std::to_string(getpid()) + "-")) << name;
    return std::stoul(name.substr(name.rfind('-') + 1));
  };
  // Each run has five arguments with the output path fourth, so the two paths are at 3 and 8. Only
  // the difference is checked, since earlier tests in the same process may have moved the counter.
  EXPECT_EQ(number(args[8]), number(args[3]) + 1);
  EXPECT_TRUE(args[8].ends_with(".hbc"));
}

}  // namespace

}  // namespace hermes_test_file
