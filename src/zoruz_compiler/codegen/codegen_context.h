#pragma once
// Code generation: the state of generating one function body, and the routines of the function,
// block, scope, terminal and nested-function levels. The value, place and JSX routines are in
// codegen_values.h; both halves take the context by mutable reference and return the first error.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zoruz_compiler/ast/ast.h"
#include "zoruz_compiler/codegen/codegen_values.h"
#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/hir.h"
#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"

namespace zoruz_compiler_reactive_scopes::codegen_reactive_function {

namespace ast = zoruz_compiler_ast;
namespace hir = zoruz_compiler_hir;
using zoruz_compiler_diagnostics::CompilerError;
using zoruz_compiler_diagnostics::CompilerResult;
using zoruz_compiler_hir::environment::Environment;
using zoruz_compiler_reactive_scopes::CodegenFunction;

// The values of temporaries that are inlined where they are read. A key without value is a
// temporary that is declared but has nothing to inline. A read copies the value (`CodegenValue`
// copies are deep), because later steps change the nodes they are given; the read a count of the
// tree's operands says is the last one takes the value instead, unless a saved state still
// shares it. A value taken leaves the key without value, so a read past the count fails as an
// unpromoted temporary instead of inlining twice.
//
// `save` and `restore` replace copying the map around every block: `restore(save())` undoes
// every `set` made in between, exactly as putting a copy back would. A nested function is
// generated in its parent's map the same way (`enter_nested`, `leave_nested`), one level deeper:
// it counts the reads of its own tree, and only a value set on the level that reads it is taken,
// so a read of an outer function's value copies (the outer count does not hold it). A function
// nested in another, whose value the other returns, is thus moved out once instead of copied
// once per level around it.
class Temporaries {
 public:
  using Value = std::shared_ptr<CodegenValue>;
  // A nested function's reads: the declaration of each read, once per read, in any order.
  using NestedReads = std::vector<hir::DeclarationId>;
  struct Mark {
    std::size_t undo_size = 0;
  };
  struct Nested {
    Mark mark;
  };

  // The entry of the declaration: nullptr when there is none; a pointer to a null value when the
  // temporary has nothing to inline. The pointer holds until the next `set`.
  const Value* find(hir::DeclarationId id) const {
    return id.value < entries_.size() && entries_[id.value].present ? &entries_[id.value].value : nullptr;
  }
  // `f` of the value of an entry with one (as `find` gave it), copied or, at the last counted read,
  // taken: `f` gets the entry's own value to move from, which goes when `f` returns.
  template <class F>
  decltype(auto) read_with(hir::DeclarationId id, F&& f) {
    Entry& entry = entries_[id.value];
    if (entry.level == levels_.size() && last_counted_read(id) && entry.value.use_count() == 1) {
      const Value taken = std::move(entry.value);
      return f(std::move(*taken));
    }
    CodegenValue copy(*entry.value);
    return f(std::move(copy));
  }
  // The value itself, copied or taken as `read_with` does.
  CodegenValue read(hir::DeclarationId id) {
    return read_with(id, [](CodegenValue&& value) { return CodegenValue(std::move(value)); });
  }
  // The number of reads of each declaration's values, by declaration id; without it every read copies.
  // The entries are sized for the counted declarations at once, so that setting them does not
  // grow the table step by step.
  void count_reads(std::vector<std::uint32_t> reads) {
    reads_left_ = std::move(reads);
    if (entries_.size() < reads_left_.size()) entries_.resize(reads_left_.size());
  }
  // The same for the nested function entered last, replacing what an earlier call counted there.
  void count_nested_reads(const NestedReads& reads) {
    const auto level = static_cast<std::uint32_t>(levels_.size());
    undo_counts(levels_.back());
    for (const auto id : reads) {
      if (id.value >= nested_counts_.size())
        nested_counts_.resize(std::max<std::size_t>(id.value + 1, nested_counts_.size() * 2));
      Count& count = nested_counts_[id.value];
      if (count.level != level) {
        count_undo_.push_back(CountUndo{id, count});
        count = Count{level, 0};
      }
      ++count.left;
    }
  }
  // Inserts or replaces the entry.
  void set(hir::DeclarationId id, Value value) {
    if (id.value >= entries_.size()) entries_.resize(std::max<std::size_t>(id.value + 1, entries_.size() * 2));
    Entry& entry = entries_[id.value];
    undo_.push_back(Undo{id, std::move(entry)});
    entry = Entry{std::move(value), levels_.size(), true};
  }
  Mark save() const { return Mark{undo_.size()}; }
  void restore(Mark mark) {
    while (undo_.size() > mark.undo_size) {
      entries_[undo_.back().id.value] = std::move(undo_.back().previous);
      undo_.pop_back();
    }
  }
  // From here to `leave_nested`, reads are counted on a level of their own (none until
  // `count_nested_reads`), and what is set is undone by `leave_nested`.
  Nested enter_nested() {
    Nested nested{save()};
    levels_.push_back(count_undo_.size());
    return nested;
  }
  void leave_nested(Nested nested) {
    restore(nested.mark);
    undo_counts(levels_.back());
    levels_.pop_back();
  }

