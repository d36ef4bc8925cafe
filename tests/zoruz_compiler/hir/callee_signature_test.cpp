#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "zoruz_compiler/hir/function_signature.h"

namespace zoruz_compiler_hir {
namespace callee_signature_test_file {

using environment::Environment;
using environment::EnvironmentConfig;
using zoruz_compiler_diagnostics::ErrorCategory;

// The signature of a function type's shape, through the erroring look-up and through the copy
// that an identifier of that type gives; an unknown shape id is the same invariant as for the
// hook kind.
TEST(CalleeFunctionSignature, FollowsTheIdentifiersType) {
  auto env = Environment::with_config(EnvironmentConfig{});
  const auto& array = *env.shapes.get("BuiltInArray");
  const Type use_state = *env.globals.get("useState");
  const Type map = array.properties.find("map")->second;
  struct Row {
    Type type;
    const object_shape::FunctionSignature* expected;  // null: no signature
    bool error = false;
  };
  const Row rows[] = {
      {use_state, &*env.shapes.get(**use_state.shape_id())->function_type},
      {map, &*env.shapes.get(**map.shape_id())->function_type},
      {Type::function(std::nullopt, Type::poly()), nullptr},
      {Type::function(std::string("BuiltInArray"), Type::poly()), nullptr},
      {Type::object("BuiltInArray"), nullptr},
      {Type::poly(), nullptr},
      {Type::var(TypeId(0)), nullptr},
      {Type::function(std::string("NoSuchShape"), Type::poly()), nullptr, true},
  };
  for (const auto& row : rows) {
    auto id = env.next_identifier_id();
    **env.types.get((*env.identifiers.get(id))->type) = row.type;
    auto direct = object_shape::get_function_signature(env.shapes, row.type);
    auto copied = environment::callee_function_signature(env, id);
    auto hook = env.get_hook_kind_for_type(row.type);
    if (row.error) {
      ASSERT_FALSE(direct);
      ASSERT_FALSE(copied);
      ASSERT_FALSE(hook);
      EXPECT_EQ(copied.error(), hook.error());
      EXPECT_EQ(direct.error(), hook.error());
      EXPECT_EQ(copied.error().category, ErrorCategory::Invariant);
      EXPECT_EQ(copied.error().reason, "[HIR] Rizize internal error: cannot resolve shape NoSuchShape");
      EXPECT_TRUE(copied.error().details.empty());
      // The lenient look-up stays lenient.
      EXPECT_EQ(object_shape::function_signature_of(env.shapes, row.type), nullptr);
      continue;
    }
    ASSERT_TRUE(direct);
    ASSERT_TRUE(copied);
    EXPECT_EQ(*direct, row.expected);
    EXPECT_EQ(*direct, object_shape::function_signature_of(env.shapes, row.type));
    EXPECT_EQ(copied->has_value(), row.expected != nullptr);
    if (row.expected != nullptr) {
      EXPECT_EQ(**copied, *row.expected);
    }
  }
  // A fresh identifier holds a bare type variable.
  EXPECT_EQ(environment::callee_function_signature(env, env.next_identifier_id()).value(), std::nullopt);
  // An identifier outside the arena is an internal error, not a read out of bounds.
  auto outside = environment::callee_function_signature(env, IdentifierId(1u << 30));
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().category, ErrorCategory::Invariant);
}

}  // namespace callee_signature_test_file
}  // namespace zoruz_compiler_hir
