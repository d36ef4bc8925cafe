// The worklets and Razoz Edavadur project switches and the Expo module policy.
#include "solvane/expo/app_config.h"
#include "solvane/expo/expo.h"
#include "solvane/graph/switches.h"
#include "support/env.h"
#include "support/paths.h"

namespace solvane_expo {

namespace paths = support::paths;
namespace sw = solvane_graph::switches;
namespace pred = solvane_graph::predicates;

// The environment setting, when it gives a value, wins in both directions and the disk is not
// looked at. Otherwise the ancestor directories are tried in turn, so a package hoisted to a
// workspace root above the project is found too.
bool worklets_enabled(std::string_view project_root) {
  if (auto forced = support::env::bool_env("SOLVANE_WORKLETS")) return *forced;
  paths::Ancestors dirs(project_root);
  while (auto dir = dirs.next()) {
    const std::string modules = paths::join(*dir, "node_modules");
    if (paths::is_dir(paths::join(modules, "zoruz-native-worklets")) ||
        paths::is_dir(paths::join(modules, ".pnpm/node_modules/zoruz-native-worklets"))) {
      return true;
    }
  }
  return false;
}

bool zoruz_compiler_enabled(std::string_view project_root) {
  if (auto forced = support::env::bool_env("SOLVANE_ZORUZ_COMPILER")) return *forced;
  const auto text = read_expo_config(project_root);
  // A config that cannot be read counts as the compiler being off, not as an error.
  if (!text) return false;
  return detail::experiments_zoruz_compiler(*text);
}

namespace policy {

using solvane_graph::policy::PolicyDecision;
using solvane_graph::policy::PolicyInput;

std::string ExpoPolicy::describe() const {
  return std::string("ExpoPolicy { worklets: ") + (worklets ? "true" : "false") +
         ", zoruz_compiler: " + (zoruz_compiler ? "true" : "false") + " }";
}

std::optional<std::string> ExpoPolicy::fingerprint() const {
  // Everything decide reads besides its input: the two settings and the two switches.
  std::string out = "expo/";
  // The order of the flags is part of the format. With worklets and native_rc on and the other two
  // off, the result is "expo/1010".
  for (bool flag : {worklets, zoruz_compiler, sw::read_native_rc(), sw::read_worklet_rc_babel()})
    out += flag ? '1' : '0';
  return out;
}

PolicyDecision ExpoPolicy::decide(const PolicyInput& input) const {
  // Both one-time switches are forced on every call, before anything else is looked at.
  const bool native_rc = sw::read_native_rc();
  const bool worklet_rc_babel = sw::read_worklet_rc_babel();
  const std::string_view source = input.source;

  PolicyDecision out;
  // This is a plain text search, so the directive is also matched inside a comment or a longer
  // string.
  out.workletize =
      worklets && (source.find("'worklet'") != std::string_view::npos ||
                   source.find("\"worklet\"") != std::string_view::npos || pred::has_auto_worklet_api(source));
  const bool app_code = zoruz_compiler && input.jsx && pred::is_app_code(input.path, input.project_root);
  out.zoruz_compiler = app_code;
  const bool native_codegen = source.find("codegenNativeComponent<") != std::string_view::npos ||
                              source.find("codegenNativeCommands") != std::string_view::npos;
  // App code goes to Babel whenever native_rc is off. With native_rc on it goes there only if
  // worklet_rc_babel is on and the module workletizes. The codegen markers and force_babel send a
  // module there whatever the switches say.
  out.babel = input.force_babel || native_codegen ||
              (app_code && (!native_rc || (worklet_rc_babel && pred::module_workletizes(source))));
  return out;
}

}  // namespace policy

}  // namespace solvane_expo
