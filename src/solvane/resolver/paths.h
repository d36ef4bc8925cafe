#pragma once
// The resolver's own lexical path rules (beside support/paths.h): the normaliser of relative
// specifiers, the key under which directories compare by components, and relative paths.
#include <optional>
#include <string>
#include <string_view>

namespace solvane_resolver::paths {

// Joins and normalises without touching the file system: a root resets the result, "."
// components are dropped, ".." drops the last kept component (and is ignored at the top).
std::string normalize_joined(std::string_view dir, std::string_view rel);

// A key under which paths equal component by component compare equal: doubled and trailing
// separators and inner "." components removed.
std::string component_key(std::string_view path);
// Whether `path` is its own component key (the common case, which needs no copy).
bool is_component_key(std::string_view path);

// `path` relative to `dir` when `dir`'s components are a prefix of `path`'s, joined by "/".
std::optional<std::string> relative_to(std::string_view path, std::string_view dir);

}  // namespace solvane_resolver::paths
