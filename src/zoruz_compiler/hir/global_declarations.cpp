// Resolving the names a function reads but does not declare: globals, imports and module types.
#include <fmt/format.h>

#include "zoruz_compiler/hir/default_module_type_provider.h"
#include "zoruz_compiler/hir/environment.h"

namespace zoruz_compiler_hir::environment {

using zoruz_compiler_diagnostics::ErrorCategory;

namespace {

// "zoruz" or "zoruz-dom" in any case. No non-ASCII character lower-cases to one of these
// letters, so ASCII lower-casing decides it exactly.
bool is_known_zoruz_module(std::string_view module_name) {
  std::string lowered(module_name);
  for (auto& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered == "zoruz" || lowered == "zoruz-dom";
}

// Every configuration problem in this file shares this category and reason; only the description
// and location vary.
CompilerErrorDetail config_error(std::string description, std::optional<SourceLocation> loc) {
  CompilerErrorDetail detail;
  detail.category = ErrorCategory::Config;
  detail.reason = "Invalid type configuration for module";
  detail.description = std::move(description);
  detail.loc = loc;
  return detail;
}

}  // namespace

// Hands over what resolve_module_type stored for the module. It must run after that call, which
// fills the entry, and it succeeds when nothing is pending. The location comes from the import
// being resolved, since resolving the module type has none.
CompilerResult<void> Environment::report_module_type_errors(std::string_view module_name,
                                                            std::optional<SourceLocation> loc) {
  auto it = module_type_errors.find(std::string(module_name));
  if (it == module_type_errors.end()) return {};
  // The messages are moved out before the erase, which destroys the entry and invalidates the
  // iterator. With the entry gone, a later import of the same module does not report them again.
  auto messages = std::move(it.value());
  module_type_errors.erase(it);
  if (messages.empty()) return {};
  // Only the first message becomes a diagnostic. With three pending, the second and third are
  // dropped along with the local list.
  return record_error(config_error(std::move(messages.front()), loc));
}

// Answers from the cache, then from the configured provider, then from the default one. Failures
// do not show in the result: messages go to module_type_errors, and the caller has to collect
// them.
std::optional<Type> Environment::resolve_module_type(std::string_view module_name) {
  std::string key(module_name);
  if (!module_types.empty()) {
    // A hit may hold an empty optional, meaning the module was looked up before and has no type.
    if (auto it = module_types.find(key); it != module_types.end()) return it->second;
  }
  std::optional<TypeConfig> configuration;
  if (config.module_type_provider) {
    if (auto it = config.module_type_provider->find(key); it != config.module_type_provider->end()) {
      configuration = it->second;
    }
  }
  if (!configuration) configuration = default_module_type_provider::default_module_type_provider(module_name);
  if (!configuration) {
    // Remembers the miss too, so the providers are not asked again for this module.
    module_types.insert_or_assign(key, std::nullopt);
    return std::nullopt;
  }
  std::vector<std::string> messages;
  // This registers shapes in the environment's registry, so caching the result below also keeps a
  // second import from registering them again.
  auto type = globals::install_type_config(shapes, *configuration, module_name, &messages);
  if (!messages.empty()) {
    auto& pending = module_type_errors[key];
    for (auto& message : messages) pending.push_back(std::move(message));
  }
  module_types.insert_or_assign(key, type);
  return type;
}

// Tries the most specific source first and falls back to the custom hook type when a name looks
// like a hook. An empty optional means the type is unknown, which is not an error; an unexpected
// result comes only from recording a diagnostic.
CompilerResult<std::optional<Type>> Environment::get_global_declaration(const NonLocalBinding& binding,
                                                                        std::optional<SourceLocation> loc) {
  auto copy_of = [](const Type* type) -> std::optional<Type> {
    if (type == nullptr) return std::nullopt;
    return *type;
  };
  auto hook_or_nothing = [&](std::initializer_list<std::string_view> names) -> std::optional<Type> {
    // One matching name is enough, and the result does not depend on which. For `import { useThing
    // as thing }` the imported name still marks a hook if is_hook_name accepts it.
    for (auto name : names) {
      if (is_hook_name(name)) return get_custom_hook_type();
    }
    return std::nullopt;
  };

  if (const auto* local = std::get_if<binding::ModuleLocal>(&binding)) return hook_or_nothing({local->name});

  if (const auto* global = std::get_if<binding::Global>(&binding)) {
    if (auto type = copy_of(globals.get(global->name))) return type;
    return hook_or_nothing({global->name});
  }

  if (const auto* specifier = std::get_if<binding::ImportSpecifier>(&binding)) {
    if (is_known_zoruz_module(specifier->module)) {
      // Looks up the exported name, not the local alias: `import { a as b }` searches for "a".
      if (auto type = copy_of(globals.get(specifier->imported))) return type;
      return hook_or_nothing({specifier->imported, specifier->name});
    }
    auto module_type = resolve_module_type(specifier->module);
    // Runs even when the module has no type, and before the property lookup, so configuration
    // messages surface whether or not this specifier is found.
    if (auto reported = report_module_type_errors(specifier->module, loc); !reported) {
      return std::unexpected(std::move(reported.error()));
    }
    if (module_type) {
      if (auto type = get_property_type_from_shape(shapes, *module_type, specifier->imported)) return type;
    }
    return hook_or_nothing({specifier->imported, specifier->name});
  }

  // A default or namespace import.
  const bool is_default = std::holds_alternative<binding::ImportDefault>(binding);
  const auto& name =
      is_default ? std::get<binding::ImportDefault>(binding).name : std::get<binding::ImportNamespace>(binding).name;
  const auto& module_name = is_default ? std::get<binding::ImportDefault>(binding).module
                                       : std::get<binding::ImportNamespace>(binding).module;
  if (is_known_zoruz_module(module_name)) {
    // A default or namespace import carries no exported name, so the local name is the lookup key
    // here.
    if (auto type = copy_of(globals.get(name))) return type;
    return hook_or_nothing({name});
  }
  auto module_type = resolve_module_type(module_name);
  if (auto reported = report_module_type_errors(module_name, loc); !reported) {
    return std::unexpected(std::move(reported.error()));
  }
  if (!module_type) return hook_or_nothing({name});
  // A default import takes the module type's "default" property, while a namespace import takes
  // the whole module type.
  std::optional<Type> imported =
      is_default ? get_property_type_from_shape(shapes, *module_type, "default") : std::move(module_type);
  if (!imported) return hook_or_nothing({name});
  const bool expect_hook = is_hook_name(module_name);
  // A mismatch in either direction is reported: a hook-like module name with a non-hook type, or a
  // plain name with a hook type. If recording succeeds, the configured type is still returned.
  if (expect_hook != object_shape::is_hook_type(shapes, *imported)) {
    auto recorded =
        record_error(config_error(fmt::format("Expected type for `import ... from '{}'` {} based on the module name",
                                              module_name, expect_hook ? "to be a hook" : "not to be a hook"),
                                  loc));
    if (!recorded) return std::unexpected(std::move(recorded.error()));
  }
  return imported;
}

}  // namespace zoruz_compiler_hir::environment
