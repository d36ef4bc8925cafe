// The debug text of a reactive function: the function's header and body at depth 1, then the
// environment's recorded errors. Places, scopes, effects, instruction values, locations and
// errors print as the HIR printer writes them; this file fixes the tree's own lines and depths.
#include <fmt/format.h>

#include "zoruz_compiler/reactive_scopes/reactive_scopes.h"

namespace zoruz_compiler_reactive_scopes {

namespace print_detail {

using hir::print::PrintFormatter;
namespace k = terminals;

const char* bool_text(bool value) { return value ? "true" : "false"; }
// An absent name prints as bare null and an empty one as a pair of quotes, so the two stay
// distinct. The content goes between the quotes unchanged.
std::string quoted_or_null(const std::optional<std::string>& text) {
  return text ? "\"" + *text + "\"" : std::string("null");
}
std::string loc_line(const Loc& loc) { return "loc: " + hir::print::format_loc(loc); }

// Walks the tree by mutual recursion: blocks print statements, statements print values and
// terminals, and these lead back to instructions and blocks. All output goes through the one
// shared formatter, whose indent field is the only state the methods change. Both constructor
// arguments are held by reference, so they must outlive the printer.
class DebugPrinter {
 public:
  DebugPrinter(PrintFormatter& p, const hir::print::NestedPrinter& nested) : p_(p), nested_(nested) {}

  void format_reactive_function(const ReactiveFunction& fn) {
    deeper([&] {
      p_.line("id: " + quoted_or_null(fn.id));
      p_.line("name_hint: " + quoted_or_null(fn.name_hint));
      p_.line(fmt::format("generator: {}", bool_text(fn.generator)));
      p_.line(fmt::format("is_async: {}", bool_text(fn.is_async)));
      p_.line(loc_line(fn.loc));
      p_.line("params:");
      deeper([&] {
        for (std::size_t i = 0; i < fn.params.size(); ++i) {
          if (const auto* place = std::get_if<hir::Place>(&fn.params[i])) {
            p_.format_place_field(fmt::format("[{}]", i), *place);
          } else {
            // A spread parameter takes two levels: its index line first, then the wrapped place
            // one step deeper. A plain place carries the index as its own field name.
            p_.line(fmt::format("[{}] Spread:", i));
            deeper([&] { p_.format_place_field("place", std::get<hir::SpreadPlace>(fn.params[i]).place); });
          }
        }
      });
      p_.line("directives:");
      deeper([&] {
        for (std::size_t i = 0; i < fn.directives.size(); ++i) p_.line(fmt::format("[{}] \"{}\"", i, fn.directives[i]));
      });
      p_.line("");
      p_.line("Body:");
      deeper([&] { format_block(fn.body); });
    });
  }

 private:
  // Runs `body` one level deeper and comes back to the depth it started at.
  template <class F>
  void deeper(F&& body) {
    // The starting depth is saved and put back rather than counted down, so whatever body leaves
    // in indent is undone. A return inside the lambda ends only that lambda and the depth is still
    // restored; format_terminal relies on this for Break and Continue.
    const auto depth = p_.indent;
    p_.indent = depth + 1;
    body();
    p_.indent = depth;
  }

  // Statements print without an index, and an empty block adds no line, so a heading such as
  // "instructions:" may have nothing beneath it.
  void format_block(const ReactiveBlock& block) {
    for (const auto& stmt : block) {
      std::visit(
          [&](const auto& node) {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, ReactiveInstruction>) {
              format_reactive_instruction(node);
            } else if constexpr (std::is_same_v<T, ReactiveTerminalStatement>) {
              format_terminal_statement(node);
            } else {
              // Both scope kinds share this branch and differ only in the opening line. A further
              // statement kind added to the variant would also land here, and if it had the same
              // members it would print under the pruned heading.
              p_.line(std::is_same_v<T, ReactiveScopeBlock> ? "ReactiveScopeBlock {" : "PrunedReactiveScopeBlock {");
              deeper([&] {
                p_.format_scope_field("scope", node.scope);
                p_.line("instructions:");
                deeper([&] { format_block(node.instructions); });
              });
              p_.line("}");
            }
          },
          static_cast<const ReactiveStatement::variant&>(stmt));
    }
  }

  void format_reactive_instruction(const ReactiveInstruction& instruction) {
    p_.line("ReactiveInstruction {");
    deeper([&] {
      p_.line(fmt::format("id: {}", instruction.id.value));
      if (instruction.lvalue) {
        p_.format_place_field("lvalue", *instruction.lvalue);
      } else {
        p_.line("lvalue: null");
      }
      p_.line("value:");
      deeper([&] { format_reactive_value(instruction.value); });
      // Absent effects and an empty list print differently: the first gives "effects: null", the
      // second a bare "effects:" with no entries.
      if (!instruction.effects) {
        p_.line("effects: null");
      } else {
        p_.line("effects:");
        deeper([&] {
          const auto& effects = *instruction.effects;
          // Counts callback calls, not stored entries, so the numbers give positions after
          // expansion. If the first stored effect expanded into two, those would be [0] and [1]
          // and the next entry would begin at [2].
          std::size_t i = 0;
          hir::aliasing::for_each_expanded_effect(effects, [&](const hir::AliasingEffect& effect) {
            p_.line(fmt::format("[{}] {}", i++, p_.format_effect(effect)));
          });
        });
      }
      p_.line(loc_line(instruction.loc));
    });
    p_.line("}");
  }

