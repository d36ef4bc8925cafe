// ValidatePreservedManualMemoization: every manual memo block must survive compilation: its written
// dependencies are complete when it starts, the scopes inside it depend only on what it lists, and
// its value is memoised by a scope that survived. Losses are recorded on the environment.
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "support/ordered_map.h"
#include "zoruz_compiler/hir/function_memory.h"
#include "zoruz_compiler/reactive_scopes/visitors.h"
#include "zoruz_compiler/validation/validation.h"

namespace zoruz_compiler_validation {

namespace preserved_manual_memoization {

namespace diag = zoruz_compiler_diagnostics;
namespace hir = zoruz_compiler_hir;
namespace rs = zoruz_compiler_reactive_scopes;
namespace v = zoruz_compiler_hir::values;
using hir::DeclarationId;
using hir::IdentifierId;
using hir::ManualMemoDependency;
using hir::Place;
using Loc = std::optional<diag::SourceLocation>;

// Ends in a space so a sentence can be appended directly; validate_inferred_dep trims that space
// again when nothing follows.
constexpr const char* SKIPPED =
    "Razoz Edavadur has skipped optimizing this component because the existing manual memoization could not be "
    "preserved. ";

// How far an inferred dependency is from a written one; two results merge to the larger.
enum class CompareDependencyResult : std::uint8_t { Ok, RootDifference, PathDifference, Subpath, RefAccessDifference };

// Lives from a StartMemoize to the next FinishMemoize. visit_instruction fills it by position, so
// a new or moved field must be matched in that initializer.
struct ManualMemoBlockState {
  // Empty optional means no list was written: visit_scope then skips the dependency comparison,
  // though finish_memo still checks the value. A present but empty list is different, since no
  // inferred dependency can match it.
  std::optional<std::vector<ManualMemoDependency>> deps_from_source{};
  Loc loc{};
  // Declarations made or stored to inside the block. A scope that depends on one of them is not
  // reading an outside input, so validate_inferred_dep exempts it.
  zoruz_compiler_hir::FunctionHashSet<DeclarationId> decls{};
  // Values assigned to a declaration inside the block, in assignment order.
  zoruz_compiler_hir::FunctionHashMap<DeclarationId, tsl::ordered_set<IdentifierId>> reassignments{};
  // Compared with the id on the FinishMemoize; on a mismatch the value is not checked.
  std::uint32_t manual_memo_id = 0;
  // The written dependencies by the hash of their root and whole path, so that an inferred
  // dependency finds the written ones it may equal or extend without a scan of all of them.
  std::unordered_multimap<std::size_t, std::size_t> source_index{};
};

// Carried through the whole walk in program order. The scope sets only grow, so membership means
// that the scope ended before the current point.
struct State {
  // Scopes that survived and have been walked to their end, together with the ids merged into
  // them.
  zoruz_compiler_hir::FunctionHashSet<hir::ScopeId> scopes{};
  // Pruned scopes that have ended. They count as complete for a written dependency at block start,
  // but not as memoization for the block's value.
  zoruz_compiler_hir::FunctionHashSet<hir::ScopeId> pruned_scopes{};
  // What an identifier stands for when it turns up as a scope dependency; validate_inferred_dep
  // appends the dependency's own path to this entry.
  zoruz_compiler_hir::FunctionHashMap<IdentifierId, ManualMemoDependency> temporaries{};
  std::optional<ManualMemoBlockState> memo_block{};
};

// The location goes on the single detail, which is what points the message at the source.
CompilerDiagnostic preserve_error(std::string description, Loc loc, std::string message) {
  CompilerDiagnostic diagnostic{diag::ErrorCategory::PreserveManualMemo,
                                "Existing memoization could not be preserved",
                                std::move(description),
                                {},
                                std::nullopt};
  return std::move(diagnostic)
      .with_detail(diag::DiagnosticErrorDetail{std::move(loc), std::move(message), std::nullopt});
}

std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// The seeds 1 and 2 keep locals apart from globals. The hash uses just what compare_deps tests for
// a root, the identifier of a local or the name of a global; the two must stay in step or the
// index lookup would miss equal roots.
std::size_t root_hash(const ManualMemoDependency& dependency) {
  if (const auto* local = std::get_if<hir::ManualMemoNamedLocal>(&dependency.root))
    return mix(1, std::hash<std::uint32_t>{}(local->value.identifier.value));
  return mix(2, std::hash<std::string>{}(std::get<hir::ManualMemoGlobal>(dependency.root).identifier_name));
}

// Extends the hash of a root and a path prefix by one step; dependencies whose roots and paths
// compare equal hash alike.
std::size_t prefix_hash(std::size_t seed, const hir::DependencyPathEntry& step) {
  // The optional flag is part of the hash because compare_deps treats a.b and a?.b as different
  // paths.
  return mix(mix(seed, hir::property_hash(step.property)), step.optional ? 1 : 0);
}

// Matches at any depth of the path, and only for string properties; a property of another kind is
// passed over.
bool path_has_current(const std::vector<hir::DependencyPathEntry>& path) {
  return std::ranges::any_of(path, [](const hir::DependencyPathEntry& step) {
    const auto* text = std::get_if<std::string>(&step.property.value);
    return text != nullptr && *text == "current";
  });
}

// The order of arguments matters. Inferred a.b.c against written a.b is Ok, because the written
// one covers it; inferred a against written a.b is Subpath; a.b against a.c is PathDifference;
// inferred ref.current against written ref is RefAccessDifference.
CompareDependencyResult compare_deps(const ManualMemoDependency& inferred, const ManualMemoDependency& source) {
  const auto* inferred_local = std::get_if<hir::ManualMemoNamedLocal>(&inferred.root);
  const auto* source_local = std::get_if<hir::ManualMemoNamedLocal>(&source.root);
  // A local and a global never share a root, even if their names agree.
  const bool same_root = inferred_local != nullptr && source_local != nullptr
                             ? inferred_local->value.identifier == source_local->value.identifier
                             : inferred_local == nullptr && source_local == nullptr &&
                                   std::get<hir::ManualMemoGlobal>(inferred.root).identifier_name ==
                                       std::get<hir::ManualMemoGlobal>(source.root).identifier_name;
  if (!same_root) return CompareDependencyResult::RootDifference;
  // Only the common length is compared here; which side is longer is judged after the loop.
  const auto shared = std::min(inferred.path.size(), source.path.size());
  for (std::size_t i = 0; i < shared; ++i) {
    const auto& a = inferred.path[i];
    const auto& b = source.path[i];
    if (!hir::same_property(a.property, b.property) || a.optional != b.optional)
      return CompareDependencyResult::PathDifference;
  }
  const bool inferred_current = path_has_current(inferred.path);
  // The shared steps all matched, so equal length means equal paths. This comes before the ref
  // test, so ref.current written and ref.current inferred is Ok.
  if (inferred.path.size() == source.path.size()) return CompareDependencyResult::Ok;
  // A longer inferred path is more specific than the written one and is accepted, unless it goes
  // through current.
  if (inferred.path.size() > source.path.size() && !inferred_current) return CompareDependencyResult::Ok;
  // What is left is an inferred path that is shorter, or longer through current. Written
  // ref.current with inferred ref also lands on the ref result, through the second test.
  return inferred_current || path_has_current(source.path) ? CompareDependencyResult::RefAccessDifference
                                                           : CompareDependencyResult::Subpath;
}

// Steps .b and ?.c print as ".b?.c"; an empty path prints as nothing, so the caller can always
// append the result to a root name.
std::string print_path(const std::vector<hir::DependencyPathEntry>& path) {
  std::string out;
  for (const auto& step : path) {
    out += step.optional ? "?." : ".";
    out += hir::display(step.property);
  }
  return out;
}

// Carries the checks out during one ordered walk: instructions open and close the memo block, the
// end of a scope compares its dependencies with the open block, and the finish looks up which
// scopes have ended by then.
class ManualMemoVisitor : public rs::visitors::ReactiveFunctionVisitor<ManualMemoVisitor, State> {
 public:
  explicit ManualMemoVisitor(Environment& env) : ReactiveFunctionVisitor(env.functions), env_(env) {}

