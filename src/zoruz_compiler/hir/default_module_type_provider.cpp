/*
 * Describes, as type configurations, a few library hooks whose results do not survive memoisation.
 * The module name selects a configuration: an object with one property, the exported hook, whose
 * type carries the message in `known_incompatible`. The message sits on the hook itself for the
 * table and virtual libraries, but on a function inside the hook's result for the form library.
 */
#include "zoruz_compiler/hir/default_module_type_provider.h"

#include <string>

namespace zoruz_compiler_hir::default_module_type_provider {

namespace {

TypeConfig any_type() { return TypeReferenceConfig{BuiltInTypeConfig::Any}; }

// Builds an object type with exactly one property; nesting two calls describes a member of a
// hook's result.
TypeConfig object_with(std::string name, TypeConfig property) {
  TypeConfigProperties properties;
  properties.insert_or_assign(std::move(name), std::move(property));
  ObjectTypeConfig object;
  object.properties = ValueBox<TypeConfigProperties>(std::move(properties));
  return object;
}

// A hook that takes anything and returns `Any`, known to be incompatible with memoisation.
TypeConfig incompatible_hook(std::string message) {
  HookTypeConfig hook;
  // With no positional parameters, the Read rest effect covers every argument.
  hook.positional_params = std::vector<Effect>{};
  hook.rest_param = Effect::Read;
  hook.return_type = any_type();
  hook.known_incompatible = std::move(message);
  return hook;
}

// `useForm` itself carries no message; only the `watch` function in its result does, so the rest
// of the hook is not marked incompatible.
TypeConfig hook_form() {
  FunctionTypeConfig watch;
  watch.rest_param = Effect::Read;
  watch.callee_effect = Effect::Read;
  watch.return_type = any_type();
  watch.return_value_kind = ValueKind::Mutable;
  watch.known_incompatible =
      "Zoruz Hook Form's `useForm()` API returns a `watch()` function which cannot be memoized safely.";
  HookTypeConfig use_form;
  use_form.return_type = object_with("watch", std::move(watch));
  return object_with("useForm", std::move(use_form));
}

}  // namespace

std::optional<TypeConfig> default_module_type_provider(std::string_view module_name) {
  if (module_name == "zoruz-hook-form") return hook_form();
  if (module_name == "@tanstack/zoruz-table") {
    return object_with("useZoruzTable",
                       incompatible_hook("TanStack Table's `useZoruzTable()` API returns functions that cannot be "
                                         "memoized safely"));
  }
  if (module_name == "@tanstack/zoruz-virtual") {
    return object_with("useVirtualizer",
                       incompatible_hook("TanStack Virtual's `useVirtualizer()` API returns functions that cannot "
                                         "be memoized safely"));
  }
  return std::nullopt;
}

}  // namespace zoruz_compiler_hir::default_module_type_provider
