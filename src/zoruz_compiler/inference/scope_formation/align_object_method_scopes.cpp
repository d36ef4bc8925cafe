// AlignObjectMethodScopes: an object literal and the object methods written inside it are
// memoised together. Each method's scope merges with the literal's (the method's scope is the
// root and its range covers both); nested functions are aligned first, each on its own. Only
// methods created earlier in block order are found. In client output both always have a scope;
// server-rendering output builds no scopes, so a pair without one is left alone there.
#include <unordered_map>
#include <unordered_set>

#include "zoruz_compiler/inference/inference.h"
#include "zoruz_compiler/inference/scope_formation/disjoint_set.h"
#include "zoruz_compiler/inference/scope_formation/scope_alignment.h"

namespace zoruz_compiler_inference {

namespace align_object_methods {

namespace hir = zoruz_compiler_hir;
namespace diag = zoruz_compiler_diagnostics;
using hir::IdentifierId;
using hir::ScopeId;

CompilerResult<void> align_function(HirFunction& fn, Environment& env) {
  DisjointSet<ScopeId> set;
  std::unordered_set<IdentifierId> methods;
  const bool without_scopes = env.output_mode == hir::environment::CompilerOutputMode::Ssr;
  for (const auto& [block_id, block] : fn.body.blocks) {
    for (hir::InstructionId index : block.instructions) {
      auto instruction = hir::get_instruction(fn, index);
      if (!instruction) return std::unexpected(std::move(instruction.error()));
      const auto& value = (*instruction)->value;
      if (std::holds_alternative<hir::values::ObjectMethod>(value)) {
        methods.insert((*instruction)->lvalue.identifier);
        continue;
      }
      const auto* object = std::get_if<hir::values::ObjectExpression>(&value);
      if (!object) continue;
      for (const auto& property : object->properties) {
        const hir::Place& place = std::holds_alternative<hir::ObjectProperty>(property)
                                      ? std::get<hir::ObjectProperty>(property).place
                                      : std::get<hir::SpreadPlace>(property).place;
        if (!methods.contains(place.identifier)) continue;
        auto method = env.identifiers.get(place.identifier);
        if (!method) return std::unexpected(std::move(method.error()));
        auto literal = env.identifiers.get((*instruction)->lvalue.identifier);
        if (!literal) return std::unexpected(std::move(literal.error()));
        const std::optional<ScopeId> method_scope = (*method)->scope;
        const std::optional<ScopeId> literal_scope = (*literal)->scope;
        if (!method_scope || !literal_scope) {
          if (without_scopes) continue;
          return std::unexpected(diag::internal_error(
              "Internal error: Expected all ObjectExpressions and ObjectMethods to have non-null scope.",
              (*instruction)->loc));
        }
        set.union_all({*method_scope, *literal_scope});
      }
    }
  }
  if (auto r = scope_alignment::merge_scope_ranges(set, env); !r) return r;
  std::unordered_map<ScopeId, ScopeId> roots;
  for (ScopeId member : set.members())
    if (ScopeId root = set.find(member); root != member) roots.emplace(member, root);
  if (roots.empty()) return {};
  for (const auto& [block_id, block] : fn.body.blocks) {
    for (hir::InstructionId index : block.instructions) {
      auto instruction = hir::get_instruction(fn, index);
      if (!instruction) return std::unexpected(std::move(instruction.error()));
      auto identifier = env.identifiers.get((*instruction)->lvalue.identifier);
      if (!identifier) return std::unexpected(std::move(identifier.error()));
      auto& scope = (*identifier)->scope;
      if (!scope) continue;
      if (auto root = roots.find(*scope); root != roots.end()) scope = root->second;
    }
  }
  return {};
}

}  // namespace align_object_methods

CompilerResult<void> align_object_method_scopes(HirFunction& fn, Environment& env) {
  return scope_alignment::for_each_function_deepest_first(
      fn, env, [&](HirFunction& each) { return align_object_methods::align_function(each, env); });
}

}  // namespace zoruz_compiler_inference
