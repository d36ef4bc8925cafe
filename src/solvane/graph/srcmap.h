#pragma once
// Shifts a module's source map after the dependency rewrite lengthened its require calls.
#include <span>
#include <string>
#include <string_view>

#include "solvane/graph/scanner.h"

namespace solvane_graph::srcmap {

// `code` is the text given to the rewrite and `edits` its edits. Generated columns at or after
// each edit's end on the edit's line move by the edit's length change. Anything that cannot be
// adjusted (not a map, an index or Hermes map) comes back unchanged.
std::string adjust_for_rewrites(std::string_view map, std::string_view code, std::span<const scanner::TextEdit> edits);

}  // namespace solvane_graph::srcmap
