#pragma once
// Facts about the identifiers of one lowered function, looked up by node id: where each stands,
// whether it is a JSX tag name (with its opening tag's location), whether it names a nested
// function or class, and whether it sits in a type annotation. Built once per `lower` call and
// shared by the lowering of every nested function.
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "zoruz_compiler/ast/ast.h"
#include "zoruz_compiler/ast/scope.h"
#include "zoruz_compiler/hir/hir.h"

namespace zoruz_compiler_lowering::find_context_identifiers {
class ContextCollector;
}

namespace zoruz_compiler_lowering::identifier_loc_index {

// The three shapes of a function node.
using FunctionNode =
    std::variant<const zoruz_compiler_ast::FunctionDeclaration*, const zoruz_compiler_ast::FunctionExpression*,
                 const zoruz_compiler_ast::ArrowFunctionExpression*>;

using zoruz_compiler_hir::SourceLocation;

struct IdentifierLocEntry {
  SourceLocation loc;
  std::optional<SourceLocation> opening_element_loc;
  std::uint32_t start = 0;
  bool is_jsx = false;
  bool is_declaration_name = false;
  bool in_type_annotation = false;
  friend bool operator==(const IdentifierLocEntry&, const IdentifierLocEntry&) = default;
};

// The entries by node id: held in a vector in the order they were added (so iteration is
// deterministic), found through an open-addressed table of their positions.
class IdentifierLocIndex {
 public:
  using value_type = std::pair<std::uint32_t, IdentifierLocEntry>;
  using const_iterator = std::vector<value_type>::const_iterator;

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  const_iterator find(std::uint32_t key) const {
    const std::uint32_t* slot = slot_of(key);
    return slot == nullptr || *slot == 0 ? entries_.end() : entries_.begin() + (*slot - 1);
  }
  bool contains(std::uint32_t key) const { return find(key) != entries_.end(); }
  // Adds the entry unless the key has one; whether it was added.
  bool emplace(std::uint32_t key, IdentifierLocEntry entry);
  // Adds the entry, or replaces the one the key has (which keeps its place).
  void insert_or_assign(std::uint32_t key, IdentifierLocEntry entry);
  // Adds the entries of `other` whose keys this index lacks; `other` is left empty.
  void merge(IdentifierLocIndex& other);

 private:
  // The slot holding the key's position plus one, or the empty slot (0) where it would go; null
  // while the table has no slots.
  const std::uint32_t* slot_of(std::uint32_t key) const {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = (key * 0x9E3779B1u) & mask;; i = (i + 1) & mask) {
      const std::uint32_t slot = slots_[i];
      if (slot == 0 || entries_[slot - 1].first == key) return &slots_[i];
    }
  }
  std::uint32_t& slot_for_insert(std::uint32_t key);

  std::vector<value_type> entries_;
  std::vector<std::uint32_t> slots_;
};

// An AST location as HIR places carry it (no file or identifier name).
std::optional<SourceLocation> to_hir_loc(const std::optional<zoruz_compiler_ast::SourceLocation>& loc);

// The scope the function node opens; the program scope when the table records none.
zoruz_compiler_ast::AstScopeId scope_of_function(FunctionNode function,
                                                 const zoruz_compiler_ast::scope::ScopeInfo& scope_info);

IdentifierLocIndex build_identifier_loc_index(FunctionNode function,
                                              const zoruz_compiler_ast::scope::ScopeInfo& scope_info);

// The index in two parts, for a reader that needs the second only at times. The typed walk's
// part: every identifier the walk meets, the names of functions and classes, the opening tags'
// names, class members' JSON; with the closing tags' names apart (the JSON-only part holds them).
struct WalkedIdentifiers {
  IdentifierLocIndex index;
  IdentifierLocIndex closing_tags;
};
// With `also`, the same walk feeds the context identifier search.
WalkedIdentifiers walk_identifier_locs(FunctionNode function, const zoruz_compiler_ast::scope::ScopeInfo& scope_info,
                                       find_context_identifiers::ContextCollector* also = nullptr);
// Adds the identifiers only the body's JSON form shows (closing tags among them) that `index`
// lacks, as `build_identifier_loc_index` does.
void add_json_only_identifiers(FunctionNode function, IdentifierLocIndex& index);
// The offsets [start, end] of the body `add_json_only_identifiers` reads; absent without positions.
std::optional<std::pair<std::uint32_t, std::uint32_t>> json_scan_range(FunctionNode function);

}  // namespace zoruz_compiler_lowering::identifier_loc_index
