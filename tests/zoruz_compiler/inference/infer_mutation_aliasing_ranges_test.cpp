// Mutable ranges and the analysis of nested functions: the aliasing graph's walks on graphs
// built by hand, dumps of small components against goldens, the nested functions' context
// effects and resets, the order of the inner debug entries, and the rule violations recorded on
// the outer function only.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include <fmt/format.h>

#include "compile_harness.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/inference/aliasing/aliasing_graph.h"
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
          {"phi_mutated_later", "function Foo(props) { let x = {}; if (props.c) { x = []; } x.y = 1; return x; }",
           ranges},
          {"arrow_mutates_outer", "function Foo(props) { const o = {}; const f = () => { o.a = 1; }; f(); return o; }",
           analyse},
          {"arrow_reads_outer", "function Foo(props) { const o = {}; const f = () => o.a; return f; }", analyse},
          // Every context place reaches every other through the array; with a phi the walks differ.
          {"arrow_captures_all_into_one",
           "function Foo(props) { const a = props.a; const b = {}; const c = [b]; const f = () => [a, b, c]; "
           "return <i f={f} />; }",
           analyse},
          {"arrow_captures_through_phi",
           "function Foo(props) { const a = {}; const b = {}; const c = []; "
           "const f = (x) => { let y = a; if (x) { y = b; } return [y, c]; }; return <i f={f} />; }",
           analyse},
          {"arrow_called_with_captures",
           "function Foo(props) { const a = {}; const b = [props.b]; const f = () => [a, b]; const r = f(); "
           "return <i r={r} />; }",
           ranges},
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

