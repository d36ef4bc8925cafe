#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "solvane/serializer/detail.h"
#include "solvane/serializer/serializer.h"
#include "support/digest.h"
#include "support/json.h"
#include "support/unicode.h"

namespace solvane_serializer {

extern const std::string_view require_runtime;  // runtime/require.js, embedded at build time

std::string_view builtin_runtime() { return require_runtime; }

namespace detail {

void append_u32(std::string& out, std::uint64_t value) {
  char buffer[24];
  out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

void copy_bulk(char* to, const char* from, std::size_t size) {
#if defined(__x86_64__)
  if (size >= 1024) {
    asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(size) : : "memory");
    return;
  }
#endif
  std::memcpy(to, from, size);
}

// Line feeds and the line and paragraph separators a tagged template may keep raw: the engine
// counts all three.
std::uint32_t count_lines(std::string_view text) {
  return static_cast<std::uint32_t>(support::unicode::count_line_breaks(text));
}

IdIndex::IdIndex(const Graph& graph) {
  std::size_t capacity = 16;
  unsigned bits = 4;
  while (capacity < graph.modules.size() * 2) {
    capacity *= 2;
    ++bits;
  }
  slots_.resize(capacity);
  mask_ = capacity - 1;
  shift_ = 64 - bits;
  std::size_t total = 0;
  for (const auto& [key, module] : graph.modules) total += key.size();
  keys_.reserve(total);
  std::uint32_t id = 0;
  for (const auto& [key, module] : graph.modules) {
    const std::uint64_t hash = support::content_hash(key);
    std::size_t at = start(hash);
    while (slots_[at].id != UINT32_MAX) at = (at + 1) & mask_;
    slots_[at] = {hash, keys_.size(), static_cast<std::uint32_t>(key.size()), id++};
    keys_.append(key);
  }
}

std::optional<std::uint32_t> IdIndex::find(std::string_view key) const {
  const std::uint64_t hash = support::content_hash(key);
  for (std::size_t at = start(hash);; at = (at + 1) & mask_) {
    const Slot& slot = slots_[at];
    if (slot.id == UINT32_MAX) return std::nullopt;
    if (slot.hash == hash && slot.size == key.size() &&
        std::memcmp(keys_.data() + slot.offset, key.data(), key.size()) == 0)
      return slot.id;
  }
}

std::size_t estimate_size(const Graph& graph, std::size_t head_bytes) {
  std::size_t total = head_bytes + 64;
  for (const auto& [key, module] : graph.modules)
    total += module.code.size() + key.size() + module.dependencies.size() * 8 + head.size() + 48;
  return std::max<std::size_t>(total, 65'536);
}

void append_head_and_runtime(std::string& out, const SerializeOptions& options) {
  out += prelude::render(options);
  out.push_back('\n');
  std::string_view runtime = options.runtime_override ? std::string_view(*options.runtime_override) : builtin_runtime();
  out.append(runtime);
  if (runtime.empty() || runtime.back() != '\n') out.push_back('\n');
}

std::optional<std::uint32_t> main_id(const Graph& graph, const SerializeOptions& options) {
  if (options.main_module_id) return options.main_module_id;
  if (graph.entry) return graph.id_of(*graph.entry);
  return std::nullopt;
}

void append_run(std::string& out, std::uint32_t id) {
  out.append("__r(");
  append_u32(out, id);
  out.append(");\n");
}

// Appends the run statements; returns whether any was written.
bool append_runs(std::string& out, const Graph& graph, const SerializeOptions& options) {
  for (std::uint32_t id : options.run_before_main) append_run(out, id);
  auto main = main_id(graph, options);
  if (main) append_run(out, *main);
  return main || !options.run_before_main.empty();
}

}  // namespace detail

namespace prelude {

std::string render(const SerializeOptions& options) {
  const std::string& prefix = options.global_prefix;
  std::string out;
  out.reserve(320 + 3 * prefix.size());
  out.append("var __BUNDLE_START_TIME__=globalThis.nativePerformanceNow?nativePerformanceNow():Date.now(),__DEV__=");
  out.append(options.dev ? "true" : "false");
  out.append(",process=globalThis.process||{}");
  out.append(",__KROVA_GLOBAL_PREFIX__='").append(prefix).append("'");
  if (options.dev) {
    out.append(",").append(prefix).append(R"(__requireCycleIgnorePatterns=[/(^|\/|\\)node_modules($|\/|\\)/])");
    out.append(",").append(prefix).append("__unstable_forceFullRefreshPatterns=[]");
  }
  out.append(";");
  out.append("process.env=process.env||{};process.env.NODE_ENV=process.env.NODE_ENV||");
  out.append(options.dev ? "\"development\"" : "\"production\"");
  out.append(";");
  return out;
}

}  // namespace prelude

void write_json_string(std::string& out, std::string_view text) { support::json::write_json_string(out, text); }

namespace {

// Graph positions straight from the graph's own map (for single modules).
struct GraphLookup {
  const Graph& graph;
  std::optional<std::uint32_t> find(const ModuleId& key) const {
    auto it = graph.modules.find(key);
    if (it == graph.modules.end()) return std::nullopt;
    return static_cast<std::uint32_t>(it - graph.modules.begin());
  }
};

template <class Lookup>
void append_dependency_ids(std::string& out, const Lookup& lookup, std::span<const ModuleId> dependencies) {
  out.push_back('[');
  bool first = true;
  for (const auto& dependency : dependencies) {
    if (!first) out.push_back(',');
    first = false;
    if (auto id = lookup.find(dependency))
      detail::append_u32(out, *id);
    else
      out.append("null");
  }
  out.push_back(']');
}

// "\n}," id "," dependency ids ["," name] ");"
template <class Lookup>
void append_tail(std::string& out, const Lookup& lookup, std::uint32_t id, const GraphModule& module, bool dev) {
  out.append("\n},");
  detail::append_u32(out, id);
  out.push_back(',');
  append_dependency_ids(out, lookup, module.dependencies);
  if (dev) {
    out.push_back(',');
    write_json_string(out, module.path);
  }
  out.append(");");
}

template <class Lookup>
void append_module(std::string& out, const Lookup& index, std::uint32_t id, const GraphModule& module, bool dev) {
  out.append(detail::head);
  out.append(module.code);
  append_tail(out, index, id, module, dev);
}

}  // namespace

void write_module(std::string& out, const Graph& graph, std::uint32_t id, const GraphModule& module,
                  const SerializeOptions& options) {
  append_module(out, GraphLookup{graph}, id, module, options.dev);
}

void write_dependency_ids(std::string& out, const Graph& graph, std::span<const ModuleId> dependencies) {
  append_dependency_ids(out, GraphLookup{graph}, dependencies);
}

std::string module_tail(const Graph& graph, std::uint32_t id, const GraphModule& module, bool dev) {
  std::string out;
  append_tail(out, GraphLookup{graph}, id, module, dev);
  out.push_back('\n');
  return out;
}

namespace {

// The text of a single-file bundle laid out before any module code is copied: the text before
// the modules, each module's tail (its dependency ids looked up in one tight pass, where the
// key index stays in cache), the run statements, and so the exact size. Each code is then
// copied once, straight into its place in a buffer of that size.
struct Layout {
  std::string front;                   // prelude, runtime (and the server shim)
  std::string tails;                   // every module's tail with its line break, back to back
  std::vector<std::size_t> tail_ends;  // where each module's tail ends in `tails`
  std::string runs;                    // the run statements
  bool drop_last_break = false;        // no run statement: the bundle ends with the last ");"
  std::size_t size = 0;
};

Layout lay_out(const Graph& graph, const SerializeOptions& options) {
  Layout layout;
  detail::append_head_and_runtime(layout.front, options);
  if (options.server) layout.front.append(detail::server_shim);
  const detail::IdIndex index(graph);
  layout.tail_ends.reserve(graph.modules.size());
  // About the tails' size (ids of up to seven digits, the quoted path in development), so
  // that their text is not regrown on the way.
  std::size_t tail_room = 0;
  for (const auto& [key, module] : graph.modules)
    tail_room += 24 + module.dependencies.size() * 8 + (options.dev ? module.path.size() + 8 : 0);
  layout.tails.reserve(tail_room);
  std::size_t code_bytes = 0;
  std::uint32_t id = 0;
  // The dependency texts are small allocations of their own, mostly not in cache: they are
  // fetched a module ahead (their list two ahead), so that the misses overlap instead of
  // coming one after another.
  const auto modules_end = graph.modules.end();
  auto ahead = graph.modules.begin();
  auto two_ahead = ahead;
  for (int i = 0; i < 2 && two_ahead != modules_end; ++i) ++two_ahead;
  if (ahead != modules_end) ++ahead;
  for (const auto& [key, module] : graph.modules) {
    if (two_ahead != modules_end) {
      __builtin_prefetch(two_ahead->second.dependencies.data());
      ++two_ahead;
    }
    if (ahead != modules_end) {
      for (const ModuleId& dependency : ahead->second.dependencies) __builtin_prefetch(dependency.data());
      if (options.dev) __builtin_prefetch(ahead->second.path.data());
      ++ahead;
    }
    append_tail(layout.tails, index, id++, module, options.dev);
    layout.tails.push_back('\n');
    layout.tail_ends.push_back(layout.tails.size());
    code_bytes += module.code.size();
  }
  layout.drop_last_break = !detail::append_runs(layout.runs, graph, options);
  layout.size = layout.front.size() + graph.modules.size() * detail::head.size() + code_bytes + layout.tails.size() +
                layout.runs.size() - (layout.drop_last_break ? 1 : 0);
  return layout;
}

// Writes the laid-out bundle into `out` (which it replaces); `done(module, tail)` is told of each
// module once its text is in place, with its tail as written.
template <class Done>
void write_laid_out(std::string& out, const Graph& graph, const Layout& layout, Done&& done) {
  // A little room past the end, for the line a caller adds after the bundle (the map's URL
  // comment), so that the whole text is not moved for it.
  out.reserve(layout.size + 512);
  const bool bulk = layout.size >= detail::bulk_threshold;
  out.resize_and_overwrite(layout.size, [&](char* data, std::size_t) {
    char* p = data;
    auto put = [&p](std::string_view text) {
      std::memcpy(p, text.data(), text.size());
      p += text.size();
    };
    put(layout.front);
    std::size_t index = 0, tail_start = 0;
    for (const auto& [key, module] : graph.modules) {
      put(detail::head);
      if (bulk) {
        detail::copy_bulk(p, module.code.data(), module.code.size());
        p += module.code.size();
      } else {
        put(module.code);
      }
      const std::string_view tail(layout.tails.data() + tail_start, layout.tail_ends[index] - tail_start);
      put(tail);
      done(module, tail);
      tail_start = layout.tail_ends[index++];
    }
    if (layout.drop_last_break) --p;
    put(layout.runs);
    return static_cast<std::size_t>(p - data);
  });
}

}  // namespace

std::string serialize(const Graph& graph, const SerializeOptions& options) {
  if (graph.modules.empty()) return {};
  const Layout layout = lay_out(graph, options);
  std::string out;
  write_laid_out(out, graph, layout, [](const GraphModule&, std::string_view) {});
  return out;
}

BundlePieces::BundlePieces(const Graph& graph, const SerializeOptions& options) {
  if (graph.modules.empty()) return;
  Layout layout = lay_out(graph, options);
  front_ = std::move(layout.front);
  tails_ = std::move(layout.tails);
  runs_ = std::move(layout.runs);
  pieces_.reserve(graph.modules.size() * 3 + 2);
  pieces_.push_back(front_);
  std::size_t index = 0, tail_start = 0;
  for (const auto& [key, module] : graph.modules) {
    pieces_.push_back(detail::head);
    pieces_.push_back(module.code);
    pieces_.emplace_back(tails_.data() + tail_start, layout.tail_ends[index] - tail_start);
    tail_start = layout.tail_ends[index++];
  }
  if (layout.drop_last_break) pieces_.back().remove_suffix(1);
  pieces_.push_back(runs_);
}

BundleWithMap serialize_with_source_map(const Graph& graph, const SerializeOptions& options, std::string_view file) {
  BundleWithMap result;
  std::string& map = result.map;
  // Room for every module map and its section's wrapping, so the map is never regrown.
  std::size_t map_room = 64 + file.size() * 2;
  for (const auto& [key, module] : graph.modules)
    if (module.map) map_room += module.map->size() + 64;
  map.reserve(map_room);
  map.append("{\"version\":3,\"file\":");
  write_json_string(map, file);
  map.append(",\"sections\":[");
  if (graph.modules.empty()) {
    map.append("]}");
    return result;
  }
  const Layout layout = lay_out(graph, options);
  // Every piece before the modules ends with a line break, so the line count is the number of
  // breaks.
  std::uint32_t line = detail::count_lines(layout.front);
  bool first_section = true;
  const bool bulk = map_room >= detail::bulk_threshold;
  // Each module's lines are counted right after its code is copied, while the code is still in
  // cache.
  write_laid_out(result.bundle, graph, layout, [&](const GraphModule& module, std::string_view tail) {
    const std::uint32_t code_line = line + 1;
    line = code_line + detail::count_lines(module.code) + detail::count_lines(tail);
    if (module.map)
      detail::append_section(map, first_section, code_line, *module.map, module.map_canonical, bulk);
  });
  map.append("]}");
  return result;
}

}  // namespace solvane_serializer
