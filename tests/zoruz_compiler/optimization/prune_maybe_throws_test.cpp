// Pruning of maybe-throw edges: lowered `try` bodies against reviewed dumps, dense ids after a
// run, phi operands whose edge is gone (removed, or moved under a block that is a predecessor
// now), and the compilation of a `try` whose literal-only blocks the second run prunes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compile_harness.h"
#include "graph_fixture.h"
#include "zoruz_compiler/optimization/optimization.h"

namespace prune_maybe_throws_test_file {

namespace hir = zoruz_compiler_hir;
namespace t = zoruz_compiler_hir::terminals;
namespace v = zoruz_compiler_hir::values;
using graph_fixture::bb;
using graph_fixture::Graph;
using graph_fixture::ret;
using Ids = std::vector<hir::InstructionId>;
using K = hir::BlockKind;

// Try bodies as lowering gives them: literals only (the handler is reachable from nowhere else:
// it goes, and the `try` becomes a goto that block merging folds away with the try block's own
// exit), a call (every handler stays: the pass changes nothing), and a literal then a call (only
// the literal's edge goes; the handler stays, and with it the `try`).
struct TryBody {
  const char* name;
  const char* source;
  bool changes;
};
const std::vector<TryBody> try_bodies = {
    {"literal_body_loses_its_handler", "function f() { try { 1; [2]; ({a: 3}); } catch { g(); } return 4; }", true},
    {"call_keeps_every_handler", "function f() { try { g(); } catch { h(); } return 1; }", false},
    {"literal_then_call", "function f() { try { 1; g(); } catch { h(); } return 2; }", true},
};

// Instruction and terminal ids run 1, 2, ... in block order.
bool ids_dense(const hir::HirFunction& fn) {
  std::uint32_t expected = 0;
  for (const auto& [id, block] : fn.body.blocks) {
    for (auto index : block.instructions) {
      if (fn.instructions.at(index.value).id.value != ++expected) return false;
    }
    if (hir::terminal_id(block.terminal).value != ++expected) return false;
  }
  return true;
}

// The dump after the pass's first run, through the compile harness, equals the reviewed golden in
// goldens/prune_maybe_throws/; where the pass changes nothing it equals lowering's dump.
TEST(PruneMaybeThrows, LoweredTryBodies) {
  std::vector<compiler_test::GoldenRow> goldens;
  for (const auto& body : try_bodies) goldens.push_back({body.name, body.source, "PruneMaybeThrows"});
  compiler_test::expect_golden_dumps("optimization/goldens/prune_maybe_throws", goldens);
  for (const auto& body : try_bodies) {
    SCOPED_TRACE(body.name);
    const auto compiled = compiler_test::compile(body.source);
    EXPECT_EQ(compiled.dump("PruneMaybeThrows") != compiled.dump("HIR"), body.changes);
  }
}

TEST(PruneMaybeThrows, IdsAreDenseFromOneAfterARunThatMergesNothing) {
  const auto inputs = graph_fixture::load({try_bodies[2].source});
  auto lowered = lowering_test::lower_input(inputs.at(0));
  ASSERT_TRUE(lowered.fn.has_value()) << lowered.text;
  ASSERT_TRUE(zoruz_compiler_optimization::prune_maybe_throws(*lowered.fn, lowered.env->functions).has_value());
  EXPECT_TRUE(ids_dense(*lowered.fn)) << lowering_test::print_function(*lowered.env, *lowered.fn);
}

// bb0 and bb1 hold literals only and are pruned; bb2 calls. The handler's phi has an operand
// from each.
TEST(PruneMaybeThrows, OperandsOfPrunedEdgesLeaveTheHandlersPhi) {
  Graph g;
  Ids a, b, c;
  auto one = g.number(1, a);
  auto two = g.number(2, b);
  auto callee = g.temp();
  auto result = g.temp();
  c.push_back(g.add(callee, v::LoadGlobal{hir::binding::Global{"g"}, std::nullopt}));
  c.push_back(g.add(result, v::CallExpression{callee, {}, std::nullopt}));
  auto s = g.named("s");
  g.block(0, K::Block, a, t::MaybeThrow{bb(1), bb(4), std::nullopt, {}, {}});
  g.block(1, K::Block, b, t::MaybeThrow{bb(2), bb(4), std::nullopt, {}, {}});
  g.block(2, K::Block, c, t::MaybeThrow{bb(3), bb(4), std::nullopt, {}, {}});
  g.block(3, K::Block, {}, ret(one));
  hir::Phi phi;
  phi.place = s;
  phi.operands.insert({bb(0), one});
  phi.operands.insert({bb(1), two});
  phi.operands.insert({bb(2), result});
  g.block(4, K::Catch, {}, ret(s)).phis = {phi};
  g.finish();
  auto pruned = zoruz_compiler_optimization::prune_maybe_throws(g.fn, g.env->functions);
  ASSERT_TRUE(pruned.has_value()) << zoruz_compiler_diagnostics::item_reason(pruned.error().details.at(0));
  EXPECT_EQ(g.text(),
            "bb0 (block) preds: -\n"
            "  [1] $0 = Primitive 1\n"
            "  [2] MaybeThrow continuation=bb1 handler=none\n"
            "bb1 (block) preds: bb0\n"
            "  [3] $1 = Primitive 2\n"
            "  [4] MaybeThrow continuation=bb2 handler=none\n"
            "bb2 (block) preds: bb1\n"
            "  [5] $2 = LoadGlobal Global { name: \"g\" }\n"
            "  [6] $3 = CallExpression $2()\n"
            "  [7] MaybeThrow continuation=bb3 handler=bb4\n"
            "bb3 (block) preds: bb2\n"
            "  [8] Return Explicit $0\n"
            "bb4 (catch) preds: bb2\n"
            "  s$4 = phi bb2: $3\n"
            "  [9] Return Explicit s$4\n");
}

// The operand is keyed by the continuation of a pruned block whose edge now reaches its block.
TEST(PruneMaybeThrows, OperandOfAMappedContinuationMovesUnderAPredecessor) {
  Graph g;
  Ids a;
  auto one = g.number(1, a);
  auto x = g.named("x");
  g.block(0, K::Block, a, t::MaybeThrow{bb(1), bb(2), std::nullopt, {}, {}});
  hir::Phi phi;
  phi.place = x;
  phi.operands.insert({bb(1), one});
  g.block(1, K::Block, {}, ret(x)).phis = {phi};
  g.block(2, K::Catch, {}, ret(one));
  g.finish();
  ASSERT_TRUE(zoruz_compiler_optimization::prune_maybe_throws(g.fn, g.env->functions).has_value());
  EXPECT_EQ(g.text(),
            "bb0 (block) preds: -\n"
            "  [1] $0 = Primitive 1\n"
            "  [2] MaybeThrow continuation=bb1 handler=none\n"
            "bb1 (block) preds: bb0\n"
            "  x$1 = phi bb0: $0\n"
            "  [3] Return Explicit x$1\n");
}

// The handler, the only way into bb5, goes with the pruned edge; the try's fallthrough bb2 was
// also reached from bb5. With the predecessors of the graph before the prune, bb2 stayed apart
// and the try block's closing `Try` goto into it ended the function's body once the tree was
// built: bb2 must be joined to bb4. With a phi joining the value from bb5, merging would turn it
// into a load named like the variable (a second declaration of it): the pass fails instead.
TEST(PruneMaybeThrows, FallthroughReachedAlsoThroughTheDroppedHandler) {
  for (const bool with_phi : {false, true}) {
    SCOPED_TRACE(with_phi ? "with a phi" : "without a phi");
    Graph g;
    Ids a;
    auto one = g.number(1, a);
    Ids c;
    auto two = g.number(2, c);
    auto x = g.named("x");
    g.block(0, K::Block, {}, t::Try{bb(1), bb(3), std::nullopt, bb(2), {}, {}});
    g.block(1, K::Block, a, t::MaybeThrow{bb(4), bb(3), std::nullopt, {}, {}});
    g.block(4, K::Block, {}, t::Goto{bb(2), hir::GotoVariant::Try, {}, {}});
    g.block(3, K::Catch, c, t::Goto{bb(5), hir::GotoVariant::Break, {}, {}});
    g.block(5, K::Catch, {}, t::Goto{bb(2), hir::GotoVariant::Break, {}, {}});
    auto& fallthrough = g.block(2, K::Block, {}, ret(with_phi ? x : one));
    if (with_phi) {
      hir::Phi phi;
      phi.place = x;
      phi.operands.insert({bb(4), one});
      phi.operands.insert({bb(5), two});
      fallthrough.phis = {phi};
    }
    g.finish();
    auto pruned = zoruz_compiler_optimization::prune_maybe_throws(g.fn, g.env->functions);
    if (with_phi) {
      ASSERT_FALSE(pruned.has_value());
      EXPECT_EQ(zoruz_compiler_diagnostics::item_reason(pruned.error().details.at(0)),
                "Expected non-existing phi operand's predecessor to have been mapped to a new terminal");
      continue;
    }
    ASSERT_TRUE(pruned.has_value()) << zoruz_compiler_diagnostics::item_reason(pruned.error().details.at(0));
    EXPECT_EQ(g.text(),
              "bb0 (block) preds: -\n"
              "  [2] $0 = Primitive 1\n"
              "  [3] MaybeThrow continuation=bb4 handler=none\n"
              "bb4 (block) preds: bb0\n"
              "  [5] Return Explicit $0\n");
  }
}

// The handler's phi of `s` gets operands from blocks that hold literals only once constants are
// known; the second run prunes them. The HIR check runs after every step.
TEST(PruneMaybeThrows, TryWithLiteralBlocksCompilesPastTheSecondRun) {
  const std::string source =
      "function Comp() { let s = 'a'; try { g(); s = 'b'; const n = 1; f(n); } catch { return s; } return s; }";
  int runs = 0;
  std::vector<std::string> stale;
  auto compiled = compiler_test::observe(source, "PruneMaybeThrows", [&](const compiler_test::StepView& view) {
    ++runs;
    if (view.hir == nullptr) return;
    for (const auto& [id, block] : view.hir->body.blocks) {
      for (const auto& phi : block.phis) {
        for (const auto& [pred, place] : phi.operands) {
          if (!block.preds.contains(pred))
            stale.push_back(zoruz_compiler_hir::verify::block_text(id) + " <- " +
                            zoruz_compiler_hir::verify::block_text(pred));
        }
      }
    }
  });
  ASSERT_TRUE(compiled.parse_error.empty()) << compiled.parse_error;
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(stale.empty()) << ::testing::PrintToString(stale);
  for (const auto& error : compiled.errors()) {
    EXPECT_EQ(error.find("Expected non-existing phi operand's predecessor"), std::string::npos) << error;
  }
}

// A `try` that cannot throw loses its handler and is merged away in the first run; the function
// compiles on with the HIR check after every step.
TEST(PruneMaybeThrows, LiteralTryCompilesThroughThePipeline) {
  auto compiled = compiler_test::compile("function Comp() { try { 1; } catch { g(); } return 2; }");
  ASSERT_TRUE(compiled.parse_error.empty()) << compiled.parse_error;
  for (const auto& error : compiled.errors()) EXPECT_FALSE(error.starts_with("Invariant")) << error;
  const std::string dump = compiled.dump("PruneMaybeThrows");
  EXPECT_EQ(dump.find("Try"), std::string::npos) << dump;
}

}  // namespace prune_maybe_throws_test_file
