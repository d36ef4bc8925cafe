// InferReactivePlaces: marks the places whose values may differ between renders. Reactivity
// starts at the parameters and at hook and `use` results, and spreads forward through data flow,
// to values mutated by reactive input or under reactive control, across each disjoint set of
// aliased mutable values, and through phis (also by a reactive branch on the post-dominator
// frontier, or on the frontier of a frontier block: a branch that only runs when a reactive
// branch lets it decides reactively too). Values a hook hands out as stable (setters,
// dispatchers, refs) stay non-reactive.
// A fixpoint over identifiers reads the function only; the write-back then only ever sets flags
// to true, so a failure leaves every flag as it was. Nested functions get the outer decision.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <span>
#include <utility>

#include "zoruz_compiler/hir/dominator.h"
#include "zoruz_compiler/hir/function_memory.h"
#include "zoruz_compiler/hir/taken_function.h"
#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/inference/identifier_types.h"
#include "zoruz_compiler/inference/inference.h"
#include "zoruz_compiler/inference/scope_formation/disjoint_set.h"
#include "zoruz_compiler/inference/scope_formation/reactive_scope_variables.h"

namespace zoruz_compiler_inference {

namespace reactive_places {

namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
namespace vis = zoruz_compiler_hir::visitors;
namespace dom = zoruz_compiler_hir::dominator;
namespace diag = zoruz_compiler_diagnostics;
using hir::BlockId;
using hir::Effect;
using hir::EvaluationOrder;
using hir::IdentifierId;
using hir::Place;
using hir::object_shape::HookKind;

CompilerDiagnostic invariant(std::string reason) {
  return CompilerDiagnostic{diag::ErrorCategory::Invariant, std::move(reason), std::nullopt, {}, std::nullopt};
}
CompilerDiagnostic from_error(CompilerError error) { return CompilerDiagnostic::from_error(std::move(error)); }

std::string debug_position(const diag::Position& p) {
  return "Position { line: " + std::to_string(p.line) + ", column: " + std::to_string(p.column) +
         ", index: " + (p.index ? "Some(" + std::to_string(*p.index) + ")" : std::string("None")) + " }";
}

// The optional location in its debug form: "None", or "Some(SourceLocation { start: .., end: .. })".
std::string debug_location(const std::optional<hir::SourceLocation>& loc) {
  if (!loc) return "None";
  return "Some(SourceLocation { start: " + debug_position(loc->start) + ", end: " + debug_position(loc->end) + " })";
}

bool shape_in(const std::optional<std::string>& shape, std::initializer_list<std::string_view> ids) {
  if (!shape) return false;
  for (auto id : ids)
    if (*shape == id) return true;
  return false;
}

bool has_stable_type(const Environment& env, IdentifierId id) {
  const hir::Type* type = type_of(env, id);
  if (type == nullptr) return false;
  if (const auto* object = type->as<hir::ObjectType>()) return shape_in(object->shape_id, {"BuiltInUseRefId"});
  if (const auto* function = type->as<hir::FunctionType>())
    return shape_in(function->shape_id, {"BuiltInSetState", "BuiltInDispatch", "BuiltInSetOptimistic",
                                         "BuiltInSetActionState", "BuiltInStartTransition"});
  return false;
}

bool has_stable_container_type(const Environment& env, IdentifierId id) {
  const hir::Type* type = type_of(env, id);
  const auto* object = type ? type->as<hir::ObjectType>() : nullptr;
  return object != nullptr &&
         shape_in(object->shape_id, {"BuiltInUseState", "BuiltInUseReducer", "BuiltInUseOptimistic",
                                     "BuiltInUseTransition", "BuiltInUseActionState"});
}

bool is_use_operator(const Environment& env, IdentifierId id) {
  const hir::Type* type = type_of(env, id);
  const auto* function = type ? type->as<hir::FunctionType>() : nullptr;
  return function != nullptr && shape_in(function->shape_id, {"BuiltInUseOperator"});
}

std::expected<std::optional<HookKind>, CompilerDiagnostic> hook_kind(const Environment& env, IdentifierId id) {
  const hir::Type* type = type_of(env, id);
  if (type == nullptr) return std::nullopt;
  return env.get_hook_kind_for_type(*type);
}

bool is_stable_producing(HookKind kind) {
  switch (kind) {
    case HookKind::UseState:
    case HookKind::UseActionState:
    case HookKind::UseReducer:
    case HookKind::UseRef:
    case HookKind::UseTransition:
    case HookKind::UseOptimistic:
      return true;
    default:
      return false;
  }
}

// The place whose type decides whether a call is a hook call: the callee, or a method's property.
const Place* hook_callee(const hir::InstructionValue& value) {
  if (const auto* call = std::get_if<v::CallExpression>(&value)) return &call->callee;
  if (const auto* method = std::get_if<v::MethodCall>(&value)) return &method->property;
  return nullptr;
}

std::optional<hir::FunctionId> nested_function(const hir::InstructionValue& value) {
  if (const auto* function = std::get_if<v::FunctionExpression>(&value)) return function->lowered_func;
  if (const auto* method = std::get_if<v::ObjectMethod>(&value)) return method->lowered_func;
  return std::nullopt;
}

class Pass {
 public:
  Pass(HirFunction& fn, Environment& env, DisjointSet<IdentifierId> aliased)
      : fn_(fn), env_(env), aliased_(std::move(aliased)) {}

