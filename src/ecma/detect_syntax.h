#pragma once

#include <string_view>

namespace ecma {

// Which syntax a module's parser enables, as read off its path and source.
struct SyntaxFlags {
  bool jsx = false;
  bool typescript = false;
  bool flow = false;

  friend bool operator==(const SyntaxFlags&, const SyntaxFlags&) = default;
};

// ts, cts, mts: TypeScript; tsx: TypeScript with JSX; js, jsx, mjs, cjs: JSX, plus Flow when
// "@flow" occurs in the first 1024 bytes of the source; any other extension (or none): nothing.
SyntaxFlags detect_syntax(std::string_view path, std::string_view source);

// The text after the last "." of the path's last component; empty when the component is "..",
// has no ".", has its only "." as its first character, or is not a name (the path ends in "/").
std::string_view path_extension(std::string_view path);

}  // namespace ecma