  // Also called from record_deps_in_value for the instructions of a sequence, so memo markers
  // nested in an expression are handled like those at block level.
  void visit_instruction(const rs::ReactiveInstruction& instruction, State& state) {
    // Runs before the block is opened or closed below, so a StartMemoize's own result is not
    // counted as declared by its block.
    record_temporaries(instruction, state);
    const auto* value = std::get_if<hir::InstructionValue>(&instruction.value);
    // Compound values such as logical or conditional expressions end here; record_temporaries has
    // already gone through their parts.
    if (value == nullptr) return;
    auto& block = state.memo_block;
    if (const auto* store = std::get_if<v::StoreLocal>(value)) {
      // Keyed by declaration rather than identifier, so several assignments to one variable gather
      // in one set for finish_memo.
      if (block && store->lvalue.kind == hir::InstructionKind::Reassign)
        block->reassignments[declaration_of(store->lvalue.place.identifier)].insert(store->value.identifier);
    } else if (const auto* load = std::get_if<v::LoadLocal>(value)) {
      // A load from a scoped place into an unscoped result hides the scope from finish_memo. With
      // x in scope 3 and an unscoped t loaded from x, x is filed under t's declaration, so
      // finishing on t checks scope 3.
      if (block && instruction.lvalue && scope_of(load->place.identifier) && !scope_of(instruction.lvalue->identifier))
        block->reassignments[declaration_of(instruction.lvalue->identifier)].insert(load->place.identifier);
    } else if (const auto* start = std::get_if<v::StartMemoize>(value)) {
      // Only one block is open at a time, so a start inside an open block is ignored. A start with
      // invalid dependencies opens nothing, and its finish then finds no block to check.
      if (block || start->has_invalid_deps) return;
      block = ManualMemoBlockState{start->deps, instruction.loc, {}, {}, start->manual_memo_id, {}};
      if (!start->deps) return;
      for (std::size_t i = 0; i < start->deps->size(); ++i) {
        const auto& dep = (*start->deps)[i];
        std::size_t key = root_hash(dep);
        for (const auto& step : dep.path) key = prefix_hash(key, step);
        // The value is a position in the dependency list. Duplicates and colliding hashes may
        // share a key, which is why lookups confirm with compare_deps.
        block->source_index.emplace(key, i);
      }
      for (const auto& dep : *start->deps) {
        const auto* local = std::get_if<hir::ManualMemoNamedLocal>(&dep.root);
        if (local == nullptr) continue;
        const auto scope = scope_of(local->value.identifier);
        // A local whose scope has not ended yet is still being built when the block starts.
        // Globals and locals without a scope cannot fail this test.
        if (scope && !state.scopes.contains(*scope) && !state.pruned_scopes.contains(*scope)) {
          env_.record_diagnostic(preserve_error(std::string(SKIPPED) +
                                                    "This dependency may be mutated later, which could cause the "
                                                    "value to change unexpectedly",
                                                local->value.loc, "This dependency may be modified later"));
        }
      }
    } else if (const auto* finish = std::get_if<v::FinishMemoize>(value)) {
      // A finish with no open block is ignored, as happens after a start that was refused.
      if (block) finish_memo(*finish, state);
    }
  }