// An array literal of many elements takes an effect per element: past the few an instruction
// usually has, its places are looked up in an index; each element still takes the effect it
// takes in a short literal.
TEST(InferMutationAliasingRanges, EveryElementOfALongArrayTakesTheEffectOfAShortOnesElements) {
  const auto element_effects = [](std::size_t n, const char* use) {
    std::string source = "function Foo(props) { ";
    std::string elements;
    for (std::size_t i = 0; i < n; ++i) {
      source += fmt::format("const a{} = {{}}; ", i);
      elements += fmt::format("{}a{}", i == 0 ? "" : ", ", i);
    }
    source += fmt::format("const arr = [{}]; {} }}", elements, use);
    std::vector<hir::Effect> effects;
    compiler_test::observe(source, "InferMutationAliasingRanges", [&](const compiler_test::StepView& view) {
      for (const auto& [id, block] : view.hir->body.blocks)
        for (auto index : block.instructions)
          if (const auto* array = std::get_if<hir::values::ArrayExpression>(&view.hir->instructions[index.value].value))
            for (const auto& element : array->elements)
              if (const auto* place = std::get_if<hir::Place>(&element)) effects.push_back(place->effect);
    });
    return effects;
  };
  for (const char* use : {"arr.push(props.x); return arr;", "return <i v={arr} />;"}) {
    SCOPED_TRACE(use);
    const auto few = element_effects(3, use);
    ASSERT_EQ(few.size(), 3u);
    EXPECT_TRUE(std::ranges::all_of(few, [&](hir::Effect e) { return e == few.front(); }));
    const auto many = element_effects(40, use);
    ASSERT_EQ(many.size(), 40u);
    for (hir::Effect e : many) EXPECT_EQ(e, few.front());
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

TEST(AliasingGraph, LinksReachNodesCreatedAfterOrAgain) {
  // 1 is created from 2 before 2 has a node; once 2 has one, a mutation of 1 reaches it.
  Graph g(2);
  const IdentifierId late = g.env.next_identifier_id();
  g.graph.create_from(1, late, IdentifierId(1));
  g.graph.create(late, ag::NodeValue{});
  g.mutate(5, 1, 7, false);
  EXPECT_EQ(g.end(late.value), 7u);
  // 1 aliases 0, then gets a fresh node: the edge from 0 still leads to it.
  Graph again(2);
  again.graph.assign(1, IdentifierId(0), IdentifierId(1));
  again.graph.create(IdentifierId(1), ag::NodeValue{});
  again.mutate(5, 0, 7, false);
  EXPECT_EQ(again.end(1), 7u);
  EXPECT_TRUE(again.node(1).direct_mutation.has_value());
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
  EXPECT_EQ(g.end(1), 0u);    // not the phi's other operand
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

// The position table: ids in runs, spread so that they share their low bits, and past the room
// reserved; each keeps its first position, and ids never inserted are absent.
TEST(AliasingGraph, PositionTableFindsEveryIdAtItsFirstPosition) {
  struct Row {
    const char* name;
    std::size_t reserved;
    std::uint32_t count;
    std::uint32_t stride;
  };
  for (const Row& row : {Row{"a run", 8, 8, 1}, Row{"a run past the room reserved", 4, 1000, 1},
                         Row{"spread ids", 0, 300, 1u << 16}, Row{"nothing reserved", 0, 3, 7}}) {
    SCOPED_TRACE(row.name);
    ag::NodePositions table;
    table.reserve(row.reserved);
    EXPECT_EQ(table.find(0), ag::no_position);
    for (std::uint32_t i = 0; i < row.count; ++i) EXPECT_EQ(table.insert(i * row.stride, i), std::pair(i, true));
    for (std::uint32_t i = 0; i < row.count; ++i) {
      EXPECT_EQ(table.insert(i * row.stride, 12345), std::pair(i, false));
      EXPECT_EQ(table.find(i * row.stride), i);
      EXPECT_EQ(table.find(i * row.stride + 1 + row.count * row.stride), ag::no_position);
    }
  }
}

// Graphs share the walks' tables and stores through a pool: a graph made while another is alive,
// or after a larger one was dropped (in its stores, the last dropped being the next taken), walks
// as a graph on its own would. A group made in place of a larger dropped one holds its own members.
TEST(AliasingGraph, AGraphReusingAnotherOnesTablesStartsFromNothing) {
  using hir::ValueKind;
  const auto small = [](Graph& g) {
    g.graph.assign(1, IdentifierId(0), IdentifierId(1));
    g.graph.capture(2, IdentifierId(2), IdentifierId(1));
    g.mutate(5, 1, 9, true);
    EXPECT_EQ(g.end(0), 9u);
    EXPECT_EQ(g.end(1), 9u);
    EXPECT_EQ(g.end(2), 9u);
    EXPECT_EQ(g.end(3), 0u);
    EXPECT_EQ(g.node(3).last_mutated, 0u);
    EXPECT_FALSE(g.node(3).transitive_mutation.has_value());
  };
  const auto grouped = [](Graph& g) {
    const auto group =
        g.graph.open_group({{IdentifierId(1), ValueKind::Mutable}, {IdentifierId(2), ValueKind::Mutable}}, 10);
    ASSERT_TRUE(group.has_value());
    g.graph.add_row(10, *group, 0);
    g.graph.add_row(11, *group, 1);
    g.mutate(20, 1, 9, true);
    EXPECT_EQ(g.end(0), 0u);
    EXPECT_EQ(g.end(1), 9u);
    EXPECT_EQ(g.end(2), 9u);
    EXPECT_EQ(g.end(3), 0u);
  };
  {
    auto large = std::make_unique<Graph>(200);
    for (std::uint32_t i = 1; i < 200; ++i) large->graph.assign(i, IdentifierId(i - 1), IdentifierId(i));
    std::vector<std::pair<IdentifierId, ValueKind>> members;
    for (std::uint32_t i = 0; i < 200; ++i) members.emplace_back(IdentifierId(i), ValueKind::Mutable);
    const auto group = large->graph.open_group(members, 400);
    ASSERT_TRUE(group.has_value());
    for (std::uint32_t i = 0; i < 200; ++i) large->graph.add_row(400 + i, *group, i);
    large->mutate(300, 199, 4, true);
    Graph alongside(4);
    small(alongside);
    Graph alongside_grouped(4);
    grouped(alongside_grouped);
    EXPECT_EQ(large->end(3), 4u);
    large->mutate(700, 3, 6, false);
    EXPECT_EQ(large->end(0), 6u);
    EXPECT_EQ(large->end(199), 6u);
  }
  Graph after(4);
  grouped(after);
  Graph after_small(4);
  small(after_small);
}

// `reaching`, checked against the walks themselves: after a summary's walk from each start, the
// nodes it names are those whose own walk reaches exactly the same nodes; with a phi among the
// reached nodes it names none. A call's operands capture each other as a group, its rows stamped
// from `call_at` on.
TEST(AliasingGraph, ReachingNamesTheNodesWhoseWalksReachTheSameNodes) {
  using hir::ValueKind;
  enum class Link { CreatedFrom, Alias, Capture, MaybeAlias, Recreate };
  struct Edge {
    Link link;
    std::uint64_t index;
    std::uint32_t from;
    std::uint32_t into;  // unused by Recreate, which gives `from` a fresh node
  };
  struct Row {
    std::string name;
    std::uint32_t nodes;
    std::vector<std::uint32_t> phis;
    std::vector<Edge> edges;
    std::vector<std::pair<std::uint32_t, ValueKind>> call = {};
    std::uint64_t call_at = 0;
  };
  using L = Link;
  const ValueKind M = ValueKind::Mutable, C = ValueKind::Context, F = ValueKind::Frozen;
  const std::vector<Row> rows = {
      {"captured into one returned value",
       6,
       {},
       {{L::Capture, 1, 0, 4},
        {L::Capture, 2, 1, 4},
        {L::Capture, 3, 2, 4},
        {L::Capture, 4, 3, 4},
        {L::Alias, 5, 4, 5}}},
      {"two separate groups", 6, {}, {{L::Capture, 1, 0, 2}, {L::Capture, 2, 1, 2}, {L::Alias, 3, 3, 4}}},
      // 1 loses its link back to 0 when made afresh: 0 reaches 1, 1 reaches only itself.
      {"a link kept on one side only", 3, {}, {{L::Alias, 1, 0, 1}, {L::Recreate, 2, 1, 0}, {L::Capture, 3, 2, 0}}},
      {"created from values, maybe-aliased",
       4,
       {},
       {{L::CreatedFrom, 1, 0, 1}, {L::MaybeAlias, 2, 1, 2}, {L::Capture, 3, 3, 2}}},
      {"a link newer than the walks is not followed", 3, {}, {{L::Capture, 1, 0, 1}, {L::Capture, 1000, 1, 2}}},
      {"a phi among the reached nodes",
       5,
       {2},
       {{L::Alias, 1, 0, 2}, {L::Alias, 2, 1, 2}, {L::Capture, 3, 2, 3}, {L::Capture, 4, 4, 4}}},
      {"a call's operands",
       6,
       {},
       {{L::Capture, 1, 0, 1}, {L::Alias, 2, 4, 5}, {L::Capture, 50, 5, 2}},
       {{1, M}, {2, M}, {3, F}},
       10},
      {"a call's operands with a context one",
       7,
       {},
       {{L::Alias, 1, 0, 4}, {L::Capture, 2, 6, 5}},
       {{4, C}, {5, M}, {1, M}, {2, F}},
       10},
      {"a call's operands, some rows newer than the walks",
       6,
       {},
       {{L::Alias, 1, 0, 3}, {L::Capture, 2, 5, 2}},
       {{3, M}, {2, M}, {4, M}, {1, M}},
       98},
      {"a call after the links", 5, {}, {{L::Capture, 1, 0, 4}, {L::Alias, 2, 3, 0}}, {{0, M}, {1, M}, {2, M}}, 10},
  };
  for (const Row& row : rows) {
    Graph g(row.nodes);
    for (std::uint32_t id : row.phis) g.graph.create(IdentifierId(id), ag::NodeValue{ag::NodeValue::Kind::Phi, {}});
    for (const Edge& e : row.edges) {
      const IdentifierId from(e.from), into(e.into);
      switch (e.link) {
        case L::CreatedFrom:
          g.graph.create_from(e.index, from, into);
          break;
        case L::Alias:
          g.graph.assign(e.index, from, into);
          break;
        case L::Capture:
          g.graph.capture(e.index, from, into);
          break;
        case L::MaybeAlias:
          g.graph.maybe_alias(e.index, from, into);
          break;
        case L::Recreate:
          g.graph.create(from, ag::NodeValue{});
          break;
      }
    }
    if (!row.call.empty()) {
      std::vector<std::pair<IdentifierId, ValueKind>> members;
      for (const auto& [id, kind] : row.call) members.emplace_back(IdentifierId(id), kind);
      const auto group = g.graph.open_group(members, row.call_at);
      ASSERT_TRUE(group) << row.name;
      for (std::uint32_t k = 0; k < members.size(); ++k) g.graph.add_row(row.call_at + k, *group, k);
    }
    std::uint64_t stamp = 100;
    auto walk = [&](std::uint32_t start) {
      std::vector<IdentifierId> reached;
      EXPECT_TRUE(g.graph.mutate(g.env, stamp++, IdentifierId(start), std::nullopt, true,
                                 MutationCertainty::Conditional, std::nullopt, std::nullopt, false, &reached));
      return reached;
    };
    auto sorted = [](std::vector<IdentifierId> ids) {
      std::ranges::sort(ids, {}, &IdentifierId::value);
      return ids;
    };
    for (std::uint32_t start = 0; start < row.nodes; ++start) {
      SCOPED_TRACE(fmt::format("{}, from {}", row.name, start));
      const std::uint64_t at = stamp;
      const auto reached = walk(start);
      const auto same = g.graph.reaching(at, IdentifierId(start), reached);
      const bool phi = std::ranges::any_of(
          row.phis, [&](std::uint32_t id) { return std::ranges::find(reached, IdentifierId(id)) != reached.end(); });
      ASSERT_EQ(same.has_value(), !phi);
      if (!same) continue;
      const auto expected = sorted(reached);
      for (IdentifierId other : reached) {
        const bool named = std::ranges::find(*same, other) != same->end();
        EXPECT_EQ(named, sorted(walk(other.value)) == expected) << other.value;
      }
    }
  }
}

// Render walk: which nested functions' violations a render records, and in which order. Each
// function node's lowered function carries one MutateGlobal whose reason is the node's name.
TEST(AliasingGraph, RenderWalkRecordsTheNestedFunctionsItReaches) {
  enum class Link { CreatedFrom, Alias, Capture, MaybeAlias };
  struct Edge {
    Link link;
    std::uint64_t index;
    std::uint32_t from;
    std::uint32_t into;
  };
  struct Row {
    std::string name;
    std::vector<std::uint32_t> functions;  // nodes whose value is a function, named f<id>
    std::vector<Edge> edges;
    std::vector<std::uint32_t> mutated;  // marked by a mutation (stamped 1, recording nothing) first
    std::uint64_t index;
    std::uint32_t start;
    std::vector<std::string> recorded;
  };
  using L = Link;
  const std::vector<Row> rows = {
      {"the rendered value itself", {0}, {}, {}, 5, 0, {"f0"}},
      {"an object node records nothing", {}, {}, {}, 5, 0, {}},
      // Pushed as created-from, aliased-from, captured-from; popped last first.
      {"each kind of source, last pushed first",
       {1, 2, 3},
       {{L::CreatedFrom, 1, 1, 0}, {L::Alias, 2, 2, 0}, {L::Capture, 3, 3, 0}},
       {},
       10,
       0,
       {"f3", "f2", "f1"}},
      {"a source linked at the render's stamp is not followed", {1}, {{L::Alias, 5, 1, 0}}, {}, 5, 0, {}},
      {"a source linked just before it is", {1}, {{L::Alias, 4, 1, 0}}, {}, 5, 0, {"f1"}},
      {"maybe-alias sources and forward edges are not followed",
       {1, 2},
       {{L::MaybeAlias, 1, 1, 0}, {L::Alias, 2, 0, 2}},
       {},
       10,
       0,
       {}},
      {"captures are followed at any depth",
       {3},
       {{L::Capture, 1, 3, 2}, {L::Capture, 2, 2, 1}, {L::Capture, 3, 1, 0}},
       {},
       10,
       0,
       {"f3"}},
      {"a function reached twice is recorded once",
       {3},
       {{L::Alias, 1, 3, 1}, {L::Alias, 2, 3, 2}, {L::Alias, 3, 1, 0}, {L::Capture, 4, 2, 0}},
       {},
       10,
       0,
       {"f3"}},
      {"a mutated function is not examined", {0}, {}, {0}, 5, 0, {}},
      // 1 was mutated (before its link to 0 existed, so the mark stays on 1): 0 is examined, 1 and
      // what lies behind it are not.
      {"nor what lies behind a mutated value", {0, 2}, {{L::Alias, 2, 2, 1}, {L::Alias, 3, 1, 0}}, {1}, 10, 0, {"f0"}},
  };
  for (const Row& row : rows) {
    Graph g(4);
    for (std::uint32_t id : row.functions) {
      hir::HirFunction fn;
      zoruz_compiler_diagnostics::CompilerDiagnostic d;
      d.reason = fmt::format("f{}", id);
      fn.aliasing_effects =
          std::vector<hir::AliasingEffect>{hir::aliasing::MutateGlobal{hir::Place{IdentifierId(id)}, std::move(d)}};
      const hir::FunctionId function = g.env.functions.push(std::move(fn));
      g.graph.create(IdentifierId(id), ag::NodeValue{ag::NodeValue::Kind::Function, function});
    }
    for (const Edge& e : row.edges) {
      const IdentifierId from(e.from), into(e.into);
      switch (e.link) {
        case L::CreatedFrom: {
          // create_from makes `into` afresh: keep a function node's value.
          const ag::NodeValue value = g.node(e.into).value;
          g.graph.create_from(e.index, from, into);
          if (value.kind == ag::NodeValue::Kind::Function) ADD_FAILURE() << row.name << ": created node is a function";
          break;
        }
        case L::Alias:
          g.graph.assign(e.index, from, into);
          break;
        case L::Capture:
          g.graph.capture(e.index, from, into);
          break;
        case L::MaybeAlias:
          g.graph.maybe_alias(e.index, from, into);
          break;
      }
    }
    for (std::uint32_t id : row.mutated)
      ASSERT_TRUE(g.graph.mutate(g.env, 1, IdentifierId(id), std::nullopt, false, MutationCertainty::Definite,
                                 std::nullopt, std::nullopt, false));
    ASSERT_TRUE(g.env.errors.details.empty()) << row.name;
    ASSERT_TRUE(g.graph.render(g.env, row.index, IdentifierId(row.start))) << row.name;
    std::vector<std::string> recorded;
    for (const auto& item : g.env.errors.details) recorded.push_back(zoruz_compiler_diagnostics::item_reason(item));
    EXPECT_EQ(recorded, row.recorded) << row.name;
  }
}

// A call's captures between its operands held as a group walk as the same captures linked one by
// one: random graphs (members of every kind, repeated members and members without a node, links
// before and after the group, links between members made before it, nested functions among the
// nodes), each built both ways, then the same mutation and render walks on both. The nodes each
// walk reaches in order, the marks, ranges and recorded violations must agree.
TEST(AliasingGraph, AGroupOfCapturesWalksAsItsCapturesLinkedOneByOne) {
  using hir::ValueKind;
  constexpr std::uint32_t nodes = 14;  // ids 14 and 15 have no node
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&](std::uint32_t bound) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return static_cast<std::uint32_t>(seed % bound);
  };
  const ValueKind kinds[] = {ValueKind::Mutable, ValueKind::Mutable,   ValueKind::Context, ValueKind::MaybeFrozen,
                             ValueKind::Frozen,  ValueKind::Primitive, ValueKind::Global};
  int grouped = 0;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    struct Link {
      std::uint64_t index;
      std::uint32_t from, into, kind;
    };
    std::vector<std::pair<IdentifierId, ValueKind>> members;
    const std::uint32_t size = 2 + next(9);
    const bool repeats = next(4) == 0;
    std::vector<std::uint32_t> pool;
    for (std::uint32_t i = 0; i < nodes + 2; ++i) pool.push_back(i);
    for (std::uint32_t i = 0; i < size; ++i) {
      std::uint32_t id;
      if (repeats) {
        id = next(nodes + 2);
      } else {
        const std::uint32_t at = next(static_cast<std::uint32_t>(pool.size()));
        id = pool[at];
        pool.erase(pool.begin() + at);
      }
      members.emplace_back(IdentifierId(id), kinds[next(7)]);
    }
    // The kind follows the identifier, as the state gives it.
    for (auto& member : members)
      for (const auto& first : members)
        if (first.first == member.first) {
          member.second = first.second;
          break;
        }
    // Rows at 1000 (k + 1); links before 1000 and after 1000 (size + 1).
    std::vector<Link> before, after;
    const std::uint32_t links = next(30);
    for (std::uint32_t i = 0; i < links; ++i) {
      const bool early = next(2) == 0;
      Link link{early ? 1 + next(999) : 1000 * (size + 1) + 1 + next(999), next(nodes + 2), next(nodes + 2), next(4)};
      (early ? before : after).push_back(link);
    }
    std::ranges::sort(before, {}, &Link::index);
    std::ranges::sort(after, {}, &Link::index);
    std::vector<std::uint32_t> functions;
    for (std::uint32_t i = 0; i < nodes; ++i)
      if (next(4) == 0) functions.push_back(i);

    auto build = [&](Graph& g, bool as_group) {
      for (std::uint32_t id : functions) {
        hir::HirFunction fn;
        zoruz_compiler_diagnostics::CompilerDiagnostic d;
        d.reason = fmt::format("f{}", id);
        fn.aliasing_effects =
            std::vector<hir::AliasingEffect>{hir::aliasing::MutateGlobal{hir::Place{IdentifierId(id)}, std::move(d)}};
        g.graph.create(IdentifierId(id),
                       ag::NodeValue{ag::NodeValue::Kind::Function, g.env.functions.push(std::move(fn))});
      }
      auto add = [&](const Link& l) {
        const IdentifierId from(l.from), into(l.into);
        switch (l.kind) {
          case 0:
            g.graph.capture(l.index, from, into);
            break;
          case 1:
            g.graph.maybe_alias(l.index, from, into);
            break;
          case 2:
            g.graph.assign(l.index, from, into);
            break;
          default:
            if (l.into < nodes && std::ranges::find(functions, l.into) == functions.end())
              g.graph.create_from(l.index, from, into);
            break;
        }
      };
      for (const Link& l : before) add(l);
      std::optional<std::uint32_t> group;
      if (as_group) group = g.graph.open_group(members, 1000);
      if (group) ++grouped;
      for (std::uint32_t k = 0; k < size; ++k) {
        const std::uint64_t base = 1000 * (k + 1);
        if (group) {
          g.graph.add_row(base, *group, k);
          continue;
        }
        const auto [from, from_kind] = members[k];
        std::uint64_t j = 0;
        for (const auto& [into, into_kind] : members) {
          if (into == from) continue;
          const bool strong = into_kind == ValueKind::Mutable || into_kind == ValueKind::MaybeFrozen;
          const bool context = into_kind == ValueKind::Context;
          if (from_kind == ValueKind::Mutable && strong)
            g.graph.capture(base + j++, from, into);
          else if ((from_kind == ValueKind::Mutable && context) ||
                   (from_kind == ValueKind::Context && (strong || context)))
            g.graph.maybe_alias(base + j++, from, into);
        }
      }
      for (const Link& l : after) add(l);
    };
    Graph one(nodes), grouped_graph(nodes);
    build(one, false);
    build(grouped_graph, true);
    const std::uint32_t walks = 1 + next(8);
    for (std::uint32_t w = 0; w < walks; ++w) {
      const std::uint64_t index = next(3) == 0 ? 1000 * (size + 2) : 1000 * (1 + next(size + 1)) + 500;
      const std::uint32_t start = next(nodes + 2);
      const bool transitive = next(2) == 0;
      const auto certainty = next(2) == 0 ? MutationCertainty::Definite : MutationCertainty::Conditional;
      const bool render = next(5) == 0;
      std::vector<IdentifierId> reached_one, reached_grouped;
      for (auto [g, reached] : {std::pair{&one, &reached_one}, std::pair{&grouped_graph, &reached_grouped}}) {
        if (render) {
          ASSERT_TRUE(g->graph.render(g->env, index, IdentifierId(start)));
        } else {
          ASSERT_TRUE(g->graph.mutate(g->env, index, IdentifierId(start), EvaluationOrder(w + 1), transitive, certainty,
                                      std::nullopt, std::nullopt, true, reached));
        }
      }
      ASSERT_EQ(reached_one, reached_grouped) << "walk " << w;
    }
    for (std::uint32_t id = 0; id < nodes; ++id) {
      const auto& a = one.node(id);
      const auto& b = grouped_graph.node(id);
      EXPECT_EQ(a.last_mutated, b.last_mutated) << id;
      EXPECT_EQ(one.end(id), grouped_graph.end(id)) << id;
      EXPECT_EQ(a.transitive_mutation.has_value(), b.transitive_mutation.has_value()) << id;
      EXPECT_EQ(a.direct_mutation.has_value(), b.direct_mutation.has_value()) << id;
      if (a.transitive_mutation && b.transitive_mutation) {
        EXPECT_EQ(a.transitive_mutation->certainty, b.transitive_mutation->certainty) << id;
      }
      if (a.direct_mutation && b.direct_mutation) {
        EXPECT_EQ(a.direct_mutation->certainty, b.direct_mutation->certainty) << id;
      }
    }
    std::vector<std::string> recorded_one, recorded_grouped;
    for (const auto& item : one.env.errors.details)
      recorded_one.push_back(zoruz_compiler_diagnostics::item_reason(item));
    for (const auto& item : grouped_graph.env.errors.details)
      recorded_grouped.push_back(zoruz_compiler_diagnostics::item_reason(item));
    EXPECT_EQ(recorded_one, recorded_grouped);
  }
  // Most graphs hold their group as one.
  EXPECT_GT(grouped, 200);
}

