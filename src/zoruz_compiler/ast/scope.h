#pragma once
// The scope table of one module: its lexical scopes, the names each declares, which binding each
// identifier reference resolves to and which scope each scope-creating node opens. Nodes are
// keyed by their node identity (`_nodeId`, the node's start offset), so a table belongs to one
// source text. The bridge fills it once per module; everything else only looks things up.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/ordered_map.h"
#include "zoruz_compiler/ast/box.h"
#include "zoruz_compiler/ast/ids.h"

namespace zoruz_compiler_ast::scope {

using zoruz_compiler_ast::AstScopeId;
using zoruz_compiler_ast::BindingId;

// What opened a scope. `Program` and `Function` are the scopes `var` and function declarations
// belong to.
enum class ScopeKind : std::uint8_t { Program, Function, Block, For, Class, Switch, Catch };

enum class BindingKind : std::uint8_t {
  Var,
  Let,  // also a catch clause's parameter
  Const,
  Param,
  Module,   // imports
  Hoisted,  // function declarations
  Local,    // a function expression's own name, class names
};

enum class ImportBindingKind : std::uint8_t { Default, Named, Namespace };

struct ImportBindingData {
  std::string source;                   // the import's module specifier
  std::optional<std::string> imported;  // the imported name of a named specifier
  ImportBindingKind kind = ImportBindingKind::Default;
  friend bool operator==(const ImportBindingData&, const ImportBindingData&) = default;
};

struct BindingData {
  std::string name;
  // Babel's type name of the declaring construct: "FunctionDeclaration", "FormalParameter",
  // "VariableDeclarator", "ImportSpecifier", "CatchClause" and the like. It views a name held for
  // the whole process (see `add_binding`), so a binding owns no copy of it.
  std::string_view declaration_type;
  // Only imports have one: held in its own allocation, so the other bindings stay small.
  Opt<ImportBindingData> import;
  OptionalIndex declaration_start;  // start of the declaring identifier
  BindingId id;
  AstScopeId scope;
  BindingKind kind = BindingKind::Var;
  friend bool operator==(const BindingData&, const BindingData&) = default;
};

// The hash of a binding name, looked up as any text: a name read from the source is found without
// a string made for it, and a walk up the scopes hashes it once.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};
using NameTable = support::SmallOrderedMap<std::string, BindingId, NameHash, std::equal_to<>>;

struct ScopeData {
  std::optional<AstScopeId> parent;  // absent only for the program scope
  // Names declared directly here, in order of first registration; a name registered twice holds
  // the later binding. Held in a vector: most scopes declare a few names or none, and a scope
  // moves (as the table grows) without copying them.
  NameTable bindings;
  AstScopeId id;
  ScopeKind kind = ScopeKind::Program;
  std::optional<std::uint32_t> node_start;  // the scope node's start, when it has one
};

// A set of source offsets held in one open-addressed array: membership only, no order.
class OffsetSet {
 public:
  // Adds `offset`; whether it was absent.
  bool insert(std::uint32_t offset);
  bool contains(std::uint32_t offset) const {
    if (offset == empty_slot) return holds_empty_slot_;
    if (slots_.empty()) return false;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slot_of(offset, mask);; i = (i + 1) & mask) {
      if (slots_[i] == offset) return true;
      if (slots_[i] == empty_slot) return false;
    }
  }
  std::size_t size() const { return size_ + (holds_empty_slot_ ? 1 : 0); }

 private:
  static constexpr std::uint32_t empty_slot = 0xFFFFFFFFu;
  static std::size_t slot_of(std::uint32_t offset, std::size_t mask) {
    return static_cast<std::size_t>((offset * 0x9E3779B1u) >> 7) & mask;
  }
  std::vector<std::uint32_t> slots_;  // a power of two long, at most half full
  std::size_t size_ = 0;
  bool holds_empty_slot_ = false;  // the one offset the empty mark stands for
};

struct ScopeInfo;

// The bindings of a scope as an owned list of ids, with the table attached to map them to records.
struct ScopeBindingList {
  const ScopeInfo* info = nullptr;
  std::vector<BindingId> ids;

