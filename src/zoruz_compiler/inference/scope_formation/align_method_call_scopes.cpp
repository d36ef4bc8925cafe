// AlignMethodCallScopes: a method call's result and the property load that fetched its method are
// memoised together. Where both have scopes the two scopes merge (the call's scope is the root and
// its range covers both); where only the call has one, the property joins it; where only the
// property has one, the property loses it. Nested functions are aligned first, each on its own.
// Identifiers sharing a root's range identity keep that range; other ranges are left as they are.
#include <optional>
#include <unordered_map>

#include "zoruz_compiler/inference/inference.h"
#include "zoruz_compiler/inference/scope_formation/disjoint_set.h"
#include "zoruz_compiler/inference/scope_formation/scope_alignment.h"

namespace zoruz_compiler_inference {

namespace align_method_calls {

namespace hir = zoruz_compiler_hir;
using hir::IdentifierId;
using hir::ScopeId;

CompilerResult<void> align_function(HirFunction& fn, Environment& env) {
  DisjointSet<ScopeId> set;
  // Property identifiers whose scope becomes the call's (or none).
  std::unordered_map<IdentifierId, std::optional<ScopeId>> property_scopes;
  for (const auto& [block_id, block] : fn.body.blocks) {
    for (hir::InstructionId index : block.instructions) {
      auto instruction = hir::get_instruction(fn, index);
      if (!instruction) return std::unexpected(std::move(instruction.error()));
      const auto* call = std::get_if<hir::values::MethodCall>(&(*instruction)->value);
      if (!call) continue;
      auto result = env.identifiers.get((*instruction)->lvalue.identifier);
      if (!result) return std::unexpected(std::move(result.error()));
      auto property = env.identifiers.get(call->property.identifier);
      if (!property) return std::unexpected(std::move(property.error()));
      const std::optional<ScopeId> call_scope = (*result)->scope;
      const std::optional<ScopeId> property_scope = (*property)->scope;
      if (call_scope && property_scope)
        set.union_all({*call_scope, *property_scope});
      else if (call_scope)
        property_scopes[call->property.identifier] = call_scope;
      else if (property_scope)
        property_scopes[call->property.identifier] = std::nullopt;
    }
  }
  if (auto r = scope_alignment::merge_scope_ranges(set, env); !r) return r;
  // Each lvalue follows its mapping, or its scope's root; its own range stays.
  for (const auto& [block_id, block] : fn.body.blocks) {
    for (hir::InstructionId index : block.instructions) {
      auto instruction = hir::get_instruction(fn, index);
      if (!instruction) return std::unexpected(std::move(instruction.error()));
      auto identifier = env.identifiers.get((*instruction)->lvalue.identifier);
      if (!identifier) return std::unexpected(std::move(identifier.error()));
      auto& scope = (*identifier)->scope;
      if (auto mapped = property_scopes.find((*identifier)->id); mapped != property_scopes.end())
        scope = mapped->second;
      else if (scope && set.contains(*scope))
        scope = set.find(*scope);
    }
  }
  return {};
}

}  // namespace align_method_calls

CompilerResult<void> align_method_call_scopes(HirFunction& fn, Environment& env) {
  return scope_alignment::for_each_function_deepest_first(
      fn, env, [&](HirFunction& each) { return align_method_calls::align_function(each, env); });
}

}  // namespace zoruz_compiler_inference
