// Effect application: what each effect does to the state and what reaches the instruction, the
// forbidden mutations with their diagnostics (frozen, maybe-frozen, global, hoisted variables
// read before their declaration, the ref hint) and function values.
#include <gtest/gtest.h>

#include "aliasing_fixture.h"

namespace apply_effect_test_file {

namespace {

using namespace aliasing_fixture;
namespace ae = zoruz_compiler_hir::aliasing;
namespace diag = zoruz_compiler_diagnostics;
using hir::Place;
using hir::ValueKind;
using hir::ValueReason;
using Strings = std::vector<std::string>;

// Feeds single effects through al::apply_effect against one inference state and context, and
// compares the effects that come out, as text, with the expected ones. A test names places, gives
// them a value kind with set, then calls run, which starts a fresh instruction but keeps state and
// context, so earlier runs can influence later ones. When a run emits a rejected mutation,
// error_of reads the diagnostic which that effect carries. The tests go from mutations through
// hoisted variables, captures and assignments to function values.
struct Apply : Fixture {
  al::InferenceContext context;
  al::InferenceState state;
  al::InitializedSet initialized;
  std::vector<hir::AliasingEffect> effects;

  // Stores one abstract value under the shifted id, then points the identifier at it. Without
  // explicit reasons the value carries Other, which leads to the general description in a
  // diagnostic.
  void set(const Place& place, ValueKind kind, al::ValueId id,
           std::initializer_list<ValueReason> reasons = {ValueReason::Other}) {
    // Hand-made ids stay clear of the ones the environment's counter hands out.
    state.initialize(id + 100000, al::AbstractValue{kind, al::ReasonSet(reasons)});
    state.define(place.identifier, id + 100000);
  }
  // The effects that reach the instruction for one effect, in a fresh instruction.
  Strings run(hir::AliasingEffect effect) {
    // The set records what the current instruction has created. If it survived from the previous
    // run, a second Assign to the same destination would fail as a re-initialization.
    initialized.clear();
    effects.clear();
    auto r = al::apply_effect(context, state, std::move(effect), initialized, effects, *env);
    if (!r) return {"error: " + r.error().reason};
    return texts(effects);
  }
  // Do not hold the returned reference past the next run, which clears effects; a test that needs
  // the diagnostic longer takes a copy. at throws std::out_of_range when the run emitted too few
  // effects.
  const diag::CompilerDiagnostic& error_of(std::size_t i) const {
    return std::visit(
        [](const auto& e) -> const diag::CompilerDiagnostic& {
          // The check is made per alternative at compile time: an effect with an error member
          // yields that diagnostic, and another kind yields the empty one below, so the visitor
          // compiles for the whole variant.
          if constexpr (requires { e.error; }) {
            return *e.error;
          } else {
            static const diag::CompilerDiagnostic none;
            return none;
          }
        },
        effects.at(i));
  }
};

// Detail i must be an error detail: std::get throws std::bad_variant_access for a hint, and at
// throws for a missing index.
const diag::DiagnosticErrorDetail& error_detail(const diag::CompilerDiagnostic& d, std::size_t i) {
  return std::get<diag::DiagnosticErrorDetail>(d.details.at(i));
}

TEST(ApplyEffect, MutationsByKind) {
  Apply t;
  const Place props = t.named("props");
  const Place maybe = t.named("maybe");
  const Place global = t.named("g");
  const Place local = t.named("local");
  const Place prim = t.named("n");
  const Place ref = t.named("ref");
  const Place temp = t.temp();
  // The type, not the kind, exempts ref. temp is Frozen too and is mutated with the same
  // AssignCurrentProperty reason further down, yet that mutation is rejected.
  t.type(ref, hir::Type::object("BuiltInUseRefId"));
  t.set(props, ValueKind::Frozen, 1, {ValueReason::ReactiveFunctionArgument});
  // Two reasons on one value test the choice between them: the description asserted later is the
  // JSX one, although Other is listed first.
  t.set(maybe, ValueKind::MaybeFrozen, 2, {ValueReason::Other, ValueReason::JsxCaptured});
  t.set(global, ValueKind::Global, 3, {ValueReason::Global});
  t.set(local, ValueKind::Mutable, 4);
  t.set(prim, ValueKind::Primitive, 5);
  t.set(ref, ValueKind::Frozen, 6);
  t.set(temp, ValueKind::Frozen, 7, {ValueReason::HookReturn});
  struct Row {
    std::string name;
    hir::AliasingEffect effect;
    Strings expected;
  };
  // A conditional mutation of props vanishes, whereas an unconditional one becomes MutateFrozen. A
  // maybe-frozen value is reported as MutateGlobal, just like a global.
  const std::vector<Row> rows = {
      {"mutable", ae::Mutate{local, std::nullopt}, {"Mutate(local)"}},
      {"primitive", ae::MutateTransitive{prim}, {}},
      {"conditional on frozen", ae::MutateTransitiveConditionally{props}, {}},
      {"conditional on mutable", ae::MutateConditionally{local}, {"MutateConditionally(local)"}},
      {"ref", ae::Mutate{ref, hir::MutationReason::AssignCurrentProperty}, {}},
      {"frozen", ae::Mutate{props, std::nullopt}, {"MutateFrozen(props, This value cannot be modified)"}},
      {"maybe-frozen", ae::MutateTransitive{maybe}, {"MutateGlobal(maybe, This value cannot be modified)"}},
      {"global", ae::Mutate{global, std::nullopt}, {"MutateGlobal(g, This value cannot be modified)"}},
  };
  for (const auto& row : rows) EXPECT_EQ(t.run(row.effect), row.expected) << row.name;

  // The mutation runs again because each row replaced effects; otherwise error_of(0) would read
  // what the last row left, the diagnostic for g.
  t.run(ae::Mutate{props, std::nullopt});
  EXPECT_EQ(*t.error_of(0).description,
            "Modifying component props or hook arguments is not allowed. Consider using a local variable instead");
  EXPECT_EQ(t.error_of(0).category, diag::ErrorCategory::Immutability);
  ASSERT_EQ(t.error_of(0).details.size(), 1u);
  EXPECT_EQ(error_detail(t.error_of(0), 0).message, "`props` cannot be modified");
  // The maybe-frozen value's description follows its reasons.
  t.run(ae::MutateTransitive{maybe});
  EXPECT_EQ(*t.error_of(0).description,
            "Modifying a value used previously in JSX is not allowed. Consider moving the modification before the JSX");
  t.run(ae::Mutate{global, std::nullopt});
  EXPECT_EQ(*t.error_of(0).description,
            "Modifying a variable defined outside a component or hook is not allowed. Consider using an effect");
  // A temporary is "value"; the ref hint comes with AssignCurrentProperty only.
  t.run(ae::Mutate{temp, hir::MutationReason::AssignCurrentProperty});
  ASSERT_EQ(t.error_of(0).details.size(), 2u);
  EXPECT_EQ(error_detail(t.error_of(0), 0).message, "value cannot be modified");
  EXPECT_EQ(std::get<diag::DiagnosticHintDetail>(t.error_of(0).details[1]).message,
            "Hint: If this value is a Ref (value returned by `useRef()`), rename the variable to end in \"Ref\".");
  EXPECT_EQ(*t.error_of(0).description,
            "Modifying a value returned from a hook is not allowed. Consider moving the modification into the hook "
            "where the value is constructed");
  // A value whose sole reason is Other shows the fallback description, and without
  // AssignCurrentProperty the details drop back to one.
  const Place other_temp = t.temp();
  t.set(other_temp, ValueKind::Frozen, 8);
  t.run(ae::MutateTransitive{other_temp});
  EXPECT_EQ(t.error_of(0).details.size(), 1u);
  EXPECT_EQ(*t.error_of(0).description, "This modifies a variable that Zoruz considers immutable");
}

TEST(ApplyEffect, HoistedVariableAccessedBeforeDeclaration) {
  Apply t;
  const diag::SourceLocation declared{{5, 8, {}}, {5, 9, {}}};
  const diag::SourceLocation read{{2, 10, {}}, {2, 11, {}}};
  Place x = t.named("x");
  x.loc = declared;
  t.set(x, ValueKind::Frozen, 1);
  // The hoisted map is keyed by declaration id, not by identifier, so the key comes from the
  // environment's identifier table.
  const auto declaration = (*t.env->identifiers.get(x.identifier))->declaration_id;
  Place earlier = x;
  earlier.loc = read;
  t.context.hoisted_context_declarations[declaration] = earlier;
  ASSERT_EQ(t.run(ae::Mutate{x, std::nullopt}),
            Strings{"MutateFrozen(x, Cannot access variable before it is declared)"});
  const auto two = t.error_of(0);
  EXPECT_EQ(*two.description,
            "`x` is accessed before it is declared, which prevents the earlier access from updating when this value "
            "changes over time");
  ASSERT_EQ(two.details.size(), 2u);
  // The early read comes at index 0 and the declaration at index 1; the two locations prove that
  // they are not swapped.
  EXPECT_EQ(error_detail(two, 0).loc, read);
  EXPECT_EQ(error_detail(two, 0).message, "`x` accessed before it is declared");
  EXPECT_EQ(error_detail(two, 1).loc, declared);
  EXPECT_EQ(error_detail(two, 1).message, "`x` is declared here");

  // The earlier read at the same location: one detail. (A fresh context: the first diagnostic of
  // an effect key is the one that stays.)
  t.context = {};
  t.context.hoisted_context_declarations[declaration] = x;
  t.run(ae::Mutate{x, std::nullopt});
  ASSERT_EQ(t.error_of(0).details.size(), 1u);
  EXPECT_EQ(error_detail(t.error_of(0), 0).message, "`x` is declared here");

  // No read recorded, on a temporary: "This variable" and "variable".
  t.context = {};
  const Place temp = t.temp();
  t.set(temp, ValueKind::MaybeFrozen, 2);
  // A key with no place behind it is not the same as a missing key: the variable still counts as
  // hoisted and gets the early-access message, but there is no earlier location to show.
  t.context.hoisted_context_declarations[(*t.env->identifiers.get(temp.identifier))->declaration_id] = std::nullopt;
  t.run(ae::Mutate{temp, std::nullopt});
  EXPECT_EQ(*t.error_of(0).description,
            "This variable is accessed before it is declared, which prevents the earlier access from updating when "
            "this value changes over time");
  ASSERT_EQ(t.error_of(0).details.size(), 1u);
  EXPECT_EQ(error_detail(t.error_of(0), 0).message, "variable is declared here");
}

TEST(ApplyEffect, CapturesAndAliases) {
  Apply t;
  const Place maybe = t.named("maybe");
  const Place local = t.named("local");
  const Place ctx = t.named("ctx");
  const Place prim = t.named("n");
  const Place into = t.named("into");
  t.set(maybe, ValueKind::MaybeFrozen, 1);
  t.set(local, ValueKind::Mutable, 2);
  t.set(ctx, ValueKind::Context, 3);
  t.set(prim, ValueKind::Primitive, 4);
  t.set(into, ValueKind::Mutable, 5);
  struct Row {
    std::string name;
    hir::AliasingEffect effect;
    Strings expected;
  };
  // Both kinds decide the outcome of a Capture: a context value on either side weakens it to
  // MaybeAlias, a primitive on either side removes it, and a maybe-frozen source turns it into a
  // read. The last row fails because Alias needs a destination created earlier in the same
  // instruction: into has a value in the state, but run has just cleared the initialized set.
  const std::vector<Row> rows = {
      {"maybe-frozen source", ae::Capture{maybe, into}, {"ImmutableCapture(maybe -> into)"}},
      {"mutable into context", ae::Capture{local, ctx}, {"MaybeAlias(local -> ctx)"}},
      {"mutable into mutable", ae::Capture{local, into}, {"Capture(local -> into)"}},
      {"context into mutable", ae::Capture{ctx, into}, {"MaybeAlias(ctx -> into)"}},
      {"primitive maybe-alias survives", ae::MaybeAlias{prim, into}, {"MaybeAlias(n -> into)"}},
      {"primitive capture dropped", ae::Capture{prim, into}, {}},
      {"into primitive", ae::Capture{local, prim}, {}},
      {"alias into uninitialized",
       ae::Alias{local, into},
       {"error: [InferMutationAliasingEffects] Expected destination to already be initialized within this "
        "instruction"}},
  };
  for (const auto& row : rows) EXPECT_EQ(t.run(row.effect), row.expected) << row.name;
}

TEST(ApplyEffect, AssignsAndCreates) {
  Apply t;
  const Place prim = t.named("n");
  const Place frozen = t.named("props");
  const Place hook = t.named("h");
  const Place into = t.named("into");
  t.set(prim, ValueKind::Primitive, 1);
  t.set(frozen, ValueKind::Frozen, 2, {ValueReason::ReactiveFunctionArgument});
  t.set(hook, ValueKind::Frozen, 3, {ValueReason::Other, ValueReason::HookReturn});
  // From a primitive: nothing pushed, a primitive value, the same id on a second visit.
  EXPECT_EQ(t.run(ae::Assign{prim, into}), Strings{});
  // Saved before the second run, which may define into again because run clears the initialized
  // set, and which has to arrive at the same value ids rather than a new one.
  const auto first = t.state.values_of(into.identifier);
  EXPECT_EQ(t.state.kind(into.identifier).kind, ValueKind::Primitive);
  t.run(ae::Assign{prim, into});
  EXPECT_EQ(t.state.values_of(into.identifier), first);
  EXPECT_EQ(t.run(ae::Assign{frozen, into}), Strings{"ImmutableCapture(props -> into)"});
  EXPECT_EQ(t.state.kind(into.identifier).reason.items(), std::vector{ValueReason::ReactiveFunctionArgument});
  // Two initializations of one identifier in one instruction.
  t.initialized.clear();
  t.effects.clear();
  // Calls apply_effect directly, since run would clear the initialized set between the two effects
  // and hide the conflict. Create enters into in the set, and the Assign then finds it there.
  ASSERT_TRUE(al::apply_effect(t.context, t.state, ae::Create{into, ValueKind::Mutable, ValueReason::Other},
                               t.initialized, t.effects, *t.env));
  auto again = al::apply_effect(t.context, t.state, ae::Assign{prim, into}, t.initialized, t.effects, *t.env);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().reason, "[InferMutationAliasingEffects] Cannot re-initialize variable within an instruction");
  EXPECT_EQ(again.error().category, diag::ErrorCategory::Invariant);
  // CreateFrom a frozen value picks its first reason that is not Other.
  EXPECT_EQ(t.run(ae::CreateFrom{hook, into}),
            (Strings{"Create(into, Frozen, HookReturn)", "ImmutableCapture(h -> into)"}));
  // A primitive source leaves no link behind, so the Create stands without the ImmutableCapture of
  // the frozen case.
  EXPECT_EQ(t.run(ae::CreateFrom{prim, into}), Strings{"Create(into, Primitive, Other)"});
  const Place local = t.named("local");
  t.set(local, ValueKind::Mutable, 9);
  EXPECT_EQ(t.run(ae::CreateFrom{local, into}), Strings{"CreateFrom(local -> into)"});
}

TEST(ApplyEffect, FunctionValues) {
  Apply t;
  Place props = t.named("props");
  Place local = t.named("local");
  t.set(props, ValueKind::Frozen, 1);
  t.set(local, ValueKind::Mutable, 2);
  const Place fnv = t.named("fn");
  // Set before the places are copied into the functions' captures below; a later change would not
  // reach those copies.
  props.effect = hir::Effect::Capture;
  local.effect = hir::Effect::Capture;
  // Capturing only frozen values: a frozen function, its captures become reads.
  const auto frozen_fn = t.function({props, props});
  // props is captured twice and gives two ImmutableCapture effects: duplicates are not merged.
  EXPECT_EQ(t.run(ae::CreateFunction{{props, props}, fnv, frozen_fn}),
            (Strings{"CreateFunction(fn, [props, props])", "ImmutableCapture(props -> fn)",
                     "ImmutableCapture(props -> fn)"}));
  EXPECT_EQ(t.state.kind(fnv.identifier).kind, ValueKind::Frozen);
  // The change to Read is made in the function held by the environment, so the test looks it up
  // again by its id.
  for (const auto& place : (**t.env->functions.get(frozen_fn)).context) EXPECT_EQ(place.effect, hir::Effect::Read);
  // Capturing a mutable value: a mutable function, and the capture stays.
  const Place other = t.named("other");
  const auto mutable_fn = t.function({local});
  EXPECT_EQ(t.run(ae::CreateFunction{{local}, other, mutable_fn}),
            (Strings{"CreateFunction(other, [local])", "Capture(local -> other)"}));
  EXPECT_EQ(t.state.kind(other.identifier).kind, ValueKind::Mutable);
  EXPECT_EQ((**t.env->functions.get(mutable_fn)).context[0].effect, hir::Effect::Capture);
  EXPECT_EQ(t.context.function_values.size(), 2u);
  // Freezing the function freezes what it captures.
  EXPECT_EQ(t.run(ae::Freeze{other, ValueReason::JsxCaptured}), Strings{"Freeze(other, JsxCaptured)"});
  // The emitted Freeze names other alone, so the state is where the freeze of local shows: its
  // kind goes from Mutable to Frozen.
  EXPECT_EQ(t.state.kind(local.identifier).kind, ValueKind::Frozen);
}

}  // namespace

}  // namespace apply_effect_test_file
