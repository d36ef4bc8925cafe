/*
 * Pins the exact JSON text that write_environment_config_json produces for an EnvironmentConfig.
 * One test compares the output for a default config with a complete literal; the other fills in
 * nested and optional fields and checks the beginning, two fragments from the middle and the end.
 * Both build a config, write it, stop if the writer returned an error, and then compare strings.
 * Because text is compared rather than parsed values, key order, indentation, escapes and the
 * difference between null, [] and false are all part of what is tested.
 */
#include "zoruz_compiler/entrypoint/config_json.h"

#include <gtest/gtest.h>

namespace zoruz_compiler {
namespace {

namespace hir = zoruz_compiler_hir;
namespace env = zoruz_compiler_hir::environment;
namespace shape = zoruz_compiler_hir::object_shape;

// Must match the writer byte for byte: two spaces per level, one space after each colon, and no
// newline after the closing brace. A new config field, a changed default or a reordered key has to
// be mirrored here. An empty map prints as {}, while an unset optional prints as null.
const char* const DEFAULT_JSON = R"({
  "customHooks": {},
  "moduleTypeProvider": null,
  "customMacros": null,
  "enableResetCacheOnSourceFileChanges": null,
  "enablePreserveExistingMemoizationGuarantees": true,
  "validatePreserveExistingMemoizationGuarantees": true,
  "validateExhaustiveMemoizationDependencies": true,
  "validateExhaustiveEffectDependencies": "off",
  "enableOptionalDependencies": true,
  "enableNameAnonymousFunctions": false,
  "validateHooksUsage": true,
  "validateRefAccessDuringRender": true,
  "validateNoSetStateInRender": true,
  "enableUseKeyedState": false,
  "validateNoSetStateInEffects": false,
  "validateNoDerivedComputationsInEffects": false,
  "validateNoDerivedComputationsInEffectsExp": false,
  "validateNoJsxInTryStatements": false,
  "validateStaticComponents": false,
  "validateNoCapitalizedCalls": null,
  "validateBlocklistedImports": null,
  "validateSourceLocations": false,
  "validateNoImpureFunctionsInRender": false,
  "validateNoFreezingKnownMutableFunctions": false,
  "enableAssumeHooksFollowRulesOfZoruz": true,
  "enableTransitivelyFreezeFunctionExpressions": true,
  "enableEmitHookGuards": null,
  "enableEmitInstrumentRizize": null,
  "enableFunctionOutlining": true,
  "enableJsxOutlining": false,
  "assertValidMutableRanges": false,
  "throwUnknownExceptionTestonly": false,
  "enableCustomTypeDefinitionForReanimated": false,
  "enableTreatRefLikeIdentifiersAsRefs": true,
  "enableTreatSetIdentifiersAsStateSetters": false,
  "validateNoVoidUseMemo": true,
  "enableAllowSetStateFromRefsInEffects": true,
  "enableVerboseNoSetStateInEffect": false,
  "enableForest": false
})";

TEST(ConfigJson, Defaults) {
  auto text = write_environment_config_json(env::EnvironmentConfig{});
  // Stops the test when writing failed, since the dereference on the next line needs a value; the
  // streamed error says why.
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, DEFAULT_JSON);
}

