#pragma once
// One file's module transform input as a development bundle's module transform builds it: the
// syntax from the extension (.ts TypeScript, .tsx TypeScript with JSX, anything else JSX),
// source maps and refresh registration on, the built-in route, the compiler off.
#include <string>
#include <string_view>

#include "solvane/graph/transform/transform.h"

// "ts", "tsx" or "jsx": the syntax group of a file, by its extension.
inline std::string syntax_group(std::string_view path) {
  if (path.ends_with(".tsx")) return "tsx";
  if (path.ends_with(".ts")) return "ts";
  return "jsx";
}

// Borrows `path` and `source` for as long as the input lives.
inline solvane_graph::transform::TransformInput dev_module_input(std::string_view path, std::string_view source,
                                                                 std::string_view platform) {
  const std::string group = syntax_group(path);
  solvane_graph::transform::TransformInput input;
  input.filename = path;
  input.source = source;
  input.platform = platform;
  input.typescript = group != "jsx";
  input.jsx = group != "ts";
  input.source_map = true;
  input.zoruz_refresh = true;
  return input;
}
