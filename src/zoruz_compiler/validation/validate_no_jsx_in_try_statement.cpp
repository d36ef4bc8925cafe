// ValidateNoJSXInTryStatement: building JSX does not render it, so a try/catch around the building
// catches none of the component's rendering errors. Every JSX element or fragment built in the
// protected part of a try is reported once, however many tries enclose it; reaching a handler
// block ends its try. Nested functions are not entered. A lint check: the findings are returned
// for logging.
#include <algorithm>
#include <optional>
#include <vector>

#include "zoruz_compiler/validation/validation.h"

namespace zoruz_compiler_validation {

namespace jsx_in_try {

namespace diag = zoruz_compiler_diagnostics;

CompilerDiagnostic jsx_in_try(const std::optional<diag::SourceLocation>& loc) {
  CompilerDiagnostic diagnostic;
  diagnostic.category = diag::ErrorCategory::ErrorBoundaries;
  diagnostic.reason = "Avoid constructing JSX within try/catch";
  diagnostic.description =
      "Zoruz does not immediately render components when JSX is rendered, so any errors from this component will not "
      "be caught by the try/catch. To catch errors in rendering a given component, wrap that component in an error "
      "boundary. (" +
      diag::documentation_link("/reference/zoruz/Component#catching-rendering-errors-with-an-error-boundary") + ")";
  return std::move(diagnostic)
      .with_detail(diag::DiagnosticErrorDetail{loc, "Avoid constructing JSX within try/catch", std::nullopt});
}

}  // namespace jsx_in_try

PassResult validate_no_jsx_in_try_statement(const HirFunction& fn, Environment& env) {
  namespace hir = zoruz_compiler_hir;
  CompilerError found;
  // The handler blocks of the tries met whose handler has not been reached, in the order met.
  std::vector<hir::BlockId> active_try_handlers;
  for (const auto& [block_id, block] : fn.body.blocks) {
    std::erase(active_try_handlers, block_id);
    if (!active_try_handlers.empty()) {
      for (auto index : block.instructions) {
        auto looked_up = hir::get_instruction(fn, index);
        if (!looked_up) continue;
        const auto& value = (*looked_up)->value;
        if (std::holds_alternative<hir::values::JsxExpression>(value) ||
            std::holds_alternative<hir::values::JsxFragment>(value))
          found.push_diagnostic(jsx_in_try::jsx_in_try(hir::value_loc(value)));
      }
    }
    if (const auto* t = std::get_if<hir::terminals::Try>(&block.terminal)) active_try_handlers.push_back(t->handler);
  }
  env.report_violations(std::move(found));
  return {};
}

}  // namespace zoruz_compiler_validation
