// OptimizePropsMethodCalls: a method call whose receiver has the props shape, props.onClick(x),
// becomes a plain call of the loaded property, so that later passes do not take the call for one
// that may mutate props. Keeps true: lvalues, ids and argument order; nested functions untouched.
#include <utility>

#include "zoruz_compiler/optimization/optimization.h"

namespace zoruz_compiler_optimization {

namespace hir = zoruz_compiler_hir;
namespace v = zoruz_compiler_hir::values;

namespace {

bool has_props_shape(const Environment& env, const hir::Place& place) {
  auto identifier = env.identifiers.get(place.identifier);
  if (!identifier) return false;
  auto type = env.types.get((*identifier)->type);
  if (!type) return false;
  const auto* object = (*type)->as<hir::ObjectType>();
  return object != nullptr && object->shape_id && *object->shape_id == "BuiltInProps";
}

}  // namespace

PassResult optimize_props_method_calls(HirFunction& fn, Environment& env) {
  for (const auto& [id, block] : fn.body.blocks) {
    for (const auto index : block.instructions) {
      if (index.value >= fn.instructions.size()) continue;
      auto& instruction = fn.instructions[index.value];
      auto* call = std::get_if<v::MethodCall>(&instruction.value);
      if (call == nullptr || !has_props_shape(env, call->receiver)) continue;
      v::CallExpression plain{std::move(call->property), std::move(call->args), std::move(call->loc)};
      instruction.value = std::move(plain);
    }
  }
  return {};
}

}  // namespace zoruz_compiler_optimization
