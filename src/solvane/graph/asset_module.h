#pragma once
// The module text of an asset: a registration with the asset registry on native platforms, the
// asset's URL (with its size when known) on web.
#include <cstdint>
#include <string>
#include <string_view>

#include "solvane/resolver/resolver.h"

namespace solvane_graph::asset_module {

// `platform`: 0 web, 1 ios, 2 android. URLs are relative to `server_root` under `url_prefix`.
std::string generate(const solvane_resolver::AssetResolution& asset, std::uint8_t platform,
                     std::string_view server_root, std::string_view url_prefix, std::string_view registry_specifier);

// The text as a JSON string literal.
std::string json_string(std::string_view text);

// A whole number below 10^15 as an integer, anything else as the shortest round-trip digits in
// positional notation.
std::string number_text(double value);

}  // namespace solvane_graph::asset_module
