// Reactive places: the reactive flags of small components and hooks (stable hook results, phis
// under reactive control, the three-operand phi, a push under a reactive test, nested functions),
// the two internal faults with their texts, and dumps against goldens.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "compile_harness.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/verify.h"
#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/inference/inference.h"

namespace infer_reactive_places_test_file {

namespace hir = zoruz_compiler_hir;
namespace verify = zoruz_compiler_hir::verify;
namespace v = zoruz_compiler_hir::values;
namespace vis = zoruz_compiler_hir::visitors;
namespace diag = zoruz_compiler_diagnostics;
using hir::Place;

// A copy of the function and environment just before the pass.
struct Before {
  // Keeps the copied function's locations readable after its compilation ends.
  std::unique_ptr<hir::LocationScope> locations = std::make_unique<hir::LocationScope>();
  // Stays null until the observed step is reached, so it also tells whether anything was captured;
  // tests assert it before they use `fn`.
  std::unique_ptr<hir::environment::Environment> env;
  hir::HirFunction fn;
};

// Compiles the source and copies what the first observation of the named step shows. The result is
// the caller's own, so a test can damage effects, types or locations in it and then run the pass
// on it directly. If the step is never reached, `env` is null and `fn` is default-made.
Before before_pass(const std::string& source) {
  Before out;
  compiler_test::observe(source, "ValidateNoFreezingKnownMutableFunctions", [&](const compiler_test::StepView& view) {
    // Keeps the first observation only. A later one must not overwrite `fn`, or the function and
    // the environment that its ids refer to could come from different moments.
    if (out.env) return;
    out.env = std::make_unique<hir::environment::Environment>(view.env);
    out.fn = *view.hir;
  });
  // The scope in `locations` was created together with `out`, before the compilation began, and
  // moves out to the caller along with the copies.
  return out;
}

// The distinct flags of the places, in the function's own blocks, whose identifier has the name:
// "reactive", "not reactive", "mixed", or "absent".
struct Flags {
  // Both members are references, so a Flags built from a view must be used inside the observer
  // callback and not be kept after it.
  const hir::environment::Environment& env;
  const hir::HirFunction& fn;

