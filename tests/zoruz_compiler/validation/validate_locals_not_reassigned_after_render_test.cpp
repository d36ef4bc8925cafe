// Locals reassigned after render through the whole pipeline: a function that reassigns a
// component variable is recorded when it escapes render (frozen, returned) or is async; one
// only called during render, or reassigning its own variable, is left alone.
#include <gtest/gtest.h>

#include "diagnostic_rows.h"

namespace validate_locals_not_reassigned_after_render_test_file {

using validation_test::DiagnosticRow;

// The variable name is fixed in the text, so a row that uses this helper must reassign a variable
// called `x`. The span is that of the assignment target, not of the whole function.
std::string after_render(const std::string& span) {
  return "recorded: Immutability | \"Cannot reassign variable after render completes\" | \"Reassigning `x` after "
         "render "
         "has completed can cause inconsistent behavior on subsequent renders. Consider using state instead\" | " +
         span + " \"Cannot reassign `x` after render completes\" | - | -";
}
// Takes the place of after_render() for a store made inside an async function. A store gets one of
// the two, never both, in the rows below.
std::string in_async(const std::string& span) {
  return "recorded: Immutability | \"Cannot reassign variable in async function\" | \"Reassigning a variable in an "
         "async "
         "function can cause inconsistent behavior on subsequent renders. Consider using state instead\" | " +
         span + " \"Cannot reassign `x`\" | - | -";
}
// The same function is also reported where it is frozen.
std::string frozen(const std::string& name, const std::string& frozen_at, const std::string& modified_at) {
  // The quoted name is needed three times: in the description and in both details. `frozen_at` is
  // where the function is handed over and `modified_at` is the store inside it, so one line ties
  // the two places together.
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

TEST(ValidateLocalsNotReassignedAfterRender, Table) {
  // An ordinary arrow is reported only if it escapes: passed to JSX or returned it gives two
  // lines, called during render it gives none. An async arrow is reported at its store even when
  // merely called, and the frozen line is added only if it escapes as well. Being async also
  // reaches inwards, so a plain arrow nested in an async one gets the async text. When `g` calls
  // `f` and `g` is the one passed on, the frozen line points at `g`, 1:114-1:115, while the store
  // stays in `f`, 1:57-1:58.
  const std::vector<DiagnosticRow> rows = {
      {"an arrow reassigning a local passed to JSX",
       "function Component(props) { let x = 0; const onClick = () => { x = 1; }; return <div onClick={onClick} />; }",
       "",
       "client",
       {after_render("1:63-1:64"), frozen("x", "1:94-1:101", "1:63-1:64")}},
      {"the arrow returned from a hook",
       "function useFoo(props) { let x = 0; const f = () => { x = 1; }; return f; }",
       "",
       "client",
       {after_render("1:54-1:55"), frozen("x", "1:71-1:72", "1:54-1:55")}},
      {"the arrow only called during render",
       "function Component(props) { let x = 0; const f = () => { x = 1; }; f(); return x; }",
       "",
       "client",
       {}},
      {"an async arrow reassigning a local",
       "function Component(props) { let x = 0; const f = async () => { x = 1; }; return <div onClick={f} />; }",
       "",
       "client",
       {in_async("1:63-1:64"), frozen("x", "1:94-1:95", "1:63-1:64")}},
      {"an async arrow called only",
       "function Component(props) { let x = 0; const f = async () => { x = 1; }; f(); return x; }",
       "",
       "client",
       {in_async("1:63-1:64")}},
      {"an arrow inside an async function",
       "function Component(props) { let x = 0; const f = async () => { const g = () => { x = 1; }; g(); }; f(); return "
       "x; }",
       "",
       "client",
       {in_async("1:81-1:82")}},
      {"the async error ahead of the after-render error",
       "function Component(props) { let x = 0; const g = () => { const h = async () => { x = 1; }; h(); }; const k = "
       "() => { x = 2; }; return <div a={g} b={k} />; }",
       "",
       "client",
       {in_async("1:81-1:82"), after_render("1:117-1:118"), frozen("x", "1:142-1:143", "1:81-1:82"),
        frozen("x", "1:148-1:149", "1:117-1:118")}},
      {"a variable of the arrow itself",
       "function Component(props) { const f = () => { let y = 0; y = 1; return y; }; return <div onClick={f} />; }",
       "",
       "client",
       {}},
      {"the arrow passed on through another arrow",
       "function Component(props) { let x = 0; const f = () => { x = 1; }; const g = () => { f(); }; return <div "
       "onClick={g} />; }",
       "",
       "client",
       {after_render("1:57-1:58"), frozen("x", "1:114-1:115", "1:57-1:58")}},
  };
  validation_test::expect_diagnostic_rows(rows);
}

}  // namespace validate_locals_not_reassigned_after_render_test_file