  DiagnosticResult run() {
    for (const auto& param : fn_.params) mark(param_place(param).identifier);
    const BlockId exit(env_.next_block_id++);
    auto tree = dom::compute_post_dominator_tree(fn_, exit, false);
    if (!tree) return std::unexpected(from_error(std::move(tree.error())));
    // The frontier of a block depends on the block alone, so all of them are computed once.
    auto frontiers = dom::post_dominator_frontiers(fn_, *tree);
    if (!frontiers) return std::unexpected(from_error(std::move(frontiers.error())));
    frontiers_ = std::move(*frontiers);
    for (const auto& [block, frontier] : frontiers_)
      for (BlockId c : frontier) controls_[c].push_back(block);
    if (!fn_.body.blocks.empty()) {
      // Marks of the parameters count as changes of the first iteration.
      bool again = true;
      while (again) {
        if (auto r = iterate(); !r) return r;
        again = std::exchange(changed_, false);
      }
    }
    return write_back();
  }
  // The mutable groups the pass read, for InferReactiveScopeVariables.
  DisjointSet<IdentifierId> take_groups() && { return std::move(aliased_); }

 private:
  HirFunction& fn_;
  Environment& env_;
  DisjointSet<IdentifierId> aliased_;
  // The reactive canonical identifiers, indexed by id.
  hir::FunctionVector<char> set_;
  bool changed_ = false;
  // Per identifier (by id): 1 a stable value, 0 a container of stable values, -1 neither.
  hir::FunctionVector<std::int8_t> stable_;
  // What each instruction brings to the fixpoint, in walk order, recorded by the first iteration:
  // the later ones and the write-back read these lists instead of walking operands and lvalues
  // and looking up hooks.
  struct Step {
    std::uint32_t operands_end;  // the operands, in `operands_`
    std::uint32_t lvalues_end;   // the lvalues, in `lvalues_`
    std::uint32_t mutated_end;   // canonical ids of the operands to mark, in `mutated_`
    // The first operand of unknown effect: the mutated list ends before it.
    const Place* unknown;
    std::optional<HookKind> kind;  // of a call's callee that has a hook type
    bool has_callee;
    bool hook;  // a hook or `use` call: its result is reactive
  };
  // A place of the function (a nested function's context place among the operands) and its
  // identifier's canonical identifier.
  struct Slot {
    Place* place;
    IdentifierId canonical;
  };
  hir::FunctionVector<Step> steps_;
  hir::FunctionVector<Slot> operands_, lvalues_;
  hir::FunctionVector<IdentifierId> mutated_;
  bool recorded_ = false;
  // Per phi operand, in walk order (block, phi, operand): whether the operand was reactive when
  // its phi was last examined; -1 when it has not been examined. Every walk meets the same phis
  // in the same order, so a phi's operands start where the previous phi's end.
  hir::FunctionVector<std::int8_t> phi_operand_flags_;
  std::unordered_map<BlockId, dom::BlockSet> frontiers_;
  // The reverse of the frontier relation: the blocks that have the key on their frontier.
  hir::FunctionHashMap<BlockId, std::vector<BlockId>> controls_;
  // The blocks whose frontier, followed through frontier blocks, reaches a reactive branch, as of
  // the start of the iteration.
  hir::FunctionHashSet<BlockId> controlled_;
  // The identifiers whose canonical identifier ended in `set_`, indexed by id.
  std::vector<bool> expanded_;

