// ValidateHooksUsage: the rules of hooks on a typed HIR function. Every hook call runs on every
// render, a known hook is only called, a value that may be a hook is not called as one, and no
// hook is called inside a nested function. Findings are recorded on the environment (located
// ones once per location, in the order their locations were first reported); only internal
// failures come back as the result.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/ordered_map.h"
#include "zoruz_compiler/hir/dominator.h"
#include "zoruz_compiler/hir/function_memory.h"
#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/validation/validation.h"

namespace zoruz_compiler_validation {

namespace diag = zoruz_compiler_diagnostics;
namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;

namespace hooks_usage_detail {

// What a value is as far as hooks go, in priority order: a join keeps the first of the two.
enum class HookUsageKind : std::uint8_t { Invalid, KnownHook, PossibleHook, Global, Local };

// The enumerators' order is the priority, so the smaller value wins: joining Local with
// PossibleHook gives PossibleHook, and Invalid beats everything. Reordering the enum changes each
// join in the pass.
HookUsageKind join(HookUsageKind a, HookUsageKind b) { return a < b ? a : b; }

std::string value_reason() {
  return "Hooks may not be referenced as normal values, they must be called. See " +
         diag::documentation_link(
             "/reference/rules/zoruz-calls-components-and-hooks#never-pass-around-hooks-as-regular-values");
}
// This text also acts as a key: record_conditional_call_error compares it with a stored reason to
// tell whether that location already holds this error.
std::string conditional_reason() {
  return "Hooks must always be called in a consistent order, and may not be called conditionally. See the Rules of "
         "Hooks (" +
         diag::documentation_link("/warnings/invalid-hook-call-warning") + ")";
}
std::string dynamic_reason() {
  return "Hooks must be the same function on every render, but this value may change over time to a different "
         "function. See " +
         diag::documentation_link("/reference/rules/zoruz-calls-components-and-hooks#dont-dynamically-use-hooks");
}
std::string nested_reason() {
  return "Hooks must be called at the top level in the body of a function component or custom hook, and may not be "
         "called within function expressions. See the Rules of Hooks (" +
         diag::documentation_link("/warnings/invalid-hook-call-warning") + ")";
}

// Custom hooks get the plain word "hook", so the nested-function message reads "Cannot call hook
// within a function expression"; other kinds use their display name.
std::string_view hook_name(hir::object_shape::HookKind kind) {
  return kind == hir::object_shape::HookKind::Custom ? std::string_view("hook") : hir::object_shape::display(kind);
}

// Hashes the start and end positions for errors_by_location_. Each step mixes in the running
// value, so the order of the fields matters.
struct LocationHash {
  std::size_t operator()(const diag::SourceLocation& loc) const noexcept {
    std::size_t h = 0;
    auto mix = [&](std::uint64_t x) {
      h ^= std::hash<std::uint64_t>{}(x) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    };
    for (const auto* p : {&loc.start, &loc.end}) {
      mix(p->line);
      mix(p->column);
      // An absent index hashes as 0 and a present one is shifted up by one, so a missing index and
      // index 0 (hashed as 1) stay distinct.
      mix(p->index ? *p->index + 1ULL : 0ULL);
    }
    return h;
  }
};

// Walks one function once, giving identifiers a HookUsageKind as their definitions are met and
// checking uses against the kinds stored so far. Create one object per run, since run() fills the
// tables and moves the failure out.
class HooksUsage {
 public:
  HooksUsage(const HirFunction& fn, Environment& env) : fn_(fn), env_(env) {}

