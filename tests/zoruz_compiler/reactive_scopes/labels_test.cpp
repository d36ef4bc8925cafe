// The label passes over hand-built trees: the break-target check, unused-label pruning and
// block-id stabilisation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree_fixture.h"
#include "tree_shape.h"
#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"

namespace labels_test_file {

namespace {

using namespace tree_fixture;
using tree_shape::shape;
namespace k = rs::terminals;
using Kind = rs::ReactiveTerminalTargetKind;

// The id goes to the terminal and does not show in the shape, which prints a jump as its target
// and kind, for example break bb7 labeled.
rs::ReactiveStatement brk(std::uint32_t target, Kind kind, std::uint32_t id) {
  return statement(k::Break{hir::BlockId(target), kind, at(id), std::nullopt});
}
rs::ReactiveStatement cont(std::uint32_t target, Kind kind, std::uint32_t id) {
  return statement(k::Continue{hir::BlockId(target), kind, at(id), std::nullopt});
}
// An implicit label is printed with a question mark, so label(20, true) starts out as bb20? in the
// shape.
std::optional<rs::ReactiveLabel> label(std::uint32_t id, bool implicit = false) {
  return rs::ReactiveLabel{hir::BlockId(id), implicit};
}
rs::ReactiveStatement labelled(std::uint32_t id, rs::ReactiveBlock block, std::optional<rs::ReactiveLabel> l) {
  return statement(k::Label{std::move(block), at(id), std::nullopt}, l);
}
// The loop condition is the constant true and is left out of the shape, which shows just the label
// and the body.
rs::ReactiveStatement loop(std::uint32_t id, rs::ReactiveBlock body, std::optional<rs::ReactiveLabel> l) {
  return statement(k::While{plain(hir::values::Primitive{true, std::nullopt}), std::move(body), at(id), std::nullopt},
                   l);
}
rs::ReactiveBlock block(std::vector<rs::ReactiveStatement> statements) { return statements; }

// The check works through the top-level statements in order: a label becomes known once its
// statement has been passed, and a jump must name a known one.
TEST(AssertWellFormedBreakTargets, TopLevelBreaksMustFollowTheirLabel) {
  struct Row {
    const char* name;
    rs::ReactiveBlock body;
    std::string error;  // empty when the check passes
  };
  std::vector<Row> rows;
  // No label 42 exists, but the break to it sits in the loop body and is not looked at.
  rows.push_back({"breaks only inside a loop body, to a label nothing names",
                  block({loop(1, block({brk(42, Kind::Labeled, 2)}), label(5))}), ""});
  // The break stands after the loop, not inside it, and still passes: a label stays known after
  // its statement, and an implicit one counts too.
  rows.push_back(
      {"labelled statement, then a break to it", block({loop(1, {}, label(5, true)), brk(5, Kind::Implicit, 3)}), ""});
  // Label 5 does exist, but its loop comes second, so it is still unknown when the continue is
  // reached.
  rows.push_back({"continue before the labelled statement", block({cont(5, Kind::Labeled, 1), loop(2, {}, label(5))}),
                  "Unexpected break/continue to invalid label: BlockId(5)"});
  // Label 8 belongs to a statement in the loop body, and such labels are not collected for the top
  // level.
  rows.push_back({"break to a label only seen inside a loop",
                  block({loop(1, block({labelled(2, {}, label(8))}), std::nullopt), brk(8, Kind::Labeled, 3)}),
                  "Unexpected break/continue to invalid label: BlockId(8)"});
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    Tree tree;
    rs::ReactiveFunction fn;
    // Moves the body out of the row, which is why the loop takes rows by non-const reference.
    fn.body = std::move(row.body);
    auto result = rs::assert_well_formed_break_targets(fn, *tree.env);
    if (row.error.empty()) {
      EXPECT_TRUE(result);
      continue;
    }
    ASSERT_FALSE(result);
    ASSERT_EQ(result.error().details.size(), 1u);
    EXPECT_EQ(zoruz_compiler_diagnostics::item_reason(result.error().details[0]), row.error);
    EXPECT_EQ(zoruz_compiler_diagnostics::item_category(result.error().details[0]),
              zoruz_compiler_diagnostics::ErrorCategory::Invariant);
  }
}

TEST(PruneUnusedLabels, DissolvesOrMarksLabelsNoLabelledJumpTargets) {
  struct Row {
    const char* name;
    rs::ReactiveBlock body;
    std::string expected;
  };
  // One tree serves all rows, since their bodies hold its temporaries. They are made in this
  // order, so a prints as #0 and b as #1.
  Tree tree;
  const auto a = tree.temp();
  const auto b = tree.temp();
  auto i = [&](std::uint32_t id, const hir::Place& p) { return rs::ReactiveStatement(instruction(id, p, load(p))); };
  std::vector<Row> rows;
  // The two inner instructions take the place of the label statement, in front of instruction 4.
  rows.push_back({"untargeted label block", block({labelled(3, block({i(1, a), i(2, b)}), label(7)), i(4, a)}),
                  "1:#0=LoadLocal 2:#1=LoadLocal 4:#0=LoadLocal"});
  // The break names label 7 with kind Labeled, so the label is in use and the block stays whole,
  // its last break included.
  rows.push_back({"label block ending in a labelled break to itself",
                  block({labelled(3, block({i(1, a), brk(7, Kind::Labeled, 2)}), label(7))}),
                  "bb7:label{1:#0=LoadLocal break bb7 labeled}"});
  // A label block can dissolve, and the implicit break in it is kept. A loop has to stay, so its
  // unused label is marked implicit instead and prints as bb9?.
  rows.push_back({"implicit and unlabelled breaks do not count",
                  block({labelled(3, block({brk(7, Kind::Implicit, 1)}), label(7)),
                         loop(4, block({brk(9, Kind::Unlabeled, 5)}), label(9))}),
                  "break bb7 implicit bb9?:while{break bb9 unlabeled}"});
  // A continue counts like a break, at any depth: label 9 is kept because of the inner loop's
  // jump, so that jump must be known before the outer label is judged. Label 10 has no jump and is
  // marked.
  rows.push_back({"labelled loop targeted by a continue from a nested loop",
                  block({loop(1, block({loop(2, block({cont(9, Kind::Labeled, 3)}), label(10))}), label(9))}),
                  "bb9:while{bb10?:while{continue bb9 labeled}}"});
  // Label 8 dissolves into the block of label 7 first, giving 1, 2, 3; then that block dissolves
  // into the body with the order unchanged.
  rows.push_back({"nested untargeted labels flatten inside out",
                  block({labelled(5, block({i(1, a), labelled(4, block({i(2, b)}), label(8)), i(3, a)}), label(7))}),
                  "1:#0=LoadLocal 2:#1=LoadLocal 3:#0=LoadLocal"});
  // An empty block leaves nothing behind, and a label statement that carries no label dissolves
  // like one that nothing targets.
  rows.push_back({"empty untargeted label, and one without a label",
                  block({labelled(1, {}, label(7)), i(2, a), labelled(3, block({i(4, b)}), std::nullopt)}),
                  "2:#0=LoadLocal 4:#1=LoadLocal"});
  // The first block puts in two statements and the second one, so the length changes as the body
  // is rebuilt. The kept statements 1 and 5 must hold their places around them.
  rows.push_back(
      {"two labels dissolving around kept statements, in order",
       block({i(1, a), labelled(2, block({i(3, b), i(4, a)}), label(7)), i(5, b),
              labelled(6, block({i(8, a)}), label(11)), loop(9, block({brk(12, Kind::Labeled, 10)}), label(12))}),
       "1:#0=LoadLocal 3:#1=LoadLocal 4:#0=LoadLocal 5:#1=LoadLocal 8:#0=LoadLocal "
       "bb12:while{break bb12 labeled}"});
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    rs::ReactiveFunction fn;
    fn.body = std::move(row.body);
    ASSERT_TRUE(rs::prune_unused_labels(fn, *tree.env));
    EXPECT_EQ(shape(fn.body), row.expected);
  }
}

