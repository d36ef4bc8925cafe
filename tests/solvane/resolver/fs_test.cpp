// The probes answer the same from directory listings as from examining each path, and a
// resolver that listed a directory still finds a file created there after a failed resolution.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fixture_tree.h"
#include "solvane/resolver/fs.h"
#include "solvane/resolver/resolver.h"
#include "support/files.h"

namespace {

using resolver_test::describe;
using resolver_test::Tree;
namespace fs = solvane_resolver::fs;

struct Answers {
  bool file, directory, link_or_missing;
  bool operator==(const Answers&) const = default;
};

Answers probe(const std::string& path) {
  fs::forget();
  Answers a{fs::is_regular_file(path), fs::is_directory(path), fs::is_symlink_or_missing(path)};
  fs::forget();
  return a;
}

TEST(Listings, AnswerAsExaminingDoes) {
  Tree t;
  t.file("d/a.js");
  t.file("d/.hidden");
  t.dir("d/sub");
  t.file("d/sub/deep.ts");
  t.link("d/to-file", "a.js");
  t.link("d/to-dir", "sub");
  t.link("d/dangling", "nowhere.js");
  t.link("linked-dir", "d");
  const std::vector<std::string> paths = {
      t.path("d/a.js"),
      t.path("d/.hidden"),
      t.path("d/sub"),
      t.path("d/sub/deep.ts"),
      t.path("d/to-file"),
      t.path("d/to-dir"),
      t.path("d/dangling"),
      t.path("d/missing.js"),
      t.path("d/A.js"),
      t.path("d/a.js/x"),
      t.path("nodir/a.js"),
      t.path("nodir/deeper/a.js"),
      t.path("d/a.js/x/y"),
      t.path("d/sub/missing/deep.ts"),
      t.path("d/sub/"),
      t.path("d/."),
      t.path("d/.."),
      t.path("linked-dir/a.js"),
      t.path("linked-dir/sub/deep.ts"),
      t.path("d/sub/../a.js"),
      t.path("d//a.js"),
      // An embedded NUL names no file, and its directory lists nothing (not the text before it).
      t.path("d") + std::string("\0x/a.js", 7),
      t.path("d") + std::string("\0x/sub", 6),
      t.path("d/sub") + std::string("\0/deep.ts", 9),
      t.path("d/a.js") + std::string("\0", 1),
      "/",
      "relative-name",
      t.root(),
  };
  std::vector<Answers> examined;
  for (const std::string& path : paths) examined.push_back(probe(path));
  // Each path the first asked of its directory (examined and kept), then all in one table in
  // both orders: the names after the first of a directory, and every name again, answer from
  // the listings, and names below a directory a listing lacks from that listing.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    fs::Listings listings;
    fs::UseListings use(&listings);
    EXPECT_EQ(probe(paths[i]), examined[i]) << paths[i];
    EXPECT_EQ(probe(paths[i]), examined[i]) << paths[i];
  }
  for (bool reversed : {false, true}) {
    fs::Listings listings;
    fs::UseListings use(&listings);
    for (int round = 0; round < 2; ++round) {
      for (std::size_t k = 0; k < paths.size(); ++k) {
        const std::size_t i = reversed ? paths.size() - 1 - k : k;
        EXPECT_EQ(probe(paths[i]), examined[i]) << paths[i] << (reversed ? " (reversed)" : "");
      }
    }
  }
}

TEST(Listings, KeepWhatTheyListedUntilDropped) {
  Tree t;
  t.file("d/a.js");
  const std::string later = t.path("d/b.js");
  {
    fs::Listings listings;
    fs::UseListings use(&listings);
    EXPECT_FALSE(probe(later).file);
    t.file("d/b.js");
    EXPECT_FALSE(probe(later).file);  // listed before it existed
    {
      fs::UseListings none(nullptr);
      EXPECT_TRUE(probe(later).file);
    }
  }
  fs::Listings fresh;
  fs::UseListings use(&fresh);
  EXPECT_TRUE(probe(later).file);
}

