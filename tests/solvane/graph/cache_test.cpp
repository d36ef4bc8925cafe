#include "solvane/graph/cache.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/files.h"
#include "support/paths.h"
#include "testlib/testlib.h"

namespace solvane_graph::cache {
namespace {

using transform::TransformInput;
using TransformOutput = CacheEntry;  // an entry with code and map only

// A cache of the same directory under another spelling, which shares nothing in this process
// with the writer: it reads what is on disk, as another process would. Its next lookup reads the
// directory as it is now (as after the end of a build).
TransformCache reader_of(const TransformCache& cache) {
  TransformCache reader(cache.dir() + "/.");
  reader.publish();
  return reader;
}

// The names in the directory, sorted; the packs among them.
std::vector<std::string> names_in(const std::string& dir) {
  auto names = support::paths::list_dir(dir);
  EXPECT_TRUE(names) << dir;
  std::vector<std::string> out = names ? *names : std::vector<std::string>{};
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> packs_in(const std::string& dir) {
  std::vector<std::string> out;
  for (std::string& name : names_in(dir))
    if (name.ends_with(".pack")) out.push_back(support::paths::join(dir, name));
  return out;
}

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

// A memo key changes with the file's stamp and with every input that does not follow from the
// source, and with nothing that does: the bytes, the syntax flags and the policy's decision.
TEST(TransformCache, MemoKeyCoversTheStampAndEveryInputButTheSources) {
  const support::files::FileStamp stamp{1, 2, 3, 4, 5};
  auto key_of = [](const TransformInput& in, bool force_babel = false, std::string_view policy = "p",
                   const support::files::FileStamp& at = support::files::FileStamp{1, 2, 3, 4, 5}) {
    return TransformCache::memo_key(in, force_babel, policy, at);
  };
  const std::string base = key_of(base_input());
  EXPECT_EQ(base.size(), 41u);
  EXPECT_TRUE(base.starts_with("m"));
  EXPECT_NE(base.substr(1), TransformCache::cache_key(base_input()));

  std::vector<std::string> keys{base};
  for (auto flag : {&TransformInput::source_map, &TransformInput::minify, &TransformInput::zoruz_refresh}) {
    TransformInput in = base_input();
    in.*flag = true;
    keys.push_back(key_of(in));
  }
  for (auto field : {&TransformInput::filename, &TransformInput::project_root, &TransformInput::platform}) {
    TransformInput in = base_input();
    in.*field = "/q/ios";
    keys.push_back(key_of(in));
  }
  const std::vector<std::string> ab{"a", "b"}, ba{"b", "a"}, joined{"ab"};
  for (const auto* plugins : {&ab, &ba, &joined}) {
    TransformInput in = base_input();
    in.plugins = *plugins;
    keys.push_back(key_of(in));
  }
  support::OrderedMap<std::string, std::string> env;
  env.emplace("A", "1");
  TransformInput with_env = base_input();
  with_env.env = &env;
  keys.push_back(key_of(with_env));
  keys.push_back(key_of(base_input(), true));
  keys.push_back(key_of(base_input(), false, "q"));
  for (auto field :
       {&support::files::FileStamp::device, &support::files::FileStamp::inode, &support::files::FileStamp::size,
        &support::files::FileStamp::mtime_ns, &support::files::FileStamp::ctime_ns}) {
    support::files::FileStamp other = stamp;
    other.*field += 1;
    keys.push_back(key_of(base_input(), false, "p", other));
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());

  TransformInput from_source = base_input();
  from_source.source = "export const a = 2;";
  for (auto flag : {&TransformInput::jsx, &TransformInput::typescript, &TransformInput::flow, &TransformInput::worklet,
                    &TransformInput::babel, &TransformInput::zoruz_compiler})
    from_source.*flag = true;
  EXPECT_EQ(key_of(from_source), base);
}

// Keys made through the shared part of one build's inputs equal memo_key for every file and
// stamp; the shared part serves an input only when every input a file does not bring is the same.
TEST(TransformCache, MemoKeysOfABuildEqualMemoKeyAndServeOnlyTheirOwnInputs) {
  support::OrderedMap<std::string, std::string> env, other_env, reordered;
  env.emplace("A", "1");
  env.emplace("B", "2");
  other_env.emplace("A", "1");
  other_env.emplace("B", "3");
  reordered.emplace("B", "2");
  reordered.emplace("A", "1");
  const std::vector<std::string> plugins{"p"}, other_plugins{"q"};
  TransformInput base = base_input();
  base.env = &env;
  base.plugins = plugins;
  const MemoKeys keys(base, false, "pol");

  const support::files::FileStamp stamps[] = {{1, 2, 3, 4, 5}, {1, 2, 3, 4, 6}, {9, 8, 7, 6, 5}};
  for (std::string_view file : {"/p/a.js", "/p/b.tsx", "/q/a.js"}) {
    for (const auto& stamp : stamps) {
      TransformInput in = base;
      in.filename = file;
      EXPECT_EQ(keys.key(file, stamp), TransformCache::memo_key(in, false, "pol", stamp)) << file;
    }
  }

  // A file's own inputs (its name, its source and what follows from it) leave the shared part as it is.
  TransformInput own = base;
  own.filename = "/p/other.ts";
  own.source = "let b;";
  own.jsx = own.typescript = own.flow = own.worklet = own.babel = own.zoruz_compiler = true;
  EXPECT_TRUE(keys.serves(own, false, "pol"));
  // Whereas each shared input, changed alone, is served by other keys; an environment in another
  // order hashes as the same one (sorted), but is not recognised here, which costs a new prefix only.
  struct Change {
    const char* what;
    TransformInput in;
    bool force_babel;
    const char* policy;
  };
  std::vector<Change> changes;
  auto change = [&](const char* what, auto edit, bool force_babel = false, const char* policy = "pol") {
    TransformInput in = base;
    edit(in);
    changes.push_back({what, in, force_babel, policy});
  };
  change("source_map", [](TransformInput& in) { in.source_map = true; });
  change("minify", [](TransformInput& in) { in.minify = true; });
  change("zoruz_refresh", [](TransformInput& in) { in.zoruz_refresh = true; });
  change("project_root", [](TransformInput& in) { in.project_root = "/q"; });
  change("platform", [](TransformInput& in) { in.platform = "ios"; });
  change("plugins", [&](TransformInput& in) { in.plugins = other_plugins; });
  change("no plugins", [](TransformInput& in) { in.plugins = {}; });
  change("env value", [&](TransformInput& in) { in.env = &other_env; });
  change("no env", [](TransformInput& in) { in.env = nullptr; });
  change("env order", [&](TransformInput& in) { in.env = &reordered; });
  change(
      "force_babel", [](TransformInput&) {}, true);
  change(
      "policy", [](TransformInput&) {}, false, "other");
  for (const Change& c : changes) {
    EXPECT_FALSE(keys.serves(c.in, c.force_babel, c.policy)) << c.what;
    const MemoKeys theirs(c.in, c.force_babel, c.policy);
    EXPECT_TRUE(theirs.serves(c.in, c.force_babel, c.policy)) << c.what;
    EXPECT_EQ(theirs.key("/p/a.js", stamps[0]) == keys.key("/p/a.js", stamps[0]), std::string(c.what) == "env order")
        << c.what;
  }
}

// Memos read back as written, through a pack as another process reads them; cut, damaged or
// foreign bytes (an entry's among them) are misses, and the entries beside them are still read.
TEST(TransformCache, MemosRoundTripAndDamagedOnesAreMisses) {
  testlib::TempDir tmp;
  TransformCache cache(tmp.path());
  const SourceMemo memo{std::string(40, 'c'), 0x0102030405060708u};
  const std::string good = encode_memo(memo);
  EXPECT_EQ(decode_memo(good), memo);
  const CacheEntry entry{.code = "require(0);"};
  EXPECT_EQ(decode_memo(encode_entry(entry)), std::nullopt);
  EXPECT_EQ(decode_entry(good), std::nullopt);

  const std::string key = "m" + std::string(40, 'a'), neighbour(40, 'b');
  cache.put_memo(key, memo);
  cache.put(neighbour, entry);
  EXPECT_EQ(cache.get_memo(key), memo);  // this process sees it before it is published
  EXPECT_FALSE(cache.holds_packs());     // but no pack holds it yet
  cache.publish();
  EXPECT_TRUE(cache.holds_packs());
  TransformCache reader = reader_of(cache);
  EXPECT_TRUE(reader.holds_packs());
  EXPECT_EQ(reader.get_memo(key), memo);
  EXPECT_EQ(reader.get(key), std::nullopt);  // a memo is no entry
  EXPECT_EQ(reader.get_memo(neighbour), std::nullopt);

  std::vector<std::string> bad = {"", "<html>foreign</html>", good + "x", encode_entry(entry)};
  for (std::size_t n = 0; n < good.size(); ++n) bad.push_back(good.substr(0, n));
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::string flipped = good;
    flipped[i] = static_cast<char>(flipped[i] ^ 0x20);
    bad.push_back(std::move(flipped));
  }
  const std::string pack = tmp / pack_name(1, 0, 1, 1);
  for (const std::string& text : bad) {
    EXPECT_EQ(decode_memo(text), std::nullopt) << text.size() << " bytes";
    for (const std::string& name : packs_in(tmp.path())) std::remove(name.c_str());
    const std::pair<std::string, std::string> entries[] = {{key, text}, {neighbour, encode_entry(entry)}};
    testlib::write_file(pack, encode_pack(entries));
    reader.publish();
    ASSERT_EQ(reader.get_memo(key), std::nullopt) << text.size() << " bytes";
    ASSERT_EQ(reader.get(neighbour), entry) << text.size() << " bytes";
  }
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
  EXPECT_FALSE(cache.has_unpublished());
  TransformOutput out{.code = "var a = \"q\";\n", .map = std::string("{\"version\":3}")};
  cache.put(key, out);
  // Found at once in this process, on disk only once published.
  EXPECT_EQ(cache.get(key), out);
  EXPECT_EQ(reader_of(cache).get(key), std::nullopt);
  EXPECT_TRUE(cache.has_unpublished());
  EXPECT_TRUE(TransformCache(cache.dir()).has_unpublished());  // any cache of the directory
  cache.publish();
  EXPECT_FALSE(cache.has_unpublished());
  EXPECT_EQ(cache.get(key), out);
  EXPECT_EQ(reader_of(cache).get(key), out);
  // One pack, holding the entry as `encode_entry` makes it, and nothing else.
  std::vector<std::string> packs = packs_in(cache.dir());
  ASSERT_EQ(packs.size(), 1u);
  EXPECT_EQ(names_in(cache.dir()).size(), 1u);
  const std::pair<std::string, std::string> only{key, encode_entry(out)};
  EXPECT_EQ(decode_pack(testlib::read_file(packs[0])), (std::vector{only}));
  // A second round trip replaces the entry: the newer pack wins.
  TransformOutput second{.code = "b", .map = std::nullopt};
  cache.put(key, second);
  EXPECT_EQ(cache.get(key), second);
  cache.publish();
  EXPECT_EQ(cache.get(key), second);
  EXPECT_EQ(reader_of(cache).get(key), second);
  // No temporary file is left behind.
  EXPECT_EQ(names_in(cache.dir()).size(), 2u);
  EXPECT_EQ(packs_in(cache.dir()).size(), 2u);
  // A publish with nothing new writes nothing.
  EXPECT_FALSE(cache.has_unpublished());
  cache.publish();
  EXPECT_EQ(names_in(cache.dir()).size(), 2u);
  // A memo alone is something to publish.
  cache.put_memo(TransformCache::memo_key(base_input(), false, "", support::files::FileStamp{}), SourceMemo{key, 7});
  EXPECT_TRUE(cache.has_unpublished());
  cache.publish();
  EXPECT_FALSE(cache.has_unpublished());
  EXPECT_EQ(packs_in(cache.dir()).size(), 3u);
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
      cache.publish();
      EXPECT_EQ(reader_of(cache).get(key), out) << text.substr(0, 40) << " (" << text.size() << " bytes, published)";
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
  cache.publish();
  EXPECT_EQ(reader_of(cache).get(key), entry);
  entry.map.reset();
  entry.map_canonical = false;
  cache.put(key, entry);
  EXPECT_EQ(cache.get(key), entry);
  cache.publish();
  EXPECT_EQ(reader_of(cache).get(key), entry);
}

// A cut, damaged or foreign entry in a sound pack, or one in the JSON format the cache wrote
// before, is a miss (never a wrong module), and the next published put replaces it. A file of
// the earlier layout (one file per key in a shard directory) is not read.
// A pack's memos are answered alike wherever they lie in it: in one run (as a build lays them
// out), between entries, damaged, or under a repeated key; and by threads asking at once.
TEST(TransformCache, MemosAnswerAlikeWhereverThePackHoldsThem) {
  testlib::TempDir tmp;
  TransformCache reader(tmp.path());
  const CacheEntry e1{.code = "one"}, e2{.code = "two", .map = std::string("{}")};
  auto memo_key = [](char c) { return "m" + std::string(40, c); };
  auto memo = [](int n) { return SourceMemo{std::string(40, static_cast<char>('a' + n)), 1000u + n}; };
  std::string damaged = encode_memo(memo(2));
  damaged.back() = static_cast<char>(damaged.back() ^ 0x01);
  using Row = std::pair<std::string, std::string>;
  const Row m1{memo_key('1'), encode_memo(memo(1))}, m2{memo_key('2'), encode_memo(memo(2))},
      m3{memo_key('3'), encode_memo(memo(3))}, stale{memo_key('1'), encode_memo(memo(7))}, bad{memo_key('2'), damaged},
      r1{std::string(40, 'e'), encode_entry(e1)}, r2{std::string(40, 'f'), encode_entry(e2)};
  struct Case {
    std::string what;
    std::vector<Row> rows;
    std::optional<SourceMemo> second;  // the answer for m2
  };
  const Case cases[] = {
      {"memos in one run after the entries", {r1, r2, m1, m2, m3}, memo(2)},
      {"memos between entries", {m1, r1, m2, r2, m3}, memo(2)},
      {"memos before the entries", {m1, m2, m3, r1, r2}, memo(2)},
      {"a damaged memo in the run", {r1, r2, m1, bad, m3}, std::nullopt},
      {"a repeated memo key, the later kept", {r1, r2, stale, m1, m2, m3}, memo(2)},
  };
  const std::string pack = tmp / pack_name(1, 0, 1, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testlib::write_file(pack, encode_pack(c.rows));
    reader.publish();
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < 3; ++round) {
          const bool right = reader.get_memo(memo_key(t % 2 == 0 ? '1' : '3')) == memo(t % 2 == 0 ? 1 : 3) &&
                             reader.get_memo(memo_key('2')) == c.second && reader.get(r1.first) == e1 &&
                             reader.get(r2.first) == e2 && reader.get(memo_key('1')) == std::nullopt &&
                             reader.get_memo(r1.first) == std::nullopt &&
                             reader.get_memo(memo_key('4')) == std::nullopt;
          if (!right) ++wrong;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
  }
}

TEST(TransformCache, OldCutDamagedAndForeignEntriesAreMisses) {
  testlib::TempDir tmp;
  TransformCache cache(tmp.path());
  TransformCache reader = reader_of(cache);
  const std::string key(40, 'a'), neighbour(40, 'b');
  CacheEntry whole{
      .code = "require(0);", .map = std::string("{\"version\":3,\"mappings\":\"AAAA\"}"), .map_canonical = true};
  whole.dependencies.push_back({"./a", ContextRequest{"/p", ContextParams{}}});
  whole.uses = {1};
  whole.async_specifiers = {{"./b", 2}};
  const CacheEntry next_door{.code = "next door"};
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
  const std::string pack = tmp / pack_name(1, 0, 1, 1);
  auto write_pack_of = [&](const std::string& bytes) {
    const std::pair<std::string, std::string> entries[] = {{key, bytes}, {neighbour, encode_entry(next_door)}};
    testlib::write_file(pack, encode_pack(entries));
    reader.publish();  // a build ends: the next lookup reads the directory again
  };
  for (const std::string& text : bad) {
    EXPECT_EQ(decode_entry(text), std::nullopt) << text.size() << " bytes";
    write_pack_of(text);
    ASSERT_EQ(reader.get(key), std::nullopt) << text.size() << " bytes";
    ASSERT_EQ(reader.get(neighbour), next_door) << text.size() << " bytes";
  }
  write_pack_of(good);
  EXPECT_EQ(reader.get(key), whole);
  write_pack_of(bad[1]);
  cache.put(key, TransformOutput{.code = "fresh", .map = std::nullopt});
  cache.publish();
  reader.publish();
  EXPECT_EQ(reader.get(key), (TransformOutput{.code = "fresh", .map = std::nullopt}));

  // The earlier layout's file of a key, whole, is not read.
  const std::string old_key(40, 'e');
  testlib::write_file(tmp / ("ee/" + old_key + ".bin"), encode_entry(whole));
  reader.publish();
  EXPECT_EQ(reader.get(old_key), std::nullopt);
}

// A pack that is cut, damaged in its header or index, or of another format is a miss for every
// one of its entries, never an error or a wrong module; the packs beside it are still read.
TEST(TransformCache, DamagedPacksAreMissesForAllTheirEntries) {
  testlib::TempDir tmp;
  TransformCache reader(tmp.path());
  const std::string one(40, '1'), two(40, '2'), other(40, '3');
  const CacheEntry first{.code = "first", .map = std::string("{}")}, second{.code = "second"}, beside{.code = "beside"};
  const std::pair<std::string, std::string> entries[] = {{one, encode_entry(first)}, {two, encode_entry(second)}};
  const std::string good = encode_pack(entries);
  const std::pair<std::string, std::string> sound[] = {{other, encode_entry(beside)}};
  testlib::write_file(tmp / pack_name(1, 0, 1, 1), encode_pack(sound));
  const std::string pack = tmp / pack_name(2, 0, 1, 1);

  ASSERT_EQ(decode_pack(good), (std::vector(std::begin(entries), std::end(entries))));
  testlib::write_file(pack, good);
  reader.publish();
  ASSERT_EQ(reader.get(one), first);
  ASSERT_EQ(reader.get(two), second);

  const std::size_t header = 32, index_at = good.size() - (4 + 2 * (4 + 40 + 16));
  auto flip = [&](std::size_t at) {
    std::string out = good;
    out[at] = static_cast<char>(out[at] ^ 0x01);
    return out;
  };
  struct Case {
    std::string what;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"empty", ""},
      {"one byte more", good + "x"},
      {"another magic", flip(0)},
      {"another format", flip(4)},
      {"the index offset moved", flip(8)},
      {"the index size moved", flip(16)},
      {"the index checksum flipped", flip(24)},
      {"the index count flipped", flip(index_at)},
      {"a key flipped", flip(index_at + 4 + 4)},
      {"an entry offset flipped", flip(index_at + 4 + 4 + 40)},
      {"an entry size flipped", flip(index_at + 4 + 4 + 40 + 8)},
      {"the last byte flipped", flip(good.size() - 1)},
  };
  // Another format number under a header and index that are otherwise sound.
  std::string foreign = good;
  foreign[4] = '\x02';
  cases.push_back({"format 2", foreign});
  for (std::size_t n : {std::size_t(1), header - 1, header, index_at, index_at + 1, good.size() - 1})
    cases.push_back({"cut to " + std::to_string(n) + " bytes", good.substr(0, n)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_pack(c.bytes), std::nullopt);
    testlib::write_file(pack, c.bytes);
    reader.publish();
    EXPECT_EQ(reader.get(one), std::nullopt);
    EXPECT_EQ(reader.get(two), std::nullopt);
    EXPECT_EQ(reader.get(other), beside);
  }
  // A pack cut at every length is a miss for both entries.
  for (std::size_t n = 0; n < good.size(); ++n) {
    testlib::write_file(pack, good.substr(0, n));
    reader.publish();
    ASSERT_EQ(reader.get(one), std::nullopt) << n;
    ASSERT_EQ(reader.get(two), std::nullopt) << n;
  }
  // A damaged entry in a sound pack is a miss for that entry alone.
  std::string damaged = good;
  damaged[header + 20] = static_cast<char>(damaged[header + 20] ^ 0x01);
  testlib::write_file(pack, damaged);
  reader.publish();
  EXPECT_EQ(reader.get(one), std::nullopt);
  EXPECT_EQ(reader.get(two), second);
}

TEST(TransformCache, PutDoesNotFollowAPlantedLink) {
  testlib::TempDir tmp;
  TransformCache cache(tmp / "cache");
  const std::string key(40, 'b');
  const std::string victim = tmp.write("victim.txt", "keep");
  ASSERT_TRUE(support::files::create_dir_all(tmp / "cache"));
  // Every temporary name the next publish may take is a link to the victim, whatever counter
  // values it takes.
  const std::uint64_t next = support::files::next_temp_counter() + 1;
  for (std::uint64_t n = next; n < next + 4; ++n) {
    std::string temp = tmp / ("cache/.pack." + std::to_string(getpid()) + "." + std::to_string(n) + ".tmp");
    ASSERT_EQ(symlink(victim.c_str(), temp.c_str()), 0);
  }
  cache.put(key, TransformOutput{.code = "x", .map = std::nullopt});
  cache.publish();
  EXPECT_EQ(testlib::read_file(victim), "keep");
  EXPECT_EQ(reader_of(cache).get(key), std::nullopt);
  EXPECT_TRUE(packs_in(cache.dir()).empty());
}

TEST(TransformCache, AFailedWriteLeavesNoTemporaryFile) {
  testlib::TempDir tmp;
  TransformCache cache(tmp / "cache");
  const std::string key(40, 'd');
  cache.put(key, TransformOutput{.code = "old", .map = std::nullopt});
  cache.publish();
  const std::vector<std::string> before = names_in(cache.dir());
  ASSERT_EQ(before.size(), 1u);
  // A child whose files may not grow past 4 KiB publishes a larger entry, as on a full disk.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    for (int i = 0; i < 3; ++i) {
      cache.put(key, TransformOutput{.code = std::string(100000, 'x'), .map = std::nullopt});
      cache.publish();
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(names_in(cache.dir()), before);
  EXPECT_EQ(reader_of(cache).get(key), (TransformOutput{.code = "old", .map = std::nullopt}));
}

// A writer killed mid-publish leaves its temporary pack, whole or cut: it is never read, and the
// next publish in the directory removes it once its writer is gone (a live writer's stays).
TEST(TransformCache, ADeadWritersTemporaryPackIsNotReadAndIsRemoved) {
  testlib::TempDir tmp;
  TransformCache cache(tmp / "cache");
  const std::string key(40, 'a');
  pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  const std::pair<std::string, std::string> entries[] = {{key, encode_entry({.code = "never published"})}};
  const std::string whole = encode_pack(entries);
  const std::string left = ".pack." + std::to_string(dead) + ".3.tmp";
  const std::string cut = ".pack." + std::to_string(dead) + ".4.tmp";
  const std::string live = ".pack." + std::to_string(getpid()) + ".999999.tmp";
  for (const auto& [name, bytes] :
       {std::pair{left, whole}, std::pair{cut, whole.substr(0, whole.size() / 2)}, std::pair{live, whole}})
    testlib::write_file(tmp / ("cache/" + name), bytes);
  EXPECT_EQ(reader_of(cache).get(key), std::nullopt);
  cache.put(std::string(40, 'b'), TransformOutput{.code = "b"});
  cache.publish();
  const std::vector<std::string> names = names_in(cache.dir());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], live);
  EXPECT_TRUE(names[1].ends_with(".pack"));
  EXPECT_EQ(reader_of(cache).get(key), std::nullopt);
}

