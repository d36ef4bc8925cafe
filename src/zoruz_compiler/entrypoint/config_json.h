#pragma once
// The whole environment configuration as pretty JSON, for the debug log: all 39 members in
// declaration order, absent values as null.
#include <expected>
#include <string>

#include "zoruz_compiler/hir/environment_config.h"

namespace zoruz_compiler {

std::expected<std::string, std::string> write_environment_config_json(
    const zoruz_compiler_hir::environment::EnvironmentConfig& config);

}  // namespace zoruz_compiler