TEST(Listings, AFailedResolutionLooksAgain) {
  Tree t;
  t.file("src/a.ts", "");
  t.file("src/b.ts", "");
  const std::string origin = t.path("src/a.ts");
  solvane_resolver::Resolver r(t.root(), solvane_resolver::ResolverConfig::expo_web());
  EXPECT_EQ(describe(t, r.resolve({origin, "./b", 0})), "file ~/src/b.ts");
  EXPECT_TRUE(describe(t, r.resolve({origin, "./c", 0})).starts_with("error "));
  t.file("src/c.tsx", "");
  EXPECT_EQ(describe(t, r.resolve({origin, "./c", 0})), "file ~/src/c.tsx");
  // A success is kept for the resolver's lifetime, as before.
  t.file("src/b.web.ts", "");
  EXPECT_EQ(describe(t, r.resolve({origin, "./b", 0})), "file ~/src/b.ts");
}

// What one resolver found answers nothing for the next, though it may be made at the same
// address: each asks the file system again, also outside a resolution (an asset's variants).
TEST(Listings, TheNextResolverLooksAgain) {
  Tree t;
  const std::string asset = t.path("img/a.png");
  for (const bool present : {true, false, true, false}) {
    if (present)
      t.file("img/a.png");
    else
      std::remove(asset.c_str());
    solvane_resolver::Resolver r(t.root(), solvane_resolver::ResolverConfig::expo_web());
    EXPECT_EQ(r.asset_resolution(asset).has_value(), present);
    EXPECT_EQ(r.asset_resolution(asset).has_value(), present);
  }
}

// What a read gives: the bytes and stamp, or the error's number.
struct Read {
  std::string bytes;
  support::files::FileStamp stamp;
  int error = 0;
  bool operator==(const Read&) const = default;
};

Read read_whole(const std::string& path) {
  support::files::FileStamp stamp;
  auto bytes = support::files::read_file(path, stamp);
  if (!bytes) return Read{{}, {}, bytes.error().os_code()};
  return Read{*bytes, stamp, 0};
}

Read read_in_directory(const solvane_resolver::Resolver& r, const std::string& path) {
  support::files::FileStamp stamp;
  const auto [dir, name] = r.file_in_directory(path);
  auto bytes = support::files::read_file_at(dir, name, stamp);
  if (!bytes) return Read{{}, {}, bytes.error().os_code()};
  auto examined = support::files::file_stamp_at(dir, name);
  EXPECT_TRUE(examined && *examined == stamp) << path;
  return Read{*bytes, stamp, 0};
}

// A file reached through its directory's descriptor reads and stamps as by its whole path, and
// so does a file past the directories kept, whatever the path names.
TEST(Directories, FilesReadAsByTheirWholePaths) {
  Tree t;
  t.file("d/a.js", "a");
  t.file("d/sub/b.ts", "bb");
  t.link("d/to-a", "a.js");
  t.link("d/dangling", "nowhere.js");
  t.link("linked", "d");
  t.file("plain", "not a directory");
  for (std::size_t i = 0; i <= fs::Directories::kept; ++i) t.file("many/" + std::to_string(i) + "/f.js", "f");
  std::vector<std::string> paths = {
      t.path("d/a.js"),       t.path("d/sub/b.ts"),
      t.path("d/to-a"),       t.path("d/dangling"),
      t.path("d/missing.js"), t.path("linked/a.js"),
      t.path("plain/x.js"),   t.path("nodir/a.js"),
      t.path("d/sub"),        t.path("d/."),
      t.path("d/sub/.."),     t.path("d//a.js"),
      t.path("d/a.js/"),      "/",
      "relative/a.js",        t.path("d") + std::string("\0/a.js", 6),
  };
  for (std::size_t i = 0; i <= fs::Directories::kept; ++i)
    paths.push_back(t.path("many/" + std::to_string(i) + "/f.js"));
  solvane_resolver::Resolver r(t.root(), solvane_resolver::ResolverConfig::expo_web());
  for (int round = 0; round < 2; ++round) {
    for (const std::string& path : paths) EXPECT_EQ(read_in_directory(r, path), read_whole(path)) << path;
  }
  // Past the directories kept, the whole path; before them, the name in its directory.
  const std::string last = t.path("many/" + std::to_string(fs::Directories::kept) + "/f.js");
  EXPECT_EQ(r.file_in_directory(last).first, AT_FDCWD);
  EXPECT_EQ(r.file_in_directory(t.path("d/a.js")).second, "a.js");
  EXPECT_EQ(r.file_in_directory("relative/a.js"), std::pair(AT_FDCWD, std::string_view("relative/a.js")));
}

}  // namespace