TEST(TransformCache, APackThatIsALinkIsAMiss) {
  testlib::TempDir tmp;
  TransformCache cache(tmp / "cache");
  const std::string key(40, 'e');
  const std::pair<std::string, std::string> planted_entries[] = {{key, encode_entry({.code = "planted"})}};
  const std::string planted = tmp.write("planted/p.pack", encode_pack(planted_entries));
  ASSERT_TRUE(support::files::create_dir_all(tmp / "cache"));
  const std::string link = tmp / ("cache/" + pack_name(1, 0, 1, 1));
  ASSERT_EQ(symlink(planted.c_str(), link.c_str()), 0);
  EXPECT_EQ(cache.get(key), std::nullopt);
  cache.put(key, TransformOutput{.code = "mine", .map = std::nullopt});
  cache.publish();
  // Published beside the link, never through it.
  EXPECT_EQ(names_in(tmp / "planted"), std::vector<std::string>{"p.pack"});
  EXPECT_EQ(testlib::read_file(planted), encode_pack(planted_entries));
  EXPECT_EQ(reader_of(cache).get(key), (TransformOutput{.code = "mine", .map = std::nullopt}));
  // With the link alone, the key is a miss.
  for (const std::string& pack : packs_in(cache.dir()))
    if (pack != link) {
      ASSERT_EQ(::unlink(pack.c_str()), 0);
    }
  cache.publish();
  EXPECT_EQ(cache.get(key), std::nullopt);
}

