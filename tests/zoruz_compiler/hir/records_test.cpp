// HIR records are plain values: copies are deep and independent, ids of one kind order by number.
#include <gtest/gtest.h>

#include "support/overloaded.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/hir.h"
#include "zoruz_compiler/hir/print.h"

namespace records_test_file {

namespace hir = zoruz_compiler_hir;

namespace {

hir::Place place(std::uint32_t id) { return hir::Place{hir::IdentifierId(id), hir::Effect::Read, false, std::nullopt}; }

// Copies of a type share its cells; changing one (through `mutate`) first copies the cells on the
// way, so every other copy keeps its value. Equality is structural either way.
TEST(HirRecords, TypeCopiesShareTheTreeAndChangeApart) {
  hir::Type inner = hir::Type::function("F", hir::Type::object("O"));
  hir::Type phi = hir::PhiType{{inner, hir::Type::primitive()}};
  hir::Type copy = phi;
  EXPECT_EQ(copy, phi);
  EXPECT_TRUE(copy.same_node(phi));
  EXPECT_EQ(copy.as<hir::PhiType>(), phi.as<hir::PhiType>());
  auto* fn = copy.mutate<hir::PhiType>()->operands[0].mutate<hir::FunctionType>();
  ASSERT_NE(fn, nullptr);
  EXPECT_FALSE(copy.same_node(phi));
  *fn->return_type = hir::Type::poly();
  EXPECT_NE(copy, phi);
  EXPECT_TRUE(phi.as<hir::PhiType>()->operands[0].as<hir::FunctionType>()->return_type->is<hir::ObjectType>());
  EXPECT_TRUE(inner.as<hir::FunctionType>()->return_type->is<hir::ObjectType>());
  // Built apart, equal types are equal without being one node.
  hir::Type rebuilt = hir::PhiType{{hir::Type::function("F", hir::Type::object("O")), hir::Type::primitive()}};
  EXPECT_EQ(rebuilt, phi);
  EXPECT_FALSE(rebuilt.same_node(phi));
  EXPECT_NE(rebuilt, copy);
  // A sole holder changes its cell in place.
  const auto* held = rebuilt.as<hir::PhiType>();
  EXPECT_EQ(rebuilt.mutate<hir::PhiType>(), held);
  // Kinds outside cells are one node when equal.
  EXPECT_TRUE(hir::Type::var(hir::TypeId(3)).same_node(hir::Type::var(hir::TypeId(3))));
  EXPECT_FALSE(hir::Type::var(hir::TypeId(3)).same_node(hir::Type::var(hir::TypeId(4))));
}

// A join whose list goes on in another join reads as the one list its operands make in order,
// an operand of a kind that equals by kind, shape or variable id dropped after an equal one
// (functions and properties never are): to every reader, to equality and to printing alike.
TEST(HirRecords, JoinsGoingOnInAnotherReadAsOneList) {
  auto var = [](std::uint32_t id) { return hir::Type::var(hir::TypeId(id)); };
  auto joined = [](std::vector<hir::Type> own, hir::Type rest) {
    hir::PhiType out{std::move(own)};
    out.rest = hir::PhiRest(std::get<hir::SharedBox<hir::PhiType>>(rest.kind));
    return hir::Type(std::move(out));
  };
  auto flat = [](std::vector<hir::Type> operands) { return hir::Type(hir::PhiType{std::move(operands)}); };
  const hir::Type fn = hir::Type::function("F", hir::Type::primitive());
  const hir::Type prop = hir::PropertyType{var(9), "o", hir::PropertyNameLiteral{{std::string("p")}}};
  struct Row {
    const char* name;
    hir::Type join;
    std::vector<hir::Type> expected;
  };
  const Row rows[] = {
      {"variables", joined({var(1)}, flat({var(2), var(1), var(3)})), {var(1), var(2), var(3)}},
      {"objects by shape",
       joined({hir::Type::object("S"), hir::Type::object(std::nullopt)},
              flat({hir::Type::object("S"), hir::Type::object("T"), hir::Type::object(std::nullopt)})),
       {hir::Type::object("S"), hir::Type::object(std::nullopt), hir::Type::object("T")}},
      {"kinds",
       joined({hir::Type::primitive(), hir::Type::poly()},
              flat({hir::Type::poly(), hir::ObjectMethodType{}, hir::Type::primitive()})),
       {hir::Type::primitive(), hir::Type::poly(), hir::ObjectMethodType{}}},
      {"functions and properties kept", joined({fn, prop}, flat({fn, prop})), {fn, prop, fn, prop}},
      {"two links", joined({var(1)}, joined({var(2)}, flat({var(1), var(3), var(2)}))), {var(1), var(2), var(3)}},
      {"empty own list", joined({}, flat({var(4), var(5)})), {var(4), var(5)}},
  };
  const auto env = hir::environment::Environment::with_config({});
  hir::print::PrintFormatter formatter(env);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<hir::Type> read;
    hir::for_each_operand(*row.join.as<hir::PhiType>(), [&](const hir::Type& operand) { read.push_back(operand); });
    EXPECT_EQ(read, row.expected);
    const hir::Type same = flat(row.expected);
    EXPECT_EQ(row.join, same);
    EXPECT_EQ(same, row.join);
    EXPECT_EQ(formatter.format_type_value(row.join), formatter.format_type_value(same));
    std::vector<hir::Type> shorter(row.expected.begin(), row.expected.end() - 1);
    EXPECT_NE(row.join, flat(shorter));
    // A walk that stops early sees only the operands before it stopped.
    std::size_t seen = 0;
    EXPECT_FALSE(hir::for_each_operand(*row.join.as<hir::PhiType>(), [&](const hir::Type&) { return ++seen < 2; }));
    EXPECT_EQ(seen, 2u);
  }
}

// A long chain of joins each going on in the next, held by one type alone, is freed link by
// link: freeing it takes no stack per link.
TEST(HirRecords, LongChainsOfJoinsFreeWithoutDeepRecursion) {
  hir::Type chain = hir::PhiType{{hir::Type::primitive()}};
  for (std::uint32_t i = 0; i < 200000; ++i) {
    hir::PhiType link{{hir::Type::var(hir::TypeId(i))}};
    link.rest = hir::PhiRest(std::get<hir::SharedBox<hir::PhiType>>(chain.kind));
    chain = hir::Type(std::move(link));
  }
  // A copy of a link near the end outlives the chain and still reads its own list.
  const hir::PhiType* link = chain.as<hir::PhiType>();
  for (int i = 0; i < 199990; ++i) link = link->rest.get();
  const hir::Type kept = hir::Type(*link);
  chain = hir::Type::primitive();
  std::size_t count = 0;
  hir::for_each_operand(*kept.as<hir::PhiType>(), [&](const hir::Type&) { ++count; });
  EXPECT_EQ(count, 11u);
}

TEST(HirRecords, FunctionCopyIsDeep) {
  hir::HirFunction fn;
  fn.body.entry = hir::BlockId(0);
  hir::BasicBlock block;
  block.id = hir::BlockId(0);
  block.instructions.push_back(hir::InstructionId(0));
  block.terminal = hir::terminals::Return{hir::ReturnVariant::Explicit, place(1), std::nullopt, {}, std::nullopt};
  fn.body.blocks.emplace(block.id, block);
  fn.instructions.push_back(hir::Instruction{hir::EvaluationOrder(1), place(1),
                                             hir::values::Primitive{1.5, std::nullopt}, std::nullopt, std::nullopt});
  hir::HirFunction copy = fn;
  EXPECT_EQ(copy, fn);
  copy.instructions[0].value = hir::values::Debugger{};
  EXPECT_NE(copy, fn);
  EXPECT_TRUE(std::holds_alternative<hir::values::Primitive>(fn.instructions[0].value));
}

TEST(HirRecords, CheckedLookupsReturnInternalErrors) {
  hir::HirFunction fn;
  auto block = hir::get_block(fn.body, hir::BlockId(7));
  ASSERT_FALSE(block.has_value());
  ASSERT_EQ(block.error().details.size(), 1u);
  EXPECT_EQ(zoruz_compiler_diagnostics::item_category(block.error().details[0]),
            zoruz_compiler_diagnostics::ErrorCategory::Invariant);
  EXPECT_EQ(zoruz_compiler_diagnostics::item_reason(block.error().details[0]), "Expected block bb7 to exist");
  auto instr = hir::get_instruction(fn, hir::InstructionId(0));
  ASSERT_FALSE(instr.has_value());
  EXPECT_EQ(zoruz_compiler_diagnostics::item_reason(instr.error().details[0]), "Expected instruction 0 to exist");
}

TEST(HirRecords, DisplayTexts) {
  EXPECT_EQ(hir::display(hir::Effect::ConditionallyMutateIterator), "mutate-iterator?");
  EXPECT_EQ(hir::display(hir::Effect::Unknown), "<unknown>");
  EXPECT_EQ(hir::display(hir::ValueKind::MaybeFrozen), "maybe-frozen");
  EXPECT_EQ(hir::serialized_text(hir::ValueKind::MaybeFrozen), "maybefrozen");
  EXPECT_EQ(hir::display(hir::ValueReason::ReactiveFunctionArgument), "reactive-function-argument");
  EXPECT_EQ(hir::display(hir::InstructionKind::HoistedFunction), "HoistedFunction");
  EXPECT_EQ(hir::display(hir::PropertyLiteral{0.0}), "0");
  EXPECT_EQ(hir::display(hir::PropertyLiteral{1.5}), "1.5");
  EXPECT_EQ(hir::display(hir::PropertyLiteral{std::string("a")}), "a");
  EXPECT_EQ(hir::debug_text(hir::BlockId(7)), "BlockId(7)");
  EXPECT_EQ(hir::debug_text(hir::ScopeId(3)), "ScopeId(3)");
  EXPECT_EQ(hir::display(hir::BinaryOperator::UnsignedShiftRight), ">>>");
  EXPECT_EQ(hir::display(hir::BinaryOperator::InstanceOf), "instanceof");
  EXPECT_EQ(hir::display(hir::UnaryOperator::TypeOf), "typeof");
  EXPECT_EQ(hir::display(hir::LogicalOperator::NullishCoalescing), "??");
  EXPECT_EQ(hir::display(hir::BlockKind::Sequence), "sequence");
  EXPECT_EQ(hir::kind_name(hir::InstructionValue(hir::values::UnsupportedNode{})), "UnsupportedNode");
  EXPECT_EQ(hir::kind_name(hir::Terminal(hir::terminals::PrunedScope{})), "PrunedScope");
  EXPECT_EQ(hir::object_shape::display(hir::object_shape::HookKind::UseEffectEvent), "useEffectEvent");
}

// The large or rare parts of instruction values sit in cells: a copy owns its own cells, and
// values compare by what the cells hold, absent cells included.
TEST(HirRecords, BoxedValuePartsCopyDeepAndCompareByContent) {
  namespace v = hir::values;
  const hir::InstructionValue values[] = {
      v::LoadGlobal{hir::NonLocalBinding(hir::binding::ImportSpecifier{"s", "m", "t"}), std::nullopt},
      v::StoreLocal{{place(1), hir::InstructionKind::Const}, place(2), "number", std::nullopt},
      v::JsxExpression{hir::JsxBuiltinTag{"div"}, {}, std::vector<hir::Place>{place(3)}, {}, {}, {}},
      v::FunctionExpression{std::nullopt, "hint", hir::FunctionExpressionType::ArrowFunctionExpression, {}, {}},
      v::PropertyStore{place(1), hir::PropertyLiteral{std::string("x")}, place(2), std::nullopt},
      v::TaggedTemplateExpression{place(1), hir::TemplateQuasi{"a\\n", "a\n"}, std::nullopt},
      v::RegExpLiteral{"a+", "g", std::nullopt},
  };
  for (const auto& value : values) {
    SCOPED_TRACE(hir::kind_name(value));
    hir::InstructionValue copy = value;
    EXPECT_EQ(copy, value);
    std::visit(support::Overloaded{
                   [](v::LoadGlobal& x) { *x.binding = hir::binding::Global{"s"}; },
                   [](v::StoreLocal& x) { x.type_annotation.reset(); },
                   [](v::JsxExpression& x) { x.children->push_back(place(4)); },
                   [](v::FunctionExpression& x) { *x.name_hint = "other"; },
                   [](v::PropertyStore& x) { x.property->value = 1.0; },
                   [](v::TaggedTemplateExpression& x) { x.value->cooked.reset(); },
                   [](v::RegExpLiteral& x) { *x.flags = "gi"; },
                   [](auto&) { FAIL(); },
               },
               copy);
    EXPECT_NE(copy, value);
    EXPECT_EQ(hir::InstructionValue(value), value);
  }
  const v::StoreLocal store{{place(1), hir::InstructionKind::Const}, place(2), std::nullopt, std::nullopt};
  EXPECT_FALSE(store.type_annotation.has_value());
  EXPECT_EQ(store.type_annotation.value_or("none"), "none");
  EXPECT_EQ(hir::binding_name(std::get<v::LoadGlobal>(values[0]).binding), "s");
}

// A box keeps its pointer in 4-byte words: owning, copying, moving and assigning behave as a
// value's would, whatever the alignment of the record holding it.
TEST(HirRecords, BoxOwnsItsCellThroughCopiesMovesAndAssignments) {
  struct Holder {
    std::uint32_t id = 0;
    hir::ValueBox<std::string> text;
  };
  static_assert(sizeof(Holder) == 12);
  Holder a{1, std::string("alpha")};
  Holder b = a;
  EXPECT_NE(&*b.text, &*a.text);
  EXPECT_EQ(*b.text, "alpha");
  *b.text = "beta";
  EXPECT_EQ(*a.text, "alpha");
  Holder c = std::move(b);
  EXPECT_EQ(*c.text, "beta");
  EXPECT_FALSE(b.text == c.text);  // NOLINT(bugprone-use-after-move): a moved-from box holds nothing
  Holder d{2, std::string("gamma")};
  d.text = c.text;
  EXPECT_EQ(*d.text, "beta");
  d.text = d.text;
  EXPECT_EQ(*d.text, "beta");
  d.text = std::move(a.text);
  EXPECT_EQ(*d.text, "alpha");
  b.text = d.text;
  EXPECT_EQ(b.text, d.text);
  // A vector of boxes moves them as it grows, leaving every cell with one owner.
  std::vector<hir::ValueBox<std::string>> many;
  for (int i = 0; i < 100; ++i) many.emplace_back(std::to_string(i));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(*many[static_cast<std::size_t>(i)], std::to_string(i));
}

// SSA versions of a variable share its name's cell; renaming one version gives it a cell of its
// own and leaves the others' name as it was, so copies still behave as independent values.
TEST(HirRecords, IdentifierNamesAreSharedByCopiesAndChangedByReplacement) {
  hir::Identifier original;
  EXPECT_FALSE(original.name.has_value());
  EXPECT_EQ(static_cast<std::optional<hir::IdentifierName>>(original.name), std::nullopt);
  original.name = hir::IdentifierName{hir::IdentifierName::Kind::Named, "count"};
  hir::Identifier version = original;
  ASSERT_TRUE(version.name.has_value());
  EXPECT_EQ(&*version.name, &*original.name);
  EXPECT_EQ(version, original);
  version.name = hir::IdentifierName{hir::IdentifierName::Kind::Promoted, "#t3"};
  EXPECT_EQ(original.name->value, "count");
  EXPECT_EQ(version.name->kind, hir::IdentifierName::Kind::Promoted);
  EXPECT_NE(version, original);
  // Equal names in different cells are equal; a moved-from name is absent.
  hir::Identifier again = original;
  again.name = hir::IdentifierName{hir::IdentifierName::Kind::Named, "count"};
  EXPECT_NE(&*again.name, &*original.name);
  EXPECT_EQ(again, original);
  hir::Identifier taken = std::move(again);
  EXPECT_FALSE(again.name.has_value());  // NOLINT(bugprone-use-after-move): moving takes the cell
  EXPECT_EQ(taken.name->value, "count");
  const std::optional<hir::IdentifierName> read = taken.name;
  EXPECT_EQ(read, (hir::IdentifierName{hir::IdentifierName::Kind::Named, "count"}));
  taken.name.reset();
  taken.name = original.name;
  original.name = std::nullopt;
  EXPECT_EQ(taken.name->value, "count");
  EXPECT_FALSE(original.name.has_value());
}

// A scope id held in four bytes reads as std::optional<ScopeId> would.
TEST(HirRecords, OptionalScopeIdReadsAsAnOptional) {
  hir::Identifier identifier;
  EXPECT_FALSE(identifier.scope);
  EXPECT_EQ(identifier.scope, std::nullopt);
  EXPECT_EQ(static_cast<std::optional<hir::ScopeId>>(identifier.scope), std::nullopt);
  identifier.scope = hir::ScopeId(0);
  ASSERT_TRUE(identifier.scope.has_value());
  EXPECT_EQ(identifier.scope->value, 0u);
  EXPECT_EQ(identifier.scope, hir::ScopeId(0));
  EXPECT_EQ(identifier.scope, std::optional<hir::ScopeId>(hir::ScopeId(0)));
  EXPECT_NE(identifier.scope, std::optional<hir::ScopeId>());
  const std::optional<hir::ScopeId> read = identifier.scope;
  EXPECT_EQ(read, hir::ScopeId(0));
  identifier.scope = std::optional<hir::ScopeId>();
  EXPECT_FALSE(identifier.scope.has_value());
  identifier.scope = hir::ScopeId(9);
  identifier.scope.reset();
  EXPECT_EQ(identifier.scope.value_or(hir::ScopeId(2)), hir::ScopeId(2));
}

// A merged scope takes over a declaration under an id it already holds: the entry changes in
// place, so the declarations keep the order in which their ids first came.
TEST(HirRecords, ScopeDeclarationsInsertKeepsAndSetOverwritesInPlace) {
  hir::ReactiveScope scope;
  auto declaration = [](std::uint32_t id, std::uint32_t in_scope) {
    return hir::ReactiveScopeDeclaration{hir::IdentifierId(id), hir::ScopeId(in_scope)};
  };
  scope.declarations.insert({hir::IdentifierId(3), declaration(3, 1)});
  scope.declarations.insert({hir::IdentifierId(5), declaration(5, 1)});
  scope.declarations.insert({hir::IdentifierId(3), declaration(3, 2)});
  EXPECT_EQ(scope.declarations.at(hir::IdentifierId(3)).scope, hir::ScopeId(1));
  scope.set_declaration(hir::IdentifierId(3), declaration(3, 2));
  scope.set_declaration(hir::IdentifierId(7), declaration(7, 2));
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
  for (const auto& [key, value] : scope.declarations) entries.emplace_back(key.value, value.scope.value);
  EXPECT_EQ(entries, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{3, 2}, {5, 1}, {7, 2}}));
}

}  // namespace

}  // namespace records_test_file
