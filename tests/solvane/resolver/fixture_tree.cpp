/*
 * Builds small file trees on disk for resolver tests and turns a resolution into one line of text.
 * The tree's methods join a relative name to the canonical root, create the entry and return its
 * absolute path, or throw if it can't be made. Resolving on a tree makes a resolver for that call,
 * then replaces the root by "~", so expected strings do not depend on where the temporary
 * directory lies.
 */
#include "fixture_tree.h"

#include <unistd.h>

#include <stdexcept>

#include "support/paths.h"

namespace resolver_test {
namespace {

support::files::TempDir make_temp() {
  auto t = support::files::TempDir::create("solvane-resolver-test");
  if (!t) throw std::runtime_error("cannot create a temporary directory: " + t.error().to_string());
  return std::move(*t);
}

}  // namespace

// Members are initialised in declaration order, temp_ before root_, so the directory exists when
// its path is canonicalised.
Tree::Tree() : temp_(make_temp()), root_(support::paths::canonicalize_or_keep(temp_.path())) {}

std::string Tree::path(std::string_view rel) const { return support::paths::join(root_, rel); }

std::string Tree::dir(std::string_view rel) {
  std::string p = path(rel);
  if (!support::files::create_dir_all(p)) throw std::runtime_error("mkdir " + p);
  return p;
}

std::string Tree::file(std::string_view rel, std::string_view content) {
  std::string p = path(rel);
  if (auto parent = support::paths::parent(p)) support::files::create_dir_all(*parent);
  if (!support::files::write_atomic(p, content)) throw std::runtime_error("write " + p);
  return p;
}

std::string Tree::link(std::string_view rel, std::string_view target) {
  std::string p = path(rel);
  if (auto parent = support::paths::parent(p)) support::files::create_dir_all(*parent);
  // symlink does not check its target, so dangling links can be made; it fails if the name already
  // exists.
  if (::symlink(std::string(target).c_str(), p.c_str()) != 0) throw std::runtime_error("symlink " + p);
  return p;
}

}  // namespace resolver_test

#include <fmt/format.h>

namespace resolver_test {
namespace {

std::string shorten(const Tree& tree, std::string text) {
  const std::string& root = tree.root();
  // The search goes on just after the inserted "~". With root "/t/x", "/t/x/a /t/x/b" becomes "~/a
  // /t/x/b", then "~/a ~/b".
  for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root, at + 1))
    text.replace(at, root.size(), "~");
  return text;
}

}  // namespace

std::string describe(const Tree& tree, const solvane_resolver::ResolveResult& result) {
  using solvane_resolver::Resolution;
  if (!result) return shorten(tree, "error " + result.error().display());
  struct V {
    std::string operator()(const Resolution::File& f) const { return "file " + f.path; }
    std::string operator()(const Resolution::Empty&) const { return "empty"; }
    std::string operator()(const Resolution::Polyfill& p) const { return "polyfill " + p.name; }
    std::string operator()(const Resolution::External& e) const { return "external " + e.name; }
    std::string operator()(const Resolution::Asset& a) const {
      std::string out = "asset " + a.asset.path + " [";
      // files and scales run in parallel: the scale at i belongs to the file at i.
      for (std::size_t i = 0; i < a.asset.files.size(); ++i)
        out += fmt::format("{}{}@{}", i ? " " : "", a.asset.files[i], a.asset.scales[i]);
      return out + "]";
    }
  };
  return shorten(tree, std::visit(V{}, result->kind));
}

std::string resolve_in(const Tree& tree, const solvane_resolver::ResolverConfig& config, std::string_view origin,
                       std::string_view specifier, std::uint8_t platform) {
  solvane_resolver::Resolver resolver(tree.root(), config);
  std::string o = tree.path(origin);
  return describe(tree, resolver.resolve({o, specifier, platform}));
}

}  // namespace resolver_test
