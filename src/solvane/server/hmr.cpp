/*
 * Builds the JSON text of hot updates and the module definitions that go inside them.
 * `importers_of` turns the graph's dependency lists around, `write_hot_module` walks that table to
 * append a module's chain of importers to its definition, and `write_added_module` appends null in
 * its place. Such definitions are what an `HmrModule` carries as `code`, and `HmrMessage::to_json`
 * writes them out. The importer table must come from the same graph as the module, because module
 * ids index it.
 */
#include "solvane/server/hmr.h"

#include <deque>

#include "solvane/serializer/serializer.h"

namespace solvane_server::hmr {

namespace {

void write_ids(std::string& out, const std::vector<std::uint32_t>& ids) {
  out.push_back('[');
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) out.push_back(',');
    out += std::to_string(ids[i]);
  }
  out.push_back(']');
}

}  // namespace

void write_module_list(std::string& out, std::string_view key, const std::vector<HmrModule>& modules) {
  solvane_serializer::write_json_string(out, key);
  out.append(":[");
  for (std::size_t i = 0; i < modules.size(); ++i) {
    const HmrModule& module = modules[i];
    if (i != 0) out.push_back(',');
    out.append("{\"module\":[");
    out += std::to_string(module.id);
    out.push_back(',');
    // The code is a whole statement that can hold quotes and line breaks, so it goes in as an
    // escaped JSON string, unlike the numeric id.
    solvane_serializer::write_json_string(out, module.code);
    out.append("],\"sourceURL\":");
    solvane_serializer::write_json_string(out, module.source_url);
    out.append(",\"sourceMappingURL\":");
    solvane_serializer::write_json_string(out, module.source_mapping_url);
    out.push_back('}');
  }
  out.push_back(']');
}

// An exception while the text is built, such as running out of memory, drops the partial update
// and yields a reload instead, so half a message is never returned.
std::string HmrMessage::to_json() const {
  try {
    const auto* update = std::get_if<Update>(&value);
    if (update == nullptr) return std::string(reload_json);
    std::string out = "{\"type\":\"update\",\"body\":{";
    write_module_list(out, "added", update->added);
    out.push_back(',');
    write_module_list(out, "modified", update->modified);
    out.append(",\"deleted\":");
    write_ids(out, update->deleted);
    out.append("}}");
    return out;
  } catch (...) {
    return std::string(reload_json);
  }
}

// When modules 0 and 2 import module 1, `importers[1]` is {0, 2}. Dependencies without an id are
// skipped.
std::vector<std::vector<std::uint32_t>> importers_of(const solvane_graph::Graph& graph) {
  std::vector<std::vector<std::uint32_t>> importers(graph.modules.size());
  std::uint32_t index = 0;
  for (const auto& [key, module] : graph.modules) {
    for (const auto& dependency : module.dependencies) {
      auto id = graph.id_of(dependency);
      if (!id) continue;
      auto& list = importers[*id];
      // Modules are visited in id order, so a repeated slot repeats the last entry.
      if (list.empty() || list.back() != index) list.push_back(index);
    }
    ++index;
  }
  return importers;
}

std::string write_hot_module(const solvane_graph::Graph& graph, std::uint32_t id,
                             const solvane_graph::GraphModule& module,
                             const std::vector<std::vector<std::uint32_t>>& importers) {
  solvane_serializer::SerializeOptions options;
  options.dev = true;
  std::string out;
  solvane_serializer::write_module(out, graph, id, module, options);
  // The inverse dependencies, breadth-first from the module through its importers.
  std::string inverse = "{";
  std::vector<bool> seen(importers.size(), false);
  std::deque<std::uint32_t> queue{id};
  // Marked when queued, not when written, so import cycles end and each id becomes a key once.
  // With 5 imported by 2 and 3, and both of those by 0, the object is
  // {"5":[2,3],"2":[0],"3":[0],"0":[]}.
  if (id < seen.size()) seen[id] = true;
  bool first = true;
  while (!queue.empty()) {
    const std::uint32_t current = queue.front();
    queue.pop_front();
    if (!first) inverse.push_back(',');
    first = false;
    inverse.push_back('"');
    inverse += std::to_string(current);
    inverse.append("\":");
    static const std::vector<std::uint32_t> none;
    // An id past the end of the table gets an empty list.
    const auto& parents = current < importers.size() ? importers[current] : none;
    write_ids(inverse, parents);
    for (std::uint32_t parent : parents) {
      if (!seen[parent]) {
        seen[parent] = true;
        queue.push_back(parent);
      }
    }
  }
  inverse.push_back('}');
  // write_module ends the statement with ");": the object goes in as the fifth argument.
  if (out.ends_with(");")) {
    out.resize(out.size() - 2);
    out.push_back(',');
    out += inverse;
    out.append(");");
  }
  return out;
}

std::string write_added_module(const solvane_graph::Graph& graph, std::uint32_t id,
                               const solvane_graph::GraphModule& module) {
  solvane_serializer::SerializeOptions options;
  options.dev = true;
  std::string out;
  solvane_serializer::write_module(out, graph, id, module, options);
  // The same splice as in `write_hot_module`: a text with another ending is left without a fifth
  // argument.
  if (out.ends_with(");")) {
    out.resize(out.size() - 2);
    out.append(",null);");
  }
  return out;
}

}  // namespace solvane_server::hmr
