// The experimental derived-computation check through the whole pipeline (lint output): a setter
// an effect calls with a value derived from props or state, referenced nowhere but there, is
// logged with the data-flow tree of the value's named sources and their summary. Effects that
// read a ref, call a prop or a global, or read the source in their cleanup are left alone, and a
// setter used elsewhere too is not reported. The tree's text on hand-built nodes.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "diagnostic_rows.h"
#include "zoruz_compiler/validation/derivation_tree.h"

namespace validate_no_derived_computations_in_effects_exp_test_file {

using validation_test::DiagnosticRow;
namespace tree = zoruz_compiler_validation::derivation_tree;

// A line break inside a text is written \n in the lines.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

std::string logged(const std::string& span, const std::string& setter, const std::string& summary,
                   const std::string& trees) {
  const std::string description =
      "Using an effect triggers an additional render which can hurt performance and user experience, potentially "
      "briefly showing stale values to the user\n\nThis setState call is setting a derived value that depends on the "
      "following reactive sources:\n\n" +
      summary + "\n\nData Flow Tree:\n" + trees +
      "\n\nSee: https://zoruz.dev/learn/you-might-not-need-an-effect#updating-state-based-on-props-or-state";
  return "logged: EffectDerivationsOfState | \"You might not need an effect. Derive values in render, not effects.\" | "
         "\"" +
         escaped(description) + "\" | " + span + " (" + setter +
         ") \"This should be computed during render, not in an effect\" | - | -";
}

const std::string ON = "validateNoDerivedComputationsInEffectsExp=on";
const std::string FIRST_LAST = "function Component({ firstName, lastName }) { ";
const std::string ONE = "function Component({ a }) { const [x, setX] = useState(0); ";
const std::string ONE_SETTER = ONE + "useEffect(() => { setX(a); }, [a]); return x; }";

TEST(ValidateNoDerivedComputationsInEffectsExp, Table) {
  const std::vector<DiagnosticRow> rows = {
      {"two props through unnamed temporaries",
       FIRST_LAST + "const [fullName, setFullName] = useState(''); useEffect(() => { setFullName(firstName + ' ' + "
                    "lastName); }, [firstName, lastName]); return fullName; }",
       ON,
       "lint",
       {logged("1:110-1:121", "setFullName", "Props: [firstName, lastName]",
               "├── firstName (Prop)\n└── lastName (Prop)")}},
      {"two props through a named local",
       FIRST_LAST + "const [name, setName] = useState(''); const fullName = firstName + ' ' + lastName; "
                    "useEffect(() => { setName(fullName); }, [fullName]); return name; }",
       ON,
       "lint",
       {logged("1:147-1:154", "setName", "Props: [firstName, lastName]",
               "└── fullName\n    ├── firstName (Prop)\n    └── lastName (Prop)")}},
      {"a named intermediate of state",
       "function Component() { const [count, setCount] = useState(0); const [label, setLabel] = useState(''); const "
       "doubled = count * 2; useEffect(() => { setLabel(doubled); }, [doubled]); return label; }",
       ON,
       "lint",
       {logged("1:147-1:155", "setLabel", "State: [count]", "└── doubled\n    └── count (State)")}},
      // The loop's phi and the sum in its body are each other's sources: the tree ends.
      {"a loop-carried variable",
       "function Component({ value }) { const [s, setS] = useState(0); let total = value; for (let i = 0; i < 3; "
       "i++) { total = total + value; } const sum = total; useEffect(() => { setS(sum); }, [sum]); return s; }",
       ON,
       "lint",
       {logged("1:174-1:178", "setS", "Props: [value]", "└── sum\n    └── total\n        └── value (Prop)")}},
      // The effect captures the variable, so the loop reassigns it in place (a context variable)
      // and each store reads it too.
      {"a loop-carried variable the effect captures",
       "function Component({ value }) { const [s, setS] = useState(0); let total = value; for (let i = 0; i < 3; "
       "i++) { total = total + value; } useEffect(() => { setS(total); }, [total]); return s; }",
       ON,
       "lint",
       {logged("1:155-1:159", "setS", "Props: [value]", "└── total\n    └── value (Prop)")}},
      // The setter's declaration and its call in the effect are its two references; a third elsewhere.
      {"the setter also used by a handler",
       FIRST_LAST + "const [fullName, setFullName] = useState(''); const onClick = () => setFullName(''); "
                    "useEffect(() => { setFullName(firstName + ' ' + lastName); }, [firstName, lastName]); return "
                    "<div onClick={onClick}>{fullName}</div>; }",
       ON,
       "lint",
       {}},
      {"the effect reads a ref",
       "function Component({ a }) { const ref = useRef(null); const [x, setX] = useState(0); useEffect(() => { "
       "setX(a); ref.current = a; }, [a]); return x; }",
       ON,
       "lint",
       {}},
      {"the effect calls a prop",
       "function Component({ a, onChange }) { const [x, setX] = useState(0); useEffect(() => { setX(a); "
       "onChange(a); }, [a, onChange]); return x; }",
       ON,
       "lint",
       {}},
      {"the effect calls a global", ONE + "useEffect(() => { setX(a); log(a); }, [a]); return x; }", ON, "lint", {}},
      {"the cleanup reads the source",
       ONE + "useEffect(() => { setX(a); return () => { log(a); }; }, [a]); return x; }",
       ON,
       "lint",
       {}},
      {"the name read back after a two-byte character",
       "// café\n" + ONE_SETTER,
       ON,
       "lint",
       {logged("2:77-2:81", "setX", "Props: [a]", "└── a (Prop)")}},
      {"client output", ONE_SETTER, ON, "client", {}},
  };
  validation_test::expect_diagnostic_rows(rows);
}

// Named values that each read the two of the level before: d0 and e0 from the props, then
// dI = d(I-1) + e(I-1) and eI = d(I-1) * e(I-1); the effect sets dN.
std::string shared_levels(int levels) {
  std::string out =
      "function Component({ x, y }) { const [s, setS] = useState(null); const d0 = x + y; const e0 = x - y; ";
  for (int i = 1; i <= levels; ++i)
    out += fmt::format("const d{0} = d{1} + e{1}; const e{0} = d{1} * e{1}; ", i, i - 1);
  out += fmt::format("useEffect(() => {{ setS(d{0}); }}, [d{0}]); return s; }}", levels);
  return out;
}

// A named value reached from two parents is shown in full once; where it is met again it is one
// line, so the text grows with the number of values, not of paths through them.
TEST(ValidateNoDerivedComputationsInEffectsExp, SharedSourcesAreShownOnce) {
  const auto lines = validation_test::diagnostic_lines(shared_levels(2), ON, "lint");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(escaped("Data Flow Tree:\n"
                                  "└── d2\n"
                                  "    ├── d1\n"
                                  "    │   ├── d0\n"
                                  "    │   │   ├── x (Prop)\n"
                                  "    │   │   └── y (Prop)\n"
                                  "    │   └── e0\n"
                                  "    │       ├── x (Prop)\n"
                                  "    │       └── y (Prop)\n"
                                  "    └── e1\n"
                                  "        ├── d0 (shown above)\n"
                                  "        └── e0 (shown above)\n\nSee:")),
            std::string::npos)
      << lines[0];
  // 2^40 paths: the finding is still logged, a line per value (each indented by its depth).
  const auto deep = validation_test::diagnostic_lines(shared_levels(40), ON, "lint");
  ASSERT_EQ(deep.size(), 1u);
  EXPECT_EQ(deep[0].rfind("logged: EffectDerivationsOfState", 0), 0u) << deep[0].substr(0, 300);
  EXPECT_LT(deep[0].size(), 40000u);
}

