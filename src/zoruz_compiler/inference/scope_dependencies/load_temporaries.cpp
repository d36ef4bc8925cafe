// Load temporaries: lowering splits `props.user.name` into a load of `props` and two property
// loads, each into an unnamed temporary. The side map built here names each such temporary by
// the variable-and-path it holds, so that a read of the last temporary counts as a read of the
// whole path. A load made inside a scope and read after the scope has closed may be skipped by
// memoisation, so those escaping loads are found first and kept out of the map.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zoruz_compiler/ast/depth.h"
#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/inference/scope_dependencies/scope_dependencies.h"

namespace zoruz_compiler_inference {

namespace {

namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
namespace vis = zoruz_compiler_hir::visitors;
namespace diag = zoruz_compiler_diagnostics;
using hir::DeclarationId;
using hir::EvaluationOrder;
using hir::HirFunction;
using hir::IdentifierId;
using hir::ScopeId;
using hir::environment::Environment;

bool is_load(const hir::InstructionValue& value) {
  return std::holds_alternative<v::LoadLocal>(value) || std::holds_alternative<v::LoadContext>(value) ||
         std::holds_alternative<v::PropertyLoad>(value);
}

struct EscapingLoadFinder {
  const Environment& env;
  EscapingLoads escaping{};
  std::unordered_map<DeclarationId, ScopeId> load_scopes{};
  std::unordered_set<ScopeId> pruned_scopes{};
  vis::ScopeBlockTraversal traversal{};

  diag::CompilerResult<void> note_escaping_operand(IdentifierId id) {
    if (load_scopes.empty()) return {};
    auto identifier = env.identifiers.get(id);
    if (!identifier) return std::unexpected(std::move(identifier.error()));
    const DeclarationId declaration = (*identifier)->declaration_id;
    auto found = load_scopes.find(declaration);
    if (found == load_scopes.end()) return {};
    const ScopeId scope = found->second;
    if (std::ranges::find(traversal.active_scopes, scope) != traversal.active_scopes.end()) return {};
    if (pruned_scopes.contains(scope)) return {};
    escaping.insert(declaration);
    return {};
  }

