// ValidateStaticComponents: JSX elements whose tag is a component value created during render (by
// a function expression, a call or a `new` in the same function) make a new component type on
// every render. Values are followed through phis, local loads and stores only; nested functions
// are not entered. A lint check: the findings are returned for logging.
#include <optional>
#include <unordered_map>
#include <utility>

#include "zoruz_compiler/validation/validation.h"

namespace zoruz_compiler_validation {

namespace static_components {

namespace hir = zoruz_compiler_hir;
namespace diag = zoruz_compiler_diagnostics;
using hir::Loc;

CompilerDiagnostic created_during_render(const Loc& tag, const Loc& created) {
  CompilerDiagnostic diagnostic;
  diagnostic.category = diag::ErrorCategory::StaticComponents;
  diagnostic.reason = "Cannot create components during render";
  diagnostic.description =
      "Components created during render will reset their state each time they are created. Declare components "
      "outside of render";
  return std::move(diagnostic)
      .with_detail(diag::DiagnosticErrorDetail{tag, "This component is created during render", std::nullopt})
      .with_detail(diag::DiagnosticErrorDetail{created, "The component is created during render here", std::nullopt});
}

}  // namespace static_components

PassResult validate_static_components(const HirFunction& fn, Environment& env) {
  namespace s = static_components;
  namespace v = zoruz_compiler_hir::values;
  CompilerError found;
  // Where each value created during render was created.
  std::unordered_map<zoruz_compiler_hir::IdentifierId, s::Loc> dynamic_components;
  for (const auto& [block_id, block] : fn.body.blocks) {
    for (const auto& phi : block.phis) {
      for (const auto& [pred, operand] : phi.operands) {
        if (auto it = dynamic_components.find(operand.identifier); it != dynamic_components.end()) {
          const s::Loc created = it->second;
          dynamic_components[phi.place.identifier] = created;
          break;
        }
      }
    }
    for (auto index : block.instructions) {
      auto looked_up = zoruz_compiler_hir::get_instruction(fn, index);
      if (!looked_up) continue;
      const auto& instruction = **looked_up;
      const auto& value = instruction.value;
      if (std::holds_alternative<v::FunctionExpression>(value) || std::holds_alternative<v::NewExpression>(value) ||
          std::holds_alternative<v::MethodCall>(value) || std::holds_alternative<v::CallExpression>(value)) {
        dynamic_components[instruction.lvalue.identifier] = zoruz_compiler_hir::value_loc(value);
      } else if (const auto* load = std::get_if<v::LoadLocal>(&value)) {
        if (auto it = dynamic_components.find(load->place.identifier); it != dynamic_components.end()) {
          const s::Loc created = it->second;
          dynamic_components[instruction.lvalue.identifier] = created;
        }
      } else if (const auto* store = std::get_if<v::StoreLocal>(&value)) {
        if (auto it = dynamic_components.find(store->value.identifier); it != dynamic_components.end()) {
          const s::Loc created = it->second;
          dynamic_components[store->lvalue.place.identifier] = created;
          dynamic_components[instruction.lvalue.identifier] = created;
        }
      } else if (const auto* jsx = std::get_if<v::JsxExpression>(&value)) {
        const auto* tag = std::get_if<zoruz_compiler_hir::Place>(&jsx->tag);
        if (tag == nullptr) continue;
        if (auto it = dynamic_components.find(tag->identifier); it != dynamic_components.end())
          found.push_diagnostic(s::created_during_render(tag->loc, it->second));
      }
    }
  }
  env.report_violations(std::move(found));
  return {};
}

}  // namespace zoruz_compiler_validation