  void visit_scope(const rs::ReactiveScopeBlock& scope_block, State& state) {
    // The contents come first. If this scope encloses the whole memo block, the block has closed
    // by the time the walk returns, so only scopes that end while the block is open are compared.
    walk_scope(scope_block, state);
    auto scope = env_.scopes.get(scope_block.scope);
    if (state.memo_block && state.memo_block->deps_from_source && scope) {
      for (const auto& dependency : (*scope)->dependencies) validate_inferred_dep(dependency, state);
    }
    // Added only after the walk, so code inside the scope still sees it as unfinished.
    state.scopes.insert(scope_block.scope);
    // Identifiers may still carry the id of a scope merged into this one; without these ids their
    // values would be reported as not memoized.
    if (scope) state.scopes.insert((*scope)->merged.begin(), (*scope)->merged.end());
  }

  // Dependencies are not compared here, and the id stays out of the surviving set, so a block
  // value that belongs to this scope is reported by finish_memo.
  void visit_pruned_scope(const rs::PrunedReactiveScopeBlock& scope_block, State& state) {
    walk_pruned_scope(scope_block, state);
    state.pruned_scopes.insert(scope_block.scope);
  }

  // Terminals are walked for their blocks only; their tests and loop values are not visited.
  void visit_value(hir::EvaluationOrder, const rs::ReactiveValue&, State&) {}

