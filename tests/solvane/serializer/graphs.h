/*
 * Turns literal lists of module specs into graphs keyed by module path, and counts how often a
 * fragment occurs in a text.
 */
#pragma once
// Hand-built graphs for the serializer tests.
#include <string>
#include <vector>

#include "solvane/graph/model.h"

namespace serializer_test {

struct ModuleSpec {
  std::string path;
  std::string code;
  std::vector<std::string> dependencies = {};
  std::optional<std::string> map = std::nullopt;
  std::vector<std::string> async_dependencies = {};
};

// A later spec with the same path replaces the earlier one. Without an explicit entry the first
// spec's path becomes the entry, and an empty list leaves the graph without one.
inline solvane_graph::Graph make_graph(const std::vector<ModuleSpec>& specs, std::optional<std::string> entry = {}) {
  solvane_graph::Graph graph;
  for (const auto& spec : specs) {
    solvane_graph::GraphModule module;
    module.path = spec.path;
    module.code = spec.code;
    module.dependencies = spec.dependencies;
    module.async_dependencies = spec.async_dependencies;
    module.map = spec.map;
    graph.modules.insert_or_assign(spec.path, std::move(module));
  }
  graph.entry = entry ? entry : (specs.empty() ? std::nullopt : std::optional<std::string>(specs.front().path));
  return graph;
}

// The search resumes after the whole match, so overlaps are not counted: "aa" in "aaa" gives 1.
// `what` must not be empty, because the search advances by its length.
inline std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(what); pos != std::string_view::npos; pos = text.find(what, pos + what.size())) ++n;
  return n;
}

}  // namespace serializer_test
