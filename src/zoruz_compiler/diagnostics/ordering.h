#pragma once
// The orders in which the driver emits what it gathers in hash tables: imported modules, the
// specifiers of one module, important source locations and node-type names. Sorts using them
// must be stable.
#include <string>
#include <string_view>

#include "zoruz_compiler/diagnostics/diagnostics.h"

namespace zoruz_compiler_diagnostics {

// The text with every character mapped to its full Unicode lower case.
std::string to_lower_case(std::string_view text);

// Modules: by their lower-cased names, byte by byte; names equal when lowered compare equal.
bool module_order_less(std::string_view a, std::string_view b);
// Import specifiers of one module, and node-type names: byte by byte, case-sensitively.
bool specifier_order_less(std::string_view a, std::string_view b);
bool name_order_less(std::string_view a, std::string_view b);
// Locations: start line and start column ascending, then end line and end column descending,
// so an enclosing location precedes the ones it encloses.
bool location_order_less(const SourceLocation& a, const SourceLocation& b);

}  // namespace zoruz_compiler_diagnostics
