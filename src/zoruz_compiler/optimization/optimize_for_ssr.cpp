// OptimizeForSSR: simplifies a function for server-rendering output. A state or reducer hook whose
// result is only destructured becomes its initial value, effect hooks become undefined, an
// effect-event hook becomes its callback, functions that set state or start a transition become
// undefined, and built-in elements lose their event-handler and "ref" attributes. Works on the
// function's own blocks (a nested function is only read, for the state-update test); aliasing
// effects are not updated.
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zoruz_compiler/hir/shape_registry.h"
#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/optimization/optimization.h"

namespace zoruz_compiler_optimization {

namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;
using hir::IdentifierId;
using hir::Place;
using hir::object_shape::HookKind;

namespace {

// Null when either look-up fails, so callers treat an unknown type as no match.
const hir::Type* type_of(const Environment& env, IdentifierId id) {
  auto identifier = env.identifiers.get(id);
  if (!identifier) return nullptr;
  auto type = env.types.get((*identifier)->type);
  return type ? *type : nullptr;
}

std::optional<HookKind> hook_kind_of(const Environment& env, const Place& callee) {
  const hir::Type* type = type_of(env, callee.identifier);
  if (type == nullptr || !type->is<hir::FunctionType>()) return std::nullopt;
  const auto* signature = hir::object_shape::function_signature_of(env.shapes, *type);
  if (signature == nullptr) return std::nullopt;
  return signature->hook_kind;
}

// Borrowed views into an instruction's value. They dangle once that value is replaced, so a
// replacement must be fully built from them before it is assigned.
struct HookCall {
  const Place* callee;
  const std::vector<hir::CallArgument>* args;
  const hir::Loc* loc;
};

// Matches plain and method calls, hooks or not; `hook_kind_of` then decides from the callee's
// type. For `React.useState(0)` the callee is the loaded property.
std::optional<HookCall> hook_call(const hir::InstructionValue& value) {
  if (const auto* call = std::get_if<v::CallExpression>(&value))
    return HookCall{&call->callee, &call->args, &call->loc};
  if (const auto* method = std::get_if<v::MethodCall>(&value))
    return HookCall{&method->property, &method->args, &method->loc};
  return std::nullopt;
}

// Null for an argument that is not a place. `at` is not checked, so callers test the size first.
const Place* place_argument(const std::vector<hir::CallArgument>& args, std::size_t at) {
  return std::get_if<Place>(&args[at]);
}

bool all_places(const std::vector<hir::CallArgument>& args) {
  for (const auto& arg : args)
    if (!std::holds_alternative<Place>(arg)) return false;
  return true;
}

// The first item of an array pattern, when it is a place.
const Place* first_item_place(const v::Destructure& destructure) {
  const auto* array = std::get_if<hir::ArrayPattern>(&destructure.lvalue.pattern);
  if (array == nullptr || array->items.empty()) return nullptr;
  return std::get_if<Place>(&array->items.front());
}

bool is_object_of(const hir::Type& type, std::string_view shape) {
  const auto* object = type.as<hir::ObjectType>();
  return object != nullptr && object->shape_id && *object->shape_id == shape;
}

// Some block of the function's own holds a call of a state setter or of startTransition.
bool updates_state(const Environment& env, const HirFunction& fn) {
  for (const auto& [id, block] : fn.body.blocks) {
    for (const auto index : block.instructions) {
      if (index.value >= fn.instructions.size()) continue;
      // Only a direct call counts: handing a setter to another function, or calling it from a
      // nested one, is not found here.
      const auto* call = std::get_if<v::CallExpression>(&fn.instructions[index.value].value);
      if (call == nullptr) continue;
      const hir::Type* type = type_of(env, call->callee.identifier);
      const auto* function = type != nullptr ? type->as<hir::FunctionType>() : nullptr;
      if (function != nullptr && function->shape_id &&
          (*function->shape_id == "BuiltInSetState" || *function->shape_id == "BuiltInStartTransition"))
        return true;
    }
  }
  return false;
}

// "ref", or a name of three or more characters that begins "on" and an ASCII capital letter.
bool is_server_only_attribute(const std::string& name) {
  if (name == "ref") return true;
  // "onClick" passes, "once" fails on its third letter, and "on" is too short.
  return name.size() > 2 && name.starts_with("on") && name[2] >= 'A' && name[2] <= 'Z';
}

}  // namespace

PassResult optimize_for_ssr(HirFunction& fn, Environment& env) {
  // Maps a hook call's result to the value that will replace the call. The first walk adds
  // candidates and drops those whose result is used other than by destructuring; the second
  // rewrites. The walks are separate because a use in a later block can still rule out a hook met
  // earlier.
  std::unordered_map<IdentifierId, hir::InstructionValue> inlined_state;
  for (const auto& [id, block] : fn.body.blocks) {
    for (const auto index : block.instructions) {
      if (index.value >= fn.instructions.size()) continue;
      const auto& instruction = fn.instructions[index.value];
      const auto& value = instruction.value;
      if (auto call = hook_call(value)) {
        const auto kind = hook_kind_of(env, *call->callee);
        const auto& args = *call->args;
        if (kind == HookKind::UseState && args.size() == 1 && place_argument(args, 0) != nullptr) {
          const Place& initial = *place_argument(args, 0);
          const hir::Type* type = type_of(env, initial.identifier);
          // useState(0) and useState([]) qualify. A function, or a value of unknown type, keeps
          // the hook call, because React runs a function given here to get the state.
          if (type != nullptr && (type->is<hir::PrimitiveType>() || is_object_of(*type, "BuiltInObject") ||
                                  is_object_of(*type, "BuiltInArray")))
            inlined_state[instruction.lvalue.identifier] = v::LoadLocal{initial, initial.loc};
        } else if (kind == HookKind::UseReducer && args.size() == 2 && all_places(args)) {
          // No type test is needed: with two arguments the second is the starting state as it
          // stands.
          const Place& initial = *place_argument(args, 1);
          inlined_state[instruction.lvalue.identifier] = v::LoadLocal{initial, initial.loc};
        } else if (kind == HookKind::UseReducer && args.size() == 3 && all_places(args)) {
          // useReducer(reducer, 1, init) becomes init(1), so the initializer still produces the
          // starting state.
          inlined_state[instruction.lvalue.identifier] =
              v::CallExpression{*place_argument(args, 2), {*place_argument(args, 1)}, *call->loc};
        }
      }
      if (inlined_state.empty()) continue;
      if (const auto* destructure = std::get_if<v::Destructure>(&value)) {
        // The one permitted use: `[state, setState] = result` takes the state as its first item,
        // and skipping the operand scan keeps the candidate. A leading hole, as in `[, setState]`,
        // falls through and drops it.
        if (inlined_state.contains(destructure->value.identifier) && first_item_place(*destructure) != nullptr)
          continue;
      }
      auto operands = hir::visitors::each_instruction_value_operand_with_functions(value, env.functions);
      if (!operands) continue;
      // A hook call just recorded passes here too, but its operands are its arguments, not its own
      // result. It can drop an earlier candidate that it takes as an argument.
      for (const auto& operand : *operands) inlined_state.erase(operand.identifier);
    }
    if (inlined_state.empty()) continue;
    // A result that a terminal reads, such as one being returned, must stay a real pair.
    for (const auto& operand : hir::visitors::each_terminal_operand(block.terminal))
      inlined_state.erase(operand.identifier);
  }

  for (const auto& [id, block] : fn.body.blocks) {
    for (const auto index : block.instructions) {
      if (index.value >= fn.instructions.size()) continue;
      auto& instruction = fn.instructions[index.value];
      auto& value = instruction.value;
      if (auto call = hook_call(value)) {
        const auto kind = hook_kind_of(env, *call->callee);
        if (kind == HookKind::UseState || kind == HookKind::UseReducer) {
          // The result now holds the state itself instead of the pair, which is why the matching
          // destructure has to be rewritten as well.
          if (auto it = inlined_state.find(instruction.lvalue.identifier); it != inlined_state.end())
            value = it->second;
        } else if (kind == HookKind::UseEffect || kind == HookKind::UseLayoutEffect ||
                   kind == HookKind::UseInsertionEffect) {
          // React does not run effects while rendering on the server, so the whole call can go.
          value = v::Primitive{hir::UndefinedValue{}, *call->loc};
        } else if (kind == HookKind::UseEffectEvent && call->args->size() == 1 && place_argument(*call->args, 0)) {
          value = v::LoadLocal{*place_argument(*call->args, 0), *call->loc};
        }
      } else if (auto* destructure = std::get_if<v::Destructure>(&value)) {
        const Place* first = first_item_place(*destructure);
        if (first != nullptr && inlined_state.contains(destructure->value.identifier)) {
          // `[state, setState] = t` becomes `state = t`, since t now holds the state; the other
          // items are no longer assigned. The store copies out of the destructure inside `value`,
          // so it is finished before `value` is overwritten.
          v::StoreLocal store{hir::LValue{*first, destructure->lvalue.kind}, destructure->value, std::nullopt,
                              destructure->loc};
          value = std::move(store);
        }
      } else if (auto* function = std::get_if<v::FunctionExpression>(&value)) {
        auto lowered = env.functions.get(function->lowered_func);
        if (lowered && updates_state(env, **lowered)) value = v::Primitive{hir::UndefinedValue{}, function->loc};
      } else if (auto* jsx = std::get_if<v::JsxExpression>(&value)) {
        const auto* builtin = std::get_if<hir::JsxBuiltinTag>(&jsx->tag);
        // A hyphen marks a custom element, such as `my-button`, whose attributes are all kept.
        if (builtin == nullptr || builtin->name->find('-') != std::string::npos) continue;
        std::erase_if(jsx->props, [](const hir::JsxAttribute& attribute) {
          const auto* named = std::get_if<hir::JsxNamedAttribute>(&attribute);
          // A spread has no single attribute name to test, so it stays.
          return named != nullptr && is_server_only_attribute(named->name);
        });
      }
    }
  }
  return {};
}

}  // namespace zoruz_compiler_optimization
