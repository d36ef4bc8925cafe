// InferMutationAliasingEffects: an abstract interpretation over the block graph that gives every
// instruction the aliasing and mutation effects it really has, and return and maybe-throw
// terminals theirs. Blocks are processed from a queue of incoming states until no successor
// state adds anything (at most 100 rounds); a block's stored incoming state only grows.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/inference/aliasing/aliasing_state.h"
#include "zoruz_compiler/inference/inference.h"

namespace zoruz_compiler_inference {

namespace {

namespace ae = zoruz_compiler_hir::aliasing;
namespace al = zoruz_compiler_inference::aliasing;
namespace hir = zoruz_compiler_hir;
namespace diag = zoruz_compiler_diagnostics;
namespace vis = zoruz_compiler_hir::visitors;
using al::InferenceContext;
using al::InferenceState;
using hir::BlockId;
using hir::IdentifierId;
using hir::Place;
using hir::ValueKind;
using hir::ValueReason;

constexpr std::uint32_t max_iterations = 100;

CompilerDiagnostic from_error(CompilerError error) { return CompilerDiagnostic::from_error(std::move(error)); }

std::string type_key(const hir::Type& type) {
  // A chain of shaped function types is keyed from its innermost return type outwards.
  std::vector<const std::string*> shapes;
  const hir::Type* current = &type;
  while (const auto* fn = current->as<hir::FunctionType>()) {
    if (!fn->shape_id) break;
    shapes.push_back(&*fn->shape_id);
    current = &*fn->return_type;
  }
  // Through `as`, which sees through the boxed kinds (a visit of `kind` would meet the boxes).
  std::string key;
  if (current->is<hir::FunctionType>()) {
    key = ":TFunction";
  } else if (const auto* object = current->as<hir::ObjectType>()) {
    key = object->shape_id ? ":TObject<" + *object->shape_id + ">" : std::string(":TObject");
  } else if (current->is<hir::PolyType>()) {
    key = ":TPoly";
  } else if (current->is<hir::PhiType>()) {
    key = ":TPhi";
  } else if (current->is<hir::PropertyType>()) {
    key = ":TProperty";
  } else if (current->is<hir::ObjectMethodType>()) {
    key = ":TObjectMethod";
  }  // primitive, type variable: no key
  for (auto it = shapes.rbegin(); it != shapes.rend(); ++it)
    key = key.empty() ? fmt::format(":TFunction<{}>()", **it) : fmt::format(":TFunction<{}>():  {}", **it, key);
  return key;
}

CompilerDiagnostic uninitialized_diagnostic(const Environment& env, const al::UninitializedAccess& access) {
  CompilerDiagnostic d;
  d.category = diag::ErrorCategory::Invariant;
  d.reason = "[InferMutationAliasingEffects] Expected value kind to be initialized";
  std::string name;
  std::string key;
  std::optional<diag::SourceLocation> loc = access.loc;
  if (auto identifier = env.identifiers.get(access.identifier)) {
    if ((*identifier)->name) name = (*identifier)->name->value;
    if (!loc) loc = (*identifier)->loc;
    if (auto type = env.types.get((*identifier)->type)) key = type_key(**type);
  }
  d.description = fmt::format("<unknown> {}${}{}", name, access.identifier.value, key);
  d.details.push_back(diag::DiagnosticErrorDetail{loc, "this is uninitialized", {}});
  return d;
}

bool hoisted_kind(hir::InstructionKind kind) {
  return kind == hir::InstructionKind::HoistedConst || kind == hir::InstructionKind::HoistedLet ||
         kind == hir::InstructionKind::HoistedFunction;
}

std::expected<std::unordered_map<hir::DeclarationId, std::optional<Place>>, CompilerDiagnostic>
find_hoisted_context_declarations(const HirFunction& fn, const Environment& env) {
  std::unordered_map<hir::DeclarationId, std::optional<Place>> hoisted;
  auto visit = [&](const Place& place) {
    auto identifier = env.identifiers.get(place.identifier);
    if (!identifier) return;
    auto it = hoisted.find((*identifier)->declaration_id);
    if (it != hoisted.end() && !it->second) it->second = place;
  };
  for (const auto& [id, block] : fn.body.blocks) {
    for (hir::InstructionId index : block.instructions) {
      auto instruction = hir::get_instruction(fn, index);
      if (!instruction) return std::unexpected(from_error(std::move(instruction.error())));
      const auto& value = (*instruction)->value;
      if (const auto* declare = std::get_if<hir::values::DeclareContext>(&value)) {
        if (hoisted_kind(declare->lvalue.kind)) {
          auto identifier = env.identifiers.get(declare->lvalue.place.identifier);
          if (!identifier) return std::unexpected(from_error(std::move(identifier.error())));
          hoisted[(*identifier)->declaration_id] = std::nullopt;
        }
        continue;
      }
      // Until a hoisted declaration is met there is nothing an operand could be the first use of.
      if (hoisted.empty()) continue;
      if (auto r = vis::for_each_instruction_value_operand(value, env.functions, visit); !r)
        return std::unexpected(from_error(std::move(r.error())));
    }
    if (!hoisted.empty()) vis::for_each_terminal_operand(block.terminal, visit);
  }
  return hoisted;
}

bool is_ref_or_ref_value(const Environment& env, IdentifierId id) { return al::is_ref_type(env, id); }

bool is_hook_callee(const Environment& env, const Place& callee) {
  const auto* type = al::type_of(env, callee.identifier);
  if (type == nullptr) return false;
  auto kind = env.get_hook_kind_for_type(*type);
  return kind && kind->has_value();
}

std::expected<std::unordered_set<IdentifierId>, CompilerDiagnostic> find_non_mutated_destructure_spreads(
    const HirFunction& fn, const Environment& env) {
  // Only an object destructuring with a rest makes a candidate: most functions have none, and
  // then there is nothing to find (the blocks' instructions all lie in the table).
  const bool any_rest = std::any_of(fn.instructions.begin(), fn.instructions.end(), [](const hir::Instruction& instr) {
    const auto* d = std::get_if<hir::values::Destructure>(&instr.value);
    if (d == nullptr) return false;
    const auto* object = std::get_if<hir::ObjectPattern>(&d->lvalue.pattern);
    return object != nullptr && std::any_of(object->properties.begin(), object->properties.end(),
                                            [](const auto& p) { return std::holds_alternative<hir::SpreadPlace>(p); });
  });
  if (!any_rest) return std::unordered_set<IdentifierId>{};
  std::unordered_set<IdentifierId> known_frozen;
  if (fn.fn_type == hir::ZoruzFunctionType::Component) {
    if (!fn.params.empty())
      if (const auto* p = std::get_if<Place>(&fn.params.front())) known_frozen.insert(p->identifier);
  } else {
    for (const auto& param : fn.params)
      if (const auto* p = std::get_if<Place>(&param)) known_frozen.insert(p->identifier);
  }
  std::unordered_map<IdentifierId, IdentifierId> candidates;
  auto drop = [&](IdentifierId operand) {
    auto it = candidates.find(operand);
    if (it != candidates.end()) candidates.erase(IdentifierId(it->second));
  };
  for (const auto& [id, block] : fn.body.blocks) {
    if (!candidates.empty())
      for (const auto& phi : block.phis)
        for (const auto& [pred, operand] : phi.operands) drop(operand.identifier);
    for (hir::InstructionId index : block.instructions) {
      auto instruction = hir::get_instruction(fn, index);
      if (!instruction) return std::unexpected(from_error(std::move(instruction.error())));
      const auto& instr = **instruction;
      const auto& value = instr.value;
      if (const auto* d = std::get_if<hir::values::Destructure>(&value)) {
        const auto kind = d->lvalue.kind;
        const auto* object = std::get_if<hir::ObjectPattern>(&d->lvalue.pattern);
        if (known_frozen.contains(d->value.identifier) &&
            (kind == hir::InstructionKind::Const || kind == hir::InstructionKind::Let) && object != nullptr) {
          for (const auto& property : object->properties)
            if (const auto* s = std::get_if<hir::SpreadPlace>(&property))
              candidates[s->place.identifier] = s->place.identifier;
          continue;
        }
        // Any other destructuring reads its source like any other instruction: a rest taken apart
        // again hands out values that may be modified, so it is no longer a candidate.
      }
      if (const auto* load = std::get_if<hir::values::LoadLocal>(&value)) {
        if (auto it = candidates.find(load->place.identifier); it != candidates.end())
          candidates[instr.lvalue.identifier] = IdentifierId(it->second);
        // Lowering reads a destructured variable into a temporary first; the temporary holds the
        // same frozen value, so a destructuring of it counts as one of the variable.
        if (known_frozen.contains(load->place.identifier)) known_frozen.insert(instr.lvalue.identifier);
        continue;
      }
      if (const auto* store = std::get_if<hir::values::StoreLocal>(&value)) {
        if (auto it = candidates.find(store->value.identifier); it != candidates.end()) {
          const IdentifierId spread = it->second;
          candidates[instr.lvalue.identifier] = spread;
          candidates[store->lvalue.place.identifier] = spread;
        }
        continue;
      }
      if (std::holds_alternative<hir::values::JsxExpression>(value) ||
          std::holds_alternative<hir::values::JsxFragment>(value) ||
          std::holds_alternative<hir::values::PropertyLoad>(value))
        continue;
      const Place* callee = nullptr;
      if (const auto* call = std::get_if<hir::values::CallExpression>(&value)) callee = &call->callee;
      if (const auto* call = std::get_if<hir::values::MethodCall>(&value)) callee = &call->property;
      if (callee != nullptr && is_hook_callee(env, *callee)) {
        if (!is_ref_or_ref_value(env, instr.lvalue.identifier)) known_frozen.insert(instr.lvalue.identifier);
        continue;
      }
      if (!candidates.empty()) {
        if (auto r = vis::for_each_instruction_value_operand(value, env.functions,
                                                             [&](const Place& place) { drop(place.identifier); });
            !r)
          return std::unexpected(from_error(std::move(r.error())));
      }
    }
  }
  std::unordered_set<IdentifierId> out;
  for (const auto& [key, spread] : candidates)
    if (key == spread) out.insert(key);
  return out;
}

// The initial state: context variables, then parameters.
std::expected<InferenceState, CompilerDiagnostic> initial_state(const HirFunction& fn, Environment& env,
                                                                bool is_function_expression) {
  InferenceState state;
  for (const Place& place : fn.context) {
    auto id = al::next_value_id(env);
    if (!id) return std::unexpected(std::move(id.error()));
    state.initialize(*id, al::AbstractValue{ValueKind::Context, al::ReasonSet{ValueReason::Other}});
    state.define(place.identifier, *id);
  }
  const al::AbstractValue param_value =
      is_function_expression
          ? al::AbstractValue{ValueKind::Mutable, al::ReasonSet{ValueReason::Other}}
          : al::AbstractValue{ValueKind::Frozen, al::ReasonSet{ValueReason::ReactiveFunctionArgument}};
  auto define_param = [&](const hir::CallArgument& param, const al::AbstractValue& value) -> DiagnosticResult {
    const Place& place =
        std::holds_alternative<Place>(param) ? std::get<Place>(param) : std::get<hir::SpreadPlace>(param).place;
    auto id = al::next_value_id(env);
    if (!id) return std::unexpected(std::move(id.error()));
    state.initialize(*id, value);
    state.define(place.identifier, *id);
    return {};
  };
  if (fn.fn_type == hir::ZoruzFunctionType::Component) {
    if (!fn.params.empty())
      if (auto r = define_param(fn.params[0], param_value); !r) return std::unexpected(std::move(r.error()));
    if (fn.params.size() > 1)
      if (auto r = define_param(fn.params[1], al::AbstractValue{ValueKind::Mutable, al::ReasonSet{ValueReason::Other}});
          !r)
        return std::unexpected(std::move(r.error()));
  } else {
    for (const auto& param : fn.params)
      if (auto r = define_param(param, param_value); !r) return std::unexpected(std::move(r.error()));
  }
  return state;
}

// The identifier's name in backquotes when it is a named one, else "value".
std::string variable_or_value(const Environment& env, IdentifierId id) {
  auto identifier = env.identifiers.get(id);
  if (identifier && (*identifier)->name && (*identifier)->name->kind == hir::IdentifierName::Kind::Named)
    return "`" + (*identifier)->name->value + "`";
  return "value";
}

// MutateFrozen effects for the captured frozen values a nested function mutates.
void nested_function_check(InferenceState& state, const Environment& env, const hir::InstructionValue& value,
                           std::vector<hir::AliasingEffect>& effects) {
  std::optional<hir::FunctionId> function;
  if (const auto* f = std::get_if<hir::values::FunctionExpression>(&value)) function = f->lowered_func;
  if (const auto* m = std::get_if<hir::values::ObjectMethod>(&value)) function = m->lowered_func;
  if (!function) return;
  auto fn = env.functions.get(*function);
  if (!fn || !(*fn)->aliasing_effects) return;
  if ((*fn)->context.empty()) return;
  // The captured identifiers sorted, looked up by binary search: no hash set per nested function.
  std::vector<IdentifierId> captured;
  captured.reserve((*fn)->context.size());
  for (const Place& place : (*fn)->context) captured.push_back(place.identifier);
  std::sort(captured.begin(), captured.end());
  // Mutations are among the plain effects, never the shared captures.
  for (const auto& effect : (*fn)->aliasing_effects->effects) {
    const Place* place = nullptr;
    bool assign_current = false;
    if (const auto* m = std::get_if<ae::Mutate>(&effect)) {
      place = &m->value;
      assign_current = m->reason == hir::MutationReason::AssignCurrentProperty;
    } else if (const auto* t = std::get_if<ae::MutateTransitive>(&effect)) {
      place = &t->value;
    }
    if (place == nullptr || !std::binary_search(captured.begin(), captured.end(), place->identifier) ||
        !state.is_defined(place->identifier))
      continue;
    const al::AbstractValue abstract = state.kind(place->identifier);
    if (abstract.kind != ValueKind::Frozen) continue;
    CompilerDiagnostic d;
    d.category = diag::ErrorCategory::Immutability;
    d.reason = "This value cannot be modified";
    d.description = al::get_write_error_reason(abstract);
    d.details.push_back(
        diag::DiagnosticErrorDetail{place->loc, variable_or_value(env, place->identifier) + " cannot be modified", {}});
    if (assign_current)
      d.details.push_back(diag::DiagnosticHintDetail{
          "Hint: If this value is a Ref (value returned by `useRef()`), rename the variable to end in \"Ref\"."});
    effects.push_back(ae::MutateFrozen{*place, std::move(d)});
  }
}

class Driver {
 public:
  Driver(HirFunction& fn, Environment& env, InferenceContext& context)
      : fn_(fn),
        env_(env),
        context_(context),
        queued_(fn.body.blocks.size()),
        processed_(fn.body.blocks.size()) {}

