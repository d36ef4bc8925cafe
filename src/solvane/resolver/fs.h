#pragma once
// The probes of the resolver. Resolution is dominated by them, so they avoid an allocation per
// call and remember the last path they examined on the calling thread: one resolution asks
// about the same candidate several times (is it a directory, a file, a symbolic link). The
// memory is cleared at the start of every resolution, so that changes made between two
// resolutions are seen. Every error counts as "no such file".
#include <string_view>

namespace solvane_resolver::fs {

bool is_regular_file(std::string_view path);  // follows symbolic links
bool is_directory(std::string_view path);     // follows symbolic links
// The path is a symbolic link itself, or cannot be examined.
bool is_symlink_or_missing(std::string_view path);
// Forgets the calling thread's last examined path.
void forget();

}  // namespace solvane_resolver::fs
