#pragma once
// The JavaScript text of a require.context module.
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace solvane_graph::context_template {

// How a getter of the module map loads its file: `require("p")`, or for the lazy modes
// `Promise.resolve().then(() => require("p"))`, so that the file is a dependency slot of the
// context module and is loaded through it.
enum class Getter { require, lazy_require };

// The text exporting `krovaContext` over the files (sorted bytewise here), keyed by "./" + the
// path relative to the directory (the relative path alone when it starts with ".").
std::string render_modules(std::string_view directory, std::span<const std::string> files, Getter getter,
                           std::string_view body);

// The module text for `mode` ("sync", "eager", "lazy", "lazy-once"); the 438-byte empty-context
// text when there are no files. Another mode with files is an error:
// `Krova context mode "{}" is unimplemented`.
std::expected<std::string, std::string> render(std::string_view mode, std::string_view directory,
                                               std::span<const std::string> files);

// The text of a context without files.
std::string_view empty_context_text();

}  // namespace solvane_graph::context_template