  // The value always starts on its own line below the name, since a compound value opens with a
  // heading and spans several lines.
  void value_field(std::string_view name, const ReactiveValue& value) {
    p_.line(fmt::format("{}:", name));
    deeper([&] { format_reactive_value(value); });
  }

  void format_reactive_value(const ReactiveValue& value) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, hir::InstructionValue>) {
            // An unset nested printer is handed on as a null pointer, so the formatter can tell by
            // the pointer alone whether there is one. This branch writes no closing brace; the one
            // further down belongs to the compound kinds only.
            p_.format_instruction_value(v, nested_ ? &nested_ : nullptr);
          } else {
            if constexpr (std::is_same_v<T, values::LogicalExpression>) {
              p_.line("LogicalExpression {");
              deeper([&] {
                p_.line(fmt::format("operator: \"{}\"", hir::display(v.op)));
                // The operands are held through pointers that are dereferenced with no check, here
                // and in the other compound kinds, so a tree must have them filled in before it is
                // printed.
                value_field("left", *v.left);
                value_field("right", *v.right);
                p_.line(loc_line(v.loc));
              });
            } else if constexpr (std::is_same_v<T, values::ConditionalExpression>) {
              p_.line("ConditionalExpression {");
              deeper([&] {
                value_field("test", *v.test);
                value_field("consequent", *v.consequent);
                value_field("alternate", *v.alternate);
                p_.line(loc_line(v.loc));
              });
            } else if constexpr (std::is_same_v<T, values::SequenceExpression>) {
              p_.line("SequenceExpression {");
              deeper([&] {
                p_.line("instructions:");
                deeper([&] {
                  for (std::size_t i = 0; i < v.instructions.size(); ++i) {
                    p_.line(fmt::format("[{}]:", i));
                    // Instructions of a sequence reuse the statement form, so each prints its own
                    // braces below its index line, unlike the unnumbered statements of a block.
                    deeper([&] { format_reactive_instruction(v.instructions[i]); });
                  }
                });
                p_.line(fmt::format("id: {}", v.id.value));
                value_field("value", *v.value);
                p_.line(loc_line(v.loc));
              });
            } else {
              // The last branch takes whatever the earlier tests did not match, so a new value
              // kind needs its own test above this one.
              p_.line("OptionalExpression {");
              deeper([&] {
                p_.line(fmt::format("id: {}", v.id.value));
                value_field("value", *v.value);
                p_.line(fmt::format("optional: {}", bool_text(v.optional)));
                p_.line(loc_line(v.loc));
              });
            }
            p_.line("}");
          }
        },
        static_cast<const ReactiveValue::variant&>(value));
  }

  void block_field(std::string_view name, const ReactiveBlock& block) {
    p_.line(fmt::format("{}:", name));
    deeper([&] { format_block(block); });
  }

  void format_terminal_statement(const ReactiveTerminalStatement& stmt) {
    p_.line("ReactiveTerminalStatement {");
    deeper([&] {
      if (stmt.label) {
        // Doubled braces are literal braces to fmt: a label with id 3 that is not implicit prints
        // as "label: { id: bb3, implicit: false }".
        p_.line(
            fmt::format("label: {{ id: bb{}, implicit: {} }}", stmt.label->id.value, bool_text(stmt.label->implicit)));
      } else {
        p_.line("label: null");
      }
      p_.line("terminal:");
      deeper([&] { format_terminal(stmt.terminal); });
    });
    p_.line("}");
  }

  void format_terminal(const ReactiveTerminal& terminal) {
    // Indexed by the variant's position, so the order here must match the order of alternatives in
    // ReactiveTerminal: index 4 gives "Switch {" and index 12 "Try {". Adding or moving an
    // alternative means changing this table in step, because nothing here checks the match.
    static constexpr const char* heads[] = {"Break {",   "Continue {", "Return {", "Throw {", "Switch {",
                                            "DoWhile {", "While {",    "For {",    "ForOf {", "ForIn {",
                                            "If {",      "Label {",    "Try {"};
    p_.line(heads[terminal.index()]);
    const auto id_line = fmt::format("id: {}", terminal_id(terminal).value);
    deeper([&] {
      std::visit(
          [&](const auto& t) {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, k::Break> || std::is_same_v<T, k::Continue>) {
              // The id comes between the target and its kind here; every other kind ends with it.
              p_.line(fmt::format("target: bb{}", t.target.value));
              p_.line(id_line);
              p_.line(fmt::format("targetKind: \"{}\"", display(t.target_kind)));
              p_.line(loc_line(t.loc));
              // Leaves only the visiting lambda, skipping the shared id and loc lines below that
              // would otherwise print twice. The closing brace is still written.
              return;
            } else if constexpr (std::is_same_v<T, k::Return> || std::is_same_v<T, k::Throw>) {
              p_.format_place_field("value", t.value);
            } else if constexpr (std::is_same_v<T, k::Switch>) {
              p_.format_place_field("test", t.test);
              p_.line("cases:");
              deeper([&] {
                for (std::size_t i = 0; i < t.cases.size(); ++i) {
                  const auto& c = t.cases[i];
                  p_.line(fmt::format("[{}] {{", i));
                  deeper([&] {
                    if (c.test) {
                      p_.format_place_field("test", *c.test);
                    } else {
                      p_.line("test: null");
                    }
                    if (c.block) {
                      block_field("block", *c.block);
                    } else {
                      // A case without a block prints "undefined" where other absent fields print
                      // "null". A case whose block is present but empty prints "block:" with
                      // nothing under it.
                      p_.line("block: undefined");
                    }
                  });
                  p_.line("}");
                }
              });
            } else if constexpr (std::is_same_v<T, k::DoWhile>) {
              // The body comes before the test here and after it in While, which is the order in
              // which each loop runs them.
              block_field("loop", t.loop);
              value_field("test", *t.test);
            } else if constexpr (std::is_same_v<T, k::While>) {
              value_field("test", *t.test);
              block_field("loop", t.loop);
            } else if constexpr (std::is_same_v<T, k::For>) {
              value_field("init", *t.init);
              value_field("test", *t.test);
              if (t.update) {
                // Two dereferences: the first opens the optional that was just tested, the second
                // follows the pointer inside it, which is not tested.
                value_field("update", **t.update);
              } else {
                p_.line("update: null");
              }
              block_field("loop", t.loop);
            } else if constexpr (std::is_same_v<T, k::ForOf>) {
              value_field("init", *t.init);
              value_field("test", *t.test);
              block_field("loop", t.loop);
            } else if constexpr (std::is_same_v<T, k::ForIn>) {
              value_field("init", *t.init);
              block_field("loop", t.loop);
            } else if constexpr (std::is_same_v<T, k::If>) {
              p_.format_place_field("test", t.test);
              block_field("consequent", t.consequent);
              if (t.alternate) {
                block_field("alternate", *t.alternate);
              } else {
                // Keeps a missing else apart from an empty one, which prints "alternate:" with no
                // statements.
                p_.line("alternate: null");
              }
            } else if constexpr (std::is_same_v<T, k::Label>) {
              block_field("block", t.block);
            } else if constexpr (std::is_same_v<T, k::Try>) {
              block_field("block", t.block);
              if (t.handler_binding) {
                p_.format_place_field("handlerBinding", *t.handler_binding);
              } else {
                p_.line("handlerBinding: null");
              }
              block_field("handler", t.handler);
            }
            // Shared ending for the kinds that did not return early. The chain above has no final
            // else, so a kind without a branch would print just these two lines between its
            // braces.
            p_.line(id_line);
            p_.line(loc_line(t.loc));
          },
          terminal);
    });
    p_.line("}");
  }

  PrintFormatter& p_;
  const hir::print::NestedPrinter& nested_;
};

}  // namespace print_detail

