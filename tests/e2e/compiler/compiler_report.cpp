// What the compiler does with each named module, through the bridge as the module transform calls
// it: one JSON line a module with whether it changed, its code printed after the conversion back
// (or as it came, when it did not change) and the compiler's events. The end-to-end test reads
// it for the diagnostics of functions that were not compiled, for the rule-breaking fixtures and
// for the reset-block and JSX-outlining rows.
//
//   compiler_report [--validation-keys] [--reset-cache] [--jsx-outlining] [--mode infer|all] FILE...
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ecma/ast/source.h"
#include "ecma/parse/parse.h"
#include "ecma/print/printer.h"
#include "support/files.h"
#include "support/json_text.h"
#include "validation_keys.h"
#include "zoruz_compiler/bridge/bridge.h"
#include "zoruz_compiler/entrypoint/program.h"

namespace {

namespace br = zoruz_compiler_bridge;

// Parses each file named on the command line, sends it through the compiler bridge and prints one
// JSON object a line describing the outcome. The arguments are read in full into the settings
// first, then the files are handled in order, each appending its line to one shared string that is
// written out at the end. JSON is put together by hand: the small writers add fields without
// surrounding commas, and their callers place the separators. A file that cannot be read or parsed
// adds no line, only a message on standard error and a failing exit status.
struct Settings {
  bool validation_keys = false;
  bool reset_cache = false;
  bool jsx_outlining = false;
  std::string mode = "infer";
  std::vector<std::string> files;
};

// Key and value are both escaped. No comma is written on either side, so a caller adds one between
// fields.
void field(std::string& out, std::string_view key, std::string_view value) {
  support::json::write_json_string(out, key);
  out += ':';
  support::json::write_json_string(out, value);
}

// Category and reason are present in every detail, while description and line appear only when the
// event has them; a reader must treat a missing key as unknown. It begins without a comma, so the
// caller writes one after "kind".
void write_detail(std::string& out, const br::EventDetail& detail) {
  field(out, "category", detail.category);
  out += ',';
  field(out, "reason", detail.reason);
  if (detail.description) {
    out += ',';
    field(out, "description", *detail.description);
  }
  if (detail.loc) out += ",\"line\":" + std::to_string(detail.loc->start.line);
}

void write_event(std::string& out, const br::LoggerEvent& event) {
  out += '{';
  std::visit(
      [&out](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, br::CompileSuccessEvent>) {
          field(out, "kind", "CompileSuccess");
          out += ',';
          // A function without a name is reported with an empty string, so the key is there for
          // each successful compile.
          field(out, "fnName", e.fn_name.value_or(""));
          out += ",\"memoSlots\":" + std::to_string(e.memo_slots);
        } else if constexpr (std::is_same_v<E, br::CompileErrorEvent>) {
          field(out, "kind", "CompileError");
          out += ',';
          write_detail(out, e.detail);
        } else if constexpr (std::is_same_v<E, br::CompileErrorInFunctionEvent>) {
          field(out, "kind", "CompileErrorInFunction");
          out += ',';
          write_detail(out, e.detail);
        } else if constexpr (std::is_same_v<E, br::CompileSkipEvent>) {
          field(out, "kind", "CompileSkip");
          out += ',';
          field(out, "reason", e.reason);
        } else if constexpr (std::is_same_v<E, br::DebugEvent>) {
          // Needed to cover the variant's alternatives, though `report` filters these events out
          // before calling.
          field(out, "kind", "debug");
        } else {
          // The last branch takes whatever alternatives remain and tells them apart by one test,
          // so a new event type without a `data` member fails to compile here, and one with it
          // would be labelled "PipelineError".
          field(out, "kind", std::is_same_v<E, br::UnexpectedErrorEvent> ? "UnexpectedError" : "PipelineError");
          out += ',';
          field(out, "data", e.data);
        }
      },
      event);
  out += '}';
}

// By extension; JavaScript is Flow when it says "@flow".
ecma::Syntax syntax_of(std::string_view file, std::string_view text) {
  if (file.ends_with(".tsx")) return ecma::Syntax::Tsx;
  if (file.ends_with(".ts")) return ecma::Syntax::Ts;
  // The marker counts anywhere in the text, not only in a leading comment. TypeScript files have
  // returned by now and are not searched.
  return text.find("@flow") != std::string_view::npos ? ecma::Syntax::FlowJsx : ecma::Syntax::EsJsx;
}