  // Gives the empty string both for an id the environment does not hold and for an identifier
  // without a name. Unnamed temporaries therefore never match a name a test asks for.
  std::string name_of(const Place& place) const {
    auto identifier = env.identifiers.get(place.identifier);
    if (!identifier || !(*identifier)->name) return "";
    return (*identifier)->name->value;
  }
  // Shows `see` the places in a fixed walk: parameters first, then for each block its phis, its
  // instructions and its terminal. The blocks of nested functions are not entered; the test for
  // those walks the inner function itself.
  template <class F>
  void each_place(F&& see) const {
    // A parameter is either a plain place or a spread that wraps one. The second `std::get` throws
    // if the variant ever gains a third form.
    for (const auto& param : fn.params)
      see(std::holds_alternative<Place>(param) ? std::get<Place>(param) : std::get<hir::SpreadPlace>(param).place);
    for (const auto& [id, block] : fn.body.blocks) {
      for (const auto& phi : block.phis) {
        see(phi.place);
        for (const auto& [pred, operand] : phi.operands) see(operand);
      }
      // A block holds indices into `fn.instructions`, so an instruction that no block lists is not
      // seen here.
      for (auto index : block.instructions) {
        const auto& instruction = fn.instructions[index.value];
        for (const auto& place : vis::each_instruction_lvalue(instruction)) see(place);
        // The result is held in a local because the loop ranges over what it dereferences to;
        // ranging over a dereferenced temporary could leave the loop with a dangling range.
        auto operands = vis::each_instruction_value_operand_with_functions(instruction.value, env.functions);
        for (const auto& place : *operands) see(place);
      }
      for (const auto& place : vis::each_terminal_operand(block.terminal)) see(place);
    }
  }
  // Collects the flags in a set of bool, which can hold at most two values: none means the name
  // was not met, both mean the places disagree. Flags true, false, true give {false, true} and so
  // "mixed". Matching is by name, so different identifiers that carry one name are judged
  // together.
  std::string of(const std::string& name) const {
    std::set<bool> seen;
    each_place([&](const Place& place) {
      if (name_of(place) == name) seen.insert(place.reactive);
    });
    if (seen.empty()) return "absent";
    if (seen.size() == 2) return "mixed";
    // Exactly one element is left at this point, so the first one is the flag shared by every
    // place with the name.
    return *seen.begin() ? "reactive" : "not reactive";
  }
  // Whether any place of the function is reactive.
  bool any() const {
    bool out = false;
    // The walk has no early exit, so the result is accumulated; once true it stays true.
    each_place([&](const Place& place) { out = out || place.reactive; });
    return out;
  }
  // The lvalue of the first instruction whose value is a V.
  template <class V>
  const Place* lvalue_of_first() const {
    for (const auto& [id, block] : fn.body.blocks)
      for (auto index : block.instructions)
        if (std::holds_alternative<V>(fn.instructions[index.value].value)) return &fn.instructions[index.value].lvalue;
    return nullptr;
  }
  // The phis of the function in block order.
  std::vector<const hir::Phi*> phis() const {
    // The pointers lead into the function's blocks, so they hold only while that function is alive
    // and its phi lists are not changed.
    std::vector<const hir::Phi*> out;
    for (const auto& [id, block] : fn.body.blocks)
      for (const auto& phi : block.phis) out.push_back(&phi);
    return out;
  }
};

struct FlagRow {
  const char* what;
  const char* source;
  // Only the names listed are checked. A row can leave out others, as the alias row does with `s`
  // and `setS`.
  std::map<std::string, std::string> flags;  // identifier name -> expected flags
};

// Every expected value is "reactive" or "not reactive", so a name that is missing, or whose places
// disagree, fails its row as "absent" or "mixed" rather than passing unnoticed.
TEST(InferReactivePlaces, FlagsOfNamedValues) {
  const std::vector<FlagRow> rows = {
      {"state value reactive, setter stable",
       "function Foo() { const [count, setCount] = useState(0); return <div onClick={() => setCount(1)}>{count}</div>; "
       "}",
       {{"count", "reactive"}, {"setCount", "not reactive"}}},
      {"a ref stays stable although a hook made it",
       "function Foo() { const ref = useRef(null); return <div ref={ref} />; }",
       {{"ref", "not reactive"}}},
      {"a setter picked by a reactive test comes through a phi and is reactive",
       "function Foo(props) { const [a, setA] = useState(0); const [b, setB] = useState(0);"
       " const set = props.x ? setA : setB; return <div onClick={() => set(1)}>{a}{b}</div>; }",
       {{"setA", "not reactive"}, {"setB", "not reactive"}, {"set", "reactive"}}},
      {"an array pushed to under a reactive test",
       "function Foo(props) { const a = []; if (props.c) { a.push(1); } return a; }",
       {{"a", "reactive"}, {"props", "reactive"}}},
      {"an array pushed to under a constant test inside a reactive one",
       "function Foo(props) { const a = []; if (props.c) { if (FLAG) a.push(1); } return a; }",
       {{"a", "reactive"}}},
      {"an array pushed to after a `continue`, in a loop that a reactive test ends",
       "function Foo(props) { const a = []; let n = 0; while (true) { n++; if (n > props.limit) break;"
       " if (n % 3 === 0) continue; a.push(n); } return a; }",
       {{"a", "reactive"}}},
      {"an unused parameter is reactive",
       "function Foo(props, ref) { return <div />; }",
       {{"props", "reactive"}, {"ref", "reactive"}}},
      {"a global and a literal stay non-reactive",
       "function Foo(props) { const g = [GLOBAL]; const n = [1]; return <div a={g} b={n}>{props.x}</div>; }",
       {{"g", "not reactive"}, {"n", "not reactive"}, {"props", "reactive"}}},
      {"a value built from a prop", "function Foo(props) { const x = props.a + 1; return x; }", {{"x", "reactive"}}},
      {"a dispatch from useReducer stays stable",
       "function Foo() { const [state, dispatch] = useReducer(r, 0); return <div onClick={() => "
       "dispatch(1)}>{state}</div>; }",
       {{"state", "reactive"}, {"dispatch", "not reactive"}}},
      {"a setter passed through a local store keeps stable",
       "function Foo() { const [s, setS] = useState(0); const alias = setS; return <div onClick={() => "
       "alias(1)}>{s}</div>; }",
       {{"alias", "not reactive"}}},
      {"a value mutated together with a reactive one shares its reactivity",
       "function Foo(props) { const a = {}; const b = []; b.push(a); a.x = props.x; return b; }",
       {{"a", "reactive"}, {"b", "reactive"}}},
  };
  for (const auto& row : rows) {
    // Set by the callback and checked after the compilation. Without it, a source that never
    // reaches the step would run no expectation and still pass.
    bool seen = false;
    compiler_test::observe(row.source, "InferReactivePlaces", [&](const compiler_test::StepView& view) {
      if (seen) return;
      seen = true;
      Flags flags{view.env, *view.hir};
      for (const auto& [name, expected] : row.flags) EXPECT_EQ(flags.of(name), expected) << row.what << ": " << name;
    });
    EXPECT_TRUE(seen) << row.what;
  }
}

// Looks at the call results themselves, before destructuring. They are unnamed temporaries that
// `Flags::of` cannot find, so the test picks them out by instruction kind.
TEST(InferReactivePlaces, HookResultsAndTheirDestructure) {
  const char* source =
      "function Foo() { const [count, setCount] = useState(0); const ref = useRef(0); return <div "
      "ref={ref}>{count}</div>; }";
  bool seen = false;
  compiler_test::observe(source, "InferReactivePlaces", [&](const compiler_test::StepView& view) {
    if (seen) return;
    seen = true;
    const auto& fn = *view.hir;
    // The useState call's result is a stable container: made reactive by the hook call. The
    // useRef call's result is stable: not reactive although a hook made it.
    std::vector<bool> calls;
    for (const auto& [id, block] : fn.body.blocks)
      for (auto index : block.instructions)
        if (std::holds_alternative<v::CallExpression>(fn.instructions[index.value].value))
          calls.push_back(fn.instructions[index.value].lvalue.reactive);
    // Block order puts useState before useRef, giving {true, false}. Comparing whole vectors also
    // fixes the number of plain calls at two, so an extra or missing call fails too.
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
  });
  EXPECT_TRUE(seen);
}

// Uses `any` rather than names, so the unnamed temporaries of the array, the property read and the
// JSX are covered as well.
TEST(InferReactivePlaces, NothingReactiveWithoutParametersOrHooks) {
  bool seen = false;
  compiler_test::observe("function Foo() { const a = [1, 2]; const b = a.length; return <div>{b}</div>; }",
                         "InferReactivePlaces", [&](const compiler_test::StepView& view) {
                           if (seen) return;
                           seen = true;
                           // The extra parentheses are needed: the preprocessor would otherwise
                           // split the macro argument at the comma inside the braces.
                           EXPECT_FALSE((Flags{view.env, *view.hir}.any()));
                         });
  EXPECT_TRUE(seen);
}

// A variable set to a constant in both arms of a reactive `if`: the phi at the join is reactive
// by control alone, and neither operand is flagged.
TEST(InferReactivePlaces, PhiUnderAReactiveIf) {
  bool seen = false;
  compiler_test::observe("function Foo(props) { let x; if (props.c) { x = 1; } else { x = 2; } return x; }",
                         "InferReactivePlaces", [&](const compiler_test::StepView& view) {
                           if (seen) return;
                           seen = true;
                           Flags flags{view.env, *view.hir};
                           auto phis = flags.phis();
                           // A failed ASSERT returns from the callback only, which is enough to
                           // keep `phis[0]` from being read when the list is empty.
                           ASSERT_EQ(phis.size(), 1u);
                           EXPECT_TRUE(phis[0]->place.reactive);
                           ASSERT_EQ(phis[0]->operands.size(), 2u);
                           // The operands stand for the constants 1 and 2, which depend on nothing
                           // reactive; only the choice between them does.
                           for (const auto& [pred, operand] : phis[0]->operands) EXPECT_FALSE(operand.reactive);
                         });
  EXPECT_TRUE(seen);
}

// Three operands, the second reactive, under a non-reactive switch: the first is examined and
// not reactive, the second is flagged, the third is never examined and keeps its flag.
TEST(InferReactivePlaces, ThreeOperandPhi) {
  bool seen = false;
  compiler_test::observe(
      "function Foo(props) { let x; switch (KIND) { case 0: x = 1; break; case 1: x = props.a; break; default: x = 3; }"
      " return x; }",
      "InferReactivePlaces", [&](const compiler_test::StepView& view) {
        if (seen) return;
        seen = true;
        Flags flags{view.env, *view.hir};
        auto phis = flags.phis();
        ASSERT_EQ(phis.size(), 1u);
        EXPECT_TRUE(phis[0]->place.reactive);
        // Collected in the order in which the phi holds its operands, because the expectation
        // depends on position: the assignments of 1, `props.a` and 3 give false, true, false.
        std::vector<bool> operands;
        for (const auto& [pred, operand] : phis[0]->operands) operands.push_back(operand.reactive);
        EXPECT_EQ(operands, (std::vector<bool>{false, true, false}));
      });
  EXPECT_TRUE(seen);
}

// A function expression that reads a prop: its context place and the inner operands naming the
// prop are flagged; temporaries computed from them inside and every inner lvalue are not.
TEST(InferReactivePlaces, NestedFunctionsReceiveTheOuterDecision) {
  // Checks the inner function place by place, since the walk in `Flags` stops at the outer
  // function's blocks.
  bool seen = false;
  compiler_test::observe(
      "function Foo(props) { const f = () => { const y = props.a; return y; }; return <div onClick={f} />; }",
      "InferReactivePlaces", [&](const compiler_test::StepView& view) {
        if (seen) return;
        seen = true;
        const auto& env = view.env;
        const hir::HirFunction* inner = nullptr;
        // Scans the whole instruction table and would keep the last function expression found; the
        // source has a single arrow function, so there is no ambiguity.
        for (const auto& instruction : view.hir->instructions)
          if (const auto* f = std::get_if<v::FunctionExpression>(&instruction.value))
            inner = *env.functions.get(f->lowered_func);
        ASSERT_NE(inner, nullptr);
        // `props` is the only outer variable the arrow function reads, hence one context place.
        ASSERT_EQ(inner->context.size(), 1u);
        EXPECT_TRUE(inner->context[0].reactive);
        // Inner operands that read the prop carry the same identifier id as the context place, so
        // comparing ids separates them from temporaries and from `y`.
        const hir::IdentifierId prop = inner->context[0].identifier;
        // Counts the matches so that the check inside the loop cannot pass by never being reached.
        int prop_operands = 0;
        for (const auto& [id, block] : inner->body.blocks) {
          for (auto index : block.instructions) {
            const auto& instruction = inner->instructions[index.value];
            for (const auto& place : vis::each_instruction_lvalue(instruction)) EXPECT_FALSE(place.reactive);
            auto operands = vis::each_instruction_value_operand_with_functions(instruction.value, env.functions);
            for (const auto& place : *operands) {
              if (place.identifier == prop) {
                ++prop_operands;
                EXPECT_TRUE(place.reactive);
              } else {
                EXPECT_FALSE(place.reactive);
              }
            }
          }
          // The inner function returns `y`, which is computed from the prop but is not the prop,
          // so even the returned place stays unflagged.
          for (const auto& place : vis::each_terminal_operand(block.terminal)) EXPECT_FALSE(place.reactive);
        }
        EXPECT_GE(prop_operands, 1);
      });
  EXPECT_TRUE(seen);
}

// The pass fails with one Invariant diagnostic of that reason and nothing else.
void expect_invariant(const zoruz_compiler_inference::PassResult& result, const std::string& reason) {
  // Must come first, since the lines below read `error()`, which is valid only on a failed result.
  // A failed ASSERT leaves this helper but not the calling test, which goes on to its next
  // statement.
  ASSERT_FALSE(result.has_value());
  ASSERT_EQ(result.error().details.size(), 1u);
  // An entry in `details` can hold other alternatives than a CompilerDiagnostic; `get_if` yields
  // null for those, and the next line turns that into a test failure.
  const auto* error = std::get_if<diag::CompilerDiagnostic>(&result.error().details.front());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->category, diag::ErrorCategory::Invariant);
  EXPECT_EQ(error->reason, reason);
  EXPECT_FALSE(error->description.has_value());
  EXPECT_TRUE(error->details.empty());
  EXPECT_FALSE(error->suggestions.has_value());
}