// A run of mutations replayed at once against the same mutations one after another, on graphs
// drawn at random: a hub aliased by many values that are mutated in turn (where later mutations
// cover what earlier ones reach), phis, nested functions, links of every kind, and calls whose
// operands capture each other as a group (each operand mutated before its row, as a call to an
// unknown callee does). The ranges, the
// last mutations, which nodes carry a mark, the observed nodes' marks and reasons, and the
// recorded violations in their order must all be the same.
TEST(AliasingGraph, ARunOfMutationsMatchesTheMutationsOneByOne) {
  struct Row {
    std::string name;
    std::uint32_t nodes;
    std::uint32_t links;
    std::uint32_t mutations;
    std::uint32_t hub_aliases;  // values aliasing node 0, each linked before one mutation of it
    std::uint32_t functions;    // of every 8 nodes, this many are functions
    bool record;
    std::uint32_t calls = 0;  // groups of operands, drawn among the links
  };
  const std::vector<Row> rows = {
      {"sparse links", 12, 10, 6, 0, 1, true},
      {"dense links", 10, 40, 10, 0, 2, true},
      {"a hub mutated through its aliases", 30, 8, 20, 20, 0, true},
      {"a hub with functions", 30, 12, 20, 20, 1, true},
      {"violations not recorded", 16, 30, 12, 8, 2, false},
      {"calls", 16, 10, 4, 0, 1, true, 3},
      {"calls without functions", 16, 6, 2, 0, 0, true, 4},
      {"a hub passed to calls", 30, 8, 12, 12, 1, true, 3},
      {"calls, violations not recorded", 16, 12, 6, 4, 2, false, 3},
  };
  std::uint32_t held = 0;  // groups the graph held as one
  for (const Row& row : rows) {
    for (std::uint32_t seed = 0; seed < 300; ++seed) {
      std::mt19937 random(seed);
      const auto pick = [&](std::uint32_t below) {
        return std::uniform_int_distribution<std::uint32_t>(0, below - 1)(random);
      };
      std::vector<ag::NodeValue::Kind> kinds(row.nodes, ag::NodeValue::Kind::Object);
      for (std::uint32_t id = 1; id < row.nodes; ++id) {
        const std::uint32_t roll = pick(8);
        if (roll < row.functions)
          kinds[id] = ag::NodeValue::Kind::Function;
        else if (roll == 7)
          kinds[id] = ag::NodeValue::Kind::Phi;
      }
      enum class Link { CreatedFrom, Alias, Capture, MaybeAlias, Row };
      struct Step {
        bool mutation;
        Link link;
        std::uint64_t index;
        std::uint32_t from, into;  // a row: its call and member
        ag::Mutation m;
      };
      // A call's operands with their kinds; identifier `row.nodes` has no node.
      std::vector<std::vector<std::pair<IdentifierId, hir::ValueKind>>> calls;
      std::vector<Step> steps;
      std::uint64_t index = 0;
      std::uint32_t end = 1;
      std::uint32_t mutations = 0;
      const auto add_mutation = [&](std::uint32_t start) {
        if (pick(4) != 0)
          end += pick(3);
        else
          end = 1 + pick(end + 2);  // now and then an end before the last one
        ag::Mutation m{index++,
                       IdentifierId(start),
                       EvaluationOrder(end),
                       pick(2) == 0,
                       pick(2) == 0 ? MutationCertainty::Definite : MutationCertainty::Conditional,
                       zoruz_compiler_diagnostics::SourceLocation{{mutations + 1, 0, {}}, {mutations + 1, 1, {}}},
                       std::nullopt};
        if (pick(3) == 0) m.reason = hir::MutationReason::AssignCurrentProperty;
        ++mutations;
        steps.push_back({true, Link::Alias, 0, 0, 0, m});
      };
      for (std::uint32_t i = 0; i < row.hub_aliases; ++i) {
        const std::uint32_t alias = 1 + pick(row.nodes - 1);
        steps.push_back({false, Link::Alias, index++, 0, alias, {}});
        add_mutation(pick(3) == 0 ? 0 : alias);
      }
      const auto add_call = [&] {
        const hir::ValueKind drawn[] = {hir::ValueKind::Mutable, hir::ValueKind::Mutable, hir::ValueKind::Context,
                                        hir::ValueKind::MaybeFrozen, hir::ValueKind::Frozen};
        std::vector<std::uint32_t> pool;
        for (std::uint32_t id = 0; id <= row.nodes; ++id) pool.push_back(id);
        auto& members = calls.emplace_back();
        const std::uint32_t size = 2 + pick(6);
        for (std::uint32_t k = 0; k < size; ++k) {
          const std::uint32_t at = pick(static_cast<std::uint32_t>(pool.size()));
          members.emplace_back(IdentifierId(pool[at]), drawn[pick(5)]);
          pool.erase(pool.begin() + at);
        }
        for (std::uint32_t k = 0; k < size; ++k) {
          const std::uint32_t id = members[k].first.value;
          if (id < row.nodes && pick(2) == 0) add_mutation(id);
          // Room for the captures one by one, where the graph cannot hold the group.
          steps.push_back({false, Link::Row, index, static_cast<std::uint32_t>(calls.size() - 1), k, {}});
          index += size;
        }
      };
      for (std::uint32_t i = 0; i < row.links + row.mutations + row.calls; ++i) {
        const std::uint32_t roll = pick(row.links + row.mutations + row.calls);
        if (roll < row.mutations) {
          add_mutation(pick(row.nodes));
          continue;
        }
        if (roll < row.mutations + row.calls) {
          add_call();
          continue;
        }
        const auto link = static_cast<Link>(pick(4));
        std::uint32_t into = pick(row.nodes);
        // A created value is a fresh object: keep functions and phis as drawn.
        if (link == Link::CreatedFrom && kinds[into] != ag::NodeValue::Kind::Object) continue;
        // Stamps mostly rise; some links are stamped later than the mutations after them.
        const std::uint64_t stamp = pick(5) == 0 ? index + pick(8) : index++;
        steps.push_back({false, link, stamp, pick(row.nodes), into, {}});
      }
      std::vector<IdentifierId> observed;
      for (std::uint32_t id = 0; id < row.nodes; ++id)
        if (pick(4) == 0) observed.push_back(IdentifierId(id));

      const auto build = [&](Graph& g) {
        for (std::uint32_t id = 0; id < row.nodes; ++id) {
          if (kinds[id] == ag::NodeValue::Kind::Function) {
            hir::HirFunction fn;
            zoruz_compiler_diagnostics::CompilerDiagnostic d;
            d.reason = fmt::format("f{}", id);
            fn.aliasing_effects = std::vector<hir::AliasingEffect>{
                hir::aliasing::MutateGlobal{hir::Place{IdentifierId(id)}, std::move(d)}};
            g.graph.create(IdentifierId(id), ag::NodeValue{kinds[id], g.env.functions.push(std::move(fn))});
          } else if (kinds[id] == ag::NodeValue::Kind::Phi) {
            g.graph.create(IdentifierId(id), ag::NodeValue{kinds[id], {}});
          }
        }
        std::vector<ag::Mutation> run;
        std::vector<std::optional<std::optional<std::uint32_t>>> groups(calls.size());  // opened at the first row
        const auto add_row = [&](const Step& step) {
          const auto& members = calls[step.from];
          auto& group = groups[step.from];
          if (!group) {
            group = g.graph.open_group(members, step.index);
            if (*group) ++held;
          }
          if (*group) return g.graph.add_row(step.index, **group, step.into);
          const auto [from, from_kind] = members[step.into];
          std::uint64_t j = 0;
          for (const auto& [into, into_kind] : members) {
            if (into == from) continue;
            const bool strong = into_kind == hir::ValueKind::Mutable || into_kind == hir::ValueKind::MaybeFrozen;
            const bool context = into_kind == hir::ValueKind::Context;
            if (from_kind == hir::ValueKind::Mutable && strong)
              g.graph.capture(step.index + j++, from, into);
            else if ((from_kind == hir::ValueKind::Mutable && context) ||
                     (from_kind == hir::ValueKind::Context && (strong || context)))
              g.graph.maybe_alias(step.index + j++, from, into);
          }
        };
        for (const Step& step : steps) {
          const IdentifierId from(step.from), into(step.into);
          if (step.mutation)
            run.push_back(step.m);
          else if (step.link == Link::Row)
            add_row(step);
          else if (step.link == Link::CreatedFrom)
            g.graph.create_from(step.index, from, into);
          else if (step.link == Link::Alias)
            g.graph.assign(step.index, from, into);
          else if (step.link == Link::Capture)
            g.graph.capture(step.index, from, into);
          else
            g.graph.maybe_alias(step.index, from, into);
        }
        return run;
      };
      Graph one_by_one(row.nodes), at_once(row.nodes);
      for (const ag::Mutation& m : build(one_by_one))
        ASSERT_TRUE(one_by_one.graph.mutate(one_by_one.env, m.index, m.start, m.end, m.transitive, m.certainty, m.loc,
                                            m.reason, row.record));
      const std::vector<ag::Mutation> run = build(at_once);
      ASSERT_TRUE(at_once.graph.mutate_all(at_once.env, run, observed, row.record));

      const std::string where = fmt::format("{}, seed {}", row.name, seed);
      const auto same_mark = [&](const std::optional<ag::MutationMark>& a, const std::optional<ag::MutationMark>& b) {
        return a.has_value() == b.has_value() && (!a || (a->certainty == b->certainty && a->loc == b->loc));
      };
      for (std::uint32_t id = 0; id < row.nodes; ++id) {
        const auto& a = one_by_one.node(id);
        const auto& b = at_once.node(id);
        EXPECT_EQ(one_by_one.end(id), at_once.end(id)) << where << ", node " << id;
        EXPECT_EQ(a.last_mutated, b.last_mutated) << where << ", node " << id;
        EXPECT_EQ(a.direct_mutation || a.transitive_mutation, b.direct_mutation || b.transitive_mutation)
            << where << ", node " << id;
      }
      for (IdentifierId id : observed) {
        const auto& a = one_by_one.node(id.value);
        const auto& b = at_once.node(id.value);
        EXPECT_TRUE(same_mark(a.direct_mutation, b.direct_mutation)) << where << ", observed " << id.value;
        EXPECT_TRUE(same_mark(a.transitive_mutation, b.transitive_mutation)) << where << ", observed " << id.value;
        EXPECT_EQ(a.mutation_reason, b.mutation_reason) << where << ", observed " << id.value;
      }
      const auto recorded = [](const Graph& g) {
        std::vector<std::string> out;
        for (const auto& item : g.env.errors.details) out.push_back(zoruz_compiler_diagnostics::item_reason(item));
        return out;
      };
      EXPECT_EQ(recorded(one_by_one), recorded(at_once)) << where;
      if (::testing::Test::HasFailure()) return;
    }
  }
  // Most calls' operands are held as a group (counted in both graphs).
  EXPECT_GT(held, 2u * 1500);
}

