// The Expo module policy's truth table under each reading of the two once-per-process switches
// (each in a child process), and the worklets project switch.
#include <cstdlib>
#include <filesystem>
#include <ostream>

#include <gtest/gtest.h>

#include "fixture.h"
#include "solvane/expo/expo.h"

namespace solvane_graph::policy {
// Holds one table of modules with the decisions expected for them and replays it in child
// processes, because the policy keeps its switch readings for the life of a process. A
// PolicySwitches test names a column and the variables to set, expect_column starts
// PolicyChild.Table with both, and that test reads the column back and compares row by row.
// Outside a child the PolicyChild tests skip, so they count through their PolicySwitches parents.
// The worklets project switch needs no child: its test changes the variable between calls. This
// printer makes a failed comparison show the three answers by name.
void PrintTo(const PolicyDecision& d, std::ostream* out) {
  *out << "{babel " << d.babel << ", workletize " << d.workletize << ", zoruz_compiler " << d.zoruz_compiler << "}";
}
}  // namespace solvane_graph::policy

namespace {

using expo_test::in_child;
using expo_test::Project;
using expo_test::run_child;
using expo_test::ScopedEnv;
using solvane_expo::policy::ExpoPolicy;
using solvane_graph::policy::PolicyDecision;
using solvane_graph::policy::PolicyInput;

// Columns: the switch readings a child process runs under.
enum Column { plain, native_rc_off, worklet_rc_babel, both, columns };

// The first two settings after the name build the policy, the next four fill the input and the
// rest is the expected decision. Rows are filled by position, so moving a member silently shifts
// neighbouring bools that still compile.
struct Case {
  const char* name;
  bool worklets;
  bool zoruz_compiler;
  const char* source;
  const char* path;
  bool jsx;
  bool force_babel;
  // babel per column; workletize and zoruz_compiler never depend on the switches.
  bool babel[columns];
  // Needs both the project's worklets setting and a mark in the source: useAnimatedStyle expects
  // true with worklets on and false with them off.
  bool workletize;
  // The decision's zoruz_compiler, not the project setting of that name above: the .ts row has the
  // setting on and still expects false.
  bool rc;
};

// Has no trailing slash, so "/work/application/a.js" begins with the same characters without lying
// below it; the last row depends on that.
const char* const root = "/work/app";

// Built on the first call and shared afterwards. The four babel values follow Column: {false,
// true, false, true} means babel is expected just when SOLVANE_NATIVE_RC is off, and {false, true,
// true, true} adds the case of SOLVANE_WORKLET_RC_BABEL alone, for modules with animated or
// worklet code.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"plain app module",
       true,
       true,
       "export const a = 1;",
       "/work/app/src/a.js",
       true,
       false,
       {false, true, false, true},
       false,
       true},
      {"ts never gets the compiler",
       true,
       true,
       "export const a = 1;",
       "/work/app/src/a.ts",
       false,
       false,
       {false, false, false, false},
       false,
       false},
      {"tsx does",
       true,
       true,
       "export const A = () => null;",
       "/work/app/src/A.tsx",
       true,
       false,
       {false, true, false, true},
       false,
       true},
      {"compiler off: no app code",
       true,
       false,
       "useAnimatedStyle(() => ({}));",
       "/work/app/src/a.js",
       true,
       false,
       {false, false, false, false},
       true,
       false},
      {"node_modules is not app code",
       true,
       true,
       "useAnimatedStyle()",
       "/work/app/node_modules/lib/a.js",
       true,
       false,
       {false, false, false, false},
       true,
       false},
      {"native codegen outside the app",
       false,
       true,
       "export default codegenNativeComponent<Props>('X');",
       "/work/app/node_modules/lib/X.js",
       true,
       false,
       {true, true, true, true},
       false,
       false},
      {"codegenNativeCommands in app code",
       false,
       true,
       "codegenNativeCommands({})",
       "/work/app/src/C.js",
       true,
       false,
       {true, true, true, true},
       false,
       true},
      {"codegenNativeComponent without the bracket",
       false,
       false,
       "codegenNativeComponent('X')",
       "/work/app/node_modules/lib/X.js",
       true,
       false,
       {false, false, false, false},
       false,
       false},
      {"forced keeps the other answers",
       true,
       true,
       "'worklet';",
       "/work/app/src/w.js",
       true,
       true,
       {true, true, true, true},
       true,
       true},
      {"forced outside the app",
       false,
       false,
       "x",
       "/elsewhere/a.js",
       true,
       true,
       {true, true, true, true},
       false,
       false},
      {"animated component, worklets off",
       false,
       true,
       "const s = useAnimatedStyle(() => ({ opacity: 1 }));",
       "/work/app/src/Anim.jsx",
       true,
       false,
       {false, true, true, true},
       false,
       true},
      {"Gesture without the dot",
       true,
       true,
       "import { GestureHandlerRootView } from 'x';",
       "/work/app/src/G.js",
       true,
       false,
       {false, true, false, true},
       true,
       true},
      {"Gesture. with the dot",
       true,
       true,
       "const g = Gesture.Pan();",
       "/work/app/src/G.js",
       true,
       false,
       {false, true, true, true},
       true,
       true},
      {"worklet in single quotes",
       true,
       false,
       "function f() { 'worklet'; }",
       "/work/app/src/w.js",
       true,
       false,
       {false, false, false, false},
       true,
       false},
      {"worklet in double quotes, worklets off",
       false,
       true,
       "function f() { \"worklet\"; }",
       "/work/app/src/w.js",
       true,
       false,
       {false, true, true, true},
       false,
       true},
      {"bare word worklet",
       true,
       true,
       "// a worklet here",
       "/work/app/src/w.js",
       true,
       false,
       {false, true, false, true},
       false,
       true},
      {"outside the root",
       true,
       true,
       "x",
       "/work/application/a.js",
       true,
       false,
       {false, false, false, false},
       false,
       false},
  };
  return table;
}

