// MergeReactiveScopesThatInvalidateTogether: fewer memo blocks for scopes that always recompute
// together. A scope nested in a scope with the same dependencies dissolves into it; consecutive
// scopes of one block merge when their dependencies are equal or the later one depends only on
// always-changing outputs of the earlier one, taking the cheap instructions between them along
// when their values are not needed after the merged scope. The merged scope keeps the first
// scope's id and dependencies; its range end, declarations and `merged` list are updated (the
// range through the shared-range helper, so its identifiers follow).
#include "zoruz_compiler/reactive_scopes/merge_reactive_scopes_that_invalidate_together.h"
#include "zoruz_compiler/hir/function_memory.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "support/paged_table.h"
#include "zoruz_compiler/reactive_scopes/visitors.h"

namespace zoruz_compiler_reactive_scopes::merge_scopes {

namespace diag = zoruz_compiler_diagnostics;
namespace v = hir::values;
using hir::DeclarationId;
using hir::EvaluationOrder;
using hir::IdentifierId;
using hir::ReactiveScopeDependency;
using Dependencies = std::vector<ReactiveScopeDependency>;
// The dependencies of the innermost enclosing scope (in the scope record, which outlives the
// walk); null at the top level.
using Enclosing = const Dependencies*;
// The last instruction reading each declaration, by declaration id. A declaration takes its first
// identifier's number, so a flat slot per identifier id holds every declaration of a well-formed
// function (the order plus one, zero for none: a slot fits any order). Ids past them, or past a
// bound (skipped ids count in the arena's size, and may far outnumber the identifiers), go to pages.
class LastUsage {
 public:
  explicit LastUsage(std::size_t identifiers) : flat_(std::min(identifiers, flat_limit), 0) {}
  void record(DeclarationId id, EvaluationOrder order) {
    if (id.value < flat_.size()) [[likely]] {
      auto& slot = flat_[id.value];
      slot = std::max<std::uint64_t>(slot, std::uint64_t{order.value} + 1);
      return;
    }
    auto& last = past_.slot(id.value);
    last = last ? std::max(*last, order) : order;
  }
  std::optional<EvaluationOrder> find(DeclarationId id) const {
    if (id.value < flat_.size()) {
      const std::uint64_t slot = flat_[id.value];
      if (slot == 0) return std::nullopt;
      return EvaluationOrder(static_cast<std::uint32_t>(slot - 1));
    }
    const auto* last = past_.find(id.value);
    return last ? *last : std::nullopt;
  }

 private:
  static constexpr std::size_t flat_limit = std::size_t{1} << 18;
  std::vector<std::uint64_t> flat_;
  support::PagedTable<std::optional<EvaluationOrder>> past_;
};

// Equal lengths, and every entry of `a` names the same input as some entry of `b`.
bool same_dependencies(const Environment& env, const Dependencies& a, const Dependencies& b) {
  if (a.size() != b.size()) return false;
  constexpr std::size_t small = 8;
  if (b.size() <= small) {
    return std::ranges::all_of(a, [&](const ReactiveScopeDependency& x) {
      return std::ranges::any_of(
          b, [&](const ReactiveScopeDependency& y) { return hir::same_dependency(env.identifiers, x, y); });
    });
  }
  hir::FunctionHashSet<ReactiveScopeDependency, hir::DependencyHash, hir::SameDependency> lookup(
      b.begin(), b.end(), b.size(), hir::DependencyHash{&env.identifiers}, hir::SameDependency{&env.identifiers});
  return std::ranges::all_of(a, [&](const ReactiveScopeDependency& x) { return lookup.contains(x); });
}

CompilerResult<const hir::Identifier*> identifier(const Environment& env, IdentifierId id) {
  return env.identifiers.get(id);
}
CompilerResult<DeclarationId> declaration_of(const Environment& env, IdentifierId id) {
  auto ident = identifier(env, id);
  if (!ident) return std::unexpected(std::move(ident.error()));
  return (*ident)->declaration_id;
}

// Values of these types are new objects each time they are computed.
CompilerResult<bool> is_always_invalidating(const Environment& env, IdentifierId id) {
  auto ident = identifier(env, id);
  if (!ident) return std::unexpected(std::move(ident.error()));
  auto type = env.types.get((*ident)->type);
  if (!type) return std::unexpected(std::move(type.error()));
  if ((*type)->is<hir::FunctionType>()) return true;
  if (!(*type)->is<hir::ObjectType>()) return false;
  const auto& shape = *(*type)->shape_id();
  if (!shape) return false;
  for (std::string_view name : {"BuiltInArray", "BuiltInObject", "BuiltInFunction", "BuiltInJsx"}) {
    if (*shape == name) return true;
  }
  return false;
}

// A scope whose outputs change whenever its inputs do: merging a later scope into it loses nothing.
CompilerResult<bool> is_eligible(const Environment& env, const hir::ReactiveScope& scope) {
  if (scope.dependencies.empty()) return true;
  for (const auto& [id, declaration] : scope.declarations) {
    auto always = is_always_invalidating(env, declaration.identifier);
    if (!always || *always) return always;
  }
  return false;
}

class FindLastUsageVisitor : public visitors::ReactiveFunctionVisitor<FindLastUsageVisitor, LastUsage> {
 public:
  explicit FindLastUsageVisitor(const Environment& env) : ReactiveFunctionVisitor(env.functions), env_(env) {}

