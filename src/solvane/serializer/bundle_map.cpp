#include "solvane/serializer/detail.h"
#include "support/json.h"

namespace solvane_serializer::detail {

void append_section(std::string& map, bool& first, std::uint32_t line, std::string_view module_map) {
    auto value = support::json::parse(module_map);
    if (!value) return;  // an unreadable module map gets no section
    if (!first) map.push_back(',');
    first = false;
    map.append("{\"offset\":{\"line\":");
    append_u32(map, line);
    map.append(",\"column\":0},\"map\":");
    support::json::write_compact(map, *value);
    map.push_back('}');
}

}  // namespace solvane_serializer::detail