  // Computes the unconditional blocks, seeds kinds from the parameters, then visits each block's
  // phis, instructions and terminal, and finally records the located errors. Any early return for
  // a failure leaves those located errors unrecorded.
  DiagnosticResult run() {
    // Takes a fresh id and advances the environment's counter, so the exit block handed to the
    // dominator computation does not share an id with a later block.
    const hir::BlockId exit(env_.next_block_id++);
    auto unconditional = hir::dominator::compute_unconditional_blocks(fn_, exit);
    if (!unconditional) return fail(std::move(unconditional.error()));
    unconditional_ = std::move(*unconditional);
    kinds_.assign(env_.identifiers.size(), kAbsent);

    for (const auto& param : fn_.params) {
      const auto& place = std::holds_alternative<hir::Place>(param) ? std::get<hir::Place>(param)
                                                                    : std::get<hir::SpreadPlace>(param).place;
      // No kind is stored for a parameter yet, so its name decides: a hook-like name gives
      // PossibleHook, any other gives Local.
      set_kind(place.identifier, kind_of_place(place.identifier));
    }
    for (const auto& [block_id, block] : fn_.body.blocks) {
      for (const auto& phi : block.phis) {
        auto kind = hook_like(phi.place.identifier) ? HookUsageKind::PossibleHook : HookUsageKind::Local;
        // An operand with no stored kind yet, such as one defined in a block visited later, adds
        // nothing to the join. With a Local start and operands Global and KnownHook, the phi
        // becomes KnownHook.
        for (const auto& [pred, operand] : phi.operands)
          if (auto found = stored_kind(operand.identifier)) kind = join(kind, *found);
        set_kind(phi.place.identifier, kind);
      }
      for (const auto index : block.instructions) {
        auto instruction = hir::get_instruction(fn_, index);
        if (!instruction) return fail(std::move(instruction.error()));
        if (auto r = visit(block_id, **instruction); !r) return r;
        // The checking helpers return void and leave a refusal in failed_, so visit can succeed
        // while a failure is pending; it has to be tested separately.
        if (failed_) return std::unexpected(std::move(*failed_));
      }
      hir::visitors::for_each_terminal_operand(block.terminal,
                                               [&](const hir::Place& operand) { check_hook_as_value(operand); });
      if (failed_) return std::unexpected(std::move(*failed_));
    }
    // Located errors wait until the walk is over because a conditional-call error may still
    // replace an earlier one at the same location. Errors without a location, and those from
    // nested functions, were already recorded during the walk.
    for (auto& [loc, detail] : errors_by_location_) {
      record(detail);
      if (failed_) return std::unexpected(std::move(*failed_));
    }
    return {};
  }

 private:
  const HirFunction& fn_;
  Environment& env_;
  // Each identifier's kind, by id (the function's own identifiers); `kAbsent` where none is set.
  static constexpr std::uint8_t kAbsent = 0xFF;
  hir::FunctionVector<std::uint8_t> kinds_;

  // Keeps "no kind set" apart from Local: an id past the end of the table or a slot holding
  // kAbsent gives nullopt. The enum's values run from 0 to 4, so none can equal kAbsent.
  std::optional<HookUsageKind> stored_kind(hir::IdentifierId id) const {
    if (id.value >= kinds_.size() || kinds_[id.value] == kAbsent) return std::nullopt;
    return static_cast<HookUsageKind>(kinds_[id.value]);
  }
  // Overwrites instead of joining, so a caller that must keep the old kind joins first.
  void set_kind(hir::IdentifierId id, HookUsageKind kind) {
    // Grows to at least double, with new slots absent: at size 10, id 10 resizes to 20 and id 30
    // resizes to 31.
    if (id.value >= kinds_.size()) kinds_.resize(std::max<std::size_t>(id.value + 1, kinds_.size() * 2), kAbsent);
    kinds_[id.value] = static_cast<std::uint8_t>(kind);
  }
  // Holds at most one pending error per location until run() records them.
  support::OrderedMap<diag::SourceLocation, diag::CompilerErrorDetail, LocationHash> errors_by_location_;
  // Blocks that run whatever path is taken; check_call reports a possible hook called in any other
  // block as conditional.
  hir::dominator::BlockSet unconditional_;
  // A refusal of the environment, or an arena fault met while reporting.
  std::optional<diag::CompilerDiagnostic> failed_;

  static std::unexpected<diag::CompilerDiagnostic> fail(diag::CompilerError error) {
    return std::unexpected(diag::CompilerDiagnostic::from_error(std::move(error)));
  }
  static std::unexpected<diag::CompilerDiagnostic> fail(diag::CompilerDiagnostic diagnostic) {
    return std::unexpected(std::move(diagnostic));
  }

  // Keeps only the first refusal. Nothing is returned, so the caller or run() must look at failed_
  // afterwards.
  void record(diag::CompilerErrorDetail detail) {
    if (auto r = env_.record_error(std::move(detail)); !r && !failed_)
      failed_ = diag::CompilerDiagnostic::from_error(std::move(r.error()));
  }