  // Takes `state` by value: the last successor of a block gets the block's own state, so that
  // its writes find the maps unshared and copy nothing.
  void queue(BlockId block, InferenceState state) {
    const auto position = position_of(block);
    if (!position) {
      // No such block: it never leaves the queue, and the rounds run out.
      stray_queued_ = true;
      return;
    }
    std::optional<InferenceState>& queued = queued_[*position];
    if (queued) {
      if (auto merged = queued->merge(state, &equal_nodes_)) *queued = std::move(*merged);
      return;
    }
    if (const std::optional<InferenceState>& seen = processed_[*position]) {
      if (auto merged = seen->merge(state, &equal_nodes_)) {
        queued = std::move(*merged);
        ++queued_count_;
      }
      return;
    }
    queued = std::move(state);
    ++queued_count_;
  }

  // The blocks that can be visited again: those reachable from the target of an edge that goes
  // back in block order. Only they keep their incoming state and instruction signatures after a
  // visit; every other block is visited once, its predecessors all coming before it.
  DiagnosticResult find_revisited_blocks() {
    std::vector<bool> back_target(fn_.body.blocks.size(), false);
    std::vector<BlockId> work;
    std::size_t size = fn_.instructions.size();
    std::size_t at = 0;
    for (const auto& [id, block] : fn_.body.blocks) {
      size += block.phis.size();
      vis::for_each_terminal_successor(block.terminal, [&](BlockId successor) {
        const auto target = position_of(successor);
        if (!target || *target > at) return;
        back_target[*target] = true;
        if (revisited_.insert(successor).second) work.push_back(successor);
      });
      ++at;
    }
    back_targets_before_.assign(back_target.size() + 1, 0);
    revisited_at_.assign(back_target.size(), false);
    for (std::size_t i = 0; i < back_target.size(); ++i)
      back_targets_before_[i + 1] = back_targets_before_[i] + (back_target[i] ? 1 : 0);
    // What a loop's states can still add is bounded by what the function holds.
    max_passes_ = max_iterations + static_cast<std::uint32_t>(std::min<std::size_t>(size, 1u << 30));
    while (!work.empty()) {
      const BlockId id = work.back();
      work.pop_back();
      auto block = hir::get_block(fn_.body, id);
      if (!block) return std::unexpected(from_error(std::move(block.error())));
      vis::for_each_terminal_successor((*block)->terminal, [&](BlockId successor) {
        if (revisited_.insert(successor).second) work.push_back(successor);
      });
    }
    for (BlockId id : revisited_)
      if (const auto position = position_of(id)) revisited_at_[*position] = true;
    return {};
  }

