/*
 * Picks parser switches from the path's extension, compared case-sensitively, and reads the source
 * only for the plain JavaScript extensions.
 */
#include "ecma/detect_syntax.h"

namespace ecma {

std::string_view path_extension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return {};
  const size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, so ".ts" has no extension, while "a.d.ts" gives "ts".
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

SyntaxFlags detect_syntax(std::string_view path, std::string_view source) {
  const std::string_view ext = path_extension(path);
  if (ext == "ts" || ext == "cts" || ext == "mts") return {.jsx = false, .typescript = true, .flow = false};
  if (ext == "tsx") return {.jsx = true, .typescript = true, .flow = false};
  if (ext == "js" || ext == "jsx" || ext == "mjs" || ext == "cjs") {
    // substr clamps to the source's length, so short or empty text is fine; a marker straddling
    // byte 1024 is missed.
    const std::string_view head = source.substr(0, 1024);
    return {.jsx = true, .typescript = false, .flow = head.find("@flow") != std::string_view::npos};
  }
  return {};
}

}  // namespace ecma
