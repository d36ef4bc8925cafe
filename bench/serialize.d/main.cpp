// Serialises a generated graph of 5,000 modules with and without the bundle map and compares the
// plain bundle's time with copying the same number of bytes into a new buffer.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "solvane/serializer/serializer.h"
#include "sourcemap/sourcemap.h"
#include "support/json_canonical.h"

namespace {

using Clock = std::chrono::steady_clock;

// A module body of `lines` lines that looks like transformed application code, with a map that
// has one or two mappings per line, names, and the original source as content.
solvane_graph::GraphModule make_module(int index, std::mt19937& rng, int module_count) {
  solvane_graph::GraphModule module;
  module.path = "/Users/dev/project/src/features/area" + std::to_string(index % 37) + "/Component" +
                std::to_string(index) + ".tsx";
  const int dependency_count = static_cast<int>(rng() % 8);
  for (int d = 0; d < dependency_count; ++d) {
    int target = static_cast<int>(rng() % static_cast<unsigned>(module_count));
    module.dependencies.push_back("/Users/dev/project/src/features/area" + std::to_string(target % 37) + "/Component" +
                                  std::to_string(target) + ".tsx");
    module.code +=
        "  var _dep" + std::to_string(d) + " = _$$_IMPORT_DEFAULT(_dependencyMap[" + std::to_string(d) + "]);\n";
  }
  sourcemap::SourceMap map;
  map.sources = {module.path};
  std::string original;
  const int lines = 40 + static_cast<int>(rng() % 120);
  std::uint32_t line = static_cast<std::uint32_t>(dependency_count);
  for (int l = 0; l < lines; ++l, ++line) {
    std::string name = "value" + std::to_string(l);
    std::string text = "  const " + name + " = (0, _jsxRuntime.jsx)(_dep0.default, { style: styles.item" +
                       std::to_string(l % 9) + ", children: props.items[" + std::to_string(l) + "] });\n";
    module.code += text;
    original += "  const " + name + " = <Item style={styles.item" + std::to_string(l % 9) + "}>{props.items[" +
                std::to_string(l) + "]}</Item>;\n";
    map.names.push_back(name);
    map.tokens.push_back({line, 2, 0, static_cast<std::uint32_t>(l + 3), 2, static_cast<std::uint32_t>(l), false});
    map.tokens.push_back({line, 17, 0, static_cast<std::uint32_t>(l + 3), 17, sourcemap::no_index, false});
    map.tokens.push_back({line, 50, 0, static_cast<std::uint32_t>(l + 3), 23, sourcemap::no_index, false});
  }
  map.sources_content = {original};
  module.map = sourcemap::to_json(sourcemap::to_document(map));
  // As the graph build does where it makes a module's map.
  module.map_canonical = support::json::is_canonical(*module.map);
  return module;
}

template <class F>
double best_seconds(int runs, F&& run) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    run();
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  // The best run: the machine is shared, and other work only ever adds time.
  return *std::min_element(times.begin(), times.end());
}

}  // namespace

