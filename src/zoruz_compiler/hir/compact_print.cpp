/*
 * Renders a function's blocks as plain text, with one line for each block header, phi, instruction
 * and terminal. `print_function` has `print_blocks` append the outer function to a string, and
 * `print_blocks` also collects the ids of the functions that instructions refer to. These are then
 * printed one after another, and the functions found inside them join the same list. Each line is
 * put together from `value_text` or `terminal_text`, which share small helpers for identifiers,
 * argument lists and block names. The environment and the functions are only read.
 */
#include "zoruz_compiler/hir/compact_print.h"

#include <cctype>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "zoruz_compiler/hir/print.h"
#include "zoruz_compiler/hir/verify.h"
#include "zoruz_compiler/hir/visitors.h"

namespace zoruz_compiler_hir::compact {

namespace hir = zoruz_compiler_hir;
using hir::environment::Environment;

namespace {

// A C string literal of the text: quotes, backslashes and control characters escaped, bytes
// outside printable ASCII as hexadecimal escapes.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  // True only while the previous byte was written as a hexadecimal escape.
  bool after_hex = false;
  for (const char c : text) {
    // `std::isxdigit` is undefined for negative values other than EOF, and a plain `char` may be
    // negative; the cast also makes the range test and the hexadecimal output see 0 to 255.
    const auto byte = static_cast<unsigned char>(c);
    const bool hex_digit = std::isxdigit(byte) != 0;
    // A hexadecimal escape in C runs on through every hex digit that follows, so the literal is
    // closed and reopened. Byte 1 followed by the letter a gives "\x1" "a", which C joins into two
    // characters; without the gap, "\x1a" would be a single one.
    if (after_hex && hex_digit) out += "\" \"";
    // Cleared before the switch, so it is set again only by the default branch; the short escapes
    // such as \n have a fixed length and need no gap after them.
    after_hex = false;
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        // DEL (0x7f) is left out with the control characters. A zero byte comes out as \x0 and
        // does not end the text, as the loop runs over the view's length.
        if (byte >= 0x20 && byte < 0x7f) {
          out += c;
        } else {
          out += fmt::format("\\x{:X}", byte);
          // Two escapes in a row need no gap, since the second starts with a backslash: bytes C3
          // A9 give \xC3\xA9.
          after_hex = true;
        }
    }
  }
  return out + "\"";
}

std::string ident(const Environment& env, hir::IdentifierId id) { return verify::identifier_text(env, id); }

// Only the identifier is shown; two places that differ in effect, reactivity or location print
// alike.
std::string place(const Environment& env, const hir::Place& p) { return ident(env, p.identifier); }

// Serves both the arguments of calls and the parameter lists of nested functions. An empty list
// gives an empty string, so a call without arguments ends in "()".
std::string args_text(const Environment& env, const std::vector<hir::CallArgument>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ", ";
    if (const auto* p = std::get_if<hir::Place>(&a)) {
      out += place(env, *p);
    } else {
      out += "..." + place(env, std::get<hir::SpreadPlace>(a).place);
    }
  }
  return out;
}