// Child: checks every row against the column named by $POLICY_TEST_COLUMN.
TEST(PolicyChild, Table) {
  // Must come before the getenv below: in an ordinary run the column variable is not set, and atoi
  // cannot take a null pointer.
  if (!in_child()) GTEST_SKIP() << "runs as a child of PolicySwitches.*";
  // The enum value as expect_column wrote it, so "2" selects worklet_rc_babel.
  const int column = std::atoi(std::getenv("POLICY_TEST_COLUMN"));
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const ExpoPolicy policy(c.worklets, c.zoruz_compiler);
    PolicyInput input;
    input.source = c.source;
    input.path = c.path;
    // Rows under src get the root with a trailing slash and the others without, so both spellings
    // of a root are covered by the one table.
    input.project_root = std::string_view(c.path).starts_with("/work/app/src/") ? "/work/app/" : root;
    input.jsx = c.jsx;
    input.force_babel = c.force_babel;
    const PolicyDecision expect{c.babel[column], c.workletize, c.rc};
    EXPECT_EQ(policy.decide(input), expect);
  }
}

// Runs the whole table in a new child under `env`. A row that fails there fails the child, and its
// output, which carries the row's name from SCOPED_TRACE, becomes the message here.
void expect_column(Column column, const expo_test::EnvList& env) {
  expo_test::EnvList all = env;
  for (const char* name : {"SOLVANE_NATIVE_RC", "SOLVANE_WORKLET_RC_BABEL"}) {
    // A switch the caller did not name is removed instead of inherited, so a value exported in the
    // developer's shell cannot move the child to another column.
    bool given = false;
    for (const auto& [key, value] : env) given = given || key == name;
    if (!given) all.emplace_back(name, std::nullopt);
  }
  all.emplace_back("POLICY_TEST_COLUMN", std::to_string(column));
  std::string output;
  EXPECT_TRUE(run_child("PolicyChild.Table", all, &output)) << output;
}

// A 0 and a mixed-case false turn native handling off. "no" and a 0 after a space do not, so the
// value is matched whole and untrimmed.
TEST(PolicySwitches, NativeRc) {
  expect_column(plain, {});
  expect_column(native_rc_off, {{"SOLVANE_NATIVE_RC", "0"}});
  expect_column(native_rc_off, {{"SOLVANE_NATIVE_RC", "FaLsE"}});
  expect_column(plain, {{"SOLVANE_NATIVE_RC", "no"}});
  expect_column(plain, {{"SOLVANE_NATIVE_RC", ""}});
  expect_column(plain, {{"SOLVANE_NATIVE_RC", " 0"}});
  expect_column(plain, {{"SOLVANE_NATIVE_RC", "1"}});
}

// This switch works the other way round: it is off until 1 or true, in differing letter case,
// turns it on. The last call sets both variables for the fourth column.
TEST(PolicySwitches, WorkletRcBabel) {
  expect_column(worklet_rc_babel, {{"SOLVANE_WORKLET_RC_BABEL", "1"}});
  expect_column(worklet_rc_babel, {{"SOLVANE_WORKLET_RC_BABEL", "True"}});
  expect_column(plain, {{"SOLVANE_WORKLET_RC_BABEL", ""}});
  expect_column(plain, {{"SOLVANE_WORKLET_RC_BABEL", "yes"}});
  expect_column(both, {{"SOLVANE_WORKLET_RC_BABEL", "TRUE"}, {"SOLVANE_NATIVE_RC", "false"}});
}