// A callee whose type names a shape no registry holds ends the compilation, even when nothing
// is reactive; no flag has changed.
TEST(InferReactivePlaces, MissingCalleeShapeIsAnInvariant) {
  // Foo has no parameters and `makeThing` is not named like a hook, so nothing here is reactive
  // and the failure cannot depend on reactive input.
  auto before = before_pass("function Foo() { const x = makeThing(); return x; }");
  ASSERT_TRUE(before.env);
  bool replaced = false;
  for (const auto& instruction : before.fn.instructions) {
    if (const auto* call = std::get_if<v::CallExpression>(&instruction.value)) {
      // The callee's identifier holds a type id, so the replacement is written to the
      // environment's type table and the function itself is untouched. Any other identifier with
      // the same type id would see the new type too.
      auto type = (*before.env->identifiers.get(call->callee.identifier))->type;
      **before.env->types.get(type) = hir::Type::function("NoSuchShape", hir::Type::poly());
      replaced = true;
    }
  }
  // Guards against a source that no longer yields a plain call: without a replaced type there
  // would be no fault to provoke.
  ASSERT_TRUE(replaced);
  const hir::HirFunction unchanged = before.fn;
  expect_invariant(zoruz_compiler_inference::infer_reactive_places(before.fn, *before.env),
                   "[HIR] Rizize internal error: cannot resolve shape NoSuchShape");
  EXPECT_EQ(before.fn, unchanged);
}

