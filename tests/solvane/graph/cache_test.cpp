#include "solvane/graph/cache.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "support/files.h"
#include "support/paths.h"
#include "testlib/testlib.h"

namespace solvane_graph::cache {
namespace {

using transform::TransformInput;
using TransformOutput = CacheEntry;  // an entry with code and map only

TransformInput base_input() {
  TransformInput in;
  in.filename = "/p/a.js";
  in.source = "export const a = 1;";
  in.project_root = "/p";
  in.platform = "web";
  return in;
}

TEST(TransformCache, KeyCoversEveryField) {
  const std::string base = TransformCache::cache_key(base_input());
  EXPECT_EQ(base.size(), 40u);
  EXPECT_EQ(TransformCache::cache_key(base_input()), base);

  std::vector<std::string> keys{base};
  bool TransformInput::*flags[] = {
      &TransformInput::jsx,           &TransformInput::typescript, &TransformInput::flow,
      &TransformInput::worklet,       &TransformInput::source_map, &TransformInput::minify,
      &TransformInput::zoruz_refresh, &TransformInput::babel,      &TransformInput::zoruz_compiler};
  for (auto flag : flags) {
    TransformInput in = base_input();
    in.*flag = true;
    keys.push_back(TransformCache::cache_key(in));
  }
  TransformInput other = base_input();
  other.platform = "ios";
  keys.push_back(TransformCache::cache_key(other));
  other = base_input();
  other.source = "export const a = 2;";
  keys.push_back(TransformCache::cache_key(other));

  const std::vector<std::string> ab{"a", "b"}, ba{"b", "a"}, joined{"ab"};
  for (const auto* plugins : {&ab, &ba, &joined}) {
    TransformInput in = base_input();
    in.plugins = *plugins;
    keys.push_back(TransformCache::cache_key(in));
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
}

TEST(TransformCache, EnvOrderDoesNotMatter) {
  support::OrderedMap<std::string, std::string> one, two, three;
  one.emplace("A", "1");
  one.emplace("B", "2");
  two.emplace("B", "2");
  two.emplace("A", "1");
  three.emplace("A", "1");
  three.emplace("B", "3");
  TransformInput a = base_input(), b = base_input(), c = base_input();
  a.env = &one;
  b.env = &two;
  c.env = &three;
  EXPECT_EQ(TransformCache::cache_key(a), TransformCache::cache_key(b));
  EXPECT_NE(TransformCache::cache_key(a), TransformCache::cache_key(c));
}

TEST(TransformCache, BabelKeyFollowsTheProjectsBabelConfig) {
  testlib::TempDir project;
  TransformInput in = base_input();
  in.project_root = project.path();
  in.babel = true;
  TransformInput builtin = in;
  builtin.babel = false;

  const std::string none = TransformCache::cache_key(in);
  const std::string builtin_key = TransformCache::cache_key(builtin);
  project.write("babel.config.js", "module.exports = { presets: ['a'] };");
  const std::string with_config = TransformCache::cache_key(in);
  EXPECT_NE(with_config, none);
  project.write("babel.config.js", "module.exports = { presets: ['b'] };");
  const std::string changed = TransformCache::cache_key(in);
  EXPECT_NE(changed, with_config);
  project.write(".babelrc", "{}");
  EXPECT_NE(TransformCache::cache_key(in), changed);
  const std::string with_rc = TransformCache::cache_key(in);
  project.write("package.json", "{\"name\":\"x\"}");
  EXPECT_EQ(TransformCache::cache_key(in), with_rc);
  project.write("package.json", "{\"name\":\"x\",\"babel\":{\"presets\":[\"c\"]}}");
  EXPECT_NE(TransformCache::cache_key(in), with_rc);
  // The built-in route does not read Babel's configuration.
  EXPECT_EQ(TransformCache::cache_key(builtin), builtin_key);
}

TEST(TransformCache, PutAndGet) {
  testlib::TempDir tmp;
  TransformCache cache(tmp / "new/cache");
  const std::string key = TransformCache::cache_key(base_input());
  EXPECT_EQ(cache.get(key), std::nullopt);
  TransformOutput out{.code = "var a = \"q\";\n", .map = std::string("{\"version\":3}")};
  cache.put(key, out);
  const std::string path = entry_path(cache.dir(), key);
  EXPECT_EQ(path, tmp / "new/cache/" + key.substr(0, 2) + "/" + key + ".bin");
  EXPECT_EQ(testlib::read_file(path), encode_entry(out));
  EXPECT_EQ(cache.get(key), out);
  // A second round trip replaces the entry.
  TransformOutput second{.code = "b", .map = std::nullopt};
  cache.put(key, second);
  EXPECT_EQ(cache.get(key), second);
  EXPECT_EQ(testlib::read_file(path), encode_entry(second));
  // No temporary file is left behind.
  auto names = support::paths::list_dir(tmp / "new/cache/" + key.substr(0, 2));
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), 1u);
}

TEST(TransformCache, RoundTripsAnyText) {
  using namespace std::literals;
  testlib::TempDir tmp;
  TransformCache cache(tmp.path());
  const std::string key(40, 'c');
  const std::string texts[] = {
      "",
      std::string("nul \0 and every control: \x01\x08\x0c\x1f\r\n\t"sv),
      "quotes \" and \\ and / and </script>",
      "lone surrogate \xED\xA0\x80 and a pair \U0001F600 and \u2028",
      // Entries that end just short of, at and just past a read's first room (64 KiB with the
      // 38 bytes around the code), far past it, and past the room a thread keeps.
      std::string(65497, 'x'),
      std::string(65498, 'x'),
      std::string(65499, 'x'),
      std::string(200000, 'y'),
      std::string(5 << 20, 'z'),
      "short again",
  };
  for (const std::string& text : texts) {
    for (std::optional<std::string> map : {std::optional<std::string>(), std::optional<std::string>(text)}) {
      const TransformOutput out{.code = text, .map = map};
      cache.put(key, out);
      EXPECT_EQ(cache.get(key), out) << text.substr(0, 40) << " (" << text.size() << " bytes)";
    }
  }
}

// Everything besides the code and the map: context slots, per-slot uses and the dynamic imports.
TEST(TransformCache, RoundTripsTheRewriteResult) {
  testlib::TempDir tmp;
  TransformCache cache(tmp.path());
  const std::string key(40, 'a');
  CacheEntry entry{
      .code = "_$$_REQUIRE(_dependencyMap[0], \"x\");", .map = std::string("{\"version\":3}"), .map_canonical = true};
  entry.dependencies.push_back({"x", std::nullopt});
  entry.dependencies.push_back(
      {"/p/src?ctx=abc", ContextRequest{"/p/src", ContextParams{"lazy", "\\.js$", "i", false}}});
  entry.dependencies.push_back({"", std::nullopt});
  entry.uses = {2, 1, 0};
  entry.async_specifiers = {{"x", 1}, {"", 3}};
  cache.put(key, entry);
  EXPECT_EQ(cache.get(key), entry);
  entry.map.reset();
  entry.map_canonical = false;
  cache.put(key, entry);
  EXPECT_EQ(cache.get(key), entry);
}

// A cut, damaged or foreign entry, or one in the JSON format the cache wrote before, is a miss
// (never a wrong module), and the next put replaces it.
TEST(TransformCache, OldCutDamagedAndForeignEntriesAreMisses) {
  testlib::TempDir tmp;
  TransformCache cache(tmp.path());
  const std::string key(40, 'a');
  const std::string path = entry_path(cache.dir(), key);
  CacheEntry whole{
      .code = "require(0);", .map = std::string("{\"version\":3,\"mappings\":\"AAAA\"}"), .map_canonical = true};
  whole.dependencies.push_back({"./a", ContextRequest{"/p", ContextParams{}}});
  whole.uses = {1};
  whole.async_specifiers = {{"./b", 2}};
  const std::string good = encode_entry(whole);
  std::vector<std::string> bad = {
      "",
      "{\"code\":\"x\",\"map\":null}",
      "{\"code\":\"x\",\"map\":\"{\\\"version\\\":3}\"}",
      "<html>foreign</html>",
      good + "x",
  };
  for (std::size_t n = 0; n < good.size(); ++n) bad.push_back(good.substr(0, n));
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::string flipped = good;
    flipped[i] = static_cast<char>(flipped[i] ^ 0x20);
    bad.push_back(std::move(flipped));
  }
  // Another format number under a checksum that matches.
  std::string other_format = good;
  other_format[4] = '\x01';
  bad.push_back(other_format);
  for (const std::string& text : bad) {
    EXPECT_EQ(decode_entry(text), std::nullopt) << text.size() << " bytes";
    testlib::write_file(path, text);
    ASSERT_EQ(cache.get(key), std::nullopt) << text.size() << " bytes";
  }
  testlib::write_file(path, good);
  EXPECT_EQ(cache.get(key), whole);
  testlib::write_file(path, bad[1]);
  cache.put(key, TransformOutput{.code = "fresh", .map = std::nullopt});
  EXPECT_EQ(cache.get(key), (TransformOutput{.code = "fresh", .map = std::nullopt}));
}

