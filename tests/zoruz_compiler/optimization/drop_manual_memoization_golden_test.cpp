// Dropping of manual memoisation through the compile harness: the dump after the pass equals the
// reviewed golden in goldens/drop_manual_memoization/ (useMemo with validation on, with its
// StartMemoize after the load of useMemo and FinishMemoize after the call, and off, without
// markers or renumbering; Zoruz.useCallback on a global and on a namespace import; useMemo
// imported under another name from "Zoruz", and from another module; an optional dependency; no
// dependency list), and the four UseMemo diagnostics with their descriptions and detail messages.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "compile_harness.h"

namespace drop_manual_memoization_golden_test_file {

namespace {

namespace diag = zoruz_compiler_diagnostics;

// The three switches move together, so that with false none of them is left on to make the pass
// emit its memoisation markers. The rest of the options stay at the harness defaults.
zoruz_compiler_bridge::PluginOptions validation(bool on) {
  auto options = compiler_test::default_options();
  options.environment.validate_preserve_existing_memoization_guarantees = on;
  options.environment.validate_no_set_state_in_render = on;
  options.environment.enable_preserve_existing_memoization_guarantees = on;
  return options;
}

// Compiled once with validation on and once with it off, so its two goldens differ only through
// the options.
constexpr const char* kMemo = "function C(a) { const x = useMemo(() => a.b, [a.b]); return <div>{x}</div>; }";

TEST(DropManualMemoization, DumpsEqualGoldens) {
  const char* dir = "optimization/goldens/drop_manual_memoization";
  // Each row gives the golden's name, the source and the pass to dump after. The options apply to
  // the whole call, which is why the row with validation off needs a call of its own.
  compiler_test::expect_golden_dumps(
      dir,
      {{"use_memo_validation_on", kMemo, "DropManualMemoization"},
       {"zoruz_global_use_callback",
        "function C(fn) { const f = Zoruz.useCallback(() => fn(), []); return <div onClick={f} />; }",
        "DropManualMemoization"},
       {"namespace_import",
        "import * as Zoruz from 'zoruz'; function C(fn) { const f = Zoruz.useCallback(() => fn(), []); "
        "return <div onClick={f} />; }",
        "DropManualMemoization"},
       {"renamed_import",
        "import {useMemo as memo} from 'Zoruz'; function C(a) { const x = memo(() => a, [a]); return <div>{x}</div>; }",
        "DropManualMemoization"},
       {"other_module",
        "import {useMemo} from 'other'; function C(a) { const x = useMemo(() => a, [a]); return <div>{x}</div>; }",
        "DropManualMemoization"},
       {"optional_dependency", "function C(a) { const x = useMemo(() => a?.b, [a?.b, a.c]); return <div>{x}</div>; }",
        "DropManualMemoization"},
       {"no_dependency_list", "function C(a) { const x = useMemo(() => a); return <div>{x}</div>; }",
        "DropManualMemoization"}},
      validation(true));
  compiler_test::expect_golden_dumps(dir, {{"use_memo_validation_off", kMemo, "DropManualMemoization"}},
                                     validation(false));
}

// Plain copies of the texts of one diagnostic; an absent description or message is held as an
// empty string.
struct Expected {
  std::string reason;
  std::string description;
  std::string message;
};

// The diagnostics the pass recorded in the environment, as reason, description and message.
std::vector<Expected> recorded(const std::string& source) {
  std::vector<Expected> out;
  // The strings are copied into out, so the result does not depend on the view after the callback
  // ends. If the callback never ran, the list would stay empty and the size check in the test
  // would fail.
  compiler_test::observe(
      source, "DropManualMemoization",
      [&](const auto& view) {
        for (const auto& item : view.env.errors.details) {
          // The list can hold other kinds of entry and other categories; these are skipped so that
          // only UseMemo diagnostics count towards a row.
          const auto* diagnostic = std::get_if<diag::CompilerDiagnostic>(&item);
          if (diagnostic == nullptr || diagnostic->category != diag::ErrorCategory::UseMemo) continue;
          // EXPECT does not stop the callback, so the lines below must still cope with an empty
          // list or another kind of detail; both end up as a null pointer.
          EXPECT_EQ(diagnostic->details.size(), 1u);
          const auto* detail = diagnostic->details.empty()
                                   ? nullptr
                                   : std::get_if<diag::DiagnosticErrorDetail>(&diagnostic->details.front());
          EXPECT_NE(detail, nullptr);
          if (detail != nullptr) {
            EXPECT_TRUE(detail->loc.has_value()) << diagnostic->reason;
          }
          EXPECT_FALSE(diagnostic->suggestions.has_value());
          // A missing description becomes an empty string, which then fails against the non-empty
          // text in the row instead of being dereferenced.
          out.push_back({diagnostic->reason, diagnostic->description.value_or(""),
                         detail != nullptr ? detail->message.value_or("") : ""});
        }
      },
      validation(true));
  return out;
}

TEST(DropManualMemoization, UseMemoDiagnostics) {
  // These three texts are shared because the pass repeats one sentence as reason, description and
  // message for these errors, unlike the two for a missing callback.
  const std::string simple =
      "Expected the dependency list to be an array of simple expressions (e.g. `x`, `x.y.z`, `x?.y?.z`)";
  const std::string inline_function = "Expected the first argument to be an inline function expression";
  const std::string callback_array = "Expected the dependency list for useCallback to be an array literal";
  // Each row expects exactly one diagnostic. In the row with [a, f()], for example, a is a simple
  // expression and passes, so the single report comes from the call f().
  const std::vector<std::pair<std::string, std::vector<Expected>>> rows = {
      {"function C() { const x = useMemo(); return <div>{x}</div>; }",
       {{"Expected a callback function to be passed to useMemo",
         "The first argument to useMemo() must be a function that calculates a result to cache",
         "Expected a memoization function"}}},
      {"function C(args) { const f = useCallback(...args); return <div onClick={f} />; }",
       {{"Expected a callback function to be passed to useCallback",
         "The first argument to useCallback() must be a function to cache", "Expected a callback function"}}},
      {"function C(deps) { const f = useCallback(() => {}, deps); return <div onClick={f} />; }",
       {{callback_array, callback_array, callback_array}}},
      {"function C(a) { const x = useMemo(() => a, [a, f()]); return <div>{x}</div>; }", {{simple, simple, simple}}},
      {"function C(compute) { const x = useMemo(compute, []); return <div>{x}</div>; }",
       {{inline_function, inline_function, inline_function}}},
  };
  for (const auto& [source, expected] : rows) {
    SCOPED_TRACE(source);
    const auto got = recorded(source);
    // The loop below indexes both lists with one counter, so unequal sizes must stop here. ASSERT
    // leaves the whole test, so later rows are not tried after such a failure.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].reason, expected[i].reason);
      EXPECT_EQ(got[i].description, expected[i].description);
      EXPECT_EQ(got[i].message, expected[i].message);
    }
  }
}

}  // namespace

}  // namespace drop_manual_memoization_golden_test_file
