/*
 * Supplies the text forms of the HIR's enums and terminals, uniform access to fields the terminal
 * alternatives share, and the errors for ids that do not resolve. The terminal helpers work on
 * whichever alternative the variant holds, so callers need not switch on it. Two of the texts come
 * from tables indexed by position, which ties them to declaration order elsewhere. The walk over
 * nested functions passes lookup failures to its caller as a result value.
 */
#include "zoruz_compiler/hir/hir.h"

#include <array>

namespace zoruz_compiler_hir {

std::string_view display(BlockKind kind) {
  // Indexed by the enumerator's numeric value, so the order must match BlockKind's declaration. An
  // index of 5 or more gives "block".
  static constexpr std::array<std::string_view, 5> TEXTS{"block", "value", "loop", "sequence", "catch"};
  auto index = static_cast<std::size_t>(kind);
  return index < TEXTS.size() ? TEXTS[index] : TEXTS[0];
}

std::string_view display(ReturnVariant variant) {
  switch (variant) {
    case ReturnVariant::Void:
      return "Void";
    case ReturnVariant::Implicit:
      return "Implicit";
    case ReturnVariant::Explicit:
      return "Explicit";
  }
  return "Explicit";
}

std::string_view display(GotoVariant variant) {
  switch (variant) {
    case GotoVariant::Break:
      return "Break";
    case GotoVariant::Continue:
      return "Continue";
    case GotoVariant::Try:
      return "Try";
  }
  return "Break";
}

std::string_view display(LogicalOperator op) {
  switch (op) {
    case LogicalOperator::And:
      return "&&";
    case LogicalOperator::Or:
      return "||";
    case LogicalOperator::NullishCoalescing:
      return "??";
  }
  return "&&";
}

std::string_view display(ZoruzFunctionType type) {
  switch (type) {
    case ZoruzFunctionType::Component:
      return "Component";
    case ZoruzFunctionType::Hook:
      return "Hook";
    case ZoruzFunctionType::Other:
      return "Other";
  }
  return "Other";
}

// The generic lambda is instantiated for every alternative, so a new terminal type without an `id`
// member fails to compile here.
EvaluationOrder terminal_id(const Terminal& terminal) {
  return std::visit([](const auto& t) { return t.id; }, terminal);
}

void set_terminal_id(Terminal& terminal, EvaluationOrder id) {
  std::visit([id](auto& t) { t.id = id; }, terminal);
}

const Loc& terminal_loc(const Terminal& terminal) {
  // The explicit return type matters: plain `auto` would return a copy, and the function would
  // hand out a reference to a dead temporary. The reference stays valid only while the terminal
  // lives and keeps its current alternative.
  return std::visit([](const auto& t) -> const Loc& { return t.loc; }, terminal);
}

std::string_view kind_name(const Terminal& terminal) {
  // Listed in the order of the variant's alternatives: index 0 reads "Unsupported" and index 21
  // "PrunedScope". Inserting or moving an alternative needs the same change here, or later
  // terminals get a neighbour's name.
  static constexpr std::array<std::string_view, 22> NAMES{
      "Unsupported", "Unreachable", "Throw",      "Return", "Goto",  "If",          "Branch",  "Switch",
      "DoWhile",     "While",       "For",        "ForOf",  "ForIn", "Logical",     "Ternary", "Optional",
      "Label",       "Sequence",    "MaybeThrow", "Try",    "Scope", "PrunedScope",
  };
  return NAMES[terminal.index()];
}

namespace {

// For id 3 the text is "Expected block bb3 to exist".
std::string missing_block(BlockId id) { return "Expected block bb" + std::to_string(id.value) + " to exist"; }
std::string missing_instruction(InstructionId id) {
  return "Expected instruction " + std::to_string(id.value) + " to exist";
}

}  // namespace

zoruz_compiler_diagnostics::CompilerError missing_block_error(BlockId id) {
  return zoruz_compiler_diagnostics::internal_error(missing_block(id));
}

zoruz_compiler_diagnostics::CompilerError missing_instruction_error(InstructionId id) {
  return zoruz_compiler_diagnostics::internal_error(missing_instruction(id));
}

// Collects the functions created directly in this body, in block order and then instruction order.
// It does not descend into them, so a caller that wants deeper levels must repeat the call for
// each id. A body without any gives an empty list.
CompilerResult<std::vector<FunctionId>> nested_function_ids(const HirFunction& fn) {
  std::vector<FunctionId> out;
  for (const auto& [block_id, block] : fn.body.blocks) {
    for (InstructionId index : block.instructions) {
      auto instruction = get_instruction(fn, index);
      // One unresolved instruction id ends the walk, and the ids gathered so far are discarded.
      if (!instruction) return std::unexpected(std::move(instruction.error()));
      const auto& value = (*instruction)->value;
      if (const auto* expr = std::get_if<values::FunctionExpression>(&value))
        out.push_back(expr->lowered_func);
      else if (const auto* method = std::get_if<values::ObjectMethod>(&value))
        out.push_back(method->lowered_func);
    }
  }
  return out;
}

}  // namespace zoruz_compiler_hir
