// Calls: the five sources of a call's effects in their order (a local function substituted, two
// possible callees, an unknown callee, a configured signature with fewer arguments, an
// incompatible library), the substitution's fit and spread rules, and the effects of a call
// through a legacy signature with their diagnostics.
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "aliasing_fixture.h"

namespace call_signatures_test_file {

namespace {

using namespace aliasing_fixture;
namespace ae = zoruz_compiler_hir::aliasing;
namespace cfg = zoruz_compiler_hir::object_shape::config;
namespace diag = zoruz_compiler_diagnostics;
using hir::Effect;
using hir::Place;
using hir::ValueKind;
using hir::ValueReason;
using hir::object_shape::FunctionSignature;
using Strings = std::vector<std::string>;

// Builds calls and checks which source supplies their effects: a known local function, a
// configured or legacy signature, or the defaults for an unknown callee. A test gives places their
// kinds with set, makes an Apply with call and reads the resulting texts from apply; the legacy
// edge cases ask al::legacy_signature_effects directly. Context and state live as long as the
// fixture, so repeated calls show what is cached, and tests reset one or both to separate their
// cases. The named places are made in a fixed order, so two fixtures agree on their identifiers.
struct Calls : Fixture {
  using Fixture::Fixture;
  al::InferenceContext context;
  al::InferenceState state;
  Place out = named("out");
  Place callee = named("f");
  Place a = named("a");
  Place b = named("b");

