// The pass as the pipeline runs it: dumps of small components and hooks against goldens
// (effects per instruction and on returns), convergence of loops up to three deep and of a try
// inside a loop, the pass's own diagnostics, and the driver's rules on parameters, returns and
// maybe-throw terminals.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "aliasing_fixture.h"
#include "compile_harness.h"
#include "deep_inputs.h"
#include "zoruz_compiler/inference/inference.h"

namespace infer_mutation_aliasing_effects_test_file {

namespace {

using namespace aliasing_fixture;
namespace ae = zoruz_compiler_hir::aliasing;
namespace diag = zoruz_compiler_diagnostics;
using hir::Place;
using hir::ValueKind;

TEST(InferMutationAliasingEffects, DumpsEqualGoldens) {
  const std::string step = "InferMutationAliasingEffects";
  // In loop_primitive_then_array, t holds 0 on the first trip, 1 on the second and an array from
  // the third on. One walk through the body is therefore not enough to see that the push can reach
  // an array.
  compiler_test::expect_golden_dumps(
      "inference/goldens/InferMutationAliasingEffects",
      {
          {"props_into_jsx", "function Foo(props) { const x = props.a; return <div>{x}</div>; }", step},
          {"local_object_mutated", "function Foo(props) { const o = {}; o.a = props.a; return o; }", step},
          {"props_mutated", "function Foo(props) { props.a = 1; return <div />; }", step},
          {"hook_state", "function useCounter(init) { const [n, setN] = useState(init); return [n, setN]; }", step},
          {"global_reassigned", "let count = 0; function Foo() { count = 1; return null; }", step},
          {"unknown_call", "function Foo(props) { const a = []; const b = f(a, props); return b; }", step},
          {"second_param", "function Foo(props, ref) { ref.x = 1; return <div />; }", step},
          {"props_rest_read", "function Foo(props) { const {a, ...rest} = props; return <div a={a}>{rest.b}</div>; }",
           step},
          // Loops whose loads and stores meet other kinds on later trips: a source mutable on the
          // first trip and frozen on the next (through the set it joins), a primitive that a later
          // trip joins with an array, and a chain of copies whose sets grow by one array a trip.
          {"loop_source_frozen_later",
           "function Foo(props) { let q = {}; let o = {}; while (props.c) { g(<div>{q}</div>); const t = o; q = o; } "
           "return o; }",
           step},
          {"loop_primitive_then_array",
           "function Foo(props) { let x = 0; let y = 1; while (props.c) { const t = x; x = y; y = []; t.push(1); } "
           "return x; }",
           step},
          {"loop_chain_of_copies",
           "function Foo(props) { let a0 = [props.a0]; let a1 = [props.a1]; let a2 = [props.a2]; let a3 = [props.a3]; "
           "while (props.c) { a0 = a1; a1 = a2; a2 = a3; } a0.push(1); return a0; }",
           step},
      });
}

// A copy of the function and environment just before the pass, for running it by hand.
struct Before {
  // Keeps the copied function's locations readable after its compilation ends.
  std::unique_ptr<hir::LocationScope> locations = std::make_unique<hir::LocationScope>();
  // Members are destroyed in reverse order, so `env` and `fn`, declared after `locations`, are
  // gone before the locations they may refer to.
  std::unique_ptr<hir::environment::Environment> env;
  hir::HirFunction fn;
};

// Compiles the source and copies what it sees at the AnalyseFunctions step. `env` stays null if
// that step is never seen, so callers have to check it before they use `fn`.
Before before_pass(const std::string& source) {
  Before out;
  compiler_test::observe(source, "AnalyseFunctions", [&](const compiler_test::StepView& view) {
    // If the step is seen more than once, the first copy stands. This keeps `env` and `fn` a pair
    // taken at the same moment.
    if (out.env) return;
    out.env = std::make_unique<hir::environment::Environment>(view.env);
    out.fn = *view.hir;
  });
  return out;
}

// For n = 3 the loop body is "a0 = a1; a1 = a2;", between the three array declarations and the
// push to a0. n has to be at least 1, because a0 is used after the loop.
std::string flat_chain_source(int n) {
  std::string out = "function Foo(props) { ";
  for (int i = 0; i < n; ++i) out += fmt::format("let a{0} = [props.a{0}]; ", i);
  out += "while (props.c) { ";
  // Stops one short, as the last variable has no next one to copy from. Its array moves down one
  // variable a trip, so it takes n - 1 trips to reach a0, which is 59 for the 60 copies used
  // below.
  for (int i = 0; i + 1 < n; ++i) out += fmt::format("a{} = a{}; ", i, i + 1);
  out += "} a0.push(1); return a0; }";
  return out;
}

// The round counts are exact and not upper limits, so a change that still converges but takes more
// rounds fails here too.
TEST(InferMutationAliasingEffects, LoopsConverge) {
  struct Row {
    std::string name;
    std::string source;
    std::uint32_t rounds;
  };
  // A loop alone does not cost a further round: the single loop and the try inside a loop settle
  // within the first one. The nests two and three deep take 2 and 4.
  const std::vector<Row> rows = {
      {"straight line", "function Foo(props) { const o = {a: props.a}; o.b = 1; return o; }", 1},
      {"one loop", "function Foo(props) { let o = {}; for (let i = 0; i < props.n; i++) { o = {prev: o}; } return o; }",
       1},
      {"two deep",
       "function Foo(props) { let o = []; for (const a of props.xs) { for (const b of a) { o.push({b}); } } return o; "
       "}",
       2},
      {"three deep",
       "function Foo(props) { let o = {}; let i = 0; while (i < props.n) { let j = 0; while (j < i) { let k = 0; "
       "do { o = {o, k}; k++; } while (k < j); j++; } i++; } return o; }",
       4},
      {"try in loop",
       "function Foo(props) { const out = []; for (const x of props.xs) { try { out.push(g(x)); } catch (e) { "
       "out.push(e); } } return out; }",
       1},
      // Each copy's value reaches the one before a trip around the loop later: the loop goes
      // round within the first round until its header's state stops growing.
      {"a chain of 60 copies in a loop", flat_chain_source(60), 1},
  };
  for (const auto& row : rows) {
    auto input = before_pass(row.source);
    ASSERT_TRUE(input.env) << row.name;
    // Copied before the first run, because the pass writes effects into the function and takes
    // value ids from the environment. The second run has to start from the same state.
    auto env2 = std::make_unique<hir::environment::Environment>(*input.env);
    auto fn2 = input.fn;
    auto rounds = al::infer_mutation_aliasing_effects_counted(input.fn, *input.env, false);
    // The reason is streamed only when the assertion fails, so `error()` is not called on a result
    // that holds a count.
    ASSERT_TRUE(rounds) << row.name << ": " << rounds.error().reason;
    EXPECT_EQ(*rounds, row.rounds) << row.name;
    // The same run again gives the same effects.
    ASSERT_TRUE(al::infer_mutation_aliasing_effects_counted(fn2, *env2, false));
    // The instructions carry their effects, so this compares them in full. It would fail if the
    // result depended on something outside the function and its environment, such as state kept
    // from the run before.
    EXPECT_EQ(fn2.instructions, input.fn.instructions) << row.name;
  }
}

// Dropping the keys no later instruction can ask for, swept at every instruction, leaves every
// effect as it was with all keys kept: the same places (locations included), kinds, value ids and
// rounds. The cases bring keys back at later instructions in other places, through calls of
// nested functions that reach captured values, catch bindings, loops and context variables.
TEST(InferMutationAliasingEffects, ExpiredKeysChangeNothing) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"key again later",
       "function Foo(props) { const x = props.x; const a = <div>{x}</div>; const b = <span>{x}{x}</span>; "
       "return [a, b]; }"},
      {"stores into one object",
       "function Foo(props) { const o = {}; const v = props.v; o.a = v; o.b = v; o[props.k] = v; "
       "delete o.a; return o; }"},
      {"nested function called late",
       "function Foo(props) { const o = {}; const f = (y) => { o.x = y; return o; }; const t = props.t; "
       "const r = f(t); g(r); const s = f(t); return [r, s, f(props.u)]; }"},
      {"two functions mutating one capture",
       "function Foo(props) { const o = {}; const f = () => { o.x = 1; }; const g = () => { o.y = 2; }; "
       "f(); g(); return props.v; }"},
      {"function capturing after its last use",
       "function Foo(props) { const a = []; const f = () => a.push(1); a.push(2); const h = () => f(); "
       "return <div onClick={h} />; }"},
      {"catch binding",
       "function Foo(props) { let out = null; try { const v = g(props.a); out = h(v); } catch (e) { out = e; } "
       "return out; }"},
      {"loop",
       "function Foo(props) { const xs = []; let last = null; for (const x of props.items) { const y = {x}; "
       "xs.push(y); last = y; } return [xs, last]; }"},
      {"context variable",
       "function Foo(props) { let n = props.n; const inc = () => { n = n + 1; }; inc(); const m = n; "
       "return <div>{m}</div>; }"},
      {"branches and phis",
       "function Foo(props) { let v; if (props.a) { v = {a: props.a}; } else { v = [props.b]; } "
       "const w = props.c ? v : null; mutate(v); return <div>{w}{v}</div>; }"},
      {"destructuring, spreads and hooks",
       "function Foo(props) { const {a, ...rest} = props; const [s, setS] = useState(a); "
       "const arr = [...props.list, s]; const r = f(...arr, rest); return <div r={r} />; }"},
      {"frozen mutated",
       "function Foo(props) { const x = props.x; x.y = 1; const z = <div>{x}</div>; x.w = 2; return z; }"},
  };
  for (const auto& [name, source] : rows) {
    SCOPED_TRACE(name);
    auto kept = before_pass(source);
    // A second compilation gives this run a function and an environment of its own. Sharing them
    // would let the first run's effects and value ids leak into the second.
    auto swept = before_pass(source);
    ASSERT_TRUE(kept.env);
    ASSERT_TRUE(swept.env);
    // The run to compare with: no key is dropped in it.
    auto kept_rounds = al::infer_mutation_aliasing_effects_counted(kept.fn, *kept.env, false, {.enabled = false});
    // A smallest sweep of 0 takes away the lower bound on sweeping, so that even short sources
    // with few keys are swept.
    auto swept_rounds = al::infer_mutation_aliasing_effects_counted(swept.fn, *swept.env, false,
                                                                    {.enabled = true, .smallest_sweep = 0});
    // A source may make the pass fail, but then both runs have to fail, and with the same reason.
    // There is no round count to read in that case, so the row ends early.
    ASSERT_EQ(kept_rounds.has_value(), swept_rounds.has_value());
    if (!kept_rounds) {
      EXPECT_EQ(kept_rounds.error().reason, swept_rounds.error().reason);
      continue;
    }
    EXPECT_EQ(*kept_rounds, *swept_rounds);
    // Compares the whole function, terminals included, and not just the instructions as
    // LoopsConverge does.
    EXPECT_TRUE(kept.fn == swept.fn);
    // Equal counters mean that both runs handed out the same number of value ids. A key dropped
    // too early and asked for again could have its value made anew, which would push the counter
    // up.
    EXPECT_EQ(kept.env->next_value_id, swept.env->next_value_id);
  }
}

