#pragma once
// Matching files for a require.context module: the compiled filter, relative paths, the test of
// one file and the directory walk.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/regex.h"

namespace solvane_graph::context_walk {

// Keeps only the flags i, m and s and compiles "(?flags)filter" (or the filter alone) with the
// backtracking limit of 1,000,000 steps per match.
std::expected<support::Regex, support::Error> compile_filter(std::string_view filter, std::string_view flags);

// The path from `base` to `target` by path components: ".." for every base component after the
// common prefix, then the rest of the target, joined with "/". Base /a/b, target /a/c.js: ../c.js.
std::string relative_path(std::string_view base, std::string_view target);

// Whether `file` lies in `directory` (directly, unless recursive) and the filter finds a match
// in "./" + its relative path. Engine errors count as no match.
bool file_matches_context(std::string_view directory, std::string_view file, bool recursive,
                          const support::Regex& filter);

struct WalkState {
  std::string context_dir;
  bool recursive = true;
  const support::Regex* filter = nullptr;
  std::vector<std::string> files;  // matched regular files, in listing order
};

// Appends the matching regular files below `dir` to `state.files` (depth first; symbolic links
// neither listed nor followed; unreadable entries and non-UTF-8 paths skipped). Directory depth
// is handled with an explicit stack.
void walk_dir(std::string_view dir, bool recursive, WalkState& state);

}  // namespace solvane_graph::context_walk