// `Unknown` fails only where the operand's effect is read: with reactive input or control.
TEST(InferReactivePlaces, UnknownEffectFailsOnlyWithReactiveInputOrControl) {
  struct Row {
    const char* what;
    const char* source;
    // Whether the pass must report the unknown effect; when false, it must succeed on the same
    // kind of damaged operand.
    bool fails;
  };
  const std::vector<Row> rows = {
      {"reactive input", "function Foo(props) { const x = [props.a]; return x; }", true},
      {"no reactive input, no control", "function Foo() { const a = 1; const x = [a]; return x; }", false},
  };
  for (const auto& row : rows) {
    auto before = before_pass(row.source);
    ASSERT_TRUE(before.env) << row.what;
    std::optional<hir::SourceLocation> loc;
    for (auto& instruction : before.fn.instructions) {
      if (auto* array = std::get_if<v::ArrayExpression>(&instruction.value)) {
        // Throws if the array is empty or its first element is not a plain place. Both sources
        // have exactly one element, `props.a` or `a`.
        auto& place = std::get<Place>(array->elements.at(0));
        place.effect = hir::Effect::Unknown;
        loc = place.loc;
      }
    }
    // Covers two conditions at once: an array was found, and its element has a location. The
    // expected text below dereferences `loc` and spells it as `Some(...)`.
    ASSERT_TRUE(loc.has_value()) << row.what;
    // Copied after the effect was set to Unknown, so the later comparison detects only what the
    // pass itself changed.
    const hir::HirFunction unchanged = before.fn;
    auto result = zoruz_compiler_inference::infer_reactive_places(before.fn, *before.env);
    if (!row.fails) {
      EXPECT_TRUE(result.has_value()) << row.what;
      continue;
    }
    auto position = [](const diag::Position& p) {
      return "Position { line: " + std::to_string(p.line) + ", column: " + std::to_string(p.column) +
             ", index: " + (p.index ? "Some(" + std::to_string(*p.index) + ")" : std::string("None")) + " }";
    };
    expect_invariant(result, "Unexpected unknown effect at Some(SourceLocation { start: " + position(loc->start) +
                                 ", end: " + position(loc->end) + " })");
    EXPECT_EQ(before.fn, unchanged) << row.what;
  }
}