  // The shifted id is also the key for function_values: set(callee, ..., 7) goes with
  // function_values[100007].
  void set(const Place& place, ValueKind kind, al::ValueId id) {
    // Hand-made ids stay clear of the ones the environment's counter hands out.
    state.initialize(id + 100000, al::AbstractValue{kind, al::ReasonSet{ValueReason::Other}});
    state.define(place.identifier, id + 100000);
  }
  // Makes a plain call. The callee fills the first two operand slots, so the default effects list
  // f twice. The flag true lets the call mutate the callee itself; the method call in
  // UnknownCalleeDefaults passes false and gets no conditional mutation of f.
  ae::Apply call(std::vector<hir::ArrayElement> args, std::optional<FunctionSignature> signature = std::nullopt) {
    return ae::Apply{callee, callee, true, std::move(args), out, std::move(signature), std::nullopt};
  }
  // The effects that reach the instruction, or the error's reason.
  Strings apply(ae::Apply effect) {
    // A fresh set and vector make each call a new instruction, so out can be created again, while
    // context and state carry over.
    al::InitializedSet initialized;
    std::vector<hir::AliasingEffect> effects;
    auto r = al::apply_effect(context, state, std::move(effect), initialized, effects, *env);
    if (!r) return {"error: " + r.error().reason};
    return texts(effects);
  }
};

TEST(CallSignatures, LocalFunctionIsSubstituted) {
  Calls c;
  c.set(c.a, ValueKind::Mutable, 100);
  const Place p = c.named("p");
  const auto fn = c.function({}, {p});
  // Taken by reference so that the effects assigned below land in the environment's own function,
  // from which the signature is built.
  auto& lowered = **c.env->functions.get(fn);
  lowered.aliasing_effects =
      std::vector<hir::AliasingEffect>{ae::Create{lowered.returns, ValueKind::Mutable, ValueReason::Other},
                                       ae::Capture{p, lowered.returns}, ae::Mutate{p, std::nullopt}};
  c.set(c.callee, ValueKind::Mutable, 7);
  // Ties the callee's single value to fn. The substitution then maps p to a and the function's
  // return place to out, so Capture(p -> returns) becomes Capture(a -> out).
  c.context.function_values[100007] = fn;
  EXPECT_EQ(c.apply(c.call({c.a, c.b})), (Strings{"MutateTransitiveConditionally(f)", "Create(out, Mutable, Other)",
                                                  "Capture(a -> out)", "Mutate(a)"}));
  // The signature was built once, with a fresh rest identifier for the surplus argument.
  ASSERT_TRUE(c.context.function_signature_cache.contains(fn));
  // Copied now and compared after the second call: building the signature again would make another
  // fresh identifier, so equality shows that the cached one was used.
  const auto rest = c.context.function_signature_cache.at(fn).rest;
  EXPECT_TRUE(rest.has_value());
  // Clears the state but keeps the cache and the function_values entry in context. The callee must
  // get id 7 again to match the key 100007.
  c.state = {};
  c.set(c.a, ValueKind::Mutable, 100);
  c.set(c.callee, ValueKind::Mutable, 7);
  c.apply(c.call({c.a}));
  EXPECT_EQ(c.context.function_signature_cache.at(fn).rest, rest);

  // Fewer arguments than parameters: the substitution does not fit and the call takes the
  // default effects of an unknown callee.
  c.state = {};
  c.set(c.callee, ValueKind::Mutable, 7);
  // f appears twice, as receiver and as callee, with no Capture between the two because they are
  // the same identifier.
  EXPECT_EQ(c.apply(c.call({})),
            (Strings{"Create(out, Mutable, Other)", "MutateTransitiveConditionally(f)", "MaybeAlias(f -> out)",
                     "MutateTransitiveConditionally(f)", "MaybeAlias(f -> out)"}));
}

TEST(CallSignatures, NestedFunctionWithCreateFunctionIsNotSubstituted) {
  Calls c;
  const auto fn = c.function({});
  auto& lowered = **c.env->functions.get(fn);
  lowered.aliasing_effects = std::vector<hir::AliasingEffect>{ae::CreateFunction{{}, lowered.returns, fn}};
  al::AliasingSignature signature = *al::signature_from_function_expression(*c.env, fn);
  auto substituted = al::substitute_aliasing_signature(*c.env, signature, c.out, c.callee, {}, {}, std::nullopt);
  // There are two layers: the outer result says that no error occurred, and the optional inside
  // says whether the signature fits. Not fitting is an ordinary outcome, after which a call can
  // take its effects from elsewhere.
  ASSERT_TRUE(substituted);
  EXPECT_FALSE(substituted->has_value());
}

TEST(CallSignatures, TwoPossibleCalleesTakeTheDefaultEffects) {
  Calls c;
  const auto fn = c.function({});
  (**c.env->functions.get(fn)).aliasing_effects = std::vector<hir::AliasingEffect>{};
  c.set(c.callee, ValueKind::Mutable, 7);
  // Gives f a second possible value. It is initialized before it joins the callee's set, so that
  // the set refers to a value the state knows.
  c.state.initialize(100008, al::default_abstract_value());
  c.state.variables[c.callee.identifier].insert(100008);
  c.context.function_values[100007] = fn;
  // Both values lead to the same function and the call is still not substituted: the number of
  // values counts, not the number of distinct functions.
  c.context.function_values[100008] = fn;
  // fn has an empty effect list, so a substitution could not have yielded this Create; it comes
  // from the defaults.
  EXPECT_EQ(c.apply(c.call({})).front(), "Create(out, Mutable, Other)");
  EXPECT_TRUE(c.context.function_signature_cache.empty());
}

TEST(CallSignatures, UnknownCalleeDefaults) {
  Calls c;
  const Place xs = c.named("xs");
  const Place obj = c.named("obj");
  for (const auto& p : {c.a, c.callee, xs, obj}) c.set(p, ValueKind::Mutable, 10 + p.identifier.value);
  // The same identifier twice: no capture between the two; a spread captures into itself too.
  auto call = c.call({c.a, c.a});
  // The operands f, f, a and a give one Create and then four effects each, 17 in all: a
  // conditional mutation, a MaybeAlias to out, and captures into the two operands that have
  // another identifier.
  EXPECT_EQ(c.texts(al::unknown_callee_effects(*c.env, call)),
            (Strings{"Create(out, Mutable, Other)", "MutateTransitiveConditionally(f)", "MaybeAlias(f -> out)",
                     "Capture(f -> a)", "Capture(f -> a)", "MutateTransitiveConditionally(f)", "MaybeAlias(f -> out)",
                     "Capture(f -> a)", "Capture(f -> a)", "MutateTransitiveConditionally(a)", "MaybeAlias(a -> out)",
                     "Capture(a -> f)", "Capture(a -> f)", "MutateTransitiveConditionally(a)", "MaybeAlias(a -> out)",
                     "Capture(a -> f)", "Capture(a -> f)"}));
  // A method call with obj as receiver. The spread xs is conditionally mutated twice, once for its
  // iteration and once as an operand, while f is not mutated because the flag is false.
  ae::Apply method{obj, c.callee, false, {hir::SpreadPlace{xs}}, c.out, std::nullopt, std::nullopt};
  EXPECT_EQ(c.texts(al::unknown_callee_effects(*c.env, method)),
            (Strings{"Create(out, Mutable, Other)", "MutateTransitiveConditionally(obj)", "MaybeAlias(obj -> out)",
                     "Capture(obj -> f)", "Capture(obj -> xs)", "MaybeAlias(f -> out)", "Capture(f -> obj)",
                     "Capture(f -> xs)", "MutateTransitiveConditionally(xs)", "MutateTransitiveConditionally(xs)",
                     "MaybeAlias(xs -> out)", "Capture(xs -> obj)", "Capture(xs -> f)", "Capture(xs -> xs)"}));
}

// An unknown callee's captures between operands, held as rows, stand for the effects applying
// the call's default effects one by one gives: operands of every kind, some repeated, a ref among
// them in every other round (its conditional mutation is dropped whatever its kind), a method call
// and a call of the callee itself.
TEST(CallSignatures, UnknownCalleeRowsStandForTheEffectsAppliedOneByOne) {
  const ValueKind kinds[] = {ValueKind::Mutable,     ValueKind::Context,   ValueKind::Frozen,
                             ValueKind::MaybeFrozen, ValueKind::Primitive, ValueKind::Global};
  // The fixed seed draws the same sequence on each run, so a failing round can be repeated. It
  // must not be zero, or the shifts and xors below would yield nothing but zeros.
  std::uint64_t seed = 88172645463325252ull;
  // Takes one xorshift step and returns a number from 0 to bound - 1; bound is a divisor and must
  // not be zero.
  auto next = [&](std::uint32_t bound) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return static_cast<std::uint32_t>(seed % bound);
  };
  // Counts the CaptureRow effects over all 200 rounds, not the rounds that have one.
  int with_rows = 0;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    // Each way of applying the call needs its own context and state, because applying effects
    // changes them and the first way would influence the second.
    Calls rows;
    Calls one_by_one;
    std::vector<Place> pool;
    // The same names in both fixtures, so that both environments hold the same identifiers.
    for (int i = 0; i < 8; ++i) {
      pool.push_back(rows.named(fmt::format("v{}", i)));
      EXPECT_EQ(one_by_one.named(fmt::format("v{}", i)), pool.back());
    }
    std::vector<ValueKind> pool_kinds;
    // The kinds are drawn once, ahead of the loop over the two fixtures; drawing them inside it
    // would give the fixtures different kinds.
    for (std::size_t i = 0; i < pool.size(); ++i) pool_kinds.push_back(kinds[next(6)]);
    const ValueKind callee_kind = kinds[next(6)];
    const ValueKind receiver_kind = kinds[next(6)];
    const Place receiver = rows.named("obj");
    EXPECT_EQ(one_by_one.named("obj"), receiver);
    std::vector<hir::ArrayElement> args;
    const std::uint32_t count = next(7);
    // Places are drawn with replacement, 0 to 6 arguments from a pool of 8, so one can repeat and
    // v0, the possible ref, can be absent.
    for (std::uint32_t i = 0; i < count; ++i) args.emplace_back(pool[next(static_cast<std::uint32_t>(pool.size()))]);
    const bool method = next(2) == 0;
    // Places made by rows also serve one_by_one, since both made theirs in the same order. The
    // pool takes the ids 100010 to 100017, clear of 100001 for the callee and 100002 for the
    // receiver.
    for (Calls* c : {&rows, &one_by_one}) {
      if (round % 2 == 0) c->type(pool[0], hir::Type::object("BuiltInUseRefId"));
      for (std::size_t i = 0; i < pool.size(); ++i) c->set(pool[i], pool_kinds[i], 10 + static_cast<al::ValueId>(i));
      c->set(rows.callee, callee_kind, 1);
      c->set(receiver, receiver_kind, 2);
    }
    ae::Apply call = method ? ae::Apply{receiver, rows.callee, false, args, rows.out, std::nullopt, std::nullopt}
                            : ae::Apply{rows.callee, rows.callee, true, args, rows.out, std::nullopt, std::nullopt};
    al::InitializedSet initialized;
    std::vector<hir::AliasingEffect> grouped;
    ASSERT_TRUE(al::apply_effect(rows.context, rows.state, call, initialized, grouped, *rows.env));
    with_rows +=
        std::ranges::count_if(grouped, [](const auto& e) { return std::holds_alternative<ae::CaptureRow>(e); });
    // One set and one output vector span the loop because the default effects belong to a single
    // instruction, as they do when the call is applied whole.
    al::InitializedSet initialized_one;
    std::vector<hir::AliasingEffect> applied;
    for (auto& effect : al::unknown_callee_effects(*one_by_one.env, *call))
      ASSERT_TRUE(al::apply_effect(one_by_one.context, one_by_one.state, std::move(effect), initialized_one, applied,
                                   *one_by_one.env));
    // The names come from rows for both lists, which works because the identifiers agree. The
    // comparison covers order too, so a row must stand where the captures it replaces would be.
    EXPECT_EQ(rows.texts(grouped), rows.texts(applied));
  }
  // Without this check the comparison could pass with no row produced, and the test would show
  // nothing about rows.
  EXPECT_GT(with_rows, 100);
}

