// The build context's scheduling on its own: the break and continue target kinds by what lies
// between the jump and its target, what unscheduling leaves, and the six failures.
#include <gtest/gtest.h>

#include "tree_fixture.h"
#include "zoruz_compiler/reactive_scopes/build_context.h"

namespace build_context_test_file {

namespace {

namespace bd = zoruz_compiler_reactive_scopes::build_detail;
namespace rs = zoruz_compiler_reactive_scopes;
namespace hir = zoruz_compiler_hir;
using tree_fixture::Tree;
using Kind = bd::ControlFlowTarget::Kind;
using rs::ReactiveTerminalTargetKind;

hir::BlockId bb(std::uint32_t id) { return hir::BlockId(id); }

// Members are initialised in declaration order, so tree and fn must stay above cx, whose
// initialiser uses both. The table tests make a new Context per row, so nothing scheduled by one
// row reaches the next.
struct Context {
  Tree tree;
  hir::HirFunction fn;
  bd::BuildContext cx{fn, *tree.env};
};

// The kind of the break statement visit_break makes (the test fails when it makes none).
ReactiveTerminalTargetKind break_kind(bd::BuildContext& cx, std::uint32_t target) {
  // The result has two layers: the outer one is success or failure, the inner one is empty when
  // the jump needs no statement. This helper wants both filled. It uses EXPECT because gtest's
  // ASSERT macros cannot be used in a function that returns a value.
  auto made = cx.visit_break(bb(target), hir::EvaluationOrder(1), std::nullopt);
  EXPECT_TRUE(made && *made);
  // A placeholder to end the helper without reading an empty result; the test has already failed
  // by the EXPECT above.
  if (!made || !*made) return ReactiveTerminalTargetKind::Implicit;
  const auto& stmt = std::get<rs::ReactiveTerminalStatement>(**made);
  // Even a Labeled break leaves this field empty: it would name the statement itself, while the
  // block jumped to is in the Break's target.
  EXPECT_FALSE(stmt.label.has_value());
  const auto& jump = std::get<rs::terminals::Break>(stmt.terminal);
  EXPECT_EQ(jump.target, bb(target));
  return jump.target_kind;
}

// The continue statement's kind; its target is the loop's fallthrough, not the continue block.
std::pair<ReactiveTerminalTargetKind, hir::BlockId> continue_of(bd::BuildContext& cx, std::uint32_t block) {
  // Unlike visit_break, success here means there is a statement, so there is one layer to check.
  auto made = cx.visit_continue(bb(block), hir::EvaluationOrder(1), std::nullopt);
  EXPECT_TRUE(made);
  if (!made) return {ReactiveTerminalTargetKind::Implicit, bb(0)};
  const auto& jump = std::get<rs::terminals::Continue>(std::get<rs::ReactiveTerminalStatement>(*made).terminal);
  return {jump.target_kind, jump.target};
}

// The rows show two rules. An If, Switch or Case target is Implicit on top of the stack and
// Labeled under any entry these rows put there. A loop's fallthrough is Unlabeled on top and stays
// so under ifs, but is Labeled once another loop lies above it.
TEST(BuildContext, BreakTargetKinds) {
  struct Row {
    const char* name;
    // A plain function pointer, so the lambdas must capture nothing and can act on the context
    // alone.
    void (*set_up)(bd::BuildContext&);
    std::uint32_t target;
    ReactiveTerminalTargetKind kind;
  };
  const std::vector<Row> rows = {
      {"if fallthrough on top", [](bd::BuildContext& cx) { (void)cx.schedule(bb(5), Kind::If); }, 5,
       ReactiveTerminalTargetKind::Implicit},
      {"if fallthrough under another if",
       [](bd::BuildContext& cx) {
         (void)cx.schedule(bb(5), Kind::If);
         (void)cx.schedule(bb(6), Kind::If);
       },
       5, ReactiveTerminalTargetKind::Labeled},
      {"switch fallthrough under a case",
       [](bd::BuildContext& cx) {
         (void)cx.schedule(bb(5), Kind::Switch);
         (void)cx.schedule(bb(6), Kind::Case);
       },
       5, ReactiveTerminalTargetKind::Labeled},
      {"case on top", [](bd::BuildContext& cx) { (void)cx.schedule(bb(6), Kind::Case); }, 6,
       ReactiveTerminalTargetKind::Implicit},
      {"loop fallthrough on top", [](bd::BuildContext& cx) { (void)cx.schedule_loop(bb(5), bb(6), bb(7)); }, 5,
       ReactiveTerminalTargetKind::Unlabeled},
      {"loop fallthrough under ifs",
       [](bd::BuildContext& cx) {
         (void)cx.schedule_loop(bb(5), bb(6), bb(7));
         (void)cx.schedule(bb(8), Kind::If);
         (void)cx.schedule(bb(9), Kind::If);
       },
       5, ReactiveTerminalTargetKind::Unlabeled},
      {"loop fallthrough under an inner loop",
       [](bd::BuildContext& cx) {
         (void)cx.schedule_loop(bb(5), bb(6), bb(7));
         (void)cx.schedule_loop(bb(10), bb(11), bb(12));
       },
       5, ReactiveTerminalTargetKind::Labeled},
      {"if fallthrough under a loop",
       [](bd::BuildContext& cx) {
         (void)cx.schedule(bb(5), Kind::If);
         (void)cx.schedule_loop(bb(10), bb(11), bb(12));
       },
       5, ReactiveTerminalTargetKind::Labeled},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Context c;
    row.set_up(c.cx);
    EXPECT_EQ(break_kind(c.cx, row.target), row.kind);
  }
}

// A continue with its loop on top is Implicit, where a break is Unlabeled: reaching the end of the
// body continues the loop anyway. An if in between makes it Unlabeled and an inner loop makes it
// Labeled. The last row shows that the search goes on past an if and still finds the inner loop
// beneath it.
TEST(BuildContext, ContinueTargetKinds) {
  struct Row {
    const char* name;
    void (*set_up)(bd::BuildContext&);
    ReactiveTerminalTargetKind kind;
  };
  // The loop under test continues at bb6 and falls through to bb5.
  const std::vector<Row> rows = {
      {"loop on top", [](bd::BuildContext&) {}, ReactiveTerminalTargetKind::Implicit},
      {"under an if", [](bd::BuildContext& cx) { (void)cx.schedule(bb(8), Kind::If); },
       ReactiveTerminalTargetKind::Unlabeled},
      {"under an inner loop", [](bd::BuildContext& cx) { (void)cx.schedule_loop(bb(10), bb(11), bb(12)); },
       ReactiveTerminalTargetKind::Labeled},
      {"under an if inside an inner loop",
       [](bd::BuildContext& cx) {
         (void)cx.schedule_loop(bb(10), bb(11), bb(12));
         (void)cx.schedule(bb(8), Kind::If);
       },
       ReactiveTerminalTargetKind::Labeled},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Context c;
    // Scheduled before set_up runs, so the row's entries land above this loop. The other order
    // would put the loop on top in each row and give Implicit throughout.
    ASSERT_TRUE(c.cx.schedule_loop(bb(5), bb(6), bb(7)));
    row.set_up(c.cx);
    const auto [kind, target] = continue_of(c.cx, 6);
    EXPECT_EQ(kind, row.kind);
    EXPECT_EQ(target, bb(5));
  }
}

TEST(BuildContext, ScopeFallthroughNeedsAnImplicitBreak) {
  Context c;
  ASSERT_TRUE(c.cx.schedule(bb(5), Kind::If));
  // Scheduling alone does not mark a scope's fallthrough; the builder of the scope has to enter it
  // here as well.
  c.cx.scope_fallthroughs.insert(bb(5));
  auto implicit = c.cx.visit_break(bb(5), hir::EvaluationOrder(1), std::nullopt);
  ASSERT_TRUE(implicit);
  // Success with no statement: control reaches the scope's fallthrough by itself. break_kind would
  // count this as a failure, so the test calls visit_break directly.
  EXPECT_FALSE(implicit->has_value());
  // One more entry above bb5 turns the break from Implicit into Labeled, and a scope's fallthrough
  // does not allow that.
  ASSERT_TRUE(c.cx.schedule(bb(6), Kind::If));
  auto labeled = c.cx.visit_break(bb(5), hir::EvaluationOrder(1), std::nullopt);
  ASSERT_FALSE(labeled);
  EXPECT_EQ(labeled.error(), rs::make_invariant_error("Expected reactive scope to implicitly break to fallthrough"));
}

TEST(BuildContext, UnschedulingLeavesWhatOthersScheduled) {
  Context c;
  auto& cx = c.cx;
  // An outer construct has the loop's body and fallthrough already.
  auto outer = cx.schedule(bb(7), Kind::If);
  // Scheduled after bb7, so this entry is on top again once the loop's entry is gone.
  auto outer_fallthrough = cx.schedule(bb(5), Kind::If);
  ASSERT_TRUE(outer && outer_fallthrough);
  // A body or fallthrough that is already scheduled is accepted here; the Failures rows show that
  // a scheduled continue block is not.
  auto loop = cx.schedule_loop(bb(5), bb(6), bb(7));
  ASSERT_TRUE(loop);
  // False because bb7 was in the scheduled set before the loop came. Unscheduling relies on this
  // flag to leave bb7 to the outer construct.
  EXPECT_FALSE(cx.control_flow_stack.back().owns_loop);
  ASSERT_TRUE(cx.unschedule_all({*loop}));
  EXPECT_TRUE(cx.is_scheduled(bb(7)));   // not the loop's to remove
  EXPECT_FALSE(cx.is_scheduled(bb(5)));  // the fallthrough goes, whoever scheduled it first
  EXPECT_FALSE(cx.is_scheduled(bb(6)));
  // Handlers stay scheduled for good.
  cx.catch_handlers.insert(bb(9));
  // is_scheduled also looks at catch_handlers, which has no stack entry and so is not touched by
  // unscheduling.
  EXPECT_TRUE(cx.is_scheduled(bb(9)));
  // The stack and the scheduled set are separate: bb5 no longer counts as scheduled, yet its entry
  // still covers bb7's, so removing bb7's id first is refused.
  ASSERT_FALSE(cx.unschedule_all({*outer}));  // bb5's entry of the outer construct is on top
}

TEST(BuildContext, Failures) {
  struct Row {
    const char* name;
    std::string (*run)(bd::BuildContext&);  // the failure's reason, after checking its shape
    const char* reason;
  };
  // Generic, because the calls under test return different result types. A call that succeeds
  // gives a text no row expects, so the row fails without error() being read on a success.
  auto reason_of = [](const auto& result) -> std::string {
    if (result) return "(no failure)";
    const auto& d = result.error();
    EXPECT_EQ(d, rs::make_invariant_error(d.reason));  // Invariant, no description, details or suggestions
    return d.reason;
  };
  // A static local can be used in a lambda without capturing it. The rows need that, since a
  // lambda with a capture would not convert to the function pointer in Row.
  static decltype(reason_of) check = reason_of;
  const std::vector<Row> rows = {
      {"schedule twice",
       [](bd::BuildContext& cx) {
         (void)cx.schedule(bb(5), Kind::If);
         // The block id decides, not the kind: scheduling bb5 as a Switch fails although it was
         // scheduled as an If.
         return check(cx.schedule(bb(5), Kind::Switch));
       },
       "Break block is already scheduled: bb5"},
      {"continue block scheduled",
       [](bd::BuildContext& cx) {
         (void)cx.schedule(bb(6), Kind::If);
         // Here bb6 was taken by an earlier call. The next row gets the same failure within a
         // single call: bb5 is both fallthrough and continue block, and already counts as
         // scheduled when the continue block is checked.
         return check(cx.schedule_loop(bb(5), bb(6), bb(7)));
       },
       "Continue block is already scheduled: bb6"},
      {"continue block is the fallthrough",
       [](bd::BuildContext& cx) { return check(cx.schedule_loop(bb(5), bb(5), bb(7))); },
       "Continue block is already scheduled: bb5"},
      {"unschedule on an empty stack", [](bd::BuildContext& cx) { return check(cx.unschedule_all({0})); },
       "Can only unschedule the last target"},
      {"unschedule what is not on top",
       [](bd::BuildContext& cx) {
         auto first = cx.schedule(bb(5), Kind::If);
         (void)cx.schedule(bb(6), Kind::If);
         // The stack holds ids 0 and 1, and 1 is on top, so asking for 0 alone is refused.
         return check(cx.unschedule_all({*first}));
       },
       "Can only unschedule the last target"},
      {"break without target",
       [](bd::BuildContext& cx) {
         (void)cx.schedule(bb(5), Kind::If);
         // bb12 was not scheduled by anyone, so the search runs through the whole stack without a
         // match.
         return check(cx.visit_break(bb(12), hir::EvaluationOrder(1), std::nullopt));
       },
       "Expected a break target for bb12"},
      {"continue without loop",
       [](bd::BuildContext& cx) {
         (void)cx.schedule(bb(6), Kind::If);
         // bb6 is scheduled, but as an If. A break would find it; a continue matches loop entries.
         return check(cx.visit_continue(bb(6), hir::EvaluationOrder(1), std::nullopt));
       },
       "Expected continue target to be scheduled for bb6"},
      {"scope fallthrough, labeled break",
       [](bd::BuildContext& cx) {
         (void)cx.schedule(bb(5), Kind::If);
         (void)cx.schedule(bb(6), Kind::If);
         cx.scope_fallthroughs.insert(bb(5));
         return check(cx.visit_break(bb(5), hir::EvaluationOrder(1), std::nullopt));
       },
       "Expected reactive scope to implicitly break to fallthrough"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Context c;
    EXPECT_EQ(row.run(c.cx), row.reason);
  }
}

// The last unschedule of a build empties the stack and succeeds; the counter advances on
// failed calls too.
TEST(BuildContext, CounterAndLastUnschedule) {
  Context c;
  auto& cx = c.cx;
  auto a = cx.schedule(bb(5), Kind::If);
  // Fails because bb5 is taken, but still uses up id 1.
  EXPECT_FALSE(cx.schedule(bb(5), Kind::If));
  auto b = cx.schedule(bb(6), Kind::If);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, 0u);
  // Ids are therefore not stack positions: b has id 2 while its entry is the second on the stack.
  EXPECT_EQ(*b, 2u);
  // The ids are given in the order of scheduling and removed from the back, b before a. Going
  // forwards would ask for a while b is on top and fail.
  ASSERT_TRUE(cx.unschedule_all({*a, *b}));
  EXPECT_TRUE(cx.control_flow_stack.empty());
  EXPECT_FALSE(cx.is_scheduled(bb(5)));
}

}  // namespace

}  // namespace build_context_test_file