  // Numbers the blocks' starts in block order (each block's instructions and terminal follow it),
  // so that a visit can tell how far it has reached before references are counted.
  void number_blocks() {
    std::uint32_t at = 0;
    first_numbers_.reserve(fn_.body.blocks.size());
    for (const auto& [id, block] : fn_.body.blocks) {
      first_numbers_.push_back(at + 1);
      at += static_cast<std::uint32_t>(block.instructions.size()) + 2;
    }
    count_pending_ = true;
  }

  // A block's place in block order, read from the block map's own index (none: no such block).
  std::optional<std::size_t> position_of(BlockId id) const {
    const auto found = fn_.body.blocks.find(id);
    if (found == fn_.body.blocks.end()) return std::nullopt;
    return static_cast<std::size_t>(found - fn_.body.blocks.begin());
  }

  // Counts where each identifier is last referred to (see `KeyLifetimes`), in the numbering of
  // `number_blocks`; after `find_revisited_blocks`.
  DiagnosticResult count_references() {
    al::KeyLifetimes& lifetimes = context_.lifetimes;
    // The ids of the instructions' lvalues bound the function's own (operands are defined there);
    // ids outside the range are not counted and never expire.
    std::optional<std::pair<IdentifierId, IdentifierId>> range;
    for (const hir::Instruction& instruction : fn_.instructions) {
      const IdentifierId id = instruction.lvalue.identifier;
      range = range ? std::pair{std::min(range->first, id), std::max(range->second, id)} : std::pair{id, id};
    }
    if (!range) return {};
    lifetimes.cover(range->first, range->second);
    std::uint32_t at = 0;
    for (const Place& place : fn_.context) lifetimes.pin(place.identifier);
    for (const auto& [id, block] : fn_.body.blocks) {
      const bool revisited = revisited_.contains(id);
      auto refer = [&](const Place& place) {
        if (revisited) {
          lifetimes.pin(place.identifier);
        } else {
          lifetimes.refer(place.identifier, at);
        }
      };
      ++at;
      for (const auto& phi : block.phis) {
        refer(phi.place);
        for (const auto& [pred, operand] : phi.operands) refer(operand);
      }
      for (hir::InstructionId index : block.instructions) {
        auto instruction = hir::get_instruction(fn_, index);
        if (!instruction) return std::unexpected(from_error(std::move(instruction.error())));
        const hir::Instruction& instr = **instruction;
        ++at;
        vis::for_each_instruction_lvalue(instr, refer);
        if (auto r = vis::for_each_instruction_value_operand(instr.value, env_.functions, refer); !r)
          return std::unexpected(from_error(std::move(r.error())));
        // A call of the function applies its effects to what it captures, wherever the call is.
        std::optional<hir::FunctionId> function;
        if (const auto* f = std::get_if<hir::values::FunctionExpression>(&instr.value)) function = f->lowered_func;
        if (const auto* m = std::get_if<hir::values::ObjectMethod>(&instr.value)) function = m->lowered_func;
        if (function)
          if (auto lowered = env_.functions.get(*function))
            for (const Place& place : (*lowered)->context) lifetimes.pin(place.identifier);
      }
      ++at;
      vis::for_each_terminal_operand(block.terminal, refer);
      if (const auto* t = std::get_if<hir::terminals::Try>(&block.terminal)) {
        if (t->handler_binding) lifetimes.pin(t->handler_binding->identifier);
      } else if (std::holds_alternative<hir::terminals::MaybeThrow>(block.terminal)) {
        // Aliases each call's lvalue into the catch binding.
        for (hir::InstructionId index : block.instructions)
          if (auto instruction = hir::get_instruction(fn_, index)) refer((*instruction)->lvalue);
      }
    }
    return {};
  }