// Describes effects over names that are bound at the call: @a and @b to the arguments in order,
// @returns to out. The Mutate of @b sits in the middle, so a call with one argument shows that an
// unbound name drops its own effect and not the later ones.
FunctionSignature configured_signature() {
  FunctionSignature signature;
  hir::object_shape::AliasingSignatureConfig config;
  config.receiver = "@receiver";
  config.params = {"@a", "@b"};
  config.returns = "@returns";
  config.temporaries = {"@tmp"};
  config.effects = {cfg::Create{"@returns", ValueKind::Mutable, ValueReason::Other}, cfg::Capture{"@a", "@returns"},
                    cfg::Mutate{"@b"}, cfg::Create{"@tmp", ValueKind::Mutable, ValueReason::Other},
                    cfg::Capture{"@tmp", "@returns"}};
  signature.aliasing = config;
  return signature;
}

TEST(CallSignatures, ConfiguredSignatureWithFewerArguments) {
  Calls c;
  c.set(c.a, ValueKind::Mutable, 100);
  c.set(c.callee, ValueKind::Mutable, 7);
  auto effects = c.apply(c.call({c.a}, configured_signature()));
  // Five configured effects less the Mutate of @b leave four. The assertion stops the test before
  // the indexing below could run past the end.
  ASSERT_EQ(effects.size(), 4u);
  EXPECT_EQ(effects[0], "Create(out, Mutable, Other)");
  EXPECT_EQ(effects[1], "Capture(a -> out)");
  // The unbound second parameter's Mutate produces nothing; the temporary is made once per call.
  ASSERT_EQ(c.context.configured_temporaries.size(), 1u);
  const auto temporary = c.name(c.context.configured_temporaries.begin()->second);
  EXPECT_EQ(effects[2], "Create(" + temporary + ", Mutable, Other)");
  EXPECT_EQ(effects[3], "Capture(" + temporary + " -> out)");
  // The context stays, so equal texts in the second call show that the temporary was reused and
  // not made anew.
  c.state = {};
  c.set(c.a, ValueKind::Mutable, 100);
  c.set(c.callee, ValueKind::Mutable, 7);
  EXPECT_EQ(c.apply(c.call({c.a}, configured_signature())), effects);
  EXPECT_EQ(c.context.configured_temporaries.size(), 1u);
}