int main() {
  // Keep freed memory in the heap so that every run writes into pages that are already mapped:
  // first-touch page faults cost far more than the copying itself on some hosts and would hide
  // what the serializer does.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  constexpr int module_count = 5000;
  constexpr int runs = 25;
  std::mt19937 rng(42);
  solvane_graph::Graph graph;
  for (int i = 0; i < module_count; ++i) {
    auto module = make_module(i, rng, module_count);
    auto key = module.path;
    graph.modules.insert_or_assign(key, std::move(module));
  }
  graph.entry = graph.modules.begin()->first;
  std::size_t code_bytes = 0, map_bytes = 0;
  for (const auto& [key, module] : graph.modules) {
    code_bytes += module.code.size();
    map_bytes += module.map->size();
  }
  solvane_serializer::SerializeOptions options;
  options.dev = true;

  if (const char* profile = std::getenv("SERIALIZE_PROFILE")) {  // a loop of runs for a profiler ("map": with the map)
    const bool with_map = std::string_view(profile) == "map";
    std::size_t total = 0;
    for (int i = 0; i < 200; ++i)
      total += with_map ? solvane_serializer::serialize_with_source_map(graph, options, "index.bundle").map.size()
                        : solvane_serializer::serialize(graph, options).size();
    std::printf("%zu\n", total);
    return 0;
  }
  // Rounds alternate the serializer and the copies, so that load from other processes on a
  // shared machine hits both alike; each keeps its best round.
  std::string keep = solvane_serializer::serialize(graph, options);
  const std::size_t bundle_bytes = keep.size();
  std::string hot(keep.size(), '\0');
  volatile char sink = 0;
  double plain = 1e9, copy = 1e9, hot_copy = 1e9, gather = 1e9;
  for (int round = 0; round < runs; ++round) {
    plain = std::min(plain, best_seconds(1, [&] {
                       std::string bundle = solvane_serializer::serialize(graph, options);
                       sink = sink + bundle[bundle.size() / 2];
                     }));
    // The same bytes copied into a new buffer, as the serializer writes into one.
    copy = std::min(copy, best_seconds(1, [&] {
                      std::string copied(keep);
                      sink = sink + copied[copied.size() / 2];
                    }));
    // Only the module codes, appended one after another: the part of the work that reads
    // scattered memory.
    gather = std::min(gather, best_seconds(1, [&] {
                        std::string out;
                        out.reserve(keep.size());
                        for (const auto& [key, module] : graph.modules) out.append(module.code);
                        sink = sink + out[out.size() / 2];
                      }));
    // And into a buffer that is already mapped.
    hot_copy = std::min(hot_copy, best_seconds(1, [&] {
                          std::memcpy(hot.data(), keep.data(), keep.size());
                          sink = sink + hot[hot.size() / 2];
                        }));
  }
  // The bundle with its map against copying as many bytes (the bundle's and the map's) into
  // new buffers, in alternating rounds as above.
  auto with_map_result = solvane_serializer::serialize_with_source_map(graph, options, "index.bundle");
  const std::size_t with_map_bytes = with_map_result.bundle.size() + with_map_result.map.size();
  double with_map = 1e9, with_map_copy = 1e9;
  for (int round = 0; round < runs; ++round) {
    with_map = std::min(with_map, best_seconds(1, [&] {
                          auto result = solvane_serializer::serialize_with_source_map(graph, options, "index.bundle");
                          sink = sink + result.map[result.map.size() / 2];
                        }));
    with_map_copy = std::min(with_map_copy, best_seconds(1, [&] {
                               std::string bundle(with_map_result.bundle), map(with_map_result.map);
                               sink = sink + bundle[bundle.size() / 2] + map[map.size() / 2];
                             }));
  }

  const double mb = 1024.0 * 1024.0;
  std::printf("modules: %d, code: %.1f MB, module maps: %.1f MB\n", module_count, code_bytes / mb, map_bytes / mb);
  std::printf("serialize (plain):    %.1f MB in %.2f ms, %.0f MB/s\n", bundle_bytes / mb, plain * 1e3,
              bundle_bytes / mb / plain);
  std::printf("serialize (with map): %.1f MB in %.2f ms, %.0f MB/s\n", with_map_bytes / mb, with_map * 1e3,
              with_map_bytes / mb / with_map);
  std::printf("copy (new buffer):    %.1f MB in %.2f ms, %.0f MB/s\n", bundle_bytes / mb, copy * 1e3,
              bundle_bytes / mb / copy);
  std::printf("copy (mapped buffer): %.1f MB in %.2f ms, %.0f MB/s\n", bundle_bytes / mb, hot_copy * 1e3,
              bundle_bytes / mb / hot_copy);
  std::printf("codes appended only:  %.1f MB in %.2f ms, %.0f MB/s\n", code_bytes / mb, gather * 1e3,
              code_bytes / mb / gather);
  std::printf("ratio vs memcpy into a mapped buffer: %.2f\n", plain / hot_copy);
  std::printf("copy (bundle and map): %.1f MB in %.2f ms, %.0f MB/s\n", with_map_bytes / mb, with_map_copy * 1e3,
              with_map_bytes / mb / with_map_copy);
  std::printf("ratio with map vs memcpy of the same bytes: %.2f\n", with_map / with_map_copy);
  std::printf("ratio vs memcpy: %.2f\n", plain / copy);
  return 0;
}