// Child: the first decide reads both switches, even for a forced module; later changes of the
// variables are not seen.
TEST(PolicyChild, SwitchesAreReadOnceAtTheFirstDecide) {
  // In a shared process an earlier decide could already have fixed the switches, and the plain
  // setenv calls below would leak into later tests.
  if (!in_child()) GTEST_SKIP() << "runs as a child of PolicySwitches.ReadOnce";
  const ExpoPolicy policy(false, true);
  // A forced module outside the app gets babel whatever the switches say, so its answer alone
  // would not need them to be read.
  PolicyInput forced{"x", "/elsewhere/a.js", "/work/app", true, true};
  EXPECT_TRUE(policy.decide(forced).babel);
  ::setenv("SOLVANE_NATIVE_RC", "0", 1);
  ::setenv("SOLVANE_WORKLET_RC_BABEL", "1", 1);
  PolicyInput animated{"useAnimatedStyle()", "/work/app/a.js", "/work/app", true, false};
  // Were the switches read again here, this would be the column `both`, where the table expects
  // babel for animated code. False shows that the first readings still hold.
  EXPECT_EQ(policy.decide(animated), (PolicyDecision{false, false, true}));
}

// Both variables are removed so that the child's first decide sees the defaults; an inherited
// setting would change its second answer.
TEST(PolicySwitches, ReadOnce) {
  std::string output;
  EXPECT_TRUE(run_child("PolicyChild.SwitchesAreReadOnceAtTheFirstDecide",
                        {{"SOLVANE_NATIVE_RC", std::nullopt}, {"SOLVANE_WORKLET_RC_BABEL", std::nullopt}}, &output))
      << output;
}

TEST(Policy, DebugText) {
  EXPECT_EQ(ExpoPolicy(true, false).describe(), "ExpoPolicy { worklets: true, zoruz_compiler: false }");
}

// The lookup climbs from the given root, so the test relies on no such package lying above the
// temporary directories.
TEST(WorkletsSwitch, FindsTheInstalledPackageAtOrAboveTheRoot) {
  // Holds for the whole test, so the first five answers come from the directories alone. Later
  // values nest inside this one and unwind back to it.
  ScopedEnv unset("SOLVANE_WORKLETS", std::nullopt);
  Project bare(false);
  bare.make_dir("packages/app/node_modules");
  EXPECT_FALSE(solvane_expo::worklets_enabled(bare.path("packages/app")));

  Project monorepo(false);
  monorepo.make_dir("node_modules/zoruz-native-worklets");
  // A nearer node_modules without the package must not end the climb, which finds it two levels
  // up.
  monorepo.make_dir("packages/app/node_modules/other");
  EXPECT_TRUE(solvane_expo::worklets_enabled(monorepo.path("packages/app")));

  Project pnpm(false);
  pnpm.make_dir("node_modules/.pnpm/node_modules/zoruz-native-worklets");
  EXPECT_TRUE(solvane_expo::worklets_enabled(pnpm.root()));

  Project file_only(false);
  // A regular file under the package's name is not an installed package.
  file_only.write("node_modules/zoruz-native-worklets", "not a directory");
  EXPECT_FALSE(solvane_expo::worklets_enabled(file_only.root()));

  Project linked(false);
  linked.make_dir("store/zoruz-native-worklets");
  linked.make_dir("node_modules");
  // The entry in node_modules is a link here, so the check has to follow it to the directory.
  std::filesystem::create_directory_symlink(linked.path("store/zoruz-native-worklets"),
                                            linked.path("node_modules/zoruz-native-worklets"));
  EXPECT_TRUE(solvane_expo::worklets_enabled(linked.root()));

  {
    // The variable outranks the lookup both ways: 0 hides an installed package, and TRUE below
    // enables a project that has none.
    ScopedEnv off("SOLVANE_WORKLETS", "0");
    EXPECT_FALSE(solvane_expo::worklets_enabled(monorepo.path("packages/app")));
  }
  {
    ScopedEnv on("SOLVANE_WORKLETS", "TRUE");
    EXPECT_TRUE(solvane_expo::worklets_enabled(bare.root()));
  }
  // "yes" is neither an on nor an off value, so the lookup decides again: false for `bare`, true
  // for `pnpm`.
  ScopedEnv word("SOLVANE_WORKLETS", "yes");
  EXPECT_FALSE(solvane_expo::worklets_enabled(bare.root()));
  EXPECT_TRUE(solvane_expo::worklets_enabled(pnpm.root()));
}

}  // namespace