TEST(ValidateNoDerivedComputationsInEffectsExp, SourceTreeText) {
  using tree::SourceKind;
  const tree::SourceTreeNode leaf_x{"x", {}, true, SourceKind::Props};
  const tree::SourceTreeNode leaf_y{"y", {}, true, SourceKind::State};
  const tree::SourceTreeNode mid{"mid", {leaf_x}, false, SourceKind::Props};
  const tree::SourceTreeNode outer{"outer", {mid, leaf_y}, false, SourceKind::PropsAndState};
  const tree::SourceTreeNode both{"both", {}, true, SourceKind::PropsAndState};
  tsl::ordered_set<std::string> props;
  tsl::ordered_set<std::string> state;
  EXPECT_EQ(tree::render_source_tree(outer, "", false, props, state),
            "├── outer\n│   ├── mid\n│   │   └── x (Prop)\n│   └── y (State)");
  EXPECT_EQ(tree::render_source_tree(both, "", true, props, state), "└── both (Prop and State)");
  EXPECT_EQ(std::vector<std::string>(props.begin(), props.end()), (std::vector<std::string>{"x", "both"}));
  EXPECT_EQ(std::vector<std::string>(state.begin(), state.end()), (std::vector<std::string>{"y", "both"}));
}

}  // namespace validate_no_derived_computations_in_effects_exp_test_file
