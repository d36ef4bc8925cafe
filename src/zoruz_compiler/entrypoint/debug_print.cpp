/*
 * Prints a function of the compiler's intermediate form as indented text, from its header through
 * blocks, phis and instructions to the terminals. One PrintFormatter collects the lines and holds
 * the current depth, which the nested helper raises and puts back around each inner section.
 * Functions nested in instruction values come back to the same code through a callback, so they
 * print in full at the depth where they occur. The debug_hir entry point prints the main function,
 * then the outlined ones, then the environment's errors into that one formatter.
 */
#include "zoruz_compiler/entrypoint/debug_print.h"

#include <fmt/format.h>

namespace zoruz_compiler::debug_print {

namespace {

namespace hir = zoruz_compiler_hir;
using hir::print::PrintFormatter;

// Block 3 prints as bb3; headings and references both use this form, so a jump target can be
// searched for in the dump.
std::string bb(hir::BlockId id) { return fmt::format("bb{}", id.value); }
const char* bool_text(bool value) { return value ? "true" : "false"; }

// Only a present value gets quotes, so a function named null prints as "null" and a missing name
// as null.
template <class T>
std::string quoted_or_null(const std::optional<T>& value) {
  return value ? "\"" + std::string(*value) + "\"" : std::string("null");
}

// Runs `body` one level deeper and comes back to the depth it started at.
template <class F>
void nested(PrintFormatter& p, F&& body) {
  // The saved depth is put back instead of subtracting one, so a body that leaves the indent
  // changed cannot shift the lines after it.
  auto depth = p.indent;
  p.indent = depth + 1;
  body();
  p.indent = depth;
}

// An effects field: "null" when absent, else one numbered line per effect, a capture row
// expanded into the effects it stands for. `each(f)` calls `f` on every effect of the list.
template <class Each>
void format_effect_list(PrintFormatter& p, std::string_view name, bool present, Each&& each) {
  if (!present) {
    p.line(fmt::format("{}: null", name));
    return;
  }
  // A present but empty list prints the heading alone, which sets it apart from the "null" of an
  // absent one.
  p.line(fmt::format("{}:", name));
  nested(p, [&] {
    // One counter numbers the printed lines, not the stored entries. With a plain effect, a row
    // standing for three and another plain effect, the lines run [0], [1] to [3] and [4].
    std::size_t i = 0;
    auto line = [&](const hir::AliasingEffect& effect) {
      p.line(fmt::format("[{}] {}", i++, p.format_effect(effect)));
    };
    each([&](const hir::AliasingEffect& effect) {
      if (const auto* row = std::get_if<hir::aliasing::CaptureRow>(&effect))
        hir::aliasing::for_each_row_effect(*row, line);
      else
        line(effect);
    });
  });
}

// Two overloads because effects are stored in two ways: a plain vector here, and a FunctionEffects
// below that walks its own contents. Both hand the same kind of callback to the shared formatter,
// so their output looks alike.
void format_effects_field(PrintFormatter& p, std::string_view name,
                          const std::optional<std::vector<hir::AliasingEffect>>& effects) {
  // The lambda dereferences the optional, which is sound because the formatter returns before
  // calling it when the list is absent.
  format_effect_list(p, name, effects.has_value(), [&](auto&& f) {
    for (const auto& effect : *effects) f(effect);
  });
}

void format_effects_field(PrintFormatter& p, std::string_view name,
                          const std::optional<hir::FunctionEffects>& effects) {
  format_effect_list(p, name, effects.has_value(), [&](auto&& f) { effects->for_each(f); });
}

// Two kinds take a single line and leave early; the others share a frame of kind, id, own fields
// and loc. The field names and their order are chosen per kind in the visitor, so a new field on a
// terminal appears only after it is added there.
void format_terminal(PrintFormatter& p, const hir::Terminal& terminal) {
  namespace t = hir::terminals;
  // Read before the early returns, since the one-line forms and the framed form both print them.
  const auto id = hir::terminal_id(terminal).value;
  const auto loc = hir::print::format_loc(hir::terminal_loc(terminal));
  if (std::holds_alternative<t::Unsupported>(terminal)) {
    p.line(fmt::format("Unsupported {{ id: {}, loc: {} }}", id, loc));
    return;
  }
  if (std::holds_alternative<t::Unreachable>(terminal)) {
    p.line(fmt::format("Unreachable {{ id: {}, loc: {} }}", id, loc));
    return;
  }
  p.line(fmt::format("{} {{", hir::kind_name(terminal)));
  nested(p, [&] {
    p.line(fmt::format("id: {}", id));
    auto block_line = [&](std::string_view name, hir::BlockId block) {
      p.line(fmt::format("{}: {}", name, bb(block)));
    };
    // Writes the field even when there is no block, so a terminal of a given kind prints the same
    // field names each time.
    auto optional_block = [&](std::string_view name, const std::optional<hir::BlockId>& block) {
      p.line(fmt::format("{}: {}", name, block ? bb(*block) : std::string("null")));
    };
    // If and Branch have the same four fields and share this body; the kind in the opening line
    // tells them apart.
    auto branches = [&](const auto& v) {
      p.format_place_field("test", v.test);
      block_line("consequent", v.consequent);
      block_line("alternate", v.alternate);
      block_line("fallthrough", v.fallthrough);
    };
    // A pruned scope prints the same fields as a live one, so only the kind name shows that it was
    // pruned.
    auto scope = [&](const auto& v) {
      p.format_scope_field("scope", v.scope);
      block_line("block", v.block);
      block_line("fallthrough", v.fallthrough);
    };
    // The chain has no closing else: a kind without a branch still compiles and prints its id and
    // loc with no fields between them.
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, t::Throw>) {
            p.format_place_field("value", v.value);
          } else if constexpr (std::is_same_v<T, t::Return>) {
            p.line(fmt::format("returnVariant: {}", hir::display(v.return_variant)));
            p.format_place_field("value", v.value);
            format_effects_field(p, "effects", v.effects);
          } else if constexpr (std::is_same_v<T, t::Goto>) {
            block_line("block", v.block);
            p.line(fmt::format("variant: {}", hir::display(v.variant)));
          } else if constexpr (std::is_same_v<T, t::If> || std::is_same_v<T, t::Branch>) {
            branches(v);
          } else if constexpr (std::is_same_v<T, t::Switch>) {
            p.format_place_field("test", v.test);
            p.line("cases:");
            nested(p, [&] {
              for (std::size_t i = 0; i < v.cases.size(); ++i) {
                const auto& c = v.cases[i];
                // A case without a test is the default and fits on one line, as in "[1] Default {
                // block: bb4 }". The others open a frame, because the test place may take several
                // lines.
                if (!c.test) {
                  p.line(fmt::format("[{}] Default {{ block: {} }}", i, bb(c.block)));
                  continue;
                }
                p.line(fmt::format("[{}] Case {{", i));
                nested(p, [&] {
                  p.format_place_field("test", *c.test);
                  block_line("block", c.block);
                });
                p.line("}");
              }
            });
            block_line("fallthrough", v.fallthrough);
          } else if constexpr (std::is_same_v<T, t::DoWhile>) {
            // The loop comes before the test here and after it for While, matching the order in
            // which the two loops first run them.
            block_line("loop", v.loop_block);
            block_line("test", v.test);
            block_line("fallthrough", v.fallthrough);
          } else if constexpr (std::is_same_v<T, t::While>) {
            block_line("test", v.test);
            block_line("loop", v.loop_block);
            block_line("fallthrough", v.fallthrough);
          } else if constexpr (std::is_same_v<T, t::For>) {
            block_line("init", v.init);
            block_line("test", v.test);
            optional_block("update", v.update);
            block_line("loop", v.loop_block);
            block_line("fallthrough", v.fallthrough);
          } else if constexpr (std::is_same_v<T, t::ForOf>) {
            block_line("init", v.init);
            block_line("test", v.test);
            block_line("loop", v.loop_block);
            block_line("fallthrough", v.fallthrough);
          } else if constexpr (std::is_same_v<T, t::ForIn>) {
            block_line("init", v.init);
            block_line("loop", v.loop_block);
            block_line("fallthrough", v.fallthrough);
          } else if constexpr (std::is_same_v<T, t::Logical>) {
            p.line(fmt::format("operator: \"{}\"", hir::display(v.op)));
            block_line("test", v.test);
            block_line("fallthrough", v.fallthrough);
          } else if constexpr (std::is_same_v<T, t::Ternary>) {
            block_line("test", v.test);
            block_line("fallthrough", v.fallthrough);
          } else if constexpr (std::is_same_v<T, t::Optional>) {
            p.line(fmt::format("optional: {}", bool_text(v.optional)));
            block_line("test", v.test);
            block_line("fallthrough", v.fallthrough);
          } else if constexpr (std::is_same_v<T, t::Label> || std::is_same_v<T, t::Sequence>) {
            block_line("block", v.block);
            block_line("fallthrough", v.fallthrough);
          } else if constexpr (std::is_same_v<T, t::MaybeThrow>) {
            block_line("continuation", v.continuation);
            optional_block("handler", v.handler);
            format_effects_field(p, "effects", v.effects);
          } else if constexpr (std::is_same_v<T, t::Try>) {
            block_line("block", v.block);
            block_line("handler", v.handler);
            // The binding is optional although the handler is not, as a catch clause may omit its
            // variable.
            if (v.handler_binding) {
              p.format_place_field("handlerBinding", *v.handler_binding);
            } else {
              p.line("handlerBinding: null");
            }
            block_line("fallthrough", v.fallthrough);
          } else if constexpr (std::is_same_v<T, t::Scope> || std::is_same_v<T, t::PrunedScope>) {
            scope(v);
          }
        },
        terminal);
    p.line(fmt::format("loc: {}", loc));
  });
  p.line("}");
}

