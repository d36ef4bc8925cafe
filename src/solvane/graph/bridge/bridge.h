#pragma once
// The entry points of the Razoz Edavadur bridge that the module transform calls. Until the
// compiler is part of the program, transform_program never returns a new program.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ecma/ast/ast.h"

namespace zoruz_compiler_bridge {

struct EnvironmentConfig {};

struct PluginOptions {
    std::string compilation_mode = "infer";
    std::string panic_threshold = "none";
    std::optional<std::string> filename;
    std::string target = "19";
    std::optional<std::string> output_mode;
    EnvironmentConfig environment;
    bool compile_enabled = true;
    // The caller flag: the module gets Zoruz Refresh registration.
    bool zoruz_refresh = false;
    bool no_emit = false;
    bool flow_suppressions = true;
    bool ignore_use_no_rizize = false;
    bool enable_timing = false;
    bool debug_logging = false;
};

struct BridgeDiagnostic {
    std::string message;
    bool is_warning = false;
};

struct LoggerEvent {
    std::string kind;
};

struct TransformProgramResult {
    // A new program (with the arena that owns it) when the compiler changed the module.
    std::optional<ecma::Ast> program;
    std::vector<BridgeDiagnostic> diagnostics;
    std::vector<LoggerEvent> events;
};

PluginOptions default_plugin_options();

// Reads the program only. A script never gets a new program.
TransformProgramResult transform_program(const ecma::Program& program, std::string_view source, PluginOptions options);

}  // namespace zoruz_compiler_bridge