  DiagnosticResult run() {
    std::uint32_t iteration = 0;
    while (queued_count_ != 0 || stray_queued_) {
      if (iteration == max_iterations)
        return std::unexpected(al::invariant(
            "[InferMutationAliasingEffects] Potential infinite loop: A value, temporary place, or effect was not "
            "cached properly"));
      equal_nodes_.next_round();
      // The block map's own order: a visit writes blocks' effects, never the map.
      const std::size_t block_count = fn_.body.blocks.size();
      std::size_t last_header = block_count;
      std::uint32_t passes = 0;
      for (std::size_t at = 0; at < block_count; ++at) {
        const BlockId id = (fn_.body.blocks.begin() + static_cast<std::ptrdiff_t>(at))->first;
        std::optional<InferenceState>& queued = queued_[at];
        if (!queued) continue;
        InferenceState state = std::move(*queued);
        queued.reset();
        --queued_count_;
        const bool revisited = revisited_at_[at];
        if (revisited) processed_[at] = state;
        if (auto r = infer_block(state, id, revisited); !r) return r;
        if (state.uninitialized_access)
          return std::unexpected(uninitialized_diagnostic(env_, *state.uninitialized_access));
        auto block = hir::get_block(fn_.body, id);
        if (!block) return std::unexpected(from_error(std::move(block.error())));
        // Into the driver's own list, kept from block to block: no list made per visit.
        std::vector<BlockId>& successors = successors_;
        successors.clear();
        vis::for_each_terminal_successor((*block)->terminal, [&](BlockId successor) { successors.push_back(successor); });
        for (std::size_t i = 0; i < successors.size(); ++i)
          queue(successors[i], i + 1 == successors.size() ? std::move(state) : InferenceState(state));
        // A loop with no loop inside it goes round again at once while its header's state grows,
        // so that a chain through its body converges within the round instead of taking a round
        // per link. The order only decides when the states grow, not what they grow to.
        std::optional<std::size_t> header;
        for (BlockId successor : successors) {
          const auto target = position_of(successor);
          if (!target || *target > at || !queued_[*target]) continue;
          if (back_targets_before_[at + 1] != back_targets_before_[*target + 1]) continue;  // not innermost
          header = header ? std::min(*header, *target) : *target;
        }
        if (header) {
          if (*header != last_header) passes = 0;
          last_header = *header;
          if (++passes == max_passes_)
            return std::unexpected(al::invariant(
                "[InferMutationAliasingEffects] Potential infinite loop: A value, temporary place, or effect was not "
                "cached properly"));
          equal_nodes_.next_round();
          at = *header - 1;  // the loop's increment brings it to the header
        }
      }
      ++iteration;
    }
    iterations = iteration;
    return {};
  }

