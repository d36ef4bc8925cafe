// The render-rule checks on HIR, one table per pass: each row is a small function compiled through
// the compile harness up to the step before the pass, the pass called on a copy of the function
// and its environment, and the pass's findings written one line each:
//   Category | reason | description | details | hints | suggestions
// with line feeds as "\n", a detail as "line:column-line:column[ `name`][ "message"]" and "-" for
// an empty field.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "compile_harness.h"
#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/validation/validation.h"

namespace rule_checks_test_file {

namespace diag = zoruz_compiler_diagnostics;
namespace hir = zoruz_compiler_hir;
namespace val = zoruz_compiler_validation;

// Turns compiler findings into single lines of text and compares them with expected lines. For a
// table row, expect_rows has before compile the source and copy the function and environment at
// the wanted step, hands the copy to a check, and passes the findings through rows. The passes
// deliver findings by different routes (errors recorded in the environment, reported violations,
// or a failed result), and small adapters bring each route to one CompilerError. Tests that need
// HIR which lowering does not produce edit the copy before calling the check.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

// The end column is exclusive: `setS` starting at column 47 is written 1:47-1:51.
std::string span(const std::optional<diag::SourceLocation>& loc) {
  if (!loc) return "no location";
  return fmt::format("{}:{}-{}:{}", loc->start.line, loc->start.column, loc->end.line, loc->end.column);
}

// Joins with "; ", so {"a", "b"} becomes "a; b" and an empty list becomes "-".
std::string or_dash(const std::vector<std::string>& parts) {
  if (parts.empty()) return "-";
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : "; ") + part;
  return out;
}

// A missing list and an empty one both come out as "-".
std::string suggestions(const std::optional<std::vector<diag::CompilerSuggestion>>& list) {
  std::vector<std::string> parts;
  // Indexed by the numeric value of the suggestion's operation, so the names must stay in the
  // order of the enumerators; reordering either side prints the wrong operation.
  static constexpr const char* ops[] = {"InsertBefore", "InsertAfter", "Remove", "Replace"};
  if (list)
    for (const auto& s : *list)
      parts.push_back(fmt::format("{} [{},{}] {}{}", ops[static_cast<int>(s.op)], s.range.first, s.range.second,
                                  s.description, s.text ? " \"" + escaped(*s.text) + "\"" : ""));
  return or_dash(parts);
}

// One item in the one-line form of the file comment.
std::string row(const diag::CompilerErrorItem& item) {
  // The first three columns are common to both kinds of item; a description that is absent is
  // written as "-".
  std::string head =
      fmt::format("{} | {} | {}", diag::category_name(diag::item_category(item)), escaped(diag::item_reason(item)),
                  diag::description_of(item) ? escaped(*diag::description_of(item)) : "-");
  // This kind of item has one location and no list of details, so its hints column is a fixed "-".
  if (const auto* detail = std::get_if<diag::CompilerErrorDetail>(&item))
    return fmt::format("{} | {} | - | {}", head, span(detail->loc), suggestions(detail->suggestions));
  // std::get throws if the item is of neither kind, so a new alternative in the variant needs a
  // branch of its own here.
  const auto& diagnostic = std::get<diag::CompilerDiagnostic>(item);
  std::vector<std::string> details;
  std::vector<std::string> hints;
  for (const auto& d : diagnostic.details) {
    // Hints and error details share one list in the diagnostic but go to separate columns. Order
    // is kept within each column, while the way the two were interleaved is lost.
    if (const auto* hint = std::get_if<diag::DiagnosticHintDetail>(&d)) {
      hints.push_back(escaped(hint->message));
      continue;
    }
    const auto& error = std::get<diag::DiagnosticErrorDetail>(d);
    // The span is always written; the name in backquotes and the message in double quotes follow
    // only when present.
    details.push_back(span(error.loc) + (error.identifier_name ? " `" + *error.identifier_name + "`" : "") +
                      (error.message ? " \"" + escaped(*error.message) + "\"" : ""));
  }
  return fmt::format("{} | {} | {} | {}", head, or_dash(details), or_dash(hints), suggestions(diagnostic.suggestions));
}

// Keeps the order of the findings, so a table row also fixes the order in which a pass produces
// them.
std::vector<std::string> rows(const diag::CompilerError& error) {
  std::vector<std::string> out;
  for (const auto& item : error.details) out.push_back(row(item));
  return out;
}