// Needs the whole function as well as the block, because a block lists its instructions by index
// into the function's table. The printer is only passed along, for functions nested in instruction
// values.
void format_block(PrintFormatter& p, const hir::HirFunction& fn, const hir::BasicBlock& block,
                  const hir::print::NestedPrinter& printer) {
  p.line(fmt::format("{} ({}):", bb(block.id), hir::display(block.kind)));
  nested(p, [&] {
    std::string preds;
    // The separator goes in front of each entry except the first, so blocks 1 and 2 give "bb1,
    // bb2" and no predecessors give "[]".
    for (auto pred : block.preds) preds += (preds.empty() ? "" : ", ") + bb(pred);
    p.line(fmt::format("preds: [{}]", preds));
    p.line("phis:");
    nested(p, [&] {
      for (const auto& phi : block.phis) {
        p.line("Phi {");
        nested(p, [&] {
          p.format_place_field("place", phi.place);
          p.line("operands:");
          nested(p, [&] {
            // One operand per incoming edge: the heading names the predecessor block, and the
            // place below it is the value arriving from there.
            for (const auto& [pred, value] : phi.operands) {
              p.line(bb(pred) + ":");
              nested(p, [&] { p.format_place_field("value", value); });
            }
          });
        });
        p.line("}");
      }
    });
    p.line("instructions:");
    nested(p, [&] {
      for (std::size_t i = 0; i < block.instructions.size(); ++i) {
        auto index = block.instructions[i];
        // Three numbers meet here. The bracket holds the position in this block, the index picks
        // the entry in the function's table, and the id line shows the instruction's own id. The
        // first entry of a block may thus print [0] while it refers to table slot 12.
        p.line(fmt::format("[{}] Instruction {{", i));
        nested(p, [&] {
          if (index.value >= fn.instructions.size()) {
            // A dump shows whatever it is given; a dangling index is named, not followed.
            p.line(fmt::format("<missing instruction {}>", index.value));
            // Leaves only this lambda, so the closing brace below is still printed and the
            // remaining instructions follow.
            return;
          }
          const auto& instr = fn.instructions[index.value];
          p.line(fmt::format("id: {}", instr.id.value));
          p.format_place_field("lvalue", instr.lvalue);
          p.line("value:");
          // The callback goes in by address for this call, so that a function expression in the
          // value can print its body in place.
          nested(p, [&] { p.format_instruction_value(instr.value, &printer); });
          format_effects_field(p, "effects", instr.effects);
          p.line(fmt::format("loc: {}", hir::print::format_loc(instr.loc)));
        });
        p.line("}");
      }
    });
    p.line("terminal:");
    nested(p, [&] { format_terminal(p, block.terminal); });
  });
}

