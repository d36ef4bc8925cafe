// BuildReactiveFunction on graphs made by hand: its failures with their exact texts, scope
// terminals, a deep `??` chain on a worker's stack, and building twice.
#include <gtest/gtest.h>

#include <functional>

#include "graph_fixture.h"
#include "tree_fixture.h"
#include "worker_stack.h"

namespace build_reactive_function_test_file {

namespace {

using graph_fixture::bb;
using graph_fixture::go;
using graph_fixture::Graph;
using graph_fixture::ret;
namespace t = zoruz_compiler_hir::terminals;
namespace rs = zoruz_compiler_reactive_scopes;
namespace hir = zoruz_compiler_hir;
namespace diag = zoruz_compiler_diagnostics;
using hir::BlockKind;
using Ids = std::vector<hir::InstructionId>;

// A placeholder for the terminals built here. Tests that compare ids read them from the graph
// after finish() instead of expecting this value.
hir::EvaluationOrder no_id() { return hir::EvaluationOrder(0); }

// bb0 labels bb1 with fallthrough bb2 (so bb2 is scheduled while bb1 is built); bb2 returns.
struct Labelled {
  // Must stay above x, whose initialiser already calls into the graph.
  Graph g;
  hir::Place x = g.named("x");
  Labelled() {
    g.block(0, BlockKind::Block, {}, t::Label{bb(1), bb(2), no_id(), std::nullopt});
    g.block(2, BlockKind::Block, {}, ret(x));
  }
  // A value block holding one instruction and ending in `terminal`.
  void value_block(std::uint32_t id, hir::Terminal terminal) {
    Ids instrs;
    // The instruction is filler: a value block with a goto and no instructions has a failure of
    // its own, which would hide the one a row is after.
    g.number(1, instrs);
    g.block(id, BlockKind::Value, instrs, std::move(terminal));
  }
  // The test place is x in each case. branch(2, 4, 4) enters bb2 or leaves to bb4, which is the
  // shape of a loop's test block.
  t::Branch branch(std::uint32_t consequent, std::uint32_t alternate, std::uint32_t fallthrough) const {
    return t::Branch{x, bb(consequent), bb(alternate), bb(fallthrough), no_id(), std::nullopt};
  }
};

// While bb1 is built, bb2 is scheduled as the label's fallthrough. Most rows therefore point at
// bb2 the one successor that the terminal needs to be free, and give real blocks just to those
// successors that are built before the failure.
TEST(BuildReactiveFunction, StatementFailures) {
  struct Row {
    const char* reason;
    std::function<void(Labelled&)> make;  // adds bb1 and what it needs
  };
  const std::vector<Row> rows = {
      {"Block bb3 was already emitted",
       [](Labelled& l) {
         // bb3 is not scheduled, so the scheduled checks let both arms through. The consequent
         // emits bb3, and the alternate's second visit to it is what fails.
         l.g.block(1, BlockKind::Block, {}, t::If{l.x, bb(3), bb(3), bb(4), no_id(), std::nullopt});
         l.g.block(3, BlockKind::Block, {}, go(4));
         l.g.block(4, BlockKind::Block, {}, ret(l.x));
       }},
      {"Unexpected unsupported terminal",
       [](Labelled& l) {
         l.g.block(1, BlockKind::Block, {}, t::Unsupported{no_id(), std::nullopt});
       }},
      {"Unexpected 'if' where consequent is already scheduled (bb2)",
       [](Labelled& l) {
         // The consequent is checked first, so the alternate bb3 can be named without having a
         // block.
         l.g.block(1, BlockKind::Block, {}, t::If{l.x, bb(2), bb(3), bb(4), no_id(), std::nullopt});
         l.g.block(4, BlockKind::Block, {}, ret(l.x));
       }},
      {"Unexpected 'if' where the alternate is already scheduled (bb2)",
       [](Labelled& l) {
         // Here bb3 needs a block: the consequent is built, and ends at bb4, before the alternate
         // is looked at.
         l.g.block(1, BlockKind::Block, {}, t::If{l.x, bb(3), bb(2), bb(4), no_id(), std::nullopt});
         l.g.block(3, BlockKind::Block, {}, go(4));
         l.g.block(4, BlockKind::Block, {}, ret(l.x));
       }},
      {"Unexpected 'branch' where the alternate is already scheduled",
       [](Labelled& l) {
         // The two arms are treated differently. A scheduled consequent is accepted and gives an
         // empty block, as in ScopeTerminals, but a scheduled alternate fails even when it is the
         // branch's own fallthrough, as bb2 is here.
         l.g.block(1, BlockKind::Block, {}, l.branch(3, 2, 2));
         l.g.block(3, BlockKind::Block, {}, ret(l.x));
       }},
      {"Unexpected 'switch' where a case is already scheduled and block is not the fallthrough",
       [](Labelled& l) {
         // The case goes to bb2 while the switch falls through to bb3. Both halves of the message
         // are needed: a case that leads straight to the switch's fallthrough is a legal empty
         // case.
         l.g.block(1, BlockKind::Block, {}, t::Switch{l.x, {hir::Case{l.x, bb(2)}}, bb(3), no_id(), std::nullopt});
         l.g.block(3, BlockKind::Block, {}, ret(l.x));
       }},
      {"Unexpected 'do-while' where the loop is already scheduled",
       [](Labelled& l) {
         // DoWhile names its body first and its test second: body bb2, test bb3, fallthrough bb4.
         l.g.block(1, BlockKind::Block, {}, t::DoWhile{bb(2), bb(3), bb(4), no_id(), std::nullopt});
         l.value_block(3, l.branch(2, 4, 4));
         l.g.block(4, BlockKind::Block, {}, ret(l.x));
       }},
      {"Unexpected 'while' where the loop is already scheduled",
       [](Labelled& l) {
         // While has the reverse order, test bb3 and then body bb2. Swapping them would give the
         // continue block failure of a later row instead.
         l.g.block(1, BlockKind::Block, {}, t::While{bb(3), bb(2), bb(4), no_id(), std::nullopt});
         l.value_block(3, l.branch(2, 4, 4));
         l.g.block(4, BlockKind::Block, {}, ret(l.x));
       }},
      {"Unexpected 'for' where the loop is already scheduled",
       [](Labelled& l) {
         // Init bb3, test bb5, no update, body bb2, fallthrough bb4. The header blocks are well
         // formed, so the scheduled body is the one thing wrong.
         l.g.block(1, BlockKind::Block, {}, t::For{bb(3), bb(5), std::nullopt, bb(2), bb(4), no_id(), std::nullopt});
         l.value_block(3, go(5));
         l.value_block(5, l.branch(2, 4, 4));
         l.g.block(4, BlockKind::Block, {}, ret(l.x));
       }},
      {"Unexpected 'for-of' where the loop is already scheduled",
       [](Labelled& l) {
         // Like the for without an update slot: bb3 leads on to bb5, which branches to the body or
         // out.
         l.g.block(1, BlockKind::Block, {}, t::ForOf{bb(3), bb(5), bb(2), bb(4), no_id(), std::nullopt});
         l.value_block(3, go(5));
         l.value_block(5, l.branch(2, 4, 4));
         l.g.block(4, BlockKind::Block, {}, ret(l.x));
       }},
      {"Unexpected 'for-in' where the loop is already scheduled",
       [](Labelled& l) {
         // A for-in has a single header block, so bb3 does the branching itself.
         l.g.block(1, BlockKind::Block, {}, t::ForIn{bb(3), bb(2), bb(4), no_id(), std::nullopt});
         l.value_block(3, l.branch(2, 4, 4));
         l.g.block(4, BlockKind::Block, {}, ret(l.x));
       }},
      {"Unexpected 'label' where the block is already scheduled",
       [](Labelled& l) {
         // The inner label's body is the outer label's fallthrough; its own fallthrough, bb3, is
         // free.
         l.g.block(1, BlockKind::Block, {}, t::Label{bb(2), bb(3), no_id(), std::nullopt});
         l.g.block(3, BlockKind::Block, {}, ret(l.x));
       }},
      {"Unexpected 'scope' where the block is already scheduled",
       [](Labelled& l) {
         l.g.block(1, BlockKind::Block, {}, t::Scope{hir::ScopeId(0), bb(2), bb(3), no_id(), std::nullopt});
         l.g.block(3, BlockKind::Block, {}, ret(l.x));
       }},
      {"Unexpected 'scope' where the block is already scheduled",
       [](Labelled& l) {
         // A pruned scope fails with the same text as a live one, so two rows print the same
         // trace; the Terminal type tells them apart.
         l.g.block(1, BlockKind::Block, {}, t::PrunedScope{hir::ScopeId(0), bb(2), bb(3), no_id(), std::nullopt});
         l.g.block(3, BlockKind::Block, {}, ret(l.x));
       }},
      {"Continue block is already scheduled: bb2",
       [](Labelled& l) {
         // The test block is where a while continues, so a scheduled test fails as a continue
         // block. The text is the one schedule_loop gives in the build context's own tests. The
         // body bb3 is not reached and has no block.
         l.g.block(1, BlockKind::Block, {}, t::While{bb(2), bb(3), bb(4), no_id(), std::nullopt});
         l.g.block(4, BlockKind::Block, {}, ret(l.x));
       }},
      {"Expected a break target for bb7", [](Labelled& l) { l.g.block(1, BlockKind::Block, {}, go(7)); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    Labelled l;
    row.make(l);
    // Must follow make, since the graph is complete only once the row has added bb1 and its
    // successors.
    l.g.finish();
    auto built = rs::build_reactive_function(l.g.fn, *l.g.env);
    ASSERT_FALSE(built);
    // Compares the whole diagnostic, so these failures must also come without a description,
    // details or suggestions.
    EXPECT_EQ(built.error(), rs::make_invariant_error(row.reason));
  }
}

// A statement-level `&&` (bb0) whose test is bb1 and fallthrough bb4; each row gives the test
// block and what else it needs.
TEST(BuildReactiveFunction, ValueBlockFailures) {
  // The rows below give the logical this location too and still expect no details, so a location
  // there does not by itself put a detail on a failure.
  const hir::SourceLocation where{{3, 2, std::nullopt}, {3, 9, std::nullopt}};
  struct Row {
    const char* reason;
    std::function<void(Labelled&)> make;
    // Rows that leave this out expect Invariant; the labelled statement row is the exception.
    diag::ErrorCategory category = diag::ErrorCategory::Invariant;
  };
  // In the first row the test branches straight to bb4, the logical's own fallthrough, where a
  // value block should begin. bb13 and the other ids without blocks in these rows are not reached.
  const std::vector<Row> rows = {
      {"Did not expect to reach the fallthrough of a value block (bb4)",
       [](Labelled& l) { l.value_block(11, l.branch(4, 13, 4)); }},
      {"Expected a branch terminal for logical test block, got Discriminant(4)",
       [](Labelled& l) { l.value_block(11, go(4)); }},
      {"Unsupported terminal kind in value block", [](Labelled& l) { l.value_block(11, ret(l.x)); }},
      {"Support labeled statements combined with value blocks is not yet implemented",
       [](Labelled& l) {
         l.g.block(11, BlockKind::Value, {}, t::Label{bb(15), bb(16), no_id(), std::nullopt});
       },
       diag::ErrorCategory::Todo},
      {"Expected non-empty instructions",
       [](Labelled& l) {
         // Neither bb11 nor its continuation bb15 holds an instruction, so there is nothing to
         // take a value from. In ValueBlockShapes the same pair of terminals works because the
         // first block has one.
         l.g.block(11, BlockKind::Value, {}, t::MaybeThrow{bb(15), bb(16), std::nullopt, no_id(), std::nullopt});
         l.g.block(15, BlockKind::Value, {}, go(4));
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    Labelled l;
    l.g.block(1, BlockKind::Block, {}, t::Logical{hir::LogicalOperator::And, bb(11), bb(4), no_id(), where});
    l.g.block(4, BlockKind::Block, {}, ret(l.x));
    row.make(l);
    l.g.finish();
    auto built = rs::build_reactive_function(l.g.fn, *l.g.env);
    ASSERT_FALSE(built);
    // Compared field by field because the category differs between rows, while
    // make_invariant_error fits just one category.
    EXPECT_EQ(built.error().category, row.category);
    EXPECT_EQ(built.error().reason, row.reason);
    EXPECT_EQ(built.error().description, std::nullopt);
    EXPECT_TRUE(built.error().details.empty());
    EXPECT_EQ(built.error().suggestions, std::nullopt);
  }
  // An empty goto block: the description names it, one detail at the logical's loc.
  Labelled l;
  l.g.block(1, BlockKind::Block, {}, t::Logical{hir::LogicalOperator::And, bb(11), bb(4), no_id(), where});
  l.g.block(4, BlockKind::Block, {}, ret(l.x));
  // The test block itself is sound, so the build gets as far as the consequent bb12.
  l.value_block(11, l.branch(12, 13, 4));
  // Made with g.block because value_block would put an instruction in, and the block must be empty
  // to fail.
  l.g.block(12, BlockKind::Value, {}, go(4));
  l.g.finish();
  auto built = rs::build_reactive_function(l.g.fn, *l.g.env);
  ASSERT_FALSE(built);
  auto expected = rs::make_invariant_error("Unexpected empty block with `goto` terminal", "Block bb12 is empty");
  expected.details.push_back(
      diag::DiagnosticErrorDetail{where, "Unexpected empty block with `goto` terminal", std::nullopt});
  EXPECT_EQ(built.error(), expected);
}

// A scope around an if whose consequent leaves the scope through its fallthrough (no statement)
// and a pruned scope after it.
TEST(BuildReactiveFunction, ScopeTerminals) {
  Graph g;
  const auto x = g.named("x");
  Ids first;
  // This instruction becomes the scope's first statement, and the branch at the end of bb1 its
  // second.
  g.number(1, first);
  g.block(0, BlockKind::Block, {}, t::Scope{hir::ScopeId(0), bb(1), bb(3), no_id(), std::nullopt});
  // bb3 is the fallthrough of both the scope and the branch. It is scheduled and marked as a
  // scope's fallthrough while bb1 is built, so the consequent is an implicit break that yields no
  // statement.
  g.block(1, BlockKind::Block, first, t::Branch{x, bb(3), bb(2), bb(3), no_id(), std::nullopt});
  // This goto is an implicit break to bb3 as well, so the alternate is present but has no
  // statements.
  g.block(2, BlockKind::Block, {}, go(3));
  g.block(3, BlockKind::Block, {}, t::PrunedScope{hir::ScopeId(1), bb(4), bb(5), no_id(), std::nullopt});
  g.block(4, BlockKind::Block, {}, go(5));
  g.block(5, BlockKind::Block, {}, ret(x));
  g.finish();
  auto built = rs::build_reactive_function(g.fn, *g.env);
  ASSERT_TRUE(built) << built.error().reason;
  const auto& body = built->body;
  // The scope, the pruned scope and the return lie side by side: what follows a scope is appended
  // to the enclosing body, not nested in the scope.
  ASSERT_EQ(body.size(), 3u);
  const auto& scope = std::get<rs::ReactiveScopeBlock>(body[0]);
  EXPECT_EQ(scope.scope, hir::ScopeId(0));
  ASSERT_EQ(scope.instructions.size(), 2u);
  const auto& branch = std::get<rs::ReactiveTerminalStatement>(scope.instructions[1]);
  EXPECT_FALSE(branch.label);
  const auto& if_ = std::get<rs::terminals::If>(branch.terminal);
  EXPECT_TRUE(if_.consequent.empty());  // an implicit break to the scope's fallthrough
  // The alternate exists because bb2 was built, though nothing came of it; a missing else would
  // leave this unset.
  ASSERT_TRUE(if_.alternate);
  EXPECT_TRUE(if_.alternate->empty());
  const auto& pruned = std::get<rs::PrunedReactiveScopeBlock>(body[1]);
  EXPECT_EQ(pruned.scope, hir::ScopeId(1));
  EXPECT_TRUE(pruned.instructions.empty());
  EXPECT_TRUE(std::holds_alternative<rs::terminals::Return>(std::get<rs::ReactiveTerminalStatement>(body[2]).terminal));
}

// Value blocks of a statement-level `x && ...` (bb0, test bb1, fallthrough bb4) whose left chain
// is bb2 and right chain bb3; each row shapes bb2 and checks the left operand and the place.
struct LogicalGraph {
  // Must be declared first, since the places below are made by it.
  Graph g;
  hir::Place x = g.named("x");
  hir::Place t = g.temp();
  hir::Place right = g.temp();
  LogicalGraph() {
    // t:: still finds the terminals namespace although a member is called t, because a name before
    // :: is looked up only among namespaces, types and templates.
    g.block(0, BlockKind::Block, {}, t::Logical{hir::LogicalOperator::And, bb(1), bb(4), no_id(), std::nullopt});
    g.block(1, BlockKind::Value, {}, t::Branch{x, bb(2), bb(3), bb(4), no_id(), std::nullopt});
    // The right chain is the same for all rows, the number 1 in one instruction; bb2 is left for
    // the row to add.
    g.block(3, BlockKind::Value, {g.add(right, hir::values::Primitive{hir::PrimitiveValue{1.0}, std::nullopt})}, go(4));
    g.block(4, BlockKind::Block, {}, ret(x));
  }
  // Gives the id the instruction has at the moment of the call, so expected values must be made
  // after finish().
  hir::EvaluationOrder id_of(hir::InstructionId i) const { return g.fn.instructions[i.value].id; }
  hir::EvaluationOrder terminal_of(std::uint32_t block) const {
    return hir::terminal_id(g.fn.body.blocks.at(bb(block)).terminal);
  }
};

// The HIR instruction value is alternative 0 of ReactiveValue; giving the index selects it without
// leaving the choice to a conversion.
rs::ReactiveValue plain_value(hir::InstructionValue v) {
  return rs::ReactiveValue(std::in_place_index<0>, std::move(v));
}
// Carries the place's own loc, as the loads made by the builder do. Loads that the tests put in
// the graph have no loc and are written out by hand in expected values.
rs::ReactiveValue load_of(const hir::Place& p) { return plain_value(hir::values::LoadLocal{p, p.loc}); }

TEST(BuildReactiveFunction, ValueBlockShapes) {
  struct Row {
    const char* name;
    // Shapes bb2; gives the expected left chain's value (after the stored test) and place.
    std::function<std::pair<rs::ReactiveValue, hir::Place>(LogicalGraph&)> make;
  };
  const std::vector<Row> rows = {
      {"one instruction gives its plain value",
       [](LogicalGraph& l) {
         // With a single instruction there is no sequence around it: its value and its lvalue are
         // the chain's value and place.
         auto i = l.g.add(l.t, hir::values::LoadLocal{l.x, std::nullopt});
         l.g.block(2, BlockKind::Value, {i}, go(4));
         return std::make_pair(plain_value(hir::values::LoadLocal{l.x, std::nullopt}), l.t);
       }},
      {"a store into a temporary becomes a load of the stored value",
       [](LogicalGraph& l) {
         // The chain's place becomes this temporary, the store's target, and not the lvalue of the
         // store instruction.
         const auto tmp = l.g.temp();
         auto a = l.g.add(l.t, hir::values::LoadLocal{l.x, std::nullopt});
         // The store itself vanishes from the result. The load of l.t takes its position and its
         // id, and the instruction before it stays in the sequence.
         auto b = l.g.add(l.g.temp(), hir::values::StoreLocal{hir::LValue{tmp, hir::InstructionKind::Const}, l.t,
                                                              std::nullopt, std::nullopt});
         l.g.block(2, BlockKind::Value, {a, b}, go(4));
         // The expected sequence contains ids, so the graph is finished here already. The loop
         // finishes it a second time, and the ids must come out the same for the comparison to
         // hold.
         l.g.finish();
         std::vector<rs::ReactiveInstruction> first;
         first.push_back(rs::ReactiveInstruction{
             l.id_of(a), l.t, plain_value(hir::values::LoadLocal{l.x, std::nullopt}), std::nullopt, std::nullopt});
         return std::make_pair(rs::ReactiveValue(rs::values::SequenceExpression{std::move(first), l.id_of(b),
                                                                                load_of(l.t), std::nullopt}),
                               tmp);
       }},
      {"a store into a named variable stays a store",
       [](LogicalGraph& l) {
         // y is a variable in its own right, so dropping the store would lose the assignment. The
         // place is then the store instruction's lvalue, out.
         const auto y = l.g.named("y");
         const auto out = l.g.temp();
         const hir::values::StoreLocal store{hir::LValue{y, hir::InstructionKind::Const}, l.x, std::nullopt,
                                             std::nullopt};
         l.g.block(2, BlockKind::Value, {l.g.add(out, store)}, go(4));
         return std::make_pair(plain_value(store), out);
       }},
      {"a maybe-throw before an empty goto ends the chain in its continuation",
       [](LogicalGraph& l) {
         auto i = l.g.add(l.t, hir::values::LoadLocal{l.x, std::nullopt});
         // bb2 goes on to bb5, which is empty and ends in a goto. An empty goto block fails when
         // it stands alone, but here the value comes from bb2's instruction. The handler bb6 needs
         // no block.
         l.g.block(2, BlockKind::Value, {i}, t::MaybeThrow{bb(5), bb(6), std::nullopt, no_id(), std::nullopt});
         l.g.block(5, BlockKind::Value, {}, go(4));
         return std::make_pair(plain_value(hir::values::LoadLocal{l.x, std::nullopt}), l.t);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LogicalGraph l;
    // make has to run before finish(), as it adds bb2; until then the test's consequent has no
    // block.
    auto [left_value, place] = row.make(l);
    l.g.finish();
    auto built = rs::build_reactive_function(l.g.fn, *l.g.env);
    ASSERT_TRUE(built) << built.error().reason;
    ASSERT_EQ(built->body.size(), 2u);  // the logical, then its fallthrough's return
    const auto& stmt = std::get<rs::ReactiveInstruction>(built->body[0]);
    // The statement takes the id of the Logical terminal in bb0, not that of an instruction in the
    // chains.
    EXPECT_EQ(stmt.id, l.terminal_of(0));
    // The place comes from the left chain. The right chain ends in another temporary, `right`,
    // which does not show up here.
    EXPECT_EQ(stmt.lvalue, place);
    EXPECT_EQ(stmt.effects, std::nullopt);
    const auto& logical = std::get<rs::values::LogicalExpression>(stmt.value);
    // A bare branch test is a load of its place under the branch's id, stored first.
    const auto& left = std::get<rs::values::SequenceExpression>(*logical.left);
    ASSERT_EQ(left.instructions.size(), 1u);
    EXPECT_EQ(left.instructions[0],
              (rs::ReactiveInstruction{l.terminal_of(1), l.x, load_of(l.x), std::nullopt, std::nullopt}));
    EXPECT_EQ(*left.value, left_value);
    EXPECT_EQ(*logical.right, plain_value(hir::values::Primitive{hir::PrimitiveValue{1.0}, std::nullopt}));
    EXPECT_TRUE(std::holds_alternative<rs::ReactiveTerminalStatement>(built->body[1]));
  }
}

// Loop headers become flat sequences valued undefined: a bare branch test (a load of its own
// place) gets no store; a test with instructions ends with the store into its place.
TEST(BuildReactiveFunction, LoopHeaderSequences) {
  Graph g;
  const auto x = g.named("x");
  const auto item = g.temp();
  // Kept so that the id can be looked up once finish() has run.
  const auto next = g.add(item, hir::values::LoadLocal{x, std::nullopt});
  g.block(0, BlockKind::Block, {}, t::ForOf{bb(1), bb(2), bb(3), bb(4), no_id(), std::nullopt});
  g.block(1, BlockKind::Loop, {next}, go(2));
  // Tests x with no instruction before it, which makes it the bare test; bb1 is the header part
  // with an instruction.
  g.block(2, BlockKind::Loop, {}, t::Branch{x, bb(3), bb(4), bb(4), no_id(), std::nullopt});
  // bb1 is the block where this loop continues, so the jump names the first header block and not
  // the test.
  g.block(3, BlockKind::Block, {}, t::Goto{bb(1), hir::GotoVariant::Continue, no_id(), std::nullopt});
  g.block(4, BlockKind::Block, {}, ret(x));
  g.finish();
  auto built = rs::build_reactive_function(g.fn, *g.env);
  ASSERT_TRUE(built) << built.error().reason;
  const auto& stmt = std::get<rs::ReactiveTerminalStatement>(built->body[0]);
  // The label is the loop's fallthrough, the same block that the Continue below names as its
  // target.
  EXPECT_EQ(stmt.label, (rs::ReactiveLabel{bb(4), false}));
  const auto& loop = std::get<rs::terminals::ForOf>(stmt.terminal);
  const auto undefined = plain_value(hir::values::Primitive{hir::PrimitiveValue{hir::UndefinedValue{}}, std::nullopt});
  const auto next_id = g.fn.instructions[next.value].id;
  std::vector<rs::ReactiveInstruction> init;
  init.push_back(rs::ReactiveInstruction{next_id, item, load_of(x), std::nullopt, std::nullopt});
  // bb1's load was put in the graph without a loc, so it replaces load_of(x), which would carry
  // the loc of x.
  init[0].value = plain_value(hir::values::LoadLocal{x, std::nullopt});
  // The sequence's id is that of its last instruction.
  EXPECT_EQ(*loop.init, rs::ReactiveValue(rs::values::SequenceExpression{init, next_id, undefined, std::nullopt}));
  const auto branch_id = hir::terminal_id(g.fn.body.blocks.at(bb(2)).terminal);
  // With no instructions the branch's id is used. The logical's left operand in ValueBlockShapes
  // keeps a stored load for the same kind of bare test; a loop header drops it.
  EXPECT_EQ(*loop.test, rs::ReactiveValue(rs::values::SequenceExpression{{}, branch_id, undefined, std::nullopt}));
  // The continue at the body's end continues the loop: implicit, targeting its fallthrough.
  ASSERT_EQ(loop.loop.size(), 1u);
  const auto& jump = std::get<rs::terminals::Continue>(std::get<rs::ReactiveTerminalStatement>(loop.loop[0]).terminal);
  EXPECT_EQ(jump.target, bb(4));
  EXPECT_EQ(jump.target_kind, rs::ReactiveTerminalTargetKind::Implicit);
}

// a ?? a ?? ... with `terms` terms, nesting to the left as lowering makes it: each `??` is a
// Logical whose test block holds the inner one; the result goes to a temporary per level.
void nullish_chain(Graph& g, int terms) {
  const auto a = g.named("a");
  std::uint32_t next = 1;
  // One level per `??`, outermost first.
  struct Level {
    std::uint32_t logical_block, test, consequent, alternate, fallthrough;
    hir::Place result;
  };
  // There is one level fewer than terms, so terms must be at least 2: with none, levels[0] at the
  // end would be out of range.
  std::vector<Level> levels;
  for (int i = 1; i < terms; ++i) {
    // Each level takes four block ids. For terms = 3 the outer level gets test 1, consequent 2,
    // alternate 3 and fallthrough 4, and the inner one gets 5, 6, 7 and 8; bb0 stays free for the
    // outermost logical.
    Level l{0, next, next + 1, next + 2, next + 3, g.temp()};
    next += 4;
    levels.push_back(l);
  }
  // The outermost logical lives in bb0; each inner one in its outer's test block.
  for (std::size_t i = 0; i < levels.size(); ++i) levels[i].logical_block = i == 0 ? 0 : levels[i - 1].test;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const auto& l = levels[i];
    const bool innermost = i + 1 == levels.size();
    // The test value: the inner chain's result, or `a` at the innermost level.
    Ids test_instrs;
    hir::Place left = g.temp();
    if (innermost) {
      test_instrs.push_back(g.add(left, hir::values::LoadLocal{a, std::nullopt}));
      g.block(l.test, BlockKind::Value, test_instrs,
              t::Branch{left, bb(l.consequent), bb(l.alternate), bb(l.fallthrough), no_id(), std::nullopt});
    } else {
      // The test block of an outer level holds no instructions, just the inner logical. For terms
      // = 3, bb1 ends in a Logical with test bb5 and fallthrough bb8.
      g.block(l.test, BlockKind::Value, {},
              t::Logical{hir::LogicalOperator::NullishCoalescing, bb(levels[i + 1].test), bb(levels[i + 1].fallthrough),
                         no_id(), std::nullopt});
      // The inner logical's fallthrough loads its result and branches.
      test_instrs.push_back(g.add(left, hir::values::LoadLocal{levels[i + 1].result, std::nullopt}));
      // So the outer level's branch sits in the inner level's fallthrough: bb8 loads the inner
      // result and goes to bb2 or bb3. This is what makes the builder nest one level deeper per
      // term.
      g.block(levels[i + 1].fallthrough, BlockKind::Value, test_instrs,
              t::Branch{left, bb(l.consequent), bb(l.alternate), bb(l.fallthrough), no_id(), std::nullopt});
    }
    Ids consequent;
    const auto kept = g.temp();
    consequent.push_back(g.add(kept, hir::values::LoadLocal{left, std::nullopt}));
    // Both arms store into l.result, so the fallthrough reads one place whichever arm ran. The
    // store is to a temporary, so the chain ends as a load with l.result as its place.
    consequent.push_back(g.add(g.temp(), hir::values::StoreLocal{hir::LValue{l.result, hir::InstructionKind::Const},
                                                                 kept, std::nullopt, std::nullopt}));
    g.block(l.consequent, BlockKind::Value, consequent, go(l.fallthrough));
    Ids alternate;
    const auto right = g.temp();
    alternate.push_back(g.add(right, hir::values::LoadLocal{a, std::nullopt}));
    alternate.push_back(g.add(g.temp(), hir::values::StoreLocal{hir::LValue{l.result, hir::InstructionKind::Const},
                                                                right, std::nullopt, std::nullopt}));
    g.block(l.alternate, BlockKind::Value, alternate, go(l.fallthrough));
  }
  // The loop writes each inner logical from the level around it, so the outermost one is left for
  // here. It stands in an ordinary block, which makes the whole chain a statement.
  g.block(levels[0].logical_block, BlockKind::Block, {},
          t::Logical{hir::LogicalOperator::NullishCoalescing, bb(levels[0].test), bb(levels[0].fallthrough), no_id(),
                     std::nullopt});
  g.block(levels[0].fallthrough, BlockKind::Block, {}, ret(levels[0].result));
}

// 2,000 terms build; 8,000 build or end with the nesting diagnostic, never a stack overflow.
TEST(BuildReactiveFunction, NullishChainBuildsOrFailsWithADiagnostic) {
  ast_test::on_worker_stack([] {
    // The three sizes ask for different things: at 3 the tree's shape is checked, 2,000 has to
    // build, and 8,000 may do either.
    for (int terms : {3, 2000, 8000}) {
      SCOPED_TRACE(terms);
      Graph g;
      nullish_chain(g, terms);
      g.finish();
      auto built = rs::build_reactive_function(g.fn, *g.env);
      if (terms == 3) {
        // An ASSERT leaves just this lambda, so a failure here also skips the longer chains.
        ASSERT_TRUE(built) << built.error().reason;
        ASSERT_EQ(built->body.size(), 2u);
        const auto& stmt = std::get<rs::ReactiveInstruction>(built->body[0]);
        const auto& outer = std::get<rs::values::LogicalExpression>(stmt.value);
        EXPECT_EQ(outer.op, hir::LogicalOperator::NullishCoalescing);
        // The left operand stores the test, whose value is the inner chain ending in its load.
        const auto& left = std::get<rs::values::SequenceExpression>(*outer.left);
        // One level of nesting, seen from outside: the left operand is a sequence whose single
        // instruction stores the test, and the test is again a sequence whose single instruction
        // is the inner logical.
        ASSERT_EQ(left.instructions.size(), 1u);
        const auto& test = std::get<rs::values::SequenceExpression>(left.instructions[0].value);
        ASSERT_EQ(test.instructions.size(), 1u);
        EXPECT_TRUE(std::holds_alternative<rs::values::LogicalExpression>(test.instructions[0].value));
      } else if (built || terms == 2000) {
        // A failed build of 2,000 terms comes here too, so that this assertion reports it; 8,000
        // terms come here only when they built.
        ASSERT_TRUE(built) << built.error().reason;
        EXPECT_EQ(built->body.size(), 2u);
        const auto copy = *built;  // copying and comparing the deep tree stays on the stack too
        EXPECT_EQ(copy, *built);
      } else {
        EXPECT_EQ(built.error().reason, "[BuildReactiveFunction] Input nests too deeply to compile");
        EXPECT_EQ(built.error().category, diag::ErrorCategory::Todo);
      }
    }
  });
}

}  // namespace

}  // namespace build_reactive_function_test_file
