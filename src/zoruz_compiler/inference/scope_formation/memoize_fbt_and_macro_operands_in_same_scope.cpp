// MemoizeFbtAndMacroOperandsInSameScope: tags the identifiers that hold an fbt/fbs API or a
// configured macro (by name and through member loads), then walks the function backwards and
// moves the operands of each macro invocation into the invocation's scope, widening that scope's
// start to cover them. Returns every identifier taking part in a macro invocation. Changes no
// block, instruction or terminal, and never moves a scope's end.
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/inference/inference.h"

namespace zoruz_compiler_inference {

namespace macro_operands {

namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
namespace vis = zoruz_compiler_hir::visitors;
using hir::IdentifierId;
using hir::ScopeId;

// Deep moves an invocation's operands into its scope and hands the spec on to them, so the
// instructions that produce them are pulled in turn. Shallow only records the operands in the
// result set; their scopes and tags stay as they are.
enum class Reach : std::uint8_t { Shallow, Deep };

// Specs refer to each other by index into the run's spec table; `properties` is absent for a
// spec that has none ("*" matches any name without an entry of its own).
struct MacroSpec {
  Reach reach = Reach::Shallow;
  std::optional<std::vector<std::pair<std::string, std::size_t>>> properties{};
};

// Specs are named by index rather than by pointer because `add` may reallocate the table. An index
// stays valid for the whole run, as entries are never removed.
struct Specs {
  std::vector<MacroSpec> table;
  std::unordered_map<std::string, std::size_t> by_name;

  std::size_t add(MacroSpec spec) {
    table.push_back(std::move(spec));
    return table.size() - 1;
  }
  const MacroSpec& at(std::size_t index) const { return table[index]; }
  std::optional<std::size_t> named(const std::string& name) const {
    auto it = by_name.find(name);
    if (it == by_name.end()) return std::nullopt;
    return it->second;
  }
  // The spec of member `name` of a value tagged `parent`.
  std::size_t member(std::size_t parent, const std::string& name) const {
    // Without a property list, a member inherits its parent's spec. With one, an exact name wins
    // wherever it stands in the list, then "*", then the parent. So `fbt.param` finds "*" and is
    // shallow, while `fbt.enum` gets `enum_spec`, and a further `.enum` on that gets `deep_leaf`.
    const auto& properties = table[parent].properties;
    if (!properties) return parent;
    const std::size_t* star = nullptr;
    for (const auto& [key, spec] : *properties) {
      if (key == name) return spec;
      if (key == "*") star = &spec;
    }
    return star ? *star : parent;
  }
};

// Leaves are added first because a property list holds the indices of specs already in the table.
Specs make_specs(const Environment& env) {
  Specs specs;
  const auto shallow = specs.add({Reach::Shallow, std::nullopt});
  const auto deep_leaf = specs.add({Reach::Deep, std::nullopt});
  const auto enum_spec =
      specs.add({Reach::Deep, std::vector<std::pair<std::string, std::size_t>>{{"*", shallow}, {"enum", deep_leaf}}});
  const auto fbt =
      specs.add({Reach::Deep, std::vector<std::pair<std::string, std::size_t>>{{"*", shallow}, {"enum", enum_spec}}});
  // Later names replace earlier ones, so a configured "fbt" takes over the built-in entry.
  auto set = [&](const std::string& name, std::size_t spec) { specs.by_name[name] = spec; };
  set("fbt", fbt);
  set("fbt:param", shallow);
  set("fbt:enum", fbt);
  set("fbt:plural", shallow);
  set("fbs", fbt);
  set("fbs:param", shallow);
  set("fbs:enum", fbt);
  set("fbs:plural", shallow);
  // `deep_leaf` has no property list, so every string-named member loaded from a configured macro
  // stays deep as well.
  if (env.config.custom_macros)
    for (const auto& name : *env.config.custom_macros) set(name, deep_leaf);
  return specs;
}

class Run {
 public:
  Run(HirFunction& fn, Environment& env) : fn_(fn), env_(env), specs_(make_specs(env)) {}

  CompilerResult<std::unordered_set<IdentifierId>> run() {
    tag_forward();
    // Identifiers tagged by the forward pass belong to the result even if nothing invokes them.
    // The backward pass inserts the ones it tags by itself.
    for (const auto& [id, spec] : tags_) operands_.insert(id);
    if (auto merged = merge_backward(); !merged) return std::unexpected(std::move(merged.error()));
    return std::move(operands_);
  }