// Picks the layout by the value's type at compile time, which lets each branch use fields that
// only its own type has. Types with the same layout share a branch and are told apart by the
// leading kind. A type without a branch ends in the last `else`, so a new kind of value still
// prints, though without labels.
std::string value_text(const Environment& env, const hir::InstructionValue& value) {
  namespace v = hir::values;
  const std::string kind(hir::kind_name(value));
  return std::visit(
      [&](const auto& val) -> std::string {
        using T = std::decay_t<decltype(val)>;
        if constexpr (std::is_same_v<T, v::Primitive>) {
          return "Primitive " + hir::print::format_primitive(val.value);
        } else if constexpr (std::is_same_v<T, v::LoadLocal> || std::is_same_v<T, v::LoadContext>) {
          return kind + " " + place(env, val.place);
        } else if constexpr (std::is_same_v<T, v::StoreLocal> || std::is_same_v<T, v::StoreContext>) {
          return fmt::format("{} {} {} = {}", kind, hir::display(val.lvalue.kind), place(env, val.lvalue.place),
                             place(env, val.value));
        } else if constexpr (std::is_same_v<T, v::DeclareLocal> || std::is_same_v<T, v::DeclareContext>) {
          return fmt::format("{} {} {}", kind, hir::display(val.lvalue.kind), place(env, val.lvalue.place));
        } else if constexpr (std::is_same_v<T, v::LoadGlobal>) {
          return "LoadGlobal " + hir::print::format_non_local_binding(val.binding);
        } else if constexpr (std::is_same_v<T, v::StoreGlobal>) {
          return fmt::format("StoreGlobal {} = {}", val.name, place(env, val.value));
        } else if constexpr (std::is_same_v<T, v::BinaryExpression>) {
          return fmt::format("Binary {} {} {}", place(env, val.left), hir::display(val.op), place(env, val.right));
        } else if constexpr (std::is_same_v<T, v::UnaryExpression>) {
          return fmt::format("Unary {} {}", hir::display(val.op), place(env, val.value));
        } else if constexpr (std::is_same_v<T, v::CallExpression> || std::is_same_v<T, v::NewExpression>) {
          return fmt::format("{} {}({})", kind, place(env, val.callee), args_text(env, val.args));
        } else if constexpr (std::is_same_v<T, v::MethodCall>) {
          // `property` is a place here, so the text after the dot is the identifier that holds the
          // method, not the method's name. PropertyLoad and PropertyStore print the property key
          // itself.
          return fmt::format("MethodCall {}.{}({})", place(env, val.receiver), place(env, val.property),
                             args_text(env, val.args));
        } else if constexpr (std::is_same_v<T, v::PropertyLoad>) {
          return fmt::format("PropertyLoad {}.{}", place(env, val.object), hir::display(val.property));
        } else if constexpr (std::is_same_v<T, v::PropertyStore>) {
          return fmt::format("PropertyStore {}.{} = {}", place(env, val.object), hir::display(val.property),
                             place(env, val.value));
        } else if constexpr (std::is_same_v<T, v::ComputedLoad>) {
          return fmt::format("ComputedLoad {}[{}]", place(env, val.object), place(env, val.property));
        } else if constexpr (std::is_same_v<T, v::ComputedStore>) {
          return fmt::format("ComputedStore {}[{}] = {}", place(env, val.object), place(env, val.property),
                             place(env, val.value));
        } else if constexpr (std::is_same_v<T, v::PrefixUpdate> || std::is_same_v<T, v::PostfixUpdate>) {
          // The operator follows the target for both kinds, so the leading kind alone tells `++x`
          // from `x++`.
          return fmt::format("{} {} {}", kind, place(env, val.lvalue), hir::display(val.operation));
        } else if constexpr (std::is_same_v<T, v::JsxExpression>) {
          std::string out = "JsxExpression ";
          // A built-in tag prints its name, as in <div>; any other tag prints the identifier that
          // holds the component.
          if (const auto* builtin = std::get_if<hir::JsxBuiltinTag>(&val.tag)) {
            out += "<" + *builtin->name + ">";
          } else {
            out += "<" + place(env, std::get<hir::Place>(val.tag)) + ">";
          }
          for (const auto& prop : val.props) {
            if (const auto* named = std::get_if<hir::JsxNamedAttribute>(&prop)) {
              out += " " + named->name + "=" + place(env, named->place);
            } else {
              out += " ..." + place(env, std::get<hir::JsxSpreadAttribute>(prop).argument);
            }
          }
          // An empty list of children still prints the word "children", which sets it apart from
          // an element that has none recorded.
          if (val.children) {
            out += " children";
            for (const auto& child : *val.children) out += " " + place(env, child);
          }
          return out;
        } else if constexpr (std::is_same_v<T, v::JSXText>) {
          // Quoting keeps text with line breaks on a single output line and makes its blanks
          // visible.
          return "JSXText " + quoted(val.value);
        } else if constexpr (std::is_same_v<T, v::UnsupportedNode>) {
          return "UnsupportedNode " + val.node_type.value_or("?");
        } else if constexpr (std::is_same_v<T, v::FunctionExpression>) {
          // The number after "@" is the one that heads the function's own section further down in
          // the output of `print_function`.
          return fmt::format("FunctionExpression {} @{}{}", hir::display(val.expr_type), val.lowered_func.value,
                             val.name ? " " + *val.name : "");
        } else if constexpr (std::is_same_v<T, v::ObjectMethod>) {
          return fmt::format("ObjectMethod @{}", val.lowered_func.value);
        } else if constexpr (std::is_same_v<T, v::Destructure>) {
          std::string items;
          // An array item that is neither a place nor a spread is a hole and prints as "_", so the
          // later items keep their positions: `[a, , ...b]` becomes "[a, _, ...b]", with
          // identifier texts in place of the names.
          if (const auto* array = std::get_if<hir::ArrayPattern>(&val.lvalue.pattern)) {
            for (const auto& item : array->items) {
              if (!items.empty()) items += ", ";
              if (const auto* p = std::get_if<hir::Place>(&item))
                items += place(env, *p);
              else if (const auto* sp = std::get_if<hir::SpreadPlace>(&item))
                items += "..." + place(env, sp->place);
              else
                items += "_";
            }
            items = "[" + items + "]";
          } else {
            for (const auto& property : std::get<hir::ObjectPattern>(val.lvalue.pattern).properties) {
              if (!items.empty()) items += ", ";
              if (const auto* p = std::get_if<hir::ObjectProperty>(&property)) {
                items += hir::print::format_object_property_key(p->key) + ": " + place(env, p->place);
              } else {
                items += "..." + place(env, std::get<hir::SpreadPlace>(property).place);
              }
            }
            items = "{" + items + "}";
          }
          return fmt::format("Destructure {} {} = {}", hir::display(val.lvalue.kind), items, place(env, val.value));
        } else {
          // The general form: the kind, then the operands in the order the visitor gives them. It
          // needs the function table because the visitor also covers operands of nested functions.
          std::string out = kind;
          auto operands = hir::visitors::each_instruction_value_operand_with_functions(value, env.functions);
          // If the operands cannot be collected, the line shows the kind alone and printing goes
          // on.
          if (operands) {
            for (const auto& p : *operands) out += " " + place(env, p);
          }
          return out;
        }
      },
      value);
}

