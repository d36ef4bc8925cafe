// The candidate effects of each instruction kind, printed as lists with places named by their
// variables ("t{id}" for temporaries), and the type and table tests that change them.
#include <gtest/gtest.h>

#include "aliasing_fixture.h"

namespace candidate_effects_test_file {

namespace {

using namespace aliasing_fixture;
namespace v = zoruz_compiler_hir::values;
using hir::Place;
using Strings = std::vector<std::string>;

// `context` lives as long as the struct, so what a test puts into it changes the effects of later
// calls of `of` in that test until it is taken out again.
struct Candidates : Fixture {
  al::InferenceContext context;
  Place out = named("out");
  Place a = named("a");
  Place b = named("b");
  Place xs = named("xs");

  // Wraps the value in an instruction whose lvalue is `out` and prints its candidate effects in
  // order. A test that needs another lvalue, such as one typed primitive, has to build the
  // instruction itself.
  Strings of(hir::InstructionValue value) {
    return texts(al::candidate_effects_for_instruction(context, *env, instr(out, std::move(value))));
  }
};

TEST(CandidateEffects, PerInstructionKind) {
  Candidates c;
  auto& f = c;
  const Place a = c.a, b = c.b, xs = c.xs;
  // Spreading or iterating a known array gives a plain Capture. The untyped places a and b also
  // get MutateTransitiveConditionally there, since iterating an unknown value may change it.
  f.type(xs, hir::Type::object("BuiltInArray"));
  const Place obj = f.named("obj");
  // Without a type, a store to the `current` property is marked AssignCurrentProperty. The same
  // store to xs, which has an object type, is a plain Mutate, and so is a computed store to ref.
  const Place untyped = f.named("ref");
  const Place prim = f.named("n");
  // The value operand of the two update rows. No expected effect names n, because an update gives
  // a new primitive to both the result and the updated variable.
  f.type(prim, hir::Type::primitive());
  struct Row {
    std::string name;
    hir::InstructionValue value;
    Strings expected;
  };
  // The lists are compared whole, so the order of effects counts as much as their content. For
  // StoreContext with Let, a is created before b is captured into it; with Reassign the variable
  // exists already and the Create becomes a Mutate. In the ArrayExpression row the hole adds
  // nothing, so the four elements give one Capture for a, one for xs and two effects for b, all
  // after the Create.
  const std::vector<Row> rows = {
      {"LoadLocal", v::LoadLocal{a, {}}, {"Assign(a -> out)"}},
      {"LoadContext", v::LoadContext{a, {}}, {"CreateFrom(a -> out)"}},
      {"DeclareLocal",
       v::DeclareLocal{{a, hir::InstructionKind::Let}, {}, {}},
       {"Create(a, Primitive, Other)", "Create(out, Primitive, Other)"}},
      {"DeclareContext",
       v::DeclareContext{{a, hir::InstructionKind::Let}, {}},
       {"Create(a, Mutable, Other)", "Create(out, Primitive, Other)"}},
      {"StoreLocal",
       v::StoreLocal{{a, hir::InstructionKind::Const}, b, {}, {}},
       {"Assign(b -> a)", "Assign(b -> out)"}},
      {"StoreContext",
       v::StoreContext{{a, hir::InstructionKind::Let}, b, {}},
       {"Create(a, Mutable, Other)", "Capture(b -> a)", "Assign(b -> out)"}},
      {"StoreContext reassign",
       v::StoreContext{{a, hir::InstructionKind::Reassign}, b, {}},
       {"Mutate(a)", "Capture(b -> a)", "Assign(b -> out)"}},
      {"NewExpression", v::NewExpression{a, {b, hir::SpreadPlace{xs}}, {}}, {"Apply(a.a(b, ...xs) -> out)"}},
      {"CallExpression", v::CallExpression{a, {b}, {}}, {"Apply(a.a!(b) -> out)"}},
      {"MethodCall", v::MethodCall{obj, a, {b}, {}}, {"Apply(obj.a(b) -> out)"}},
      {"TypeCastExpression", v::TypeCastExpression{a, {}, {}, {}, {}, {}}, {"Assign(a -> out)"}},
      {"JsxFragment",
       v::JsxFragment{{a, b}, {}},
       {"Create(out, Frozen, JsxCaptured)", "Freeze(a, JsxCaptured)", "Capture(a -> out)", "Freeze(b, JsxCaptured)",
        "Capture(b -> out)"}},
      {"ObjectExpression",
       v::ObjectExpression{
           {hir::ObjectProperty{hir::ObjectPropertyKeyIdentifier{"k"}, hir::ObjectPropertyType::Property, a},
            hir::SpreadPlace{b}},
           {}},
       {"Create(out, Mutable, Other)", "Capture(a -> out)", "Capture(b -> out)"}},
      {"ArrayExpression",
       v::ArrayExpression{{a, hir::Hole{}, hir::SpreadPlace{xs}, hir::SpreadPlace{b}}, {}},
       {"Create(out, Mutable, Other)", "Capture(a -> out)", "Capture(xs -> out)", "MutateTransitiveConditionally(b)",
        "Capture(b -> out)"}},
      {"PropertyStore current untyped",
       v::PropertyStore{untyped, hir::PropertyLiteral{std::string("current")}, a, {}},
       {"Mutate(ref, AssignCurrentProperty)", "Capture(a -> ref)", "Create(out, Primitive, Other)"}},
      {"PropertyStore current typed",
       v::PropertyStore{xs, hir::PropertyLiteral{std::string("current")}, a, {}},
       {"Mutate(xs)", "Capture(a -> xs)", "Create(out, Primitive, Other)"}},
      {"ComputedStore",
       v::ComputedStore{untyped, b, a, {}},
       {"Mutate(ref)", "Capture(a -> ref)", "Create(out, Primitive, Other)"}},
      {"PropertyLoad", v::PropertyLoad{obj, hir::PropertyLiteral{std::string("x")}, {}}, {"CreateFrom(obj -> out)"}},
      {"ComputedLoad", v::ComputedLoad{obj, a, {}}, {"CreateFrom(obj -> out)"}},
      {"PropertyDelete",
       v::PropertyDelete{obj, hir::PropertyLiteral{std::string("x")}, {}},
       {"Create(out, Primitive, Other)", "Mutate(obj)"}},
      {"ComputedDelete", v::ComputedDelete{obj, a, {}}, {"Create(out, Primitive, Other)", "Mutate(obj)"}},
      {"LoadGlobal", v::LoadGlobal{hir::binding::Global{"g"}, {}}, {"Create(out, Global, Global)"}},
      {"StoreGlobal",
       v::StoreGlobal{"g", a, {}},
       {"MutateGlobal(a, Cannot reassign variables declared outside of the component/hook)", "Assign(a -> out)"}},
      {"Await",
       v::Await{a, {}},
       {"Create(out, Mutable, Other)", "MutateTransitiveConditionally(a)", "Capture(a -> out)"}},
      {"GetIterator untyped",
       v::GetIterator{a, {}},
       {"Create(out, Mutable, Other)", "Alias(a -> out)", "MutateTransitiveConditionally(a)"}},
      {"GetIterator array", v::GetIterator{xs, {}}, {"Create(out, Mutable, Other)", "Capture(xs -> out)"}},
      {"IteratorNext", v::IteratorNext{a, xs, {}}, {"MutateConditionally(a)", "CreateFrom(xs -> out)"}},
      {"NextPropertyOf", v::NextPropertyOf{a, {}}, {"Create(out, Primitive, Other)"}},
      {"PrefixUpdate",
       v::PrefixUpdate{a, hir::UpdateOperator::Increment, prim, {}},
       {"Create(out, Primitive, Other)", "Create(a, Primitive, Other)"}},
      {"PostfixUpdate",
       v::PostfixUpdate{a, hir::UpdateOperator::Decrement, prim, {}},
       {"Create(out, Primitive, Other)", "Create(a, Primitive, Other)"}},
      {"FinishMemoize",
       v::FinishMemoize{1, a, false, {}},
       {"Freeze(a, HookCaptured)", "Create(out, Primitive, Other)"}},
      {"Primitive", v::Primitive{hir::PrimitiveValue{1.0}, {}}, {"Create(out, Primitive, Other)"}},
      {"BinaryExpression", v::BinaryExpression{hir::BinaryOperator::Add, a, b, {}}, {"Create(out, Primitive, Other)"}},
      {"TemplateLiteral", v::TemplateLiteral{{a}, {}, {}}, {"Create(out, Primitive, Other)"}},
      {"TaggedTemplateExpression", v::TaggedTemplateExpression{a, {}, {}}, {"Create(out, Primitive, Other)"}},
      {"Debugger", v::Debugger{}, {"Create(out, Primitive, Other)"}},
  };
  // A failing row does not stop the ones after it, and the row's name tells which list differed.
  for (const auto& row : rows) EXPECT_EQ(c.of(row.value), row.expected) << row.name;
}

TEST(CandidateEffects, PrimitiveLoadsAndDestructuring) {
  Candidates c;
  const Place first = c.named("first");
  const Place rest = c.named("rest");
  const Place p = c.named("p");
  // p serves as the lvalue of a property load and later as a destructured target. Both give a
  // Create with Primitive instead of a CreateFrom, because a primitive shares nothing with the
  // object it is read from.
  c.type(p, hir::Type::primitive());
  // A load typed primitive creates a primitive and nothing flows from the object.
  EXPECT_EQ(c.texts(al::candidate_effects_for_instruction(
                c.context, *c.env, c.instr(p, v::PropertyLoad{c.a, hir::PropertyLiteral{std::string("x")}, {}}))),
            Strings{"Create(p, Primitive, Other)"});
  // The destructured value is b and the lvalue is `out`, so both lists below end with Assign(b ->
  // out), after the effects of the pattern's items in their order.
  auto destructure = [&](hir::Pattern pattern) {
    return c.of(v::Destructure{{std::move(pattern), hir::InstructionKind::Const}, c.b, {}});
  };
  // The set is keyed by identifier, and only the kind that rest is created with depends on it.
  // Capture(b -> rest) is there in both calls below.
  c.context.non_mutating_spreads.insert(rest.identifier);
  // first has no type, so it becomes a CreateFrom of b. The hole binds no place and leaves no
  // effect.
  EXPECT_EQ(
      destructure(hir::ArrayPattern{{first, hir::Hole{}, hir::SpreadPlace{rest}}, {}}),
      (Strings{"CreateFrom(b -> first)", "Create(rest, Frozen, Other)", "Capture(b -> rest)", "Assign(b -> out)"}));
  // Without this, rest would still be found in the set and the object pattern below would create
  // it as Frozen instead of Mutable.
  c.context.non_mutating_spreads.clear();
  EXPECT_EQ(destructure(hir::ObjectPattern{
                {hir::ObjectProperty{hir::ObjectPropertyKeyIdentifier{"x"}, hir::ObjectPropertyType::Property, p},
                 hir::SpreadPlace{rest}},
                {}}),
            (Strings{"Create(p, Primitive, Other)", "Create(rest, Mutable, Other)", "Capture(b -> rest)",
                     "Assign(b -> out)"}));
}

TEST(CandidateEffects, HoistedContextDeclarations) {
  Candidates c;
  // The key is the declaration id and not the identifier id that the place holds, so it is read
  // from the identifier's record in the environment.
  const auto declaration = (*c.env->identifiers.get(c.a.identifier))->declaration_id;
  // Being a key is enough here: the mapped value is empty, and the later declaration and the store
  // still get a Mutate.
  c.context.hoisted_context_declarations.emplace(declaration, std::nullopt);
  // The hoisted declaration itself creates the box; a later declaration of it mutates it.
  EXPECT_EQ(c.of(v::DeclareContext{{c.a, hir::InstructionKind::HoistedLet}, {}}),
            (Strings{"Create(a, Mutable, Other)", "Create(out, Primitive, Other)"}));
  // Without the entry a Let declaration gives Create(a, Mutable, Other), as in the table of
  // instruction kinds. With it the box exists already, so initialising it is a change to it.
  EXPECT_EQ(c.of(v::DeclareContext{{c.a, hir::InstructionKind::Let}, {}}),
            (Strings{"Mutate(a)", "Create(out, Primitive, Other)"}));
  // A store with Let makes the same switch from Create to Mutate, which gives it the same effects
  // as a reassignment.
  EXPECT_EQ(c.of(v::StoreContext{{c.a, hir::InstructionKind::Let}, c.b, {}}),
            (Strings{"Mutate(a)", "Capture(b -> a)", "Assign(b -> out)"}));
}

TEST(CandidateEffects, JsxRendersAndFunctions) {
  Candidates c;
  const Place tag = c.named("Tag");
  const Place child = c.named("child");
  const Place render = c.named("renderItem");
  // A prop gets a Render if its type is a function that returns JSX, as this one does. The untyped
  // a is passed the same way and gets none.
  c.type(render, hir::Type::function(std::nullopt, hir::Type::object("BuiltInJsx")));
  const Place maybe = c.named("maybe");
  // The return type is a phi of a primitive and JSX. One JSX operand is enough for the function to
  // count as one that renders.
  hir::PhiType phi;
  phi.operands = {hir::Type::primitive(), hir::Type::object("BuiltInJsx")};
  c.type(maybe, hir::Type::function(std::nullopt, hir::Type(phi)));
  v::JsxExpression jsx;
  jsx.tag = tag;
  // maybe is passed twice, as a spread and as a named attribute. Freeze and Capture are given for
  // both, but Render(maybe) comes once.
  jsx.props = {hir::JsxNamedAttribute{"a", c.a}, hir::JsxNamedAttribute{"r", render}, hir::JsxSpreadAttribute{maybe},
               hir::JsxNamedAttribute{"m", maybe}};
  jsx.children = std::vector<Place>{child};
  // The Freeze and Capture pairs come first, in the order tag, props, children. The Render effects
  // follow in another order: tag, children, props.
  EXPECT_EQ(c.of(jsx),
            (Strings{"Create(out, Frozen, JsxCaptured)", "Freeze(Tag, JsxCaptured)", "Capture(Tag -> out)",
                     "Freeze(a, JsxCaptured)", "Capture(a -> out)", "Freeze(renderItem, JsxCaptured)",
                     "Capture(renderItem -> out)", "Freeze(maybe, JsxCaptured)", "Capture(maybe -> out)",
                     "Freeze(maybe, JsxCaptured)", "Capture(maybe -> out)", "Freeze(child, JsxCaptured)",
                     "Capture(child -> out)", "Render(Tag)", "Render(child)", "Render(renderItem)", "Render(maybe)"}));
  // A builtin tag is a name and not a place. With no props or children either, there is nothing to
  // freeze, capture or render, and the Create stands alone.
  v::JsxExpression builtin;
  builtin.tag = hir::JsxBuiltinTag{"div"};
  EXPECT_EQ(c.of(builtin), Strings{"Create(out, Frozen, JsxCaptured)"});

  // The effect on a place in the function's context decides whether it flows into the function. Of
  // these two, only the one marked Capture appears in the list of CreateFunction.
  Place captured = c.a, read = c.b;
  captured.effect = hir::Effect::Capture;
  read.effect = hir::Effect::Read;
  const auto fn = c.function({captured, read});
  EXPECT_EQ(c.of(v::FunctionExpression{{}, {}, hir::FunctionExpressionType::ArrowFunctionExpression, fn, {}}),
            Strings{"CreateFunction(out, [a])"});
  // An object method goes by the same captures as a function expression, as both refer to the same
  // function.
  EXPECT_EQ(c.of(v::ObjectMethod{fn, {}}), Strings{"CreateFunction(out, [a])"});
}

TEST(CandidateEffects, MemoizationMarkersFollowTheFlag) {
  Candidates c;
  // With the flag as the fixture leaves it, FinishMemoize also freezes its value with
  // HookCaptured, as the table of instruction kinds shows. With the flag off it only creates its
  // primitive result.
  c.env->enable_preserve_existing_memoization_guarantees = false;
  EXPECT_EQ(c.of(v::FinishMemoize{1, c.a, false, {}}), Strings{"Create(out, Primitive, Other)"});
  EXPECT_EQ(c.of(v::StartMemoize{}), Strings{"Create(out, Primitive, Other)"});
}

TEST(CandidateEffects, CallSignatures) {
  Candidates c;
  const Place known = c.named("useState");
  auto use_state = c.env->get_global_declaration(hir::binding::Global{"useState"}, std::nullopt);
  // The lookup can fail, and it can succeed without finding a type, hence the two checks. They
  // have to stop the test, because the double dereference below needs both layers to hold a value.
  ASSERT_TRUE(use_state && *use_state);
  c.type(known, **use_state);
  const Place unknown = c.named("mystery");
  c.type(unknown, hir::Type::function("NoSuchShape", hir::Type::poly()));
  // The callee's type leads to its signature, which prints as "signed". A plain call has no
  // receiver, so the callee's place stands in both positions.
  EXPECT_EQ(c.of(v::CallExpression{known, {c.a}, {}}), Strings{"Apply(useState.useState!(a) -> out signed)"});
  // An unregistered shape only loses the signature.
  EXPECT_EQ(c.of(v::CallExpression{unknown, {c.a}, {}}), Strings{"Apply(mystery.mystery!(a) -> out)"});
}

TEST(CandidateEffects, GlobalReassignmentDiagnostic) {
  Candidates c;
  const zoruz_compiler_diagnostics::SourceLocation loc{{2, 1, {}}, {2, 8, {}}};
  auto instruction = c.instr(c.out, v::StoreGlobal{"count", c.a, {}});
  // The test sets this location on the instruction alone, so finding it in the detail shows that
  // the detail points at the reassignment and not at the assigned value.
  instruction.loc = loc;
  auto effects = al::candidate_effects_for_instruction(c.context, *c.env, instruction);
  // `at` and `std::get` throw if the first effect is missing or of another kind. `error` is a
  // reference into `effects`, which therefore has to stay alive to the end of the test.
  const auto& error = *std::get<hir::aliasing::MutateGlobal>(effects.at(0)).error;
  EXPECT_EQ(error.category, zoruz_compiler_diagnostics::ErrorCategory::Globals);
  // The variable's name comes from the StoreGlobal value, and the start of the link from
  // documentation_site, so the expected text follows a change of the site.
  EXPECT_EQ(*error.description,
            "Variable `count` is declared outside of the component/hook. Reassigning this value during render is a "
            "form of side effect, which can cause unpredictable behavior depending on when the component happens to "
            "re-render. If this variable is used in rendering, use useState instead. Otherwise, consider updating it "
            "in an effect. (" +
                std::string(zoruz_compiler_diagnostics::documentation_site) +
                "/reference/rules/components-and-hooks-must-be-pure#side-effects-must-run-outside-of-render)");
  ASSERT_EQ(error.details.size(), 1u);
  const auto& detail = std::get<zoruz_compiler_diagnostics::DiagnosticErrorDetail>(error.details[0]);
  EXPECT_EQ(detail.loc, loc);
  EXPECT_EQ(detail.message, "`count` cannot be reassigned");
  EXPECT_FALSE(error.suggestions.has_value());
}

}  // namespace

}  // namespace candidate_effects_test_file