  std::optional<diag::CompilerError> error;

  // The lookup is inlined here (one per read in the function); only the first failure is kept,
  // and the table is dropped with it.
  void visit_place(EvaluationOrder id, const hir::Place& place, LastUsage& last_usage) {
    auto ident = env_.identifiers.get(place.identifier);
    if (!ident) [[unlikely]] {
      if (!error) error = std::move(ident.error());
      return;
    }
    last_usage.record((*ident)->declaration_id, id);
  }

 private:
  const Environment& env_;
};

class MergeTransform : public visitors::ReactiveFunctionTransform<MergeTransform, Enclosing> {
 public:
  MergeTransform(Environment& env, const LastUsage& last_usage)
      : ReactiveFunctionTransform(env.functions), env_(env), last_usage_(last_usage) {}

  CompilerResult<visitors::TransformResult> transform_scope(ReactiveScopeBlock& block, Enclosing& enclosing) {
    auto scope = env_.scopes.get(block.scope);
    if (!scope) return std::unexpected(std::move(scope.error()));
    Enclosing own = &(*scope)->dependencies;
    if (auto r = visit_block(block.instructions, own); !r) return std::unexpected(std::move(r.error()));
    if (enclosing && same_dependencies(env_, *enclosing, (*scope)->dependencies)) {
      std::vector<ReactiveStatement> statements = std::move(block.instructions);
      return visitors::TransformResult{visitors::transform_results::ReplaceMany{std::move(statements)}};
    }
    return visitors::TransformResult{visitors::transform_results::Keep{}};
  }

  CompilerResult<void> visit_block(ReactiveBlock& block, Enclosing& enclosing) {
    if (auto r = walk_block(block, enclosing); !r) return r;
    auto runs = scan(block);
    if (!runs) return std::unexpected(std::move(runs.error()));
    if (runs->empty()) return {};
    return merge_consecutive_scopes(block, *runs, env_);
  }

 private:
  Environment& env_;
  const LastUsage& last_usage_;
  // What a load temporary or a const copy stands for, across every block of the function, by
  // declaration id.
  support::PagedTable<std::optional<DeclarationId>> temporaries_;

  std::optional<EvaluationOrder> last_use(DeclarationId id) const { return last_usage_.find(id); }
  std::optional<DeclarationId> temporary_source(DeclarationId id) const {
    const auto* source = temporaries_.find(id.value);
    return source ? *source : std::nullopt;
  }

  CompilerResult<std::vector<MergeCandidate>> scan(const ReactiveBlock& block) {
    std::vector<MergeCandidate> finished;
    std::optional<MergeCandidate> current;
    const auto close = [&] {
      if (current && current->to > current->from + 1) finished.push_back(std::move(*current));
      current.reset();
    };
    for (std::size_t i = 0; i < block.size(); ++i) {
      const auto& stmt = block[i];
      if (const auto* scope_block = std::get_if<ReactiveScopeBlock>(&stmt)) {
        if (auto r = scan_scope(*scope_block, i, current, close); !r) return std::unexpected(std::move(r.error()));
        continue;
      }
      const auto* instruction = std::get_if<ReactiveInstruction>(&stmt);
      const auto* value = instruction ? std::get_if<hir::InstructionValue>(&instruction->value) : nullptr;
      if (value == nullptr) {
        close();  // a terminal, a pruned scope or a value-block form
        continue;
      }
      auto r = scan_instruction(*instruction, *value, current, close);
      if (!r) return std::unexpected(std::move(r.error()));
    }
    close();
    return finished;
  }