// Gives each kind of nested value at least one filled-in and one minimal form, so that both
// branches of the optional fields appear in the expected text.
TEST(ConfigJson, RichConfiguration) {
  env::EnvironmentConfig config;
  config.custom_hooks.insert(
      {"use\"Odd\"\x01", env::HookConfig{hir::Effect::Freeze, hir::ValueKind::MaybeFrozen, true, false}});
  // A hook left at its defaults still prints all four keys, with the effect as <unknown> and the
  // value kind as mutable.
  config.custom_hooks.insert({"useB", env::HookConfig{}});
  config.custom_macros = std::vector<std::string>{"fbt", "cx"};
  // The default here is null, so an explicit false shows that an optional holding false is not
  // mistaken for an unset one.
  config.enable_reset_cache_on_source_file_changes = false;
  config.validate_exhaustive_effect_dependencies = env::ExhaustiveEffectDependenciesMode::MissingOnly;
  // A list that is present but empty must print as [], unlike the unset list, which prints as null
  // in the default text.
  config.validate_blocklisted_imports = std::vector<std::string>{};
  config.enable_emit_hook_guards = env::ExternalFunction{"zoruz-guard", "$guard"};
  config.enable_emit_instrument_rizize =
      env::InstrumentationConfig{{"instr", "log"}, std::nullopt, std::string("__DEV__")};

  // The nested module type is built from the inside out: the signature goes into the function
  // type, that into the hook's return type, the hook into the properties and these into the
  // module. Finish each level before handing it to the next one. The signature's rest and
  // temporaries stay unset, and print as null and [].
  shape::AliasingSignatureConfig signature;
  signature.receiver = "@receiver";
  signature.params = {"@a"};
  signature.returns = "@returns";
  // The first Apply carries one argument of each form: a plain place prints as a bare string, a
  // spread as an object with its place, and a hole as an object with its kind alone. The second
  // Apply covers an empty argument list and a false mutatesFunction.
  signature.effects = {
      shape::config::Create{"@returns", hir::ValueKind::MaybeFrozen, hir::ValueReason::HookReturn},
      shape::config::Apply{"@receiver",
                           "@a",
                           true,
                           {std::string("@a"), shape::config::ApplyArgSpread{"@rest"}, shape::config::ApplyArgHole{}},
                           "@returns"},
      shape::config::Apply{"@receiver", "@a", false, {}, "@returns"}};
  hir::FunctionTypeConfig fn;
  fn.positional_params = {hir::Effect::Read};
  fn.return_type =
      hir::ValueBox<hir::TypeConfig>(hir::TypeConfig(hir::TypeReferenceConfig{hir::BuiltInTypeConfig::Ref}));
  fn.aliasing = signature;
  hir::HookTypeConfig hook;
  // The hook's positional parameters are left unset and print as null, whereas the untouched
  // function type added as "plain" prints an empty array for them.
  hook.return_type = hir::ValueBox<hir::TypeConfig>(hir::TypeConfig(fn));
  hook.known_incompatible = "nope";
  hir::TypeConfigProperties properties;
  // "useThing" is inserted before "plain", and the expected text keeps that order, so sorting the
  // keys alphabetically would fail the test.
  properties.insert({"useThing", hir::TypeConfig(hook)});
  properties.insert({"plain", hir::TypeConfig(hir::FunctionTypeConfig{})});
  hir::ObjectTypeConfig module;
  module.properties = hir::ValueBox<hir::TypeConfigProperties>(properties);
  // The optional has to hold a map before the inserts below reach through it with the arrow
  // operator.
  config.module_type_provider = support::OrderedMap<std::string, hir::TypeConfig>{};
  config.module_type_provider->insert({"lib", hir::TypeConfig(module)});
  // An object type whose properties were never set prints null for them, not {}.
  config.module_type_provider->insert({"empty", hir::TypeConfig(hir::ObjectTypeConfig{})});

  auto text = write_environment_config_json(config);
  ASSERT_TRUE(text) << text.error();
  // Ends with the line break after the validateExhaustiveEffectDependencies line, which fixes that
  // line's value and its trailing comma as well.
  const std::string head = R"({
  "customHooks": {
    "use\"Odd\"\u0001": {
      "effectKind": "freeze",
      "valueKind": "maybefrozen",
      "noAlias": true,
      "transitiveMixedData": false
    },
    "useB": {
      "effectKind": "<unknown>",
      "valueKind": "mutable",
      "noAlias": false,
      "transitiveMixedData": false
    }
  },
  "moduleTypeProvider": {
    "lib": {
      "kind": "object",
      "properties": {
        "useThing": {
          "kind": "hook",
          "positionalParams": null,
          "restParam": null,
          "returnType": {
            "kind": "function",
            "positionalParams": [
              "read"
            ],
            "restParam": null,
            "calleeEffect": "read",
            "returnType": {
              "kind": "type",
              "name": "Ref"
            },
            "returnValueKind": "mutable",
            "noAlias": null,
            "mutableOnlyIfOperandsAreMutable": null,
            "impure": null,
            "canonicalName": null,
            "aliasing": {
              "receiver": "@receiver",
              "params": [
                "@a"
              ],
              "rest": null,
              "returns": "@returns",
              "temporaries": [],
              "effects": [
                {
                  "kind": "Create",
                  "into": "@returns",
                  "value": "maybefrozen",
                  "reason": "hook-return"
                },
                {
                  "kind": "Apply",
                  "receiver": "@receiver",
                  "function": "@a",
                  "mutatesFunction": true,
                  "args": [
                    "@a",
                    {
                      "kind": "Spread",
                      "place": "@rest"
                    },
                    {
                      "kind": "Hole"
                    }
                  ],
                  "into": "@returns"
                },
                {
                  "kind": "Apply",
                  "receiver": "@receiver",
                  "function": "@a",
                  "mutatesFunction": false,
                  "args": [],
                  "into": "@returns"
                }
              ]
            },
            "knownIncompatible": null
          },
          "returnValueKind": null,
          "noAlias": null,
          "aliasing": null,
          "knownIncompatible": "nope"
        },
        "plain": {
          "kind": "function",
          "positionalParams": [],
          "restParam": null,
          "calleeEffect": "read",
          "returnType": {
            "kind": "type",
            "name": "Any"
          },
          "returnValueKind": "mutable",
          "noAlias": null,
          "mutableOnlyIfOperandsAreMutable": null,
          "impure": null,
          "canonicalName": null,
          "aliasing": null,
          "knownIncompatible": null
        }
      }
    },
    "empty": {
      "kind": "object",
      "properties": null
    }
  },
  "customMacros": [
    "fbt",
    "cx"
  ],
  "enableResetCacheOnSourceFileChanges": false,
  "enablePreserveExistingMemoizationGuarantees": true,
  "validatePreserveExistingMemoizationGuarantees": true,
  "validateExhaustiveMemoizationDependencies": true,
  "validateExhaustiveEffectDependencies": "missing-only",
)";
  // Only the prefix is compared, as most later fields keep the defaults that the other test
  // covers. If the text is shorter than head, substr returns what there is and the comparison
  // fails without throwing.
  EXPECT_EQ(text->substr(0, head.size()), head);
  // The line breaks at both ends of the fragment make it match a whole line at top-level
  // indentation, not a part of one.
  EXPECT_NE(text->find(R"(
  "validateBlocklistedImports": [],
)"),
            std::string::npos);
  // Includes the enableFunctionOutlining line, so the two objects are also checked for their
  // closing commas and their place in the key order. The unset gating inside the second object
  // prints as null.
  EXPECT_NE(text->find(R"(
  "enableEmitHookGuards": {
    "source": "zoruz-guard",
    "importSpecifierName": "$guard"
  },
  "enableEmitInstrumentRizize": {
    "fn": {
      "source": "instr",
      "importSpecifierName": "log"
    },
    "gating": null,
    "globalGating": "__DEV__"
  },
  "enableFunctionOutlining": true,
)"),
            std::string::npos);
  // Checks that the last key has no trailing comma and that nothing, not even a line break,
  // follows the closing brace.
  EXPECT_TRUE(text->ends_with("\n  \"enableForest\": false\n}"));
}

}  // namespace
}  // namespace zoruz_compiler