// The switch has no default label, which lets a compiler warn when an enumerator is added without
// a case. The final return serves only values outside the named ones. The views refer to string
// literals and so never expire.
std::string_view display(ReactiveTerminalTargetKind kind) {
  switch (kind) {
    case ReactiveTerminalTargetKind::Implicit:
      return "implicit";
    case ReactiveTerminalTargetKind::Labeled:
      return "labeled";
    case ReactiveTerminalTargetKind::Unlabeled:
      return "unlabeled";
  }
  return "implicit";
}

// Works for a terminal of any kind because each alternative has an id member; a new kind must have
// one too, or this stops compiling.
hir::EvaluationOrder terminal_id(const ReactiveTerminal& terminal) {
  return std::visit([](const auto& t) { return t.id; }, terminal);
}
const Loc& terminal_loc(const ReactiveTerminal& terminal) {
  // The explicit return type matters: without it the lambda would return a copy, and the function
  // would hand out a reference to a dead temporary. The result is valid as long as the terminal it
  // came from.
  return std::visit([](const auto& t) -> const Loc& { return t.loc; }, terminal);
}

std::string debug_reactive_function_with_formatter(const ReactiveFunction& fn, const Environment& env,
                                                   const PrintOptions&, const hir::print::NestedPrinter& nested) {
  hir::print::PrintFormatter p(env);
  print_detail::DebugPrinter(p, nested).format_reactive_function(fn);
  p.line("");
  p.line("Environment:");
  // Sets the depth outright, since the errors belong one level below the "Environment:" line. It
  // is not put back because the text is taken straight afterwards.
  p.indent = 1;
  p.format_errors(env.errors);
  return p.text();
}

std::string print_reactive_function(const ReactiveFunction& fn, const Environment& env) {
  // The default-constructed nested printer is a temporary that lives until the call returns. That
  // is long enough, as the DebugPrinter referring to it is gone by then and the result is a string
  // of its own.
  return debug_reactive_function_with_formatter(fn, env, PrintOptions{}, {});
}

}  // namespace zoruz_compiler_reactive_scopes