TEST(TransformCache, PutDoesNotFollowAPlantedLink) {
  testlib::TempDir tmp;
  TransformCache cache(tmp / "cache");
  const std::string key(40, 'b');
  const std::string victim = tmp.write("victim.txt", "keep");
  ASSERT_TRUE(support::files::create_dir_all(tmp / "cache/bb"));
  // The entry's name is a link to the victim, and so is its temporary name, whatever counter
  // value the next put takes.
  ASSERT_EQ(symlink(victim.c_str(), (tmp / ("cache/bb/" + key + ".bin")).c_str()), 0);
  const std::uint64_t next = support::files::next_temp_counter() + 1;
  for (std::uint64_t n = next; n < next + 4; ++n) {
    std::string temp = tmp / ("cache/bb/." + key + "." + std::to_string(getpid()) + "." + std::to_string(n) + ".tmp");
    ASSERT_EQ(symlink(victim.c_str(), temp.c_str()), 0);
  }
  cache.put(key, TransformOutput{.code = "x", .map = std::nullopt});
  EXPECT_EQ(testlib::read_file(victim), "keep");
  EXPECT_EQ(cache.get(key), std::nullopt);
}

TEST(TransformCache, AFailedWriteLeavesNoTemporaryFile) {
  testlib::TempDir tmp;
  TransformCache cache(tmp / "cache");
  const std::string key(40, 'd');
  cache.put(key, TransformOutput{.code = "old", .map = std::nullopt});
  // A child whose files may not grow past 4 KiB writes a larger entry, as on a full disk.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    for (int i = 0; i < 3; ++i) cache.put(key, TransformOutput{.code = std::string(100000, 'x'), .map = std::nullopt});
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  auto names = support::paths::list_dir(tmp / "cache/dd");
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{key + ".bin"});
  EXPECT_EQ(cache.get(key), (TransformOutput{.code = "old", .map = std::nullopt}));
}