// The first function of the source as the step left it, with a copy of its environment whose
// recorded errors are cleared, so that only the pass's own findings remain.
struct Before {
  // Keeps the copied function's locations readable after its compilation ends.
  std::unique_ptr<hir::LocationScope> locations = std::make_unique<hir::LocationScope>();
  // Null means that no function reached the step; callers test this before using `fn`.
  std::unique_ptr<hir::environment::Environment> env;
  hir::HirFunction fn;
};

// Compiles the source with an observer on `step` and takes its copies from inside the callback,
// while the compilation's own data still exists.
Before before(const std::string& source, std::string_view step, zoruz_compiler_bridge::PluginOptions options) {
  Before out;
  compiler_test::observe(
      source, step,
      [&](const compiler_test::StepView& view) {
        // `env` doubles as the "already taken" mark: once it is set, later views are ignored, so
        // the first function with HIR wins.
        if (out.env || view.hir == nullptr) return;
        // Function and environment are copied at the same moment because the function refers to
        // identifiers and nested functions by ids that are looked up in the environment.
        out.env = std::make_unique<hir::environment::Environment>(view.env);
        out.env->errors = {};
        out.fn = *view.hir;
      },
      std::move(options));
  // Does not stop the test; the result goes back with a null `env`, and the caller has to skip it.
  EXPECT_TRUE(out.env) << "no function reached " << step << ": " << source;
  return out;
}

// An empty `expected` demands that the check find nothing.
struct Row {
  std::string name;
  std::string source;
  std::vector<std::string> expected;
};

// Runs `check` on the copy of each row's function before `step` and compares its findings.
template <class Check>
void expect_rows(const std::vector<Row>& table, std::string_view step, Check check,
                 zoruz_compiler_bridge::PluginOptions options = compiler_test::default_options()) {
  // Each row is compiled afresh with its own copy of the options, so edits a check makes to the
  // function or environment cannot reach the next row.
  for (const auto& r : table) {
    SCOPED_TRACE(r.name + ": " + r.source);
    auto b = before(r.source, step, options);
    // The failure was already recorded in before; going on would make the check dereference a null
    // environment.
    if (!b.env) continue;
    EXPECT_EQ(rows(check(b)), r.expected);
  }
}

// Builds the expected address with the diagnostics' own function, so the tables depend on the path
// but not on the site it is joined to.
std::string link(std::string_view path) { return diag::documentation_link(path); }

// The violations a check that reports them left in the environment; the check succeeded.
diag::CompilerError reported(const Before& b, const val::PassResult& result) {
  // The check has already run by now, as its result is an argument. The violations are moved out
  // and an empty list is left behind. This works on a const Before because a const unique_ptr
  // still gives access to a mutable environment.
  EXPECT_TRUE(result.has_value());
  return std::exchange(b.env->reported_violations, {});
}

// ---- setState in render

const std::string kRenderReason = "Cannot call setState during render";
const std::string kRenderFirst = "Calling setState during render may trigger an infinite loop.";
const std::string kRenderThird =
    "* To derive data from other state/props, compute the derived data during render without using state";

// Only the second of the three description lines depends on `keyed`. The lines are joined with a
// literal backslash and "n" because the actual text has been through escaped.
std::string render_row(const std::string& span_text, bool keyed) {
  const std::string second =
      keyed ? "* To reset state when other state/props change, use `const [state, setState] = "
              "useKeyedState(initialState, "
              "key)` to reset `state` when `key` changes."
            : "* To reset state when other state/props change, store the previous value in state and update "
              "conditionally: " +
                  link("/reference/zoruz/useState#storing-information-from-previous-renders");
  return "RenderSetState | " + kRenderReason + " | " + kRenderFirst + "\\n" + second + "\\n" + kRenderThird + " | " +
         span_text + " \"Found setState() in render\" | - | -";
}

// Both reason and description differ from render_row, so a call inside useMemo cannot be mistaken
// for one made directly in render.
std::string memo_row(const std::string& span_text) {
  return "RenderSetState | Calling setState from useMemo may trigger an infinite loop | Each time the memo callback is "
         "evaluated it will change state. This can cause a memoization dependency to change, running the memo "
         "function again and causing an infinite loop. Instead of setting state in useMemo(), prefer deriving the "
         "value during render. (" +
         link("/reference/zoruz/useState") + ") | " + span_text + " \"Found setState() within useMemo()\" | - | -";
}

