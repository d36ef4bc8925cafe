#pragma once
// The mutable state of one function's lowering: the block being filled, the completed blocks, the
// stack of enclosing loops, labels and switches, the exception-handler stack, the instruction
// table and the binding and name tables. The graph routines that finish a lowered body are in
// hir/cfg.h.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "support/ordered_map.h"
#include "zoruz_compiler/ast/ids.h"
#include "zoruz_compiler/ast/scope.h"
#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/cfg.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/hir.h"
#include "zoruz_compiler/lowering/identifier_loc_index.h"

namespace zoruz_compiler_lowering::hir_builder {

using zoruz_compiler_ast::AstScopeId;
using zoruz_compiler_ast::BindingId;
using zoruz_compiler_ast::scope::BindingKind;
using zoruz_compiler_ast::scope::ScopeInfo;
using zoruz_compiler_diagnostics::CompilerDiagnostic;
using zoruz_compiler_diagnostics::CompilerError;
using zoruz_compiler_diagnostics::CompilerResult;
using zoruz_compiler_hir::BasicBlock;
using zoruz_compiler_hir::BlockId;
using zoruz_compiler_hir::BlockKind;
using zoruz_compiler_hir::HIR;
using zoruz_compiler_hir::IdentifierId;
using zoruz_compiler_hir::Instruction;
using zoruz_compiler_hir::InstructionValue;
using zoruz_compiler_hir::NonLocalBinding;
using zoruz_compiler_hir::Place;
using zoruz_compiler_hir::SourceLocation;
using zoruz_compiler_hir::Terminal;
using zoruz_compiler_hir::environment::Environment;

using zoruz_compiler_hir::Loc;

// The id that stands for no block: the current block after the body's last terminal.
inline constexpr BlockId no_block{4294967295u};

// A block being filled or reserved for later: its instructions are listed by the builder while it
// is current (see `HirBuilder::pending_`).
struct WipBlock {
  BlockId id{};
  BlockKind kind = BlockKind::Block;
};

struct LoopScope {
  std::optional<std::string> label;
  BlockId continue_block;
  BlockId break_block;
  friend bool operator==(const LoopScope&, const LoopScope&) = default;
};
struct LabelScope {
  std::string label;
  BlockId break_block;
  friend bool operator==(const LabelScope&, const LabelScope&) = default;
};
struct SwitchScope {
  std::optional<std::string> label;
  BlockId break_block;
  friend bool operator==(const SwitchScope&, const SwitchScope&) = default;
};
using ScopeStackEntry = std::variant<LoopScope, LabelScope, SwitchScope>;

// What an identifier occurrence names: an identifier of the compiled function, or something
// outside it.
struct LocalBinding {
  IdentifierId identifier;
  BindingKind binding_kind = BindingKind::Var;
};
using VariableBinding = std::variant<LocalBinding, NonLocalBinding>;

// The identifier each lowered binding got, by the binding's id (an index of the scope table's
// bindings, so a slot per id up to the largest one met), and the bindings in the order they were
// added, so that a failed nested lowering can drop its own.
class BindingTable {
 public:
  // The binding's identifier; null when it has none.
  const IdentifierId* find(BindingId binding) const {
    if (binding.value >= slots_.size() || slots_[binding.value] == absent) return nullptr;
    return &ids_[slots_[binding.value]];
  }
  bool contains(BindingId binding) const { return find(binding) != nullptr; }
  std::size_t size() const { return order_.size(); }
  void insert_or_assign(BindingId binding, IdentifierId id) {
    if (binding.value >= slots_.size()) slots_.resize(std::size_t{binding.value} + 1, absent);
    std::uint32_t& slot = slots_[binding.value];
    if (slot != absent) {
      ids_[slot] = id;
      return;
    }
    slot = static_cast<std::uint32_t>(order_.size());
    order_.push_back(binding);
    ids_.push_back(id);
  }
  // Drops the binding added last.
  void pop_back() {
    slots_[order_.back().value] = absent;
    order_.pop_back();
    ids_.pop_back();
  }

