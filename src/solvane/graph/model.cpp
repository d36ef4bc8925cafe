#include "solvane/graph/model.h"

namespace solvane_graph {

std::optional<std::uint32_t> Graph::id_of(std::string_view id) const {
    auto it = modules.find(std::string(id));
    if (it == modules.end()) return std::nullopt;
    return static_cast<std::uint32_t>(it - modules.begin());
}

std::vector<std::uint32_t> Graph::run_before_main_ids() const {
    using Matcher = bool (*)(std::string_view);
    static constexpr Matcher matchers[] = {
        [](std::string_view id) { return id.ends_with("/Libraries/Core/InitializeCore.js"); },
        [](std::string_view id) {
            return id.find("/expo/src/winter/index.") != std::string_view::npos ||
                   id.find("/winter/index.") != std::string_view::npos;
        },
        [](std::string_view id) {
            return id.find("/@expo/krova-runtime/src/index.") != std::string_view::npos ||
                   id.find("/krova-runtime/src/index.") != std::string_view::npos;
        },
    };
    std::vector<std::uint32_t> ids;
    for (Matcher matches : matchers) {
        std::uint32_t index = 0;
        for (const auto& [key, module] : modules) {
            if (matches(key)) {
                ids.push_back(index);
                break;
            }
            ++index;
        }
    }
    return ids;
}

}  // namespace solvane_graph