TEST(TransformCache, AShardThatIsALinkIsAMiss) {
  testlib::TempDir tmp;
  TransformCache cache(tmp / "cache");
  const std::string key(40, 'e');
  const std::string planted = tmp / "planted";
  testlib::write_file(planted + "/" + key + ".bin", "{\"code\":\"planted\",\"map\":null}");
  ASSERT_TRUE(support::files::create_dir_all(tmp / "cache"));
  ASSERT_EQ(symlink(planted.c_str(), (tmp / "cache/ee").c_str()), 0);
  EXPECT_EQ(cache.get(key), std::nullopt);
  cache.put(key, TransformOutput{.code = "mine", .map = std::nullopt});
  auto names = support::paths::list_dir(planted);
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{key + ".bin"});
  EXPECT_EQ(testlib::read_file(planted + "/" + key + ".bin"), "{\"code\":\"planted\",\"map\":null}");
  EXPECT_EQ(cache.get(key), std::nullopt);
  // A link in place of the entry file is a miss too.
  ASSERT_TRUE(support::files::create_dir_all(tmp / "cache/ff"));
  const std::string other(40, 'f');
  ASSERT_EQ(symlink((planted + "/" + key + ".bin").c_str(), (tmp / "cache/ff/" + other + ".bin").c_str()), 0);
  EXPECT_EQ(cache.get(other), std::nullopt);
}

TEST(TransformCache, ConcurrentWritersLeaveWholeEntries) {
  testlib::TempDir tmp;
  TransformCache cache(tmp / "cache");
  const std::string key(40, 'c');
  // Two processes (and two threads in each) write large entries under one key while this
  // process reads: every read is a miss or one whole entry.
  auto output_of = [](char c) { return TransformOutput{.code = std::string(200000, c), .map = std::string(1000, c)}; };
  std::vector<pid_t> children;
  for (char c : {'x', 'y'}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::thread other([&] {
        for (int i = 0; i < 100; ++i) cache.put(key, output_of(c));
      });
      for (int i = 0; i < 100; ++i) cache.put(key, output_of(c));
      other.join();
      _exit(0);
    }
    children.push_back(pid);
  }
  int reads = 0;
  for (;;) {
    bool running = false;
    for (pid_t pid : children) running |= waitpid(pid, nullptr, WNOHANG) == 0;
    if (auto got = cache.get(key)) {
      ++reads;
      EXPECT_TRUE(*got == output_of('x') || *got == output_of('y'));
    }
    if (!running) break;
  }
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  auto final_entry = cache.get(key);
  ASSERT_TRUE(final_entry);
  EXPECT_TRUE(*final_entry == output_of('x') || *final_entry == output_of('y'));
  auto names = support::paths::list_dir(tmp / "cache/cc");
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), 1u);
}

TEST(TransformCache, ACacheDirectoryRemovedWhileInUseIsFollowedToItsSuccessor) {
  // A long-lived process (the server) whose cache is cleared: entries written afterwards are
  // found, and the old directory's entries are not.
  testlib::TempDir tmp;
  TransformCache cache(tmp / "cache");
  const std::string key(40, 'f');
  cache.put(key, TransformOutput{.code = "first", .map = std::nullopt});
  EXPECT_EQ(cache.get(key), (TransformOutput{.code = "first", .map = std::nullopt}));
  ASSERT_EQ(std::system(("rm -rf '" + (tmp / "cache") + "'").c_str()), 0);
  EXPECT_EQ(cache.get(key), std::nullopt);
  cache.put(key, TransformOutput{.code = "second", .map = std::nullopt});
  EXPECT_EQ(cache.get(key), (TransformOutput{.code = "second", .map = std::nullopt}));
  EXPECT_EQ(TransformCache(tmp / "cache").get(key), (TransformOutput{.code = "second", .map = std::nullopt}));
}

}  // namespace
}  // namespace solvane_graph::cache