  // A failed lookup becomes null, which hook_like then treats as not hook-like.
  const hir::Identifier* identifier(hir::IdentifierId id) const {
    auto found = env_.identifiers.get(id);
    return found ? *found : nullptr;
  }
  // Judges by name alone; an unnamed identifier is never hook-like.
  bool hook_like(hir::IdentifierId id) const {
    const auto* ident = identifier(id);
    return ident != nullptr && ident->name && hir::environment::is_hook_name(ident->name->value);
  }
  // Combines the stored kind, or Local if there is none, with what the name suggests. A hook-like
  // name lifts Global or Local to PossibleHook, but leaves KnownHook and Invalid as they are.
  HookUsageKind kind_of_place(hir::IdentifierId id) const {
    const auto stored = stored_kind(id).value_or(HookUsageKind::Local);
    return hook_like(id) ? join(stored, HookUsageKind::PossibleHook) : stored;
  }
  // The hook kind of an identifier's type; a shape the registry lacks is the error.
  std::expected<std::optional<hir::object_shape::HookKind>, diag::CompilerDiagnostic> hook_kind_of(
      hir::IdentifierId id) const {
    // There are three outcomes: an error when a lookup fails, an empty optional when the type is
    // not a hook, and otherwise the hook's kind.
    auto ident = env_.identifiers.get(id);
    if (!ident) return std::unexpected(diag::CompilerDiagnostic::from_error(std::move(ident.error())));
    auto type = env_.types.get((*ident)->type);
    if (!type) return std::unexpected(diag::CompilerDiagnostic::from_error(std::move(type.error())));
    return env_.get_hook_kind_for_type(**type);
  }

  static diag::CompilerErrorDetail detail_for(std::string reason, const hir::Place& place) {
    return {diag::ErrorCategory::Hooks, std::move(reason), std::nullopt, place.loc, std::nullopt};
  }
  // The first error at a location stays and later calls here for it are dropped. A place without a
  // location cannot be matched against others, so its error is recorded at once.
  void report_once(std::string reason, const hir::Place& place) {
    if (!place.loc) return record(detail_for(std::move(reason), place));
    if (errors_by_location_.contains(*place.loc)) return;
    errors_by_location_.insert({*place.loc, detail_for(std::move(reason), place)});
  }
  // Reads the stored kind only, so a name that merely looks like a hook is not reported here; an
  // absent kind compares unequal to KnownHook.
  void check_hook_as_value(const hir::Place& place) {
    if (stored_kind(place.identifier) == HookUsageKind::KnownHook) report_once(value_reason(), place);
  }
  void record_dynamic_hook_error(const hir::Place& place) { report_once(dynamic_reason(), place); }
  void record_conditional_call_error(const hir::Place& place) {
    // Invalid wins every join and is neither a known nor a possible hook, so later uses of this
    // identifier raise no further hook errors.
    set_kind(place.identifier, HookUsageKind::Invalid);
    auto reason = conditional_reason();
    if (!place.loc) return record(detail_for(std::move(reason), place));
    auto found = errors_by_location_.find(*place.loc);
    if (found == errors_by_location_.end()) {
      errors_by_location_.insert({*place.loc, detail_for(std::move(reason), place)});
    } else if (found->second.reason != reason) {
      // The conditional error takes over from a different one, such as the value or dynamic error,
      // found at the same location.
      found.value() = detail_for(std::move(reason), place);
    }
  }

  // The conditional check comes first, so a PossibleHook in a conditional block gets that error
  // and not the dynamic one. In an unconditional block a KnownHook passes and a PossibleHook is
  // reported as dynamic. Global, Local and Invalid callees report nothing.
  void check_call(hir::BlockId block, const hir::Place& callee) {
    const auto kind = kind_of_place(callee.identifier);
    const bool maybe_hook = kind == HookUsageKind::KnownHook || kind == HookUsageKind::PossibleHook;
    if (maybe_hook && !unconditional_.contains(block))
      record_conditional_call_error(callee);
    else if (kind == HookUsageKind::PossibleHook)
      record_dynamic_hook_error(callee);
  }
  void check_arguments(const std::vector<hir::CallArgument>& args) {
    for (const auto& arg : args)
      check_hook_as_value(std::holds_alternative<hir::Place>(arg) ? std::get<hir::Place>(arg)
                                                                  : std::get<hir::SpreadPlace>(arg).place);
  }

