/*
 * Checks the environment switches, the predicates on paths and source text, and the hex encoder. A
 * switch is read once per process, so the parent test starts this binary again for each case, with
 * SOLVANE_SWITCH_CHILD naming the variable to read. The child test reads it twice, with a change
 * in between, and prints a VALUE line that the parent looks for. The other tests are plain tables
 * run in this process.
 */
#include "solvane/graph/switches.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/paths.h"
#include "testlib/testlib.h"

namespace {

namespace sw = solvane_graph::switches;
namespace pr = solvane_graph::predicates;

// The one-time readers run in child processes (this binary re-run with a filter), so each sees
// a fresh process and its own environment.
TEST(Switches, OneTimeReadersInChildren) {
  const char* self = std::getenv("SOLVANE_SWITCH_CHILD");
  // Inside a child this test must not run, or it would start children of its own.
  if (self != nullptr) GTEST_SKIP();
  struct Case {
    const char* var;
    // nullopt means the variable is unset, which differs from set but empty.
    std::optional<std::string> value;
    bool expected;
  };
  // The two switches have opposite defaults. The first stays on unless the value is 0 or false in
  // some letter case, so "no", an empty value and " 0" with its space leave it on; the second is
  // off when unset or empty and goes on with 1 or True.
  const Case cases[] = {
      {"SOLVANE_NATIVE_RC", std::nullopt, true},
      {"SOLVANE_NATIVE_RC", "FALSE", false},
      {"SOLVANE_NATIVE_RC", "0", false},
      {"SOLVANE_NATIVE_RC", "no", true},
      {"SOLVANE_NATIVE_RC", " 0", true},
      {"SOLVANE_NATIVE_RC", "", true},
      {"SOLVANE_WORKLET_RC_BABEL", std::nullopt, false},
      {"SOLVANE_WORKLET_RC_BABEL", "True", true},
      {"SOLVANE_WORKLET_RC_BABEL", "1", true},
      {"SOLVANE_WORKLET_RC_BABEL", "", false},
  };
  for (const auto& c : cases) {
    testlib::RunOptions options;
    options.env.emplace_back("SOLVANE_SWITCH_CHILD", c.var);
    std::vector<std::string> argv{support::paths::executable_path().value(), "--gtest_filter=SwitchChild.*"};
    if (c.value) options.env.emplace_back(c.var, *c.value);
    // A variable we do not set must not come from our own environment either.
    std::vector<std::string> full{"/usr/bin/env"};
    // The env program's -u option removes the variable before it runs the rest of the list as the
    // command.
    if (!c.value) full.push_back(std::string("-u") + c.var);
    full.insert(full.end(), argv.begin(), argv.end());
    auto r = testlib::run(full, options);
    ASSERT_TRUE(r.ok()) << r.out << r.err;
    std::string want = std::string("VALUE=") + (c.expected ? "1" : "0");
    EXPECT_NE(r.out.find(want), std::string::npos) << c.var << "=" << c.value.value_or("(unset)") << "\n" << r.out;
  }
}

TEST(SwitchChild, Print) {
  const char* which = std::getenv("SOLVANE_SWITCH_CHILD");
  if (which == nullptr) GTEST_SKIP();
  std::string var = which;
  bool first = var == "SOLVANE_NATIVE_RC" ? sw::read_native_rc() : sw::read_worklet_rc_babel();
  // Later changes of the variable are not seen.
  ::setenv(which, first ? "0" : "1", 1);
  bool second = var == "SOLVANE_NATIVE_RC" ? sw::read_native_rc() : sw::read_worklet_rc_babel();
  EXPECT_EQ(first, second);
  std::printf("VALUE=%d\n", first ? 1 : 0);
}

TEST(Switches, NativeRcIsStableAcrossThreads) {
  // The first read may already fix the value, so this checks that a later init_native_rc does not
  // change it.
  bool first = sw::read_native_rc();
  sw::init_native_rc();
  EXPECT_EQ(sw::read_native_rc(), first);
}

TEST(Predicates, IsAppCode) {
  struct Case {
    const char* path;
    const char* root;
    bool expected;
  };
  // The rows fit one rule: strip the root's trailing slashes, add one slash, and compare it as a
  // case-sensitive prefix. Thus "/ap" becomes "/ap/" and does not match "/app/src/a.js". A
  // node_modules directory below the root rules a path out, and "/app/./a.js" passes without being
  // normalized.
  const Case cases[] = {
      {"/app/src/a.js", "/app/", true},
      {"/app/src/a.js", "/app", true},
      {"/app/src/a.js", "/app///", true},
      {"/app/src/a.js", "/app/src/a.js", false},
      {"/app/src/a.js", "/ap", false},
      {"/app/node_modules/x/a.js", "/app", false},
      {"/app/src/node_modules/a.js", "/app", false},
      {"/App/src/a.js", "/app", false},
      {"/app", "/app", false},
      {"/app/", "/app", true},
      {"/x.js", "///", true},  // a root of slashes only becomes empty: "/" is the prefix
      {"x.js", "", false},
      {"/app/./a.js", "/app", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pr::is_app_code(c.path, c.root), c.expected) << c.path << " in " << c.root;
  }
}

TEST(Predicates, WorkletMarkers) {
  struct Case {
    const char* source;
    bool workletizes;
    bool auto_api;
  };
  // Neither answer implies the other: a quoted 'worklet' sets the first alone, even in a comment,
  // and "new Gesture()" the second alone. Matching is on text and case-sensitive, without word
  // ends, so "runOnUIThing" counts.
  const Case cases[] = {
      {"// 'worklet'", true, false},
      {"function f() { \"worklet\"; }", true, false},
      {"worklet", false, false},
      {"`worklet`", false, false},
      {"Gesture.Pan()", true, true},
      {"new Gesture()", false, true},
      {"useAnimatedStyle(() => ({}))", true, true},
      {"useAnimatedFoo", false, true},
      {"runOnUIThing", true, true},
      {"runOnJS(f)", false, false},
      {"withTiming(1)", true, true},
      {"usePanGesture", true, true},
      {"useTapGesture", true, true},
      {"useAnimatedReaction", true, true},
      {"useFrameCallback", true, true},
      {"scheduleOnRuntime", true, true},
      {"executeOnUIRuntimeSync", true, true},
      {"createAnimatedPropAdapter", true, true},
      {"USEANIMATEDSTYLE", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pr::module_workletizes(c.source), c.workletizes) << c.source;
    EXPECT_EQ(pr::has_auto_worklet_api(c.source), c.auto_api) << c.source;
  }
}

TEST(EncodeHex, DigestText) {
  // 0x00 and 0x0f show that each byte gives two digits, with the leading zero kept.
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(solvane_graph::encode_hex(bytes), "000fa0ff");
  EXPECT_EQ(solvane_graph::encode_hex({}), "");
}

}  // namespace
