#pragma once
// A file tree made by a test in a private temporary directory.
#include <string>
#include <string_view>

#include "support/files.h"

namespace resolver_test {

class Tree {
 public:
  Tree();
  // The canonical path of the tree's root (resolved symbolic links), so that resolved real
  // paths compare equal to paths made with `path`.
  const std::string& root() const { return root_; }
  std::string path(std::string_view rel) const;
  // Writes a file (making its directories).
  std::string file(std::string_view rel, std::string_view content = "");
  std::string dir(std::string_view rel);
  // A symbolic link at `rel` pointing to `target` (taken as written).
  std::string link(std::string_view rel, std::string_view target);

 private:
  support::files::TempDir temp_;
  std::string root_;
};

}  // namespace resolver_test

#include "solvane/resolver/resolver.h"

namespace resolver_test {

// A resolution as one line of text, with the tree's root shown as "~": "file ~/a.js", "empty",
// "external fs", "polyfill x", "asset ~/i.png [~/i@2x.png@2]", or "error {display text}".
std::string describe(const Tree& tree, const solvane_resolver::ResolveResult& result);

// Resolves `specifier` from the file `origin` (relative to the tree) with a fresh resolver made
// from `config`.
std::string resolve_in(const Tree& tree, const solvane_resolver::ResolverConfig& config, std::string_view origin,
                       std::string_view specifier, std::uint8_t platform);

}  // namespace resolver_test
