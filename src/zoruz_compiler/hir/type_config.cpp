// Installing type configurations: configured module and hook types become HIR types and shapes.
#include <fmt/format.h>

#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/globals.h"

namespace zoruz_compiler_hir::globals {

namespace {

using object_shape::FunctionSignature;
using object_shape::HookKind;
using object_shape::HookSignature;

Type reference_type(BuiltInTypeConfig name) {
  switch (name) {
    case BuiltInTypeConfig::Any:
      return Type::poly();
    case BuiltInTypeConfig::Ref:
      return Type::object("BuiltInUseRefId");
    case BuiltInTypeConfig::Array:
      return Type::object("BuiltInArray");
    case BuiltInTypeConfig::Primitive:
      return Type::primitive();
    case BuiltInTypeConfig::MixedReadonly:
      return Type::object("BuiltInMixedReadonly");
  }
  // Reached only for a value outside the enumerators, which is then treated like Any.
  return Type::poly();
}

}  // namespace

// Works by recursion: return types and properties are installed before the type that contains
// them, all into the same registry. A type reference registers nothing and only names a built-in
// type. With a null errors the types come out the same, but hook names go unchecked.
Type install_type_config(object_shape::ShapeRegistry& shapes, const TypeConfig& config, std::string_view module_name,
                         std::vector<std::string>* errors) {
  if (const auto* reference = std::get_if<TypeReferenceConfig>(&config.form)) return reference_type(reference->name);

  if (const auto* function = std::get_if<FunctionTypeConfig>(&config.form)) {
    FunctionSignature signature;
    // An object as return type also has its properties checked, so errors may grow here under the
    // same module name.
    signature.return_type = install_type_config(shapes, *function->return_type, module_name, errors);
    signature.positional_params = function->positional_params;
    signature.rest_param = function->rest_param;
    signature.callee_effect = function->callee_effect;
    signature.return_value_kind = function->return_value_kind;
    signature.canonical_name = function->canonical_name;
    signature.known_incompatible = function->known_incompatible;
    signature.aliasing = function->aliasing;
    // An absent flag counts as false.
    signature.no_alias = function->no_alias.value_or(false);
    signature.mutable_only_if_operands_are_mutable = function->mutable_only_if_operands_are_mutable.value_or(false);
    signature.impure = function->impure.value_or(false);
    return object_shape::add_function(shapes, {}, std::move(signature), std::nullopt, false);
  }

  if (const auto* hook = std::get_if<HookTypeConfig>(&config.form)) {
    HookSignature signature;
    signature.return_type = install_type_config(shapes, *hook->return_type, module_name, errors);
    signature.positional_params = hook->positional_params.value_or(std::vector<Effect>{});
    // The defaults make a hook stated without details freeze its arguments and return a frozen
    // value.
    signature.rest_param = hook->rest_param.value_or(Effect::Freeze);
    signature.return_value_kind = hook->return_value_kind.value_or(ValueKind::Frozen);
    // These are fixed for every configured hook; the configuration has no field for them.
    signature.callee_effect = Effect::Read;
    signature.return_value_reason.reset();
    signature.hook_kind = HookKind::Custom;
    signature.no_alias = hook->no_alias.value_or(false);
    signature.known_incompatible = hook->known_incompatible;
    signature.aliasing = hook->aliasing;
    return object_shape::add_hook(shapes, std::move(signature), std::nullopt);
  }

  // The other three forms have returned by now, so only the object form is left and std::get finds
  // it.
  const auto& object = std::get<ObjectTypeConfig>(config.form);
  object_shape::PropertyList properties;
  if (object.properties) {
    properties.reserve(object.properties->get().size());
    for (const auto& [name, property] : object.properties->get()) {
      properties.push_back(check_module_property_hook_name(shapes, module_name, errors, name, property));
    }
  }
  // The number is taken after the properties are installed, so nested shapes get the lower ones.
  // With the counter at 5, an object with one function property of primitive result gives the
  // function <generated_5> and itself <generated_6>.
  auto id = object_shape::generate_shape_id();
  // The shape is stored first because add_shape only views the id, which the next line moves into
  // the type.
  object_shape::add_shape(shapes, id, std::move(properties), std::nullopt);
  return Type::object(std::move(id));
}

// Installs one property and compares its name with the type it got. A mismatch is only reported:
// the type is returned unchanged, and the remaining properties are still installed.
std::pair<std::string, Type> check_module_property_hook_name(object_shape::ShapeRegistry& shapes,
                                                             std::string_view module_name,
                                                             std::vector<std::string>* errors,
                                                             std::string_view property_name, const TypeConfig& config) {
  auto type = install_type_config(shapes, config, module_name, errors);
  if (errors != nullptr) {
    bool hook_like = environment::is_hook_name(property_name);
    // Needs the type to be installed already, since the answer comes from the signature stored in
    // the registry.
    bool hook = object_shape::is_hook_type(shapes, type);
    // A hook-like name with a type that is no hook, even an object or a primitive, should be a
    // hook; a hook under any other name should not be. When both agree, phrase stays null and
    // nothing is added.
    const char* phrase = hook_like && !hook ? "to be a hook" : !hook_like && hook ? "not to be a hook" : nullptr;
    if (phrase != nullptr) {
      errors->push_back(
          fmt::format("Expected type for object property '{}' from module '{}' {} based on the property name",
                      property_name, module_name, phrase));
    }
  }
  return {std::string(property_name), std::move(type)};
}

}  // namespace zoruz_compiler_hir::globals
