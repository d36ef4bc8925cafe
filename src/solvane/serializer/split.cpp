/*
 * Writes a split bundle: one main text and one text per chunk, with modules registered under the
 * plan's shared ids so that a module in one text can refer to a module in another. The chunks are
 * written first, because the loader placed in the main text needs their ids and file names.
 * Dynamic imports are tied to the loader by rewriting their require calls to
 * __solvaneRequireChunk, which loads the chunk's file if it has one and then starts the module.
 * The run statements come last, after the loader and the definitions they depend on.
 */
#include "solvane/serializer/detail.h"
#include "solvane/serializer/serializer.h"

namespace solvane_serializer::split {
namespace {

// Module code refers to dependencies by position in _dependencyMap, so a key without a shared id
// must still fill its slot; dropping it would shift every later index.
void append_shared_id_or_null(std::string& out, const SharedIds& ids, std::string_view key) {
  if (auto id = ids.get(key))
    detail::append_u32(out, *id);
  else
    out.append("null");
}

// Replaces every occurrence of `from` in `text` by `to`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  // Each replacement made by rewrite_async_requires adds 10 bytes (21 for the new name, 11 for the
  // old), so the spare 64 cover six of them before the string has to grow.
  out.reserve(text.size() + 64);
  std::size_t pos = 0;
  while (true) {
    std::size_t found = text.find(from, pos);
    if (found == std::string_view::npos) break;
    out.append(text.substr(pos, found - pos));
    out.append(to);
    // The search resumes after the match in the source text, so inserted text is never searched
    // again. `from` must not be empty, or pos would stop advancing and the loop would not end.
    pos = found + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// The code with each dynamically imported slot required through the chunk loader.
std::string rewrite_async_requires(const GraphModule& module) {
  std::string code = module.code;
  for (const auto& target : module.async_dependencies) {
    std::size_t slot = 0;
    while (slot < module.dependencies.size() && module.dependencies[slot] != target) ++slot;
    // An async target that is not among the dependencies has no slot, so there is no call to
    // rewrite.
    if (slot == module.dependencies.size()) continue;
    std::string index = std::to_string(slot);
    // With dependencies {a, b} and b imported dynamically, slot 1 turns
    // "_$$_REQUIRE(_dependencyMap[1]" into "__solvaneRequireChunk(_dependencyMap[1]". The closing
    // bracket is part of the pattern so that slot 1 does not also match slot 10.
    code = replace_all(code, "_$$_REQUIRE(_dependencyMap[" + index + "]",
                       "__solvaneRequireChunk(_dependencyMap[" + index + "]");
  }
  return code;
}

std::string chunk_path(std::string_view dir, std::string_view file_name) {
  if (dir.empty()) return std::string(file_name);
  std::string path(dir);
  // "dist" and "dist/" both give "dist/chunk.2.js". back() is valid because an empty dir has
  // already returned.
  if (path.back() != '/') path.push_back('/');
  path.append(file_name);
  return path;
}

}  // namespace

void write_split_module(std::string& out, const SharedIds& ids, const GraphModule& module, bool dev) {
  out.append(detail::head);
  if (module.async_dependencies.empty())
    out.append(module.code);
  else
    out.append(rewrite_async_requires(module));
  // The line break comes first so that a line comment at the end of the module's code cannot
  // swallow the closing brace.
  out.append("\n},");
  detail::append_u32(out, ids.get(module.path).value_or(0));
  out.append(",[");
  bool first = true;
  for (const auto& dependency : module.dependencies) {
    if (!first) out.push_back(',');
    first = false;
    append_shared_id_or_null(out, ids, dependency);
  }
  out.push_back(']');
  if (dev) {
    out.push_back(',');
    write_json_string(out, module.path);
  }
  out.append(");");
}

std::string render_chunk_loader(std::span<const ChunkOutput> chunks, std::string_view dir) {
  std::string out;
  out.append("(function(){\n");
  out.append("  var __chunkPaths = {\n");
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    out.append("    ");
    detail::append_u32(out, chunks[i].id);
    out.append(": ");
    write_json_string(out, chunk_path(dir, chunks[i].file_name));
    // For dir "dist", a chunk with id 7 and file chunk.0.js gives the entry 7: "dist/chunk.0.js";
    // the last entry takes no comma.
    out.append(i + 1 < chunks.size() ? ",\n" : "\n");
  }
  out.append("  };\n");
  out.append("  global.__solvaneRequireChunk = function(moduleId) {\n");
  out.append("    var p = __chunkPaths[moduleId];\n");
  // The chunk file must run before __r, since it holds the definition that __r starts. A target
  // without a path entry goes straight to __r.
  out.append("    if (p) { require(p); }\n");
  out.append("    return __r(moduleId);\n");
  out.append("  };\n");
  out.append("  global.__solvaneLoadChunk = function(moduleId) {\n");
  out.append("    try {\n");
  out.append("      return Promise.resolve(__solvaneRequireChunk(moduleId));\n");
  // An exception thrown while loading or starting the module becomes a rejected promise, so
  // callers have one way to handle failure.
  out.append("    } catch (e) { return Promise.reject(e); }\n");
  out.append("  };\n");
  out.append("})();");
  return out;
}

SplitOutput serialize_split(const Graph& graph, const SplitPlan& plan, std::string_view dir,
                            const SerializeOptions& options) {
  SplitOutput output;
  // Without eager modules the whole result is empty, chunks included.
  if (plan.eager.empty()) return output;
  const SharedIds& ids = plan.shared_ids;
  output.chunks.reserve(plan.chunks.size());
  for (const auto& chunk : plan.chunks) {
    ChunkOutput& written = output.chunks.emplace_back();
    written.number = chunk.index;
    written.id = ids.get(chunk.target).value_or(0);
    written.file_name = "chunk." + std::to_string(chunk.index) + ".js";
    for (const auto& key : chunk.modules) {
      auto it = graph.modules.find(key);
      if (it == graph.modules.end()) continue;
      write_split_module(written.code, ids, it->second, options.dev);
      written.code.push_back('\n');
    }
  }
  std::string& out = output.main;
  out.reserve(detail::estimate_size(
      graph, options.runtime_override ? options.runtime_override->size() : builtin_runtime().size()));
  detail::append_head_and_runtime(out, options);
  out.append(render_chunk_loader(output.chunks, dir));
  out.push_back('\n');
  for (const auto& key : plan.eager) {
    auto it = graph.modules.find(key);
    if (it == graph.modules.end()) continue;
    write_split_module(out, ids, it->second, options.dev);
    out.push_back('\n');
  }
  // Run-before-main ids are graph positions; every file here registers modules under their
  // shared ids, so each is mapped through its key. An id without a module or a shared id would
  // start the wrong module (or none) and is left out.
  for (std::uint32_t position : options.run_before_main) {
    // The bound is checked before begin() + position is formed, as an iterator past the end would
    // be undefined behaviour. Position 2, for example, means the third module, whose shared id may
    // be a different number.
    if (position >= graph.modules.size()) continue;
    if (auto shared = ids.get((graph.modules.begin() + position)->first)) detail::append_run(out, *shared);
  }
  if (options.main_module_id)
    detail::append_run(out, *options.main_module_id);
  else if (graph.entry)
    if (auto shared = ids.get(*graph.entry)) detail::append_run(out, *shared);
  return output;
}

}  // namespace solvane_serializer::split