// A loop nest takes its depth plus one round: the innermost loop converges within a round, and
// what it adds reaches each enclosing header one round later. 99 deep is the deepest nest within
// the 100 rounds.
TEST(InferMutationAliasingEffects, RoundLimit) {
  // The last two depths lie on either side of the limit: 99 needs 100 rounds and passes, while 100
  // would need 101 and fails.
  for (int depth : {3, 10, 99, 100}) {
    SCOPED_TRACE(depth);
    auto input = before_pass(deep_inputs::nested_loops_source(depth, "Foo"));
    ASSERT_TRUE(input.env);
    auto rounds = al::infer_mutation_aliasing_effects_counted(input.fn, *input.env, false);
    if (depth < 100) {
      ASSERT_TRUE(rounds);
      EXPECT_EQ(*rounds, static_cast<std::uint32_t>(depth + 1));
      continue;
    }
    // A nest that has not converged within the limit gives an error in place of a count.
    ASSERT_FALSE(rounds);
    EXPECT_EQ(rounds.error().category, diag::ErrorCategory::Invariant);
    EXPECT_EQ(rounds.error().reason,
              "[InferMutationAliasingEffects] Potential infinite loop: A value, temporary place, or effect was not "
              "cached properly");
    // The error consists of category and reason alone. Unlike the error for an uninitialized read,
    // it points at no place in the source.
    EXPECT_FALSE(rounds.error().description.has_value());
    EXPECT_TRUE(rounds.error().details.empty());
  }
}

