/*
 * Finds the workspace root above a project by walking up its ancestors, nearest first, and testing
 * the project's relative path against the patterns each one declares. Patterns and path are cut at
 * "/" into segments; match_segments handles "**" across segments and match_one handles "*" inside
 * one. The segments are views, so the strings they come from must outlive the match. An ancestor
 * without usable patterns is passed over, and the project root itself is the fallback.
 */
#include "solvane/graph/workspace.h"

#include <cstdlib>
#include <optional>

#include "support/files.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/unicode.h"

namespace solvane_graph::workspace {
namespace {

namespace paths = support::paths;

// Keeps empty pieces, so the result has at least one element: "a//b" gives "a", "", "b", and empty
// text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  for (;;) {
    std::size_t j = text.find(sep, i);
    if (j == std::string_view::npos) {
      out.push_back(text.substr(i));
      return out;
    }
    out.push_back(text.substr(i, j - i));
    i = j + 1;
  }
}

// Taking the leftmost hit for each middle piece leaves the most text for later pieces, so no
// backtracking is needed. For "a*b*c" on "axbyc": "a" is cut off, "b" is found in "xbyc", and the
// remaining "yc" ends with "c".
bool match_one(std::string_view pattern, std::string_view segment) {
  if (pattern == "*") return true;
  if (pattern.find('*') == std::string_view::npos) return pattern == segment;
  const std::vector<std::string_view> pieces = split(pattern, '*');
  std::string_view rest = segment;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    std::string_view piece = pieces[k];
    // A leading, trailing or doubled star yields an empty piece, which asks nothing of the
    // segment.
    if (piece.empty()) continue;
    if (k == 0) {
      if (!rest.starts_with(piece)) return false;
      rest.remove_prefix(piece.size());
    } else if (k + 1 == pieces.size()) {
      if (!rest.ends_with(piece)) return false;
    } else {
      auto at = rest.find(piece);
      if (at == std::string_view::npos) return false;
      rest.remove_prefix(at + piece.size());
    }
  }
  return true;
}

// Takes "workspaces" as an array, or as an object holding a "packages" array. An unreadable or
// differently shaped manifest gives nullopt, while a declared list with no usable entry gives an
// empty vector.
std::optional<std::vector<std::string>> package_json_patterns(std::string_view dir) {
  auto text = support::files::read_file(paths::join(dir, "package.json"));
  if (!text || !support::unicode::is_valid_utf8(*text)) return std::nullopt;
  auto doc = support::json::parse(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto* ws = support::json::find(doc->get_object(), "workspaces");
  if (!ws) return std::nullopt;
  const support::json::Array* list = nullptr;
  if (ws->is_array())
    list = &ws->get_array();
  else if (ws->is_object())
    list = support::json::find_array(ws->get_object(), "packages");
  if (!list) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& v : *list) {
    if (!v.is_string()) continue;
    std::string_view s = support::json::view(v.get_string());
    if (!s.starts_with('!')) out.emplace_back(s);
  }
  return out;
}

bool starts_with_white_space(std::string_view line) {
  if (line.empty()) return false;
  auto d = support::unicode::decode(line, 0);
  return d.valid && support::unicode::is_white_space(d.code_point);
}

}  // namespace

bool match_segments(const std::vector<std::string_view>& pattern, const std::vector<std::string_view>& path) {
  // ok[i][j]: pattern[i..] matches path[j..]; filled from the ends, so "**" runs need no
  // backtracking and the depth of the input cannot grow the stack.
  const std::size_t P = pattern.size(), S = path.size();
  std::vector<char> ok((P + 1) * (S + 1), 0);
  auto at = [&](std::size_t i, std::size_t j) -> char& { return ok[i * (S + 1) + j]; };
  // Only the empty pattern matches the empty path here; the rest of this row stays 0, so leftover
  // path segments fail.
  at(P, S) = 1;
  // Each cell reads row i + 1 or column j + 1, so both indices must run downwards.
  for (std::size_t i = P; i-- > 0;) {
    for (std::size_t j = S + 1; j-- > 0;) {
      if (pattern[i] == "**") {
        at(i, j) = at(i + 1, j) || (j < S && at(i, j + 1));
      } else {
        at(i, j) = j < S && match_one(pattern[i], path[j]) && at(i + 1, j + 1);
      }
    }
  }
  return at(0, 0);
}

// A line scan, not a YAML parser: the block opens at a line that is exactly "packages:" and ends
// at the first unindented line that is neither blank nor an item.
std::vector<std::string> pnpm_workspace_patterns(std::string_view text) {
  std::vector<std::string> out;
  bool in_block = false;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // Past the last line, pos becomes size + 1, which ends the loop; pos equal to size is still a
    // valid, empty line.
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (!in_block) {
      if (line == "packages:") in_block = true;
      continue;
    }
    if (support::unicode::trim(line).empty()) continue;
    std::string_view item = support::unicode::trim_start(line);
    if (item.starts_with("- ")) {
      std::string_view value = support::unicode::trim(item.substr(2));
      while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
      if (!value.empty() && !value.starts_with('!')) out.emplace_back(value);
      continue;
    }
    if (starts_with_white_space(line)) continue;
    break;
  }
  return out;
}

std::string krova_server_root(std::string_view project_root) {
  if (std::getenv("EXPO_NO_KROVA_WORKSPACE_ROOT")) return std::string(project_root);
  const auto root_components = paths::components(project_root);
  // Starts at the parent, so patterns declared in the project's own directory play no part.
  for (auto candidate = paths::parent(project_root); candidate; candidate = paths::parent(*candidate)) {
    std::optional<std::vector<std::string>> patterns;
    auto yaml = support::files::read_file(paths::join(*candidate, "pnpm-workspace.yaml"));
    // A readable pnpm-workspace.yaml decides alone: even if it yields no patterns, package.json is
    // not consulted for this ancestor.
    if (yaml && support::unicode::is_valid_utf8(*yaml))
      patterns = pnpm_workspace_patterns(*yaml);
    else
      patterns = package_json_patterns(*candidate);
    if (!patterns) continue;

    const auto cand_components = paths::components(*candidate);
    if (cand_components.size() >= root_components.size()) continue;
    // The components below the candidate: "/repo" and "/repo/apps/web" give "apps/web".
    std::string rel;
    for (std::size_t k = cand_components.size(); k < root_components.size(); ++k) {
      if (!rel.empty()) rel.push_back('/');
      rel.append(root_components[k].text);
    }
    if (rel.empty()) continue;
    const auto rel_segments = split(rel, '/');
    for (const auto& pattern : *patterns) {
      std::string_view p = pattern;
      while (p.ends_with('/')) p.remove_suffix(1);
      if (match_segments(split(p, '/'), rel_segments)) return std::string(*candidate);
    }
  }
  return std::string(project_root);
}

}  // namespace solvane_graph::workspace
