#pragma once
// Facts about the identifiers of one lowered function, looked up by node id: where each stands,
// whether it is a JSX tag name (with its opening tag's location), whether it names a nested
// function or class, and whether it sits in a type annotation. Built once per `lower` call and
// shared by the lowering of every nested function.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>

#include "zoruz_compiler/ast/ast.h"
#include "zoruz_compiler/ast/scope.h"
#include "zoruz_compiler/hir/hir.h"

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

using IdentifierLocIndex = std::unordered_map<std::uint32_t, IdentifierLocEntry>;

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
WalkedIdentifiers walk_identifier_locs(FunctionNode function, const zoruz_compiler_ast::scope::ScopeInfo& scope_info);
// Adds the identifiers only the body's JSON form shows (closing tags among them) that `index`
// lacks, as `build_identifier_loc_index` does.
void add_json_only_identifiers(FunctionNode function, IdentifierLocIndex& index);
// The offsets [start, end] of the body `add_json_only_identifiers` reads; absent without positions.
std::optional<std::pair<std::uint32_t, std::uint32_t>> json_scan_range(FunctionNode function);

}  // namespace zoruz_compiler_lowering::identifier_loc_index