TEST(InferMutationAliasingEffects, ComponentParametersAndReturn) {
  auto input = before_pass("function Foo(a, b, c) { return 1; }");
  ASSERT_TRUE(input.env);
  // The last argument says whether the function is a nested one. With false, Foo stands on its own
  // and the value it returns is frozen.
  ASSERT_TRUE(zoruz_compiler_inference::infer_mutation_aliasing_effects(input.fn, *input.env, false));
  // The return's one effect: a Freeze of the returned place, even a primitive one.
  for (const auto& [id, block] : input.fn.body.blocks) {
    if (const auto* r = std::get_if<hir::terminals::Return>(&block.terminal)) {
      ASSERT_TRUE(r->effects.has_value());
      // The size has to be checked before `front()` is read, and it also catches an effect added
      // after the Freeze.
      ASSERT_EQ(r->effects->size(), 1u);
      const auto& freeze = std::get<ae::Freeze>(r->effects->front());
      EXPECT_EQ(freeze.value.identifier, r->value.identifier);
      EXPECT_EQ(freeze.reason, hir::ValueReason::JsxCaptured);
    }
  }
  // As a nested function: no Freeze on the return.
  auto nested = before_pass("function Foo(a, b, c) { return 1; }");
  // This run needs its own copy, since the first run has already written effects to the return of
  // input.fn.
  ASSERT_TRUE(zoruz_compiler_inference::infer_mutation_aliasing_effects(nested.fn, *nested.env, true));
  for (const auto& [id, block] : nested.fn.body.blocks)
    if (const auto* r = std::get_if<hir::terminals::Return>(&block.terminal)) {
      // The effects stay unset, which is not the same as being set to an empty list.
      EXPECT_FALSE(r->effects.has_value());
    }
}