// The surplus arguments gather under the rest name in order, and a name bound twice keeps the
// last binding.
TEST(CallSignatures, ConfiguredRestGathersTheSurplusInOrder) {
  Calls c;
  const Place x = c.named("x");
  c.set(c.a, ValueKind::Mutable, 100);
  c.set(c.b, ValueKind::Mutable, 101);
  c.set(x, ValueKind::Mutable, 102);
  c.set(c.callee, ValueKind::Mutable, 7);
  FunctionSignature signature;
  hir::object_shape::AliasingSignatureConfig config;
  config.receiver = "@receiver";
  config.params = {"@a"};
  config.rest = "@rest";
  config.returns = "@returns";
  config.effects = {cfg::Create{"@returns", ValueKind::Mutable, ValueReason::Other}, cfg::Capture{"@rest", "@returns"},
                    cfg::Capture{"@a", "@returns"}};
  signature.aliasing = config;
  // @a binds b, and @rest gathers x and then a. The effect on @rest is configured first, so it
  // expands into two captures ahead of the one from b.
  EXPECT_EQ(c.apply(c.call({c.b, x, c.a}, signature)),
            (Strings{"Create(out, Mutable, Other)", "Capture(x -> out)", "Capture(a -> out)", "Capture(b -> out)"}));
  c.state = {};
  c.context = {};
  c.set(c.a, ValueKind::Mutable, 100);
  c.set(c.b, ValueKind::Mutable, 101);
  c.set(c.callee, ValueKind::Mutable, 7);
  // For the arguments a and b, @a binds a and then b, so the single Capture yields b. Nothing is
  // left over for @rest.
  config.params = {"@a", "@a"};
  config.effects = {cfg::Create{"@returns", ValueKind::Mutable, ValueReason::Other}, cfg::Capture{"@a", "@returns"}};
  // The signature holds its own copy of config, so the edits above take effect with this
  // assignment.
  signature.aliasing = config;
  EXPECT_EQ(c.apply(c.call({c.a, c.b}, signature)), (Strings{"Create(out, Mutable, Other)", "Capture(b -> out)"}));
}

