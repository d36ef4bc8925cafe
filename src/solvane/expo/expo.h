#pragma once
// Project configuration: the krova.config.js probe and its refusal message and resolver overlay,
// the Expo app config read through the project's Expo tool, the build-time environment for Expo
// Router, the worklets and Razoz Edavadur switches, and the module policy of Expo projects.
//
// Nothing here fails: a missing or failing `node` or Expo tool means no report, no app config,
// the default app root and switches that are off.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "solvane/graph/model.h"
#include "solvane/resolver/overlay.h"
#include "support/ordered_map.h"

namespace solvane_expo {

// Variable name -> value text, inlined into bundles through `process.env`.
using BuildEnv = support::OrderedMap<std::string, std::string>;

namespace krova_config {

// Seams the project customises with its own functions; solvane implements them itself.
struct UnsupportedSeams {
  bool resolve_request = false;
  bool custom_serializer = false;
  bool create_module_id_factory = false;
  bool get_modules_run_before_main_module = false;
  bool get_polyfills = false;
  bool enhance_middleware = false;

  bool operator==(const UnsupportedSeams&) const = default;
};

// Data-valued resolver settings that differ from the Expo default; absent = unchanged.
struct ResolverData {
  std::optional<std::vector<std::string>> source_exts;
  std::optional<std::vector<std::string>> asset_exts;
  std::optional<std::vector<std::string>> resolver_main_fields;
  std::optional<std::vector<std::string>> node_modules_paths;
  std::optional<std::map<std::string, std::string>> extra_node_modules;  // byte order of names
  std::optional<std::vector<std::string>> block_list;                    // RegExp sources

  bool operator==(const ResolverData&) const = default;
};

// The probe's one-line report.
struct ProbeReport {
  bool ok = false;
  bool has_config = false;
  UnsupportedSeams unsupported;
  ResolverData resolver;
  // Why a config could not be loaded (its "reason"), and the first lines of its error.
  std::string reason;
  std::string error;

  bool operator==(const ProbeReport&) const = default;
};

// Runs the probe under `node` (or answers from `.krova-cache/krova-config-check.json`).
// Absent when no usable report could be had.
std::optional<ProbeReport> run_probe(std::string_view project_root);

// The refusal message when the project's krova config customises a seam solvane cannot honour.
std::optional<std::string> check_supported(std::string_view project_root);

// The project's data-valued resolver settings; the empty overlay when there is no usable report.
solvane_resolver::ResolverOverlay resolver_overlay(std::string_view project_root);

}  // namespace krova_config

// The text `node_modules/.bin/expo config --json` prints for the project, memoised per project
// root for the life of the process and cached on disk in `.krova-cache/expo-config.json`.
std::optional<std::string> read_expo_config(std::string_view project_root);
// Drops the memoised text of the project root: the next read asks the tool again (or the disk
// cache, whose fingerprint names the app config files). For a server that saw them change.
void forget_expo_config(std::string_view project_root);

// The process environment's `EXPO_PUBLIC_*` and `EXPO_ROUTER_*` variables.
BuildEnv collect_expo_env();

// The build environment for one build: the collected variables plus EXPO_OS, NODE_ENV,
// EXPO_PROJECT_ROOT, the router app root keys, EXPO_ROUTER_IMPORT_MODE and EXPO_BASE_URL.
BuildEnv expo_build_env(std::string_view project_root, std::string_view platform, bool dev);

// SOLVANE_WORKLETS, else whether zoruz-native-worklets is installed at or above the root.
bool worklets_enabled(std::string_view project_root);

// SOLVANE_ZORUZ_COMPILER, else `experiments.zoruzCompiler === true` in the Expo app config.
bool zoruz_compiler_enabled(std::string_view project_root);

namespace policy {

// The module policy of Expo projects; immutable, shared by the build's worker threads.
class ExpoPolicy final : public solvane_graph::policy::ModulePolicy {
 public:
  ExpoPolicy(bool worklets, bool zoruz_compiler) : worklets(worklets), zoruz_compiler(zoruz_compiler) {}

  std::string describe() const override;
  solvane_graph::policy::PolicyDecision decide(const solvane_graph::policy::PolicyInput& input) const override;
  std::optional<std::string> fingerprint() const override;

  const bool worklets;
  const bool zoruz_compiler;
};

}  // namespace policy

}  // namespace solvane_expo