  static const Place& param_place(const hir::CallArgument& param) {
    if (const auto* place = std::get_if<Place>(&param)) return *place;
    return std::get<hir::SpreadPlace>(param).place;
  }
  static Place& param_place(hir::CallArgument& param) {
    if (auto* place = std::get_if<Place>(&param)) return *place;
    return std::get<hir::SpreadPlace>(param).place;
  }

  bool contains(IdentifierId id) { return in_set(aliased_.canonical(id)); }
  bool in_set(IdentifierId canonical) const { return canonical.value < set_.size() && set_[canonical.value]; }
  void mark(IdentifierId id) { mark_canonical(aliased_.canonical(id)); }
  void mark_canonical(IdentifierId canonical) {
    if (canonical.value >= set_.size()) set_.resize(std::max<std::size_t>(canonical.value + 1, 2 * set_.size()), 0);
    if (!set_[canonical.value]) {
      set_[canonical.value] = 1;
      changed_ = true;
    }
  }

  bool test_is_reactive(const hir::Terminal& terminal) {
    if (const auto* t = std::get_if<hir::terminals::If>(&terminal)) return contains(t->test.identifier);
    if (const auto* t = std::get_if<hir::terminals::Branch>(&terminal)) return contains(t->test.identifier);
    if (const auto* t = std::get_if<hir::terminals::Switch>(&terminal)) {
      if (contains(t->test.identifier)) return true;
      for (const auto& c : t->cases)
        if (c.test && contains(c.test->identifier)) return true;
    }
    return false;
  }

  bool ends_in_reactive_test(BlockId block) {
    auto found = fn_.body.blocks.find(block);
    return found != fn_.body.blocks.end() && test_is_reactive(found->second.terminal);
  }

  // Whether a reactive branch decides if control reaches the block: a branch on its frontier, or
  // on the frontier of a block on its frontier, and so on (a block under `if (FLAG)` inside
  // `if (props.x)`, or after a `continue` in a loop that a reactive `break` ends, only runs when
  // the reactive branch lets it).
  bool has_reactive_control(BlockId block) {
    auto frontier = frontiers_.find(block);
    if (frontier == frontiers_.end()) return false;
    for (BlockId c : frontier->second)
      if (ends_in_reactive_test(c)) return true;
    return controlled_.contains(block);
  }

  // `controlled_` afresh: every block from which a chain of frontier edges leads to a block that
  // ends in a reactive test, by one walk backwards from those blocks.
  void find_controlled_blocks() {
    controlled_.clear();
    std::vector<BlockId> stack;
    for (const auto& [c, blocks] : controls_)
      if (ends_in_reactive_test(c)) stack.push_back(c);
    while (!stack.empty()) {
      const BlockId c = stack.back();
      stack.pop_back();
      auto controlled = controls_.find(c);
      if (controlled == controls_.end()) continue;
      for (BlockId block : controlled->second)
        if (controlled_.insert(block).second) stack.push_back(block);
    }
  }

  bool is_mutable_at(EvaluationOrder at, IdentifierId id) const {
    auto identifier = env_.identifiers.get(id);
    if (!identifier) return false;
    const auto& range = (*identifier)->mutable_range;
    return range.start.value <= at.value && at.value < range.end.value;
  }

  std::int8_t stable_entry(IdentifierId id) const { return id.value < stable_.size() ? stable_[id.value] : -1; }
  void set_stable(IdentifierId id, bool entry) {
    if (id.value >= stable_.size()) stable_.resize(std::max<std::size_t>(id.value + 1, 2 * stable_.size()), -1);
    stable_[id.value] = entry ? 1 : 0;
  }