std::string bb(hir::BlockId id) { return verify::block_text(id); }

// The id in brackets has the same form as on instruction lines, so the evaluation order can be
// read straight down. After `renumber_instructions`, an entry block with two instructions shows
// [1] and [2], and its terminal shows [3].
std::string terminal_text(const Environment& env, const hir::Terminal& terminal) {
  namespace t = hir::terminals;
  const std::string id = fmt::format("[{}] ", hir::terminal_id(terminal).value);
  return id + std::visit(
                  [&](const auto& term) -> std::string {
                    using T = std::decay_t<decltype(term)>;
                    if constexpr (std::is_same_v<T, t::Return>) {
                      return fmt::format("Return {} {}", hir::display(term.return_variant), place(env, term.value));
                    } else if constexpr (std::is_same_v<T, t::Throw>) {
                      return "Throw " + place(env, term.value);
                    } else if constexpr (std::is_same_v<T, t::Goto>) {
                      return fmt::format("Goto({}) {}", hir::display(term.variant), bb(term.block));
                    } else if constexpr (std::is_same_v<T, t::If> || std::is_same_v<T, t::Branch>) {
                      // If and Branch have the same fields; the kind name in front tells them
                      // apart.
                      return fmt::format("{} {} ? {} : {} fallthrough={}", hir::kind_name(terminal),
                                         place(env, term.test), bb(term.consequent), bb(term.alternate),
                                         bb(term.fallthrough));
                    } else if constexpr (std::is_same_v<T, t::Switch>) {
                      std::string out = "Switch " + place(env, term.test);
                      for (const auto& c : term.cases) {
                        // Cases keep their stored order, and one without a test is the default.
                        out += fmt::format(" [{}: {}]", c.test ? place(env, *c.test) : "default", bb(c.block));
                      }
                      return out + " fallthrough=" + bb(term.fallthrough);
                    } else if constexpr (std::is_same_v<T, t::MaybeThrow>) {
                      return fmt::format("MaybeThrow continuation={} handler={}", bb(term.continuation),
                                         term.handler ? bb(*term.handler) : "none");
                    } else if constexpr (std::is_same_v<T, t::Try>) {
                      return fmt::format("Try block={} handler={}{} fallthrough={}", bb(term.block), bb(term.handler),
                                         term.handler_binding ? " binding=" + place(env, *term.handler_binding) : "",
                                         bb(term.fallthrough));
                    } else if constexpr (std::is_same_v<T, t::Logical>) {
                      return fmt::format("Logical {} test={} fallthrough={}", hir::display(term.op), bb(term.test),
                                         bb(term.fallthrough));
                    } else if constexpr (std::is_same_v<T, t::Optional>) {
                      return fmt::format("Optional{} test={} fallthrough={}", term.optional ? "?" : "", bb(term.test),
                                         bb(term.fallthrough));
                    } else if constexpr (std::is_same_v<T, t::For>) {
                      // The update is optional: `remove_unreachable_for_updates` clears it when
                      // its block has been dropped, and the line then says "none".
                      return fmt::format("For init={} test={} update={} loop={} fallthrough={}", bb(term.init),
                                         bb(term.test), term.update ? bb(*term.update) : "none", bb(term.loop_block),
                                         bb(term.fallthrough));
                    } else {
                      // The remaining kinds list all their successors in the visitor's order,
                      // without saying which one plays which part.
                      std::string out(hir::kind_name(terminal));
                      for (auto s : hir::visitors::each_terminal_all_successors(terminal)) out += " " + bb(s);
                      return out;
                    }
                  },
                  terminal);
}