TEST(AnalyseFunctions, ContextPlacesAreCaptureOrReadAndTheirIdentifiersReset) {
  struct Row {
    std::string source;
    hir::Effect effect;
  };
  for (const Row& row :
       {Row{"function Foo(props) { const o = {}; const f = () => { o.a = 1; }; return f; }", hir::Effect::Capture},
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
  // An arrow nothing uses: dead-code elimination removes it (and its nested-function check) first.
  EXPECT_EQ(errors_of("function Foo(props) { const f = () => { props.a = 1; }; return <div />; }"),
            std::vector<std::string>{});
}

// The violations InferMutationAliasingRanges records, each with its reason, description and
// details as the outer function's environment holds them after the step. A nested function's
// violations reach the outer function only when the outer function mutates or renders it.
std::string recorded_violations(const std::string& source, bool impure_check) {
  auto options = compiler_test::default_options();
  options.environment.validate_no_impure_functions_in_render = impure_check;
  std::string out;
  auto position = [](const zoruz_compiler_diagnostics::Position& p) { return fmt::format("{}:{}", p.line, p.column); };
  compiler_test::observe(
      source, "InferMutationAliasingRanges",
      [&](const compiler_test::StepView& view) {
        for (const auto& item : view.env.errors.details) {
          const auto* d = std::get_if<zoruz_compiler_diagnostics::CompilerDiagnostic>(&item);
          if (d == nullptr) {
            out += "detail: " + zoruz_compiler_diagnostics::item_reason(item) + "\n";
            continue;
          }
          out += fmt::format("{}: {}\n", zoruz_compiler_diagnostics::category_name(d->category), d->reason);
          if (d->description) out += "  description: " + *d->description + "\n";
          for (const auto& detail : d->details) {
            if (const auto* e = std::get_if<zoruz_compiler_diagnostics::DiagnosticErrorDetail>(&detail)) {
              out += "  error " +
                     (e->loc ? position(e->loc->start) + "-" + position(e->loc->end) : std::string("(no loc)")) + ": " +
                     e->message.value_or("") + "\n";
            } else {
              out += "  hint: " + std::get<zoruz_compiler_diagnostics::DiagnosticHintDetail>(detail).message + "\n";
            }
          }
        }
      },
      options);
  return out;
}

TEST(InferMutationAliasingRanges, RecordedViolationsWithTheirTexts) {
  const std::string cannot_modify = "Immutability: This value cannot be modified\n";
  const std::string props_text =
      "  description: Modifying component props or hook arguments is not allowed. Consider using a local variable "
      "instead\n";
  const std::string global_text =
      "  description: Modifying a variable defined outside a component or hook is not allowed. Consider using an "
      "effect\n";
  const std::string global_in_arrow = cannot_modify + global_text + "  error 1:35-1:45: value cannot be modified\n";
  const std::string impure_text =
      "Purity: Cannot call impure function during render\n"
      "  description: `Date.now` is an impure function. Calling an impure function can produce unstable results that "
      "update unpredictably when the component happens to re-render. "
      "(https://zoruz.dev/reference/rules/components-and-hooks-must-be-pure#components-and-hooks-must-be-idempotent)\n";
  const std::string hoisting =
      "Immutability: Cannot access variable before it is declared\n"
      "  description: `{}` is accessed before it is declared, which prevents the earlier access from updating when "
      "this value changes over time\n";
  struct Row {
    std::string name;
    std::string source;
    std::string expected;
    bool impure_check = false;
  };
  const std::vector<Row> rows = {
      // The store's object is the temporary that loads props, so the detail names no variable.
      {"props mutated", "function Foo(props) { props.a = 1; return <div />; }",
       cannot_modify + props_text + "  error 1:22-1:27: value cannot be modified\n"},
      // Through the nested function the mutated place is the captured `props` itself.
      {"props mutated in an arrow",
       "function Foo(props) { const f = () => { props.a = 1; }; return <div onClick={f} />; }",
       cannot_modify + props_text + "  error 1:40-1:45: `props` cannot be modified\n"},
      {"current stored on an untyped frozen value",
       "function Foo(props) { const r = props.r; r.current = 1; return <div />; }",
       cannot_modify + props_text +
           "  error 1:41-1:42: value cannot be modified\n"
           "  hint: Hint: If this value is a Ref (value returned by `useRef()`), rename the variable to end in "
           "\"Ref\".\n"},
      {"current stored on a ref-like name", "function useFoo(ref) { ref.current = 1; }", ""},
      {"global mutated", "function Foo(props) { someGlobal.a = 1; return <div />; }",
       cannot_modify + global_text + "  error 1:22-1:32: value cannot be modified\n"},
      // Mutable on one path and props on the other: a global mutation described by the props reason.
      {"maybe frozen mutated",
       "function Foo(props) { let x = {}; if (props.c) { x = props.y; } x.a = 1; return <div />; }",
       cannot_modify + props_text + "  error 1:64-1:65: value cannot be modified\n"},
      {"hoisted let, two details",
       "function Foo(props) { const get = () => x; const el = <div get={get} />; let x = {}; return el; }",
       fmt::format(fmt::runtime(hoisting), "x") +
           "  error 1:40-1:41: `x` accessed before it is declared\n  error 1:73-1:84: `x` is declared here\n"},
      {"hoisted function, two details",
       "function Foo(props) { const get = () => g; const el = <div get={get} />; function g() {} return el; }",
       fmt::format(fmt::runtime(hoisting), "g") +
           "  error 1:40-1:41: `g` accessed before it is declared\n  error 1:82-1:83: `g` is declared here\n"},
      {"impure call", "function Foo(props) { const t = Date.now(); return <div>{t}</div>; }",
       impure_text + "  error 1:32-1:42: Cannot call impure function\n", true},
      {"impure call, check off", "function Foo(props) { const t = Date.now(); return <div>{t}</div>; }", ""},
      // A nested function's own violations stay on its effects until the outer function calls,
      // renders or transitively mutates the function value.
      {"global in an arrow returned", "function useFoo() { const f = () => { someGlobal.a = 1; }; return f; }", ""},
      {"global in an arrow called", "function Foo() { const f = () => { someGlobal.a = 1; }; f(); return <div />; }",
       global_in_arrow},
      {"global in an arrow rendered",
       "function Foo() { const f = () => { someGlobal.a = 1; }; return <div>{f}</div>; }", global_in_arrow},
      {"global in an arrow rendered as the tag",
       "function Foo() { const F = () => { someGlobal.a = 1; }; return <F />; }", global_in_arrow},
      {"global in an arrow passed to an unknown call",
       "function useFoo() { const f = () => { someGlobal.a = 1; }; consume(f); return 1; }",
       cannot_modify + global_text + "  error 1:38-1:48: value cannot be modified\n"},
      {"global in an arrow put in a mutated object",
       "function useFoo() { const f = () => { someGlobal.a = 1; }; const o = {f}; o.x = 1; return o; }", ""},
      {"impure call in an arrow called",
       "function Foo() { const f = () => Date.now(); const t = f(); return <div>{t}</div>; }",
       impure_text + "  error 1:33-1:43: Cannot call impure function\n", true},
  };
  for (const Row& row : rows) EXPECT_EQ(recorded_violations(row.source, row.impure_check), row.expected) << row.name;
}

}  // namespace infer_mutation_aliasing_ranges_test_file