  std::uint32_t iterations = 0;

 private:
  DiagnosticResult infer_block(InferenceState& state, BlockId id, bool revisited) {
    auto found = hir::get_block(fn_.body, id);
    if (!found) return std::unexpected(from_error(std::move(found.error())));
    hir::BasicBlock& block = **found;
    // None numbered: nothing is counted.
    std::uint32_t number = 0;
    if (!first_numbers_.empty())
      if (const auto position = position_of(id)) number = first_numbers_[*position];
    std::vector<al::PhiUnion>* unions = revisited ? &phi_unions_[id] : nullptr;
    if (unions != nullptr) unions->resize(block.phis.size());
    std::size_t phi_index = 0;
    for (const auto& phi : block.phis) state.infer_phi(phi, unions != nullptr ? &(*unions)[phi_index++] : nullptr);
    for (hir::InstructionId index : block.instructions) {
      context_.lifetimes.reach(++number);
      // A sweep drops keys only from a table that has reached its size: none has, nearly always.
      if (al::sweep_due(context_)) {
        if (count_pending_) {
          count_pending_ = false;
          if (auto r = count_references(); !r) return r;
        }
        al::sweep_expired_keys(context_);
      }
      auto found_instruction = hir::get_instruction(fn_, index);
      if (!found_instruction) return std::unexpected(from_error(std::move(found_instruction.error())));
      hir::Instruction& instruction = **found_instruction;
      PlainAssigns* plain = nullptr;
      if (revisited) {
        // A later visit applies the candidates of the first.
        auto [found_plain, fresh] = plain_assigns_.try_emplace(index);
        plain = &found_plain->second;
        if (fresh) {
          auto signature = context_.instruction_signatures.find(index);
          if (signature == context_.instruction_signatures.end())
            signature = context_.instruction_signatures
                            .emplace(index, al::candidate_effects_for_instruction(context_, env_, instruction))
                            .first;
          plain->signature = &signature->second;
          // A nested function's check adds effects of its own.
          plain->eligible = !std::holds_alternative<hir::values::FunctionExpression>(instruction.value) &&
                            !std::holds_alternative<hir::values::ObjectMethod>(instruction.value) &&
                            plain_assigns_eligible(*plain->signature);
        }
        if (plain->effects && apply_plain_assigns(state, *plain->signature)) {
          if (!state.is_defined(instruction.lvalue.identifier)) {
            const al::ValueId placeholder = al::placeholder_value_id(instruction.lvalue.identifier);
            state.initialize(placeholder, al::default_abstract_value());
            state.define(instruction.lvalue.identifier, placeholder);
          }
          if (!plain->current) instruction.effects = *plain->effects;
          plain->current = true;
          continue;
        }
      }
      // The scratch list and set of every instruction, kept so that their storage is reused.
      std::vector<hir::AliasingEffect>& effects = effects_;
      al::InitializedSet& initialized = initialized_;
      effects.clear();
      initialized.clear();
      if (std::holds_alternative<hir::values::FunctionExpression>(instruction.value) ||
          std::holds_alternative<hir::values::ObjectMethod>(instruction.value))
        nested_function_check(state, env_, instruction.value, effects);
      if (plain != nullptr) {
        const std::vector<hir::AliasingEffect>& signature = *plain->signature;
        for (const auto& candidate : signature)
          if (auto r = al::apply_effect(context_, state, candidate, initialized, effects, env_); !r) return r;
        plain->current = false;
        // Every Assign took its source's set (none had a frozen, primitive or global source): the
        // effects are the Assigns as interned, and stay so on a visit that finds the same.
        if (plain->eligible && !plain->effects && effects.size() == signature.size() &&
            std::all_of(effects.begin(), effects.end(),
                        [](const hir::AliasingEffect& e) { return std::holds_alternative<ae::Assign>(e); })) {
          plain->effects = effects;
          plain->current = true;  // written below
        }
      } else {
        al::candidate_effects_for_instruction(context_, env_, instruction, candidates_);
        for (auto& candidate : candidates_)
          if (auto r = al::apply_effect(context_, state, std::move(candidate), initialized, effects, env_); !r)
            return r;
      }
      if (!state.is_defined(instruction.lvalue.identifier)) {
        const al::ValueId placeholder = al::placeholder_value_id(instruction.lvalue.identifier);
        state.initialize(placeholder, al::default_abstract_value());
        state.define(instruction.lvalue.identifier, placeholder);
      }
      if (effects.empty()) {
        instruction.effects.reset();
      } else if (instruction.effects && instruction.effects->size() == effects.size()) {
        // A later visit with as many effects: the list of the visit before, written over.
        std::move(effects.begin(), effects.end(), instruction.effects->begin());
      } else {
        // Kept to the end of the compilation: without the slack of its growth.
        instruction.effects.emplace(std::make_move_iterator(effects.begin()), std::make_move_iterator(effects.end()));
      }
    }
    context_.lifetimes.reach(++number);
    if (auto* t = std::get_if<hir::terminals::Try>(&block.terminal)) {
      if (t->handler_binding) context_.catch_handlers.insert_or_assign(t->handler, *t->handler_binding);
    } else if (auto* m = std::get_if<hir::terminals::MaybeThrow>(&block.terminal)) {
      if (!m->handler) return {};
      auto handler = context_.catch_handlers.find(*m->handler);
      if (handler == context_.catch_handlers.end() || !state.is_defined(handler->second.identifier)) return {};
      const Place binding = handler->second;
      std::vector<hir::AliasingEffect> effects;
      for (hir::InstructionId index : block.instructions) {
        auto instruction = hir::get_instruction(fn_, index);
        if (!instruction) return std::unexpected(from_error(std::move(instruction.error())));
        const auto& value = (*instruction)->value;
        if (!std::holds_alternative<hir::values::CallExpression>(value) &&
            !std::holds_alternative<hir::values::MethodCall>(value))
          continue;
        const Place& lvalue = (*instruction)->lvalue;
        state.append_alias(binding.identifier, lvalue.identifier);
        const ValueKind kind = state.kind(lvalue.identifier).kind;
        if (kind == ValueKind::Mutable || kind == ValueKind::Context)
          effects.push_back(al::intern_effect(context_, ae::Alias{lvalue, binding}));
      }
      if (effects.empty()) {
        m->effects.reset();
      } else {
        m->effects = std::move(effects);
      }
    } else if (auto* r = std::get_if<hir::terminals::Return>(&block.terminal)) {
      if (!context_.is_function_expression)
        r->effects = std::vector<hir::AliasingEffect>{
            al::intern_effect(context_, ae::Freeze{r->value, ValueReason::JsxCaptured})};
    }
    return {};
  }

