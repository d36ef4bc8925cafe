// Ref access in render through the whole pipeline: reads and writes of a ref's value while
// rendering are recorded (the function fails at the end); refs handed to JSX, hooks and closures
// render does not call, and the one-time initialisation behind a null test, are left alone.
#include <gtest/gtest.h>

#include "diagnostic_rows.h"

namespace validate_no_ref_access_in_render_test_file {

using validation_test::DiagnosticRow;

const std::string HEAD =
    "Refs | \"Cannot access refs during render\" | \"Zoruz refs are values that are not needed for rendering. Refs "
    "should only be accessed outside of render, such as in event handlers or effects. Accessing a ref value (the "
    "`current` property) during render can cause your component not to update as expected "
    "(https://zoruz.dev/reference/zoruz/useRef)\" | ";
const std::string VALUE = "Cannot access ref value during render";
const std::string UPDATE = "Cannot update ref during render";
const std::string PASSING = "Passing a ref to a function may read its value during render";
const std::string CALL = "This function accesses a ref value";
const std::string INIT_HINT =
    "\"To initialize a ref only once, check that the ref is null with the pattern `if (ref.current == null) { "
    "ref.current = ... }`\"";

std::string at(const std::string& span, const std::string& message, const std::string& hints = "-") {
  return "recorded: " + HEAD + span + " \"" + message + "\" | " + hints + " | -";
}
std::string value(const std::string& span) { return at(span, VALUE); }

TEST(ValidateNoRefAccessInRender, Table) {
  const std::string head = "function Component(props) { const ref = useRef(null); ";
  const std::vector<DiagnosticRow> rows = {
      {"a ref value rendered as a child",
       head + "return <div>{ref.current}</div>; }",
       "",
       "client",
       {value("1:67-1:78")}},
      {"a ref value in arithmetic",
       head + "const x = ref.current + 1; return x; }",
       "",
       "client",
       {value("1:64-1:75")}},
      {"a ref value in a template literal", head + "return `${ref.current}`; }", "", "client", {value("1:64-1:75")}},
      {"a ref value returned", head + "return ref.current; }", "", "client", {value("1:61-1:72")}},
      {"the ref as a JSX prop", head + "return <div ref={ref} />; }", "", "client", {}},
      {"the ref returned", head + "return ref; }", "", "client", {}},
      {"current compared with null guards one store",
       head + "if (ref.current == null) { ref.current = 1; } return <div ref={ref} />; }",
       "",
       "client",
       {}},
      {"null on the left",
       head + "if (null === ref.current) { ref.current = 1; } return <div ref={ref} />; }",
       "",
       "client",
       {}},
      {"undefined as the null",
       head + "if (ref.current === undefined) { ref.current = 1; } return <div ref={ref} />; }",
       "",
       "client",
       {}},
      {"a second store behind the guard",
       head + "if (ref.current == null) { ref.current = 1; ref.current = 2; } return <div ref={ref} />; }",
       "",
       "client",
       {at("1:98-1:109", UPDATE)}},
      {"current negated",
       head + "if (!ref.current) { ref.current = 1; } return <div ref={ref} />; }",
       "",
       "client",
       {at("1:59-1:70", VALUE, INIT_HINT)}},
      // The test is reported at the store, at the load of the variable and at the JSX child that reads it.
      {"the null test stored",
       head + "const empty = ref.current == null; return <div ref={ref}>{empty}</div>; }",
       "",
       "client",
       {value("1:68-1:87"), value("1:112-1:117"), value("1:112-1:117")}},
      {"the null test in a conditional",
       head + "return ref.current == null ? 1 : 2; }",
       "",
       "client",
       {value("1:61-1:80")}},
      {"current assigned in render",
       head + "ref.current = props.value; return <div ref={ref} />; }",
       "",
       "client",
       {at("1:54-1:65", UPDATE)}},
      {"current deleted",
       head + "delete ref.current; return <div ref={ref} />; }",
       "",
       "client",
       {at("1:54-1:72", UPDATE)}},
      {"a property of a ref value written",
       head + "const v = ref.current; v.x = 1; return <div ref={ref} />; }",
       "",
       "client",
       {at("1:64-1:75", UPDATE)}},
      {"the ref passed to a function",
       head + "foo(ref); return <div ref={ref} />; }",
       "",
       "client",
       {at("1:58-1:61", PASSING)}},
      {"a ref value passed to a function",
       head + "foo(ref.current); return <div ref={ref} />; }",
       "",
       "client",
       {at("1:58-1:69", PASSING)}},
      {"the ref passed to useState",
       head + "const [s] = useState(ref); return s; }",
       "",
       "client",
       {at("1:75-1:78", PASSING)}},
      {"the ref passed to useImperativeHandle",
       head + "useImperativeHandle(ref, () => ({})); return <div ref={ref} />; }",
       "",
       "client",
       {}},
      // Once in the array literal, once more as the hook's argument (the array holds the value).
      {"a ref value passed to useEffect",
       head + "useEffect(() => {}, [ref.current]); return <div ref={ref} />; }",
       "",
       "client",
       {value("1:75-1:86"), value("1:75-1:86")}},
      {"current read in an effect",
       head + "useEffect(() => { ref.current = props.value; }); return <div ref={ref} />; }",
       "",
       "client",
       {}},
      {"current read in an event handler",
       head + "const onClick = () => { ref.current = 1; }; return <div onClick={onClick} />; }",
       "",
       "client",
       {}},
      // The call's result is typed as a ref value, so returning it is reported too.
      {"a local function that reads current called",
       head + "const read = () => ref.current; const x = read(); return x; }",
       "",
       "client",
       {at("1:96-1:100", CALL), value("1:96-1:102")}},
      {"a function that reads current passed on",
       head + "const read = () => ref.current; foo(read); return <div ref={ref} />; }",
       "",
       "client",
       {at("1:90-1:94", PASSING)}},
      {"the ref in an object destructured",
       head + "const o = { ref }; const { ref: r } = o; return <div ref={r} />; }",
       "",
       "client",
       {}},
      // A property read stands for its object, so the read's location is lost in the join.
      {"current read through an object",
       head + "const o = { ref }; const x = o.ref.current; return x; }",
       "",
       "client",
       {value("1:105-1:106")}},
      {"a function returning the ref called",
       head + "const get = () => ref; const r = get(); return <div ref={r} />; }",
       "",
       "client",
       {}},
      // The walk of each closure runs inside each pass of the one around it.
      {"closures nested four deep read current",
       head + "const f = () => () => () => () => ref.current; return <div onClick={f} />; }",
       "",
       "client",
       {}},
      // The call's effects capture the closure's context, the ref itself.
      {"closures nested four deep, the outer one called",
       head + "const f = () => () => () => () => ref.current; const g = f(); return <div onClick={g} />; }",
       "",
       "client",
       {at("1:88-1:91", PASSING)}},
      // Refs the function does not make itself: typed by their names, with no useRef call.
      {"a ref-like prop's value rendered",
       "function Component({ inputRef }) { return <div>{inputRef.current}</div>; }",
       "",
       "client",
       {value("1:48-1:64")}},
      {"a ref-like prop read in a closure called in render",
       "function Component({ inputRef }) { const read = () => inputRef.current; const v = read(); return v; }",
       "",
       "client",
       {at("1:82-1:86", CALL), value("1:82-1:88")}},
      {"the switch off",
       head + "return <div>{ref.current}</div>; }",
       "validateRefAccessDuringRender=off",
       "client",
       {}},
  };
  validation_test::expect_diagnostic_rows(rows);
}

}  // namespace validate_no_ref_access_in_render_test_file
