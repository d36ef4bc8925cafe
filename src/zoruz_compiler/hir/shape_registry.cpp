/*
 * Stores shapes by text id and hands out types that carry only such an id, so a type means
 * something only together with a registry that holds its shape. The add functions choose an id,
 * store properties and signature through add_shape, and return the matching object or function
 * type. The signature look-ups go the other way, from a function type through its shape id to the
 * stored signature. Anonymous shapes share one atomic counter, which keeps their ids distinct
 * across registries.
 */
#include "zoruz_compiler/hir/shape_registry.h"

#include <fmt/format.h>

#include "zoruz_compiler/hir/function_signature.h"

namespace zoruz_compiler_hir::object_shape {

std::atomic<std::uint32_t> GENERATED_SHAPE_ID_COUNTER{0};

// fetch_add returns the value before the increment, so the first id is <generated_0>. Relaxed
// order is enough because only the uniqueness of the number matters, and no other data is
// published through the counter.
std::string generate_shape_id() {
  return fmt::format("<generated_{}>", GENERATED_SHAPE_ID_COUNTER.fetch_add(1, std::memory_order_relaxed));
}

namespace {

// A given id is used as it stands and takes no number from the counter.
std::string choose_id(std::optional<std::string> id) { return id ? std::move(*id) : generate_shape_id(); }

}  // namespace

// The result points into one of the layers and is no copy. An own shape hides a base shape of the
// same id as a whole; their properties are not merged.
const ObjectShape* ShapeRegistry::get(std::string_view id) const {
  if (!shapes.empty()) {
    if (auto it = shapes.find(id); it != shapes.end()) return &it->second;
  }
  if (base != nullptr) {
    if (auto it = base->find(id); it != base->end()) return &it->second;
  }
  return nullptr;
}

const FunctionSignature* function_signature_of(const ShapeRegistry& registry, const Type& type) {
  const auto* function = type.as<FunctionType>();
  if (function == nullptr || !function->shape_id) return nullptr;
  const auto* shape = registry.get(*function->shape_id);
  return shape != nullptr && shape->function_type ? &*shape->function_type : nullptr;
}

// Unlike function_signature_of, this tells an id that no layer holds from a type that simply has
// no signature. The first is an error; a type that is no function, a function without shape id and
// a shape without signature all succeed with null. A caller therefore tests for the error first
// and for null second.
std::expected<const FunctionSignature*, zoruz_compiler_diagnostics::CompilerDiagnostic> get_function_signature(
    const ShapeRegistry& registry, const Type& type) {
  const auto* function = type.as<FunctionType>();
  if (function == nullptr || !function->shape_id) return nullptr;
  const auto* shape = registry.get(*function->shape_id);
  if (shape == nullptr) return std::unexpected(unresolved_shape_diagnostic(*function->shape_id));
  return shape->function_type ? &*shape->function_type : nullptr;
}

zoruz_compiler_diagnostics::CompilerDiagnostic unresolved_shape_diagnostic(std::string_view shape_id) {
  zoruz_compiler_diagnostics::CompilerDiagnostic diagnostic;
  diagnostic.category = zoruz_compiler_diagnostics::ErrorCategory::Invariant;
  diagnostic.reason = "[HIR] Rizize internal error: cannot resolve shape ";
  diagnostic.reason += shape_id;
  return diagnostic;
}

bool is_hook_type(const ShapeRegistry& registry, const Type& type) {
  const auto* signature = function_signature_of(registry, type);
  return signature != nullptr && signature->hook_kind.has_value();
}

void ShapeRegistry::insert(std::string id, ObjectShape shape) {
  shapes.insert_or_assign(std::move(id), std::move(shape));
}

void add_shape(ShapeRegistry& registry, std::string_view id, PropertyList properties,
               std::optional<FunctionSignature> signature) {
  ObjectShape shape;
  shape.properties.reserve(properties.size());
  // The list may repeat a name, so the reserved size is an upper bound. For a: X, b: Y, a: Z the
  // shape ends with two properties, and a has type Z.
  for (auto& [name, type] : properties) shape.properties.insert_or_assign(std::move(name), std::move(type));
  shape.function_type = std::move(signature);
  registry.insert(std::string(id), std::move(shape));
}

Type add_object(ShapeRegistry& registry, std::optional<std::string> id, PropertyList properties) {
  auto shape_id = choose_id(std::move(id));
  add_shape(registry, shape_id, std::move(properties), std::nullopt);
  return Type::object(std::move(shape_id));
}

Type add_function(ShapeRegistry& registry, PropertyList properties, FunctionSignature signature,
                  std::optional<std::string> id, bool is_constructor) {
  auto shape_id = choose_id(std::move(id));
  // Copied before the signature is moved into the registry, since the returned type carries the
  // result type as well.
  Type return_type = signature.return_type;
  // Clearing the kind here means a function shape never passes is_hook_type, whatever the caller
  // set; a hook has to be made with add_hook.
  signature.hook_kind.reset();
  add_shape(registry, shape_id, std::move(properties), std::move(signature));
  return Type::function(std::move(shape_id), std::move(return_type), is_constructor);
}

// Turns the hook description into an ordinary function signature, so that look-ups need only one
// signature type. The hook kind carried over is what is_hook_type tests later.
Type add_hook(ShapeRegistry& registry, HookSignature hook, std::optional<std::string> id) {
  auto shape_id = choose_id(std::move(id));
  // Taken before hook.return_type is moved from below; the stored signature and the returned type
  // each need their own.
  Type return_type = hook.return_type;
  FunctionSignature signature;
  signature.positional_params = std::move(hook.positional_params);
  signature.rest_param = hook.rest_param;
  signature.callee_effect = hook.callee_effect;
  signature.return_type = std::move(hook.return_type);
  signature.return_value_kind = hook.return_value_kind;
  signature.return_value_reason = hook.return_value_reason;
  signature.hook_kind = hook.hook_kind;
  signature.no_alias = hook.no_alias;
  signature.mutable_only_if_operands_are_mutable = false;
  signature.impure = false;
  signature.known_incompatible = std::move(hook.known_incompatible);
  signature.canonical_name.reset();
  signature.aliasing = std::move(hook.aliasing);
  add_shape(registry, shape_id, {}, std::move(signature));
  return Type::function(std::move(shape_id), std::move(return_type), false);
}

namespace {

HookSignature fallback_hook(Effect rest, ValueKind kind) {
  HookSignature hook;
  hook.rest_param = rest;
  hook.callee_effect = Effect::Read;
  hook.return_type = Type::poly();
  hook.return_value_kind = kind;
  hook.hook_kind = HookKind::Custom;
  return hook;
}

}  // namespace

// The fixed id makes a repeated call replace the own shape with an equal one instead of adding
// another.
Type default_mutating_hook(ShapeRegistry& registry) {
  return add_hook(registry, fallback_hook(Effect::ConditionallyMutate, ValueKind::Mutable), "DefaultMutatingHook");
}

// Beyond the plain effects, this hook states how data flows: the arguments are frozen as captured
// by a hook, the result is created frozen, and an alias ties the arguments to the result. The
// effects refer to parameters by their placeholder texts, so a name changed in one place must
// change in all.
Type default_nonmutating_hook(ShapeRegistry& registry) {
  auto hook = fallback_hook(Effect::Freeze, ValueKind::Frozen);
  AliasingSignatureConfig aliasing;
  aliasing.receiver = "@receiver";
  aliasing.rest = "@rest";
  aliasing.returns = "@returns";
  aliasing.effects = {
      config::Freeze{"@rest", ValueReason::HookCaptured},
      config::Create{"@returns", ValueKind::Frozen, ValueReason::HookReturn},
      config::Alias{"@rest", "@returns"},
  };
  hook.aliasing = std::move(aliasing);
  return add_hook(registry, std::move(hook), "DefaultNonmutatingHook");
}

}  // namespace zoruz_compiler_hir::object_shape

namespace zoruz_compiler_hir::globals {

// Every call registers a new shape, even though the signatures are all alike.
Type add_default_method(object_shape::ShapeRegistry& registry) {
  object_shape::FunctionSignature signature;
  signature.rest_param = Effect::Read;
  signature.return_type = Type::primitive();
  signature.return_value_kind = ValueKind::Primitive;
  return object_shape::add_function(registry, {}, std::move(signature), std::nullopt, false);
}

}  // namespace zoruz_compiler_hir::globals