  template <class Close>
  CompilerResult<void> scan_instruction(const ReactiveInstruction& instruction, const hir::InstructionValue& value,
                                        std::optional<MergeCandidate>& current, Close& close) {
    const bool cheap =
        std::holds_alternative<v::LoadLocal>(value) || std::holds_alternative<v::Primitive>(value) ||
        std::holds_alternative<v::JSXText>(value) || std::holds_alternative<v::BinaryExpression>(value) ||
        std::holds_alternative<v::UnaryExpression>(value) || std::holds_alternative<v::PropertyLoad>(value) ||
        std::holds_alternative<v::ComputedLoad>(value) || std::holds_alternative<v::LoadGlobal>(value) ||
        std::holds_alternative<v::TemplateLiteral>(value);
    if (cheap) {
      if (!current || !instruction.lvalue) return {};
      auto target = declaration_of(env_, instruction.lvalue->identifier);
      if (!target) return std::unexpected(std::move(target.error()));
      current->lvalues.push_back(*target);
      if (const auto* load = std::get_if<v::LoadLocal>(&value)) {
        auto source = declaration_of(env_, load->place.identifier);
        if (!source) return std::unexpected(std::move(source.error()));
        temporaries_.slot(target->value) = *source;
      }
      return {};
    }
    const auto* store = std::get_if<v::StoreLocal>(&value);
    if (store == nullptr) {
      close();
      return {};
    }
    if (!current) return {};
    if (store->lvalue.kind != hir::InstructionKind::Const) {
      close();
      return {};
    }
    if (instruction.lvalue) {
      auto own = declaration_of(env_, instruction.lvalue->identifier);
      if (!own) return std::unexpected(std::move(own.error()));
      current->lvalues.push_back(*own);
    }
    auto target = declaration_of(env_, store->lvalue.place.identifier);
    if (!target) return std::unexpected(std::move(target.error()));
    auto source = declaration_of(env_, store->value.identifier);
    if (!source) return std::unexpected(std::move(source.error()));
    current->lvalues.push_back(*target);
    const auto through = temporary_source(*source);
    temporaries_.slot(target->value) = through ? *through : *source;
    return {};
  }

  template <class Close>
  CompilerResult<void> scan_scope(const ReactiveScopeBlock& block, std::size_t index,
                                  std::optional<MergeCandidate>& current, Close& close) {
    auto next = env_.scopes.get(block.scope);
    if (!next) return std::unexpected(std::move(next.error()));
    auto& n = **next;
    if (current) {
      auto first = env_.scopes.get(current->scope);
      if (!first) return std::unexpected(std::move(first.error()));
      auto& s = **first;
      auto joins = can_merge(s, n, *current);
      if (!joins) return std::unexpected(std::move(joins.error()));
      if (*joins) {
        s.range.end = std::max(s.range.end, n.range.end);
        env_.write_shared_range(s.range);
        for (const auto& [id, declaration] : n.declarations) s.set_declaration(id, declaration);
        if (auto r = drop_declarations_used_before(s); !r) return r;
        current->to = index + 1;
        current->lvalues.clear();
        auto eligible = is_eligible(env_, n);
        if (!eligible) return std::unexpected(std::move(eligible.error()));
        if (!*eligible) close();
        return {};
      }
    }
    close();
    auto eligible = is_eligible(env_, n);
    if (!eligible) return std::unexpected(std::move(eligible.error()));
    if (*eligible) current = MergeCandidate{block.scope, index, index + 1, {}};
    return {};
  }

  // Declarations last read before the merged scope ends are no longer needed outside it.
  CompilerResult<void> drop_declarations_used_before(hir::ReactiveScope& scope) {
    decltype(scope.declarations) kept;
    kept.reserve(scope.declarations.size());
    for (const auto& [id, declaration] : scope.declarations) {
      auto declared = declaration_of(env_, declaration.identifier);
      if (!declared) return std::unexpected(std::move(declared.error()));
      const auto last = last_use(*declared);
      if (last && *last < scope.range.end) continue;
      kept.insert({id, declaration});
    }
    scope.declarations = std::move(kept);
    return {};
  }

  CompilerResult<bool> can_merge(const hir::ReactiveScope& s, const hir::ReactiveScope& n,
                                 const MergeCandidate& candidate) {
    if (!s.reassignments.empty() || !n.reassignments.empty()) return false;
    auto inputs = invalidates_with(s, n);
    if (!inputs || !*inputs) return inputs;
    for (const auto id : candidate.lvalues) {
      const auto last = last_use(id);
      if (last && !(*last < n.range.end)) return false;
    }
    return true;
  }