// Appends to `out` and `nested` instead of returning, so that one string and one list serve the
// whole run. Blocks appear in the order the body stores them; nothing is sorted here.
void print_blocks(const Environment& env, const hir::HirFunction& fn, std::string& out,
                  std::vector<hir::FunctionId>& nested) {
  for (const auto& [id, block] : fn.body.blocks) {
    std::string preds;
    for (auto p : block.preds) preds += " " + bb(p);
    // Each predecessor brings its own leading space, and so does the dash for none, which gives
    // "preds: -" for a block without predecessors.
    out += fmt::format("{} ({}) preds:{}\n", bb(id), hir::display(block.kind), preds.empty() ? " -" : preds);
    // Lowering makes no phis; the SSA tests print them with the same text.
    for (const auto& phi : block.phis) {
      std::string operands;
      for (const auto& [pred, operand] : phi.operands)
        operands += fmt::format(" {}: {}", bb(pred), place(env, operand));
      out += fmt::format("  {} = phi{}\n", place(env, phi.place), operands);
    }
    for (auto index : block.instructions) {
      // A block stores positions in the function's instruction table, and each must lie inside it.
      // The position is not the printed number: the instruction at position 7 may have the
      // evaluation id 3 and then shows as [3].
      const auto& instruction = fn.instructions[index.value];
      out += fmt::format("  [{}] {} = {}\n", instruction.id.value, place(env, instruction.lvalue),
                         value_text(env, instruction.value));
      // Function expressions and object methods are the two kinds whose bodies are queued. Another
      // kind that refers to a lowered function would need its own line here, or its body would not
      // appear in the text.
      if (const auto* f = std::get_if<hir::values::FunctionExpression>(&instruction.value))
        nested.push_back(f->lowered_func);
      if (const auto* m = std::get_if<hir::values::ObjectMethod>(&instruction.value)) nested.push_back(m->lowered_func);
    }
    out += "  " + terminal_text(env, block.terminal) + "\n";
  }
}

}  // namespace

// The outer function has no "@" line, and its context and parameters are not printed; the text
// starts with its first block.
std::string print_function(const Environment& env, const hir::HirFunction& fn) {
  std::string out;
  // Serves as a queue that is read by position and grows while it is read. If the outer function
  // holds @1 and @2, and @1 holds @3, the sections come as @1, @2, @3: siblings first, deeper
  // functions after them.
  std::vector<hir::FunctionId> nested;
  print_blocks(env, fn, out, nested);
  // Nested functions after their parent, in the order they are met: context and parameters, then
  // their own blocks. A worklist, since functions nest as deep as the source.
  for (std::size_t next = 0; next < nested.size(); ++next) {
    // Copied, not referenced: `print_blocks` below may append to `nested`, and a reference into
    // the vector would dangle once it reallocates.
    const hir::FunctionId id = nested[next];
    auto inner = env.functions.get(id);
    // An id the environment does not know leaves a line saying so, and the rest of the queue is
    // still printed.
    if (!inner) {
      out += fmt::format("@{} missing\n", id.value);
      continue;
    }
    std::string context;
    for (const auto& p : (*inner)->context) context += " " + place(env, p);
    out += fmt::format("@{} context:{} params: {}\n", id.value, context.empty() ? " -" : context,
                       args_text(env, (*inner)->params));
    // Runs with the same `nested`, so functions found in this body are added behind those already
    // waiting, and the loop, which checks the size anew on each pass, reaches them too.
    print_blocks(env, **inner, out, nested);
  }
  return out;
}

}  // namespace zoruz_compiler_hir::compact
