#include <algorithm>
#include <charconv>
#include <cstring>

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
        if (slot.hash == hash && slot.size == key.size() && std::memcmp(keys_.data() + slot.offset, key.data(), key.size()) == 0)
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
        if (auto id = lookup.find(dependency)) detail::append_u32(out, *id);
        else out.append("null");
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

std::string serialize(const Graph& graph, const SerializeOptions& options) {
    if (graph.modules.empty()) return {};
    std::string out;
    out.reserve(detail::estimate_size(graph, (options.runtime_override ? options.runtime_override->size()
                                                                        : builtin_runtime().size())));
    detail::append_head_and_runtime(out, options);
    if (options.server) out.append(detail::server_shim);
    const detail::IdIndex index(graph);
    std::uint32_t id = 0;
    for (const auto& [key, module] : graph.modules) {
        append_module(out, index, id++, module, options.dev);
        out.push_back('\n');
    }
    if (!detail::append_runs(out, graph, options)) out.pop_back();
    return out;
}

BundleWithMap serialize_with_source_map(const Graph& graph, const SerializeOptions& options, std::string_view file) {
    BundleWithMap result;
    std::string& map = result.map;
    map.append("{\"version\":3,\"file\":");
    write_json_string(map, file);
    map.append(",\"sections\":[");
    if (graph.modules.empty()) {
        map.append("]}");
        return result;
    }
    std::string& out = result.bundle;
    out.reserve(detail::estimate_size(graph, (options.runtime_override ? options.runtime_override->size()
                                                                        : builtin_runtime().size())));
    detail::append_head_and_runtime(out, options);
    // Every piece so far ends with a line break, so the line count is the number of breaks.
    std::uint32_t line = detail::count_lines(out);
    if (options.server) {
        out.append(detail::server_shim);
        line += 1;
    }
    bool first_section = true;
    const detail::IdIndex index(graph);
    std::uint32_t id = 0;
    for (const auto& [key, module] : graph.modules) {
        out.append(detail::head);
        const std::uint32_t code_line = line + 1;
        out.append(module.code);
        const std::size_t tail_start = out.size();
        append_tail(out, index, id++, module, options.dev);
        out.push_back('\n');
        line = code_line + detail::count_lines(module.code) +
               detail::count_lines(std::string_view(out).substr(tail_start));
        if (module.map) detail::append_section(map, first_section, code_line, *module.map);
    }
    if (!detail::append_runs(out, graph, options)) out.pop_back();
    map.append("]}");
    return result;
}

}  // namespace solvane_serializer
