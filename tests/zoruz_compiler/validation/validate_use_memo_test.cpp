// useMemo callbacks through the whole pipeline: parameters, async, reassignment (recorded, so the
// function fails at the end) and the void and unused results (logged only, under their key).
#include <gtest/gtest.h>

#include "diagnostic_rows.h"

namespace validate_use_memo_test_file {

using validation_test::DiagnosticRow;

// Each of these heads holds the category, the quoted reason and the quoted description, and ends
// in an open separator so that a span and its message can be appended directly. The text is part
// of the expected output, so a changed word or space here changes every row built from it.
const std::string PARAMETER =
    "UseMemo | \"useMemo() callbacks may not accept parameters\" | \"useMemo() callbacks are called by Zoruz to cache "
    "calculations across re-renders. They should not take parameters. Instead, directly reference the props, state, or "
    "local variables needed for the computation\" | ";
// One head serves both kinds of callback: the async rows reach it through `four`, the generator
// row uses it directly.
const std::string ASYNC =
    "UseMemo | \"useMemo() callbacks may not be async or generator functions\" | \"useMemo() callbacks are called once "
    "and must synchronously return a value\" | ";
// The head names no variable, so two reassignments in one callback give two lines that differ only
// in their span.
const std::string REASSIGNMENT =
    "UseMemo | \"useMemo() callbacks may not reassign variables declared outside of the callback\" | \"useMemo() "
    "callbacks must be pure functions and cannot reassign variables defined outside of the callback function\" | ";
// The category differs from the `UseMemo` of the heads above, and the rows using it expect the
// `logged` channel instead of `recorded`.
const std::string VOID =
    "VoidUseMemo | \"useMemo() callbacks must return a value\" | \"This useMemo() callback doesn't return a value. "
    "useMemo() is for computing and caching values, not for arbitrary side effects\" | ";
const std::string UNUSED =
    "VoidUseMemo | \"useMemo() result is unused\" | \"This useMemo() value is unused. useMemo() is for computing and "
    "caching values, not for arbitrary side effects\" | ";

// Puts the channel in front of a head and closes the line with two `-` fields. `detail` must
// already hold the span and the quoted message.
std::string line(const std::string& channel, const std::string& head, const std::string& detail) {
  return channel + ": " + head + detail + " | - | -";
}
// Expected lines for the callback that breaks several rules at once. `shift` is the number of
// characters the source gains before the callback: 0 for plain `useMemo`, 6 for the `Zoruz.`
// prefix. The text from the callback on must stay the same in both rows, since a single shift
// moves every span.
std::vector<std::string> four(int shift) {
  auto at = [&](int start, int end) {
    return "1:" + std::to_string(start + shift) + "-1:" + std::to_string(end + shift);
  };
  // One callback yields all of these, so the checks don't stop at the first finding. The async
  // span covers the whole callback, 68 to 108, while the reassignment spans cover just the names
  // `a` at 83 and `b` at 90.
  return {line("recorded", PARAMETER, at(75, 76) + " \"Callbacks with parameters are not supported\""),
          line("recorded", ASYNC, at(68, 108) + " \"Async and generator functions are not supported\""),
          line("recorded", REASSIGNMENT, at(83, 84) + " \"Cannot reassign variable\""),
          line("recorded", REASSIGNMENT, at(90, 91) + " \"Cannot reassign variable\""),
          // The async callback reassigns `a`: the reassignment check reports it once, after these.
          "recorded: Immutability | \"Cannot reassign variable in async function\" | \"Reassigning a variable in an "
          "async function can cause inconsistent behavior on subsequent renders. Consider using state instead\" | " +
              at(83, 84) + " \"Cannot reassign `a`\" | - | -"};
}
// Carries no channel, so the rows add `logged: ` themselves. It must stay below `VOID`, because
// globals in one source file are initialised in order. The span is the callback `() => { props.a;
// }`, 18 characters from column 46.
const std::string VOID_AT_46 = VOID + "1:46-1:64 \"useMemo() callbacks must return a value\" | - | -";
// Unlike `VOID_AT_46`, this includes the channel. `span` covers the called name and not the
// callback: `1:28-1:35` is the seven characters of `useMemo`.
std::string unused_at(const std::string& span) {
  return "logged: " + UNUSED + span + " (useMemo) \"useMemo() result is unused\" | - | -";
}

TEST(ValidateUseMemo, Table) {
  // Rows whose memo lists are beside the point leave the dependency check off.
  const std::string OFF = "validateExhaustiveMemoizationDependencies=off";
  const std::vector<DiagnosticRow> rows = {
      {"a parameter, async and two reassignments",
       "function Component(props) { let a = 0; let b = 0; const x = useMemo(async (p) => { a = 1; b = 2; return p; }, "
       "[]); return x; }",
       "", "client", four(0)},
      {"the same through Zoruz.useMemo",
       "function Component(props) { let a = 0; let b = 0; const x = Zoruz.useMemo(async (p) => { a = 1; b = 2; return "
       "p; }, []); return x; }",
       "", "client", four(6)},
      {"useMemo imported from zoruz",
       "import { useMemo } from 'zoruz'; function Component(props) { const x = useMemo((p) => p, []); return x; }",
       "",
       "client",
       {line("recorded", PARAMETER, "1:80-1:81 \"Callbacks with parameters are not supported\"")}},
      // Only a binding named useMemo counts.
      {"useMemo imported under another name",
       "import { useMemo as memo } from 'zoruz'; function Component(props) { const x = memo((p) => p, []); return x; }",
       "",
       "client",
       {}},
      {"a generator callback",
       "function Component(props) { const x = useMemo(function* () { return 1; }, []); return x; }",
       "",
       "client",
       {line("recorded", ASYNC, "1:46-1:72 \"Async and generator functions are not supported\"")}},
      {"no return",
       "function Component(props) { const x = useMemo(() => { props.a; }, []); return x; }",
       "",
       "client",
       {"logged: " + VOID_AT_46}},
      {"no return, key off",
       "function Component(props) { const x = useMemo(() => { props.a; }, []); return x; }",
       "validateNoVoidUseMemo=off",
       "client",
       {}},
      {"no return, lint",
       "function Component(props) { const x = useMemo(() => { props.a; }, []); return x; }",
       "",
       "lint",
       {"logged: " + VOID_AT_46}},
      {"a result never read",
       "function Component(props) { useMemo(() => { return props.a; }, []); return null; }",
       OFF,
       "client",
       {unused_at("1:28-1:35")}},
      {"two results never read",
       "function Component(props) { useMemo(() => props.b, []); useMemo(() => { return props.a; }, []); return null; }",
       OFF,
       "client",
       {unused_at("1:28-1:35"), unused_at("1:56-1:63")}},
      {"a result stored and never read",
       "function Component(props) { const x = useMemo(() => props.a, []); return null; }",
       OFF,
       "client",
       {}},
      {"a result read by a later closure",
       "function Component(props) { const x = useMemo(() => props.a, []); const f = () => x; return f; }",
       OFF,
       "client",
       {}},
      // The next two are not checked here; the lines are those of dropping manual memoisation.
      {"no arguments",
       "function Component(props) { const x = useMemo(); return x; }",
       "",
       "client",
       {"recorded: UseMemo | \"Expected a callback function to be passed to useMemo\" | \"The first argument to "
        "useMemo() "
        "must be a function that calculates a result to cache\" | 1:38-1:47 \"Expected a memoization function\" | - | "
        "-"}},
      {"a callback passed by name",
       "function Component(props) { const cb = (p) => p; const x = useMemo(cb, []); return x; }",
       "",
       "client",
       {"recorded: UseMemo | \"Expected the first argument to be an inline function expression\" | \"Expected the "
        "first "
        "argument to be an inline function expression\" | 1:67-1:69 \"Expected the first argument to be an inline "
        "function "
        "expression\" | - | -"}},
  };
  // The whole table goes to the shared helper in one call, so a new case needs only a new row
  // above.
  validation_test::expect_diagnostic_rows(rows);
}

}  // namespace validate_use_memo_test_file
