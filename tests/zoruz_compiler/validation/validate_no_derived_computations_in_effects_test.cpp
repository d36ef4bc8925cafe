// Derived computations in effects through the whole pipeline: a useEffect with literal function
// and list that only sets state from values computed from all of its dependencies is recorded at
// each setter; unused or partly used dependencies, other captures, branches on a dependency,
// loops, other effect hooks and lists not written inline are left alone.
#include <gtest/gtest.h>

#include "diagnostic_rows.h"

namespace validate_no_derived_computations_in_effects_test_file {

using validation_test::DiagnosticRow;

// Checks which effects that only derive state are reported, by compiling small components and
// comparing the findings as text. The string constants hold the shared start of each component,
// the rows append an effect, and this helper builds the full expected line around a span. Only the
// span varies, because the reported text names neither the setter nor the values it is fed. An
// empty expected list means that the effect must pass unreported.
std::string recorded(const std::string& span) {
  return "recorded: EffectDerivationsOfState | \"Values derived from props and state should be calculated during "
         "render, not in an effect. "
         "(https://zoruz.dev/learn/you-might-not-need-an-effect#updating-state-based-on-props-or-state)\" | - | " +
         span + " | - | -";
}

const std::string ON = "validateNoDerivedComputationsInEffects=on";
// This prefix is 76 characters long and the effect's opening adds 18, so the setter in FULL_NAME
// starts at column 94. Editing the prefix moves every span that was counted through it.
const std::string NAME = "function Component({ first, last }) { const [full, setFull] = useState(''); ";
// Spans count columns from 0 and exclude the end. With 72 characters here and 18 for the effect's
// opening, setLabel covers 90 to 98.
const std::string VALUE = "function Component({ value }) { const [label, setLabel] = useState(''); ";
// Built from NAME, so it must stay below it: strings at namespace scope are initialised in the
// order they are written.
const std::string FULL_NAME = NAME + "useEffect(() => { setFull(first + ' ' + last); }, [first, last]); return full; }";

TEST(ValidateNoDerivedComputationsInEffects, Table) {
  // A row holds a name, the source, the switches, the output mode and the expected lines in order.
  // Two setter calls give two findings: the second starts 17 columns after the first, at 107, past
  // the text of the first statement. The row with the switch off reuses FULL_NAME without ON,
  // which ties the first row's finding to that switch.
  const std::vector<DiagnosticRow> rows = {
      {"a value built from both dependencies", FULL_NAME, ON, "client", {recorded("1:94-1:101")}},
      {"a third dependency the function does not use",
       "function Component({ first, last, other }) { const [full, setFull] = useState(''); useEffect(() => { "
       "setFull(first + ' ' + last); }, [first, last, other]); return full; }",
       ON,
       "client",
       {}},
      {"each setter fed from one of two dependencies",
       "function Component({ a, b }) { const [x, setX] = useState(0); const [y, setY] = useState(0); "
       "useEffect(() => { setX(a); setY(b); }, [a, b]); return x + y; }",
       ON,
       "client",
       {}},
      {"through a module-level function",
       VALUE + "useEffect(() => { setLabel(format(value)); }, [value]); return label; }",
       ON,
       "client",
       {recorded("1:90-1:98")}},
      {"two setter calls, in order",
       VALUE + "useEffect(() => { setLabel(value); setLabel(value + 1); }, [value]); return label; }",
       ON,
       "client",
       {recorded("1:90-1:98"), recorded("1:107-1:115")}},
      {"a branch on a dependency",
       VALUE + "useEffect(() => { if (value) { setLabel(value); } }, [value]); return label; }",
       ON,
       "client",
       {}},
      {"a loop",
       VALUE + "useEffect(() => { do { setLabel(value); } while (false); }, [value]); return label; }",
       ON,
       "client",
       {}},
      {"a capture that is not a dependency",
       "function Component({ value, other }) { const [label, setLabel] = useState(''); useEffect(() => { "
       "setLabel(value + other); }, [value]); return label; }",
       ON,
       "client",
       {}},
      {"useLayoutEffect",
       VALUE + "useLayoutEffect(() => { setLabel(value); }, [value]); return label; }",
       ON,
       "client",
       {}},
      {"the list held in a local",
       VALUE + "const deps = [value]; useEffect(() => { setLabel(value); }, deps); return label; }",
       ON,
       "client",
       {}},
      {"an empty list", VALUE + "useEffect(() => { setLabel('x'); }, []); return label; }", ON, "client", {}},
      {"the switch off", FULL_NAME, "", "client", {}},
  };
  validation_test::expect_diagnostic_rows(rows);
}

}  // namespace validate_no_derived_computations_in_effects_test_file