  // `lvalues` are the instruction's lvalues.
  void update_stable_values(const hir::Instruction& instruction, const Step& step, std::span<const Slot> lvalues) {
    const auto& value = instruction.value;
    auto set_from_type = [&](IdentifierId id) {
      if (has_stable_container_type(env_, id)) {
        set_stable(id, false);
      } else if (has_stable_type(env_, id)) {
        set_stable(id, true);
      }
    };
    if (step.has_callee) {
      if (step.kind && is_stable_producing(*step.kind))
        set_stable(instruction.lvalue.identifier, has_stable_type(env_, instruction.lvalue.identifier));
    } else if (const auto* load = std::get_if<v::PropertyLoad>(&value)) {
      if (stable_entry(load->object.identifier) >= 0) set_from_type(instruction.lvalue.identifier);
    } else if (const auto* destructure = std::get_if<v::Destructure>(&value)) {
      if (stable_entry(destructure->value.identifier) >= 0)
        for (const Slot& lvalue : lvalues) set_from_type(lvalue.place->identifier);
    } else if (const auto* store = std::get_if<v::StoreLocal>(&value)) {
      if (const std::int8_t entry = stable_entry(store->value.identifier); entry >= 0) {
        set_stable(instruction.lvalue.identifier, entry == 1);
        set_stable(store->lvalue.place.identifier, entry == 1);
      }
    } else if (const auto* local = std::get_if<v::LoadLocal>(&value)) {
      if (const std::int8_t entry = stable_entry(local->place.identifier); entry >= 0)
        set_stable(instruction.lvalue.identifier, entry == 1);
    }
  }

  bool is_stable(IdentifierId id) const { return stable_entry(id) == 1; }

  // `flags_at`: where the block's first phi's operand flags start; moved past the block's.
  DiagnosticResult visit_phis(const hir::BasicBlock& block, std::size_t& flags_at) {
    for (std::size_t i = 0; i < block.phis.size(); ++i) {
      const auto& phi = block.phis[i];
      const std::size_t first = flags_at;
      flags_at += phi.operands.size();
      if (phi_operand_flags_.size() < flags_at) phi_operand_flags_.resize(flags_at, -1);
      if (contains(phi.place.identifier)) continue;
      bool reactive = false;
      std::size_t j = first;
      for (const auto& [pred, operand] : phi.operands) {
        const bool operand_reactive = contains(operand.identifier);
        phi_operand_flags_[j++] = operand_reactive ? 1 : 0;
        if (operand_reactive) {
          mark(phi.place.identifier);
          reactive = true;
          break;
        }
      }
      if (reactive) continue;
      for (const auto& [pred, operand] : phi.operands) {
        if (has_reactive_control(pred)) {
          mark(phi.place.identifier);
          break;
        }
      }
    }
    return {};
  }

  DiagnosticResult iterate() {
    find_controlled_blocks();
    if (!recorded_) {
      // About one step per instruction, one or two operands and an lvalue each.
      const std::size_t instructions = fn_.instructions.size();
      steps_.reserve(instructions);
      lvalues_.reserve(instructions);
      operands_.reserve(2 * instructions);
      mutated_.reserve(instructions);
    }
    std::size_t next = 0;  // the instruction's place in `steps_`
    std::size_t flags_at = 0;  // the block's first phi operand in `phi_operand_flags_`
    for (const auto& [block_id, block] : fn_.body.blocks) {
      const bool control = has_reactive_control(block_id);
      if (auto r = visit_phis(block, flags_at); !r) return r;
      for (hir::InstructionId index : block.instructions) {
        auto found = hir::get_instruction(fn_, index);
        if (!found) return std::unexpected(from_error(std::move(found.error())));
        hir::Instruction& instruction = **found;
        if (!recorded_)
          if (auto r = record(instruction); !r) return r;
        const Step& step = steps_[next];
        const std::uint32_t operands_begin = next == 0 ? 0 : steps_[next - 1].operands_end;
        const std::uint32_t lvalues_begin = next == 0 ? 0 : steps_[next - 1].lvalues_end;
        const std::uint32_t mutated_begin = next == 0 ? 0 : steps_[next - 1].mutated_end;
        ++next;
        const std::span<const Slot> lvalues(lvalues_.data() + lvalues_begin, step.lvalues_end - lvalues_begin);
        update_stable_values(instruction, step, lvalues);

        bool reactive_input = step.hook;
        for (std::uint32_t i = operands_begin; i < step.operands_end && !reactive_input; ++i)
          reactive_input = in_set(operands_[i].canonical);
        if (reactive_input) {
          for (const Slot& lvalue : lvalues)
            if (!is_stable(lvalue.place->identifier)) mark_canonical(lvalue.canonical);
        }
        if (!reactive_input && !control) continue;
        // The operands that may be mutated here, up to the first unknown effect.
        for (std::uint32_t i = mutated_begin; i < step.mutated_end; ++i) mark_canonical(mutated_[i]);
        if (step.unknown) return std::unexpected(invariant("Unexpected unknown effect at " + debug_location(step.unknown->loc)));
      }
    }
    recorded_ = true;
    return {};
  }

