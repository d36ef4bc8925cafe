/*
 * Pins the exact text of hot reloading: the JSON of reload and update messages, and the definition
 * written for a changed or an added module. The second test builds a small graph by hand and
 * passes the result of importers_of to write_hot_module, while write_added_module takes no
 * importers. Module numbers follow the order of insertion, so reordering the add calls changes the
 * expected text.
 */
#include "solvane/server/hmr.h"

#include <gtest/gtest.h>

namespace solvane_server::hmr {
namespace {

TEST(Hmr, MessagesAsJson) {
  EXPECT_EQ(HmrMessage{Reload{}}.to_json(), "{\"type\":\"reload\"}");
  EXPECT_EQ(HmrMessage{Update{}}.to_json(),
            "{\"type\":\"update\",\"body\":{\"added\":[],\"modified\":[],\"deleted\":[]}}");
  Update update;
  // The code holds a quote, a backslash and a newline, each of which JSON must escape.
  update.added.push_back(HmrModule{3, "__d(\"q\\\n\");", "/p/a.js", ""});
  update.modified.push_back(HmrModule{0, "x", "/p/b.js", ""});
  update.deleted = {7, 12};
  EXPECT_EQ(HmrMessage{update}.to_json(),
            "{\"type\":\"update\",\"body\":{\"added\":[{\"module\":[3,\"__d(\\\"q\\\\\\n\\\");\"],\"sourceURL\":"
            "\"/p/a.js\",\"sourceMappingURL\":\"\"}],\"modified\":[{\"module\":[0,\"x\"],\"sourceURL\":\"/p/b.js\","
            "\"sourceMappingURL\":\"\"}],\"deleted\":[7,12]}}");
}

// index -> a, b; a -> c; b -> c, c: c's update names c, its importers and theirs.
TEST(Hmr, HotModuleCarriesInverseDependencies) {
  solvane_graph::Graph graph;
  auto add = [&](std::string key, std::vector<std::string> deps) {
    graph.modules.insert_or_assign(
        key, solvane_graph::GraphModule{
                 .path = key, .code = "body;", .dependencies = std::move(deps), .async_dependencies = {}, .map = {}});
  };
  add("/p/index.js", {"/p/a.js", "/p/b.js"});
  add("/p/a.js", {"/p/c.js"});
  add("/p/b.js", {"/p/c.js", "/p/c.js", "\0unresolved:x"});
  add("/p/c.js", {});
  const auto importers = importers_of(graph);
  // b names c twice, yet its number 2 is listed once.
  EXPECT_EQ(importers[3], (std::vector<std::uint32_t>{1, 2}));
  const std::string text = write_hot_module(graph, 3, graph.modules.at("/p/c.js"), importers);
  EXPECT_TRUE(text.starts_with("__d(function")) << text;
  // The walk goes up from 3 to 1 and 2, then to 0, whose empty list ends it.
  EXPECT_TRUE(text.ends_with("},3,[],\"/p/c.js\",{\"3\":[1,2],\"1\":[0],\"2\":[0],\"0\":[]});")) << text;
  // Added, the module only defines itself: null in place of the inverse dependencies.
  const std::string added = write_added_module(graph, 3, graph.modules.at("/p/c.js"));
  EXPECT_EQ(added, text.substr(0, text.find("},3,[]")) + "},3,[],\"/p/c.js\",null);");
}

}  // namespace
}  // namespace solvane_server::hmr