  // The kind a destructured or property-loaded place takes from its object's kind `o`.
  static HookUsageKind derived(HookUsageKind o, bool hook_like_name) {
    // A hook-like name taken from a Global object gives KnownHook, while the same name taken from
    // a Local one gives only PossibleHook. The first three kinds pass through whatever the name
    // is.
    switch (o) {
      case HookUsageKind::Invalid:
      case HookUsageKind::KnownHook:
      case HookUsageKind::PossibleHook:
        return o;
      case HookUsageKind::Global:
        return hook_like_name ? HookUsageKind::KnownHook : HookUsageKind::Global;
      case HookUsageKind::Local:
        return hook_like_name ? HookUsageKind::PossibleHook : HookUsageKind::Local;
    }
    return o;
  }

  // Dispatches on the instruction's value, checks its operands and stores the kind of its result.
  // Calls and function expressions store none, so their result counts as Local unless its name is
  // hook-like. Operand kinds must be set by earlier visits.
  DiagnosticResult visit(hir::BlockId block, const hir::Instruction& instruction) {
    const auto& lvalue = instruction.lvalue.identifier;
    const auto& value = instruction.value;
    if (std::holds_alternative<v::LoadGlobal>(value)) {
      auto hook = hook_kind_of(lvalue);
      if (!hook) return std::unexpected(std::move(hook.error()));
      // The type of the loaded value decides here, not the name of the global.
      set_kind(lvalue, *hook ? HookUsageKind::KnownHook : HookUsageKind::Global);
    } else if (const auto* local = std::get_if<v::LoadLocal>(&value)) {
      check_hook_as_value(local->place);
      set_kind(lvalue, kind_of_place(local->place.identifier));
    } else if (const auto* context = std::get_if<v::LoadContext>(&value)) {
      check_hook_as_value(context->place);
      set_kind(lvalue, kind_of_place(context->place.identifier));
    } else if (const auto* store = std::get_if<v::StoreLocal>(&value)) {
      store_into(store->value, store->lvalue.place, lvalue);
    } else if (const auto* store_context = std::get_if<v::StoreContext>(&value)) {
      store_into(store_context->value, store_context->lvalue.place, lvalue);
    } else if (const auto* computed = std::get_if<v::ComputedLoad>(&value)) {
      check_hook_as_value(computed->object);
      // The object's kind carries over to the element, so an element of a PossibleHook is itself a
      // PossibleHook, whatever the key.
      set_kind(lvalue, join(kind_of_place(computed->object.identifier), kind_of_place(lvalue)));
    } else if (const auto* property = std::get_if<v::PropertyLoad>(&value)) {
      // A property key that is not a string leaves name null and counts as not hook-like.
      const auto* name = std::get_if<std::string>(&property->property.value);
      const bool hook_property = name != nullptr && hir::environment::is_hook_name(*name);
      const auto o = kind_of_place(property->object.identifier);
      // A KnownHook object is handled apart because derived() would return KnownHook for any
      // property. Here an ordinary property of a hook is Local and can be used as a value, while a
      // hook-named one is still KnownHook.
      set_kind(lvalue, o == HookUsageKind::KnownHook ? (hook_property ? HookUsageKind::KnownHook : HookUsageKind::Local)
                                                     : derived(o, hook_property));
    } else if (const auto* call = std::get_if<v::CallExpression>(&value)) {
      check_call(block, call->callee);
      check_arguments(call->args);
    } else if (const auto* method = std::get_if<v::MethodCall>(&value)) {
      // The property place stands for the method being called, so its kind is judged as the
      // callee's, while the receiver is checked as an ordinary value.
      check_call(block, method->property);
      check_hook_as_value(method->receiver);
      check_arguments(method->args);
    } else if (const auto* destructure = std::get_if<v::Destructure>(&value)) {
      check_hook_as_value(destructure->value);
      // One kind is read for the whole pattern, and each place in it then derives its own from
      // that and its own name: useX destructured from a Global is KnownHook, from a Local it is
      // PossibleHook.
      const auto o = kind_of_place(destructure->value.identifier);
      set_kind(lvalue, derived(o, hook_like(lvalue)));
      for (const auto& place : hir::visitors::each_pattern_operand(destructure->lvalue.pattern))
        set_kind(place.identifier, derived(o, hook_like(place.identifier)));
    } else if (const auto* function = std::get_if<v::FunctionExpression>(&value)) {
      // The nested body is scanned by type alone and does not touch kinds_ or the located errors.
      return check_hooks_in_nested_function(function->lowered_func);
    } else if (const auto* object_method = std::get_if<v::ObjectMethod>(&value)) {
      return check_hooks_in_nested_function(object_method->lowered_func);
    } else {
      auto operands = hir::visitors::for_each_instruction_value_operand(
          value, env_.functions, [&](const hir::Place& operand) { check_hook_as_value(operand); });
      if (!operands) return fail(std::move(operands.error()));
      // With no source to inherit from, the result keeps any kind already stored, or Local, raised
      // to PossibleHook by a hook-like name.
      set_kind(lvalue, kind_of_place(lvalue));
      hir::visitors::for_each_instruction_value_lvalue(
          value, [&](const hir::Place& place) { set_kind(place.identifier, kind_of_place(place.identifier)); });
    }
    return {};
  }

