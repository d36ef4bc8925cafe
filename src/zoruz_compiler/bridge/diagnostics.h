#pragma once
// The outcome of a compilation as plain messages for the bundler, each tagged "[ZoruzCompiler] ".
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zoruz_compiler/plugin/compile_result.h"

namespace zoruz_compiler_bridge {

struct BridgeDiagnostic {
  std::string message;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> span;  // bundler positions (lo, hi)
  bool is_warning = false;
  friend bool operator==(const BridgeDiagnostic&, const BridgeDiagnostic&) = default;
};

namespace diagnostics {

// A failed compilation gives its own error first, then every event's diagnostic in order.
std::vector<BridgeDiagnostic> compile_result_to_diagnostics(const CompileResult& result);
// Errors of functions become warnings; unexpected and pipeline errors become errors; success,
// skip and debug entries give none.
std::optional<BridgeDiagnostic> event_to_diagnostic(const LoggerEvent& event);

}  // namespace diagnostics
}  // namespace zoruz_compiler_bridge
