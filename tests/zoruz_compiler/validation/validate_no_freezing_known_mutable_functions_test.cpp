// Freezing of known mutable functions through the whole pipeline: a function that mutates or
// reassigns a captured local is recorded at every place where it is frozen; one that only
// mutates a ref is left alone.
#include <gtest/gtest.h>

#include "diagnostic_rows.h"

namespace validate_no_freezing_known_mutable_functions_test_file {

using validation_test::DiagnosticRow;

// Checks that a function which changes a captured local is reported where it gets frozen, such as
// a JSX prop or a hook's return value. Each row compiles a short component, and this helper builds
// the expected line from the captured variable's name and two spans: the place of the freeze, then
// the place of the change inside the function. The two spans move independently, so a row can show
// that an alias or a calling function shifts the first while the second stays at the original
// change.
std::string frozen(const std::string& name, const std::string& frozen_at, const std::string& modified_at) {
  const auto text = "`" + name + "`";
  return "recorded: Immutability | \"Cannot modify local variables after render completes\" | \"This argument is a "
         "function which may reassign or mutate " +
         text +
         " after render, which can cause inconsistent behavior on "
         "subsequent renders. Consider using state instead\" | " +
         frozen_at +
         " \"This function may (indirectly) "
         "reassign or modify " +
         text + " after render\"; " + modified_at + " \"This modifies " + text + "\" | - | -";
}
// The reassignment check reports the same callback first.
const std::string after_render_x =
    "recorded: Immutability | \"Cannot reassign variable after render completes\" | \"Reassigning `x` after render has "
    "completed can cause inconsistent behavior on subsequent renders. Consider using state instead\" | 1:63-1:64 "
    "\"Cannot reassign `x` after render completes\" | - | -";

TEST(ValidateNoFreezingKnownMutableFunctions, Table) {
  // The prefix is 46 characters long, and spans count columns from 0. In the rows that declare f,
  // its opening adds 18, so the captured items is expected at 64 to 69. A longer prefix would
  // shift both spans of every row built on it.
  const std::string head = "function Component(props) { const items = []; ";
  // The freeze is expected at the name actually used. After the copy into g, that is the g in the
  // JSX at 116, not the f it was copied from. When g merely calls f, the freeze is again at g, now
  // at 129, but the change is still the push inside f at 64. The reassigned let expects two
  // findings in a fixed order, with after_render_x first, and both point at the same x at 63.
  const std::vector<DiagnosticRow> rows = {
      {"a callback mutating a captured array passed as a JSX prop",
       head + "const onClick = () => { items.push(1); }; return <div onClick={onClick} />; }",
       "",
       "client",
       {frozen("items", "1:109-1:116", "1:70-1:75")}},
      {"a callback reassigning a captured let passed as a JSX prop",
       "function Component(props) { let x = 0; const onClick = () => { x = 1; }; return <div onClick={onClick} />; }",
       "",
       "client",
       {after_render_x, frozen("x", "1:94-1:101", "1:63-1:64")}},
      {"a callback mutating a ref",
       "function Component(props) { const ref = useRef(null); const onClick = () => { ref.current = 1; }; return <div "
       "onClick={onClick} />; }",
       "",
       "client",
       {}},
      {"stored and loaded again",
       head + "const f = () => { items.push(1); }; const g = f; return <div onClick={g} />; }",
       "",
       "client",
       {frozen("items", "1:116-1:117", "1:64-1:69")}},
      // Inference freezes the value at its first use; the second element reads it (effect Read).
      {"used by two elements, frozen at the first",
       head + "const f = () => { items.push(1); }; return <><div onClick={f} /><div onClick={f} /></>; }",
       "",
       "client",
       {frozen("items", "1:105-1:106", "1:64-1:69")}},
      {"returned from a hook",
       "function useItems(props) { const items = []; const f = () => { items.push(1); }; return f; }",
       "",
       "client",
       {frozen("items", "1:88-1:89", "1:63-1:68")}},
      {"a callback calling it inherits its entry",
       head + "const f = () => { items.push(1); }; const g = () => { f(); }; return <div onClick={g} />; }",
       "",
       "client",
       {frozen("items", "1:129-1:130", "1:64-1:69")}},
      {"a callback only reading",
       head + "const f = () => items.length; return <div onClick={f} />; }",
       "",
       "client",
       {}},
  };
  validation_test::expect_diagnostic_rows(rows);
}

}  // namespace validate_no_freezing_known_mutable_functions_test_file