// The pass succeeds even when it has findings and leaves them in the environment's errors. As
// before emptied that list, what is returned comes from this pass alone.
diag::CompilerError recorded_set_state(Before& b) {
  auto result = val::validate_no_set_state_in_render(b.fn, *b.env);
  EXPECT_TRUE(result.has_value());
  return b.env->errors;
}

// This prefix is 47 characters long, so code appended to it starts at column 47. In the row
// arrow_called_at_top_level the call `f()` comes 30 characters later, which gives 1:77-1:78.
const std::string kState = "function C(p) { const [s, setS] = useState(0); ";

// An unconditional call is a finding and a call under `if` is not. A setter wrapped in an arrow
// function is reported where the arrow is called, not where the setter stands inside it; merely
// passing the arrow as a handler yields nothing. Within useMemo even a conditional call is
// reported.
TEST(ValidateNoSetStateInRender, Table) {
  //                          0         1         2         3         4         5         6         7
  //                          0123456789012345678901234567890123456789012345678901234567890123456789012345678
  expect_rows(
      {
          {"top_level", kState + "setS(1); return s; }", {render_row("1:47-1:51", false)}},
          {"inside_if", kState + "if (p.a) { setS(1); } return s; }", {}},
          {"arrow_called_at_top_level",
           kState + "const f = () => { setS(1); }; f(); return s; }",
           {render_row("1:77-1:78", false)}},
          {"arrow_as_handler", kState + "const f = () => { setS(1); }; return <div onClick={f}>{s}</div>; }", {}},
          {"inside_memo_in_if",
           kState + "const x = useMemo(() => { if (p.a) { setS(1); } return p.b; }, [p.a, p.b]); return x; }",
           {memo_row("1:84-1:88")}},
      },
      "InferMutationAliasingRanges", recorded_set_state);
}

// Same source and span as the row top_level; the option changes only the advice in the
// description.
TEST(ValidateNoSetStateInRender, KeyedStateDescription) {
  auto options = compiler_test::default_options();
  options.environment.enable_use_keyed_state = true;
  expect_rows({{"top_level_keyed", kState + "setS(1); return s; }", {render_row("1:47-1:51", true)}}},
              "InferMutationAliasingRanges", recorded_set_state, options);
}

// ---- context variable lvalues

struct ContextRun {
  // Filled by the check through a reference parameter, so it can hold findings whether or not the
  // check also returns an error.
  diag::CompilerError recorded;
  // The one item of the error the check returned.
  std::optional<diag::CompilerErrorItem> returned;
  // Puts the returned item after the recorded ones, so a table row can list both kinds together.
  diag::CompilerError all() const {
    auto out = recorded;
    if (returned) out.details.push_back(*returned);
    return out;
  }
};

// Separates the two ways this check reports: findings it records while going on, and an error that
// ends it. The tests below assert which of the two was used.
ContextRun check_context(const Before& b) {
  ContextRun run;
  auto result =
      val::validate_context_variable_lvalues_with_errors(b.fn, b.env->functions, b.env->identifiers, run.recorded);
  if (!result) {
    // A size other than 1 fails the test without stopping it, so the empty case is still guarded
    // before front() is called.
    EXPECT_EQ(result.error().details.size(), 1u);
    if (!result.error().details.empty()) run.returned = result.error().details.front();
  }
  return run;
}

const std::string kMixedReason = "Expected all references to a variable to be consistently local or context references";

// Both functions use one form of reference throughout. In all_context the variable is reassigned
// inside an arrow function; in all_local it never leaves the function that declares it.
TEST(ValidateContextVariableLValues, Table) {
  //                       0         1         2         3         4         5         6
  //                       0123456789012345678901234567890123456789012345678901234567890123456789
  expect_rows(
      {
          {"all_context", "function C() { let x = 0; const f = () => { x = 1; }; f(); return x; }", {}},
          {"all_local", "function C(a) { let x = a; x = x + 1; return x; }", {}},
      },
      "PruneMaybeThrows", [](const Before& b) { return check_context(b).all(); });
}