TEST(StabilizeBlockIds, RenumbersLabelsInWalkOrderAndTargetsAfterThem) {
  struct Row {
    const char* name;
    rs::ReactiveBlock body;
    std::string expected;
  };
  std::vector<Row> rows;
  // Numbers follow the order of the walk, not the old values: 9 comes first and becomes 0, then 4
  // becomes 1.
  rows.push_back({"explicit labels take 0 and 1, breaks follow",
                  block({loop(1, block({brk(9, Kind::Labeled, 2)}), label(9)),
                         loop(3, block({cont(4, Kind::Labeled, 5)}), label(4))}),
                  "bb0:while{break bb0 labeled} bb1:while{continue bb1 labeled}"});
  // Explicit label 6 is collected first and becomes 0, although it stands last. A second walk
  // numbers what is left as it meets it: implicit label 20 becomes 1, then the unknown target 30
  // becomes 2.
  rows.push_back({"implicit labels and unknown targets number after the collected ones",
                  block({loop(1, block({brk(30, Kind::Unlabeled, 2), brk(6, Kind::Labeled, 3)}), label(20, true)),
                         labelled(4, {}, label(6))}),
                  "bb1?:while{break bb2 unlabeled break bb0 labeled} bb0:label{}"});
  // With no labels collected, the first free number is 0, and the unknown target takes it.
  rows.push_back({"a break to a block no label names", block({brk(3, Kind::Implicit, 1)}), "break bb0 implicit"});
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    Tree tree;
    rs::ReactiveFunction fn;
    fn.body = std::move(row.body);
    rs::stabilize_block_ids(fn, *tree.env);
    EXPECT_EQ(shape(fn.body), row.expected);
  }
}

TEST(StabilizeBlockIds, EarlyReturnLabelAndItsLabelStatementMatch) {
  Tree tree;
  const auto s = tree.scope();
  (*tree.env->scopes.get(s))->early_return_value =
      hir::ReactiveScopeEarlyReturn{tree.temp().identifier, std::nullopt, hir::BlockId(12)};
  rs::ReactiveFunction fn;
  // Block 12 appears three times: in the scope's record, on the label statement and in the break.
  // Label 3 comes first and takes 0, so all three must become 1.
  fn.body = block({labelled(1, {}, label(3)),
                   rs::ReactiveScopeBlock{s, block({labelled(2, block({brk(12, Kind::Labeled, 4)}), label(12))})}});
  rs::stabilize_block_ids(fn, *tree.env);
  EXPECT_EQ(shape(fn.body), "bb0:label{} scope@0{bb1:label{break bb1 labeled}}");
  // The record lives in the environment and does not show in the shape, so it needs a check of its
  // own.
  EXPECT_EQ((*tree.env->scopes.get(s))->early_return_value->label, hir::BlockId(1));
}

}  // namespace

}  // namespace labels_test_file
