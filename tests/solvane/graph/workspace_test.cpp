// The workspace root: pnpm-workspace.yaml, package.json "workspaces" and the segment matcher.
#include "solvane/graph/workspace.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/files.h"
#include "support/paths.h"

namespace {

using solvane_graph::workspace::krova_server_root;
using solvane_graph::workspace::match_segments;
using solvane_graph::workspace::pnpm_workspace_patterns;

// Splits on each '/' and keeps empty pieces, so "a//b" gives "a", "", "b", and an empty text gives
// one empty segment. The views point into the storage behind s, which must outlive the result; the
// string literals in the table below do.
std::vector<std::string_view> segs(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  for (;;) {
    auto j = s.find('/', i);
    out.push_back(s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) return out;
    i = j + 1;
  }
}

TEST(MatchSegments, Table) {
  struct Case {
    const char* pattern;
    const char* path;
    bool want;
  } cases[] = {
      {"apps/*", "apps/mobile", true},
      {"apps/*", "apps/mobile/inner", false},
      {"apps/**", "apps/mobile/inner", true},
      {"apps/**", "apps", true},
      {"apps/*/inner", "apps/mobile/inner", true},
      {"./apps/*", "apps/mobile", false},
      {"**/mobile", "a/b/c/mobile", true},
      {"**", "x", true},
      {"a*", "apps", true},
      {"*s", "apps", true},
      {"a*p*s", "apps", true},
      {"a*x*s", "apps", false},
      {"*pp*", "apps", true},
      {"x*pp*", "apps", false},  // the first piece must be a prefix
      {"a*a", "a", false},
      {"Apps/*", "apps/x", false},
      {"apps", "apps", true},
      {"**/**/**/**/**/**/**/**/**/**/**/**/**/**/**/**/**/**/**/**/z",
       "a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t/u/v/w/x/y", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(match_segments(segs(c.pattern), segs(c.path)), c.want) << c.pattern << " " << c.path;
}

TEST(PnpmWorkspaceYaml, LineReader) {
  // Items count with or without indentation, quotes are stripped, and the "!" entry is dropped
  // rather than returned as a pattern.
  EXPECT_EQ(pnpm_workspace_patterns("packages:\n  - apps/*\n  - 'libs/**'\n- \"tools/*\"\n  - '!apps/legacy'\n"),
            (std::vector<std::string>{"apps/*", "libs/**", "tools/*"}));
  EXPECT_EQ(pnpm_workspace_patterns("packages:\r\n  - apps/* # note\r\n\r\n  other: x\r\nnext:\n  - b/*\n"),
            (std::vector<std::string>{"apps/* # note"}));
  // The key is recognised only at column zero and with nothing after the colon; an unindented
  // comment line ends the list too.
  EXPECT_TRUE(pnpm_workspace_patterns("  packages:\n  - apps/*\n").empty());
  EXPECT_TRUE(pnpm_workspace_patterns("packages: []\n  - apps/*\n").empty());
  EXPECT_TRUE(pnpm_workspace_patterns("packages:\n# comment\n  - apps/*\n").empty());
  EXPECT_TRUE(pnpm_workspace_patterns("").empty());
}

// root is initialised from temp, so temp must stay declared first. It is canonicalised because the
// tests compare paths as plain strings, and a temporary directory reached through a symlink could
// otherwise differ in spelling.
struct Layout {
  support::files::TempDir temp = *support::files::TempDir::create("solvane-workspace-test");
  std::string root = support::paths::canonicalize_or_keep(temp.path());
  std::string path(std::string_view rel) const { return support::paths::join(root, rel); }
  // Returns void because ASSERT_TRUE leaves the function with a bare return. That ends only this
  // helper; the calling test carries on.
  void file(std::string_view rel, std::string_view text) {
    std::string p = path(rel);
    support::files::create_dir_all(*support::paths::parent(p));
    ASSERT_TRUE(support::files::write_atomic(p, text));
  }
};

// When no declaration claims the project, the answer is the project directory itself, as in the
// rows where want equals project. Patterns are matched against the path relative to the declaring
// directory: "apps/mobile" for a file in w. A trailing "/" is tolerated, non-string entries are
// skipped, and JSON with a trailing comma declares nothing.
TEST(KrovaServerRoot, WorkspaceDeclarations) {
  struct Case {
    const char* file;
    const char* text;
    const char* project;
    const char* want;  // relative to the layout
  } cases[] = {
      {"w/pnpm-workspace.yaml", "packages:\n  - apps/*\n", "w/apps/mobile", "w"},
      {"w/pnpm-workspace.yaml", "packages:\n  - \"apps/*\"\n", "w/apps/mobile", "w"},
      {"w/pnpm-workspace.yaml", "packages:\n  - apps/*/\n", "w/apps/mobile", "w"},
      {"w/pnpm-workspace.yaml", "packages:\n  - ./apps/*\n", "w/apps/mobile", "w/apps/mobile"},
      {"w/pnpm-workspace.yaml", "packages:\n  - '!apps/mobile'\n", "w/apps/mobile", "w/apps/mobile"},
      {"w/pnpm-workspace.yaml", "packages:\n  - apps/*\n", "w/apps/mobile/inner", "w/apps/mobile/inner"},
      {"w/pnpm-workspace.yaml", "packages:\n  - apps/**\n", "w/apps/mobile/inner", "w"},
      {"w/package.json", R"({"workspaces": ["apps/*"]})", "w/apps/mobile", "w"},
      {"w/package.json", R"({"workspaces": {"packages": ["apps/*"]}})", "w/apps/mobile", "w"},
      {"w/package.json", R"({"workspaces": {"nohoist": ["apps/*"]}})", "w/apps/mobile", "w/apps/mobile"},
      {"w/package.json", R"({"workspaces": [1, "!x", "apps/*"]})", "w/apps/mobile", "w"},
      {"w/package.json", R"({"workspaces": ["apps/*"],})", "w/apps/mobile", "w/apps/mobile"},
      {"w/apps/mobile/package.json", R"({"workspaces": ["*"]})", "w/apps/mobile", "w/apps/mobile"},
  };
  // A value inherited from the calling shell would switch the search off and break the rows that
  // expect "w".
  unsetenv("EXPO_NO_KROVA_WORKSPACE_ROOT");
  for (const auto& c : cases) {
    // A fresh tree for each row, so a declaration written for one can't affect the next.
    Layout l;
    l.file(c.file, c.text);
    support::files::create_dir_all(l.path(c.project));
    EXPECT_EQ(krova_server_root(l.path(c.project)), l.path(c.want)) << c.file << ": " << c.text;
  }
}

TEST(KrovaServerRoot, YamlAloneDecidesAndTheSearchGoesOn) {
  unsetenv("EXPO_NO_KROVA_WORKSPACE_ROOT");
  Layout l;
  l.file("outer/w/pnpm-workspace.yaml", "packages:\n  - libs/*\n");
  l.file("outer/w/package.json", R"({"workspaces": ["apps/*"]})");
  l.file("outer/pnpm-workspace.yaml", "packages:\n  - w/apps/*\n");
  support::files::create_dir_all(l.path("outer/w/apps/mobile"));
  EXPECT_EQ(krova_server_root(l.path("outer/w/apps/mobile")), l.path("outer"));

  // Being set is enough to disable the search; the empty value counts as set.
  setenv("EXPO_NO_KROVA_WORKSPACE_ROOT", "", 1);
  EXPECT_EQ(krova_server_root(l.path("outer/w/apps/mobile")), l.path("outer/w/apps/mobile"));
  unsetenv("EXPO_NO_KROVA_WORKSPACE_ROOT");
}

}  // namespace