void format_hir_function(PrintFormatter& p, const hir::HirFunction& fn) {
  // Made once per function and lent by reference to the blocks below; it outlives them because it
  // is a local of this call.
  const auto printer = nested_function_printer();
  nested(p, [&] {
    p.line("id: " + quoted_or_null(fn.id));
    p.line("name_hint: " + quoted_or_null(fn.name_hint));
    p.line(fmt::format("fn_type: {}", hir::display(fn.fn_type)));
    p.line(fmt::format("generator: {}", bool_text(fn.generator)));
    p.line(fmt::format("is_async: {}", bool_text(fn.is_async)));
    p.line("loc: " + hir::print::format_loc(fn.loc));
    p.line("params:");
    nested(p, [&] {
      for (std::size_t i = 0; i < fn.params.size(); ++i) {
        // A parameter is either a place or a spread wrapping one. The bracketed number is its
        // position in the signature in both cases, with the spread's place one level deeper.
        if (const auto* place = std::get_if<hir::Place>(&fn.params[i])) {
          p.format_place_field(fmt::format("[{}]", i), *place);
        } else {
          p.line(fmt::format("[{}] Spread:", i));
          nested(p, [&] { p.format_place_field("place", std::get<hir::SpreadPlace>(fn.params[i]).place); });
        }
      }
    });
    p.line("returns:");
    // The returns place is printed even for a function whose blocks hold no return terminal, as it
    // belongs to the function itself.
    nested(p, [&] { p.format_place_field("value", fn.returns); });
    p.line("context:");
    nested(p, [&] {
      for (std::size_t i = 0; i < fn.context.size(); ++i) p.format_place_field(fmt::format("[{}]", i), fn.context[i]);
    });
    format_effects_field(p, "aliasingEffects", fn.aliasing_effects);
    p.line("directives:");
    nested(p, [&] {
      for (std::size_t i = 0; i < fn.directives.size(); ++i) p.line(fmt::format("[{}] \"{}\"", i, fn.directives[i]));
    });
    p.line("returnTypeAnnotation: " + (fn.return_type_annotation ? *fn.return_type_annotation : std::string("null")));
    p.line("");
    p.line("Blocks:");
    nested(p, [&] {
      // Blocks appear in the order the body's container yields them, which need not be the order
      // of their ids. The heading uses the id stored in the block, not the key.
      for (const auto& [id, block] : fn.body.blocks) format_block(p, fn, block, printer);
    });
  });
}

}  // namespace

// Closes the recursion: printing a function builds this callback, and the callback prints an inner
// function the same way. The lambda captures nothing, so the returned object depends on no local
// state and may be kept.
hir::print::NestedPrinter nested_function_printer() {
  return [](PrintFormatter& p, const hir::HirFunction& fn) { format_hir_function_into(p, fn); };
}

// Starts from the printer's present depth, so a caller's indentation carries over to the nested
// function.
void format_hir_function_into(PrintFormatter& printer, const hir::HirFunction& fn) { format_hir_function(printer, fn); }

// Outlined functions live in the environment and not in the main function, so they are printed
// separately, with an empty line before each. Errors come last under their own heading, which is
// written even if there are none. The text is taken from the formatter after the last line is in.
std::string debug_hir(const hir::HirFunction& fn, const hir::environment::Environment& env) {
  PrintFormatter p(env);
  format_hir_function(p, fn);
  for (const auto& [outlined, type] : env.outlined_functions) {
    p.line("");
    format_hir_function(p, outlined);
  }
  p.line("");
  p.line("Environment:");
  nested(p, [&] { p.format_errors(env.errors); });
  return p.text();
}

}  // namespace zoruz_compiler::debug_print
