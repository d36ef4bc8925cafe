/*
 * Checks how a module graph is divided into a main bundle and one chunk per dynamic import target.
 * Small graphs are built from node lists, the plan is compared with the expected placement, and a
 * general check then confirms that plain requires stay within the main bundle or the requiring
 * chunk. The last test covers module ids, which are numbered once over the whole reachable graph.
 */
#include "solvane/graph/split.h"

#include <gtest/gtest.h>

namespace solvane_graph::split {
namespace {

struct Node {
  std::string key;
  std::vector<std::string> deps;
  std::vector<std::string> async;  // also listed in deps
};

// The first node becomes the entry; an empty list leaves the graph without one.
Graph make_graph(const std::vector<Node>& nodes) {
  Graph g;
  for (const Node& n : nodes) {
    GraphModule m;
    m.path = n.key;
    m.dependencies = n.deps;
    m.async_dependencies = n.async;
    g.modules.emplace(n.key, std::move(m));
  }
  if (!nodes.empty()) g.entry = nodes.front().key;
  return g;
}

using Keys = std::vector<ModuleId>;

// Every plain require of a file targets a module of the main bundle or of that file.
void expect_requires_are_loaded(const Graph& g, const SplitPlan& plan) {
  // A failed emplace means that a module was placed twice, so filling the map also checks that the
  // main bundle and the chunks don't overlap.
  std::unordered_map<ModuleId, std::size_t> file;  // 0 main, i+1 chunk i
  for (const auto& k : plan.eager) EXPECT_TRUE(file.emplace(k, 0).second) << k;
  for (const auto& c : plan.chunks)
    for (const auto& k : c.modules) EXPECT_TRUE(file.emplace(k, c.index + 1).second) << k;
  for (const auto& [key, where] : file) {
    const GraphModule& m = g.modules.at(key);
    for (const auto& dep : m.dependencies) {
      // Dynamic targets are listed in dependencies too, but they may lie in another chunk, so they
      // are exempt.
      if (std::find(m.async_dependencies.begin(), m.async_dependencies.end(), dep) != m.async_dependencies.end())
        continue;
      auto it = file.find(dep);
      ASSERT_NE(it, file.end()) << dep;
      EXPECT_TRUE(it->second == 0 || it->second == where) << key << " requires " << dep;
    }
  }
}

TEST(SplitPlan, Cases) {
  struct Case {
    const char* name;
    std::vector<Node> graph;
    Keys eager;
    std::vector<std::pair<ModuleId, Keys>> chunks;
  };
  // The eager list is in breadth-first order: e, then a and b, then c. A target that is also
  // needed statically keeps its chunk, but with no modules in it. In the shared case t1 and t2
  // both reach s, so s moves to the main bundle with its dependency d, after e.
  const Case cases[] = {
      {"no dynamic imports",
       {{"e", {"a", "b"}, {}}, {"a", {"c"}, {}}, {"b", {"c"}, {}}, {"c", {}, {}}},
       {"e", "a", "b", "c"},
       {}},
      {"static and dynamic target",
       {{"e", {"a", "b"}, {}}, {"a", {"b"}, {"b"}}, {"b", {}, {}}},
       {"e", "a", "b"},
       {{"b", {}}}},
      {"one chunk for two importers",
       {{"e", {"a", "b", "t"}, {"t"}}, {"a", {"t"}, {"t"}}, {"b", {}, {}}, {"t", {"u"}, {}}, {"u", {}, {}}},
       {"e", "a", "b"},
       {{"t", {"t", "u"}}}},
      {"nested chunk",
       {{"e", {"t"}, {"t"}}, {"t", {"s"}, {"s"}}, {"s", {"x"}, {}}, {"x", {}, {}}},
       {"e"},
       {{"t", {"t"}}, {"s", {"s", "x"}}}},
      {"nested chunk already placed",
       {{"e", {"t", "s"}, {"t", "s"}}, {"t", {"s"}, {"s"}}, {"s", {}, {}}},
       {"e"},
       {{"t", {"t"}}, {"s", {"s"}}}},
      {"require and import of one module is async only", {{"e", {"t"}, {"t"}}, {"t", {}, {}}}, {"e"}, {{"t", {"t"}}}},
      // A module both chunks require goes to the main bundle with its static dependencies.
      {"shared by two chunks",
       {{"e", {"t1", "t2"}, {"t1", "t2"}}, {"t1", {"s"}, {}}, {"t2", {"s"}, {}}, {"s", {"d"}, {}}, {"d", {}, {}}},
       {"e", "s", "d"},
       {{"t1", {"t1"}}, {"t2", {"t2"}}}},
      // A chunk target that another chunk requires statically is shared too.
      {"target required by another chunk",
       {{"e", {"t1", "t2"}, {"t1", "t2"}}, {"t1", {"t2"}, {}}, {"t2", {"x"}, {}}, {"x", {}, {}}},
       {"e", "t2", "x"},
       {{"t1", {"t1"}}, {"t2", {}}}},
  };
  for (const Case& c : cases) {
    Graph g = make_graph(c.graph);
    SplitPlan plan = SplitPlan::compute(g);
    EXPECT_EQ(plan.eager, c.eager) << c.name;
    ASSERT_EQ(plan.chunks.size(), c.chunks.size()) << c.name;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      EXPECT_EQ(plan.chunks[i].target, c.chunks[i].first) << c.name;
      EXPECT_EQ(plan.chunks[i].modules, c.chunks[i].second) << c.name;
      EXPECT_EQ(plan.chunks[i].index, i) << c.name;
    }
    expect_requires_are_loaded(g, plan);
  }
}

TEST(SplitPlan, SharedIds) {
  Graph g = make_graph({{"e", {"a", "t"}, {"t"}}, {"a", {"missing"}, {}}, {"t", {"a"}, {}}, {"lone", {}, {}}});
  // Ids count up breadth-first from the entry, through dynamic edges as well: e is 0, a and t
  // follow, then missing. That one gets an id though the graph holds no such module, because a
  // names it; lone is unreachable and gets none.
  SharedIds ids = SharedIds::build(g);
  EXPECT_EQ(ids.get("e"), 0u);
  EXPECT_EQ(ids.get("a"), 1u);
  EXPECT_EQ(ids.get("t"), 2u);
  EXPECT_EQ(ids.get("missing"), 3u);
  EXPECT_EQ(ids.get("lone"), std::nullopt);

  Graph no_entry = g;
  no_entry.entry.reset();
  EXPECT_TRUE(SharedIds::build(no_entry).ids.empty());
  SplitPlan empty = SplitPlan::compute(no_entry);
  EXPECT_TRUE(empty.eager.empty());
  EXPECT_TRUE(empty.chunks.empty());
}

}  // namespace
}  // namespace solvane_graph::split
