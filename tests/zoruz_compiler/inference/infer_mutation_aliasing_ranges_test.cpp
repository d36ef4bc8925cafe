// Mutable ranges and the analysis of nested functions: the aliasing graph's walks on graphs
// built by hand, dumps of small components against goldens, the nested functions' context
// effects and resets, the order of the inner debug entries, and the rule violations recorded on
// the outer function only.
#include <gtest/gtest.h>

#include <algorithm>

#include "compile_harness.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/inference/aliasing_graph.h"
#include "zoruz_compiler/inference/inference.h"

namespace infer_mutation_aliasing_ranges_test_file {

namespace hir = zoruz_compiler_hir;
namespace ag = zoruz_compiler_inference::aliasing_graph;
using ag::MutationCertainty;
using hir::EvaluationOrder;
using hir::IdentifierId;

TEST(InferMutationAliasingRanges, DumpsEqualGoldens) {
  const std::string ranges = "InferMutationAliasingRanges";
  const std::string analyse = "AnalyseFunctions";
  compiler_test::expect_golden_dumps(
      "inference/goldens/InferMutationAliasingRanges",
      {
          {"local_object_mutated", "function Foo(props) { const o = {}; o.a = props.a; return o; }", ranges},
          {"props_into_jsx", "function Foo(props) { const x = props.a; return <div>{x}</div>; }", ranges},
          {"captured_into_array", "function Foo(props) { const a = {}; const b = [a]; b.push(props.x); return b; }",
           ranges},
          {"phi_mutated_later",
           "function Foo(props) { let x = {}; if (props.c) { x = []; } x.y = 1; return x; }", ranges},
          {"arrow_mutates_outer",
           "function Foo(props) { const o = {}; const f = () => { o.a = 1; }; f(); return o; }", analyse},
          {"arrow_reads_outer", "function Foo(props) { const o = {}; const f = () => o.a; return f; }", analyse},
      });
}

// A loop variable written in the body after a call that may mutate what the loop's phi flows
// into: the mutation walks back through the phi to its back-edge operand, whose definition comes
// later in the body. Every definition's range still starts at it and ends after it.
TEST(InferMutationAliasingRanges, ADefinitionMutatedThroughALoopPhiEndsAfterItself) {
  for (const char* source : {
           "function Foo(props) { let m = ''; for (const f of props.maps) { m = f({ d: m }).message; } return m; }",
           "function Foo(props) { let m = {}; while (props.c) { props.g([m]); m = props.h(); } return m; }",
       }) {
    SCOPED_TRACE(source);
    int stores = 0;
    compiler_test::observe(source, "InferMutationAliasingRanges", [&](const compiler_test::StepView& view) {
      for (const auto& [id, block] : view.hir->body.blocks) {
        for (auto index : block.instructions) {
          const auto& instruction = view.hir->instructions[index.value];
          const auto* store = std::get_if<hir::values::StoreLocal>(&instruction.value);
          if (store == nullptr || store->lvalue.kind != hir::InstructionKind::Reassign) continue;
          ++stores;
          const auto& range = (*view.env.identifiers.get(store->lvalue.place.identifier))->mutable_range;
          EXPECT_EQ(range.start, instruction.id);
          EXPECT_GT(range.end, instruction.id);
        }
      }
    });
    EXPECT_EQ(stores, 1);
  }
}

// Graph tests: a fresh environment whose identifiers 0..n-1 all have nodes.
struct Graph {
  hir::environment::Environment env = hir::environment::Environment::with_config({});
  ag::AliasingGraph graph;
  explicit Graph(std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) graph.create(env.next_identifier_id(), ag::NodeValue{});
  }
  std::uint32_t end(std::uint32_t id) { return (*env.identifiers.get(IdentifierId(id)))->mutable_range.end.value; }
  const ag::AliasingNode& node(std::uint32_t id) { return *graph.node(IdentifierId(id)); }
  void mutate(std::uint64_t index, std::uint32_t start, std::uint32_t end_at, bool transitive,
              MutationCertainty certainty = MutationCertainty::Definite) {
    ASSERT_TRUE(graph.mutate(env, index, IdentifierId(start), EvaluationOrder(end_at), transitive, certainty,
                             std::nullopt, std::nullopt, true));
  }
};

