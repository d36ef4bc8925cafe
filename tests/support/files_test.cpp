/*
 * Runs the file helpers on real files in temporary directories: atomic writes, whole-file reads,
 * exclusive creation, and making and removing trees. An atomic write must either put a complete
 * new regular file under the target name or fail and leave the directory's names as they were. The
 * tests list the directory after writing, so a forgotten temporary file would show up as an extra
 * name. Failures come back as values, several of them checked by their errno number.
 */
#include "support/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/paths.h"
#include "testlib/testlib.h"

namespace {

namespace files = support::files;

// lstat reports on a link itself, not on the file it points to. The mask drops the file type and
// keeps the permission bits, with setuid, setgid and sticky.
mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(Files, AtomicWriteReplacesAndLeavesNoTemporaries) {
  testlib::TempDir dir;
  std::string target = dir / "entry.json";
  // The umask belongs to the whole process and is inherited from whoever starts the tests, so it
  // is fixed for the writes and then put back; otherwise the mode expected below would vary.
  mode_t old_mask = ::umask(022);
  ASSERT_TRUE(files::write_atomic(target, "first"));
  ASSERT_TRUE(files::write_atomic(target, "second"));
  ::umask(old_mask);
  EXPECT_EQ(files::read_file(target).value(), "second");
  EXPECT_EQ(mode_of(target), 0644u);  // 0666 minus the umask
  EXPECT_EQ(support::paths::list_dir(dir.path()).value(), std::vector<std::string>{"entry.json"});

  // Into a missing directory: an error, and nothing left behind.
  auto missing = files::write_atomic(dir / "no/such/file", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code(), ENOENT);
}

// What the target path held before the write: the new file takes its place, and nothing else
// changes (another name of a replaced file keeps the old bytes, a replaced link's file is left
// alone); a directory there is refused and stays. No temporary file is left in any case.
TEST(Files, AtomicWriteOverEachKindOfTarget) {
  struct Case {
    const char* name;
    // Returns void because the ASSERT macros need that. A failed one leaves only this setup step,
    // not the test that called it.
    void (*make)(const std::string& dir, const std::string& target);
    bool written;
  };
  const Case cases[] = {
      {"nothing", [](const std::string&, const std::string&) {}, true},
      {"a file", [](const std::string&, const std::string& target) { ASSERT_TRUE(files::write_atomic(target, "old")); },
       true},
      {"a file with a second name",
       [](const std::string& dir, const std::string& target) {
         ASSERT_TRUE(files::write_atomic(target, "old"));
         // Both names now share one file. Writing into it in place would change "other" as well;
         // replacing only the target's name leaves the old bytes there.
         ASSERT_EQ(::link(target.c_str(), (dir + "/other").c_str()), 0);
       },
       true},
      {"a link to a file",
       [](const std::string& dir, const std::string& target) {
         ASSERT_TRUE(files::write_atomic(dir + "/other", "old"));
         // The link text is relative, so it resolves to "other" beside the link.
         ASSERT_EQ(::symlink("other", target.c_str()), 0);
       },
       true},
      {"an empty directory",
       [](const std::string&, const std::string& target) { ASSERT_EQ(::mkdir(target.c_str(), 0755), 0); }, false},
      {"a directory with a file",
       [](const std::string&, const std::string& target) {
         ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
         ASSERT_TRUE(files::write_atomic(target + "/inner", "old"));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testlib::TempDir dir;
    const std::string target = dir / "out.js";
    c.make(dir.path(), target);
    std::vector<std::string> before = support::paths::list_dir(dir.path()).value();
    // The expected names are those already there plus the target, added only where the setup made
    // none. Sorting both lists keeps the order of listing out of the comparison.
    if (std::find(before.begin(), before.end(), "out.js") == before.end()) before.push_back("out.js");
    std::sort(before.begin(), before.end());
    const auto written = files::write_atomic(target, "new");
    std::vector<std::string> after = support::paths::list_dir(dir.path()).value();
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    EXPECT_EQ(written.has_value(), c.written);
    if (c.written) {
      EXPECT_EQ(files::read_file(target).value(), "new");
      // lstat again, so that a link left in place at the target would fail the regular-file check
      // instead of passing through the file behind it.
      struct stat st {};
      ASSERT_EQ(::lstat(target.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      // Only the setups with a second name or a link create "other"; its old bytes must have
      // survived.
      if (::access((dir / "other").c_str(), F_OK) == 0) {
        EXPECT_EQ(files::read_file(dir / "other").value(), "old");
      }
    } else {
      struct stat st {};
      ASSERT_EQ(::lstat(target.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
  }
}

// Pieces written one after another with gathered writes: empty pieces anywhere, more pieces than
// one writev takes, and large pieces among small ones.
TEST(Files, AtomicWriteOfPiecesIsTheirConcatenation) {
  testlib::TempDir dir;
  const std::string big(3 << 20, 'b');
  std::vector<std::string> many;
  // 5000 pieces are more than the 1024 that one writev takes on Linux. Lengths run from 0 to 12
  // and letters cycle, so a lost or swapped piece shows: piece 15 is "pp", while each multiple of
  // 7 is empty.
  for (int i = 0; i < 5000; ++i)
    many.push_back(i % 7 == 0 ? std::string()
                              : std::string(static_cast<std::size_t>(i % 13), static_cast<char>('a' + i % 26)));
  // A 3 MiB piece in the middle makes the small ones after it depend on the position being right
  // after a large write.
  many[2500] = big;
  // The list with no pieces at all must still produce a file, an empty one.
  const std::vector<std::vector<std::string>> cases = {
      {}, {""}, {"", ""}, {"one"}, {"", "a", "", "", "bc", ""}, {big, "", big}, many};
  for (const auto& strings : cases) {
    // The views point into the strings of this case, which must outlive the write.
    const std::vector<std::string_view> pieces(strings.begin(), strings.end());
    std::string expected;
    for (std::string_view piece : pieces) expected += piece;
    const std::string target = dir / "out.js";
    ASSERT_TRUE(files::write_atomic(target, std::span<const std::string_view>(pieces)));
    EXPECT_EQ(files::read_file(target).value(), expected) << pieces.size() << " pieces";
  }
  EXPECT_EQ(support::paths::list_dir(dir.path()).value(), std::vector<std::string>{"out.js"});
}

TEST(Files, ConcurrentWritersNeverCollide) {
  testlib::TempDir dir;
  std::string target = dir / "shared";
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread writes 10000 copies of its own letter, so a finished file holds a single
      // letter, and a mixture or a short text would betray writers sharing a temporary file.
      std::string content(10000, static_cast<char>('a' + t));
      for (int i = 0; i < 50; ++i) EXPECT_TRUE(files::write_atomic(target, content));
    });
  }
  // All writers must be done before the file and the directory are read, or a temporary file still
  // in use could be counted.
  for (auto& th : threads) th.join();
  std::string final_text = files::read_file(target).value();
  ASSERT_EQ(final_text.size(), 10000u);
  EXPECT_EQ(final_text, std::string(10000, final_text[0]));
  EXPECT_EQ(support::paths::list_dir(dir.path())->size(), 1u);
  // Each call must give a larger number than the last.
  std::uint64_t a = files::next_temp_counter();
  EXPECT_GT(files::next_temp_counter(), a);
}

TEST(Files, CreateExclusiveRefusesExistingFilesAndLinks) {
  testlib::TempDir dir;
  std::string path = dir / "private";
  auto fd = files::create_exclusive(path);
  ASSERT_TRUE(fd);
  EXPECT_EQ(mode_of(path), 0600u);
  auto again = files::create_exclusive(path);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().os_code(), EEXIST);
  std::string link = dir / "link";
  ASSERT_EQ(::symlink((dir / "target").c_str(), link.c_str()), 0);
  // The link points to nothing. Creation must refuse the link itself, and not follow it and make
  // the file at its far end, which the next check confirms is still absent.
  EXPECT_FALSE(files::create_exclusive(link));
  EXPECT_FALSE(support::paths::exists(dir / "target"));
}

TEST(Files, TempDirIsPrivateAndRemovedWithContents) {
  std::string path;
  {
    // The inner scope matters: the directory is removed when its owner is destroyed, and the path
    // kept outside lets the test look for it afterwards.
    auto tmp = files::TempDir::create("solvane-files-test");
    ASSERT_TRUE(tmp);
    path = tmp->path();
    EXPECT_EQ(mode_of(path), 0700u);
    ASSERT_TRUE(files::create_dir_all(tmp->file("a/b/c")));
    ASSERT_TRUE(files::write_atomic(tmp->file("a/b/c/f"), "x"));
    // A link to the root directory tests the removal: it has to unlink the entry without
    // descending through it.
    ASSERT_EQ(::symlink("/", tmp->file("a/root-link").c_str()), 0);
    // Ownership passes to the new object, which still names the same directory and has to remove
    // it at the end of the scope.
    files::TempDir moved = std::move(*tmp);
    EXPECT_EQ(moved.path(), path);
  }
  EXPECT_FALSE(support::paths::exists(path));
  EXPECT_TRUE(support::paths::is_dir("/bin"));  // the link was removed, not followed
}

TEST(Files, CreateDirAllAndRemoveAll) {
  testlib::TempDir dir;
  ASSERT_TRUE(files::create_dir_all(dir / "x/y/z"));
  // Directories that already exist are no error, and neither is a trailing slash.
  ASSERT_TRUE(files::create_dir_all(dir / "x/y/z/"));
  EXPECT_TRUE(support::paths::is_dir(dir / "x/y/z"));
  std::string file = dir.write("f", "");
  // A regular file is refused both as the directory asked for and, below, as a parent on the way.
  EXPECT_FALSE(files::create_dir_all(file));
  EXPECT_FALSE(files::create_dir_all(dir / "f/sub"));
  ASSERT_TRUE(files::remove_all(dir / "x"));
  EXPECT_FALSE(support::paths::exists(dir / "x"));
  // Removing what is not there counts as success, so callers need not check first.
  EXPECT_TRUE(files::remove_all(dir / "missing"));
}

TEST(Files, ReadErrors) {
  auto r = files::read_file("/nonexistent/solvane");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code(), ENOENT);
  testlib::TempDir dir;
  // Linux lets a directory be opened for reading and fails only at the read, so an error has to
  // come from that step too.
  EXPECT_FALSE(files::read_file(dir.path()));  // a directory
  // An empty file is a success with empty text, distinct from the errors above.
  EXPECT_EQ(files::read_file(dir.write("empty", "")).value(), "");
}

// Whole files come back byte for byte whatever their size: one read of the size the file
// reports, around the sizes where a read's room runs out, and a file that reports no size at
// all (as /proc's do) read to its end.
TEST(Files, ReadsWholeFilesOfEverySize) {
  testlib::TempDir dir;
  for (std::size_t size : {1, 2, 4095, 4096, 4097, 65535, 65536, 65537, 300001}) {
    std::string content(size, '\0');
    // The letters repeat every 26 bytes, and neither 4096 nor 65536 is a multiple of 26, so a
    // block of that size dropped or read twice in the middle would shift the text and fail the
    // comparison.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i * 7 % 26);
    const std::string path = dir.write("f" + std::to_string(size), content);
    files::FileStamp stamp;
    // This form also fills in the stamp, whose size must agree with the bytes returned.
    auto read = files::read_file(path, stamp);
    ASSERT_TRUE(read) << size;
    EXPECT_EQ(*read, content) << size;
    EXPECT_EQ(stamp.size, size);
    EXPECT_EQ(files::read_regular_file(path).value(), content) << size;
  }
  auto status = files::read_file("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->starts_with("Name:")) << status->substr(0, 40);
  EXPECT_TRUE(status->ends_with("\n"));
}

}  // namespace