// The same fault as the row with reactive input above, but with the operand's location removed, so
// the message has to fall back to `None`.
TEST(InferReactivePlaces, UnknownEffectWithoutLocationSaysNone) {
  auto before = before_pass("function Foo(props) { const x = [props.a]; return x; }");
  ASSERT_TRUE(before.env);
  for (auto& instruction : before.fn.instructions) {
    if (auto* array = std::get_if<v::ArrayExpression>(&instruction.value)) {
      auto& place = std::get<Place>(array->elements.at(0));
      place.effect = hir::Effect::Unknown;
      // Clears only the location on this operand; the array and the other places keep theirs.
      place.loc.reset();
    }
  }
  expect_invariant(zoruz_compiler_inference::infer_reactive_places(before.fn, *before.env),
                   "Unexpected unknown effect at None");
}

// The pass draws one block id for its virtual exit.
TEST(InferReactivePlaces, AdvancesTheBlockCounterByOne) {
  auto before = before_pass("function Foo(props) { return props.a; }");
  ASSERT_TRUE(before.env);
  // Read before the call because the pass advances the counter in the environment it is given.
  const auto next = before.env->next_block_id;
  ASSERT_TRUE(zoruz_compiler_inference::infer_reactive_places(before.fn, *before.env));
  EXPECT_EQ(before.env->next_block_id, next + 1);
}