TEST(CallSignatures, IncompatibleLibraryFailsFirst) {
  Calls c;
  // Set before call copies the callee, because the diagnostic takes its location from that copy.
  c.callee.loc = diag::SourceLocation{{4, 2, {}}, {4, 9, {}}};
  auto signature = configured_signature();
  signature.known_incompatible = "useForm is known to be incompatible";
  al::InitializedSet initialized;
  std::vector<hir::AliasingEffect> effects;
  auto r = al::apply_effect(c.context, c.state, c.call({}, signature), initialized, effects, *c.env);
  ASSERT_FALSE(r);
  const auto& d = r.error();
  EXPECT_EQ(d.category, diag::ErrorCategory::IncompatibleLibrary);
  EXPECT_EQ(d.reason, "Use of incompatible library");
  EXPECT_EQ(*d.description,
            "This API returns functions which cannot be memoized without leading to stale UI. To prevent this, by "
            "default Razoz Edavadur will skip memoizing this component/hook. However, you may see issues if values "
            "from this API are passed to other components/hooks that are memoized");
  ASSERT_EQ(d.details.size(), 1u);
  const auto& detail = std::get<diag::DiagnosticErrorDetail>(d.details[0]);
  EXPECT_EQ(detail.loc, c.callee.loc);
  EXPECT_EQ(detail.message, "useForm is known to be incompatible");
  // The failure comes before the first effect: not even the configured Create of out has been
  // pushed.
  EXPECT_TRUE(effects.empty());
}

TEST(CallSignatures, SpreadIntoAFrozenParameter) {
  Calls c;
  const Place xs = c.named("xs");
  // Shares the identifier of xs but has its own location, so the checks below can tell that the
  // diagnostic points at the spread.
  Place spread = xs;
  spread.loc = diag::SourceLocation{{6, 10, {}}, {6, 15, {}}};
  FunctionSignature signature;
  hir::object_shape::AliasingSignatureConfig config;
  config.receiver = "@receiver";
  config.rest = "@rest";
  config.returns = "@returns";
  config.effects = {cfg::Freeze{"@rest", ValueReason::HookCaptured}};
  signature.aliasing = config;
  // A known array: its iteration cannot mutate it, so the freeze applies.
  c.type(xs, hir::Type::object("BuiltInArray"));
  c.set(xs, ValueKind::Mutable, 5);
  EXPECT_EQ(c.apply(c.call({hir::SpreadPlace{spread}}, signature)), Strings{"Freeze(xs, HookCaptured)"});
  // Untyped, it is the Todo.
  c.type(xs, hir::Type::poly());
  al::InitializedSet initialized;
  std::vector<hir::AliasingEffect> effects;
  auto r =
      al::apply_effect(c.context, c.state, c.call({hir::SpreadPlace{spread}}, signature), initialized, effects, *c.env);
  ASSERT_FALSE(r);
  // Compares the whole diagnostic with the one from the shared builder; the checks that follow pin
  // its texts, which this comparison alone would leave open.
  EXPECT_EQ(r.error(), al::spread_hook_argument_diagnostic(spread.loc));
  EXPECT_EQ(r.error().category, diag::ErrorCategory::Todo);
  EXPECT_EQ(r.error().reason, "Support spread syntax for hook arguments");
  ASSERT_EQ(r.error().details.size(), 1u);
  EXPECT_EQ(std::get<diag::DiagnosticErrorDetail>(r.error().details[0]).message,
            "Support spread syntax for hook arguments");
  EXPECT_EQ(std::get<diag::DiagnosticErrorDetail>(r.error().details[0]).loc, spread.loc);

  // A legacy signature whose rest freezes fails for every spread, whatever its type.
  c.type(xs, hir::Type::object("BuiltInArray"));
  FunctionSignature legacy;
  legacy.rest_param = Effect::Freeze;
  c.context = {};  // the call's Apply is interned by its operands, not by its signature
  // Both are reused from the failed call above and are emptied so that the next call starts as a
  // new instruction.
  effects.clear();
  initialized.clear();
  r = al::apply_effect(c.context, c.state, c.call({hir::SpreadPlace{spread}}, legacy), initialized, effects, *c.env);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), al::spread_hook_argument_diagnostic(spread.loc));
}