  diag::CompilerResult<void> run(const HirFunction& fn) {
    for (const auto& [block_id, block] : fn.body.blocks) {
      if (auto recorded = traversal.record_scopes(block); !recorded) return recorded;
      if (auto info = traversal.block_infos.find(block_id);
          info != traversal.block_infos.end() && info->second.kind == vis::ScopeBlockTraversal::Kind::Begin &&
          info->second.pruned) {
        pruned_scopes.insert(info->second.scope);
      }
      for (auto index : block.instructions) {
        auto instruction = hir::get_instruction(fn, index);
        if (!instruction) return std::unexpected(std::move(instruction.error()));
        zoruz_compiler_diagnostics::CompilerResult<void> visited;
        if (auto r = vis::for_each_instruction_value_operand((*instruction)->value, env.functions,
                                                             [&](const auto& place) {
                                                               if (!visited) return;
                                                               if (auto v = note_escaping_operand(place.identifier); !v)
                                                                 visited = std::unexpected(std::move(v.error()));
                                                             });
            !r)
          return std::unexpected(std::move(r.error()));
        if (!visited) return std::unexpected(std::move(visited.error()));
        if (traversal.active_scopes.empty()) continue;
        const ScopeId innermost = traversal.active_scopes.back();
        if (pruned_scopes.contains(innermost) || !is_load((*instruction)->value)) continue;
        auto lvalue = env.identifiers.get((*instruction)->lvalue.identifier);
        if (!lvalue) return std::unexpected(std::move(lvalue.error()));
        load_scopes.insert_or_assign((*lvalue)->declaration_id, innermost);
      }
      if (auto noted = vis::try_each_terminal_operand(
              block.terminal, [&](const hir::Place& place) { return note_escaping_operand(place.identifier); });
          !noted)
        return noted;
    }
    return {};
  }
};

// One function being walked, with where the walk stands in it.
struct LoadFrame {
  const HirFunction* fn = nullptr;
  std::optional<EvaluationOrder> outer{};
  std::size_t block = 0;
  std::size_t instruction = 0;
};

}  // namespace

hir::ReactiveScopeDependency extend_with_property(const hir::Place& object, const hir::PropertyLiteral& property,
                                                  const hir::Loc& loc, const LoadTemporaries& temporaries) {
  if (auto base = temporaries.find(object.identifier); base != temporaries.end()) {
    hir::ReactiveScopeDependency extended{base->second.identifier, base->second.reactive, base->second.path, loc};
    extended.path.push_back(hir::DependencyPathEntry{property, false, loc});
    return extended;
  }
  return hir::ReactiveScopeDependency{
      object.identifier, object.reactive, {hir::DependencyPathEntry{property, false, loc}}, loc};
}

std::optional<hir::FunctionId> nested_function(const hir::InstructionValue& value) {
  if (const auto* function = std::get_if<v::FunctionExpression>(&value)) return function->lowered_func;
  if (const auto* method = std::get_if<v::ObjectMethod>(&value)) return method->lowered_func;
  return std::nullopt;
}

diag::CompilerResult<const HirFunction*> enter_nested_function(const Environment& env, hir::FunctionId id,
                                                               std::size_t depth) {
  auto function = env.functions.get(id);
  if (!function) return std::unexpected(std::move(function.error()));
  if (depth >= zoruz_compiler_ast::max_nesting_depth) {
    return diag::internal_failure("[PropagateScopeDependencies] Nested functions are nested too deeply");
  }
  return *function;
}

diag::CompilerResult<EscapingLoads> find_escaping_loads(const HirFunction& fn, const Environment& env) {
  EscapingLoadFinder finder{env};
  if (auto done = finder.run(fn); !done) return std::unexpected(std::move(done.error()));
  return std::move(finder.escaping);
}

// Nested functions are walked where their expression stands, as a recursive walk would, but from
// an explicit stack of frames, so the nesting of the input sets no depth on the native stack.
diag::CompilerResult<void> collect_load_temporaries(const HirFunction& fn, const Environment& env,
                                                    const EscapingLoads& escaping_loads, LoadTemporaries& temporaries,
                                                    std::optional<EvaluationOrder> outer) {
  std::vector<LoadFrame> frames;
  frames.push_back(LoadFrame{&fn, outer});
  while (!frames.empty()) {
    LoadFrame& frame = frames.back();
    const auto& blocks = frame.fn->body.blocks.values_container();
    if (frame.block >= blocks.size()) {
      frames.pop_back();
      continue;
    }
    const hir::BasicBlock& block = blocks[frame.block].second;
    if (frame.instruction >= block.instructions.size()) {
      ++frame.block;
      frame.instruction = 0;
      continue;
    }
    auto instruction = hir::get_instruction(*frame.fn, block.instructions[frame.instruction++]);
    if (!instruction) return std::unexpected(std::move(instruction.error()));
    const hir::Instruction& instr = **instruction;
    const EvaluationOrder id = frame.outer ? *frame.outer : instr.id;
    auto lvalue = env.identifiers.get(instr.lvalue.identifier);
    if (!lvalue) return std::unexpected(std::move(lvalue.error()));
    const bool escaping = escaping_loads.contains((*lvalue)->declaration_id);
    const bool lvalue_unnamed = !(*lvalue)->name.has_value();

    // A load of a named variable into an unnamed temporary; inside a nested function only of a
    // variable the function captures.
    auto record_variable = [&](const hir::Place& place, const hir::Loc& loc) -> diag::CompilerResult<void> {
      auto loaded = env.identifiers.get(place.identifier);
      if (!loaded) return std::unexpected(std::move(loaded.error()));
      if (!lvalue_unnamed || !(*loaded)->name || escaping) return {};
      if (frame.outer && std::ranges::none_of(frame.fn->context, [&](const hir::Place& captured) {
            return captured.identifier == place.identifier;
          })) {
        return {};
      }
      temporaries.insert_or_assign(instr.lvalue.identifier,
                                   hir::ReactiveScopeDependency{place.identifier, place.reactive, {}, loc});
      return {};
    };

    if (const auto* load = std::get_if<v::LoadLocal>(&instr.value)) {
      if (auto r = record_variable(load->place, load->loc); !r) return r;
    } else if (const auto* context = std::get_if<v::LoadContext>(&instr.value)) {
      auto loaded = env.identifiers.get(context->place.identifier);
      if (!loaded) return std::unexpected(std::move(loaded.error()));
      if (!(*loaded)->scope) continue;
      auto scope = env.scopes.get(*(*loaded)->scope);
      if (!scope) return std::unexpected(std::move(scope.error()));
      if (id < (*scope)->range.end) continue;
      if (auto r = record_variable(context->place, context->loc); !r) return r;
    } else if (const auto* property = std::get_if<v::PropertyLoad>(&instr.value)) {
      if (escaping) continue;
      if (frame.outer && !temporaries.contains(property->object.identifier)) continue;
      temporaries.insert_or_assign(instr.lvalue.identifier, extend_with_property(property->object, property->property,
                                                                                 property->loc, temporaries));
    } else {
      const auto nested = nested_function(instr.value);
      if (!nested) continue;
      auto inner = enter_nested_function(env, *nested, frames.size());
      if (!inner) return std::unexpected(std::move(inner.error()));
      frames.push_back(LoadFrame{*inner, id});
    }
  }
  return {};
}

}  // namespace zoruz_compiler_inference
