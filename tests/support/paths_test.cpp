/*
 * Checks path handling in two parts. The first works on text alone: splitting into components,
 * parent and name parts, joining, equality and the walk up through ancestors, each driven by a
 * table. The second makes real files, links and times in a temporary directory and compares what
 * the file system calls report. The textual functions never resolve "..", while canonicalize does.
 */
#include "support/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testlib/testlib.h"

namespace {

namespace paths = support::paths;
using std::nullopt;
using Opt = std::optional<std::string_view>;

// Puts a bar between components so that the root and a kept "." stay visible: "//a//b/" shows as
// "/|a|b".
std::string show(std::string_view path) {
  std::string out;
  for (const auto& c : paths::components(path)) {
    if (!out.empty()) out += "|";
    out += c.text;
  }
  return out;
}

TEST(Paths, Components) {
  struct Case {
    const char* path;
    const char* shown;
  };
  // Repeated and trailing slashes vanish, and "." survives only as the first component of a
  // relative path. A ".." is kept, even right after the root.
  const Case cases[] = {
      {"", ""},           {"/", "/"},   {"//a//b/", "/|a|b"}, {"a/./b/.", "a|b"},
      {"./a", ".|a"},     {".", "."},   {"a/../b", "a|..|b"}, {"/..", "/|.."},
      {"./././a", ".|a"}, {"a/.", "a"}, {"../", ".."},
  };
  for (const auto& c : cases) EXPECT_EQ(show(c.path), c.shown) << c.path;
  auto cs = paths::components("/a/..");
  ASSERT_EQ(cs.size(), 3u);
  EXPECT_EQ(cs[0].kind, paths::ComponentKind::root);
  EXPECT_EQ(cs[1].kind, paths::ComponentKind::normal);
  EXPECT_EQ(cs[2].kind, paths::ComponentKind::parent_dir);
}

TEST(Paths, ParentNameStemExtension) {
  struct Case {
    const char* path;
    // An empty text and nullopt mean different things: "a" has the parent "", while "/" has none;
    // "a." has the extension "", while "a" has none.
    Opt parent, name, stem, ext;
  };
  // The extension starts at the last dot of the name, so "x.tar.gz" has the stem "x.tar". A dot
  // that begins the name starts no extension, and dots in directory names do not count.
  const Case cases[] = {
      {"", nullopt, nullopt, nullopt, nullopt},
      {"/", nullopt, nullopt, nullopt, nullopt},
      {"a", "", "a", "a", nullopt},
      {"/a", "/", "a", "a", nullopt},
      {"/a/b.js", "/a", "b.js", "b", "js"},
      {"a/b/", "a", "b", "b", nullopt},
      {"a//b//", "a", "b", "b", nullopt},
      {"/a/.bashrc", "/a", ".bashrc", ".bashrc", nullopt},
      {"x.tar.gz", "", "x.tar.gz", "x.tar", "gz"},
      {"a.", "", "a.", "a", ""},
      {"/a/..", "/a", nullopt, nullopt, nullopt},
      {"..", "", nullopt, nullopt, nullopt},
      {".", "", nullopt, nullopt, nullopt},
      {"./a", ".", "a", "a", nullopt},
      {"a/.", "", "a", "a", nullopt},
      {"//a", "/", "a", "a", nullopt},
      {"/a/b.module.css", "/a", "b.module.css", "b.module", "css"},
      {"/a/./b", "/a", "b", "b", nullopt},
      {"a//b", "a", "b", "b", nullopt},
      {"/a./b", "/a.", "b", "b", nullopt},
      {"/.a/b", "/.a", "b", "b", nullopt},
      {"/a/../b", "/a/..", "b", "b", nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths::parent(c.path), c.parent) << "parent " << c.path;
    EXPECT_EQ(paths::file_name(c.path), c.name) << "name " << c.path;
    EXPECT_EQ(paths::file_stem(c.path), c.stem) << "stem " << c.path;
    EXPECT_EQ(paths::extension(c.path), c.ext) << "ext " << c.path;
  }
}

TEST(Paths, JoinAndEqual) {
  struct Case {
    const char* base;
    const char* rel;
    const char* joined;
  };
  // An absolute second part replaces the base, and an empty one leaves a trailing slash. Nothing
  // is simplified: "./" and "../" remain in the result.
  const Case cases[] = {
      {"/app", "src/a.js", "/app/src/a.js"},
      {"/app/", "a", "/app/a"},
      {"", "a", "a"},
      {"/app", "/abs", "/abs"},
      {"a", "", "a/"},
      {"/app", "./a", "/app/./a"},
      {"/", "a", "/a"},
      {"rel", "../x", "rel/../x"},
  };
  for (const auto& c : cases) EXPECT_EQ(paths::join(c.base, c.rel), c.joined) << c.base << " + " << c.rel;
  EXPECT_TRUE(paths::equal("/a//b/", "/a/b"));
  EXPECT_TRUE(paths::equal("a/./b", "a/b"));
  // Equality compares components, and a leading "." is one of them, so these two differ although
  // they lead to the same place.
  EXPECT_FALSE(paths::equal("./a", "a"));
  EXPECT_FALSE(paths::equal("/a", "a"));
  EXPECT_FALSE(paths::equal("/a/b", "/a/b/c"));
}

TEST(Paths, AncestorWalkTerminates) {
  struct Case {
    const char* path;
    std::vector<std::string> walk;
  };
  // An absolute path ends its walk at "/", a relative one at the empty text. The first step gives
  // the path as it was written, slashes included.
  const Case cases[] = {
      {"/a/b", {"/a/b", "/a", "/"}}, {"a/b", {"a/b", "a", ""}},      {"/", {"/"}}, {"", {""}},
      {"//x//", {"//x//", "/"}},     {"../..", {"../..", "..", ""}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    paths::Ancestors walk(c.path);
    while (auto p = walk.next()) {
      got.emplace_back(*p);
      // Turns a walk that never ends into a failure instead of a hang.
      ASSERT_LT(got.size(), 100u);
    }
    EXPECT_EQ(got, c.walk) << c.path;
  }
}

TEST(Paths, FileSystem) {
  testlib::TempDir dir;
  std::string file = dir.write("d/f.txt", "12345");
  std::string link = dir / "link";
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  // The temporary directory may itself lie behind a symbolic link, so results are compared with
  // its resolved form.
  auto canonical_dir = paths::canonicalize(dir.path());
  ASSERT_TRUE(canonical_dir);
  EXPECT_EQ(paths::canonicalize(link).value(), *canonical_dir + "/d/f.txt");
  EXPECT_EQ(paths::canonicalize(dir / "d/../d/./f.txt").value(), *canonical_dir + "/d/f.txt");
  EXPECT_FALSE(paths::canonicalize(dir / "missing"));
  EXPECT_EQ(paths::canonicalize_or_keep("relative/missing"), "relative/missing");
  EXPECT_TRUE(paths::is_file(link));
  EXPECT_TRUE(paths::is_dir(dir / "d"));
  EXPECT_FALSE(paths::is_file(dir / "d"));
  EXPECT_FALSE(paths::exists(dir / "nope"));

  auto meta = paths::metadata(file);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->size, 5u);
  EXPECT_TRUE(meta->is_file);
  // With false the link itself is described and not its target.
  EXPECT_TRUE(paths::metadata(link, false)->is_symlink);
  // mtime from st_mtim in nanoseconds; a time before the epoch reads as 0.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(paths::metadata(file)->mtime_ns, 1700000000123456789ull);
  times[1] = {-100, 5};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(paths::metadata(file)->mtime_ns, 0u);

  auto names = paths::list_dir(dir.path());
  ASSERT_TRUE(names);
  // Directory entries come in no fixed order, so they are sorted before comparing.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"d", "link"}));
  EXPECT_FALSE(paths::list_dir(dir / "nope"));
  EXPECT_TRUE(paths::current_dir());
  // Tied to the name of the test binary: renaming it breaks this check.
  EXPECT_TRUE(paths::executable_path().value().ends_with("support_tests"));
}

TEST(Paths, Utf8Checks) {
  EXPECT_TRUE(paths::is_utf8("/a/\xc3\xa9"));
  EXPECT_FALSE(paths::is_utf8("/a/\xff"));
  testlib::TempDir dir;
  // The file really exists, so a failure below cannot come from a missing path.
  std::string odd = dir.write("\xff.js", "");
  // A real path that is not UTF-8 fails to canonicalise (the fallback keeps the text).
  EXPECT_FALSE(paths::canonicalize(odd));
  EXPECT_EQ(paths::canonicalize_or_keep(odd), odd);
}

}  // namespace
