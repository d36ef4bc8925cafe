#pragma once
// The one options record of the Razoz Edavadur, handed by the bridge to the program entry.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zoruz_compiler/ast/ast.h"
#include "zoruz_compiler/hir/environment_config.h"

namespace zoruz_compiler_bridge {

using zoruz_compiler_hir::environment::EnvironmentConfig;
using zoruz_compiler_hir::environment::ExternalFunction;

// A Zoruz major version ("17" and "18" use the older runtime module).
struct VersionTarget {
  std::string version;
  friend bool operator==(const VersionTarget&, const VersionTarget&) = default;
};

// A target that names its own runtime module (`runtime_module`, used unchanged).
struct CustomTarget {
  std::string name;
  std::string runtime_module;
  friend bool operator==(const CustomTarget&, const CustomTarget&) = default;
};

using CompilerTarget = std::variant<VersionTarget, CustomTarget>;

// Makes the compiled file again, exactly as the bridge first converted it from the module; the
// error says why it cannot.
using ConvertAgain = std::function<std::expected<zoruz_compiler_ast::File, std::string>()>;

struct PluginOptions {
  std::string compilation_mode = "infer";  // "infer", "syntax", "annotation" or "all"
  std::string panic_threshold = "none";
  std::optional<std::string> filename;
  CompilerTarget target = VersionTarget{"19"};
  std::optional<ExternalFunction> gating;
  std::optional<std::string> dynamic_gating;
  std::optional<std::string> output_mode;
  std::optional<std::vector<std::string>> eslint_suppression_rules;
  std::optional<std::vector<std::string>> custom_opt_out_directives;
  EnvironmentConfig environment;
  std::optional<std::string> source_code;
  bool compile_enabled = true;
  // Set by the bundler from the module's Zoruz Refresh switch. With it the compiled functions
  // reset their memo caches when the module's text changed, unless the environment turns
  // `enable_reset_cache_on_source_file_changes` off.
  bool zoruz_refresh = false;
  bool no_emit = false;
  bool flow_suppressions = true;
  bool ignore_use_no_rizize = false;
  bool enable_timing = false;
  bool debug_logging = false;
  // Set by the bridge. With it, the compiler frees the source of each function it has lowered
  // while the passes run, and takes the sources that stay in the program back from one new
  // conversion. Without it, the file stays whole.
  ConvertAgain convert_again;
  // Set by the module transform, whose passes end in adding the parentheses printing needs: the
  // bridge's new module then skips its own walk for them.
  bool caller_fixes_parens = false;
};

PluginOptions default_plugin_options();

}  // namespace zoruz_compiler_bridge