// The instructions of `fn` whose value is a LoadLocal of the named identifier, in order.
std::vector<hir::Instruction*> local_loads(hir::HirFunction& fn, const hir::environment::Environment& env,
                                           const std::string& name) {
  // The pointers lead into `fn` itself, so writing through them changes what the check will see.
  // They are valid only as long as the instruction list is not resized.
  std::vector<hir::Instruction*> out;
  for (auto& [id, block] : fn.body.blocks)
    for (auto index : block.instructions) {
      // Blocks hold indices into the function's instruction table; going through the blocks gives
      // the order of the blocks rather than that of the table.
      auto& instruction = fn.instructions[index.value];
      const auto* load = std::get_if<hir::values::LoadLocal>(&instruction.value);
      if (load == nullptr) continue;
      const auto& identifier = **env.identifiers.get(load->place.identifier);
      // Temporaries have no name and are passed over.
      if (identifier.name && identifier.name->value == name) out.push_back(&instruction);
    }
  return out;
}

// Lowering never mixes the two forms, so the mixed rows turn a local load into a context load.
TEST(ValidateContextVariableLValues, LocalThenContextLoad) {
  //              0         1         2
  //              0123456789012345678901234567
  auto b = before("function C(a) { return a + a; }", "PruneMaybeThrows", compiler_test::default_options());
  ASSERT_TRUE(b.env);
  auto loads = local_loads(b.fn, *b.env, "a");
  // `a + a` loads the parameter twice, at columns 23 and 27. Only the second load is changed, so
  // the check meets the local form first.
  ASSERT_EQ(loads.size(), 2u);
  // Copied out first, because the assignment below replaces the value that holds the place.
  const auto place = std::get<hir::values::LoadLocal>(loads[1]->value).place;
  loads[1]->value = hir::values::LoadContext{place, std::get<hir::values::LoadLocal>(loads[1]->value).loc};
  auto run = check_context(b);
  EXPECT_TRUE(run.recorded.details.empty());
  ASSERT_TRUE(run.returned);
  // The span is that of the later, conflicting reference, while the quoted label names the earlier
  // form. The identifier's number is taken from the place because it is assigned during
  // compilation.
  EXPECT_EQ(row(*run.returned),
            fmt::format("Invariant | {} | Identifier <unknown> a${} is referenced as a context variable, but was "
                        "previously referenced as a local variable | 1:27-1:28 \"this is local\" | - | -",
                        kMixedReason, place.identifier.value));
}

// Lowering destructures into a temporary and stores that into the context variable; the row makes
// the destructuring bind the variable itself. The error is at the destructured place, and the
// store after it agrees with the context reference kept from before.
TEST(ValidateContextVariableLValues, DestructuredContextVariable) {
  //              0         1         2         3         4         5
  //              0123456789012345678901234567890123456789012345678901
  auto b = before("function C(p) { let x = 0; const f = () => x; [x] = p.a; return f; }", "PruneMaybeThrows",
                  compiler_test::default_options());
  ASSERT_TRUE(b.env);
  // Points into the pattern inside `b.fn`, so the assignment after the loop edits the function
  // under test.
  hir::Place* bound = nullptr;
  std::optional<hir::IdentifierId> variable;
  // One pass finds both the place bound by `[x]` and the identifier of the context variable, taken
  // from a StoreContext. Neither may be missing, hence the two assertions after the loop.
  for (auto& instruction : b.fn.instructions) {
    if (auto* destructure = std::get_if<hir::values::Destructure>(&instruction.value)) {
      auto& pattern = std::get<hir::ArrayPattern>(destructure->lvalue.pattern);
      ASSERT_EQ(pattern.items.size(), 1u);
      bound = &std::get<hir::Place>(pattern.items[0]);
    } else if (auto* store = std::get_if<hir::values::StoreContext>(&instruction.value)) {
      variable = store->lvalue.place.identifier;
    }
  }
  ASSERT_NE(bound, nullptr);
  ASSERT_TRUE(variable);
  // Only the identifier is replaced. The place keeps its location, which is why the finding points
  // at the `x` in `[x]`, column 47.
  bound->identifier = *variable;
  auto run = check_context(b);
  // This finding is recorded and the check carries on, so no error is returned.
  EXPECT_FALSE(run.returned);
  EXPECT_EQ(rows(run.recorded),
            std::vector<std::string>{"Todo | Support destructuring of context variables | - | 1:47-1:48 | - | -"});
}

