// Written dependency lists through the whole pipeline: what a memo block or an effect callback
// reads is worked out by the walk and compared with the list the source writes; a reported memo
// block is marked so it is reported once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "diagnostic_rows.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/hir.h"
#include "zoruz_compiler/validation/validation.h"

namespace validate_exhaustive_dependencies_test_file {

using validation_test::DiagnosticRow;

// Neither this sentence nor the extra one below ends in a full stop, because found() puts ". "
// between them when one finding has both kinds.
const std::string MEMO_MISSING =
    "Missing dependencies can cause a value to update less often than it should, resulting in stale UI";
const std::string MEMO_EXTRA =
    "Extra dependencies can cause a value to update more often than it should, resulting in performance problems "
    "such as excessive renders or effects firing too often";
// The effect wording differs from the memo wording, so found() picks the pair by its `effect`
// flag. Mixing the pairs would make an expected line that no finding can match.
const std::string EFFECT_MISSING = "Missing dependencies can cause an effect to fire less often than it should";
const std::string EFFECT_EXTRA =
    "Extra dependencies can cause an effect to fire more often than it should, resulting in performance problems "
    "such as excessive renders and side effects";
// Goes straight after the closing backtick of a name, inside the detail's quotes, so it brings its
// own leading full stop. The row with `set = props.x ? setA : setB` needs it: both choices are
// setters, but which one `set` holds can change between renders.
const std::string STABLE =
    ". Refs, setState functions, and other \"stable\" values generally do not need to be added as dependencies, but "
    "this variable may change over time to point to different values";
// Suffix for a written entry that comes from outside the component, such as `Math` in `[Math, a,
// b]`. The rows use it on unnecessary entries; the same global read but left out of the list gives
// no finding.
const std::string GLOBAL =
    ". Values declared outside of a component/hook should not be listed as dependencies as the component will not "
    "re-render if they change";

// One recorded finding; `kind` is "missing", "extra" or "missing/extra". `suggested` is the
// suggestion's "start-end" range and inferred list, or "" for none.
std::string found(bool effect, const std::string& kind, const std::vector<std::string>& details,
                  const std::string& suggested = "", const std::string& inferred = "") {
  const auto& missing = effect ? EFFECT_MISSING : MEMO_MISSING;
  const auto& extra = effect ? EFFECT_EXTRA : MEMO_EXTRA;
  // A kind that is neither "missing" nor "extra" falls through to the joined text, so
  // "missing/extra" yields the missing sentence, ". " and then the extra sentence.
  const std::string description = kind == "missing" ? missing : kind == "extra" ? extra : missing + ". " + extra;
  // The kind is copied into the title as it stands: "missing/extra" with `effect` false reads
  // "Found missing/extra memoization dependencies". The category in front also follows the flag,
  // not the kind.
  std::string out = std::string("recorded: ") + (effect ? "EffectExhaustiveDependencies" : "MemoDependencies") +
                    " | \"Found " + kind + (effect ? " effect" : " memoization") + " dependencies\" | \"" +
                    description + "\" | ";
  // Details keep the order in which the row gives them, joined by "; ". Where a row expects both
  // kinds, the missing entries stand before the extra ones.
  for (std::size_t i = 0; i < details.size(); ++i) out += (i == 0 ? "" : "; ") + details[i];
  // An empty range alone decides that there is no suggestion, and `inferred` is then ignored. A
  // list that should become empty is a different case: it has a range and "[]" as its inferred
  // text.
  if (suggested.empty()) return out + " | - | -";
  // The inferred list appears twice, once in the hint and once as the replacement text. With
  // "61-72" and "[props.a]" the line ends in: "Update dependencies": Replace 61-72 "[props.a]".
  return out + " | \"Inferred dependencies: `" + inferred + "`\" | \"Update dependencies\": Replace " + suggested +
         " \"" + inferred + "\"";
}
// The range may be left out here because a useMemo without a second argument is still checked, yet
// has no written list to replace.
std::string memo(const std::string& kind, const std::vector<std::string>& details, const std::string& suggested = "",
                 const std::string& inferred = "") {
  return found(false, kind, details, suggested, inferred);
}
// There are no defaults as in memo(): an effect with a single argument is not checked, so the
// effect findings in the table have a written list and a range to replace.
std::string effect(const std::string& kind, const std::vector<std::string>& details, const std::string& suggested,
                   const std::string& inferred) {
  return found(true, kind, details, suggested, inferred);
}
// `span` is written line:column-line:column, with columns counted from 0 and an exclusive end:
// `props.a` starting at column 52 is 1:52-1:59.
std::string missing(const std::string& span, const std::string& name, const std::string& suffix = "") {
  return span + " \"Missing dependency `" + name + "`" + suffix + "\"";
}
std::string unnecessary(const std::string& span, const std::string& name, const std::string& suffix = "") {
  return span + " \"Unnecessary dependency `" + name + "`" + suffix + "\"";
}
// Used when the list names a longer path than the code reads. Writing `props.a.b` for a read of
// `props.a` does not cover that read, so the row expects a missing entry for `props.a` next to
// this one.
std::string overly_precise(const std::string& span, const std::string& written, const std::string& read) {
  return span + " \"Overly precise dependency `" + written + "`, use `" + read + "` instead\"";
}

TEST(ValidateExhaustiveDependencies, MemoBlocks) {
  // This prefix is 28 characters long, so what follows starts at column 28. Changing its length
  // shifts the spans and replacement ranges of the rows built on it.
  const std::string head = "function Component(props) { ";
  // One character longer than `head`, at 29, so a callback body after `const x = useMemo(() => `
  // starts at column 53 here and at 52 there.
  const std::string pair = "function Component({a, b}) { ";
  // A row holds a name, the source, the option switches, the output mode and the expected lines;
  // an empty last list means that nothing may be reported. Ranges such as "61-72" are offsets into
  // the source that take in both brackets: in the second row `[` is at 61, `props.a.b` fills 62 to
  // 71 and `]` ends at 72. A replacement therefore writes the whole list anew, brackets included.
  const std::vector<DiagnosticRow> rows = {
      {"a read covered by the written object",
       head + "const x = useMemo(() => props.a.b, [props.a]); return x; }",
       "",
       "client",
       {}},
      {"a written path longer than the read",
       head + "const x = useMemo(() => props.a, [props.a.b]); return x; }",
       "",
       "client",
       {memo("missing/extra", {missing("1:52-1:59", "props.a"), overly_precise("1:62-1:71", "props.a.b", "props.a")},
             "61-72", "[props.a]")}},
      {"ref.current stands for the ref, which need not be written",
       head + "const ref = useRef(null); const x = useMemo(() => ref.current, []); return x; }",
       "validateRefAccessDuringRender=off",
       "client",
       {}},
      {"a method call reads its receiver, a global, which need not be written",
       pair + "const x = useMemo(() => Math.max(a, b), [a, b]); return x; }",
       "",
       "client",
       {}},
      {"a written global",
       pair + "const x = useMemo(() => Math.max(a, b), [Math, a, b]); return x; }",
       "",
       "client",
       {memo("extra", {unnecessary("1:70-1:74", "Math", GLOBAL)}, "69-81", "[a, b]")}},
      {"no written list: every read is missing, nothing to replace",
       head + "const x = useMemo(() => props.a); return x; }",
       "",
       "client",
       {memo("missing", {missing("1:52-1:59", "props.a")})}},
      {"a variable declared before the block is read as itself",
       head + "const x = props.a; const y = useMemo(() => x, [props.a]); return y; }",
       "",
       "client",
       {memo("missing/extra", {missing("1:71-1:72", "x"), unnecessary("1:75-1:82", "props.a")}, "74-83", "[x]")}},
      {"a variable declared inside the block is local to it",
       head + "const y = useMemo(() => { const x = props.a; return x.b; }, [props.a]); return y; }",
       "",
       "client",
       {}},
      {"a nested function's parameter is local to it",
       head + "const f = useCallback((e) => e.x + props.a, []); return <div onClick={f} />; }",
       "",
       "client",
       {memo("missing", {missing("1:63-1:70", "props.a")}, "72-74", "[props.a]")}},
      {"an optional read keeps its optional step, its test value is no dependency",
       head + "const x = useMemo(() => props?.a, []); return x; }",
       "",
       "client",
       {memo("missing", {missing("1:52-1:60", "props?.a")}, "62-64", "[props?.a]")}},
      {"the walk goes on past a block's end to the later blocks",
       head + "const x = useMemo(() => props.a, [props.a]); const y = useMemo(() => props.b, []); return [x, y]; }",
       "",
       "client",
       {memo("missing", {missing("1:97-1:104", "props.b")}, "106-108", "[props.b]")}},
      {"the memo switch off",
       head + "const x = useMemo(() => props.a, [props.a.b]); return x; }",
       "validateExhaustiveMemoizationDependencies=off",
       "client",
       {}},
      {"a chain of joins reads each term once, in order of first appearance",
       head + "const x = useMemo(() => props.a ?? props.b ?? props.a ?? props.c, []); return x; }",
       "",
       "client",
       {memo("missing",
             {missing("1:52-1:59", "props.a"), missing("1:63-1:70", "props.b"), missing("1:85-1:92", "props.c")},
             "94-96", "[props.a, props.b, props.c]")}},
  };
  validation_test::expect_diagnostic_rows(rows);
}

TEST(ValidateExhaustiveDependencies, Effects) {
  const std::string head = "function Component(props) { ";
  // The effect check has to be asked for: the row with no switches expects silence for a callback
  // that reads `props.a` with an empty list. "all" reports both kinds, while the two narrower
  // values each drop one.
  const std::string all = "validateExhaustiveEffectDependencies=all";
  // After `head` this puts `props.a` at 50-57 and the second argument at column 63. Hence `[]` is
  // replaced at 63-65 and `[props.b]` at 63-72.
  const std::string read_a = "useEffect(() => { log(props.a); }, ";
  // The narrower modes filter what is reported, not what is suggested. With "extra-only", a read
  // of `props.a` and the list `[props.b]`, only `props.b` is reported, yet the replacement is
  // `[props.a]`, the full set of reads. If filtering leaves no entry, there is no finding and so
  // no suggestion either.
  const std::vector<DiagnosticRow> rows = {
      {"a matching list; the global callee is never missing",
       head + read_a + "[props.a]); return null; }",
       all,
       "client",
       {}},
      {"a missing read",
       head + read_a + "[]); return null; }",
       all,
       "client",
       {effect("missing", {missing("1:50-1:57", "props.a")}, "63-65", "[props.a]")}},
      {"a layout effect is checked alike",
       head + "useLayoutEffect(() => { log(props.a); }, []); return null; }",
       all,
       "client",
       {effect("missing", {missing("1:56-1:63", "props.a")}, "69-71", "[props.a]")}},
      {"an unread written entry",
       head + "useEffect(() => {}, [props.a]); return null; }",
       all,
       "client",
       {effect("extra", {unnecessary("1:49-1:56", "props.a")}, "48-57", "[]")}},
      {"a reactive setter read and not written",
       head + "const [a, setA] = useState(0); const [b, setB] = useState(0); const set = props.x ? setA : setB; "
              "useEffect(() => { set(1); }, []); return null; }",
       all,
       "client",
       {effect("missing", {missing("1:143-1:146", "set", STABLE)}, "154-156", "[set]")}},
      {"a setter that never changes need not be written",
       head + "const [a, setA] = useState(0); useEffect(() => { setA(props.a); }, [props.a]); return null; }",
       all,
       "client",
       {}},
      {"missing-only drops the extra entries",
       head + "useEffect(() => {}, [props.a]); return null; }",
       "validateExhaustiveEffectDependencies=missing-only",
       "client",
       {}},
      {"extra-only drops the missing entries",
       head + read_a + "[]); return null; }",
       "validateExhaustiveEffectDependencies=extra-only",
       "client",
       {}},
      {"extra-only with both kinds still suggests every read",
       head + read_a + "[props.b]); return null; }",
       "validateExhaustiveEffectDependencies=extra-only",
       "client",
       {effect("extra", {unnecessary("1:64-1:71", "props.b")}, "63-72", "[props.a]")}},
      {"missing-only with both kinds",
       head + read_a + "[props.b]); return null; }",
       "validateExhaustiveEffectDependencies=missing-only",
       "client",
       {effect("missing", {missing("1:50-1:57", "props.a")}, "63-72", "[props.a]")}},
      {"a list held in a variable is not checked",
       head + "const deps = [props.b]; " + read_a + "deps); return null; }",
       all,
       "client",
       {}},
      {"a single argument is not checked",
       head + "useEffect(() => { log(props.a); }); return null; }",
       all,
       "client",
       {}},
      {"a spread list is not checked",
       head + "const rest = [[props.b]]; " + read_a + "...rest); return null; }",
       all,
       "client",
       {}},
      {"the effect switch off by default", head + read_a + "[]); return null; }", "", "client", {}},
      {"a callback chosen by a condition reads what either choice reads",
       head + "useEffect(props.x ? () => { log(props.a); } : () => { log(props.b); }, [props.a]); return null; }",
       all,
       "client",
       {effect("missing", {missing("1:86-1:93", "props.b")}, "99-108", "[props.a, props.b]")}},
  };
  validation_test::expect_diagnostic_rows(rows);
}

// The memo block whose list was reported is marked, so the later memoisation check leaves it alone;
// an effect finding marks nothing.
TEST(ValidateExhaustiveDependencies, MarksReportedMemoBlocks) {
  // The first memo block has a matching list, the second misses `props.b` and the effect misses
  // `props.c`. One source thus holds a correct block, a faulty block and an effect finding that
  // must leave both marks alone.
  const std::string source =
      "function Component(props) { const x = useMemo(() => props.a, [props.a]); "
      "const y = useMemo(() => props.b, []); useEffect(() => { log(props.c); }, []); return [x, y]; }";
  // `marked` holds one flag per StartMemoize in the order they are met, so {false, true} means
  // that `x` is unmarked and `y` is marked.
  struct Case {
    std::string keys;
    std::vector<bool> marked;
  };
  // The second case turns the memo check off but leaves the effect check on. The effect still
  // misses `props.c`, so two false flags show that its finding does not spill over onto a memo
  // block.
  for (const auto& [keys, marked] : std::vector<Case>{
           {"validateExhaustiveEffectDependencies=all", {false, true}},
           {"validateExhaustiveMemoizationDependencies=off validateExhaustiveEffectDependencies=all", {false, false}},
       }) {
    SCOPED_TRACE(keys);
    auto options = compiler_test::default_options();
    validation_test::apply_keys(keys, options.environment);
    std::vector<bool> seen;
    // The observer has to see the function once the named pass has run, since the `true` expected
    // for `y` is set by that pass.
    compiler_test::observe(
        source, "ValidateExhaustiveDependencies",
        [&](const compiler_test::StepView& view) {
          for (const auto& [id, block] : view.hir->body.blocks) {
            for (const auto index : block.instructions) {
              // Blocks hold only instruction ids; the instructions themselves sit in one table on
              // the function. Going through the blocks collects the flags in block order rather
              // than table order.
              const auto& value = view.hir->instructions[index.value].value;
              if (const auto* start = std::get_if<zoruz_compiler_hir::values::StartMemoize>(&value))
                seen.push_back(start->has_invalid_deps);
            }
          }
        },
        options);
    // Comparing whole vectors also checks the number of memo blocks. An observer that was never
    // called would leave `seen` empty and fail here.
    EXPECT_EQ(seen, marked);
  }
}

// A FinishMemoize that closes another block than the open one is an internal error: the pass
// returns it, records none of the findings it had and marks no block.
TEST(ValidateExhaustiveDependencies, UnmatchedFinishMemoize) {
  namespace hir = zoruz_compiler_hir;
  // Keeps the copied function's locations readable after its compilation ends.
  const hir::LocationScope locations;
  // Doubles as the sign that a copy has been taken: it stays null until the observer runs at the
  // chosen step.
  std::unique_ptr<hir::environment::Environment> env;
  hir::HirFunction fn;
  compiler_test::observe(
      "function Component(props) { const x = useMemo(() => props.a, []); const y = useMemo(() => props.b, [props.b]); "
      "return [x, y]; }",
      "InferReactivePlaces", [&](const compiler_test::StepView& view) {
        // Keeps the first function seen. Should the observer be called again, a later view would
        // otherwise replace the pair that belongs together.
        if (env) return;
        env = std::make_unique<hir::environment::Environment>(view.env);
        // Starts from an empty error list, so that the check at the end speaks only of what the
        // direct call below recorded.
        env->errors = {};
        fn = *view.hir;
      });
  ASSERT_TRUE(env);
  // These pointers lead into `fn.instructions`, so nothing may be added to that vector while they
  // are in use.
  std::vector<hir::values::StartMemoize*> starts;
  hir::values::FinishMemoize* last_finish = nullptr;
  for (auto& instruction : fn.instructions) {
    if (auto* start = std::get_if<hir::values::StartMemoize>(&instruction.value)) starts.push_back(start);
    // Overwritten at each match, so it ends on the last FinishMemoize in the table, the one
    // closing the second block.
    if (auto* finish = std::get_if<hir::values::FinishMemoize>(&instruction.value)) last_finish = finish;
  }
  // Must stop the test on a mismatch, because `starts[0]` is read further down.
  ASSERT_EQ(starts.size(), 2u);
  ASSERT_NE(last_finish, nullptr);
  // Shifting the id breaks the pairing with the block that is open at that point, while the first
  // block stays well formed and is handled before the error comes up.
  last_finish->manual_memo_id += 7;
  const auto result = zoruz_compiler_validation::validate_exhaustive_dependencies(fn, *env);
  ASSERT_FALSE(result);
  ASSERT_EQ(result.error().details.size(), 1u);
  const auto& item = result.error().details.front();
  EXPECT_EQ(zoruz_compiler_diagnostics::item_category(item), zoruz_compiler_diagnostics::ErrorCategory::Invariant);
  EXPECT_EQ(zoruz_compiler_diagnostics::item_reason(item), "Found FinishMemoize without corresponding StartMemoize");
  // The first block reads `props.a` with an empty list, so a finding already exists when the bad
  // id is met. An empty list here shows that it was dropped and not recorded.
  EXPECT_TRUE(env->errors.details.empty());
  // `starts[0]` is that same first block, which would carry the mark had the pass finished
  // normally.
  EXPECT_FALSE(starts[0]->has_invalid_deps);
}

}  // namespace validate_exhaustive_dependencies_test_file
