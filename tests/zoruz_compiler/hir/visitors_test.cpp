// Operand, lvalue and successor lists in their fixed orders, and scope tracking over blocks.
#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "zoruz_compiler/hir/visitors.h"

namespace visitors_test_file {

namespace hir = zoruz_compiler_hir;
namespace vis = zoruz_compiler_hir::visitors;
namespace diag = zoruz_compiler_diagnostics;
using hir::BlockId;

namespace {

// Effect, reactive flag and location are the same for every place made here, so the id is enough
// to tell places apart and the tests can compare plain lists of numbers.
hir::Place p(std::uint32_t id) { return hir::Place{hir::IdentifierId(id), hir::Effect::Read, false, std::nullopt}; }
BlockId b(std::uint32_t id) { return BlockId(id); }

// Copies the ids out, so it can be called on a list returned by value: the span need not outlive
// the call.
std::vector<std::uint32_t> ids(std::span<const hir::Place> places) {
  std::vector<std::uint32_t> out;
  for (const auto& place : places) out.push_back(place.identifier.value);
  return out;
}
std::vector<std::uint32_t> ids(std::span<const BlockId> blocks) {
  std::vector<std::uint32_t> out;
  for (BlockId block : blocks) out.push_back(block.value);
  return out;
}

// The instruction's own lvalue is 100, well away from the small ids in the tables, so it stands
// out in a result list.
hir::Instruction instruction(hir::InstructionValue value) {
  return hir::Instruction{hir::EvaluationOrder(1), p(100), std::move(value), std::nullopt, std::nullopt};
}

TEST(Visitors, InstructionLvalues) {
  using namespace hir::values;
  struct Case {
    const char* name;
    hir::InstructionValue value;
    std::vector<std::uint32_t> lvalues;  // after the instruction's own lvalue 100
  };
  // The hole between the two elements binds nothing and must not appear in any list, so this
  // pattern yields 1 and 2.
  hir::ArrayPattern array{{p(1), hir::Hole{}, hir::SpreadPlace{p(2)}}, std::nullopt};
  // The computed key 9 is read to find the property and is not assigned, so the places this
  // pattern writes are 3 and 4.
  hir::ObjectPattern object{
      {hir::ObjectProperty{hir::ObjectPropertyKeyComputed{p(9)}, hir::ObjectPropertyType::Property, p(3)},
       hir::SpreadPlace{p(4)}},
      std::nullopt};
  // Only written places are expected. StoreLocal assigns 1 and reads 2, so 2 is absent; the same
  // goes for the destructured value 7 and for the second place of the two update expressions.
  // LoadLocal adds nothing to the instruction's own lvalue.
  const std::vector<Case> cases = {
      {"StoreLocal", StoreLocal{{p(1), hir::InstructionKind::Const}, p(2), std::nullopt, std::nullopt}, {1}},
      {"StoreContext", StoreContext{{p(1), hir::InstructionKind::Reassign}, p(2), std::nullopt}, {1}},
      {"DeclareLocal", DeclareLocal{{p(5), hir::InstructionKind::Let}, std::nullopt, std::nullopt}, {5}},
      {"DeclareContext", DeclareContext{{p(5), hir::InstructionKind::Let}, std::nullopt}, {5}},
      {"Destructure [a, , ...rest]", Destructure{{array, hir::InstructionKind::Const}, p(7), std::nullopt}, {1, 2}},
      {"Destructure {[k]: a, ...rest}", Destructure{{object, hir::InstructionKind::Const}, p(7), std::nullopt}, {3, 4}},
      {"PrefixUpdate", PrefixUpdate{p(1), hir::UpdateOperator::Increment, p(2), std::nullopt}, {1}},
      {"PostfixUpdate", PostfixUpdate{p(1), hir::UpdateOperator::Decrement, p(2), std::nullopt}, {1}},
      {"LoadLocal", LoadLocal{p(1), std::nullopt}, {}},
  };
  for (const auto& c : cases) {
    // The instruction's own lvalue comes first and the ones found inside the value follow, so the
    // order is part of the check.
    std::vector<std::uint32_t> expected{100};
    expected.insert(expected.end(), c.lvalues.begin(), c.lvalues.end());
    auto instr = instruction(c.value);
    EXPECT_EQ(ids(vis::each_instruction_lvalue(instr)), expected) << c.name;
    // The id-only form is a separate function and has to agree with the place form, order
    // included.
    std::vector<std::uint32_t> from_ids;
    for (auto id : vis::each_instruction_lvalue_ids(instr)) from_ids.push_back(id.value);
    EXPECT_EQ(from_ids, expected) << c.name;
  }
  EXPECT_EQ(ids(vis::each_pattern_operand(object)), (std::vector<std::uint32_t>{3, 4}));
}

TEST(Visitors, InstructionOperands) {
  using namespace hir::values;
  // A function expression or object method stores just a function id. Its operands are the context
  // places of the function in this arena, which is why the visitors take the arena as an argument.
  vis::FunctionArena functions{"function"};
  hir::HirFunction nested;
  nested.context = {p(20), p(21)};
  hir::FunctionId nested_id = functions.push(nested);

  struct Case {
    const char* name;
    hir::InstructionValue value;
    std::vector<std::uint32_t> operands;
  };
  // The global in the middle has no place, so the list contributes 1 and 2. Standing between two
  // locals, it also shows that the walk goes on after skipping it.
  std::vector<hir::ManualMemoDependency> deps{
      {hir::ManualMemoNamedLocal{p(1), false}, {}, std::nullopt},
      {hir::ManualMemoGlobal{"g"}, {}, std::nullopt},
      {hir::ManualMemoNamedLocal{p(2), true}, {}, std::nullopt},
  };
  // Operands come in a fixed order: callee or receiver first, then property and arguments; a JSX
  // tag, then its attributes, then its children; a computed key before its value. StoreContext
  // lists its lvalue 1 as an operand too, unlike StoreLocal, which lists just the stored 2. Holes,
  // builtin tags and global names contribute nothing.
  const std::vector<Case> cases = {
      {"LoadLocal", LoadLocal{p(1), std::nullopt}, {1}},
      {"LoadContext", LoadContext{p(1), std::nullopt}, {1}},
      {"DeclareLocal", DeclareLocal{{p(1), hir::InstructionKind::Let}, std::nullopt, std::nullopt}, {}},
      {"StoreLocal", StoreLocal{{p(1), hir::InstructionKind::Const}, p(2), std::nullopt, std::nullopt}, {2}},
      {"StoreContext", StoreContext{{p(1), hir::InstructionKind::Reassign}, p(2), std::nullopt}, {1, 2}},
      {"Destructure",
       Destructure{{hir::ArrayPattern{{p(1)}, std::nullopt}, hir::InstructionKind::Const}, p(2), std::nullopt},
       {2}},
      {"BinaryExpression", BinaryExpression{hir::BinaryOperator::Add, p(1), p(2), std::nullopt}, {1, 2}},
      {"CallExpression", CallExpression{p(1), {p(2), hir::SpreadPlace{p(3)}}, std::nullopt}, {1, 2, 3}},
      {"NewExpression", NewExpression{p(1), {hir::SpreadPlace{p(3)}}, std::nullopt}, {1, 3}},
      {"MethodCall", MethodCall{p(1), p(2), {p(3)}, std::nullopt}, {1, 2, 3}},
      {"JsxExpression builtin, nothing else",
       JsxExpression{hir::JsxBuiltinTag{"div"}, {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       {}},
      {"JsxExpression",
       JsxExpression{p(1),
                     {hir::JsxNamedAttribute{"a", p(2)}, hir::JsxSpreadAttribute{p(3)}},
                     std::vector{p(4), p(5)},
                     std::nullopt,
                     std::nullopt,
                     std::nullopt},
       {1, 2, 3, 4, 5}},
      {"ObjectExpression computed and spread",
       ObjectExpression{
           {hir::ObjectProperty{hir::ObjectPropertyKeyComputed{p(1)}, hir::ObjectPropertyType::Property, p(2)},
            hir::SpreadPlace{p(3)}},
           std::nullopt},
       {1, 2, 3}},
      {"FunctionExpression",
       FunctionExpression{std::nullopt, std::nullopt, hir::FunctionExpressionType::ArrowFunctionExpression, nested_id,
                          std::nullopt},
       {20, 21}},
      {"ObjectMethod", ObjectMethod{nested_id, std::nullopt}, {20, 21}},
      {"ArrayExpression", ArrayExpression{{p(1), hir::Hole{}, hir::SpreadPlace{p(2)}}, std::nullopt}, {1, 2}},
      {"PropertyStore", PropertyStore{p(1), hir::PropertyLiteral{std::string("x")}, p(2), std::nullopt}, {1, 2}},
      {"PropertyLoad", PropertyLoad{p(1), hir::PropertyLiteral{std::string("x")}, std::nullopt}, {1}},
      {"ComputedLoad", ComputedLoad{p(1), p(2), std::nullopt}, {1, 2}},
      {"UnaryExpression", UnaryExpression{hir::UnaryOperator::Not, p(1), std::nullopt}, {1}},
      {"Await", Await{p(1), std::nullopt}, {1}},
      {"ComputedStore", ComputedStore{p(1), p(2), p(3), std::nullopt}, {1, 2, 3}},
      {"ComputedDelete", ComputedDelete{p(1), p(2), std::nullopt}, {1, 2}},
      {"LoadGlobal", LoadGlobal{hir::binding::Global{"x"}, std::nullopt}, {}},
      {"StoreGlobal", StoreGlobal{"x", p(1), std::nullopt}, {1}},
      {"TemplateLiteral", TemplateLiteral{{p(1), p(2)}, {}, std::nullopt}, {1, 2}},
      {"IteratorNext", IteratorNext{p(1), p(2), std::nullopt}, {1, 2}},
      {"PostfixUpdate", PostfixUpdate{p(1), hir::UpdateOperator::Increment, p(2), std::nullopt}, {2}},
      {"StartMemoize", StartMemoize{1, deps, std::nullopt, false, std::nullopt}, {1, 2}},
      {"FinishMemoize", FinishMemoize{1, p(4), false, std::nullopt}, {4}},
      {"UnsupportedNode", UnsupportedNode{}, {}},
  };
  for (const auto& c : cases) {
    auto operands = vis::each_instruction_value_operand_with_functions(c.value, functions);
    ASSERT_TRUE(operands.has_value()) << c.name;
    EXPECT_EQ(ids(*operands), c.operands) << c.name;
    // The callback forms take a shorter path for the common kinds; the list must not differ.
    std::vector<std::uint32_t> seen;
    ASSERT_TRUE(vis::for_each_instruction_value_operand(c.value, functions, [&](const hir::Place& place) {
                  seen.push_back(place.identifier.value);
                }).has_value());
    EXPECT_EQ(seen, c.operands) << c.name;
    seen.clear();
    // The mutable form needs a value it may write to, and the cases are const. The copy does not
    // cover nested functions, whose context places stay in the arena; that is harmless here
    // because the callback merely records.
    hir::InstructionValue copy = c.value;
    ASSERT_TRUE(vis::for_each_instruction_value_operand_mut(copy, functions, [&](hir::Place& place) {
                  seen.push_back(place.identifier.value);
                }).has_value());
    EXPECT_EQ(seen, c.operands) << c.name;
  }
  // One function has been pushed, so id 5 does not resolve. The failure must come back as an error
  // value in the Invariant category, not as an empty operand list.
  auto missing =
      vis::each_instruction_value_operand_with_functions(ObjectMethod{hir::FunctionId(5), std::nullopt}, functions);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(diag::item_category(missing.error().details[0]), diag::ErrorCategory::Invariant);
}

TEST(Visitors, TerminalOperandsAndSuccessors) {
  using namespace hir::terminals;
  // The successors column holds the blocks control may enter directly from the terminal, while all
  // also holds the other blocks it names, such as loop parts, handlers and the fallthrough.
  struct Case {
    hir::Terminal terminal;
    std::vector<std::uint32_t> operands;
    std::vector<std::uint32_t> successors;
    std::vector<std::uint32_t> all;
  };
  // In the Switch row block 5 is the target of two cases and is listed twice, so duplicates are
  // kept; the case without a test adds no operand. A For without an update block leaves out 3
  // instead of leaving a gap. The handler of a MaybeThrow is a direct successor, whereas a Try's
  // handler 2 appears only in the full list, and its binding 9 counts as an operand.
  const std::vector<Case> cases = {
      {Unsupported{}, {}, {}, {}},
      {Unreachable{}, {}, {}, {}},
      {Throw{p(1)}, {1}, {}, {}},
      {Return{hir::ReturnVariant::Explicit, p(1)}, {1}, {}, {}},
      {Goto{b(1), hir::GotoVariant::Continue}, {}, {1}, {1}},
      {If{p(1), b(2), b(3), b(4)}, {1}, {2, 3}, {2, 3, 4}},
      {Branch{p(1), b(2), b(3), b(4)}, {1}, {2, 3}, {2, 3, 4}},
      {Switch{p(1), {{p(2), b(5)}, {std::nullopt, b(5)}, {p(3), b(6)}}, b(7)}, {1, 2, 3}, {5, 5, 6}, {5, 5, 6, 7}},
      {DoWhile{b(1), b(2), b(3)}, {}, {1}, {1, 2, 3}},
      {While{b(1), b(2), b(3)}, {}, {1}, {1, 2, 3}},
      {For{b(1), b(2), std::nullopt, b(4), b(5)}, {}, {1}, {1, 2, 4, 5}},
      {For{b(1), b(2), b(3), b(4), b(5)}, {}, {1}, {1, 2, 3, 4, 5}},
      {ForOf{b(1), b(2), b(3), b(4)}, {}, {1}, {1, 2, 3, 4}},
      {ForIn{b(1), b(2), b(3)}, {}, {1}, {1, 2, 3}},
      {Logical{hir::LogicalOperator::Or, b(1), b(2)}, {}, {1}, {1, 2}},
      {Ternary{b(1), b(2)}, {}, {1}, {1, 2}},
      {Optional{true, b(1), b(2)}, {}, {1}, {1, 2}},
      {Label{b(1), b(2)}, {}, {1}, {1, 2}},
      {Sequence{b(1), b(2)}, {}, {1}, {1, 2}},
      {MaybeThrow{b(1), std::nullopt}, {}, {1}, {1}},
      {MaybeThrow{b(1), b(2)}, {}, {1, 2}, {1, 2}},
      {Try{b(1), b(2), std::nullopt, b(3)}, {}, {1}, {1, 2, 3}},
      {Try{b(1), b(2), p(9), b(3)}, {9}, {1}, {1, 2, 3}},
      {Scope{hir::ScopeId(0), b(1), b(2)}, {}, {1}, {1, 2}},
      {PrunedScope{hir::ScopeId(0), b(1), b(2)}, {}, {1}, {1, 2}},
  };
  for (const auto& c : cases) {
    auto name = hir::kind_name(c.terminal);
    EXPECT_EQ(ids(vis::each_terminal_operand(c.terminal)), c.operands) << name;
    EXPECT_EQ(ids(vis::each_terminal_successor(c.terminal)), c.successors) << name;
    EXPECT_EQ(ids(vis::each_terminal_all_successors(c.terminal)), c.all) << name;
  }
}

// The rewriting forms visit the same places and blocks, in the same order, as the read-only
// forms, and what they write is what the read-only forms then read.
TEST(Visitors, RewritingFormsFollowTheReadOnlyOrder) {
  using namespace hir::values;
  vis::FunctionArena functions{"function"};
  hir::HirFunction nested;
  nested.context = {p(20), p(21)};
  const hir::FunctionId nested_id = functions.push(nested);
  hir::ArrayPattern array{{p(1), hir::Hole{}, hir::SpreadPlace{p(2)}}, std::nullopt};
  std::vector<hir::ManualMemoDependency> deps{{hir::ManualMemoNamedLocal{p(1), false}, {}, std::nullopt}};
  // The nested function is used by a single entry. A second entry with the same id would move its
  // context places once more in the shared arena, and the expected 1020 and 1021 at the end would
  // no longer hold.
  const std::vector<hir::InstructionValue> values = {
      LoadLocal{p(1), std::nullopt},
      StoreContext{{p(1), hir::InstructionKind::Reassign}, p(2), std::nullopt},
      Destructure{{array, hir::InstructionKind::Const}, p(7), std::nullopt},
      MethodCall{p(1), p(2), {p(3), hir::SpreadPlace{p(4)}}, std::nullopt},
      JsxExpression{p(1),
                    {hir::JsxNamedAttribute{"a", p(2)}, hir::JsxSpreadAttribute{p(3)}},
                    std::vector{p(4)},
                    std::nullopt,
                    std::nullopt,
                    std::nullopt},
      ObjectExpression{
          {hir::ObjectProperty{hir::ObjectPropertyKeyComputed{p(1)}, hir::ObjectPropertyType::Property, p(2)},
           hir::SpreadPlace{p(3)}},
          std::nullopt},
      ArrayExpression{{p(1), hir::Hole{}, hir::SpreadPlace{p(2)}}, std::nullopt},
      ComputedStore{p(1), p(2), p(3), std::nullopt},
      TemplateLiteral{{p(1), p(2)}, {}, std::nullopt},
      PrefixUpdate{p(1), hir::UpdateOperator::Increment, p(2), std::nullopt},
      StartMemoize{1, deps, std::nullopt, false, std::nullopt},
      FunctionExpression{std::nullopt, std::nullopt, hir::FunctionExpressionType::ArrowFunctionExpression, nested_id,
                         std::nullopt},
      Primitive{hir::NullValue{}, std::nullopt},
  };
  // The offset is larger than any id used in this test, so a moved place cannot be mistaken for
  // one that was left alone.
  auto shift = [](hir::Place& place) { place.identifier.value += 1000; };
  for (const auto& value : values) {
    auto instr = instruction(value);
    const auto name = hir::kind_name(instr.value);
    // Both lists are taken before anything is written, because the later steps change the
    // instruction and, for the function expression, the arena as well.
    const auto lvalues_before = ids(vis::each_instruction_lvalue(instr));
    const auto operands_before = ids(*vis::each_instruction_value_operand_with_functions(instr.value, functions));
    std::vector<std::uint32_t> seen;
    // The first pass through each rewriting form only records, so the instruction is still
    // unchanged when the shifting starts.
    vis::for_each_instruction_lvalue_mut(instr, [&](hir::Place& place) { seen.push_back(place.identifier.value); });
    EXPECT_EQ(seen, lvalues_before) << name;
    seen.clear();
    ASSERT_TRUE(vis::for_each_instruction_value_operand_mut(instr.value, functions, [&](hir::Place& place) {
                  seen.push_back(place.identifier.value);
                }).has_value());
    EXPECT_EQ(seen, operands_before) << name;

    // Lvalues are shifted first and operands second. For the StoreContext, place 1 belongs to both
    // lists and goes to 1001 and then 2001, while the stored value 2 becomes 1002.
    vis::for_each_instruction_lvalue_mut(instr, shift);
    ASSERT_TRUE(vis::for_each_instruction_value_operand_mut(instr.value, functions, shift).has_value());
    for (std::size_t i = 0; i < lvalues_before.size(); ++i) {
      // A place both read and written (a StoreContext's lvalue) moves twice.
      const auto after = ids(vis::each_instruction_lvalue(instr))[i];
      EXPECT_TRUE(after == lvalues_before[i] + 1000 || after == lvalues_before[i] + 2000) << name;
    }
    const auto operands_after = ids(*vis::each_instruction_value_operand_with_functions(instr.value, functions));
    ASSERT_EQ(operands_after.size(), operands_before.size()) << name;
    for (std::size_t i = 0; i < operands_before.size(); ++i) {
      // A lower bound is used for the same reason: a place that is both lvalue and operand ends
      // 2000 higher, not 1000.
      EXPECT_GE(operands_after[i], operands_before[i] + 1000) << name;
    }
  }
  // The nested function's context was rewritten in its slot.
  EXPECT_EQ(ids((*functions.get(nested_id))->context), (std::vector<std::uint32_t>{1020, 1021}));
  // The mutable walk reports an unknown function id as an error too, so callers have to check its
  // result even though the callback itself cannot fail.
  hir::InstructionValue missing = ObjectMethod{hir::FunctionId(9), std::nullopt};
  ASSERT_FALSE(vis::for_each_instruction_value_operand_mut(missing, functions, shift).has_value());

  // The pattern is a copy of array, which the loop above did not touch, so the ids start again
  // from 1 and 2. The hole is passed over without disturbing the element after it.
  hir::Pattern pattern = array;
  vis::for_each_pattern_operand_mut(pattern, shift);
  EXPECT_EQ(ids(vis::each_pattern_operand(pattern)), (std::vector<std::uint32_t>{1001, 1002}));
}

TEST(Visitors, RewritingTerminalOperandsAndSuccessors) {
  using namespace hir::terminals;
  // Terminals with optional parts appear both with and without them, For with its update block and
  // MaybeThrow with its handler, since a rewriting form has to skip an absent block without
  // calling back.
  const std::vector<hir::Terminal> terminals = {
      Throw{p(1)},
      Goto{b(1), hir::GotoVariant::Continue},
      If{p(1), b(2), b(3), b(4)},
      Switch{p(1), {{p(2), b(5)}, {std::nullopt, b(5)}, {p(3), b(6)}}, b(7)},
      DoWhile{b(1), b(2), b(3)},
      For{b(1), b(2), b(3), b(4), b(5)},
      For{b(1), b(2), std::nullopt, b(4), b(5)},
      ForOf{b(1), b(2), b(3), b(4)},
      ForIn{b(1), b(2), b(3)},
      Logical{hir::LogicalOperator::Or, b(1), b(2)},
      MaybeThrow{b(1), b(2)},
      MaybeThrow{b(1), std::nullopt},
      Try{b(1), b(2), p(9), b(3)},
      PrunedScope{hir::ScopeId(0), b(1), b(2)},
      Unreachable{},
  };
  auto shift_place = [](hir::Place& place) { place.identifier.value += 1000; };
  auto shift_block = [](BlockId& block) { block.value += 1000; };
  // Takes its list by value, so the expected numbers are computed on a copy.
  auto plus = [](std::vector<std::uint32_t> v) {
    for (auto& x : v) x += 1000;
    return v;
  };
  for (const auto& original : terminals) {
    const auto name = hir::kind_name(original);
    std::vector<std::uint32_t> seen;
    // The three recording passes leave this copy as it was, so one copy serves them all and is
    // shifted only afterwards.
    auto t = original;
    vis::for_each_terminal_successor_mut(t, [&](BlockId& block) { seen.push_back(block.value); });
    EXPECT_EQ(seen, ids(vis::each_terminal_successor(original))) << name;
    seen.clear();
    vis::for_each_terminal_all_successors_mut(t, [&](BlockId& block) { seen.push_back(block.value); });
    EXPECT_EQ(seen, ids(vis::each_terminal_all_successors(original))) << name;
    seen.clear();
    vis::for_each_terminal_operand_mut(t, [&](hir::Place& place) { seen.push_back(place.identifier.value); });
    EXPECT_EQ(seen, ids(vis::each_terminal_operand(original))) << name;

    vis::for_each_terminal_operand_mut(t, shift_place);
    EXPECT_EQ(ids(vis::each_terminal_operand(t)), plus(ids(vis::each_terminal_operand(original)))) << name;
    // The direct successors are shifted on a fresh copy. They are part of the full successor list
    // as well, so doing both on t would move them twice: block 2 of the If would end at 2002
    // instead of 1002.
    auto direct = original;
    vis::for_each_terminal_successor_mut(direct, shift_block);
    EXPECT_EQ(ids(vis::each_terminal_successor(direct)), plus(ids(vis::each_terminal_successor(original)))) << name;
    // Covers the blocks the direct form leaves alone. For the If, 2, 3 and 4 become 1002, 1003 and
    // 1004.
    vis::for_each_terminal_all_successors_mut(t, shift_block);
    EXPECT_EQ(ids(vis::each_terminal_all_successors(t)), plus(ids(vis::each_terminal_all_successors(original))))
        << name;
    // The fallthrough belongs to the full successor list, so after that pass it must have moved by
    // exactly 1000, and a terminal without one must not gain one.
    auto fallthrough = vis::terminal_fallthrough(original);
    EXPECT_EQ(vis::terminal_fallthrough(t).has_value(), fallthrough.has_value()) << name;
    if (fallthrough) {
      EXPECT_EQ(vis::terminal_fallthrough(t)->value, fallthrough->value + 1000) << name;
    }
  }
  // A branching terminal names the block where its arms join again; MaybeThrow and Goto have
  // successors but no such block, so they give an empty result.
  EXPECT_EQ(vis::terminal_fallthrough(If{p(1), b(2), b(3), b(4)}), b(4));
  EXPECT_EQ(vis::terminal_fallthrough(MaybeThrow{b(1), b(2)}), std::nullopt);
  EXPECT_EQ(vis::terminal_fallthrough(Goto{b(1)}), std::nullopt);
}

// Sets just the id and the terminal, which is what these traversal tests depend on; the rest of
// the block keeps its defaults.
hir::BasicBlock block(std::uint32_t id, hir::Terminal terminal) {
  hir::BasicBlock out;
  out.id = b(id);
  out.terminal = std::move(terminal);
  return out;
}

TEST(Visitors, ScopeTraversalOfNestedScopes) {
  using hir::terminals::Goto;
  using hir::terminals::PrunedScope;
  using hir::terminals::Scope;
  const hir::ScopeId A(1), B(2);
  // bb0 opens A (bb1..bb4), bb1 opens B (bb2..bb3), bb3 is B's fallthrough, bb4 is A's.
  std::vector<hir::BasicBlock> blocks{
      block(0, Scope{A, b(1), b(4)}), block(1, PrunedScope{B, b(2), b(3)}), block(2, Goto{b(3)}),
      block(3, Goto{b(4)}),           block(4, hir::terminals::Return{}),
  };
  // The scopes open after block i has been recorded. A block that ends by opening a scope is not
  // inside it: bb0 has none and bb1 has just A, although its terminal opens B. A scope's
  // fallthrough is already outside, so bb3 is back to A and bb4 to none.
  const std::vector<std::vector<hir::ScopeId>> expected{{}, {A}, {A, B}, {A}, {}};
  vis::ScopeBlockTraversal traversal;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // The blocks have to be recorded in this order: a scope terminal registers its first block and
    // its fallthrough, and those entries are what opens and closes the scope when the blocks are
    // reached.
    ASSERT_TRUE(traversal.record_scopes(blocks[i]).has_value());
    EXPECT_EQ(traversal.active_scopes, expected[i]) << "bb" << i;
  }
  // A pruned scope is tracked like any other, so B appears among the active scopes above; the flag
  // is what tells it apart.
  EXPECT_TRUE(traversal.block_infos.at(b(2)).pruned);
  EXPECT_EQ(traversal.block_infos.at(b(3)).kind, vis::ScopeBlockTraversal::Kind::End);
  EXPECT_EQ(traversal.block_infos.at(b(3)).fallthrough, b(3));
}

TEST(Visitors, ScopeTraversalInvariantsAreErrorValues) {
  using hir::terminals::Goto;
  using hir::terminals::Scope;
  // Reduces a result to one string, "ok" on success or the reason of the first error detail, so
  // that a failed comparison shows the actual message.
  auto reason = [](const hir::CompilerResult<void>& result) {
    return result.has_value() ? std::string("ok") : diag::item_reason(result.error().details.at(0));
  };
  {
    // The outer scope's fallthrough is reached while the inner one is still open.
    vis::ScopeBlockTraversal traversal;
    // Blocks 1 and 2 open scopes 1 and 2, leaving 2 on top. Scope 3 is registered by block 2 but
    // does not open, because its first block 4 is not recorded. Block 5 then closes scope 1 while
    // 2 is on top, which is the mismatch.
    ASSERT_EQ(reason(traversal.record_scopes(block(0, Scope{hir::ScopeId(1), b(1), b(5)}))), "ok");
    ASSERT_EQ(reason(traversal.record_scopes(block(1, Scope{hir::ScopeId(2), b(2), b(3)}))), "ok");
    ASSERT_EQ(reason(traversal.record_scopes(block(2, Scope{hir::ScopeId(3), b(4), b(6)}))), "ok");
    EXPECT_EQ(reason(traversal.record_scopes(block(5, Goto{b(6)}))),
              "Expected traversed block fallthrough to match top-most active scope");
  }
  {
    vis::ScopeBlockTraversal traversal;
    // A block that no scope terminal has named is accepted and leaves the traversal ready for use,
    // even when it comes first.
    EXPECT_EQ(reason(traversal.record_scopes(block(5, Goto{b(6)}))), "ok");
    ASSERT_EQ(reason(traversal.record_scopes(block(0, Scope{hir::ScopeId(1), b(1), b(2)}))), "ok");
    // Block 8 is new, but block 2 is already registered as the fallthrough of scope 1. A block can
    // hold one entry, so sharing the fallthrough is enough to fail.
    auto again = traversal.record_scopes(block(7, Scope{hir::ScopeId(2), b(8), b(2)}));
    EXPECT_EQ(reason(again), "Expected unique scope blocks and fallthroughs");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(diag::item_category(again.error().details[0]), diag::ErrorCategory::Invariant);
  }
  {
    // An end block with nothing open.
    vis::ScopeBlockTraversal traversal;
    // The end entry is planted directly, without recording a scope terminal or the scope's first
    // block, so the list of active scopes is empty when block 3 arrives. This must give the same
    // error as a wrong scope on top.
    traversal.block_infos.emplace(b(3), vis::ScopeBlockTraversal::ScopeBlockInfo{vis::ScopeBlockTraversal::Kind::End,
                                                                                 hir::ScopeId(1), false, b(3)});
    EXPECT_EQ(reason(traversal.record_scopes(block(3, Goto{b(4)}))),
              "Expected traversed block fallthrough to match top-most active scope");
  }
}

}  // namespace

}  // namespace visitors_test_file
