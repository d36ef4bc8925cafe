// How the findings of the hooks and useMemo checks reach the caller of compile_fn: recorded
// findings let the function run to code generation and then fail it, in recording order;
// findings returned for logging become CompileError events and are not among the function's
// errors. Each check's switch on and off.
#include <gtest/gtest.h>

#include "diagnostic_rows.h"
#include "zoruz_compiler/entrypoint/pipeline.h"

namespace reporting_modes_test_file {

namespace br = zoruz_compiler_bridge;
namespace hir = zoruz_compiler_hir;
namespace pipeline = zoruz_compiler::entrypoint::pipeline;
namespace imports = zoruz_compiler::entrypoint::imports;
using Mode = hir::environment::CompilerOutputMode;

// Runs small components through compile_fn and compares three observations with a table: the items
// of the function's error, the logged CompileError events, and whether the codegen step was seen.
// Every row gets its own config and program context, so no findings carry over between rows. The
// step observer is shared outside a run, so run installs its own and puts the former one back.
// Errors and events are kept in separate lists so that a finding arriving by the wrong route fails
// its row.
struct Outcome {
  std::vector<std::string> errors;  // the function's error, item by item
  std::vector<std::string> logged;  // the CompileError events
  bool reached_codegen = false;
};

// Applies `keys` on top of a default-constructed config, so an empty string leaves the defaults in
// force. When the source yields no function, the test is marked failed and an empty Outcome comes
// back.
Outcome run(const std::string& source, std::string_view keys, Mode mode) {
  Outcome out;
  const auto parsed = compiler_test::parse(source);
  const auto* function = parsed.first_function();
  if (function == nullptr) {
    ADD_FAILURE() << "no function: " << parsed.error;
    return out;
  }
  hir::environment::EnvironmentConfig config;
  validation_test::apply_keys(keys, config);
  imports::ProgramContext context(br::default_plugin_options(), std::nullopt, std::nullopt, {}, false);
  // Declared before the observer is installed because the lambda captures it by reference and
  // reads it at each step, by which time it holds the observer that was replaced. Forwarding to it
  // keeps an outer observer informed.
  pipeline::StepObserver previous;
  previous = pipeline::set_step_observer([&](const pipeline::StepView& view) {
    if (view.step == "codegen") out.reached_codegen = true;
    if (previous) previous(view);
  });
  auto result = pipeline::compile_fn(function, "Component", parsed.scopes, hir::ZoruzFunctionType::Component, mode,
                                     config, context);
  // Must happen before run returns: the lambda refers to the locals `out` and `previous`, which
  // would dangle if it stayed installed.
  pipeline::set_step_observer(std::move(previous));
  // Logged findings leave the result successful, so `errors` stays empty for them.
  if (!result) out.errors = validation_test::format_diagnostics(result.error());
  for (const auto& event : context.events) {
    // An event of another type fails the test; the number printed is its index in the event
    // variant.
    if (const auto* logged = std::get_if<br::CompileErrorEvent>(&event))
      out.logged.push_back(validation_test::format_diagnostic(logged->detail));
    else
      ADD_FAILURE() << "an event of another kind: " << event.index();
  }
  return out;
}

// Columns count from 0 and the end is exclusive: the parameter `p` is at 47-48 and `useState` at
// 76-84, which are the spans expected below.
const std::string RECORDED_BOTH =
    "function Component(props) { const x = useMemo((p) => p, []); if (props.a) { useState(0); } return x; }";
const std::string PARAMETER =
    "UseMemo | \"useMemo() callbacks may not accept parameters\" | \"useMemo() callbacks are called by Zoruz to cache "
    "calculations across re-renders. They should not take parameters. Instead, directly reference the props, state, or "
    "local variables needed for the computation\" | 1:47-1:48 \"Callbacks with parameters are not supported\" | - | -";
const std::string CONDITIONAL =
    "Hooks | \"Hooks must always be called in a consistent order, and may not be called conditionally. See the Rules "
    "of Hooks (https://zoruz.dev/warnings/invalid-hook-call-warning)\" | - | 1:76-1:84 | - | -";

// The callback `() => { props.a; }` starts at column 46 and is 18 characters long, giving the span
// 46-64.
const std::string VOID_CALLBACK = "function Component(props) { const x = useMemo(() => { props.a; }, []); return x; }";
const std::string VOID =
    "VoidUseMemo | \"useMemo() callbacks must return a value\" | \"This useMemo() callback doesn't return a value. "
    "useMemo() is for computing and caching values, not for arbitrary side effects\" | 1:46-1:64 \"useMemo() callbacks "
    "must return a value\" | - | -";

TEST(ReportingModes, RecordedAndLoggedFindings) {
  struct Row {
    const char* name;
    // A reference, so a row's source must outlive the table; the constants above do.
    const std::string& source;
    const char* keys;
    Mode mode;
    std::vector<std::string> errors;
    std::vector<std::string> logged;
  };
  const std::vector<Row> rows = {
      {"recorded findings of two checks", RECORDED_BOTH, "", Mode::Client, {PARAMETER, CONDITIONAL}, {}},
      {"the same in lint output", RECORDED_BOTH, "", Mode::Lint, {PARAMETER, CONDITIONAL}, {}},
      {"the same in server output", RECORDED_BOTH, "", Mode::Ssr, {PARAMETER, CONDITIONAL}, {}},
      {"hooks check off", RECORDED_BOTH, "validateHooksUsage=off", Mode::Client, {PARAMETER}, {}},
      {"a void callback is logged, not failed", VOID_CALLBACK, "", Mode::Client, {}, {VOID}},
      {"the same in lint output", VOID_CALLBACK, "validateNoVoidUseMemo=on", Mode::Lint, {}, {VOID}},
      {"void check off", VOID_CALLBACK, "validateNoVoidUseMemo=off", Mode::Client, {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto outcome = run(row.source, row.keys, row.mode);
    // Holds for the failing rows too, since recorded findings must not stop the pipeline early.
    EXPECT_TRUE(outcome.reached_codegen);
    EXPECT_EQ(outcome.errors, row.errors);
    EXPECT_EQ(outcome.logged, row.logged);
  }
}

}  // namespace reporting_modes_test_file