 private:
  static constexpr std::uint32_t absent = 0xFFFFFFFFu;
  std::vector<std::uint32_t> slots_;
  std::vector<BindingId> order_;
  std::vector<IdentifierId> ids_;
};
using UsedNames = support::OrderedMap<std::string, BindingId>;

// The binding, name and context tables of one compilation's lowering. A nested function's
// lowering works on its parent's tables in place: the bindings and names it adds stay (unless it
// fails, see `undo_to`); the context identifiers it adds are its own and go when it ends.
struct NameTables {
  BindingTable bindings;
  UsedNames used_names;
  std::unordered_set<BindingId> context_identifiers;
  // The context identifiers added since the lowering began, in order.
  std::vector<BindingId> added_context;
  // Per source name, the suffix from which the search for a free renamed form resumes: every
  // form below it is taken by another binding or known elsewhere.
  std::unordered_map<std::string, std::uint32_t> next_suffix;

  struct Mark {
    std::size_t bindings = 0;
    std::size_t used_names = 0;
    std::size_t added_context = 0;
  };
  Mark mark() const { return Mark{bindings.size(), used_names.size(), added_context.size()}; }
  // Drops the context identifiers added since the mark.
  void drop_context_since(const Mark& mark);
  // Drops everything added since the mark (the renaming search starts afresh).
  void undo_to(const Mark& mark);
};
// Outer bindings a nested function reads, each with the location of its first reference (a
// few per function: held in a vector).
using CapturedContext = support::SmallOrderedMap<BindingId, Loc>;
using identifier_loc_index::IdentifierLocIndex;

// The finished graph of one function.
struct BuildResult {
  HIR body;
  zoruz_compiler_hir::InstructionTable instructions;
};

class HirBuilder {
 public:
  // With `shared`, the builder works on those tables (an enclosing lowering's) instead of its own,
  // and `context_identifiers` joins theirs.
  HirBuilder(Environment& env, const ScopeInfo& scope_info, AstScopeId function_scope, AstScopeId component_scope,
             std::unordered_set<BindingId> context_identifiers, NameTables* shared = nullptr,
             BlockKind entry_kind = BlockKind::Block, const IdentifierLocIndex* loc_index = nullptr,
             CapturedContext context = {});

  Environment& env;
  const ScopeInfo& scope_info;

  // Appends the instruction to the current block; inside a `try` body the block then ends with a
  // `MaybeThrow` to the innermost handler and lowering continues in a fresh block.
  void push(Instruction&& instruction);
  // The same for the instruction of these parts, made in the table (the value is moved once).
  void push(const Place& lvalue, InstructionValue&& value, Loc loc);
  // Completes the current block; with a kind, a fresh block of that kind becomes current.
  BlockId terminate(Terminal terminal, std::optional<BlockKind> next_kind);
  void terminate_with_continuation(Terminal terminal, WipBlock continuation);
  WipBlock reserve(BlockKind kind);
  BlockId take_block_id() { return BlockId(env.next_block_id++); }
  BlockKind current_kind() const { return current_.kind; }

  // Makes `wip` current, runs `body` and completes the block current at its end (the body may
  // have moved on) with the terminal it yields; returns `wip`'s id. On a failure that block is
  // dropped; the saved block is current again either way.
  CompilerResult<BlockId> enter_reserved(WipBlock wip, const std::function<CompilerResult<Terminal>()>& body);
  CompilerResult<BlockId> enter(BlockKind kind, const std::function<CompilerResult<Terminal>()>& body);

  CompilerResult<void> loop_scope(std::optional<std::string> label, BlockId continue_block, BlockId break_block,
                                  const std::function<CompilerResult<void>()>& body);
  CompilerResult<void> label_scope(std::string label, BlockId break_block,
                                   const std::function<CompilerResult<void>()>& body);
  CompilerResult<void> switch_scope(std::optional<std::string> label, BlockId break_block,
                                    const std::function<CompilerResult<void>()>& body);
  CompilerResult<void> enter_try_catch(BlockId handler, const std::function<CompilerResult<void>()>& body);
  bool in_try() const { return !exception_handlers_.empty(); }