TEST(TransformCache, ConcurrentWritersLeaveWholeEntries) {
  testlib::TempDir tmp;
  TransformCache cache(tmp / "cache");
  TransformCache reader = reader_of(cache);
  const std::string key(40, 'c');
  // Two processes (and two threads in each) write and publish large entries under one key while
  // this process reads: every read is a miss or one whole entry. Their publishes merge packs
  // all along.
  auto output_of = [](char c) { return TransformOutput{.code = std::string(200000, c), .map = std::string(1000, c)}; };
  std::vector<pid_t> children;
  for (char c : {'x', 'y'}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::thread other([&] {
        for (int i = 0; i < 100; ++i) {
          cache.put(key, output_of(c));
          cache.publish();
        }
      });
      for (int i = 0; i < 100; ++i) {
        cache.put(key, output_of(c));
        cache.publish();
      }
      other.join();
      _exit(0);
    }
    children.push_back(pid);
  }
  int reads = 0;
  for (;;) {
    bool running = false;
    for (pid_t pid : children) running |= waitpid(pid, nullptr, WNOHANG) == 0;
    reader.publish();
    if (auto got = reader.get(key)) {
      ++reads;
      EXPECT_TRUE(*got == output_of('x') || *got == output_of('y'));
    }
    if (!running) break;
  }
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  reader.publish();
  auto final_entry = reader.get(key);
  ASSERT_TRUE(final_entry);
  EXPECT_TRUE(*final_entry == output_of('x') || *final_entry == output_of('y'));
  // No temporary file is left, and the next publish, alone, merges what is there.
  for (const std::string& name : names_in(cache.dir())) EXPECT_TRUE(name.ends_with(".pack")) << name;
  reader.put(std::string(40, 'd'), TransformOutput{.code = "last"});
  reader.publish();
  EXPECT_LE(packs_in(cache.dir()).size(), pack_limit);
  EXPECT_EQ(reader.get(key), final_entry);
}

