#pragma once
// The bundle serializer: bundle text (prelude, require runtime, module definitions, run
// statements), the bundle's index source map, split bundles with their chunk loader, and Hermes
// bytecode through an outside `hermesc`.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "solvane/graph/model.h"
#include "solvane/graph/split.h"
#include "support/error.h"

namespace solvane_serializer {

using solvane_graph::Graph;
using solvane_graph::GraphModule;
using solvane_graph::ModuleId;

// What every entry point takes; never changed by the serializer.
struct SerializeOptions {
  std::string global_prefix;                    // inserted verbatim into the prelude
  std::vector<std::uint32_t> run_before_main;   // module ids started before the main module
  std::optional<std::string> runtime_override;  // replaces the built-in require runtime
  std::optional<std::uint32_t> main_module_id;  // else the graph entry's id
  bool dev = false;
  bool server = false;  // write the external-require shim (single-file bundles only)
};

// The built-in require runtime text (ends with a line break).
std::string_view builtin_runtime();

// The whole bundle text; empty for a graph without modules. Never fails.
std::string serialize(const Graph& graph, const SerializeOptions& options);

// The text of `serialize` as the pieces it is made of, in order, for a gathered write: the module
// codes are views of the graph's own, so the bundle is never put together in one buffer. The
// graph must outlive the pieces and stay unchanged.
class BundlePieces {
 public:
  BundlePieces(const Graph& graph, const SerializeOptions& options);
  BundlePieces(const BundlePieces&) = delete;
  BundlePieces& operator=(const BundlePieces&) = delete;

  std::span<const std::string_view> pieces() const { return pieces_; }

 private:
  std::string front_, tails_, runs_;  // the text between the codes, which the pieces view
  std::vector<std::string_view> pieces_;
};

namespace prelude {
// The prelude line that defines the build-time globals, without a line break.
std::string render(const SerializeOptions& options);
}  // namespace prelude

// Appends one module definition, without a line break after it.
void write_module(std::string& out, const Graph& graph, std::uint32_t id, const GraphModule& module,
                  const SerializeOptions& options);
// Appends "[id,null,...]" for the dependency slots (null for a dependency not in the graph).
void write_dependency_ids(std::string& out, const Graph& graph, std::span<const ModuleId> dependencies);
// Appends `text` as a JSON string literal.
void write_json_string(std::string& out, std::string_view text);
// What follows a module's code in its definition, from the line break that ends the code to the
// line break after ");".
std::string module_tail(const Graph& graph, std::uint32_t id, const GraphModule& module, bool dev);

struct BundleWithMap {
  std::string bundle;
  std::string map;  // a version-3 index map: one section per module with a readable map
};

// The bundle text of `serialize` and, in the same pass, its index source map. Never fails.
BundleWithMap serialize_with_source_map(const Graph& graph, const SerializeOptions& options, std::string_view file);

namespace split {

using solvane_graph::split::SharedIds;
using solvane_graph::split::SplitPlan;

struct ChunkOutput {
  std::string file_name;  // "chunk.{n}.js"
  std::string code;
  std::uint64_t number = 0;
  std::uint32_t id = 0;  // shared id of the chunk's target, 0 when it has none
};

struct SplitOutput {
  std::string main;
  std::vector<ChunkOutput> chunks;
};

// The main text (prelude, runtime, chunk loader, eager modules, run statements) and one text
// per chunk. Module ids are shared ids throughout. `dir` prefixes the chunk paths. Never fails.
SplitOutput serialize_split(const Graph& graph, const SplitPlan& plan, std::string_view dir,
                            const SerializeOptions& options);
// Appends one module definition of a split bundle, without a line break after it.
void write_split_module(std::string& out, const SharedIds& ids, const GraphModule& module, bool dev);
// The chunk loader that maps target ids to chunk paths, without a line break after it.
std::string render_chunk_loader(std::span<const ChunkOutput> chunks, std::string_view dir);

}  // namespace split

namespace hermes {

// The host's own `hermesc` from the npm package hermes-compiler, looked for in the start
// directory and then each ancestor: node_modules/hermes-compiler/hermesc/{host}/hermesc, then
// the same inside node_modules/.pnpm/hermes-compiler@*/node_modules. {host} is linux64-bin on
// Linux and osx-bin on macOS. None when nothing is found.
std::optional<std::string> find_hermesc(std::string_view start_directory);

// Compiles the bundle text to a bytecode file at `output_path`. hermesc reads and writes inside
// a private temporary directory; the result is then moved into place, so a failure leaves no
// file behind.
std::expected<void, support::Error> compile_to_hbc(std::string_view hermesc, std::string_view bundle,
                                                   std::string_view output_path, bool optimise);
// The same, returning the bytecode bytes.
std::expected<std::string, support::Error> compile_to_hbc_bytes(std::string_view hermesc, std::string_view bundle,
                                                                bool optimise);

}  // namespace hermes

}  // namespace solvane_serializer