TEST(AliasingGraph, ForwardWalkStopsAtTheFirstEdgeNotOlderThanTheMutation) {
  Graph g(4);
  // Edges of 0 in list order: stamp 9 to 1, stamp 10 to 2, stamp 3 to 3 (late in the list).
  g.graph.assign(9, IdentifierId(0), IdentifierId(1));
  g.graph.assign(10, IdentifierId(0), IdentifierId(2));
  g.graph.assign(3, IdentifierId(0), IdentifierId(3));
  g.mutate(10, 0, 8, false);
  struct Row {
    std::uint32_t id;
    std::uint32_t end;
  };
  for (Row row : {Row{0, 8}, Row{1, 8}, Row{2, 0}, Row{3, 0}}) EXPECT_EQ(g.end(row.id), row.end) << row.id;
  EXPECT_EQ(g.node(1).last_mutated, 10u);
  EXPECT_EQ(g.node(2).last_mutated, 0u);
}

TEST(AliasingGraph, MaybeAliasMakesAConditionalMarkThatADefiniteWalkRaises) {
  Graph g(3);
  g.graph.maybe_alias(1, IdentifierId(0), IdentifierId(1));  // 1 may alias 0
  g.graph.assign(2, IdentifierId(0), IdentifierId(2));
  g.graph.assign(3, IdentifierId(2), IdentifierId(1));  // 1 also aliases 2, definitely
  // Mutating 1 reaches 0 backwards through the maybe-alias (conditional) and through 2 (definite).
  g.mutate(5, 1, 6, false);
  EXPECT_EQ(g.node(0).direct_mutation->certainty, MutationCertainty::Definite);
  EXPECT_EQ(g.node(2).direct_mutation->certainty, MutationCertainty::Definite);
  Graph only_maybe(2);
  only_maybe.graph.maybe_alias(1, IdentifierId(0), IdentifierId(1));
  only_maybe.mutate(5, 1, 6, false);
  EXPECT_EQ(only_maybe.node(0).direct_mutation->certainty, MutationCertainty::Conditional);
  // The same walk forwards: a maybe-alias edge from the mutated value lowers the target too.
  Graph forward(2);
  forward.graph.maybe_alias(1, IdentifierId(0), IdentifierId(1));
  forward.mutate(5, 0, 6, false);
  EXPECT_EQ(forward.node(1).direct_mutation->certainty, MutationCertainty::Conditional);
}

TEST(AliasingGraph, OnlyATransitiveMutationReachesWhatWasCapturedIntoTheValue) {
  struct Row {
    bool transitive;
    std::uint32_t captured_end;
    std::uint32_t created_from_end;
  };
  for (Row row : {Row{false, 0, 6}, Row{true, 6, 6}}) {
    Graph g(4);
    g.graph.capture(1, IdentifierId(1), IdentifierId(0));      // 1 captured into 0
    g.graph.create_from(2, IdentifierId(2), IdentifierId(3));  // 3 created from 2
    g.graph.capture(3, IdentifierId(3), IdentifierId(0));
    g.mutate(4, 0, 6, row.transitive);
    EXPECT_EQ(g.end(1), row.captured_end) << row.transitive;
    // What a value was created from is always reached transitively, once the walk gets there.
    EXPECT_EQ(g.end(2), row.transitive ? row.created_from_end : 0u) << row.transitive;
    EXPECT_EQ(g.node(0).transitive_mutation.has_value(), row.transitive);
    EXPECT_EQ(g.node(0).direct_mutation.has_value(), !row.transitive);
  }
}

TEST(AliasingGraph, ForwardWalkDoesNotGoBackThroughAPhisIncomingAliases) {
  Graph g(3);
  g.graph.create(IdentifierId(2), ag::NodeValue{ag::NodeValue::Kind::Phi, {}});
  g.graph.assign(1, IdentifierId(0), IdentifierId(2));  // phi operand 0
  g.graph.assign(2, IdentifierId(1), IdentifierId(2));  // phi operand 1
  g.mutate(5, 0, 9, false);                             // reaches the phi forwards
  EXPECT_EQ(g.end(2), 9u);
  EXPECT_EQ(g.end(1), 0u);  // not the phi's other operand
  g.mutate(6, 2, 10, false);  // the phi itself, backwards: both operands
  EXPECT_EQ(g.end(0), 10u);
  EXPECT_EQ(g.end(1), 10u);
}