  auto begin() const { return ids.begin(); }
  auto end() const { return ids.end(); }
  std::size_t size() const { return ids.size(); }
  bool empty() const { return ids.empty(); }
  const BindingData& data(BindingId id) const;
};

struct BindingRef {
  BindingId id;
  const BindingData* data = nullptr;
};

struct ScopeInfo {
  std::vector<ScopeData> scopes;      // indexed by AstScopeId; 0 is the program scope
  std::vector<BindingData> bindings;  // indexed by BindingId, in order of registration
  std::unordered_map<std::uint32_t, AstScopeId> node_to_scope;
  support::OrderedMap<std::uint32_t, BindingId> reference_to_binding;
  AstScopeId program_scope{0};
  // Each scope's children in id order, indexed by the parent's id (sized to the highest parent
  // id named so far, which may precede the parent's own registration).
  std::vector<std::vector<AstScopeId>> children;

  // Tables the lookups below do not read. The scopes again, keyed by node start in offset
  // order, with each scope node's end offset (when its start lies below its end), so that the
  // scopes whose nodes lie inside a range can be listed; and every binding's declaration offset.
  std::map<std::uint32_t, AstScopeId> scope_by_start;
  std::unordered_map<std::uint32_t, std::uint32_t> scope_end_by_start;
  OffsetSet declaration_starts;
  // The keys of `reference_to_binding` in increasing order, as the bridge leaves the table; a
  // reference added later (or a table filled otherwise) leaves the list short of the table.
  std::vector<std::uint32_t> sorted_reference_keys;

  // The nearest binding of `name` from `scope` outwards (an inner one shadows an outer one).
  std::optional<BindingId> get_binding(AstScopeId scope, std::string_view name) const;
  // The scope a node opens; absent for a node without identity or one that opens none.
  std::optional<AstScopeId> resolve_scope_for_node(std::optional<std::uint32_t> node_id) const;
  // The binding an identifier refers to; absent when it has no identity or resolves to nothing.
  const BindingData* resolve_reference_for_node(std::optional<std::uint32_t> node_id) const;
  // A binding of `name` declared in `scope` or any scope below it (never above). The scopes are
  // searched in id order and the first that declares the name wins.
  const BindingData* find_binding_in_descendants(std::string_view name, AstScopeId scope) const;
  std::optional<BindingRef> find_binding_id_in_descendants(std::string_view name, AstScopeId scope) const;
  // The scope's own bindings, then those of each child `Block` scope in id order: for a function
  // scope, its own name, its parameters and the declarations at the top level of its body.
  ScopeBindingList scope_bindings_with_children(AstScopeId scope) const;

  // The `Function` scopes whose nodes lie within [start, end], in offset order.
  std::vector<AstScopeId> function_scopes_within(std::uint32_t start, std::uint32_t end) const;
  bool is_declaration_start(std::uint32_t offset) const { return declaration_starts.contains(offset); }
  // How many references have their key in [start, end]; absent when `sorted_reference_keys`
  // does not list every reference.
  std::optional<std::size_t> references_within(std::uint32_t start, std::uint32_t end) const;

  // Building. Each call keeps every table of the scope consistent and returns the new id.
  // `node_id` is the scope node's identity (its start offset); `node_end` its end offset.
  AstScopeId add_scope(std::optional<AstScopeId> parent, ScopeKind kind, std::optional<std::uint32_t> node_id,
                       std::optional<std::uint32_t> node_end = std::nullopt);
  // Registers `name` in `scope`; a second registration of one name in one scope takes its place.
  // The declaration type is kept as a view of the process's one copy of that name.
  BindingId add_binding(AstScopeId scope, std::string name, BindingKind kind, std::string_view declaration_type,
                        std::optional<std::uint32_t> declaration_start = std::nullopt,
                        std::optional<ImportBindingData> import = std::nullopt);
  void add_reference(std::uint32_t node_id, BindingId binding);

 private:
  // `scope` and every scope below it, in id order.
  std::vector<AstScopeId> descendants_of(AstScopeId scope) const;
};

}  // namespace zoruz_compiler_ast::scope