  // Whether every candidate is an Assign, into an identifier of its own and from one that no
  // Assign before it writes: then the sources can all be read before any write.
  static bool plain_assigns_eligible(const std::vector<hir::AliasingEffect>& candidates) {
    if (candidates.empty()) return false;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const auto* assign = std::get_if<ae::Assign>(&candidates[i]);
      if (assign == nullptr) return false;
      for (std::size_t j = 0; j < i; ++j) {
        const auto& before = std::get<ae::Assign>(candidates[j]);
        if (before.into.identifier == assign->into.identifier || before.into.identifier == assign->from.identifier)
          return false;
      }
    }
    return true;
  }

  // The Assigns of an eligible instruction applied as `apply_effect` applies them when no source
  // is frozen, a primitive or a global (each into takes its source's set); false, with nothing
  // written, when one is or has no set.
  static bool apply_plain_assigns(InferenceState& state, const std::vector<hir::AliasingEffect>& candidates) {
    // The sources' sets, read before any write; held here for the few Assigns an instruction has.
    std::array<al::ValueSet, 4> sources;
    const bool held = candidates.size() <= sources.size();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const auto& assign = std::get<ae::Assign>(candidates[i]);
      const al::ValueSet* set = state.variables.find(assign.from.identifier);
      if (set == nullptr) return false;
      const std::optional<al::AbstractValue> join = state.join_of(*set);
      const ValueKind kind = join ? join->kind : al::default_abstract_value().kind;
      if (kind == ValueKind::Frozen || kind == ValueKind::Primitive || kind == ValueKind::Global) return false;
      if (held) sources[i] = *set;
    }
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const auto& assign = std::get<ae::Assign>(candidates[i]);
      if (held) {
        state.variables.set(assign.into.identifier, std::move(sources[i]));
      } else {
        state.assign(assign.into.identifier, assign.from.identifier);
      }
    }
    return true;
  }

  HirFunction& fn_;
  Environment& env_;
  InferenceContext& context_;
  // Held in a vector: a deque allocates its map and a chunk however few blocks are queued.
  // The queued incoming states and those of the last visits of blocks visited again, by the
  // blocks' places in block order: each round walks that order, so a block's state is found at
  // its place without a look-up.
  std::vector<std::optional<InferenceState>> queued_;
  std::size_t queued_count_ = 0;
  // A successor that is no block of the function: it stays queued.
  bool stray_queued_ = false;
  std::vector<std::optional<InferenceState>> processed_;
  std::unordered_set<BlockId> revisited_;
  std::vector<bool> revisited_at_;
  // The number of targets of edges going back in block order among the first i blocks (at i): a
  // loop whose range holds no other target is innermost.
  std::vector<std::size_t> back_targets_before_{0};
  // The most times, within one round, that an innermost loop may go round again.
  std::uint32_t max_passes_ = max_iterations;
  // The number of each block's start (its phis) by its place in block order; its instructions and
  // terminal follow.
  std::vector<std::uint32_t> first_numbers_;
  // References are counted when a table first reaches the size of a sweep: most functions never
  // do, and counting walks every operand of the function.
  bool count_pending_ = false;
  // The instructions of blocks visited again whose candidates are all Assigns (a load or store of
  // a local): once a visit has found every source neither frozen, a primitive nor a global, a later
  // visit that finds the same writes the sets and the same effects without applying the effects
  // one by one (a loop's body is visited once a trip). `current`: the instruction holds them.
  struct PlainAssigns {
    const std::vector<hir::AliasingEffect>* signature = nullptr;  // the candidates of the first visit
    bool eligible = false;
    bool current = false;
    std::optional<std::vector<hir::AliasingEffect>> effects;
  };
  std::unordered_map<hir::InstructionId, PlainAssigns> plain_assigns_;
  // The unions of the phis of blocks visited again, as at their last visit, in the blocks' order.
  std::unordered_map<BlockId, std::vector<al::PhiUnion>> phi_unions_;
  // What the joins found equal: a round's states and the last round's meet again below.
  al::EqualNodes equal_nodes_;
  // The effects of the instruction being visited and the identifiers it has initialized.
  std::vector<hir::AliasingEffect> effects_;
  // The successors of the block just visited.
  std::vector<BlockId> successors_;
  // The candidate effects of an instruction of a block visited once, applied as they are made.
  std::vector<hir::AliasingEffect> candidates_;
  al::InitializedSet initialized_;
};

}  // namespace

