/*
 * Turns a reactive tree into a compact one-line outline that tests can compare as a string. The
 * public shape function walks a block and writes its statements separated by spaces; nested blocks
 * come back to it through braces, so the nesting of the braces mirrors that of the tree. Only ids,
 * kinds, labels and jump targets are written, so two trees that differ in operands alone can share
 * an outline.
 */
#include "tree_shape.h"

#include <string_view>

namespace tree_shape {

namespace {

namespace rs = zoruz_compiler_reactive_scopes;
namespace hir = zoruz_compiler_hir;
namespace k = rs::terminals;

std::string place(const hir::Place& p) { return "#" + std::to_string(p.identifier.value); }

std::string braces(const rs::ReactiveBlock& block) { return "{" + shape(block) + "}"; }

std::string_view target_kind(rs::ReactiveTerminalTargetKind kind) {
  switch (kind) {
    case rs::ReactiveTerminalTargetKind::Implicit:
      return "implicit";
    case rs::ReactiveTerminalTargetKind::Labeled:
      return "labeled";
    case rs::ReactiveTerminalTargetKind::Unlabeled:
      return "unlabeled";
  }
  // Reached only by a value outside the three enumerators; the switch has no default, so compilers
  // can warn when a new one is left out.
  return "?";
}

std::string value_kind(const rs::ReactiveValue& value) {
  // Indexed by the variant's alternative, so the names must keep its order and grow with it. Slot
  // 0 stays empty because plain instruction values return before the lookup.
  static constexpr const char* names[] = {"", "Logical", "Conditional", "Sequence", "Optional"};
  if (const auto* plain = std::get_if<hir::InstructionValue>(&value)) return std::string(hir::kind_name(*plain));
  return names[value.index()];
}

std::string terminal(const rs::ReactiveTerminalStatement& stmt) {
  std::string out;
  // The question mark tells an implicit label from an explicit one: id 1 gives "bb1?:" when
  // implicit and "bb1:" otherwise.
  if (stmt.label) out = "bb" + std::to_string(stmt.label->id.value) + (stmt.label->implicit ? "?:" : ":");
  std::visit(
      [&](const auto& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, k::Break>) {
          out += "break bb" + std::to_string(t.target.value) + " " + std::string(target_kind(t.target_kind));
        } else if constexpr (std::is_same_v<T, k::Continue>) {
          out += "continue bb" + std::to_string(t.target.value) + " " + std::string(target_kind(t.target_kind));
        } else if constexpr (std::is_same_v<T, k::Return>) {
          out += "return " + place(t.value);
        } else if constexpr (std::is_same_v<T, k::Throw>) {
          out += "throw " + place(t.value);
        } else if constexpr (std::is_same_v<T, k::Label>) {
          out += "label" + braces(t.block);
        } else if constexpr (std::is_same_v<T, k::If>) {
          // A missing alternate adds nothing, while an empty one still adds braces: "if #5{}"
          // against "if #5{}{}".
          out += "if " + place(t.test) + braces(t.consequent) + (t.alternate ? braces(*t.alternate) : "");
        } else if constexpr (std::is_same_v<T, k::While>) {
          out += "while" + braces(t.loop);
        } else if constexpr (std::is_same_v<T, k::Try>) {
          out += "try" + braces(t.block) + braces(t.handler);
        } else if constexpr (std::is_same_v<T, k::Switch>) {
          out += "switch " + place(t.test);
          // A case without a block prints like one with an empty block, and the case tests are
          // left out.
          for (const auto& c : t.cases) out += c.block ? braces(*c.block) : "{}";
        } else {
          // Takes every terminal type not named above, so such a type must have a `loop` block or
          // this won't compile. The different loop forms all read "loop".
          out += "loop" + braces(t.loop);
        }
      },
      stmt.terminal);
  return out;
}

}  // namespace

std::string shape(const rs::ReactiveBlock& block) {
  std::string out;
  for (const auto& stmt : block) {
    // The space goes in only once something has been written, so an empty block gives "{}" and no
    // outline starts or ends with a space.
    if (!out.empty()) out += ' ';
    std::visit(
        [&](const auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, rs::ReactiveInstruction>) {
            out += std::to_string(node.id.value) + ":" + (node.lvalue ? place(*node.lvalue) : "_") + "=" +
                   value_kind(node.value);
          } else if constexpr (std::is_same_v<T, rs::ReactiveTerminalStatement>) {
            out += terminal(node);
          } else if constexpr (std::is_same_v<T, rs::ReactiveScopeBlock>) {
            out += "scope@" + std::to_string(node.scope.value) + braces(node.instructions);
          } else {
            out += "pruned@" + std::to_string(node.scope.value) + braces(node.instructions);
          }
        },
        static_cast<const rs::ReactiveStatement::variant&>(stmt));
  }
  return out;
}

}  // namespace tree_shape
