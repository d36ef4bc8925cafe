#pragma once
// The resolver of one graph build: the platform's preset, the project's node_modules roots
// (pnpm and Bun layouts included), tsconfig.json `paths` aliases and the resolver overlay.
#include <string>

#include "solvane/graph/model.h"
#include "solvane/resolver/resolver.h"

namespace solvane_graph::builder {

// Never fails: a file-system problem leaves the part that needed it empty.
solvane_resolver::Resolver setup_resolver(const BuildOptions& options);

// The entry module's id: the entry itself when it is an existing file, else what it resolves to
// from the project root (as a path first, then as a package specifier), else the entry unchanged.
ModuleId resolve_entry(const solvane_resolver::Resolver& resolver, const BuildOptions& options);

// The lexical normaliser of tsconfig prefix-alias directories: "." dropped, ".." removes the last
// name, always ending in "/".
std::string normalize_alias_dir(std::string_view path);

}  // namespace solvane_graph::builder