  CompilerResult<BlockId> lookup_break(const std::optional<std::string>& label) const;
  CompilerResult<BlockId> lookup_continue(const std::optional<std::string>& label) const;

  IdentifierId make_temporary(Loc loc);

  CompilerResult<VariableBinding> resolve_identifier(std::string_view name, Loc loc,
                                                     std::optional<std::uint32_t> reference_key);
  CompilerResult<IdentifierId> resolve_binding_with_loc(std::string_view name, BindingId binding, Loc loc);
  bool is_context_identifier(std::optional<std::uint32_t> reference_key) const;
  // The binding the reference names (the scope table's answer; the last one is kept, since an
  // identifier is resolved and then tested for context right after).
  const zoruz_compiler_ast::scope::BindingData* reference_data(std::optional<std::uint32_t> key) const;
  bool is_context_binding(BindingId binding) const;
  // Declared inside the component being compiled (not at module level).
  bool is_component_binding(BindingId binding) const;

  AstScopeId function_scope() const { return function_scope_; }
  AstScopeId component_scope() const { return component_scope_; }

  // The binding a function declaration of `name` introduces, searched from `scope` outwards;
  // none when it lies outside the component.
  std::optional<BindingId> get_function_declaration_binding(AstScopeId scope, std::string_view name) const;
  const BindingTable& bindings() const { return tables().bindings; }
  const UsedNames& used_names() const { return tables().used_names; }
  const std::unordered_set<BindingId>& context_identifiers() const { return tables().context_identifiers; }
  void add_context_identifier(BindingId binding);
  NameTables& tables() { return *tables_; }
  const NameTables& tables() const { return *tables_; }
  const CapturedContext& context() const { return context_; }
  const IdentifierLocIndex* loc_index() const { return loc_index_; }
  const identifier_loc_index::IdentifierLocEntry* loc_entry(std::optional<std::uint32_t> node_id) const;
  // Scopes the searches for a node without positions have taken, so no sibling takes one again.
  std::unordered_set<AstScopeId>& claimed_function_scopes() { return claimed_function_scopes_; }

  // Orders and finishes the graph; consumes the builder's blocks.
  CompilerResult<BuildResult> build();

 private:
  CompilerResult<void> pop_scope(const ScopeStackEntry& pushed, std::string_view what);
  // Closes a work-in-progress block with its terminal and keeps it.
  void complete(WipBlock done, Terminal terminal);
  // Lists the instruction just added to the table in the current block (see `push`).
  void list_pushed(Loc loc);

  static constexpr std::size_t initial_blocks = 8;
  static constexpr std::size_t initial_pending = 64;
  zoruz_compiler_hir::BlockMap completed_;
  WipBlock current_;
  // The instructions of the current block and of the blocks an `enter` set aside, in one stack:
  // the current block's are those from `base_` on. A completed block takes its part at its size
  // (one allocation, none for an empty block) instead of a list of its own grown by doubling.
  std::vector<zoruz_compiler_hir::InstructionId> pending_;
  std::size_t base_ = 0;
  BlockId entry_;
  std::vector<ScopeStackEntry> scopes_;
  std::vector<BlockId> exception_handlers_;
  zoruz_compiler_hir::InstructionTable instructions_;
  // Made only for a builder given no tables: a nested function's builder works on its parent's.
  std::unique_ptr<NameTables> own_tables_;
  NameTables* tables_;
  AstScopeId function_scope_;
  AstScopeId component_scope_;
  const IdentifierLocIndex* loc_index_;
  CapturedContext context_;
  std::unordered_set<AstScopeId> claimed_function_scopes_;
  mutable std::optional<std::pair<std::uint32_t, const zoruz_compiler_ast::scope::BindingData*>> last_reference_;
};

// The reserved-word test of binding names.
bool is_reserved_name(std::string_view name);
CompilerDiagnostic make_reserved_word_error(std::string_view name);
CompilerError to_error(CompilerDiagnostic diagnostic);

// A temporary holding the value: a `LoadLocal` of a temporary is that temporary itself.
Place lower_value_to_temporary(HirBuilder& builder, InstructionValue value);

}  // namespace zoruz_compiler_lowering::hir_builder