// A conflict between a function and a function nested in it is met at the nested reference,
// which is walked after the whole enclosing function.
TEST(ValidateContextVariableLValues, NestedReferenceWalkedLast) {
  //              0         1         2         3         4         5
  //              0123456789012345678901234567890123456789012345678901
  auto b = before("function C() { let x = 0; const f = () => x; x = 2; return f; }", "PruneMaybeThrows",
                  compiler_test::default_options());
  ASSERT_TRUE(b.env);
  // The arrow function's load of x becomes a local load.
  hir::Instruction* inner = nullptr;
  // Nested functions are stored in the environment, not in the enclosing function's instructions,
  // so the arrow's load has to be looked for here.
  for (auto& nested : b.env->functions)
    for (auto& instruction : nested.instructions)
      if (std::holds_alternative<hir::values::LoadContext>(instruction.value)) inner = &instruction;
  ASSERT_NE(inner, nullptr);
  // A copy, since the next statement overwrites the instruction's value; it also supplies the
  // identifier number for the expected text.
  const auto load = std::get<hir::values::LoadContext>(inner->value);
  inner->value = hir::values::LoadLocal{load.place, load.loc};
  auto run = check_context(b);
  ASSERT_TRUE(run.returned);
  // Column 42 is the `x` in the arrow's body. The assignment `x = 2` comes later in the source,
  // yet the error is at the arrow, because by then the outer function has fixed the variable as a
  // context one.
  EXPECT_EQ(row(*run.returned),
            fmt::format("Invariant | {} | Identifier <unknown> x${} is referenced as a local variable, but was "
                        "previously referenced as a context variable | 1:42-1:43 \"this is context\" | - | -",
                        kMixedReason, load.place.identifier.value));
}

// ---- static components

std::string static_row(const std::string& tag, const std::string& created) {
  // One finding with two details: first the tag where the component is rendered, then the
  // expression that created it.
  return "StaticComponents | Cannot create components during render | Components created during render will reset "
         "their state each time they are created. Declare components outside of render | " +
         tag + " \"This component is created during render\"; " + created +
         " \"The component is created during render here\" | - | -";
}

// An arrow function and the result of a call both count as created during render. In
// through_a_phi, `T` is either the import or an arrow, and one created source is enough: the
// second span, 61-72, is the arrow. Components from props, imports or a property access give no
// finding.
TEST(ValidateStaticComponents, Table) {
  //                       0         1         2         3         4         5         6         7
  //                       01234567890123456789012345678901234567890123456789012345678901234567890123456789
  expect_rows(
      {
          {"arrow_defined_and_rendered",
           "function C() { const Inner = () => <div />; return <Inner />; }",
           {static_row("1:52-1:57", "1:29-1:42")}},
          {"component_from_a_call",
           "function C(p) { const Inner = withX(p.c); return <Inner />; }",
           {static_row("1:50-1:55", "1:30-1:40")}},
          {"through_a_phi",
           "import X from 'x'; function C(p) { let T = X; if (p.a) { T = () => <b />; } return <T />; }",
           {static_row("1:84-1:85", "1:61-1:72")}},
          {"from_props_import_and_property",
           "import X from 'x'; function C(p) { const A = p.a; return <div><A /><X /><p.B /></div>; }",
           {}},
      },
      "RewriteInstructionKindsBasedOnReassignment",
      [](const Before& b) { return reported(b, val::validate_static_components(b.fn, *b.env)); });
}

// ---- capitalised calls

std::string capitalized_row(const std::string& name, const std::string& span_text) {
  // The details column is a bare span here, with no quoted message after it.
  return "CapitalizedCalls | Capitalized functions are reserved for components, which must be invoked with JSX. If "
         "this is a component, render it with JSX. Otherwise, ensure that it has no hook calls and rename it to begin "
         "with a lowercase letter. Alternatively, if you know for a fact that this function is not a component, you "
         "can allowlist it via the compiler config | " +
         name + " may be a component | " + span_text + " | - | -";
}

diag::CompilerError recorded_capitalized(Before& b) {
  auto result = val::validate_no_capitalized_calls(b.fn, *b.env);
  EXPECT_TRUE(result.has_value());
  return b.env->errors;
}

