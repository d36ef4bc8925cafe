// The built-in shapes and default globals. Generated shape ids are numbered process-wide, so
// every test here starts by forcing the shared base, which must make the process's first shapes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/globals.h"

namespace zoruz_compiler_hir {
namespace {

using environment::Environment;
using environment::EnvironmentConfig;
using globals::DEFAULT_SHAPES_AND_GLOBALS;
using object_shape::HookKind;
using object_shape::ObjectShape;

// The first call builds the shared tables and so takes the first generated ids. Tests call it even
// when they ignore the result, because the numbers they expect depend on it.
const globals::DefaultShapesAndGlobals& defaults() { return DEFAULT_SHAPES_AND_GLOBALS.get(); }

std::string generated(int n) { return "<generated_" + std::to_string(n) + ">"; }

// Looks only in the shared base, not in an environment's own layer. The id has to exist there, and
// a failed lookup names it in the message.
const ObjectShape& shape(const std::string& id) {
  auto it = defaults().shapes.find(id);
  EXPECT_NE(it, defaults().shapes.end()) << id;
  return it->second;
}

const Type& property(const ObjectShape& shape, const std::string& name) {
  auto it = shape.properties.find(name);
  EXPECT_NE(it, shape.properties.end()) << name;
  return it->second;
}

std::string shape_id_of(const Type& type) {
  const auto* id = type.shape_id();
  return id != nullptr && *id ? **id : std::string("<none>");
}

// A function type carries only a shape id; the signature sits on the shape with that id. The type
// given must therefore be a function whose shape has a signature in the shared base.
const object_shape::FunctionSignature& signature_of(const Type& type) {
  return *shape(shape_id_of(type)).function_type;
}

// Keeps the order of iteration, which the tests compare as well as the names.
std::vector<std::string> keys(const ObjectShape& shape) {
  std::vector<std::string> out;
  for (const auto& [name, type] : shape.properties) out.push_back(name);
  return out;
}

// Pins the order of the built-in shapes as well as their names. Adding a method, or moving one,
// shifts each generated id after it and breaks the expectations here and in the tests below.
TEST(BuiltinTables, ShapesAreBuiltFirstInTheirOrderWithTheNColumnAsIds) {
  std::vector<std::string> expected = {"BuiltInProps"};
  // Both ends are included, so `anonymous(44, 44)` adds one id.
  auto anonymous = [&](int from, int to) {
    for (int n = from; n <= to; ++n) expected.push_back(generated(n));
  };
  // The methods of an object get their shapes before the object does, so ids 0 to 14 stand ahead
  // of `BuiltInArray`. They are its 15 methods; `length` is a primitive and takes no id.
  anonymous(0, 14), expected.push_back("BuiltInArray");
  anonymous(15, 27), expected.push_back("BuiltInSet");
  anonymous(28, 36), expected.push_back("BuiltInMap");
  anonymous(37, 39), expected.push_back("BuiltInWeakSet");
  anonymous(40, 43), expected.push_back("BuiltInWeakMap");
  anonymous(44, 44), expected.push_back("BuiltInObject");
  expected.insert(expected.end(), {"BuiltInFunction", "BuiltInJsx"});
  anonymous(45, 58), expected.push_back("BuiltInMixedReadonly");
  expected.insert(expected.end(),
                  {"BuiltInUseRefId", "BuiltInRefValue", "BuiltInSetState", "BuiltInUseState", "BuiltInSetActionState",
                   "BuiltInUseActionState", "BuiltInDispatch", "BuiltInUseReducer", "BuiltInStartTransition",
                   "BuiltInUseTransition", "BuiltInSetOptimistic", "BuiltInUseOptimistic", "BuiltInEffectEventFunction",
                   "ReanimatedSharedValueId"});
  // That is 59 generated ids, 0 to 58, and 24 named shapes.
  ASSERT_EQ(expected.size(), 83u);

  std::vector<std::string> actual;
  // The shapes of the globals follow in the same map, so the comparison stops after the first 83.
  for (const auto& [id, s] : defaults().shapes) {
    if (actual.size() == expected.size()) break;
    actual.push_back(id);
  }
  EXPECT_EQ(actual, expected);

  const auto& array = shape("BuiltInArray");
  EXPECT_EQ(keys(array),
            (std::vector<std::string>{"indexOf", "includes", "pop", "at", "concat", "length", "push", "slice", "map",
                                      "flatMap", "filter", "every", "some", "find", "findIndex", "join"}));
  struct Row {
    const char* owner;
    const char* property;
    int n;
  };
  // Ids follow the order in which the methods were made, which need not be the order of the
  // properties. In the array, `join` is the last property but has id 5, and `push` is the seventh
  // but has id 14.
  const Row rows[] = {
      {"BuiltInArray", "indexOf", 0}, {"BuiltInArray", "includes", 1},   {"BuiltInArray", "push", 14},
      {"BuiltInArray", "join", 5},    {"BuiltInArray", "flatMap", 13},   {"BuiltInSet", "has", 15},
      {"BuiltInSet", "add", 16},      {"BuiltInMap", "set", 31},         {"BuiltInMap", "clear", 30},
      {"BuiltInWeakMap", "has", 40},  {"BuiltInObject", "toString", 44},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(shape_id_of(property(shape(row.owner), row.property)), generated(row.n)) << row.owner << row.property;
  }
  const auto& mixed = shape("BuiltInMixedReadonly");
  auto mixed_keys = keys(mixed);
  ASSERT_EQ(mixed_keys.size(), 15u);
  // Here the two orders agree: the 14 methods run from id 45 to 58. The fifteenth key, `*`, is no
  // method and has no id of its own in this sequence.
  for (int i = 0; i < 14; ++i) EXPECT_EQ(shape_id_of(property(mixed, mixed_keys[i])), generated(45 + i));
  EXPECT_EQ(mixed_keys.back(), "*");
}

TEST(BuiltinTables, ShapePropertiesAndSignatures) {
  defaults();
  EXPECT_EQ(property(shape("BuiltInArray"), "length"), Type::primitive());
  EXPECT_EQ(property(shape("BuiltInSet"), "size"), Type::primitive());
  EXPECT_EQ(property(shape("BuiltInMap"), "size"), Type::primitive());
  // The `*` entry leads back to the same shape, so following it again and again never leaves the
  // ref value. The mixed read-only shape does the same.
  EXPECT_EQ(property(shape("BuiltInRefValue"), "*"), Type::object("BuiltInRefValue"));
  EXPECT_EQ(property(shape("BuiltInMixedReadonly"), "*"), Type::object("BuiltInMixedReadonly"));
  EXPECT_EQ(property(shape("BuiltInUseTransition"), "0"), Type::primitive());
  // The two state results differ in their first element: a transition's is known to be primitive,
  // while a state value can be of any type.
  EXPECT_EQ(property(shape("BuiltInUseState"), "0"), Type::poly());
  EXPECT_EQ(shape_id_of(property(shape("BuiltInUseState"), "1")), "BuiltInSetState");
  EXPECT_EQ(property(shape("BuiltInProps"), "ref"), Type::object("BuiltInUseRefId"));
  for (const char* id : {"BuiltInFunction", "BuiltInJsx", "ReanimatedSharedValueId"}) {
    EXPECT_TRUE(shape(id).properties.empty()) << id;
    EXPECT_FALSE(shape(id).function_type) << id;
  }

  // Default method versus the same values made by hand, and the flags of the callback methods.
  const auto& index_of = signature_of(property(shape("BuiltInArray"), "indexOf"));
  const auto& mixed_index_of = signature_of(property(shape("BuiltInMixedReadonly"), "indexOf"));
  EXPECT_EQ(index_of, mixed_index_of);
  EXPECT_EQ(index_of.rest_param, Effect::Read);
  EXPECT_EQ(index_of.return_value_kind, ValueKind::Primitive);
  const auto& array_map = signature_of(property(shape("BuiltInArray"), "map"));
  // Both `map` versions return a fresh value, but only the array's ties mutability to its operands
  // and describes its aliasing. The read-only version has neither.
  EXPECT_TRUE(array_map.no_alias && array_map.mutable_only_if_operands_are_mutable);
  const auto& mixed_map = signature_of(property(shape("BuiltInMixedReadonly"), "map"));
  EXPECT_TRUE(mixed_map.no_alias && !mixed_map.mutable_only_if_operands_are_mutable);
  EXPECT_FALSE(mixed_map.aliasing);
  const auto& mixed_find = signature_of(property(shape("BuiltInMixedReadonly"), "find"));
  EXPECT_EQ(mixed_find.return_type, Type::object("BuiltInMixedReadonly"));
  EXPECT_EQ(mixed_find.return_value_kind, ValueKind::Frozen);
  EXPECT_EQ(signature_of(property(shape("BuiltInMap"), "set")).positional_params,
            (std::vector<Effect>{Effect::Capture, Effect::Capture}));
  // An absent rest parameter is not the same as one with an effect: the transition starter has
  // none, while the state setter freezes what it is given.
  EXPECT_FALSE(signature_of(property(shape("BuiltInUseTransition"), "1")).rest_param);
  EXPECT_EQ(signature_of(property(shape("BuiltInUseState"), "1")).rest_param, Effect::Freeze);

  namespace config = object_shape::config;
  const auto& push = signature_of(property(shape("BuiltInArray"), "push"));
  // Stops the test when there is no aliasing description, since the next lines read through it.
  ASSERT_TRUE(push.aliasing);
  EXPECT_EQ(push.aliasing->rest, "@rest");
  // The effects are compared in order: the receiver is mutated, the pushed values are captured
  // into it, and the result is a new primitive, the array's length.
  EXPECT_EQ(push.aliasing->effects,
            (std::vector<object_shape::AliasingEffectConfig>{
                config::Mutate{"@receiver"}, config::Capture{"@rest", "@receiver"},
                config::Create{"@returns", ValueKind::Primitive, ValueReason::KnownReturnSignature}}));
  ASSERT_TRUE(array_map.aliasing);
  EXPECT_EQ(array_map.aliasing->params, std::vector<std::string>{"@callback"});
  EXPECT_EQ(array_map.aliasing->temporaries, (std::vector<std::string>{"@item", "@callbackReturn", "@thisArg"}));
  ASSERT_EQ(array_map.aliasing->effects.size(), 5u);
  // Models the call of the callback. `@thisArg` is its receiver, and its arguments are the item, a
  // hole where JavaScript passes the index, and the array itself. The result lands in
  // `@callbackReturn`, one of the temporaries listed above.
  EXPECT_EQ(array_map.aliasing->effects[3],
            object_shape::AliasingEffectConfig(
                config::Apply{"@thisArg",
                              "@callback",
                              false,
                              {std::string("@item"), config::ApplyArgHole{}, std::string("@receiver")},
                              "@callbackReturn"}));
  const auto& set_add = signature_of(property(shape("BuiltInSet"), "add"));
  ASSERT_TRUE(set_add.aliasing);
  // `Set.prototype.add` returns the set itself, so the result is the receiver and not a new value.
  EXPECT_EQ(set_add.aliasing->effects.front(),
            object_shape::AliasingEffectConfig(config::Assign{"@receiver", "@returns"}));
}

TEST(BuiltinTables, DefaultGlobals) {
  const auto& globals = defaults().globals;
  EXPECT_EQ(globals.size(), 64u);
  // The registry has only the base to read from, and its `get` gives null for a name it does not
  // know.
  globals::GlobalRegistry registry(&globals);
  auto get = [&](const char* name) { return registry.get(name); };

  ASSERT_NE(get("Object"), nullptr);
  EXPECT_EQ(*get("Object"), Type::object("Object"));
  EXPECT_EQ(keys(shape("Object")), (std::vector<std::string>{"keys", "fromEntries", "entries", "values"}));
  EXPECT_EQ(*get("Date"), Type::object("Date"));
  EXPECT_EQ(*get("console"), Type::object("console"));
  const auto* weak_map = get("WeakMap")->as<FunctionType>();
  ASSERT_NE(weak_map, nullptr);
  EXPECT_TRUE(weak_map->is_constructor);
  EXPECT_EQ(*weak_map->return_type, Type::object("BuiltInWeakMap"));
  // These names are known but have no precise type, so they give the poly type. The names in the
  // next line are not registered at all and give null.
  for (const char* name : {"Function", "JSON", "eval", "Error"}) EXPECT_EQ(*get(name), Type::poly()) << name;
  for (const char* name : {"window", "Promise", "undefined"}) EXPECT_EQ(get(name), nullptr) << name;

  // "globalThis" and "global" hold exactly the typed globals, in their order.
  const std::vector<std::string> typed = {"Object",
                                          "Array",
                                          "Math",
                                          "performance",
                                          "Date",
                                          "console",
                                          "Boolean",
                                          "Number",
                                          "String",
                                          "parseInt",
                                          "parseFloat",
                                          "isNaN",
                                          "isFinite",
                                          "encodeURI",
                                          "encodeURIComponent",
                                          "decodeURI",
                                          "decodeURIComponent",
                                          "Infinity",
                                          "NaN",
                                          "Map",
                                          "Set",
                                          "WeakMap",
                                          "WeakSet",
                                          "Zoruz",
                                          "_jsx"};
  ASSERT_EQ(typed.size(), 25u);
  // Neither holder lists itself or the other, so the table has no cycle through them. Each entry
  // must equal the global of that name, not merely exist.
  for (const char* holder : {"globalThis", "global"}) {
    EXPECT_EQ(*get(holder), Type::object(holder));
    EXPECT_EQ(keys(shape(holder)), typed) << holder;
    for (const auto& name : typed) EXPECT_EQ(property(shape(holder), name), *get(name.c_str())) << name;
  }

  // The "Zoruz" object repeats the hook globals with the same types.
  const auto& zoruz = shape(shape_id_of(*get("Zoruz")));
  // Reached through the type's shape id, because the shape need not bear the name of the global.
  EXPECT_EQ(zoruz.properties.size(), 18u);
  EXPECT_EQ(property(zoruz, "useState"), *get("useState"));
  EXPECT_EQ(signature_of(*get("useState")).hook_kind, HookKind::UseState);
  // `use` has a signature but no hook kind, unlike `useState`. It also has a named shape, so it
  // takes no generated id.
  EXPECT_FALSE(signature_of(*get("use")).hook_kind);
  EXPECT_EQ(shape_id_of(*get("use")), "BuiltInUseOperator");
  const auto& effect_event = signature_of(*get("useEffectEvent"));
  EXPECT_EQ(effect_event.hook_kind, HookKind::UseEffectEvent);
  EXPECT_EQ(effect_event.return_type, Type::function(std::string("BuiltInEffectEventFunction"), Type::poly()));
  EXPECT_TRUE(signature_of(*get("useEffect")).aliasing);
  EXPECT_EQ(shape_id_of(*get("useEffect")), "BuiltInUseEffectHook");

  const auto& math = shape("Math");
  EXPECT_EQ(property(math, "PI"), Type::primitive());
  const auto& random = signature_of(property(math, "random"));
  EXPECT_TRUE(random.impure);
  EXPECT_EQ(random.canonical_name, "Math.random");
  // `Math.random` takes no arguments, so there is no effect to record for them.
  EXPECT_FALSE(random.rest_param);

  // Shapes made while building the defaults: the 59 methods, 9 anonymous hooks and 42 shapes of
  // the typed globals; nothing else has taken an id in this process.
  EXPECT_EQ(object_shape::GENERATED_SHAPE_ID_COUNTER.load(), 110u);
  // The methods use up 0 to 58, which makes `useState` the first of the anonymous hooks.
  EXPECT_EQ(shape_id_of(*get("useState")), generated(59));
}

TEST(BuiltinTables, AnOwnLayerShadowsTheBaseForItsOwnEnvironmentOnly) {
  defaults();
  auto first = Environment::with_config(EnvironmentConfig{});
  auto second = Environment::with_config(EnvironmentConfig{});
  EXPECT_TRUE(first.globals.contains_key("useState"));
  // The name is found through the base, while the environment's own layer is still empty.
  EXPECT_TRUE(first.globals.globals.empty());
  EXPECT_EQ(first.shapes.get("BuiltInArray")->properties.size(), 16u);

  first.shapes.insert("BuiltInArray", ObjectShape{});
  first.globals.insert("useState", Type::primitive());
  // An own entry replaces the one in the base and is not merged with it: the empty shape hides all
  // 16 properties.
  EXPECT_TRUE(first.shapes.get("BuiltInArray")->properties.empty());
  EXPECT_EQ(*first.globals.get("useState"), Type::primitive());
  EXPECT_EQ(second.shapes.get("BuiltInArray")->properties.size(), 16u);
  EXPECT_EQ(*second.globals.get("useState"), defaults().globals.find("useState")->second);
  // The insertion went into the layer of `first`, so the shared table, which the other environment
  // reads too, still has its 16 properties.
  EXPECT_EQ(shape("BuiltInArray").properties.size(), 16u);
}

TEST(BuiltinTables, AFreshBuildHasThe83ShapesAgain) {
  defaults();
  auto registry = object_shape::ShapeRegistry();
  // Building again takes 59 new ids from the process-wide counter. The generated names therefore
  // differ from those in the shared base, and only their number is checked.
  registry = globals::build_builtin_shapes();
  EXPECT_EQ(registry.shapes.size(), 83u);
  // A fresh build keeps its shapes in its own map and does not rest on the shared base.
  EXPECT_EQ(registry.base, nullptr);
  int anonymous = 0;
  for (const auto& [id, s] : registry.shapes) anonymous += id.starts_with("<generated_");
  EXPECT_EQ(anonymous, 59);
}

}  // namespace
}  // namespace zoruz_compiler_hir