 private:
  // Entries and counts live in vectors indexed by declaration id (the ids are dense), so that
  // setting, restoring and reading cost no allocation and no hashing.
  struct Entry {
    Value value;
    std::size_t level = 0;  // the nesting level of the function that set it
    bool present = false;
  };
  struct Undo {
    hir::DeclarationId id;
    Entry previous;  // not present: the key was not present
  };
  // A nested level's count of a declaration's reads, valid only on the level that made it: each
  // level's counts are undone when it is left, so a slot shows the innermost level that counted.
  struct Count {
    std::uint32_t level = 0;  // 0: no nested level counted it (the compiled function uses `reads_left_`)
    std::uint32_t left = 0;
  };
  struct CountUndo {
    hir::DeclarationId id;
    Count previous;
  };
  void undo_counts(std::size_t size) {
    while (count_undo_.size() > size) {
      nested_counts_[count_undo_.back().id.value] = count_undo_.back().previous;
      count_undo_.pop_back();
    }
  }
  // Whether this read is the last one the current level's count holds for the declaration.
  bool last_counted_read(hir::DeclarationId id) {
    if (levels_.empty())
      return id.value < reads_left_.size() && reads_left_[id.value] > 0 && --reads_left_[id.value] == 0;
    if (id.value >= nested_counts_.size()) return false;
    Count& count = nested_counts_[id.value];
    return count.level == levels_.size() && count.left > 0 && --count.left == 0;
  }
  std::vector<Entry> entries_;
  std::vector<Undo> undo_;
  std::vector<std::uint32_t> reads_left_;
  std::vector<Count> nested_counts_;
  std::vector<CountUndo> count_undo_;
  // One per nested function being generated, innermost last: the size of `count_undo_` when it began.
  std::vector<std::size_t> levels_;
};

// The state of generating one function body: made by `codegen_function` for the function and for
// each outlined function, and by the nested-function code for each function expression and
// object method. A nested function's context generates in its parent's names and temporaries
// (its reads copy), and what it adds to them is taken out again when it ends, as if it had worked
// on copies of them: nested functions cost what they add, not what their parent holds.
struct CodegenContext {
 private:
  std::unordered_set<std::string> own_names_;
  Temporaries own_temporaries_;
  std::unordered_set<hir::IdentifierId> own_fbt_operands_;
  // A nested context's parent, the names it added to the parent's set and the parent's map state.
  CodegenContext* parent_ = nullptr;
  std::vector<std::string> added_names_;
  Temporaries::Nested nested_{};
  // Where `fresh_name` goes on looking: the names below it were taken when it last looked.
  std::uint64_t next_fresh_ = 0;

 public:
  CodegenContext(std::string fn_name, Environment& env, std::unordered_set<std::string> unique_identifiers,
                 std::unordered_set<hir::IdentifierId> fbt_operands)
      : own_names_(std::move(unique_identifiers)),
        own_fbt_operands_(std::move(fbt_operands)),
        fn_name(std::move(fn_name)),
        env(env),
        temporaries(own_temporaries_),
        unique_identifiers(own_names_),
        fbt_operands(own_fbt_operands_) {}
  // A nested function's context.
  CodegenContext(std::string fn_name, CodegenContext& parent)
      : parent_(&parent),
        nested_(parent.temporaries.enter_nested()),
        fn_name(std::move(fn_name)),
        env(parent.env),
        temporaries(parent.temporaries),
        unique_identifiers(parent.unique_identifiers),
        fbt_operands(parent.fbt_operands),
        depth(parent.depth) {}
  ~CodegenContext() {
    if (parent_ == nullptr) return;
    for (const auto& name : added_names_) unique_identifiers.erase(name);
    temporaries.leave_nested(nested_);
  }
  CodegenContext(const CodegenContext&) = delete;
  CodegenContext& operator=(const CodegenContext&) = delete;

  // "[[ anonymous ]]" for a function without id.
  std::string fn_name;
  Environment& env;
  // Declarations already emitted: parameters and scope outputs.
  std::unordered_set<hir::DeclarationId> declared;
  Temporaries& temporaries;
  // ObjectMethod values by the temporary that holds them, for the object literal that uses them.
  std::unordered_map<hir::IdentifierId, hir::values::ObjectMethod> object_methods;
  // Every name in use in the generated function.
  std::unordered_set<std::string>& unique_identifiers;
  // Operands the fbt/macro pass put in one scope; generation only reads them.
  std::unordered_set<hir::IdentifierId>& fbt_operands;
  std::unordered_map<std::string, std::string> synthesized_names;
  // Per scope, the declarations of its dependency roots that the scope's own code writes (a
  // `let` reassigned in a loop, say): such a dependency is read once, before the scope runs.
  std::unordered_map<hir::ScopeId, std::unordered_set<hir::DeclarationId>> written_dependencies;
  std::uint32_t next_cache_index = 0;
  // Change flags declared so far: each scope that needs one gets its own name.
  std::uint32_t change_flags = 0;
  // Nesting of the recursive generation (blocks, terminals, values, nested functions); a nested
  // function's context starts at its parent's level.
  std::uint32_t depth = 0;