  // The instruction's step, appended to `steps_`: its operands, lvalues, hook kind, and the
  // operands a reactive input or control marks (those of a mutating effect that are mutable at the
  // instruction), up to the first of unknown effect. A failed lookup fails as the walk would.
  DiagnosticResult record(hir::Instruction& instruction) {
    Step step{};
    const Place* callee = hook_callee(instruction.value);
    std::optional<std::expected<std::optional<HookKind>, CompilerDiagnostic>> kind;
    if (callee != nullptr) {
      kind = hook_kind(env_, callee->identifier);
      step.has_callee = true;
      if (*kind) step.kind = **kind;
    }
    vis::for_each_instruction_lvalue_mut(
        instruction, [&](Place& place) { lvalues_.push_back({&place, aliased_.canonical(place.identifier)}); });
    step.lvalues_end = static_cast<std::uint32_t>(lvalues_.size());
    if (auto r = vis::for_each_instruction_value_operand_mut(
            instruction.value, env_.functions,
            [&](Place& operand) {
              const IdentifierId canonical = aliased_.canonical(operand.identifier);
              operands_.push_back({&operand, canonical});
              if (step.unknown) return;
              switch (operand.effect) {
                case Effect::Capture:
                case Effect::ConditionallyMutateIterator:
                case Effect::ConditionallyMutate:
                case Effect::Mutate:
                case Effect::Store:
                  if (is_mutable_at(instruction.id, operand.identifier)) mutated_.push_back(canonical);
                  break;
                case Effect::Freeze:
                case Effect::Read:
                  break;
                case Effect::Unknown:
                  step.unknown = &operand;
                  break;
              }
            });
        !r)
      return std::unexpected(from_error(std::move(r.error())));
    step.operands_end = static_cast<std::uint32_t>(operands_.size());
    step.mutated_end = static_cast<std::uint32_t>(mutated_.size());
    if (callee != nullptr) {
      if (!*kind) return std::unexpected(kind->error());
      step.hook = kind->value().has_value() || is_use_operator(env_, callee->identifier);
    }
    steps_.push_back(step);
    return {};
  }

  bool reactive(IdentifierId id) const { return id.value < expanded_.size() && expanded_[id.value]; }
  void flag(Place& place) const {
    if (reactive(place.identifier)) place.reactive = true;
  }

  void expand() {
    std::size_t size = std::max(env_.identifiers.size(), set_.size());
    expanded_.assign(size, false);
    for (std::size_t id = 0; id < set_.size(); ++id)
      if (set_[id]) expanded_[id] = true;
    for (IdentifierId member : aliased_.members()) {
      if (in_set(aliased_.find(member))) {
        if (member.value >= expanded_.size()) expanded_.resize(member.value + 1, false);
        expanded_[member.value] = true;
      }
    }
  }

