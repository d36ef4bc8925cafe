#include "zoruz_compiler/entrypoint/released_sources.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "zoruz_compiler/ast/visitor.h"

namespace zoruz_compiler::entrypoint::program {

namespace ast = zoruz_compiler_ast;
namespace vis = zoruz_compiler_ast::visitor;

namespace {

// Function nodes are handed around read-only (discovery's walk is); the nodes changed here
// belong to files the compilation owns and never made const.
template <class F>
F& owned_node(const F* node) {
  return const_cast<F&>(*node);
}

ast::BlockStatement empty_block() {
  ast::BlockStatement block;
  block.base.node_type = "BlockStatement";
  return block;
}

// What `release` leaves: no parameters and an empty block body, so that the walks over the
// program that pass the node before it is replaced or given back find a well-formed one.
void free_source(ast::FunctionDeclaration& f) {
  std::exchange(f.params, {});
  std::exchange(f.body, empty_block());
}
void free_source(ast::FunctionExpression& f) {
  std::exchange(f.params, {});
  std::exchange(f.body, empty_block());
}
void free_source(ast::ArrowFunctionExpression& f) {
  std::exchange(f.params, {});
  std::exchange(f.body, ast::NodeBox<ast::ArrowFunctionBody>(ast::ArrowFunctionBody(empty_block())));
}

template <class F>
void take_source(F& into, F& from) {
  into.params = std::move(from.params);
  into.body = std::move(from.body);
}

struct SourceKey {
  std::uint32_t start;
  std::uint32_t end;
  FunctionKind kind;
  friend auto operator<=>(const SourceKey&, const SourceKey&) = default;
};

// Finds, in the new conversion, the function node of each wanted key (sorted by key), the first
// in walk order; the bodies of found functions are not entered (the wanted ones do not nest).
struct SourceFinder : vis::Visitor {
  using Wanted = std::vector<std::pair<SourceKey, std::size_t>>;
  const Wanted& wanted;
  // By entry index.
  std::vector<std::optional<FunctionNode>>& found;
  std::size_t remaining;
  bool matched = false;

  SourceFinder(const Wanted& w, std::vector<std::optional<FunctionNode>>& f)
      : wanted(w), found(f), remaining(w.size()) {}

  template <class F>
  void consider(const F& f, FunctionKind kind) {
    matched = false;
    if (remaining == 0 || !f.base.start || !f.base.end) return;
    const SourceKey key{*f.base.start, *f.base.end, kind};
    const auto at = std::lower_bound(wanted.begin(), wanted.end(), key,
                                     [](const auto& entry, const SourceKey& k) { return entry.first < k; });
    if (at == wanted.end() || at->first != key || found[at->second]) return;
    found[at->second] = FunctionNode(&f);
    --remaining;
    matched = true;
  }
  void enter_function_declaration(const ast::FunctionDeclaration& f, vis::ScopeStack) {
    consider(f, FunctionKind::Declaration);
  }
  void enter_function_expression(const ast::FunctionExpression& f, vis::ScopeStack) {
    consider(f, FunctionKind::Expression);
  }
  void enter_arrow_function_expression(const ast::ArrowFunctionExpression& f, vis::ScopeStack) {
    consider(f, FunctionKind::Arrow);
  }
  bool skip_function_body() { return matched || remaining == 0; }
};

}  // namespace

void ReleasedSources::release(const DiscoveredFunction& function) {
  if (!function.start || !function.end) return;
  std::visit([](const auto* node) { free_source(owned_node(node)); }, function.node);
  entries_.push_back({function.node, &function, function.kind, *function.start, *function.end, true});
}

void ReleasedSources::replaced(const DiscoveredFunction& function) {
  // A function is replaced right after its own compilation, so when it was released it is the
  // one released last.
  if (!entries_.empty() && entries_.back().function == &function) entries_.back().restore = false;
}

std::expected<void, std::string> ReleasedSources::restore() {
  std::vector<std::pair<SourceKey, std::size_t>> wanted;
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].restore) wanted.push_back({SourceKey{entries_[i].start, entries_[i].end, entries_[i].kind}, i});
  if (wanted.empty()) {
    entries_.clear();
    return {};
  }
  std::sort(wanted.begin(), wanted.end());
  auto again = convert_again_();
  if (!again) return std::unexpected(std::move(again.error()));

  std::vector<std::optional<FunctionNode>> found(entries_.size());
  SourceFinder finder(wanted, found);
  static const ast::scope::ScopeInfo no_scopes;
  vis::AstWalker walker(no_scopes);
  for (const auto& statement : again->program.body) {
    if (finder.remaining == 0) break;
    if (auto walked = walker.walk_statement(finder, statement); !walked)
      return std::unexpected(std::move(walked.error().message));
  }
  for (const auto& [key, index] : wanted)
    if (!found[index])
      return std::unexpected(fmt::format("no function at {}-{} in the module converted again", key.start, key.end));

  for (const auto& [key, index] : wanted)
    std::visit(
        [&](const auto* node) {
          using F = std::remove_cvref_t<decltype(*node)>;
          take_source(owned_node(node), owned_node(std::get<const F*>(*found[index])));
        },
        entries_[index].node);
  entries_.clear();
  return {};
}

}  // namespace zoruz_compiler::entrypoint::program
