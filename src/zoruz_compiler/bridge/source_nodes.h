#pragma once
// Untouched copies of bundler nodes that the compiler AST holds only in a reduced form (classes,
// TypeScript declarations and types, module items it cannot hold), keyed by span, so that the
// way back can give them back unchanged.
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <variant>

#include "ecma/ast/ast.h"

namespace zoruz_compiler_bridge::convert_ast {

// In kind order: class, type alias, interface, enum, module or namespace, type, type
// annotation, and a module item kept whole (import-equals, `export =`, `export as namespace`,
// `export default interface`).
using SourceNode = std::variant<ecma::Class, ecma::TsTypeAliasDecl, ecma::TsInterfaceDecl, ecma::TsEnumDecl,
                                ecma::TsModuleDecl, ecma::TsType, ecma::TsTypeAnn, ecma::ModuleItem>;

struct SpanKeyHash {
  std::size_t operator()(std::pair<std::uint32_t, std::uint32_t> key) const noexcept {
    return std::hash<std::uint64_t>()((std::uint64_t{key.first} << 32) | key.second);
  }
};

class SourceNodeTable {
 public:
  using Key = std::pair<std::uint32_t, std::uint32_t>;

  // The arena that owns the copies.
  ecma::Arena& arena() { return arena_; }
  // Replaces an entry under the same key.
  void insert(Key key, SourceNode node) { nodes_.insert_or_assign(key, std::move(node)); }
  // The entry of kind `T` under the key, or null.
  template <class T>
  const T* find(Key key) const {
    auto it = nodes_.find(key);
    return it == nodes_.end() ? nullptr : std::get_if<T>(&it->second);
  }
  std::size_t size() const { return nodes_.size(); }

 private:
  ecma::Arena arena_;
  std::unordered_map<Key, SourceNode, SpanKeyHash> nodes_;
};

// Whether a node's copy may be kept: a real start below its end.
inline bool keeps_span(ecma::Span span) { return ecma::is_real_pos(span.lo) && span.lo < span.hi; }

// Stores a deep copy of `node` when `table` is present (the caller keeps source nodes) and the
// span is keepable; otherwise does nothing and copies nothing.
template <class T>
void keep_source_node(SourceNodeTable* table, ecma::Span span, const T& node) {
  if (!table || !keeps_span(span)) return;
  table->insert({span.lo, span.hi}, SourceNode(ecma::clone(table->arena(), node)));
}

}  // namespace zoruz_compiler_bridge::convert_ast
