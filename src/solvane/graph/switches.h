#pragma once
// The switches read once per process and the cheap text predicates the module policy and the
// transform use. The environment readers themselves are support/env.h.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace solvane_graph {

namespace switches {

// SOLVANE_NATIVE_RC, read once per process (unset counts as on).
bool read_native_rc();
// Forces the one-time read of SOLVANE_NATIVE_RC (later calls do nothing).
void init_native_rc();
// SOLVANE_WORKLET_RC_BABEL, read once per process (unset counts as off).
bool read_worklet_rc_babel();

}  // namespace switches

namespace predicates {

// Whether `path` lies under `project_root` (trailing "/" of the root removed) and outside every
// node_modules directory. Byte-exact, no normalisation.
bool is_app_code(std::string_view path, std::string_view project_root);
// Whether the source mentions a worklet directive or a worklet/animation API.
bool module_workletizes(std::string_view source);
// Whether the source mentions an API that creates worklets automatically.
bool has_auto_worklet_api(std::string_view source);

}  // namespace predicates

// Digest text: lower-case hexadecimal, high nibble first (twice the byte count).
std::string encode_hex(std::span<const std::uint8_t> bytes);

}  // namespace solvane_graph