TEST(InferMutationAliasingEffects, UninitializedRead) {
  Fixture f;
  const Place x = f.named("x");
  // x and y are both function types and differ in what they return. The description prints the
  // object type that x returns after the parentheses, but prints nothing there for y, which
  // returns a primitive.
  f.type(x, hir::Type::function("BuiltInThing", hir::Type::object("BuiltInArray")));
  const Place y = f.named("y");
  f.type(y, hir::Type::function("BuiltInOther", hir::Type::primitive()));
  const diag::SourceLocation loc{{7, 3, {}}, {7, 4, {}}};
  // Builds a function of one block that loads the given place. It has no parameters and nothing
  // assigns the place, so the pass meets a read without a value kind and has to fail.
  auto run = [&](const Place& read) {
    hir::HirFunction fn;
    // The location is set on a copy that serves as the operand, so the error's detail can only
    // have it from the read itself.
    Place at = read;
    at.loc = loc;
    fn.instructions.push_back(f.instr(f.temp(), hir::values::LoadLocal{at, {}}));
    hir::BasicBlock block;
    block.id = hir::BlockId(0);
    // An instruction id is an index into `fn.instructions`, so 0 means the load pushed above.
    block.instructions = {hir::InstructionId(0)};
    block.terminal = hir::terminals::Return{hir::ReturnVariant::Explicit, fn.instructions[0].lvalue, {}, {}, {}};
    fn.body.entry = block.id;
    fn.body.blocks.insert({block.id, block});
    return zoruz_compiler_inference::infer_mutation_aliasing_effects(fn, *f.env, false);
  };
  // The error is the pass's one diagnostic.
  auto diagnostic = [](const zoruz_compiler_inference::PassResult& r) -> const diag::CompilerDiagnostic* {
    // Null stands for a successful run, for a number of details other than one and for a detail of
    // another type. Any other pointer leads into the result it was given and is good only while
    // that result is kept.
    if (r || r.error().details.size() != 1) return nullptr;
    return std::get_if<diag::CompilerDiagnostic>(&r.error().details.front());
  };
  auto r = run(x);
  ASSERT_FALSE(r);
  const auto* error = diagnostic(r);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->category, diag::ErrorCategory::Invariant);
  EXPECT_EQ(error->reason, "[InferMutationAliasingEffects] Expected value kind to be initialized");
  // The number after the dollar sign is the id that the fixture gave the identifier, so the
  // expected text is put together from it.
  EXPECT_EQ(*error->description, "<unknown> x$" + std::to_string(x.identifier.value) +
                                     ":TFunction<BuiltInThing>():  :TObject<BuiltInArray>");
  ASSERT_EQ(error->details.size(), 1u);
  EXPECT_EQ(std::get<diag::DiagnosticErrorDetail>(error->details[0]).message, "this is uninitialized");
  EXPECT_EQ(std::get<diag::DiagnosticErrorDetail>(error->details[0]).loc, loc);
  // Assigning to `r` replaces the result that `error` points into, so the pointer has to be
  // fetched again before it is next used.
  r = run(y);
  ASSERT_FALSE(r);
  error = diagnostic(r);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(*error->description, "<unknown> y$" + std::to_string(y.identifier.value) + ":TFunction<BuiltInOther>()");
}

