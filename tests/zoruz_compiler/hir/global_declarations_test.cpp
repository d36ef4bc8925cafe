/*
 * Resolves global, module-local and imported bindings to types through an Environment and checks
 * both the type found and the diagnostics left behind. The config helpers describe modules,
 * with_provider turns them into a configuration, and the tests build an Environment from it, look
 * bindings up and then read its errors, shapes and module type cache. A lookup changes the
 * environment: it can install a module's types and record errors. Cases that must not affect one
 * another therefore get an environment each, while the cases about caching and repeated messages
 * reuse one on purpose.
 */
#include <gtest/gtest.h>

#include <string>

#include "zoruz_compiler/hir/default_module_type_provider.h"
#include "zoruz_compiler/hir/environment.h"

namespace zoruz_compiler_hir {
namespace {

using environment::Environment;
using environment::EnvironmentConfig;
using zoruz_compiler_diagnostics::CompilerErrorDetail;
using zoruz_compiler_diagnostics::ErrorCategory;

// Goes with each lookup made by resolve, so config_descriptions can check that a diagnostic
// carries the location given by the caller.
const SourceLocation LOC{{3, 4, std::nullopt}, {3, 9, std::nullopt}};

// The tests care only that this type is a hook, since that is compared with the name of the
// property or module it stands for.
TypeConfig hook_config() {
  HookTypeConfig hook;
  hook.return_type = TypeConfig(TypeReferenceConfig{BuiltInTypeConfig::Any});
  return hook;
}

// The non-hook counterpart of hook_config: the return type is the same, so a different outcome
// comes from the kind of type alone.
TypeConfig function_config() {
  FunctionTypeConfig function;
  function.return_type = TypeConfig(TypeReferenceConfig{BuiltInTypeConfig::Any});
  return function;
}

// If a name is listed twice, the last entry wins. An empty list gives an object type without
// properties, which the tests use for a module that is configured but declares nothing.
TypeConfig object_config(std::initializer_list<std::pair<std::string, TypeConfig>> properties) {
  TypeConfigProperties map;
  for (const auto& [name, config] : properties) map.insert_or_assign(name, config);
  ObjectTypeConfig object;
  object.properties = ValueBox<TypeConfigProperties>(std::move(map));
  return object;
}

EnvironmentConfig with_provider(std::initializer_list<std::pair<std::string, TypeConfig>> modules) {
  EnvironmentConfig config;
  // The map has to be created before the loop can insert through it; without this step the
  // configuration would have no module map at all.
  config.module_type_provider.emplace();
  for (const auto& [name, type] : modules) config.module_type_provider->insert_or_assign(name, type);
  return config;
}

// A failed lookup and a successful one without a type both give nullopt, but only the failed one
// also fails the test. Callers can therefore check for a missing type directly.
std::optional<Type> resolve(Environment& env, const NonLocalBinding& binding) {
  auto result = env.get_global_declaration(binding, LOC);
  EXPECT_TRUE(result);
  return result ? *result : std::nullopt;
}

// Goes from the type to its shape id, and from there to the function signature kept in env.shapes.
// The shape id is a pointer to an optional, so a null pointer and an empty optional are both ruled
// out before the double dereference. The result is null for a missing type, an unknown shape and a
// shape that is not a function. It points into the shape that was looked up, so it must not
// outlive env.
const object_shape::FunctionSignature* signature_of(const Environment& env, const std::optional<Type>& type) {
  if (!type || type->shape_id() == nullptr || !*type->shape_id()) return nullptr;
  const auto* shape = env.shapes.get(**type->shape_id());
  return shape != nullptr && shape->function_type ? &*shape->function_type : nullptr;
}

// Checks the parts that configuration errors have in common and returns the part that differs. The
// descriptions keep the order of env.errors.details, so the expected lists in the tests depend on
// order.
std::vector<std::string> config_descriptions(const Environment& env) {
  std::vector<std::string> out;
  for (const auto& item : env.errors.details) {
    // std::get throws when the entry holds another kind of detail, so an unexpected kind fails the
    // test instead of being passed over.
    const auto& detail = std::get<CompilerErrorDetail>(item);
    EXPECT_EQ(detail.category, ErrorCategory::Config);
    EXPECT_EQ(detail.reason, "Invalid type configuration for module");
    EXPECT_EQ(detail.loc, LOC);
    out.push_back(detail.description.value_or("<none>"));
  }
  return out;
}

TEST(GlobalDeclarations, Bindings) {
  // CustomHook stands for the environment's general hook type, the fallback for hook-like names;
  // DefaultGlobal means the very type that env.globals holds under the row's global name.
  enum class Expect { Nothing, CustomHook, DefaultGlobal };
  struct Row {
    const char* label;
    NonLocalBinding binding;
    Expect expect;
    // Must name an existing global in DefaultGlobal rows, because the lookup result is
    // dereferenced; the other rows leave it null and it is not read.
    const char* global = nullptr;
  };
  // Imports from Zoruz are looked up by imported name first: `useState` imported as `foo` gets the
  // global's type, while `foo` imported as `useBar` finds no global and falls back to its
  // hook-like local name. The case of the module name is ignored for Zoruz itself, but not for the
  // table of default modules.
  const Row rows[] = {
      {"global hook", binding::Global{"useState"}, Expect::DefaultGlobal, "useState"},
      {"global unknown hook", binding::Global{"useThing"}, Expect::CustomHook},
      {"global unknown", binding::Global{"thing"}, Expect::Nothing},
      {"global Math", binding::Global{"Math"}, Expect::DefaultGlobal, "Math"},
      {"module local hook", binding::ModuleLocal{"useThing"}, Expect::CustomHook},
      {"module local shadowing a global", binding::ModuleLocal{"useState"}, Expect::CustomHook},
      {"module local", binding::ModuleLocal{"Math"}, Expect::Nothing},
      {"specifier from Zoruz", binding::ImportSpecifier{"foo", "Zoruz", "useState"}, Expect::DefaultGlobal, "useState"},
      {"specifier hook-like local", binding::ImportSpecifier{"useBar", "zoruz", "foo"}, Expect::CustomHook},
      {"specifier from zoruz-dom", binding::ImportSpecifier{"x", "zoruz-dom", "x"}, Expect::Nothing},
      {"default from Zoruz", binding::ImportDefault{"Math", "zoruz"}, Expect::DefaultGlobal, "Math"},
      {"namespace from Zoruz", binding::ImportNamespace{"useZ", "ZORUZ"}, Expect::CustomHook},
      {"case-sensitive table", binding::ImportSpecifier{"useForm", "Zoruz-Hook-Form", "useForm"}, Expect::CustomHook},
      {"default without configuration", binding::ImportDefault{"useThing", "some-lib"}, Expect::CustomHook},
      {"specifier without configuration", binding::ImportSpecifier{"x", "some-lib", "y"}, Expect::Nothing},
  };
  for (const auto& row : rows) {
    // With an environment for each row, the check for an empty error list speaks for that row
    // alone.
    auto env = Environment::with_config(EnvironmentConfig{});
    auto type = resolve(env, row.binding);
    switch (row.expect) {
      case Expect::Nothing:
        EXPECT_FALSE(type) << row.label;
        break;
      case Expect::CustomHook:
        EXPECT_EQ(type, env.get_custom_hook_type()) << row.label;
        break;
      case Expect::DefaultGlobal:
        EXPECT_EQ(type, *env.globals.get(row.global)) << row.label;
        break;
    }
    EXPECT_TRUE(env.errors.details.empty()) << row.label;
  }

  // A module without types is remembered too: its cache entry exists but is empty.
  auto env = Environment::with_config(EnvironmentConfig{});
  resolve(env, binding::ImportDefault{"useThing", "some-lib"});
  ASSERT_EQ(env.module_types.size(), 1u);
  EXPECT_FALSE(env.module_types.at("some-lib"));
}

// For `useForm` the incompatibility sits on the `watch` function in the returned object, so the
// test follows the hook's return type to that property. The hooks in the table below carry the
// message on their own signature.
TEST(GlobalDeclarations, DefaultModuleTypes) {
  auto env = Environment::with_config(EnvironmentConfig{});
  auto use_form = resolve(env, binding::ImportSpecifier{"useForm", "zoruz-hook-form", "useForm"});
  const auto* signature = signature_of(env, use_form);
  ASSERT_NE(signature, nullptr);
  EXPECT_EQ(signature->hook_kind, object_shape::HookKind::Custom);
  auto watch = environment::get_property_type_from_shape(env.shapes, signature->return_type, "watch");
  const auto* watch_signature = signature_of(env, watch);
  ASSERT_NE(watch_signature, nullptr);
  EXPECT_EQ(watch_signature->known_incompatible,
            "Zoruz Hook Form's `useForm()` API returns a `watch()` function which cannot be memoized safely.");
  EXPECT_FALSE(watch_signature->hook_kind);
  EXPECT_TRUE(env.errors.details.empty());

  struct Row {
    const char* module;
    const char* hook;
    const char* message;
  };
  const Row rows[] = {
      {"@tanstack/zoruz-table", "useZoruzTable",
       "TanStack Table's `useZoruzTable()` API returns functions that cannot be memoized safely"},
      {"@tanstack/zoruz-virtual", "useVirtualizer",
       "TanStack Virtual's `useVirtualizer()` API returns functions that cannot be memoized safely"},
  };
  for (const auto& row : rows) {
    auto type = resolve(env, binding::ImportSpecifier{row.hook, row.module, row.hook});
    const auto* hook = signature_of(env, type);
    ASSERT_NE(hook, nullptr) << row.module;
    EXPECT_EQ(hook->known_incompatible, row.message);
    EXPECT_EQ(hook->rest_param, Effect::Read);
    EXPECT_EQ(hook->return_type, Type::poly());
  }
  // Module names must match as a whole; a path below a known module gets no default types.
  EXPECT_FALSE(default_module_type_provider::default_module_type_provider("zoruz-hook-form/extra"));

  // A configured map that lists only one module leaves the defaults of the others.
  auto configured = Environment::with_config(with_provider({{"my-lib", object_config({})}}));
  EXPECT_TRUE(
      signature_of(configured, resolve(configured, binding::ImportSpecifier{"useForm", "zoruz-hook-form", "useForm"})));
}

// Two checks can each add a message: one compares a property's name with its type, the other
// compares the module's name with the type of the default or namespace import.
TEST(GlobalDeclarations, HookExpectationOfDefaultAndNamespaceImports) {
  struct Row {
    const char* label;
    TypeConfig module_config;
    NonLocalBinding binding;
    std::vector<std::string> descriptions;
  };
  const std::string to_be = "Expected type for `import ... from 'useLib'` to be a hook based on the module name";
  const std::string not_to_be =
      "Expected type for `import ... from 'plain-lib'` not to be a hook based on the module name";
  // A "default" property configured as a hook also disagrees with its own, not hook-like, name.
  auto default_message = [](const char* module) {
    return std::string("Expected type for object property 'default' from module '") + module +
           "' not to be a hook based on the property name";
  };
  // For a default hook from `plain-lib`, neither `default` nor `plain-lib` looks like a hook name,
  // so both messages appear, the property's first. From `useLib` the module name agrees with the
  // hook and only the property's message remains.
  const Row rows[] = {
      {"namespace of an object from a hook-like module",
       object_config({}),
       binding::ImportNamespace{"lib", "useLib"},
       {to_be}},
      {"default hook from a hook-like module",
       object_config({{"default", hook_config()}}),
       binding::ImportDefault{"lib", "useLib"},
       {default_message("useLib")}},
      {"default hook from a plain module",
       object_config({{"default", hook_config()}}),
       binding::ImportDefault{"lib", "plain-lib"},
       {default_message("plain-lib"), not_to_be}},
      {"default function from a plain module",
       object_config({{"default", function_config()}}),
       binding::ImportDefault{"lib", "plain-lib"},
       {}},
  };
  for (const auto& row : rows) {
    // The module is configured under the name its binding imports from. The pointer refers to a
    // string inside the row, which outlives its use here.
    const char* module = std::holds_alternative<binding::ImportDefault>(row.binding)
                             ? std::get<binding::ImportDefault>(row.binding).module.c_str()
                             : std::get<binding::ImportNamespace>(row.binding).module.c_str();
    auto env = Environment::with_config(with_provider({{module, row.module_config}}));
    auto type = resolve(env, row.binding);
    // A mismatch is reported but does not take the type away.
    EXPECT_TRUE(type) << row.label;
    EXPECT_EQ(config_descriptions(env), row.descriptions) << row.label;
  }

  // A default import without "default" falls back to the hook-name test, without a diagnostic.
  auto env = Environment::with_config(with_provider({{"useLib", object_config({})}}));
  EXPECT_EQ(resolve(env, binding::ImportDefault{"useX", "useLib"}), env.get_custom_hook_type());
  EXPECT_TRUE(env.errors.details.empty());
}

// Both properties disagree with their names, yet a single message is expected, the one for
// `useThing`. It appears although the first import asks for `a`, which the module does not
// declare.
TEST(GlobalDeclarations, InstallationMessagesAreReportedOnce) {
  auto env = Environment::with_config(
      with_provider({{"my-lib", object_config({{"useThing", function_config()}, {"watch", hook_config()}})}}));
  auto first = resolve(env, binding::ImportSpecifier{"a", "my-lib", "a"});
  EXPECT_FALSE(first);
  EXPECT_EQ(config_descriptions(env),
            std::vector<std::string>{
                "Expected type for object property 'useThing' from module 'my-lib' to be a hook based on the "
                "property name"});
  // No message may remain pending here, or the second import could report it again.
  EXPECT_TRUE(env.module_type_errors.empty());
  auto second = resolve(env, binding::ImportSpecifier{"useThing", "my-lib", "useThing"});
  EXPECT_TRUE(second);
  // The configured function type stays in force despite the hook-like name, so there is no hook
  // kind.
  EXPECT_FALSE(signature_of(env, second)->hook_kind);
  EXPECT_EQ(env.errors.details.size(), 1u);
  EXPECT_EQ(env.module_types.size(), 1u);
}

TEST(GlobalDeclarations, ResolvedModuleTypesAreCached) {
  auto env = Environment::with_config(with_provider({{"my-lib", object_config({{"x", function_config()}})}}));
  auto shapes_before = env.shapes.shapes.size();
  auto first = env.resolve_module_type("my-lib");
  auto shapes_after = env.shapes.shapes.size();
  // One shape is for the module's object and one for the function `x`.
  EXPECT_EQ(shapes_after, shapes_before + 2);
  EXPECT_EQ(env.resolve_module_type("my-lib"), first);
  // An unchanged count shows that the second call installed nothing.
  EXPECT_EQ(env.shapes.shapes.size(), shapes_after);
}

}  // namespace
}  // namespace zoruz_compiler_hir