// Sets the list explicitly, even when it is empty. The names in it are the ones the check lets
// through, as the two calls in the test below show for `Foo`.
zoruz_compiler_bridge::PluginOptions allowing(std::vector<std::string> names) {
  auto options = compiler_test::default_options();
  options.environment.validate_no_capitalized_calls = std::move(names);
  return options;
}

// The span covers the whole call with its parentheses: `p.x.Render()` is 12 characters from column
// 23, giving 23-35, while the name in the finding is just the property. Names wholly in capitals,
// even a single letter, and the global `String` yield nothing.
TEST(ValidateNoCapitalizedCalls, Table) {
  //                       0         1         2         3         4         5         6
  //                       0123456789012345678901234567890123456789012345678901234567890123
  expect_rows(
      {
          {"imported_foo",
           "import {Foo} from 'x'; function C() { return Foo(); }",
           {capitalized_row("Foo", "1:45-1:50")}},
          {"global_in_capitals", "function C() { return FOO(); }", {}},
          {"single_capital", "function C() { return F(); }", {}},
          {"known_global", "function C(p) { return String(p.a); }", {}},
          {"capitalized_method", "function C(p) { return p.x.Render(); }", {capitalized_row("Render", "1:23-1:35")}},
          {"non_ascii_lower_case", "function C() { return ÖL(); }", {}},
      },
      "InferTypes", recorded_capitalized, allowing({}));
  // The source of imported_foo again, so the allowed name is the only difference between a finding
  // and none.
  expect_rows({{"allowed_by_configuration", "import {Foo} from 'x'; function C() { return Foo(); }", {}}}, "InferTypes",
              recorded_capitalized, allowing({"Foo"}));
}

// ---- JSX in try

std::string try_row(const std::string& span_text) {
  // The reason appears a second time as the message of the detail.
  return "ErrorBoundaries | Avoid constructing JSX within try/catch | Zoruz does not immediately render components "
         "when JSX is rendered, so any errors from this component will not be caught by the try/catch. To catch "
         "errors in rendering a given component, wrap that component in an error boundary. (" +
         link("/reference/zoruz/Component#catching-rendering-errors-with-an-error-boundary") + ") | " + span_text +
         " \"Avoid constructing JSX within try/catch\" | - | -";
}

// JSX counts only when the try block itself evaluates it: not in the catch, not after the
// statement, and not in a callback merely created inside the try. Under two nested tries it is
// reported once. The rows that follow a try vary how control leaves it (no throwing call, a catch
// that returns, a surrounding loop), to show that the try's range ends where it should.
TEST(ValidateNoJSXInTryStatement, Table) {
  //                       0         1         2         3         4         5         6         7         8
  //                       0123456789012345678901234567890123456789012345678901234567890123456789012345678901234
  expect_rows(
      {
          {"in_try",
           "function C(p) { let x; try { p.f(); x = <div />; } catch (e) { x = null; } return x; }",
           {try_row("1:40-1:47")}},
          {"in_catch", "function C(p) { let x; try { p.f(); } catch (e) { x = <div />; } return x; }", {}},
          {"nested_tries",
           "function C(p) { let x; try { try { p.f(); x = <>{p.a}</>; } catch (e) {} } catch (e) {} return x; }",
           {try_row("1:46-1:56")}},
          {"after_try", "function C(p) { let x; try { p.f(); } catch (e) { x = 1; } return <div>{x}</div>; }", {}},
          {"after_try_without_throw",
           "function C(p) { let x; try { x = 1; } catch (e) { x = 2; } return <div>{x}</div>; }",
           {}},
          {"after_try_catch_returns",
           "function C(p) { try { p.f(); } catch (e) { return null; } return <div />; }",
           {}},
          {"try_in_loop",
           "function C(p) { let x; for (const a of p.l) { try { p.f(a); } catch (e) { x = <i />; } } return "
           "<div>{x}</div>; }",
           {}},
          {"callback_in_try", "function C(p) { let f; try { p.g(); f = () => <div />; } catch (e) {} return f; }", {}},
      },
      "InferMutationAliasingRanges",
      [](const Before& b) { return reported(b, val::validate_no_jsx_in_try_statement(b.fn, *b.env)); });
}

}  // namespace rule_checks_test_file