TEST(InferMutationAliasingEffects, UnreachableBlockKeepsItsEffects) {
  Fixture f;
  hir::HirFunction fn;
  const Place a = f.temp(), b = f.temp();
  fn.instructions.push_back(f.instr(a, hir::values::Primitive{hir::PrimitiveValue{1.0}, {}}));
  fn.instructions.push_back(f.instr(b, hir::values::Primitive{hir::PrimitiveValue{2.0}, {}}));
  // The pass gives a Create for a primitive, as the first instruction shows, and not a Render.
  // Finding the Render afterwards means that the list was left alone and not worked out again.
  const std::vector<hir::AliasingEffect> earlier{ae::Render{a}};
  fn.instructions[1].effects = earlier;
  hir::BasicBlock entry;
  entry.id = hir::BlockId(0);
  entry.instructions = {hir::InstructionId(0)};
  entry.terminal = hir::terminals::Return{hir::ReturnVariant::Explicit, a, {}, {}, {}};
  // No terminal leads here, as block 0 returns, so the analysis cannot reach this block from the
  // entry.
  hir::BasicBlock unreachable;
  unreachable.id = hir::BlockId(1);
  unreachable.instructions = {hir::InstructionId(1)};
  unreachable.terminal = hir::terminals::Return{hir::ReturnVariant::Explicit, b, {}, {}, {}};
  fn.body.blocks.insert({entry.id, entry});
  fn.body.blocks.insert({unreachable.id, unreachable});
  auto rounds = al::infer_mutation_aliasing_effects_counted(fn, *f.env, false);
  ASSERT_TRUE(rounds);
  EXPECT_EQ(*rounds, 1u);
  // The reachable instruction does get its effects, so the pass has run and has passed over the
  // other block only.
  EXPECT_EQ(f.texts(*fn.instructions[0].effects),
            std::vector<std::string>{"Create(t" + std::to_string(a.identifier.value) + ", Primitive, Other)"});
  EXPECT_EQ(fn.instructions[1].effects, earlier);
  // The terminal of the unreachable block is left alone as well: it had no effects before the run
  // and gets none.
  EXPECT_FALSE(std::get<hir::terminals::Return>(fn.body.blocks.at(hir::BlockId(1)).terminal).effects.has_value());
}

