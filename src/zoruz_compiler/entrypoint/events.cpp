/*
 * Turns a diagnostics item, which is either a diagnostic with a list of entries or a single error
 * detail, into the flat record that events carry. make_event_detail fills the fields both kinds
 * share, then branches on the kind held, and passes the locations it keeps through
 * to_ast_location. The form chooses the severity scale and whether suggestions and an error
 * detail's own location are copied.
 */
#include "zoruz_compiler/entrypoint/events.h"

namespace zoruz_compiler::entrypoint::events {

namespace ast = zoruz_compiler_ast;
namespace diag = zoruz_compiler_diagnostics;

ast::SourceLocation to_ast_location(const diag::SourceLocation& loc, const std::optional<std::string>& filename,
                                    const std::optional<std::string>& identifier_name) {
  ast::SourceLocation out{
      {loc.start.line, loc.start.column, loc.start.index}, {loc.end.line, loc.end.column, loc.end.index}, {}};
  // The rare part is edited only when there is a name to store.
  if (filename) out.rare.edit().filename = *filename;
  if (identifier_name) out.rare.edit().identifier_name = *identifier_name;
  return out;
}

zoruz_compiler_bridge::EventDetail make_event_detail(const diag::CompilerErrorItem& item, const DetailForm& form) {
  // Stands in when the form has no filename pointer; being static, it outlives the reference bound
  // to it.
  static const std::optional<std::string> no_file;
  const auto& filename = form.filename ? *form.filename : no_file;
  zoruz_compiler_bridge::EventDetail detail;
  const auto category = diag::item_category(item);
  detail.category = std::string(diag::category_name(category));
  detail.reason = diag::item_reason(item);
  detail.severity = std::string(
      diag::severity_name(form.result_severity ? diag::severity(category) : diag::event_severity(category)));
  detail.description = diag::description_of(item);
  if (const auto* diagnostic = std::get_if<diag::CompilerDiagnostic>(&item)) {
    if (form.with_suggestions) detail.suggestions = diagnostic->suggestions;
    // With no entries, the record's details stay unset instead of becoming an empty list.
    if (!diagnostic->details.empty()) {
      std::vector<zoruz_compiler_bridge::EventDetailItem> items;
      for (const auto& entry : diagnostic->details) {
        if (const auto* hint = std::get_if<diag::DiagnosticHintDetail>(&entry)) {
          items.push_back({"hint", hint->message, std::nullopt});
          continue;
        }
        const auto& error = std::get<diag::DiagnosticErrorDetail>(entry);
        zoruz_compiler_bridge::EventDetailItem out{"error", error.message, std::nullopt};
        if (error.loc) out.loc = to_ast_location(*error.loc, filename, error.identifier_name);
        items.push_back(std::move(out));
      }
      detail.details = std::move(items);
    }
  } else {
    const auto& error = std::get<diag::CompilerErrorDetail>(item);
    if (form.with_suggestions) detail.suggestions = error.suggestions;
    // with_location governs this branch alone: the locations of a diagnostic's error entries above
    // are kept whatever the form says.
    if (form.with_location && error.loc) detail.loc = to_ast_location(*error.loc, filename);
  }
  return detail;
}

}  // namespace zoruz_compiler::entrypoint::events