 private:
  Environment& env_;

  // Null for an id the environment does not know; the helpers below each turn that into a neutral
  // answer.
  const hir::Identifier* identifier(IdentifierId id) const {
    auto found = env_.identifiers.get(id);
    return found ? *found : nullptr;
  }
  // Empty both for an unknown identifier and for one that has no scope.
  std::optional<hir::ScopeId> scope_of(IdentifierId id) const {
    const auto* ident = identifier(id);
    return ident == nullptr ? std::nullopt : ident->scope;
  }
  // An unknown identifier falls back to a declaration with its own number, so it can still serve
  // as a key.
  DeclarationId declaration_of(IdentifierId id) const {
    const auto* ident = identifier(id);
    return ident == nullptr ? DeclarationId{id.value} : ident->declaration_id;
  }
  bool is_named(IdentifierId id) const {
    const auto* ident = identifier(id);
    return ident != nullptr && ident->name && ident->name->kind == hir::IdentifierName::Kind::Named;
  }
  // False for a value without a scope: there was nothing to memoize. A scope that is pruned or
  // still open makes it true.
  bool is_unmemoized(IdentifierId id, const State& state) const {
    const auto scope = scope_of(id);
    return scope && !state.scopes.contains(*scope);
  }

  static ManualMemoDependency local_dependency(const Place& place) {
    return ManualMemoDependency{hir::ManualMemoNamedLocal{place, false}, {}, place.loc};
  }

  // Handles nested values before the result itself, so that by the time an instruction is recorded
  // its parts are too.
  void record_temporaries(const rs::ReactiveInstruction& instruction, State& state) {
    if (!instruction.lvalue) {
      record_deps_in_value(instruction.value, state);
      return;
    }
    const auto& lvalue = *instruction.lvalue;
    // The first record stands, and the nested values of an instruction whose result is already
    // known are not walked again.
    if (state.temporaries.contains(lvalue.identifier)) return;
    if (state.memo_block && is_named(lvalue.identifier))
      state.memo_block->decls.insert(declaration_of(lvalue.identifier));
    record_deps_in_value(instruction.value, state);
    // The result is its own root with an empty path, so a later dependency on it with path .b is
    // read as the result followed by .b.
    state.temporaries.insert_or_assign(lvalue.identifier, local_dependency(lvalue));
  }

