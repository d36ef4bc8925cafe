// The built-in type of "zoruz-native-reanimated": its hooks and animation functions.
#include <string_view>

#include "zoruz_compiler/hir/globals.h"

namespace zoruz_compiler_hir::globals {

namespace {

// Each of these freezes its arguments and returns a frozen value of unknown type. A name belongs
// in exactly one of the three tables, because a name listed twice would keep only the type added
// last.
constexpr std::string_view FROZEN_RESULT_HOOKS[] = {
    "useFrameCallback",         "useAnimatedStyle",    "useAnimatedProps",
    "useAnimatedScrollHandler", "useAnimatedReaction", "useWorkletCallback",
};
constexpr std::string_view SHARED_VALUE_HOOKS[] = {"useSharedValue", "useDerivedValue"};
constexpr std::string_view ANIMATION_FUNCTIONS[] = {
    "withTiming", "withSpring", "createAnimatedPropAdapter", "withDecay",
    "withRepeat", "runOnUI",    "executeOnUIRuntimeSync",
};

// Each call registers one more shape under a fresh generated id, so two hooks share no shape even
// when their signatures are equal. The shape must go into the registry that later resolves the
// returned type.
Type reanimated_hook(object_shape::ShapeRegistry& shapes, Type result, ValueKind kind) {
  object_shape::HookSignature hook;
  hook.rest_param = Effect::Freeze;
  hook.callee_effect = Effect::Read;
  hook.return_type = std::move(result);
  hook.return_value_kind = kind;
  hook.hook_kind = object_shape::HookKind::Custom;
  hook.no_alias = true;
  return object_shape::add_hook(shapes, std::move(hook), std::nullopt);
}

}  // namespace

Type get_reanimated_module_type(object_shape::ShapeRegistry& shapes) {
  object_shape::PropertyList properties;
  for (auto name : FROZEN_RESULT_HOOKS) {
    properties.emplace_back(std::string(name), reanimated_hook(shapes, Type::poly(), ValueKind::Frozen));
  }
  // The result type names its shape by id alone and nothing here registers that shape, so its
  // properties resolve only through a registry that holds the id.
  for (auto name : SHARED_VALUE_HOOKS) {
    properties.emplace_back(std::string(name),
                            reanimated_hook(shapes, Type::object("ReanimatedSharedValueId"), ValueKind::Mutable));
  }
  // These go through add_function, which stores no hook kind, so is_hook_type is false for them.
  // Their arguments are only read, where the hooks above freeze theirs.
  for (auto name : ANIMATION_FUNCTIONS) {
    object_shape::FunctionSignature signature;
    signature.rest_param = Effect::Read;
    signature.callee_effect = Effect::Read;
    signature.return_type = Type::poly();
    signature.return_value_kind = ValueKind::Mutable;
    signature.no_alias = true;
    properties.emplace_back(std::string(name),
                            object_shape::add_function(shapes, {}, std::move(signature), std::nullopt, false));
  }
  return object_shape::add_object(shapes, std::nullopt, std::move(properties));
}

}  // namespace zoruz_compiler_hir::globals
