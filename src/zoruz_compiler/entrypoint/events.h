#pragma once
// Error items as the events and the failed result show them.
#include <optional>
#include <string>

#include "zoruz_compiler/ast/ast.h"
#include "zoruz_compiler/diagnostics/diagnostics.h"
#include "zoruz_compiler/plugin/compile_result.h"

namespace zoruz_compiler::entrypoint::events {

// The AST form of a diagnostics location, under the given file name.
zoruz_compiler_ast::SourceLocation to_ast_location(const zoruz_compiler_diagnostics::SourceLocation& loc,
                                                   const std::optional<std::string>& filename,
                                                   const std::optional<std::string>& identifier_name = std::nullopt);

struct DetailForm {
  const std::optional<std::string>* filename = nullptr;  // for every location
  bool result_severity = false;                          // the failed result's severities instead of the events'
  bool with_suggestions = true;
  bool with_location = true;  // an error detail's own location
};

zoruz_compiler_bridge::EventDetail make_event_detail(const zoruz_compiler_diagnostics::CompilerErrorItem& item,
                                                     const DetailForm& form);

}  // namespace zoruz_compiler::entrypoint::events
