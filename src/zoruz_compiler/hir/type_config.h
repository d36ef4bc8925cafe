#pragma once
// Declarative types of imported modules and of their exports, as a configuration states them.
// `install_type_config` (globals.h) turns one into a `Type` and the shapes it needs.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/ordered_map.h"
#include "zoruz_compiler/hir/box.h"
#include "zoruz_compiler/hir/object_shape.h"
#include "zoruz_compiler/hir/types.h"

namespace zoruz_compiler_hir {

struct TypeConfig;

// The built-in types a type reference can name ("Any", "Ref", "Array", "Primitive",
// "MixedReadonly").
enum class BuiltInTypeConfig : std::uint8_t { Any, Ref, Array, Primitive, MixedReadonly };

using TypeConfigProperties = support::OrderedMap<std::string, TypeConfig>;

// "kind": "object".
struct ObjectTypeConfig {
  std::optional<ValueBox<TypeConfigProperties>> properties;
};

// "kind": "function".
struct FunctionTypeConfig {
  std::vector<Effect> positional_params;
  std::optional<Effect> rest_param;
  Effect callee_effect = Effect::Read;
  ValueBox<TypeConfig> return_type;
  ValueKind return_value_kind = ValueKind::Mutable;
  std::optional<bool> no_alias;
  std::optional<bool> mutable_only_if_operands_are_mutable;
  std::optional<bool> impure;
  std::optional<std::string> canonical_name;
  std::optional<object_shape::AliasingSignatureConfig> aliasing;
  std::optional<std::string> known_incompatible;
};

// "kind": "hook". Absent fields are filled at installation: no positional parameters, rest
// `Freeze`, result kind `Frozen`.
struct HookTypeConfig {
  std::optional<std::vector<Effect>> positional_params;
  std::optional<Effect> rest_param;
  ValueBox<TypeConfig> return_type;
  std::optional<ValueKind> return_value_kind;
  std::optional<bool> no_alias;
  std::optional<object_shape::AliasingSignatureConfig> aliasing;
  std::optional<std::string> known_incompatible;
};

// "kind": "type".
struct TypeReferenceConfig {
  BuiltInTypeConfig name = BuiltInTypeConfig::Any;
};

struct TypeConfig {
  using Form = std::variant<ObjectTypeConfig, FunctionTypeConfig, HookTypeConfig, TypeReferenceConfig>;
  Form form;

  TypeConfig() : form(TypeReferenceConfig{}) {}
  template <class T>
  requires std::is_constructible_v<Form, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, TypeConfig>)TypeConfig(T&& value)
      : form(std::forward<T>(value)) {}  // NOLINT: implicit from any of its forms
};

}  // namespace zoruz_compiler_hir
