#pragma once
// The probes of the resolver: stat() without an allocation per call, since resolution is
// dominated by them. Every error counts as "no such file".
#include <optional>
#include <string>
#include <string_view>

namespace solvane_resolver::fs {

bool is_regular_file(std::string_view path);  // follows symbolic links
bool is_directory(std::string_view path);     // follows symbolic links

}  // namespace solvane_resolver::fs