 private:
  HirFunction& fn_;
  Environment& env_;
  Specs specs_;
  // Index into `specs_.table`. The forward pass tags values that hold a macro; the backward pass
  // reuses the map to tag operands a deep invocation has claimed, replacing an earlier tag if
  // there is one.
  std::unordered_map<IdentifierId, std::size_t> tags_;
  std::unordered_set<IdentifierId> operands_;

  std::optional<std::size_t> tag_of(IdentifierId id) const {
    auto it = tags_.find(id);
    if (it == tags_.end()) return std::nullopt;
    return it->second;
  }

  // One pass in block order, so a member load is tagged only if its object was tagged earlier in
  // that order. Tags do not travel through local variables here: the result of a LoadLocal gets
  // none.
  void tag_forward() {
    for (const auto& [block_id, block] : fn_.body.blocks) {
      for (auto index : block.instructions) {
        if (index.value >= fn_.instructions.size()) continue;
        const auto& instruction = fn_.instructions[index.value];
        const auto lvalue = instruction.lvalue.identifier;
        if (const auto* primitive = std::get_if<v::Primitive>(&instruction.value)) {
          // A string literal equal to a macro name is tagged too, which lets a JSX tag held in an
          // identifier find its spec in `invocation_spec`.
          if (const auto* text = std::get_if<std::string>(&primitive->value))
            if (auto spec = specs_.named(*text)) tags_[lvalue] = *spec;
        } else if (const auto* global = std::get_if<v::LoadGlobal>(&instruction.value)) {
          if (auto spec = specs_.named(hir::binding_name(global->binding))) tags_[lvalue] = *spec;
        } else if (const auto* load = std::get_if<v::PropertyLoad>(&instruction.value)) {
          const auto* name = std::get_if<std::string>(&load->property.value);
          auto parent = tag_of(load->object.identifier);
          if (name && parent) tags_[lvalue] = specs_.member(*parent, *name);
        }
      }
    }
  }

  // The outer result reports a failed look-up and the inner optional an identifier without a
  // scope, so callers test both before using the id.
  CompilerResult<std::optional<ScopeId>> scope_of(IdentifierId id) {
    auto identifier = env_.identifiers.get(id);
    if (!identifier) return std::unexpected(std::move(identifier.error()));
    return (*identifier)->scope;
  }

  // Moves `id` into `scope`: the scope's start widens to the identifier's (a start of 0 never
  // does), and the identifiers sharing the scope's range follow; the end never moves here.
  CompilerResult<void> move_into(IdentifierId id, ScopeId scope_id) {
    // Both look-ups come before the first write, so a failure here leaves the identifier and the
    // scope as they were.
    auto identifier = env_.identifiers.get(id);
    if (!identifier) return std::unexpected(std::move(identifier.error()));
    auto scope = env_.scopes.get(scope_id);
    if (!scope) return std::unexpected(std::move(scope.error()));
    (*identifier)->scope = scope_id;
    // For a scope over [10, 14), an operand starting at 6 widens it to [6, 14), and one starting
    // at 12 changes only its own scope field. The shared range is written after `range.start`, so
    // that it carries the new start.
    const auto start = (*identifier)->mutable_range.start;
    auto& range = (*scope)->range;
    if (start.value != 0 && start < range.start) {
      range.start = start;
      env_.write_shared_range(range);
    }
    return {};
  }

  CompilerResult<void> pull(const hir::Instruction& instruction, std::size_t spec, ScopeId scope) {
    operands_.insert(instruction.lvalue.identifier);
    auto operands = vis::each_instruction_value_operand_with_functions(instruction.value, env_.functions);
    if (!operands) return std::unexpected(std::move(operands.error()));
    const bool deep = specs_.at(spec).reach == Reach::Deep;
    for (const auto& place : *operands) {
      if (deep) {
        if (auto moved = move_into(place.identifier, scope); !moved) return moved;
        // The walk runs backwards, so the instruction defining this operand normally comes later.
        // It finds the tag there and pulls its own operands into the same scope: for `fbt(a + b)`,
        // the sum is claimed first, then what the sum reads.
        tags_[place.identifier] = spec;
      }
      operands_.insert(place.identifier);
    }
    return {};
  }