  // Whether `n` recomputes exactly when `s` does.
  CompilerResult<bool> invalidates_with(const hir::ReactiveScope& s, const hir::ReactiveScope& n) {
    if (same_dependencies(env_, s.dependencies, n.dependencies)) return true;
    // `n` reads exactly the outputs of `s` (lists of unequal length never match, so the outputs
    // are listed only when the lengths agree).
    if (n.dependencies.size() == s.declarations.size()) {
      Dependencies outputs;
      outputs.reserve(s.declarations.size());
      for (const auto& [id, declaration] : s.declarations)
        outputs.push_back(ReactiveScopeDependency{declaration.identifier, false, {}, std::nullopt});
      if (same_dependencies(env_, n.dependencies, outputs)) return true;
    }
    if (n.dependencies.empty() || s.declarations.empty()) return false;
    hir::FunctionHashSet<DeclarationId> declared;
    for (const auto& [id, declaration] : s.declarations) {
      auto declared_id = declaration_of(env_, declaration.identifier);
      if (!declared_id) return std::unexpected(std::move(declared_id.error()));
      declared.insert(*declared_id);
    }
    for (const auto& dependency : n.dependencies) {
      if (!dependency.path.empty()) return false;
      auto always = is_always_invalidating(env_, dependency.identifier);
      if (!always) return always;
      if (!*always) return false;
      auto id = declaration_of(env_, dependency.identifier);
      if (!id) return std::unexpected(std::move(id.error()));
      if (declared.contains(*id)) continue;
      const auto through = temporary_source(*id);
      if (!through || !declared.contains(*through)) return false;
    }
    return true;
  }
};

CompilerResult<void> merge_consecutive_scopes(ReactiveBlock& block, const std::vector<MergeCandidate>& runs,
                                              Environment& env) {
  // Rebuilt in place: `write` trails the read position, so each kept statement moves down at most
  // once (and not at all before the first run), and a run's first scope takes the rest of the run
  // where it stands before moving down itself.
  std::size_t write = 0;
  std::size_t index = 0;
  const auto keep = [&](std::size_t from) {
    if (write != from) block[write] = std::move(block[from]);
    ++write;
  };
  for (const auto& run : runs) {
    for (; index < run.from; ++index) keep(index);
    auto* first = run.from < block.size() ? std::get_if<ReactiveScopeBlock>(&block[run.from]) : nullptr;
    if (first == nullptr) {
      return std::unexpected(diag::CompilerError::from_diagnostic(
          make_invariant_error("MergeConsecutiveScopes: Expected scope at starting index")));
    }
    auto scope = env.scopes.get(first->scope);
    if (!scope) return std::unexpected(std::move(scope.error()));
    const std::size_t end = std::min(run.to, block.size());
    std::size_t total = first->instructions.size();
    for (std::size_t i = run.from + 1; i < end; ++i) {
      const auto* later = std::get_if<ReactiveScopeBlock>(&block[i]);
      total += later ? later->instructions.size() : 1;
    }
    first->instructions.reserve(total);
    for (std::size_t i = run.from + 1; i < end; ++i) {
      if (auto* later = std::get_if<ReactiveScopeBlock>(&block[i])) {
        for (auto& stmt : later->instructions) first->instructions.push_back(std::move(stmt));
        (*scope)->merged.push_back(later->scope);
      } else {
        first->instructions.push_back(std::move(block[i]));
      }
    }
    keep(run.from);
    index = std::max(index, run.to);
  }
  for (; index < block.size(); ++index) keep(index);
  block.erase(block.begin() + static_cast<std::ptrdiff_t>(write), block.end());
  return {};
}

}  // namespace zoruz_compiler_reactive_scopes::merge_scopes

namespace zoruz_compiler_reactive_scopes {

CompilerResult<void> merge_reactive_scopes_that_invalidate_together(ReactiveFunction& fn, Environment& env) {
  // The pass's tables live in memory of its own, given back when it returns.
  const zoruz_compiler_hir::FunctionMemoryScope memory;
  using namespace merge_scopes;
  LastUsage last_usage(env.identifiers.size());
  FindLastUsageVisitor find(env);
  find.visit_block(fn.body, last_usage);
  if (find.error) return std::unexpected(std::move(*find.error));
  MergeTransform merge(env, last_usage);
  Enclosing top = nullptr;
  return merge.visit_block(fn.body, top);
}

}  // namespace zoruz_compiler_reactive_scopes
