#pragma once
// The state one compilation of one function shares between all passes: the arenas of
// identifiers, type slots, reactive scopes and nested functions, the id counters, the recorded
// errors, the environment's own layers of the shape and global registries, module types and the
// names already taken.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "support/ordered_map.h"
#include "support/paged_table.h"
#include "zoruz_compiler/ast/ids.h"
#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/hir/arena.h"
#include "zoruz_compiler/hir/environment_config.h"
#include "zoruz_compiler/hir/globals.h"
#include "zoruz_compiler/hir/hir.h"
#include "zoruz_compiler/hir/shape_registry.h"

namespace zoruz_compiler_hir::environment {

using zoruz_compiler_diagnostics::CompilerDiagnostic;
using zoruz_compiler_diagnostics::CompilerError;
using zoruz_compiler_diagnostics::CompilerErrorDetail;
using zoruz_compiler_diagnostics::CompilerResult;

enum class CompilerOutputMode : std::uint8_t { Ssr, Client, Lint };

// A binding that lowering named other than in the source.
struct Rename {
  std::string source_name;
  std::string new_name;
  std::uint32_t declaration_start = 0;
  friend bool operator==(const Rename&, const Rename&) = default;
};

// Program-level texts the driver hands in. `code` views the program's text, which outlives every
// function's compilation; `code_digest` is the text's digest for the cache reset block, computed
// once per program rather than once per function.
struct ProgramTexts {
  std::optional<std::string_view> code;
  std::optional<std::string> code_digest;
  std::optional<std::string> filename;
  std::optional<std::string> instrument_fn_name;
  std::optional<std::string> instrument_gating_name;
  std::optional<std::string> hook_guard_name;
};

// Names taken in a program, each remembered with the order it was taken in, so that a function's
// environment can look at the names taken before its compilation began without copying them.
// The names lie end to end in one text, in the order they were taken (a name's order is its
// index); an open-addressed table of indexes finds them. A name is looked up as any text and
// copied only when it is new.
class KnownNames {
 public:
  // True when the name was not taken before.
  bool insert(std::string_view name);
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(std::string_view(*first));
  }
  bool contains(std::string_view name) const { return find(name, hash_of(name)) != absent; }
  // Taken as one of the first `count` names.
  bool contains_among_first(std::string_view name, std::size_t count) const {
    const std::uint32_t index = find(name, hash_of(name));
    return index != absent && index < count;
  }
  std::size_t size() const { return ends_.size(); }

 private:
  static constexpr std::uint32_t absent = 0xFFFFFFFFu;
  // A slot holds 1 + the name's index (0 for none) and the upper half of its hash, which most
  // mismatches are told apart by without reading the name.
  struct Slot {
    std::uint32_t index_plus_one = 0;
    std::uint32_t tag = 0;
  };
  static std::uint64_t hash_of(std::string_view name);
  std::string_view name_at(std::uint32_t index) const {
    const std::uint32_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(text_).substr(begin, ends_[index] - begin);
  }
  std::uint32_t find(std::string_view name, std::uint64_t hash) const;
  void grow();

  std::string text_;
  std::vector<std::uint32_t> ends_;  // per name, its end in `text_`
  std::vector<Slot> slots_;          // a power of two long, at most half full
  unsigned shift_ = 64;              // 64 - log2(slots_.size())
};

class Environment {
 public:
  // Builds the process-wide defaults on first use, then the environment's own layers: the
  // configured custom hooks and, when asked for, the Reanimated module type.
  static Environment with_config(EnvironmentConfig config);

  Arena<Identifier, IdentifierId> identifiers{"identifier"};
  Arena<Type, TypeId> types{"type"};
  Arena<ReactiveScope, ScopeId> scopes{"scope"};
  Arena<HirFunction, FunctionId> functions{"function"};
  CompilerError errors;
  // Violations a validation found that are reported as events, not as errors of the compilation:
  // the pipeline logs them after the validation's step and empties the list.
  CompilerError reported_violations;
  std::vector<Rename> renames;
  // The `_nodeId`s of identifiers in stored type annotations that position-based renaming applies to.
  std::unordered_set<std::uint32_t> rename_node_ids;
  std::vector<std::pair<HirFunction, std::optional<ZoruzFunctionType>>> outlined_functions;
  ProgramTexts program_texts;
  EnvironmentConfig config;
  std::optional<Type> default_nonmutating_hook_type;
  std::optional<Type> default_mutating_hook_type;
  std::unordered_set<zoruz_compiler_ast::BindingId> hoisted_identifiers;
  globals::GlobalRegistry globals;
  object_shape::ShapeRegistry shapes;
  // An absent type records that the module has no type configuration.
  support::OrderedMap<std::string, std::optional<Type>> module_types;
  support::OrderedMap<std::string, std::vector<std::string>> module_type_errors;
  // The names this environment took or was given; with `seed_uid_known_names` of a program's
  // table, that table's names of the moment count too (see `is_known_name`).
  std::optional<std::unordered_set<std::string>> known_names;
  // Source positions the program references (the scope table's references); set by the driver.
  const support::OrderedMap<std::uint32_t, zoruz_compiler_ast::BindingId>* referenced_positions = nullptr;
  std::uint32_t next_block_id = 0;
  std::uint32_t next_scope_id = 0;
  std::uint32_t next_range_id = 0;
  // The identifiers filed under each range identity, as lists in one pool: `range_members[r]`
  // indexes identity r's latest filing in `range_filings` (or is `no_filing`), and each filing
  // indexes the one before it. Most identities have one member, an identifier's own fresh range:
  // then `range_members[r]` holds that identifier's id with `sole_member` set, and the pool holds
  // nothing for it. An entry whose identifier has since taken another identity is stale: skipped,
  // and unlinked when met.
  struct RangeFiling {
    IdentifierId identifier{};
    std::uint32_t previous = 0;
  };
  static_assert(sizeof(RangeFiling) == 8);
  static constexpr std::uint32_t no_filing = 0xFFFFFFFFu;
  // Marks a `range_members` entry that is the identity's only member's id (ids stay below bit 31).
  static constexpr std::uint32_t sole_member = 0x80000000u;
  // In pages: range identities are taken with gaps, as identifier ids are (see `support::PagedTable`).
  support::PagedTable<std::uint32_t, 6> range_members{no_filing};
  std::vector<RangeFiling> range_filings;
  // Names the abstract values of mutation and aliasing inference, from 1, for this function and
  // the nested functions analysed with it; ids stay below bit 31 (placeholders carry that bit).
  std::uint32_t next_value_id = 1;
  bool validate_preserve_existing_memoization_guarantees = true;
  bool validate_no_set_state_in_render = true;
  bool enable_preserve_existing_memoization_guarantees = true;
  ZoruzFunctionType fn_type = ZoruzFunctionType::Other;
  CompilerOutputMode output_mode = CompilerOutputMode::Client;

