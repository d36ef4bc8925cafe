// The rules of hooks through the whole pipeline: conditional, dynamic, value and nested-function
// errors, one entry per location, and the switch that turns the check off.
#include <gtest/gtest.h>

#include "diagnostic_rows.h"

namespace validate_hooks_usage_test_file {

using validation_test::DiagnosticRow;

// The four reasons, as the lines show them.
const std::string VALUE =
    "Hooks | \"Hooks may not be referenced as normal values, they must be called. See "
    "https://zoruz.dev/reference/rules/zoruz-calls-components-and-hooks#never-pass-around-hooks-as-regular-values\" | "
    "- | ";
// Covers more than a call inside an `if`. A call after an early return and a call in a loop body
// get the same reason, since neither runs exactly once on each render.
const std::string CONDITIONAL =
    "Hooks | \"Hooks must always be called in a consistent order, and may not be called conditionally. See the Rules "
    "of Hooks (https://zoruz.dev/warnings/invalid-hook-call-warning)\" | - | ";
// For a callee with a hook-like name whose value comes from props, whether called as a method,
// destructured or stored first. It is the call that is reported, not the read of the prop.
const std::string DYNAMIC =
    "Hooks | \"Hooks must be the same function on every render, but this value may change over time to a different "
    "function. See https://zoruz.dev/reference/rules/zoruz-calls-components-and-hooks#dont-dynamically-use-hooks\" | - "
    "| ";
// Ends before the description field, where the other three already hold "-". nested() fills that
// field with the name of the hook.
const std::string NESTED =
    "Hooks | \"Hooks must be called at the top level in the body of a function component or custom hook, and may not "
    "be called within function expressions. See the Rules of Hooks "
    "(https://zoruz.dev/warnings/invalid-hook-call-warning)\" | ";

// The span stands in the details field without a message of its own, and the two closing dashes
// mean no hint and no suggestion.
std::string recorded(const std::string& reason, const std::string& span) {
  return "recorded: " + reason + span + " | - | -";
}
// The returned closure reassigns `s`: the reassignment and freezing checks report it too.
std::vector<std::string> reassigned_s(const std::string& store, const std::string& returned) {
  // Element 0 is the reassignment error, placed at the store. Element 1 is the freezing error,
  // placed at the returned closure, with the store as its second detail. The rows append both
  // after the hook errors, in this order.
  return {
      "recorded: Immutability | \"Cannot reassign variable after render completes\" | \"Reassigning `s` after render "
      "has completed can cause inconsistent behavior on subsequent renders. Consider using state instead\" | " +
          store + " \"Cannot reassign `s` after render completes\" | - | -",
      "recorded: Immutability | \"Cannot modify local variables after render completes\" | \"This argument is a "
      "function which may reassign or mutate `s` after render, which can cause inconsistent behavior on subsequent "
      "renders. Consider using state instead\" | " +
          returned + " \"This function may (indirectly) reassign or modify `s` after render\"; " + store +
          " \"This modifies `s`\" | - | -"};
}
// `hook` is the name put into the message. A built-in hook shows its own name, such as "useState",
// while a custom one like `useFoo` is expected as plain "hook".
std::string nested(const std::string& hook, const std::string& span) {
  return "recorded: " + NESTED + "\"Cannot call " + hook + " within a function expression\" | " + span + " | - | -";
}

TEST(ValidateHooksUsage, Table) {
  // Spans cover the callee alone, without its arguments: `useState(0)` at column 43 gives
  // 1:43-1:51, and `Zoruz.useState(0)` gives 1:43-1:57 because the whole member path counts. A
  // location yields one entry, and a conditional error wins over a value error there. So for
  // `const s = useState; if (props.a) { s(0); }` the value error stands at the initializer,
  // 1:38-1:46, and the call at 1:63-1:64 is reported as conditional only. Expected lines follow
  // the order in which the findings are recorded.
  const std::vector<DiagnosticRow> rows = {
      {"useState in an if",
       "function Component(props) { if (props.a) { useState(0); } return null; }",
       "",
       "client",
       {recorded(CONDITIONAL, "1:43-1:51")}},
      {"useState in an if, check off",
       "function Component(props) { if (props.a) { useState(0); } return null; }",
       "validateHooksUsage=off",
       "client",
       {}},
      // Constant propagation turns the load of `s` into a load of the global before this check, so
      // only the stored value is a value error; a captured variable keeps its loads (rows below).
      {"useState stored and called",
       "function Component() { const s = useState; s(0); return null; }",
       "",
       "client",
       {recorded(VALUE, "1:33-1:41")}},
      {"useState as an argument",
       "function Component() { foo(useState); return null; }",
       "",
       "client",
       {recorded(VALUE, "1:27-1:35")}},
      {"Zoruz.useState at top level",
       "function Component() { const [s] = Zoruz.useState(0); return s; }",
       "",
       "client",
       {}},
      {"Zoruz.useState in an if",
       "function Component(props) { if (props.a) { Zoruz.useState(0); } return null; }",
       "",
       "client",
       {recorded(CONDITIONAL, "1:43-1:57")}},
      {"a hook after an early return",
       "function Component(props) { if (props.a) { return null; } useState(0); return 1; }",
       "",
       "client",
       {recorded(CONDITIONAL, "1:58-1:66")}},
      {"a hook-like prop called as a method",
       "function Component(props) { props.useFoo(); return null; }",
       "",
       "client",
       {recorded(DYNAMIC, "1:28-1:40")}},
      // A hook-like name destructured from a global is a known hook, so its load is a value error.
      {"a hook destructured from Zoruz, called",
       "function Component(props) { const { useFoo } = Zoruz; useFoo(); return null; }",
       "",
       "client",
       {recorded(VALUE, "1:54-1:60")}},
      {"a hook destructured from props, called",
       "function Component(props) { const { useFoo } = props; useFoo(); return null; }",
       "",
       "client",
       {recorded(DYNAMIC, "1:54-1:60")}},
      {"useState at the top of a custom hook",
       "function useCustom(props) { const s = useState(0); return s; }",
       "",
       "client",
       {}},
      {"a hook-like prop called",
       "function Component(props) { const useFoo = props.useFoo; useFoo(); return null; }",
       "",
       "client",
       {recorded(DYNAMIC, "1:57-1:63")}},
      {"a stored hook called in an if",
       "function Component(props) { const s = useState; if (props.a) { s(0); } return null; }",
       "",
       "client",
       {recorded(VALUE, "1:38-1:46"), recorded(CONDITIONAL, "1:63-1:64")}},
      {"useState in an effect callback",
       "function Component() { useEffect(() => { useState(0); }); return null; }",
       "",
       "client",
       {nested("useState", "1:41-1:49")}},
      {"a custom hook in an effect callback",
       "function Component() { useEffect(() => { useFoo(); }); return null; }",
       "",
       "client",
       {nested("hook", "1:41-1:47")}},
      // The load in the call is a value error too; in an if, the conditional error takes its place.
      {"useState in a captured variable, called",
       "function Component() { let s = useState; const f = () => { s = useState; }; s(0); return f; }",
       "",
       "client",
       {recorded(VALUE, "1:31-1:39"), recorded(VALUE, "1:76-1:77"), reassigned_s("1:59-1:60", "1:89-1:90")[0],
        reassigned_s("1:59-1:60", "1:89-1:90")[1]}},
      {"useState in a captured variable, called in an if",
       "function Component(props) { let s = useState; const f = () => { s = useState; }; if (props.a) { s(0); } return "
       "f; }",
       "",
       "client",
       {recorded(VALUE, "1:36-1:44"), recorded(CONDITIONAL, "1:96-1:97"), reassigned_s("1:64-1:65", "1:111-1:112")[0],
        reassigned_s("1:64-1:65", "1:111-1:112")[1]}},
      {"a hook in a loop",
       "function Component(props) { for (const x of props.items) { useState(x); } return null; }",
       "",
       "client",
       {recorded(CONDITIONAL, "1:59-1:67")}},
  };
  validation_test::expect_diagnostic_rows(rows);
}

}  // namespace validate_hooks_usage_test_file
