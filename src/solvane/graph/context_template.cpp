/*
 * Builds the JavaScript source of a require.context module as one string. `render` picks a getter
 * form and a function body by mode and hands both to `render_modules`; without files it returns
 * the fixed empty text instead. The body is pasted into `krovaContext(request)` and reads the
 * `map` object emitted above it, so the names `map` and `request` in the bodies and in the
 * surrounding text must stay in step.
 */
#include "solvane/graph/context_template.h"

#include <algorithm>
#include <vector>

#include "solvane/graph/context_walk.h"
#include "support/json_text.h"

namespace solvane_graph::context_template {

std::string_view empty_context_text() {
  static constexpr std::string_view text =
      "\nfunction krovaEmptyContext(request) {\n"
      "  let e = new Error('No modules in context');\n"
      "  e.code = 'MODULE_NOT_FOUND';\n"
      "  throw e;\n"
      "}\n"
      "\n"
      "// Return the keys that can be resolved.\n"
      "krovaEmptyContext.keys = () => ([]);\n"
      "\n"
      "// Return the module identifier for a user request.\n"
      "krovaEmptyContext.resolve = function krovaContextResolve(request) {\n"
      "  throw new Error('Unimplemented Krova module context functionality');\n"
      "}\n"
      "\n"
      "module.exports = krovaEmptyContext;";
  return text;
}

std::string render_modules(std::string_view directory, std::span<const std::string> files, Getter getter,
                           std::string_view body) {
  // Sorting pointers leaves the caller's span in its order and copies no strings; the text then
  // does not depend on the order in which the files were found.
  std::vector<const std::string*> sorted;
  sorted.reserve(files.size());
  for (const std::string& f : files) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](const std::string* a, const std::string* b) { return *a < *b; });

  std::string out = "// All of the requested modules are loaded behind enumerable getters.\n";
  out += "const map = Object.defineProperties({}, {\n";
  for (const std::string* file : sorted) {
    std::string rel = context_walk::relative_path(directory, *file);
    // For directory /a, the file /a/b.js gets the key "./b.js", while /c.js gets "../c.js"
    // unchanged.
    std::string key = rel.starts_with('.') ? rel : "./" + rel;
    out += "  ";
    support::json::write_json_string(out, key);
    // Properties made by defineProperties are not enumerable by default, so without `enumerable:
    // true` the emitted `Object.keys(map)` would be empty. Being a getter, the require runs when
    // the key is read, not when the map is built.
    out += ": { enumerable: true, get() { return ";
    if (getter == Getter::lazy_require) {
      out += "Promise.resolve().then(() => require(";
      support::json::write_json_string(out, *file);
      out += "))";
    } else {
      out += "require(";
      support::json::write_json_string(out, *file);
      out += ')';
    }
    out += "; } },\n";
  }
  out += "});\n\nfunction krovaContext(request) {\n  ";
  out += body;
  out +=
      "\n}\n\n"
      "// Return the keys that can be resolved.\n"
      "krovaContext.keys = function krovaContextKeys() {\n"
      "  return Object.keys(map);\n"
      "};\n"
      "\n"
      "// Return the module identifier for a user request.\n"
      "krovaContext.resolve = function krovaContextResolve(request) {\n"
      "  throw new Error('Unimplemented Krova module context functionality');\n"
      "}\n"
      "\n"
      "module.exports = krovaContext;";
  return out;
}

std::expected<std::string, std::string> render(std::string_view mode, std::string_view directory,
                                               std::span<const std::string> files) {
  // Tested before the mode, so an unknown mode without files still yields the empty text and no
  // error.
  if (files.empty()) return std::string(empty_context_text());
  static constexpr std::string_view plain_body = "  return map[request];";
  if (mode == "sync") return render_modules(directory, files, Getter::require, plain_body);
  if (mode == "lazy" || mode == "lazy-once") return render_modules(directory, files, Getter::lazy_require, plain_body);
  // The map is read inside the `then` callback, so a module that throws while loading rejects the
  // returned promise; in sync mode the same throw reaches the caller directly.
  if (mode == "eager")
    return render_modules(directory, files, Getter::require,
                          "  // Here Promise.resolve().then() is used instead of new Promise() to prevent\n"
                          "  // uncaught exception popping up in devtools\n"
                          "  return Promise.resolve().then(() => map[request]);");
  return std::unexpected("Krova context mode \"" + std::string(mode) + "\" is unimplemented");
}

}  // namespace solvane_graph::context_template
