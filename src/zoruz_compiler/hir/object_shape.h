#pragma once
// What built-in and library values look like: a shape is a property map plus, for functions and
// hooks, a call signature. Types of kind `Object` and `Function` name their shape by its text id.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/ordered_map.h"
#include "zoruz_compiler/hir/types.h"

namespace zoruz_compiler_hir::object_shape {

enum class HookKind : std::uint8_t {
  UseContext,
  UseState,
  UseActionState,
  UseReducer,
  UseRef,
  UseEffect,
  UseLayoutEffect,
  UseInsertionEffect,
  UseMemo,
  UseCallback,
  UseTransition,
  UseImperativeHandle,
  UseEffectEvent,
  UseOptimistic,
  Custom,
};

// "useContext", "useState", ... "Custom".
std::string_view display(HookKind kind);

// Effects of a configured aliasing signature, over place names ("@receiver", "@returns", ...).
namespace config {
struct Freeze {
  std::string value{};
  ValueReason reason = ValueReason::Other;
  friend bool operator==(const Freeze&, const Freeze&) = default;
};
struct Create {
  std::string into{};
  ValueKind value = ValueKind::Mutable;
  ValueReason reason = ValueReason::Other;
  friend bool operator==(const Create&, const Create&) = default;
};
#define ZORUZ_FROM_INTO_CONFIG(Name)                            \
  struct Name {                                                 \
    std::string from;                                           \
    std::string into;                                           \
    friend bool operator==(const Name&, const Name&) = default; \
  };
ZORUZ_FROM_INTO_CONFIG(CreateFrom)
ZORUZ_FROM_INTO_CONFIG(Assign)
ZORUZ_FROM_INTO_CONFIG(Alias)
ZORUZ_FROM_INTO_CONFIG(Capture)
ZORUZ_FROM_INTO_CONFIG(ImmutableCapture)
#undef ZORUZ_FROM_INTO_CONFIG
struct Impure {
  std::string place{};
  friend bool operator==(const Impure&, const Impure&) = default;
};
struct Mutate {
  std::string value{};
  friend bool operator==(const Mutate&, const Mutate&) = default;
};
struct MutateTransitiveConditionally {
  std::string value{};
  friend bool operator==(const MutateTransitiveConditionally&, const MutateTransitiveConditionally&) = default;
};
struct ApplyArgSpread {
  std::string place{};
  friend bool operator==(const ApplyArgSpread&, const ApplyArgSpread&) = default;
};
struct ApplyArgHole {
  friend bool operator==(const ApplyArgHole&, const ApplyArgHole&) = default;
};
}  // namespace config

// One argument of a configured `Apply`: a place name, a spread of one, or a hole.
using ApplyArgConfig = std::variant<std::string, config::ApplyArgSpread, config::ApplyArgHole>;

namespace config {
struct Apply {
  std::string receiver{};
  std::string function{};
  bool mutates_function = false;
  std::vector<ApplyArgConfig> args{};
  std::string into{};
  friend bool operator==(const Apply&, const Apply&) = default;
};
}  // namespace config

using AliasingEffectConfig = std::variant<config::Freeze, config::Create, config::CreateFrom, config::Assign,
                                          config::Alias, config::Capture, config::ImmutableCapture, config::Impure,
                                          config::Mutate, config::MutateTransitiveConditionally, config::Apply>;

// A call's data flow stated over named places.
struct AliasingSignatureConfig {
  std::string receiver{};
  std::vector<std::string> params{};
  std::optional<std::string> rest{};
  std::string returns{};
  std::vector<std::string> temporaries{};
  std::vector<AliasingEffectConfig> effects{};
  friend bool operator==(const AliasingSignatureConfig&, const AliasingSignatureConfig&) = default;
};

// The call signature of a function or hook shape. Defaults are the default signature that every
// built-in signature starts from.
struct FunctionSignature {
  std::vector<Effect> positional_params{};
  std::optional<Effect> rest_param{};
  Effect callee_effect = Effect::Read;
  Type return_type = Type::poly();
  ValueKind return_value_kind = ValueKind::Mutable;
  std::optional<ValueReason> return_value_reason{};
  std::optional<HookKind> hook_kind{};
  bool no_alias = false;
  bool mutable_only_if_operands_are_mutable = false;
  bool impure = false;
  std::optional<std::string> known_incompatible{};
  std::optional<std::string> canonical_name{};
  std::optional<AliasingSignatureConfig> aliasing{};
  friend bool operator==(const FunctionSignature&, const FunctionSignature&) = default;
};

// The input of `add_hook`: a hook has no canonical name and is neither impure nor
// mutable-only-if-operands-are-mutable.
struct HookSignature {
  std::vector<Effect> positional_params{};
  std::optional<Effect> rest_param{};
  Type return_type = Type::poly();
  ValueKind return_value_kind = ValueKind::Mutable;
  std::optional<ValueReason> return_value_reason{};
  Effect callee_effect = Effect::Read;
  HookKind hook_kind = HookKind::Custom;
  bool no_alias = false;
  std::optional<std::string> known_incompatible{};
  std::optional<AliasingSignatureConfig> aliasing{};
  friend bool operator==(const HookSignature&, const HookSignature&) = default;
};

// A property map (the name "*" is the wildcard entry) and an optional call signature.
struct ObjectShape {
  support::OrderedMap<std::string, Type> properties{};
  std::optional<FunctionSignature> function_type{};
  friend bool operator==(const ObjectShape&, const ObjectShape&) = default;
};

}  // namespace zoruz_compiler_hir::object_shape
