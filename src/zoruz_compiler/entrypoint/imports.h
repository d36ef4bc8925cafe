#pragma once
// The state of one program's compilation: the options, the names taken in the module, the
// imports compiled code needs, the events and debug entries logged, the renames and the timing.
// Also the runtime module's name, the blocklisted-import check and the writing of imports.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "support/ordered_map.h"
#include "zoruz_compiler/ast/ast.h"
#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/entrypoint/suppression.h"
#include "zoruz_compiler/entrypoint/timing.h"
#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/plugin/compile_result.h"
#include "zoruz_compiler/plugin/options.h"

namespace zoruz_compiler::entrypoint::imports {

using zoruz_compiler_bridge::DebugEvent;
using zoruz_compiler_bridge::LoggerEvent;
using zoruz_compiler_bridge::PluginOptions;
using zoruz_compiler_bridge::RenameRecord;
using zoruz_compiler_hir::environment::KnownNames;

struct ImportSpecifierBinding {
  std::string name;      // the local name in the module
  std::string module;    // the module it is imported from
  std::string imported;  // the exported name
  friend bool operator==(const ImportSpecifierBinding&, const ImportSpecifierBinding&) = default;
};

class ProgramContext {
 public:
  ProgramContext(PluginOptions opts, std::optional<std::string> filename, std::optional<std::string> code,
                 std::vector<suppression::SuppressionRange> suppressions, bool has_module_scope_opt_out,
                 TimingClock clock = monotonic_now);

  PluginOptions opts;
  std::string zoruz_runtime_module;
  std::vector<suppression::SuppressionRange> suppressions;
  std::vector<LoggerEvent> events;
  std::vector<LoggerEvent> ordered_log;
  std::vector<RenameRecord> renames;
  TimingData timing;
  std::optional<std::string> filename;
  std::optional<std::string> loc_filename;
  std::optional<std::string> code;
  // The digest of `code` the cache reset block compares, when the reset is on: one per program.
  std::optional<std::string> code_digest;
  std::optional<std::string> instrument_fn_name;
  std::optional<std::string> instrument_gating_name;
  std::optional<std::string> hook_guard_name;
  KnownNames uid_known_names;
  // Module, then exported name, each in first-request order.
  support::OrderedMap<std::string, support::OrderedMap<std::string, ImportSpecifierBinding>> imports;
  std::unordered_set<std::uint32_t> already_compiled;
  bool has_module_scope_opt_out = false;
  bool debug_enabled = false;
  // Imports are written as `require` declarations in a script.
  bool is_script = false;
  // Set while a discovered function compiles whose source may go once it is lowered: the
  // pipeline takes and calls it right after lowering, unless a later step reads the source.
  std::function<void()> on_lowered;

  // A name no binding of the module has and not handed out before; it is taken from then on.
  std::string new_uid(std::string_view name);
  void merge_uid_known_names(const std::unordered_set<std::string>& names);

 private:
  // Per name hint, the suffix from which `new_uid`'s search resumes: the known names only grow,
  // so every form below it stays taken.
  std::unordered_map<std::string, std::uint64_t> hook_uid_next_;
  std::unordered_map<std::string, std::uint64_t> uid_next_;

 public:
  // The binding for the specifier of the module, made on its first request (its local name from
  // the hint, else from the specifier) and the same for every later request.
  ImportSpecifierBinding add_import_specifier(std::string_view module, std::string_view specifier,
                                              std::optional<std::string_view> name_hint);
  void log_event(LoggerEvent event);
  // Debug entries go to the ordered log only.
  void log_debug(DebugEvent entry);
};

DebugEvent make_debug_entry(std::string_view name, std::string value);

// "zoruz-compiler-runtime" for versions 17 and 18, a custom target's own module, else
// "zoruz/compiler-runtime".
std::string get_zoruz_compiler_runtime_module(const zoruz_compiler_bridge::CompilerTarget& target);

// One Todo detail per top-level import declaration whose source is blocklisted.
std::optional<zoruz_compiler_diagnostics::CompilerError> validate_restricted_imports(
    const zoruz_compiler_ast::Program& program, const std::optional<std::vector<std::string>>& blocklist);

// Writes every requested import at the top of the program, reusing a plain named import of the
// same module where there is one.
void add_imports_to_program(zoruz_compiler_ast::Program& program, const ProgramContext& context);

// "use" followed by an ASCII capital letter or digit.
bool is_hook_name(std::string_view name);
// An identifier with a hook name, or a non-computed member of a capitalised identifier whose
// property is a hook.
bool is_hook(const zoruz_compiler_ast::Expression& expression);

}  // namespace zoruz_compiler::entrypoint::imports
