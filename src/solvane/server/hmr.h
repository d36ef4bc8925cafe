#pragma once
// Hot-update messages: `reload`, or `update` with the definitions of the added and modified
// modules and the ids of the deleted ones, as the JSON text of one websocket frame.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "solvane/graph/model.h"

namespace solvane_server::hmr {

struct HmrModule {
  std::uint32_t id = 0;
  std::string code;  // the module's whole definition statement
  std::string source_url;
  std::string source_mapping_url;

  bool operator==(const HmrModule&) const = default;
};

struct Reload {
  bool operator==(const Reload&) const = default;
};
struct Update {
  std::vector<HmrModule> added;
  std::vector<HmrModule> modified;
  std::vector<std::uint32_t> deleted;

  bool operator==(const Update&) const = default;
};

struct HmrMessage {
  std::variant<Reload, Update> value;

  bool is_reload() const { return std::holds_alternative<Reload>(value); }
  // The compact JSON text; "{"type":"reload"}" should it fail.
  std::string to_json() const;
};

inline constexpr std::string_view reload_json = "{\"type\":\"reload\"}";

// Appends `"key":[module objects]`.
void write_module_list(std::string& out, std::string_view key, const std::vector<HmrModule>& modules);

// For every module of a graph, the ids of the modules that import it, ascending.
std::vector<std::vector<std::uint32_t>> importers_of(const solvane_graph::Graph& graph);

// The definition of module `id` for an update: the bundle's `__d(factory, id, deps, name)` with a
// fifth argument, the object that maps the module's id and the ids of its transitive importers
// to the ids of the modules that import each (what the require runtime's accept step reads).
std::string write_hot_module(const solvane_graph::Graph& graph, std::uint32_t id,
                             const solvane_graph::GraphModule& module,
                             const std::vector<std::vector<std::uint32_t>>& importers);
// The definition of module `id` that an update adds: `__d(factory, id, deps, name, null)`. The
// null fifth argument tells the require runtime that a record it still holds under that id (a
// module an earlier update dropped) is replaced by this one, which runs when next required: its
// importers are among the update's modified modules, whose accept walk runs it.
std::string write_added_module(const solvane_graph::Graph& graph, std::uint32_t id,
                               const solvane_graph::GraphModule& module);

}  // namespace solvane_server::hmr
