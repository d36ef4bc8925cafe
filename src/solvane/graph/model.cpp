/*
 * Supplies the text and lookups that go with the graph's value types: printable issues, hashed
 * keys for require.context modules, and numeric ids. An id is a module's position in insertion
 * order, so id_of and run_before_main_ids depend on the map keeping that order; nothing here
 * changes a graph.
 */
#include "solvane/graph/model.h"

#include "support/digest.h"

namespace solvane_graph {

std::string format_issue(const BuildIssue& issue, std::string_view lead) {
  std::string out(lead);
  out += issue.specifier ? "[unresolved dependency] " : "[parse error] ";
  out += issue.path;
  out += '\n';
  auto append_lines = [&](std::string_view rest) {
    while (!rest.empty()) {
      // A final newline adds no blank line, and a \r is dropped just where \n follows it: "a\r\nb"
      // gives the two lines a and b.
      const std::size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      out += "      ";
      out += line;
      out += '\n';
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
  };
  append_lines(issue.message);
  // The code frame of the failing line, when the issue has one.
  if (issue.frame) append_lines(*issue.frame);
  return out;
}

ModuleId virtual_context(std::string_view directory, const ContextParams& params) {
  if (directory.ends_with('/')) directory.remove_suffix(1);
  std::string text;
  auto add = [&](std::string_view item) {
    if (item.empty()) return;
    if (!text.empty()) text.push_back(' ');
    text.append(item);
  };
  // The hashed text has to be built the same way each time, or one call would get two keys. A
  // non-recursive eager call with filter \.js$ and flag i gives "eager /\.js$/i".
  add(params.mode);
  if (params.recursive) add("recursive");
  add("/" + params.filter + "/" + params.flags);
  ModuleId id(directory);
  id += "?ctx=";
  id += support::Sha1::hex(text);
  return id;
}

std::optional<std::uint32_t> Graph::id_of(std::string_view id) const {
  auto it = modules.find(std::string(id));
  if (it == modules.end()) return std::nullopt;
  return static_cast<std::uint32_t>(it - modules.begin());
}

std::vector<std::uint32_t> Graph::run_before_main_ids() const {
  // The core initialisation, the winter runtime (Expo's "/expo/src/winter/index." is one of
  // its paths) and the krova runtime (likewise "/@expo/krova-runtime/src/index."): the first
  // module of each, in this order, found in one pass over the modules.
  using Matcher = bool (*)(std::string_view);
  static constexpr Matcher matchers[] = {
      [](std::string_view id) { return id.ends_with("/Libraries/Core/InitializeCore.js"); },
      [](std::string_view id) { return id.find("/winter/index.") != std::string_view::npos; },
      [](std::string_view id) { return id.find("/krova-runtime/src/index.") != std::string_view::npos; },
  };
  constexpr std::size_t count = std::size(matchers);
  std::optional<std::uint32_t> found[count];
  std::size_t left = count;
  std::uint32_t index = 0;
  for (auto it = modules.begin(); it != modules.end() && left > 0; ++it, ++index) {
    for (std::size_t m = 0; m < count; ++m) {
      // The first match holds; later modules that fit the same matcher are ignored.
      if (!found[m] && matchers[m](it->first)) {
        found[m] = index;
        --left;
      }
    }
  }
  std::vector<std::uint32_t> ids;
  // Matcher order wins over graph order: InitializeCore at 9 and the winter index at 2 give 9, 2.
  for (const auto& id : found)
    if (id) ids.push_back(*id);
  return ids;
}

}  // namespace solvane_graph
