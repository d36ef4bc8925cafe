/*
 * Turns type configurations into types and registered shapes through an Environment, and checks
 * what ends up in its shape registry. Small builders make configs that leave nearly everything
 * unset, so the tests can see the defaults that installation fills in. An installed function, hook
 * or object comes back as a Type holding a generated shape id, and the signature is then read from
 * the registry under that id. Problems are reported through an optional list of strings, where
 * null turns the reporting off. Generated ids differ between environments, so the tests compare
 * signatures across them and not ids.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/globals.h"

namespace zoruz_compiler_hir {
namespace {

using environment::Environment;
using environment::EnvironmentConfig;
using object_shape::FunctionSignature;
using object_shape::HookKind;

TypeConfig reference(BuiltInTypeConfig name) { return TypeReferenceConfig{name}; }

// Nothing but the return type is set, so whatever else shows up in the installed signature is a
// default chosen by the installation.
TypeConfig hook_returning(TypeConfig result) {
  HookTypeConfig hook;
  hook.return_type = std::move(result);
  return hook;
}

TypeConfig function_returning(TypeConfig result) {
  FunctionTypeConfig function;
  function.return_type = std::move(result);
  return function;
}

// The properties arrive by value, so each config can be moved out of the vector. A repeated name
// would keep its last config.
TypeConfig object_of(std::vector<std::pair<std::string, TypeConfig>> properties) {
  TypeConfigProperties map;
  for (auto& [name, config] : properties) map.insert_or_assign(name, std::move(config));
  ObjectTypeConfig object;
  object.properties = ValueBox<TypeConfigProperties>(std::move(map));
  return object;
}

// Requires a type that has a shape id, registered in this environment, whose shape has a function
// type; nothing is checked before the dereferences. The result refers into the registry and is not
// a copy.
const FunctionSignature& signature_of(const Environment& env, const Type& type) {
  return *env.shapes.get(**type.shape_id())->function_type;
}

TEST(TypeConfigs, TypeReferencesRegisterNothing) {
  auto env = Environment::with_config(EnvironmentConfig{});
  struct Row {
    BuiltInTypeConfig name;
    Type expected;
  };
  const Row rows[] = {
      {BuiltInTypeConfig::Any, Type::poly()},
      {BuiltInTypeConfig::Ref, Type::object("BuiltInUseRefId")},
      {BuiltInTypeConfig::Array, Type::object("BuiltInArray")},
      {BuiltInTypeConfig::Primitive, Type::primitive()},
      {BuiltInTypeConfig::MixedReadonly, Type::object("BuiltInMixedReadonly")},
  };
  // The counter and the registry are checked together: a reference has to resolve to a fixed type
  // without storing a shape and without using up an id. The counter is compared with its earlier
  // value because other tests move it as well.
  auto counter = object_shape::GENERATED_SHAPE_ID_COUNTER.load();
  for (const auto& row : rows) {
    EXPECT_EQ(globals::install_type_config(env.shapes, reference(row.name), "m", nullptr), row.expected);
  }
  EXPECT_TRUE(env.shapes.shapes.empty());
  EXPECT_EQ(object_shape::GENERATED_SHAPE_ID_COUNTER.load(), counter);
}

TEST(TypeConfigs, FunctionsAndHooks) {
  auto env = Environment::with_config(EnvironmentConfig{});
  std::vector<std::string> errors;

  auto bare_hook =
      globals::install_type_config(env.shapes, hook_returning(reference(BuiltInTypeConfig::Any)), "m", &errors);
  const auto& hook = signature_of(env, bare_hook);
  EXPECT_TRUE(hook.positional_params.empty());
  // With no parameters configured, a hook still gets a rest effect of Freeze and a frozen result.
  // The bare function below gets neither a rest effect nor a hook kind, so the two defaults must
  // not be merged.
  EXPECT_EQ(hook.rest_param, Effect::Freeze);
  EXPECT_EQ(hook.callee_effect, Effect::Read);
  EXPECT_EQ(hook.return_type, Type::poly());
  EXPECT_EQ(hook.return_value_kind, ValueKind::Frozen);
  EXPECT_EQ(hook.hook_kind, HookKind::Custom);
  EXPECT_FALSE(hook.no_alias || hook.impure || hook.mutable_only_if_operands_are_mutable);
  EXPECT_FALSE(hook.canonical_name || hook.return_value_reason);

  auto bare_function = globals::install_type_config(
      env.shapes, function_returning(reference(BuiltInTypeConfig::Primitive)), "m", &errors);
  EXPECT_FALSE(signature_of(env, bare_function).rest_param);
  EXPECT_FALSE(signature_of(env, bare_function).hook_kind);
  // The return type is held by the function Type itself as well as by the stored signature, and
  // this reads the copy in the Type.
  EXPECT_EQ(*bare_function.as<FunctionType>()->return_type, Type::primitive());

  // Only a present true sets a flag.
  struct FlagRow {
    std::optional<bool> value;
    bool expected;
  };
  // An absent value and an explicit false must give the same result, so the optional has to be
  // tested for its content and not for its presence: a present false would otherwise switch the
  // flag on.
  for (const auto& row : {FlagRow{std::nullopt, false}, FlagRow{false, false}, FlagRow{true, true}}) {
    FunctionTypeConfig function;
    function.return_type = reference(BuiltInTypeConfig::Any);
    function.no_alias = row.value;
    function.mutable_only_if_operands_are_mutable = row.value;
    function.impure = row.value;
    function.canonical_name = "lib.f";
    function.known_incompatible = "no";
    const auto& signature =
        signature_of(env, globals::install_type_config(env.shapes, TypeConfig(function), "m", &errors));
    EXPECT_EQ(signature.no_alias, row.expected);
    EXPECT_EQ(signature.mutable_only_if_operands_are_mutable, row.expected);
    EXPECT_EQ(signature.impure, row.expected);
    EXPECT_EQ(signature.canonical_name, "lib.f");
    EXPECT_EQ(signature.known_incompatible, "no");

    // Hooks have their own config type, so the flag rule is repeated for them through no_alias.
    HookTypeConfig configured_hook;
    configured_hook.return_type = reference(BuiltInTypeConfig::Any);
    configured_hook.no_alias = row.value;
    EXPECT_EQ(
        signature_of(env, globals::install_type_config(env.shapes, TypeConfig(configured_hook), "m", &errors)).no_alias,
        row.expected);
  }
  // The same list was handed to the installs above, so one check covers them: valid configs leave
  // no message behind.
  EXPECT_TRUE(errors.empty());

  // Installing twice makes new shapes under new ids.
  auto again =
      globals::install_type_config(env.shapes, hook_returning(reference(BuiltInTypeConfig::Any)), "m", &errors);
  EXPECT_NE(**again.shape_id(), **bare_hook.shape_id());
}

TEST(TypeConfigs, ObjectsInstallTheirPropertiesFirst) {
  auto env = Environment::with_config(EnvironmentConfig{});
  // An object without properties still gets a shape of its own, under a generated id, and that
  // shape has no function type.
  auto empty = globals::install_type_config(env.shapes, ObjectTypeConfig{}, "m", nullptr);
  const auto* shape = env.shapes.get(**empty.shape_id());
  ASSERT_NE(shape, nullptr);
  EXPECT_TRUE(shape->properties.empty());
  EXPECT_FALSE(shape->function_type);
  EXPECT_TRUE(empty.shape_id()->value().starts_with("<generated_"));

  auto object = globals::install_type_config(
      env.shapes, object_of({{"useA", hook_returning(reference(BuiltInTypeConfig::Any))}}), "m", nullptr);
  const auto& property = env.shapes.get(**object.shape_id())->properties.at("useA");
  // Skips the 11 characters of "<generated_" and lets stoul stop at the closing bracket, so
  // "<generated_42>" gives 42.
  auto number = [](const Type& type) { return std::stoul(type.shape_id()->value().substr(11)); };
  // The property's number is lower because its shape was registered before the object's, whose
  // property table needs the finished property type.
  EXPECT_LT(number(property), number(object));
}

TEST(TypeConfigs, PropertyHookNames) {
  const std::string expected_hook = "to be a hook";
  const std::string not_hook = "not to be a hook";
  struct Row {
    const char* property;
    TypeConfig config;
    std::optional<std::string> phrase;
  };
  // A mismatch is reported in both directions: a hook-like name with a non-hook type, and a hook
  // type under another name. The last four rows fix the edge of the naming rule: "use" alone and
  // "usex" are not hook names, while a digit or capital after "use", as in "use1" and "useX",
  // makes one.
  const Row rows[] = {
      {"useForm", function_returning(reference(BuiltInTypeConfig::Any)), expected_hook},
      {"useForm", reference(BuiltInTypeConfig::Primitive), expected_hook},
      {"watch", hook_returning(reference(BuiltInTypeConfig::Any)), not_hook},
      {"useForm", hook_returning(reference(BuiltInTypeConfig::Any)), std::nullopt},
      {"watch", reference(BuiltInTypeConfig::Primitive), std::nullopt},
      {"use", hook_returning(reference(BuiltInTypeConfig::Any)), not_hook},
      {"usex", hook_returning(reference(BuiltInTypeConfig::Any)), not_hook},
      {"use1", hook_returning(reference(BuiltInTypeConfig::Any)), std::nullopt},
      {"useX", hook_returning(reference(BuiltInTypeConfig::Any)), std::nullopt},
  };
  for (const auto& row : rows) {
    auto env = Environment::with_config(EnvironmentConfig{});
    std::vector<std::string> errors;
    auto [name, type] =
        globals::check_module_property_hook_name(env.shapes, "my-module", &errors, row.property, row.config);
    // The name comes back unchanged even for rows that report an error; a mismatch adds a message
    // but does not drop the property.
    EXPECT_EQ(name, row.property);
    std::vector<std::string> expected;
    if (row.phrase) {
      expected.push_back(std::string("Expected type for object property '") + row.property +
                         "' from module 'my-module' " + *row.phrase + " based on the property name");
    }
    EXPECT_EQ(errors, expected) << row.property;
    // Without an error list nothing is compared.
    globals::check_module_property_hook_name(env.shapes, "my-module", nullptr, row.property, row.config);
  }
}

TEST(ReanimatedModuleType, Properties) {
  EnvironmentConfig off;
  EXPECT_TRUE(Environment::with_config(std::move(off)).module_types.empty());

  EnvironmentConfig on;
  on.enable_custom_type_definition_for_reanimated = true;
  // Both environments are built from one config in the same process, so equal signatures under
  // different ids show that the ids depend on the shared counter and the contents do not.
  auto first = Environment::with_config(on);
  auto second = Environment::with_config(on);
  ASSERT_EQ(first.module_types.size(), 1u);
  const auto& module_type = *first.module_types.at("zoruz-native-reanimated");
  const auto& shape = *first.shapes.get(**module_type.shape_id());
  // The order matters twice: it must equal the iteration order of the shape's properties, which is
  // not alphabetical, and the index ranges further down refer to positions in this list.
  const std::vector<std::string> names = {"useFrameCallback",
                                          "useAnimatedStyle",
                                          "useAnimatedProps",
                                          "useAnimatedScrollHandler",
                                          "useAnimatedReaction",
                                          "useWorkletCallback",
                                          "useSharedValue",
                                          "useDerivedValue",
                                          "withTiming",
                                          "withSpring",
                                          "createAnimatedPropAdapter",
                                          "withDecay",
                                          "withRepeat",
                                          "runOnUI",
                                          "executeOnUIRuntimeSync"};
  std::vector<std::string> keys;
  for (const auto& [name, type] : shape.properties) keys.push_back(name);
  EXPECT_EQ(keys, names);
  // Fifteen function shapes, one for each name, plus the shape of the module object that holds
  // them.
  EXPECT_EQ(first.shapes.shapes.size(), 16u);

  struct Row {
    // A half-open index range into names: 0 to 6 covers useFrameCallback through
    // useWorkletCallback, 6 to 8 the two shared value hooks, and 8 to 15 the seven plain
    // functions. Inserting a name means adjusting these bounds.
    std::size_t from, to;
    std::optional<HookKind> kind;
    Type result;
    ValueKind value_kind;
    std::optional<Effect> rest;
  };
  const Row rows[] = {
      {0, 6, HookKind::Custom, Type::poly(), ValueKind::Frozen, Effect::Freeze},
      {6, 8, HookKind::Custom, Type::object("ReanimatedSharedValueId"), ValueKind::Mutable, Effect::Freeze},
      {8, 15, std::nullopt, Type::poly(), ValueKind::Mutable, Effect::Read},
  };
  const auto& other_shape = *second.shapes.get(**second.module_types.at("zoruz-native-reanimated")->shape_id());
  for (const auto& row : rows) {
    for (auto i = row.from; i < row.to; ++i) {
      const auto& type = shape.properties.at(names[i]);
      const auto& signature = signature_of(first, type);
      EXPECT_EQ(signature.hook_kind, row.kind) << names[i];
      EXPECT_EQ(signature.return_type, row.result) << names[i];
      EXPECT_EQ(signature.return_value_kind, row.value_kind) << names[i];
      EXPECT_EQ(signature.rest_param, row.rest) << names[i];
      EXPECT_TRUE(signature.no_alias) << names[i];
      EXPECT_TRUE(signature.positional_params.empty());
      // The same signature under a different generated id in another environment.
      const auto& other = other_shape.properties.at(names[i]);
      EXPECT_NE(**other.shape_id(), **type.shape_id());
      EXPECT_EQ(signature_of(second, other), signature);
    }
  }
}

}  // namespace
}  // namespace zoruz_compiler_hir