// The check level after the pass: the compiled function's parameters are reactive; a nested
// function's parameters are not written and not checked.
TEST(InferReactivePlaces, CheckLevelWantsReactiveParameters) {
  // Runs the check first on the pass's real output and then on a copy with one flag cleared, which
  // shows both that correct output is accepted and that the damage is reported.
  bool seen = false;
  compiler_test::observe(
      "function Foo(props, ref) { const f = (e) => e; return <div onClick={f} />; }", "InferReactivePlaces",
      [&](const compiler_test::StepView& view) {
        if (seen) return;
        seen = true;
        EXPECT_EQ(verify::check_after_step("InferReactivePlaces", view.env, *view.hir), verify::Problems{});
        // The view belongs to the running compilation, so the flag is cleared in a copy.
        hir::HirFunction broken = *view.hir;
        // Index 1 is `ref`, the parameter Foo never uses.
        std::get<Place>(broken.params.at(1)).reactive = false;
        const auto problems = verify::check_after_step("InferReactivePlaces", view.env, broken);
        ASSERT_EQ(problems.size(), 1u);
        // The name is followed by `$` and the identifier's number, so id 7 would read `parameter
        // ref$7 is not reactive`. The number is taken from the function, so the test does not
        // depend on how ids are handed out.
        EXPECT_EQ(problems.front(), "parameter ref$" +
                                        std::to_string(std::get<Place>(broken.params.at(1)).identifier.value) +
                                        " is not reactive");
        // The same damaged function gives no problem under the later step's name: what is checked
        // depends on the step name passed in, not on the function alone.
        EXPECT_EQ(verify::check_after_step("InferReactiveScopeVariables", view.env, broken), verify::Problems{});
      });
  EXPECT_TRUE(seen);
}

// Each row gives a name, a source and the step to dump. The two rows with a reactive `if` repeat
// sources from the tests above, so the goldens pin the complete output where those tests look at
// selected flags. A changed source needs its golden changed with it.
TEST(InferReactivePlaces, DumpsEqualGoldens) {
  const std::string step = "InferReactivePlaces";
  compiler_test::expect_golden_dumps(
      "inference/goldens/InferReactivePlaces",
      {
          {"prop_read", "function Foo(props) { const x = props.a; return <div>{x}</div>; }", step},
          {"use_state",
           "function Foo() { const [n, setN] = useState(0); return <div onClick={() => setN(n + 1)}>{n}</div>; }",
           step},
          {"phi_under_reactive_if", "function Foo(props) { let x; if (props.c) { x = 1; } else { x = 2; } return x; }",
           step},
          {"push_under_reactive_if", "function Foo(props) { const a = []; if (props.c) { a.push(1); } return a; }",
           step},
          {"custom_hook",
           "function useCount(initial) { const ref = useRef(initial); const v = useMemoValue(ref); return v; }", step},
      });
}

}  // namespace infer_reactive_places_test_file