TEST(InferMutationAliasingEffects, NestedFunctionMutatingAFrozenCapture) {
  Fixture f;
  Place props = f.named("props");
  props.loc = diag::SourceLocation{{2, 3, {}}, {2, 8, {}}};
  // The nested function has props in its context. Its effects, a Mutate and a MutateConditionally
  // of that place, are written by hand below instead of being inferred from a body.
  const auto inner = f.function({props});
  (**f.env->functions.get(inner)).aliasing_effects =
      std::vector<hir::AliasingEffect>{ae::Mutate{props, std::nullopt}, ae::MutateConditionally{props}};
  hir::HirFunction fn;
  fn.fn_type = hir::ZoruzFunctionType::Component;
  // The component's parameter and the nested function's capture are the same place. As the props
  // of a component it is frozen by the time the function expression is reached, and this turns the
  // Mutate into an error.
  fn.params = {props};
  const Place lvalue = f.temp();
  fn.instructions.push_back(f.instr(
      lvalue,
      hir::values::FunctionExpression{{}, {}, hir::FunctionExpressionType::ArrowFunctionExpression, inner, {}}));
  hir::BasicBlock block;
  block.instructions = {hir::InstructionId(0)};
  block.terminal = hir::terminals::Return{hir::ReturnVariant::Explicit, lvalue, {}, {}, {}};
  fn.body.blocks.insert({block.id, block});
  ASSERT_TRUE(zoruz_compiler_inference::infer_mutation_aliasing_effects(fn, *f.env, false));
  const auto& effects = *fn.instructions[0].effects;
  // Has to stop the test on failure, since the first two effects are read by index below.
  ASSERT_GE(effects.size(), 2u);
  // The definite Mutate of a frozen value becomes a MutateFrozen with its own diagnostic, ahead of
  // the CreateFunction. The conditional one adds no second error, as the CreateFunction follows at
  // once.
  const auto& frozen = std::get<ae::MutateFrozen>(effects[0]);
  EXPECT_EQ(frozen.error->reason, "This value cannot be modified");
  EXPECT_EQ(std::get<diag::DiagnosticErrorDetail>(frozen.error->details.at(0)).message, "`props` cannot be modified");
  EXPECT_EQ(std::get<diag::DiagnosticErrorDetail>(frozen.error->details.at(0)).loc, props.loc);
  EXPECT_TRUE(std::holds_alternative<ae::CreateFunction>(effects[1]));
}

TEST(InferMutationAliasingEffects, PropsRestOnlyReadIsFrozen) {
  // Gives the kinds of the Create effects on destructuring instructions, in order. If the
  // compilation or the pass fails, the list is empty and matches none of the expected ones.
  auto effects_of = [](const std::string& source) {
    auto input = before_pass(source);
    std::vector<std::string> creates;
    Fixture names;
    if (!input.env) return creates;
    if (!zoruz_compiler_inference::infer_mutation_aliasing_effects(input.fn, *input.env, false)) return creates;
    for (const auto& instruction : input.fn.instructions) {
      // Other instructions create values too, the JSX for one, and would add entries that do not
      // belong to a pattern.
      if (!std::holds_alternative<hir::values::Destructure>(instruction.value) || !instruction.effects) continue;
      for (const auto& effect : *instruction.effects)
        if (const auto* c = std::get_if<ae::Create>(&effect))
          creates.push_back(std::string(al::variant_name(c->value)));
    }
    return creates;
  };
  // The first entry is a, taken out of the frozen props, and the second is rest. Loading a
  // property of rest counts as a read, so rest can be created as Frozen.
  EXPECT_EQ(effects_of("function Foo(props) { const {a, ...rest} = props; return <div a={a}>{rest.b}</div>; }"),
            (std::vector<std::string>{"Frozen", "Frozen"}));
  // An unknown function may change what it is given, so passing rest to g is more than a read and
  // rest becomes Mutable. In the case after this one, the second pattern takes b out of a mutable
  // rest and adds no Create, so that list has two entries as well.
  EXPECT_EQ(effects_of("function Foo(props) { const {a, ...rest} = props; g(rest); return a; }"),
            (std::vector<std::string>{"Frozen", "Mutable"}));
  // Taken apart again, the rest hands out values that may be modified.
  EXPECT_EQ(effects_of("function Foo(props) { const {a, ...rest} = props; const {b} = rest; b.x = 1; return a; }"),
            (std::vector<std::string>{"Frozen", "Mutable"}));
}

}  // namespace

}  // namespace infer_mutation_aliasing_effects_test_file
