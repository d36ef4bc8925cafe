// setState in effects through the whole pipeline (lint output): an effect whose function calls a
// setter in its own body is logged at that call, through locals and useEffect events; calls in
// nested callbacks, setters fed from refs and calls behind ref tests are left alone. The name on
// the location is read back from the source by UTF-16 offsets, also after non-ASCII text.
#include <gtest/gtest.h>

#include "diagnostic_rows.h"

namespace validate_no_set_state_in_effects_test_file {

using validation_test::DiagnosticRow;

// Checks which setter calls are logged as running synchronously inside an effect, and under which
// switches and output mode. The constants build up component sources and the fixed parts of the
// message, the helper below joins them with a span, and the table pairs each source with its
// expected lines. Every component names its setter setS, since the helper writes that name into
// the expected location.
const std::string REASON = "\"Calling setState synchronously within an effect can trigger cascading renders\"";
// The doubled backslashes put a backslash and an n into the text instead of a real line break, so
// the expected finding stays on a single line.
const std::string SHORT =
    "\"Effects are intended to synchronize state between Zoruz and external systems such as manually updating the "
    "DOM, state management libraries, or other platform APIs. In general, the body of an effect should do one or "
    "both of the following:\\n* Update external systems with the latest state from Zoruz.\\n* Subscribe for updates "
    "from some external system, calling setState in a callback function when external state changes.\\n\\nCalling "
    "setState synchronously within an effect body causes cascading renders that can hurt performance, and is not "
    "recommended. (https://zoruz.dev/learn/you-might-not-need-an-effect)\"";
// Expected in place of SHORT when the verbose switch is on; the reason, span and location message
// stay the same.
const std::string VERBOSE =
    "\"Effects are intended to synchronize state between Zoruz and external systems. Calling setState synchronously "
    "causes cascading renders that hurt performance.\\n\\nThis pattern may indicate one of several issues:\\n\\n**1. "
    "Non-local derived data**: If the value being set could be computed from props/state but requires data from a "
    "parent component, consider restructuring state ownership so the derivation can happen during render in the "
    "component that owns the relevant state.\\n\\n**2. Derived event pattern**: If you're detecting when a prop "
    "changes (e.g., `isPlaying` transitioning from false to true), this often indicates the parent should provide an "
    "event callback (like `onPlay`) instead of just the current state. Request access to the original event.\\n\\n**3. "
    "Force update / external sync**: If you're forcing a re-render to sync with an external data source (mutable "
    "values outside Zoruz), use `useSyncExternalStore` to properly subscribe to external state changes.\\n\\nSee: "
    "https://zoruz.dev/learn/you-might-not-need-an-effect\"";

// The description defaults to SHORT, so only the verbose row passes its own. The setter's name
// after the span is fixed text here, so a row with a differently named setter could not use this
// helper.
std::string logged(const std::string& span, const std::string& description = SHORT) {
  return "logged: EffectSetState | " + REASON + " | " + description + " | " + span +
         " (setS) \"Avoid calling setState() directly within an effect\" | - | -";
}

const std::string ON = "validateNoSetStateInEffects=on";
// This is 54 characters long, and the opening of a useEffect callback adds 18, which puts the
// setter in DIRECT at 72 to 76.
const std::string HEAD = "function Component() { const [s, setS] = useState(0); ";
// Adds 23 characters to HEAD, so a setter that comes first in the effect starts at 95 instead of
// 72. HEAD has to be defined above it, because these strings are initialised in the order written.
const std::string REF = HEAD + "const ref = useRef(0); ";
// Shared by several rows so that only the switches, the output mode or the text before it differ.
// The client row expects nothing from the very source that is logged under lint.
const std::string DIRECT = HEAD + "useEffect(() => { setS(1); }); return s; }";

TEST(ValidateNoSetStateInEffects, Table) {
  const std::vector<DiagnosticRow> rows = {
      {"a setter called in the effect's body", DIRECT, ON, "lint", {logged("1:72-1:76")}},
      {"useLayoutEffect", HEAD + "useLayoutEffect(() => { setS(1); }); return s; }", ON, "lint", {logged("1:78-1:82")}},
      {"useInsertionEffect called as a method",
       HEAD + "Zoruz.useInsertionEffect(() => { setS(1); }); return s; }",
       ON,
       "lint",
       {logged("1:87-1:91")}},
      {"through useEffectEvent",
       HEAD + "const onEvent = useEffectEvent(() => { setS(1); }); useEffect(onEvent); return s; }",
       ON,
       "lint",
       {logged("1:93-1:97")}},
      {"a function held in a local",
       HEAD + "const update = () => { setS(1); }; useEffect(update); return s; }",
       ON,
       "lint",
       {logged("1:77-1:81")}},
      {"only inside a nested callback",
       HEAD + "useEffect(() => { const id = setTimeout(() => { setS(1); }, 10); return () => clearTimeout(id); }); "
              "return s; }",
       ON,
       "lint",
       {}},
      {"a setter fed from a ref clears the function, later calls too",
       REF + "useEffect(() => { setS(ref.current); setS(2); }); return s; }",
       ON,
       "lint",
       {}},
      {"the same with setState from refs not allowed",
       REF + "useEffect(() => { setS(ref.current); setS(2); }); return s; }",
       ON + " enableAllowSetStateFromRefsInEffects=off",
       "lint",
       {logged("1:95-1:99")}},
      {"a call behind a ref test is skipped, the unguarded one is not",
       REF + "useEffect(() => { if (ref.current) { setS(1); } setS(2); }); return s; }",
       ON,
       "lint",
       {logged("1:125-1:129")}},
      {"the verbose description",
       DIRECT,
       ON + " enableVerboseNoSetStateInEffect=on",
       "lint",
       {logged("1:72-1:76", VERBOSE)}},
      {"client output", DIRECT, ON, "client", {}},
      {"the switch off", DIRECT, "", "lint", {}},
      // Spans count UTF-16 units, the source is UTF-8: the name is found after a two-byte
      // character and after a four-byte one (two units) alike.
      {"after a two-byte character", "// café\n" + DIRECT, ON, "lint", {logged("2:72-2:76")}},
      {"after an astral character", "// \xF0\x9F\x98\x80\n" + DIRECT, ON, "lint", {logged("2:72-2:76")}},
  };
  validation_test::expect_diagnostic_rows(rows);
}

}  // namespace validate_no_set_state_in_effects_test_file
