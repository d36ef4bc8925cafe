#pragma once
// Built-in type configurations of libraries whose hooks are known not to work with memoisation.
#include <optional>
#include <string_view>

#include "zoruz_compiler/hir/type_config.h"

namespace zoruz_compiler_hir::default_module_type_provider {

// A fresh configuration for "zoruz-hook-form", "@tanstack/zoruz-table" and
// "@tanstack/zoruz-virtual" (matched exactly); none for any other module.
std::optional<TypeConfig> default_module_type_provider(std::string_view module_name);

}  // namespace zoruz_compiler_hir::default_module_type_provider
