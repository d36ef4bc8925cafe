/*
 * Moves the generated positions of a source map so that they fit the rewritten text. The edits are
 * first turned into column shifts grouped by line, then each token adds up the shifts that lie at
 * or before it, and the result is encoded as JSON again. Edit positions refer to the text before
 * the rewrite, as do the token columns they are compared with.
 */
#include "solvane/graph/srcmap.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "sourcemap/sourcemap.h"
#include "support/unicode.h"

namespace solvane_graph::srcmap {

std::string adjust_for_rewrites(std::string_view map, std::string_view code, std::span<const scanner::TextEdit> edits) {
  if (edits.empty()) return std::string(map);
  auto decoded = sourcemap::decode(map);
  if (!decoded) return std::string(map);
  auto* regular = std::get_if<sourcemap::SourceMap>(&decoded->value);
  if (regular == nullptr) return std::string(map);

  // Per generated line: (anchor column in UTF-16 units, byte delta), in edit order. Edits are
  // ascending, so line and column are found by walking `code` forward once.
  std::vector<std::vector<std::pair<std::uint32_t, std::int64_t>>> shifts;
  std::size_t line = 0;
  std::size_t line_start = 0;
  std::size_t scanned = 0;
  for (const scanner::TextEdit& edit : edits) {
    std::size_t anchor = std::min<std::uint64_t>(edit.start + edit.replaced_len, code.size());
    if (anchor < scanned) anchor = scanned;
    for (std::size_t i = scanned; i < anchor; ++i) {
      if (const std::size_t length = support::unicode::line_break_length(code, i)) {
        ++line;
        i += length - 1;
        line_start = i + 1;
      }
    }
    scanned = anchor;
    std::size_t column = support::unicode::utf16_length(code.substr(line_start, anchor - line_start));
    if (shifts.size() <= line) shifts.resize(line + 1);
    // With `require("x")` at column 10, 12 bytes become the 35 of `_$$_REQUIRE(_dependencyMap[0],
    // "x")`: the anchor is 22 and the delta 23, so a token at 22 moves to 45 while one at 10
    // stays.
    shifts[line].emplace_back(static_cast<std::uint32_t>(column), static_cast<std::int64_t>(edit.replacement_len) -
                                                                      static_cast<std::int64_t>(edit.replaced_len));
  }

  sourcemap::SourceMap rebuilt;
  rebuilt.file = regular->file;
  rebuilt.sources.reserve(regular->sources.size());
  for (const std::string& source : regular->sources) {
    // `rebuilt` is given no source root, so the root is folded into each path: `src` and `a.js`
    // give `src/a.js`.
    if (regular->source_root && !regular->source_root->empty()) {
      std::string joined = *regular->source_root;
      if (joined.back() != '/' && !source.starts_with('/')) joined.push_back('/');
      joined += source;
      rebuilt.sources.push_back(std::move(joined));
    } else {
      rebuilt.sources.push_back(source);
    }
  }
  rebuilt.sources_content = std::move(regular->sources_content);
  rebuilt.names = std::move(regular->names);
  rebuilt.tokens = std::move(regular->tokens);
  for (sourcemap::Token& token : rebuilt.tokens) {
    if (token.generated_line >= shifts.size()) continue;
    std::int64_t shift = 0;
    // The comparison uses the token's old column throughout; adding each delta to it at once would
    // let one shift carry the token past a later anchor.
    for (const auto& [anchor, delta] : shifts[token.generated_line])
      if (anchor <= token.generated_column) shift += delta;
    std::int64_t column = static_cast<std::int64_t>(token.generated_column) + shift;
    token.generated_column = static_cast<std::uint32_t>(std::max<std::int64_t>(column, 0));
  }
  return sourcemap::to_json(sourcemap::to_document(rebuilt));
}

}  // namespace solvane_graph::srcmap
