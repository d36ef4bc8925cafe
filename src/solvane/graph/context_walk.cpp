/*
 * Collects the files of a require.context module and tests whether a single path belongs to one.
 * `walk_dir` passes each regular file it meets to `file_matches_context`, which runs the filter on
 * the result of `relative_path`. The filter comes from `compile_filter` beforehand and is only
 * borrowed through `WalkState`, so it must outlive the walk.
 */
#include "solvane/graph/context_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "support/paths.h"
#include "support/unicode.h"

namespace solvane_graph::context_walk {

std::expected<support::Regex, support::Error> compile_filter(std::string_view filter, std::string_view flags) {
  std::string kept;
  // Other letters are dropped without an error: flags "gi" with filter `\.js$` compile as
  // `(?i)\.js$`.
  for (char c : flags)
    if (c == 'i' || c == 'm' || c == 's') kept.push_back(c);
  std::string pattern;
  if (!kept.empty()) pattern = "(?" + kept + ")";
  pattern.append(filter);
  return support::Regex::compile(pattern, {}, 1'000'000);
}

std::string relative_path(std::string_view base, std::string_view target) {
  std::vector<support::paths::Component> b = support::paths::components(base);
  std::vector<support::paths::Component> t = support::paths::components(target);
  // Whole components are compared, so /a/b and /a/bc share only /a and give "../bc". Equal paths
  // give an empty string.
  std::size_t common = 0;
  while (common < b.size() && common < t.size() && b[common].text == t[common].text) ++common;
  std::string out;
  for (std::size_t i = common; i < b.size(); ++i) {
    if (!out.empty()) out.push_back('/');
    out += "..";
  }
  for (std::size_t i = common; i < t.size(); ++i) {
    if (!out.empty()) out.push_back('/');
    out.append(t[i].text);
  }
  return out;
}

bool file_matches_context(std::string_view directory, std::string_view file, bool recursive,
                          const support::Regex& filter) {
  std::string rel = relative_path(directory, file);
  if (rel.empty() || rel.starts_with("..")) return false;
  if (!recursive && rel.find('/') != std::string::npos) return false;
  return filter.is_match("./" + rel);
}

void walk_dir(std::string_view dir, bool recursive, WalkState& state) {
  struct Closer {
    void operator()(DIR* d) const { closedir(d); }
  };
  // Each open directory keeps its position, so entries come in listing order and a
  // sub-directory is walked before the entries after it.
  std::vector<std::pair<std::string, std::unique_ptr<DIR, Closer>>> stack;
  auto open = [&](std::string path) {
    // A directory that cannot be opened is not pushed, and the walk goes on with the rest.
    DIR* d = opendir(path.c_str());
    if (d != nullptr) stack.emplace_back(std::move(path), std::unique_ptr<DIR, Closer>(d));
  };
  open(std::string(dir));
  while (!stack.empty()) {
    // These references point into the stack, and `open` below may reallocate it, so they must not
    // be used after that call; the next round fetches them again.
    auto& [path, handle] = stack.back();
    dirent* entry = readdir(handle.get());
    // Null means the end of the listing or a read error; both end this directory, and the pop
    // closes its handle.
    if (entry == nullptr) {
      stack.pop_back();
      continue;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string child = support::paths::join(path, name);
    if (!support::unicode::is_valid_utf8(child)) continue;
    struct stat st {};
    // lstat reports a link itself, so a link is neither a regular file nor a directory below, and
    // link cycles cannot trap the walk.
    if (lstat(child.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      if (state.filter != nullptr && file_matches_context(state.context_dir, child, state.recursive, *state.filter))
        state.files.push_back(std::move(child));
    } else if (S_ISDIR(st.st_mode) && recursive) {
      open(std::move(child));
    }
  }
}

}  // namespace solvane_graph::context_walk