  // Joins the target's present kind with the stored value's, so a later store never lowers it: a
  // variable that once held a KnownHook still counts as one after a Local is assigned. The
  // instruction's own result gets the same kind.
  void store_into(const hir::Place& stored, const hir::Place& target, hir::IdentifierId lvalue) {
    check_hook_as_value(stored);
    const auto kind = join(kind_of_place(stored.identifier), kind_of_place(target.identifier));
    set_kind(target.identifier, kind);
    set_kind(lvalue, kind);
  }

  // Every hook call in the nested function and the functions inside it, at their positions in
  // block and instruction order, over an explicit stack (nesting depth follows the input).
  DiagnosticResult check_hooks_in_nested_function(hir::FunctionId root) {
    // One function being scanned: its instructions from all blocks in a flat list, and the
    // position at which to resume after an inner function is done.
    struct Frame {
      const HirFunction* fn;
      std::vector<hir::InstructionId> instructions;
      std::size_t next = 0;
    };
    std::vector<Frame> stack;
    auto enter = [&](hir::FunctionId id) -> DiagnosticResult {
      auto nested = env_.functions.get(id);
      if (!nested) return fail(std::move(nested.error()));
      Frame frame{*nested, {}, 0};
      for (const auto& [block_id, block] : (*nested)->body.blocks)
        frame.instructions.insert(frame.instructions.end(), block.instructions.begin(), block.instructions.end());
      stack.push_back(std::move(frame));
      return {};
    };
    if (auto r = enter(root); !r) return r;
    while (!stack.empty()) {
      auto& frame = stack.back();
      if (frame.next == frame.instructions.size()) {
        stack.pop_back();
        continue;
      }
      // The position moves on before any enter() call. That call pushes onto the stack and may
      // reallocate it, leaving the frame reference dangling, so both branches that enter a
      // function continue at once without using frame again.
      auto instruction = hir::get_instruction(*frame.fn, frame.instructions[frame.next++]);
      if (!instruction) return fail(std::move(instruction.error()));
      const auto& value = (*instruction)->value;
      if (const auto* function = std::get_if<v::FunctionExpression>(&value)) {
        if (auto r = enter(function->lowered_func); !r) return r;
        continue;
      }
      if (const auto* object_method = std::get_if<v::ObjectMethod>(&value)) {
        if (auto r = enter(object_method->lowered_func); !r) return r;
        continue;
      }
      const hir::Place* callee = nullptr;
      if (const auto* call = std::get_if<v::CallExpression>(&value)) callee = &call->callee;
      if (const auto* method = std::get_if<v::MethodCall>(&value)) callee = &method->property;
      if (callee == nullptr) continue;
      auto hook = hook_kind_of(callee->identifier);
      if (!hook || !*hook) continue;
      // Recorded directly instead of by location, so these errors are neither merged nor replaced,
      // and they precede the located ones.
      record({diag::ErrorCategory::Hooks, nested_reason(),
              "Cannot call " + std::string(hook_name(**hook)) + " within a function expression", callee->loc,
              std::nullopt});
      if (failed_) return std::unexpected(std::move(*failed_));
    }
    return {};
  }
};

}  // namespace hooks_usage_detail

PassResult validate_hooks_usage(HirFunction& fn, Environment& env) {
  // The pass's tables live in memory of its own, given back when it returns.
  const zoruz_compiler_hir::FunctionMemoryScope memory;
  // The HooksUsage temporary is destroyed at the end of this expression, before the memory scope
  // declared above it, so its tables never outlive their memory.
  return pass_result(hooks_usage_detail::HooksUsage(fn, env).run());
}

}  // namespace zoruz_compiler_validation