TEST(AliasingGraph, LongChainsWalkWithoutRecursion) {
  constexpr std::uint32_t n = 20000;
  Graph g(n);
  for (std::uint32_t i = 1; i < n; ++i) g.graph.assign(i, IdentifierId(i - 1), IdentifierId(i));
  g.mutate(n, n - 1, 3, false);
  EXPECT_EQ(g.end(0), 3u);
}

TEST(AnalyseFunctions, ContextPlacesAreCaptureOrReadAndTheirIdentifiersReset) {
  struct Row {
    std::string source;
    hir::Effect effect;
  };
  for (const Row& row : {Row{"function Foo(props) { const o = {}; const f = () => { o.a = 1; }; return f; }",
                             hir::Effect::Capture},
                         Row{"function Foo(props) { const n = props.n; const f = () => n + 1; return f; }", hir::Effect::Read}}) {
    int seen = 0;
    compiler_test::observe(row.source, "AnalyseFunctions", [&](const compiler_test::StepView& view) {
      for (const auto& inner : view.env.functions) {
        if (inner.context.empty()) continue;
        ++seen;
        ASSERT_EQ(inner.context.size(), 1u);
        EXPECT_EQ(inner.context[0].effect, row.effect) << row.source;
        const auto& identifier = **view.env.identifiers.get(inner.context[0].identifier);
        EXPECT_EQ(identifier.mutable_range.start, EvaluationOrder(0));
        EXPECT_EQ(identifier.mutable_range.end, EvaluationOrder(0));
        EXPECT_FALSE(identifier.scope);
        EXPECT_TRUE(inner.aliasing_effects.has_value());
      }
    });
    EXPECT_EQ(seen, 1) << row.source;
  }
}

TEST(AnalyseFunctions, InnerEntriesComeDeepestFirstInSourceOrder) {
  auto compiled = compiler_test::compile(
      "function Foo(props) { const f = () => { const g = () => props.a; return g; }; const h = () => props.b; "
      "return <div f={f} h={h} />; }");
  std::vector<std::string> around;
  for (const auto& step : compiled.steps())
    if (step == "AnalyseFunction (inner)" || step == "AnalyseFunctions") around.push_back(step);
  EXPECT_EQ(around, (std::vector<std::string>{"AnalyseFunction (inner)", "AnalyseFunction (inner)",
                                              "AnalyseFunction (inner)", "AnalyseFunctions"}));
  auto inner = compiled.dumps("AnalyseFunction (inner)");
  ASSERT_EQ(inner.size(), 3u);
  // g (inside f), then f, then h: each entry opens with its function's header.
  const char* locs[] = {"loc: 1:50-1:63", "loc: 1:32-1:76", "loc: 1:88-1:101"};
  for (int i = 0; i < 3; ++i) EXPECT_NE(inner[i].substr(0, 200).find(locs[i]), std::string::npos) << i;
}

TEST(InferMutationAliasingRanges, ViolationsAreRecordedOnTheOuterFunctionOnly) {
  auto errors_of = [](const std::string& source) {
    std::vector<std::string> reasons;
    compiler_test::observe(source, "InferMutationAliasingRanges", [&](const compiler_test::StepView& view) {
      for (const auto& item : view.env.errors.details) reasons.push_back(zoruz_compiler_diagnostics::item_reason(item));
    });
    return reasons;
  };
  EXPECT_EQ(errors_of("function Foo(props) { props.a = 1; return <div />; }"),
            std::vector<std::string>{"This value cannot be modified"});
  // Inside an arrow that nothing calls or mutates, the violation stays on the arrow's effects.
  EXPECT_EQ(errors_of("function Foo(props) { const f = () => { props.a = 1; }; return <div />; }"),
            std::vector<std::string>{});
}

}  // namespace infer_mutation_aliasing_ranges_test_file