namespace aliasing {

// The driver with its round count, for the convergence tests.
std::expected<std::uint32_t, CompilerDiagnostic> infer_mutation_aliasing_effects_counted(HirFunction& fn,
                                                                                         Environment& env,
                                                                                         bool is_function_expression,
                                                                                         KeyExpiry expiry) {
  auto state = initial_state(fn, env, is_function_expression);
  if (!state) return std::unexpected(std::move(state.error()));
  InferenceContext context;
  context.is_function_expression = is_function_expression;
  // An instruction interns some three effects on average (its candidates and what applying them
  // derives): room for three each up front saves most runs the table's rehashes.
  context.interned_effects.reserve(3 * fn.instructions.size());
  context.effect_value_ids.reserve(fn.instructions.size());
  Driver driver(fn, env, context);
  driver.queue(fn.body.entry, *state);
  auto hoisted = find_hoisted_context_declarations(fn, env);
  if (!hoisted) return std::unexpected(std::move(hoisted.error()));
  context.hoisted_context_declarations = std::move(*hoisted);
  auto spreads = find_non_mutated_destructure_spreads(fn, env);
  if (!spreads) return std::unexpected(std::move(spreads.error()));
  context.non_mutating_spreads = std::move(*spreads);
  if (auto r = driver.find_revisited_blocks(); !r) return std::unexpected(std::move(r.error()));
  context.smallest_sweep = expiry.smallest_sweep;
  if (expiry.enabled) driver.number_blocks();
  if (auto r = driver.run(); !r) return std::unexpected(std::move(r.error()));
  return driver.iterations;
}

}  // namespace aliasing

PassResult infer_mutation_aliasing_effects(HirFunction& fn, Environment& env, bool is_function_expression) {
  auto result = aliasing::infer_mutation_aliasing_effects_counted(fn, env, is_function_expression);
  if (!result) return pass_failure(std::move(result.error()));
  return {};
}

}  // namespace zoruz_compiler_inference