  // Appends the detail; an `Invariant` detail also comes back as the error that ends the
  // function's compilation.
  CompilerResult<void> record_error(CompilerErrorDetail detail);
  void record_diagnostic(CompilerDiagnostic diagnostic);
  // Appends the items to `reported_violations`.
  void report_violations(CompilerError found);
  // Removes the `Invariant` items, in order, and returns them; the others stay.
  CompilerError take_invariant_errors();

  // A fresh identifier with its own type slot and range id, located at `loc`. The reference
  // stays valid while identifiers are added.
  Identifier& make_identifier(Loc loc = {});
  // The same, for callers that want only its id.
  IdentifierId next_identifier_id() { return make_identifier().id; }
  // Takes the ids, type slots and range ids of `count` fresh identifiers no one will name, so
  // that the ones after keep their numbers, without storing them.
  void skip_identifier_ids(std::uint32_t count) {
    identifiers.skip(count);
    types.skip(count);
    next_range_id += count;
  }
  // A new value of the range counter: an identity no range holds yet.
  std::uint32_t new_range_identity() { return next_range_id++; }
  // Gives the identifier the whole range, identity included, and files it under that identity.
  // Range identities change only here (and in `make_identifier`), so the index stays current.
  CompilerResult<void> set_identifier_range(IdentifierId id, MutableRange range);
  // Files the identifier under the range identity.
  void file_under_range(std::uint32_t range_id, IdentifierId id);
  // Copies the start and end of `range` to every identifier whose range has its identity, so
  // that the ranges standing for one shared range stay equal. Costs the identity's members only.
  void write_shared_range(const MutableRange& range);
  // A new reactive scope with id `next_scope_id`, which must equal its index in the scope arena
  // (an internal error otherwise), and a range [0:0] with an identity of its own.
  CompilerResult<ScopeId> make_scope(Loc loc);
  // A fresh type slot holding its own type variable.
  TypeId make_type();

  void add_hoisted_identifier(zoruz_compiler_ast::BindingId id) { hoisted_identifiers.insert(id); }
  bool is_hoisted_identifier(zoruz_compiler_ast::BindingId id) const { return hoisted_identifiers.contains(id); }

  // The type of a hook the compiler knows nothing about (registered once per environment).
  Type get_custom_hook_type();
  // The hook kind of a function type's signature; a shape id no layer holds is an invariant.
  std::expected<std::optional<object_shape::HookKind>, CompilerDiagnostic> get_hook_kind_for_type(
      const Type& type) const;
  // Whether the identifier's type is a function whose signature says `no_alias`.
  CompilerResult<bool> has_no_alias_signature(IdentifierId id) const;

  void seed_uid_known_names(const std::unordered_set<std::string>& names);
  // Takes the names the program's table holds now, without copying them: the table must outlive
  // the environment, and names it takes later do not count here.
  void seed_uid_known_names(const KnownNames& names);
  bool is_known_name(const std::string& name) const;
  bool is_referenced_position(std::uint32_t position) const {
    return referenced_positions != nullptr && referenced_positions->contains(position);
  }
  // A valid identifier name no identifier of the program uses and not returned before.
  std::string generate_globally_unique_identifier_name(std::optional<std::string_view> hint);

  // The type of a name the function reads but does not declare; absent when nothing is known.
  CompilerResult<std::optional<Type>> get_global_declaration(const NonLocalBinding& binding,
                                                             std::optional<SourceLocation> loc);
  // The installed type of a module's configuration, cached per module.
  std::optional<Type> resolve_module_type(std::string_view module_name);

 private:
  Environment(EnvironmentConfig config, const globals::DefaultShapesAndGlobals& defaults);
  const KnownNames* program_names_ = nullptr;
  std::size_t program_names_count_ = 0;
  // Per base, the suffix from which the search for a free generated name resumes: the known
  // names only grow, so every form below it stays taken.
  std::unordered_map<std::string, std::uint64_t> unique_name_next_;
  CompilerResult<void> report_module_type_errors(std::string_view module_name, std::optional<SourceLocation> loc);
};

// A copy of the named property of a `Function` or `Object` type's shape, else of its "*"
// property; none when the registry has no such shape or the shape has no properties.
std::optional<Type> get_property_type_from_shape(const object_shape::ShapeRegistry& shapes, const Type& type,
                                                 std::string_view property);

// "use" followed by an ASCII capital letter or digit.
bool is_hook_name(std::string_view name);
// Starts with an ASCII capital letter, or is a hook name.
bool is_zoruz_like_name(std::string_view name);

}  // namespace zoruz_compiler_hir::environment