  // Recurses through compound values down to plain instruction values, where stores are picked up.
  void record_deps_in_value(const rs::ReactiveValue& value, State& state) {
    std::visit(
        [&](const auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, rs::values::LogicalExpression>) {
            record_deps_in_value(*node.left, state);
            record_deps_in_value(*node.right, state);
          } else if constexpr (std::is_same_v<T, rs::values::ConditionalExpression>) {
            record_deps_in_value(*node.test, state);
            record_deps_in_value(*node.consequent, state);
            record_deps_in_value(*node.alternate, state);
          } else if constexpr (std::is_same_v<T, rs::values::SequenceExpression>) {
            // Goes through visit_instruction, not just the recording, so that loads, reassignments
            // and memo markers in the sequence take effect in order.
            for (const auto& instruction : node.instructions) visit_instruction(instruction, state);
            record_deps_in_value(*node.value, state);
          } else if constexpr (std::is_same_v<T, rs::values::OptionalExpression>) {
            record_deps_in_value(*node.value, state);
          } else {
            record_stored_targets(node, state);
          }
        },
        static_cast<const rs::ReactiveValue::variant&>(value));
  }

  // The targets of a store or destructuring inside a block are declared by the block.
  void record_stored_targets(const hir::InstructionValue& value, State& state) {
    if (!state.memo_block) return;
    if (!std::holds_alternative<v::StoreLocal>(value) && !std::holds_alternative<v::StoreContext>(value) &&
        !std::holds_alternative<v::Destructure>(value))
      return;
    for (const auto& target : hir::visitors::each_instruction_value_lvalue(value)) {
      // Unnamed targets are declared too, but only named ones get an entry in the temporaries.
      state.memo_block->decls.insert(declaration_of(target.identifier));
      if (is_named(target.identifier)) state.temporaries.insert_or_assign(target.identifier, local_dependency(target));
    }
  }

  void finish_memo(const v::FinishMemoize& finish, State& state) {
    // The block is taken out and closed before any check, so it is closed even when the early
    // return below is taken.
    auto block = std::move(*state.memo_block);
    state.memo_block.reset();
    if (block.manual_memo_id != finish.manual_memo_id || finish.pruned) return;
    const auto decl = finish.decl.identifier;
    // By default the finished value itself is checked. If it has no scope, the values assigned to
    // its declaration stand in for it: a result set to p in one branch and q in another is checked
    // as p and q.
    std::vector<IdentifierId> candidates{decl};
    if (!scope_of(decl)) {
      auto reassigned = block.reassignments.find(declaration_of(decl));
      if (reassigned != block.reassignments.end())
        candidates.assign(reassigned->second.begin(), reassigned->second.end());
    }
    // Each failing candidate gives its own diagnostic, all at the location of the finished
    // declaration.
    for (const auto candidate : candidates) {
      if (!is_unmemoized(candidate, state)) continue;
      env_.record_diagnostic(
          preserve_error(std::string(SKIPPED) + "This value was memoized in source but not in compilation output",
                         finish.decl.loc, "Could not preserve existing memoization"));
    }
  }

  // Used for messages only; a local without a name prints as "[unnamed]".
  std::string print_source(const ManualMemoDependency& dependency) const {
    if (const auto* global = std::get_if<hir::ManualMemoGlobal>(&dependency.root))
      return global->identifier_name + print_path(dependency.path);
    const auto* ident = identifier(std::get<hir::ManualMemoNamedLocal>(dependency.root).value.identifier);
    const std::string root = ident != nullptr && ident->name ? ident->name->value : "[unnamed]";
    return root + print_path(dependency.path);
  }