// One module's line; false when it could not be read or parsed.
bool report(const Settings& settings, const std::string& file, std::string& out) {
  auto text = support::files::read_file(file);
  // Both early returns come before anything is appended to `out`, so a failed file leaves no
  // half-written line.
  if (!text) {
    std::fprintf(stderr, "compiler_report: cannot read %s\n", file.c_str());
    return false;
  }
  // The registry and the comments are used by reference during parsing and must stay alive until
  // the program has been printed.
  ecma::SourceRegistry registry;
  ecma::Comments comments;
  const ecma::SourceFile& source = registry.add_file(file, *text);
  ecma::ParseOptions parse_options;
  parse_options.syntax = syntax_of(file, *text);
  parse_options.goal = ecma::Goal::Module;
  auto parsed = ecma::parse_program(source, parse_options, &comments);
  if (!parsed) {
    std::fprintf(stderr, "compiler_report: %s does not parse\n", file.c_str());
    return false;
  }

  br::PluginOptions options = br::default_plugin_options();
  options.filename = file;
  options.compilation_mode = settings.mode;
  if (settings.validation_keys) compiler_test::turn_on_validation_keys(options.environment);
  // Assigned whether or not the flag was given, after the validation keys are turned on, so the
  // command line has the last word on this option.
  options.environment.enable_jsx_outlining = settings.jsx_outlining;
  if (settings.reset_cache) {
    options.environment.enable_reset_cache_on_source_file_changes = true;
    // The source text is supplied only together with the reset option.
    options.source_code = *text;
  }
  const br::CompileStep step = zoruz_compiler::entrypoint::program::compile_program;
  // The options are moved into the call, so nothing below may read them; the syntax needed for
  // printing comes from `parse_options`.
  auto result = br::transform_program(parsed->program, *text, comments, std::move(options), step);

  out += '{';
  field(out, "file", file);
  out += result.program ? ",\"changed\":true," : ",\"changed\":false,";
  ecma::PrintOptions print_options;
  print_options.flow = ecma::syntax_is_flow(parse_options.syntax);
  // An unchanged module is printed from its parse, not copied from the file, so both cases pass
  // through the same printer with the same settings.
  const ecma::Program& program = result.program ? result.program->program : parsed->program;
  field(out, "code", ecma::print_program(program, print_options).code);
  out += ",\"events\":[";
  // Cleared only when an event is written. A skipped debug event at the front therefore leaves no
  // stray comma: debug then success gives a list of one.
  bool first = true;
  for (const auto& event : result.events) {
    if (std::holds_alternative<br::DebugEvent>(event)) continue;
    if (!first) out += ',';
    first = false;
    write_event(out, event);
  }
  out += "]}\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--validation-keys") {
      settings.validation_keys = true;
    } else if (arg == "--reset-cache") {
      settings.reset_cache = true;
    } else if (arg == "--jsx-outlining") {
      settings.jsx_outlining = true;
    } else if (arg == "--mode" && i + 1 < argc) {
      // Taken only when a value follows. A trailing "--mode" falls through to the next branch and
      // is rejected as an unknown option. The value itself is not checked here.
      settings.mode = argv[++i];
    } else if (arg.starts_with("--")) {
      std::fprintf(stderr, "compiler_report: unknown option %s\n", argv[i]);
      // Returned while arguments are still being read, so a bad option stops the run before any
      // file is opened.
      return 2;
    } else {
      settings.files.emplace_back(arg);
    }
  }
  std::string out;
  bool ok = true;
  // `report` stands on the left of `&&` so that it runs even after an earlier failure; the other
  // order would skip the remaining files.
  for (const auto& file : settings.files) ok = report(settings, file, out) && ok;
  std::fwrite(out.data(), 1, out.size(), stdout);
  // The lines of the good files are printed even when the status is 1. With no files named,
  // nothing is printed and the status is 0.
  return ok ? 0 : 1;
}
