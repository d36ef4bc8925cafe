// The walk orders of the visitor and transform traits, seen through passes that record every
// call, and the transform's block walk with each outcome.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

#include "tree_fixture.h"
#include "zoruz_compiler/reactive_scopes/visitors.h"

namespace visitors_test_file {

namespace {

using namespace tree_fixture;
namespace k = rs::terminals;
namespace v = rs::values;
namespace vis = rs::visitors;
namespace tr = rs::visitors::transform_results;
using Log = std::vector<std::string>;

std::string value_kind(const rs::ReactiveValue& value) {
  static constexpr const char* names[] = {"plain", "logical", "conditional", "sequence", "optional"};
  // The table is indexed by the variant's active alternative, so its order must follow the order
  // of ReactiveValue's alternatives, and an alternative added there needs a name here before it
  // can be looked up.
  return names[value.index()];
}

// Records every operation it is called for; `nested` makes it walk function expressions' bodies.
struct Recorder : vis::ReactiveFunctionVisitor<Recorder, Log> {
  using ReactiveFunctionVisitor::ReactiveFunctionVisitor;
  bool nested = false;
  void visit_instruction(const rs::ReactiveInstruction& i, Log& log) {
    // Each operation logs its entry before it walks on, so the log is pre-order: a parent stands
    // before all it contains. The walk call has to stay, because an override that does not walk
    // cuts off everything beneath its node.
    log.push_back(fmt::format("instruction {}", i.id.value));
    walk_instruction(i, log);
  }
  void visit_lvalue(hir::EvaluationOrder id, const hir::Place& p, Log& log) {
    log.push_back(fmt::format("lvalue {} #{}", id.value, p.identifier.value));
  }
  void visit_value(hir::EvaluationOrder id, const rs::ReactiveValue& value, Log& log) {
    log.push_back(fmt::format("value {} {}", id.value, value_kind(value)));
    walk_value(id, value, log);
    // This runs after walk_value, so the places a function expression captures are logged before
    // anything in its body. Two variant lookups are needed: the reactive value must first hold a
    // plain HIR value, and that value must in turn be a function expression. The body is found by
    // its id in the arena given to the constructor.
    if (nested) {
      if (const auto* plain = std::get_if<hir::InstructionValue>(&value))
        if (const auto* f = std::get_if<hir::values::FunctionExpression>(plain))
          visit_hir_function(f->lowered_func, log);
    }
  }
  void visit_terminal(const rs::ReactiveTerminalStatement& s, Log& log) {
    log.push_back(fmt::format("terminal {}", rs::terminal_id(s.terminal).value));
    walk_terminal(s, log);
  }
  void visit_block(const rs::ReactiveBlock& b, Log& log) {
    log.push_back(fmt::format("block {}", b.size()));
    walk_block(b, log);
  }
  void visit_scope(const rs::ReactiveScopeBlock& s, Log& log) {
    log.push_back(fmt::format("scope {}", s.scope.value));
    walk_scope(s, log);
  }
  void visit_pruned_scope(const rs::PrunedReactiveScopeBlock& s, Log& log) {
    log.push_back(fmt::format("pruned {}", s.scope.value));
    walk_pruned_scope(s, log);
  }
  void visit_place(hir::EvaluationOrder id, const hir::Place& p, Log& log) {
    log.push_back(fmt::format("place {} #{}", id.value, p.identifier.value));
  }
  void visit_param(const hir::Place& p, Log& log) { log.push_back(fmt::format("param #{}", p.identifier.value)); }
};

// The transform's counterpart, recording the same calls and the transform operations.
struct TransformRecorder : vis::ReactiveFunctionTransform<TransformRecorder, Log> {
  using ReactiveFunctionTransform::ReactiveFunctionTransform;
  zoruz_compiler_diagnostics::CompilerResult<void> visit_instruction(rs::ReactiveInstruction& i, Log& log) {
    log.push_back(fmt::format("instruction {}", i.id.value));
    return walk_instruction(i, log);
  }
  zoruz_compiler_diagnostics::CompilerResult<vis::TransformResult> transform_instruction(rs::ReactiveInstruction& i,
                                                                                         Log& log) {
    log.push_back(fmt::format("transform_instruction {}", i.id.value));
    // The block walk hands a statement to this operation and leaves the descent to it, so without
    // this call nothing beneath the instruction would be logged. The error is wrapped anew because
    // the two results carry different value types, void here and TransformResult in the caller.
    if (auto r = visit_instruction(i, log); !r) return std::unexpected(r.error());
    return tr::Keep{};
  }
  zoruz_compiler_diagnostics::CompilerResult<void> visit_lvalue(hir::EvaluationOrder id, const hir::Place& p,
                                                                Log& log) {
    log.push_back(fmt::format("lvalue {} #{}", id.value, p.identifier.value));
    return {};
  }
  zoruz_compiler_diagnostics::CompilerResult<void> visit_value(hir::EvaluationOrder id, rs::ReactiveValue& value,
                                                               Log& log) {
    log.push_back(fmt::format("value {} {}", id.value, value_kind(value)));
    return walk_value(id, value, log);
  }
  zoruz_compiler_diagnostics::CompilerResult<void> visit_block(rs::ReactiveBlock& b, Log& log) {
    // The size is logged on entry, before a transform operation can add or remove statements, so
    // the number is that of the block as it was handed over.
    log.push_back(fmt::format("block {}", b.size()));
    return walk_block(b, log);
  }
  zoruz_compiler_diagnostics::CompilerResult<void> visit_place(hir::EvaluationOrder id, const hir::Place& p, Log& log) {
    log.push_back(fmt::format("place {} #{}", id.value, p.identifier.value));
    return {};
  }
};

// for (init; test; update) { body }: x is #0, t is #1.
struct ForTree {
  Tree tree;
  // Members are initialised in declaration order and the tree numbers identifiers as they are
  // asked for, so x has to stay before t for the logs to show #0 and #1.
  hir::Place x = tree.named("x");
  hir::Place t = tree.temp();
  // Each call builds a new tree from the same places. The transform takes its block by mutable
  // reference, so the test needs one copy to walk and another, untouched, to compare with.
  rs::ReactiveBlock body() {
    rs::ReactiveBlock loop;
    loop.push_back(rs::ReactiveStatement(instruction(4, t, load(x))));
    rs::ReactiveBlock out;
    // The init, test and update values have no id of their own and are visited under the
    // terminal's id 1, while the loop's instruction keeps its id 4. That is how the log tells the
    // header's entries from the body's.
    out.push_back(statement(k::For{load(x), load(t), load(x), std::move(loop), at(1), std::nullopt}));
    return out;
  }
};

TEST(ReactiveVisitors, ForWalksBodyBeforeUpdateInTheVisitorAndAfterInTheTransform) {
  ForTree f;
  const auto body = f.body();
  Log visited;
  Recorder(f.tree.env->functions).visit_block(body, visited);
  // Init and update both load x, so their entries read the same and only position tells them
  // apart. Here init (#0) and test (#1) come first, then the loop's block with instruction 4, and
  // the update's #0 comes last.
  EXPECT_EQ(visited,
            (Log{"block 1", "terminal 1", "value 1 plain", "place 1 #0", "value 1 plain", "place 1 #1", "block 1",
                 "instruction 4", "lvalue 4 #1", "value 4 plain", "place 4 #0", "value 1 plain", "place 1 #0"}));
  auto rewritten = f.body();
  Log transformed;
  ASSERT_TRUE(TransformRecorder(f.tree.env->functions).visit_block(rewritten, transformed));
  // No "terminal 1" entry appears because this recorder has no visit_terminal of its own. The
  // update's value and place now stand before the loop's "block 1", and the instruction passes
  // through transform_instruction before visit_instruction.
  EXPECT_EQ(transformed,
            (Log{"block 1", "value 1 plain", "place 1 #0", "value 1 plain", "place 1 #1", "value 1 plain", "place 1 #0",
                 "block 1", "transform_instruction 4", "instruction 4", "lvalue 4 #1", "value 4 plain", "place 4 #0"}));
  // Every operation answered Keep and changed nothing, so the walked tree must equal a freshly
  // built one.
  EXPECT_EQ(rewritten, f.body());
}

// x = y writes x through the value and t through the instruction: both reach visit_lvalue only.
TEST(ReactiveVisitors, LvaluesReachOnlyVisitLvalue) {
  Tree tree;
  const auto x = tree.named("x");
  const auto y = tree.named("y");
  const auto t = tree.temp();
  rs::ReactiveBlock body;
  body.push_back(rs::ReactiveStatement(instruction(
      3, t,
      plain(hir::values::StoreLocal{hir::LValue{x, hir::InstructionKind::Reassign}, y, std::nullopt, std::nullopt}))));
  Log log;
  Recorder(tree.env->functions).visit_block(body, log);
  // The identifiers are x #0, y #1 and t #2. The instruction's own lvalue t is reported first,
  // then the x that the store writes, both ahead of the value entry; only y, which is read,
  // arrives as a place.
  EXPECT_EQ(log, (Log{"block 1", "instruction 3", "lvalue 3 #2", "lvalue 3 #0", "value 3 plain", "place 3 #1"}));
}

// A sequence's instructions go through visit_instruction with their own ids, its final value
// under the sequence's id; in a transform they are not statements, so no transform operation runs.
TEST(ReactiveVisitors, SequenceFinalValueCarriesTheSequenceId) {
  Tree tree;
  const auto x = tree.named("x");
  const auto t = tree.temp();
  const auto u = tree.temp();
  // A builder is used because the tree is needed twice, once read-only for the visitor and once
  // mutable for the transform, and moving the inner instructions into the sequence uses them up.
  auto make = [&] {
    std::vector<rs::ReactiveInstruction> inner;
    inner.push_back(instruction(5, t, load(x)));
    rs::ReactiveBlock body;
    body.push_back(rs::ReactiveStatement(
        instruction(10, u, rs::ReactiveValue(v::SequenceExpression{std::move(inner), at(9), load(t), std::nullopt}))));
    return body;
  };
  // Three ids are at work: 10 is the outer instruction, 5 the one inside the sequence, and 9 the
  // sequence itself, which shows up only on the final value and its place.
  const Log expected{"block 1",     "instruction 10", "lvalue 10 #2", "value 10 sequence", "instruction 5",
                     "lvalue 5 #1", "value 5 plain",  "place 5 #0",   "value 9 plain",     "place 9 #1"};
  Log log;
  Recorder(tree.env->functions).visit_block(make(), log);
  EXPECT_EQ(log, expected);
  auto body = make();
  Log transformed;
  ASSERT_TRUE(TransformRecorder(tree.env->functions).visit_block(body, transformed));
  Log want = expected;
  // The transform's log differs by this single entry, placed between "block 1" and "instruction
  // 10". Comparing the whole log also proves that no "transform_instruction 5" was recorded for
  // the inner instruction.
  want.insert(want.begin() + 1, "transform_instruction 10");
  EXPECT_EQ(transformed, want);
}

// Absent parts are skipped: a for without update, a case without test or block, an if without
// alternate, a try without binding. Scopes and pruned scopes walk their statements.
TEST(ReactiveVisitors, AbsentPartsAreSkippedAndScopesWalked) {
  Tree tree;
  const auto x = tree.named("x");
  std::vector<rs::ReactiveSwitchCase> cases;
  // The two cases are halves of a full one: the first has a test and no block, the second an empty
  // block and no test. Each must therefore add exactly one entry to the log.
  cases.push_back(rs::ReactiveSwitchCase{x, std::nullopt});
  cases.push_back(rs::ReactiveSwitchCase{std::nullopt, rs::ReactiveBlock{}});
  rs::ReactiveBlock inner;
  inner.push_back(statement(k::Switch{x, std::move(cases), at(2), std::nullopt}));
  inner.push_back(statement(k::If{x, {}, std::nullopt, at(3), std::nullopt}));
  inner.push_back(statement(k::Try{{}, std::nullopt, {}, at(4), std::nullopt}));
  inner.push_back(statement(k::For{load(x), load(x), std::nullopt, {}, at(5), std::nullopt}));
  rs::ReactiveBlock pruned;
  pruned.push_back(statement(k::Return{x, at(6), std::nullopt}));
  rs::ReactiveBlock body;
  body.push_back(rs::ReactiveStatement(rs::ReactiveScopeBlock{hir::ScopeId(7), std::move(inner)}));
  body.push_back(rs::ReactiveStatement(rs::PrunedReactiveScopeBlock{hir::ScopeId(8), std::move(pruned)}));
  Log log;
  Recorder(tree.env->functions).visit_block(body, log);
  // Terminal 2 logs #0 twice, for the switch's own test and for the first case's, then "block 0"
  // for the second case. The if adds its test and one block, the try two blocks and no place. The
  // for logs two values rather than three before its block.
  EXPECT_EQ(log, (Log{"block 2", "scope 7",    "block 4",       "terminal 2", "place 2 #0",    "place 2 #0",
                      "block 0", "terminal 3", "place 3 #0",    "block 0",    "terminal 4",    "block 0",
                      "block 0", "terminal 5", "value 5 plain", "place 5 #0", "value 5 plain", "place 5 #0",
                      "block 0", "pruned 8",   "block 1",       "terminal 6", "place 6 #0"}));
}

// A function expression's captured places reach visit_place; its body only through visit_hir_function.
TEST(ReactiveVisitors, NestedFunctionsOnlyThroughVisitHirFunction) {
  Tree tree;
  // The order of these four requests fixes the numbers in the logs: x #0, t #1, inner_t #2 and p
  // #3.
  const auto x = tree.named("x");
  const auto t = tree.temp();
  const auto inner_t = tree.temp();
  const auto p = tree.named("p");
  hir::HirFunction lowered;
  lowered.params = {p};
  lowered.context = {x};
  // Instructions live in the function's own table and a block refers to them by index, so this
  // first entry is the InstructionId(0) that the block lists below.
  lowered.instructions.push_back(
      hir::Instruction{at(1), inner_t, hir::values::LoadLocal{x, std::nullopt}, std::nullopt, std::nullopt});
  hir::BasicBlock block;
  block.instructions = {hir::InstructionId(0)};
  block.terminal = hir::terminals::Return{hir::ReturnVariant::Explicit, inner_t, std::nullopt, at(2), std::nullopt};
  lowered.body.blocks.insert({hir::BlockId(0), std::move(block)});
  // The function must be in the arena before the expression is built, since the expression holds
  // only its id. The function is moved in, so lowered is not to be used afterwards.
  const auto fn_id = tree.env->functions.push(std::move(lowered));
  rs::ReactiveBlock body;
  body.push_back(rs::ReactiveStatement(
      instruction(7, t, plain(hir::values::FunctionExpression{std::nullopt, std::nullopt, {}, fn_id, std::nullopt}))));
  Log flat;
  Recorder(tree.env->functions).visit_block(body, flat);
  EXPECT_EQ(flat, (Log{"block 1", "instruction 7", "lvalue 7 #1", "value 7 plain", "place 7 #0"}));
  Log deep;
  Recorder walker(tree.env->functions);
  walker.nested = true;
  walker.visit_block(body, deep);
  // The first five entries are those of the flat walk. The body then adds its parameter #3, its
  // instruction 1, and "place 2 #2" for the operand of its return, which carries the return's id 2
  // but brings no "terminal" entry.
  EXPECT_EQ(deep, (Log{"block 1", "instruction 7", "lvalue 7 #1", "value 7 plain", "place 7 #0", "param #3",
                       "instruction 1", "lvalue 1 #2", "value 1 plain", "place 1 #0", "place 2 #2"}));
}

// Passes that see instructions only (no visit_place or visit_lvalue of their own, so the walks
// skip listing places): they still reach the instructions inside a sequence value, and in a
// transform a function expression whose body is missing from the arena still fails the walk
// there, leaving the statement after it unvisited; a visitor goes on past it.
struct InstructionIds : vis::ReactiveFunctionVisitor<InstructionIds, std::vector<std::uint32_t>> {
  using ReactiveFunctionVisitor::ReactiveFunctionVisitor;
  void visit_instruction(const rs::ReactiveInstruction& i, std::vector<std::uint32_t>& ids) {
    // The id is stored before the walk goes on, so an instruction whose walk fails is still in the
    // list.
    ids.push_back(i.id.value);
    walk_instruction(i, ids);
  }
};
struct TransformInstructionIds : vis::ReactiveFunctionTransform<TransformInstructionIds, std::vector<std::uint32_t>> {
  using ReactiveFunctionTransform::ReactiveFunctionTransform;
  zoruz_compiler_diagnostics::CompilerResult<void> visit_instruction(rs::ReactiveInstruction& i,
                                                                     std::vector<std::uint32_t>& ids) {
    ids.push_back(i.id.value);
    return walk_instruction(i, ids);
  }
};

TEST(ReactiveVisitors, InstructionOnlyPassesReachSequencesAndFailOnAMissingFunction) {
  Tree tree;
  const auto x = tree.named("x");
  const auto t = tree.temp();
  const auto u = tree.temp();
  // Ids below the arena's size belong to functions it holds, so size plus 7 names one that cannot
  // be found, however many functions the fixture put there.
  const hir::FunctionId missing(static_cast<std::uint32_t>(tree.env->functions.size()) + 7);
  auto make = [&] {
    std::vector<rs::ReactiveInstruction> inner;
    inner.push_back(instruction(2, t, load(x)));
    rs::ReactiveBlock body;
    body.push_back(rs::ReactiveStatement(
        instruction(1, u, rs::ReactiveValue(v::SequenceExpression{std::move(inner), at(3), load(t), std::nullopt}))));
    body.push_back(rs::ReactiveStatement(instruction(
        4, u, plain(hir::values::FunctionExpression{std::nullopt, std::nullopt, {}, missing, std::nullopt}))));
    body.push_back(rs::ReactiveStatement(instruction(5, t, load(x))));
    return body;
  };
  std::vector<std::uint32_t> visited;
  InstructionIds(tree.env->functions).visit_block(make(), visited);
  // Id 2 is the instruction inside the sequence. The sequence's own id 3 is missing because a
  // final value is not an instruction.
  EXPECT_EQ(visited, (std::vector<std::uint32_t>{1, 2, 4, 5}));
  auto body = make();
  std::vector<std::uint32_t> transformed;
  EXPECT_FALSE(TransformInstructionIds(tree.env->functions).visit_block(body, transformed));
  // Instruction 4 is listed because its id was stored before the lookup of its function failed.
  // Instruction 5 is the statement that the failure keeps from being visited.
  EXPECT_EQ(transformed, (std::vector<std::uint32_t>{1, 2, 4}));
}

// The transform's block walk: each row gives the outcome for some statements (by id) of a block
// 1, 2, 3, 4 and the ids left; "error" fails at that statement.
struct Outcomes {
  std::map<std::uint32_t, std::string> by_id;
  std::vector<std::uint32_t> seen;
};

struct Rewriter : vis::ReactiveFunctionTransform<Rewriter, Outcomes> {
  using ReactiveFunctionTransform::ReactiveFunctionTransform;
  hir::Place lvalue;
  rs::ReactiveStatement make(std::uint32_t id) const {
    return rs::ReactiveStatement(instruction(id, lvalue, plain(hir::values::Debugger{std::nullopt})));
  }
  zoruz_compiler_diagnostics::CompilerResult<vis::TransformResult> transform_instruction(rs::ReactiveInstruction& i,
                                                                                         Outcomes& state) {
    // The id is noted before an outcome is chosen, so seen includes the statement that fails and
    // holds the id a statement had before a "change".
    state.seen.push_back(i.id.value);
    auto found = state.by_id.find(i.id.value);
    if (found == state.by_id.end()) return tr::Keep{};
    const auto& what = found->second;
    if (what == "remove") return tr::Remove{};
    // Replacements get ids from the original's: 2 becomes 200, or 200 and 201 for "many". These
    // are far from the ids in the rows, so a replacement that was walked again would stand out in
    // seen.
    if (what == "replace") return tr::Replace{make(i.id.value * 100)};
    if (what == "many") return tr::ReplaceMany{{make(i.id.value * 100), make(i.id.value * 100 + 1)}};
    // An empty list of replacements leaves nothing in the statement's place, so it must give the
    // same block as "remove".
    if (what == "none") return tr::ReplaceMany{};
    if (what == "change") {
      // The edit is made through the reference and the answer is still Keep, so the walk has to
      // store the statement as it now is: 2 becomes 52.
      i.id = at(i.id.value + 50);
      return tr::Keep{};
    }
    // Any outcome not matched above ends here, not just "error", so a misspelt one in a row makes
    // its walk fail instead of passing as a Keep.
    return std::unexpected(zoruz_compiler_diagnostics::internal_error("stop at " + std::to_string(i.id.value)));
  }
};

// A block walk's case: the block's ids, the outcome asked for by id, and the ids left after.
struct OutcomeRow {
  const char* name;
  std::vector<std::uint32_t> block;
  std::map<std::uint32_t, std::string> outcomes;
  std::vector<std::uint32_t> left;
};

// A block of the rewriter's statements, one per id.
template <class R>
rs::ReactiveBlock block_of(R& rewriter, const std::vector<std::uint32_t>& ids) {
  rs::ReactiveBlock block;
  // The rewriter's make copies its lvalue into the instructions it builds, so lvalue has to be set
  // before this is called.
  for (auto id : ids) block.push_back(rewriter.make(id));
  return block;
}

// The block's statements by id: an instruction's, or a terminal's.
std::vector<std::uint32_t> ids_of(const rs::ReactiveBlock& block) {
  std::vector<std::uint32_t> out;
  for (const auto& s : block) {
    if (const auto* instr = std::get_if<rs::ReactiveInstruction>(&s)) {
      out.push_back(instr->id.value);
    } else {
      // Only instructions and terminals are expected: std::get throws std::bad_variant_access if
      // the block holds a scope or a pruned scope.
      out.push_back(rs::terminal_id(std::get<rs::ReactiveTerminalStatement>(s).terminal).value);
    }
  }
  return out;
}

TEST(ReactiveTransform, BlockWalkOutcomes) {
  // In "several outcomes", 1 goes, 2 stays, 3 becomes 300 and 301, and 4 becomes 54. The four
  // statements left fill the four original slots, so that row must also keep its storage although
  // one step grew the block.
  const std::vector<OutcomeRow> rows = {
      {"keep all", {1, 2, 3, 4}, {}, {1, 2, 3, 4}},
      {"empty block", {}, {}, {}},
      {"remove the only statement", {1}, {{1, "remove"}}, {}},
      {"remove the last", {1, 2, 3, 4}, {{4, "remove"}}, {1, 2, 3}},
      {"remove in the middle", {1, 2, 3, 4}, {{3, "remove"}}, {1, 2, 4}},
      {"replace the first", {1, 2, 3, 4}, {{1, "replace"}}, {100, 2, 3, 4}},
      {"replace by many", {1, 2, 3, 4}, {{2, "many"}}, {1, 200, 201, 3, 4}},
      {"replace by none", {1, 2, 3, 4}, {{2, "none"}}, {1, 3, 4}},
      {"change in place and keep", {1, 2}, {{2, "change"}}, {1, 52}},
      {"several outcomes", {1, 2, 3, 4}, {{1, "remove"}, {3, "many"}, {4, "change"}}, {2, 300, 301, 54}},
      {"many waiting for the slots of later reads",
       {1, 2, 3, 4},
       {{1, "many"}, {2, "many"}},
       {100, 101, 200, 201, 3, 4}},
      {"many taking the slot of a removed one", {1, 2, 3, 4}, {{1, "many"}, {2, "remove"}}, {100, 101, 3, 4}},
      {"many at the end", {1, 2, 3, 4}, {{4, "many"}}, {1, 2, 3, 400, 401}},
      {"many for the only statement", {1}, {{1, "many"}}, {100, 101}},
      {"many after a removal, for the only one left", {1, 2}, {{1, "remove"}, {2, "many"}}, {200, 201}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Tree tree;
    Rewriter rewriter(tree.env->functions);
    rewriter.lvalue = tree.temp();
    rs::ReactiveBlock block = block_of(rewriter, row.block);
    // The address is taken before the walk so that it can show afterwards whether the statements
    // still sit in the same allocation.
    const auto* storage = block.data();
    Outcomes state{row.outcomes, {}};
    ASSERT_TRUE(rewriter.visit_block(block, state));
    EXPECT_EQ(ids_of(block), row.left);
    EXPECT_EQ(state.seen, row.block);  // every statement once, replacements not walked again
    // A row that ends longer than it began may need a larger allocation, so its address is not
    // compared.
    if (row.left.size() <= row.block.size()) {
      EXPECT_EQ(block.data(), storage);  // what fits is rewritten in place, never into a second list
    }
  }
}

// An error at the third statement leaves the fourth unvisited and comes back unchanged through
// the enclosing label's walk, which visits nothing after it either.
TEST(ReactiveTransform, ErrorAtTheThirdStatementStopsEveryEnclosingWalk) {
  Tree tree;
  Rewriter rewriter(tree.env->functions);
  rewriter.lvalue = tree.temp();
  rs::ReactiveBlock inner;
  for (std::uint32_t id : {1, 2, 3, 4}) inner.push_back(rewriter.make(id));
  rs::ReactiveBlock outer;
  outer.push_back(statement(k::Label{std::move(inner), at(10), std::nullopt}));
  outer.push_back(rewriter.make(5));
  Outcomes state{{{3, "error"}}, {}};
  auto result = rewriter.visit_block(outer, state);
  ASSERT_FALSE(result);
  // Equality with a newly made error of the same text shows that neither the label's walk nor the
  // outer block's replaced it or added to it.
  EXPECT_EQ(result.error(), zoruz_compiler_diagnostics::internal_error("stop at 3"));
  EXPECT_EQ(state.seen, (std::vector<std::uint32_t>{1, 2, 3}));
}

// The walks pass instruction statements over only for a pass with no operation of its own that
// an instruction reaches: one with any such operation sees every instruction, inside scopes too.
template <class Self>
struct Counting : vis::ReactiveFunctionVisitor<Self, int> {
  using vis::ReactiveFunctionVisitor<Self, int>::ReactiveFunctionVisitor;
};
struct OnlyPlaces : Counting<OnlyPlaces> {
  using Counting::Counting;
  // Each of these passes counts in one operation and does not walk on from it, so its total is the
  // number of times that operation alone was reached.
  void visit_place(hir::EvaluationOrder, const hir::Place&, int& n) { ++n; }
};
struct OnlyLvalues : Counting<OnlyLvalues> {
  using Counting::Counting;
  void visit_lvalue(hir::EvaluationOrder, const hir::Place&, int& n) { ++n; }
};
struct OnlyValues : Counting<OnlyValues> {
  using Counting::Counting;
  void visit_value(hir::EvaluationOrder, const rs::ReactiveValue&, int& n) { ++n; }
};
struct OnlyInstructions : Counting<OnlyInstructions> {
  using Counting::Counting;
  void visit_instruction(const rs::ReactiveInstruction&, int& n) { ++n; }
};
struct OnlyTerminals : Counting<OnlyTerminals> {
  using Counting::Counting;
  void visit_terminal(const rs::ReactiveTerminalStatement& stmt, int& n) {
    ++n;
    // Without this walk a terminal nested in another terminal's blocks would not be counted.
    walk_terminal(stmt, n);
  }
};
template <class P>
constexpr bool reaches = vis::detail::reaches_instructions<P, vis::ReactiveFunctionVisitor<P, int>>();
// These checks settle at compile time which passes may skip instructions; the counts in the test
// below show that the walks act accordingly.
static_assert(reaches<OnlyPlaces> && reaches<OnlyLvalues> && reaches<OnlyValues> && reaches<OnlyInstructions>);
static_assert(!reaches<OnlyTerminals>);

TEST(ReactiveVisitors, InstructionsAreSkippedOnlyByPassesThatCannotSeeThem) {
  Tree tree;
  const auto x = tree.named("x");
  const auto t = tree.temp();
  const auto u = tree.temp();
  rs::ReactiveBlock inner;
  inner.push_back(i(2, u, load(t)));
  inner.push_back(ret(3, u));
  rs::ReactiveBlock body;
  body.push_back(i(1, t, load(x)));
  body.push_back(rs::ReactiveStatement(rs::ReactiveScopeBlock{tree.scope(), std::move(inner)}));
  body.push_back(ret(4, t));
  // The pass comes in by value and the counter starts at zero on each call, so one pass's total
  // cannot leak into the next.
  const auto count = [&]<class P>(P pass) {
    int n = 0;
    pass.visit_block(body, n);
    return n;
  };
  // Half of the four lie in the scope: the t read by instruction 2 and the returned u. The other
  // two are the x read by instruction 1 and the t returned at the end, so a walk that missed the
  // scope would give 2.
  EXPECT_EQ(count(OnlyPlaces(tree.env->functions)), 4);  // x, t, and the two returned
  EXPECT_EQ(count(OnlyLvalues(tree.env->functions)), 2);
  EXPECT_EQ(count(OnlyValues(tree.env->functions)), 2);
  EXPECT_EQ(count(OnlyInstructions(tree.env->functions)), 2);
  EXPECT_EQ(count(OnlyTerminals(tree.env->functions)), 2);
}

// A transform with no instruction operation of its own keeps each instruction where the slots
// put it: in place while nothing before it changed, moved after a removal, after a replacement
// that grew the block. Rows: the block (instructions by id below 100, a break at 100 + n) with
// the outcome for some breaks, and the ids left.
struct BreakRewriter : vis::ReactiveFunctionTransform<BreakRewriter, std::map<std::uint32_t, std::string>> {
  using ReactiveFunctionTransform::ReactiveFunctionTransform;
  hir::Place lvalue;
  static rs::ReactiveStatement make_break(std::uint32_t id) {
    return statement(k::Break{hir::BlockId(0), rs::ReactiveTerminalTargetKind::Implicit, at(id), std::nullopt});
  }
  rs::ReactiveStatement make(std::uint32_t id) const {
    // Ids decide the kind of statement: 100 and up make a break, the rest an instruction. The rows
    // can thus list a mixed block as plain numbers.
    if (id >= 100) return make_break(id);
    return rs::ReactiveStatement(instruction(id, lvalue, plain(hir::values::Debugger{std::nullopt})));
  }
  zoruz_compiler_diagnostics::CompilerResult<vis::TransformResult> transform_terminal(
      rs::ReactiveTerminalStatement& stmt, std::map<std::uint32_t, std::string>& outcomes) {
    const auto id = rs::terminal_id(stmt.terminal).value;
    auto found = outcomes.find(id);
    if (found == outcomes.end()) return tr::Keep{};
    if (found->second == "remove") return tr::Remove{};
    // Adding 50 or 60 keeps a replacement in the range of breaks and apart from the originals: 101
    // becomes 151, or 151 and 161.
    if (found->second == "replace") return tr::Replace{make_break(id + 50)};
    return tr::ReplaceMany{{make_break(id + 50), make_break(id + 60)}};
  }
};
// This pins the pass to the path under test. If it gained an operation that instructions reach,
// the rows below could still pass while no longer exercising skipped instructions.
static_assert(!vis::detail::reaches_instructions<
              BreakRewriter, vis::ReactiveFunctionTransform<BreakRewriter, std::map<std::uint32_t, std::string>>>());

TEST(ReactiveTransform, SkippedInstructionsKeepTheirPlaceAroundRewrittenStatements) {
  // In "a growth then a removal", 101 turns into 151 and 161, which pushes 2 one slot up, and
  // removing 102 then brings 3 back to its old slot. The last row runs the opposite way: 2 first
  // moves down, and the growth of 102 makes up for it.
  const std::vector<OutcomeRow> rows = {
      {"nothing changes", {1, 101, 2}, {}, {1, 101, 2}},
      {"a removal moves the rest down", {1, 101, 2, 3}, {{101, "remove"}}, {1, 2, 3}},
      {"a replacement keeps them in place", {101, 1, 2}, {{101, "replace"}}, {151, 1, 2}},
      {"a growth shifts the rest up", {101, 1, 2}, {{101, "many"}}, {151, 161, 1, 2}},
      {"a growth then a removal", {1, 101, 2, 102, 3}, {{101, "many"}, {102, "remove"}}, {1, 151, 161, 2, 3}},
      {"a removal then a growth", {1, 101, 2, 102, 3}, {{101, "remove"}, {102, "many"}}, {1, 2, 152, 162, 3}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Tree tree;
    BreakRewriter rewriter(tree.env->functions);
    rewriter.lvalue = tree.temp();
    rs::ReactiveBlock block = block_of(rewriter, row.block);
    // The outcomes are this pass's walk state, which is taken by mutable reference, so the const
    // row has to be copied first.
    auto outcomes = row.outcomes;
    ASSERT_TRUE(rewriter.visit_block(block, outcomes));
    EXPECT_EQ(ids_of(block), row.left);
  }
}

}  // namespace

}  // namespace visitors_test_file