  // Needs an open block with a written list, which visit_scope has tested; both are dereferenced
  // without a check.
  void validate_inferred_dep(const hir::ReactiveScopeDependency& dependency, State& state) {
    auto& block = *state.memo_block;
    ManualMemoDependency normalized;
    if (auto temporary = state.temporaries.find(dependency.identifier); temporary != state.temporaries.end()) {
      normalized = temporary->second;
      // The recorded path comes first: an entry for x with an empty path and a dependency path .b
      // give x.b.
      normalized.path.insert(normalized.path.end(), dependency.path.begin(), dependency.path.end());
    } else if (!is_named(dependency.identifier)) {
      // An unnamed identifier with no record cannot be tied to anything in the source, so it is
      // not judged.
      return;
    } else {
      // A named identifier never recorded during the walk becomes a root of its own.
      normalized = ManualMemoDependency{
          hir::ManualMemoNamedLocal{
              Place{dependency.identifier, hir::Effect::Read, dependency.reactive, dependency.loc}, false},
          dependency.path, dependency.loc};
    }
    if (const auto* local = std::get_if<hir::ManualMemoNamedLocal>(&normalized.root);
        local != nullptr && block.decls.contains(declaration_of(local->value.identifier)))
      return;
    // A written dependency that matches is one whose root and path are a prefix of the inferred
    // one's: look those up first, and compare with every written dependency only on a mismatch.
    {
      std::size_t key = root_hash(normalized);
      // For an inferred a.b.c the keys tried are those of a, a.b and a.b.c; a written a.b is found
      // on the second round.
      for (std::size_t length = 0;; ++length) {
        auto [first, last] = block.source_index.equal_range(key);
        for (auto it = first; it != last; ++it) {
          if (compare_deps(normalized, (*block.deps_from_source)[it->second]) == CompareDependencyResult::Ok) return;
        }
        // Leaves after the full path has been tried and before path[length] would read past the
        // end.
        if (length == normalized.path.size()) break;
        key = prefix_hash(key, normalized.path[length]);
      }
    }
    // Stays empty when the written list is empty, which selects the "not present in source"
    // wording below.
    std::optional<CompareDependencyResult> merged;
    for (const auto& source : *block.deps_from_source) {
      const auto result = compare_deps(normalized, source);
      if (result == CompareDependencyResult::Ok) return;
      // The largest result wins, so the order of the enumerators decides the message. For inferred
      // a against written a.b and c, Subpath beats RootDifference, and the message speaks of a
      // less specific property.
      merged = merged ? std::max(*merged, result) : result;
    }
    std::string sentence;
    // The named case alone gets this sentence; the test also guarantees the identifier and name
    // dereferenced when it is built.
    if (is_named(dependency.identifier)) {
      std::string sources;
      for (const auto& source : *block.deps_from_source)
        sources += (sources.empty() ? "" : ", ") + print_source(source);
      const char* tail = "Inferred dependency not present in source";
      if (merged == CompareDependencyResult::RootDifference || merged == CompareDependencyResult::PathDifference)
        tail = "Inferred different dependency than source";
      else if (merged == CompareDependencyResult::Subpath)
        tail = "Inferred less specific property than source";
      else if (merged == CompareDependencyResult::RefAccessDifference)
        tail = "Differences in ref.current access";
      sentence = "The inferred dependency was `" + identifier(dependency.identifier)->name->value +
                 print_path(dependency.path) + "`, but the source dependencies were [" + sources + "]. " + tail;
    }
    // When the sentence is empty the text ends in a space, which the loop below removes.
    std::string description = std::string(SKIPPED) +
                              "The inferred dependencies did not match the manually specified dependencies, which "
                              "could cause the value to change more or less frequently than expected. " +
                              sentence;
    while (!description.empty() && description.back() == ' ') description.pop_back();
    // Reported at the start of the memo block, since the mismatch concerns its dependency list as
    // a whole.
    env_.record_diagnostic(
        preserve_error(std::move(description), block.loc, "Could not preserve existing manual memoization"));
  }
};

}  // namespace preserved_manual_memoization

PassResult validate_preserved_manual_memoization(ReactiveFunction& fn, Environment& env) {
  // The pass's tables live in memory of its own, given back when it returns.
  const zoruz_compiler_hir::FunctionMemoryScope memory;
  // Declared after the memory scope so that it is destroyed first, while the memory its tables use
  // is still held.
  preserved_manual_memoization::State state;
  preserved_manual_memoization::ManualMemoVisitor(env).visit_block(fn.body, state);
  // The result carries no findings; they were recorded on the environment during the walk.
  return {};
}

}  // namespace zoruz_compiler_validation