  DiagnosticResult write_back() {
    expand();
    for (auto& param : fn_.params) param_place(param).reactive = true;
    std::vector<hir::FunctionId> nested;
    std::size_t next = 0;  // the instruction's place in `steps_`
    std::size_t flags_at = 0;  // the phi's first operand in `phi_operand_flags_`
    for (auto it = fn_.body.blocks.begin(); it != fn_.body.blocks.end(); ++it) {
      hir::BasicBlock& block = it.value();
      for (std::size_t i = 0; i < block.phis.size(); ++i) {
        auto& phi = block.phis[i];
        flag(phi.place);
        for (auto operand = phi.operands.begin(); operand != phi.operands.end(); ++operand, ++flags_at) {
          if (flags_at < phi_operand_flags_.size() && phi_operand_flags_[flags_at] == 1) operand.value().reactive = true;
        }
      }
      for (hir::InstructionId index : block.instructions) {
        auto found = hir::get_instruction(fn_, index);
        if (!found) return std::unexpected(from_error(std::move(found.error())));
        hir::Instruction& instruction = **found;
        const Step& step = steps_[next];
        const std::uint32_t operands_begin = next == 0 ? 0 : steps_[next - 1].operands_end;
        const std::uint32_t lvalues_begin = next == 0 ? 0 : steps_[next - 1].lvalues_end;
        ++next;
        bool reactive_input = step.hook;
        // Operands, the context places of a nested function among them.
        for (std::uint32_t i = operands_begin; i < step.operands_end; ++i) {
          Place& place = *operands_[i].place;
          if (reactive(place.identifier)) reactive_input = true;
          flag(place);
        }
        if (reactive_input) {
          for (std::uint32_t i = lvalues_begin; i < step.lvalues_end; ++i) {
            Place& place = *lvalues_[i].place;
            if (!is_stable(place.identifier)) flag(place);
          }
        }
        if (auto id = nested_function(instruction.value)) nested.push_back(*id);
      }
      vis::for_each_terminal_operand_mut(block.terminal, [&](Place& place) { flag(place); });
    }
    return write_back_nested(std::move(nested));
  }

  // Nested functions at any depth, over an explicit stack: their operands (the context places of
  // functions nested in them included) and terminal operands; phis, lvalues and parameters stay.
  DiagnosticResult write_back_nested(std::vector<hir::FunctionId> stack) {
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
      const hir::FunctionId id = stack.back();
      stack.pop_back();
      auto taken = hir::environment::TakenFunction::take(env_.functions, id);
      if (!taken) return std::unexpected(from_error(std::move(taken.error())));
      HirFunction& inner = **taken;
      std::vector<hir::FunctionId> deeper;
      for (auto it = inner.body.blocks.begin(); it != inner.body.blocks.end(); ++it) {
        hir::BasicBlock& block = it.value();
        for (hir::InstructionId index : block.instructions) {
          auto found = hir::get_instruction(inner, index);
          if (!found) return std::unexpected(from_error(std::move(found.error())));
          hir::Instruction& instruction = **found;
          auto visited = vis::for_each_instruction_value_operand_mut(instruction.value, env_.functions,
                                                                     [&](Place& place) { flag(place); });
          if (!visited) return std::unexpected(from_error(std::move(visited.error())));
          if (auto nested = nested_function(instruction.value)) deeper.push_back(*nested);
        }
        vis::for_each_terminal_operand_mut(block.terminal, [&](Place& place) { flag(place); });
      }
      stack.insert(stack.end(), deeper.rbegin(), deeper.rend());
    }
    return {};
  }
};

}  // namespace reactive_places

PassResult infer_reactive_places(HirFunction& fn, Environment& env, std::optional<MutableGroups>* groups) {
  // The pass's tables live in memory of its own, given back when it returns.
  const zoruz_compiler_hir::FunctionMemoryScope memory;
  auto aliased = group_mutable_identifiers(fn, env);
  if (!aliased) return pass_failure(std::move(aliased.error()));
  reactive_places::Pass pass(fn, env, std::move(*aliased));
  if (auto r = pass.run(); !r) return pass_failure(std::move(r.error()));
  if (groups) *groups = std::move(pass).take_groups();
  return {};
}

}  // namespace zoruz_compiler_inference