  // The spec an invocation pulls with: its callee's (or tag's), else its result's own.
  std::optional<std::size_t> invocation_spec(const hir::Instruction& instruction) const {
    std::optional<std::size_t> spec;
    if (const auto* call = std::get_if<v::CallExpression>(&instruction.value)) {
      spec = tag_of(call->callee.identifier);
    } else if (const auto* method = std::get_if<v::MethodCall>(&instruction.value)) {
      // The loaded property decides, not the receiver: in `fbt.param(x)` the shallow spec of
      // `param` applies, not the deep one of `fbt`.
      spec = tag_of(method->property.identifier);
    } else if (const auto* jsx = std::get_if<v::JsxExpression>(&instruction.value)) {
      if (const auto* place = std::get_if<hir::Place>(&jsx->tag))
        spec = tag_of(place->identifier);
      else
        spec = specs_.named(std::get<hir::JsxBuiltinTag>(jsx->tag).name);
    }
    // The callee's spec goes first so that a shallow call nested in a deep one stays shallow. Its
    // result carries the deep tag of the outer call, yet its arguments keep their own scopes. An
    // untagged callee falls back to that result tag, and its operands are pulled along.
    return spec ? spec : tag_of(instruction.lvalue.identifier);
  }

  CompilerResult<void> merge_instruction(const hir::Instruction& instruction) {
    // Reads and writes of variables end the chain. If `x` is passed to a deep macro, the temporary
    // that loads it joins the scope, but the variable and whatever computed it are not followed.
    const bool skipped = std::visit(
        []<class V>(const V&) {
          return std::is_same_v<V, v::LoadLocal> || std::is_same_v<V, v::LoadContext> ||
                 std::is_same_v<V, v::DeclareLocal> || std::is_same_v<V, v::DeclareContext> ||
                 std::is_same_v<V, v::StoreLocal> || std::is_same_v<V, v::StoreContext> ||
                 std::is_same_v<V, v::Destructure> || std::is_same_v<V, v::PrefixUpdate> ||
                 std::is_same_v<V, v::PostfixUpdate>;
        },
        instruction.value);
    if (skipped) return {};
    auto scope = scope_of(instruction.lvalue.identifier);
    if (!scope) return std::unexpected(std::move(scope.error()));
    // With no scope on the result there is nothing to merge into, so the operands are not recorded
    // either.
    if (!*scope) return {};
    const bool invocation = std::holds_alternative<v::CallExpression>(instruction.value) ||
                            std::holds_alternative<v::MethodCall>(instruction.value) ||
                            std::holds_alternative<v::JsxExpression>(instruction.value);
    // Other instructions take part only through a tag on their result, set by either pass.
    auto spec = invocation ? invocation_spec(instruction) : tag_of(instruction.lvalue.identifier);
    if (!spec) return {};
    return pull(instruction, *spec, **scope);
  }

  CompilerResult<void> merge_phi(const hir::Phi& phi) {
    auto scope = scope_of(phi.place.identifier);
    if (!scope) return std::unexpected(std::move(scope.error()));
    auto spec = tag_of(phi.place.identifier);
    // A shallow phi is left out entirely, unlike a shallow instruction, whose operands `pull`
    // still records.
    if (!*scope || !spec || specs_.at(*spec).reach != Reach::Deep) return {};
    operands_.insert(phi.place.identifier);
    for (const auto& [pred, operand] : phi.operands) {
      if (auto moved = move_into(operand.identifier, **scope); !moved) return moved;
      // The tag reaches definitions in blocks still to be walked. If an operand is defined in a
      // block later in the order, as around a loop, that block is already done: the operand moves,
      // but its inputs are not followed.
      tags_[operand.identifier] = *spec;
      operands_.insert(operand.identifier);
    }
    return {};
  }

  CompilerResult<void> merge_backward() {
    std::vector<hir::BlockId> order;
    order.reserve(fn_.body.blocks.size());
    for (const auto& [id, block] : fn_.body.blocks) order.push_back(id);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      auto block = hir::get_block(fn_.body, *it);
      if (!block) return std::unexpected(std::move(block.error()));
      const auto& instructions = (*block)->instructions;
      for (auto index = instructions.rbegin(); index != instructions.rend(); ++index) {
        auto instruction = hir::get_instruction(fn_, *index);
        if (!instruction) return std::unexpected(std::move(instruction.error()));
        if (auto merged = merge_instruction(**instruction); !merged) return merged;
      }
      // Phis come after the block's instructions because those may tag a phi's place; handled
      // first, the phi would miss that tag.
      for (const auto& phi : (*block)->phis)
        if (auto merged = merge_phi(phi); !merged) return merged;
    }
    return {};
  }
};

}  // namespace macro_operands

// On an error, scopes already widened and identifiers already moved stay changed; nothing is
// rolled back.
CompilerResult<std::unordered_set<zoruz_compiler_hir::IdentifierId>> memoize_fbt_and_macro_operands_in_same_scope(
    HirFunction& fn, Environment& env) {
  return macro_operands::Run(fn, env).run();
}

}  // namespace zoruz_compiler_inference