  // `base` if no name in use is `base`, else the first free `base` followed by 0, 1, …; the same
  // base always gives the same name within one context.
  std::string synthesize_name(const std::string& base);
  // A name not in use, `base` followed by the first free number from 0 on; a new name each call.
  std::string fresh_name(const std::string& base);
  // Whether the identifier's declaration has been emitted; an unknown identifier is an error.
  CompilerResult<bool> has_declared(hir::IdentifierId id) const;
  CompilerResult<void> declare(hir::IdentifierId id);
  std::uint32_t alloc_cache_index() { return next_cache_index++; }
};

inline constexpr std::string_view ANONYMOUS_FN_NAME = "[[ anonymous ]]";
inline constexpr std::string_view MEMO_CACHE_SENTINEL = "zoruz.memo_cache_sentinel";
inline constexpr std::string_view EARLY_RETURN_SENTINEL = "zoruz.early_return_sentinel";

// The function level.
//
// Parameters, body, directives and memo counts of one function in the given context; no cache
// preface. Serves the compiled function, outlined functions and nested functions. The body is
// taken apart as it is generated and left empty.
CompilerResult<CodegenFunction> codegen_reactive_function(CodegenContext& cx, ReactiveFunction& fn);
// The reads of each temporary in a nested function's own tree, for `Temporaries::count_nested_reads`.
Temporaries::NestedReads count_nested_temporary_reads(const Environment& env, const ReactiveBlock& body);
// `codegen_function` itself is declared in reactive_scopes.h (the driver's entry).

// The block level.
//
// The statements of a block; temporaries recorded inside it are forgotten afterwards.
CompilerResult<ast::BlockStatement> codegen_block(CodegenContext& cx, const ReactiveBlock& block);
// The same, taking the block apart as it goes: each statement is freed once generated (scope
// blocks inside it likewise), and a long block is first moved into pieces, each freed once
// generated, so that the block's own storage goes at the start. The block is left empty.
CompilerResult<ast::BlockStatement> codegen_block_consuming(CodegenContext& cx, ReactiveBlock& block);
// The same as `codegen_block`, keeping the temporaries recorded inside.
CompilerResult<ast::BlockStatement> codegen_block_no_reset(CodegenContext& cx, const ReactiveBlock& block);
// `codegen_block_no_reset` of a block of these instructions, read where they are.
CompilerResult<ast::BlockStatement> codegen_instructions_no_reset(CodegenContext& cx,
                                                                  const std::vector<ReactiveInstruction>& instructions);

// The terminal level.
//
// The statement of a terminal; none for an implicit break or continue.
CompilerResult<std::optional<ast::Statement>> codegen_terminal(CodegenContext& cx, const ReactiveTerminal& terminal);
// `codegen_reactive_value` followed by the conversion to an expression.
CompilerResult<ast::Expression> codegen_reactive_value_to_expression(CodegenContext& cx, const ReactiveValue& value);
// The plain instruction value of a reactive value; a value-block form is the invariant
// "Expected base instruction value".
CompilerResult<const hir::InstructionValue*> expect_base_instruction_value(const ReactiveValue& value);

// Nested functions, hook guards and stored type annotations.
//
// A function expression through the reduced pipeline and `codegen_reactive_function` in a context
// of its own (on the parent's names, operands and temporaries, as if on copies).
CompilerResult<ast::Expression> codegen_function_expression(CodegenContext& cx,
                                                            const hir::values::FunctionExpression& value);
// An object method, the same way but without pruning hoisted contexts.
CompilerResult<ast::ObjectMethod> codegen_object_method(CodegenContext& cx, ast::Expression key, bool computed,
                                                        const hir::values::ObjectMethod& value);
// The call itself, or, for a callee typed as a hook with guards on in client mode, the call
// inside an immediately invoked function that calls the guard with 2 before and 3 after it.
ast::Expression wrap_hook_call_with_guard(const Environment& env, ast::CallExpression call, hir::IdentifierId callee);
// `name(kind);`
ast::Statement make_hook_guard_call(std::string_view name, std::uint32_t kind);
// Renames identifiers of a stored type annotation in place after the environment's rename
// records; object type keys keep their names.
void rename_type_annotation_identifiers(boost::json::value& annotation,
                                        const std::vector<hir::environment::Rename>& renames,
                                        const std::unordered_set<std::uint32_t>& rename_node_ids);

// Small node makers shared by both halves.
ast::Identifier make_identifier(std::string name);
// `Symbol.for("text")`.
ast::Expression make_symbol_for_call(std::string_view text);
inline void push_statement(std::vector<ast::Statement>& out, ast::Statement statement) {
  out.push_back(std::move(statement));
}

}  // namespace zoruz_compiler_reactive_scopes::codegen_reactive_function
