#include "solvane/serializer/detail.h"
#include "support/json.h"
#include "support/json_canonical.h"

namespace solvane_serializer::detail {

void append_section(std::string& map, bool& first, std::uint32_t line, std::string_view module_map,
                    bool known_canonical, bool bulk) {
  // Maps written by the transform step are already compact and read back unchanged, so they
  // are copied as they are (the graph says so of the maps it checked as it made them); any
  // other text is read and written again.
  const bool canonical = known_canonical || support::json::is_canonical(module_map);
  std::optional<support::json::Value> value;
  if (!canonical) {
    auto parsed = support::json::parse(module_map);
    if (!parsed) return;  // an unreadable module map gets no section
    value = std::move(*parsed);
  }
  if (!first) map.push_back(',');
  first = false;
  map.append("{\"offset\":{\"line\":");
  append_u32(map, line);
  map.append(",\"column\":0},\"map\":");
  if (canonical && bulk) {
    // Within the room the caller reserved, so the text is not moved.
    const std::size_t at = map.size();
    map.resize_and_overwrite(at + module_map.size(), [&](char* data, std::size_t size) {
      copy_bulk(data + at, module_map.data(), module_map.size());
      return size;
    });
  } else if (canonical) {
    map.append(module_map);
  } else {
    support::json::write_compact(map, *value);
  }
  map.push_back('}');
}

}  // namespace solvane_serializer::detail