Place a_of(Calls& c) { return c.a; }
Place b_of(Calls& c) { return c.b; }

// The seven edge cases of a legacy signature, and the impure call.
TEST(LegacySignatureEffects, EdgeCases) {
  Calls c;
  const Place n = c.named("n");
  const Place frozen = c.named("props");
  const Place mut = c.named("m");
  const Place cb = c.named("cb");
  const Place xs = c.named("xs");
  c.set(n, ValueKind::Primitive, 1);
  c.set(frozen, ValueKind::Frozen, 2);
  c.set(mut, ValueKind::Mutable, 3);
  c.set(xs, ValueKind::Mutable, 4);
  // cb has a function type but no value in the state, so the row in which it decides rests on its
  // type.
  c.type(cb, hir::Type::function("BuiltInSetState", hir::Type::primitive()));
  // Returns the texts straight from legacy_signature_effects, without apply_effect, so no effect
  // is dropped or rewritten afterwards because of a kind. Error details go to the caller's vector
  // if one is passed; otherwise they are discarded.
  auto run = [&](const FunctionSignature& s, std::vector<hir::ArrayElement> args,
                 std::vector<diag::CompilerErrorDetail>* errors = nullptr) {
    std::vector<diag::CompilerErrorDetail> local;
    auto effects = al::legacy_signature_effects(s, c.out, c.callee, args, std::nullopt, *c.env, c.state,
                                                c.context.function_values, errors ? *errors : local);
    return c.texts(effects);
  };
  struct Row {
    std::string name;
    FunctionSignature signature;
    std::vector<hir::ArrayElement> args;
    Strings expected;
  };
  FunctionSignature capture_callee;
  // A captured callee with no Store among the arguments ends as an Alias to out, so f appears once
  // and is not also read.
  capture_callee.callee_effect = Effect::Capture;
  FunctionSignature only_if;
  // When the operands pass the immutability test, the arguments are just read and the
  // ImmutableCapture(f -> out) of the ordinary path is missing. That effect tells the two paths
  // apart in the rows below.
  only_if.mutable_only_if_operands_are_mutable = true;
  only_if.positional_params = {Effect::Read};
  FunctionSignature store_capture;
  // A captured argument flows into the stored one, so b goes into a and not into out.
  store_capture.positional_params = {Effect::Store, Effect::Capture};
  FunctionSignature reasoned;
  reasoned.return_value_kind = ValueKind::Frozen;
  reasoned.return_value_reason = ValueReason::HookReturn;
  // These cover the first four of six arguments. Unknown adds nothing for n, the hole is skipped,
  // and xs at index 5 has no declared effect and falls back to a conditional mutation. The Freeze
  // of a takes HookReturn from return_value_reason.
  reasoned.positional_params = {Effect::Freeze, Effect::Mutate, Effect::ConditionallyMutate, Effect::Unknown};
  // In the third row cb comes first and settles the question, so the mutable m after it is not
  // considered; m alone, in the fourth row, takes the ordinary path.
  const std::vector<Row> rows = {
      {"callee captured, nothing stored", capture_callee, {}, {"Create(out, Mutable, Other)", "Alias(f -> out)"}},
      {"all immutable",
       only_if,
       {n, frozen},
       {"Create(out, Mutable, Other)", "Alias(f -> out)", "ImmutableCapture(n -> out)",
        "ImmutableCapture(props -> out)"}},
      {"a function argument decides alone",
       only_if,
       {cb, mut},
       {"Create(out, Mutable, Other)", "Alias(f -> out)", "ImmutableCapture(cb -> out)", "ImmutableCapture(m -> out)"}},
      {"a mutable argument",
       only_if,
       {mut},
       {"Create(out, Mutable, Other)", "Alias(f -> out)", "ImmutableCapture(f -> out)", "ImmutableCapture(m -> out)"}},
      {"store and capture",
       store_capture,
       {a_of(c), b_of(c)},
       {"Create(out, Mutable, Other)", "Alias(f -> out)", "ImmutableCapture(f -> out)", "Mutate(a)",
        "Capture(b -> a)"}},
      {"reasons and parameter effects",
       reasoned,
       {a_of(c), b_of(c), mut, n, hir::Hole{}, xs},
       {"Create(out, Frozen, HookReturn)", "Alias(f -> out)", "ImmutableCapture(f -> out)", "Freeze(a, HookReturn)",
        "MutateTransitive(b)", "MutateTransitiveConditionally(m)", "MutateTransitiveConditionally(xs)"}},
  };
  for (const auto& row : rows) EXPECT_EQ(run(row.signature, row.args), row.expected) << row.name;

  // A spread into a freezing rest: the Todo detail, and the spread still mutates as an iterator.
  FunctionSignature freezing_rest;
  freezing_rest.rest_param = Effect::Freeze;
  Place spread = xs;
  spread.loc = zoruz_compiler_diagnostics::SourceLocation{{1, 2, {}}, {1, 7, {}}};
  std::vector<diag::CompilerErrorDetail> errors;
  // Through apply_effect a freezing rest fails the call; here the problem goes into errors and the
  // list of effects still comes back.
  EXPECT_EQ(run(freezing_rest, {hir::SpreadPlace{spread}}, &errors),
            (Strings{"Create(out, Mutable, Other)", "Alias(f -> out)", "ImmutableCapture(f -> out)",
                     "MutateTransitiveConditionally(xs)", "Capture(xs -> out)"}));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].category, diag::ErrorCategory::Todo);
  EXPECT_EQ(errors[0].reason, "Support spread syntax for hook arguments");
  EXPECT_EQ(errors[0].loc, spread.loc);
}

