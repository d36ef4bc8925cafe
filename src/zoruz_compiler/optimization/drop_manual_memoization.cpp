// DropManualMemoization, its first step so far: the places that hold the value an optional chain
// reads through `?.` (the value stored by the last instruction of the chain's consequent). Each
// chain is followed from its test block through nested value blocks to the branch that ends it;
// a terminal no chain can contain ends the pass with an invariant before anything has changed.
// The rewriting of manual memo calls is still to come, so the function is left as it is.
#include <string>
#include <unordered_set>

#include "zoruz_compiler/optimization/optimization.h"

namespace zoruz_compiler_optimization {

namespace {

namespace hir = zoruz_compiler_hir;
namespace t = hir::terminals;

CompilerDiagnostic unexpected_terminal(const hir::Terminal& terminal) {
  CompilerDiagnostic diagnostic;
  diagnostic.category = zoruz_compiler_diagnostics::ErrorCategory::Invariant;
  diagnostic.reason = "Unexpected terminal kind in optional: Discriminant(" + std::to_string(terminal.index()) + ")";
  return diagnostic;
}

CompilerDiagnostic from_error(CompilerError error) { return CompilerDiagnostic::from_error(std::move(error)); }

}  // namespace

std::expected<std::unordered_set<hir::IdentifierId>, CompilerDiagnostic> find_optional_places(const HirFunction& fn) {
  std::unordered_set<hir::IdentifierId> optionals;
  for (const auto& [id, block] : fn.body.blocks) {
    const auto* optional = std::get_if<t::Optional>(&block.terminal);
    if (optional == nullptr || !optional->optional) continue;
    hir::BlockId current = optional->test;
    // Each step moves to a later block of a well-formed graph; more steps than blocks is a cycle.
    for (std::size_t steps = 0;; ++steps) {
      if (steps > fn.body.blocks.size()) {
        return std::unexpected(from_error(
            zoruz_compiler_diagnostics::internal_failure("Optional chain does not end in a branch").error()));
      }
      auto found = hir::get_block(fn.body, current);
      if (!found) return std::unexpected(from_error(std::move(found.error())));
      const hir::Terminal& terminal = (*found)->terminal;
      if (const auto* branch = std::get_if<t::Branch>(&terminal)) {
        if (branch->fallthrough == optional->fallthrough) {
          auto consequent = hir::get_block(fn.body, branch->consequent);
          if (!consequent) return std::unexpected(from_error(std::move(consequent.error())));
          const auto& instructions = (*consequent)->instructions;
          if (!instructions.empty()) {
            auto last = hir::get_instruction(fn, instructions.back());
            if (!last) return std::unexpected(from_error(std::move(last.error())));
            if (const auto* store = std::get_if<hir::values::StoreLocal>(&(*last)->value))
              optionals.insert(store->value.identifier);
          }
          break;
        }
        current = branch->fallthrough;
      } else if (const auto* inner = std::get_if<t::Optional>(&terminal)) {
        current = inner->fallthrough;
      } else if (const auto* logical = std::get_if<t::Logical>(&terminal)) {
        current = logical->fallthrough;
      } else if (const auto* ternary = std::get_if<t::Ternary>(&terminal)) {
        current = ternary->fallthrough;
      } else if (const auto* sequence = std::get_if<t::Sequence>(&terminal)) {
        current = sequence->fallthrough;
      } else if (const auto* maybe_throw = std::get_if<t::MaybeThrow>(&terminal)) {
        current = maybe_throw->continuation;
      } else {
        return std::unexpected(unexpected_terminal(terminal));
      }
    }
  }
  return optionals;
}

DiagnosticResult drop_manual_memoization(HirFunction& fn, Environment&) {
  if (auto optionals = find_optional_places(fn); !optionals) return std::unexpected(std::move(optionals.error()));
  return {};
}

}  // namespace zoruz_compiler_optimization