// Past `pack_limit` packs a publish merges the newest ones: the newest entry of a key wins, every
// other key stays, a large old pack is left as it is until the newer ones have grown as large,
// and a reader that has the merged packs open goes on reading them.
TEST(TransformCache, CompactionKeepsTheNewestEntry) {
  testlib::TempDir tmp;
  TransformCache cache(tmp / "cache");
  TransformCache reader = reader_of(cache);
  const std::string shared(40, 'a');
  auto own = [](std::size_t i) { return std::string(39, 'b') + static_cast<char>('0' + i); };
  auto version = [](std::size_t i) { return TransformOutput{.code = "version " + std::to_string(i)}; };
  // A large first pack, and a foreign one that takes no part.
  const std::string large(40, 'f');
  cache.put(large, TransformOutput{.code = std::string(100000, 'l')});
  cache.publish();
  const std::vector<std::string> first = packs_in(cache.dir());
  ASSERT_EQ(first.size(), 1u);
  std::string foreign = encode_pack({});
  foreign[4] = '\x07';
  const std::string foreign_pack = tmp.write("cache/" + pack_name(1, 0, 1, 1), foreign);
  // Small packs up to the limit, with the large one: nothing is merged yet.
  const std::size_t small = pack_limit - 1;
  for (std::size_t i = 0; i < small; ++i) {
    cache.put(shared, version(i));
    cache.put(own(i), version(i));
    cache.publish();
    ASSERT_EQ(packs_in(cache.dir()).size(), i + 3);
  }
  // The reader holds every pack open.
  ASSERT_EQ(reader.get(shared), version(small - 1));
  cache.put(shared, version(small));
  cache.publish();
  const std::vector<std::string> after = packs_in(cache.dir());
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], foreign_pack);
  EXPECT_EQ(after[1], first[0]);
  TransformCache fresh = TransformCache(cache.dir() + "/./");
  EXPECT_EQ(fresh.get(shared), version(small));
  for (std::size_t i = 0; i < small; ++i) EXPECT_EQ(fresh.get(own(i)), version(i)) << i;
  EXPECT_EQ(fresh.get(large), (TransformOutput{.code = std::string(100000, 'l')}));
  // The reader, not yet at the end of a build, reads the packs that were merged away.
  for (std::size_t i = 0; i < small; ++i) EXPECT_EQ(reader.get(own(i)), version(i)) << i;
  EXPECT_EQ(reader.get(shared), version(small - 1));
  reader.publish();
  EXPECT_EQ(reader.get(shared), version(small));
  // Once the newer packs have grown as large as the first, it is merged too.
  for (std::size_t i = 0; i <= pack_limit; ++i) {
    cache.put(own(i), TransformOutput{.code = std::string(20000, 'n')});
    cache.publish();
  }
  const std::vector<std::string> last = packs_in(cache.dir());
  EXPECT_LE(last.size(), pack_limit + 1);
  EXPECT_EQ(std::count(last.begin(), last.end(), first[0]), 0);
  EXPECT_EQ(std::count(last.begin(), last.end(), foreign_pack), 1);
  fresh.publish();
  EXPECT_EQ(fresh.get(large), (TransformOutput{.code = std::string(100000, 'l')}));
  EXPECT_EQ(fresh.get(shared), version(small));
  for (std::size_t i = 0; i <= pack_limit; ++i)
    EXPECT_EQ(fresh.get(own(i)), (TransformOutput{.code = std::string(20000, 'n')})) << i;
}

TEST(TransformCache, ACacheDirectoryRemovedWhileInUseIsFollowedToItsSuccessor) {
  // A long-lived process (the server) whose cache is cleared: after the build that was running
  // then, entries written afterwards are found, and the old directory's entries are not.
  testlib::TempDir tmp;
  TransformCache cache(tmp / "cache");
  const std::string key(40, 'f');
  cache.put(key, TransformOutput{.code = "first", .map = std::nullopt});
  cache.publish();
  EXPECT_EQ(cache.get(key), (TransformOutput{.code = "first", .map = std::nullopt}));
  ASSERT_EQ(std::system(("rm -rf '" + (tmp / "cache") + "'").c_str()), 0);
  cache.publish();
  EXPECT_EQ(cache.get(key), std::nullopt);
  cache.put(key, TransformOutput{.code = "second", .map = std::nullopt});
  cache.publish();
  EXPECT_EQ(cache.get(key), (TransformOutput{.code = "second", .map = std::nullopt}));
  EXPECT_EQ(reader_of(cache).get(key), (TransformOutput{.code = "second", .map = std::nullopt}));
}

}  // namespace
}  // namespace solvane_graph::cache