TEST(LegacySignatureEffects, ImpureCall) {
  hir::environment::EnvironmentConfig config;
  // The check depends on this setting: the fixture off below keeps the default configuration and
  // gets no Impure effect for the same signature.
  config.validate_no_impure_functions_in_render = true;
  Calls c(config);
  FunctionSignature impure;
  impure.impure = true;
  const diag::SourceLocation loc{{3, 1, {}}, {3, 11, {}}};
  std::vector<diag::CompilerErrorDetail> errors;
  auto effects = al::legacy_signature_effects(impure, c.out, c.callee, {}, loc, *c.env, c.state,
                                              c.context.function_values, errors);
  ASSERT_GE(effects.size(), 2u);
  // The Impure effect follows the Create of out. d refers to a diagnostic reached through effects,
  // so its checks finish before effects is assigned again.
  const auto& d = *std::get<ae::Impure>(effects[1]).error;
  // Kept apart because the description with a canonical name is this same text with one sentence
  // in front.
  const std::string tail =
      "Calling an impure function can produce unstable results that update unpredictably when the component happens "
      "to re-render. (" +
      std::string(diag::documentation_site) +
      "/reference/rules/components-and-hooks-must-be-pure#components-and-hooks-must-be-idempotent)";
  EXPECT_EQ(d.category, diag::ErrorCategory::Purity);
  EXPECT_EQ(d.reason, "Cannot call impure function during render");
  EXPECT_EQ(*d.description, tail);
  ASSERT_EQ(d.details.size(), 1u);
  EXPECT_EQ(std::get<diag::DiagnosticErrorDetail>(d.details[0]).loc, loc);
  EXPECT_EQ(std::get<diag::DiagnosticErrorDetail>(d.details[0]).message, "Cannot call impure function");
  impure.canonical_name = "Date.now";
  effects = al::legacy_signature_effects(impure, c.out, c.callee, {}, loc, *c.env, c.state, c.context.function_values,
                                         errors);
  EXPECT_EQ(*std::get<ae::Impure>(effects[1]).error->description, "`Date.now` is an impure function. " + tail);

  Calls off;
  effects = al::legacy_signature_effects(impure, off.out, off.callee, {}, loc, *off.env, off.state,
                                         off.context.function_values, errors);
  EXPECT_EQ(off.texts(effects),
            (Strings{"Create(out, Mutable, Other)", "Alias(f -> out)", "ImmutableCapture(f -> out)"}));
}

}  // namespace

}  // namespace call_signatures_test_file
