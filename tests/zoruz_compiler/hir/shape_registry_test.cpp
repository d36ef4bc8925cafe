/*
 * Checks a registry of object shapes that answers from its own entries first and then from an
 * optional base map, together with the helpers that fill it. The helpers store a shape and mostly
 * return a Type carrying its id, so the tests compare the returned Type and then look the shape up
 * again by id. Unnamed shapes take their id from a counter shared across registries, which is why
 * expected ids are worked out from a value read during the test.
 */
#include <gtest/gtest.h>

#include <string>

#include "zoruz_compiler/hir/shape_registry.h"

namespace zoruz_compiler_hir::object_shape {
namespace {

// The single property name works as a marker: a lookup result shows which layer it came from by
// containing "base" or "own".
ObjectShape shape_with(const char* property) {
  ObjectShape shape;
  shape.properties.insert_or_assign(property, Type::poly());
  return shape;
}

TEST(ShapeRegistry, LayeredLookup) {
  ShapeMap base;
  base.insert_or_assign("Both", shape_with("base"));
  base.insert_or_assign("BaseOnly", shape_with("base"));
  // The registry is given the address of base, so base must stay alive as long as lookups go
  // through it.
  ShapeRegistry registry(&base);
  EXPECT_TRUE(registry.get("Both")->properties.contains("base"));
  // The same id now exists in both layers. The lookup switches from "base" to "own", while the
  // check on base further down shows that the insert shadows the entry instead of overwriting it.
  registry.insert("Both", shape_with("own"));
  struct Row {
    const char* id;
    const char* property;  // null: not found
  };
  const Row rows[] = {{"Both", "own"}, {"BaseOnly", "base"}, {"Neither", nullptr}};
  for (const auto& row : rows) {
    const auto* found = registry.get(row.id);
    if (row.property == nullptr) {
      EXPECT_EQ(found, nullptr) << row.id;
    } else {
      ASSERT_NE(found, nullptr) << row.id;
      EXPECT_TRUE(found->properties.contains(row.property)) << row.id;
    }
  }
  EXPECT_TRUE(base.at("Both").properties.contains("base"));
  EXPECT_EQ(ShapeRegistry().get("Both"), nullptr);
}

TEST(ShapeRegistry, Constructors) {
  ShapeRegistry registry;
  // "x" is listed twice, and the later entry replaces the earlier one: two properties remain and
  // "x" is primitive, not poly.
  add_shape(registry, "Twice", {{"x", Type::poly()}, {"y", Type::poly()}, {"x", Type::primitive()}}, std::nullopt);
  const auto& twice = *registry.get("Twice");
  EXPECT_EQ(twice.properties.size(), 2u);
  EXPECT_EQ(twice.properties.at("x"), Type::primitive());

  // The counter is not assumed to start at 0, because other tests in the same process may have
  // advanced it. An explicit name must leave it unchanged.
  auto before = GENERATED_SHAPE_ID_COUNTER.load();
  EXPECT_EQ(add_object(registry, std::string("Named"), {}), Type::object("Named"));
  EXPECT_EQ(GENERATED_SHAPE_ID_COUNTER.load(), before);
  const auto& named = *registry.get("Named");
  EXPECT_TRUE(named.properties.empty());
  EXPECT_FALSE(named.function_type);

  auto first = globals::add_default_method(registry);
  auto second = globals::add_default_method(registry);
  // The two calls take consecutive numbers: if before is 7, the ids are <generated_7> and
  // <generated_8>. Their signatures are still equal.
  EXPECT_EQ(**first.shape_id(), "<generated_" + std::to_string(before) + ">");
  EXPECT_EQ(**second.shape_id(), "<generated_" + std::to_string(before + 1) + ">");
  EXPECT_EQ(registry.get(**first.shape_id())->function_type, registry.get(**second.shape_id())->function_type);

  FunctionSignature with_hook_kind;
  with_hook_kind.hook_kind = HookKind::UseState;
  with_hook_kind.return_type = Type::primitive();
  auto function = add_function(registry, {}, with_hook_kind, std::string("F"), true);
  EXPECT_EQ(function, Type::function(std::string("F"), Type::primitive(), true));
  // The hook kind passed in was UseState, yet the stored signature has none: add_function drops
  // it, whereas add_hook below keeps the kind it is given.
  EXPECT_FALSE(registry.get("F")->function_type->hook_kind);

  HookSignature hook;
  hook.hook_kind = HookKind::UseMemo;
  hook.return_type = Type::object("BuiltInArray");
  hook.known_incompatible = "message";
  auto hook_type = add_hook(registry, hook, std::string("H"));
  EXPECT_EQ(hook_type, Type::function(std::string("H"), Type::object("BuiltInArray"), false));
  const auto& stored = *registry.get("H")->function_type;
  EXPECT_EQ(stored.hook_kind, HookKind::UseMemo);
  EXPECT_FALSE(stored.impure || stored.mutable_only_if_operands_are_mutable || stored.canonical_name);
  EXPECT_EQ(stored.known_incompatible, "message");
  EXPECT_TRUE(registry.get("H")->properties.empty());
}

TEST(ShapeRegistry, FallbackHooks) {
  ShapeRegistry registry;
  auto mutating = default_mutating_hook(registry);
  auto nonmutating = default_nonmutating_hook(registry);
  EXPECT_EQ(mutating, Type::function(std::string("DefaultMutatingHook"), Type::poly()));
  EXPECT_EQ(nonmutating, Type::function(std::string("DefaultNonmutatingHook"), Type::poly()));
  const auto& m = *registry.get("DefaultMutatingHook")->function_type;
  EXPECT_EQ(m.rest_param, Effect::ConditionallyMutate);
  EXPECT_EQ(m.return_value_kind, ValueKind::Mutable);
  EXPECT_FALSE(m.aliasing);
  const auto& n = *registry.get("DefaultNonmutatingHook")->function_type;
  EXPECT_EQ(n.rest_param, Effect::Freeze);
  EXPECT_EQ(n.return_value_kind, ValueKind::Frozen);
  EXPECT_EQ(n.hook_kind, HookKind::Custom);
  // This is an assertion that stops the test, since the lines below dereference the aliasing
  // signature.
  ASSERT_TRUE(n.aliasing);
  EXPECT_EQ(n.aliasing->rest, "@rest");
  // The effects are compared as an ordered list, so a reordering fails too: freeze the arguments,
  // create the frozen result, then alias the arguments into it.
  EXPECT_EQ(n.aliasing->effects,
            (std::vector<AliasingEffectConfig>{config::Freeze{"@rest", ValueReason::HookCaptured},
                                               config::Create{"@returns", ValueKind::Frozen, ValueReason::HookReturn},
                                               config::Alias{"@rest", "@returns"}}));
}

}  // namespace
}  // namespace zoruz_compiler_hir::object_shape
